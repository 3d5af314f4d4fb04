#include "backend/netserial.h"

#include <netinet/in.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "backend/rfc2217.h"
#include "console/screenbuf.h"
#include "log/srvrtrace.h"
#include "platform/net.h"
#include "util/worker.h"

namespace {

// The settings a server answers, one slot each.
enum Group : int { G_BAUD, G_DATASIZE, G_PARITY, G_STOPSIZE, G_FLOW, G_BREAK, G_DTR, G_RTS, G_COUNT };
const char* const kGroupName[G_COUNT] = {"baud rate", "data size", "parity", "stop size",
                                         "flow control", "break", "DTR", "RTS"};

// What the reader may hold before it stops taking from the socket (the
// server then holds the rest; nothing is dropped).
constexpr size_t kRxMax = 1 << 20;
constexpr int kReaderStopMs = 5000;

struct NetPort {
    std::string url;
    bool telnet = false;
    std::atomic<bool> comPort{false};   // the server took COM-PORT-OPTION (decided at open)
    int fd = -1;
    WorkerThread reader;

    std::mutex mu;                  // everything below
    std::condition_variable cv;
    std::string rx;                 // received data not yet read, from rxAt
    size_t rxAt = 0;
    bool closing = false;
    bool gone = false;              // the connection ended
    int goneErr = 0;
    unsigned events = 0;            // SEV_* not yet reported
    unsigned errors = 0;            // CE_* since errors() asked
    bool haveModem = false;
    uint8_t modem = 0;
    Rfc2217Negotiation neg;
    uint32_t answer[G_COUNT] = {};
    unsigned answers[G_COUNT] = {};  // counts answers, so a waiter sees a new one
    bool silent[G_COUNT] = {};       // never answered: sent, not waited for

    std::mutex writeMu;             // one writer on the socket at a time
    SerialLine line;                // what the server was last told
    bool sent[G_COUNT] = {};        // ... and whether it was told at all
};

thread_local const std::atomic<bool>* t_abort = nullptr;

// What each server left unanswered, kept across its connections: a reconnect
// or a second port on the same server does not wait for those again.
std::mutex g_silentMu;
std::map<std::string, std::array<bool, G_COUNT>>& g_silentByUrl = *new std::map<std::string, std::array<bool, G_COUNT>>;

void RememberSilence(const NetPort& np) {
    std::lock_guard l(g_silentMu);
    std::copy(std::begin(np.silent), std::end(np.silent), g_silentByUrl[np.url].begin());
}

NetPort* NP(SerialPort* p) { return reinterpret_cast<NetPort*>(p); }

bool ComPortOn(const NetPort& np) { return np.telnet && np.comPort.load(); }

int SendRaw(NetPort& np, const std::string& bytes) {
    std::lock_guard l(np.writeMu);
    return NetSendAll(np.fd, bytes.data(), bytes.size()) < 0 ? -1 : 1;
}

int GroupOfControl(uint8_t v) {
    if (v >= 4 && v <= 6) return G_BREAK;
    if (v >= 7 && v <= 9) return G_DTR;
    if (v >= 10 && v <= 12) return G_RTS;
    return G_FLOW;
}

// Called with mu held.
void TakeAnswer(NetPort& np, const Rfc2217Answer& a) {
    int g = -1;
    switch (a.command) {
        case CPO_SET_BAUDRATE: g = G_BAUD; break;
        case CPO_SET_DATASIZE: g = G_DATASIZE; break;
        case CPO_SET_PARITY: g = G_PARITY; break;
        case CPO_SET_STOPSIZE: g = G_STOPSIZE; break;
        case CPO_SET_CONTROL: g = GroupOfControl(static_cast<uint8_t>(a.value)); break;
        case CPO_NOTIFY_LINESTATE:
            if (a.value & LS_BREAK) np.events |= SEV_BREAK;
            if (a.value & (LS_OVERRUN | LS_PARITY | LS_FRAMING)) np.events |= SEV_ERR;
            if (a.value & LS_OVERRUN) np.errors |= CE_OVERRUN;
            if (a.value & LS_PARITY) np.errors |= CE_RXPARITY;
            if (a.value & LS_FRAMING) np.errors |= CE_FRAME;
            return;
        case CPO_NOTIFY_MODEMSTATE: {
            const uint8_t m = static_cast<uint8_t>(a.value);
            // The first report gives the levels (the open shows them), later ones the changes.
            const uint8_t changed = np.haveModem ? static_cast<uint8_t>(m ^ np.modem) : 0;
            if ((m & MS_DELTA_CTS) || (changed & MS_CTS)) np.events |= SEV_CTS;
            if ((m & MS_DELTA_DSR) || (changed & MS_DSR)) np.events |= SEV_DSR;
            if ((m & MS_DELTA_CD) || (changed & MS_CD)) np.events |= SEV_RLSD;
            if ((m & MS_RI_TRAIL) || (changed & MS_RI)) np.events |= SEV_RING;
            np.modem = m;
            np.haveModem = true;
            return;
        }
        default: return;
    }
    np.answer[g] = a.value;
    ++np.answers[g];
    if (np.silent[g]) {
        np.silent[g] = false;
        RememberSilence(np);
    }
}

void Take(NetPort& np, Rfc2217Output& out) {
    std::string replies;
    {
        std::lock_guard l(np.mu);
        np.rx += out.data;
        for (const Rfc2217Event& ev : out.events) {
            if (ev.kind == Rfc2217Event::Negotiation) {
                replies += Rfc2217Negotiate(np.neg, ev.verb, ev.option);
                continue;
            }
            Rfc2217Answer a;
            if (Rfc2217DecodeAnswer(ev, &a)) TakeAnswer(np, a);
            else TracePrintf(TRC_TELNET, "%s: subnegotiation %u/%u ignored", np.url.c_str(), ev.option, ev.command);
        }
    }
    np.cv.notify_all();
    if (!replies.empty()) SendRaw(np, replies);
}

void ReaderMain(NetPort* np) {
    Rfc2217Parser parser;
    Rfc2217Output out;
    uint8_t buf[16384];
    for (;;) {
        {
            std::unique_lock l(np->mu);
            np->cv.wait(l, [&] { return np->closing || np->rx.size() - np->rxAt < kRxMax; });
            if (np->closing) return;
        }
        pollfd pf{np->fd, POLLIN, 0};
        int r = poll(&pf, 1, 200);
        if (r == 0 || (r < 0 && errno == EINTR)) continue;
        ssize_t n = r < 0 ? -1 : recv(np->fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            {
                std::lock_guard l(np->mu);
                np->gone = true;
                np->goneErr = n == 0 ? ENXIO : (errno ? errno : EIO);
            }
            np->cv.notify_all();
            return;
        }
        out.data.clear();
        out.events.clear();
        if (np->telnet) Rfc2217Parse(parser, buf, static_cast<size_t>(n), out);
        else out.data.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
        Take(*np, out);
    }
}

// Waits until pred holds, the port closes or ms pass. mu held by l.
template <typename Pred>
bool WaitUntil(NetPort& np, std::unique_lock<std::mutex>& l, int ms, Pred pred) {
    return np.cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return np.closing || np.gone || pred(); }) &&
           pred();
}

// One setting to tell the server, and what it should answer.
struct Ask {
    Group group;
    std::string bytes;
    uint32_t want;
};

// Sends the asks in one write and waits for their answers: 1 all taken (or
// not answered: not supported), 0 one refused (errno EINVAL) or no connection.
int Exchange(NetPort& np, const std::vector<Ask>& asks) {
    if (asks.empty()) return 1;
    unsigned before[G_COUNT];
    std::string bytes;
    {
        std::lock_guard l(np.mu);
        std::memcpy(before, np.answers, sizeof before);
    }
    for (const Ask& a : asks) bytes += a.bytes;
    if (SendRaw(np, bytes) < 0) return 0;
    std::unique_lock l(np.mu);
    WaitUntil(np, l, kNetSerialAnswerMs, [&] {
        for (const Ask& a : asks)
            if (!np.silent[a.group] && np.answers[a.group] == before[a.group]) return false;
        return true;
    });
    int ok = 1;
    for (const Ask& a : asks) {
        if (np.answers[a.group] == before[a.group]) {
            if (!np.silent[a.group])
                TracePrintf(TRC_ALWAYS, "%s: no answer for %s (not supported by the server)", np.url.c_str(),
                            kGroupName[a.group]);
            np.silent[a.group] = true;
            RememberSilence(np);
            continue;
        }
        // Servers differ in what they echo for a break (some always the ON
        // value): any answer means it was done.
        if (np.answer[a.group] == a.want || a.group == G_BREAK) continue;
        TracePrintf(TRC_ALWAYS, "%s: the server refused %s %u (answered %u)", np.url.c_str(), kGroupName[a.group],
                    a.want, np.answer[a.group]);
        if (a.group == G_BAUD)
            console_printf("\r\n%s: the server refused %u baud (it answered %u)\r\n", np.url.c_str(), a.want,
                           np.answer[a.group]);
        ok = 0;
    }
    if (np.gone) ok = 0;
    if (!ok) errno = np.gone ? ENXIO : EINVAL;
    return ok;
}

Ask Control(Group g, uint8_t value) { return {g, Rfc2217SetByte(CPO_SET_CONTROL, value), value}; }

uint8_t FlowValue(const SerialLine& l) {
    if (l.xonXoff) return CPC_FLOW_XONXOFF;
    if (l.ctsOutFlow) return CPC_FLOW_HARDWARE;
    if (l.dsrOutFlow) return CPC_FLOW_DSR;
    return CPC_FLOW_NONE;
}

// The asks that bring the server from what it was told to `want`.
std::vector<Ask> Changes(NetPort& np, const SerialLine& want) {
    std::vector<Ask> asks;
    const SerialLine& had = np.line;
    auto changed = [&](Group g, bool differs) { return !np.sent[g] || differs; };
    if (want.baud > 0 && changed(G_BAUD, want.baud != had.baud))
        asks.push_back({G_BAUD, Rfc2217SetBaudRate(static_cast<uint32_t>(want.baud)), static_cast<uint32_t>(want.baud)});
    if (want.dataBits >= 5 && want.dataBits <= 8 && changed(G_DATASIZE, want.dataBits != had.dataBits))
        asks.push_back({G_DATASIZE, Rfc2217SetByte(CPO_SET_DATASIZE, static_cast<uint8_t>(want.dataBits)),
                        static_cast<uint32_t>(want.dataBits)});
    if (changed(G_PARITY, want.parity != had.parity))
        asks.push_back({G_PARITY, Rfc2217SetByte(CPO_SET_PARITY, Rfc2217Parity(want.parity)), Rfc2217Parity(want.parity)});
    if (changed(G_STOPSIZE, want.stopBits != had.stopBits))
        asks.push_back({G_STOPSIZE, Rfc2217SetByte(CPO_SET_STOPSIZE, Rfc2217StopSize(want.stopBits)),
                        Rfc2217StopSize(want.stopBits)});
    if (changed(G_FLOW, FlowValue(want) != FlowValue(had))) asks.push_back(Control(G_FLOW, FlowValue(want)));
    // A line in handshake mode belongs to the flow control above.
    if (want.dtrControl != LINE_HANDSHAKE && changed(G_DTR, want.dtrControl != had.dtrControl))
        asks.push_back(Control(G_DTR, want.dtrControl == LINE_ENABLE ? CPC_DTR_ON : CPC_DTR_OFF));
    if (want.rtsControl != LINE_HANDSHAKE && changed(G_RTS, want.rtsControl != had.rtsControl))
        asks.push_back(Control(G_RTS, want.rtsControl == LINE_ENABLE ? CPC_RTS_ON : CPC_RTS_OFF));
    return asks;
}

// True when the reader has ended: only then may the port be freed.
bool Shutdown(NetPort* np) {
    {
        std::lock_guard l(np->mu);
        np->closing = true;
    }
    np->cv.notify_all();
    if (np->fd >= 0) shutdown(np->fd, SHUT_RDWR);
    // The reader looks at closing at least every poll (200 ms).
    const bool ended = np->reader.Stop(kReaderStopMs);
    if (!ended) TracePrintf(TRC_ALWAYS, "%s: the reader did not end; its port is left to it", np->url.c_str());
    NetClose(np->fd);
    return ended;
}

// ---- The operations -------------------------------------------------------

SerialPort* NetOpen(const char* path, int* err) {
    NetSerialUrl u;
    if (!NetSerialParseUrl(path, &u)) {
        *err = EINVAL;
        return nullptr;
    }
    in_addr addr{};
    if (!NetResolveIPv4(u.host.c_str(), &addr)) {
        *err = ENOENT;
        return nullptr;
    }
    int fd = NetConnectTcp(NetAddress(addr, u.port), kNetSerialConnectMs, t_abort);
    if (fd < 0) {
        *err = errno ? errno : EIO;
        return nullptr;
    }
    // Single keys and packet answers go out at once, not after the next ack.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    auto* np = new NetPort;
    np->url = path;
    {
        std::lock_guard l(g_silentMu);
        auto known = g_silentByUrl.find(np->url);
        if (known != g_silentByUrl.end()) std::copy(known->second.begin(), known->second.end(), np->silent);
    }
    np->telnet = u.rfc2217;
    np->fd = fd;
    np->line.baud = 0;   // nothing told yet: the first settings go out whole
    if (np->telnet && SendRaw(*np, Rfc2217Start(np->neg)) < 0) {
        *err = errno ? errno : EIO;
        NetClose(np->fd);
        delete np;
        return nullptr;
    }
    if (!np->reader.Start([np](const std::atomic<bool>&) { ReaderMain(np); })) {
        *err = EAGAIN;
        NetClose(np->fd);
        delete np;
        return nullptr;
    }
    if (np->telnet) {
        std::unique_lock l(np->mu);
        WaitUntil(*np, l, kNetSerialAnswerMs,
                  [&] { return np->neg.us[TNO_COMPORT] != Rfc2217Negotiation::WantYes; });
        np->comPort = np->neg.us[TNO_COMPORT] == Rfc2217Negotiation::Yes;
        if (!np->comPort) {
            TracePrintf(TRC_ALWAYS, "%s: the server does not offer COM-PORT-OPTION; line settings are not carried",
                        path);
            np->neg.us[TNO_COMPORT] = Rfc2217Negotiation::No;
        }
    }
    if (ComPortOn(*np)) {
        // Line states worth a marker: break and the receive errors; every modem line.
        SendRaw(*np, Rfc2217SetByte(CPO_SET_LINESTATE_MASK, LS_BREAK | LS_FRAMING | LS_PARITY | LS_OVERRUN) +
                         Rfc2217SetByte(CPO_SET_MODEMSTATE_MASK, 0xFF));
    }
    TracePrintf(TRC_TELNET, "%s: connected", path);
    return reinterpret_cast<SerialPort*>(np);
}

void NetCloseOp(SerialPort* p) {
    NetPort* np = NP(p);
    if (Shutdown(np)) delete np;
}

int NetGetLine(SerialPort* p, SerialLine* line) {
    NetPort* np = NP(p);
    std::lock_guard l(np->mu);
    *line = np->line;
    return 1;
}

int NetSetLine(SerialPort* p, const SerialLine* want) {
    NetPort* np = NP(p);
    if (!ComPortOn(*np)) {
        // A plain stream carries no settings: taken as asked, the far end decides.
        std::lock_guard l(np->mu);
        np->line = *want;
        return 1;
    }
    std::vector<Ask> asks;
    {
        std::lock_guard l(np->mu);
        asks = Changes(*np, *want);
    }
    int ok = Exchange(*np, asks);
    std::lock_guard l(np->mu);
    for (const Ask& a : asks) {
        const bool took = np->silent[a.group] || np->answer[a.group] == a.want || a.group == G_BREAK;
        if (!took) continue;
        np->sent[a.group] = true;
        switch (a.group) {
            case G_BAUD: np->line.baud = want->baud; break;
            case G_DATASIZE: np->line.dataBits = want->dataBits; break;
            case G_PARITY: np->line.parity = want->parity; break;
            case G_STOPSIZE: np->line.stopBits = want->stopBits; break;
            case G_FLOW:
                np->line.xonXoff = want->xonXoff;
                np->line.ctsOutFlow = want->ctsOutFlow;
                np->line.dsrOutFlow = want->dsrOutFlow;
                break;
            case G_DTR: np->line.dtrControl = want->dtrControl; break;
            case G_RTS: np->line.rtsControl = want->rtsControl; break;
            default: break;
        }
    }
    // Modes that only this side knows about.
    if (want->dtrControl == LINE_HANDSHAKE) np->line.dtrControl = LINE_HANDSHAKE;
    if (want->rtsControl == LINE_HANDSHAKE) np->line.rtsControl = LINE_HANDSHAKE;
    np->line.xonChar = want->xonChar;
    np->line.xoffChar = want->xoffChar;
    np->line.xonLimit = want->xonLimit;
    np->line.xoffLimit = want->xoffLimit;
    if (!ok) errno = np->gone ? ENXIO : EINVAL;
    return ok;
}

long NetRead(SerialPort* p, void* buf, size_t max) {
    NetPort* np = NP(p);
    size_t n;
    {
        std::lock_guard l(np->mu);
        n = std::min(max, np->rx.size() - np->rxAt);
        if (n == 0 && np->gone) {
            errno = np->goneErr;
            return -1;
        }
        std::memcpy(buf, np->rx.data() + np->rxAt, n);
        np->rxAt += n;
        if (np->rxAt == np->rx.size()) {
            np->rx.clear();
            np->rxAt = 0;
        } else if (np->rxAt > np->rx.size() / 2) {
            np->rx.erase(0, np->rxAt);
            np->rxAt = 0;
        }
    }
    np->cv.notify_all();   // the reader may be waiting for room
    return static_cast<long>(n);
}

long NetWrite(SerialPort* p, const void* data, size_t len) {
    NetPort* np = NP(p);
    {
        std::lock_guard l(np->mu);
        if (np->closing || np->gone) {
            errno = EIO;
            return -1;
        }
    }
    const char* d = static_cast<const char*>(data);
    std::string escaped;
    if (np->telnet) escaped = Rfc2217EscapeData(d, len);
    std::lock_guard l(np->writeMu);
    int r = np->telnet ? NetSendAll(np->fd, escaped.data(), escaped.size()) : NetSendAll(np->fd, d, len);
    return r < 0 ? -1 : static_cast<long>(len);
}

int NetWait(SerialPort* p, unsigned* events) {
    NetPort* np = NP(p);
    std::unique_lock l(np->mu);
    np->cv.wait(l, [&] { return np->closing || np->gone || np->events || np->rx.size() > np->rxAt; });
    if (np->closing) return 0;
    unsigned ev = np->events;
    np->events = 0;
    if (np->rx.size() > np->rxAt) ev |= SEV_RXCHAR;
    if (ev) {
        *events = ev;
        return 1;
    }
    errno = np->goneErr;
    return -1;
}

void NetCancelWait(SerialPort* p) {
    NetPort* np = NP(p);
    {
        std::lock_guard l(np->mu);
        np->closing = true;
    }
    np->cv.notify_all();
    // A writer blocked on a full socket gives up too.
    shutdown(np->fd, SHUT_RDWR);
}

long NetInQueue(SerialPort* p) {
    NetPort* np = NP(p);
    std::lock_guard l(np->mu);
    return static_cast<long>(np->rx.size() - np->rxAt);
}

int NetModemStatus(SerialPort* p, unsigned* bits) {
    NetPort* np = NP(p);
    std::lock_guard l(np->mu);
    if (!np->haveModem) return 0;
    unsigned b = 0;
    if (np->modem & MS_CTS) b |= MS_CTS_ON;
    if (np->modem & MS_DSR) b |= MS_DSR_ON;
    if (np->modem & MS_RI) b |= MS_RING_ON;
    if (np->modem & MS_CD) b |= MS_RLSD_ON;
    *bits = b;
    return 1;
}

int SetLine(SerialPort* p, bool dtr, bool on) {
    SerialLine line;
    NetGetLine(p, &line);
    (dtr ? line.dtrControl : line.rtsControl) = on ? LINE_ENABLE : LINE_DISABLE;
    return NetSetLine(p, &line);
}

int NetSetDtr(SerialPort* p, bool on) { return SetLine(p, true, on); }
int NetSetRts(SerialPort* p, bool on) { return SetLine(p, false, on); }

int NetSetBreak(SerialPort* p, bool on) {
    NetPort* np = NP(p);
    if (!ComPortOn(*np)) return 0;   // a plain stream has no break
    return Exchange(*np, {Control(G_BREAK, on ? CPC_BREAK_ON : CPC_BREAK_OFF)});
}

// Only what this side sent and the board has not had yet is thrown away:
// what the board says (its boot output after a reconnect) is always kept.
int NetPurge(SerialPort* p) {
    NetPort* np = NP(p);
    if (!ComPortOn(*np)) return 1;
    SendRaw(*np, Rfc2217SetByte(CPO_PURGE_DATA, 2));
    return 1;
}

// What the server has not yet taken (sent, not acknowledged), so a close or
// the end of a transfer waits for the bytes as it would on a local port.
int NetDrain(SerialPort* p, int stallMs, int totalMs) {
    NetPort* np = NP(p);
    auto queued = [np]() -> long {
        int n = 0;
        return ioctl(np->fd, SIOCOUTQ, &n) == 0 ? n : 0;
    };
    auto closing = [np] {
        std::lock_guard l(np->mu);
        return np->closing || np->gone;
    };
    return SerialWaitDrained(queued, closing, stallMs, totalMs);
}

unsigned NetErrors(SerialPort* p) {
    NetPort* np = NP(p);
    std::lock_guard l(np->mu);
    unsigned e = np->errors;
    np->errors = 0;
    return e;
}

const SerialOps kNetOps = {
    .open = NetOpen,
    .close = NetCloseOp,
    .getLine = NetGetLine,
    .setLine = NetSetLine,
    .read = NetRead,
    .write = NetWrite,
    .wait = NetWait,
    .cancelWait = NetCancelWait,
    .inQueue = NetInQueue,
    .modemStatus = NetModemStatus,
    .setDtr = NetSetDtr,
    .setRts = NetSetRts,
    .setBreak = NetSetBreak,
    .purge = NetPurge,
    .errors = NetErrors,
    .drain = NetDrain,
};

}  // namespace

bool NetSerialIsUrl(const std::string& name) {
    return name.rfind("rfc2217://", 0) == 0 || name.rfind("socket://", 0) == 0;
}

bool NetSerialParseUrl(const std::string& name, NetSerialUrl* out) {
    NetSerialUrl u;
    std::string rest;
    if (name.rfind("rfc2217://", 0) == 0) {
        u.rfc2217 = true;
        rest = name.substr(10);
    } else if (name.rfind("socket://", 0) == 0) {
        rest = name.substr(9);
    } else {
        return false;
    }
    // pyserial's forms may carry options after the port ("?logging=debug"): not ours.
    size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size() || colon > 253) return false;
    u.host = rest.substr(0, colon);
    for (char c : u.host)
        if (c <= ' ' || c == '/' || c == '?' || c == '@' || c == ':' || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    unsigned long port = 0;
    for (size_t i = colon + 1; i < rest.size(); ++i) {
        if (rest[i] < '0' || rest[i] > '9' || i - colon > 5) return false;
        port = port * 10 + static_cast<unsigned>(rest[i] - '0');
    }
    if (port < 1 || port > 65535) return false;
    u.port = static_cast<uint16_t>(port);
    *out = u;
    return true;
}

const SerialOps& NetSerialOps() { return kNetOps; }

void NetSerialConnectAbort(const std::atomic<bool>* abort) { t_abort = abort; }
