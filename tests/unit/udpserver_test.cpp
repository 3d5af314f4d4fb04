// The UDP server type the MONCMD, SYSLOG and DHCP servers share, on
// 127.0.0.1: what a handler is given, cut datagrams, the port, a failed
// start and a stop that frees the port.
#include "servers/udpserver.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/wiring.h"
#include "config/configrecord.h"
#include "config/shellvar.h"
#include "fake_ui.h"
#include "log/srvrtrace.h"
#include "platform/net.h"
#include "wait.h"

namespace {

// The title is what a failed start's message box carries, and bindVar names the shell variable
// that SetUp points at 127.0.0.1.
const UdpServerSpec kSpec{.title = "TEST SERVER", .bindVar = "TESTSRVR_BIND_ADDR", .traceCategory = TRC_ALWAYS};

// One datagram as the handler saw it: data is the part kept after the cut, wireLen is the length
// that arrived, and fromPort is the sender's port in host order.
struct Received {
    std::string data;
    size_t wireLen;
    uint16_t fromPort;
};

class UdpServerTest : public ::testing::Test {
protected:
    // Defaults and hooks are set up before any Start reads the bind variable. The client socket
    // asks for port 0, so the system picks a free port.
    void SetUp() override {
        ConfigInitDefaults();
        AppWireHooks();
        shell_setenv("TESTSRVR_BIND_ADDR", "127.0.0.1");
        client = NetUdpSocket(0, true);
    }
    // Stop runs even when a test never started the server or already stopped it.
    void TearDown() override {
        server.Stop();
        NetClose(client);
    }
    // Handed every datagram; answers each with its length.
    UdpServer::Hooks Hooks(size_t max) {
        // The handler may run off the test thread, so got is guarded by mu. The answer uses d.len,
        // the kept length, not wireLen: a 16-byte datagram cut at 8 is answered "8".
        return {.datagramMax = max, .handle = [this](int fd, const UdpDatagram& d) {
                    {
                        std::lock_guard l(mu);
                        got.push_back({std::string(reinterpret_cast<const char*>(d.data), d.len), d.wireLen,
                                       ntohs(d.from.sin_port)});
                    }
                    const std::string answer = std::to_string(d.len);
                    sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&d.from), d.fromLen);
                }};
    }
    // Each call waits for the answer before returning. So the handler has recorded this datagram
    // before the next one is sent, and got keeps the order of sending. NetWaitReadable must return
    // exactly 1, or the result is "timeout".
    std::string Send(const std::string& datagram) {
        sockaddr_in to = NetAddress(in_addr{htonl(INADDR_LOOPBACK)}, server.Port());
        sendto(client, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (NetWaitReadable(client, 10000) != 1) return "timeout";
        // A decimal datagram length always fits in 32 bytes.
        char buf[32];
        ssize_t n = recv(client, buf, sizeof buf, 0);
        return n < 0 ? "error" : std::string(buf, static_cast<size_t>(n));
    }
    std::vector<Received> Got() {
        std::lock_guard l(mu);
        return got;
    }

    FakeUi ui;
    UdpServer server{kSpec};
    int client = -1;
    std::mutex mu;
    std::vector<Received> got;
};

// With a limit of 8, a 16-byte datagram is kept as its first 8 bytes, answered "8", and still
// recorded with wireLen 16. An embedded NUL survives, and an empty datagram is still delivered and
// answered "0".
TEST_F(UdpServerTest, HandlerGetsEachDatagramCutToItsLimitWithTheLengthSent) {
    ASSERT_TRUE(server.Start(0, Hooks(8)));
    EXPECT_TRUE(server.Running());
    ASSERT_NE(server.Port(), 0);   // port 0 picks one, and the bound port is told
    const struct {
        std::string datagram, answer, kept;
    } cases[] = {
        {"hello", "5", "hello"},
        {"12345678", "8", "12345678"},
        {"0123456789abcdef", "8", "01234567"},
        {std::string("a\0b", 3), "3", std::string("a\0b", 3)},
        {"", "0", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Send(c.datagram), c.answer) << c.datagram;
    std::vector<Received> r = Got();
    ASSERT_EQ(r.size(), std::size(cases));
    for (size_t i = 0; i < r.size(); ++i) {
        EXPECT_EQ(r[i].data, cases[i].kept);
        EXPECT_EQ(r[i].wireLen, cases[i].datagram.size());
        EXPECT_EQ(r[i].fromPort, NetLocalPort(client));
    }
}

TEST_F(UdpServerTest, StopFreesThePortAndAStartAfterItRunsAgain) {
    ASSERT_TRUE(server.Start(0, Hooks(64)));
    const uint16_t port = server.Port();
    // A second Start while the server runs reports success.
    EXPECT_TRUE(server.Start(port, Hooks(64)));   // running already
    server.Stop();
    EXPECT_FALSE(server.Running());
    EXPECT_EQ(server.Port(), 0);
    // Binding the same port again succeeds only if Stop closed the server's socket.
    int again = NetUdpSocket(port, true);
    EXPECT_GE(again, 0) << "the socket was left open";
    NetClose(again);
    ASSERT_TRUE(server.Start(port, Hooks(64)));
    EXPECT_EQ(server.Port(), port);
    EXPECT_EQ(Send("x"), "1");
}

TEST_F(UdpServerTest, FailedStartsAreToldAndLeaveNothingOpen) {
    // holder keeps the port bound, so the server's own bind must fail.
    int holder = NetUdpSocket(0, true);
    const uint16_t port = NetLocalPort(holder);
    EXPECT_FALSE(server.Start(port, Hooks(64)));
    EXPECT_FALSE(server.Running());
    std::vector<FakeBox> boxes = ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "TEST SERVER");
    EXPECT_EQ(boxes[0].text, "port " + std::to_string(port) + " in use");
    NetClose(holder);

    // A socket option the server needs and cannot have: no start, port free.
    int prepared = -1;
    UdpServer::Hooks refuse = Hooks(64);
    // prepare gets the new socket before it is used, and returning false aborts the start.
    // prepared >= 0 shows that a real socket reached it, and the later bind shows that the socket
    // was closed.
    refuse.prepare = [&prepared](int fd) {
        prepared = fd;
        return false;
    };
    EXPECT_FALSE(server.Start(port, refuse));
    EXPECT_GE(prepared, 0);
    EXPECT_FALSE(server.Running());
    EXPECT_EQ(server.Port(), 0);
    int again = NetUdpSocket(port, true);
    EXPECT_GE(again, 0) << "the refused socket was left open";
    NetClose(again);
}

}  // namespace
