/*
 * Builds a JUnit XML report in one process-wide Report, guarded by its mutex. The expected order
 * is: JunitPlanSuite, then JunitSuiteBegin, then case calls and JunitFail, then JunitSuiteEnd,
 * which closes the open case and suite and replaces the file. JunitFinish at shutdown ends an
 * unfinished suite as interrupted, or adds an error suite for a planned script that never began.
 * Public calls read the console tail before taking the lock, and the *Locked helpers expect the
 * lock to be held. failRecorded keeps one stop from being reported twice, and lastEnd times a case
 * named after the script from the end of the previous case.
 */
#include "script/junit.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "console/screenbuf.h"
#include "log/srvrtrace.h"
#include "platform/clock.h"
#include "platform/report.h"
#include "script/cmdresult.h"
#include "util/cmdline.h"
#include "util/replacefile.h"

namespace {

// A suite or case that has begun but is not closed yet, with its start time.
struct Open {
    std::string name;
    std::chrono::steady_clock::time_point start;
};

struct Report {
    std::mutex mu;
    std::string file;
    // planned and plannedBegun let JunitFinish report a -s script that never reached
    // JunitSuiteBegin.
    std::string planned;
    bool plannedBegun = false;
    std::vector<JunitSuite> suites;
    std::optional<Open> suite, kase;   // "case" is taken
    std::chrono::steady_clock::time_point lastEnd;   // end of the last case, for a case named after the script
    // Set by JunitFail and cleared when a suite or case begins. It stops EndSuiteLocked and a
    // repeated JunitFail from adding another case named after the script.
    bool failRecorded = false;
    bool interrupted = false;
};

// Created on first use and never deleted, so the Report is never destroyed at program exit.
Report& R() {
    static Report* r = new Report;
    return *r;
}

double Since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string BaseName(const std::string& path) {
    size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A suite is named after its script file, without the extension.
std::string SuiteName(const std::string& script) {
    // Examples: "tests/login.oxs" gives "login", "a.b.c" gives "a.b", and ".hidden" stays whole
    // because its only dot is at position 0.
    std::string name = BaseName(script);
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string Timestamp() {
    struct tm tm {};
    LocalTimeToTm(ClockNow(), &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

std::string HostName() {
    char buf[256] = {};
    // The buffer is zero-filled and one byte is held back, so the result stays NUL-terminated even
    // if the name is cut.
    if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf;
}

std::string ConsoleTail() { return LastLines(ConsoleBufferText("\n"), kJunitConsoleLines); }

// Closes the open case; R().mu held.
void EndCaseLocked(JunitOutcome outcome, const std::string& message, const std::string& tail) {
    if (!R().kase || R().suites.empty()) return;
    JunitCase c{R().kase->name, Since(R().kase->start), outcome, message, ""};
    // Passed cases carry no detail. Other cases get the message, a blank line and the console
    // tail.
    if (outcome != JunitOutcome::Passed) c.detail = message + "\n\n" + tail;
    R().suites.back().cases.push_back(c);
    R().kase.reset();
    R().lastEnd = std::chrono::steady_clock::now();
}

void AddCaseLocked(const std::string& name, double seconds, JunitOutcome outcome, const std::string& message,
                   const std::string& tail) {
    // It needs an open suite and leaves any open case open.
    if (!R().suite || R().suites.empty()) return;
    JunitCase c{name, seconds, outcome, message, ""};
    if (outcome != JunitOutcome::Passed) c.detail = message + "\n\n" + tail;
    R().suites.back().cases.push_back(c);
    R().lastEnd = std::chrono::steady_clock::now();
}

void EndSuiteLocked(bool passed, const std::string& tail) {
    if (!R().suite || R().suites.empty()) return;
    JunitSuite& s = R().suites.back();
    const char* stopped = "Interrupted: the run was stopped before the script ended";
    // An open case takes the suite's outcome: error when interrupted, passed when the script
    // passed, otherwise an error saying the script failed.
    if (R().kase) {
        if (R().interrupted) EndCaseLocked(JunitOutcome::Error, stopped, tail);
        else if (passed) EndCaseLocked(JunitOutcome::Passed, "", tail);
        else EndCaseLocked(JunitOutcome::Error, "The script failed", tail);
    } else if (!R().failRecorded && (R().interrupted || !passed)) {
        // With no case open and no failure recorded yet, a failed or interrupted script becomes a
        // case named after the suite. It covers the time since the last case ended.
        AddCaseLocked(s.name, Since(R().lastEnd), JunitOutcome::Error,
                      R().interrupted ? stopped : "The script failed", tail);
    } else if (s.cases.empty()) {
        // A script without cases is one case: itself.
        AddCaseLocked(s.name, Since(R().suite->start), JunitOutcome::Passed, "", tail);
    }
    // Each closed suite keeps its run time and the console tail as system-out.
    s.seconds = Since(R().suite->start);
    s.systemOut = tail;
    R().suite.reset();
}

// Passed cases never reach this, because JunitXml writes them self-closed before calling it.
const char* Attr(JunitOutcome o) { return o == JunitOutcome::Failure ? "failure" : "error"; }

void AppendNum(std::string& out, const char* name, double v) {
    char buf[64];
    // The value has three decimals, so 1.23456 seconds prints as time="1.235".
    std::snprintf(buf, sizeof buf, " %s=\"%.3f\"", name, v);
    out += buf;
}

void AppendCount(std::string& out, const char* name, size_t v) {
    out += std::string(" ") + name + "=\"" + std::to_string(v) + "\"";
}

// The length of the UTF-8 sequence at s[i], 0 when it is not valid.
size_t Utf8Length(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
    // 11110xxx gives 4. Continuation bytes and 0xF8 and above give 0. For example, 0xC3 >> 5 is 6,
    // so its length is 2.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the string counts as invalid.
    if (n == 0 || i + n > s.size()) return 0;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; k++) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        // Every following byte must have the form 10xxxxxx.
        if ((d >> 6) != 2) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // This rejects overlong forms (C0 80 decodes to 0, below 0x80), code points past U+10FFFF,
    // surrogates, and U+FFFE and U+FFFF, which XML 1.0 cannot carry.
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

}  // namespace

std::string JunitEscape(const std::string& raw, bool quote) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
        unsigned char c = static_cast<unsigned char>(raw[i]);
        size_t n = Utf8Length(raw, i);
        // Only this one byte becomes "\xNN", and the scan moves on by one byte. A lone 0xFF gives
        // "\xff" and ESC gives "\x1b". The bytes after a broken sequence are then checked one by
        // one.
        if (n == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
            i++;
            continue;
        }
        // Newlines become &#10; only inside attributes, where XML would otherwise normalise them
        // to spaces. CR is always escaped, because parsers turn a raw CR into LF.
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (quote && c == '"') out += "&quot;";
        else if (quote && c == '\n') out += "&#10;";
        else if (c == '\r') out += "&#13;";
        else out.append(raw, i, n);
        i += n;
    }
    return out;
}

std::string LastLines(const std::string& text, int n) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == ' ' || text[end - 1] == '\r')) end--;
    size_t start = end;
    // The loop walks back to just after the nth newline. For "a\nb\nc\n" with n=2, it returns
    // "b\nc". When there are fewer lines, or n is 0 or less, start reaches 0 and the whole trimmed
    // text comes back.
    for (int lines = 0; start > 0; start--) {
        if (text[start - 1] == '\n' && ++lines == n) break;
    }
    return text.substr(start, end - start);
}

std::string JunitXml(const std::vector<JunitSuite>& suites) {
    // The root totals add up every suite's cases and times.
    size_t tests = 0, failures = 0, errors = 0;
    double seconds = 0;
    for (const auto& s : suites) {
        tests += s.cases.size();
        seconds += s.seconds;
        for (const auto& c : s.cases) {
            failures += c.outcome == JunitOutcome::Failure;
            errors += c.outcome == JunitOutcome::Error;
        }
    }
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"oxel\"";
    AppendCount(x, "tests", tests);
    AppendCount(x, "failures", failures);
    AppendCount(x, "errors", errors);
    AppendNum(x, "time", seconds);
    x += ">\n";
    for (const auto& s : suites) {
        size_t f = 0, e = 0;
        for (const auto& c : s.cases) {
            f += c.outcome == JunitOutcome::Failure;
            e += c.outcome == JunitOutcome::Error;
        }
        x += "  <testsuite name=\"" + JunitEscape(s.name, true) + "\"";
        AppendCount(x, "tests", s.cases.size());
        AppendCount(x, "failures", f);
        AppendCount(x, "errors", e);
        // Skipped is always written as 0, since no outcome means skipped.
        AppendCount(x, "skipped", 0);
        AppendNum(x, "time", s.seconds);
        x += " timestamp=\"" + JunitEscape(s.timestamp, true) + "\" hostname=\"" + JunitEscape(s.hostname, true) +
             "\">\n";
        for (const auto& c : s.cases) {
            x += "    <testcase name=\"" + JunitEscape(c.name, true) + "\" classname=\"" + JunitEscape(s.name, true) +
                 "\"";
            AppendNum(x, "time", c.seconds);
            if (c.outcome == JunitOutcome::Passed) {
                x += "/>\n";
                continue;
            }
            x += ">\n      <" + std::string(Attr(c.outcome)) + " message=\"" + JunitEscape(c.message, true) +
                 "\" type=\"" + Attr(c.outcome) + "\">" + JunitEscape(c.detail, false) + "</" + Attr(c.outcome) +
                 ">\n    </testcase>\n";
        }
        // Each suite's system-out holds the console tail taken when it ended.
        x += "    <system-out>" + JunitEscape(s.systemOut, false) + "</system-out>\n  </testsuite>\n";
    }
    x += "</testsuites>\n";
    return x;
}

void JunitSetFile(const std::string& path) {
    std::lock_guard l(R().mu);
    R().file = path;
}

std::string JunitFile() {
    std::lock_guard l(R().mu);
    return R().file;
}

void JunitPlanSuite(const std::string& script) {
    std::lock_guard l(R().mu);
    R().planned = script;
    R().plannedBegun = false;
}

void JunitSuiteBegin(const std::string& script) {
    std::string tail = ConsoleTail();
    std::lock_guard l(R().mu);
    // A suite still open when a new one begins is ended as not passed, but the file is not written
    // here.
    if (R().suite) EndSuiteLocked(false, tail);
    JunitSuite s;
    s.name = SuiteName(script);
    s.timestamp = Timestamp();
    s.hostname = HostName();
    R().suites.push_back(s);
    R().suite = Open{s.name, std::chrono::steady_clock::now()};
    R().lastEnd = R().suite->start;
    R().kase.reset();
    R().failRecorded = false;
    R().interrupted = false;
    // This matches by the exact path string given to JunitPlanSuite.
    if (script == R().planned) R().plannedBegun = true;
}

void JunitSuiteEnd(bool passed) {
    std::string tail = ConsoleTail();
    {
        std::lock_guard l(R().mu);
        if (!R().suite) return;
        EndSuiteLocked(passed, tail);
    }
    // The write happens after the lock is released, because JunitWrite takes the same
    // non-recursive mutex.
    JunitWrite();
}

void JunitCaseBegin(const std::string& name) {
    std::string tail = ConsoleTail();
    std::lock_guard l(R().mu);
    if (!R().suite) return;
    // Beginning a case ends any open one as passed and clears failRecorded for the new case.
    EndCaseLocked(JunitOutcome::Passed, "", tail);
    R().kase = Open{name, std::chrono::steady_clock::now()};
    R().failRecorded = false;
}

void JunitCaseEnd(JunitOutcome outcome, const std::string& message) {
    // Passed cases carry no detail, so the console is read only for failures.
    std::string tail = outcome == JunitOutcome::Passed ? "" : ConsoleTail();
    std::lock_guard l(R().mu);
    EndCaseLocked(outcome, message, tail);
}

void JunitCaseAdd(const std::string& name, double seconds, JunitOutcome outcome, const std::string& message) {
    std::string tail = outcome == JunitOutcome::Passed ? "" : ConsoleTail();
    std::lock_guard l(R().mu);
    AddCaseLocked(name, seconds, outcome, message, tail);
}

void JunitFail(JunitOutcome outcome, const std::string& message, const char* caseName, double seconds) {
    std::string tail = ConsoleTail();
    std::lock_guard l(R().mu);
    if (!R().suite) return;
    // A named EXPECT adds its own case. An open case then ends with the same outcome. With
    // neither, the first failure becomes a case named after the script, timed from lastEnd. In
    // every case failRecorded is then set, so the suite end adds nothing more.
    bool recorded = R().failRecorded;
    if (caseName) AddCaseLocked(caseName, seconds, outcome, message, tail);
    if (R().kase) EndCaseLocked(outcome, message, tail);
    else if (!recorded && !caseName) AddCaseLocked(R().suite->name, Since(R().lastEnd), outcome, message, tail);
    R().failRecorded = true;
}

void JunitInterrupted() {
    std::lock_guard l(R().mu);
    // The flag holds only for the open suite and is cleared by the next JunitSuiteBegin.
    if (R().suite) R().interrupted = true;
}

void JunitFinish() {
    std::string tail = ConsoleTail();
    {
        std::lock_guard l(R().mu);
        // With the report off, shutdown neither closes suites nor writes anything.
        if (R().file.empty()) return;
        if (R().suite) {
            R().interrupted = true;
            EndSuiteLocked(false, tail);
        } else if (!R().planned.empty() && !R().plannedBegun) {
            // The program ended before the script could start (a device that
            // would not open, a signal during start-up).
            JunitSuite s;
            s.name = SuiteName(R().planned);
            s.timestamp = Timestamp();
            s.hostname = HostName();
            std::string why = "The program ended before the script started";
            // The single case is named after the suite, with 0 seconds and the error as its
            // detail.
            s.cases.push_back({s.name, 0, JunitOutcome::Error, why, why + "\n\n" + tail});
            s.systemOut = tail;
            R().suites.push_back(s);
            // This keeps a second JunitFinish from adding the same suite again.
            R().plannedBegun = true;
        }
    }
    JunitWrite();
}

bool JunitWrite() {
    std::string path, xml;
    {
        std::lock_guard l(R().mu);
        // With no file set, there is nothing to write, and that counts as success.
        if (R().file.empty()) return true;
        path = R().file;
        // The XML is built from the suites under the lock, and the file is written after the lock
        // is released.
        xml = JunitXml(R().suites);
    }
    if (ReplaceWith(path, xml, 0644) == ReplaceResult::Done) return true;
    // errno is saved before the message box can change it.
    int err = errno;
    OxelMessageBox("JUnit report", "%s: %s", path.c_str(), std::strerror(err));
    return false;
}

std::vector<JunitSuite> JunitSuites() {
    std::lock_guard l(R().mu);
    return R().suites;
}

// This also clears the file path, which turns the report off until JunitSetFile is called again.
void JunitReset() {
    std::lock_guard l(R().mu);
    Report& r = R();
    r.file.clear();
    r.planned.clear();
    r.plannedBegun = false;
    r.suites.clear();
    r.suite.reset();
    r.kase.reset();
    r.failRecorded = false;
    r.interrupted = false;
}

// TESTCASE NAME begins a case (ending the one before as passed); TESTCASE -e
// ends the open one as passed.
int cmd_testcase(int argc, char** argv) {
    bool end = false;
    for (int opt; (opt = script_getopt(argc, argv, "e")) != -1;) {
        if (opt != 'e') return CmdParamError;
        end = true;
    }
    int nargs = argc - script_optind;
    // -e takes no name, and otherwise exactly one name is required.
    if (end ? nargs != 0 : nargs != 1) return CmdArgCount;
    if (end) {
        JunitCaseEnd();
        return 0;
    }
    // An empty name is refused.
    if (!*argv[script_optind]) return CmdParamError;
    TracePrintf(TRC_SCRIPT, "TESTCASE %s", argv[script_optind]);
    JunitCaseBegin(argv[script_optind]);
    return 0;
}
