/*
 * Implements EXPECT: received bytes are appended to one shared stream, and a wait searches the
 * part between the calling level's mark and the published end for any of its patterns. The receive
 * path calls ExpectFeed for each chunk and ExpectPublish once the chunk is shown. While a wait
 * runs it counts itself in armed, so chunks fed meanwhile become visible only when published, or
 * through PublishStale if no publish comes. On a match the mark moves past it, and EXPECT,
 * EXPECT_INDEX and EXPECT_n carry the matched text; SCR_TIMEOUT and an optional JUnit case record
 * the outcome.
 */
#include "script/expect.h"

#include <strings.h>

#include <chrono>
#include <mutex>

#include "config/shellvar.h"
#include "console/rxpath.h"
#include "log/srvrtrace.h"
#include "script/cmdresult.h"
#include "script/expectmatch.h"
#include "script/junit.h"
#include "script/scripting.h"
#include "util/cmdline.h"
#include "util/utils.h"

namespace {

// The timeout used when -t is not given.
constexpr int kDefaultSeconds = 10;
constexpr int kPollTicks = 5;        // 50 ms: the longest a wait sleeps between looks
// EXPECT_1 to EXPECT_9 are the group variables.
constexpr int kMaxGroupVars = 9;

// All fields are guarded by mu; offsets count bytes since the stream began and never go back,
// while buf holds only the newest of them.
struct Stream {
    std::mutex mu;
    std::string buf;          // the newest bytes; buf[0] is at stream offset base
    uint64_t base = 0;
    uint64_t fed = 0;         // offset past the last byte received
    uint64_t published = 0;   // offset past the last byte a wait may see
    uint64_t staleSeen = 0;   // fed at the previous look of a wait
    int armed = 0;            // waits in progress
};

Stream& S() {
    // Created on first use and never deleted.
    static Stream* s = new Stream;
    return *s;
}

uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Bytes the receive path fed but never woke the script for (a raw log
// swallows the chunk before the display) still become visible: once they
// sat through one whole look of a wait, they are published.
void PublishStale() {
    std::lock_guard l(S().mu);
    // Bytes must stay unpublished across two consecutive calls with fed unchanged: the first call
    // only records fed, and the second publishes it.
    if (S().fed != S().published && S().fed == S().staleSeen) S().published = S().fed;
    S().staleSeen = S().fed;
}

// Counts a running wait for the whole of ExpectWaitMore, on every return path.
struct Armed {
    Armed() {
        std::lock_guard l(S().mu);
        S().armed++;
    }
    ~Armed() {
        std::lock_guard l(S().mu);
        S().armed--;
    }
};

}  // namespace

bool ExpectFeed(const char* data, int count) {
    std::lock_guard l(S().mu);
    Stream& s = S();
    s.buf.append(data, static_cast<size_t>(count));
    s.fed += static_cast<uint64_t>(count);
    // With no wait armed nobody is woken for the chunk: it is visible at once.
    if (s.armed == 0) s.published = s.fed;
    // Trimmed in large steps, so appending stays cheap.
    if (s.buf.size() > 2 * kExpectWindow) {
        size_t drop = s.buf.size() - kExpectWindow;
        s.buf.erase(0, drop);
        s.base += drop;
    }
    // The receive path takes true as the cue to wake the script once the chunk is shown.
    return s.armed > 0;
}

void ExpectPublish() {
    std::lock_guard l(S().mu);
    S().published = S().fed;
}

uint64_t ExpectStreamEnd() {
    std::lock_guard l(S().mu);
    return S().fed;
}

std::string ExpectPending(uint64_t* from) {
    uint64_t mark = ScriptExpectMark();
    std::lock_guard l(S().mu);
    Stream& s = S();
    // Starts at the latest of the level's mark, the oldest byte still kept, and one window before
    // the published end, so at most kExpectWindow bytes come back; a mark past the published end
    // is clamped to it, giving empty text.
    uint64_t start = std::max({mark, s.base, s.published > kExpectWindow ? s.published - kExpectWindow : 0});
    if (start > s.published) start = s.published;
    *from = start;
    return s.buf.substr(static_cast<size_t>(start - s.base), static_cast<size_t>(s.published - start));
}

void ExpectConsume(uint64_t upTo) { ScriptSetExpectMark(upTo); }

void ExpectMarkNow() { ScriptSetExpectMark(ExpectStreamEnd()); }

void ExpectInit() {
    ScriptSetHandler("EXPECT", cmd_expect);
    ScriptSetHandler("TESTCASE", cmd_testcase);
}

int ExpectWaitMore(uint64_t seen, uint64_t deadline) {
    Armed armed;
    for (;;) {
        {
            std::lock_guard l(S().mu);
            if (S().published > seen) return 1;
        }
        if (ScriptStopping()) return -1;
        uint64_t now = NowMs();
        if (deadline && now >= deadline) return 0;
        // Sleeps in 10 ms ticks, at most kPollTicks: 23 ms left gives (23 + 9) / 10 = 3 ticks, and
        // with no deadline each sleep is the full five.
        uint64_t left = deadline ? (deadline - now + 9) / 10 : kPollTicks;
        unsigned ticks = static_cast<unsigned>(std::min<uint64_t>(std::max<uint64_t>(left, 1), kPollTicks));
        // When script_sleep returns false, the bytes fed but not yet published get the stale
        // check.
        if (!script_sleep(ticks)) PublishStale();
    }
}

namespace {

std::string VarText(const std::string& s) {
    std::string out;
    for (char c : s) {
        // NUL bytes become "<0>", because shell variables are passed as C strings.
        if (c == 0) out += "<0>";
        else out += c;
    }
    return out;
}

void ClearVars() {
    // Runs before each wait, so no variable from an earlier match survives a timeout or a match
    // with fewer groups.
    shell_unsetenv("EXPECT");
    shell_unsetenv("EXPECT_INDEX");
    for (int g = 1; g <= kMaxGroupVars; g++) shell_unsetenv(("EXPECT_" + std::to_string(g)).c_str());
}

void SetVars(const ExpectHit& hit) {
    shell_setenv("EXPECT", VarText(hit.groups[0].value_or("")).c_str());
    shell_setenv("EXPECT_INDEX", std::to_string(hit.index + 1).c_str());
    // Only groups that took part and matched non-empty text get a variable; the others stay unset
    // after ClearVars.
    for (size_t g = 1; g < hit.groups.size() && g <= kMaxGroupVars; g++)
        if (hit.groups[g] && !hit.groups[g]->empty())
            shell_setenv(("EXPECT_" + std::to_string(g)).c_str(), VarText(*hit.groups[g]).c_str());
}

std::string Describe(const std::vector<ExpectPattern>& ps) {
    std::string out;
    // Gives text such as 'ok' or 'ready' for the timeout message.
    for (const auto& p : ps) out += (out.empty() ? "'" : " or '") + VarText(p.text) + "'";
    return out;
}

// 1 matched, 0 timed out, -1 halted.
int Await(const ExpectSet& set, uint64_t deadline, ExpectHit& hit) {
    for (;;) {
        // What the wait may see is first shown on the console.
        RxIngestSettle(1000);
        uint64_t from = 0;
        std::string text = ExpectPending(&from);
        if (auto h = ExpectFind(set, text)) {
            hit = *h;
            // The mark moves to the match's end in stream offsets, so the next EXPECT on this
            // level starts after it and cannot find the same text again.
            ExpectConsume(from + h->end);
            return 1;
        }
        // Waits only for bytes past what was just searched; on 1 the loop searches the grown text
        // from the mark again.
        int more = ExpectWaitMore(from + text.size(), deadline);
        if (more <= 0) return more;
    }
}

}  // namespace

int cmd_expect(int argc, char** argv) {
    bool regex = false, icase = false, goOn = false;
    const char* limit = nullptr;
    const char* caseName = nullptr;
    for (int opt; (opt = script_getopt(argc, argv, "cin:rt:")) != -1;) {
        switch (opt) {
        case 'c': goOn = true; break;
        case 'i': icase = true; break;
        case 'n': caseName = script_optarg; break;
        case 'r': regex = true; break;
        case 't': limit = script_optarg; break;
        default: return CmdParamError;
        }
    }
    if (script_optind >= argc) return CmdArgCount;
    double seconds = kDefaultSeconds;
    if (limit) {
        char* end = nullptr;
        seconds = std::strtod(limit, &end);
        // The whole argument must parse as a number: no trailing characters, not negative, not NaN
        // (which fails seconds >= 0), and at most 1e7 seconds.
        if (end == limit || *end || !(seconds >= 0) || seconds > 1e7) return CmdParamError;
    }
    std::vector<ExpectPattern> patterns;
    for (int i = script_optind; i < argc; i++) {
        // Literal patterns go through ExpandEscapes; regular expressions are kept as typed, so
        // their backslashes reach regcomp.
        std::string text = regex ? std::string(argv[i]) : ExpandEscapes(std::string(argv[i]));
        if (text.empty()) return CmdParamError;
        patterns.push_back({text, regex, icase});
    }
    ExpectSet set;
    if (std::string why = ExpectCompile(patterns, set); !why.empty()) {
        script_error("%s\n", why.c_str());
        return -1;
    }
    ClearVars();
    // Unset before waiting, so a halted wait leaves SCR_TIMEOUT unset.
    shell_unsetenv("SCR_TIMEOUT");
    uint64_t started = NowMs();
    // Zero seconds means no deadline; otherwise the seconds are rounded to milliseconds, so 2.5
    // gives 2500 ms.
    uint64_t deadline = seconds > 0 ? started + static_cast<uint64_t>(seconds * 1000 + 0.5) : 0;
    ExpectHit hit;
    int rc = Await(set, deadline, hit);
    double took = static_cast<double>(NowMs() - started) / 1000.0;
    if (rc < 0) return -1;   // halted: the runner does not report it
    // TRUE means the wait timed out.
    shell_setenv("SCR_TIMEOUT", rc ? "FALSE" : "TRUE");
    if (rc) {
        SetVars(hit);
        TracePrintf(TRC_SCRIPT, "EXPECT matched %d: %s", hit.index + 1, VarText(hit.groups[0].value_or("")).c_str());
        if (caseName) JunitCaseAdd(caseName, took, JunitOutcome::Passed, "");
        return 0;
    }
    char why[2300];
    std::snprintf(why, sizeof why, "EXPECT: no %s within %g s", Describe(patterns).c_str(), seconds);
    // With -c a timeout is recorded as a failed case, but the script goes on and the command
    // returns 0.
    if (goOn) {
        if (caseName) JunitCaseAdd(caseName, took, JunitOutcome::Failure, why);
        return 0;
    }
    JunitFail(JunitOutcome::Failure, why, caseName, took);
    script_error("%s", why);
    return -1;
}
