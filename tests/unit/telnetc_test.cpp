#include "console/screenbuf.h"
#include "backend/telnetc.h"
#include "core_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/report.h"
#include "config/configrecord.h"
#include "fake_ui.h"
#include "log/srvrtrace.h"
#include "loopback_peer.h"
#include "proc.h"
#include "platform/process.h"
#include "config/shellvar.h"

namespace {

// Telnet command bytes go in as numbers: 255 IAC, 251 to 254 WILL, WONT, DO and DONT, 250 SB and
// 240 SE.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// Feeds a stream whole, or one byte at a time (the state carries across
// blocks); what came out.
TelnetOutput Parse(TelnetParser& p, const std::string& in, bool bytewise, bool iac = true, bool lineMode = false) {
    // All calls append to the same out, so a bytewise feed collects exactly what a whole feed
    // would.
    TelnetOutput out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(in.data());
    if (bytewise)
        for (size_t i = 0; i < in.size(); ++i) TelnetParse(p, bytes + i, 1, iac, lineMode, out);
    else
        TelnetParse(p, bytes, in.size(), iac, lineMode, out);
    return out;
}

// echo is the expected localEcho: -1 untouched, 0 after WILL ECHO, 1 after DO ECHO.
struct ParseCase {
    const char* name;
    std::string in;
    bool iac, lineMode;
    std::string display, replies;
    std::vector<std::string> traces;
    int echo;
};

TEST(TelnetParse, OptionTable) {
    // The expected answer to TERMTYPE SEND: IAC SB TERMTYPE IS (0) "vt100" IAC SE.
    const std::string ttypeIs = B({255, 250, 24, 0}) + "vt100" + B({255, 240});
    // ECHO, SGA and TERMTYPE are accepted and any other option is refused (DONT for WILL, WONT for
    // DO). WILL ECHO leaves echo at -1 in line mode. TERMTYPE is answered only for the exact
    // sequence 24, 1 at the start of a subnegotiation. IAC IAC yields one data byte 255 in the
    // display, and NUL is dropped.
    const ParseCase cases[] = {
        {"will echo", B({255, 251, 1}), true, false, "", B({255, 253, 1}),
         {"recv 251 (fb)", "TELNET_WILL ECHO", "done"}, 0},
        {"will echo in line mode", B({255, 251, 1}), true, true, "", B({255, 253, 1}),
         {"recv 251 (fb)", "TELNET_WILL ECHO", "done"}, -1},
        {"will termtype", B({255, 251, 24}), true, false, "", B({255, 253, 24}),
         {"recv 251 (fb)", "TELNET_WILL TERMTYPE", "done"}, -1},
        {"will sga", B({255, 251, 3}), true, false, "", B({255, 253, 3}),
         {"recv 251 (fb)", "TELNET_WILL SUPPGOAHEAD", "done"}, -1},
        {"will other", B({255, 251, 31}), true, false, "", B({255, 254, 31}),
         {"recv 251 (fb)", "TELNET_WILL 31", "done"}, -1},
        {"wont", B({255, 252, 1}), true, false, "", "", {"recv 252 (fc)", "TELNET_WONT 1", "done"}, -1},
        {"do termtype", B({255, 253, 24}), true, false, "", B({255, 251, 24}),
         {"recv 253 (fd)", "TELNET_DO TERMTYPE", "done"}, -1},
        {"do echo", B({255, 253, 1}), true, false, "", B({255, 251, 1}),
         {"recv 253 (fd)", "TELNET_DO ECHO", "done"}, 1},
        {"do other", B({255, 253, 34}), true, false, "", B({255, 252, 34}),
         {"recv 253 (fd)", "TELNET_DO 34", "done"}, -1},
        {"dont", B({255, 254, 5}), true, false, "", "", {"recv 254 (fe)", "TELNET_DONT 5", "done"}, -1},
        {"termtype subnegotiation", B({255, 250, 24, 1, 255, 240}), true, false, "", ttypeIs,
         {"recv 250 (fa)", "TELNET_SB", "recv 24 (18)", "TELNET_SB TERMTYPE", "recv 255 (ff)", "TELNET_SE",
          "TERMTYPE = VT100", "done"},
         -1},
        {"termtype bytes without SEND get no answer", B({255, 250, 24, 24, 24, 24, 255, 240}), true, false, "", "",
         {"recv 250 (fa)", "TELNET_SB", "recv 24 (18)", "recv 24 (18)", "recv 24 (18)", "recv 255 (ff)",
          "TELNET_SE", "done"},
         -1},
        {"termtype send with trailing bytes gets no answer", B({255, 250, 24, 1, 7, 255, 240}), true, false, "", "",
         {"recv 250 (fa)", "TELNET_SB", "recv 24 (18)", "TELNET_SB TERMTYPE", "recv 7 (07)", "recv 255 (ff)",
          "TELNET_SE", "done"},
         -1},
        {"termtype not first gets no answer", B({255, 250, 31, 24, 1, 255, 240}), true, false, "", "",
         {"recv 250 (fa)", "TELNET_SB", "recv 31 (1f)", "recv 24 (18)", "recv 1 (01)", "recv 255 (ff)",
          "TELNET_SE", "done"},
         -1},
        {"other subnegotiation", B({255, 250, 31, 0, 80, 255, 7, 255, 240}), true, false, "", "",
         {"recv 250 (fa)", "TELNET_SB", "recv 31 (1f)", "recv 0 (00)", "recv 80 (50)", "recv 255 (ff)",
          "TELNET_SB 7", "recv 255 (ff)", "TELNET_SE", "done"},
         -1},
        {"iac iac is consumed", "a" + B({255, 255}) + "b", true, false, "ab", "", {"recv 255 (ff)", "done"}, -1},
        {"other command ends at once", B({255, 241}) + "x", true, false, "x", "", {"recv 241 (f1)", "done"}, -1},
        {"nul dropped", std::string("a\0b", 3), true, false, "ab", "", {}, -1},
        {"iac off: all but nul", "a" + B({255, 251, 1, 0}) + "b", false, false, "a" + B({255, 251, 1}) + "b", "",
         {}, -1},
    };
    for (const auto& c : cases) {
        // Whole, and one byte at a time: the state carries across blocks.
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bytewise ? " (bytewise)" : ""));
            TelnetParser p;
            TelnetOutput out = Parse(p, c.in, bytewise, c.iac, c.lineMode);
            EXPECT_EQ(out.display, c.display);
            EXPECT_EQ(out.replies, c.replies);
            EXPECT_EQ(out.traces, c.traces);
            EXPECT_EQ(out.localEcho, c.echo);
            // After each complete stream the parser is back in Data, so no command is left half
            // read.
            EXPECT_EQ(p.state, TelnetParser::Data);
        }
    }
}

// Only a request that changes an option's state is answered (RFC 1143):
// repeats of an agreed request get nothing, refusals are repeated, and
// switching off is acknowledged once.
TEST(TelnetParse, OnlyAChangeOfStateIsAnswered) {
    const std::string doEcho = B({255, 253, 1}), dontEcho = B({255, 254, 1});
    const std::string willEcho = B({255, 251, 1}), wontEcho = B({255, 252, 1});
    const std::string willSga = B({255, 251, 3}), do34 = B({255, 253, 34}), will31 = B({255, 251, 31});
    struct Case {
        const char* name;
        std::string in, replies;
        int echo;
    } cases[] = {
        {"DO ECHO repeated", doEcho + doEcho + doEcho, willEcho, 1},
        {"DONT before DO", dontEcho, "", -1},
        {"DO, DONT, DONT, DO", doEcho + dontEcho + dontEcho + doEcho, willEcho + wontEcho + willEcho, 1},
        {"WILL ECHO repeated", willEcho + willEcho, doEcho, 0},
        {"WILL, WONT, WONT, WILL", willEcho + wontEcho + wontEcho + willEcho, doEcho + dontEcho + doEcho, 0},
        {"WONT before WILL", wontEcho, "", -1},
        {"WILL SGA echoed back by the server", willSga + willSga + willSga, B({255, 253, 3}), -1},
        {"refused DO is refused each time", do34 + do34, B({255, 252, 34, 255, 252, 34}), -1},
        {"refused WILL is refused each time", will31 + will31, B({255, 254, 31, 255, 254, 31}), -1},
        {"the two sides are apart", doEcho + willEcho + doEcho + willEcho, willEcho + doEcho, 0},
    };
    // The cases show that acceptances are sent only when the state changes: three DO ECHO give one
    // WILL ECHO, and DO, DONT, DONT, DO give WILL, WONT, WILL. Refusals, by contrast, are sent
    // each time, as in WONT 34 twice.
    for (const auto& c : cases) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bytewise ? " (bytewise)" : ""));
            TelnetParser p;
            TelnetOutput out = Parse(p, c.in, bytewise);
            EXPECT_EQ(out.replies, c.replies);
            EXPECT_EQ(out.localEcho, c.echo);
        }
    }
    // A repeated request is still traced, as every request is.
    TelnetParser p;
    TelnetOutput out = Parse(p, doEcho + doEcho, false);
    // Both DO ECHO are traced though only the first is answered.
    EXPECT_EQ(std::count(out.traces.begin(), out.traces.end(), "TELNET_DO ECHO"), 2);
}

// Any split of a stream into blocks gives the same result as the whole.
TEST(TelnetParse, BlockBoundariesDoNotMatter) {
    // A fixed seed makes every run use the same 300 streams.
    std::mt19937 rng(1437);
    // The pool favours telnet command bytes, with 255 listed twice, so commands often straddle
    // block boundaries.
    const int pool[] = {255, 255, 251, 252, 253, 254, 250, 240, 24, 1, 3, 0, 'a', 'z', '\r'};
    for (int round = 0; round < 300; ++round) {
        std::string in;
        size_t len = rng() % 200;
        for (size_t i = 0; i < len; ++i)
            in.push_back(static_cast<char>(rng() % 3 ? pool[rng() % std::size(pool)] : rng() % 256));
        const auto* p = reinterpret_cast<const uint8_t*>(in.data());
        TelnetParser whole, split;
        TelnetOutput a, b;
        TelnetParse(whole, p, in.size(), true, false, a);
        for (size_t off = 0; off < in.size();) {
            // Blocks are 1 to 7 bytes long, the last one clipped to what is left.
            size_t n = std::min<size_t>(1 + rng() % 7, in.size() - off);
            TelnetParse(split, p + off, n, true, false, b);
            off += n;
        }
        ASSERT_EQ(a.display, b.display) << round;
        ASSERT_EQ(a.replies, b.replies) << round;
        ASSERT_EQ(a.traces, b.traces) << round;
        ASSERT_EQ(whole.state, split.state) << round;
    }
}

TEST(TelnetParse, HostPortField) {
    struct {
        const char* text;
        const char* host;
        uint16_t port;
    } cases[] = {{"board7:2323", "board7", 2323}, {"board7", "board7", 23}, {"board7:0x17", "board7", 23},
                 {"10.0.0.5:010", "10.0.0.5", 8}};
    for (const auto& c : cases) {
        std::string host;
        uint16_t port = 0;
        TelnetParseHostPort(c.text, &host, &port);
        EXPECT_EQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

class TelnetLive : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        g_cfg.TRACEFLAGS |= TRC_TELNET;
        CFG_SET_STRING(g_cfg.BACKENT_TELNET_SYS, "127.0.0.1");
        g_cfg.BACKEND = 2;
    }
    void TearDown() override {
        CloseTelnetConnection();
        CoreTest::TearDown();
    }
    FakeUi ui;
};

TEST_F(TelnetLive, NegotiatesAndSwitchesEcho) {
    TcpPeer server;
    g_cfg.BACKEND_TELNET_PORT = server.port;
    g_cfg.LOCALECHO = 1;
    ASSERT_EQ(TelnetOpen(), 1);
    ASSERT_TRUE(server.Accept());
    EXPECT_TRUE(TelnetUp());
    EXPECT_EQ(shell_getenv("TELNETBACKEND_IP").value_or(""), "127.0.0.1");
    EXPECT_EQ(shell_getenv("TELNETBACKEND_PORT").value_or(""), std::to_string(server.port));

    // The server sends WILL ECHO, WILL SGA, DO TERMTYPE and SB TERMTYPE SEND, then the prompt.
    server.Send(B({255, 251, 1, 255, 251, 3, 255, 253, 24, 255, 250, 24, 1, 255, 240}) + "login: ");
    // The client answers DO ECHO, DO SGA and WILL TERMTYPE, then TERMTYPE IS "vt100".
    std::string expect = B({255, 253, 1, 255, 253, 3, 255, 251, 24, 255, 250, 24, 0}) + "vt100" + B({255, 240});
    EXPECT_EQ(server.Read(expect.size()), expect);
    EXPECT_TRUE(WaitFor([&] { return ui.Console().find("login: ") != std::string::npos; }));
    // The server's WILL ECHO switches local echo off.
    EXPECT_EQ(g_cfg.LOCALECHO, 0);
    std::string trace = TraceText();
    for (const char* line : {"TELNET_WILL ECHO", "TELNET_WILL SUPPGOAHEAD", "TELNET_DO TERMTYPE", "TELNET_SB TERMTYPE",
                             "TERMTYPE = VT100", "TELNET_SE", "recv 251 (fb)", "done"})
        EXPECT_NE(trace.find(line), std::string::npos) << line;

    // DO ECHO from the server is answered with WILL ECHO and switches local echo back on.
    server.Send(B({255, 253, 1}));
    EXPECT_EQ(server.Read(3), B({255, 251, 1}));
    EXPECT_TRUE(WaitFor([] { return g_cfg.LOCALECHO == 1; }));

    // Data written goes out unchanged when line mode is off.
    TelnetWrite("ab", 2);
    EXPECT_EQ(server.Read(2), "ab");

    EXPECT_EQ(CloseTelnetConnection(), 1);
    EXPECT_FALSE(TelnetUp());
    EXPECT_EQ(server.ReadOnce(5000), "");  // the far end sees the close
    EXPECT_NE(TraceText().find("CloseTelnetConnection()"), std::string::npos);
}

TEST_F(TelnetLive, LineModeSendsTheEditedLineInOneSend) {
    TcpPeer server;
    g_cfg.BACKEND_TELNET_PORT = server.port;
    g_cfg.BACKEND_TELNET_LINEMODE = 1;
    ASSERT_EQ(TelnetOpen(), 1);
    ASSERT_TRUE(server.Accept());
    // In line mode nothing is sent while the line is typed; the backspace removes the second 's'
    // and the console erases it with " \b".
    for (char c : std::string("lss\b")) TelnetWrite(&c, 1);
    EXPECT_TRUE(server.Quiet(300));
    EXPECT_NE(ui.Console().find(" \b"), std::string::npos);
    TelnetWrite("\r", 1);
    // Carriage return sends the edited line "ls\r" in one send.
    EXPECT_EQ(server.ReadOnce(), "ls\r");

    // A full buffer is sent as it is; nothing typed is lost.
    std::string longLine(300, 'x');
    TelnetWrite(longLine.data(), longLine.size());
    // 300 characters overflow the line buffer: the first 256 go out at once, and 300 - 256 = 44
    // stay until the newline sends them as 45 bytes.
    EXPECT_EQ(server.Read(256), std::string(256, 'x'));
    EXPECT_TRUE(server.Quiet(200));
    TelnetWrite("\n", 1);
    EXPECT_EQ(server.Read(45), std::string(44, 'x') + "\n");
}

TEST_F(TelnetLive, AutoRestartReconnectsAndRerunsStartScriptOnlyWhenAsked) {
    // The restart is run once with RUN_STARTSCRIPT_ON_RESTART unset and once with it set to TRUE.
    for (bool rerun : {false, true}) {
        SCOPED_TRACE(rerun ? "RUN_STARTSCRIPT_ON_RESTART=TRUE" : "unset");
        ui.Reset();
        shell_setenv("RUN_STARTSCRIPT_ON_RESTART", rerun ? "TRUE" : "");
        CFG_SET_STRING(g_cfg.STARTUP_SCRIPT, "start.scr");
        g_cfg.BACKEND_TELNET_AUTORESTART = 1;
        auto server = std::make_unique<TcpPeer>();
        uint16_t port = server->port;
        g_cfg.BACKEND_TELNET_PORT = port;
        ASSERT_EQ(TelnetOpen(), 1);
        ASSERT_TRUE(server->Accept());

        // The server goes away entirely, then comes back on the same port.
        server.reset();
        const std::string retry = "Remote connection dropped, retrying connection...\r\n";
        ASSERT_TRUE(WaitFor([&] { return ui.Console().find(retry) != std::string::npos; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        // The new peer binds the same port, so the client's retries reach it.
        TcpPeer back(port);
        ASSERT_EQ(back.port, port);
        ASSERT_TRUE(back.Accept(20000));
        ASSERT_TRUE(WaitFor([] { return TelnetUp(); }));
        back.Send("again");
        ASSERT_TRUE(WaitFor([&] { return ui.Console().find("again") != std::string::npos; }));

        std::string console = ui.Console();
        // The retry message appears once, however many retries the client makes.
        EXPECT_EQ(console.find(retry), console.rfind(retry));  // printed once
        EXPECT_EQ(console.find("Re-running startup script...\r\n") != std::string::npos, rerun);
        EXPECT_NE(TraceText().find("Telnet connection restart"), std::string::npos);
        CloseTelnetConnection();
    }
    shell_setenv("RUN_STARTSCRIPT_ON_RESTART", "");
}

TEST_F(TelnetLive, DropWithoutAutoRestartAsksAndReconnectsOnYes) {
    TcpPeer server;
    g_cfg.BACKEND_TELNET_PORT = server.port;
    ASSERT_EQ(TelnetOpen(), 1);
    ASSERT_TRUE(server.Accept());
    // Answers are queued before the drop: OK for the closing box, then YES for the reconnect
    // question.
    ui.Answer(IDOK);
    ui.Answer(IDYES);
    server.Drop();
    // The YES answer makes the client connect again to the same listener.
    ASSERT_TRUE(server.Accept());
    auto boxes = ui.Boxes();
    ASSERT_GE(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, "Telnet client closing");
    EXPECT_EQ(boxes[0].text, "The other end has dropped the connection\n");
    EXPECT_EQ(boxes[1].text, "Want to reconnect?");
    server.Send("back");
    EXPECT_TRUE(WaitFor([&] { return ui.Console().find("back") != std::string::npos; }));
}

TEST_F(TelnetLive, RefusedFirstConnectionReportsAndLeavesNoBackend) {
    // FreeTcpPort gives a port with no listener, so the connect is refused.
    g_cfg.BACKEND_TELNET_PORT = FreeTcpPort();
    EXPECT_EQ(TelnetOpen(), 1);
    // TelnetOpen still returns 1, but the refused first connect leaves BACKEND at 0, the link down
    // and one error box.
    EXPECT_EQ(g_cfg.BACKEND, 0);
    EXPECT_FALSE(TelnetUp());
    auto boxes = ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].title.find("ERROR (telnetc"), std::string::npos);
    EXPECT_NE(boxes[0].title.find("connect failed"), std::string::npos);
}

TEST_F(TelnetLive, BusyboxTelnetdRunsATypedCommand) {
    std::string busybox = ProcFindOnPath("busybox");
    // The test is skipped when busybox is missing or its telnetd applet prints no usage text.
    if (busybox.empty() || [&] { auto r = RunProgram(busybox, {"telnetd", "--help"}); return (r.out + r.err).find("Usage") == std::string::npos; }())
        GTEST_SKIP() << "busybox telnetd not installed";
    uint16_t port = FreeTcpPort();
    // -F keeps telnetd in the foreground, -b and -p set the address and port, and -l runs /bin/sh
    // as the login program.
    Proc daemon(busybox, {"telnetd", "-F", "-b", "127.0.0.1", "-p", std::to_string(port), "-l", "/bin/sh"});
    // Each probe connection is closed at once; success only shows the daemon is accepting.
    ASSERT_TRUE(WaitFor([&] {
        in_addr a{};
        inet_pton(AF_INET, "127.0.0.1", &a);
        int fd = NetConnectTcp(NetAddress(a, port), 500);
        if (fd < 0) return false;
        NetClose(fd);
        return true;
    }));
    g_cfg.BACKEND_TELNET_PORT = port;
    ASSERT_EQ(TelnetOpen(), 1);
    ASSERT_TRUE(TelnetUp());
    // The shell expands $((40+2)), so "ox42" shows up only if the command really ran, not from the
    // echo of the typed line.
    const char* cmd = "echo ox$((40+2))\r";
    TelnetWrite(cmd, strlen(cmd));
    EXPECT_TRUE(WaitFor([&] { return ui.Console().find("ox42") != std::string::npos; }, 15000)) << ui.Console();
    EXPECT_NE(TraceText().find("TELNET_WILL ECHO"), std::string::npos);
}

}  // namespace
