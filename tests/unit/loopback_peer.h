// Small peers on 127.0.0.1 for the network backend tests: a TCP server that
// accepts one client at a time and a UDP socket, with bounded waits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "platform/net.h"
#include "wait.h"


struct TcpPeer {
    int listenFd = -1;
    int client = -1;
    uint16_t port = 0;

    explicit TcpPeer(uint16_t wanted = 0) { Listen(wanted); }
    // The listener goes first, so a client reconnecting at once cannot land
    // in its backlog.
    ~TcpPeer() {
        NetClose(listenFd);
        NetClose(client);
    }
    bool Listen(uint16_t wanted) {
        listenFd = NetListenTcp(wanted, true);
        if (listenFd >= 0) port = NetLocalPort(listenFd);
        return listenFd >= 0;
    }
    void StopListening() { NetClose(listenFd); }
    bool Accept(int ms = 10000) {
        if (NetWaitReadable(listenFd, ms) != 1) return false;
        client = accept(listenFd, nullptr, nullptr);
        return client >= 0;
    }
    void Send(const std::string& s) { NetSendAll(client, s.data(), s.size()); }
    void Drop() { NetClose(client); }
    // Reads until n bytes arrived or ms passed.
    std::string Read(size_t n, int ms = 10000) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < n) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || NetWaitReadable(client, left) != 1) break;
            char buf[4096];
            ssize_t r = recv(client, buf, std::min(sizeof buf, n - got.size()), 0);
            if (r <= 0) break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }
    // One recv: what a single send of the other side delivered.
    std::string ReadOnce(int ms = 10000) {
        if (NetWaitReadable(client, ms) != 1) return {};
        char buf[4096];
        ssize_t r = recv(client, buf, sizeof buf, 0);
        return r > 0 ? std::string(buf, static_cast<size_t>(r)) : std::string();
    }
    bool Quiet(int ms) { return NetWaitReadable(client, ms) == 0; }
};

// True once what the kernel holds for a socket that is never read stops
// growing: the sender is then blocked in send.
inline bool SendQueueFull(int fd) {
    int last = -1, same = 0;
    return WaitFor([&] {
        const int now = NetPending(fd);
        same = now > 0 && now == last ? same + 1 : 0;
        last = now;
        return same >= 40;
    }, 20000);
}

// The body of a GET from an HTTP server on this machine; "<no connection>"
// or "<no reply>" when there is none.
inline std::string HttpGetBody(uint16_t port, const std::string& path) {
    in_addr lo{};
    NetResolveIPv4("127.0.0.1", &lo);
    int fd = NetConnectTcp(NetAddress(lo, port), 5000);
    if (fd < 0) return "<no connection>";
    std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", got;
    NetSendAll(fd, req.data(), req.size());
    char buf[4096];
    ssize_t n;
    while (NetWaitReadable(fd, 10000) == 1 && (n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, n);
    NetClose(fd);
    size_t head = got.find("\r\n\r\n");
    return head == std::string::npos ? "<no reply>" : got.substr(head + 4);
}

// A TCP port that nothing listens on (bound, then released). It is taken
// below the kernel's ephemeral range (32768 and up): a port from that range
// can become the local port of another test's client connection before the
// program under test binds it, and the bind then fails.
inline uint16_t FreeTcpPort() {
    constexpr unsigned kFirst = 20000, kCount = 12000;
    static std::atomic<unsigned> next{std::random_device{}() % kCount};
    in_addr any{};
    any.s_addr = htonl(INADDR_ANY);
    for (unsigned tries = 0; tries < kCount; ++tries) {
        const uint16_t p = static_cast<uint16_t>(kFirst + next++ % kCount);
        int fd = NetListenTcpOn(any, p, 1);
        if (fd < 0) continue;
        NetClose(fd);
        return p;
    }
    int fd = NetListenTcp(0, true);
    uint16_t p = NetLocalPort(fd);
    NetClose(fd);
    return p;
}
