/*
 * Drives the optiboot STK500 exchange for one script command at a time. Each command sends bytes
 * through Put and reads the board's answers one at a time from g_ring, which the backend reader
 * fills through AvrLoaderBytes while g_divert is set. A command holds g_busy and constructs a
 * Diversion to own the line and empty the ring, then an optional ResetLines pulse, and only then
 * talks to the board. Destruction runs in reverse, so the reset line is restored before the line
 * is handed back. Every wait is cut into steps of at most 10 ms, so a script halt ends it
 * promptly.
 */
#include "xfer/avrloader.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "backend/comport.h"
#include "console/screenbuf.h"
#include "log/srvrtrace.h"
#include "platform/clock.h"
#include "platform/report.h"
#include "platform/ui.h"
#include "script/cmdresult.h"
#include "script/scripting.h"
#include "util/cmdline.h"
#include "util/strformat.h"
#include "util/utils.h"
#include "xfer/ihex.h"
#include "xfer/xferio.h"

#define OXEL_MODULE "avrloader"

namespace {

enum : uint8_t {
    STK_OK = 0x10,
    STK_INSYNC = 0x14,
    CRC_EOP = 0x20,
    STK_GET_PARAMETER = 0x41,
    STK_LOAD_ADDRESS = 0x55,
    STK_PROG_PAGE = 0x64,
    STK_READ_PAGE = 0x74,
    PARM_SW_MAJOR = 0x81,
    PARM_SW_MINOR = 0x82,
    MEMTYPE_FLASH = 0x46,
};

constexpr int kByteWaitMs = 5000;
// Halt sets no event of its own: every wait looks at it this often. A byte
// does not wait for that: the ring wakes the loader as it comes in.
constexpr int kHaltCheckMs = 10;
constexpr int kPulseMs = 50;
constexpr int kBootWaitMs = 600;
// A HEX file holding all 64 KiB one byte a record is under 1 MiB; anything
// far larger is not an image (and /dev/zero never ends).
constexpr size_t kFileMax = 4u << 20;

// Filled by the reader thread and drained by the script thread through GetByte. It is cleared at
// each Diversion start and emptied to the console at its end.
RxRing g_ring;
std::mutex g_busy;   // one command owns the line at a time
std::atomic<bool> g_divert{false};
// Set by Halted once the script halts, and cleared at each Diversion start so a past halt does not
// end the next command at once.
std::atomic<bool> g_stop{false};
// Pages finished in the current download or verify, for the status bar; -1 outside one, and
// restored to -1 by ~Diversion.
std::atomic<long> g_pages{-1};
// Whether Put sends through WriteWithCharDelay; set at the start of each command.
std::atomic<bool> g_delay{false};

// Halt of the script ends every wait here.
bool Halted() {
    // The flag latches: once set, it stays set until the next Diversion, even if the script's halt
    // state clears.
    if (ScriptHalting()) g_stop = true;
    return g_stop;
}

// Milliseconds to until, at most a halt check's worth; 0 once it has passed.
int NextStepMs(std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // With 25 ms left this gives 10, with 3 ms it gives 3, and a passed deadline gives 0, which
    // ends the callers' loops.
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, kHaltCheckMs));
}

// One byte of the board's answer within 5 s; -1 on timeout or halt.
int GetByte() {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kByteWaitMs);
    // The deadline is fixed once, so one answer byte waits at most 5 s however many 10 ms steps it
    // takes; a halt is seen between steps.
    for (int step; !Halted() && (step = NextStepMs(until)) > 0;) {
        int b = RxRingGet(g_ring, step, g_stop);
        if (b >= 0) return b;
    }
    return -1;
}

void Pause(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Sleeps in the same short steps, so a halt cuts the reset pulse or the boot wait short.
    for (int step; !Halted() && (step = NextStepMs(until)) > 0;) hiresSleep(static_cast<unsigned>(step));
}

// A missing answer; after Halt there is nothing to report.
void Missing(const char* text) {
    if (!g_stop) console_printf("%s", text);
}

bool Put(const std::string& bytes) {
    bool ok = g_delay ? WriteWithCharDelay(bytes.data(), bytes.size())
                      : BackendWrite(bytes.data(), bytes.size()) > 0;
    if (!ok) console_printf("avrputchar failed\r\n");
    return ok;
}

std::string Bytes(std::initializer_list<uint8_t> list) { return std::string(list.begin(), list.end()); }

// The line owned by the loader for one command; the ring starts empty.
struct Diversion {
    Diversion() {
        // The ring is emptied before the loader owns the line, so no earlier bytes are taken as
        // the board's answer.
        RxRingClear(g_ring);
        g_stop = false;
        g_divert = true;
        BackendSetLineOwner(LINE_OWNER_AVR, true);
        TracePrintf(TRC_XMODEM, "Reader -> AVRLOADER on");
    }
    ~Diversion() {
        // Ownership is given back before leftover bytes go to the console and the status bar is
        // refreshed with g_pages back at -1.
        g_divert = false;
        BackendSetLineOwner(LINE_OWNER_AVR, false);
        g_pages = -1;
        TracePrintf(TRC_XMODEM, "Reader -> AVRLOADER off");
        RxRingToConsole(g_ring);
        ui().StatusRefresh();
    }
};

// The reset pulse and the restore of the line afterwards.
struct ResetLines {
    unsigned line = 0;
    bool saved = false;

    explicit ResetLines(unsigned reset) : line(reset) {
        if (!line) return;
        bool dtr = line & AVR_RESET_DTR;
        // The current level of the chosen line is saved so the destructor can put it back. A reset
        // of 0 means no pulse and nothing to restore.
        saved = dtr ? DtrOn() : RtsOn();
        TracePrintf(TRC_XMODEM, "AVRLOADER: %s reset pulse", dtr ? "DTR" : "RTS");
        Set(true);
        Pause(kPulseMs);
        // The line is asserted for 50 ms, then released; the 600 ms pause after it gives the boot
        // loader time to start before the first command.
        Set(false);
        // The boot loader starts after the pulse; it listens for about a second.
        Pause(kBootWaitMs);
    }
    ~ResetLines() {
        if (line) Set(saved);
    }
    void Set(bool on) const {
        // Any line value without the DTR bit drives RTS.
        if (line & AVR_RESET_DTR) SetDtr(on);
        else SetRts(on);
    }
};

// Reads one answer byte that must be want; prints the timeout or the
// mismatch text.
bool Expect(uint8_t want, const char* timeoutText, const char* badFormat) {
    // A timeout stays silent after a halt, through Missing. A wrong byte is shown with badFormat,
    // which takes the byte as its one argument.
    int b = GetByte();
    if (b < 0) {
        Missing(timeoutText);
        return false;
    }
    if (b != want) {
        console_printf(badFormat, b);
        return false;
    }
    return true;
}

// STK_GET_PARAMETER: in-sync, the value, OK. n counts the timeouts' positions.
std::optional<int> GetParameter(uint8_t parm, int n) {
    if (!Put(Bytes({STK_GET_PARAMETER, parm, CRC_EOP}))) return std::nullopt;
    // Timeout messages are numbered n, n+1 and n+2 for the three answer bytes, so the major query
    // reports 1 to 3 and the minor query 4 to 6.
    if (!Expect(STK_INSYNC, StrFormat("avrgetchar timeout%d\r\n", n).c_str(), "STK_INSYNC %02x\r\n"))
        return std::nullopt;
    int value = GetByte();
    if (value < 0) {
        Missing(StrFormat("avrgetchar timeout%d\r\n", n + 1).c_str());
        return std::nullopt;
    }
    if (!Expect(STK_OK, StrFormat("avrgetchar timeout%d\r\n", n + 2).c_str(), "STK_OK %02x\r\n")) return std::nullopt;
    return value;
}

bool LoadAddress(uint16_t addr) {
    // Each command is answered by STK_INSYNC then STK_OK. && stops at the first failure, so
    // nothing more is read once one part fails.
    return Put(AvrLoadAddressCmd(addr)) && Expect(STK_INSYNC, "avrgetchar timeout1\r\n", "STK_INSYNC %02x\r\n") &&
           Expect(STK_OK, "avrgetchar timeout2\r\n", "STK_OK %02x\r\n");
}

// Lengths go high byte first, unlike the word address, which goes low byte first: 128 becomes 0x00
// 0x80.
std::string LengthBytes(size_t n) { return Bytes({static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}); }

bool ProgramPage(const AvrPage& page) {
    // The frame is the command, two length bytes, the memory type, the page data, then CRC_EOP;
    // the board answers only after the closing byte.
    std::string cmd = Bytes({STK_PROG_PAGE}) + LengthBytes(page.bytes.size()) + Bytes({MEMTYPE_FLASH});
    cmd.append(page.bytes.begin(), page.bytes.end());
    cmd += static_cast<char>(CRC_EOP);
    return Put(cmd) && Expect(STK_INSYNC, "avrgetchar timeout3\r\n", "STK_INSYNC_2 %02x\r\n") &&
           Expect(STK_OK, "avrgetchar timeout4\r\n", "STK_OK_2 %02x\r\n");
}

bool VerifyPage(const AvrPage& page) {
    if (!Put(Bytes({STK_READ_PAGE}) + LengthBytes(page.bytes.size()) + Bytes({MEMTYPE_FLASH, CRC_EOP}))) return false;
    if (!Expect(STK_INSYNC, "optiboot_verifyspace timeout\r\n", "optiboot_verifyspace expected INSYNC (got %02x)\r\n"))
        return false;
    int differ = 0;
    // Every byte of the page is read even after a mismatch, so the stream stays in step with the
    // trailing STK_OK; differences are only counted.
    for (uint8_t want : page.bytes) {
        int b = GetByte();
        if (b < 0) {
            Missing("avrgetchar timeout3\r\n");
            return false;
        }
        if (b != want) differ++;
    }
    // A page with differences still needs its STK_OK read before the failure is reported.
    if (!Expect(STK_OK, "optiboot_ok timeout\r\n", "optiboot_ok rcvd %02x\r\n")) return false;
    if (differ) {
        TracePrintf(TRC_XMODEM, "AVRLOADER: page 0x%04x, %d bytes differ", page.addr, differ);
        console_printf("VERIFY FAILURE\r\n");
        return false;
    }
    return true;
}

void ShowProgress(const AvrPage& page, int verbosity) {
    // Below verbosity 2, each page is one # mark. From 2 up, the page is dumped 16 bytes a line,
    // and the last partial line is also ended.
    if (verbosity < 2) {
        console_printf("#");
        return;
    }
    std::string text = StrFormat("PAGEADDR %04x:\r\n", page.addr);
    for (size_t i = 0; i < page.bytes.size(); i++) {
        text += StrFormat("%02x ", page.bytes[i]);
        if (i % 16 == 15 || i + 1 == page.bytes.size()) text += "\r\n";
    }
    console_printf("%s", text.c_str());
}

// The whole HEX file as text: a regular file of bounded size, so a device
// or a pipe given as the path is refused instead of read for ever.
std::optional<std::string> ReadHexFile(const std::string& path) {
    std::string text;
    const std::string why = ReadRegularFile(path, text, kFileMax);
    if (why.empty()) return text;
    // Open and read failures go through ERROR_REPORT; a wrong file type or size is reported on the
    // console with its reason.
    if (why == "open failed" || why == "read failed") ERROR_REPORT("%s", path.c_str());
    else console_printf("%s: %s\r\n", path.c_str(), why.c_str());
    return std::nullopt;
}

// The image's pages, or nullopt with the reason on the console.
std::optional<std::vector<AvrPage>> LoadImage(const std::string& path, int pageSize, int verbosity) {
    std::optional<std::string> text = ReadHexFile(path);
    std::vector<IhexBlock> blocks;
    std::string out;
    // An unreadable file gives ok 0 without parsing. Parser text is printed whether or not the
    // parse succeeded.
    int ok = text ? IhexParse(*text, verbosity, blocks, out) : 0;
    if (!out.empty()) console_printf("%s", out.c_str());
    if (!ok) {
        console_printf("failed.\r\n");
        return std::nullopt;
    }
    return IhexPages(blocks, pageSize);
}

}  // namespace

std::string AvrLoadAddressCmd(uint16_t byteAddr) {
    // The boot loader addresses flash in 16-bit words: byte address 0x0180 becomes word 0x00C0,
    // sent as 0x55 0xC0 0x00 0x20.
    uint16_t word = byteAddr / 2;
    return Bytes({STK_LOAD_ADDRESS, static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8), CRC_EOP});
}

int AvrVersion(unsigned reset, bool delay) {
    Diversion line;
    g_delay = delay;
    console_printf("\r\nOptiboot version...\r\n");
    ResetLines pulse(reset);
    // The minor version is asked for only when the major came back; either failure returns 0 after
    // its message.
    std::optional<int> major = GetParameter(PARM_SW_MAJOR, 1);
    std::optional<int> minor = major ? GetParameter(PARM_SW_MINOR, 4) : std::nullopt;
    if (!minor) return 0;
    console_printf("MAJ.MIN: %d.%d\r\n", *major, *minor);
    return 1;
}

int AvrDownload(const std::string& path, unsigned reset, bool delay, int pageSize, int verbosity, bool verify) {
    Diversion line;
    g_delay = delay;
    console_printf("\r\nOptiboot %s...\r\n", verify ? "verify" : "download");
    // The image is read and parsed before the reset pulse, so a bad file never resets the board.
    std::optional<std::vector<AvrPage>> pages = LoadImage(path, pageSize, verbosity);
    if (!pages) return 0;
    ResetLines pulse(reset);
    const char* what = verify ? "verified" : "transferred";
    TracePrintf(TRC_XMODEM, "AVRLOADER: %s %s, %d pages of %d bytes", verify ? "verify" : "download", path.c_str(),
                static_cast<int>(pages->size()), pageSize);
    long bytes = 0;
    g_pages = 0;
    for (const AvrPage& page : *pages) {
        ShowProgress(page, verbosity);
        if (verbosity >= 1) TracePrintf(TRC_XMODEM, "AVRLOADER: page 0x%04x, %d bytes", page.addr, static_cast<int>(page.bytes.size()));
        // Verify reads each page back instead of writing it; both start by loading the page's
        // address.
        bool ok = LoadAddress(page.addr) && (verify ? VerifyPage(page) : ProgramPage(page));
        if (!ok) {
            TracePrintf(TRC_XMODEM, "AVRLOADER: %s failed at page 0x%04x", verify ? "verify" : "download", page.addr);
            // The first failing page ends the command; ~Diversion then resets g_pages.
            return 0;
        }
        bytes += static_cast<long>(page.bytes.size());
        g_pages++;
        // The page counter is bumped before the refresh, so the status bar shows the page just
        // done.
        ui().StatusRefresh();
    }
    console_printf("\r\nTotal of...\r\n");
    console_printf(" %5ld bytes (%d pages) %s\r\n", bytes, static_cast<int>(pages->size()), what);
    return 1;
}

long AvrPageCount() { return g_pages; }

bool AvrLoaderActive() { return g_divert; }

void AvrLoaderBytes(const char* data, size_t len) {
    // Runs on the reader's thread; a full ring is reported through the trace.
    if (!RxRingPut(g_ring, data, len)) TracePrintf(TRC_XMODEM, "Avrloader IBUF overflow!");
}

namespace {

// Accepts 2 to 256 with one bit set: 128 & 127 is 0 and passes, while 96 & 95 is 64 and is
// refused.
bool PowerOfTwo(int32_t n) { return n >= 2 && n <= 256 && (n & (n - 1)) == 0; }

// AVRLOADER [-dRDv] [-p PAGESIZE] dld|vfy FILE | vsn
int cmd_avrloader(int argc, char** argv) {
    unsigned reset = 0;
    bool delay = false;
    int verbosity = 0, pageSize = 128;
    for (int opt; (opt = script_getopt(argc, argv, "dp:RDv")) != -1;) {
        switch (opt) {
        case 'd': delay = true; break;
        case 'v': verbosity++; break;
        case 'D':
        case 'R': {
            unsigned line = opt == 'D' ? AVR_RESET_DTR : AVR_RESET_RTS;
            // -D and -R each pick one reset line. Giving both is a parameter error; repeating the
            // same one is not.
            if (reset && reset != line) return CmdParamError;
            reset = line;
            break;
        }
        case 'p': {
            std::optional<int32_t> v = ParseSigned(script_optarg);
            if (!v || !PowerOfTwo(*v)) {
                script_error("Page size must be a power of two from 2 to 256.");
                return CmdParamError;
            }
            pageSize = *v;
            break;
        }
        default: return CmdParamError;
        }
    }
    int nargs = argc - script_optind;
    if (nargs < 1) return CmdArgCount;
    // try_to_lock refuses a second AVRLOADER while one runs instead of waiting for it. The lock is
    // held until the command returns.
    std::unique_lock busy(g_busy, std::try_to_lock);
    if (!busy) {
        script_error("AVRLOADER is already running");
        return -1;
    }
    const char* sub = argv[script_optind];
    if (strcasecmp(sub, "vsn") == 0) {
        if (nargs != 1) return CmdArgCount;
        return AvrVersion(reset, delay) ? 0 : -1;
    }
    // Anything other than vsn, vfy or dld, in any case, is a parameter error. vsn takes no file;
    // vfy and dld take exactly one.
    bool verify = strcasecmp(sub, "vfy") == 0;
    if (!verify && strcasecmp(sub, "dld") != 0) return CmdParamError;
    if (nargs != 2) return CmdArgCount;
    return AvrDownload(argv[script_optind + 1], reset, delay, pageSize, verbosity, verify) ? 0 : -1;
}

}  // namespace

void AvrLoaderInit() { ScriptSetHandler("AVRLOADER", cmd_avrloader); }
