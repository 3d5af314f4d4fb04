// The shared-block queue that the WebSocket and telnet servers send from:
// what is peeked, consumed and sent is exactly the queued bytes in order,
// whatever the block boundaries and however the socket splits a send.
#include "servers/blockqueue.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace {

std::string Joined(const SendBatch& b) {
    std::string out;
    for (const iovec& v : b.iov) out.append(static_cast<const char*>(v.iov_base), v.iov_len);
    return out;
}

BlockQueue Filled(const std::vector<std::string>& blocks) {
    BlockQueue q;
    for (const std::string& b : blocks) q.Push(MakeBlock(b));
    return q;
}

TEST(BlockQueue, PeekAndConsumeFollowTheBytesAcrossBlocks) {
    struct Case {
        size_t consume, peek;
        const char* expected;
    };
    const Case cases[] = {
        {0, 100, "abcdefgh"}, {0, 5, "abcde"}, {2, 100, "cdefgh"}, {3, 2, "de"},
        {4, 3, "efg"},        {7, 100, "h"},   {8, 100, ""},       {50, 100, ""},
    };
    for (const Case& c : cases) {
        BlockQueue q = Filled({"abc", "", "defg", "h"});
        q.Consume(c.consume);
        SendBatch b = q.Peek(c.peek);
        EXPECT_EQ(Joined(b), c.expected) << "consume " << c.consume << " peek " << c.peek;
        EXPECT_EQ(b.bytes, std::string(c.expected).size());
        EXPECT_EQ(q.Pending(), c.consume >= 8 ? 0 : 8 - c.consume);
    }
}

TEST(BlockQueue, APushWakesTheWriterOnlyWhenItWaitsForThatMuch) {
    BlockQueue q;
    EXPECT_FALSE(q.Push(MakeBlock("x")));   // nobody waits
    EXPECT_FALSE(q.Push(MakeBlock("")));    // nothing queued
    q.Clear();
    // A writer that has just sent holds on for a minute unless 64 bytes
    // gather: the pushes that reach that wake it.
    std::mutex mu;
    std::condition_variable cv;
    std::thread writer([&] {
        std::unique_lock l(mu);
        q.WaitForBatch(l, cv, [] { return false; }, std::chrono::steady_clock::now(), 60000, 64);
    });
    for (int i = 0; i < 8; ++i) {
        std::lock_guard l(mu);
        if (q.Push(MakeBlock(std::string(10, 'a')))) cv.notify_one();
    }
    writer.join();
    EXPECT_EQ(q.Pending(), 80u);
}

// A batch far larger than the socket buffers, sent while the peer reads:
// sendmsg takes it in pieces that end mid-block.
TEST(BlockQueue, SendBatchAllDeliversEveryByteInOrder) {
    int lfd = NetListenTcp(0, true);
    ASSERT_GE(lfd, 0);
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    int out = NetConnectTcp(NetAddress(lo, NetLocalPort(lfd)), 5000);
    ASSERT_GE(out, 0);
    int in = accept(lfd, nullptr, nullptr);
    ASSERT_GE(in, 0);
    BlockQueue q;
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        std::string block(static_cast<size_t>(50000 + i * 977), static_cast<char>('A' + i % 26));
        block[0] = static_cast<char>('0' + i % 10);
        expected += block;
        q.Push(MakeBlock(block));
    }
    std::string got;
    std::thread reader([&] {
        char buf[7777];
        while (got.size() < expected.size()) {
            ssize_t n = recv(in, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    });
    bool ok = true;
    while (ok && !q.Empty()) {
        SendBatch b = q.Peek(300000);
        q.Consume(b.bytes);
        ok = SendBatchAll(out, std::move(b));
    }
    reader.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size() << " bytes";
    NetClose(out);
    NetClose(in);
    NetClose(lfd);
}

}  // namespace
