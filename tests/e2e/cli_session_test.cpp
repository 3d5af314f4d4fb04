// oxel-cli started the everyday way: a device that is plugged in later, the
// per-session flags instead of a configuration file, a device beside a
// configuration file, and the errors a user can act on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "proc.h"
#include "pty_board.h"

namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Started before the adapter: one waiting line, the connect line when the
// device appears, and the reconnect after it goes away and comes back, even
// with a home that turned the automatic reconnect off.
TEST(CliSession, WaitsForADevicePluggedInLater) {
    TempDir home, dev;
    home.Write("defcfg.ct", "########\nCOMPORT_AUTORECONNECT FALSE\n");
    const std::string link = dev.File("ttyUSB-later");
    Proc p(CliPath(), {link}, {"OXEL_HOME=" + home.path()});
    ASSERT_TRUE(p.WaitOutput("Waiting for " + link + " ...\r\n", 20000)) << p.Out() << p.Err();
    PtyBoard board;
    ASSERT_EQ(symlink(board.path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(p.WaitOutput("Connected to " + link + " at 115200 8N1", 20000)) << p.Out() << p.Err();
    EXPECT_EQ(Count(p.Out(), "Waiting for"), 1u);
    board.Send("U-Boot 2024.01\r\n");
    EXPECT_TRUE(p.WaitOutput("U-Boot 2024.01", 15000));
    p.Write("version\r");
    EXPECT_TRUE(board.Expect("version\r"));

    board.Close();
    ASSERT_TRUE(p.WaitOutput("Disconnected from " + link, 20000)) << p.Out();
    PtyBoard again;
    unlink(link.c_str());
    ASSERT_EQ(symlink(again.path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(p.WaitOutput("Reconnected to " + link, 20000)) << p.Out();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(15000), 0);
    EXPECT_EQ(p.Err(), "");
}

// What a flag changes, seen where the user sees it: the screen or the board.
TEST(CliSession, FlagsTakeEffectWithoutAConfigurationFile) {
    const struct {
        std::vector<std::string> flags;
        std::string fromBoard;   // the board says this
        std::string typed;       // then the user types this
        std::string shown;       // a pattern the screen then matches
        std::string toBoard;     // what the board receives ("" nothing checked)
    } cases[] = {
        {{"--hex"}, "AZ", "", "415a", ""},
        {{"-t"}, "one\r\ntwo\r\n", "", R"(<\d\d:\d\d:\d\d\.\d{3}> two)", ""},
        {{"--timestamps"}, "one\r\ntwo\r\n", "", R"(<\d\d:\d\d:\d\d\.\d{3}> two)", ""},
        {{"--timestamps=delta"}, "one\r\ntwo\r\n", "", R"(<\+\d+\.\d{3}> two)", ""},
        {{"--timestamps=iso"}, "one\r\ntwo\r\n", "", R"(<\d{8}-\d\d:\d\d:\d\d\.\d{3}> two)", ""},
        {{"--timestamps=[%H]"}, "one\r\ntwo\r\n", "", R"(\[\d\d\] two)", ""},
        {{"-e", "inlcrnl"}, "a\nb\n", "", "a\r\nb\r\n", ""},
        {{"--map=icrcrnl"}, "c\rd\r", "", "c\r\nd\r\n", ""},
        {{"--local-echo"}, "", "hi", "hi", "hi"},
        {{"--map", "ocrcrnl"}, "", "ls\r", "", "ls\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags[0]);
        TempDir home;
        PtyBoard board;
        std::vector<std::string> args = c.flags;
        args.push_back(board.path);
        Proc p(CliPath(), args, {"OXEL_HOME=" + home.path()});
        ASSERT_TRUE(p.WaitOutput("Connected to " + board.path, 20000)) << p.Out() << p.Err();
        if (!c.fromBoard.empty()) board.Send(c.fromBoard);
        if (!c.typed.empty()) p.Write(c.typed);
        if (!c.toBoard.empty()) EXPECT_TRUE(board.Expect(c.toBoard)) << board.got;
        if (!c.shown.empty()) {
            std::regex re(c.shown);
            bool seen = false;
            for (int i = 0; i < 150 && !seen; i++) {
                p.WaitOutput("\x01never", 100);
                seen = std::regex_search(p.Out(), re);
            }
            EXPECT_TRUE(seen) << p.Out();
        }
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(15000), 0);
        EXPECT_EQ(p.Err(), "");
    }
}

TEST(CliSession, LineSettingsReachThePort) {
    // A pseudo-terminal keeps the stop bits and the flow control it is given,
    // but always reports 8 bits without parity: those two are checked on the
    // connect line only.
    const struct {
        std::vector<std::string> flags;
        const char* line;
        unsigned cflag, mask;
    } cases[] = {
        {{"--parity", "even", "--databits", "7", "--stopbits", "2"}, "7E2", CSTOPB, CSTOPB | CRTSCTS},
        {{"--parity=odd"}, "8O1", 0, CSTOPB | CRTSCTS},
        {{"--databits", "8", "--flow", "hard"}, "8N1", CRTSCTS, CSTOPB | CRTSCTS},
        {{"--stopbits", "1", "--flow=none"}, "8N1", 0, CSTOPB | CRTSCTS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir home;
        PtyBoard board;
        std::vector<std::string> args = c.flags;
        args.push_back(board.path);
        Proc p(CliPath(), args, {"OXEL_HOME=" + home.path()});
        ASSERT_TRUE(p.WaitOutput("Connected to " + board.path + " at 115200 " + c.line, 20000)) << p.Out() << p.Err();
        EXPECT_EQ(board.LineCflag() & c.mask, c.cflag);
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(15000), 0);
    }
}

// -l FILE: created when missing, appended to on the next run.
TEST(CliSession, LogFileIsCreatedThenAppended) {
    TempDir home, logs;
    const std::string log = logs.File("bench.log");
    for (const char* word : {"first-run", "second-run"}) {
        PtyBoard board;
        Proc p(CliPath(), {"-l", log, board.path}, {"OXEL_HOME=" + home.path()});
        ASSERT_TRUE(p.WaitOutput("Connected to ", 20000)) << p.Out() << p.Err();
        board.Send(std::string(word) + "\r\n");
        ASSERT_TRUE(p.WaitOutput(word, 15000));
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(15000), 0);
        EXPECT_EQ(p.Err(), "");
    }
    const std::string text = logs.Read("bench.log");
    EXPECT_NE(text.find("first-run"), std::string::npos) << text;
    EXPECT_NE(text.find("second-run"), std::string::npos) << text;
}

// A configuration file and a device: the device and -b from the command line
// win, the rest comes from the file.
TEST(CliSession, DeviceBesideAConfigurationFile) {
    TempDir home;
    PtyBoard board;
    home.Write("bench.ct", "# my bench\nBAUDRATE 9600\nPARITY 2\nCOMPORT 7\n");
    for (const auto& order : {std::vector<std::string>{home.File("bench.ct"), board.path, "-b", "57600"},
                              std::vector<std::string>{board.path, home.File("bench.ct")}}) {
        Proc p(CliPath(), order, {"OXEL_HOME=" + home.path()});
        const char* rate = order.size() == 4 ? "57600" : "9600";
        ASSERT_TRUE(p.WaitOutput("Connected to " + board.path + " at " + rate + " 8E1", 20000))
            << p.Out() << p.Err();
        EXPECT_EQ(board.LineRate(), order.size() == 4 ? 57600u : 9600u);
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(15000), 0);
        EXPECT_EQ(p.Err(), "");
    }
}

// Errors end the run with one line that names the thing and the cause.
TEST(CliSession, ErrorsNameTheFileAndTheCause) {
    TempDir home, empty, configs;
    configs.Write("lab.ct", "########\n");
    configs.Write("bench.ct", "########\n");
    const struct {
        std::string arg;
        std::string err;
    } cases[] = {
        {"/dev/null", "[Connection failed] /dev/null: not a serial port (no terminal device)\n"},
        {empty.path(), "[Configuration] " + empty.path() +
                           " is a folder with no configuration (.ct) in it; name a configuration file or a device\n"},
        {configs.path(), "[Configuration] " + configs.path() +
                             " is a folder; name one of its configurations: bench.ct, lab.ct\n"},
        {home.File("missing.ct"), "[Configuration error] " + home.File("missing.ct") + ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        ProcResult r = RunCli({c.arg}, {"OXEL_HOME=" + home.path()});
        EXPECT_EQ(r.status, 1) << c.arg;
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
