#include "console/rxpath.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/report.h"
#include "config/configrecord.h"
#include "console/plot.h"
#include "console/rxqueue.h"
#include "console/screenbuf.h"
#include "console/vt100.h"
#include "log/logging.h"
#include "log/srvrtrace.h"
#include "util/worker.h"

#define OXEL_MODULE "rxpath"

namespace {

// Until start-up installs the consumers above this layer, received data
// reaches only the log and the screen.
RxHooks NoConsumers() {
    return RxHooks{
        .consumers = {.rawLog = LogBinaryCapture, .stamp = TimestampInsert, .log = LogWrite},
        .port = {},
    };
}

RxHooks g_installed = NoConsumers();
RxHooks g_hooks = g_installed;

// The received-data lock ("BFBE"): one delivery at a time from every reader.
std::recursive_timed_mutex g_bfbe;   // recursive: a display step may deliver again (alternate port echo)
std::atomic<uint32_t> g_received{0};
std::atomic<bool> g_screenOn{true};
std::atomic<bool> g_tagPending{false};
std::atomic<RxFilterFn> g_filter{nullptr};
std::once_flag g_filterOnce;
void* g_filterLib = nullptr;

// The lock is always taken. Nothing that holds it waits for anything, so a
// delivery that has waited 10 seconds means something is wrong: it says so
// in the trace and goes on waiting. Inside, nothing may ask the user.
class BfbeLock {
public:
    BfbeLock() {
        if (g_bfbe.try_lock()) return;
        // Held by another delivery: blocked waits in short slices, and a
        // trace line if it takes longer than any delivery should. The slices
        // end on the wall clock (the steady-clock lock is invisible to the
        // thread checker); the 10 s are counted on the steady one.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!g_bfbe.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(100))) {
            if (std::chrono::steady_clock::now() > end) {
                TracePrintf(TRC_ALWAYS, "WaitforBFBE: received-data lock held for over 10 s");
                g_bfbe.lock();
                return;
            }
        }
    }
    ~BfbeLock() { g_bfbe.unlock(); }
    BfbeLock(const BfbeLock&) = delete;
    BfbeLock& operator=(const BfbeLock&) = delete;

private:
    NoWaitScope noWait_;
};

bool Printable(uint8_t b) {
    return (b >= 0x20 && b <= 0x7E) || b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0D ||
           b == 0x1B;
}

const char kHex[] = "0123456789abcdef";

size_t HexDisplay(const uint8_t* in, size_t len, uint8_t* out, size_t outSize) {
    const int mode = g_cfg.HEXMODE;
    const bool space = g_cfg.HEXMODE_WITH_SPACE != 0;
    size_t n = 0;
    for (size_t i = 0; i < len && n + 5 <= outSize; ++i) {
        uint8_t b = in[i];
        bool plain = false, bracket = false;
        if (mode == 2)
            plain = b == '\r' || b == '\n';
        else if (mode == 3) {
            plain = b < 0x80 && ((b >= 0x20 && b <= 0x7E) || (b >= 0x09 && b <= 0x0D) || b == 0x08);
            bracket = !plain;
        }
        if (plain) {
            out[n++] = b;
        } else {
            if (bracket) out[n++] = '<';
            out[n++] = static_cast<uint8_t>(kHex[b >> 4]);
            out[n++] = static_cast<uint8_t>(kHex[b & 15]);
            if (bracket) out[n++] = '>';
        }
        // A line end shown as itself gets no spacing blank: after a CR it
        // would overwrite the line's first column.
        if (space && !(plain && (b == '\r' || b == '\n'))) out[n++] = ' ';
    }
    return n;
}

size_t AppendCr(const uint8_t* in, size_t len, uint8_t* out, size_t outSize) {
    size_t n = 0;
    for (size_t i = 0; i < len && n + 2 <= outSize; ++i) {
        if (in[i] == '\n') out[n++] = '\r';
        out[n++] = in[i];
    }
    return n;
}

size_t AppendLf(const uint8_t* in, size_t len, uint8_t* out, size_t outSize) {
    size_t n = 0;
    for (size_t i = 0; i < len && n + 2 <= outSize; ++i) {
        out[n++] = in[i];
        if (in[i] == '\r') out[n++] = '\n';
    }
    return n;
}

size_t DropNonPrintables(uint8_t* buf, size_t len) {
    size_t n = 0;
    for (size_t i = 0; i < len; ++i) {
        if (Printable(buf[i]))
            buf[n++] = buf[i];
        else
            TracePrintf(TRC_DEBUG, "Dropped 0x%02x", buf[i]);
    }
    return n;
}

void LoadFilterOnce() {
    std::call_once(g_filterOnce, [] { RxLoadFilter(InstallDir()); });
}

void Display(const char* data, size_t len) {
    if (g_cfg.VT100_EMULATION)
        Vt100Feed(data, len);
    else
        ConsoleWritePlain(data, len);
}

void WriteLineTag() {
    const int target = ConsoleCols() - 5;
    while (ConsoleGetCursor().col < target) ConsoleWritePlain(" ", 1);
    ConsoleWritePlain("<<**", 4);
    g_tagPending = false;
}

// Steps 10 and 11: the screen, byte by byte while catch strings are active.
void DisplayBlock(const char* data, size_t len) {
    if (!g_hooks.consumers.catchActive()) {
        if (g_screenOn) Display(data, len);
        return;
    }
    for (size_t i = 0; i < len; ++i) {
        if (g_screenOn) {
            if (data[i] == '\r' && g_tagPending) WriteLineTag();
            Display(data + i, 1);
        }
        g_hooks.consumers.catchByte(data[i]);
    }
}

// Step 8's time stamps, into a buffer large enough for a stamp per line (one
// per delivery: a loop-back reply may deliver again from inside this one).
const char* Stamp(const char* data, size_t* len, std::vector<char>& buf) {
    if (!g_cfg.TSTAMP_ENABLED) return data;
    size_t lines = 1;
    for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', data + *len - p)));
         ++p)
        ++lines;
    const size_t capacity = *len + lines * 128;
    buf.resize(capacity);
    std::memcpy(buf.data(), data, *len);
    *len = g_hooks.consumers.stamp(buf.data(), *len, capacity);
    return buf.data();
}

}  // namespace

RxHooks& RxHooksRef() { return g_hooks; }
void RxHooksInstall(const RxHooks& hooks) {
    g_installed = hooks;
    g_hooks = hooks;
}
void RxHooksReset() { g_hooks = g_installed; }

int RxBackendWrite(const char* data, size_t len) { return g_hooks.port.backendWrite(data, len); }
int RxBackendReply(const char* data, size_t len) { return g_hooks.port.backendReply(data, len); }

int RxLoadFilter(const std::string& dir) {
    if (g_filterLib) {
        dlclose(g_filterLib);
        g_filterLib = nullptr;
    }
    g_filter = nullptr;
    std::string path = dir + "/oxel_ftf.so";
    g_filterLib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!g_filterLib) {
        TracePrintf(TRC_DEBUG, "LoadLibrary(%s.so) failed", "oxel_ftf");
        return 0;
    }
    void* entry = dlsym(g_filterLib, "oxel_ftf");
    if (!entry) {
        ERROR_REPORT("GetProcAddress()oxel_ftf");
        return 0;
    }
    // dlsym hands out an object pointer; copy its bits into the function pointer.
    RxFilterFn fn;
    static_assert(sizeof fn == sizeof entry);
    std::memcpy(&fn, &entry, sizeof fn);
    g_filter = fn;
    return 1;
}

void RxSetFilter(RxFilterFn fn) {
    std::call_once(g_filterOnce, [] {});
    g_filter = fn;
}

void RxSetScreenOutput(bool on) { g_screenOn = on; }
bool RxScreenOutput() { return g_screenOn; }
void RxSetLineTagPending() { g_tagPending = true; }
uint32_t RxByteCount() { return g_received; }

size_t RxTransform(const uint8_t* in, size_t len, uint8_t* out, size_t outSize, bool useFilter) {
    size_t n;
    RxFilterFn filter = useFilter ? g_filter.load() : nullptr;
    if (g_cfg.HEXMODE) {
        return HexDisplay(in, len, out, outSize);
    } else if (g_cfg.APPEND_CR) {
        n = AppendCr(in, len, out, outSize);
    } else if (g_cfg.APPEND_LF) {
        n = AppendLf(in, len, out, outSize);
    } else if (filter) {
        // The result is a signed 8-bit count; anything below 1 hides the block.
        int8_t r = static_cast<int8_t>(filter(in, static_cast<int>(std::min<size_t>(len, INT32_MAX)), out,
                                              static_cast<int>(std::min<size_t>(outSize, INT32_MAX))));
        n = r > 0 ? std::min<size_t>(static_cast<size_t>(r), outSize) : 0;
    } else {
        n = std::min(len, outSize);
        std::memcpy(out, in, n);
    }
    if (g_cfg.DROP_NON_PRINTABLES) n = DropNonPrintables(out, n);
    return n;
}

namespace {

// Steps 2-4, on the reader's thread under the received-data lock: what must
// see the bytes at once (a transfer that has taken the line, the tunnel, a
// waiting script). False when a transfer took the block. *wake: a waiting
// script is to be woken once the block is through.
bool ReaderSide(const char* raw, size_t len, bool* wake) {
    const RxConsumers& c = g_hooks.consumers;
    g_received += static_cast<uint32_t>(len);
    if (c.avrActive()) {
        c.avrBytes(raw, len);
        return false;
    }
    if (c.xmodemActive()) {
        c.xmodemBytes(raw, len);
        return false;
    }
    c.activity();
    c.tunnel(raw, len);
    PlotFeed(raw, len);   // a copy only: lines are matched on the plot thread
    *wake = c.scriptOffer(raw, static_cast<int>(std::min<size_t>(len, INT32_MAX))) == 1;
    return true;
}

// Steps 5-12: the raw log, the transforms, the clients, the log and the
// screen, in that order, then the script's wake-up.
void ConsoleSide(const uint8_t* in, uint8_t* out, size_t len, size_t outSize, bool wake) {
    const RxConsumers& c = g_hooks.consumers;
    if (c.rawLog(reinterpret_cast<const char*>(in), len)) return;
    size_t n = RxTransform(in, len, out, outSize, true);
    if (n == 0) {
        if (wake) c.scriptWake();
        return;
    }
    const char* text = reinterpret_cast<const char*>(out);
    std::vector<char> stamped;
    if (g_cfg.TSTAMP_LOCAL_ONLY) {
        c.telnetClients(text, n);
        text = Stamp(text, &n, stamped);
    } else {
        text = Stamp(text, &n, stamped);
        c.telnetClients(text, n);
    }
    c.log(text, n);
    c.websocClients(text, n);
    DisplayBlock(text, n);
    if (wake) c.scriptWake();
}

// The alternate port's block on the reader: counted, and activity.
void AltReaderSide(size_t len) {
    g_received += static_cast<uint32_t>(len);
    g_hooks.consumers.activity();
}

void AltConsoleSide(const uint8_t* in, uint8_t* out, size_t len, size_t outSize) {
    size_t n = RxTransform(in, len, out, outSize, false);
    if (n == 0 || g_cfg.COMPORT_PASSTHROUGH || !g_screenOn) return;
    const char* text = reinterpret_cast<const char*>(out);
    if (ConsolePerCellColours()) {
        const uint32_t fg = ConsoleCurrentFg(), bg = ConsoleCurrentBg();
        // 0 is the system text colour here too, never black on a dark console.
        const uint32_t alt = static_cast<uint32_t>(g_cfg.TEXT_COLOR_ALT);
        ConsoleSetCurrentColours(alt ? alt : ConsoleTextColour(), bg);
        ConsoleWritePlain(text, n);
        ConsoleSetCurrentColours(fg, ConsoleCurrentBg());
    } else {
        ConsoleWritePlain(text, n);
    }
}

// The console thread: while it runs, readers do steps 2-4 and queue the
// block; the thread does the rest, many blocks at a time, so that reading
// and the screen work overlap.
constexpr size_t kQueueBytes = 1 << 20;   // how far readers may run ahead
constexpr size_t kRunBytes = 64 << 10;    // blocks joined into one pass through the steps
constexpr int kStopMs = 2000;

RxQueue& Queue() {
    static RxQueue* q = new RxQueue(kQueueBytes);   // readers may outlive static destruction
    return *q;
}
WorkerThread g_console;
thread_local bool t_onConsoleThread = false;

// Consecutive blocks of the main path go through the steps as one, up to the
// first that wakes a script (it is woken as soon as its block is shown). The
// filter library is called per block: its result counts at most 127 bytes.
size_t JoinedRun(const RxBatch& b, size_t first, size_t* len, bool* wake) {
    const bool join = g_filter.load() == nullptr;
    *len = b.blocks[first].len;
    *wake = b.blocks[first].wake;
    size_t i = first + 1;
    for (; join && !*wake && i < b.blocks.size(); ++i) {
        const RxBlock& next = b.blocks[i];
        if (next.alt || *len + next.len > kRunBytes) break;
        *len += next.len;
        *wake = next.wake;
    }
    return i;
}

void ConsoleBatch(const RxBatch& b, std::vector<uint8_t>& out) {
    NoWaitScope noWait;   // nothing in the steps may ask the user
    const auto* bytes = reinterpret_cast<const uint8_t*>(b.bytes.data());
    size_t at = 0;
    for (size_t i = 0; i < b.blocks.size();) {
        const bool alt = b.blocks[i].alt;
        size_t len = b.blocks[i].len;
        bool wake = false;
        size_t next = alt ? i + 1 : JoinedRun(b, i, &len, &wake);
        out.resize(len * 5 + 16);
        if (alt)
            AltConsoleSide(bytes + at, out.data(), len, out.size());
        else
            ConsoleSide(bytes + at, out.data(), len, out.size(), wake);
        at += len;
        i = next;
    }
}

void ConsoleThread(const std::atomic<bool>& stop) {
    t_onConsoleThread = true;
    RxQueue& q = Queue();
    RxBatch batch;
    std::vector<uint8_t> out;
    for (;;) {
        if (stop) q.BeginClose();
        if (q.Take(batch, 200)) {
            ConsoleBatch(batch, out);
            q.Handled(batch.blocks.size());
            continue;
        }
        if (stop && q.CloseIfEmpty()) return;
    }
}

// A reader's block while the console thread runs: the room first (waiting,
// if it must, without the lock), then steps 2-4 and the queue under the lock
// so that blocks queue in the order they were counted and offered.
void Enqueue(const uint8_t* in, size_t len, bool alt) {
    const char* raw = reinterpret_cast<const char*>(in);
    BfbeLock lock;
    bool wake = false;
    if (alt) {
        AltReaderSide(len);
    } else if (!ReaderSide(raw, len, &wake)) {
        Queue().Unreserve(len);
        return;
    }
    Queue().Push(raw, RxBlock{len, alt, wake});
}

// True when the block was queued; false when the caller holds the lock and
// is to deliver the block itself (no console thread, or called on it).
bool QueueOrLock(const uint8_t* in, size_t len, bool alt, std::optional<BfbeLock>& lock) {
    if (t_onConsoleThread) {
        lock.emplace();   // a nested delivery (a loop-back answer): at once
        return false;
    }
    for (;;) {
        if (Queue().Reserve(len)) {
            Enqueue(in, len, alt);
            return true;
        }
        lock.emplace();
        // The thread may have started while this one waited for the lock.
        if (Queue().Closed()) return false;
        lock.reset();
    }
}

}  // namespace

void RxDeliver(const uint8_t* in, uint8_t* out, size_t len, size_t outSize) {
    LoadFilterOnce();
    std::optional<BfbeLock> lock;
    if (QueueOrLock(in, len, false, lock)) return;
    bool wake = false;
    if (ReaderSide(reinterpret_cast<const char*>(in), len, &wake)) ConsoleSide(in, out, len, outSize, wake);
}

void RxDeliverAlt(const uint8_t* in, uint8_t* out, size_t len, size_t outSize) {
    std::optional<BfbeLock> lock;
    if (QueueOrLock(in, len, true, lock)) return;
    AltReaderSide(len);
    AltConsoleSide(in, out, len, outSize);
}

bool RxIngestStart() {
    if (g_console.Running()) return true;
    if (!g_console.Start(ConsoleThread)) return false;
    // Under the lock: no reader is delivering by itself while the queue opens.
    BfbeLock lock;
    Queue().Open();
    return true;
}

void RxIngestStop() {
    if (t_onConsoleThread) {
        g_console.RequestStop();   // it ends after this batch
        return;
    }
    if (!g_console.Running()) return;
    g_console.RequestStop();
    Queue().BeginClose();
    // The thread works off what is queued before it ends: nothing received is lost.
    if (!g_console.Stop(kStopMs)) TracePrintf(TRC_ALWAYS, "console thread did not end within %d ms", kStopMs);
}

bool RxIngestRunning() { return g_console.Running(); }

void RxIngestSettle(int ms) {
    if (g_console.Running() && !t_onConsoleThread) Queue().Settle(ms);
}
