/*
 * Runs an IPv4 UDP socket with one receiver thread that hands each datagram to a server's handler.
 * Start opens and binds the socket, runs the prepare hook, records the descriptor and the port
 * actually bound, then starts Receive on the worker. Receive polls in short waits so the stop flag
 * is seen, and it alone closes the descriptor when it ends. Stop clears the descriptor at once and
 * joins the worker; mu_ keeps Start and Stop from overlapping.
 */
#include "servers/udpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "config/shellvar.h"
#include "log/srvrtrace.h"
#include "platform/net.h"
#include "platform/report.h"

#define OXEL_MODULE "udpserver"

namespace {

// Unset or empty variable: all interfaces; a value that does not parse is traced and also falls
// back to all interfaces.
in_addr BindAddress(const UdpServerSpec& server) {
    in_addr a{};
    a.s_addr = htonl(INADDR_ANY);
    if (auto v = shell_getenv(server.bindVar); v && !v->empty() && inet_pton(AF_INET, v->c_str(), &a) != 1) {
        TracePrintf(server.traceCategory, "%s '%s' is not an IPv4 address; using all interfaces", server.bindVar,
                    v->c_str());
        // Set again so the fallback does not depend on what inet_pton left in a.
        a.s_addr = htonl(INADDR_ANY);
    }
    return a;
}

}  // namespace

int UdpServerOpen(const UdpServerSpec& server, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ERROR_REPORT("%s socket()", server.title);
        return -1;
    }
    if (server.receiveQueue > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &server.receiveQueue, sizeof server.receiveQueue);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = BindAddress(server);
    sa.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
    if (server.bindFailed) {
        // errno is saved before close, which may overwrite it.
        const int e = errno;
        close(fd);
        server.bindFailed(port, e);
        return -1;
    }
    // errno here is still the one bind set.
    if (errno == EADDRINUSE) {
        OxelMessageBox(server.title, "port %d in use", port);
    } else if (errno == EACCES) {
        OxelMessageBox(server.title, "port %d needs privileges: run with CAP_NET_BIND_SERVICE, or pick a port above 1023",
                       port);
    } else {
        ERROR_REPORT("%s bind()", server.title);
    }
    close(fd);
    return -1;
}

bool UdpServer::Start(uint16_t port, Hooks hooks) {
    std::lock_guard l(mu_);
    // A running server keeps its socket and hooks; the new hooks are ignored.
    if (fd_ >= 0) return true;
    receiver_.Stop(5000);   // a receiver that ended by itself is joined here
    int fd = UdpServerOpen(spec_, port);
    if (fd >= 0 && hooks.prepare && !hooks.prepare(fd)) {
        close(fd);
        fd = -1;
    }
    if (fd < 0) return false;
    fd_ = fd;
    // Read back from the socket, so a request for port 0 records the port the system picked.
    port_ = NetLocalPort(fd);
    // fd and a copy of hooks are captured by value, so the thread keeps them for its whole run.
    if (!receiver_.Start([this, fd, hooks](const std::atomic<bool>& stop) { Receive(fd, hooks, stop); })) {
        fd_ = -1;
        port_ = 0;
        close(fd);
        ERROR_REPORT("CreatThread()");
        return false;
    }
    return true;
}

void UdpServer::Stop() {
    std::lock_guard l(mu_);
    // Cleared first so Running is false at once; the receiver closes the socket itself.
    fd_ = -1;
    receiver_.Stop(5000);
    port_ = 0;
}

void UdpServer::Receive(int fd, const Hooks& hooks, const std::atomic<bool>& stop) {
    std::vector<uint8_t> buf(hooks.datagramMax);
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 250);   // the stop flag is looked at between waits
        if (r == 0 || (r < 0 && errno == EINTR)) continue;
        // fromLen is reset on every pass because recvfrom overwrites it.
        UdpDatagram d{buf.data(), 0, 0, {}, sizeof(sockaddr_in)};
        // MSG_TRUNC: the length on the wire, so a cut datagram is seen to be cut.
        ssize_t n = r < 0 ? -1
                          : recvfrom(fd, buf.data(), buf.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&d.from),
                                     &d.fromLen);
        // A datagram that arrives after stop was asked for is dropped unhandled.
        if (stop) break;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            ERROR_REPORT("%s recvfrom()", spec_.title);
            if (hooks.endOnReceiveError) break;
            continue;
        }
        d.wireLen = static_cast<size_t>(n);
        d.len = std::min(d.wireLen, buf.size());
        hooks.handle(fd, d);
    }
    if (hooks.closing) hooks.closing();
    if (close(fd) != 0) ERROR_REPORT("%s closesocket()", spec_.title);
    // After a Stop, Stop owns the state; otherwise the loop ended on a receive error and clears it
    // here.
    if (stop) return;
    fd_ = -1;
    port_ = 0;
    if (hooks.ended) hooks.ended();
}
