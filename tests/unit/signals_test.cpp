#include "platform/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "wait.h"

namespace {

// A child whose shutdown never finishes (nobody answers the request to quit)
// is sent two signals at once: it may not end at once, and when the grace has
// passed it ends by the signal, never with status 0.
TEST(Signals, ASecondSignalEndsOnlyAHangingShutdownAndNeverAsSuccess) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ShutdownOnSignals();
        ssize_t w = write(ready[1], "r", 1);
        (void)w;
        sleep(30);   // the signals are blocked here; the watcher thread takes them
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(child, SIGTERM);
    kill(child, SIGINT);
    int status = 0;
    ASSERT_TRUE(WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }, 25000));
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_TRUE(WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGINT) << WTERMSIG(status);
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
