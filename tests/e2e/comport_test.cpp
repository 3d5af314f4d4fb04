// oxel-cli on a COM port: a pseudo-terminal pair stands in for the board.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "proc.h"
#include "pty_board.h"

namespace {

using Board = PtyBoard;

// Counts every match, overlaps included, because the next search starts one past the last hit
// rather than past its end: "aa" in "aaa" counts 2.
size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

// Far-end bytes reach the program only once the port is open; the board
// repeats a probe until the program shows it.
bool WaitConnected(Proc& p, Board& b, const std::string& probe) {
    // Up to 60 sends, each waiting 250 ms for the probe, so a port that never opens fails after
    // roughly 15 seconds instead of hanging the test.
    for (int i = 0; i < 60; ++i) {
        b.Send(probe);
        if (p.WaitOutput(probe, 250)) return true;
    }
    return false;
}

// A keystroke written to the program must come out on the board, and the board's answer must reach
// both the screen and the log file.
TEST(CliComPort, TypedBytesReachTheBoardAndItsAnswerIsShownAndLogged) {
    TempDir home;
    Board board;
    ASSERT_FALSE(board.path.empty());
    const std::string log = home.File("board.log");
    home.Write("board.ct", "########\nBACKEND 1\nCOMPORT 3\nBAUDRATE 115200\nLOGGING_ENABLED TRUE\nLOGGING_NOWARNING TRUE\n"
                           "LOGGING_FILENAME \"" + log + "\"\n");
    Proc p(CliPath(), {"-D", "COMDEV_3=" + board.path, home.File("board.ct")}, {"OXEL_HOME=" + home.path()});
    ASSERT_TRUE(WaitConnected(p, board, "ready>"));
    p.Write("version\r");
    EXPECT_TRUE(board.Expect("version\r"));
    board.Send("oxel board 1.2\r\n");
    EXPECT_TRUE(p.WaitOutput("oxel board 1.2\r\n", 15000));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(15000), 0);
    // The log is read only after the exit status is checked, so its contents are whatever the
    // program wrote before it stopped.
    EXPECT_NE(home.Read("board.log").find("oxel board 1.2"), std::string::npos);
}

// Tools that stop a run signal the process and its group: two signals at
// once still get the whole shutdown (log closed, screen dump written) and
// status 0.
TEST(CliComPort, TwoSignalsAtOnceStillShutDownInOrder) {
    TempDir home;
    Board board;
    ASSERT_FALSE(board.path.empty());
    const std::string log = home.File("board.log");
    home.Write("board.ct", "########\nBACKEND 1\nCOMPORT 3\nLOGGING_ENABLED TRUE\nLOGGING_NOWARNING TRUE\n"
                           "LOGGING_FILENAME \"" + log + "\"\n");
    Proc p(CliPath(), {"-D", "COMDEV_3=" + board.path, home.File("board.ct")},
           {"OXEL_HOME=" + home.path(), "OXEL_SCREEN_DUMP=" + home.File("screen.txt")});
    ASSERT_TRUE(WaitConnected(p, board, "ready>"));
    board.Send("last words\r\n");
    ASSERT_TRUE(p.WaitOutput("last words", 15000));
    // Both signals are sent back to back, with no wait between them, so the second one arrives
    // while the first shutdown may still be running.
    kill(p.pid(), SIGTERM);
    kill(p.pid(), SIGINT);
    EXPECT_EQ(p.Wait(30000), 0) << p.Err();
    EXPECT_NE(home.Read("screen.txt").find("last words"), std::string::npos);
    EXPECT_NE(home.Read("board.log").find("last words"), std::string::npos);
}

// Closing the backend closes the main port only: after an inactivity
// expiry the alternate port (-a) still shows what its board sends.
TEST(CliComPort, AnInactivityCloseLeavesTheAlternatePortOpen) {
    TempDir home;
    Board main, alt;
    ASSERT_FALSE(main.path.empty());
    ASSERT_FALSE(alt.path.empty());
    home.Write("board.ct", "########\nBACKEND 1\nCOMPORT 3\nINACTIVITY_TIMEOUT 2\n");
    Proc p(CliPath(), {"-D", "COMDEV_3=" + main.path, "-D", "COMDEV_4=" + alt.path, "-a", "4", home.File("board.ct")},
           {"OXEL_HOME=" + home.path()});
    // The probe goes through the alternate board, because the main port is the one the inactivity
    // timeout will close.
    ASSERT_TRUE(WaitConnected(p, alt, "alt up"));
    // This banner line marks the inactivity close, and the alternate port is checked only after it
    // appears.
    ASSERT_TRUE(p.WaitOutput("* open a new Oxel session.              *\r\n", 20000)) << p.Out();
    alt.Send("alt still here");
    EXPECT_TRUE(p.WaitOutput("alt still here", 15000)) << p.Out();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(15000), 0);
}

TEST(CliComPort, BoardGoneClosesOnceAndTheNextKeyReconnects) {
    TempDir home;
    auto board = std::make_unique<Board>();
    // The port's device is a link, so the board can come back on a new node.
    const std::string link = home.File("board-tty");
    // The program is given the link rather than the pty node, so a later board on a new node is
    // reached through the same configured path.
    ASSERT_EQ(symlink(board->path.c_str(), link.c_str()), 0);
    home.Write("board.ct", "########\nBACKEND 1\nCOMPORT 3\n");
    Proc p(CliPath(), {"-D", "COMDEV_3=" + link, home.File("board.ct")}, {"OXEL_HOME=" + home.path()});
    ASSERT_TRUE(WaitConnected(p, *board, "ready>"));
    // Closing the far end makes the port fail under the program, which must then print the banner
    // once.
    board->Close();
    const std::string banner = "# COMPORT error, connection closed automatically.\r\n";
    ASSERT_TRUE(p.WaitOutput(banner, 15000));

    // The new board is made and the link re-pointed before the keystroke, so the reconnect that
    // the key triggers finds the new node.
    board = std::make_unique<Board>();
    unlink(link.c_str());
    ASSERT_EQ(symlink(board->path.c_str(), link.c_str()), 0);
    p.Write("x");
    EXPECT_TRUE(p.WaitOutput("# Attempting to reconnect...\r\n", 15000));
    // The key that triggered the reconnect must itself reach the new board.
    EXPECT_TRUE(board->Expect("x"));
    board->Send("back");
    EXPECT_TRUE(p.WaitOutput("back", 15000));
    // The close banner must appear once in the whole output, even though the port stayed broken
    // until the key was pressed.
    EXPECT_EQ(Count(p.Out(), banner), 1u);
    // The reconnect attempt must not print this failure line.
    EXPECT_EQ(p.Out().find("# No luck..."), std::string::npos);
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(15000), 0);
}

TEST(CliComPort, AnyOpensTheFirstPresentPort) {
    TempDir home;
    Board board;
    // With the port set to 1026, the program is expected to skip the absent devices 1 and 2 and
    // open device 3, which the test checks by the probe and the typed key.
    home.Write("any.ct", "########\nBACKEND 1\nCOMPORT 1026\n");
    Proc p(CliPath(),
           {"-D", "COMDEV_1=" + home.File("absent1"), "-D", "COMDEV_2=" + home.File("absent2"), "-D",
            "COMDEV_3=" + board.path, home.File("any.ct")},
           {"OXEL_HOME=" + home.path()});
    ASSERT_TRUE(WaitConnected(p, board, "ready>"));
    p.Write("k");
    EXPECT_TRUE(board.Expect("k"));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(15000), 0);
}

TEST(CliComPort, PassthroughCarriesBothWays) {
    TempDir home;
    Board main, alt;
    home.Write("pair.ct", "########\nBACKEND 1\nCOMPORT 1\n");
    // -A 2 pairs port 2 with port 1, so the bytes each board sends must come out on the other
    // board.
    Proc p(CliPath(), {"-A", "2", "-D", "COMDEV_1=" + main.path, "-D", "COMDEV_2=" + alt.path, home.File("pair.ct")},
           {"OXEL_HOME=" + home.path()});
    ASSERT_TRUE(WaitConnected(p, main, "m>"));
    main.Send("from-main");
    EXPECT_TRUE(alt.Expect("from-main"));
    alt.Send("from-alt");
    EXPECT_TRUE(main.Expect("from-alt"));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(15000), 0);
}

TEST(CliComPort, LoopbackEchoesTypedBytes) {
    TempDir home;
    // No board and no -D are needed here: the test expects the typed text to come back to the
    // program's own output.
    home.Write("lpbk.ct", "########\nBACKEND 1\nCOMPORT 1025\n");
    Proc p(CliPath(), {home.File("lpbk.ct")}, {"OXEL_HOME=" + home.path()});
    p.Write("looped back");
    EXPECT_TRUE(p.WaitOutput("looped back", 15000));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(15000), 0);
}

TEST(CliComPort, MissingPortIsReportedAndTheProgramGoesOn) {
    TempDir home;
    home.Write("gone.ct", "########\nBACKEND 1\nCOMPORT 7\n");
    Proc p(CliPath(), {"-D", "COMDEV_7=" + home.File("absent"), home.File("gone.ct")}, {"OXEL_HOME=" + home.path()});
    // The missing device is reported on standard error, and the program keeps running until
    // SIGTERM, after which it still exits with status 0.
    EXPECT_TRUE(p.WaitError("COM7 not found on this system.", 15000));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(15000), 0);
}

}  // namespace
