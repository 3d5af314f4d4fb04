/*
 * Implements the script commands that drive the target connection and work on text: SEND, RECV,
 * CATCH, REGEX, STRING, ECHO, COMPORT, CONNECT and MONCMD, among others in kCommands.
 * ScriptCmdsInit installs every kCommands handler in the runner's table, installs the catch hooks,
 * adds a Catch menu item if one is absent, and sets up the receive block. SEND and RECV arm the
 * prompt pattern first, then write or wait through script_sleep until script_receive matches, the
 * limit runs out or a halt comes; WaitPrompt clears the pattern afterwards. Results reach scripts
 * through shell variables such as SCR_TIMEOUT, RECVBLOCK, REGEX, STRING and COMPORT. Errors return
 * CmdParamError, CmdArgCount or -1. COMPORT and CONNECT write their settings to g_cfg before
 * reopening the connection.
 */
#include "script/script_cmds.h"

#include <regex.h>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "script/cmdresult.h"
#include "util/checksum.h"
#include "util/cmdids.h"
#include "util/commands.h"
#include "platform/report.h"
#include "console/screenbuf.h"
#include "util/utils.h"
#include "backend/backend.h"
#include "backend/comport.h"
#include "backend/moncmdc.h"
#include "config/configrecord.h"
#include "log/logging.h"
#include "log/srvrtrace.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "script/auxcom_cmd.h"
#include "script/banner.h"
#include "script/catchstr.h"
#include "script/expect.h"
#include "script/log_cmd.h"
#include "util/cmdline.h"
#include "config/shellvar.h"

#define OXEL_MODULE "script_cmds"

namespace {

// The cap on a SEND payload, both for hex bytes and for the escape-expansion buffer.
constexpr size_t kSendMax = 2048;
// The cap on one ECHO line, with its line end counted.
constexpr size_t kEchoMax = 510;
// Prompt patterns longer than this are cut to this many characters.
constexpr size_t kPromptMax = 127;

// The millisecond tick noted by SEND -T and read through ScriptTimeRef.
std::atomic<uint64_t> g_timeRef{0};
// Remembered across RECV blkinit, so a blkinit without a size reuses the last size given.
int g_recvBlockSize = 256;

struct CmdEntry {
    const char* name;
    ScriptCmdHandler handler;
};

// A wait limit in seconds as the runner's 10 ms ticks; nullopt when not a number.
std::optional<int> SecondsToTicks(const char* text) {
    // No text means no limit: 0 ticks, which script_sleep treats as an unlimited wait. "1.234"
    // gives 123.4 + 0.5, truncated to 123 ticks. The 1e7-second ceiling keeps the result, 1e9
    // ticks at most, inside an int.
    if (!text) return 0;
    char* end = nullptr;
    double s = std::strtod(text, &end);
    if (end == text || *end || s < 0 || s > 1e7) return std::nullopt;
    return static_cast<int>(s * 100 + 0.5);
}

void SetTimeout(bool timedOut) { shell_setenv("SCR_TIMEOUT", timedOut ? "TRUE" : "FALSE"); }

// Waits for the prompt pattern already set; SCR_TIMEOUT tells how it ended.
void WaitPrompt(int ticks) {
    // SCR_TIMEOUT is cleared first, then set to TRUE when the sleep timed out and FALSE when it
    // ended by a match, wake, halt or shutdown. Clearing the pattern afterwards stops later output
    // from matching, or setting RECVBLOCK, until a command arms a new one.
    shell_unsetenv("SCR_TIMEOUT");
    int woken = script_sleep(static_cast<unsigned>(ticks));
    SetTimeout(!woken);
    ScriptSetPattern(nullptr);
}

bool Is(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// ---- SEND ---------------------------------------------------------------

int WriteBytes(const std::string& bytes, bool whole, int delayMs) {
    // Empty input counts as success without writing. In whole mode there is one write, which
    // succeeds when BackendWrite returns a positive value. Otherwise bytes go one at a time with
    // the delay after each, stopping at the first failed write.
    if (bytes.empty()) return 1;
    if (whole) return BackendWrite(bytes.data(), bytes.size()) > 0;
    for (char c : bytes) {
        if (BackendWrite(&c, 1) <= 0) return 0;
        if (delayMs > 0) hiresSleep(static_cast<unsigned>(delayMs));
    }
    return 1;
}

// ---- REGEX --------------------------------------------------------------

std::string RegexLiteral(const char* text, bool extended) {
    // Backslash-escapes the characters special in the chosen syntax so the text matches literally.
    // In extended syntax "a+b" becomes "a\+b"; in basic syntax '+' is left as it is.
    const char* special = extended ? ".[]{}()\\*+?^$|" : ".[]\\*^$";
    std::string out;
    for (const char* p = text; *p; p++) {
        if (std::strchr(special, *p)) out += '\\';
        out += *p;
    }
    return out;
}

// Removes REGEX and the RM_n, RS_n and RE_n variables from n = 1 upward, stopping at the first n
// with neither RM_n nor RS_n set. cmd_regex sets RS_n for every slot of a match, so the run covers
// all of one earlier result.
void RegexCleanup() {
    shell_unsetenv("REGEX");
    char name[32];
    for (int n = 1;; n++) {
        std::snprintf(name, sizeof name, "RM_%d", n);
        bool rm = shell_getenv(name).has_value();
        std::snprintf(name, sizeof name, "RS_%d", n);
        bool rs = shell_getenv(name).has_value();
        if (!rm && !rs) break;
        for (const char* fmt : {"RM_%d", "RS_%d", "RE_%d"}) {
            std::snprintf(name, sizeof name, fmt, n);
            shell_unsetenv(name);
        }
    }
}

// ---- STRING -------------------------------------------------------------

std::optional<long> Number(const char* arg) {
    if (!arg) return std::nullopt;
    auto v = ParseSigned(arg);
    if (!v) return std::nullopt;
    return *v;
}

// ---- tables ---------------------------------------------------------------

const CmdEntry kCommands[] = {
    {"AUXCOM", cmd_auxcom}, {"CATCH", cmd_catch},   {"COMPORT", cmd_comport}, {"CONNECT", cmd_connect},
    {"ECHO", cmd_echo},     {"LOG", cmd_log},       {"MONCMD", cmd_moncmd}, {"RECV", cmd_recv},       {"REGEX", cmd_regex},
    {"SEND", cmd_send},     {"STRING", cmd_string},
};

}  // namespace

// Every kCommands entry is installed. Lookups by ScriptCmdsFind use the same table.
void ScriptCmdsInit() {
    for (const auto& c : kCommands) ScriptSetHandler(c.name, c.handler);
    CatchInstallHooks();
    bool haveCatchItem = false;
    // Scanning the command table keeps a repeated init from registering a second Catch item.
    for (const auto& e : CommandTable()) haveCatchItem |= e.id == CMD_CATCH_SETUP;
    if (!haveCatchItem)
        CommandRegister({CMD_CATCH_SETUP, "&Scripts", "&Catch...", [] { ui().ShowDialog("Catch Script Setup..."); }});
    // The block starts with wrapping on, at the remembered size of 256 unless blkinit has changed
    // it.
    recvBlockInit(g_recvBlockSize, false);
}

// A case-insensitive search of kCommands only; names not in it give nullptr.
ScriptCmdHandler ScriptCmdsFind(const char* name) {
    for (const auto& c : kCommands)
        if (Is(c.name, name)) return c.handler;
    return nullptr;
}

void ScriptTimeRefSet(uint64_t tickMs) { g_timeRef = tickMs; }
uint64_t ScriptTimeRef() { return g_timeRef; }

// The index follows the names' order, so NONE is 0 and SPACE is 4. CONNECT stores it in
// g_cfg.PARITY.
std::optional<int> ParseParity(const char* text) {
    const char* names[] = {"NONE", "ODD", "EVEN", "MARK", "SPACE"};
    for (int i = 0; i < 5; i++)
        if (Is(text, names[i])) return i;
    return std::nullopt;
}

// "1" maps to 0, "1.5" to 1 and "2" to 2; CONNECT stores this index in g_cfg.STOPBITS.
std::optional<int> ParseStopBits(const char* text) {
    const char* names[] = {"1", "1.5", "2"};
    for (int i = 0; i < 3; i++)
        if (Is(text, names[i])) return i;
    return std::nullopt;
}

// Returns the flow-control bits; NONE is 0, which CONNECT stores as 0x08.
std::optional<int> ParseFlow(const char* text) {
    struct {
        const char* name;
        int bits;
    } flows[] = {{"NONE", 0}, {"DTRDSR", 0x01}, {"RTSCTS", 0x02}, {"XONXOFF", 0x04}};
    for (const auto& f : flows)
        if (Is(text, f.name)) return f.bits;
    return std::nullopt;
}

// Needs an even number of digits, each pair high digit first, so "0a41" gives the bytes 0x0A and
// 0x41. An odd count or a negative HexDigit result gives nullopt; an empty string gives empty
// bytes.
std::optional<std::string> HexToBytes(const std::string& hex) {
    if (hex.size() % 2) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

// An unknown checksum name is rejected before anything else. Hex mode sends the decoded bytes plus
// the checksum bytes, with no line end. Text mode expands escapes into a kSendMax buffer and
// appends eol; the checksum is appended only in hex mode. With no argument in text mode, only the
// line end is sent.
int SendBuildBytes(const char* arg, bool hex, const char* eol, const char* csumName, std::string& out) {
    out.clear();
    ChecksumType csum = ChecksumType::None;
    if (csumName) {
        auto t = ChecksumByName(csumName);
        if (!t) return CmdParamError;
        csum = *t;
    }
    if (hex) {
        if (!arg) return CmdParamError;
        auto bytes = HexToBytes(arg);
        if (!bytes || bytes->size() > kSendMax) return CmdParamError;
        out = *bytes;
        auto sum = ChecksumBytes(csum, reinterpret_cast<const uint8_t*>(out.data()), out.size());
        out.append(sum.begin(), sum.end());
        return 0;
    }
    if (arg) {
        char buf[kSendMax];
        // A negative count from ExpandEscapes rejects the argument.
        int n = ExpandEscapes(arg, std::strlen(arg), buf, sizeof buf);
        if (n < 0) return CmdParamError;
        out.assign(buf, n);
    }
    out += eol;
    return 0;
}

int cmd_send(int argc, char** argv) {
    bool noEol = false, crlf = false, noWait = false, whole = false, noteTime = false, hex = false;
    const char* prompt = nullptr;
    const char* limit = nullptr;
    const char* csum = nullptr;
    int delay = -1;
    // The options: c no line end, C checksum name, d per-character delay in ms, n no wait, p
    // prompt, q write whole, r CRLF, t limit in seconds, T note the time, x hex payload.
    for (int opt; (opt = script_getopt(argc, argv, "cC:d:np:qrt:Tx")) != -1;) {
        switch (opt) {
        case 'c': noEol = true; break;
        case 'C': csum = script_optarg; break;
        case 'd': {
            auto v = ParseUnsigned(script_optarg);
            if (!v) return CmdParamError;
            delay = static_cast<int>(*v);
            break;
        }
        case 'n': noWait = true; break;
        case 'p': prompt = script_optarg; break;
        case 'q': whole = true; break;
        case 'r': crlf = true; break;
        case 't': limit = script_optarg; break;
        case 'T': noteTime = true; break;
        case 'x': hex = true; break;
        default: return CmdParamError;
        }
    }
    int nargs = argc - script_optind;
    if (nargs > 1) return CmdArgCount;
    auto ticks = SecondsToTicks(limit);
    if (!ticks) return CmdParamError;

    // The pattern is armed before writing, so a reply that arrives during the write can already
    // match.
    if (!noWait) {
        if (prompt) {
            ScriptSetPattern(std::string(prompt).substr(0, kPromptMax).c_str());
        } else {
            auto p = shell_getenv("PROMPT");
            if (!p || p->empty()) {
                script_error("PROMPT shell variable must be set");
                return -1;
            }
            ScriptSetPattern(p->substr(0, kPromptMax).c_str());
        }
    }

    std::string bytes;
    // The default line end is CR, -r makes it CRLF, and -c drops it even when -r is given.
    const char* eol = noEol ? "" : crlf ? "\r\n" : "\r";
    int rc = SendBuildBytes(nargs ? argv[script_optind] : nullptr, hex, eol, csum, bytes);
    if (rc) return rc;
    // argv[script_optind] exists here, because hex mode without an argument has already returned
    // an error.
    if (hex) TracePrintf(TRC_SCRIPT, "<%s> len=%d", argv[script_optind], static_cast<int>(bytes.size()));

    if (noteTime) ScriptTimeRefSet(ClockTickMs());
    ExpectMarkNow();   // the answer to this line is what EXPECT reads next
    // -d overrides the configured per-character delay, and -d 0 writes without gaps. A positive -d
    // is also slept once more after the write.
    int perChar = delay >= 0 ? delay : g_cfg.DELAY_BETWEEN_CHARS;
    if (!WriteBytes(bytes, whole, perChar)) return -1;
    if (delay > 0) hiresSleep(static_cast<unsigned>(delay));
    TracePrintf(TRC_ALWAYS, "cpwstat=TRUE");

    // Without -t the ticks are 0, so the wait has no limit.
    if (!noWait) WaitPrompt(*ticks);
    return 0;
}

// Format 'a' gives hex. Format 'A' turns CR into 'C' and LF into 'L' and keeps NUL as it is, so
// "\r\n" becomes "CL". Any other format turns NUL into "<0>".
std::string RecvBlockFormat(const std::string& raw, char format) {
    std::string out;
    char hex[3];
    for (char c : raw) {
        if (format == 'a') {
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
            out += hex;
        } else if (format == 'A' && c == '\r') {
            out += 'C';
        } else if (format == 'A' && c == '\n') {
            out += 'L';
        } else if (format != 'A' && c == 0) {
            out += "<0>";
        } else {
            out += c;
        }
    }
    return out;
}

int cmd_recv(int argc, char** argv) {
    bool hexOut = false, crlfOut = false, copy = false, empty = false, noWrap = false;
    bool hexPattern = false, countMode = false;
    const char* limit = nullptr;
    // The options: a hex output, A CR/LF letters, c copy on match, C copy and empty, n no wrap
    // (for blkinit), t limit, x hex pattern, X byte count.
    for (int opt; (opt = script_getopt(argc, argv, "aAcCnt:xX")) != -1;) {
        switch (opt) {
        case 'a': hexOut = true; break;
        case 'A': crlfOut = true; break;
        case 'c': copy = true; break;
        case 'C': copy = empty = true; break;
        case 'n': noWrap = true; break;
        case 't': limit = script_optarg; break;
        case 'x': hexPattern = true; break;
        case 'X': countMode = true; break;
        default: return CmdParamError;
        }
    }
    int nargs = argc - script_optind;
    if (nargs < 1) return CmdArgCount;
    char** args = argv + script_optind;
    auto ticks = SecondsToTicks(limit);
    if (!ticks) return CmdParamError;

    if (Is(args[0], "blkinit")) {
        if (nargs > 2) return CmdArgCount;
        if (nargs == 2) {
            auto size = ParseUnsigned(args[1]);
            // The block becomes RECVBLOCK, so it stays a size a variable can hold.
            if (!size || *size < 1 || *size > (1u << 20)) return CmdParamError;
            g_recvBlockSize = static_cast<int>(*size);
        }
        // -n decides wrapping. RECVBLOCK and RECVBLKTOT are cleared along with the block.
        recvBlockInit(g_recvBlockSize, noWrap);
        shell_unsetenv("RECVBLOCK");
        shell_unsetenv("RECVBLKTOT");
        return 0;
    }
    if (Is(args[0], "idleline")) {
        if (nargs != 2) return CmdArgCount;
        auto quiet = ParseUnsigned(args[1]);
        if (!quiet) return CmdParamError;
        shell_unsetenv("SCR_TIMEOUT");
        // The -t limit in ticks becomes milliseconds, so -t 5 gives 5000 ms. Without -t the limit
        // is 0, and script_wait_quiet then allows one quiet period.
        int quietReached = script_wait_quiet(*quiet, static_cast<unsigned>(*ticks) * 10);
        SetTimeout(!quietReached);
        return 0;
    }
    if (Is(args[0], "blkcpy")) {
        if (nargs > 2) return CmdArgCount;
        std::string raw;
        recvBlockRead(raw);
        // -a takes precedence over -A.
        std::string text = RecvBlockFormat(raw, hexOut ? 'a' : crlfOut ? 'A' : 0);
        if (nargs == 2) {
            // With a path, the formatted text is written there, truncating the file, and RECVBLOCK
            // is left untouched.
            std::ofstream f(args[1], std::ios::binary | std::ios::trunc);
            if (!f || !f.write(text.data(), static_cast<std::streamsize>(text.size()))) {
                script_error("RECV: can't write '%s'", args[1]);
                return -1;
            }
            return 0;
        }
        shell_setenv("RECVBLOCK", text.c_str());
        // RECVBLKTOT is the raw byte count, not the length of the formatted text.
        shell_sprintf("RECVBLKTOT", "%d", static_cast<int>(raw.size()));
        return 0;
    }

    if (nargs != 1) return CmdArgCount;
    // Flags for this wait only: 1 copies the block on a match, 2 copies it as hex, 4 empties it
    // after the copy. They go back to 0 after the wait, so later matches armed by SEND copy
    // nothing.
    ScriptSetRecvFlags((copy ? 1 : 0) | (hexOut ? 2 : 0) | (empty ? 4 : 0));
    if (hexPattern) {
        // Exactly these bytes, NULs included.
        auto bytes = HexToBytes(args[0]);
        if (!bytes || bytes->empty() || bytes->size() > kPromptMax) {
            script_error("RECV: invalid hex pattern '%s'", args[0]);
            return -1;
        }
        // A hex pattern runs in count mode, so there is no '.' wildcard and NUL bytes can match.
        ScriptSetPatternCount(*bytes, static_cast<int>(bytes->size()));
    } else if (countMode) {
        auto n = ParseUnsigned(args[0]);
        if (!n || *n < 1 || *n > 0x7fffffff) return CmdParamError;
        // -X waits for N received bytes through the empty count pattern.
        ScriptSetPatternCount("", static_cast<int>(*n));
    } else {
        ScriptSetPattern(std::string(args[0]).substr(0, kPromptMax).c_str());
    }
    // RECVBLOCK is cleared first, so any value present after the wait comes from this command's
    // match.
    shell_unsetenv("RECVBLOCK");
    WaitPrompt(*ticks);
    ScriptSetRecvFlags(0);
    return 0;
}

int cmd_catch(int argc, char** argv) {
    CatchConfig cfg;
    bool noScript = false;
    // The options: a async, f escape quotes, h do not stop running scripts, n no script argument.
    for (int opt; (opt = script_getopt(argc, argv, "afhn")) != -1;) {
        switch (opt) {
        case 'a': cfg.async = true; break;
        case 'f': cfg.escapeQuotes = true; break;
        case 'h': cfg.stopRunning = false; break;
        case 'n': noScript = true; break;
        default: return CmdParamError;
        }
    }
    int nargs = argc - script_optind;
    char** args = argv + script_optind;
    if (nargs < 1) return CmdArgCount;
    // A single argument without -n is a keyword; any other single word is an argument-count error.
    if (nargs == 1 && !noScript) {
        if (Is(args[0], "tagon")) CatchSetTagging(true);
        else if (Is(args[0], "tagoff")) CatchSetTagging(false);
        else if (Is(args[0], "off")) CatchClear();
        else if (Is(args[0], "show")) {
            std::string text = CatchShowText();
            if (!text.empty()) console_printf("%s", text.c_str());
        } else return CmdArgCount;
        return 0;
    }
    // Without -n, the last argument is the script, and the ones before it are the strings to
    // catch.
    int nstrings = noScript ? nargs : nargs - 1;
    for (int i = 0; i < nstrings; i++) {
        if (std::strlen(args[i]) > kCatchMaxText) {
            OxelMessageBox("String too long", "%s (max size = %d bytes)", args[i], 256);
            return -1;
        }
        cfg.strings.push_back(args[i]);
    }
    if (!noScript) {
        // The script must resolve and exist. On failure any catch already set is cleared too.
        auto path = CatchResolveScript(args[nargs - 1]);
        struct stat st{};
        if (!path || stat(path->c_str(), &st) != 0) {
            OxelMessageBox("File open error", "%s: not found", path ? path->c_str() : args[nargs - 1]);
            CatchClear();
            return -1;
        }
        cfg.script = *path;
    }
    CatchSet(cfg);
    return 0;
}

int cmd_regex(int argc, char** argv) {
    int cflags = REG_EXTENDED;
    bool literal = false, verbose = false;
    // The options: b basic syntax (extended is the default), c clean up, i ignore case, n literal
    // pattern, v verbose. -c returns at once and ignores the rest of the line.
    for (int opt; (opt = script_getopt(argc, argv, "bcinv")) != -1;) {
        switch (opt) {
        case 'b': cflags &= ~REG_EXTENDED; break;
        case 'c': RegexCleanup(); return 0;
        case 'i': cflags |= REG_ICASE; break;
        case 'n': literal = true; break;
        case 'v': verbose = true; break;
        default: return CmdParamError;
        }
    }
    if (argc - script_optind != 2) return CmdArgCount;
    const char* pattern = argv[script_optind];
    const char* text = argv[script_optind + 1];
    if (verbose) console_printf("Pattern: <%s>\r\nString : <%s>\r\n", pattern, text);
    std::string pat = literal ? RegexLiteral(pattern, cflags & REG_EXTENDED) : pattern;

    regex_t re;
    char msg[129];
    int rc = regcomp(&re, pat.c_str(), cflags);
    if (rc) {
        regerror(rc, &re, msg, sizeof msg);
        script_error("regcomp: %s\n", msg);
        return -1;
    }
    // There is room for the whole match plus one slot per subexpression.
    std::vector<regmatch_t> m(re.re_nsub + 1);
    rc = regexec(&re, text, m.size(), m.data(), 0);
    if (rc == REG_NOMATCH) {
        regfree(&re);
        // On no match only REGEX changes; RM_, RS_ and RE_ values from earlier matches stay until
        // REGEX -c.
        shell_setenv("REGEX", "REGEX_NO_MATCH");
        return 0;
    }
    if (rc) {
        regerror(rc, &re, msg, sizeof msg);
        regfree(&re);
        script_error("regexec: %s\n", msg);
        return -1;
    }
    regfree(&re);
    // REGEX holds the slot count, and RM_1 is the whole match. Example: "(a)(b)?" on "a" gives
    // REGEX=3, RM_1 and RM_2 "a", RS_3 and RE_3 -1, and RM_3 unset. An empty match also leaves its
    // RM_n unset.
    shell_sprintf("REGEX", "%d", static_cast<int>(m.size()));
    char name[32];
    for (size_t i = 0; i < m.size(); i++) {
        int n = static_cast<int>(i) + 1;
        int so = static_cast<int>(m[i].rm_so), eo = static_cast<int>(m[i].rm_eo);
        int len = so >= 0 ? eo - so : 0;
        std::snprintf(name, sizeof name, "RM_%d", n);
        if (len > 0) shell_setenv(name, std::string(text + so, len).c_str());
        else shell_unsetenv(name);
        std::snprintf(name, sizeof name, "RS_%d", n);
        shell_sprintf(name, "%d", so);
        std::snprintf(name, sizeof name, "RE_%d", n);
        shell_sprintf(name, "%d", so >= 0 ? eo : -1);
        TracePrintf(TRC_SCRIPT, "%d[%d,%d] = %.*s", n, so, so >= 0 ? eo : -1, len, so >= 0 ? text + so : "");
    }
    return 0;
}

// result stays empty when an operation yields nothing, which leaves STRING unset. Unknown
// operations return CmdParamError.
int StringOperation(const char* op, const std::string& text, const char* arg, bool hexInput,
                    std::optional<std::string>& result) {
    result.reset();
    auto needArg = [&] { return arg != nullptr; };
    // precut drops the first n characters and postcut the last n, so "abcdef" gives "cdef" and
    // "abcd" for n 2. An n of at least the length gives no result.
    if (Is(op, "precut") || Is(op, "postcut")) {
        if (!needArg()) return CmdArgCount;
        auto n = Number(arg);
        if (!n || *n < 0) return CmdParamError;
        size_t k = static_cast<size_t>(*n);
        if (k >= text.size()) return 0;
        result = Is(op, "precut") ? text.substr(k) : text.substr(0, text.size() - k);
        return 0;
    }
    if (Is(op, "toupper") || Is(op, "tolower")) {
        std::string s = text;
        for (char& c : s)
            c = static_cast<char>(Is(op, "toupper") ? std::toupper(static_cast<unsigned char>(c))
                                                    : std::tolower(static_cast<unsigned char>(c)));
        result = s;
        return 0;
    }
    if (Is(op, "length")) {
        result = std::to_string(text.size());
        return 0;
    }
    if (Is(op, "firstchar") || Is(op, "lastchar")) {
        if (!text.empty()) result = std::string(1, Is(op, "firstchar") ? text.front() : text.back());
        return 0;
    }
    // This searches for text inside the third argument and gives the offset or "NULL". With text
    // "cd" and argument "abcdef" the result is 2.
    if (Is(op, "strstr")) {
        if (!needArg()) return CmdArgCount;
        auto pos = std::string(arg).find(text);
        result = pos == std::string::npos ? "NULL" : std::to_string(pos);
        return 0;
    }
    // Tokens are separated by spaces, tabs, CR and LF and counted from 1. In "  a bb c", token 2
    // is "bb"; an n out of range gives no result.
    if (Is(op, "token")) {
        if (!needArg()) return CmdArgCount;
        auto n = Number(arg);
        if (!n) return CmdParamError;
        long i = 0;
        for (size_t p = 0; p < text.size();) {
            p = text.find_first_not_of(" \t\r\n", p);
            if (p == std::string::npos) break;
            size_t e = text.find_first_of(" \t\r\n", p);
            if (e == std::string::npos) e = text.size();
            if (++i == *n) {
                result = text.substr(p, e - p);
                break;
            }
            p = e;
        }
        return 0;
    }
    // Any other operation name is tried as a checksum type. With -a the text is first decoded from
    // hex.
    if (auto type = ChecksumByName(op)) {
        std::string bytes = text;
        if (hexInput) {
            auto b = HexToBytes(text);
            if (!b) return CmdParamError;
            bytes = *b;
        }
        std::string hex = ChecksumHex(*type, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        if (!hex.empty()) result = hex;
        return 0;
    }
    return CmdParamError;
}

int cmd_string(int argc, char** argv) {
    bool hexInput = false, verbose = false;
    for (int opt; (opt = script_getopt(argc, argv, "av")) != -1;) {
        switch (opt) {
        case 'a': hexInput = true; break;
        case 'v': verbose = true; break;
        default: return CmdParamError;
        }
    }
    int nargs = argc - script_optind;
    if (nargs < 2) return CmdArgCount;
    char** args = argv + script_optind;
    if (verbose) console_printf("command = '%s', string = '%s'\r\n", args[0], args[1]);
    // STRING is cleared first so an empty result leaves it unset.
    shell_unsetenv("STRING");
    std::optional<std::string> result;
    int rc = StringOperation(args[0], args[1], nargs > 2 ? args[2] : nullptr, hexInput, result);
    if (rc) return rc;
    if (result) shell_setenv("STRING", result->c_str());
    return 0;
}

// Cuts the text at the first "\c" and reports that the line end should be dropped. A "\\" pair is
// skipped whole, so its second backslash cannot start a "\c". "abc\cdef" gives "abc" with no line
// end.
std::string EchoEscapes(const std::string& in, bool* stopHere) {
    *stopHere = false;
    size_t cut = in.size();
    for (size_t i = 0; i + 1 < in.size(); i++) {
        if (in[i] != '\\') continue;
        if (in[i + 1] == '\\') {
            i++;
        } else if (in[i + 1] == 'c') {
            cut = i;
            *stopHere = true;
            break;
        }
    }
    return ExpandEscapes(in.substr(0, cut));
}

// Inserts the separator every `every` characters. For "abcde", 2 and "-": after-mode gives
// "ab-cd-e", since a short last chunk gets none; before-mode gives "-ab-cd-e".
std::string EchoSpacing(const std::string& in, int every, const std::string& insert, bool before) {
    if (every <= 0) return in;
    std::string out;
    for (size_t i = 0; i < in.size(); i += static_cast<size_t>(every)) {
        std::string chunk = in.substr(i, static_cast<size_t>(every));
        if (before) out += insert + chunk;
        else out += chunk + (chunk.size() == static_cast<size_t>(every) ? insert : "");
    }
    return out;
}

// Pads by half the spare width, so 10 characters in 80 columns get 35 spaces. Text at least as
// wide as the columns is unchanged.
std::string EchoCentre(const std::string& in, int cols) {
    int pad = (cols - static_cast<int>(in.size())) / 2;
    return pad > 0 ? std::string(static_cast<size_t>(pad), ' ') + in : in;
}

int cmd_echo(int argc, char** argv) {
    bool banner = false, centre = false, raw = false, before = false, trace = false;
    std::string insert = " ";
    int every = 0;
    // The options: b banner, c centre, d separator text, i raw (no escapes), p separator before
    // each chunk, s chunk size, t to trace.
    for (int opt; (opt = script_getopt(argc, argv, "bcd:ips:t")) != -1;) {
        switch (opt) {
        case 'b': banner = true; break;
        case 'c': centre = true; break;
        case 'd': insert = script_optarg; break;
        case 'i': raw = true; break;
        case 'p': before = true; break;
        case 's': {
            auto v = ParseUnsigned(script_optarg);
            if (!v) return CmdParamError;
            every = static_cast<int>(*v);
            break;
        }
        case 't': trace = true; break;
        default: return CmdParamError;
        }
    }
    if (banner && trace) {
        script_error("ECHO: Can't banner to systrace.");
        return -1;
    }
    std::string text;
    for (int i = script_optind; i < argc; i++) {
        if (i > script_optind) text += ' ';
        text += argv[i];
    }
    bool stopHere = false;
    // With -i, backslashes stay as typed and "\c" has no effect.
    if (!raw) text = EchoEscapes(text, &stopHere);
    text = EchoSpacing(text, every, insert, before);
    // A configured width of 0 or less falls back to 80 columns.
    int cols = g_cfg.CONSOLE_COLS > 0 ? g_cfg.CONSOLE_COLS : 80;
    if (banner) {
        // Each banner line has room for cols / kBannerCellWidth characters.
        for (auto& line : BannerLines(text, cols / kBannerCellWidth)) {
            std::string l = centre ? EchoCentre(line, cols) : line;
            console_printf("%s\r\n", l.c_str());
        }
        return 0;
    }
    if (centre) text = EchoCentre(text, cols);
    const char* eol = stopHere ? "" : "\r\n";
    // The cut counts the line end: with CRLF, text keeps at most 508 of the 510 characters.
    if (text.size() + std::strlen(eol) > kEchoMax) text.resize(kEchoMax - std::strlen(eol));
    if (trace) {
        // The trace is made visible if hidden, so the echoed text can be seen.
        if (!g_cfg.TRACE_VISIBLE) TraceToggleVisible();
        TracePrintf(TRC_ALWAYS, "%s", text.c_str());
        return 0;
    }
    console_printf("%s%s", text.c_str(), eol);
    return 0;
}

namespace {

bool IsNumber(const char* s) { return ParseUnsigned(s).has_value(); }

std::string JoinArgs(int n, char** args) {
    std::string out;
    for (int i = 0; i < n; i++) {
        if (i) out += ' ';
        out += args[i];
    }
    return out;
}

}  // namespace

// With no arguments, BAUDRATE is always set, while COMPORT gets the port number only when the COM
// backend is connected, else "NONE".
int cmd_comport(int argc, char** argv) {
    if (script_getopt(argc, argv, "") != -1) return CmdParamError;  // COMPORT takes no options
    int nargs = argc - script_optind;
    char** args = argv + script_optind;
    if (nargs == 0) {
        shell_sprintf("BAUDRATE", "%d", g_cfg.BAUDRATE.get());
        if (g_cfg.BACKEND.get() == BACKEND_COM && ComConnected()) {
            shell_sprintf("COMPORT", "%d", g_cfg.COMPORT.get());
            console_printf("Com port %d running at %d baud\r\n", g_cfg.COMPORT.get(), g_cfg.BAUDRATE.get());
        } else {
            shell_setenv("COMPORT", "NONE");
            console_printf("Com port disconnected\r\n");
        }
        return 0;
    }
    const char* op = args[0];
    // DBC sets the per-character delay, 0 to 60000 ms, that SEND uses when it has no -d.
    if (Is(op, "DBC")) {
        if (nargs != 2) return CmdArgCount;
        auto ms = ParseUnsigned(args[1]);
        if (!ms || *ms > 60000) return CmdParamError;
        g_cfg.DELAY_BETWEEN_CHARS = static_cast<int32_t>(*ms);
        return 0;
    }
    // Accepts both "COMPORT 9600" and "COMPORT BAUDRATE 9600"; the argument count must fit the
    // form used.
    if (IsNumber(op) || Is(op, "BAUDRATE")) {
        const char* rateText = IsNumber(op) ? op : nargs == 2 ? args[1] : nullptr;
        if (!rateText || nargs != (IsNumber(op) ? 1 : 2)) return CmdArgCount;
        auto rate = ParseUnsigned(rateText);
        if (!rate || *rate == 0 || *rate > 0x7fffffff) return CmdParamError;
        return ChangeBaudRate(static_cast<int>(*rate)) ? 0 : -1;
    }
    if (nargs != 1) return CmdArgCount;
    struct {
        const char* name;
        int (*fn)();
    } lines[] = {
        {"BREAK", [] { return SendBreak(); }},       {"DTRSET", [] { return SetDtr(true); }},
        {"DTRCLR", [] { return SetDtr(false); }},    {"DTRTGL", [] { return ToggleDtr(); }},
        {"RTSSET", [] { return SetRts(true); }},     {"RTSCLR", [] { return SetRts(false); }},
        {"RTSTGL", [] { return ToggleRts(); }},
    };
    // Each line operation succeeds when its call returns non-zero.
    for (const auto& l : lines)
        if (Is(op, l.name)) return l.fn() ? 0 : -1;
    return CmdParamError;
}

int cmd_connect(int argc, char** argv) {
    bool verbose = false;
    for (int opt; (opt = script_getopt(argc, argv, "v")) != -1;) {
        if (opt != 'v') return CmdParamError;
        verbose = true;
    }
    int nargs = argc - script_optind;
    char** args = argv + script_optind;
    if (nargs < 1) return CmdArgCount;
    const char* kind = args[0];
    // Every form but close first closes the current connection, writes g_cfg, and reopens; a
    // failed open returns -1.
    if (Is(kind, "close")) {
        if (nargs != 1) return CmdArgCount;
        if (verbose) console_printf("CONNECT: close\r\n");
        return CloseConnection() ? 0 : -1;
    }
    if (Is(kind, "telnet")) {
        if (nargs < 2) return CmdArgCount;
        if (nargs > 3) return CmdArgCount;
        // Telnet defaults to port 23; a third argument must be 1 to 65535.
        uint32_t port = 23;
        if (nargs == 3) {
            auto p = ParseUnsigned(args[2]);
            if (!p || *p < 1 || *p > 65535) return CmdParamError;
            port = *p;
        }
        CloseConnection();
        CFG_SET_STRING(g_cfg.BACKENT_TELNET_SYS, args[1]);
        g_cfg.BACKEND_TELNET_PORT = static_cast<uint16_t>(port);
        g_cfg.BACKEND = BACKEND_TELNET;
        if (verbose) console_printf("CONNECT: telnet %s:%u\r\n", args[1], port);
        return OpenConnection() ? 0 : -1;
    }
    if (Is(kind, "plink")) {
        if (nargs < 2) return CmdArgCount;
        // All arguments after "plink" are joined with single spaces.
        std::string plinkArgs = JoinArgs(nargs - 1, args + 1);
        CloseConnection();
        CFG_SET_STRING(g_cfg.BACKENT_PLINK_ARGS, plinkArgs.c_str());
        g_cfg.BACKEND = BACKEND_PLINK;
        if (verbose) console_printf("CONNECT: plink %s\r\n", plinkArgs.c_str());
        return OpenConnection() ? 0 : -1;
    }
    if (!Is(kind, "comport")) return CmdParamError;
    if (nargs < 3) return CmdArgCount;
    if (nargs > 7) return CmdArgCount;
    int port;
    // NONE stores port 0, and NEXT asks for the port after the configured one. A number can be at
    // most 1026.
    if (Is(args[1], "NONE")) {
        port = 0;
    } else if (Is(args[1], "NEXT")) {
        port = FindNextComPort(g_cfg.COMPORT);
        if (port <= 0) {
            script_error("CONNECT: no next COM port");
            return -1;
        }
    } else {
        auto p = ParseUnsigned(args[1]);
        if (!p || *p > 1026) return CmdParamError;
        port = static_cast<int>(*p);
    }
    auto baud = ParseUnsigned(args[2]);
    if (!baud || *baud == 0 || *baud > 0x7fffffff) return CmdParamError;
    // Omitted fields are still written with these defaults: 8 data bits, NONE and 1 stop bit.
    int dataBits = 8, parity = 0, stopBits = 0, flow = 0;
    if (nargs > 3) {
        auto b = ParseUnsigned(args[3]);
        if (!b || *b < 5 || *b > 8) return CmdParamError;
        dataBits = static_cast<int>(*b);
    }
    if (nargs > 4) {
        auto v = ParseParity(args[4]);
        if (!v) return CmdParamError;
        parity = *v;
    }
    if (nargs > 5) {
        auto v = ParseStopBits(args[5]);
        if (!v) return CmdParamError;
        stopBits = *v;
    }
    if (nargs > 6) {
        auto v = ParseFlow(args[6]);
        if (!v) return CmdParamError;
        flow = *v;
    }
    CloseConnection();
    g_cfg.BACKEND = BACKEND_COM;
    g_cfg.COMPORT = port;
    g_cfg.BAUDRATE = static_cast<int32_t>(*baud);
    g_cfg.BYTESIZE = static_cast<uint8_t>(dataBits);
    g_cfg.PARITY = static_cast<uint8_t>(parity);
    g_cfg.STOPBITS = static_cast<uint8_t>(stopBits);
    // Flow control is written only when given, with NONE stored as 0x08. "CONNECT comport 3 115200
    // 8 EVEN 1 NONE" gives BYTESIZE 8, PARITY 2, STOPBITS 0 and FLOWCTRL 0x08.
    if (nargs > 6) g_cfg.FLOWCTRL = static_cast<uint8_t>(flow ? flow : 0x08);
    if (port) shell_sprintf("COMPORT", "%d", port);
    else shell_setenv("COMPORT", "NONE");
    if (verbose) console_printf("CONNECT: COM%d %d baud\r\n", port, g_cfg.BAUDRATE.get());
    return OpenConnection() ? 0 : -1;
}

int cmd_moncmd(int argc, char** argv) {
    bool print = false, verbose = false;
    // The defaults are port 777 and a 10-second wait, which is passed as seconds × 100, so 1000.
    uint32_t port = 777, seconds = 10;
    for (int opt; (opt = script_getopt(argc, argv, "cp:vw:")) != -1;) {
        switch (opt) {
        case 'c': print = true; break;
        case 'p': {
            auto p = ParseUnsigned(script_optarg);
            if (!p || *p < 1 || *p > 65535) return CmdParamError;
            port = *p;
            break;
        }
        case 'v': verbose = true; break;
        case 'w': {
            auto w = ParseUnsigned(script_optarg);
            if (!w || *w > 86400) return CmdParamError;
            seconds = *w;
            break;
        }
        default: return CmdParamError;
        }
    }
    int nargs = argc - script_optind;
    char** args = argv + script_optind;
    if (nargs < 2) return CmdArgCount;
    // The first argument is the target, and the rest are joined with spaces into the command.
    std::string command = JoinArgs(nargs - 1, args + 1);
    if (verbose) console_printf("MONCMD %s:%u <%s>\r\n", args[0], port, command.c_str());
    return MoncmdExchange(args[0], command.c_str(), static_cast<uint16_t>(port), static_cast<int>(seconds * 100), print);
}
