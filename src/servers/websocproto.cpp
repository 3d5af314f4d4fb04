/*
 * Builds and parses the WebSocket pieces the server speaks: the handshake accept value, client
 * frame headers, unmasking, unmasked text frames, and the JSON messages sent to the page. Outgoing
 * text is forced into valid UTF-8 by Utf8Text, and WsCutPoint and WsIncompleteTail let a caller
 * split or hold back output without breaking a multi-byte character. Incoming text goes through
 * WsParseMessage, which tries fixed text prefixes first and then JSON, and returns a WsAction with
 * a kind, its text or number and lines to trace.
 */
#include "servers/websocproto.h"

#include <cjson/cJSON.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "servers/httpparse.h"
#include "util/utils.h"

namespace {

// The fixed GUID the WebSocket handshake appends to the client's key before hashing.
const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool Continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the valid UTF-8 sequence at s[i], 0 when it is not one.
size_t ValidSequence(std::string_view s, size_t i) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + i;
    size_t left = s.size() - i;
    uint8_t b = p[0];
    if (b < 0x80) return 1;
    // Lead bytes 0x80 to 0xC1 give n 0: continuation bytes and overlong two-byte starts.
    size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (n == 0 || b > 0xF4 || left < n) return 0;
    for (size_t k = 1; k < n; ++k)
        if (!Continuation(p[k])) return 0;
    if (n == 3 && ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] > 0x9F))) return 0;   // overlong, surrogate
    if (n == 4 && ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] > 0x8F))) return 0;   // overlong, > U+10FFFF
    return n;
}

// CR is left out so the slow path can drop it.
bool PlainAscii(uint8_t b) { return b != 0 && b < 0x80 && b != '\r'; }

// Valid UTF-8 for any bytes: see WsDatMessage.
std::string Utf8Text(std::string_view in, bool dropCr) {
    std::string out;
    out.reserve(in.size() + 16);
    for (size_t i = 0; i < in.size();) {
        // Runs of plain ASCII, most of what a target prints, go over whole.
        size_t run = i;
        while (run < in.size() && PlainAscii(static_cast<uint8_t>(in[run]))) ++run;
        if (run > i) {
            out.append(in.substr(i, run - i));
            i = run;
            continue;
        }
        auto b = static_cast<uint8_t>(in[i]);
        size_t n = ValidSequence(in, i);
        if (b == '\r' && dropCr) {
            ++i;
        } else if (b == 0) {
            // A NUL is replaced because the text is later passed as a C string, where a zero byte
            // would cut it.
            out += "\xE2\x90\x80";
            ++i;
        } else if (n) {
            out.append(in.substr(i, n));
            i += n;
        } else {
            // A byte that starts no valid sequence is written as the two-byte UTF-8 form of the
            // same value, e.g. 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
            ++i;
        }
    }
    return out;
}

std::string Printed(cJSON* obj) {
    // Printed takes ownership of obj and deletes it, so callers pass a tree they own or a
    // duplicate.
    std::unique_ptr<char, void (*)(void*)> text(cJSON_Print(obj), cJSON_free);
    cJSON_Delete(obj);
    return text ? std::string(text.get()) : std::string();
}

bool Prefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Decimal from the fifth character on: blanks skipped, digits to the first
// other character, none gives 0.
int NumberAfter4(std::string_view s) {
    size_t i = 4;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    long v = 0;
    // Digits stop once the value reaches 100000000, so at most nine are read and the result fits
    // in an int; "FKEY 12" gives 12, "FKEY" gives 0.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 100000000; ++i) v = v * 10 + (s[i] - '0');
    return static_cast<int>(v);
}

std::string Fmt(const char* fmt, std::string_view s) {
    std::string arg(s);
    // The first call only measures the length; the second writes into a buffer with room for the
    // terminator.
    int n = std::snprintf(nullptr, 0, fmt, arg.c_str());
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), fmt, arg.c_str());
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string FmtInt(const char* fmt, int v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

WsAction NumberAction(WsActionKind kind, int n, WsAction a = {}) {
    a.kind = kind;
    a.number = n;
    a.trace.push_back(FmtInt(kind == WS_FKEY ? "FKEY: <%d>" : "BUTN: <%d>", n));
    return a;
}

// "cmd": the printed JSON text without its quotes and one \n at either end.
std::string CmdLine(cJSON* line) {
    // Duplicated because Printed deletes what it gets and line belongs to the parsed root;
    // printing keeps JSON escapes, so "\nls\n" comes out as backslash-n text and is stripped to
    // ls.
    std::string printed = Printed(cJSON_Duplicate(line, true));
    if (printed.size() > 2 && printed.front() == '"' && printed.back() == '"')
        printed = printed.substr(1, printed.size() - 2);
    if (Prefix(printed, "\\n")) printed.erase(0, 2);
    if (printed.size() >= 2 && printed.compare(printed.size() - 2, 2, "\\n") == 0) printed.resize(printed.size() - 2);
    return printed;
}

WsAction JsonAction(std::string_view text) {
    WsAction a;
    std::string copy(text);
    // A parse failure leaves root null; every lookup then yields null, t is empty and the message
    // ends as unexpected.
    std::unique_ptr<cJSON, void (*)(cJSON*)> root(cJSON_Parse(copy.c_str()), cJSON_Delete);
    cJSON* type = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "type") : nullptr;
    if (type) a.trace.push_back(Fmt("TYPE: <%s>", TraceSafe(Printed(cJSON_Duplicate(type, true)))));
    const char* t = cJSON_IsString(type) ? type->valuestring : "";
    cJSON* nmbr = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "nmbr") : nullptr;
    // A missing or non-number "nmbr" gives 0.
    int number = cJSON_IsNumber(nmbr) ? nmbr->valueint : 0;
    cJSON* line = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "line") : nullptr;
    // a is passed in so the TYPE trace line comes before the number line.
    if (std::strcmp(t, "fkey") == 0) return NumberAction(WS_FKEY, number, a);
    if (std::strcmp(t, "btn") == 0) return NumberAction(WS_BUTTON, number, a);
    cJSON* keys = root ? cJSON_GetObjectItemCaseSensitive(root.get(), "data") : nullptr;
    if (std::strcmp(t, "keys") == 0 && cJSON_IsString(keys) && keys->valuestring) {
        a.kind = WS_TYPE_KEYS;
        a.text = keys->valuestring;
        // Not the keys themselves: they may be a password.
        a.trace.push_back(FmtInt("KEYS: <%d bytes>", static_cast<int>(a.text.size())));
        return a;
    }
    if (std::strcmp(t, "cmd") == 0 && line) {
        a.kind = WS_TYPE_LINE;
        a.text = CmdLine(line);
        return a;
    }
    a.kind = WS_REPLY;
    a.text = "server-to-client response";
    a.trace.push_back(Fmt("UNEXPECTED_MSG_RCVD: <%s>", TraceSafe(text)));
    return a;
}

}  // namespace

std::optional<std::string> WsAcceptValue(std::string_view key) {
    std::string text = std::string(key) + kGuid;
    // Keys whose text with the GUID exceeds 128 characters are refused.
    if (text.size() > 128) return std::nullopt;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // The 20-byte SHA-1 digest encodes to 28 Base64 characters.
    return Base64Encode(digest, sizeof digest);
}

WsFrame WsParseFrame(const uint8_t* data, size_t len, size_t maxFrame) {
    WsFrame f;
    // Until the length field is complete the frame keeps its default status, so a short header is
    // not judged.
    if (len < 2) return f;
    f.fin = data[0] & 0x80;
    f.opcode = data[0] & 0x0F;
    bool masked = data[1] & 0x80;
    uint64_t declared = data[1] & 0x7F;
    size_t at = 2;
    size_t extra = declared == 126 ? 2 : declared == 127 ? 8 : 0;
    if (len < at + extra) return f;
    if (extra) {
        declared = 0;
        for (size_t k = 0; k < extra; ++k) declared = (declared << 8) | data[at + k];
        at += extra;
    }
    f.status = WS_BAD;
    if (data[0] & 0x70) {
        f.why = "reserved bits set";
        return f;
    }
    if (!masked) {
        f.why = "WEBSOC warning 1";
        return f;
    }
    // declared is compared alone first, so the sum cannot wrap for a 64-bit length near its
    // maximum.
    if (declared > maxFrame || at + 4 + declared > maxFrame) {
        f.why = "frame too long";
        return f;
    }
    f.status = WS_NEED_MORE;
    // Example: 81 85, four mask bytes and five payload bytes give headerLen 6 and a full frame at
    // 11 bytes.
    if (len < at + 4) return f;
    std::memcpy(f.mask, data + at, 4);
    f.headerLen = at + 4;
    f.payloadLen = static_cast<size_t>(declared);
    if (len >= f.headerLen + f.payloadLen) f.status = WS_FRAME;
    return f;
}

// Expects a frame with status WS_FRAME, so data holds headerLen plus payloadLen bytes; each byte
// is XORed with the mask byte at its index mod 4.
std::string WsPayload(const uint8_t* data, const WsFrame& f) {
    std::string out(reinterpret_cast<const char*>(data) + f.headerLen, f.payloadLen);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ f.mask[i % 4]);
    return out;
}

std::string WsTextFrame(std::string_view payload) {
    // 0x81 is FIN with the text opcode; server frames carry no mask.
    std::string f(1, '\x81');
    size_t n = payload.size();
    if (n <= 125) {
        f += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
        // 126 marks a 16-bit big-endian length, e.g. 300 bytes give 7E 01 2C; 127 marks a 64-bit
        // one.
        f += '\x7E';
        f += static_cast<char>(n >> 8);
        f += static_cast<char>(n & 0xFF);
    } else {
        f += '\x7F';
        for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((static_cast<uint64_t>(n) >> shift) & 0xFF);
    }
    f.append(payload);
    return f;
}

std::string WsDatMessage(std::string_view data) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "type", "dat");
    cJSON_AddStringToObject(o, "data", Utf8Text(data, true).c_str());
    return Printed(o);
}

std::string WsLabelMessage(bool button, int n, std::string_view label) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "type", button ? "btn" : "fkey");
    cJSON_AddNumberToObject(o, "num", n);
    cJSON_AddStringToObject(o, "label", Utf8Text(label, false).c_str());
    return Printed(o);
}

std::string WsPlotMessage(const std::vector<PlotSample>& batch, size_t from, size_t count) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "type", "plot");
    cJSON* pts = cJSON_AddArrayToObject(o, "pts");
    // Only indexes from from up to from+count that exist are sent; a from past the end gives an
    // empty "pts".
    for (size_t i = from; i < batch.size() && i < from + count; ++i) {
        const PlotSample& s = batch[i];
        cJSON* p = cJSON_CreateArray();
        // Series names are plain identifiers (rule names and group names).
        cJSON_AddItemToArray(p, cJSON_CreateString(s.series.c_str()));
        cJSON_AddItemToArray(p, cJSON_CreateNumber(s.p.t));
        cJSON_AddItemToArray(p, cJSON_CreateNumber(static_cast<double>(s.p.n)));
        cJSON_AddItemToArray(p, cJSON_CreateNumber(s.p.y));
        cJSON_AddItemToArray(pts, p);
    }
    return Printed(o);
}

size_t WsCutPoint(std::string_view data, size_t limit) {
    if (data.size() <= limit) return data.size();
    size_t cut = limit;
    while (cut > limit - 3 && Continuation(static_cast<uint8_t>(data[cut]))) --cut;
    // No lead byte within reach: the cut stays at limit.
    return Continuation(static_cast<uint8_t>(data[cut])) ? limit : cut;
}

size_t WsIncompleteTail(std::string_view data) {
    // Gives how many trailing bytes begin a character still incomplete, to be held for the next
    // chunk: ending in E2 82 gives 2, ending in C3 A9 gives 0.
    for (size_t k = 1; k <= 3 && k <= data.size(); ++k) {
        const auto* p = reinterpret_cast<const uint8_t*>(data.data()) + data.size() - k;
        if (Continuation(p[0])) continue;
        // Only a byte that can start a sequence is held (0x80-0xC1 and
        // 0xF5-0xFF never can), and only while what follows it can still
        // become a valid character.
        const uint8_t b = p[0];
        size_t need = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        // The sequence is already complete, or the byte is ASCII or cannot lead one.
        if (need <= k) return 0;
        if (k >= 2 && ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] > 0x9F) || (b == 0xF0 && p[1] < 0x90) ||
                       (b == 0xF4 && p[1] > 0x8F)))
            return 0;
        return k;
    }
    return 0;
}

WsAction WsParseMessage(std::string_view text) {
    // The "WSCMD: " text is echoed back in the reply and traced.
    if (Prefix(text, "WSCMD: ")) {
        WsAction a;
        a.kind = WS_REPLY;
        a.text = Fmt("Hi! I got %s\n", text.substr(7));
        a.trace.push_back(Fmt("WEBSOC: doing command: %s", TraceSafe(text.substr(7))));
        return a;
    }
    if (Prefix(text, "CMD: ")) {
        std::string_view line = text.substr(5);
        while (!line.empty() && (line.front() == '\r' || line.front() == '\n')) line.remove_prefix(1);
        WsAction a;
        a.kind = WS_TYPE_LINE;
        a.text = std::string(line.substr(0, line.find_first_of("\r\n")));
        return a;
    }
    if (Prefix(text, "FKEY")) return NumberAction(WS_FKEY, NumberAfter4(text));
    if (Prefix(text, "BUTN")) return NumberAction(WS_BUTTON, NumberAfter4(text));
    // Anything without one of these prefixes is taken as JSON.
    return JsonAction(text);
}
