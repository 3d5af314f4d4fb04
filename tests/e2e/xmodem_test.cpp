// XMODEM and YMODEM through oxel-cli against lrzsz (sx, rx, rb) on the far
// side of a pseudo-terminal pair that stands in for the COM port.
#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proc.h"
#include "lrzsz_peer.h"
#include "pty_board.h"

namespace {

// Counts matches that do not overlap, since each search resumes after the end of the last match:
// "aaaa" with needle "aa" gives 2, not 3.
size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

// The lines traced as typed by the user (CLIHIST): only the start-up
// script's "ready"; a transfer's bytes are not typed lines.
void ExpectOnlyReadyTyped(const std::string& trace) {
    // Exactly one typed line may appear, and it must be the script's "ready". Only the first 4000
    // characters of the trace go into a failure message.
    EXPECT_EQ(Count(trace, "CLIHIST: "), 1u) << trace.substr(0, 4000);
    EXPECT_NE(trace.find("CLIHIST: ready"), std::string::npos);
}

// Rounds the size up to a whole number of packets and fills the gap with 0x1A bytes. For example,
// 130 bytes with packet 128 gives (130+127)/128*128 = 256 bytes. Empty data stays empty, and
// packet must not be zero.
std::string Padded(const std::string& data, size_t packet) {
    std::string s = data;
    s.resize((data.size() + packet - 1) / packet * packet, '\x1a');
    return s;
}

// A home whose start-up script tells the board it is ready, then runs `cmd`
// and prints the outcome.
struct Session {
    // Becomes OXEL_HOME for the program; the configuration, the script, the trace and the
    // transferred files all live here.
    TempDir home;
    PtyBoard board;
    // Stays empty until Start has run.
    std::unique_ptr<Proc> cli;

    // The configuration points COMPORT 3 at 115200 baud with no delay between characters, and the
    // -D COMDEV_3 word maps that port to the pseudo-terminal. The start-up script sends "ready",
    // runs cmd, echoes the outcome and then waits for "bye".
    void Start(const std::string& cmd) {
        home.Write("board.ct",
                   "########\nBACKEND 1\nCOMPORT 3\nBAUDRATE 115200\nDELAY_BETWEEN_CHARS 0\n"
                   "STARTUP_SCRIPT \"x.scr\"\n");
        mkdir(home.File("scripts").c_str(), 0755);
        // The ECHO line puts XSTATE and SCR_TIMEOUT after "RESULT=", joined by '/', for example
        // "RESULT=IDLE/FALSE". Result cuts this text out.
        home.Write("scripts/x.scr", "SEND -n ready\n" + cmd +
                                        "\nECHO RESULT=$XSTATE/$SCR_TIMEOUT\n"
                                        // Stay until the test has seen the peer finish: closing the
                                        // port would drop the last answer still on its way.
                                        "RECV -t 30 bye\nEXIT OXEL\n");
        cli = std::make_unique<Proc>(CliPath(), std::vector<std::string>{"-d", home.File("trace.txt"), "-D", "COMDEV_3=" + board.path,
                                                                          home.File("board.ct")},
                                     std::vector<std::string>{"OXEL_HOME=" + home.path()});
        // A failed ASSERT here returns only from Start. The calling test goes on running, and
        // Result then reports whatever output there was.
        ASSERT_TRUE(board.Expect("ready\r", 30000, true));
    }
    // Waits up to 60 s for the echo. It then sends "bye" up to 50 times, once after each 200 ms
    // wait that found the program still running, so the script's RECV ends and the program exits.
    std::string Result() {
        cli->WaitOutput("RESULT=", 60000);
        for (int i = 0; i < 50 && cli->Wait(200) == -1; i++) board.Send("bye");
        std::string out = cli->Out();
        size_t at = out.find("RESULT=");
        // The offset 7 is the length of "RESULT=". If the marker never came, all of stdout and
        // stderr is returned, so the failed comparison shows why.
        return at == std::string::npos ? out + cli->Err() : out.substr(at + 7, out.find('\r', at) - at - 7);
    }
};

struct SendCase {
    const char* op;      // XMODEM operation
    const char* rxOpt;   // rx's checksum option
    size_t size;
    // The packet length the sender uses. Only the expected padding is computed from it.
    size_t packet;
};

class XmodemSendTest : public testing::TestWithParam<SendCase> {};

TEST_P(XmodemSendTest, RxGetsThePaddedFile) {
    const SendCase& c = GetParam();
    Session s;
    ASSERT_FALSE(s.board.path.empty());
    // Seeding with the size makes the bytes differ from case to case but repeat from run to run.
    std::string data = RandomBytes(c.size, static_cast<unsigned>(c.size));
    s.home.Write("out.bin", data);
    // As with a real target: the command Oxel types starts the far side.
    s.Start(std::string("XMODEM -n ") + c.op + " go " + s.home.File("out.bin"));
    ASSERT_TRUE(s.board.Expect("go\r", 30000, true));
    std::vector<std::string> argv = {"rx", "-q"};
    // An empty option string means rx gets no checksum option; the test looks only at its first
    // character.
    if (*c.rxOpt) argv.push_back(c.rxOpt);
    argv.push_back("got.bin");
    // rx runs in the home folder on the far side of the pseudo-terminal, so got.bin lands next to
    // out.bin.
    Peer rx(s.board, s.home.path(), argv);
    EXPECT_EQ(rx.Wait(120000), 0);
    EXPECT_EQ(s.Result(), "IDLE/FALSE");
    // Plain XMODEM has no size field, so rx keeps the last packet's padding.
    EXPECT_EQ(s.home.Read("got.bin"), Padded(data, c.packet));
    ExpectOnlyReadyTyped(s.home.Read("trace.txt"));
    if (HasFailure()) std::cerr << s.home.Read("trace.txt");
}

// The sizes sit around packet boundaries: 1 byte, exactly one packet, one byte over (130 pads to
// 256), 1K and 1K+1, more than 255 packets, and 1 MiB.
INSTANTIATE_TEST_SUITE_P(
    Sizes, XmodemSendTest,
    testing::Values(SendCase{"send", "-c", 1, 128}, SendCase{"send", "", 128, 128}, SendCase{"send", "-c", 130, 128},
                    SendCase{"send1k", "-c", 1024, 1024}, SendCase{"send1k", "", 1025, 1024},
                    // 300 packets: the sequence number wraps past 255.
                    SendCase{"send", "-c", 300 * 128 + 5, 128}, SendCase{"send1k", "-c", 1 << 20, 1024}));

TEST(XmodemSend, EmptyFileIsRefused) {
    Session s;
    ASSERT_FALSE(s.board.path.empty());
    s.home.Write("empty.bin", "");
    s.Start("XMODEM -n send " + s.home.File("empty.bin"));
    // FAIL with no timeout means the command failed at once instead of waiting on the board.
    EXPECT_EQ(s.Result(), "FAIL/FALSE");
    EXPECT_NE(s.cli->Err().find("file is empty"), std::string::npos) << s.cli->Err();
}

struct RecvCase {
    const char* op;
    const char* sxOpt;   // "-k" for 1K packets
    size_t size;
    bool giveSize;       // -s with the real size
};

class XmodemRecvTest : public testing::TestWithParam<RecvCase> {};

TEST_P(XmodemRecvTest, FileFromSx) {
    const RecvCase& c = GetParam();
    Session s;
    ASSERT_FALSE(s.board.path.empty());
    std::string data = RandomBytes(c.size, static_cast<unsigned>(c.size) + 7);
    s.home.Write("src.bin", data);
    // With -s the real size, the program trims the padding; without it, the file keeps whole
    // packets.
    std::string opts = c.giveSize ? "-s " + std::to_string(c.size) + " " : "";
    s.Start("XMODEM -n " + opts + c.op + " go " + s.home.File("in.bin"));
    ASSERT_TRUE(s.board.Expect("go\r", 30000, true));
    std::vector<std::string> argv = {"sx", "-q"};
    if (*c.sxOpt) argv.push_back(c.sxOpt);
    argv.push_back("src.bin");
    Peer sx(s.board, s.home.path(), argv);
    EXPECT_EQ(sx.Wait(120000), 0);
    EXPECT_EQ(s.Result(), "IDLE/FALSE");
    // sx sends 1K packets only with -k and a file of at least 1024 bytes; otherwise it sends
    // 128-byte packets. The size 0 case expects an empty file, since Padded("", 128) is empty.
    size_t packet = *c.sxOpt && c.size >= 1024 ? 1024 : 128;
    std::string want = c.giveSize ? data : Padded(data, packet);
    std::string got = s.home.Read("in.bin");
    if (testing::Test::HasFailure()) std::cerr << s.home.Read("trace.txt");
    // This branch checks only that the data comes first and that the length is a multiple of 128.
    if (!c.giveSize && *c.sxOpt) {
        // sx may end a 1K transfer with 128-byte packets: padding up to 128.
        EXPECT_EQ(got.substr(0, data.size()), data);
        EXPECT_EQ(got.size() % 128, 0u);
    } else {
        EXPECT_EQ(got, want);
    }
}

// The case of size 0 checks that an empty transfer writes an empty file.
INSTANTIATE_TEST_SUITE_P(Sizes, XmodemRecvTest,
                         testing::Values(RecvCase{"recvcrc", "", 0, false}, RecvCase{"recv", "", 1, false},
                                         RecvCase{"recvcrc", "", 128, true}, RecvCase{"recvcrc", "", 130, false},
                                         RecvCase{"recv", "", 130, true}, RecvCase{"recvcrc", "-k", 1024, true},
                                         RecvCase{"recvcrc", "-k", 1025, true},
                                         RecvCase{"recvcrc", "", 300 * 128, false},
                                         RecvCase{"recvcrc", "-k", 1 << 20, true}));

TEST(YmodemSend, RbGetsNameAndExactSize) {
    // Each size gets a fresh Session, so trace, port and folder are new for each size.
    for (size_t size : {size_t{1}, size_t{1025}, size_t{1} << 20}) {
        Session s;
        ASSERT_FALSE(s.board.path.empty());
        std::string data = RandomBytes(size, static_cast<unsigned>(size) + 3);
        s.home.Write("image.bin", data);
        mkdir(s.home.File("rb").c_str(), 0755);
        s.Start("XMODEM -n -y send1k go " + s.home.File("image.bin"));
        ASSERT_TRUE(s.board.Expect("go\r", 30000, true));
        // rb runs inside rb/ and takes the name and size from YMODEM block 0, so the file matches
        // the data exactly, with no padding.
        Peer rb(s.board, s.home.File("rb"), {"rb", "-q"});
        EXPECT_EQ(rb.Wait(120000), 0) << size;
        EXPECT_EQ(s.Result(), "IDLE/FALSE") << size;
        EXPECT_EQ(s.home.Read("rb/image.bin"), data) << size;
        if (HasFailure()) std::cerr << s.home.Read("trace.txt");
    }
}

// A batch from sb: every file under its own name in the given folder, at its
// exact size; the board's own folder is never written by name.
TEST(YmodemRecv, BatchFromSbLandsInTheFolderAtExactSizes) {
    // The batch runs once with 128-byte packets and once with sb's -k.
    for (const char* sbOpt : {"", "-k"}) {
        Session s;
        ASSERT_FALSE(s.board.path.empty());
        mkdir(s.home.File("src").c_str(), 0755);
        mkdir(s.home.File("in").c_str(), 0755);
        const std::vector<std::pair<std::string, size_t>> files = {
            {"one.bin", 1}, {"k.bin", 1025}, {"empty.txt", 0}, {"big.img", 200000}};
        std::vector<std::string> argv = {"sb", "-q"};
        if (*sbOpt) argv.push_back(sbOpt);
        for (const auto& [name, size] : files) {
            s.home.Write("src/" + name, RandomBytes(size, static_cast<unsigned>(size) + 11));
            argv.push_back(name);
        }
        // The target is a folder; the file names come from the sender's block 0 packets.
        s.Start("XMODEM -n -y recv go " + s.home.File("in"));
        ASSERT_TRUE(s.board.Expect("go\r", 30000, true));
        // sb runs inside src/ and is given bare names, so the names it sends carry no folder.
        Peer sb(s.board, s.home.File("src"), argv);
        EXPECT_EQ(sb.Wait(120000), 0) << sbOpt;
        EXPECT_EQ(s.Result(), "IDLE/FALSE") << sbOpt;
        for (const auto& [name, size] : files)
            EXPECT_EQ(s.home.Read("in/" + name), s.home.Read("src/" + name)) << name << sbOpt;
        if (HasFailure()) std::cerr << s.home.Read("trace.txt");
    }
}

// A block 0 as a sender builds it: name, NUL, size, NUL, zeros.
std::string Block0(const std::string& name, const std::string& size) {
    // The size goes as text after the name's NUL, and the data is zero-filled to 128 bytes.
    std::string data = name + '\0' + size;
    data.resize(128, '\0');
    // The header is 3 bytes: 0x01, sequence 0 and its complement 0xFF. The "cc" placeholder is
    // overwritten below, which gives 3+128+2 = 133 bytes.
    std::string p = std::string("\x01\x00\xff", 3) + data + "cc";
    uint16_t crc = 0;
    for (unsigned char c : data) {
        crc ^= static_cast<uint16_t>(c << 8);
        for (int k = 0; k < 8; k++) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    // The CRC goes high byte first, into offsets 131 and 132, just past the 131 bytes of header
    // and data.
    p[131] = static_cast<char>(crc >> 8);
    p[132] = static_cast<char>(crc & 0xFF);
    return p;
}

// A name with a folder in it is refused with the cancel; nothing is written.
TEST(YmodemRecv, NameWithAFolderIsRefusedAndCancelled) {
    // The names cover a parent escape, a subfolder, a bare "..", and an absolute path.
    for (const char* name : {"../escape.bin", "sub/file.bin", "..", "/etc/passwd"}) {
        Session s;
        ASSERT_FALSE(s.board.path.empty());
        mkdir(s.home.File("in").c_str(), 0755);
        s.Start("XMODEM -n -y recv " + s.home.File("in"));
        // The receiver's first byte must be 'C', the request for a transfer with CRC, before block
        // 0 is sent.
        std::string asked = s.board.Receive(1, 10000);
        EXPECT_EQ(asked, "C") << name;
        s.board.Send(Block0(name, "5"));
        // The refusal is eight 0x18 bytes in a row.
        EXPECT_EQ(s.board.Receive(8, 10000), std::string(8, '\x18')) << name;
        EXPECT_EQ(s.Result(), "FAIL/FALSE") << name;
        EXPECT_NE(s.cli->Err().find("[XMODEM Error] YMODEM: "), std::string::npos) << s.cli->Err();
        // Nothing may appear in the target folder, and nothing may appear in the home folder
        // through "../".
        EXPECT_TRUE(std::filesystem::is_empty(s.home.File("in"))) << name;
        EXPECT_FALSE(std::filesystem::exists(s.home.File("escape.bin")));
    }
}

// ---- Faults, from a scripted board ----

// A receiver asks with 'C' until the packet starts coming.
std::string AskForPacket(PtyBoard& board, size_t len) {
    // Sends 'C' up to 100 times, reading for 200 ms after each, and stops at the first byte. It
    // then reads the rest of the len bytes with a 10 s limit. A 128-byte packet is 133 bytes in
    // all.
    std::string got;
    for (int i = 0; i < 100 && got.empty(); i++) {
        board.Send("C");
        got = board.Receive(1, 200);
    }
    return got + board.Receive(len - got.size(), 10000);
}

std::string Packet128(uint8_t seq, char fill) {
    std::string data(128, fill);
    // The second and third bytes are the sequence number and its complement: seq 1 gives 0x01 and
    // 0xFE.
    std::string p = {'\x01', static_cast<char>(seq), static_cast<char>(~seq)};
    p += data;
    // CRC-16/XMODEM, as a peer computes it.
    uint16_t crc = 0;
    for (unsigned char c : data) {
        crc ^= static_cast<uint16_t>(c << 8);
        for (int k = 0; k < 8; k++) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    p += static_cast<char>(crc >> 8);
    p += static_cast<char>(crc & 0xFF);
    return p;
}

struct FaultCase {
    const char* name;
    const char* command;   // the XMODEM command line (FILE appended)
    // Plays the target's side after Start has seen "ready". It runs on the test thread, so its
    // EXPECTs count toward the test.
    void (*board)(PtyBoard&);
    const char* result;    // XSTATE/SCR_TIMEOUT
    const char* trace;     // a line the trace must hold
};

const FaultCase kFaults[] = {
    {"NakResendsTheSamePacket", "XMODEM -n send",
     [](PtyBoard& b) {
         // The first packet is kept so the resend can be compared byte for byte.
         std::string first = AskForPacket(b, 133);
         b.Send("\x15");
         EXPECT_EQ(b.Receive(133), first);
         b.Send("\x06");
         // The 100-byte file fits in one packet, so after its ACK the sender sends EOT (0x04), and
         // the ACK of that ends the transfer.
         EXPECT_EQ(b.Receive(1), "\x04");
         b.Send("\x06");
     },
     "IDLE/FALSE", "Rcv'd NAK from target."},
    {"RepeatedCBeforeTheFirstAckResends", "XMODEM -n send",
     [](PtyBoard& b) {
         std::string first = AskForPacket(b, 133);
         // A second 'C' before any ACK makes the sender repeat packet 1.
         b.Send("C");
         EXPECT_EQ(b.Receive(133), first);
         b.Send("\x06");
         EXPECT_EQ(b.Receive(1), "\x04");
         b.Send("\x06");
     },
     "IDLE/FALSE", "Rcv'd 'C' again from target."},
    {"PromptAfterTheTransfer", "XMODEM -p \"board> \" -t 20 send",
     [](PtyBoard& b) {
         AskForPacket(b, 133);
         b.Send("\x06");
         EXPECT_EQ(b.Receive(1), "\x04");
         // The ACK of the EOT is followed by the prompt that -p waits for, well within -t 20.
         b.Send("\x06\r\nboard> ");
     },
     "IDLE/FALSE", "Prompt received"},
    {"NoPromptTimesOut", "XMODEM -p \"board> \" -t 1 send",
     [](PtyBoard& b) {
         AskForPacket(b, 133);
         b.Send("\x06");
         EXPECT_EQ(b.Receive(1), "\x04");
         // The transfer ends well, but "board> " never comes within -t 1, so the state is IDLE
         // while SCR_TIMEOUT is TRUE.
         b.Send("\x06\r\nbusy\r\n");
     },
     "IDLE/TRUE", "Timeout waiting for prompt"},
    {"CanEndsTheTransfer", "XMODEM -n send",
     [](PtyBoard& b) {
         AskForPacket(b, 133);
         b.Send("\x18");
     },
     "FAIL/FALSE", "Rcv'd CAN from target."},
    {"RetryLimitOnSilence", "XMODEM -n -r 2 send",
     [](PtyBoard& b) { AskForPacket(b, 133); },
     "FAIL/TRUE", "XsendFile retry MAX reached (pkt0)"},
    {"SilentTarget", "XMODEM -n send", [](PtyBoard&) {}, "FAIL/TRUE", "Timeout waiting for NAK/C"},
};

class XmodemFaultTest : public testing::TestWithParam<FaultCase> {};

// A 100-byte file keeps every case to a single 128-byte packet.
TEST_P(XmodemFaultTest, EndsAsExpected) {
    const FaultCase& c = GetParam();
    Session s;
    ASSERT_FALSE(s.board.path.empty());
    s.home.Write("out.bin", std::string(100, 'x'));
    s.Start(std::string(c.command) + " " + s.home.File("out.bin"));
    c.board(s.board);
    EXPECT_EQ(s.Result(), c.result);
    // The expected message may be in the trace file or on stdout, so both are searched.
    std::string trace = s.home.Read("trace.txt") + s.cli->Out();
    EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
}

// Test names come from the case names, which must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(Board, XmodemFaultTest, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

TEST(Fsend, FileGoesOutRawAndAMissingFileStopsTheScript) {
    Session s;
    ASSERT_FALSE(s.board.path.empty());
    std::string data = RandomBytes(1025, 5);
    s.home.Write("raw.bin", data);
    // The second FSEND names a missing file. That failure stops the script, so ECHO UNREACHED must
    // never run.
    s.Start("FSEND " + s.home.File("raw.bin") + "\nFSEND -d /nonexistent/raw.bin\nECHO UNREACHED");
    std::string got = s.board.got;
    // Bytes the board already holds from its earlier Expect count toward the 1025, and only the
    // rest is read.
    EXPECT_EQ(got + s.board.Receive(1025 - got.size()), data);
    ASSERT_TRUE(s.cli->WaitError("file open failure", 30000)) << s.cli->Err();
    EXPECT_EQ(s.cli->Out().find("UNREACHED"), std::string::npos);
    ExpectOnlyReadyTyped(s.home.Read("trace.txt"));
}

// A board that reads slowly (about 50 KB/s) still gets every byte of an
// FSEND when the script ends the program right after it: the send ends when
// the bytes have left, and the close does not throw away what is on its way.
TEST(Fsend, ASlowBoardGetsEveryByteWhenTheProgramEndsRightAfter) {
    // No Session here: the port is given directly and the script with -s, with no configuration
    // file.
    TempDir home;
    PtyBoard board;
    ASSERT_FALSE(board.path.empty());
    const std::string data = RandomBytes(100 * 1024, 11);
    home.Write("big.bin", data);
    home.Write("job.scr", "FSEND " + home.File("big.bin") + "\nEXIT OXEL\n");
    std::atomic<bool> ended{false};
    std::string got;
    // Reads at most 4096 bytes and then sleeps 80 ms, which is about 51 KB/s. It keeps reading
    // until the program has ended and a 20 ms poll finds nothing.
    std::thread reader([&] {
        for (;;) {
            pollfd pf{board.master, POLLIN, 0};
            poll(&pf, 1, 20);
            char buf[4096];
            // With no data ready, n is -1. That case, or an end of file, only checks whether the
            // reader may stop.
            ssize_t n = (pf.revents & POLLIN) ? read(board.master, buf, sizeof buf) : -1;
            if (n > 0) {
                got.append(buf, static_cast<size_t>(n));
                std::this_thread::sleep_for(std::chrono::milliseconds(80));   // the slow target
            } else if (ended) {
                return;   // the program has gone and nothing is left to read
            }
        }
    });
    Proc cli(CliPath(), {board.path, "-s", home.File("job.scr")}, {"OXEL_HOME=" + home.path()});
    int status = cli.Wait(120000);
    // ended is set only after the program has exited, so the reader still drains the bytes in
    // flight before it returns.
    ended = true;
    reader.join();
    // The test expects EXIT OXEL to end the program with status 2.
    EXPECT_EQ(status, 2) << cli.Err();
    EXPECT_EQ(got.size(), data.size());
    // == is used here so that a failure does not print both 100 KiB buffers.
    EXPECT_TRUE(got == data);
}

TEST(XmodemRecvFaults, DuplicatePacketDoesNotGrowTheFile) {
    Session s;
    ASSERT_FALSE(s.board.path.empty());
    s.Start("XMODEM -n recvcrc " + s.home.File("in.bin"));
    ASSERT_TRUE(s.board.Expect("C", 15000, true));
    // Packet 1 comes twice with different contents. Each packet must be ACKed before the next is
    // sent.
    for (const auto& p : {Packet128(1, 'a'), Packet128(1, 'b'), Packet128(2, 'c')}) {
        s.board.Send(p);
        ASSERT_TRUE(s.board.Expect("\x06", 10000, true));
    }
    s.board.Send("\x04");
    EXPECT_EQ(s.Result(), "IDLE/FALSE");
    // The second copy replaces the first instead of being appended, so the file holds 'b', not
    // 'a', and is 256 bytes long.
    EXPECT_EQ(s.home.Read("in.bin"), std::string(128, 'b') + std::string(128, 'c'));
    EXPECT_NE(s.home.Read("trace.txt").find("Packet (1) retransmission."), std::string::npos);
}

TEST(XmodemRecvFaults, ExpectedSizeBeyondWhatCameWritesWhatCame) {
    Session s;
    ASSERT_FALSE(s.board.path.empty());
    // The -s 100000 is far larger than what arrives; the file still holds only the 128 bytes that
    // came, with no padding added.
    s.Start("XMODEM -n -s 100000 recvcrc " + s.home.File("in.bin"));
    ASSERT_TRUE(s.board.Expect("C", 15000, true));
    s.board.Send(Packet128(1, 'e'));
    ASSERT_TRUE(s.board.Expect("\x06", 10000, true));
    s.board.Send("\x04");
    EXPECT_EQ(s.Result(), "IDLE/FALSE");
    EXPECT_EQ(s.home.Read("in.bin"), std::string(128, 'e'));
}

// A received file that replaces one keeps the old file's permission bits;
// a new one gets what the user's umask leaves of 0666.
TEST(XmodemRecv, ReplacedFileKeepsItsModeAndANewOneFollowsTheUmask) {
    const struct {
        bool old;
        mode_t mask, mode;
    } cases[] = {{true, 022, 0600}, {false, 027, 0640}};
    for (const auto& c : cases) {
        Session s;
        ASSERT_FALSE(s.board.path.empty());
        if (c.old) {
            s.home.Write("in.bin", "old");
            chmod(s.home.File("in.bin").c_str(), 0600);
        }
        // The umask is set only while Start spawns the program, which inherits it. It is then
        // restored, so later cases and the test process are not affected.
        const mode_t saved = umask(c.mask);   // the program inherits it
        s.Start("XMODEM -n recvcrc " + s.home.File("in.bin"));
        umask(saved);
        ASSERT_TRUE(s.board.Expect("C", 15000, true));
        s.board.Send(Packet128(1, 'm'));
        ASSERT_TRUE(s.board.Expect("\x06", 10000, true));
        s.board.Send("\x04");
        EXPECT_EQ(s.Result(), "IDLE/FALSE");
        EXPECT_EQ(s.home.Read("in.bin"), std::string(128, 'm'));
        struct stat st {};
        ASSERT_EQ(stat(s.home.File("in.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.old;
    }
}

TEST(XmodemRecvFaults, BadCrcIsNakedAndFails) {
    Session s;
    ASSERT_FALSE(s.board.path.empty());
    s.Start("XMODEM -n recvcrc " + s.home.File("in.bin"));
    ASSERT_TRUE(s.board.Expect("C", 15000, true));
    std::string p = Packet128(1, 'a');
    // Flipping the lowest bit of the last CRC byte breaks the checksum; the receiver answers 0x15
    // and the transfer fails.
    p.back() ^= 1;
    s.board.Send(p);
    EXPECT_TRUE(s.board.Expect("\x15", 10000));
    EXPECT_EQ(s.Result(), "FAIL/FALSE");
    EXPECT_NE(s.cli->Err().find("Packet 1 CRC failure"), std::string::npos) << s.cli->Err();
    EXPECT_EQ(s.home.Read("in.bin"), "");
}

}  // namespace
