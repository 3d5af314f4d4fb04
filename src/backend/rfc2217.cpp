/*
 * Builds the client's COM-PORT-OPTION subnegotiations, splits a received byte stream into serial
 * data and telnet events, decodes the server's answers from those events and runs the option
 * negotiation. Rfc2217Parse is a byte-at-a-time state machine whose state lives in the caller's
 * Rfc2217Parser, so a command may be split across reads. Its ComPort events go to
 * Rfc2217DecodeAnswer, and its Negotiation events go to Rfc2217Negotiate, whose reply bytes the
 * caller sends. Rfc2217Start's bytes go out first and mark the options it asks for in the same
 * Rfc2217Negotiation tables.
 */
#include "backend/rfc2217.h"

std::string Rfc2217EscapeData(const char* data, size_t len) {
    std::string out;
    // Room for one doubled byte in every sixteen; more 0xFF bytes only make the string grow.
    out.reserve(len + len / 16 + 1);
    for (size_t i = 0; i < len; ++i) {
        out += data[i];
        // A lone 0xFF would be read as IAC by the far end, so data bytes 41 FF go out as 41 FF FF.
        if (static_cast<uint8_t>(data[i]) == TN_IAC) out += data[i];
    }
    return out;
}

std::string Rfc2217Command(uint8_t command, const uint8_t* value, size_t len) {
    std::string out = {static_cast<char>(TN_IAC), static_cast<char>(TN_SB), static_cast<char>(TNO_COMPORT),
                       static_cast<char>(command)};
    // Escaping the value keeps an 0xFF inside it from being taken as the closing IAC SE.
    out += Rfc2217EscapeData(reinterpret_cast<const char*>(value), len);
    out += static_cast<char>(TN_IAC);
    out += static_cast<char>(TN_SE);
    return out;
}

std::string Rfc2217SetBaudRate(uint32_t rate) {
    // Most significant byte first: 9600 (0x2580) becomes 00 00 25 80.
    const uint8_t v[4] = {static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
                          static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)};
    return Rfc2217Command(CPO_SET_BAUDRATE, v, 4);
}

std::string Rfc2217SetByte(uint8_t command, uint8_t value) { return Rfc2217Command(command, &value, 1); }

// Maps 0..4 to 1..5, so 2 becomes 3; any value outside 0..4 becomes 1.
uint8_t Rfc2217Parity(int parity) { return parity >= 0 && parity <= 4 ? static_cast<uint8_t>(parity + 1) : 1; }

uint8_t Rfc2217StopSize(int stopBits) {
    // Indexed by stopBits: 0 gives 1, 1 gives 3, 2 gives 2; anything else gives 1.
    static const uint8_t kStop[3] = {1, 3, 2};
    return stopBits >= 0 && stopBits <= 2 ? kStop[stopBits] : 1;
}

namespace {

void EndSub(Rfc2217Parser& p, Rfc2217Output& out) {
    if (p.subTooLong) return;   // a value this long is no answer of ours: dropped
    Rfc2217Event ev;
    ev.option = p.option;
    // An empty subnegotiation has no command byte, so it is reported as OtherSub even for option
    // 44.
    if (p.option == TNO_COMPORT && !p.sub.empty()) {
        ev.kind = Rfc2217Event::ComPort;
        ev.command = static_cast<uint8_t>(p.sub[0]);
        // The value is whatever followed the command byte; doubled 0xFF bytes were already
        // collapsed on the way in.
        ev.value = p.sub.substr(1);
    } else {
        ev.kind = Rfc2217Event::OtherSub;
    }
    out.events.push_back(std::move(ev));
}

void SubByte(Rfc2217Parser& p, uint8_t c) {
    // Past kRfc2217SubMax bytes nothing more is kept, and the flag makes EndSub drop the whole
    // subnegotiation.
    if (p.sub.size() < kRfc2217SubMax) p.sub += static_cast<char>(c);
    else p.subTooLong = true;
}

}  // namespace

void Rfc2217Parse(Rfc2217Parser& p, const uint8_t* in, size_t len, Rfc2217Output& out) {
    for (size_t i = 0; i < len; ++i) {
        const uint8_t c = in[i];
        switch (p.state) {
            case Rfc2217Parser::Data:
                if (c == TN_IAC) p.state = Rfc2217Parser::Iac;
                else out.data += static_cast<char>(c);
                break;
            case Rfc2217Parser::Iac:
                // IAC IAC is one 0xFF data byte.
                if (c == TN_IAC) {
                    out.data += static_cast<char>(c);
                    p.state = Rfc2217Parser::Data;
                } else if (c >= TN_WILL && c <= TN_DONT) {
                    p.verb = c;
                    p.state = Rfc2217Parser::Verb;
                } else if (c == TN_SB) {
                    // Cleared here so a subnegotiation that ended unfinished or too long leaves
                    // nothing behind.
                    p.sub.clear();
                    p.subTooLong = false;
                    p.state = Rfc2217Parser::SubFirst;
                } else {
                    p.state = Rfc2217Parser::Data;   // NOP, GA, DM and the like carry nothing here
                }
                break;
            case Rfc2217Parser::Verb: {
                Rfc2217Event ev;
                ev.kind = Rfc2217Event::Negotiation;
                ev.verb = p.verb;
                ev.option = c;
                out.events.push_back(std::move(ev));
                p.state = Rfc2217Parser::Data;
                break;
            }
            case Rfc2217Parser::SubFirst:
                // The option byte is held apart from sub, so sub starts with the command.
                p.option = c;
                p.state = Rfc2217Parser::Sub;
                break;
            case Rfc2217Parser::Sub:
                if (c == TN_IAC) p.state = Rfc2217Parser::SubIac;
                else SubByte(p, c);
                break;
            case Rfc2217Parser::SubIac:
                if (c == TN_SE) {
                    EndSub(p, out);
                    p.state = Rfc2217Parser::Data;
                } else if (c == TN_IAC) {
                    SubByte(p, c);
                    p.state = Rfc2217Parser::Sub;
                } else {
                    // A command inside a subnegotiation ends it unfinished.
                    p.state = c == TN_SB ? Rfc2217Parser::SubFirst : Rfc2217Parser::Data;
                    p.sub.clear();
                    p.subTooLong = false;
                    if (c >= TN_WILL && c <= TN_DONT) {
                        p.verb = c;
                        p.state = Rfc2217Parser::Verb;
                    }
                }
                break;
        }
    }
}

bool Rfc2217DecodeAnswer(const Rfc2217Event& ev, Rfc2217Answer* out) {
    // Server answers are the client command plus 100, so 100..112 are accepted.
    if (ev.kind != Rfc2217Event::ComPort || ev.command < CPO_SERVER || ev.command > CPO_SERVER + CPO_PURGE_DATA)
        return false;
    // For example, command 101 with value 00 00 25 80 decodes to command 1 and value 9600.
    const uint8_t cmd = static_cast<uint8_t>(ev.command - CPO_SERVER);
    const auto* v = reinterpret_cast<const uint8_t*>(ev.value.data());
    if (cmd == CPO_SIGNATURE) {
        out->command = cmd;
        out->value = 0;
        return true;   // free text
    }
    if (cmd == CPO_SET_BAUDRATE) {
        if (ev.value.size() != 4) return false;
        out->command = cmd;
        out->value = (uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3];
        return true;
    }
    // Every other answer must carry exactly one byte.
    if (ev.value.size() != 1) return false;
    out->command = cmd;
    out->value = v[0];
    return true;
}

namespace {

bool Wanted(bool us, uint8_t option) {
    // BINARY and SGA are accepted in both directions; COM-PORT-OPTION only as an option the client
    // performs.
    if (option == TNO_BINARY || option == TNO_SGA) return true;
    return us && option == TNO_COMPORT;
}

std::string Reply(uint8_t verb, uint8_t option) {
    return {static_cast<char>(TN_IAC), static_cast<char>(verb), static_cast<char>(option)};
}

// One side of one option: enable (WILL/DO) or disable (WONT/DONT) asked by
// the far end. accept/refuse are the verbs we answer with.
std::string Side(Rfc2217Negotiation::Q& q, bool enable, bool wanted, uint8_t accept, uint8_t refuse,
                 uint8_t option) {
    using Q = Rfc2217Negotiation;
    // A request in No is accepted or refused. In WantYes it is the answer to our own request, so
    // nothing is sent.
    if (enable) {
        switch (q) {
            case Q::No:
                if (!wanted) return Reply(refuse, option);
                q = Q::Yes;
                return Reply(accept, option);
            case Q::WantYes: q = Q::Yes; return {};
            case Q::WantNo: q = Q::No; return {};   // they insist; we asked for no and stay there
            case Q::Yes: return {};
        }
    }
    switch (q) {
        // Only leaving Yes is acknowledged; ending a pending request is silent.
        case Q::Yes: q = Q::No; return Reply(refuse, option);
        case Q::WantYes:
        case Q::WantNo: q = Q::No; return {};
        case Q::No: return {};
    }
    return {};
}

}  // namespace

std::string Rfc2217Start(Rfc2217Negotiation& n) {
    std::string out;
    for (uint8_t o : {TNO_BINARY, TNO_SGA, TNO_COMPORT}) {
        // Marking the options WantYes lets the server's agreeing replies be taken without a
        // further answer; COM-PORT-OPTION is only offered, so its him entry stays No.
        n.us[o] = Rfc2217Negotiation::WantYes;
        out += Reply(TN_WILL, o);
        if (o == TNO_COMPORT) continue;
        n.him[o] = Rfc2217Negotiation::WantYes;
        out += Reply(TN_DO, o);
    }
    return out;
}

std::string Rfc2217Negotiate(Rfc2217Negotiation& n, uint8_t verb, uint8_t option) {
    switch (verb) {
        // The tables hold 256 entries, so any option byte indexes them; a verb other than the four
        // gives no reply.
        case TN_DO: return Side(n.us[option], true, Wanted(true, option), TN_WILL, TN_WONT, option);
        case TN_DONT: return Side(n.us[option], false, false, TN_WILL, TN_WONT, option);
        case TN_WILL: return Side(n.him[option], true, Wanted(false, option), TN_DO, TN_DONT, option);
        case TN_WONT: return Side(n.him[option], false, false, TN_DO, TN_DONT, option);
        default: return {};
    }
}
