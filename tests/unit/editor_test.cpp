/*
 * Checks that StartEditor runs the program set in g_cfg.EDITOR on a file and reports launch
 * failures as message boxes, which FakeUi records for the assertions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "console/editor.h"
#include "config/configrecord.h"
#include "fake_ui.h"
#include "proc.h"
#include "wait.h"

namespace {

// Passes once the file exists and its first line is not empty; WaitFor gives the check up to
// timeoutMs.
bool WaitForFile(const std::string& path, int timeoutMs) {
    return WaitFor([&] {
        std::ifstream f(path);
        std::string line;
        return f && std::getline(f, line) && !line.empty();
    }, timeoutMs);
}

TEST(Editor, StartsTheConfiguredProgramOnTheFile) {
    FakeUi fake;
    TempDir dir;
    std::string script = dir.File("fake editor.sh");
    // The script writes its argument count and first argument to args.tmp, then renames that file
    // to args, so WaitForFile never reads a half-written line. The spaces in both names check that
    // "my board.ct" arrives as one argument, as "1|<path>".
    dir.Write("fake editor.sh", "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/args.tmp\"\n"
                                "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n");
    chmod(script.c_str(), 0755);
    CFG_SET_STRING(g_cfg.EDITOR, script.c_str());
    EXPECT_EQ(StartEditor(dir.File("my board.ct")), 1);
    ASSERT_TRUE(WaitForFile(dir.File("args"), 20000));
    EXPECT_EQ(dir.Read("args"), "1|" + dir.File("my board.ct") + "\n");
    EXPECT_TRUE(fake.Boxes().empty());
}

TEST(Editor, FailuresAreReported) {
    FakeUi fake;
    CFG_SET_STRING(g_cfg.EDITOR, "/nonexistent/editor");
    EXPECT_EQ(StartEditor("/tmp/x.ct"), 0);
    ASSERT_EQ(fake.Boxes().size(), 1u);
    EXPECT_EQ(fake.Boxes()[0].title, "EDITOR ERROR");
    // The error joins the program path with the system's error message.
    EXPECT_EQ(fake.Boxes()[0].text, "/nonexistent/editor failed: No such file or directory");

    // The desktop opener needs a file.
    fake.Reset();
    CFG_SET_STRING(g_cfg.EDITOR, "");
    EXPECT_EQ(StartEditor(""), 0);
    ASSERT_EQ(fake.Boxes().size(), 1u);
    EXPECT_EQ(fake.Boxes()[0].text, "xdg-open failed: no file to open");
}

}  // namespace
