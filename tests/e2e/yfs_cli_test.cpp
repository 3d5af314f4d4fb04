// BACKUP from a script in oxel-cli against a scripted target TFTP server on
// 127.0.0.1: the script waits on YFSSTATE, then restores what it saved.
#include <gtest/gtest.h>

#include <string>

#include "proc.h"
#include "pty_board.h"
#include "yfs_target.h"

namespace {

TEST(YfsCli, ScriptBacksUpWaitsAndRestores) {
    YfsTarget target;
    // The second entry's name ends in ",e", and the checks below show that this suffix survives
    // both the backup and the restore.
    target.SetListing("boot.bin\nlib/boot.bin,e\n");
    target.SetFile("boot.bin", Pattern(700, 1));
    target.SetFile("lib/boot.bin", Pattern(90, 2));
    TempDir home, backup;
    PtyBoard board;
    ASSERT_FALSE(board.path.empty());
    std::string list = backup.File("board.lst");
    // Each wait loop sleeps 50 and re-tests YFSSTATE until it is no longer RUNNING, so each ECHO
    // reports the state only after that transfer has ended; "-r" restores from the same list.
    home.Write("job.scr", "BACKUP " + target.Address() + " " + list +
                              "\n# WAIT1\nSLEEP 50\nIF $YFSSTATE seq RUNNING GOTO WAIT1\nECHO backup $YFSSTATE\n"
                              "BACKUP -r " + target.Address() + " " + list +
                              "\n# WAIT2\nSLEEP 50\nIF $YFSSTATE seq RUNNING GOTO WAIT2\nECHO restore $YFSSTATE\n");
    ProcResult r = RunCli({board.path, "-s", home.File("job.scr")}, {"OXEL_HOME=" + home.path()}, "", 60000);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("backup IDLE"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("restore IDLE"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    // In the backup directory the slash in "lib/boot.bin,e" is stored as '%', while the restore
    // writes it back under the original slashed name.
    EXPECT_TRUE(backup.Read("lib%boot.bin,e") == Pattern(90, 2));
    EXPECT_TRUE(target.Written("lib/boot.bin,e") == Pattern(90, 2));
    EXPECT_TRUE(target.Written("boot.bin") == Pattern(700, 1));
}

}  // namespace
