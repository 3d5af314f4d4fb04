// The TFTP server on 127.0.0.1, driven packet by packet by raw peers.
#include "servers/tftpsrvr.h"
#include "core_test.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "console/screenbuf.h"
#include "config/configrecord.h"
#include "fake_ui.h"
#include "loopback_peer.h"
#include "log/srvrtrace.h"
#include "proc.h"
#include "config/shellvar.h"
#include "servers/tab_tftp.h"
#include "tftp_peer.h"

namespace {

// lstat does not follow links, so a symlink counts as existing even when its target does not.
bool Exists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

class TftpSrvrTest : public CoreTest {
protected:
    // The server is rooted at top, a subdirectory of outside, so files placed directly in outside
    // are beyond the served tree for the escape tests.
    void SetUp() override {
        CoreTest::SetUp();
        g_cfg.TRACEFLAGS |= TRC_TFTP;
        shell_setenv("TFTPSRVR_PORT", "0");
        top = outside.path() + "/top";
        mkdir(top.c_str(), 0755);
        // Every test starts with a running server that has relative-only off.
        Start(false);
    }
    void TearDown() override {
        // Stopping the server here frees its thread and port before the next test's SetUp starts
        // another.
        TftpSrvrStop();
        CoreTest::TearDown();
    }
    // Stops any running server first, so a test can call Start again to restart with other
    // settings.
    void Start(bool relativeOnly) {
        TftpSrvrStop();
        CFG_SET_STRING(g_cfg.TFTP_START_DIR, top.c_str());
        g_cfg.TFTP_RELATIVE_ONLY = relativeOnly;
        g_cfg.TFTPSRVR_ENABLED = 1;
        ASSERT_EQ(TftpSrvrStart(), 1);
        // The port is read after the start, because the system chose it.
        port = TftpSrvrPort();
    }
    void Put(const std::string& name, const std::string& body) const { outside.Write("top/" + name, body); }
    // Reads a whole file with plain 512-byte blocks; the packets' payload sizes in sizes.
    std::string Get(TftpPeer& peer, const std::string& name, std::vector<size_t>* sizes = nullptr) {
        // The RRQ has no options, so the server uses 512-byte blocks. On a non-DATA reply or
        // silence the result is "<...>" holding that packet or "no answer", so a failure shows in
        // the compared string.
        peer.SendTo(port, Rrq(name));
        std::string body;
        for (;;) {
            auto pkt = peer.Recv();
            if (!pkt || Op(*pkt) != 3) return "<" + (pkt ? Text(*pkt) : std::string("no answer")) + ">";
            body += Payload(*pkt);
            if (sizes) sizes->push_back(Payload(*pkt).size());
            peer.Reply(Ack(Num(*pkt)));
            if (Payload(*pkt).size() < 512) return body;
        }
    }

    FakeUi ui;
    TempDir outside;
    std::string top;
    uint16_t port = 0;
};

TEST_F(TftpSrvrTest, FileOfTwoBlocksEndsWithAnEmptyBlock) {
    std::string body = Pattern(1024);
    Put("a.bin", body);
    TftpPeer peer;
    std::vector<size_t> sizes;
    EXPECT_TRUE(Get(peer, "a.bin", &sizes) == body);
    EXPECT_EQ(sizes, (std::vector<size_t>{512, 512, 0}));
    // The "xfer completed" pane line may come after the final ACK has been handled, so the test
    // waits up to 3 s for it.
    EXPECT_TRUE(WaitFor([] { return TftpPaneText().find("xfer completed") != std::string::npos; }, 3000));
    EXPECT_NE(TftpPaneText().find("[00] RRQ (1) from <127.0.0.1> sending: " + top + "/a.bin (octet)"),
              std::string::npos)
        << TftpPaneText();
    // One file was sent and none received.
    EXPECT_EQ(TftpSrvrTotalsText(), "Totals: rcvd=0, sent=1");
}

TEST_F(TftpSrvrTest, TsizeIsAnsweredWithAnOackAndDataWaitsForAckZero) {
    Put("a.bin", Pattern(1000));
    TftpPeer peer;
    peer.SendTo(port, Rrq("a.bin", "octet", {"tsize", "0"}));
    auto oack = peer.Recv();
    ASSERT_TRUE(oack);
    // This is an OACK (opcode 6) giving tsize as the file's 1000 bytes: 2+6+5 = 13 bytes.
    EXPECT_EQ(Text(*oack), std::string("\0\6tsize\0" "1000\0", 13));
    // No DATA is sent until the client acknowledges the OACK.
    EXPECT_FALSE(peer.Recv(300));
    peer.Reply(Ack(0));
    auto data = peer.Recv();
    ASSERT_TRUE(data);
    EXPECT_EQ(Op(*data), 3);
    // After ACK 0, DATA starts at block 1.
    EXPECT_EQ(Num(*data), 1);
}

TEST_F(TftpSrvrTest, RepeatedAckAfterAWhileResendsTheLastData) {
    // 600 bytes make block 1 of 512 bytes and block 2 of 88.
    Put("a.bin", Pattern(600));
    TftpPeer peer;
    peer.SendTo(port, Rrq("a.bin"));
    ASSERT_TRUE(peer.Recv());
    peer.Reply(Ack(1));
    auto second = peer.Recv();
    ASSERT_TRUE(second);
    EXPECT_EQ(Num(*second), 2);
    // The client lost DATA 2 and, after its own timeout, repeats ACK 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    peer.Reply(Ack(1));
    auto again = peer.Recv(500);
    ASSERT_TRUE(again);
    // The resent packet is byte for byte the earlier DATA 2.
    EXPECT_EQ(*again, *second);
    EXPECT_NE(TftpPaneText().find("rcv'd ACK with last blockno, resending last DAT."), std::string::npos);
}

TEST_F(TftpSrvrTest, DuplicatedAcksDoNotDoubleTheTraffic) {
    // 51207 bytes are 100 full blocks plus 7 bytes, so 101 DATA packets are expected.
    std::string body = Pattern(100 * 512 + 7);
    Put("a.bin", body);
    TftpPeer peer;
    peer.SendTo(port, Rrq("a.bin"));
    std::string got;
    int dataPackets = 0;
    while (auto pkt = peer.Recv(1500)) {
        if (Op(*pkt) != 3) break;
        ++dataPackets;
        // If a DATA came twice, the count would run ahead of the block numbers, so later blocks
        // would not be appended and the total would pass 101; both checks below would fail.
        if (Num(*pkt) == static_cast<uint16_t>(dataPackets)) got += Payload(*pkt);
        peer.Reply(Ack(Num(*pkt)));
        peer.Reply(Ack(Num(*pkt)));  // every ACK arrives twice
    }
    EXPECT_TRUE(got == body);
    EXPECT_EQ(dataPackets, 101);
}

TEST_F(TftpSrvrTest, WriteInNetasciiIsRefused) {
    TftpPeer peer;
    peer.SendTo(port, Wrq("w.txt", "netascii"));
    auto err = peer.Recv();
    ASSERT_TRUE(err);
    // A netascii write is answered with ERROR code 2, and its 24-character text makes a 29-byte
    // packet.
    EXPECT_EQ(Text(*err), std::string("\0\5\0\2Octet mode not supported\0", 29));
    EXPECT_FALSE(Exists(top + "/w.txt"));
}

TEST_F(TftpSrvrTest, WriteStoresBlocksArrivingOutOfOrder) {
    std::string body = Pattern(1300);
    TftpPeer peer;
    peer.SendTo(port, Wrq("w.bin"));
    auto ack0 = peer.Recv();
    ASSERT_TRUE(ack0);
    // A WRQ is answered with ACK 0.
    EXPECT_EQ(Text(*ack0), std::string("\0\4\0\0", 4));
    // Block 2 arrives before block 1 and is still acknowledged and kept.
    peer.Reply(Data(2, body.substr(512, 512)));
    ASSERT_TRUE(peer.Recv());
    peer.Reply(Data(1, body.substr(0, 512)));
    ASSERT_TRUE(peer.Recv());
    // Nothing exists under the target name until the write is complete.
    EXPECT_FALSE(Exists(top + "/w.bin"));  // nothing under the name until the end
    peer.Reply(Data(3, body.substr(1024)));
    auto last = peer.Recv();
    ASSERT_TRUE(last);
    // 1300 bytes = 512 + 512 + 276, so the short block 3 completes the write and gets ACK 3.
    EXPECT_EQ(Text(*last), std::string("\0\4\0\3", 4));
    EXPECT_TRUE(outside.Read("top/w.bin") == body);
    std::string pane = TftpPaneText();
    EXPECT_NE(pane.find("[00] out-of-order blockno (rcvd 2, expected 1)."), std::string::npos) << pane;
    EXPECT_NE(pane.find("[00] Transfer complete (1300 bytes)."), std::string::npos) << pane;
    // The client missed that last ACK and sends its last block again.
    peer.Reply(Data(3, body.substr(1024)));
    auto again = peer.Recv();
    ASSERT_TRUE(again);
    // The repeated last block after completion is acknowledged again, without an error.
    EXPECT_EQ(Text(*again), std::string("\0\4\0\3", 4));
}

// The short last block before a missing earlier one does not end the write:
// the file is complete only when that block has come too.
TEST_F(TftpSrvrTest, WriteEndsOnlyWhenNoBlockIsMissing) {
    std::string body = Pattern(1300);
    TftpPeer peer;
    peer.SendTo(port, Wrq("gap.bin"));
    ASSERT_TRUE(peer.Recv());
    // Blocks 1 and 3 are sent first; block 3 is short (276 bytes), but block 2 is still missing.
    for (int n : {1, 3}) {
        peer.Reply(Data(static_cast<uint16_t>(n), body.substr(static_cast<size_t>(n - 1) * 512, 512)));
        ASSERT_TRUE(peer.Recv());
    }
    EXPECT_FALSE(Exists(top + "/gap.bin"));
    peer.Reply(Data(2, body.substr(512, 512)));
    auto last = peer.Recv();
    ASSERT_TRUE(last);
    // The ACK that completes the write is for block 2, the block that filled the gap.
    EXPECT_EQ(Text(*last), std::string("\0\4\0\2", 4));
    EXPECT_EQ(outside.Read("top/gap.bin"), body);
}

// A hostile client sends blocks far past the first, missing one: they are
// neither stored nor acknowledged, and the write still ends with block 1.
TEST_F(TftpSrvrTest, WriteIgnoresBlocksFarAhead) {
    TftpPeer peer;
    peer.SendTo(port, Wrq("far.bin"));
    ASSERT_TRUE(peer.Recv());
    // None of these is the next expected block; each is far beyond block 1.
    for (uint16_t n : {66, 100, 30000, 60000}) peer.Reply(Data(n, Pattern(512)));
    peer.Reply(Data(1, "end"));
    auto ack = peer.Recv();
    ASSERT_TRUE(ack);
    // The first answer after the far blocks is ACK 1, so none of them was acknowledged.
    EXPECT_EQ(Text(*ack), std::string("\0\4\0\1", 4));
    EXPECT_EQ(outside.Read("top/far.bin"), "end");
}

TEST_F(TftpSrvrTest, AbandonedWriteLeavesTheOldFile) {
    Put("keep.bin", "old contents");
    TftpPeer peer;
    peer.SendTo(port, Wrq("keep.bin"));
    ASSERT_TRUE(peer.Recv());
    peer.Reply(Data(1, Pattern(512)));
    ASSERT_TRUE(peer.Recv());
    // ERROR with code 0 and the message "x" abandons the write from the client side.
    peer.Reply(Bytes{0, 5, 0, 0, 'x', 0});
    EXPECT_TRUE(WaitFor([] { return TftpPaneText().find("TFTP_ERR <0: x>") != std::string::npos; }, 3000));
    // The abandoned write does not replace the existing file.
    EXPECT_EQ(outside.Read("top/keep.bin"), "old contents");
}

TEST_F(TftpSrvrTest, RelativeOnlyReadsAbsoluteNamesBelowTheDirectory) {
    Start(true);
    mkdir((top + "/boot").c_str(), 0755);
    Put("boot/img", "image");
    TftpPeer peer;
    // With relative-only set, a leading "/" is taken below top, so "/boot/img" reads top/boot/img.
    EXPECT_EQ(Get(peer, "/boot/img"), "image");
}

TEST_F(TftpSrvrTest, UnansweredDataIsResentAndTheSlotGivesUpAfterFiveTimeouts) {
    Put("a.bin", Pattern(700));
    TftpPeer peer;
    peer.SendTo(port, Rrq("a.bin", "octet", {"timeout", "1"}));
    int copies = 0;
    while (auto pkt = peer.Recv(2500)) copies += Op(*pkt) == 3 && Num(*pkt) == 1;
    // The slot uses the 1 s timeout it was asked for, sends DATA 1 five times, and then drops the
    // transfer.
    EXPECT_EQ(copies, 5);  // the first and four resends
    std::string pane = TftpPaneText();
    EXPECT_NE(pane.find("[00] Setting TFTP timeout to 1"), std::string::npos);
    EXPECT_NE(pane.find("[00] TFTP ackrcv tmout, resending"), std::string::npos);
    EXPECT_NE(pane.find("[00] TFTP SERVER timeout"), std::string::npos);
}

// Hostile or broken requests: each gets a sound answer (or none), nothing
// outside the directory is read or written, and the server goes on serving.
TEST_F(TftpSrvrTest, HostileRequests) {
    outside.Write("secret", "outside the directory");
    Put("ok.bin", Pattern(600));
    // "link" points at a file in outside, and "outdir" at outside itself.
    symlink((outside.path() + "/secret").c_str(), (top + "/link").c_str());
    symlink(outside.path().c_str(), (top + "/outdir").c_str());
    // A valid 15-byte RRQ head is followed by 300 "x"/"y" option pairs, 1200 more bytes.
    std::string many = std::string("\0\1ok.bin\0octet\0", 15);
    for (int i = 0; i < 300; ++i) many += std::string("x\0y\0", 4);
    // The first two bytes form no TFTP opcode, and the packet is 2048 bytes long.
    std::string garbage = "\xde\xad" + Pattern(2046, 7);
    // Every escape gets ERROR code 2 (21 bytes), and a packet without NULs gets code 4. Bad option
    // lists and blksize values under 8 are ignored, so plain 512-byte DATA follows. Oversized
    // blksize values are answered with an OACK at 65464, the largest the option allows (2+8+6 = 16
    // bytes).
    struct Case {
        const char* what;
        Bytes request;
        std::string answer;  // packet expected: whole bytes; "" = no answer
        size_t firstData = 0;  // when > 0: a DATA 1 of this size answers
    } cases[] = {
        {"../x", Rrq("../secret"), std::string("\0\5\0\2Access violation\0", 21)},
        {"a/../../x", Rrq("a/../../secret"), std::string("\0\5\0\2Access violation\0", 21)},
        {"..", Rrq(".."), std::string("\0\5\0\2Access violation\0", 21)},
        {"control byte", Rrq("ok\x01.bin"), std::string("\0\5\0\2Access violation\0", 21)},
        {"symlink out", Rrq("link"), std::string("\0\5\0\2Access violation\0", 21)},
        {"through a linked dir", Rrq("outdir/secret"), std::string("\0\5\0\2Access violation\0", 21)},
        {"write ../", Wrq("../new"), std::string("\0\5\0\2Access violation\0", 21)},
        {"write through a linked dir", Wrq("outdir/new"), std::string("\0\5\0\2Access violation\0", 21)},
        {"no NULs", Bytes{0, 1, 'o', 'k'}, std::string("\0\5\0\4Illegal TFTP operation\0", 27)},
        {"odd option count", Rrq("ok.bin", "octet", {"blksize"}), "", 512},
        {"blksize 0", Rrq("ok.bin", "octet", {"blksize", "0"}), "", 512},
        {"blksize 7", Rrq("ok.bin", "octet", {"blksize", "7"}), "", 512},
        {"blksize 65465", Rrq("ok.bin", "octet", {"blksize", "65465"}),
         std::string("\0\6" "blksize\0" "65464\0", 16)},
        {"blksize 2^40", Rrq("ok.bin", "octet", {"blksize", "1099511627776"}),
         std::string("\0\6" "blksize\0" "65464\0", 16)},
        {"300 options", Bytes(many.begin(), many.end()), "", 512},
        {"garbage", Bytes(garbage.begin(), garbage.end()), ""},
    };
    for (const auto& c : cases) {
        TftpPeer peer;
        peer.SendTo(port, c.request);
        // Cases that expect silence wait only 300 ms; the others wait 3 s.
        auto got = peer.Recv(c.answer.empty() && !c.firstData ? 300 : 3000);
        if (c.firstData) {
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(Op(*got), 3) << c.what;
            EXPECT_EQ(Payload(*got).size(), c.firstData) << c.what;
            // An ERROR with code 0 ends the transfer, so the slot is freed before the next case.
            peer.Reply(Bytes{0, 5, 0, 0, 0});  // end it
        } else if (c.answer.empty()) {
            EXPECT_FALSE(got) << c.what;
        } else {
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(Text(*got), c.answer) << c.what;
            if (Op(*got) == 6) peer.Reply(Bytes{0, 5, 0, 0, 0});
        }
    }
    // The file outside is unchanged, nothing was created outside the tree, and the server still
    // serves a plain get.
    EXPECT_EQ(outside.Read("secret"), "outside the directory");
    EXPECT_FALSE(Exists(outside.path() + "/new"));
    TftpPeer last;
    EXPECT_TRUE(Get(last, "ok.bin") == Pattern(600));
}

TEST_F(TftpSrvrTest, PacketFromAnotherPortDuringATransferIsNotServed) {
    std::string body = Pattern(1500);
    Put("a.bin", body);
    TftpPeer peer, stranger;
    peer.SendTo(port, Rrq("a.bin"));
    auto first = peer.Recv();
    ASSERT_TRUE(first);
    // The stranger's ACK and DATA reach the server port while the peer's transfer is in progress.
    stranger.SendTo(port, Ack(1));
    stranger.SendTo(port, Data(1, "junk"));
    // The stranger gets no answer, and the peer's transfer continues to its end.
    EXPECT_FALSE(stranger.Recv(300));
    std::string got = Payload(*first);
    peer.Reply(Ack(1));
    while (auto pkt = peer.Recv()) {
        got += Payload(*pkt);
        peer.Reply(Ack(Num(*pkt)));
        if (Payload(*pkt).size() < 512) break;
    }
    EXPECT_TRUE(got == body);
    EXPECT_NE(TraceText().find("TFTP getThisTSDP (4) failed"), std::string::npos);
}

// Sixteen transfers from two hosts (one host may hold only half the slots).
TEST_F(TftpSrvrTest, SixteenTransfersAtOnceAndTheSeventeenthWaitsForASlot) {
    std::string body = Pattern(5000);
    Put("a.bin", body);
    std::vector<std::unique_ptr<TftpPeer>> peers;
    std::vector<std::string> got(kTftpSlots);
    for (int i = 0; i < kTftpSlots; ++i) {
        // The peers alternate between two addresses, eight each, so neither host goes over its
        // per-address share.
        peers.push_back(std::make_unique<TftpPeer>(i % 2 ? "127.0.0.2" : "127.0.0.1"));
        peers.back()->SendTo(port, Rrq("a.bin"));
        auto first = peers.back()->Recv();
        ASSERT_TRUE(first) << i;
        got[static_cast<size_t>(i)] = Payload(*first);
    }
    // A third address is used so that the refusal comes from the full slot table, not from a
    // per-host limit.
    TftpPeer late("127.0.0.3");
    late.SendTo(port, Rrq("a.bin"));
    EXPECT_FALSE(late.Recv(500));
    // While slots are busy, the status line gives the packet count.
    EXPECT_EQ(TftpSrvrStatusText(), "Status: " + std::to_string(TftpSrvrPkts()) + " pkts\n");
    // Interleave the sixteen to their ends.
    std::vector<bool> done(kTftpSlots, false);
    // 5000 bytes take 10 DATA packets (9 full and one of 392 bytes). Round r acknowledges block
    // r+1, so in round 8 ACK 9 brings the short DATA 10; 12 rounds leave room to spare.
    for (int round = 0; round < 12; ++round) {
        for (int i = 0; i < kTftpSlots; ++i) {
            if (done[static_cast<size_t>(i)]) continue;
            TftpPeer& p = *peers[static_cast<size_t>(i)];
            p.Reply(Ack(static_cast<uint16_t>(round + 1)));
            auto pkt = p.Recv();
            ASSERT_TRUE(pkt);
            got[static_cast<size_t>(i)] += Payload(*pkt);
            if (Payload(*pkt).size() < 512) {
                // The final ACK lets the server close the slot.
                p.Reply(Ack(Num(*pkt)));
                done[static_cast<size_t>(i)] = true;
            }
        }
    }
    for (const auto& g : got) EXPECT_TRUE(g == body);
    // A slot is free now: the late client's retry is served.
    EXPECT_TRUE(WaitFor([] { return TftpSrvrStatusText() == "Status: Idle"; }, 3000));
    // The late client's new RRQ from the same socket is now served.
    EXPECT_TRUE(Get(late, "a.bin") == body);
}

// Sixteen requests from one host that it never acknowledges take only its
// share of the slots: another host is still served.
TEST_F(TftpSrvrTest, OneHostHoldsAtMostItsShareOfTheSlots) {
    Put("a.bin", Pattern(5000));
    std::vector<std::unique_ptr<TftpPeer>> greedy;
    int answered = 0;
    for (int i = 0; i < kTftpSlots; ++i) {
        greedy.push_back(std::make_unique<TftpPeer>());
        // Timeout 255 keeps unanswered slots from expiring during the test.
        greedy.back()->SendTo(port, Rrq("a.bin", "octet", {"timeout", "255"}));
        // The first eight requests get up to 5 s to be answered; the rest get only 300 ms, since
        // they are expected to be ignored.
        answered += greedy.back()->Recv(i < kTftpSlotsPerAddress ? 5000 : 300).has_value();
    }
    EXPECT_EQ(answered, kTftpSlotsPerAddress);
    EXPECT_NE(TraceText().find("TFTP <127.0.0.1> already holds 8 transfers; request not served"), std::string::npos);
    TftpPeer other("127.0.0.2");
    EXPECT_TRUE(Get(other, "a.bin") == Pattern(5000));
    // The timeout asked for is held to a bench-sane value.
    EXPECT_NE(TftpPaneText().find("Setting TFTP timeout to 10"), std::string::npos) << TftpPaneText();
    EXPECT_EQ(TftpPaneText().find("Setting TFTP timeout to 255"), std::string::npos);
}

// A named pipe in the tree is not a file to serve: opening it must not wait
// for a writer, which would stop the one server thread.
TEST_F(TftpSrvrTest, NamedPipeIsNotServedAndTheServerGoesOn) {
    ASSERT_EQ(mkfifo((top + "/pipe").c_str(), 0644), 0);
    Put("ok.bin", "fine");
    TftpPeer peer;
    peer.SendTo(port, Rrq("pipe"));
    auto err = peer.Recv(3000);
    ASSERT_TRUE(err);
    // The pipe is answered with ERROR code 1, "File not found", 19 bytes.
    EXPECT_EQ(Text(*err), std::string("\0\5\0\1File not found\0", 19));
    TftpPeer next;
    EXPECT_EQ(Get(next, "ok.bin"), "fine");
}

// A DATA longer than the transfer's block size is refused and nothing is
// stored: neither a new file nor a change to an old one.
TEST_F(TftpSrvrTest, OversizedDataIsRefusedAndNothingStored) {
    Put("old.bin", "old contents");
    for (const char* name : {"new.bin", "old.bin"}) {
        TftpPeer peer;
        peer.SendTo(port, Wrq(name));
        ASSERT_TRUE(peer.Recv());
        // The WRQ asked for no blksize, so blocks are 512 bytes and a 1000-byte DATA is too long.
        peer.Reply(Data(1, Pattern(1000)));
        auto err = peer.Recv();
        ASSERT_TRUE(err) << name;
        EXPECT_EQ(Op(*err), 5) << name;
        // The oversized DATA is refused with ERROR code 4.
        EXPECT_EQ(Num(*err), 4) << name;
        peer.Reply(Data(2, Pattern(100)));   // the client goes on regardless
        // The stray DATA 2 from the client is drained, with or without an answer.
        peer.Recv(300);
    }
    EXPECT_FALSE(Exists(top + "/new.bin"));
    EXPECT_EQ(outside.Read("top/old.bin"), "old contents");
    EXPECT_NE(TftpPaneText().find("DATA of 1000 bytes in a transfer of 512-byte blocks; write refused"),
              std::string::npos)
        << TftpPaneText();
    // No "*.part-*" file is left in the tree, so find prints nothing.
    ProcResult left = RunProgram("/usr/bin/find", {top, "-name", "*.part-*"});
    EXPECT_EQ(left.out, "");
}

// A name that does not exist is "not found", not "outside": the pane and
// the answer say which.
TEST_F(TftpSrvrTest, MissingNamesAreNotFoundRatherThanRefused) {
    const struct {
        Bytes request;
        std::string answer, pane;
    } cases[] = {
        {Rrq("missing.bin"), std::string("\0\5\0\1File not found\0", 19),
         "RRQ rqst from <127.0.0.1>: " + top + "/missing.bin (octet) failed, file not found"},
        {Rrq("nodir/missing.bin"), std::string("\0\5\0\1File not found\0", 19),
         "RRQ rqst from <127.0.0.1>: " + top + "/nodir/missing.bin (octet) failed, file not found"},
        {Wrq("nodir/new.bin"), std::string("\0\5\0\2File access failed\0", 23),
         "WRQ " + top + "/nodir/new.bin: open failed"},
    };
    for (const auto& c : cases) {
        TftpPeer peer;
        peer.SendTo(port, c.request);
        auto got = peer.Recv();
        ASSERT_TRUE(got) << c.pane;
        EXPECT_EQ(Text(*got), c.answer) << c.pane;
        EXPECT_NE(TftpPaneText().find(c.pane), std::string::npos) << TftpPaneText();
    }
    EXPECT_EQ(TftpPaneText().find("refused, outside the directory"), std::string::npos) << TftpPaneText();
}

TEST_F(TftpSrvrTest, DialogApplyChecksTheDirectoryAndStops) {
    // The missing directory is refused with 0 and a box. The start directory stays at top, and the
    // server keeps running, as the caption still shows.
    EXPECT_EQ(TftpSrvrApply(true, false, outside.path() + "/missing"), 0);
    ASSERT_FALSE(ui.Boxes().empty());
    EXPECT_EQ(ui.Boxes().back().title, "TFTP SERVER");
    EXPECT_EQ(ui.Boxes().back().text, "Directory doesn't exist");
    EXPECT_STREQ(g_cfg.TFTP_START_DIR, top.c_str());
    EXPECT_NE(ui.Caption().find("Tftp"), std::string::npos) << ui.Caption();
    // Turning the server off returns 1, stops it, clears the enabled switch, and removes "Tftp"
    // from the caption.
    EXPECT_EQ(TftpSrvrApply(false, false, top), 1);
    EXPECT_FALSE(TftpSrvrRunning());
    EXPECT_EQ(g_cfg.TFTPSRVR_ENABLED, 0);
    EXPECT_EQ(ui.Caption().find("Tftp"), std::string::npos) << ui.Caption();
}

TEST_F(TftpSrvrTest, PortInUseIsSaidAndClearsTheSwitch) {
    TftpSrvrStop();
    shell_setenv("TFTPSRVR_PORT", std::to_string(port).c_str());
    // holder's socket occupies a port, and the server is then pointed at that same port.
    TftpPeer holder;  // any socket on that port
    shell_setenv("TFTPSRVR_PORT", std::to_string(holder.port).c_str());
    g_cfg.TFTPSRVR_ENABLED = 1;
    // The failed start returns 0, clears the enabled switch, and names the busy port in a box.
    EXPECT_EQ(TftpSrvrStart(), 0);
    EXPECT_EQ(g_cfg.TFTPSRVR_ENABLED, 0);
    ASSERT_FALSE(ui.Boxes().empty());
    EXPECT_EQ(ui.Boxes().back().text, "port " + std::to_string(holder.port) + " in use");
}

}  // namespace
