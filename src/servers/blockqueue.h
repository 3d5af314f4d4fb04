// What waits to go to one network client, as shared blocks: a block of
// target output is encoded once and the same bytes are queued for every
// client, so the fan-out to many clients costs a pointer per client, not a
// copy and an encoding each. The owner guards a queue with its own mutex.
#pragma once

#include <sys/uio.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using SharedBlock = std::shared_ptr<const std::string>;

inline SharedBlock MakeBlock(std::string bytes) { return std::make_shared<const std::string>(std::move(bytes)); }

// Bytes taken from the front of a queue for one send: the blocks stay alive
// while the batch holds them, whatever happens to the queue meanwhile.
struct SendBatch {
    std::vector<SharedBlock> hold;
    std::vector<iovec> iov;
    size_t bytes = 0;
};

class BlockQueue {
public:
    // Queues the block; true when the writer waiting on this queue is to be
    // woken (see WaitForBatch).
    bool Push(SharedBlock b);
    size_t Pending() const { return bytes_ - head_; }
    bool Empty() const { return Pending() == 0; }
    void Clear();
    // Up to maxBytes from the front, left queued.
    SendBatch Peek(size_t maxBytes) const;
    // Drops n bytes from the front (what a send took).
    void Consume(size_t n);

    // The writer's wait: until wakeNow() holds or something is queued; then,
    // unless maxBytes are queued already or the last send was more than
    // holdMs ago, a little longer (at most until holdMs after lastSend), so
    // that a busy target costs one send per client every holdMs, not one
    // per block. Pushes wake the writer only when it has to act.
    template <class Pred>
    void WaitForBatch(std::unique_lock<std::mutex>& l, std::condition_variable& cv, Pred wakeNow,
                      std::chrono::steady_clock::time_point lastSend, int holdMs, size_t maxBytes) {
        wakeAt_ = 1;
        cv.wait(l, [&] { return wakeNow() || !Empty(); });
        const auto due = lastSend + std::chrono::milliseconds(holdMs);
        if (!wakeNow() && Pending() < maxBytes && std::chrono::steady_clock::now() < due) {
            wakeAt_ = maxBytes;
            cv.wait_until(l, due, [&] { return wakeNow() || Pending() >= maxBytes; });
        }
        wakeAt_ = kNobodyWaits;
    }

private:
    static constexpr size_t kNobodyWaits = static_cast<size_t>(-1);
    std::deque<SharedBlock> blocks_;
    size_t bytes_ = 0;   // in blocks_
    size_t head_ = 0;    // bytes of the front block already sent
    size_t wakeAt_ = kNobodyWaits;
};

// One sendmsg of the batch (no SIGPIPE): the bytes sent, or -1 (errno set).
ssize_t SendBatchOnce(int fd, const SendBatch& b);
// Every byte of the batch; false on failure or time-out.
bool SendBatchAll(int fd, SendBatch b);
