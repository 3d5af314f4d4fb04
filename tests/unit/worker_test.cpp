#include "util/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// A body asleep on its own condition variable, with no time-out: the gate
// the body and the test share outlives the thread whatever happens.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
};

// Stop reaches a body asleep on a condition variable through the wake
// function, however long the body would otherwise sleep.
TEST(WorkerThread, StopWakesABodyAsleepOnItsConditionVariable) {
    auto g = std::make_shared<Gate>();
    std::atomic<bool> asleep{false};
    WorkerThread w;
    ASSERT_TRUE(w.Start(
        [g, &asleep](const std::atomic<bool>& stop) {
            std::unique_lock l(g->mu);
            asleep = true;
            g->cv.wait(l, [&] { return stop.load(); });
        },
        [g] {
            std::lock_guard l(g->mu);
            g->cv.notify_all();
        }));
    while (!asleep) std::this_thread::yield();
    EXPECT_TRUE(w.Stop(10000));
    EXPECT_FALSE(w.Running());
}

// Wait lets a job end by itself: the stop flag stays clear, a short wait
// while it still runs says so, and the next job starts only once it is over.
TEST(WorkerThread, WaitJoinsAJobThatEndsByItselfWithoutAskingItToStop) {
    auto g = std::make_shared<Gate>();
    std::atomic<bool> sawStop{false};
    WorkerThread w;
    ASSERT_TRUE(w.Start([g, &sawStop](const std::atomic<bool>& stop) {
        std::unique_lock l(g->mu);
        g->cv.wait(l, [&] { return g->open; });
        sawStop = stop.load();
    }));
    EXPECT_FALSE(w.Wait(20));
    EXPECT_TRUE(w.Running());
    EXPECT_FALSE(w.Start([](const std::atomic<bool>&) {}));
    {
        std::lock_guard l(g->mu);
        g->open = true;
    }
    g->cv.notify_all();
    EXPECT_TRUE(w.Wait(-1));
    EXPECT_FALSE(sawStop);
    EXPECT_FALSE(w.Running());
    EXPECT_TRUE(w.Wait(0));   // nothing left to wait for
    std::atomic<bool> ran{false};
    ASSERT_TRUE(w.Start([&ran](const std::atomic<bool>&) { ran = true; }));
    EXPECT_TRUE(w.Wait(-1));
    EXPECT_TRUE(ran);
}

// A body that waits for its own thread would wait for ever: it is told no.
TEST(WorkerThread, ABodyWaitingForItselfIsToldNo) {
    WorkerThread w;
    std::atomic<int> answer{-1};
    std::atomic<bool> started{false};   // the thread handle is set once Start returns
    ASSERT_TRUE(w.Start([&w, &answer, &started](const std::atomic<bool>&) {
        while (!started) std::this_thread::yield();
        answer = w.Wait(-1) ? 1 : 0;
    }));
    started = true;
    EXPECT_TRUE(w.Wait(-1));
    EXPECT_EQ(answer, 0);
}

}  // namespace
