// A UDP server (MONCMD, SYSLOG, DHCP): one bound socket and one receiver
// thread that hands every datagram to the server's own handler. Binding,
// the receive loop, start, stop and the port are here, once; each server
// keeps only what it does with a datagram.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "util/worker.h"

struct UdpServerSpec {
    const char* title;       // "MONCMD SERVER": the boxes and error reports
    const char* bindVar;     // shell variable naming the address, e.g. "MONCMDSRVR_BIND_ADDR"
    uint32_t traceCategory;  // where a bad bind address is traced
    int receiveQueue = 0;    // SO_RCVBUF to ask for, 0 = the default
    // A server whose failed bind reads differently says it here instead of
    // the boxes below (errno: why the bind failed).
    void (*bindFailed)(uint16_t port, int err) = nullptr;
};

// The socket bound on port, or -1 after the failure has been reported:
// "TITLE socket()", box "port N in use", box "port N needs privileges...",
// or "TITLE bind()"; or what the server's bindFailed says.
int UdpServerOpen(const UdpServerSpec& server, uint16_t port);

// One datagram as received: at most the server's datagramMax bytes of it,
// and the length it had on the wire.
struct UdpDatagram {
    const uint8_t* data;
    size_t len;
    size_t wireLen;
    sockaddr_in from;
    socklen_t fromLen;
};

class UdpServer {
public:
    struct Hooks {
        size_t datagramMax = 0;                                        // longer datagrams are cut to this
        std::function<void(int fd, const UdpDatagram&)> handle = nullptr;
        bool endOnReceiveError = true;                                 // false: report it and go on receiving
        std::function<bool(int fd)> prepare = nullptr;                 // socket options after the bind; false: no start
        std::function<void()> ended = nullptr;                         // the receiver ended by itself (receive error)
        std::function<void()> closing = nullptr;                       // on the receiver thread, before the close
    };

    explicit UdpServer(const UdpServerSpec& socket) : spec_(socket) {}
    UdpServer(const UdpServer&) = delete;
    UdpServer& operator=(const UdpServer&) = delete;

    // Binds port (0 picks a free one) and starts the receiver; true when it
    // runs, false after the failure has been reported. Running already: true.
    bool Start(uint16_t port, Hooks hooks);
    // Ends the receiver within a bounded wait; it closes the socket as its
    // last act, so a receiver still busy in a handler never has its
    // descriptor closed (and reused) under it.
    void Stop();
    bool Running() const { return fd_ >= 0; }
    uint16_t Port() const { return port_; }   // the port bound, 0 when stopped

private:
    void Receive(int fd, const Hooks& hooks, const std::atomic<bool>& stop);

    const UdpServerSpec& spec_;
    std::mutex mu_;              // start and stop
    WorkerThread receiver_;
    std::atomic<int> fd_{-1};    // the running socket, -1 when stopped
    std::atomic<uint16_t> port_{0};
};
