// Backup, restore and edit of the target's YFS file system against a
// scripted target TFTP server on 127.0.0.1, and the listing's checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "config/configrecord.h"
#include "config/shellvar.h"
#include "console/screenbuf.h"
#include "fake_ui.h"
#include "log/srvrtrace.h"
#include "proc.h"
#include "script/scripting.h"
#include "util/cmdline.h"
#include "util/utils.h"
#include "wait.h"
#include "xfer/yfsbackup.h"
#include "xfer/yfsedit.h"
#include "xfer/yfslist.h"
#include "yfs_target.h"
#include "core_test.h"

namespace {

// Returns "<unset>" when YFSSTATE is absent, so a job that has not reported yet compares unequal
// to every state the tests expect.
std::string State() { return shell_getenv("YFSSTATE").value_or("<unset>"); }

// Collects only the top-level names in dir, without recursion, so a test can prove that no stray
// or temporary file was left beside the list.
std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(YfsList, LinesBecomeEntries) {
    // Lines may end in "\r\n" or "\n", and the last needs no newline; a 127-character line is
    // accepted, while the refusal test shows 128 is not. The remote name is the line up to its
    // first comma, and the local name is the whole line with each '/' turned into '%', so
    // "scripts/a,b/c" gives remote "scripts/a" and local "scripts%a,b%c".
    YfsList l = YfsListParse("boot.bin\r\nlib/boot.bin,e\nscripts/a,b/c\n" + std::string(127, 'x'));
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.entries.size(), 4u);
    EXPECT_EQ(l.entries[0].remote, "boot.bin");
    EXPECT_EQ(l.entries[0].local, "boot.bin");
    EXPECT_EQ(l.entries[1].remote, "lib/boot.bin");
    EXPECT_EQ(l.entries[1].line, "lib/boot.bin,e");
    EXPECT_EQ(l.entries[1].local, "lib%boot.bin,e");
    EXPECT_EQ(l.entries[2].remote, "scripts/a");
    EXPECT_EQ(l.entries[2].local, "scripts%a,b%c");
    EXPECT_TRUE(YfsListParse("").ok);
}

TEST(YfsList, AnUnsafeLineRefusesTheWholeListing) {
    // Each case pairs a listing with the 1-based number of the line that badLine must report.
    const struct {
        std::string text;
        int line;
    } cases[] = {
        {"ok\n../etc/passwd\n", 2}, {"..\n", 1},         {"a/./b\n", 1},      {"lib/..,e\n", 1},
        {"/etc/passwd\n", 1},       {"a\x01" "b\n", 1},  {"a\tb\n", 1},       {",e\n", 1},
        {"a\n\nb\n", 2},            {"a\rb\n", 1},       {std::string(128, 'x') + "\n", 1},
        {std::string("a\0b\n", 4), 1},
    };
    for (const auto& c : cases) {
        YfsList l = YfsListParse(c.text);
        EXPECT_FALSE(l.ok) << c.text;
        EXPECT_TRUE(l.entries.empty()) << c.text;
        EXPECT_EQ(l.badLine, c.line) << c.text;
    }
}

TEST(YfsList, BackupDirectoryNeedsASeparator) {
    // The directory is the path up to its last '/'. It is refused when the path has no '/' or
    // nothing follows it, and a list at the root keeps "/" rather than an empty directory.
    EXPECT_FALSE(YfsBackupDir("list.txt"));
    EXPECT_FALSE(YfsBackupDir("dir/"));
    EXPECT_EQ(YfsBackupDir("dir/list.txt").value_or(""), "dir");
    EXPECT_EQ(YfsBackupDir("/list.txt").value_or(""), "/");
}

class YfsTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Script tracing puts the "Status..." lines into TraceText(), where the tests search for
        // them.
        g_cfg.TRACEFLAGS |= TRC_SCRIPT;
        // The `true` command exits at once, so any editor the edit path launches returns
        // immediately.
        CFG_SET_STRING(g_cfg.EDITOR, "true");
        // Clearing YFSSTATE keeps a state left by an earlier test from satisfying Run's wait.
        shell_unsetenv("YFSSTATE");
        // The default target has two files, and one of them carries ",e" after its name in the
        // listing.
        target.SetListing("boot.bin\nlib/boot.bin,e\n");
        target.SetFile("boot.bin", Pattern(1300, 1));
        target.SetFile("lib/boot.bin", Pattern(512, 2));
    }
    void TearDown() override {
        // Stops backup and edit before the base teardown, while the target and temporary directory
        // still exist.
        YfsBackupShutdown();
        YfsEditShutdown();
        CoreTest::TearDown();
    }
    // The dialog flag turns on confirmation boxes, and the query flag makes a restore ask once per
    // file, as the restore test shows.
    YfsJob Job(bool restore, const std::string& list, bool dialog = false, bool query = false) {
        return YfsJob{restore, target.Address(), list, dialog, query};
    }
    // Runs a job to its end; YFSSTATE then tells how it went.
    std::string Run(const YfsJob& job) {
        // Start returns 1 once it accepts a job. The first wait allows 30 s for the job to leave
        // RUNNING, and the second waits until the worker has really finished, so the next Run can
        // start.
        EXPECT_EQ(YfsBackupStart(job), 1);
        EXPECT_TRUE(WaitFor([] { return State() != "RUNNING"; }, 30000));
        EXPECT_TRUE(WaitFor([] { return !YfsBackupRunning(); }));
        return State();
    }

    // Records the message boxes shown and answers them as queued by AnswerTitle.
    FakeUi ui;
    TempDir dir;
    YfsTarget target;
};

TEST_F(YfsTest, BackupStoresEachFileUnderItsLineAndRestorePutsItBack) {
    std::string list = dir.File("yfs.lst");
    // Backup saves the listing verbatim as the list file and stores each file under its local
    // name.
    EXPECT_EQ(Run(Job(false, list)), "IDLE");
    EXPECT_EQ(dir.Read("yfs.lst"), "boot.bin\nlib/boot.bin,e\n");
    EXPECT_TRUE(dir.Read("boot.bin") == Pattern(1300, 1));
    EXPECT_TRUE(dir.Read("lib%boot.bin,e") == Pattern(512, 2));
    // Exactly these three names are present, so nothing else was left behind.
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"yfs.lst", "boot.bin", "lib%boot.bin,e"}));
    // The status line pads the remote name to a fixed width and ends with the total count.
    EXPECT_NE(TraceText().find("Status... File:  lib/boot.bin                     (tot=2)"), std::string::npos);
    EXPECT_NE(TraceText().find("Status... Backup of 2 files complete"), std::string::npos);
    EXPECT_TRUE(ui.Boxes().empty());

    // Without a dialog a restore asks nothing.
    EXPECT_EQ(Run(Job(true, list)), "IDLE");
    // Restore writes each file under its full listing line, "lib/boot.bin,e", not under the remote
    // name fetched during backup.
    EXPECT_TRUE(target.Written("lib/boot.bin,e") == Pattern(512, 2));
    EXPECT_TRUE(target.Written("boot.bin") == Pattern(1300, 1));
    EXPECT_NE(TraceText().find("Status... Restore of 2 files complete"), std::string::npos);
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(YfsTest, AListPathWithoutADirectoryIsRefusedBeforeAnythingMoves) {
    // "yfs.lst" has no '/', so YfsBackupDir refuses it; the job ends in FAIL with one box, and no
    // request reaches the target.
    EXPECT_EQ(Run(Job(false, "yfs.lst")), "FAIL");
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0].title, "Xamo FS Backup");
    EXPECT_EQ(ui.Boxes()[0].text, "yfs.lst: invalid");
    EXPECT_TRUE(target.Requests().empty());
}

TEST_F(YfsTest, AListingThatClimbsOutIsRefusedAndNothingIsFetched) {
    dir.Write("yfs.lst", "previous\n");
    // One listing line climbs out with a parent component, and the other has a local name equal to
    // the list file's own. Each fails with one box naming the offending line.
    for (std::string bad : {"../evil,e", "yfs.lst"}) {
        ui.Reset();
        target.SetListing("boot.bin\n" + bad + "\n");
        target.SetFile("../evil", "x");
        EXPECT_EQ(Run(Job(false, dir.File("yfs.lst"))), "FAIL") << bad;
        ASSERT_EQ(ui.Boxes().size(), 1u) << bad;
        EXPECT_EQ(ui.Boxes()[0].text, bad + ": invalid");
    }
    // Only the listing was ever requested, so no file was fetched, not even the valid "boot.bin"
    // before the bad line.
    for (const std::string& r : target.Requests()) EXPECT_EQ(r, "RRQ .");
    // The old list stays, and nothing else arrived.
    EXPECT_EQ(dir.Read("yfs.lst"), "previous\n");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"yfs.lst"});
}

TEST_F(YfsTest, CancelStopsTheRunningTransferWithoutAFailureBox) {
    target.SetListing("boot.bin\nhang\nlast\n");
    // With the hold, the target stalls on "hang"; the three requests are the listing, "boot.bin"
    // and "hang".
    target.Hold("hang");
    ASSERT_EQ(YfsBackupStart(Job(false, dir.File("yfs.lst"), true)), 1);
    ASSERT_TRUE(WaitFor([&] { return target.Requests().size() == 3; }, 30000));
    EXPECT_EQ(target.Requests().back(), "RRQ hang");
    EXPECT_TRUE(YfsBackupRunning());
    // The cancel ends in FAIL with a count of only the finished "boot.bin", and it shows no box
    // even though the dialog flag is set.
    YfsBackupCancel();
    ASSERT_TRUE(WaitFor([] { return State() != "RUNNING"; }, 30000));
    EXPECT_EQ(State(), "FAIL");
    EXPECT_EQ(YfsBackupStatus(), "Status... Backup stopped after 1 files");
    EXPECT_TRUE(ui.Boxes().empty());
    // No half of "hang", no temporary left, "last" never asked for.
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"yfs.lst", "boot.bin"}));
    EXPECT_EQ(target.Requests().size(), 3u);
}

// Two transfers at once: cancelling the backup leaves the edit's get, held
// up by another target at the same moment, to complete.
TEST_F(YfsTest, CancellingTheBackupLeavesAnEditGetToComplete) {
    YfsTarget other;
    other.SetListing("boot.bin\n");
    other.SetFile("boot.bin", Pattern(1300, 3));
    // Both targets hold a file, so the backup and the edit each have a transfer in flight when the
    // cancel arrives.
    other.Hold("boot.bin");
    target.SetListing("hang\n");
    target.Hold("hang");
    ASSERT_EQ(YfsBackupStart(Job(false, dir.File("yfs.lst"), true)), 1);
    ASSERT_EQ(yfsEditGet(other.Address(), "boot.bin"), 1);
    // Each target must have seen two requests, its listing and its held file.
    ASSERT_TRUE(WaitFor([&] { return target.Requests().size() == 2 && other.Requests().size() == 2; }, 30000));
    YfsBackupCancel();
    ASSERT_TRUE(WaitFor([] { return State() != "RUNNING"; }, 30000));
    // Releasing the hold lets the edit's transfer finish, and it must still succeed after the
    // backup was cancelled.
    other.Hold("");
    ASSERT_TRUE(WaitFor([] { return !YfsEditNow().busy; }, 30000));
    EXPECT_EQ(YfsEditNow().status, "File transferred to host.");
    std::string got;
    // An empty result from ReadRegularFile means the read, capped at 1 MiB, succeeded.
    EXPECT_EQ(ReadRegularFile(YfsEditNow().tempFile, got, 1 << 20), "");
    EXPECT_TRUE(got == Pattern(1300, 3));
}

TEST_F(YfsTest, RestoreAsksOnceOrFileByFileWithQuery) {
    std::string list = dir.File("yfs.lst");
    ASSERT_EQ(Run(Job(false, list)), "IDLE");

    // Cancelling the single confirmation box stops the whole restore; the state is still IDLE, not
    // FAIL.
    ui.AnswerTitle("Xamo FS Restore", IDCANCEL);
    EXPECT_EQ(Run(Job(true, list, true)), "IDLE");
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0].text, "I'm about to update files in Xamo's FS, ok?");
    EXPECT_FALSE(target.Written("boot.bin"));

    ui.Reset();
    // Answers are used in order: the box for "boot.bin" is cancelled and the one for
    // "lib/boot.bin,e" is accepted, so only one file is written and counted.
    ui.AnswerTitle("Xamo FS Restore query", IDCANCEL);
    ui.AnswerTitle("Xamo FS Restore query", IDOK);
    EXPECT_EQ(Run(Job(true, list, true, true)), "IDLE");
    ASSERT_EQ(ui.Boxes().size(), 2u);
    EXPECT_EQ(ui.Boxes()[0].title, "Xamo FS Restore query");
    EXPECT_EQ(ui.Boxes()[0].text, "boot.bin");
    EXPECT_EQ(ui.Boxes()[1].text, "lib/boot.bin,e");
    EXPECT_FALSE(target.Written("boot.bin"));
    EXPECT_TRUE(target.Written("lib/boot.bin,e") == Pattern(512, 2));
    EXPECT_EQ(YfsBackupStatus(), "Status... Restore of 1 files complete");
}

TEST_F(YfsTest, EditGetsThePutsBackUnderTheListingLine) {
    // "boot" matches no listing line, so the get fails, and a later put is refused with 0.
    ASSERT_EQ(yfsEditGet(target.Address(), "boot"), 1);
    ASSERT_TRUE(WaitFor([] { return !YfsEditNow().busy; }, 30000));
    EXPECT_EQ(YfsEditNow().status, "Can't find file on target.");
    EXPECT_FALSE(YfsEditNow().canPut);
    EXPECT_EQ(yfsEditPut(), 0);

    // A get by remote name records the matching listing line, which the put later writes under.
    ASSERT_EQ(yfsEditGet(target.Address(), "lib/boot.bin"), 1);
    ASSERT_TRUE(WaitFor([] { return !YfsEditNow().busy; }, 30000));
    YfsEditState s = YfsEditNow();
    EXPECT_EQ(s.status, "File transferred to host.");
    ASSERT_TRUE(s.canPut);
    EXPECT_EQ(s.line, "lib/boot.bin,e");
    EXPECT_EQ(std::filesystem::path(s.tempFile).filename().string().substr(0, 8), "yfsedit_");
    {
        FILE* f = std::fopen(s.tempFile.c_str(), "w");
        ASSERT_TRUE(f);
        std::fputs("edited\n", f);
        std::fclose(f);
    }
    // The put sends the edited temporary file back under s.line.
    ASSERT_EQ(yfsEditPut(), 1);
    ASSERT_TRUE(WaitFor([] { return !YfsEditNow().busy; }, 30000));
    EXPECT_EQ(YfsEditNow().status, "File updated, all done.");
    EXPECT_FALSE(YfsEditNow().canPut);
    EXPECT_EQ(target.Written("lib/boot.bin,e").value_or(""), "edited\n");
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(YfsTest, AFailedPutKeepsTheEditsAndPutFile) {
    ASSERT_EQ(yfsEditGet(target.Address(), "boot.bin"), 1);
    ASSERT_TRUE(WaitFor([] { return !YfsEditNow().busy; }, 30000));
    std::string tmp = YfsEditNow().tempFile;
    ASSERT_TRUE(YfsEditNow().canPut);
    // With writes refused, the put fails but keeps canPut and the temporary file, so a retry sends
    // the same edits; the server's error appears in a box.
    target.RefuseWrites(true);
    ASSERT_EQ(yfsEditPut(), 1);
    ASSERT_TRUE(WaitFor([] { return !YfsEditNow().busy; }, 30000));
    EXPECT_EQ(YfsEditNow().status, "Connection failed...");
    EXPECT_TRUE(YfsEditNow().canPut);
    EXPECT_TRUE(YfsEditNow().putFailed);
    EXPECT_TRUE(std::filesystem::exists(tmp));
    ASSERT_FALSE(ui.Boxes().empty());
    EXPECT_EQ(ui.Boxes()[0].title, "Error Message from Server");

    target.RefuseWrites(false);
    ASSERT_EQ(yfsEditPut(), 1);
    ASSERT_TRUE(WaitFor([] { return !YfsEditNow().busy; }, 30000));
    EXPECT_EQ(YfsEditNow().status, "File updated, all done.");
    // The retry sends the temporary file unchanged, so the target gets the fetched boot.bin
    // contents.
    EXPECT_TRUE(target.Written("boot.bin") == Pattern(1300, 1));
}

TEST_F(YfsTest, BackupCommandChecksItsArgumentsAndReturnsAtOnce) {
    InitScripting();
    YfsBackupInit();
    // One argument gives -2. A restore from a missing list gives -1 with a script error, after the
    // request has been traced.
    EXPECT_EQ(docmd("BACKUP onlyone"), -2);
    std::string missing = dir.File("missing.lst");
    EXPECT_EQ(docmd(("BACKUP -r " + target.Address() + " " + missing).c_str()), -1);
    EXPECT_EQ(ScriptErrorText(), "BACKUP: listfile not found");
    EXPECT_NE(TraceText().find("Restore " + target.Address() + " from " + missing), std::string::npos);

    // The command returns 0 at once while the backup goes on in the background, so the test waits
    // for IDLE.
    EXPECT_EQ(docmd(("BACKUP " + target.Address() + " " + dir.File("yfs.lst")).c_str()), 0);
    ASSERT_TRUE(WaitFor([] { return State() == "IDLE"; }, 30000));
    EXPECT_TRUE(dir.Read("lib%boot.bin,e") == Pattern(512, 2));
}

}  // namespace
