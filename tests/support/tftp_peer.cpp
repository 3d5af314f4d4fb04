/*
 * Gives tests a raw UDP endpoint for speaking TFTP by hand, functions that build and read TFTP
 * packets, and a launcher for an in.tftpd child process. TftpPeer owns one socket. Recv stores
 * each sender in from, and Reply and FromPort read it, so a Reply answers whoever sent the
 * datagram most recently received. The packet helpers write and read the opcode and block number
 * as two-byte big-endian fields, and end each request string with a zero byte. TftpdHpa takes a
 * port from FreeUdpPort, spawns the server on it, and counts it ready only once a probe read
 * request gets any answer, trying up to five ports.
 */
#include "tftp_peer.h"

#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/net.h"

// Passed to posix_spawn so the server child inherits the test's environment.
extern char** environ;

// port is initialised after fd because the header declares fd first; reversing those declarations
// would read the port of an unopened socket.
TftpPeer::TftpPeer() : fd(NetUdpSocket(0, true)), port(NetLocalPort(fd)) {}
TftpPeer::TftpPeer(const char* localAddr) : fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    // Port 0 lets the system choose; the chosen port is read back below.
    sockaddr_in sa = NetAddress(in_addr{inet_addr(localAddr)}, 0);
    bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    port = NetLocalPort(fd);
}
TftpPeer::~TftpPeer() { NetClose(fd); }

void TftpPeer::SendTo(uint16_t toPort, const Bytes& pkt) const {
    in_addr lo{};
    // SendTo always targets loopback, whatever address this peer is bound to.
    lo.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in to = NetAddress(lo, toPort);
    sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void TftpPeer::Reply(const Bytes& pkt) const {
    // from is filled only by Recv, so a Reply needs a received packet to have a real destination.
    sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
}

std::optional<Bytes> TftpPeer::Recv(int ms) {
    // Any wait result other than 1 (nothing arrived in ms, or the wait failed) yields nullopt.
    if (NetWaitReadable(fd, ms) != 1) return std::nullopt;
    // 70000 bytes exceeds the largest IPv4 UDP payload, so no datagram is cut; the buffer is then
    // shrunk to the received length.
    Bytes buf(70000);
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return buf;
}

uint16_t TftpPeer::FromPort() const { return ntohs(from.sin_port); }

namespace {
// Appends the string and its zero terminator, as TFTP request fields need.
void Put(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
}
// Big-endian opcode then number, e.g. Head(4, 258) gives {0, 4, 1, 2}.
Bytes Head(uint16_t op, uint16_t n) {
    return {static_cast<uint8_t>(op >> 8), static_cast<uint8_t>(op), static_cast<uint8_t>(n >> 8),
            static_cast<uint8_t>(n)};
}
}  // namespace

// Opcode 1; each option is its own zero-terminated field, so a name and its value are passed as
// two entries.
Bytes Rrq(const std::string& file, const std::string& mode, const std::vector<std::string>& options) {
    Bytes b{0, 1};
    Put(b, file);
    Put(b, mode);
    for (const auto& o : options) Put(b, o);
    return b;
}

Bytes Wrq(const std::string& file, const std::string& mode) {
    Bytes b{0, 2};
    Put(b, file);
    Put(b, mode);
    return b;
}

Bytes Data(uint16_t block, const std::string& payload) {
    Bytes b = Head(3, block);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes Ack(uint16_t block) { return Head(4, block); }
// Packets too short for the field read as 0 (or an empty payload below) rather than past the end.
uint16_t Op(const Bytes& p) { return p.size() < 2 ? 0 : static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint16_t Num(const Bytes& p) { return p.size() < 4 ? 0 : static_cast<uint16_t>(p[2] << 8 | p[3]); }
std::string Payload(const Bytes& p) { return p.size() < 4 ? "" : std::string(p.begin() + 4, p.end()); }
std::string Text(const Bytes& p) { return std::string(p.begin(), p.end()); }

// Each byte is bits 16 to 23 of a 32-bit state that is multiplied and offset per byte; the variant
// seeds the state, so equal arguments always give equal bodies and different variants differ.
std::string Pattern(size_t n, unsigned variant) {
    std::string s(n, 0);
    uint32_t x = variant * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// The port is released before returning, so another socket can take it before it is used; TftpdHpa
// retries for this reason.
uint16_t FreeUdpPort() {
    int fd = NetUdpSocket(0, true);
    uint16_t p = NetLocalPort(fd);
    NetClose(fd);
    return p;
}

TftpdHpa::TftpdHpa(const std::string& dir) {
    for (int attempt = 0; attempt < 5 && !ready; ++attempt) {
        port = FreeUdpPort();
        std::string addr = "127.0.0.1:" + std::to_string(port);
        std::vector<std::string> args = {"/usr/sbin/in.tftpd", "-L", "-l", "-4", "-c", "-p", "-u", "root",
                                         "-a", addr, "-s", dir};
        std::vector<char*> argv;
        // argv points into the strings in args, which live until the end of this attempt, past
        // posix_spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t child;
        // A failed spawn leaves ready false and pid -1.
        if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return;
        pid = child;
        // Ready when a request for a missing file is answered.
        TftpPeer probe;
        // Up to 50 probes of 100 ms each, about five seconds per attempt.
        for (int i = 0; i < 50 && !ready; ++i) {
            probe.SendTo(port, Rrq("no-such-file-probe"));
            // Any answer counts, including the error for the missing probe file.
            ready = probe.Recv(100).has_value();
        }
        if (!ready) {
            // The child is stopped and reaped before the next attempt, so no zombie is left and
            // its port is freed.
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
}

TftpdHpa::~TftpdHpa() {
    // pid is positive only while a spawned child is running.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}
