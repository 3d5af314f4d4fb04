/*
 * Runs TFTP transfers as a client: tftpc checks the operation, splits the server into host and
 * port, opens the local file, sends an RRQ or WRQ and then loops, resending the last packet on
 * each timeout and handing every datagram to OnDatagram. A get acknowledges each block and writes
 * only the next expected one; a put reads 512-byte pieces and moves on only when the block just
 * sent is acknowledged. Transfer holds one transfer's state on the calling thread, while the g_
 * atomics hold progress that only the first of several concurrent transfers writes, claimed
 * through g_busy and read by the dialog and status bar. TftpClient runs one transfer or a
 * file-of-files batch on a single worker, copying its configuration fields first.
 */
#include "servers/tftpclient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "util/cmdids.h"
#include "util/commands.h"
#include "platform/report.h"
#include "util/utils.h"
#include "config/configrecord.h"
#include "config/configview.h"
#include "log/srvrtrace.h"
#include "platform/net.h"
#include "platform/ui.h"
#include "config/shellvar.h"
#include "servers/tftp_proto.h"
#include "servers/tftpsrvr.h"
#include "util/worker.h"
#include "util/replacefile.h"

#define OXEL_MODULE "tftpclient"

namespace {

// No blksize is ever requested, so blocks stay at 512 bytes both ways; a DATA shorter than this
// ends the transfer.
constexpr size_t kBlock = 512;
// SendPacket refuses anything longer, so a request whose file name, mode and options together pass
// this fails before anything goes out.
constexpr size_t kMaxSend = 1023;
// Room for a full DATA (4 + 512); recvfrom cuts a longer datagram to this length.
constexpr size_t kRecvMax = 1024;
constexpr int kStatusEvery = 8;
constexpr int kCancelSliceMs = 100;   // how long a cancel may go unnoticed

// Cleared at the start of each tftpc call that brings no flag of its own.
std::atomic<bool> g_cancel{false};   // for transfers without their own flag
std::atomic<bool> g_trace{false}, g_tsize{false};
std::atomic<bool> g_busy{false};     // a transfer owns the progress below
std::atomic<long> g_pkts{0};
std::atomic<int64_t> g_bytes{0}, g_size{-1};

// One transfer's state, owned by the thread running tftpc.
struct Transfer {
    const std::atomic<bool>* cancel = &g_cancel;
    bool reports = false;        // this transfer owns the shared progress
    long pkts = 0;
    int64_t bytes = 0, size = -1;
    bool put = false;
    int fd = -1;                 // the local file (a get writes a temporary one)
    std::string tmp;             // a get's temporary file
    int sock = -1;
    sockaddr_in server{};        // where the request went
    sockaddr_in peer{};          // the server's transfer port, once it answered
    bool peerKnown = false;
    std::vector<uint8_t> last;   // the last packet sent, for resending
    sockaddr_in lastTo{};
    uint16_t block = 0;          // last block received (get) or sent (put)
    bool lastBlockSent = false;
    int timeouts = 0;
    bool done = false, failed = false;
};

// Returns -1 so callers can write "return Fail(t)".
int Fail(Transfer& t) {
    t.failed = true;
    return -1;
}

// The packet becomes t.last before it is sent, so OnTimeout can resend it even when this send
// fails; an oversized packet is neither stored nor sent.
int SendPacket(Transfer& t, std::vector<uint8_t> pkt, const sockaddr_in& to) {
    if (pkt.size() > kMaxSend) {
        OxelMessageBox("TFTP Client Error", "sendto too big\n");
        return Fail(t);
    }
    t.last = std::move(pkt);
    t.lastTo = to;
    if (sendto(t.sock, t.last.data(), t.last.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        ERROR_REPORT("TFTPC SendTo() failed");
        return Fail(t);
    }
    return 0;
}

void CountPacket(Transfer& t) {
    ++t.pkts;
    if (!t.reports) return;
    g_pkts = t.pkts;
    // Every 8th packet (8, 16, ...) refreshes the status bar; a transfer that does not own the
    // progress refreshes nothing.
    if (t.pkts % kStatusEvery == 0) ui().StatusRefresh();
}

void CountBytes(Transfer& t, size_t n) {
    t.bytes += static_cast<int64_t>(n);
    if (t.reports) g_bytes = t.bytes;
}

// Reads the next piece of a put and sends it as block + 1.
void SendNextData(Transfer& t) {
    std::vector<uint8_t> pkt(4 + kBlock);
    size_t got = 0;
    // read() may return less than asked in mid-file; looping until the block is full or EOF keeps
    // a short piece from telling the server the file has ended.
    while (got < kBlock) {
        ssize_t n = read(t.fd, pkt.data() + 4 + got, kBlock - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ERROR_REPORT("read failed");
            Fail(t);
            return;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    pkt.resize(4 + got);
    t.block = static_cast<uint16_t>(t.block + 1);
    TftpPutHeader(pkt.data(), TFTP_DAT, t.block);
    // A 1024-byte file goes as blocks 1 and 2 of 512 bytes, then block 3 with no data, which is
    // the one marked last.
    t.lastBlockSent = got < kBlock;
    CountBytes(t, got);
    SendPacket(t, std::move(pkt), t.peer);
}

void OnData(Transfer& t, const uint8_t* p, size_t n) {
    uint16_t block = TftpNumberOf(p, n).value_or(0);
    size_t len = n - 4;
    // A repeated earlier block (the server resent because our ACK was lost) is acknowledged again
    // below, but neither written nor counted.
    bool next = block == static_cast<uint16_t>(t.block + 1);
    if (next && len && !WriteAll(t.fd, p + 4, len)) {
        ERROR_REPORT("write failed");
        Fail(t);
        return;
    }
    // The ACK carries the received number even for a repeat, so a server stuck on that block moves
    // on.
    if (SendPacket(t, TftpBuildAck(block), t.peer) < 0 || !next) return;
    CountBytes(t, len);
    t.block = block;
    // A 100-byte DATA ends the get; a 512-byte file ends with an empty block 2.
    t.done = len < kBlock;
}

void OnAck(Transfer& t, uint16_t acked) {
    // Only the ACK of the block just sent moves a put on. A repeated ACK is
    // left to the timeout: answering it would send every later block twice.
    if (acked != t.block) return;
    if (t.lastBlockSent) {
        t.done = true;
        return;
    }
    SendNextData(t);
}

void OnServerError(Transfer& t, const uint8_t* p, size_t n) {
    uint16_t code = 0;
    std::string text;
    TftpParseError(p, n, code, text);
    // The server's code and text also go into the shell variables below for scripts to read.
    if (text.empty()) OxelMessageBox("Error Message from Server", "ERRNO %d\n", code);
    else OxelMessageBox("Error Message from Server", "ERRNO %d: %s\n", code, text.c_str());
    shell_sprintf("TFTPC_ERRNO", "%d", code);
    shell_setenv("TFTPC_ERRMSG", text.c_str());
    Fail(t);
}

// A datagram from the server. The first answer from the server's address
// fixes its transfer port; anything from another address or port is a
// stranger (RFC 1350 "unknown transfer ID") and is turned away.
void OnDatagram(Transfer& t, const uint8_t* p, size_t n, const sockaddr_in& from) {
    // Only the address is checked here: the server answers from a new port, and that first port
    // becomes the peer's.
    if (!t.peerKnown && from.sin_addr.s_addr == t.server.sin_addr.s_addr) {
        t.peer = from;
        t.peerKnown = true;
    }
    if (!t.peerKnown || from.sin_addr.s_addr != t.peer.sin_addr.s_addr || from.sin_port != t.peer.sin_port) {
        // Code 5 goes to the stranger only; this transfer carries on.
        auto err = TftpBuildError(5, "Unknown transfer ID");
        sendto(t.sock, err.data(), err.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        return;
    }
    uint16_t op = TftpOpcodeOf(p, n);
    if (g_trace) TracePrintf(TRC_TFTP, "recv TFTP_%s (%d)", op <= TFTP_ERR ? TftpOpcodeName(op) : "???",
                             static_cast<int>(n));
    CountPacket(t);
    if (op == TFTP_ERR) {
        OnServerError(t, p, n);
    } else if (n < 4 && op != TFTP_OACK) {
        return;
    } else if (op == TFTP_DAT && !t.put) {
        OnData(t, p, n);
    } else if (op == TFTP_ACK && t.put) {
        OnAck(t, TftpNumberOf(p, n).value_or(0));
    } else if (op == TFTP_OACK && t.put) {
        // t.block is still 0 when the OACK answers a WRQ, so this sends block 1; a get sends no
        // options, and an OACK there falls to the failure below.
        OnAck(t, 0);
    } else {
        ERROR_REPORT("Unexpected opcode");
        Fail(t);
    }
}

void OnTimeout(Transfer& t, int retries) {
    // Counts consecutive timeouts only: Loop sets the count back to 0 on every datagram received.
    if (++t.timeouts >= retries) {
        OxelMessageBox("TFTP Client Error", "Retries exhausted, giving up!\n");
        Fail(t);
        return;
    }
    uint16_t op = TftpOpcodeOf(t.last.data(), t.last.size());
    TracePrintf(TRC_TFTP, "Re-sending TFTP_%s (%d)", TftpOpcodeName(op), t.timeouts);
    // lastTo is the server's request port until it has answered, then its transfer port.
    if (sendto(t.sock, t.last.data(), t.last.size(), 0, reinterpret_cast<const sockaddr*>(&t.lastTo),
               sizeof t.lastTo) < 0) {
        ERROR_REPORT("TFTPC SendTo() failed");
        Fail(t);
    }
}

// Waits up to ms for a datagram in short slices, so that a cancel ends the
// transfer at once. 1 readable, 0 timed out, -1 error, -2 cancelled.
int WaitDatagram(Transfer& t, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (t.cancel->load()) return -2;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        // Each wait lasts at most 100 ms, so a set cancel flag is seen within that time.
        int r = NetWaitReadable(t.sock, static_cast<int>(std::min<int64_t>(left.count(), kCancelSliceMs)));
        if (r != 0) return r;
    }
}

void Loop(Transfer& t, int retries) {
    std::vector<uint8_t> buf(kRecvMax);
    while (!t.done && !t.failed) {
        // The final ACK of a put gets 5 s before a resend; all other waits get 2 s.
        int waitMs = t.put && t.lastBlockSent ? 5000 : 2000;
        int r = WaitDatagram(t, waitMs);
        if (r == -2) {
            TracePrintf(TRC_TFTP, "Transaction cancelled");
            Fail(t);
            return;
        }
        if (r < 0) {
            ERROR_REPORT("TFTPC select");
            Fail(t);
            return;
        }
        if (r == 0) {
            OnTimeout(t, retries);
            continue;
        }
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        ssize_t n = recvfrom(t.sock, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n < 0) {
            // A refused earlier datagram shows up here; that is the server going away.
            ERROR_REPORT("recvfrom: SOCKET_ERROR");
            Fail(t);
            return;
        }
        // Any datagram, a stranger's included, restarts the timeout count.
        t.timeouts = 0;
        OnDatagram(t, buf.data(), static_cast<size_t>(n), from);
    }
}

bool SplitServer(const char* server, std::string& host, uint16_t& port) {
    host = server;
    port = 69;
    size_t colon = host.rfind(':');
    if (colon == std::string::npos) return true;
    auto p = ParseUnsigned(host.c_str() + colon + 1);
    if (!p || *p == 0 || *p > 65535) return false;
    port = static_cast<uint16_t>(*p);
    host.resize(colon);
    return true;
}

// Step 2: the local file.
int OpenLocal(Transfer& t, const char* src, const char* dst) {
    if (t.put) {
        t.fd = open(src, O_RDONLY | O_CLOEXEC);
        struct stat st{};
        if (t.fd < 0 || fstat(t.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            OxelMessageBox("TFTP Client Error", "%s: open failed", src);
            return -1;
        }
        t.size = st.st_size;
        if (t.reports) g_size = t.size;
        return 0;
    }
    // A get writes a temporary file that CloseAll commits only on success, so a failed get leaves
    // dst as it was.
    t.fd = ReplaceBegin(dst, t.tmp, ReplacementMode(dst));
    if (t.fd < 0) {
        OxelMessageBox("TFTP Client Error", "%s: open failed", dst);
        return -1;
    }
    return 0;
}

// A failing commit turns a finished get into a failure; an unfinished or failed one has its
// temporary file discarded.
void CloseAll(Transfer& t, const char* dst) {
    NetClose(t.sock);
    if (t.put) {
        if (t.fd >= 0) close(t.fd);
        t.fd = -1;
    } else if (!t.failed && t.done) {
        if (!ReplaceCommit(t.fd, t.tmp, dst)) {
            OxelMessageBox("TFTP Client Error", "%s: open failed", dst);
            t.failed = true;
        }
    } else {
        ReplaceDiscard(t.fd, t.tmp);
    }
}

int RunTransfer(Transfer& t, const std::string& host, uint16_t port, const char* src, const char* dst,
                const char* mode, int retries) {
    in_addr addr{};
    if (!NetResolveIPv4(host.c_str(), &addr)) {
        ERROR_REPORT("gethostbyname() failed");
        return -1;
    }
    // Port 0 leaves the local port to the system.
    t.sock = NetUdpSocket(0, false);
    if (t.sock < 0) {
        ERROR_REPORT("socket failed");
        return -1;
    }
    t.server = NetAddress(addr, port);
    std::vector<TftpOption> options;
    // t.size was set by OpenLocal, which runs before this.
    if (t.put && g_tsize) options.push_back({"tsize", std::to_string(t.size)});
    // The remote name is the destination for a put and the source for a get.
    auto rq = TftpBuildRequest(t.put ? TFTP_WRQ : TFTP_RRQ, t.put ? dst : src, mode, options);
    if (SendPacket(t, std::move(rq), t.server) < 0) return -1;
    Loop(t, retries);
    return t.failed ? -1 : 0;
}

std::mutex g_workerMu;
WorkerThread g_worker;

void OpenDialog() { ui().ShowDialog("TFTP Client..."); }

}  // namespace

int tftpc(const char* server, const char* op, const char* src, const char* dst, const char* mode, int retries,
          const std::atomic<bool>* cancel) {
    shell_unsetenv("TFTPC_ERRNO");
    shell_unsetenv("TFTPC_ERRMSG");
    std::string host;
    uint16_t port = 69;
    if (!cancel) g_cancel = false;
    TracePrintf(TRC_TFTP, "tftpc(%s %s %s %s %s %d)", server, op, src, dst, mode, retries);
    std::string lower = op;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "get" && lower != "put") {
        OxelMessageBox("TFTP Client Error", "%s invalid, specify 'get' or 'put'", op);
        return -1;
    }
    if (!SplitServer(server, host, port)) {
        ERROR_REPORT("gethostbyname() failed");
        return -1;
    }
    Transfer t;
    if (cancel) t.cancel = cancel;
    t.put = lower == "put";
    // The first of several transfers at once shows its progress; the others
    // leave it alone.
    bool idle = false;
    // Only the caller that turns g_busy from false to true reports; the rest keep their counts to
    // themselves.
    t.reports = g_busy.compare_exchange_strong(idle, true);
    if (t.reports) {
        g_pkts = 0;
        g_bytes = 0;
        g_size = -1;
    }
    int rc = OpenLocal(t, src, dst);
    // A retries value of 0 or below means 5.
    if (rc == 0) rc = RunTransfer(t, host, port, src, dst, mode, retries > 0 ? retries : 5);
    // Also marks failures that returned before Loop ran, so CloseAll discards a get's temporary
    // file.
    if (rc < 0) t.failed = true;
    CloseAll(t, dst);
    // Releases the progress for the next transfer to claim.
    if (t.reports) g_busy = false;
    ui().StatusRefresh();
    return t.failed ? -1 : 0;
}

void TftpClientSetTrace(bool on) { g_trace = on; }
void TftpClientSetTsize(bool on) { g_tsize = on; }
void TftpClientCancel() { g_cancel = true; }

TftpClientProgress TftpClientProgressNow() {
    return {g_busy.load(), g_pkts.load(), g_bytes.load(), g_size.load()};
}

long TftpStatusPkts() {
    if (g_busy) return g_pkts;
    return TftpSrvrPkts();
}

namespace {

// What the dialog's transfer works from, copied in one go under the
// record's lock before the worker starts: the worker never reads the record.
struct ClientKeys {
    std::string server, src, dst;
};
ClientKeys ClientKeysFrom(const ConfigRecord& c) {
    // The record's fields may fill their arrays without a NUL; strnlen keeps the copy inside them.
    auto field = [](const char* f, size_t n) { return std::string(f, strnlen(f, n)); };
    return {field(c.TFTPC_SRVR, sizeof c.TFTPC_SRVR), field(c.TFTPC_SRCFILE, sizeof c.TFTPC_SRCFILE),
            field(c.TFTPC_DSTFILE, sizeof c.TFTPC_DSTFILE)};
}

int RunFof(const char* listFile, const char* mode, const std::string& server) {
    FILE* f = std::fopen(listFile, "r");
    if (!f) {
        OxelMessageBox("FOF Error", "fopen(%s) failed", listFile);
        return -1;
    }
    char line[2050];
    int lineNo = 0, rc = 0;
    // The batch stops at the first bad line or failed transfer and returns its -1.
    while (rc == 0 && std::fgets(line, sizeof line, f)) {
        ++lineNo;
        size_t len = std::strlen(line);
        // Strips a trailing "\n" and then the "\r" of a CRLF line; a line cut at the buffer's size
        // goes on into the next fgets.
        if (len && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = 0;
        if (len && line[len - 1] == '\r') line[--len] = 0;
        if (line[0] == '#' || len == 0) continue;
        std::string text = line;
        // A line is "CMD src dst": the source ends at the second space and the destination is all
        // that follows, so "SEND a.bin b c" puts to "b c"; an empty destination is refused.
        size_t a = text.find(' ');
        size_t b = a == std::string::npos ? a : text.find(' ', a + 1);
        if (b == std::string::npos || b + 1 >= text.size()) {
            OxelMessageBox("FOF Error", "line %d: %s\r\n%s", lineNo, "Bad token count", line);
            rc = -1;
            break;
        }
        std::string cmd = text.substr(0, a), src = text.substr(a + 1, b - a - 1), dst = text.substr(b + 1);
        if (cmd != "SEND" && cmd != "RECV") {
            OxelMessageBox("FOF Error", "line %d: %s\r\n%s", lineNo, "Bad command", line);
            rc = -1;
            break;
        }
        bool send = cmd == "SEND";
        TracePrintf(TRC_TFTP, send ? "FOF_SEND %s %s" : "FOF_RECV %s %s", src.c_str(), dst.c_str());
        // Each line runs with 5 retries and the shared cancel flag.
        rc = tftpc(server.c_str(), send ? "put" : "get", src.c_str(), dst.c_str(), mode, 5);
    }
    std::fclose(f);
    return rc;
}

}  // namespace

int TftpRunFof(const char* listFile, const char* mode) {
    return RunFof(listFile, mode, CFG_GET_STRING(g_cfg.TFTPC_SRVR));
}

int TftpClient(bool send, bool ascii, bool fof) {
    // The fields are copied under the record's lock, so the worker never reads the record.
    const ClientKeys k = ConfigCopy(ClientKeysFrom);
    const char* mode = ascii ? "ascii" : "octet";
    bool started;
    {
        std::lock_guard l(g_workerMu);
        // A second start while one worker runs does nothing and returns 0.
        if (g_worker.Running()) return 0;
        // The transfer watches the cancel flag; the worker's own flag is not needed.
        started = g_worker.Start([=](const std::atomic<bool>&) {
            if (fof) RunFof(k.src.c_str(), mode, k.server);
            else tftpc(k.server.c_str(), send ? "put" : "get", k.src.c_str(), k.dst.c_str(), mode, 5);
        });
    }
    if (!started) ERROR_REPORT("TftpClient: CreatThread()");
    return started ? 1 : 0;
}

bool TftpClientWorkerRunning() { return g_worker.Running(); }

void TftpClientWorkerStop() {
    // The flag is set before the lock so the running transfer ends within a wait slice and the
    // join within 6000 ms can succeed.
    TftpClientCancel();
    std::lock_guard l(g_workerMu);
    g_worker.Stop(6000);
}

void TftpClientInit() {
    static std::once_flag once;
    std::call_once(once, [] { CommandRegister({CMD_XFER_TFTP, "&Transfer", "&TFTP...", OpenDialog}); });
}
