/*
 * A test TCP client for loopback servers. The constructors connect, and Pump does one bounded
 * receive into got, setting closed at the end of the stream or on an error. ReadFor, Expect and
 * WaitClosed loop over Pump with the time that remains, until their condition holds or the
 * deadline passes.
 */
#include "telnet_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/net.h"

namespace {
using Clock = std::chrono::steady_clock;
int LeftMs(Clock::time_point end) {
    // Negative once the deadline has passed; callers treat any value of 0 or below as a timeout.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
}
}  // namespace

TelnetClient::TelnetClient(uint16_t port) {
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    fd = NetConnectTcp(NetAddress(lo, port), 10000);
}

TelnetClient::TelnetClient(uint16_t port, const std::string& from) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in src{};
    src.sin_family = AF_INET;
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in to = NetAddress(lo, port);
    timeval tv{10, 0};
    // A 10 s send timeout keeps Send from blocking for good on a peer that stops reading.
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // If any step fails, the socket is closed and fd becomes -1, so Connected reports false.
    if (fd < 0 || inet_pton(AF_INET, from.c_str(), &src.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        Close();
}

TelnetClient::~TelnetClient() { Close(); }

void TelnetClient::Send(const std::string& bytes) {
    if (fd >= 0) NetSendAll(fd, bytes.data(), bytes.size());
}

bool TelnetClient::Pump(int ms) {
    if (fd < 0 || closed) return false;
    // Any result but 1 counts as no data yet, so the client stays open and the caller's loop
    // checks its deadline.
    if (NetWaitReadable(fd, ms) != 1) return true;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
        closed = true;
        return false;
    }
    got.append(buf, static_cast<size_t>(n));
    return true;
}

std::string TelnetClient::ReadFor(const std::string& needle, int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        size_t at = got.find(needle);
        if (at != std::string::npos) {
            std::string upto = got.substr(0, at + needle.size());
            got.erase(0, at + needle.size());
            return upto;
        }
        int left = LeftMs(end);
        // A false from Pump (closed, or no socket) ends the wait at once with an empty result.
        if (left <= 0 || !Pump(left)) return {};
    }
}

// An empty needle is found at once but returns an empty string, so Expect reports false for it.
bool TelnetClient::Expect(const std::string& needle, int ms) { return !ReadFor(needle, ms).empty(); }

bool TelnetClient::WaitClosed(int ms) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!closed) {
        int left = LeftMs(end);
        if (left <= 0) return false;
        // With no socket, closed is never set, so the loop runs until the time is up and returns
        // false.
        Pump(left);
    }
    return true;
}

void TelnetClient::Close() {
    if (fd >= 0) close(fd);
    // Resetting fd makes later Send and Pump calls do nothing; closed is left as it was.
    fd = -1;
}
