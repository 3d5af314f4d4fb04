/*
 * Runs one body on a thread with a stop flag and a done flag. Both flags are shared with the
 * thread through shared_ptr, so a detached body keeps valid flags after Stop gives up on it or
 * Start makes new ones. Stop and Wait poll done every 2 ms and join only once it is set. On
 * timeout, Stop detaches the thread, while Wait just returns false.
 */
#include "util/worker.h"

#include <chrono>
#include <system_error>

bool JoinThreadWithin(std::thread& t, const std::atomic<bool>& done, int ms) {
    if (!t.joinable()) return true;
    // Joining the calling thread itself cannot succeed, so a thread asked to join itself is
    // detached instead.
    if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
        return false;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (done.load()) {
        t.join();
        return true;
    }
    t.detach();
    return false;
}

WorkerThread::~WorkerThread() { Stop(0); }

bool WorkerThread::Start(std::function<void(const std::atomic<bool>& stop)> body, std::function<void()> wake) {
    if (Running()) return false;
    // A previous body that has finished still needs joining before thread_ can be assigned.
    if (thread_.joinable()) thread_.join();
    wake_ = std::move(wake);
    // Fresh flags: a body left running by an earlier Stop still holds the old ones.
    stop_ = std::make_shared<std::atomic<bool>>(false);
    done_ = std::make_shared<std::atomic<bool>>(false);
    try {
        thread_ = std::thread([body = std::move(body), stop = stop_, done = done_] {
            body(*stop);
            done->store(true);
        });
    } catch (const std::system_error&) {
        // With no thread created, done is set so Running reports false and a later Start is
        // allowed.
        done_->store(true);
        return false;
    }
    return true;
}

void WorkerThread::RequestStop() {
    stop_->store(true);
    if (wake_) wake_();
}

bool WorkerThread::Stop(int ms) {
    RequestStop();
    return JoinThreadWithin(thread_, *done_, ms);
}

bool WorkerThread::Wait(int ms) {
    if (!thread_.joinable()) return true;
    // A body cannot wait for itself to end.
    if (IsThisThread()) return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done_->load() && (ms < 0 || std::chrono::steady_clock::now() < end))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!done_->load()) return false;
    thread_.join();
    return true;
}

bool WorkerThread::Running() const { return !done_->load(); }

bool WorkerThread::IsThisThread() const { return thread_.get_id() == std::this_thread::get_id(); }
