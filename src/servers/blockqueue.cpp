#include "servers/blockqueue.h"

#include <errno.h>
#include <limits.h>
#include <sys/socket.h>

#include <algorithm>

namespace {

// iovecs one sendmsg carries at most.
constexpr size_t kMaxIov = std::min<size_t>(IOV_MAX, 256);

}  // namespace

bool BlockQueue::Push(SharedBlock b) {
    if (!b || b->empty()) return false;
    bytes_ += b->size();
    blocks_.push_back(std::move(b));
    return Pending() >= wakeAt_;
}

void BlockQueue::Clear() {
    blocks_.clear();
    bytes_ = 0;
    head_ = 0;
}

SendBatch BlockQueue::Peek(size_t maxBytes) const {
    SendBatch out;
    size_t skip = head_;
    for (const SharedBlock& b : blocks_) {
        if (out.bytes >= maxBytes || out.iov.size() >= kMaxIov) break;
        const size_t n = std::min(b->size() - skip, maxBytes - out.bytes);
        out.iov.push_back({const_cast<char*>(b->data() + skip), n});
        out.hold.push_back(b);
        out.bytes += n;
        skip = 0;
    }
    return out;
}

void BlockQueue::Consume(size_t n) {
    n = std::min(n, Pending());
    while (n > 0) {
        const size_t left = blocks_.front()->size() - head_;
        if (n < left) {
            head_ += n;
            return;
        }
        n -= left;
        bytes_ -= blocks_.front()->size();
        blocks_.pop_front();
        head_ = 0;
    }
}

namespace {

// One sendmsg of iov[0..count), retried when a signal interrupts it.
ssize_t SendIov(int fd, const iovec* iov, size_t count) {
    msghdr m{};
    m.msg_iov = const_cast<iovec*>(iov);
    m.msg_iovlen = count;
    ssize_t n;
    do n = sendmsg(fd, &m, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

ssize_t SendBatchOnce(int fd, const SendBatch& b) { return SendIov(fd, b.iov.data(), b.iov.size()); }

bool SendBatchAll(int fd, SendBatch b) {
    size_t first = 0;
    while (first < b.iov.size()) {
        ssize_t n = SendIov(fd, b.iov.data() + first, b.iov.size() - first);
        if (n <= 0) return false;
        auto left = static_cast<size_t>(n);
        while (first < b.iov.size() && left >= b.iov[first].iov_len) left -= b.iov[first++].iov_len;
        if (left > 0) {
            b.iov[first].iov_base = static_cast<char*>(b.iov[first].iov_base) + left;
            b.iov[first].iov_len -= left;
        }
    }
    return true;
}
