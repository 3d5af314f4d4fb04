// The flow commands: EXIT, GOTO, GOSUB, RETURN and RUN steer the running
// level; IF tests its condition and runs one of them.
#include "console/screenbuf.h"
#include "platform/report.h"
#include "script/cmdresult.h"
#include "script/eval.h"
#include "script/junit.h"
#include "script/runner.h"
#include "script/scripting.h"
#include "util/cmdline.h"
#include "util/utils.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace scriptrun {

// With no argument only the current level's stop flag is set and the command succeeds even when no
// level runs. ALLSCRIPTS stops every level. OXEL and OXELREMOTE also stop every level and then
// request shutdown with code 2 or 99; only OXEL records a JUnit failure first. Any other word is a
// parameter error.
int ExitCmd(int argc, char** argv) {
    if (argc > 2) return CmdArgCount;
    std::shared_ptr<RunContext> hold;
    if (argc == 1) {
        if (RunContext* c = CurrentLevel(hold)) c->stop = true;
        return 0;
    }
    const char* a = argv[1];
    if (strcasecmp(a, "ALLSCRIPTS") == 0) {
        StopAll();
    } else if (strcasecmp(a, "OXEL") == 0 || strcasecmp(a, "OXELREMOTE") == 0) {
        StopAll();
        if (strcasecmp(a, "OXEL") == 0) JunitFail(JunitOutcome::Failure, "EXIT OXEL");
        RequestShutdown(strcasecmp(a, "OXEL") == 0 ? 2 : 99);
    } else {
        return CmdParamError;
    }
    return 0;
}

// GOTO does not move anything itself: it stores "# label" in the level's jump field for the runner
// to act on. With no running level it does nothing and still returns 0.
int GotoCmd(int argc, char** argv) {
    if (argc != 2) return CmdArgCount;
    if (t_ctx) t_ctx->jump = std::string("# ") + argv[1];
    return 0;
}

// The current pos and line are pushed into slot gosubDepth of the two return stacks, and then the
// command jumps as GOTO does. At kMaxGosub nested calls nothing is pushed and the command fails.
int GosubCmd(int argc, char** argv) {
    if (argc != 2) return CmdArgCount;
    RunContext* c = t_ctx;
    if (!c) return 0;
    if (c->gosubDepth >= kMaxGosub) {
        script_error("GOSUB: Max return-to depth reached");
        return -1;
    }
    c->returnPos[c->gosubDepth] = c->pos;
    c->returnLine[c->gosubDepth] = c->line;
    c->gosubDepth++;
    c->jump = std::string("# ") + argv[1];
    return 0;
}

// RETURN pops the newest slot. pos is restored directly, while the saved line goes to returnTo and
// returned is set for the runner to use. With no level, or an empty stack, it fails.
int ReturnCmd(int argc, char** argv) {
    if (argc != 1) return CmdArgCount;
    RunContext* c = t_ctx;
    if (!c || c->gosubDepth == 0) {
        script_error("RETURN with no GOSUB");
        return -1;
    }
    c->gosubDepth--;
    c->pos = c->returnPos[c->gosubDepth];
    c->returnTo = c->returnLine[c->gosubDepth];
    c->returned = true;
    return 0;
}

int RunCmd(int argc, char** argv) {
    if (argc < 2 || argc > 3) return CmdArgCount;
    // The optional second word is passed on to run_script, nullptr otherwise. run_script's result
    // is ignored here, unlike the RUN action inside IF.
    run_script(argv[1], argc == 3 ? argv[2] : nullptr);
    return 0;
}

// True only for a non-empty s whose every character is a digit, a hex digit when hex is set, or
// one of extra. For example "0x1F" passes ishex, and "1.2.3" passes isfloat because the number of
// dots is not checked.
bool AllOf(const char* s, const char* extra, bool hex) {
    if (!*s) return false;
    for (; *s; s++) {
        unsigned char ch = static_cast<unsigned char>(*s);
        bool ok = std::isdigit(ch) || (hex && std::isxdigit(ch)) || std::strchr(extra, ch);
        if (!ok || !ch) return false;
    }
    return true;
}

bool IsIp(const char* s) {
    size_t n = std::strlen(s);
    if (n < 7 || n > 15) return false;
    int parts = 0;
    const char* p = s;
    while (true) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        int v = 0, digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            v = v * 10 + (*p++ - '0');
            if (++digits > 3) return false;
        }
        if (v > 255) return false;
        parts++;
        if (*p == 0) break;
        if (*p++ != '.') return false;
    }
    return parts == 4;
}

// Exactly 17 characters, with ':' at positions 2, 5, 8, 11 and 14 and hex digits elsewhere. The
// dash form is rejected here, although WolPacket accepts it.
bool IsMac(const char* s) {
    if (std::strlen(s) != 17) return false;
    for (int i = 0; i < 17; i++) {
        unsigned char ch = static_cast<unsigned char>(s[i]);
        if (i % 3 == 2 ? ch != ':' : !std::isxdigit(ch)) return false;
    }
    return true;
}

// An IF action, parsed from the end of the words: its length, or 0.
int ActionLength(const std::vector<std::string>& w, size_t end) {
    // The one-word actions are tested first. So for "a eq b GOTO EXIT" the action is EXIT, the
    // condition becomes four words, and IfCmd rejects the line. "EXIT ALLSCRIPTS" cannot be an
    // action at all.
    if (end >= 1) {
        const char* last = w[end - 1].c_str();
        if (!strcasecmp(last, "EXIT") || !strcasecmp(last, "RETURN") || !strcasecmp(last, "CONTINUE")) return 1;
    }
    if (end >= 2) {
        const char* verb = w[end - 2].c_str();
        if (!strcasecmp(verb, "GOTO") || !strcasecmp(verb, "GOSUB") || !strcasecmp(verb, "RUN")) return 2;
    }
    return 0;
}

// CONTINUE does nothing. RUN calls run_script on the next word and maps false to -1. The other
// verbs get an argv rebuilt from the action words, with the verb as argv[0], and call their
// handler directly. Any nonzero code becomes -1, so CmdArgCount is not passed through.
int RunAction(const std::vector<std::string>& w, size_t at, int len) {
    std::string verb = w[at];
    for (char& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (verb == "CONTINUE") return 0;
    if (verb == "RUN") return run_script(w[at + 1].c_str(), nullptr) ? 0 : -1;
    std::vector<std::string> args(w.begin() + static_cast<long>(at), w.begin() + static_cast<long>(at + len));
    auto argv = ArgvOf(args);
    int argc = static_cast<int>(args.size());
    int rc = verb == "EXIT" ? ExitCmd(argc, argv.data())
             : verb == "RETURN" ? ReturnCmd(argc, argv.data())
             : verb == "GOTO" ? GotoCmd(argc, argv.data())
                              : GosubCmd(argc, argv.data());
    return rc == 0 ? 0 : -1;
}

// The test itself: 1 true, 0 false, negative for a failure code.
int IfTest(const std::vector<std::string>& cond, int base, bool floating) {
    const char* a = cond[0].c_str();
    const char* op = cond[1].c_str();
    // With two words the operator is a unary test on a; with three it compares a and b. contains
    // is a case-sensitive substring test, sec ignores case, and seq and sne compare exactly.
    if (cond.size() == 2) {
        if (!strcasecmp(op, "isdec")) return AllOf(a, "", false);
        if (!strcasecmp(op, "ishex")) return AllOf(a, "xX", true);
        if (!strcasecmp(op, "isfloat")) return AllOf(a, ".", false);
        if (!strcasecmp(op, "isip")) return IsIp(a);
        if (!strcasecmp(op, "ismac")) return IsMac(a);
        return CmdParamError;
    }
    const char* b = cond[2].c_str();
    if (!strcasecmp(op, "contains")) return std::strstr(a, b) != nullptr;
    if (!strcasecmp(op, "sec")) return strcasecmp(a, b) == 0;
    if (!strcasecmp(op, "seq")) return std::strcmp(a, b) == 0;
    if (!strcasecmp(op, "sne")) return std::strcmp(a, b) != 0;
    static const char* const cmp[] = {"gt", "lt", "le", "ge", "eq", "ne"};
    static const char* const bits[] = {"and", "or", "xor"};
    // The bit-wise operators evaluate both sides as 32-bit integers in base, and the test is true
    // when the result is nonzero. For example "6 and 1" gives 0, so it is false.
    for (int i = 0; i < 3; i++)
        if (!strcasecmp(op, bits[i])) {
            if (floating) {
                script_error("Bit-wise operation on float is illegal.");
                return -1;
            }
            uint32_t x = static_cast<uint32_t>(EvalToInt32(a, base));
            uint32_t y = static_cast<uint32_t>(EvalToInt32(b, base));
            return (i == 0 ? x & y : i == 1 ? x | y : x ^ y) != 0;
        }
    for (int i = 0; i < 6; i++)
        if (!strcasecmp(op, cmp[i])) {
            double x, y;
            // With -f, strtod ignores trailing text, so "3abc" compares as 3.
            if (floating) {
                x = std::strtod(a, nullptr);
                y = std::strtod(b, nullptr);
            } else {
                x = EvalToInt32(a, base);
                y = EvalToInt32(b, base);
            }
            switch (i) {
                case 0: return x > y;
                case 1: return x < y;
                case 2: return x <= y;
                case 3: return x >= y;
                case 4: return x == y;
                default: return x != y;
            }
        }
    return CmdParamError;
}

// The words are parsed from the right. First the last action is found; if "else" stands before it,
// that becomes the else branch and the then-action is parsed before the "else". Exactly 2 or 3
// words must remain for the condition. For [x, eq, 5, GOTO, a, ELSE, GOTO, b]: len 2, elseAt 6,
// w[5] is ELSE, the then-action is GOTO a, so thenAt is 3 and the condition is "x eq 5".
int IfCmd(int argc, char** argv) {
    int base = 0;
    bool floating = false, verbose = false;
    int opt;
    while ((opt = script_getopt(argc, argv, "b:fv")) != -1) {
        switch (opt) {
            case 'b': {
                auto b = ParseSigned(script_optarg);
                // The base must be 0 or between 2 and 36.
                if (!b || *b == 1 || *b < 0 || *b > 36) return CmdParamError;
                base = *b;
                break;
            }
            case 'f': floating = true; break;
            case 'v': verbose = true; break;
            default: return CmdParamError;
        }
    }
    std::vector<std::string> w(argv + script_optind, argv + argc);
    size_t end = w.size();
    int len = ActionLength(w, end);
    if (!len) return CmdParamError;
    size_t elseAt = end - static_cast<size_t>(len), thenAt = elseAt;
    int elseLen = 0;
    if (elseAt >= 1 && !strcasecmp(w[elseAt - 1].c_str(), "else")) {
        elseLen = len;
        len = ActionLength(w, elseAt - 1);
        if (!len) return CmdParamError;
        thenAt = elseAt - 1 - static_cast<size_t>(len);
    }
    if (thenAt != 2 && thenAt != 3) return CmdParamError;
    std::vector<std::string> cond(w.begin(), w.begin() + static_cast<long>(thenAt));
    int t = IfTest(cond, base, floating);
    // A negative test result (a parameter error, or a bit-wise operation with -f) is returned
    // before any verbose output.
    if (t < 0) return t;
    if (verbose) console_printf("Test evaluates to: %s", t ? "true" : "false");
    if (t) return RunAction(w, thenAt, len);
    if (elseLen) return RunAction(w, elseAt, elseLen);
    return 0;
}

}  // namespace scriptrun

// These wrappers give other files the same IP and MAC checks that IF uses; WOL calls both.
bool ScriptIsIp(const char* text) { return scriptrun::IsIp(text); }
bool ScriptIsMac(const char* text) { return scriptrun::IsMac(text); }
