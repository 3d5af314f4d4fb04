// The hand-off between the backend readers and the console thread: received
// blocks in the order they arrived, bounded in bytes. A reader that finds it
// full waits for room (nothing is ever dropped); the console thread takes all
// that is queued at once and works on it without holding the queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct RxBlock {
    size_t len = 0;
    bool alt = false;    // the alternate COM port's display path
    bool wake = false;   // a waiting script is woken once the block is shown
};

// What the console thread took: the blocks, their bytes back to back.
struct RxBatch {
    std::string bytes;
    std::vector<RxBlock> blocks;
};

class RxQueue {
public:
    explicit RxQueue(size_t capacity) : capacity_(capacity) {}
    RxQueue(const RxQueue&) = delete;
    RxQueue& operator=(const RxQueue&) = delete;

    // Closed: readers deliver themselves. Open: they queue. Closing: the
    // console thread works off what is queued, and readers wait until it
    // has (so that no block overtakes one still queued).
    void Open();
    void BeginClose();
    // Closes once nothing is queued or reserved; true when closed.
    bool CloseIfEmpty();
    bool Closed();

    // A reader first reserves room for its block: true once the room is
    // its own (waiting while the queue is full), false when the queue is
    // closed and the reader is to deliver the block itself. A block larger
    // than the whole queue waits until the queue is empty.
    bool Reserve(size_t len);
    // Then it queues the block within its reservation, or gives the room back.
    void Push(const char* data, RxBlock block);
    void Unreserve(size_t len);

    // The console thread: waits up to ms for blocks and moves every queued
    // one into batch (emptied first). False when none came, or when the
    // queue is closing and holds nothing more.
    bool Take(RxBatch& batch, int ms);
    // The console thread has handled a batch it took.
    void Handled(size_t blocks);
    // Waits up to ms until every block pushed before the call is handled
    // (or the queue closes).
    void Settle(int ms);

private:
    enum class State { closed, open, closing };
    bool Fits(size_t len) const;

    const size_t capacity_;
    std::mutex mu_;
    std::condition_variable room_, work_, handled_;
    uint64_t pushedBlocks_ = 0, handledBlocks_ = 0;
    State state_ = State::closed;
    RxBatch queued_;
    size_t reserved_ = 0;
};
