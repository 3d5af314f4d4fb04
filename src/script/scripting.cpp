// The script runner: the command table, run levels read from script files,
// single command lines (docmd), Halt and the script-thread entry points.
#include "script/scripting.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "script/cmdresult.h"
#include "util/cmdids.h"
#include "util/commands.h"
#include "console/editor.h"
#include "platform/report.h"
#include "console/screenbuf.h"
#include "util/utils.h"
#include "util/worker.h"
#include "config/configrecord.h"
#include "log/srvrtrace.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "util/cmdline.h"
#include "script/eval.h"
#include "script/expect.h"
#include "script/junit.h"
#include "script/expand.h"
#include "script/bmpview_cmd.h"
#include "script/dialog_cmd.h"
#include "script/file_cmd.h"
#include "script/host_cmds.h"
#include "script/lua_glue.h"
#include "script/runner.h"
#include "script/script_cmds.h"
#include "script/scriptthread.h"
#include "config/shellvar.h"
#include "script/plot_cmd.h"
#include "script/socket_cmd.h"
#include "script/window_cmds.h"

#define OXEL_MODULE "scripting"

namespace scriptrun {

// Created on first call and never destroyed, so every thread and every exit handler reaches the
// same Runner for the whole life of the process.
Runner& R() {
    static Runner* r = new Runner;
    return *r;
}

// The level this thread is running. RunLoop sets it and puts back the previous value on exit, so a
// nested RUN on the same thread returns to its caller's level.
thread_local RunContext* t_ctx = nullptr;
thread_local uint64_t t_expectMark = 0;

// ---- Levels ---------------------------------------------------------------

std::shared_ptr<RunContext> Deepest() {
    // Under mu: the most recently pushed level, or null when no script runs.
    std::lock_guard l(R().mu);
    return R().levels.empty() ? nullptr : R().levels.back();
}

// The level a flow-control command acts on: this thread's own, else the
// deepest running one (a remote EXIT stops the running script).
RunContext* CurrentLevel(std::shared_ptr<RunContext>& hold) {
    if (t_ctx) return t_ctx;
    // hold keeps the level alive while the caller uses the raw pointer, because EndLevel or a
    // forced termination may erase it from levels at any time.
    hold = Deepest();
    return hold.get();
}

// Only sets each level's stop flag; it neither sets halting nor wakes waits, unlike script_halt.
void StopAll() {
    std::lock_guard l(R().mu);
    for (auto& c : R().levels) c->stop = true;
}

void WakeWaits() {
    std::lock_guard l(R().evMu);
    R().ev.notify_all();
}

void MenusRunning() {
    ui().MenuEnable(CMD_SCRIPT_RUN, false);
    ui().MenuEnable(CMD_SCRIPT_HALT, true);
    ui().MenuEnable(CMD_SCRIPT_PAUSE, true);
    ui().StatusRefresh();
}

// Back to idle: called with R().mu held, after the last level went.
void GoIdleLocked() {
    LocalTime now = ClockNow();
    struct tm tm {};
    LocalTimeToTm(now, &tm);
    char stamp[64];
    // SCRIPTSTART gets the local time as month abbreviation, day, year, then "@" and
    // hours:minutes:seconds.
    std::strftime(stamp, sizeof stamp, "%b_%d,%Y@%H:%M:%S", &tm);
    shell_setenv("SCRIPTSTART", stamp);
    ScriptSetPattern(nullptr);
    // Cleared here so that the next run does not start out looking halted.
    R().halting = false;
    ui().MenuEnable(CMD_SCRIPT_RUN, true);
    ui().MenuEnable(CMD_SCRIPT_HALT, false);
    ui().MenuEnable(CMD_SCRIPT_PAUSE, false);
    ui().MenuEnable(CMD_SCRIPT_RESUME, false);
    ui().MenuEnable(CMD_SCRIPT_STEP, false);
    ui().StatusRefresh();
    // Wakes ScriptWaitIdle and the force watch, which both wait on idle under mu.
    R().idle.notify_all();
}

// THISSCRIPTDIR and THISSCRIPTNAME follow the deepest level. R().mu held.
void PublishPathLocked() {
    ShellSetScriptPath(R().levels.empty() ? nullptr : R().levels.back()->path.c_str());
}

// Removes a finished level; a level that forced termination already
// released is left alone.
void EndLevel(const std::shared_ptr<RunContext>& ctx) {
    std::lock_guard l(R().mu);
    // Forced termination bumps the generation and clears levels. A level that returns later from a
    // stuck handler carries the old generation and must leave the new run's levels and idle state
    // untouched.
    if (ctx->generation != R().generation) return;
    auto& lv = R().levels;
    for (auto it = lv.begin(); it != lv.end(); ++it)
        if (it->get() == ctx.get()) {
            lv.erase(it);
            break;
        }
    PublishPathLocked();
    // Idle is entered only when the last level has gone.
    if (lv.empty()) GoIdleLocked();
}

}  // namespace scriptrun

using namespace scriptrun;

namespace {

// Used for names that are in the table but have no handler installed.
int NotAvailable(int, char**) {
    script_error("%s", kNotAvailable);
    return -1;
}

// The names in their documented order; handlers arrive by name.
void BuildNames() {
    static std::once_flag once;
    // Names go in once with null handlers so that the documented order leads the table.
    // ScriptSetHandler fills them in later by name, and any name not listed is appended after
    // them.
    std::call_once(once, [] {
        static const char* const names[] = {
            "AUXCOM", "BEEP", "BACKUP", "BMPVIEW", "CATCH", "CD", "CLS", "COMPORT", "CONFIG",
            "CONNECT", "DIALOG", "ECHO", "EVENT", "EXIT", "FILE", "FKEY", "FSEND", "GOSUB", "GOTO",
            "IF", "LOG", "LUA", "MONCMD", "NEWMON", "AVRLOADER", "RECV", "REGEX", "RETURN", "RUN",
            "SEND", "SENDINPUT", "SET", "SHELLEXEC", "SLEEP", "SOCKET", "SRVRSETUP", "STRING",
            "SYSTEM", "TCP", "TIME", "TITLE", "TFTP", "WOL", "XMODEM",
        };
        std::lock_guard l(R().cmdMu);
        for (const char* n : names) R().table.push_back({n, nullptr});
    });
}

void BuildTable() {
    static std::once_flag once;
    // Only the runner's flow-control commands are installed here. It is also called from docmd,
    // and call_once makes repeat calls free.
    std::call_once(once, [] {
        ScriptSetHandler("EXIT", ExitCmd);
        ScriptSetHandler("GOSUB", GosubCmd);
        ScriptSetHandler("GOTO", GotoCmd);
        ScriptSetHandler("IF", IfCmd);
        ScriptSetHandler("RETURN", ReturnCmd);
        ScriptSetHandler("RUN", RunCmd);
        ScriptSetHandler("SET", SetCmd);
    });
}

// A case-insensitive linear scan. A known name without a handler still counts as found and yields
// NotAvailable. An unknown name gives found false and null, which docmd turns into CmdNotFound.
ScriptCmdHandler FindHandler(const std::string& name, bool* found) {
    std::lock_guard l(R().cmdMu);
    for (const auto& c : R().table)
        if (strcasecmp(c.name.c_str(), name.c_str()) == 0) {
            *found = true;
            return c.handler ? c.handler : NotAvailable;
        }
    *found = false;
    return nullptr;
}

// ---- Reading the script ----------------------------------------------------

void IndexLines(RunContext& c) {
    // Records the offset where each line begins. "A\nB" gives {0,2}, while "A\n" gives only {0},
    // so a trailing newline adds no empty line. Empty text gives an empty index.
    c.lineStart.clear();
    for (size_t p = 0; p < c.text.size();) {
        c.lineStart.push_back(p);
        size_t nl = c.text.find('\n', p);
        p = nl == std::string::npos ? c.text.size() : nl + 1;
    }
}

// The line at an index, without CR and LF.
std::string LineAt(const RunContext& c, size_t index) {
    size_t b = c.lineStart[index];
    // The line ends where the next one starts, or at the end of the text. Every CR and LF in that
    // range is dropped, including a stray CR in the middle of the line.
    size_t e = index + 1 < c.lineStart.size() ? c.lineStart[index + 1] : c.text.size();
    std::string s;
    s.reserve(e - b);
    for (size_t i = b; i < e; i++)
        if (c.text[i] != '\r' && c.text[i] != '\n') s += c.text[i];
    return s;
}

size_t IndexOfOffset(const RunContext& c, size_t pos) {
    // lower_bound finds the first start that is at or after pos. Since SeekAfter always leaves pos
    // on a line start, this is an exact hit: with starts {0,2,5}, pos 2 gives index 1.
    auto it = std::lower_bound(c.lineStart.begin(), c.lineStart.end(), pos);
    return static_cast<size_t>(it - c.lineStart.begin());
}

// Continues after line index (0-based): the next line read is index + 1.
void SeekAfter(RunContext& c, int index) {
    c.line = index + 1;
    size_t next = static_cast<size_t>(index) + 1;
    c.pos = next < c.lineStart.size() ? c.lineStart[next] : c.text.size();
}

// First line that begins with the jump text (so LOOP also finds LOOP2).
int FindJump(RunContext& c, const std::string& target) {
    // Misses are cached as -1 too. The match is a prefix compare at the untrimmed line start.
    // compare clamps at the end of the text, so a short last line simply fails to match.
    auto it = c.tagLines.find(target);
    if (it != c.tagLines.end()) return it->second;
    int found = -1;
    for (size_t i = 0; i < c.lineStart.size() && found < 0; i++) {
        size_t b = c.lineStart[i];
        if (c.text.compare(b, target.size(), target) == 0) found = static_cast<int>(i);
    }
    c.tagLines.emplace(target, found);
    return found;
}

// Start tags: the text from the third character up to the first ":".
int FindStartTag(const RunContext& c, const std::string& tag) {
    // The scan is not cached, and the match is exact, unlike FindJump. With tag LOOP, the line
    // "xxLOOP: ..." has its colon at 6, chars 2..5 are compared, and it matches. A colon before
    // position 2 skips the line.
    for (size_t i = 0; i < c.lineStart.size(); i++) {
        std::string s = LineAt(c, i);
        size_t colon = s.find(':');
        if (colon == std::string::npos || colon < 2) continue;
        if (s.compare(2, colon - 2, tag) == 0) return static_cast<int>(i);
    }
    return -1;
}

// Waits while paused; true when a line may run.
bool WaitWhilePaused(RunContext& c) {
    if (!c.paused) return true;
    // Offers Step while paused.
    ui().MenuEnable(CMD_SCRIPT_STEP, true);
    std::unique_lock l(R().evMu);
    // Rechecks every 300 ms even without a notify. A step is consumed as one line. Shutdown ends
    // the wait, but the result is false only when the level was stopped.
    while (c.paused && !c.step && !c.stop && !R().shutdown)
        R().ev.wait_for(l, std::chrono::milliseconds(300));
    if (c.step) c.step = false;
    return !c.stop;
}

void RunLoop(const std::shared_ptr<RunContext>& ctxp) {
    RunContext& c = *ctxp;
    RunContext* prev = t_ctx;
    // t_ctx must be set before any line runs, because flow-control commands find their level
    // through it.
    t_ctx = &c;
    TracePrintf(TRC_SCRIPT, "BEGIN %s", c.path.c_str());
    c.paused = false;
    c.step = false;
    bool go = true;
    // A Lua script runs as a whole in LuaRunScript, and the line loop is skipped.
    if (c.lua) {
        // A Lua error has printed its own message; it still fails the
        // script. A halt is not a failure, as for a line script.
        if (LuaRunScript(c.path.c_str()) != 0 && !R().halting) R().failures++;
        go = false;
    } else if (!c.startTag.empty()) {
        int at = FindStartTag(c, c.startTag);
        if (at < 0) {
            OxelMessageBox("Script Execution Error", "Start-tag '%s' not found\n", c.startTag.c_str());
            R().failures++;
            go = false;
        } else {
            // Execution begins at the line after the start-tag line.
            SeekAfter(c, at);
        }
    }
    // A Halt that arrived before this level started stops it at once.
    if (go) c.stop = R().halting.load();
    while (go && !c.stop) {
        // Recorded before the wait, so that after a stepped line the Step menu is offered again if
        // the script is still paused.
        bool stepping = c.paused;
        if (!WaitWhilePaused(c)) break;
        if (c.pos >= c.text.size()) break;
        size_t index = IndexOfOffset(c, c.pos);
        std::string raw = LineAt(c, index);
        // The position is advanced before the command runs, so a jump or return set by the handler
        // overrides it. c.line is now the number of raw.
        SeekAfter(c, static_cast<int>(index));
        if (raw.size() > kMaxScriptLine) {
            OxelMessageBox("Script Execution Error", "Script: %s\n\nLine %d\n\nError: line too long\n",
                           c.name.c_str(), c.line);
            R().failures++;
            c.gosubDepth = 0;
            break;
        }
        size_t first = raw.find_first_not_of(" \t");
        // Blank lines and lines whose first non-blank character is "#" are skipped without
        // tracing.
        if (first == std::string::npos || raw[first] == '#') continue;
        // Cleared so that only this line's command can request a jump.
        c.jump.reset();
        if (R().debug) {
            int a = OxelMessageBoxStyle(MB_YESNOCANCEL, ("SCRIPT_DEBUG: " + c.name).c_str(), "Line %d: %s",
                                        c.line, raw.c_str());
            // In debug mode, Cancel ends the level, No skips the line and Yes runs it.
            if (a == IDCANCEL) break;
            if (a == IDNO) continue;
        }
        int rc = script_exec_line(raw.c_str() + first, c.line, &c);
        if (stepping && c.paused) ui().MenuEnable(CMD_SCRIPT_STEP, true);
        // A failing line has already been reported, and the level stopped, by script_exec_line.
        if (rc != 0) break;
        if (c.returned) {
            // RETURN leaves returned and returnTo set; only the line number is restored here.
            c.line = c.returnTo;
            c.returned = false;
        }
        if (c.stop) {
            c.gosubDepth = 0;
            break;
        }
        // A jump is resolved after its line ran. An unknown tag counts a failure and ends the
        // level.
        if (c.jump) {
            int at = FindJump(c, *c.jump);
            if (at < 0) {
                OxelMessageBox("Script Execution Error", "Tag '%s' not found\n", c.jump->c_str() + 2);
                R().failures++;
                c.jump.reset();
                break;
            }
            SeekAfter(c, at);
            c.jump.reset();
        }
    }
    // The error and stop paths zero gosubDepth. The warning therefore comes when GOSUB frames are
    // still open on the other exits, such as running out of lines or an unknown tag.
    if (c.gosubDepth != 0) OxelMessageBox("Script Error", "Warning: missing return.\n");
    TracePrintf(TRC_SCRIPT, "END %s", c.path.c_str());
    // t_ctx is restored before EndLevel, which may erase this level.
    t_ctx = prev;
    EndLevel(ctxp);
}

void ForceWatchStop();

// After Halt, a level that is still running after 4000 ms is released:
// its waits have ended, but a handler may be stuck outside them.
void ForceWatch(uint64_t generation) {
    // A watch that ended on its own is still to be joined: at the latest when
    // the process exits.
    static const bool joinAtExit = (std::atexit(ForceWatchStop), true);
    (void)joinAtExit;
    std::lock_guard f(R().forceMu);
    // A watch already running for this same generation is kept.
    if (R().forceWatch.Running() && R().forceGen == generation) return;
    // A watch left from an earlier run ends once its generation has gone.
    R().forceWatch.Stop(kForceWatchStopMs);
    R().forceGen = generation;
    // Any earlier watch is stopped above, waiting up to kForceWatchStopMs, before the new one
    // starts.
    R().forceWatch.Start(
        [generation](const std::atomic<bool>& stop) {
            std::unique_lock l(R().mu);
            // Waits with mu held for up to kForcedHaltMs. It ends early when asked to stop, when
            // the levels empty, or when a newer generation exists. In any of those cases nothing
            // is forced.
            bool idle = R().idle.wait_for(l, std::chrono::milliseconds(kForcedHaltMs), [&] {
                return stop.load() || R().levels.empty() || R().generation != generation;
            });
            if (idle) return;
            TracePrintf(TRC_ALWAYS, "Forced script termination");
            ScriptThreadAbandon();
            for (auto& c : R().levels) c->stop = true;
            // The levels are dropped, and the generation is bumped so that EndLevel from a stuck
            // level does nothing later.
            R().levels.clear();
            R().generation++;
            PublishPathLocked();
            GoIdleLocked();
        },
        [] {
            // Taking mu before notifying keeps the wake from being lost between the predicate
            // check and the wait.
            std::lock_guard w(R().mu);
            R().idle.notify_all();
        });
}

void ForceWatchStop() {
    std::lock_guard f(R().forceMu);
    R().forceWatch.Stop(kForceWatchStopMs);
}

int RunLevel(const std::shared_ptr<RunContext>& ctx) {
    bool first = false, tooDeep = false;
    {
        std::lock_guard l(R().mu);
        tooDeep = static_cast<int>(R().levels.size()) >= kMaxRunDepth;
        if (!tooDeep) {
            first = R().levels.empty();
            // Only the first level resets halting, so a Halt issued to an earlier run does not
            // stop a new one.
            if (first) R().halting = false;
            ctx->generation = R().generation;
            // EXPECT in this level sees only output received after the level started.
            ctx->expectMark = ExpectStreamEnd();
            R().levels.push_back(ctx);
            PublishPathLocked();
        }
    }
    if (tooDeep) {
        OxelMessageBox("Script Error", "Maximum Run Depth Exceeded");
        return 0;
    }
    if (first) MenusRunning();
    // Runs synchronously on the calling thread; 1 is returned after the level has ended.
    RunLoop(ctx);
    return 1;
}

}  // namespace

std::string ScriptPath(const std::string& name) {
    // A name beginning with "/" is used as given. Anything else, including an empty name, goes
    // under InstallDir()/scripts/.
    if (!name.empty() && name[0] == '/') return name;
    return InstallDir() + "/scripts/" + name;
}

// ---- Public entry points ----------------------------------------------------------

void InitScripting() {
    BuildTable();
    EvalReset();
    // A 256-byte receive ring that wraps.
    recvBlockInit(256, false);
    RegisterMenus();
    ScriptCmdsInit();
    HostCmdsInit();
    WindowCmdsInit();
    FileCmdInit();
    SocketCmdInit();
    DialogCmdInit();
    LuaInit();
    BmpviewCmdInit();
    ExpectInit();
    PlotCmdInit();
}

void ScriptSetHandler(const char* name, ScriptCmdHandler handler) {
    // BuildNames runs first so the documented names lead the table. A later call for the same
    // name, in any case, replaces the handler, and an unknown name is appended with the spelling
    // given.
    BuildNames();
    std::lock_guard l(R().cmdMu);
    for (auto& c : R().table)
        if (strcasecmp(c.name.c_str(), name) == 0) {
            c.handler = handler;
            return;
        }
    R().table.push_back({name, handler});
}

int docmd(const char* text) {
    BuildTable();
    if (std::strlen(text) >= kCmdLineSize) {
        OxelMessageBox("Script Execution Error", "command line too long");
        return CmdParseError;
    }
    TracePrintf(TRC_SCRIPT, "DOCMD: <%s>", text);
    std::string line = text;
    // "#" starts a comment unless a backslash precedes it. The backslash is removed and the scan
    // resumes after the kept "#": "ECHO a\#b # c" becomes "ECHO a#b ".
    for (size_t i = 0; (i = line.find('#', i)) != std::string::npos;) {
        if (i > 0 && line[i - 1] == '\\') {
            line.erase(i - 1, 1);
            continue;
        }
        line.resize(i);
        break;
    }
    // Expansion runs only when "$" or "%" appears.
    if (line.find_first_of("$%") != std::string::npos && cmdline_expand(line) < 0) return CmdParseError;
    std::vector<std::string> words;
    if (!SplitArgs(line, words)) return CmdParseError;
    if (words.empty()) return 0;
    {
        // Each command starts with its wake, data, full and RECV flags cleared, so an event seen
        // before it does not end its own waits.
        std::lock_guard l(R().evMu);
        R().wake = false;
        R().data = false;
    }
    {
        std::lock_guard l(R().blockMu);
        R().full = false;
    }
    R().recvFlags = 0;
    script_getopt_reset();
    auto prompt = shell_getenv("PROMPT");
    // The prompt pattern is reloaded from PROMPT for each command; an unset PROMPT clears it.
    ScriptSetPattern(prompt ? prompt->c_str() : nullptr);
    bool found = false;
    ScriptCmdHandler h = FindHandler(words[0], &found);
    if (!found) return CmdNotFound;
    auto argv = ArgvOf(words);
    // argv[0] is the command name as typed.
    return h(static_cast<int>(words.size()), argv.data());
}

int script_exec_line(const char* line, int lineNumber, RunContext* ctx) {
    ScriptErrorClear();
    if (lineNumber != 0) TracePrintf(TRC_SCRIPT, "%d %s", lineNumber, line);
    int rc = docmd(line);
    if (rc == 0) return 0;
    static const char* const texts[] = {"Command failed", "Parameter error", "Incorrect number of arguments",
                                        "Command line did not parse properly", "Command not found"};
    std::string err = ScriptErrorText();
    // A handler's own error text wins. Otherwise -1 to -5 pick a text, so rc -3 gives texts[2],
    // "Incorrect number of arguments", and any other non-zero code gives "Command failed".
    if (err.empty()) err = rc <= -1 && rc >= -5 ? texts[-rc - 1] : texts[0];
    std::string name = ctx ? ctx->name : std::string(g_cfg.LAST_SCRIPTNAME);
    if (R().halting) {
        // The user stopped the script: a command cut short by that is no
        // failure to report in a box, only a line in the trace.
        TracePrintf(TRC_ALWAYS, "Script %s line %d halted: %s", name.c_str(), lineNumber, err.c_str());
    } else {
        OxelMessageBox("Script Execution Error", "Script: %s\n\nLine %d\n\nError: %s\n", name.c_str(),
                       lineNumber, err.c_str());
        R().failures++;
        JunitFail(JunitOutcome::Error, "Script: " + name + ", line " + std::to_string(lineNumber) + ": " + err);
    }
    // The level is stopped even when halting, so a halted line never lets the script go on.
    if (ctx) {
        ctx->stop = true;
        ctx->gosubDepth = 0;
    }
    return rc;
}

int run_script(const char* nameIn, const char* tagIn) {
    if (!nameIn) return 0;
    // This is checked here and again in RunLevel, because a posted start runs later, when the
    // depth may have changed.
    if (ScriptDepth() >= kMaxRunDepth) {
        OxelMessageBox("Script Error", "Maximum Run Depth Exceeded");
        return 0;
    }
    auto ctx = std::make_shared<RunContext>();
    std::string full = nameIn, name = nameIn;
    size_t at = name.find('@');
    // An explicit tag wins over "@". With "a.txt@LOOP", the file is a.txt and the tag is LOOP,
    // while name keeps the full text for messages and LAST_SCRIPTNAME.
    if (tagIn && *tagIn) {
        ctx->startTag = tagIn;
    } else if (at != std::string::npos) {
        ctx->startTag = name.substr(at + 1);
    }
    if (at != std::string::npos) name.resize(at);
    // The ".lua" match ignores case and needs at least one character before it.
    ctx->lua = name.size() >= 5 && strcasecmp(name.c_str() + name.size() - 4, ".lua") == 0;
    ctx->path = ScriptPath(name);
    ctx->name = full;
    // Lua reads the file itself; it is looked at the same way first.
    if (std::string why = ReadRegularFile(ctx->path, ctx->text, kMaxScriptBytes); !why.empty()) {
        OxelMessageBox("Script Execution Error", "%s: %s", ctx->path.c_str(), why.c_str());
        R().failures++;
        return 0;
    }
    // Only line scripts get a line index; Lua reads its file itself.
    if (!ctx->lua) IndexLines(*ctx);
    CFG_SET_STRING(g_cfg.LAST_SCRIPTNAME, full.c_str());
    // A script started from the script thread nests in the caller's level;
    // from anywhere else it is handed to the script thread.
    if (OnScriptThread()) return RunLevel(ctx);
    // When posted, 1 means queued, not run.
    ScriptThreadPost([ctx] { RunLevel(ctx); });
    return 1;
}

void RunScriptThen(const std::string& name, std::function<void(bool passed)> done) {
    ScriptThreadPost([name, done = std::move(done)] {
        // failures is one shared counter, so a failure in any nested script, or anything else
        // counted meanwhile, marks this run as not passed.
        unsigned before = R().failures.load();
        // On the script thread the script runs to its end before this returns.
        int started = run_script(name.c_str(), nullptr);
        done(started && R().failures.load() == before);
    });
}

int ScriptRunLine(const char* line, int timeoutMs) {
    if (OnScriptThread()) return docmd(line);
    // rc starts at -1, which is what a time-out returns. The shared pointer keeps it alive if the
    // task runs after this call has returned.
    auto rc = std::make_shared<std::atomic<int>>(-1);
    if (!ScriptThreadCall([rc, text = std::string(line)] { rc->store(docmd(text.c_str())); }, timeoutMs))
        TracePrintf(TRC_SCRIPT, "DOCMD not run in time: <%s>", line);
    return rc->load();
}

void ScriptPostLine(const std::string& line) {
    ScriptThreadPost([line] { docmd(line.c_str()); });
}

bool ScriptRunning() {
    {
        std::lock_guard l(R().mu);
        if (!R().levels.empty()) return true;
    }
    // Queued work on the script thread also counts as running.
    return ScriptThreadPending();
}

int ScriptDepth() {
    std::lock_guard l(R().mu);
    return static_cast<int>(R().levels.size());
}

bool ScriptWaitIdle(int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ScriptRunning()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::unique_lock l(R().mu);
        // Waits in 10 ms slices, because queued work ending does not signal idle. mu is released
        // before ScriptRunning takes it again.
        R().idle.wait_for(l, std::chrono::milliseconds(10), [] { return R().levels.empty(); });
    }
    return true;
}

void script_halt() {
    // Queued commands are dropped even when no level runs, so posted scripts never start after a
    // Halt.
    ScriptThreadDropQueued();
    uint64_t gen;
    {
        std::lock_guard l(R().mu);
        if (R().levels.empty()) return;
        R().halting = true;
        for (auto& c : R().levels) c->stop = true;
        gen = R().generation;
    }
    JunitInterrupted();
    {
        std::lock_guard l(R().evMu);
        // wake is set under evMu so that waits blocked in script_sleep end at once.
        R().wake = true;
        R().ev.notify_all();
    }
    ForceWatch(gen);
}

void ScriptShutdown() {
    {
        std::lock_guard l(R().evMu);
        // shutdown is set first so that every wait gives up before the halt. The force watch is
        // then stopped before the script thread, to join it.
        R().shutdown = true;
    }
    script_halt();
    WakeWaits();
    ScriptWaitIdle(kForcedHaltMs + 500);
    ForceWatchStop();
    ScriptThreadStop(500);
}

