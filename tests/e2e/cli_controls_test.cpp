// The live controls of oxel-cli: the test is the terminal (a pseudo-terminal
// around the program) and a second pseudo-terminal is the board.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cli_terminal.h"
#include "proc.h"
#include "pty_board.h"

namespace {

TEST(CliControls, HelpListsEveryControl) {
    Session s;
    s.term->Type("\x1d?");
    ASSERT_TRUE(s.term->Expect("F1-F12 run the function keys.\n")) << s.term->Pending();
    s.term->Type("\x1dq");
    EXPECT_EQ(s.term->WaitExit(15000), 0);
}

TEST(CliControls, BaudRateUpDownAndTypedReachTheLine) {
    Session s;
    ASSERT_EQ(s.board.LineRate(), 115200u);
    ASSERT_TRUE(s.Control("-", "Baud rate 57600")) << s.term->Pending();
    EXPECT_EQ(s.board.LineRate(), 57600u);
    ASSERT_TRUE(s.Control("+", "Baud rate 115200")) << s.term->Pending();
    EXPECT_EQ(s.board.LineRate(), 115200u);
    s.term->Type("\x1d" "B9600\r");
    ASSERT_TRUE(s.term->Expect("[oxel] Baud rate 9600\n")) << s.term->Pending();
    EXPECT_EQ(s.board.LineRate(), 9600u);
    s.term->Type("\x1d" "Bfast\r");
    ASSERT_TRUE(s.term->Expect("[oxel] Baud rate unchanged: not a rate\n")) << s.term->Pending();
    EXPECT_EQ(s.board.LineRate(), 9600u);
}

TEST(CliControls, HexViewShowsTheBoardsBytesInHex) {
    Session s;
    ASSERT_TRUE(s.Control("h", "Hex view all bytes")) << s.term->Pending();
    s.board.Send("AZ");
    EXPECT_TRUE(s.term->Expect("415a")) << s.term->Pending();
    ASSERT_TRUE(s.Control("h", "Hex view all but CR and LF"));
    ASSERT_TRUE(s.Control("h", "Hex view non-printables only"));
    ASSERT_TRUE(s.Control("h", "Hex view off"));
    s.board.Send("plain\n");
    EXPECT_TRUE(s.term->Expect("plain\n")) << s.term->Pending();
}

TEST(CliControls, LoggingTimeStampsBreakClearAndTheWrongKey) {
    TempDir logs;
    const std::string log = logs.File("board.log");
    logs.Write("board.log", "");
    Session s("LOGGING_FILENAME \"" + log + "\"\nLOGGING_NOWARNING TRUE\n");
    ASSERT_TRUE(s.Control("l", "Logging on: " + log)) << s.term->Pending();
    s.board.Send("into the log\n");
    ASSERT_TRUE(s.term->Expect("into the log\n"));
    ASSERT_TRUE(s.Control("l", "Logging off")) << s.term->Pending();
    EXPECT_NE(logs.Read("board.log").find("into the log"), std::string::npos);
    ASSERT_TRUE(s.Control("t", "Time stamps: time with milliseconds")) << s.term->Pending();
    ASSERT_TRUE(s.Control("t", "Time stamps: time since the previous line")) << s.term->Pending();
    ASSERT_TRUE(s.Control("t", "Time stamps off")) << s.term->Pending();
    ASSERT_TRUE(s.Control("b", "Break sent")) << s.term->Pending();
    ASSERT_TRUE(s.Control("c", "Screen cleared")) << s.term->Pending();
    ASSERT_TRUE(s.Control("%", "Unknown control; Ctrl-] ? lists them")) << s.term->Pending();
    // Typing still reaches the board after the controls.
    s.term->Type("ok\r");
    EXPECT_TRUE(s.board.Expect("ok\r")) << s.board.got;
}

TEST(CliControls, RunAndHaltAScriptAndPressAButton) {
    Session s;
    s.home.Write("wait.scr", "ECHO waiting\nRECV -t 60 \"never\"\nECHO not reached\n");
    s.term->Type("\x1d" "r" + s.home.File("wait.scr") + "\r");
    ASSERT_TRUE(s.term->Expect("[oxel] Script " + s.home.File("wait.scr") + " started\n")) << s.term->Pending();
    ASSERT_TRUE(s.term->Shown("waiting\n")) << s.term->Pending();
    ASSERT_TRUE(s.Control("s", "Script halted")) << s.term->Pending();
    // The halted level ends on the script thread a moment later.
    bool idle = false;
    for (int i = 0; i < 50 && !idle; ++i) {
        s.term->Type("\x1ds");
        idle = s.term->Expect("[oxel] No script running\n", 200);
    }
    ASSERT_TRUE(idle) << s.term->Pending();
    s.term->Type("\x1d" "3\r");
    EXPECT_TRUE(s.term->Expect("[oxel] Button 3 pressed\n")) << s.term->Pending();
    s.term->Type("\x1d" "17\r");
    EXPECT_TRUE(s.term->Expect("[oxel] No button 17\n")) << s.term->Pending();
    s.term->Type("\x1dq");
    EXPECT_EQ(s.term->WaitExit(15000), 0);
    EXPECT_EQ(s.term->Pending().find("not reached"), std::string::npos);
}

// The host terminal's function keys (xterm and Linux console forms) run the
// function-key press: the key's text reaches the board.
TEST(CliControls, HostFunctionKeysSendTheirText) {
    Session s("FKEY_2 \"status\\r\"\nFKEY_12 \"reboot\\r\"\n");
    s.term->Type("\x1bOQ");
    EXPECT_TRUE(s.board.Expect("status\r", 15000, true)) << s.board.got;
    s.term->Type("\x1b[24~");
    EXPECT_TRUE(s.board.Expect("reboot\r", 15000, true)) << s.board.got;
    // An arrow key is no function key: it goes to the board as typed.
    s.term->Type("\x1b[A");
    EXPECT_TRUE(s.board.Expect("\x1b[A", 15000)) << s.board.got;
}

size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

// A key typed in the terminal is a key for SLEEP -K, as in the window: the
// waiting script takes it (an arrow key whole) and the board does not get it.
// Keys typed before the script waits go to the board, so they are counted.
TEST(CliControls, SleepKTakesATypedKey) {
    Session s;
    s.home.Write("key.scr", "ECHO waiting\nSLEEP -K\nECHO key taken\n");
    s.term->Type("\x1d" "r" + s.home.File("key.scr") + "\r");
    ASSERT_TRUE(s.term->Shown("waiting\n")) << s.term->Pending();
    int typed = 0;
    bool taken = false;
    for (; typed < 100 && !taken; ++typed) {
        s.term->Type("\x1b[A");
        taken = s.term->Shown("key taken\n", 200);
    }
    ASSERT_TRUE(taken) << s.term->Pending();
    s.term->Type("end\r");
    ASSERT_TRUE(s.board.Expect("end\r", 15000)) << s.board.got;
    EXPECT_EQ(Count(s.board.got, "\x1b[A"), static_cast<size_t>(typed - 1));
    EXPECT_EQ(s.board.got.size(), static_cast<size_t>(typed - 1) * 3 + 4) << "no piece of the taken key was sent";
}

// A key typed in the terminal restarts the inactivity count: the 10-second
// warning comes again instead of the 5-second one.
TEST(CliControls, ATypedKeyRestartsTheInactivityCount) {
    Session s("INACTIVITY_TIMEOUT 12\n");
    const std::string ten = "* Inactivity timeout in 10 seconds...   *\n";
    ASSERT_TRUE(s.term->Expect(ten, 20000)) << s.term->Pending();
    s.term->Type("x");
    ASSERT_TRUE(s.board.Expect("x", 15000)) << s.board.got;
    ASSERT_TRUE(s.term->Expect("* Inactivity timeout in", 20000)) << s.term->Pending();
    EXPECT_TRUE(s.term->Expect(" 10 seconds...", 100)) << "the count did not restart: " << s.term->Pending();
    EXPECT_EQ(s.term->Pending().find("Dropping"), std::string::npos);
}

// A pseudo-terminal drops a break, so the program's own calls are watched:
// Ctrl-] b sets the break and then clears it.
TEST(CliControls, BreakIsSetThenCleared) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    TempDir trace;
    const std::string log = trace.File("ioctl.txt");
    Session s("", {"/usr/bin/strace", "-f", "-qq", "-e", "trace=ioctl", "-o", log});
    ASSERT_TRUE(s.Control("b", "Break sent")) << s.term->Pending();
    s.term->Type("\x1dq");
    EXPECT_EQ(s.term->WaitExit(15000), 0);
    const std::string calls = trace.Read("ioctl.txt");
    const size_t set = calls.find("TIOCSBRK");
    ASSERT_NE(set, std::string::npos) << calls;
    EXPECT_NE(calls.find("TIOCCBRK", set), std::string::npos) << calls;
}

// Shift with PgUp, PgDn, Home or End pages the terminal's own scroll-back
// when the terminal passes the key on at all: oxel-cli sends none of them.
TEST(CliControls, ShiftedPagingKeysReachNothing) {
    Session s;
    // A control answered first: the terminal is in raw mode by then, so the
    // CR below is not turned into a line feed on its way in.
    s.term->Type("\x1d?");
    ASSERT_TRUE(s.term->Expect("F1-F12 run the function keys.\n")) << s.term->Pending();
    s.term->Type("\x1b[5;2~\x1b[6;2~\x1b[1;2H\x1b[1;2F" "ok\r");
    EXPECT_TRUE(s.board.Expect("ok\r", 15000)) << s.board.got;
    EXPECT_EQ(s.board.got, "ok\r");
}

}  // namespace
