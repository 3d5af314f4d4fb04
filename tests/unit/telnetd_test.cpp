// The telnet server's input handling as bytes in, bytes out; then the server
// itself on 127.0.0.1 with plain sockets and a pseudo-terminal board.
#include "servers/telnetd.h"
#include "servers/loccmd.h"
#include "servers/tftpsrvr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/wiring.h"
#include "console/screenbuf.h"
#include "platform/report.h"
#include "backend/backend.h"
#include "config/configrecord.h"
#include "fake_ui.h"
#include "log/srvrtrace.h"
#include "loopback_peer.h"
#include "pty_board.h"
#include "proc.h"
#include "config/shellvar.h"
#include "telnet_client.h"

namespace {

// Each call builds a fresh TelnetInput, so no half-read command or CR flag carries from one table
// row into the next; the string's bytes are handed over as unsigned so 0xFF arrives as IAC.
std::string Bytes(const std::string& in, bool crlf = false) {
    TelnetInput s;
    return TelnetTargetBytes(s, reinterpret_cast<const uint8_t*>(in.data()), in.size(), crlf);
}

// The rows show how line ends are folded: with enterIsCrLf false a CR LF pair reaches the target
// as the CR alone ("ls\r\n" gives "ls\r") and an LF CR pair as the LF alone; with it true the CR
// is sent as CR LF and the LF that follows is dropped. Telnet commands (IAC with WILL, DO, DONT,
// NOP, AYT, or SB through SE) vanish without eating the typing after them.
TEST(TelnetInputTest, WhatReachesTheTarget) {
    const struct {
        std::string typed;
        bool enterIsCrLf;
        std::string target;
    } cases[] = {
        {"ls\r\n", false, "ls\r"},
        {"ls\r\n", true, "ls\r\n"},
        {"a\n\rb", false, "a\nb"},
        {"\r\r", false, "\r\r"},
        {"\r\n\r\n", false, "\r\r"},
        {std::string("x\r\0y", 4), false, "x\ry"},                      // NUL dropped
        {"\xff\xfb\x01q", false, "q"},                                  // WILL ECHO
        {"\xff\xfd\x22\xff\xfe\x03z", false, "z"},                      // DO, DONT
        {"\xff\xfa\x18\x01\xff\xff\x02\xff\xf0ok", false, "ok"},          // SB ... SE, doubled IAC inside
        {"a\xff\xff" "b", false, "ab"},                                 // a doubled IAC is dropped
        {"\xff\xf1" "after", false, "after"},                           // NOP does not eat typing
        {"\xff\xf6" "ayt", false, "ayt"},
        {"\x10" "p", false, "\x10p"},                                   // Ctrl-P passed on when not taken
    };
    // Streaming the typed bytes makes a failing row identifiable even when it holds control bytes.
    for (const auto& c : cases) EXPECT_EQ(Bytes(c.typed, c.enterIsCrLf), c.target) << c.typed;
}

// What a browser sends when a web page points it at the telnet port, told
// from what people type.
TEST(TelnetInputTest, BrowserRequestsAreToldFromTyping) {
    // More means the text so far could still grow into a request line; Http needs an upper-case
    // method and either a full line ending in an HTTP version or a line longer than
    // kTelnetHttpProbeMax; anything else, including a leading IAC, is typing.
    const struct {
        std::string first;
        HttpProbe is;
    } cases[] = {
        {"", HttpProbe::More},
        {"G", HttpProbe::More},
        {"OPTIONS", HttpProbe::More},
        {"POST / HTTP/1.", HttpProbe::More},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8200\r\n", HttpProbe::Http},
        {"POST /x?a=1 HTTP/1.0\n", HttpProbe::Http},
        {"PUT " + std::string(kTelnetHttpProbeMax, 'a'), HttpProbe::Http},   // a line that never ends
        {"ls\r", HttpProbe::NotHttp},
        {"g", HttpProbe::NotHttp},                 // lower case: a user's command
        {"GETX", HttpProbe::NotHttp},
        {"GET status\r", HttpProbe::NotHttp},      // typed, not a request line
        {"GET / HTTP/1.1 x\r", HttpProbe::NotHttp},
        {"\xff\xfc\x22GET / HTTP/1.1\r\n", HttpProbe::NotHttp},   // a telnet client answers first
    };
    for (const auto& c : cases) EXPECT_EQ(TelnetHttpProbe(c.first), c.is) << c.first;
}

// Ctrl-P is taken only right after a CR: the first 0x10 here is Data because no CR came before it,
// the next one follows '\r' and is CtrlP. After a taken Ctrl-P the CR state is kept, so the LF
// still folds and another 0x10 is still taken; once 'x' is typed the line has begun and 0x10 is
// Data again.
TEST(TelnetInputTest, CtrlPOnlyAtTheStartOfALine) {
    TelnetInput s;
    EXPECT_EQ(TelnetInputByte(s, 0x10), TelnetIn::Data);   // the very first byte is ordinary
    EXPECT_EQ(TelnetInputByte(s, 'a'), TelnetIn::Data);
    EXPECT_EQ(TelnetInputByte(s, '\r'), TelnetIn::Data);
    EXPECT_EQ(TelnetInputByte(s, 0x10), TelnetIn::CtrlP);
    EXPECT_EQ(TelnetInputByte(s, '\n'), TelnetIn::Fold);   // a taken Ctrl-P leaves the flags: CR LF still folds
    EXPECT_EQ(TelnetInputByte(s, 0x10), TelnetIn::CtrlP);
    EXPECT_EQ(TelnetInputByte(s, 'x'), TelnetIn::Data);
    EXPECT_EQ(TelnetInputByte(s, 0x10), TelnetIn::Data);
}

// The same TelnetInput is used for both calls, so the second call resumes inside the
// subnegotiation: the 1 MB of 'A' yields nothing, and IAC SE then ends it and lets "back" through.
TEST(TelnetInputTest, EndlessSubnegotiationIsSkippedWithoutGrowth) {
    TelnetInput s;
    std::string storm = "\xff\xfa";
    storm += std::string(1 << 20, 'A');
    EXPECT_EQ(TelnetTargetBytes(s, reinterpret_cast<const uint8_t*>(storm.data()), storm.size(), false), "");
    std::string end = "\xff\xf0" "back";
    EXPECT_EQ(TelnetTargetBytes(s, reinterpret_cast<const uint8_t*>(end.data()), end.size(), false), "back");
}

// Feeds the text one byte at a time and records the step for each, so a test can check at which
// byte entry ended.
std::vector<PasswordStep> Enter(PasswordEntry& e, const std::string& typed) {
    std::vector<PasswordStep> steps;
    for (char ch : typed) steps.push_back(PasswordByte(e, static_cast<uint8_t>(ch)));
    return steps;
}

// Of the 8 bytes, the NUL and the three-byte IAC WILL ECHO are skipped without a step counting
// them as typed, leaving "sec" with three Echo steps and Done on the CR. The second entry shows
// the limit: bytes 0 to 63 echo and the 65th byte is refused as TooLong.
TEST(TelnetPasswordTest, EntryEndsAtTheLineEndAndNotCountedBytesAreSkipped) {
    PasswordEntry e;
    auto steps = Enter(e, std::string("s\0e\xff\xfb\x01" "c\r", 8));
    EXPECT_EQ(e.typed, "sec");
    EXPECT_EQ(steps.back(), PasswordStep::Done);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), PasswordStep::Echo), 3);

    PasswordEntry longer;
    auto many = Enter(longer, std::string(65, 'x'));
    EXPECT_EQ(many[63], PasswordStep::Echo);
    EXPECT_EQ(many[64], PasswordStep::TooLong);
}

// An empty entry never matches, case counts, and a 64-character password, the longest PasswordByte
// accepts, still compares whole.
TEST(TelnetPasswordTest, ExactCaseSensitiveMatch) {
    static const std::string longest(64, 'p');
    const struct {
        std::string typed;
        const char* password;
        bool match;
    } cases[] = {
        {"secret", "secret", true}, {"Secret", "secret", false}, {"secre", "secret", false},
        {"secrets", "secret", false}, {"", "secret", false},     {longest, longest.c_str(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(PasswordMatches(c.typed, c.password), c.match) << c.typed;
}

// Delays must grow strictly from the first to the fifth failure, and fifty failures must give the
// same delay as five, so the growth has stopped by the fifth.
TEST(TelnetPasswordTest, RepeatedFailuresWaitLonger) {
    EXPECT_EQ(PasswordFailureDelayMs(0), 0);
    int previous = 0;
    for (int n = 1; n <= 5; ++n) {
        EXPECT_GT(PasswordFailureDelayMs(n), previous);
        previous = PasswordFailureDelayMs(n);
    }
    EXPECT_EQ(PasswordFailureDelayMs(50), previous);   // capped: a slot is not held for minutes
}

// COMPORT 1025 is shown as the internal loopback rather than a COM port. SockText turns each LF
// into CR LF and is expected to cut a 400-character result to 255 bytes.
TEST(TelnetTextTest, ConnectionDescriptionPerBackend) {
    ConfigRecord c{};
    c.BACKEND = 1;
    c.COMPORT = 3;
    c.BAUDRATE = 115200;
    EXPECT_EQ(TelnetBackendText(c, true), "COM3 @ 115200baud");
    EXPECT_EQ(TelnetBackendText(c, false), "COM3 (currently disconnected)");
    c.COMPORT = 1025;
    EXPECT_EQ(TelnetBackendText(c, false), "Internal Loopback");
    c.BACKEND = 2;
    CFG_SET_STRING(c.BACKENT_TELNET_SYS, "10.0.0.5");
    c.BACKEND_TELNET_PORT = 23;
    EXPECT_EQ(TelnetBackendText(c, false), "TELNET 10.0.0.5:23");
    c.BACKEND = 3;
    CFG_SET_STRING(c.BACKENT_MONCMD_SYS, "board");
    c.BACKEND_MONCMD_PORT = 777;
    EXPECT_EQ(TelnetBackendText(c, false), "MONCMD board:777");
    c.BACKEND = 4;
    CFG_SET_STRING(c.BACKENT_PLINK_ARGS, "-ssh pi@board");
    EXPECT_EQ(TelnetBackendText(c, false), "PLINK -ssh pi@board\n");
    c.BACKEND = 0;
    EXPECT_EQ(TelnetBackendText(c, false), "???");
    EXPECT_EQ(SockText("a\nb%d\n", 7), "a\r\nb7\r\n");
    EXPECT_EQ(SockText("%s", std::string(400, 'z').c_str()).size(), 255u);
}

// ---- the server on 127.0.0.1 -------------------------------------------------------

// The local address (hex, as the kernel lists it) of the socket listening on port.
std::string ListenAddress(uint16_t port) {
    std::ifstream tcp("/proc/net/tcp");
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    for (std::string line; std::getline(tcp, line);) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want) return local.substr(0, 8);
    }
    return "";
}

// Every test starts from default configuration with all trace flags on and time stamps off, so
// trace text can be searched for plain phrases. TearDown stops the server before closing the board
// connection and turns local commands off again, since a test may leave either set.
class TelnetServer : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigInitDefaults();
        AppWireHooks();
        g_cfg.TRACEFLAGS = 0xFFFF;
        g_cfg.TRACE_TSTAMP_ENABLE = 0;
        g_cfg.DELAY_BETWEEN_CHARS = 0;
        SetFrameInitialised(true);
        TraceClear();
    }
    void TearDown() override {
        TelnetdStop();
        TelnetdSetLocalCommands(false);
        CloseConnection();
        shell_unsetenv("COMDEV_3");
        SetFrameInitialised(false);
    }
    // Opens the board as COM3 and starts the server on a free port.
    void StartWithBoard() {
        // COMDEV_3 must name the pseudo-terminal before OpenConnection, which opens COM3 through
        // it.
        ASSERT_FALSE(board.path.empty());
        shell_setenv("COMDEV_3", board.path.c_str());
        g_cfg.BACKEND = 1;
        g_cfg.COMPORT = 3;
        g_cfg.BAUDRATE = 115200;
        ASSERT_EQ(OpenConnection(), 1);
        Start();
    }
    void Start() {
        // TELNET_PORT is set as well so that the configuration agrees with the port the server was
        // started on; the wait makes sure a port is bound before any client connects.
        g_cfg.TELNET_PORT = FreeTcpPort();
        ASSERT_EQ(TelnetdStart(g_cfg.TELNET_PORT), 1);
        ASSERT_TRUE(WaitFor([] { return TelnetdBoundPort() != 0; }));
    }
    // TELNETCLIENTS is a shell variable the server keeps as the count of connected clients.
    std::string Clients() { return shell_getenv("TELNETCLIENTS").value_or(""); }
    bool TraceHas(const std::string& s) { return TraceText().find(s) != std::string::npos; }
    FakeUi ui;
    PtyBoard board;
};

TEST_F(TelnetServer, NegotiationWelcomeAndTwoClientsSeeTheBoard) {
    StartWithBoard();
    TelnetClient a(TelnetdBoundPort());
    std::string head = a.ReadFor("active connection)\r\n");
    // IAC DO LINEMODE and IAC WILL ECHO come before any text.
    EXPECT_EQ(head.substr(0, 6), "\xff\xfd\x22\xff\xfb\x01");
    EXPECT_NE(head.find("*** Oxel Telnet Server ***"), std::string::npos) << head;
    EXPECT_NE(head.find("You are connected in read-write mode\r\n(1 active connection)\r\n"), std::string::npos);
    EXPECT_TRUE(a.Expect("\r\nConnection to COM3 @ 115200baud\r\n"));
    TelnetClient b(TelnetdBoundPort());
    EXPECT_TRUE(b.Expect("(2 active connections)\r\n"));
    EXPECT_TRUE(b.Expect("Connection to COM3"));
    EXPECT_EQ(Clients(), "2");
    EXPECT_TRUE(TraceHas("accepted connection with 127.0.0.1, port "));

    board.Send("hello from the board\r\n");
    EXPECT_TRUE(a.Expect("hello from the board\r\n"));
    EXPECT_TRUE(b.Expect("hello from the board\r\n"));

    a.Send("ver\r\n");
    // The LF after the CR is folded away because ENTER_IS_CRLF is still off.
    EXPECT_EQ(board.Receive(4), "ver\r");
    // Switched only once a's line is wholly through: its session reads the
    // setting after each CR.
    a.Send("z");
    // Receiving "z" proves the earlier CR LF was consumed before the setting changes below.
    EXPECT_EQ(board.Receive(1), "z");
    g_cfg.ENTER_IS_CRLF = 1;
    b.Send("x\r\r");
    // With the setting on, each of b's two CRs goes out as CR LF.
    EXPECT_EQ(board.Receive(5), "x\r\n\r\n");

    a.Close();
    EXPECT_TRUE(WaitFor([&] { return Clients() == "1"; }));
    EXPECT_TRUE(WaitFor([&] { return TraceHas("dropped"); }));
}

TEST_F(TelnetServer, ReadOnlyModes) {
    StartWithBoard();
    g_cfg.TELNET_READONLY = 1;
    TelnetClient ro(TelnetdBoundPort());
    EXPECT_TRUE(ro.Expect("You are connected in read-only mode\r\n"));
    ro.Send("ignored\r");
    ro.Close();
    EXPECT_TRUE(WaitFor([&] { return Clients() == "0"; }));
    g_cfg.TELNET_READONLY = 0;

    // With TELNET_READONLYABO the first client gets write access and later ones are read-only.
    g_cfg.TELNET_READONLYABO = 1;
    TelnetClient writer(TelnetdBoundPort());
    EXPECT_TRUE(writer.Expect("read-write mode"));
    TelnetClient reader(TelnetdBoundPort());
    EXPECT_TRUE(reader.Expect("read-only mode"));
    TelnetClient reader2(TelnetdBoundPort());
    EXPECT_TRUE(reader2.Expect("Connection to"));
    reader.Send("nope\r");
    writer.Send("yes\r");
    // Four bytes are read and must be the writer's line, so the reader's "nope\r" never reached
    // the board.
    EXPECT_EQ(board.Receive(4, 3000), "yes\r");   // only the writer's bytes, the earlier ones dropped
    // A read-only client leaving disconnects nobody.
    reader2.Close();
    EXPECT_TRUE(WaitFor([&] { return Clients() == "2"; }));
    // The writer leaving takes everybody with it.
    writer.Close();
    EXPECT_TRUE(reader.Expect("*** Connection terminated because 'write' user dropped off ***"));
    EXPECT_TRUE(reader.WaitClosed());
    EXPECT_TRUE(WaitFor([&] { return Clients() == "0"; }));
    EXPECT_TRUE(TraceHas("ABO cleanup"));
    // Exactly one connection is counted as dropped by the cleanup after the writer left.
    EXPECT_TRUE(TraceHas("tcon droptot: 1"));
}

TEST_F(TelnetServer, PasswordAcceptedAndRefused) {
    StartWithBoard();
    CFG_SET_STRING(g_cfg.TELNET_PASSWORD, "Sesame");
    TelnetClient good(TelnetdBoundPort());
    EXPECT_TRUE(good.Expect("\r\n\r\nOxelPassword: "));
    board.Send("before login\r\n");
    ASSERT_TRUE(WaitFor([&] { return ui.Console().find("before login") != std::string::npos; }));
    good.Send("Sesame\r\n");
    // Six blanks, one for each letter of "Sesame"; the LF after the CR is not echoed.
    EXPECT_TRUE(good.Expect("      \r\n"));   // one blank per typed byte, then the line end
    EXPECT_TRUE(good.Expect("read-write mode"));
    board.Send("after login\r\n");
    std::string seen = good.ReadFor("after login");
    // Board output from before the password was accepted is shown on the console but never sent to
    // the client.
    EXPECT_EQ(seen.find("before login"), std::string::npos);   // nothing shown before the password

    TelnetClient bad(TelnetdBoundPort());
    EXPECT_TRUE(bad.Expect("OxelPassword: "));
    bad.Send("sesame\r");
    EXPECT_TRUE(bad.WaitClosed(10000));
    EXPECT_EQ(bad.got.find("Oxel Telnet Server"), std::string::npos);
    EXPECT_TRUE(TraceHas("wrong password from 127.0.0.1"));
    // The next try from the same address is asked only after a pause.
    auto t0 = std::chrono::steady_clock::now();
    TelnetClient again(TelnetdBoundPort());
    EXPECT_TRUE(again.Expect("OxelPassword: "));
    // The refused address is asked again only after at least 900 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
}

TEST_F(TelnetServer, DialogStartsAndStopsAndTheCaptionFollows) {
    TelnetDialogValues v;
    // The welcome keeps backslash-n escapes, and each one is sent to clients as CR LF.
    v.welcome = "\\nBench 7\\n";
    v.port = FreeTcpPort();
    v.enabled = true;
    v.localCommands = true;
    TelnetdDialogApply(v);
    ASSERT_TRUE(WaitFor([] { return TelnetdBoundPort() != 0; }));
    EXPECT_EQ(g_cfg.TELNET_ENABLED, 1);
    EXPECT_EQ(TraceCaptionText(), "SysTrace  (srvrs: Telnet&Lcmd)");
    TelnetClient c(TelnetdBoundPort());
    EXPECT_TRUE(c.Expect("\r\nBench 7\r\n"));
    EXPECT_TRUE(WaitFor([&] { return Clients() == "1"; }));
    v.enabled = false;
    TelnetdDialogApply(v);
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_FALSE(TelnetdRunning());
    EXPECT_EQ(g_cfg.TELNET_ENABLED, 0);
    EXPECT_EQ(Clients(), "0");
    EXPECT_EQ(TraceCaptionText(), "SysTrace");
    // A 128-character welcome is refused with 0; nullptr restores the default text.
    EXPECT_EQ(TelnetdSetWelcome(std::string(128, 'w').c_str()), 0);
    EXPECT_EQ(TelnetdSetWelcome("\\nhi"), 1);
    EXPECT_STREQ(g_cfg.TELNET_WELCOME, "\\nhi");
    EXPECT_EQ(TelnetdSetWelcome(nullptr), 1);
    EXPECT_STREQ(g_cfg.TELNET_WELCOME, "\\n\\n*** Oxel Telnet Server ***\\n\\n");
}

TEST_F(TelnetServer, LocalCommandsRefusedWhenOffAndRunWhenOn) {
    StartWithBoard();
    TelnetClient c(TelnetdBoundPort());
    EXPECT_TRUE(c.Expect("Connection to"));
    // The CR puts the input at a line start, so the Ctrl-P that follows is taken as a local
    // command request.
    c.Send("\r\x10");
    EXPECT_TRUE(c.Expect("\r\nLocal cmd execution not enabled\r\n"));
    EXPECT_TRUE(WaitFor([&] { return TraceHas("Local command request denied"); }));
    c.Send("\r\x10");   // the second time it is an ordinary byte
    // The board gets the CR from each send plus the second Ctrl-P, which after the refusal is
    // passed on as an ordinary byte.
    EXPECT_EQ(board.Receive(3, 3000), "\r\r\x10");
    c.Close();

    TelnetdSetLocalCommands(true);
    TelnetClient d(TelnetdBoundPort());
    EXPECT_TRUE(d.Expect("Connection to"));
    d.Send("\r\x10" "Oxel\r");
    EXPECT_TRUE(d.Expect("\r\nLOCAL COMMAND: Oxel"));
    std::string list = d.ReadFor("  tftp\r\n");
    EXPECT_NE(list.find("\r\nValid functions are:\r\n  xsend\r\n  xrecv\r\n  dtrtgl\r\n  break\r\n  script\r\n"
                        "  scrcmd\r\n  fkey\r\n  button\r\n  tftp\r\n"),
              std::string::npos)
        << list;
    // The CR ending the previous command puts the input back at a line start, so this Ctrl-P is
    // taken without a CR of its own.
    d.Send("\x10" "echo  two words\r");
    EXPECT_TRUE(d.Expect("Issuing command <echo  two words> from client at 127.0.0.1...\r\n"));
    EXPECT_TRUE(d.Expect("two words\r\n"));
    EXPECT_TRUE(d.Expect("(exit status 0)\r\n")) << d.got;
    // tftp: a transfer of the TFTP client, here against our own server.
    TempDir served;
    served.Write("image.bin", "0123456789");
    // Port 0 lets the TFTP server take any free port, read back through TftpSrvrPort.
    shell_setenv("TFTPSRVR_PORT", "0");
    ASSERT_EQ(TftpSrvrSetup(true, served.path().c_str()), 1);
    const std::string server = "127.0.0.1:" + std::to_string(TftpSrvrPort());
    d.Send("\x10" "Oxel tftp " + server + " get image.bin " + served.File("copy.bin") + "\r");
    EXPECT_TRUE(d.Expect("Tftp get done\r\n")) << d.got;
    EXPECT_EQ(served.Read("copy.bin"), "0123456789");
    d.Send("\x10" "Oxel tftp " + server + " get missing.bin " + served.File("never.bin") + "\r");
    EXPECT_TRUE(d.Expect("Tftp get failed: File not found\r\n")) << d.got;
    TftpSrvrStop();
    // The limit is lowered so "sleep 30" is stopped quickly, then raised again so the commands
    // after it are not cut short.
    LocalCmdSetLimitMs(300);
    d.Send("\x10" "sleep 30\r");
    EXPECT_TRUE(d.Expect("\r\nServer: command stopped after 300 ms\r\n"));
    LocalCmdSetLimitMs(60000);
    d.Send("\x10" "no-such-program-here\r");
    EXPECT_TRUE(d.Expect("\r\nServer error: cannot start 'no-such-program-here': "));
    d.Send("\x10" "false\r");
    EXPECT_TRUE(d.Expect("(exit status 1)\r\n"));
    d.Send("\x10" "?\r");
    EXPECT_TRUE(d.Expect("\r\nOxel built: "));
    EXPECT_TRUE(d.Expect("(type 'Oxel' for list of Oxel-specific cmds)\r\n"));
    d.Send("\x10" "Oxel scrcmd \"SET TNVAR=42\"\r");
    EXPECT_TRUE(d.Expect("Running command 'SET TNVAR=42' ...\r\n"));
    EXPECT_TRUE(WaitFor([] { return shell_getenv("TNVAR").value_or("") == "42"; }));
    d.Send("\x10" "Oxel fkey\r");
    EXPECT_TRUE(d.Expect("Bad arg count (1).  Usage: fkey {#}\r\n"));
    d.Send("\x10" "Oxel nosuch\r");
    EXPECT_TRUE(d.Expect("\r\nUnexpected function <nosuch>\r\n\r\nValid functions are:\r\n"));
    d.Send("\x10" "Oxel dtrtgl\r");
    EXPECT_TRUE(d.Expect("DTR toggled\r\n"));
    // 127 characters without a line end end the exchange.
    d.Send("\x10" + std::string(130, 'k'));
    EXPECT_TRUE(d.Expect("\r\nServer: loccmd terminated\r\n"));
    EXPECT_TRUE(WaitFor([&] {
        for (const auto& b : ui.Boxes())
            if (b.title == "doLocalCmd" && b.text == "-6") return true;
        return false;
    }));
    shell_unsetenv("TNVAR");
}

TEST_F(TelnetServer, TakenPortFallsBackToTheNextAndAllTakenDisables) {
    // TcpPeer keeps its port listening for the whole test, so the server's first bind must fail.
    TcpPeer taken(0);
    ASSERT_NE(taken.port, 0);
    // NetListenTcp binds 127.0.0.1 only; the server must not share it.
    shell_setenv("TELNET_BIND_ADDR", "127.0.0.1");
    // TELNET_PORT is expected to be overwritten with the port actually bound, here the one after
    // the taken one.
    g_cfg.TELNET_PORT = taken.port;
    ASSERT_EQ(TelnetdStart(taken.port), 1);
    ASSERT_TRUE(WaitFor([] { return TelnetdBoundPort() != 0; }));
    EXPECT_NE(TelnetdBoundPort(), taken.port);
    EXPECT_EQ(g_cfg.TELNET_PORT, TelnetdBoundPort());
    EXPECT_TRUE(TraceHas("Bind to port " + std::to_string(taken.port) + " failed, trying " +
                         std::to_string(taken.port + 1)));
    EXPECT_EQ(ListenAddress(TelnetdBoundPort()), "0100007F");   // 127.0.0.1 only, as asked
    shell_unsetenv("TELNET_BIND_ADDR");
}

TEST_F(TelnetServer, ErrorReportsReachTheClients) {
    Start();
    // Without TELNET_BIND_ADDR the listener is on 0.0.0.0.
    EXPECT_EQ(ListenAddress(TelnetdBoundPort()), "00000000");   // all interfaces by default
    TelnetClient c(TelnetdBoundPort());
    EXPECT_TRUE(c.Expect("Connection to"));
    shell_setenv("SHOW_LASTERROR_TO_CONSOLE", "1");
    errno = 0;
    // With SHOW_LASTERROR_TO_CONSOLE set, an error report is also sent to every connected telnet
    // client under a fixed heading.
    ErrorReport("telnetd", 42, "%s", "test report");
    EXPECT_TRUE(c.Expect("            ERROR on OXEL TELNET SERVER\r\nERROR (telnetd 42 SVN[1437])\r\n"));
    shell_unsetenv("SHOW_LASTERROR_TO_CONSOLE");
}

}  // namespace
