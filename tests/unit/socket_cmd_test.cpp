// SOCKET and TCP through the runner against echo servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "config/shellvar.h"
#include "script/scripting.h"
#include "script/socket_cmd.h"
#include "script_run.h"

namespace {

// Echoes every TCP client and every UDP datagram back until destroyed; a
// client that sends "bye" is closed by the server. Keeps what TCP clients sent.
struct EchoServer {
    // Port 0 lets the system choose free ports; the numbers it chose are read back from the bound
    // sockets so tests can address the TCP listener and the UDP socket separately.
    EchoServer() {
        tcp = NetListenTcp(0, true);
        udp = NetUdpSocket(0, true);
        port = NetLocalPort(tcp);
        udpPort = NetLocalPort(udp);
        // The thread starts last, after every socket and port is set, because Loop reads tcp and
        // udp from this object.
        thread = std::thread([this] { Loop(); });
    }
    ~EchoServer() {
        // Loop checks stop between polls that time out after 50 ms, so join returns within about
        // one poll period.
        stop = true;
        thread.join();
        for (int& c : clients) NetClose(c);
        NetClose(tcp);
        NetClose(udp);
    }
    std::string Received() {
        std::lock_guard l(mu);
        return received;
    }
    void Loop() {
        while (!stop) {
            // fds[0] is the listener, fds[1] the UDP socket, and fds[2] onward mirror clients in
            // order; the set is rebuilt on every pass so newly accepted clients are polled from
            // the next pass on.
            std::vector<pollfd> fds{{tcp, POLLIN, 0}, {udp, POLLIN, 0}};
            for (int c : clients) fds.push_back({c, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            // A client accepted here is appended after fds was built, so it is first polled on the
            // next pass and does not shift the i - 2 index used below.
            if (fds[0].revents & POLLIN) clients.push_back(accept(tcp, nullptr, nullptr));
            if (fds[1].revents & POLLIN) {
                char buf[2048];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                ssize_t n = recvfrom(udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
                // Each datagram goes back to the address it came from, so several UDP sockets
                // sharing this server each get their own echo.
                if (n > 0) sendto(udp, buf, n, 0, reinterpret_cast<sockaddr*>(&from), len);
            }
            for (size_t i = 2; i < fds.size(); i++) {
                // POLLHUP is taken as well, so a hung-up client reaches recv, gets 0 and is
                // closed.
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[2048];
                ssize_t n = recv(fds[i].fd, buf, sizeof buf, 0);
                int& c = clients[i - 2];
                // Only a read of exactly "bye" closes the client without echoing or recording it;
                // "bye" arriving joined to other bytes in one recv is echoed like any data.
                if (n <= 0 || std::string(buf, n) == "bye") {
                    NetClose(c);
                    continue;
                }
                {
                    std::lock_guard l(mu);
                    received.append(buf, n);
                }
                NetSendAll(c, buf, n);
            }
            // Closed entries are removed only after the scan, so clients[i - 2] matches fds[i]
            // throughout it.
            std::erase(clients, -1);
        }
    }
    int tcp = -1, udp = -1;
    uint16_t port = 0, udpPort = 0;
    std::vector<int> clients;
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::string received;
    std::thread thread;
};

// Sends payload to the one client it accepts, once or (forever) until the
// client goes or the talker is destroyed.
struct Talker {
    // Port 0 again lets the system pick; port can be read from listener in the initialiser list
    // because listener is declared first.
    Talker(std::string payload, bool forever) : listener(NetListenTcp(0, true)), port(NetLocalPort(listener)) {
        thread = std::thread([this, payload, forever] {
            pollfd p{listener, POLLIN, 0};
            // The thread gives up after 20 s without a client, so a test that never connects still
            // lets the destructor join.
            if (poll(&p, 1, 20000) <= 0) return;
            int c = accept(listener, nullptr, nullptr);
            do {
                pollfd w{c, POLLOUT, 0};
                // A poll timeout jumps to the loop test: in forever mode it tries again, otherwise
                // it ends without having sent.
                if (poll(&w, 1, 50) <= 0) continue;
                // The send does not block and raises no SIGPIPE: a full buffer (EAGAIN) just
                // retries later, any other failure, such as the client having gone, ends the loop.
                if (send(c, payload.data(), payload.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno != EAGAIN) break;
            } while (forever && !stop);
            NetClose(c);
        });
    }
    ~Talker() {
        stop = true;
        thread.join();
        NetClose(listener);
    }
    std::string Port() const { return std::to_string(port); }
    int listener;
    uint16_t port;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Waits (bounded) until text() equals want.
template <typename Fn>
bool WaitForText(Fn text, const std::string& want) {
    // At most 500 tries 10 ms apart, about 5 s, before the final check decides.
    for (int i = 0; i < 500 && text() != want; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return text() == want;
}

class SocketCmd : public ::testing::Test {
protected:
    // Sockets opened by a script outlive the run, so each test closes them all before the next.
    void TearDown() override { SocketCloseAll(); }
    std::string Tcp() { return std::to_string(srv.port); }
    std::string Udp() { return std::to_string(srv.udpPort); }
    ScriptHome h;
    EchoServer srv;
};

TEST_F(SocketCmd, TcpAndUdpRoundTrips) {
    EXPECT_EQ(h.Run("SOCKET -T t OPEN 127.0.0.1 " + Tcp() + " tcp\n"
                    "SOCKET WRITE t \"hello there\"\n"
                    "SOCKET -t 5 READ t\nSET got $SOCKET\n"
                    "SOCKET WRITE t AB\nSOCKET -a READ t\nSET hex $SOCKET\n"
                    "SOCKET -T u OPEN 127.0.0.1 " + Udp() + " UDP\n"
                    "SOCKET WRITE u ping\nSOCKET READ u\nSET ugot $SOCKET\n"
                    "SOCKET CTRL\nSOCKET CLOSE t\nSOCKET CLOSE u\n"),
              "");
    EXPECT_EQ(h.Var("got"), "hello there");
    // "AB" read back with -a comes out as the hex of its bytes: 0x41 0x42 gives "4142".
    EXPECT_EQ(h.Var("hex"), "4142");
    EXPECT_EQ(h.Var("ugot"), "ping");
}

TEST_F(SocketCmd, FlushCountsAndSaves) {
    EXPECT_EQ(h.Run("SOCKET -T t OPEN 127.0.0.1 " + Tcp() + " TCP\nSOCKET WRITE t 12345\n"
                    "SOCKET -t 5 -f " + h.home.File("r.bin") + " READ t\n"
                    "SOCKET WRITE t abc\nSLEEP 200\nSOCKET FLUSH t\nSET n $SOCKET\n"),
              "");
    EXPECT_EQ(h.home.Read("r.bin"), "12345");
    // FLUSH discards the 3 bytes echoed back from "abc" and leaves their count in SOCKET.
    EXPECT_EQ(h.Var("n"), "3");
}

TEST_F(SocketCmd, TableLimitsAndErrors) {
    std::string open;
    // Four sockets are opened to the same UDP port under different names; the fifth open is
    // refused with the slots message.
    for (const char* n : {"a", "b", "c", "d"}) open += "SOCKET -T " + std::string(n) + " OPEN 127.0.0.1 " + Udp() + " UDP\n";
    EXPECT_EQ(h.Run(open + "SOCKET -T e OPEN 127.0.0.1 " + Udp() + " UDP\n"), "No available soctbl slots.\n");
    SocketCloseAll();
    struct {
        std::string script, error;
    } cases[] = {
        {"SOCKET READ nobody", "Socket 'nobody' not found.\n"},
        {"SOCKET -T x OPEN 127.0.0.1 " + Tcp() + " SCTP", "Parameter error\n"},
        {"SOCKET -T x OPEN 127.0.0.1 0 TCP", "Parameter error\n"},
        {"SOCKET -T " + std::string(64, 'n') + " OPEN 127.0.0.1 " + Tcp() + " TCP", "Parameter error\n"},
        {"SOCKET -T x OPEN no.such.host.invalid " + Tcp() + " TCP", "gethostbyname failed\n"},
        {"SOCKET BOGUS x", "Parameter error\n"},
        {"SOCKET WRITE x", "Incorrect number of arguments\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(h.Run(c.script + "\n"), c.error) << c.script;
    // A port nobody listens on: the connection is refused.
    int fd = NetListenTcp(0, true);
    std::string dead = std::to_string(NetLocalPort(fd));
    NetClose(fd);
    EXPECT_EQ(h.Run("SOCKET -T x OPEN 127.0.0.1 " + dead + " TCP\n"), "connect failed\n\n");
}

TEST_F(SocketCmd, ReadOnAClosingPeerFailsClearly) {
    EXPECT_EQ(h.Run("SOCKET -T t OPEN 127.0.0.1 " + Tcp() + " TCP\nSOCKET WRITE t bye\nSOCKET -t 5 READ t\n"),
              "SOCKET READ: the peer closed the connection\n");
    // Setting SOCKET first shows that the failed READ unsets it instead of keeping the old value.
    shell_setenv("SOCKET", "old");
    // Socket t is still in the table after the first failed read, so this read finds it and
    // reports the same closure.
    EXPECT_EQ(h.Run("SOCKET -t 0 READ t\n"), "SOCKET READ: the peer closed the connection\n");
    EXPECT_EQ(h.Var("SOCKET"), "<unset>");
}

TEST_F(SocketCmd, TcpSendsLines) {
    // With -r each argument goes out ended by "\r\n" and the \x41 escape becomes 'A'; without -r
    // (as in the halt test) lines end in "\n" alone.
    EXPECT_EQ(h.Run("TCP -h 127.0.0.1 -p " + Tcp() + " -d 10 -r SEND one \"t\\x41o\"\n"), "");
    EXPECT_TRUE(WaitForText([&] { return srv.Received(); }, "one\r\ntAo\r\n"));
    // A 300-character argument is refused as a parameter error.
    EXPECT_EQ(h.Run("TCP -h 127.0.0.1 -p " + Tcp() + " SEND " + std::string(300, 'x') + "\n"), "Parameter error\n");
    EXPECT_EQ(h.Run("TCP -h 127.0.0.1 -p " + Tcp() + " GO x\n"), "Parameter error\n");
}

// READ keeps binary data for -a instead of cutting it at a NUL.
TEST_F(SocketCmd, ReadLeavesBinaryDataForHex) {
    // The payload holds a NUL in the middle, so its length is given; a C-string constructor would
    // stop at the NUL.
    Talker peer(std::string("ab\0cd", 5), false);
    EXPECT_EQ(h.Run("SOCKET -T b OPEN 127.0.0.1 " + peer.Port() + " TCP\nSOCKET -t 5 READ b\n"),
              "SOCKET READ: binary data (a NUL byte): read it with -a or -f\n");
    EXPECT_EQ(h.Run("SOCKET -t 5 -a READ b\nSET hex $SOCKET\n"), "");
    // 61 62 00 63 64 are the bytes a, b, NUL, c and d.
    EXPECT_EQ(h.Var("hex"), "6162006364");
}

// FLUSH ends on a peer that never stops sending.
TEST_F(SocketCmd, FlushOfAnEndlessStreamEnds) {
    // The talker keeps sending 64 KiB blocks until the client leaves, so the stream never ends on
    // its own.
    Talker peer(std::string(65536, 'f'), true);
    EXPECT_EQ(h.Run("SOCKET -T f OPEN 127.0.0.1 " + peer.Port() + " TCP\nSOCKET -t 5 READ f\nSOCKET FLUSH f\n"), "");
    // The count FLUSH reports must stay at or below 1 << 20 = 1048576 bytes, so FLUSH stops at a
    // limit instead of draining forever.
    EXPECT_LE(std::stoul(h.Var("SOCKET")), 1u << 20);
}

// Halt ends the pause between lines at once; the rest is not sent.
TEST_F(SocketCmd, HaltEndsTheDelayBetweenLines) {
    // The long delay keeps the script waiting after "one" is sent, with "two" still pending.
    h.home.Write("scripts/tcp.scr", "TCP -h 127.0.0.1 -p " + Tcp() + " -d 600000 SEND one two\n");
    ASSERT_TRUE(run_script("tcp.scr", nullptr));
    ASSERT_TRUE(WaitForText([&] { return srv.Received(); }, "one\n"));
    // The halted script must go idle within 20 s, well short of the delay, and "two" is never
    // sent.
    script_halt();
    EXPECT_TRUE(ScriptWaitIdle(20000));
    EXPECT_EQ(srv.Received(), "one\n");
}

}  // namespace
