// The AVRLOADER command's options and the files it refuses before the board
// hears anything (no backend is open here: a command that got as far as
// sending would fail with "avrputchar failed").
#include "xfer/avrloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/report.h"
#include "backend/backend.h"
#include "config/configrecord.h"
#include "config/shellvar.h"
#include "console/screenbuf.h"
#include "fake_ui.h"
#include "proc.h"
#include "pty_board.h"
#include "script/scripting.h"
#include "util/cmdline.h"
#include "wait.h"

namespace {

struct AvrLoaderCmd : ::testing::Test {
    FakeUi ui;
    static void SetUpTestSuite() {
        ConsoleInit(200, 120);
        SetFrameInitialised(true);
        AvrLoaderInit();
    }
    static std::string Screen() { return ConsoleBufferText("\n"); }
};

TEST_F(AvrLoaderCmd, OptionsAndArguments) {
    struct Case {
        const char* line;
        int rc;
        const char* error;   // the command's error text ("" none to check)
    } cases[] = {
        {"AVRLOADER -R -D vsn", -2, ""},
        {"AVRLOADER -D -R dld x.hex", -2, ""},
        {"AVRLOADER -p 3 vsn", -2, "Page size must be a power of two from 2 to 256."},
        {"AVRLOADER -p 512 vsn", -2, "Page size must be a power of two from 2 to 256."},
        {"AVRLOADER -p 1 vsn", -2, "Page size must be a power of two from 2 to 256."},
        {"AVRLOADER -p x vsn", -2, "Page size must be a power of two from 2 to 256."},
        {"AVRLOADER -q vsn", -2, ""},
        {"AVRLOADER", -3, ""},
        {"AVRLOADER dld", -3, ""},
        {"AVRLOADER vsn extra", -3, ""},
        {"AVRLOADER flash x.hex", -2, ""},
        // Past the options: no board to talk to.
        {"AVRLOADER -R -R -p 256 vsn", -1, ""},
    };
    for (const auto& c : cases) {
        ScriptErrorClear();
        EXPECT_EQ(docmd(c.line), c.rc) << c.line;
        if (*c.error) {
            EXPECT_EQ(ScriptErrorText(), c.error) << c.line;
        }
    }
    EXPECT_NE(Screen().find("avrputchar failed"), std::string::npos) << Screen();
}

TEST_F(AvrLoaderCmd, RefusedFilesFailBeforeAnythingIsSent) {
    TempDir dir;
    dir.Write("bad.hex", ":0100000042BE\r\n:00000001FF\r\n");
    ASSERT_EQ(mkfifo(dir.File("pipe.hex").c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* shown;
    } cases[] = {
        {dir.File("bad.hex"), "Line 1: checksum xbe, expected xbd\nPARSIHEX failed\nfailed."},
        {"/dev/zero", "/dev/zero: not a regular file\nfailed."},
        // Not opened for reading by anyone else: an open that waited would hang.
        {dir.File("pipe.hex"), "pipe.hex: not a regular file\nfailed."},
    };
    for (const auto& c : cases) {
        ConsoleClear();
        EXPECT_EQ(docmd(("AVRLOADER vfy " + c.path).c_str()), -1) << c.path;
        std::string screen = Screen();
        EXPECT_NE(screen.find(c.shown), std::string::npos) << c.path << "\n" << screen;
        EXPECT_EQ(screen.find("avrputchar"), std::string::npos) << c.path;
    }
}

// A board that never answers: Halt ends the loader's wait for its answer,
// and the script ends without a timeout reported.
TEST_F(AvrLoaderCmd, HaltEndsTheWaitForTheBoard) {
    PtyBoard board;
    ASSERT_FALSE(board.path.empty());
    InitScripting();
    shell_setenv("COMDEV_42", board.path.c_str());
    g_cfg.BACKEND = 1;
    g_cfg.COMPORT = 42;
    g_cfg.BAUDRATE = 115200;
    g_cfg.BYTESIZE = 8;
    ASSERT_EQ(OpenConnection(), 1);
    TempDir dir;
    dir.Write("silent.scr", "AVRLOADER vsn\n");
    ConsoleClear();
    run_script(dir.File("silent.scr").c_str(), nullptr);
    ASSERT_TRUE(board.Expect("A\x81 ")) << board.got;
    ASSERT_TRUE(ScriptRunning());
    script_halt();
    EXPECT_TRUE(WaitFor([] { return !ScriptRunning(); }));
    EXPECT_NE(Screen().find("Optiboot version..."), std::string::npos) << Screen();
    EXPECT_EQ(Screen().find("timeout"), std::string::npos) << Screen();
    EXPECT_FALSE(AvrLoaderActive());
    CloseConnection();
}

}  // namespace
