#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/report.h"

namespace {

// Tools that stop a run (timeout, CI runners, service managers) signal the
// process and its group, so two signals often come together. Only a signal
// that is still unanswered this long after the first is taken as the user
// giving up on a shutdown that hangs.
constexpr auto kShutdownGrace = std::chrono::seconds(5);

// A shutdown cut short is never reported as success: the process ends by
// the signal itself, as if nothing had caught it.
[[noreturn]] void CutShort(int sig) {
    static const char kNote[] = "oxel: shutdown cut short by a second signal\n";
    ssize_t w = write(STDERR_FILENO, kNote, sizeof kNote - 1);
    (void)w;
    std::fflush(nullptr);
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
    std::_Exit(128 + sig);
}

void WatchSignals(sigset_t set) {
    int sig = 0;
    sigwait(&set, &sig);
    RequestShutdown(0);
    const auto graceEnd = std::chrono::steady_clock::now() + kShutdownGrace;
    int again = 0;
    for (;;) {
        auto left = graceEnd - std::chrono::steady_clock::now();
        if (again && left <= std::chrono::steady_clock::duration::zero()) CutShort(again);
        // Past the grace only a new signal matters; wait for it without end.
        if (left <= std::chrono::steady_clock::duration::zero()) {
            sigwait(&set, &sig);
            again = sig;
            continue;
        }
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        int s = sigtimedwait(&set, nullptr, &ts);
        if (s > 0) again = s;
    }
}

}  // namespace

void ShutdownOnSignals() {
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(WatchSignals, set).detach();
}
