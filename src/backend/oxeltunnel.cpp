/*
 * Mirrors a TCP connection into the backend: a worker thread resolves and connects to host:port,
 * then writes every byte it receives to the backend through BackendWrite, while TunnelCopy sends
 * data the other way on the same socket. g_running means the thread exists (connecting or
 * connected), g_up that its socket is usable, and g_sockMu guards g_sock so TunnelCopy, TunnelStop
 * and the thread's own close never act on it mid-change. TunnelStop shuts the socket down before
 * joining, so a recv blocked in the thread returns and the join does not wait out its limit.
 */
#include "backend/oxeltunnel.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/report.h"
#include "backend/backend.h"
#include "config/configrecord.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "util/worker.h"

#define OXEL_MODULE "oxeltunnel"

namespace {

std::mutex g_lifeMu;
// Never destroyed: a thread still running at exit must not end the program.
WorkerThread& g_thread = *new WorkerThread;
std::atomic<bool> g_running{false};   // the thread exists (connecting or up)
std::atomic<bool> g_up{false};
std::mutex g_sockMu;
int g_sock = -1;
std::mutex g_cfgMu;
std::string g_host;
int g_port = 8001;

void Down() {
    g_up = false;
    std::lock_guard l(g_sockMu);
    NetClose(g_sock);
}

void TunnelMain(const std::string& host, int port, const std::atomic<bool>& stop) {
    in_addr addr{};
    int fd = -1;
    const char* failed = nullptr;
    if (!NetResolveIPv4(host.c_str(), &addr)) {
        failed = "gethostbyname failed";
    } else {
        fd = NetConnectTcp(NetAddress(addr, static_cast<uint16_t>(port)), 30000, &stop);
        // A connect cut short by the stop flag leaves failed null, so the thread ends without any
        // report.
        if (fd < 0 && !stop.load())
            failed = (errno == EMFILE || errno == ENFILE || errno == ENOBUFS) ? "socket failed" : "connect failed";
    }
    if (fd < 0) {
        // The user only asked for a mirror: a server that cannot be reached
        // is reported and leaves the tunnel down; the program goes on.
        int e = errno;
        g_running = false;
        if (failed) {
            errno = e;
            ERROR_REPORT("%s", failed);
        }
        return;
    }
    {
        std::lock_guard l(g_sockMu);
        g_sock = fd;
    }
    g_up = true;
    char buf[4096];
    std::vector<char> out;
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (!stop.load()) {
                if (n < 0) ERROR_REPORT("recv failed");
                else OxelMessageBox("Tunnel closing", "Connection dropped\n");
            }
            break;
        }
        // Each byte goes to the target; a CR gains an LF when Enter means CR LF.
        out.clear();
        // Read again for each received block, so a change of ENTER_IS_CRLF applies from the next
        // block; with it set, "a\rb" goes out as "a\r\nb".
        bool crlf = g_cfg.ENTER_IS_CRLF != 0;
        for (ssize_t i = 0; i < n; ++i) {
            out.push_back(buf[i]);
            if (buf[i] == '\r' && crlf) out.push_back('\n');
        }
        if (BackendWrite(out.data(), out.size()) <= 0) break;
    }
    {
        // Only this thread's socket: a late thread never closes a newer one.
        std::lock_guard l(g_sockMu);
        if (g_sock == fd) {
            g_sock = -1;
            g_up = false;
        }
        NetClose(fd);
    }
    g_running = false;
}

void Join() { g_thread.Stop(5000); }

}  // namespace

int TunnelStart(const char* host, int port) {
    std::lock_guard life(g_lifeMu);
    // A running thread keeps its host and port: a second start with other values changes nothing
    // and still returns 1.
    if (g_running.load()) return 1;
    // Reaps a thread that already ended by itself before a new one is started on the same
    // WorkerThread.
    Join();
    {
        std::lock_guard l(g_cfgMu);
        g_host = host ? host : "";
        g_port = port;
    }
    g_running = true;
    // The thread gets its own copy of the host, so later writes to g_host under g_cfgMu never
    // reach it.
    if (!g_thread.Start([h = std::string(host ? host : ""), port](const std::atomic<bool>& stop) {
            TunnelMain(h, port, stop);
        })) {
        g_running = false;
        ERROR_REPORT("CreatThread()");
        return 0;
    }
    return 1;
}

void TunnelStop() {
    std::lock_guard life(g_lifeMu);
    g_thread.RequestStop();
    {
        std::lock_guard l(g_sockMu);
        // Shutting the socket down makes the recv in TunnelMain return; with stop already
        // requested it ends without a report.
        NetShutdown(g_sock);
    }
    Join();
    Down();
}

void TunnelCopy(const char* data, size_t len) {
    if (!g_up.load() || len == 0) return;
    std::lock_guard l(g_sockMu);
    if (g_sock >= 0) NetSendAll(g_sock, data, len);
}

bool TunnelUp() { return g_up.load(); }

std::string TunnelHost() {
    std::lock_guard l(g_cfgMu);
    return g_host;
}

int TunnelPort() {
    std::lock_guard l(g_cfgMu);
    return g_port;
}

// When disabled, host and port are still stored so TunnelHost and TunnelPort show them; when
// enabled, TunnelStart stores them only if no thread is running yet.
void TunnelConfigApply(bool enabled, const std::string& host, int port) {
    if (enabled) {
        TunnelStart(host.c_str(), port);
    } else {
        TunnelStop();
        std::lock_guard l(g_cfgMu);
        g_host = host;
        g_port = port;
    }
}
