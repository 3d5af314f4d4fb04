#include "servers/websocsrvr.h"

#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "config/configrecord.h"
#include "console/keyboard.h"
#include "log/srvrtrace.h"
#include "platform/net.h"
#include "servers/blockqueue.h"
#include "servers/httpparse.h"
#include "servers/remotepress.h"
#include "servers/tcpserver.h"
#include "servers/websocproto.h"
#include "util/utils.h"
#include "util/worker.h"

namespace {

constexpr size_t kOutboxMax = 512 * 1024;   // queued bytes before a client counts as not keeping up
constexpr size_t kBatchMax = 128 * 1024;     // bytes one send carries at most
constexpr int kHandshakeMs = 10000;         // for the opening request, and for the rest of a started frame
constexpr int kTailHoldMs = 100;            // an unfinished UTF-8 character waits this long for its end
constexpr int kSendHoldMs = 20;             // a busy target's output goes to a client at most this often

// One encoding of a message, shared by every client it is queued for.
using Frame = SharedBlock;

// What is waiting to go to one client; its writer thread sends it.
struct Outbox {
    std::mutex mu;
    std::condition_variable cv;
    BlockQueue queue;
    bool open = false;      // handshake done: broadcasts come here
    bool closing = false;   // the writer ends (client gone, or dropped)
};

void Serve(ConnSlot& slot);

TcpServer g_srv{"websocsrvr", Serve, "WEBSOCSRVR_BIND_ADDR"};
std::array<Outbox, kServerConnections> g_out;
std::atomic<int> g_openCount{0};
std::mutex g_siteMu;
uint16_t g_httpPort = 0;
std::vector<std::string> g_localNames;
std::mutex g_bcastMu;
std::string g_carry;   // an unfinished UTF-8 sequence at the end of the last block
// The recent target output, for a client that connects: it sees the last
// screens before live output. Guarded by g_bcastMu.
constexpr size_t kHistoryMax = 32 * 1024;
std::string g_history;
int64_t g_carryDue = 0;              // when it goes out as it is
std::condition_variable g_carryCv;   // with g_bcastMu: a tail is held, or stop
WorkerThread g_tailFlusher;

Outbox& OutboxOf(const ConnSlot& slot) { return g_out[static_cast<size_t>(&slot - g_srv.slots.data())]; }

// Queues frames; a client over its limit is dropped rather than waited for.
void Queue(Outbox& o, int number, const std::vector<Frame>& frames) {
    std::lock_guard l(o.mu);
    if (!o.open || o.closing) return;
    bool wake = false;
    for (const Frame& f : frames) {
        if (o.queue.Pending() + f->size() > kOutboxMax) {
            o.closing = true;
            o.cv.notify_one();
            TracePrintf(TRC_HTTP, "WEBSOC[%d] dropped: the client does not keep up\n", number);
            return;
        }
        wake = o.queue.Push(f) || wake;
    }
    if (wake) o.cv.notify_one();
}

// The recent output as "dat" messages, from the first whole line on.
std::vector<Frame> HistoryFrames() {
    std::string_view rest = g_history;
    if (g_history.size() >= kHistoryMax) {
        const size_t nl = rest.find('\n');
        rest.remove_prefix(nl == std::string_view::npos ? 0 : nl + 1);
    }
    std::vector<Frame> out;
    while (!rest.empty()) {
        const size_t n = WsCutPoint(rest, kWsDatChunk);
        if (n == 0) break;
        out.push_back(MakeBlock(WsTextFrame(WsDatMessage(rest.substr(0, n)))));
        rest.remove_prefix(n);
    }
    return out;
}

void Remember(const std::string& block) {
    g_history += block;
    // Trimmed now and then, not on every block.
    if (g_history.size() > 2 * kHistoryMax) g_history.erase(0, g_history.size() - kHistoryMax);
}

// Each message is framed once; every client gets the same bytes.
void QueueAll(const std::vector<Frame>& frames) {
    if (frames.empty()) return;
    for (ConnSlot& slot : g_srv.slots)
        if (slot.busy) Queue(OutboxOf(slot), slot.number, frames);
}

void QueueAll(const std::string& payload) { QueueAll(std::vector<Frame>{MakeBlock(WsTextFrame(payload))}); }

// The client's writer: sends what is queued; on its way out it shuts the
// socket so that the reader ends too.
void Writer(Outbox& o, int fd) {
    auto lastSend = std::chrono::steady_clock::time_point{};
    for (;;) {
        std::unique_lock l(o.mu);
        // What has piled up goes out in one send: a busy target costs one
        // system call per client per wake-up, not one per message.
        o.queue.WaitForBatch(l, o.cv, [&] { return o.closing; }, lastSend, kSendHoldMs, kBatchMax);
        if (o.closing) break;
        SendBatch batch = o.queue.Peek(kBatchMax);
        o.queue.Consume(batch.bytes);
        l.unlock();
        if (!SendBatchAll(fd, std::move(batch))) break;
        lastSend = std::chrono::steady_clock::now();
    }
    NetShutdown(fd);
}

// The opening request, CR LF CR LF included; "" when it did not come whole in time.
std::string ReadOpening(int fd) {
    std::string req;
    const int64_t deadline = NowMs() + kHandshakeMs;
    char c;
    while (req.size() < kHttpRequestMax) {
        if (RecvUntil(fd, &c, 1, deadline) != 1) return "";
        req += c;
        if (req.size() >= 4 && req.compare(req.size() - 4, 4, "\r\n\r\n") == 0) return req;
    }
    return "";
}

// The 101 reply for an opening request; nullopt when it is refused (a 403
// has been sent) or broken (traced).
// Every opening, whatever its method, is first checked for another site:
// a request without a handshake would otherwise reach frame reading.
bool SiteRefused(ConnSlot& slot, const std::string& req) {
    const char* refusal;
    {
        std::lock_guard l(g_siteMu);
        refusal = HttpSiteRefusal(req, g_httpPort, g_localNames, true);
    }
    if (!refusal) return false;
    TracePrintf(TRC_HTTP, "WEBSOC[%d] refused (%s): %s\n", slot.number, slot.peer.c_str(), refusal);
    const char kForbidden[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    NetSendAll(slot.fd, kForbidden, sizeof kForbidden - 1);
    return true;
}

std::optional<std::string> HandshakeReply(ConnSlot& slot, const std::string& req) {
    size_t k = req.find("Sec-WebSocket-Key:");
    if (k == std::string::npos) {
        TracePrintf(TRC_HTTP, "WEBSOC warning 2");
        return std::nullopt;
    }
    k = req.find_first_not_of(" \t", k + 18);
    std::string key = req.substr(k, req.find("\r\n", k) - k);
    std::optional<std::string> accept = WsAcceptValue(key);
    if (!accept) {
        TracePrintf(TRC_HTTP, "WEBSOC warning 3");
        return std::nullopt;
    }
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " + *accept + "\r\n\r\n";
}

// The line and the configured line end, byte by byte with the character delay.
void TypeLine(const std::string& line) {
    const char* end = g_cfg.ENTER_IS_CRLF ? "\r\n" : "\r";
    bool ok = SendDelayed(line.data(), line.size()) == line.size();
    ok = ok && SendDelayed(end, std::strlen(end)) == std::strlen(end);
    if (ok) TracePrintf(TRC_HTTP, "CMD: <%s>", TraceSafe(line).c_str());
    else TracePrintf(TRC_HTTP, "CMD: failed");
}

void Dispatch(ConnSlot& slot, const std::string& text) {
    WsAction a = WsParseMessage(text);
    for (const std::string& t : a.trace) TracePrintf(TRC_HTTP, "%s", t.c_str());
    switch (a.kind) {
    case WS_REPLY:
        Queue(OutboxOf(slot), slot.number, {MakeBlock(WsTextFrame(a.text))});
        break;
    case WS_TYPE_LINE:
        TypeLine(a.text);
        break;
    case WS_FKEY:
        if (a.number >= 1 && a.number <= kRemoteFkeys) RemotePressFkey(a.number);
        break;
    case WS_BUTTON:
        if (a.number >= 1 && a.number <= kRemoteButtons) RemotePressButton(a.number);
        break;
    case WS_TYPE_KEYS:
        if (SendDelayed(a.text.data(), a.text.size()) != a.text.size()) TracePrintf(TRC_HTTP, "KEYS: failed");
        break;
    case WS_IGNORE:
        break;
    }
}

// Frames until the client closes, breaks a rule, or the socket is shut down.
void FrameLoop(ConnSlot& slot) {
    std::string in;
    char buf[kWsRecvMax];
    for (;;) {
        int64_t deadline = NowMs() + (in.empty() ? int64_t{24} * 3600 * 1000 : kHandshakeMs);
        int n = RecvUntil(slot.fd, buf, kWsRecvMax - in.size(), deadline);
        if (n < 0) {
            TracePrintf(TRC_ALWAYS, "websocThread recv() %d\n", n == -2 ? ETIMEDOUT : errno);
            return;
        }
        if (n == 0) {
            TracePrintf(TRC_HTTP, "websocThread peer shut down (connection dropped)");
            return;
        }
        in.append(buf, static_cast<size_t>(n));
        for (;;) {
            const auto* data = reinterpret_cast<const uint8_t*>(in.data());
            WsFrame f = WsParseFrame(data, in.size());
            if (f.status == WS_NEED_MORE) break;
            if (f.status == WS_BAD) {
                TracePrintf(TRC_HTTP, "%s", f.why);
                return;
            }
            if (!f.fin) {
                TracePrintf(TRC_HTTP, "WEBSOC warning 4");
                return;
            }
            if (f.opcode == 8) {
                TracePrintf(TRC_HTTP, "client requested close");
                return;
            }
            if (f.opcode != 1) {
                TracePrintf(TRC_HTTP, "Websock Opcode: %d\n", f.opcode);
                return;
            }
            std::string text = WsPayload(data, f).substr(0, kWsTextMax);
            in.erase(0, f.headerLen + f.payloadLen);
            TracePrintf(TRC_HTTP, "TEXT rcvd (%d bytes):\n", static_cast<int>(text.size()));
            Dispatch(slot, text);
        }
    }
}

void Serve(ConnSlot& slot) {
    Outbox& o = OutboxOf(slot);
    {
        std::lock_guard l(o.mu);
        o.queue.Clear();
        o.closing = false;
        o.open = false;
    }
    std::string req = ReadOpening(slot.fd);
    std::optional<std::string> reply;
    if (!req.empty() && !SiteRefused(slot, req))
        reply = req.compare(0, 4, "GET ") == 0 ? HandshakeReply(slot, req) : std::string();
    if (reply) {
        {
            // The reply is the first thing the writer sends, then the recent
            // output; broadcasts queue behind them from now on, so nothing is
            // missed or shown twice.
            std::lock_guard b(g_bcastMu);
            std::lock_guard l(o.mu);
            if (!reply->empty()) {
                o.queue.Push(MakeBlock(*reply));
                for (Frame& f : HistoryFrames()) o.queue.Push(std::move(f));
            }
            o.open = true;
        }
        ++g_openCount;
        WorkerThread writer;
        const int fd = slot.fd.load();
        if (writer.Start([&o, fd](const std::atomic<bool>&) { Writer(o, fd); })) FrameLoop(slot);
        else TracePrintf(TRC_ALWAYS, "WEBSOC[%d]: no thread for the writer\n", slot.number);
        {
            std::lock_guard l(o.mu);
            o.closing = true;
            o.open = false;
            o.cv.notify_one();
        }
        // A send in progress ends within the socket's send time-out.
        writer.Stop(kTcpSocketTimeoutMs + 1000);
        --g_openCount;
    }
    TracePrintf(TRC_HTTP, "WEBSOC[%d] connection completed.\n", slot.number);
}

// A tail that never completes (a prompt ending in the first byte of a
// character, a target that stops mid-character) is sent after a short wait,
// each byte as its own character.
void FlushTails(const std::atomic<bool>& stop) {
    std::unique_lock l(g_bcastMu);
    while (!stop) {
        if (g_carry.empty()) {
            g_carryCv.wait_for(l, std::chrono::milliseconds(250));
            continue;
        }
        int64_t left = g_carryDue - NowMs();
        if (left > 0) {
            g_carryCv.wait_for(l, std::chrono::milliseconds(left));
            continue;
        }
        Remember(g_carry);
        QueueAll(WsDatMessage(g_carry));
        g_carry.clear();
    }
}

}  // namespace

int WebsocStart(uint16_t port, uint16_t httpPort, const std::vector<std::string>& localNames) {
    {
        std::lock_guard l(g_siteMu);
        g_httpPort = httpPort;
        g_localNames = localNames;
    }
    if (WebsocRunning()) return 1;
    if (!TcpServerStart(g_srv, port)) return 0;
    g_tailFlusher.Start(FlushTails);
    TracePrintf(TRC_HTTP, "WebSoc srvr running on port %d\n", g_srv.port.load());
    return 1;
}

void WebsocStop() {
    TcpServerStop(g_srv);
    g_tailFlusher.RequestStop();
    {
        std::lock_guard l(g_bcastMu);
        g_carry.clear();
        g_carryCv.notify_all();
    }
    g_tailFlusher.Stop(1000);
}

bool WebsocRunning() { return TcpServerRunning(g_srv); }

uint16_t WebsocPort() { return g_srv.port; }

void WebsocBroadcast(const char* data, size_t len) {
    if (!WebsocRunning()) return;
    std::lock_guard l(g_bcastMu);
    std::string block = g_carry + std::string(data, len);
    size_t tail = WsIncompleteTail(block);
    g_carry = block.substr(block.size() - tail);
    block.resize(block.size() - tail);
    Remember(block);
    if (tail) {
        g_carryDue = NowMs() + kTailHoldMs;
        g_carryCv.notify_one();
    }
    if (g_openCount == 0) return;
    std::vector<Frame> frames;
    std::string_view rest = block;
    while (!rest.empty()) {
        size_t n = WsCutPoint(rest, kWsDatChunk);
        frames.push_back(MakeBlock(WsTextFrame(WsDatMessage(rest.substr(0, n)))));
        rest.remove_prefix(n);
    }
    QueueAll(frames);
}

void WebsocLabelChanged(bool button, int n, const char* label) {
    if (g_openCount == 0) return;
    QueueAll(WsLabelMessage(button, n, label ? label : ""));
}

void WebsocPlotSamples(const std::vector<PlotSample>& batch) {
    if (g_openCount == 0) return;
    constexpr size_t kPointsPerMessage = 256;
    std::vector<Frame> frames;
    for (size_t i = 0; i < batch.size(); i += kPointsPerMessage)
        frames.push_back(MakeBlock(WsTextFrame(WsPlotMessage(batch, i, kPointsPerMessage))));
    QueueAll(frames);
}
