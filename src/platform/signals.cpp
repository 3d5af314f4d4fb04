#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/report.h"

void ShutdownOnSignals() {
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int sig = 0;
        sigwait(&set, &sig);
        RequestShutdown(0);
        // A second signal ends a shutdown that hangs. One that follows at
        // once is the same request delivered twice (timeout(1) signals the
        // program and then its whole process group): it must not cut short
        // the orderly shutdown (logs, reports) that the first one began.
        auto first = std::chrono::steady_clock::now();
        do {
            sigwait(&set, &sig);
        } while (std::chrono::steady_clock::now() - first < std::chrono::seconds(1));
        std::fflush(nullptr);
        std::_Exit(0);
    }).detach();
}
