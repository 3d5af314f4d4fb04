/*
 * Runs real programs through the child-process helpers. It covers spawning over pipes or a
 * pseudo-terminal, writing input and reading output that includes stderr, polling for the exit and
 * its code, interrupting a blocked read, closing a live child, failing on an unknown program, and
 * handing unwaited children to a background reaper. Each test spawns first, then reads or waits,
 * and closes last.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "wait.h"

namespace {

// Reads 256 bytes at a time and searches all that has arrived, so a needle split across two reads
// is still found. A read of 0 or less ends the loop early, and what was gathered is returned,
// possibly without the needle.
std::string ReadUntil(ChildProcess& c, const std::string& needle) {
    std::string got;
    char buf[256];
    while (got.find(needle) == std::string::npos) {
        int n = ProcRead(c, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(Process, PipesAndPseudoTerminal) {
    // With pipes the script's [ -t 0 ] test fails and no "tty" line appears. With a
    // pseudo-terminal it prints "tty".
    for (bool pty : {false, true}) {
        SCOPED_TRACE(pty ? "pty" : "pipes");
        SpawnOptions opt;
        opt.pty = pty;
        opt.ptyEcho = false;
        ChildProcess c;
        // ProcSpawn reports success as 1. The script reads one line, echoes it, tests whether
        // stdin is a terminal, writes to stderr and exits with 3.
        ASSERT_EQ(ProcSpawn({"sh", "-c", "read x; echo got $x; [ -t 0 ] && echo tty; echo err >&2; exit 3"}, opt, &c), 1);
        ASSERT_EQ(ProcWrite(c, "abc\n", 4), 4);
        // Finding "err" shows that the child's stderr arrives through the same ProcRead stream.
        std::string out = ReadUntil(c, "err");
        EXPECT_NE(out.find("got abc"), std::string::npos) << out;
        EXPECT_EQ(out.find("tty") != std::string::npos, pty);
        char buf[64];
        // Drains until ProcRead returns 0 or less, the end of the child's output.
        while (ProcRead(c, buf, sizeof buf) > 0) {
        }
        // The wait is capped at 5000 ms; if it runs out, the next assertion reports it.
        WaitFor([&] { return ProcExited(c) != 0; }, 5000);
        EXPECT_EQ(ProcExited(c), 1);
        EXPECT_EQ(c.exitCode, 3);
        ProcClose(c);
    }
}

TEST(Process, CloseEndsARunningChildAndInterruptEndsARead) {
    ChildProcess c;
    // sleep prints nothing, so the reader thread stays blocked in ProcRead until ProcInterrupt
    // wakes it. The read then returns 0, and the child is still running.
    ASSERT_EQ(ProcSpawn({"sleep", "60"}, SpawnOptions{}, &c), 1);
    // Starts at -2 so that the check for 0 fails if the reader never assigned.
    int result = -2;
    std::thread reader([&] {
        char buf[16];
        result = ProcRead(c, buf, sizeof buf);
    });
    ProcInterrupt(c);
    reader.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ProcExited(c), 0);
    // ProcClose must end the live sleep rather than wait out its 60 s. Afterward the child is
    // reaped and outFd is back to -1.
    auto t0 = std::chrono::steady_clock::now();
    ProcClose(c);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_TRUE(c.reaped);
    EXPECT_EQ(c.outFd, -1);
}

TEST(Process, MissingProgram) {
    EXPECT_FALSE(ProcFindOnPath("sh").empty());
    EXPECT_TRUE(ProcFindOnPath("no-such-program-oxel").empty());
    ChildProcess c;
    // A failed spawn returns 0, leaves errno at ENOENT and pid at -1.
    EXPECT_EQ(ProcSpawn({"no-such-program-oxel"}, SpawnOptions{}, &c), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(c.pid, -1);
}

// A child nobody waits for is reaped once it ends, not before; the reaper
// ends when it has no children left and starts again for the next one.
TEST(Process, ChildrenHandedToTheReaperLeaveNoZombie) {
    // Signal 0 only probes for the process. A zombie still exists for kill, so ESRCH proves the
    // pid was reaped.
    auto gone = [](pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; };   // a zombie still answers
    // The second round checks that the reaper, after running out of children, takes on new ones.
    for (int round = 0; round < 2; ++round) {
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        pid_t quick = fork();
        ASSERT_GE(quick, 0);
        if (quick == 0) _exit(0);
        pid_t slow = fork();
        ASSERT_GE(slow, 0);
        if (slow == 0) {
            close(gate[1]);
            char c;
            // The child closed its own write end, so only the parent's copy keeps this read
            // blocked.
            ssize_t r = read(gate[0], &c, 1);   // until the test closes its end
            _exit(r < 0 ? 1 : 0);
        }
        close(gate[0]);
        ProcReapLater(quick);
        ProcReapLater(slow);
        EXPECT_TRUE(WaitFor([&] { return gone(quick); }));
        // slow is still blocked on the gate, so it must still answer the probe.
        EXPECT_FALSE(gone(slow));
        // Closing the last write end makes slow's read return 0, and slow exits.
        close(gate[1]);
        EXPECT_TRUE(WaitFor([&] { return gone(slow); }));
    }
}

}  // namespace
