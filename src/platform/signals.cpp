#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/report.h"
#include "util/worker.h"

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

constexpr auto kStopLook = std::chrono::milliseconds(100);   // how soon the watcher sees its stop
constexpr int kWatcherStopMs = 500;

// Waits for one of the signals until the deadline, looking at stop between
// short waits: the signal, or 0 at the deadline or on stop.
int WaitSignal(const sigset_t& set, std::chrono::steady_clock::time_point deadline,
               const std::atomic<bool>& stop) {
    while (!stop) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        std::chrono::nanoseconds slice = std::min<std::chrono::nanoseconds>(left, kStopLook);
        auto ns = slice.count();
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        int s = sigtimedwait(&set, nullptr, &ts);
        if (s > 0) return s;
    }
    return 0;
}

void WatchSignals(sigset_t set, const std::atomic<bool>& stop) {
    const auto never = std::chrono::steady_clock::time_point::max();
    if (WaitSignal(set, never, stop) == 0) return;
    RequestShutdown(0);
    const auto graceEnd = std::chrono::steady_clock::now() + kShutdownGrace;
    int again = 0;
    while (!stop) {
        bool graceOver = std::chrono::steady_clock::now() >= graceEnd;
        if (again && graceOver) CutShort(again);
        // Past the grace only a new signal matters; wait for it without end.
        int s = WaitSignal(set, graceOver ? never : graceEnd, stop);
        if (s > 0) again = s;
    }
}

// Started once; stopped (bounded) as the program's statics go.
struct Watcher {
    WorkerThread worker;
    ~Watcher() { worker.Stop(kWatcherStopMs); }
} g_watcher;

}  // namespace

void ShutdownOnSignals() {
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    g_watcher.worker.Start([set](const std::atomic<bool>& stop) { WatchSignals(set, stop); });
}
