#include "servers/tcpserver.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "config/shellvar.h"
#include "log/srvrtrace.h"
#include "platform/net.h"

namespace {

// The address bindVar names; all interfaces when it is unset, empty or not
// an IPv4 address (traced).
in_addr BindAddress(const TcpServer& s) {
    in_addr a{};
    a.s_addr = htonl(INADDR_ANY);
    if (!s.bindVar) return a;
    std::optional<std::string> v = shell_getenv(s.bindVar);
    if (v && !v->empty() && inet_pton(AF_INET, v->c_str(), &a) != 1) {
        TracePrintf(TRC_ALWAYS, "%s: %s '%s' is not an IPv4 address; using all interfaces\n", s.name, s.bindVar,
                    v->c_str());
        a.s_addr = htonl(INADDR_ANY);
    }
    return a;
}

int OpenListener(TcpServer& s, uint16_t port) {
    // A burst of browser connections must not wait for TCP retries.
    int fd = NetListenTcpOn(BindAddress(s), port, SOMAXCONN);
    if (fd >= 0) return fd;
    const int e = errno;
    // Out of descriptors or buffers is the socket; anything else the bind.
    if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        TracePrintf(TRC_ALWAYS, "%s: socket failed\n", s.name);
        return -1;
    }
    TracePrintf(TRC_ALWAYS, "%s: bind (port=%d) failed\n", s.name, port);
    if (e == EACCES && port < 1024)
        TracePrintf(TRC_ALWAYS, "%s: ports below 1024 need privileges: run with CAP_NET_BIND_SERVICE "
                    "or pick a port above 1023\n", s.name);
    return -1;
}

void RunConnection(TcpServer& s, ConnSlot& slot) {
    s.serve(slot);
    std::lock_guard l(s.fdMu);
    int fd = slot.fd.exchange(-1);
    if (fd >= 0) close(fd);
    slot.busy = false;
}

// Whether another machine at addr already holds its share of the records.
bool AddressFull(const TcpServer& s, const in_addr& addr, const std::string& peer) {
    if ((ntohl(addr.s_addr) >> 24) == 127) return false;
    int held = 0;
    for (const ConnSlot& slot : s.slots)
        if (slot.busy && slot.peer == peer) ++held;
    return held >= kPerAddressConnections;
}

// A free record; null when all 16 are in use. A record's connection has
// freed it as its last act, so its thread ends at once.
ConnSlot* ClaimSlot(TcpServer& s) {
    for (ConnSlot& slot : s.slots) {
        if (slot.busy) continue;
        if (!slot.thread.Stop(1000)) continue;
        return &slot;
    }
    return nullptr;
}

void Listen(TcpServer& s) {
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        int fd = accept4(s.listenFd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (s.stopping && s.quietStop) return;
            TracePrintf(TRC_ALWAYS, "Error: %s accept failed.\n", s.name);
            if (s.stopping) {
                TracePrintf(TRC_ALWAYS, "Error: %s terminating...\n", s.name);
                return;
            }
            poll(nullptr, 0, 100);   // out of descriptors: do not spin
            continue;
        }
        char addr[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &from.sin_addr, addr, sizeof addr);
        if (AddressFull(s, from.sin_addr, addr)) {
            TracePrintf(TRC_ALWAYS, "Error: %s: %s holds %d connections already.\n", s.name, addr,
                        kPerAddressConnections);
            close(fd);
            continue;
        }
        ConnSlot* slot = ClaimSlot(s);
        if (!slot) {
            TracePrintf(TRC_ALWAYS, "Error: %s connection overflow.\n", s.name);
            close(fd);
            continue;
        }
        NetSetTimeouts(fd, kTcpSocketTimeoutMs);
        slot->peer = addr;
        slot->number = s.counter++;
        slot->busy = true;
        slot->fd = fd;
        if (!slot->thread.Start([&s, slot](const std::atomic<bool>&) { RunConnection(s, *slot); })) {
            TracePrintf(TRC_ALWAYS, "Error: %s: no thread for the connection.\n", s.name);
            std::lock_guard l(s.fdMu);
            close(slot->fd.exchange(-1));
            slot->busy = false;
        }
    }
}

}  // namespace

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int RecvUntil(int fd, char* buf, size_t cap, int64_t deadlineMs) {
    for (;;) {
        int64_t left = deadlineMs - NowMs();
        if (left <= 0) return -2;
        int r = NetWaitReadable(fd, static_cast<int>(left));
        if (r < 0) return -1;
        if (r == 0) return -2;
        ssize_t n = recv(fd, buf, cap, 0);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : static_cast<int>(n);
    }
}

int TcpServerStart(TcpServer& s, uint16_t port) {
    if (TcpServerRunning(s)) return 1;
    int fd = OpenListener(s, port);
    if (fd < 0) return 0;
    s.stopping = false;
    s.counter = 0;
    s.port = NetLocalPort(fd);
    s.listenFd = fd;
    if (!s.listener.Start([&s](const std::atomic<bool>&) { Listen(s); })) {
        TracePrintf(TRC_ALWAYS, "%s: no thread for the listener\n", s.name);
        s.listenFd = -1;
        s.port = 0;
        close(fd);
        return 0;
    }
    return 1;
}

void TcpServerStop(TcpServer& s) {
    if (s.listenFd < 0) return;
    s.stopping = true;
    NetShutdown(s.listenFd);
    // accept returns at once on a shut-down socket.
    s.listener.Stop(kTcpStopWaitMs);
    int lfd = s.listenFd.exchange(-1);
    if (lfd >= 0) close(lfd);
    {
        std::lock_guard l(s.fdMu);
        for (ConnSlot& slot : s.slots) NetShutdown(slot.fd);
    }
    // Every socket is shut down, so a thread ends at once unless something
    // else holds it; that one is not waited for past the limit.
    const int64_t end = NowMs() + kTcpStopWaitMs;
    for (ConnSlot& slot : s.slots) {
        if (!slot.thread.Running()) continue;
        if (!slot.thread.Stop(static_cast<int>(std::max<int64_t>(0, end - NowMs()))))
            TracePrintf(TRC_ALWAYS, "%s: a connection did not end in time; left to end on its own\n", s.name);
    }
    s.port = 0;
}

bool TcpServerRunning(const TcpServer& s) { return s.listenFd >= 0; }
