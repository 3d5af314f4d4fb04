/*
 * Keeps the system trace: a fixed ring of kTraceLines text lines, shown in the UI pane, optionally
 * copied to a file, and a pane caption listing the running servers. TracePrintf filters by
 * category and formats the text. It splits the text into lines that each start with CR LF and
 * stores them under g_mu. PaneChangedLocked then either pushes the joined text at once or, while
 * the refresher thread runs, marks it dirty so that one delayed push covers a burst. TraceInit
 * starts the refresher and TraceShutdown stops it; outside that span every change is pushed
 * synchronously. g_mu is always taken before g_refresh.mu, and the caption has its own lock.
 */
#include "log/srvrtrace.h"
#include "util/cmdids.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "util/utils.h"
#include "util/commands.h"
#include "util/worker.h"
#include "platform/report.h"
#include "config/configrecord.h"
#include "log/logging.h"
#include "platform/ui.h"

#define OXEL_MODULE "srvrtrace"

namespace {

// Room for one formatted message and its terminator; vsnprintf cuts longer text to 2045
// characters.
constexpr size_t kFormatSize = 2046;
// A stored piece, counting its CR LF, stamp and category name, must be shorter than this or it is
// dropped.
constexpr size_t kMaxLine = 1024;
// How long the pane may lag behind a burst of lines; one refresh per burst.
constexpr int kPushDelayMs = 30;

struct Category {
    uint32_t bit;
    const char* name;   // text after the stamp, before the line
};

constexpr Category kCategories[] = {
    {TRC_ALWAYS, ""},         {TRC_TFTP, "TFTP: "},     {TRC_FTP, "FTP: "},
    {TRC_TELNET, "TELNET: "}, {TRC_SCRIPT, "SCRIPT: "}, {TRC_DHCP, "DHCP: "},
    {TRC_DEBUG, "DEBUG: "},   {TRC_XMODEM, "XMODEM: "}, {TRC_CLIHIST, "CLIHIST: "},
    {TRC_SYSLOG, "SYSLOG: "}, {TRC_MONCMD, "MONCMD: "}, {TRC_VT100, "VT100: "},
    {TRC_HTTP, "HTTP: "},
};

// The trace lock serialises all trace output, the text and the copy file.
std::mutex g_mu;
std::array<std::string, kTraceLines> g_lines;   // each begins with CR LF
// The ring's cursor: the slot of the oldest line, which is also the slot the next line overwrites.
int g_oldest = 0;
// False until EnsureLinesLocked fills the ring; TraceClear sets it false again to empty the pane.
bool g_linesReady = false;
int g_fd = -1;
std::string g_fileName;

// The pane refresher: a burst of lines costs one refresh.
constexpr int kRefresherStopMs = 2000;
// running records whether the worker started and dirty whether the pane lags the text, both
// guarded by mu; mu is never held while g_mu is taken.
struct Refresher {
    std::mutex mu;
    std::condition_variable cv;
    WorkerThread worker;
    bool running = false, dirty = false;
    // A program that never called TraceShutdown still ends cleanly.
    ~Refresher() { worker.Stop(kRefresherStopMs); }
} g_refresh;

// Servers shown in the caption, in display order.
struct ServerSlot {
    const char* key;
    std::string shown;   // empty when not running
};
std::mutex g_capMu;
// Fixed keys matched by prefix in TraceSetServerRunning; the array order, not the order servers
// start, sets the caption order.
std::array<ServerSlot, 6> g_servers = {{{"Telnet", {}}, {"Dhcp", {}}, {"Ftp", {}}, {"Tftp", {}},
                                        {"Syslog", {}}, {"Moncmd", {}}}};

const char* CategoryName(uint32_t mask) {
    for (const auto& c : kCategories)
        if (c.bit == mask) return c.name;
    return nullptr;
}

// Every slot gets a bare CR LF, so the pane always shows kTraceLines rows with the newest text
// last.
void EnsureLinesLocked() {
    if (g_linesReady) return;
    for (auto& l : g_lines) l = "\r\n";
    g_oldest = 0;
    g_linesReady = true;
}

// Reads the ring from g_oldest onward, wrapping, so lines come oldest first: with 4 slots and
// g_oldest 1 the order is 1, 2, 3, 0. The sizes are summed first so the string allocates once.
std::string JoinLinesLocked() {
    EnsureLinesLocked();
    std::string text;
    size_t total = 0;
    for (const auto& l : g_lines) total += l.size();
    text.reserve(total);
    for (int i = 0; i < kTraceLines; ++i) text += g_lines[(g_oldest + i) % kTraceLines];
    return text;
}

// Called with the trace lock held after the text changed.
void PaneChangedLocked() {
    {
        // With the refresher running only the flag is set and the call returns at once; otherwise
        // the text is pushed here, still under g_mu, which JoinLinesLocked requires.
        std::lock_guard l(g_refresh.mu);
        if (g_refresh.running) {
            g_refresh.dirty = true;
            g_refresh.cv.notify_one();
            return;
        }
    }
    ui().TraceText(JoinLinesLocked());
}

// Waits for dirty, then lets kPushDelayMs pass so lines arriving meanwhile join the same push.
void RefresherLoop(const std::atomic<bool>& stop) {
    std::unique_lock l(g_refresh.mu);
    for (;;) {
        g_refresh.cv.wait(l, [&] { return g_refresh.dirty || stop.load(); });
        if (stop) return;
        // Let the burst finish; stop ends the wait at once.
        if (g_refresh.cv.wait_for(l, std::chrono::milliseconds(kPushDelayMs), [&] { return stop.load(); }))
            return;   // the stopper pushes what is pending
        // Cleared before the push, so a line added while the text is being sent sets it again and
        // brings another round.
        g_refresh.dirty = false;
        // TraceText takes g_mu; holding the refresher lock across it would reverse the order
        // PaneChangedLocked uses and could deadlock.
        l.unlock();
        std::string text = TraceText();
        ui().TraceText(text);
        l.lock();
    }
}

// Overwrites the oldest slot and advances, so the ring holds the last kTraceLines lines.
void AddLineLocked(const std::string& line) {
    EnsureLinesLocked();
    g_lines[g_oldest] = line;
    g_oldest = (g_oldest + 1) % kTraceLines;
    // A full disk loses the copy, never the pane.
    if (g_fd >= 0) WriteAll(g_fd, line.data(), line.size());
}

std::string StampText() {
    if (!g_cfg.TRACE_TSTAMP_ENABLE) return {};
    return TimestampBracketed(-1) + " ";
}

// Opens with truncation before taking g_mu, then swaps descriptors under it, so no line goes to a
// closed file. On failure the current copy file stays open and 0 is returned.
int OpenFile(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        ERROR_REPORT("Can't open trace file: %s", path);
        return 0;
    }
    std::lock_guard l(g_mu);
    if (g_fd >= 0) ::close(g_fd);
    g_fd = fd;
    g_fileName = path;
    return 1;
}

void PushCaption(const std::string& caption) { ui().TraceCaption(caption); }

}  // namespace

// Returns the number of bytes stored: 0 when the category is off, formatting fails or every piece
// was too long.
int TracePrintf(uint32_t mask, const char* fmt, ...) {
    // The category test costs nothing more than this for a disabled category.
    if (mask != TRC_ALWAYS && !(mask & g_cfg.TRACEFLAGS)) return 0;

    // SYSLOG lines also go to the standard log, after the trace lock is
    // released: the log may have to ask the user about a failed write.
    std::string toLog;
    const bool logIt = mask == TRC_SYSLOG && g_cfg.SYSLOG_TOLOG_ENABLED;
    std::unique_lock l(g_mu);
    char text[kFormatSize];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0) return 0;
    size_t len = std::min(static_cast<size_t>(n), sizeof text - 1);

    const char* name = CategoryName(mask);
    std::string first;
    if (name) {
        first = "\r\n";
        first += StampText();
        first += name;
    }

    int added = 0;
    bool changed = false;
    size_t start = 0;
    bool firstPiece = true;
    // Splits on CR and LF: "a\r\nb" under TFTP becomes CR LF, the stamp, "TFTP: a", then "\r\n
    // b", later pieces indented by three spaces.
    for (;;) {
        size_t end = start;
        while (end < len && text[end] != '\r' && text[end] != '\n') ++end;
        std::string line = firstPiece ? first : std::string("\r\n   ");
        line.append(text + start, end - start);
        // A piece that would reach kMaxLine is skipped alone; the pieces around it are still
        // stored.
        if (line.size() < kMaxLine) {
            AddLineLocked(line);
            if (logIt) toLog += line;
            added += static_cast<int>(line.size());
            changed = true;
        }
        // The loop ends on the piece that reaches the end of the text, so "\n" alone stores the
        // stamped empty line and then an indented empty one.
        if (end >= len) break;
        // CR LF and LF CR are one break.
        size_t next = end + 1;
        // Only a different second character joins the break: "\r\n" is one break, "\n\n" is two
        // with an empty piece between.
        if (next < len && (text[next] == '\r' || text[next] == '\n') && text[next] != text[end]) ++next;
        start = next;
        firstPiece = false;
    }
    if (changed) PaneChangedLocked();
    l.unlock();
    if (!toLog.empty()) LogWrite(toLog.data(), toLog.size());
    return added;
}

void TraceInit() {
    {
        std::lock_guard l(g_mu);
        EnsureLinesLocked();
    }
    {
        std::lock_guard l(g_refresh.mu);
        if (!g_refresh.running) {
            // The lambda given with the loop notifies under the refresher lock, so a wait in
            // RefresherLoop rechecks stop.
            g_refresh.running = g_refresh.worker.Start(RefresherLoop, [] {
                std::lock_guard w(g_refresh.mu);
                g_refresh.cv.notify_all();
            });
        }
    }
    CommandRegister({CMD_CFG_TRACE, "&Config", "System &Trace...", [] { ui().ShowDialog("System Trace Config..."); }});
    CommandRegister({CMD_CLEAR_TRACE, "&Edit", "Clear&Trace", TraceClear});
    CommandRegister({CMD_VIEW_SYSTRACE, "&View", "&SysTrace", TraceToggleVisible, true});
    CommandRegister({CMD_TRACE_TOGGLE, "", "", TraceToggleVisible});
    CommandRegister({CMD_TRACE_DEBUG, "", "", TraceToggleDebug});
    ui().MenuCheck(CMD_VIEW_SYSTRACE, g_cfg.TRACE_VISIBLE != 0);
    TraceRefreshCaption();
    ui().TraceText(TraceText());
    ui().Relayout();
}

void TraceShutdown() {
    // Stopped, the refresher leaves what it did not push marked dirty.
    g_refresh.worker.Stop(kRefresherStopMs);
    bool push = false;
    {
        std::lock_guard l(g_refresh.mu);
        push = g_refresh.running && g_refresh.dirty;
        // With running cleared, later changes are pushed synchronously through PaneChangedLocked.
        g_refresh.running = false;
        g_refresh.dirty = false;
    }
    if (push) ui().TraceText(TraceText());
    TraceCloseFile();
}

void TraceInsertBlank() { TracePrintf(TRC_ALWAYS, "\n"); }

void TraceClear() {
    std::lock_guard l(g_mu);
    g_linesReady = false;
    EnsureLinesLocked();
    PaneChangedLocked();
}

void TraceToggleVisible() {
    g_cfg.TRACE_VISIBLE = !g_cfg.TRACE_VISIBLE;
    ui().MenuCheck(CMD_VIEW_SYSTRACE, g_cfg.TRACE_VISIBLE != 0);
    ui().Relayout();
}

void TraceToggleDebug() {
    if (g_cfg.TRACEFLAGS & TRC_DEBUG) {
        // Written first, while the category still shows.
        TracePrintf(TRC_DEBUG, "Debug disabled");
        g_cfg.TRACEFLAGS &= ~TRC_DEBUG;
    } else {
        // The flag is set first so the message passes the category test.
        g_cfg.TRACEFLAGS |= TRC_DEBUG;
        TracePrintf(TRC_DEBUG, "Debug enabled");
    }
}

// Opening a file this way also switches on every category except debug, overwriting TRACEFLAGS.
int TraceOpenFile(const char* path) {
    if (!OpenFile(path)) return 0;
    g_cfg.TRACEFLAGS = TRC_ALL & ~TRC_DEBUG;
    return 1;
}

int TraceCopyToFile(const char* path) { return OpenFile(path); }

void TraceCloseFile() {
    std::lock_guard l(g_mu);
    if (g_fd >= 0) ::close(g_fd);
    g_fd = -1;
    g_fileName.clear();
}

// Flags outside TRC_ALL are dropped and rows are clamped: 0 becomes 1, anything above kTraceLines
// becomes kTraceLines. With copy set the file is opened with truncation, and 0 is returned only
// when that open fails.
int TraceApplyConfig(uint32_t flags, bool stamps, int rows, bool copy, const char* file) {
    g_cfg.TRACEFLAGS = flags & TRC_ALL;
    g_cfg.TRACE_TSTAMP_ENABLE = stamps;
    g_cfg.TRACE_ROWS = std::clamp(rows, 1, kTraceLines);
    int ok = 1;
    if (copy) ok = TraceCopyToFile(file);
    else TraceCloseFile();
    ui().Relayout();
    return ok;
}

std::string TraceFileName() {
    std::lock_guard l(g_mu);
    return g_fileName;
}

std::string TraceText() {
    std::lock_guard l(g_mu);
    return JoinLinesLocked();
}

// With Telnet and Ftp shown the caption reads "SysTrace  (srvrs: Telnet, Ftp)"; with none it is
// "SysTrace".
std::string TraceCaptionText() {
    std::lock_guard l(g_capMu);
    std::string caption = "SysTrace";
    bool any = false;
    for (const auto& s : g_servers) {
        if (s.shown.empty()) continue;
        caption += any ? ", " : "  (srvrs: ";
        caption += s.shown;
        any = true;
    }
    if (any) caption += ")";
    return caption;
}

void TraceRefreshCaption() { PushCaption(TraceCaptionText()); }

// A name fills a slot when it begins with the slot key, case-sensitive, so "Ftp 21" fills Ftp and
// is shown whole. A name matching no key changes nothing, but the caption is still refreshed.
void TraceSetServerRunning(const char* name, bool on) {
    {
        std::lock_guard l(g_capMu);
        for (auto& s : g_servers)
            if (std::strncmp(name, s.key, std::strlen(s.key)) == 0) s.shown = on ? name : "";
    }
    TraceRefreshCaption();
}
