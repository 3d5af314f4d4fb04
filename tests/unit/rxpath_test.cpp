/*
 * Drives the receive path that fans each serial block out to its consumers, with every consumer
 * replaced by a recorder that appends "name:bytes" to g_events in call order. The RxPath fixture
 * resets the console, settings, filter and recorder before each test, and stops the console thread
 * and resets the hooks after. Deliver pushes one block through RxDeliver. Tests check the fixed
 * consumer order, display transforms, filters, catch strings and lock waiting. With RxIngestStart
 * running the console thread, they check that the screen-side consumers get every byte in one
 * order and that stopping loses nothing queued.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/report.h"
#include "config/configrecord.h"
#include "core_test.h"
#include "console/rxpath.h"
#include "console/screenbuf.h"
#include "console/vt100.h"
#include "fake_ui.h"
#include "log/srvrtrace.h"
#include "proc.h"
#include "wait.h"

namespace {

// Row counts up from the bottom, so Row(0) reads row 49 of the 50.
constexpr int kRows = 50, kCols = 100;

// What each consumer saw, in order.
std::vector<std::string> g_events;
// SetUp turns each of these off again, since globals outlive a test.
bool g_avr = false, g_xmodem = false, g_raw = false, g_catch = false;
int g_scriptWants = 1;   // what the script's receive answers
std::string g_caught;

// With the console thread running, consumers are called on two threads.
std::mutex g_eventsMu;
// Appends under g_eventsMu so the reader and console threads can record at once. Tests without the
// console thread read g_events directly, while threaded tests copy it through Events.
void Event(std::string e) {
    std::lock_guard l(g_eventsMu);
    g_events.push_back(std::move(e));
}
// Records as name, colon, bytes, e.g. "tunnel:hi", the form Seen splits by prefix.
void Ev(const char* name, const char* d, size_t n) { Event(std::string(name) + ":" + std::string(d, n)); }
std::vector<std::string> Events() {
    std::lock_guard l(g_eventsMu);
    return g_events;
}

// Every consumer records its name and bytes. scriptOffer returns g_scriptWants, rawLog returns 1
// only while g_raw is set, and log returns 1.
RxConsumers Recorder() {
    return RxConsumers{
        .avrActive = [] { return g_avr; },
        .avrBytes = [](const char* d, size_t n) { Ev("avr", d, n); },
        .xmodemActive = [] { return g_xmodem; },
        .xmodemBytes = [](const char* d, size_t n) { Ev("xmodem", d, n); },
        .activity = [] { Event("activity"); },
        .tunnel = [](const char* d, size_t n) { Ev("tunnel", d, n); },
        .scriptOffer =
            [](const char* d, int n) {
                Ev("script", d, static_cast<size_t>(n));
                return g_scriptWants;
            },
        .scriptWake = [] { Event("wake"); },
        .rawLog =
            [](const char* d, size_t n) {
                if (g_raw) Ev("raw", d, n);
                return g_raw ? 1 : 0;
            },
        .telnetClients = [](const char* d, size_t n) { Ev("telnet", d, n); },
        .stamp =
            [](char* d, size_t n, size_t cap) {
                // Prefixes "[T]" in place and returns the new length, cut to cap; "hi" becomes
                // "[T]hi", 5 bytes.
                std::string s = "[T]" + std::string(d, n);
                size_t m = std::min(s.size(), cap);
                std::memcpy(d, s.data(), m);
                return m;
            },
        .log =
            [](const char* d, size_t n) {
                Ev("log", d, n);
                return 1;
            },
        .websocClients = [](const char* d, size_t n) { Ev("websoc", d, n); },
        .catchActive = [] { return g_catch; },
        .catchByte = [](char c) { g_caught += c; },
    };
}

// Each test gets a 50 by 100 console, the settings below on top of CoreTest's, and the recorder;
// the FakeUi collects message boxes.
class RxPath : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // The Dropped and LoadLibrary trace lines checked later depend on these flags.
        g_cfg.TRACEFLAGS = 0xFFFF;
        g_cfg.VT100_EMULATION = 0;
        FreshConsole(kRows, kCols);
        RxSetFilter(nullptr);
        // RxHooksReset in TearDown undoes this.
        RxHooksRef().consumers = Recorder();
        RxSetScreenOutput(true);
        g_events.clear();
        g_caught.clear();
        g_avr = g_xmodem = g_raw = g_catch = false;
        g_scriptWants = 1;
        TraceClear();
        ui.Reset();
    }
    void TearDown() override {
        // The console thread, if a test started one, is stopped before the hooks and filter are
        // reset.
        RxIngestStop();
        RxHooksReset();
        RxSetFilter(nullptr);
        CoreTest::TearDown();
    }
    void Deliver(const std::string& s) {
        // Five bytes per input byte plus 16 leaves room for the transforms. HEXMODE 3 with spaces
        // turns one byte into five, as in "<01> ", and a stamp adds 3.
        std::vector<uint8_t> out(s.size() * 5 + 16);
        RxDeliver(reinterpret_cast<const uint8_t*>(s.data()), out.data(), s.size(), out.size());
    }
    static std::string Row(int fromBottom) {
        std::string r = ConsoleRowText(kRows - 1 - fromBottom);
        // A blank row becomes empty: find_last_not_of gives npos, and npos + 1 wraps to 0.
        r.erase(r.find_last_not_of(' ') + 1);
        return r;
    }
    FakeUi ui;
};

TEST_F(RxPath, ConsumersInTheirFixedOrder) {
    struct Case {
        const char* name;
        int localOnly, stamps;
        bool avr, xmodem, raw;
        std::vector<std::string> events;
        std::string screen;
    } cases[] = {
        {"plain block", 1, 0, false, false, false,
         {"activity", "tunnel:hi", "script:hi", "telnet:hi", "log:hi", "websoc:hi", "wake"}, "hi"},
        {"stamps after the clients", 1, 1, false, false, false,
         {"activity", "tunnel:hi", "script:hi", "telnet:hi", "log:[T]hi", "websoc:[T]hi", "wake"}, "[T]hi"},
        {"stamps before the clients", 0, 1, false, false, false,
         {"activity", "tunnel:hi", "script:hi", "telnet:[T]hi", "log:[T]hi", "websoc:[T]hi", "wake"}, "[T]hi"},
        {"the AVR loader takes the line", 1, 0, true, false, false, {"avr:hi"}, ""},
        {"the XMODEM receiver takes the line", 1, 0, false, true, false, {"xmodem:hi"}, ""},
        {"raw capture stops without waking", 1, 0, false, false, true,
         {"activity", "tunnel:hi", "script:hi", "raw:hi"}, ""},
    };
    // Unclaimed, a block goes activity, tunnel, script, telnet, log, websoc, then wake. With
    // stamps, TSTAMP_LOCAL_ONLY 1 leaves telnet unstamped and 0 stamps it too. An active AVR
    // loader or XMODEM receiver takes the block alone, screen included. Raw capture ends the pass
    // after raw, with no screen output or wake.
    for (const Case& c : cases) {
        g_events.clear();
        ConsoleClear();
        g_cfg.TSTAMP_LOCAL_ONLY = c.localOnly;
        g_cfg.TSTAMP_ENABLED = c.stamps;
        g_avr = c.avr;
        g_xmodem = c.xmodem;
        g_raw = c.raw;
        uint32_t before = RxByteCount();
        Deliver("hi");
        EXPECT_EQ(g_events, c.events) << c.name;
        EXPECT_EQ(Row(0), c.screen) << c.name;
        // RxByteCount grows by the block's 2 bytes in every case, even when a loader takes the
        // block.
        EXPECT_EQ(RxByteCount() - before, 2u) << c.name;
    }
}

TEST_F(RxPath, DisplayTransforms) {
    // HEXMODE 1 writes two hex digits per byte ("A\r" gives "410d"). Mode 2 with spaces keeps line
    // ends raw and adds no space after them. Mode 3 keeps printables and tab and writes other
    // bytes as <xx>. APPEND_CR turns LF into CR LF and wins over APPEND_LF, which turns CR into CR
    // LF.
    struct Case {
        const char* name;
        int hexmode, space, cr, lf, drop;
        std::string in, logged;
    } cases[] = {
        {"HEXMODE 2 with spaces: none after line ends", 2, 1, 0, 0, 0, "A\r\nB", "41 \r\n42 "},
        {"HEXMODE 3 with spaces", 3, 1, 0, 0, 0, "ab\r\x01", "a b \r<01> "},
        {"HEXMODE 1", 1, 0, 0, 0, 0, "A\r", "410d"},
        {"HEXMODE 3", 3, 0, 0, 0, 0, "a\x01\xe9\t", "a<01><e9>\t"},
        {"APPEND_CR wins over APPEND_LF", 0, 0, 1, 1, 0, "a\nb\r", "a\r\nb\r"},
        {"APPEND_LF", 0, 0, 0, 1, 0, "a\rb", "a\r\nb"},
        {"DROP_NON_PRINTABLES keeps ESC", 0, 0, 0, 0, 1, "\xe9x\x7f\x1b[1m\x01", "x\x1b[1m"},
        {"hex display is not dropped", 1, 0, 0, 0, 1, "\x7f", "7f"},
    };
    // Every case sets all five settings, so nothing leaks from the one before.
    for (const Case& c : cases) {
        g_events.clear();
        g_cfg.HEXMODE = c.hexmode;
        g_cfg.HEXMODE_WITH_SPACE = c.space;
        g_cfg.APPEND_CR = c.cr;
        g_cfg.APPEND_LF = c.lf;
        g_cfg.DROP_NON_PRINTABLES = c.drop;
        Deliver(c.in);
        ASSERT_GE(g_events.size(), 5u) << c.name;
        // The log is the fifth event, after activity, tunnel, script and telnet, and shows the
        // transformed bytes.
        EXPECT_EQ(g_events[4], "log:" + c.logged) << c.name;
    }
    // Each dropped byte is traced with its hex value.
    EXPECT_NE(TraceText().find("Dropped 0xe9"), std::string::npos);
    EXPECT_NE(TraceText().find("Dropped 0x7f"), std::string::npos);
}

// Passes nothing through.
int ZeroFilter(const uint8_t*, int, uint8_t*, int) { return 0; }
// Writes at most size bytes, but reports 200.
int HugeFilter(const uint8_t*, int, uint8_t* out, int size) {
    std::memset(out, 'z', static_cast<size_t>(std::min(size, 200)));
    return 200;   // as a signed 8-bit count this is negative: nothing passes
}

TEST_F(RxPath, FilterReturningZeroHidesTheBlockButWakesTheScript) {
    RxSetFilter(ZeroFilter);
    Deliver("secret");
    // A zero result stops the block after the script offer: telnet, log, websoc and the screen see
    // nothing. The wake still follows because the script took the block.
    EXPECT_EQ(g_events, (std::vector<std::string>{"activity", "tunnel:secret", "script:secret", "wake"}));
    EXPECT_EQ(Row(0), "");
    g_events.clear();
    RxSetFilter(HugeFilter);
    Deliver(std::string(60, 'x'));
    // The oversized count acts like zero: the same four events, ending in the wake.
    EXPECT_EQ(g_events.back(), "wake");
    EXPECT_EQ(g_events.size(), 4u);
    // No script waiting: nothing to wake.
    g_events.clear();
    g_scriptWants = 0;
    Deliver("y");
    // With the offer declined, no wake follows.
    EXPECT_EQ(g_events, (std::vector<std::string>{"activity", "tunnel:y", "script:y"}));
}

TEST_F(RxPath, FilterLibraryLoadedFromTheProgramDirectory) {
    TempDir dir;
    dir.Write("f.c",
              "int oxel_ftf(const unsigned char* in, int len, unsigned char* out, int size) {\n"
              "  int n = 0;\n"
              "  for (int i = 0; i < len && n < size && n < 127; ++i)\n"
              "    out[n++] = (in[i] >= 'a' && in[i] <= 'z') ? in[i] - 32 : in[i];\n"
              "  return n;\n"
              "}\n");
    // The library is built under the file name RxLoadFilter looks for in the given directory. The
    // test is skipped without a C compiler.
    std::string cmd = "cc -shared -fPIC -o " + dir.File("oxel_ftf.so") + " " + dir.File("f.c") + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "no C compiler";
    // The loaded filter upper-cases a to z, so "shout" shows as "SHOUT".
    ASSERT_EQ(RxLoadFilter(dir.path()), 1);
    Deliver("shout");
    EXPECT_EQ(Row(0), "SHOUT");
    TempDir empty;
    // A failed load returns 0, traces the failure, and leaves no filter applied, so "quiet" shows
    // unchanged.
    EXPECT_EQ(RxLoadFilter(empty.path()), 0);
    EXPECT_NE(TraceText().find("LoadLibrary(oxel_ftf.so) failed"), std::string::npos);
    ConsoleClear();
    Deliver("quiet");
    EXPECT_EQ(Row(0), "quiet");
}

TEST_F(RxPath, CatchStringsSeeEachByteAndTheLineTag) {
    g_catch = true;
    Deliver("abc");
    // Marks the line under way: when it ends, "<<**" is written at column 75. "abcd" is therefore
    // padded with 71 spaces, and the row is read one up because the cursor has moved past the CR
    // LF.
    RxSetLineTagPending();
    Deliver("d\r\n");
    EXPECT_EQ(g_caught, "abcd\r\n");
    EXPECT_EQ(Row(1), "abcd" + std::string(75 - 4, ' ') + "<<**");
    Deliver("e\r\n");
    // The next line carries no tag, so the mark applies to one line only.
    EXPECT_EQ(Row(1), "e");
}

TEST_F(RxPath, ScreenOffStillFeedsEveryOtherConsumer) {
    RxSetScreenOutput(false);
    // Only the screen is skipped; the log is still the fifth event and the script is still woken.
    Deliver("hidden");
    EXPECT_EQ(Row(0), "");
    EXPECT_EQ(g_events[4], "log:hidden");
    EXPECT_EQ(g_events.back(), "wake");
    RxSetScreenOutput(true);
}

// True while the thread sits in the kernel's lock wait.
bool InLockWait(pid_t tid) {
    // Reads the thread's current system call from /proc. The first field is the call number while
    // the thread is blocked in one, which is not so while it runs.
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string nr;
    return f >> nr && nr == std::to_string(SYS_futex);
}

std::atomic<bool> g_holding{false}, g_release{false};

TEST_F(RxPath, ADeliveryFindingTheLockHeldSleepsOnIt) {
    g_holding = g_release = false;
    // The holder's call spins until g_release, keeping its delivery inside the path. The waiter's
    // call, the second, returns at once.
    RxHooksRef().consumers.activity = [] {
        if (g_holding.exchange(true)) return;  // the waiting delivery passes
        while (!g_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    std::thread holder([this] { Deliver("a"); });
    ASSERT_TRUE(WaitFor([] { return g_holding.load(); }));
    std::atomic<pid_t> tid{0};
    std::thread waiter([&] {
        // Set before Deliver, so the check below knows which thread to inspect.
        tid = gettid();
        Deliver("b");
    });
    // Well before the 10 s after which any wait ends up blocking.
    EXPECT_TRUE(WaitFor([&] { return tid != 0 && InLockWait(tid); }, 5000));
    // The holder finishes first and the waiter follows, so the row reads "ab" in arrival order.
    g_release = true;
    holder.join();
    waiter.join();
    EXPECT_EQ(Row(0), "ab");
}

TEST_F(RxPath, AlternatePortDisplaysInTheAlternateColour) {
    g_cfg.TEXT_COLOR_ALT = 0x00AA00;
    ConsoleSetPerCellColours(true);
    const std::string s = "alt";
    std::vector<uint8_t> out(32);
    // The block is drawn per cell in TEXT_COLOR_ALT, the current colour returns to the normal text
    // colour, and activity is the only consumer called.
    RxDeliverAlt(reinterpret_cast<const uint8_t*>(s.data()), out.data(), s.size(), out.size());
    EXPECT_EQ(Row(0), "alt");
    uint32_t fg[kCols];
    ConsoleCopyRow(kRows - 1, nullptr, fg, nullptr, kCols);
    EXPECT_EQ(fg[0], 0x00AA00u);
    EXPECT_EQ(ConsoleCurrentFg(), ConsoleTextColour());
    EXPECT_EQ(g_events, (std::vector<std::string>{"activity"}));
    // With COMPORT_PASSTHROUGH set, a second alternate block leaves the row as "alt", not
    // "altalt".
    g_cfg.COMPORT_PASSTHROUGH = 1;
    RxDeliverAlt(reinterpret_cast<const uint8_t*>(s.data()), out.data(), s.size(), out.size());
    EXPECT_EQ(Row(0), "alt");
    ConsoleSetPerCellColours(false);
}

TEST_F(RxPath, RandomBlocksUnderRandomSettingsNeverBreakTheBuffer) {
    // Undoes the recorder from SetUp before the random rounds.
    RxHooksReset();
    // The fixed seed makes the 300 rounds repeatable.
    std::mt19937 rng(777);
    for (int round = 0; round < 300; ++round) {
        g_cfg.VT100_EMULATION = rng() % 2;
        // HEXMODE is nonzero in about one round in five, and then ranges from 0 to 3.
        g_cfg.HEXMODE = rng() % 5 == 0 ? static_cast<int>(rng() % 4) : 0;
        g_cfg.HEXMODE_WITH_SPACE = rng() % 2;
        g_cfg.APPEND_CR = rng() % 4 == 0;
        g_cfg.APPEND_LF = rng() % 4 == 0;
        g_cfg.DROP_NON_PRINTABLES = rng() % 4 == 0;
        g_cfg.AUTOWRAP = rng() % 2;
        g_cfg.NEWLINE = rng() % 2;
        g_cfg.TABSTOP = static_cast<int>(rng() % 10);
        std::string block(rng() % 600, '\0');
        // Three bytes in four come from the 19-character set of escape, bracket, digits, letters,
        // line ends and tab, so escape sequences form often. The rest are any byte.
        for (char& ch : block) ch = static_cast<char>(rng() % 4 ? "\x1b[;0123456789mHJ\r\n\t"[rng() % 19] : rng());
        Deliver(block);
        ConsoleCursor c = ConsoleGetCursor();
        ASSERT_LT(c.row, kRows);
        // The column may reach ConsoleCols, one past the last cell, but never goes beyond it.
        ASSERT_LE(c.col, ConsoleCols());
    }
    // No message box was raised.
    EXPECT_TRUE(ui.Boxes().empty());
}

// Everything one consumer saw, joined, for the consumers named by prefix.
std::string Seen(const std::vector<std::string>& events, const std::string& name) {
    // Joins, in order, the payloads of events starting with name and a colon; "log:[T]hi" under
    // "log" gives "[T]hi".
    std::string all;
    for (const std::string& e : events)
        if (e.compare(0, name.size() + 1, name + ":") == 0) all += e.substr(name.size() + 1);
    return all;
}

// Two readers at once with the console thread running: every consumer sees
// every byte, all of them in one order, each reader's blocks in its own order,
// and each block goes telnet, log, WebSocket, then the script's wake-up.
TEST_F(RxPath, WithTheConsoleThreadEveryConsumerSeesEveryByteInOneOrder) {
    // Runs once with the script declining, so there are no wakes, and once accepting, with a wake
    // after each pass.
    for (int wants : {0, 1}) {
        g_scriptWants = wants;
        {
            std::lock_guard l(g_eventsMu);
            g_events.clear();
        }
        ASSERT_TRUE(RxIngestStart());
        auto reader = [this](char id) {
            // Line i is 1 + i % 37 copies of the reader's letter, then i, then CR LF, each
            // delivered as one block.
            for (int i = 0; i < 400; ++i) Deliver(std::string(1 + i % 37, id) + std::to_string(i) + "\r\n");
        };
        std::thread a(reader, 'a'), b(reader, 'b');
        a.join();
        b.join();
        RxIngestStop();
        const std::vector<std::string> ev = Events();
        const std::string offered = Seen(ev, "script");
        size_t total = 0;
        for (int i = 0; i < 400; ++i) total += 2 * (1 + i % 37 + std::to_string(i).size() + 2);
        EXPECT_EQ(offered.size(), total) << wants;
        // Every consumer sees the very interleaving the script was offered.
        EXPECT_EQ(Seen(ev, "tunnel"), offered) << wants;
        EXPECT_EQ(Seen(ev, "telnet"), offered) << wants;
        EXPECT_EQ(Seen(ev, "log"), offered) << wants;
        EXPECT_EQ(Seen(ev, "websoc"), offered) << wants;
        for (char id : {'a', 'b'}) {   // each reader's lines in its order
            int next = 0;
            for (size_t at = 0; at < offered.size();) {
                size_t end = offered.find("\r\n", at);
                std::string line = offered.substr(at, end - at);
                at = end + 2;
                // Blocks interleave only whole, so each split on CR LF is one reader's line.
                if (line[0] != id) continue;
                // The digits after the run of letters count 0 to 399 in order.
                EXPECT_EQ(line.substr(line.find_first_not_of(id)), std::to_string(next)) << wants;
                ++next;
            }
            EXPECT_EQ(next, 400) << wants;
        }
        // Console-side consumers: each pass is telnet, log, websoc (then wake).
        std::vector<std::string> console;
        for (const std::string& e : ev)
            if (e.rfind("telnet:", 0) == 0 || e.rfind("log:", 0) == 0 || e.rfind("websoc:", 0) == 0 || e == "wake")
                console.push_back(e.substr(0, e.find(':')));
        // A pass is four events with wakes and three without; any misordered pass shows up as a
        // wrong name at its slot.
        const size_t step = wants ? 4 : 3;
        ASSERT_EQ(console.size() % step, 0u) << wants;
        for (size_t i = 0; i < console.size(); i += step) {
            EXPECT_EQ(console[i], "telnet");
            EXPECT_EQ(console[i + 1], "log");
            EXPECT_EQ(console[i + 2], "websoc");
            if (wants) {
                EXPECT_EQ(console[i + 3], "wake");
            }
        }
        const size_t offers = static_cast<size_t>(std::count_if(ev.begin(), ev.end(), [](const std::string& e) {
            return e.rfind("script:", 0) == 0;
        }));
        if (wants) {
            // Each waking pass matches one script offer.
            EXPECT_EQ(console.size() / step, offers) << "one wake per waking block";
        }
        EXPECT_EQ(Row(1), std::string(1 + 399 % 37, Row(1)[0]) + "399");
    }
}

std::atomic<bool> g_holdLog{false}, g_inLog{false};
std::atomic<size_t> g_tunnelBytes{0}, g_logBytes{0};

// The screen side stuck on one block does not hold the reader: its next
// blocks reach the tunnel and the script at once, until the queue is full;
// then the reader waits, and once the screen side goes on nothing is missing.
TEST_F(RxPath, ABusyConsoleThreadHoldsTheReaderOnlyWhenTheQueueIsFull) {
    // The log consumer spins while g_holdLog is set, keeping the console thread inside one block.
    g_holdLog = false;
    g_inLog = false;
    g_tunnelBytes = g_logBytes = 0;
    // Declining the offer keeps wake events out of the counts.
    g_scriptWants = 0;
    RxConsumers& c = RxHooksRef().consumers;
    c.tunnel = [](const char*, size_t n) { g_tunnelBytes += n; };
    c.log = [](const char*, size_t n) {
        g_inLog = true;
        while (g_holdLog) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_logBytes += n;
        return 1;
    };
    ASSERT_TRUE(RxIngestStart());
    g_holdLog = true;
    const std::string block(4096, 'x');
    const size_t blocks = 1024;   // 4 MiB, well past what the queue holds
    std::atomic<pid_t> tid{0};
    std::thread reader([&] {
        tid = gettid();
        for (size_t i = 0; i < blocks; ++i) Deliver(block);
    });
    ASSERT_TRUE(WaitFor([] { return g_inLog.load(); }));
    // More than two blocks pass the tunnel while the log is stuck, so the reader does not wait on
    // the screen side per block.
    EXPECT_TRUE(WaitFor([&] { return g_tunnelBytes > block.size() * 2; })) << "the reader went on";
    EXPECT_TRUE(WaitFor([&] { return tid != 0 && InLockWait(tid); })) << "the reader waits for room";
    // Neither count is complete yet: the tunnel lacks part of the 4 MiB, and the log has none.
    EXPECT_LT(g_tunnelBytes.load(), block.size() * blocks);
    EXPECT_EQ(g_logBytes.load(), 0u);
    g_holdLog = false;
    reader.join();
    // Once released, the log gets every byte, and so does the tunnel.
    EXPECT_TRUE(WaitFor([&] { return g_logBytes == block.size() * blocks; }));
    EXPECT_EQ(g_tunnelBytes.load(), block.size() * blocks);
}

// Stopping shows and logs everything queued before the thread ends; after
// it, a delivery runs every step on the caller's thread again.
TEST_F(RxPath, StoppingTheConsoleThreadLosesNothingQueued) {
    g_scriptWants = 0;
    ASSERT_TRUE(RxIngestStart());
    std::string all;
    for (int i = 0; i < 2000; ++i) {
        std::string line = "line " + std::to_string(i) + "\r\n";
        all += line;
        Deliver(line);
    }
    // The log already holds all 2000 lines, in order, when RxIngestStop returns.
    RxIngestStop();
    EXPECT_FALSE(RxIngestRunning());
    EXPECT_EQ(Seen(Events(), "log"), all);
    // Row(1) holds the last line, because the cursor sits on the empty row after its CR LF.
    EXPECT_EQ(Row(1), "line 1999");
    // With the thread stopped, the block is shown before Deliver returns, with no wait.
    Deliver("after");
    EXPECT_EQ(Row(0), "after");
}

// An answer delivered from the console thread itself (a loop-back reply to
// what the screen side just handled) is handled at once, never queued behind
// itself.
TEST_F(RxPath, ADeliveryFromTheConsoleThreadIsHandledAtOnce) {
    g_scriptWants = 0;
    // Answers "ping" by delivering "pong" from inside the console thread.
    RxHooksRef().consumers.websocClients = [](const char* d, size_t n) {
        Ev("websoc", d, n);
        if (std::string(d, n) == "ping") {
            std::vector<uint8_t> out(64);
            RxDeliver(reinterpret_cast<const uint8_t*>("pong"), out.data(), 4, out.size());
        }
    };
    ASSERT_TRUE(RxIngestStart());
    Deliver("ping");
    // On screen "pong" comes first: the nested delivery completes its whole pass, display
    // included, inside websocClients, before the outer block is displayed.
    EXPECT_TRUE(WaitFor([] { return Row(0) == "pongping"; })) << Row(0);
    // The log, written before websoc runs, has "ping" first.
    EXPECT_EQ(Seen(Events(), "log"), "pingpong");
}

// The alternate port's blocks keep their place among the main port's on the
// screen, and only the main port's reach the log.
TEST_F(RxPath, AlternatePortBlocksKeepTheirPlaceWithTheConsoleThread) {
    g_scriptWants = 0;
    ASSERT_TRUE(RxIngestStart());
    std::vector<uint8_t> out(64);
    Deliver("main1 ");
    // Delivered between the two main blocks, it must land between them on screen.
    RxDeliverAlt(reinterpret_cast<const uint8_t*>("alt "), out.data(), 4, out.size());
    Deliver("main2");
    EXPECT_TRUE(WaitFor([] { return Row(0) == "main1 alt main2"; })) << Row(0);
    // The alternate block never reaches the log.
    EXPECT_EQ(Seen(Events(), "log"), "main1 main2");
}

}  // namespace
