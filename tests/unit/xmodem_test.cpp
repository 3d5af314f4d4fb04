// The XMODEM framing and the receiver's stream logic; the raw, text and hex
// sending; Cancel of a running send on a pseudo-terminal board.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

#include "app/wiring.h"
#include "backend/backend.h"
#include "config/configrecord.h"
#include "config/shellvar.h"
#include "console/screenbuf.h"
#include "fake_ui.h"
#include "platform/ui.h"
#include "proc.h"
#include "pty_board.h"
#include "script/scripting.h"
#include "servers/loccmd.h"
#include "util/checksum.h"
#include "xfer/filexfer.h"
#include "xfer/xmodem.h"

namespace {

// Builds a string from a literal and keeps embedded NULs, dropping only the terminator, so
// "\x01\xff\x00" gives three bytes instead of stopping at the first NUL.
template <size_t N>
std::string Bytes(const char (&s)[N]) { return std::string(s, N - 1); }

// A CRC packet is a three-byte header (start byte, sequence, its complement), 128 data bytes and
// two CRC bytes high first, 133 in all; a checksum packet ends with one sum byte instead, 132 in
// all; a 1024-byte packet starts with 0x02.
TEST(XmodemFrame, CrcAndChecksumPackets) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0x31C3 is the published check value of CRC-16/XMODEM over the ASCII digits 1 to 9, so the
    // routine is tested against the standard before it is used on packets.
    EXPECT_EQ(Crc16Xmodem(check, sizeof check), 0x31C3);
    std::string data(128, '\0');
    // Only the first and last data bytes are nonzero, so the checksum packet's sum is 1 + 2 = 3,
    // which is what the last byte is expected to be.
    data[0] = 1;
    data[127] = 2;
    auto d = reinterpret_cast<const uint8_t*>(data.data());
    std::string crc = XmodemPacket(0xFF, d, 128, true);
    ASSERT_EQ(crc.size(), 133u);
    // Sequence 0xFF has complement 0x00, so the header reads 01 ff 00.
    EXPECT_EQ(crc.substr(0, 3), Bytes("\x01\xff\x00"));
    uint16_t c = Crc16Xmodem(d, 128);
    EXPECT_EQ(static_cast<uint8_t>(crc[131]), c >> 8);
    EXPECT_EQ(static_cast<uint8_t>(crc[132]), c & 0xFF);
    std::string sum = XmodemPacket(3, d, 128, false);
    ASSERT_EQ(sum.size(), 132u);
    EXPECT_EQ(sum.back(), '\x03');
    std::string k(1024, 'k');
    EXPECT_EQ(XmodemPacket(1, reinterpret_cast<const uint8_t*>(k.data()), 1024, true)[0], '\x02');
}

// Block 0 uses sequence 0 (complement 0xFF), then only the file's base name with its folder
// dropped, a NUL, the size in decimal and NUL padding; the end-of-batch block has all 128 data
// bytes NUL.
TEST(XmodemFrame, YmodemBlocks) {
    std::string b0 = YmodemBlock0("/tmp/dir/image.bin", 1000, true);
    ASSERT_EQ(b0.size(), 133u);
    EXPECT_EQ(b0.substr(0, 3), Bytes("\x01\x00\xff"));
    EXPECT_EQ(b0.substr(3, 20), Bytes("image.bin\0" "1000\0\0\0\0\0\0"));
    std::string end = YmodemEndBlock(true);
    EXPECT_EQ(end.substr(0, 3), Bytes("\x01\x00\xff"));
    EXPECT_EQ(end.substr(3, 128), std::string(128, '\0'));
}

// The cases show that an empty command stays empty, autosize with a nonzero size inserts "-s
// <size>" after the first word, size 0 or a ymodem command gets no -s, crlf picks "\r\n" over
// "\r", and a command that writes its own \r\n escape gets that expanded and no further line end.
TEST(XmodemFrame, TargetCommand) {
    struct Case {
        const char* cmd;
        long size;
        bool autosize, crlf;
        const char* want;
    } cases[] = {
        {"", 1000, true, false, ""},
        {"xmodem -d", 1000, true, false, "xmodem -s 1000 -d\r"},
        {"xmodem -d", 1000, false, true, "xmodem -d\r\n"},
        {"xmodem -d", 0, true, false, "xmodem -d\r"},
        {"ymodem -d", 1000, true, false, "ymodem -d\r"},
        {"xmodem -d\\r\\n", 10, false, false, "xmodem -d\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(XmodemTargetCommand(c.cmd, c.size, c.autosize, c.crlf), c.want) << c.cmd;
}

// Feeds a stream; returns the last action.
XrAction Feed(XmodemRx& rx, const std::string& bytes) {
    // Stops at the first ending action (Fail, NakFail or End), so bytes after it are never fed; an
    // empty stream returns None.
    XrAction last = XrAction::None;
    for (char c : bytes) {
        last = XmodemRxFeed(rx, static_cast<uint8_t>(c));
        if (last == XrAction::Fail || last == XrAction::NakFail || last == XrAction::End) break;
    }
    return last;
}

// A packet whose data is len copies of fill; 128 bytes with CRC unless told otherwise.
std::string Pkt(uint8_t seq, char fill, size_t len = 128, bool crc = true) {
    std::string d(len, fill);
    return XmodemPacket(seq, reinterpret_cast<const uint8_t*>(d.data()), len, crc);
}

// 300 packets make the sequence byte wrap (n = 256 is sent as 0, n = 300 as 44), and every seventh
// packet (n = 7, 14, ...) is 1024 bytes, so sizes change mid-stream; the image must be every
// packet's data in order.
TEST(XmodemRx, SequenceWrapsAndMixedSizes) {
    XmodemRx rx;
    std::string want;
    for (int n = 1; n <= 300; n++) {
        size_t len = n % 7 ? 128 : 1024;
        ASSERT_EQ(Feed(rx, Pkt(static_cast<uint8_t>(n), static_cast<char>(n), len)), XrAction::Ack) << n;
        want += std::string(len, static_cast<char>(n));
    }
    // The single end-of-transmission byte 0x04 is acknowledged and marks the receive done.
    EXPECT_EQ(Feed(rx, "\x04"), XrAction::Ack);
    EXPECT_TRUE(rx.done);
    EXPECT_EQ(rx.packets, 300);
    EXPECT_EQ(std::string(rx.image.begin(), rx.image.end()), want);
}

// Each stream breaks one rule: the last CRC byte zeroed; the sum byte set to 0x01 where 128 'a'
// sum to 0x80; sequence 1 with complement 1 instead of 0xFE; packet 3 straight after packet 1; and
// a cancel byte 0x18 after junk, which ends without an error.
TEST(XmodemRx, Faults) {
    struct Case {
        const char* name;
        std::string stream;
        bool crc;
        XrAction action;
        const char* error;
    } cases[] = {
        {"bad crc", Pkt(1, 'a').substr(0, 132) + std::string(1, '\0'), true, XrAction::NakFail, "Packet 1 CRC failure"},
        {"bad sum", Pkt(1, 'a', 128, false).substr(0, 131) + "\x01", false, XrAction::NakFail, "Packet 1 CSUM failure"},
        {"complement", "\x01\x01\x01", true, XrAction::Fail, "Packet 1 seqno inconsistency 0x1 0x1"},
        {"out of sequence", Pkt(1, 'a') + Pkt(3, 'b'), true, XrAction::Fail, "Out-of-sequence error at pkt 1 (03 01)."},
        {"cancel", "junk\x18", true, XrAction::End, ""},
    };
    for (const auto& c : cases) {
        XmodemRx rx;
        rx.crc = c.crc;
        EXPECT_EQ(Feed(rx, c.stream), c.action) << c.name;
        EXPECT_EQ(rx.error, c.error) << c.name;
        // Only the out-of-sequence stream has a good packet 1 taken before it fails, so only its
        // image may hold data.
        EXPECT_TRUE(rx.image.empty() || std::string(c.name) == "out of sequence") << c.name;
    }
}

// A limit of 1024 holds exactly eight 128-byte packets; the ninth fails and none of its data is
// kept, so the image stays at 1024.
TEST(XmodemRx, NeverGrowsPastItsLimit) {
    XmodemRx rx;
    rx.limit = 1024;
    for (int n = 1; n <= 8; n++) ASSERT_EQ(Feed(rx, Pkt(static_cast<uint8_t>(n), 'z')), XrAction::Ack);
    EXPECT_EQ(Feed(rx, Pkt(9, 'z')), XrAction::Fail);
    EXPECT_EQ(rx.error, "realloc_SOH/STX failure");
    EXPECT_EQ(rx.image.size(), 1024u);
}

// Escapes such as \r and \x41 are expanded, an empty text stays empty whatever the flags, and 255
// characters are the most accepted: 256 give nullopt.
TEST(SendText, EscapesLineEndsAndLimits) {
    EXPECT_EQ(SendTextBytes("go\\r", false, true), std::optional<std::string>("go\r\n"));
    EXPECT_EQ(SendTextBytes("a\\x41", true, false), std::optional<std::string>("aA\r"));
    EXPECT_EQ(SendTextBytes("", true, true), std::optional<std::string>(""));
    EXPECT_EQ(SendTextBytes(std::string(256, 'x'), false, false), std::nullopt);
    EXPECT_EQ(SendTextBytes(std::string(255, 'x'), false, false)->size(), 255u);
}

// Two hex digits make one byte and spaces separate pairs; an odd count of digits, no digits at all
// or a non-hex digit all give nullopt.
TEST(SendHex, PairsOfDigits) {
    EXPECT_EQ(HexTextBytes("0d 0a"), std::optional<std::string>("\r\n"));
    EXPECT_EQ(HexTextBytes("414"), std::nullopt);
    EXPECT_EQ(HexTextBytes(" "), std::nullopt);
    EXPECT_EQ(HexTextBytes("zz"), std::nullopt);
}

// ---- on a pseudo-terminal board ----------------------------------------------

class XferBoard : public ::testing::Test {
protected:
    // COMDEV_3 points the program's COM port 3 at the pseudo-terminal before the connection opens,
    // and a zero character delay lets writes leave in bulk.
    void SetUp() override {
        UiSet(&ui);
        AppWireHooks();
        ConfigInitDefaults();
        g_cfg.BACKEND = BACKEND_COM;
        g_cfg.COMPORT = 3;
        g_cfg.BAUDRATE = 115200;
        g_cfg.DELAY_BETWEEN_CHARS = 0;
        SetFrameInitialised(true);
        ASSERT_FALSE(board.path.empty());
        shell_setenv("COMDEV_3", board.path.c_str());
        ASSERT_EQ(OpenConnection(), 1);
    }
    // Both kinds of transfer are shut down before the connection they write to is closed, then
    // SetUp's variable, frame flag and UI are undone.
    void TearDown() override {
        XmodemShutdown();
        FileXferShutdown();
        CloseConnection();
        shell_unsetenv("COMDEV_3");
        SetFrameInitialised(false);
        UiSet(nullptr);
    }
    FakeUi ui;
    PtyBoard board;
    TempDir dir;
};

// The sender waits for the receiver's 'C'; the loop sends 'C' every 200 ms, up to 50 times, until
// a first byte comes back, then reads the rest of the 133-byte packet 1.
TEST_F(XferBoard, CancelSendsTheCancelSequenceAndFrees) {
    dir.Write("f.bin", std::string(4096, 'q'));
    XmodemSetPacketSize(128);
    ASSERT_EQ(XmodemStartSend("", dir.File("f.bin").c_str()), 1);
    std::string got;
    for (int i = 0; i < 50 && got.empty(); i++) {
        board.Send("C");
        got = board.Receive(1, 200);
    }
    got += board.Receive(133 - got.size());
    std::string q(128, 'q');
    EXPECT_EQ(got.substr(0, 133), XmodemPacket(1, reinterpret_cast<const uint8_t*>(q.data()), 128, true));
    XmodemAbort();
    EXPECT_FALSE(XmodemStatus().running);
    got = board.Receive(8, 3000);
    // The tail of what arrived after the abort must be eight cancel bytes 0x18.
    EXPECT_EQ(got.substr(got.size() >= 8 ? got.size() - 8 : 0), std::string(8, '\x18'));
    // After the abort the state is FAIL, and the next lines show a new send can still start.
    EXPECT_EQ(XmodemWait(), XSTATE_FAIL);
    // The program goes on: the next transfer starts.
    ASSERT_EQ(XmodemStartSend("", dir.File("f.bin").c_str()), 1);
    XmodemAbort();
}

// A receiver that asks for every packet again (NAK or 'C') forever meets
// the retry limit; the send fails instead of running on.
TEST_F(XferBoard, EndlessNakOrCMeetsTheRetryLimit) {
    // 300 bytes need three 128-byte packets; a receiver that only ever answers NAK (0x15) or 'C'
    // never lets the first one pass.
    dir.Write("f.bin", std::string(300, 'q'));
    // A limit of 3 makes the failure come within the loop's 400 rounds of 50 ms; the limit and
    // YMODEM mode are put back at the end for later tests.
    XmodemSetRetryLimit(3);
    // Both protocols, each against both kinds of repeat request.
    for (auto [ymodem, answer] : {std::pair{false, "\x15"}, {false, "C"}, {true, "\x15"}, {true, "C"}}) {
        XmodemSetYmodem(ymodem);
        XmodemSetPacketSize(128);
        ASSERT_EQ(XmodemStartSend("", dir.File("f.bin").c_str()), 1);
        for (int i = 0; i < 400 && XmodemStatus().running; i++) {
            board.Send(answer);
            board.Receive(4096, 50);
        }
        EXPECT_FALSE(XmodemStatus().running) << ymodem << answer;
        // Aborted only if the limit did not end it, so the Wait below cannot hang.
        if (XmodemStatus().running) XmodemAbort();
        EXPECT_EQ(XmodemWait(), XSTATE_FAIL) << ymodem << answer;
    }
    XmodemSetYmodem(false);
    XmodemSetRetryLimit(0);
}

// With autosize the target command gains "-s 1000"; 1000 bytes fit one 1024-byte packet, padded,
// then ACK draws the end byte 0x04 and a second ACK brings the state back to IDLE.
TEST_F(XferBoard, AutosizeCommandThenHexLogOfBothDirections) {
    dir.Write("k.bin", std::string(1000, 'k'));
    ASSERT_EQ(XmodemSetXlog(" " + dir.File("x.log")), 1);
    g_cfg.XMODEM_AUTOSIZE = 1;
    XmodemSetPacketSize(1024);
    ASSERT_EQ(XmodemStartSend("xmodem -d", dir.File("k.bin").c_str()), 1);
    EXPECT_TRUE(board.Expect("xmodem -s 1000 -d\r", 10000, true));
    // One 'C': the line is diverted before the command is typed, so it is
    // never lost, and a second one would ask for packet 1 again.
    board.Send("C");
    // 1029 = 3 header bytes + 1024 data bytes + 2 CRC bytes.
    std::string got = board.Receive(1029, 10000);
    EXPECT_EQ(got.substr(0, 3), Bytes("\x02\x01\xfe"));
    // The log is written out per packet, not only when it closes.
    EXPECT_NE(dir.Read("x.log").find("\nRCV:\n43 \nSND:\n02 01 fe 6b "), std::string::npos);
    board.Send("\x06");
    EXPECT_EQ(board.Receive(1), "\x04");
    board.Send("\x06");
    EXPECT_EQ(XmodemWait(), XSTATE_IDLE);
    EXPECT_NE(dir.Read("x.log").find("\nRCV:\n06 \nSND:\n04 \nRCV:\n06 "), std::string::npos);
    EXPECT_EQ(shell_getenv("XSTATE").value_or(""), "IDLE");
    // Setting an empty log name closes the log; the whole file must then start with the send
    // banner.
    ASSERT_EQ(XmodemSetXlog(""), 1);
    std::string log = dir.Read("x.log");
    EXPECT_EQ(log.rfind("\n###\n### XMODEM Send file: " + dir.File("k.bin") + "...\n###\n", 0), 0u) << log;
    EXPECT_NE(log.find("\nRCV:\n43 \nSND:\n02 01 fe 6b "), std::string::npos) << log;
    EXPECT_NE(log.find("\nRCV:\n06 \nSND:\n04 \nRCV:\n06 "), std::string::npos) << log;
}

// Each line runs through docmd; the error text is checked only where a case gives one.
TEST_F(XferBoard, ScriptCommandArguments) {
    InitScripting();
    XmodemInit();
    FileXferInit();
    dir.Write("a.bin", "a");
    const std::string f = dir.File("a.bin");
    // With PROMPT unset a plain send fails for want of it, while the -n lines get past that check
    // to their own errors.
    shell_unsetenv("PROMPT");
    struct Case {
        std::string line;
        int rc;
        const char* error;
    } cases[] = {
        {"XMODEM send", -3, ""},
        {"XMODEM send a b " + f, -3, ""},
        {"XMODEM put " + f, -2, ""},
        // -y recv takes a batch into a folder: a file is no folder.
        {"XMODEM -n -y recv " + f, -1, "Can't write to folder"},
        {"XMODEM -n -t 5 send " + f, -2, "Invalid use of -n and -t (they contradict each other)."},
        {"XMODEM send " + f, -1, "PROMPT shell variable must be set"},
        {"XMODEM -n send /nonexistent/file.bin", -1, "Can't open file"},
        {"FSEND", -2, ""},
        {"FSEND /nonexistent/file.bin", -1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(docmd(c.line.c_str()), c.rc) << c.line;
        if (*c.error) {
            EXPECT_EQ(ScriptErrorText(), c.error) << c.line;
        }
    }
}

// run_script returns while the script runs on; the loop polls up to 200 times, draining the board,
// until the transfer is running, then a halt must end the script, stop the transfer and send the
// cancel bytes.
TEST_F(XferBoard, HaltEndsAScriptWaitingForATransfer) {
    InitScripting();
    XmodemInit();
    dir.Write("a.bin", std::string(300, 'a'));
    dir.Write("x.scr", "XMODEM -n send " + dir.File("a.bin") + "\n");
    ASSERT_EQ(run_script(dir.File("x.scr").c_str(), nullptr), 1);
    for (int i = 0; i < 200 && !XmodemStatus().running; i++) board.Receive(1, 10);
    ASSERT_TRUE(XmodemStatus().running);
    script_halt();
    EXPECT_TRUE(ScriptWaitIdle(10000));
    EXPECT_FALSE(XmodemStatus().running);
    EXPECT_NE(board.Receive(8, 3000).find(std::string(8, '\x18')), std::string::npos);
}

// The telnet server's xrecv: the target command is typed, the transfer runs
// and the client sees the texts meant for it.
TEST_F(XferBoard, TelnetLocalXrecv) {
    // The client types this one line; readByte returns -1 once it is used up.
    const std::string in = "Oxel xrecv rx " + dir.File("r.bin") + "\r";
    size_t at = 0;
    std::mutex mu;
    std::string said;
    LocalCmdClient client;
    client.readByte = [&] { return at < in.size() ? static_cast<unsigned char>(in[at++]) : -1; };
    // The command writes said on the async thread while the test reads it at the end, so both hold
    // mu.
    client.send = [&](const std::string& b) {
        std::lock_guard lock(mu);
        said += b;
    };
    client.gone = [] { return false; };
    // doLocalCmd returns only when the transfer is over, so it runs on its own thread while the
    // test plays the board.
    auto run = std::async(std::launch::async, [&] { return doLocalCmd(client); });
    // The board first sees the target command "rx\r", then the 'C' request; one 128-byte packet,
    // its ACK and the end byte make the whole transfer.
    ASSERT_TRUE(board.Expect("rx\r", 10000, true));
    ASSERT_TRUE(board.Expect("C", 10000, true));
    std::string data(128, 'r');
    board.Send(XmodemPacket(1, reinterpret_cast<const uint8_t*>(data.data()), 128, true));
    ASSERT_TRUE(board.Expect("\x06", 10000, true));
    board.Send("\x04");
    ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(run.get(), 0);
    EXPECT_EQ(dir.Read("r.bin"), data);
    std::lock_guard lock(mu);
    EXPECT_NE(said.find("Xrecv local cmd: 'rx', file: '" + dir.File("r.bin") + "'"), std::string::npos) << said;
    EXPECT_EQ(shell_getenv("XSTATE").value_or(""), "IDLE");
}

// A receive keeps the old file until the whole new one has come; a
// cancelled one leaves it as it was, and no temporary file behind.
TEST_F(XferBoard, ReceiveReplacesTheFileOnlyWhenWhole) {
    // First an aborted receive, then a completed one, each over "old contents": after packet 1 is
    // acknowledged the old file is still unchanged, and each round ends with exactly one entry in
    // the folder.
    const std::string path = dir.File("r.bin");
    std::string data(128, 'r');
    for (bool complete : {false, true}) {
        dir.Write("r.bin", "old contents");
        ASSERT_EQ(XmodemStartRecv("", path.c_str()), 1);
        ASSERT_TRUE(board.Expect("C", 10000, true));
        board.Send(XmodemPacket(1, reinterpret_cast<const uint8_t*>(data.data()), 128, true));
        ASSERT_TRUE(board.Expect("\x06", 10000, true));
        EXPECT_EQ(dir.Read("r.bin"), "old contents");
        if (complete) board.Send("\x04");
        else XmodemAbort();
        EXPECT_EQ(XmodemWait(), complete ? XSTATE_IDLE : XSTATE_FAIL);
        EXPECT_EQ(dir.Read("r.bin"), complete ? data : "old contents");
        auto entries = std::filesystem::directory_iterator(dir.path());
        EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);
    }
}

// A target that keeps printing instead of sending packets does not hold a
// receive open: it ends once the retry limit's answer times have passed.
TEST_F(XferBoard, ReceiveAmongEndlessOutputEnds) {
    // With a limit of 1 the receive gives up on text that never forms a packet; the loop allows up
    // to 600 rounds of 50 ms, and the end is FAIL with timedOut set.
    XmodemSetRetryLimit(1);
    ASSERT_EQ(XmodemStartRecv("", dir.File("r.bin").c_str()), 1);
    ASSERT_TRUE(board.Expect("C", 10000, true));
    for (int i = 0; i < 600 && XmodemStatus().running; i++) {
        board.Send("still booting...\r\n");
        board.Receive(4096, 50);
    }
    EXPECT_FALSE(XmodemStatus().running);
    if (XmodemStatus().running) XmodemAbort();
    EXPECT_EQ(XmodemWait(), XSTATE_FAIL);
    EXPECT_TRUE(XmodemStatus().timedOut);
    XmodemSetRetryLimit(0);
}

// i * 7 cut to a char runs through many byte values, NUL included, so the file must reach the
// board unchanged; the status counts all 1025 bytes, and a missing file returns 0.
TEST_F(XferBoard, RawFileGoesOutWholeAndCounts) {
    std::string data;
    for (int i = 0; i < 1025; i++) data += static_cast<char>(i * 7);
    dir.Write("raw.bin", data);
    ASSERT_EQ(FileXferStart(dir.File("raw.bin").c_str()), 1);
    EXPECT_EQ(board.Receive(1025), data);
    FileXferWait();
    EXPECT_EQ(FileXferStatus().bytes, 1025);
    EXPECT_EQ(FileXferStatus().total, 1025);
    EXPECT_STREQ(g_cfg.XMODEM_FILE, dir.File("raw.bin").c_str());
    EXPECT_EQ(FileXferStart("/nonexistent/raw.bin"), 0);
}

// Without the character delay a raw file leaves in pieces of at most 512.
std::mutex g_piecesMu;
// The size of each write the raw sender makes through the writer hook; the test reads it under the
// same mutex.
std::vector<size_t> g_pieces;
// Reports every piece as fully written.
int RecordPiece(const char*, size_t n) {
    std::lock_guard l(g_piecesMu);
    g_pieces.push_back(n);
    return static_cast<int>(n);
}

// 1025 bytes split as 512 + 512 + 1; the writer is put back before the check.
TEST_F(XferBoard, RawFileLeavesInPiecesOf512) {
    dir.Write("raw.bin", std::string(1025, 'r'));
    FileXferSetWriter(RecordPiece);
    ASSERT_EQ(FileXferStart(dir.File("raw.bin").c_str()), 1);
    FileXferWait();
    FileXferSetWriter(nullptr);
    std::lock_guard l(g_piecesMu);
    EXPECT_EQ(g_pieces, (std::vector<size_t>{512, 512, 1}));
}

// FSEND succeeds only when the last byte went out.
std::atomic<int> g_piecesLeft{0};
// Accepts whole pieces while the counter, read before its decrement, is positive, then returns 0
// for every later write.
int WriteSomePieces(const char*, size_t n) { return g_piecesLeft-- > 0 ? static_cast<int>(n) : 0; }

TEST_F(XferBoard, FsendFailsWhenTheSendStopsShort) {
    InitScripting();
    FileXferInit();
    dir.Write("raw.bin", std::string(1025, 'r'));
    const std::string line = "FSEND " + dir.File("raw.bin");
    FileXferSetWriter(WriteSomePieces);
    // Three pieces carry 512 + 512 + 1, so FSEND returns 0; one piece lets out only 512 and none
    // lets out nothing, both -1.
    for (auto [pieces, rc] : {std::pair{3, 0}, {1, -1}, {0, -1}}) {
        g_piecesLeft = pieces;
        EXPECT_EQ(docmd(line.c_str()), rc) << pieces;
    }
    FileXferSetWriter(nullptr);
}

// The send reports 4, the count of bytes that reach the board; an odd digit count returns 0 and
// nothing arrives within 300 ms.
TEST_F(XferBoard, TextAndHexByteByByte) {
    EXPECT_EQ(SendText("go\\r", false, true), 4);
    EXPECT_EQ(board.Receive(4), "go\r\n");
    EXPECT_EQ(SendHexText("0d 0a"), 1);
    EXPECT_EQ(board.Receive(2), "\r\n");
    EXPECT_EQ(SendHexText("0d0"), 0);
    EXPECT_EQ(board.Receive(1, 300), "");
}

// Block 0 as senders write it, and as a hostile one might.
TEST(YmodemBlock0, NameAndSizeOrWhyNot) {
    // The size is the first decimal field after the name, later fields are ignored, a missing size
    // gives -1, an empty or all-NUL block means the end of the batch, and 268435456 is taken while
    // one more is refused.
    const struct {
        std::string block;
        bool end;
        const char* name;
        long size;
        const char* error;   // "" when taken
    } cases[] = {
        {std::string("image.bin\0" "1025\0", 15), false, "image.bin", 1025, ""},
        {std::string("log.txt\0" "12 14567 100644\0", 24), false, "log.txt", 12, ""},
        {std::string("nosize\0\0", 8), false, "nosize", -1, ""},
        {std::string(128, '\0'), true, "", -1, ""},
        {"", true, "", -1, ""},
        {std::string("../up\0" "5\0", 8), false, "", -1, "file name '../up' has a folder in it"},
        {std::string("..\0" "5\0", 5), false, "", -1, "file name '..' has a folder in it"},
        {std::string("a\\b\0" "5\0", 6), false, "", -1, "file name 'a\\b' has a folder in it"},
        {std::string("bell\x07\0" "1\0", 8), false, "", -1, "a file name with control characters"},
        {"no end of name", false, "", -1, "block 0 without the end of its name"},
        {std::string("big\0" "268435457\0", 14), false, "", -1, "file size too big"},
        {std::string("max\0" "268435456\0", 14), false, "max", 268435456, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        YmodemHeader h = YmodemParseBlock0(reinterpret_cast<const uint8_t*>(c.block.data()), c.block.size());
        EXPECT_EQ(h.end, c.end);
        EXPECT_EQ(h.error, c.error);
        // Name and size are compared only for blocks that are taken and are not the end.
        if (!*c.error && !c.end) {
            EXPECT_EQ(h.name, c.name);
            EXPECT_EQ(h.size, c.size);
        }
    }
}

// The wait every waited-for transfer (XMODEM, FSEND) goes through, against a
// stand-in transfer on another thread that ends when told to stop or when
// it has seen enough of the spinner.
std::atomic<bool> g_halted{false};
// The stop check handed to the wait; the test sets g_halted around the call.
bool Halted() { return g_halted; }

// Shares one mutex and condition variable with XferWaitDone: Stop and Show change its state and
// wake the running thread, and Run's thread sets done when its condition holds.
struct StandInTransfer {
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false, done = false;
    std::string shown;   // what the wait wrote to its client
    int stops = 0;

    void Stop() {
        std::lock_guard l(mu);
        stopped = true;
        stops++;
        cv.notify_all();
    }
    void Show(const std::string& text) {
        std::lock_guard l(mu);
        shown += text;
        cv.notify_all();
    }
    // Runs until the given condition holds (or, so that a fault fails the
    // test instead of hanging it, half a minute), then ends as a transfer does.
    template <typename Until>
    std::future<void> Run(Until until) {
        return std::async(std::launch::async, [this, until] {
            std::unique_lock l(mu);
            // The predicate form returns as soon as until holds, or after 30 s; either way done is
            // set and waiters are woken.
            cv.wait_for(l, std::chrono::seconds(30), [&] { return until(*this); });
            done = true;
            cv.notify_all();
        });
    }
    // Gives XferWaitDone the done test, the output function, the stop check and the stop action,
    // all over this object's mutex and condition variable.
    void Wait(bool (*stopWhen)()) {
        XferWaitDone(mu, cv, [this] { return done; }, [this](const std::string& t) { Show(t); }, stopWhen,
                     [this] { Stop(); });
    }
};

TEST(XferWaitDone, AHaltStopsTheTransferAndTheWaitEndsWithIt) {
    StandInTransfer t;
    auto running = t.Run([](const StandInTransfer& s) { return s.stopped; });
    g_halted = true;
    t.Wait(Halted);
    g_halted = false;
    running.get();
    EXPECT_TRUE(t.done);
    EXPECT_GE(t.stops, 1);
}

TEST(XferWaitDone, TheSpinnerTurnsUntilTheTransferEndsAndNothingStopsIt) {
    StandInTransfer t;
    auto running = t.Run([](const StandInTransfer& s) { return s.shown.size() >= 4; });
    t.Wait(Halted);   // no Halt: nothing stops it
    running.get();
    EXPECT_EQ(t.shown, "|\b/\b");
    EXPECT_EQ(t.stops, 0);
}

}  // namespace
