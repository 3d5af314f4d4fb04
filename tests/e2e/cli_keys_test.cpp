// Transfers, logs, stamps and the prompt line from oxel-cli's keys: the test
// is the terminal, a pseudo-terminal is the board, lrzsz is the board's side
// of each transfer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "cli_terminal.h"
#include "lrzsz_peer.h"
#include "proc.h"

namespace {

// Waits until the screen so far matches re.
bool ShownLike(Terminal& t, const std::string& re, int ms = 15000) {
    std::regex r(re);
    for (int waited = 0; waited < ms; waited += 100) {
        t.Expect("\x01never", 100);
        if (std::regex_search(t.Pending(), r)) return true;
    }
    return false;
}

struct SendCase {
    char key;
    const char* name;
    std::vector<std::string> peer;   // the board's receiver
    const char* got;                 // where it puts the file
};

// The board says it is ready, the user sends from the keys (the file name
// completed with Tab), the board's receiver gets the file and the board's
// words after the transfer are shown.
TEST(CliKeys, SendWithXmodem1kAndYmodem) {
    const SendCase cases[] = {
        {'x', "XMODEM-1K send", {"rx", "-q", "-c", "got.bin"}, "rx/got.bin"},
        {'y', "YMODEM send", {"rb", "-q"}, "rx/firmware.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        const std::string data = RandomBytes(3 * 1024, 7);
        s.home.Write("firmware.bin", data);
        mkdir(s.home.File("rx").c_str(), 0755);
        s.board.Send("## Ready for binary download to 0x82000000 at 115200 bps...\r\n");
        ASSERT_TRUE(s.term->Expect("## Ready for binary download")) << s.term->Pending();
        s.term->Type(std::string("\x1d") + c.key);
        ASSERT_TRUE(s.term->Expect(std::string("[oxel] ") + c.name)) << s.term->Pending();
        s.term->Type("firm\t");
        ASSERT_TRUE(s.term->Expect("firmware.bin")) << s.term->Pending();
        s.term->Type("\r");
        ASSERT_TRUE(s.term->Expect(std::string(c.name) + " started; Ctrl-] or Ctrl-C cancels\n")) << s.term->Pending();
        ASSERT_TRUE(s.term->Expect(std::string(c.name) + ": 0 pkts, 0 of 3072 bytes")) << s.term->Pending();
        Peer peer(s.board, s.home.File("rx"), c.peer);
        EXPECT_EQ(peer.Wait(60000), 0);
        ASSERT_TRUE(s.term->Expect(std::string("[oxel] ") + c.name + " firmware.bin: done, 3072 bytes in "))
            << s.term->Pending();
        EXPECT_EQ(s.home.Read(c.got), data);
        s.board.Send("## Total Size = 0x00000c00 = 3072 Bytes\r\n");
        EXPECT_TRUE(s.term->Expect("## Total Size = 0x00000c00")) << s.term->Pending();
        // Typing reaches the board again.
        s.term->Type("bootm\r");
        EXPECT_TRUE(s.board.Expect("bootm\r", 15000)) << s.board.got;
    }
}

TEST(CliKeys, ReceiveWithXmodemCrcAndAYmodemBatch) {
    Session s;
    mkdir(s.home.File("src").c_str(), 0755);
    mkdir(s.home.File("in").c_str(), 0755);
    const std::string one = RandomBytes(2048, 3), two = RandomBytes(1500, 4);
    s.home.Write("src/one.bin", one);
    s.home.Write("src/two.bin", two);
    s.term->Type("\x1dX");
    ASSERT_TRUE(s.term->Expect("XMODEM-CRC receive into file: ")) << s.term->Pending();
    s.term->Type("in/dump.bin\r");
    ASSERT_TRUE(s.term->Expect("XMODEM-CRC receive started")) << s.term->Pending();
    {
        Peer sx(s.board, s.home.File("src"), {"sx", "-q", "-k", "one.bin"});
        EXPECT_EQ(sx.Wait(60000), 0);
    }
    ASSERT_TRUE(s.term->Expect("[oxel] XMODEM-CRC receive in/dump.bin: done, 2048 bytes in ")) << s.term->Pending();
    EXPECT_EQ(s.home.Read("in/dump.bin"), one);

    s.term->Type("\x1dY");
    ASSERT_TRUE(s.term->Expect("YMODEM receive into folder (Enter: this one): ")) << s.term->Pending();
    s.term->Type("in\r");
    ASSERT_TRUE(s.term->Expect("YMODEM receive started")) << s.term->Pending();
    {
        Peer sb(s.board, s.home.File("src"), {"sb", "-q", "one.bin", "two.bin"});
        EXPECT_EQ(sb.Wait(60000), 0);
    }
    ASSERT_TRUE(s.term->Expect("[oxel] YMODEM receive in: done, ")) << s.term->Pending();
    EXPECT_TRUE(s.term->Expect("2 files (in/one.bin, in/two.bin)\n")) << s.term->Pending();
    EXPECT_EQ(s.home.Read("in/one.bin"), one);
    EXPECT_EQ(s.home.Read("in/two.bin"), two);
}

// Ctrl-] and Ctrl-C both stop a transfer: the board gets the eight CANs and
// the end line says it was cancelled; nothing half-received is left.
TEST(CliKeys, CtrlBracketOrCtrlCCancels) {
    const struct {
        char key;
        const char* answer;
        const char* cancel;
        const char* end;
    } cases[] = {
        {'x', "firmware.bin", "\x1d", "[oxel] XMODEM-1K send firmware.bin: cancelled"},
        {'X', "part.bin", "\x03", "[oxel] XMODEM-CRC receive part.bin: cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Session s;
        s.home.Write("firmware.bin", RandomBytes(4096, 9));
        s.term->Type(std::string("\x1d") + c.key);
        s.term->Type(std::string(c.answer) + "\r");
        ASSERT_TRUE(s.term->Expect("started; Ctrl-] or Ctrl-C cancels")) << s.term->Pending();
        s.term->Type(c.cancel);
        ASSERT_TRUE(s.board.Expect(std::string(8, '\x18'), 15000)) << s.board.got;
        ASSERT_TRUE(s.term->Expect(c.end)) << s.term->Pending();
        EXPECT_FALSE(std::filesystem::exists(s.home.File("part.bin")));
    }
}

// The prompt line edits like a shell line: cursor keys, Home, Ctrl-U, Ctrl-W,
// Backspace, and Up for an earlier answer.
TEST(CliKeys, PromptLineEditsAndRecalls) {
    Session s;
    s.term->Type("\x1dr");
    ASSERT_TRUE(s.term->Expect("[oxel] Script: ")) << s.term->Pending();
    s.term->Type("\x15" "one two\x17" "three" "\x1b[D\x1b[D\x1b[D\x1b[D\x1b[D" "X" "\x1b[H" "Y" "\r");
    ASSERT_TRUE(s.term->Expect("[oxel] Script Yone Xthree not started\n")) << s.term->Pending();
    s.term->Type("\x1dr\x15" "\x1b[A" "\r");
    ASSERT_TRUE(s.term->Expect("[oxel] Script Yone Xthree not started\n")) << s.term->Pending();
    s.term->Type("\x1d" "B960x\x7f" "0\r");
    ASSERT_TRUE(s.term->Expect("[oxel] Baud rate 9600\n")) << s.term->Pending();
    EXPECT_EQ(s.board.LineRate(), 9600u);
    // Escape drops the line.
    s.term->Type("\x1dr");
    s.term->Type("\x1b");
    EXPECT_TRUE(s.term->Expect("[oxel] Cancelled\n")) << s.term->Pending();
}

// Ctrl-] t: off, the time with milliseconds, the time since the previous
// line, off.
TEST(CliKeys, TimeStampsCycle) {
    Session s;
    ASSERT_TRUE(s.Control("t", "Time stamps: time with milliseconds")) << s.term->Pending();
    s.board.Send("first\r\nsecond\r\n");
    EXPECT_TRUE(ShownLike(*s.term, R"(<\d\d:\d\d:\d\d\.\d{3}> second)")) << s.term->Pending();
    ASSERT_TRUE(s.Control("t", "Time stamps: time since the previous line")) << s.term->Pending();
    s.board.Send("third\r\n");
    EXPECT_TRUE(ShownLike(*s.term, R"(<\+\d+\.\d{3}> third)")) << s.term->Pending();
    ASSERT_TRUE(s.Control("t", "Time stamps off")) << s.term->Pending();
    s.board.Send("fourth\r\nfifth\r\n");
    ASSERT_TRUE(s.term->Expect("fifth")) << s.term->Pending();
    EXPECT_EQ(s.term->Pending().find('<'), std::string::npos);
}

// Ctrl-] l: with no name it offers one in the current folder (never /tmp);
// a named file that is not there yet is created.
TEST(CliKeys, LoggingAsksForANameAndCreatesTheFile) {
    Session s;
    s.term->Type("\x1dl");
    ASSERT_TRUE(ShownLike(*s.term, R"(\[oxel\] Log file: oxel-\d{8}-\d{6}\.log)")) << s.term->Pending();
    s.term->Type("\r");
    ASSERT_TRUE(ShownLike(*s.term, R"(\[oxel\] Logging on: oxel-\d{8}-\d{6}\.log)")) << s.term->Pending();
    s.board.Send("to the default log\r\n");
    ASSERT_TRUE(s.term->Expect("to the default log"));
    ASSERT_TRUE(s.Control("l", "Logging off")) << s.term->Pending();
    std::string made;
    for (const auto& e : std::filesystem::directory_iterator(s.home.path()))
        if (e.path().extension() == ".log") made = e.path().string();
    ASSERT_FALSE(made.empty());
    EXPECT_NE(s.home.Read(std::filesystem::path(made).filename().string()).find("to the default log"),
              std::string::npos);

}

TEST(CliKeys, LoggingToANamedFileNotThereYetCreatesIt) {
    TempDir logs;
    const std::string log = logs.File("fresh.log");
    Session s("LOGGING_FILENAME \"" + log + "\"\nLOGGING_NOWARNING TRUE\n");
    ASSERT_TRUE(s.Control("l", "Logging on: " + log)) << s.term->Pending();
    s.board.Send("kept\r\n");
    ASSERT_TRUE(s.term->Expect("kept"));
    ASSERT_TRUE(s.Control("l", "Logging off")) << s.term->Pending();
    EXPECT_NE(logs.Read("fresh.log").find("kept"), std::string::npos);
    EXPECT_EQ(s.term->Pending().find("menu"), std::string::npos);
}

}  // namespace
