/*
 * Tests for the backend that runs an external client or a local shell as a child process and talks
 * to it through a terminal. PlinkTest puts a temporary directory holding a fake "ssh" shell script
 * at the front of PATH, so the command built from the configured arguments runs a script each test
 * chooses. The child's output reaches the FakeUi console, and its message boxes and answers go
 * through the same fake. Start only writes the configuration, so PlinkOpen must follow it.
 * TearDown closes the connection and restores PATH and PLINKVERIFY so later tests start clean.
 */
#include "console/screenbuf.h"
#include "backend/plinkfe.h"
#include "core_test.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/report.h"
#include "util/utils.h"
#include "config/configrecord.h"
#include "fake_ui.h"
#include "log/srvrtrace.h"
#include "loopback_peer.h"
#include "proc.h"
#include "config/shellvar.h"

namespace {

// A stand-in "ssh" early on PATH, so the external-client path runs a script
// of the test's choosing.
class PlinkTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Enables tracing, so the shell test can find ClosePlinkConnection() in TraceText.
        g_cfg.TRACEFLAGS |= TRC_TELNET;
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        // Puts the fake directory first on PATH, so its ssh is found ahead of any real one;
        // CommandLines checks the resolved exePath.
        setenv("PATH", (dir_.path() + ":" + oldPath_).c_str(), 1);
        // An empty PLINKVERIFY means no override question and no checksum check, as the end of
        // VerifyOverride shows.
        shell_setenv("PLINKVERIFY", "");
    }
    void TearDown() override {
        ClosePlinkConnection();
        setenv("PATH", oldPath_.c_str(), 1);
        shell_setenv("PLINKVERIFY", "");
        CoreTest::TearDown();
    }
    void FakeSsh(const std::string& body) {
        dir_.Write("ssh", "#!/bin/sh\n" + body + "\n");
        // Without the execute bit, the script could not be started as a program.
        chmod(dir_.File("ssh").c_str(), 0755);
    }
    void Start(const char* args) {
        CFG_SET_STRING(g_cfg.BACKENT_PLINK_ARGS, args);
        g_cfg.BACKEND = 4;
    }
    // Polls the captured console for up to ms milliseconds.
    bool ConsoleHas(const std::string& s, int ms = 10000) {
        return WaitFor([&] { return ui.Console().find(s) != std::string::npos; }, ms);
    }
    FakeUi ui;
    TempDir dir_;
    std::string oldPath_;
};

// First in the file: the first-CR rule holds once per program run.
TEST_F(PlinkTest, FirstCarriageReturnOfTheRunBecomesLineFeed) {
    // With stty raw, the child's terminal passes carriage returns unchanged. head -c 6 reads
    // exactly the six bytes written below, and od -c prints them, so the console shows the first
    // \r turned into \n and the later ones kept.
    FakeSsh("stty raw -echo; echo READY; head -c 6 | od -An -c");
    Start("board");
    ASSERT_EQ(PlinkOpen(), 1);
    ASSERT_TRUE(ConsoleHas("READY"));  // the terminal is raw: bytes pass unchanged
    PlinkWrite("a\rb\r", 4);
    PlinkWrite("c\r", 2);
    EXPECT_TRUE(ConsoleHas("a  \\n   b  \\r   c  \\r")) << ui.Console();
}

// "SHELL:" selects shell mode: the rest, with leading blanks and tabs trimmed, becomes "sh -c
// rest", and an empty rest gives plain "sh". In client mode, "host:port" is split and "-p port" is
// placed before the other arguments.
TEST_F(PlinkTest, CommandLines) {
    FakeSsh("exit 0");
    struct {
        const char* args;
        std::vector<std::string> argv;
        bool shell;
    } cases[] = {
        {"SHELL:  \t/bin/sh", {"sh", "-c", "/bin/sh"}, true},
        {"SHELL:", {"sh"}, true},
        {"-v user@board:2222", {"ssh", "-p", "2222", "-v", "user@board"}, false},
        {"-v user@board", {"ssh", "-v", "user@board"}, false},
    };
    for (const auto& c : cases) {
        PlinkCommand cmd = PlinkBuildCommand(c.args);
        EXPECT_EQ(cmd.argv, c.argv) << c.args;
        EXPECT_EQ(cmd.shellMode, c.shell) << c.args;
    }
    EXPECT_EQ(PlinkBuildCommand("x").exePath, dir_.File("ssh"));
    PlinkCommand login = PlinkBuildCommand("CMD");
    EXPECT_TRUE(login.shellMode);
    ASSERT_EQ(login.argv.size(), 1u);
    // "CMD" gives a single argv entry starting with '-', which asks the shell to act as a login
    // shell.
    EXPECT_EQ(login.argv[0][0], '-');  // started as a login shell
}

TEST_F(PlinkTest, ShellRunsACommandAndShowsItsOutput) {
    Start("SHELL: /bin/sh");
    ASSERT_EQ(PlinkOpen(), 1);
    EXPECT_TRUE(PlinkRunning());
    // Opening in shell mode switches on local echo, CR+LF for Enter and appended CR. It also
    // records the arguments in PLINKBACKEND_ARGS.
    EXPECT_EQ(g_cfg.LOCALECHO, 1);
    EXPECT_EQ(g_cfg.ENTER_IS_CRLF, 1);
    EXPECT_EQ(g_cfg.APPEND_CR, 1);
    EXPECT_EQ(g_cfg.BACKEND_PLINK_ENABLED, 1);
    EXPECT_EQ(shell_getenv("PLINKBACKEND_ARGS").value_or(""), "SHELL: /bin/sh");
    // The empty quotes mean "hello" can only come from the shell running echo: the locally echoed
    // input shows hel""lo instead.
    const char* cmd = "echo hel\"\"lo\r\n";
    EXPECT_EQ(PlinkWrite(cmd, strlen(cmd)), 1);
    EXPECT_TRUE(ConsoleHas("hello")) << ui.Console();

    // Closing resets the backend to 0 and unchecks the four menu ids listed below.
    EXPECT_EQ(ClosePlinkConnection(), 1);
    EXPECT_FALSE(PlinkRunning());
    EXPECT_EQ(g_cfg.BACKEND, 0);
    EXPECT_EQ(g_cfg.BACKEND_PLINK_ENABLED, 0);
    EXPECT_NE(TraceText().find("ClosePlinkConnection()"), std::string::npos);
    for (int id : {404, 449, 457, 450})
        EXPECT_NE(std::find(ui.menuChecked.begin(), ui.menuChecked.end(), std::make_pair(id, false)),
                  ui.menuChecked.end());
}

// The script prints its arguments, so the console shows the port moved into "-p 2222".
TEST_F(PlinkTest, ExternalClientGetsPortAndArgumentsAndItsEndIsNoticedAtTheNextWrite) {
    FakeSsh("echo \"ARGS:$*\"");
    Start("-v user@board:2222");
    ASSERT_EQ(PlinkOpen(), 1);
    EXPECT_TRUE(ConsoleHas("ARGS:-p 2222 -v user@board"));
    // The reader reports the end of the child's output ...
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& b : ui.Boxes())
            if (b.text == "PLINK client reader terminated" || b.title.find("PLINK client reader terminated") != std::string::npos)
                return true;
        return false;
    }));
    // ... and a write once the child has exited (its output may end a moment
    // before it does) finds it gone and offers a restart.
    ui.Answer(IDYES);
    bool asked = false;
    // Writes one byte per poll, because the reader can report the end of output before the child
    // has exited; only a write after the exit brings up the restart question.
    EXPECT_TRUE(WaitFor([&] {
        EXPECT_EQ(PlinkWrite("x", 1), 1);
        for (const auto& b : ui.Boxes()) asked |= b.text == "plink.exe terminated, want to restart?";
        return asked;
    }));
    EXPECT_TRUE(asked);
    // Answering yes to the restart keeps the backend settings in place.
    EXPECT_EQ(g_cfg.BACKEND, 4);
    EXPECT_EQ(g_cfg.BACKEND_PLINK_ENABLED, 1);
}

TEST_F(PlinkTest, DecliningTheRestartEndsTheProgram) {
    // The threadsafe style re-runs the test binary for the child, so the backend's threads start
    // afresh there. The child must then exit with code 1 after IDNO.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FakeSsh("exit 0");
    Start("board");
    EXPECT_EXIT(
        {
            PlinkOpen();
            WaitFor([] { return false; }, 300);
            ui.Answer(IDNO);
            PlinkWrite("x", 1);
        },
        ::testing::ExitedWithCode(1), "");
}

// In shell mode, the end of the child ends the program with code 1 without asking.
TEST_F(PlinkTest, ShellModeChildEndEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Start("SHELL: exit 0");
    EXPECT_EXIT(
        {
            PlinkOpen();
            WaitFor([] { return false; }, 300);
            PlinkWrite("x", 1);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(PlinkTest, VerifyOverride) {
    FakeSsh("sleep 30");
    // The hex MD5 of the fake script, used as the matching PLINKVERIFY value.
    std::string right = Md5FileHex(dir_.File("ssh")).value_or("");
    struct {
        const char* verify;
        int answer;
        int result;
        bool sanityBox;
    } cases[] = {
        {"IGNORE", IDOK, 1, false},
        {"00000000000000000000000000000000", IDOK, 0, true},
        {right.c_str(), IDOK, 1, false},
        {"IGNORE", IDCANCEL, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verify);
        ui.Reset();
        // Each case sets PLINKVERIFY and answers the first box. IGNORE with OK opens (1). A hash
        // that is not the script's opens the "Sanity check failed" box and gives 0. The script's
        // own hash gives 1. Cancel gives 0.
        shell_setenv("PLINKVERIFY", c.verify);
        Start("board");
        ui.Answer(c.answer);
        EXPECT_EQ(PlinkOpen(), c.result);
        auto boxes = ui.Boxes();
        ASSERT_GE(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Plink sanity test override");
        EXPECT_EQ(boxes[0].text, std::string("Ok to continue using '") + c.verify + "'?");
        bool sanity = false;
        for (const auto& b : boxes) sanity |= b.title == "PLINK Error" && b.text == "Sanity check failed";
        EXPECT_EQ(sanity, c.sanityBox);
        // Closes between cases, so the next PlinkOpen starts a fresh child.
        ClosePlinkConnection();
    }
    // Unset: no question, no check.
    ui.Reset();
    shell_setenv("PLINKVERIFY", "");
    // Start was already called in the loop, so the configured arguments still apply here.
    EXPECT_EQ(PlinkOpen(), 1);
    EXPECT_TRUE(ui.Boxes().empty());
}

}  // namespace
