/*
 * A bounded, ordered hand-off of received blocks from reader threads to one console thread. One
 * mutex guards the state, the shared byte string and block list, the reservation total and both
 * block counters. room_ wakes readers waiting for space or a state change, work_ wakes the console
 * thread, and handled_ wakes Settle. A reader calls Reserve and then exactly one of Push or
 * Unreserve with the reserved length, so reserved_ returns to zero.
 */
#include "console/rxqueue.h"

#include <chrono>

void RxQueue::Open() {
    std::lock_guard l(mu_);
    state_ = State::open;
    room_.notify_all();
}

void RxQueue::BeginClose() {
    std::lock_guard l(mu_);
    if (state_ == State::open) state_ = State::closing;
    work_.notify_all();
    room_.notify_all();
}

bool RxQueue::CloseIfEmpty() {
    std::lock_guard l(mu_);
    if (state_ == State::closing && queued_.blocks.empty() && reserved_ == 0) state_ = State::closed;
    room_.notify_all();
    return state_ == State::closed;
}

bool RxQueue::Closed() {
    std::lock_guard l(mu_);
    return state_ == State::closed;
}

bool RxQueue::Fits(size_t len) const {
    const size_t used = queued_.bytes.size() + reserved_;
    // An empty queue takes any block, so one larger than capacity_ still gets in. With capacity
    // 4096, nothing used and len 10000, the second test passes.
    return used + len <= capacity_ || used == 0;
}

bool RxQueue::Reserve(size_t len) {
    std::unique_lock l(mu_);
    room_.wait(l, [&] { return state_ == State::closed || (state_ == State::open && Fits(len)); });
    if (state_ == State::closed) return false;
    reserved_ += len;
    return true;
}

void RxQueue::Push(const char* data, RxBlock block) {
    std::lock_guard l(mu_);
    queued_.bytes.append(data, block.len);
    queued_.blocks.push_back(block);
    ++pushedBlocks_;
    reserved_ -= block.len;
    work_.notify_one();
}

void RxQueue::Unreserve(size_t len) {
    std::lock_guard l(mu_);
    reserved_ -= len;
    room_.notify_all();
    work_.notify_one();
}

bool RxQueue::Take(RxBatch& batch, int ms) {
    batch.bytes.clear();
    batch.blocks.clear();
    std::unique_lock l(mu_);
    // The wall clock, as the received-data lock does: the thread checker
    // does not see through the steady clock's wait.
    work_.wait_until(l, std::chrono::system_clock::now() + std::chrono::milliseconds(ms), [&] {
        // Closing with no reservation outstanding also ends the wait, so the console thread gets
        // an empty take and can go on to close.
        return !queued_.blocks.empty() || (state_ == State::closing && reserved_ == 0);
    });
    if (queued_.blocks.empty()) return false;
    // A swap: the reader's next blocks go into the buffers just emptied.
    std::swap(batch, queued_);
    room_.notify_all();
    return true;
}

void RxQueue::Handled(size_t blocks) {
    std::lock_guard l(mu_);
    handledBlocks_ += blocks;
    handled_.notify_all();
}

void RxQueue::Settle(int ms) {
    std::unique_lock l(mu_);
    const uint64_t target = pushedBlocks_;
    handled_.wait_until(l, std::chrono::system_clock::now() + std::chrono::milliseconds(ms),
                        [&] { return handledBlocks_ >= target || state_ == State::closed; });
}
