/*
 * Exercises the MONCMD client backend, which builds a command from typed characters, sends it as
 * one NUL-terminated UDP datagram, prints the answers and manages the backend's open, close and
 * configuration. FakeMonitor plays the target on loopback: a background thread records the single
 * request and replies with the given datagrams. Each test joins that thread before it reads
 * `request`, so the thread's write is finished first. MoncmdTest turns on MONCMD tracing and
 * points the target host at 127.0.0.1. The tests then check both the FakeUi console and the trace
 * text.
 */
#include "console/screenbuf.h"
#include "backend/moncmdc.h"
#include "core_test.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/report.h"
#include "backend/backend.h"
#include "config/configrecord.h"
#include "fake_ui.h"
#include "log/srvrtrace.h"
#include "loopback_peer.h"

namespace {

// A target monitor on 127.0.0.1: records the command datagram, then sends
// the given answer datagrams.
struct FakeMonitor {
    // Binding port 0 lets the kernel choose a free port. `fd` is declared before `port` so it is
    // initialised first, because members initialise in declaration order.
    int fd = NetUdpSocket(0, true);
    uint16_t port = NetLocalPort(fd);
    std::string request;
    std::thread th;

    void Serve(std::vector<std::string> answers) {
        // `answers` is captured by value so the list outlives Serve's parameter. `this` gives the
        // thread access to `fd` and `request`.
        th = std::thread([this, answers] {
            // If no datagram arrives in time, the thread ends without recording or answering, so a
            // test sees an empty request instead of hanging.
            if (NetWaitReadable(fd, 10000) != 1) return;
            char buf[2048];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0) request.assign(buf, static_cast<size_t>(n));
            // Each answer goes back to the address recvfrom reported, as its own datagram and in
            // list order.
            for (const auto& a : answers)
                sendto(fd, a.data(), a.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        });
    }
    // The destructor joins before closing, so the thread never works on a closed descriptor.
    ~FakeMonitor() {
        if (th.joinable()) th.join();
        NetClose(fd);
    }
};

class MoncmdTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Without TRC_MONCMD, the "Sending" and "timeout" lines the tests search for would not
        // reach the trace.
        g_cfg.TRACEFLAGS |= TRC_MONCMD;
        CFG_SET_STRING(g_cfg.BACKENT_MONCMD_SYS, "127.0.0.1");
    }
    FakeUi ui;
};

// The characters are fed one call at a time. The backspace removes the extra 'n', so the datagram
// is "version" plus its NUL, 8 bytes. Answers are printed until the NUL datagram arrives, and
// "never shown" comes after it.
TEST_F(MoncmdTest, TypedLineIsOneDatagramAndAnswersPrintUntilTheNul) {
    FakeMonitor mon;
    g_cfg.BACKEND_MONCMD_PORT = mon.port;
    // A nonzero wait makes the client read answers after sending.
    g_cfg.BACKEND_MONCMD_WAIT = 300;
    mon.Serve({"Xamo 2.1\n", "built today\n", std::string(1, '\0'), "never shown"});
    for (char c : std::string("versionn\b")) EXPECT_EQ(MoncmdLineEdit(&c, 1), 1);
    EXPECT_EQ(MoncmdLineEdit("\r", 1), 1);
    // Joining before reading `request` makes sure the server thread has finished writing it.
    mon.th.join();
    EXPECT_EQ(mon.request, std::string("version\0", 8));
    std::string console = ui.Console();
    // The backspace is echoed as "\b \b", which erases the 'n' on screen. The prompt follows the
    // last answer.
    EXPECT_NE(console.find("versionn\b \b\r\nXamo 2.1\nbuilt today\nMONCMD:"), std::string::npos) << console;
    EXPECT_EQ(console.find("never shown"), std::string::npos);
    std::string trace = TraceText();
    EXPECT_NE(trace.find("Sending <version> to 127.0.0.1..."), std::string::npos);
    EXPECT_NE(trace.find("Xamo 2.1"), std::string::npos);
    // The NUL datagram completed the exchange, so no timeout line is written.
    EXPECT_EQ(trace.find("timeout"), std::string::npos);
}

// Enter on an empty line only echoes a newline and the prompt, and sends nothing.
TEST_F(MoncmdTest, EmptyLineOnlyPrompts) {
    EXPECT_EQ(MoncmdLineEdit("\n", 1), 1);
    EXPECT_EQ(ui.Console(), "\r\nMONCMD:");
    EXPECT_EQ(TraceText().find("Sending"), std::string::npos);
}

// The fourth argument bounds the waiting. All three cases return 0. The trace tells a partial
// answer from silence, and a host that cannot be resolved returns -1.
TEST_F(MoncmdTest, ExchangeResultsAndTimeoutLines) {
    struct {
        const char* name;
        std::vector<std::string> answers;
        int polls;
        int result;
        const char* traceLine;
    } cases[] = {
        {"no wait", {}, 0, 0, nullptr},
        {"answer then silence", {"partial"}, 5, 0, "timeout, command received but not completed."},
        {"silence", {}, 5, 0, "timeout, command not received."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TraceClear();
        FakeMonitor mon;
        mon.Serve(c.answers);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(MoncmdExchange("127.0.0.1", "ver", mon.port, c.polls, false), c.result);
        // With no polls the call must not wait for answers. The two-second bound is deliberately
        // loose.
        if (c.polls == 0) {  // returns at once
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        }
        mon.th.join();
        // The request is sent even when there is no wait.
        EXPECT_EQ(mon.request, std::string("ver\0", 4));
        if (c.traceLine) EXPECT_NE(TraceText().find(c.traceLine), std::string::npos) << TraceText();
        else EXPECT_EQ(TraceText().find("timeout"), std::string::npos);
    }
    EXPECT_TRUE(ui.Console().empty());  // print off: nothing shown
    // The ".invalid" name is reserved and never resolves, so the lookup fails. The port value
    // plays no part in that failure.
    EXPECT_EQ(MoncmdExchange("no.such.host.invalid", "ver", 777, 0, false), -1);
    EXPECT_NE(TraceText().find("gethostbyname failed"), std::string::npos);
}

// 255 characters are accepted. The 256th character returns 0 and aborts the line with a trace.
TEST_F(MoncmdTest, LongLineAbortsWithTheOverflowTrace) {
    std::string line(255, 'a');
    EXPECT_EQ(MoncmdLineEdit(line.data(), line.size()), 1);
    EXPECT_EQ(TraceText().find("Line overflow"), std::string::npos);
    EXPECT_EQ(MoncmdLineEdit("b", 1), 0);  // the 256th character
    EXPECT_NE(TraceText().find("Line overflow, command aborted."), std::string::npos);
    // The line starts again empty: Enter sends nothing.
    TraceClear();
    // After the abort the line buffer is empty, so Enter sends nothing.
    EXPECT_EQ(MoncmdLineEdit("\r", 1), 1);
    EXPECT_EQ(TraceText().find("Sending"), std::string::npos);
}

// 254 characters plus Enter are sent. With 255 characters, the Enter overflows the line instead,
// so 254 is the longest command that goes out.
TEST_F(MoncmdTest, TheLongestLineSentIs254Characters) {
    // With no monitor listening, a zero wait keeps each send from blocking the test.
    g_cfg.BACKEND_MONCMD_WAIT = 0;   // nobody answers: no waiting
    struct Case {
        size_t length;
        bool sent;
    };
    for (const Case& c : {Case{254, true}, Case{255, false}}) {
        TraceClear();
        std::string line = std::string(c.length, 'a') + "\r";
        MoncmdLineEdit(line.data(), line.size());
        EXPECT_EQ(TraceText().find("Sending <" + std::string(c.length, 'a') + ">") != std::string::npos, c.sent)
            << c.length;
        EXPECT_EQ(TraceText().find("Line overflow, command aborted.") == std::string::npos, c.sent) << c.length;
        // This Enter clears whatever an abort or send left behind before the next case starts.
        MoncmdLineEdit("\r", 1);   // the next case starts from an empty line
    }
}

// Open and close toggle BackendConnected. MoncmdConfigApply splits "host:port", reads the hex port
// 0x30a as 778, and takes the wait from its second argument. It also selects backend 3 and
// connects.
TEST_F(MoncmdTest, OpenCloseAndStatus) {
    EXPECT_EQ(MoncmdOpen(), 1);
    EXPECT_TRUE(BackendConnected());
    EXPECT_EQ(MoncmdClose(), 1);
    EXPECT_FALSE(BackendConnected());
    g_cfg.BACKEND_MONCMD_PORT = 777;
    EXPECT_EQ(MoncmdStatusText(), "MONCMD 127.0.0.1:777");
    EXPECT_EQ(MoncmdConfigText(), "127.0.0.1:777");
    MoncmdConfigApply("10.1.2.3:0x30a", "25");
    EXPECT_STREQ(g_cfg.BACKENT_MONCMD_SYS, "10.1.2.3");
    EXPECT_EQ(g_cfg.BACKEND_MONCMD_PORT, 778);
    EXPECT_EQ(g_cfg.BACKEND_MONCMD_WAIT, 25);
    EXPECT_EQ(g_cfg.BACKEND, 3);
    EXPECT_TRUE(BackendConnected());
    // Without a colon the port is left as it was.
    MoncmdConfigApply("board", "10");
    EXPECT_EQ(g_cfg.BACKEND_MONCMD_PORT, 778);  // no colon: port unchanged
    // Some of the calls above leave the prompt on the console.
    EXPECT_NE(ui.Console().find("MONCMD:"), std::string::npos);
}

}  // namespace
