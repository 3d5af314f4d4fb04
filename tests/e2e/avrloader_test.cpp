// AVRLOADER through oxel-cli against the real optiboot boot loader running on
// an emulated ATmega328P (tests/avr/avr_board.c), its UART on a pty that
// oxel-cli opens as its COM port.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "proc.h"
#include "pty_board.h"
#include "ser2net_peer.h"
#include "util/strformat.h"

namespace {

const char* const kBootLoader = "/usr/share/arduino/hardware/arduino/avr/bootloaders/optiboot/optiboot_atmega328.hex";

#ifdef OXEL_AVR_BOARD
const char* const kBoardProgram = OXEL_AVR_BOARD;
#else
const char* const kBoardProgram = nullptr;
#endif

// The emulated board: started on a fresh flash, its flash read back at the end.
struct Board {
    TempDir dir;
    std::unique_ptr<Proc> proc;
    std::string pty;

    bool Start() {
        proc = std::make_unique<Proc>(kBoardProgram, std::vector<std::string>{kBootLoader, dir.File("flash.bin")});
        if (!proc->WaitOutput("PTY /", 20000)) return false;
        // The line is whole once its end arrived.
        std::string out;
        for (int i = 0; i < 100; i++) {
            out = proc->Out();
            size_t at = out.find("PTY /");
            if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
                pty = out.substr(at + 4, out.find('\n', at) - at - 4);
                return true;
            }
            proc->WaitOutput("\n", 100);
        }
        return false;
    }
    std::string Flash() {
        proc->Signal(SIGTERM);
        proc->Wait(20000);
        return dir.Read("flash.bin");
    }
};

// One data record with its checksum.
std::string Record(int addr, const std::string& data) {
    std::vector<uint8_t> raw = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(addr >> 8),
                                static_cast<uint8_t>(addr), 0};
    raw.insert(raw.end(), data.begin(), data.end());
    uint8_t sum = 0;
    std::string line = ":";
    for (uint8_t b : raw) {
        sum = static_cast<uint8_t>(sum + b);
        line += StrFormat("%02X", b);
    }
    return line + StrFormat("%02X\r\n", static_cast<uint8_t>(-sum));
}

// Blocks of (address, bytes) as a HEX file in 16-byte records.
std::string HexFile(const std::vector<std::pair<int, std::string>>& blocks) {
    std::string text;
    for (const auto& [addr, data] : blocks)
        for (size_t at = 0; at < data.size(); at += 16) text += Record(addr + static_cast<int>(at), data.substr(at, 16));
    return text + ":00000001FF\r\n";
}

std::string RandomBytes(size_t n, unsigned key) {
    std::mt19937 gen(key);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

ProcResult RunJob(const Board& board, const TempDir& home, const std::string& script) {
    home.Write("job.scr", script);
    return RunCli({board.pty, "-s", home.File("job.scr")}, {"OXEL_HOME=" + home.path()}, "", 120000);
}

TEST(AvrLoader, ProgramsVerifiesAndRefusesOnTheRealBootLoader) {
    if (!kBoardProgram || access(kBootLoader, R_OK) != 0) GTEST_SKIP() << "no simavr board or optiboot image";
    Board board;
    ASSERT_TRUE(board.Start()) << board.proc->Out() << board.proc->Err();
    TempDir home;
    // Two blocks: 3000 bytes from 0, and 100 bytes that start inside a page
    // at 0x1010 (the page is written whole from 0x1000, its gap erased).
    const std::string low = RandomBytes(3000, 1), high = RandomBytes(100, 2);
    home.Write("good.hex", HexFile({{0, low}, {0x1010, high}}));
    std::string changed = low;
    changed[1234] = static_cast<char>(changed[1234] ^ 0x40);
    home.Write("changed.hex", HexFile({{0, changed}, {0x1010, high}}));
    std::string badSum = HexFile({{0x2000, RandomBytes(64, 3)}});
    char& sum = badSum[badSum.find("\r\n:") - 1];   // the first record's checksum
    sum = sum == '0' ? '1' : '0';
    home.Write("badsum.hex", badSum);

    struct Step {
        const char* what;
        std::string script;
        int status;
        std::vector<std::string> shown;
        const char* notShown;
    };
    const std::vector<Step> steps = {
        {"wrong checksum refused", "AVRLOADER dld " + home.File("badsum.hex") + "\n", 1,
         {"\r\nOptiboot download...\r\n", "PARSIHEX failed\r\n", "failed.\r\n"}, "#"},
        {"version", "AVRLOADER vsn\n", 0, {"\r\nOptiboot version...\r\n", "MAJ.MIN: 4.4\r\n"}, "timeout"},
        {"download then verify", "AVRLOADER dld " + home.File("good.hex") + "\nAVRLOADER vfy " + home.File("good.hex") + "\n", 0,
         {"#######", " 3116 bytes (25 pages) transferred\r\n", "\r\nOptiboot verify...\r\n", " 3116 bytes (25 pages) verified\r\n"},
         "FAILURE"},
        {"a changed byte fails the verify", "AVRLOADER vfy " + home.File("changed.hex") + "\nECHO not reached\n", 1,
         {"VERIFY FAILURE\r\n"}, "not reached"},
    };
    for (const Step& s : steps) {
        ProcResult r = RunJob(board, home, s.script);
        EXPECT_EQ(r.status, s.status) << s.what << "\n" << r.out << r.err;
        for (const std::string& text : s.shown) EXPECT_NE(r.out.find(text), std::string::npos) << s.what << "\n" << r.out;
        EXPECT_EQ(r.out.find(s.notShown), std::string::npos) << s.what << "\n" << r.out;
    }
    std::string flash = board.Flash();
    ASSERT_EQ(flash.size(), 0x7E00u);
    EXPECT_EQ(flash.substr(0, low.size()), low);
    EXPECT_EQ(flash.substr(0x1000, 0x10), std::string(0x10, '\xff'));
    EXPECT_EQ(flash.substr(0x1010, high.size()), high);
    // The refused file never reached the board.
    EXPECT_EQ(flash.substr(0x2000, 64), std::string(64, '\xff'));
}

// A file that is not all records is refused whole before the board hears a
// byte; a plain pseudo-terminal stands in for the board.
TEST(AvrLoader, ABlankLineRefusesTheFileBeforeTheBoardHearsAnything) {
    const std::string one = Record(0, "\x0c\x94");
    struct Case {
        const char* what;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a blank line between records", one + "\r\n" + ":00000001FF\r\n"},
        {"a blank line first", "\n" + one + ":00000001FF\n"},
        {"a line of blanks", one + "   \r\n:00000001FF\r\n"},
    };
    for (const Case& c : cases) {
        PtyBoard board;
        ASSERT_FALSE(board.path.empty());
        TempDir home;
        home.Write("image.hex", c.text);
        home.Write("job.scr", "AVRLOADER -D dld " + home.File("image.hex") + "\nECHO not reached\n");
        ProcResult r = RunCli({board.path, "-s", home.File("job.scr")}, {"OXEL_HOME=" + home.path()});
        EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("not a record\r\nPARSIHEX failed\r\n"), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("failed.\r\n"), std::string::npos) << c.what;
        EXPECT_EQ(r.out.find("not reached"), std::string::npos) << c.what;
        EXPECT_EQ(board.Receive(1, 200), "") << c.what;
    }
}

// The same boot loader behind ser2net: the download and the verify go over
// RFC 2217, the reset pulse as SET-CONTROL (a pty has no DTR to pulse).
TEST(AvrLoader, DownloadsAndVerifiesThroughSer2net) {
    if (!kBoardProgram || access(kBootLoader, R_OK) != 0) GTEST_SKIP() << "no simavr board or optiboot image";
    if (!HaveProgram("ser2net")) GTEST_SKIP() << "ser2net not installed";
    Board board;
    ASSERT_TRUE(board.Start()) << board.proc->Out() << board.proc->Err();
    TempDir home;
    Ser2net server(home, board.pty, false);
    ASSERT_TRUE(server.Start());
    const std::string data = RandomBytes(2000, 4);
    home.Write("good.hex", HexFile({{0, data}}));
    home.Write("job.scr", "AVRLOADER dld " + home.File("good.hex") + "\nAVRLOADER vfy " + home.File("good.hex") + "\n");
    ProcResult r = RunCli({server.Url(), "-s", home.File("job.scr")}, {"OXEL_HOME=" + home.path()}, "", 120000);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" bytes (16 pages) verified\r\n"), std::string::npos) << r.out;
    server.Stop();
    EXPECT_EQ(board.Flash().substr(0, data.size()), data);
}

}  // namespace
