// The target's output as scripts see it: the receive block (RECV), the
// prompt pattern that ends a wait, and the waits themselves (wake, sleep,
// quiet) that Halt and shutdown end.
#include "config/configrecord.h"
#include "config/shellvar.h"
#include "log/srvrtrace.h"
#include "platform/report.h"
#include "script/expect.h"
#include "script/runner.h"
#include "script/scripting.h"
#include "util/utils.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#define OXEL_MODULE "scripting"

using namespace scriptrun;

namespace {

bool Halting() { return R().halting; }

// Clears the match position and the count mode together. Its callers, ScriptSetPattern and
// ScriptSetPatternCount, hold patMu around it, so script_receive never sees a new pattern with an
// old match position.
void PatternReset() {
    R().matchIdx = 0;
    R().countMode = false;
    R().countLeft = 0;
}

// Runs a script as a new level on the script thread: nested when another
// level runs, else the first one. 1 ran, 0 refused (too deep).

}  // namespace

// ---- Waits ----------------------------------------------------------------------


bool ScriptHalting() { return Halting(); }
// shutdown is a plain bool guarded by evMu, so it is read under that lock. halting is atomic and
// needs no lock.
bool ScriptStopping() {
    std::lock_guard l(R().evMu);
    return R().shutdown || Halting();
}

// The mark belongs to the running level when there is one. Command lines run outside any level use
// the thread-local copy instead.
uint64_t ScriptExpectMark() { return t_ctx ? t_ctx->expectMark : t_expectMark; }
void ScriptSetExpectMark(uint64_t at) {
    if (t_ctx) t_ctx->expectMark = at;
    else t_expectMark = at;
}
const std::atomic<bool>* ScriptHaltFlag() { return &R().halting; }

// The flag is set under evMu so a sleeper's predicate cannot miss it between its check and its
// wait. notify_all also wakes quiet waits, but their predicate ignores wake, so they simply wait
// again.
void script_wake() {
    ExpectPublish();
    std::lock_guard l(R().evMu);
    R().wake = true;
    R().ev.notify_all();
}

// ticks are 10 ms units, so 300 ticks means a 3000 ms limit, and 0 waits with no limit. halting is
// sampled before the lock: if a halt was already on at entry, the predicate is true at once and
// the call returns 1. It returns 0 only when a limited wait times out.
int script_sleep(unsigned ticks) {
    bool halting = Halting();
    std::unique_lock l(R().evMu);
    auto done = [&] { return R().wake || R().shutdown || halting || Halting(); };
    bool ended;
    if (ticks == 0) {
        while (!done()) R().ev.wait(l);
        ended = true;
    } else {
        ended = R().ev.wait_for(l, std::chrono::milliseconds(uint64_t{ticks} * 10), done);
    }
    // The wake is consumed so that the next sleep waits afresh. When a halt was already on at
    // entry, the flag is left as it is.
    if (R().wake && !halting) R().wake = false;
    return ended ? 1 : 0;
}

// Returns 1 once a whole quietMs period passes with no data, and 0 when the limit runs out or on
// shutdown or halt. Each pass clears data and then waits. script_receive sets data only while
// quietWaiting is true. The limit is checked only after a data wake, so the total wait can exceed
// limitMs by up to one quiet period.
int script_wait_quiet(unsigned quietMs, unsigned limitMs) {
    // With quietMs 500 and no limit, the limit becomes 500 ms. With quietMs 0 it becomes 1 ms, and
    // the zero-length wait reports quiet when no data is pending.
    if (limitMs == 0) limitMs = quietMs > 0 ? quietMs : 1;  // no limit: one quiet period
    auto start = std::chrono::steady_clock::now();
    std::unique_lock l(R().evMu);
    R().quietWaiting = true;
    int result = 0;
    while (true) {
        R().data = false;
        bool ended = R().ev.wait_for(l, std::chrono::milliseconds(quietMs),
                                     [] { return R().data || R().shutdown || Halting(); });
        if (R().shutdown || Halting()) break;
        if (!ended) {
            result = 1;
            break;
        }
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(limitMs)) break;
    }
    R().quietWaiting = false;
    return result;
}

// ---- Receive block and prompt pattern ---------------------------------------------

void recvBlockInit(int size, bool noWrap) {
    // The block is never smaller than one byte.
    if (size < 1) size = 1;
    std::lock_guard l(R().blockMu);
    // If allocation fails, the block is left empty and the flags and counters keep their old
    // values. script_receive's copy loop stops at once on an empty block.
    try {
        // The fill byte is never returned. Before the first wrap, reads stop at widx; after it,
        // every byte has been overwritten.
        R().block.assign(static_cast<size_t>(size), 'x');
    } catch (const std::bad_alloc&) {
        R().block.clear();
        ERROR_REPORT("recvBlockInit failed");
        return;
    }
    R().noWrap = noWrap;
    R().full = false;
    R().widx = 0;
    R().total = 0;
}

// total differs from widx only after writing has wrapped back to the start. The oldest byte then
// sits at widx, so the copy is rotated to run oldest first. Example: size 8 with 11 bytes received
// gives widx 3 and total 11, and dest becomes b[3..8) followed by b[0..3).
int recvBlockRead(std::string& dest) {
    std::lock_guard l(R().blockMu);
    auto& b = R().block;
    dest.clear();
    int n;
    if (R().total != R().widx) {
        dest.append(b.begin() + static_cast<long>(R().widx), b.end());
        dest.append(b.begin(), b.begin() + static_cast<long>(R().widx));
        TracePrintf(TRC_ALWAYS, "RECV buffer wrapped: more than %d bytes received.", static_cast<int>(b.size()));
        n = static_cast<int>(b.size());
    } else {
        dest.assign(b.begin(), b.begin() + static_cast<long>(R().widx));
        n = static_cast<int>(R().widx);
    }
    // Bit 4 of recvFlags (RECV -C) empties the block after each read, so the next read holds only
    // newer output.
    if (R().recvFlags & 4) {
        R().widx = 0;
        R().total = 0;
        R().full = false;
    }
    return n;
}

// Each byte becomes two lowercase hex digits in hex mode. Otherwise a NUL becomes "<0>" so the
// text can be held in a shell variable.
std::string RecvBlockText(bool hex) {
    std::string raw, out;
    recvBlockRead(raw);
    for (char ch : raw) {
        if (hex) {
            char h[3];
            std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(ch));
            out += h;
        } else if (ch == 0) {
            out += "<0>";
        } else {
            out += ch;
        }
    }
    return out;
}

void ScriptSetRecvFlags(int flags) { R().recvFlags = flags; }
int ScriptRecvFlags() { return R().recvFlags; }

// A null or empty pattern turns off prompt matching in script_receive.
void ScriptSetPattern(const char* pattern) {
    std::lock_guard l(R().patMu);
    if (pattern && *pattern)
        R().pattern = pattern;
    else
        R().pattern.reset();
    PatternReset();
}

// Count mode matches the bytes exactly, with no '.' wildcard. With empty bytes it counts received
// bytes down from count instead.
void ScriptSetPatternCount(const std::string& bytes, int count) {
    std::lock_guard l(R().patMu);
    R().pattern = bytes;
    PatternReset();
    R().countMode = true;
    R().countLeft = count;
}

// Steps run in a fixed order: feed EXPECT, notify a quiet wait, store the bytes in the block, scan
// for the pattern, and set shell variables only after every lock is released. Returns 1 when the
// pattern matched or EXPECT is armed.
int script_receive(const char* data, int count) {
    if (count <= 0) return 0;
    Runner& r = R();   // once: this runs for every received block
    // An armed EXPECT is woken once the chunk has been shown, as a prompt match is.
    const bool expecting = ExpectFeed(data, count);
    {
        std::lock_guard l(r.evMu);
        // Only a running quiet wait is told. That wait clears data itself before each period.
        if (r.quietWaiting) {
            r.data = true;
            r.ev.notify_all();
        }
    }
    {
        std::lock_guard l(r.blockMu);
        auto& b = r.block;
        // Copies in runs that end at the block's end. There, writing either wraps to 0, or, with
        // noWrap, drops the rest and marks the block full, tracing this only once.
        for (size_t i = 0, n = static_cast<size_t>(count); i < n && !b.empty();) {
            if (r.widx >= b.size()) {
                if (r.noWrap) {
                    if (!r.full) TracePrintf(TRC_ALWAYS, "RECV buffer full (no-wrap enabled).");
                    r.full = true;
                    break;
                }
                r.widx = 0;
            }
            // Example: size 8, widx 6 and 5 incoming bytes gives take 2; widx then reaches 8,
            // wraps, and the next run takes 3.
            const size_t take = std::min(n - i, b.size() - r.widx);
            std::memcpy(b.data() + r.widx, data + i, take);
            r.widx += take;
            r.total += take;
            i += take;
        }
    }
    bool matched = false;
    std::optional<std::string> lastLine;
    {
        std::lock_guard l(r.patMu);
        // With no pattern armed, LASTLINE tracking is skipped as well.
        if (!r.pattern) return expecting ? 1 : 0;
        const std::string& pat = *r.pattern;
        for (int i = 0; i < count; i++) {
            char ch = data[i];
            // In count mode the scan stops at the first match in the chunk, and LASTLINE is not
            // tracked. With an empty pattern and countLeft 3, a 5-byte chunk matches on its third
            // byte.
            if (r.countMode) {
                if (matched) break;
                if (pat.empty()) {
                    if (--r.countLeft <= 0) matched = true;
                } else {
                    if (ch == pat[r.matchIdx])
                        r.matchIdx++;
                    else
                        r.matchIdx = ch == pat[0] ? 1 : 0;
                    if (r.matchIdx >= pat.size()) matched = true;
                }
                continue;
            }
            // A line ends at CR or LF, or once it holds kLastLineMax (510) characters. The last
            // non-empty line completed in this chunk becomes LASTLINE.
            if (ch == '\r' || ch == '\n' || r.lastLine.size() >= kLastLineMax) {
                if (!r.lastLine.empty()) lastLine = r.lastLine;
                r.lastLine.clear();
            }
            if (ch != '\r' && ch != '\n') r.lastLine += ch;
            // In this mode a '.' in the pattern matches any byte, so "OK." matches "OK>".
            if (pat[r.matchIdx] == '.' || ch == pat[r.matchIdx])
                r.matchIdx++;
            else
                r.matchIdx = (pat[0] == '.' || ch == pat[0]) ? 1 : 0;
            // The index is reset after a match so later bytes of the same chunk can match again.
            // matched stays true.
            if (r.matchIdx >= pat.size()) {
                matched = true;
                r.matchIdx = 0;
            }
        }
    }
    if (lastLine) shell_setenv("LASTLINE", lastLine->c_str());
    // Bit 1 of recvFlags copies the block into RECVBLOCK on a match; bit 2 copies it as hex.
    if (matched && (r.recvFlags & 1))
        shell_setenv("RECVBLOCK", RecvBlockText((r.recvFlags & 2) != 0).c_str());
    return matched || expecting ? 1 : 0;
}
