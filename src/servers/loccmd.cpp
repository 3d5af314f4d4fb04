/*
 * Reads one line typed by a telnet client and answers it on this workstation. doLocalCmd passes
 * each byte to LocalLineByte, which echoes it, erases, ends the line or rejects an overlong one.
 * LocalLineKind then routes the text: "?" gets the build stamp, and a line starting "Oxel" is
 * split and looked up in kFunctions. Anything else is spawned as a host program, and PumpOutput
 * relays its output with CR LF line ends until it ends or the time limit passes. The limit and the
 * XMODEM function are process-wide atomics set from outside and read once per use.
 */
#include "servers/loccmd.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "backend/comport.h"
#include "config/backendkind.h"
#include "config/configrecord.h"
#include "config/shellvar.h"
#include "log/srvrtrace.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "util/cmdline.h"
#include "script/scripting.h"
#include "script/scriptthread.h"
#include "servers/remotepress.h"
#include "servers/tftpclient.h"
#include "util/utils.h"
#include "platform/report.h"
#include "platform/ui.h"

#define OXEL_MODULE "loccmd"

namespace {

using Args = std::vector<std::string>;

// Read once at the start of each host command, so a change applies from the next command on.
std::atomic<int> g_limitMs{60000};
// Stays null until LocalCmdSetXmodem, and while null both xsend and xrecv return -1.
std::atomic<LocalXmodemFn> g_xmodem{nullptr};

void Reply(LocalCmdClient& c, const std::string& text) { c.send(text); }

// Always returns -1, so a handler can return it directly. The count includes the function name,
// e.g. "xsend a" reports 2.
int BadCount(LocalCmdClient& c, int argc, const char* usage) {
    Reply(c, SockText("Bad arg count (%d).  Usage: %s\n", argc, usage));
    return -1;
}


// Handlers call this after the argument count check, so a wrong count is reported first on any
// backend.
bool ComBackendOnly(LocalCmdClient& c) {
    if (g_cfg.BACKEND == BACKEND_COM) return true;
    Reply(c, SockText("Command only valid with comport backend.\n"));
    return false;
}

// Returns -1 both when no transfer function is set and when it cannot start; the transfer's
// progress reaches the client through c.send.
int FnXsend(LocalCmdClient& c, const Args& a) {
    if (a.size() != 3) return BadCount(c, static_cast<int>(a.size()), "xsend {xcmd} {xfile}");
    Reply(c, SockText("Xsend local cmd: '%s', file: '%s'\n", a[1].c_str(), a[2].c_str()));
    LocalXmodemFn xmodem = g_xmodem.load();
    if (!xmodem || !xmodem(true, a[1].c_str(), a[2].c_str(), c.send)) return -1;
    return 0;
}

int FnXrecv(LocalCmdClient& c, const Args& a) {
    if (a.size() != 3) return BadCount(c, static_cast<int>(a.size()), "xrecv {xcmd} {xfile}");
    Reply(c, SockText("Xrecv local cmd: '%s', file: '%s'\n", a[1].c_str(), a[2].c_str()));
    LocalXmodemFn xmodem = g_xmodem.load();
    if (!xmodem || !xmodem(false, a[1].c_str(), a[2].c_str(), c.send)) return -1;
    return 0;
}

int FnDtrtgl(LocalCmdClient& c, const Args& a) {
    if (a.size() != 1) return BadCount(c, static_cast<int>(a.size()), "dtrtgl (no args)");
    if (!ComBackendOnly(c)) return -1;
    ToggleDtr();
    Reply(c, SockText("DTR toggled\n"));
    return 0;
}

int FnBreak(LocalCmdClient& c, const Args& a) {
    if (a.size() != 1) return BadCount(c, static_cast<int>(a.size()), "break (no args)");
    if (!ComBackendOnly(c)) return -1;
    SendBreak();
    Reply(c, SockText("BREAK state sent\n"));
    return 0;
}

int FnScript(LocalCmdClient& c, const Args& a) {
    if (a.size() != 2) return BadCount(c, static_cast<int>(a.size()), "script {filename}");
    // An empty resolved path, a missing file or a directory all give the same "file not found"
    // reply. run_script is then given the name as typed.
    std::string path = ScriptPath(a[1]);
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        Reply(c, SockText("%s: file not found\n", a[1].c_str()));
        return -1;
    }
    Reply(c, SockText("Running script '%s' ...\n", a[1].c_str()));
    run_script(a[1].c_str(), nullptr);
    return 0;
}

int FnScrcmd(LocalCmdClient& c, const Args& a) {
    if (a.size() != 2) return BadCount(c, static_cast<int>(a.size()), "scrcmd {\"cmdline\"}");
    Reply(c, SockText("Running command '%s' ...\n", a[1].c_str()));
    RemoteDocmd(a[1].c_str());
    return 0;
}

// Decimal from the leading digits, 0 when none.
int LeadingNumber(const std::string& s) {
    // Digits stop adding once n passes 100000, so the value stays within int. For example "12a"
    // gives 12 and "x5" gives 0.
    long n = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9' || n > 100000) break;
        n = n * 10 + (ch - '0');
    }
    return static_cast<int>(n);
}

int FnFkey(LocalCmdClient& c, const Args& a) {
    if (a.size() != 2) return BadCount(c, static_cast<int>(a.size()), "fkey {#}");
    Reply(c, SockText("Funckey '%s' ...\n", a[1].c_str()));
    // Values outside 2..9, including non-numbers (0), are acknowledged and ignored, and the
    // handler still returns 0.
    int n = LeadingNumber(a[1]);
    if (n >= 2 && n <= 9) RemotePressFkey(n);
    return 0;
}

int FnButton(LocalCmdClient& c, const Args& a) {
    if (a.size() != 2) return BadCount(c, static_cast<int>(a.size()), "button {#}");
    Reply(c, SockText("Button '%s' ...\n", a[1].c_str()));
    int n = LeadingNumber(a[1]);
    if (n >= 1 && n <= 16) RemotePressButton(n);
    return 0;
}

int FnTftp(LocalCmdClient& c, const Args& a) {
    if (a.size() != 5) {
        Reply(c, SockText("Usage: tftp {ip} {get|put} {src} {dest}\n"));
        return -1;
    }
    Reply(c, SockText("Tftp local cmd: %s %s %s %s", a[1].c_str(), a[2].c_str(), a[3].c_str(), a[4].c_str()));
    Reply(c, "\r\n");
    // Its own flag, never raised: the dialog's Cancel is not meant for it,
    // and the retries bound it.
    const std::atomic<bool> keep{false};
    if (tftpc(a[1].c_str(), a[2].c_str(), a[3].c_str(), a[4].c_str(), "octet", 0, &keep) == 0) {
        Reply(c, SockText("Tftp %s done\n", a[2].c_str()));
        return 0;
    }
    // The client's own reason, or the server's ERROR text.
    auto why = shell_getenv("TFTPC_ERRMSG");
    // The ": " separator appears only when the message is non-empty, e.g. "Tftp get failed:
    // timeout" against "Tftp get failed".
    Reply(c, SockText("Tftp %s failed%s%s\n", a[2].c_str(), why && !why->empty() ? ": " : "",
                      why ? why->c_str() : ""));
    return -1;
}

struct LocalFunction {
    const char* name;
    int (*handler)(LocalCmdClient&, const Args&);
};
// The order here is the order SendList and LocalFunctionNames show. Lookup is an exact,
// case-sensitive match on the first word.
const LocalFunction kFunctions[] = {
    {"xsend", FnXsend}, {"xrecv", FnXrecv},   {"dtrtgl", FnDtrtgl}, {"break", FnBreak}, {"script", FnScript},
    {"scrcmd", FnScrcmd}, {"fkey", FnFkey}, {"button", FnButton}, {"tftp", FnTftp},
};

void SendList(LocalCmdClient& c) {
    Reply(c, SockText("\nValid functions are:\n"));
    for (const auto& f : kFunctions) Reply(c, SockText("  %s\n", f.name));
}

void RunFunction(LocalCmdClient& c, const std::string& line) {
    Args args;
    // substr(4) drops the "Oxel" that LocalLineKind matched, so "Oxel fkey 3" gives {"fkey","3"}.
    // A bare "Oxel" or an unparsable rest lists the functions.
    if (!SplitArgs(line.substr(4), args) || args.empty()) {
        SendList(c);
        return;
    }
    for (const auto& f : kFunctions)
        if (args[0] == f.name) {
            Reply(c, "\r\n");
            // The handler's result is discarded: doLocalCmd returns 0 for every function line.
            f.handler(c, args);
            return;
        }
    Reply(c, SockText("\nUnexpected function <%s>\n", args[0].c_str()));
    SendList(c);
}

// Sends what the program prints until it ends, the time runs out or the
// client goes. The bytes sent, or -1 when the time ran out.
int PumpOutput(LocalCmdClient& c, ChildProcess& child, uint64_t deadline) {
    int sent = 0;
    bool prevCr = false;
    char buf[128];
    for (;;) {
        uint64_t now = ClockTickMs();
        // The deadline is checked first, so when it has passed and the client has also gone the
        // result is -1.
        if (now >= deadline || c.gone()) return now >= deadline ? -1 : sent;
        pollfd p{child.outFd, POLLIN, 0};
        // Each wait lasts at most 200 ms, so the deadline and the client's presence are rechecked
        // at least that often.
        int r = poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 200)));
        if (r == 0) continue;
        // A poll error takes the read-error path. EINTR from either is retried, and EOF or any
        // other error ends the relay with the count so far.
        int n = r < 0 ? -1 : static_cast<int>(read(child.outFd, buf, sizeof buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ERROR_REPORT("ReadFile");
        if (n <= 0) return sent;
        // prevCr survives between reads, so a CR ending one 128-byte piece and an LF starting the
        // next gain no extra CR.
        std::string piece = HostOutputCrLf(buf, static_cast<size_t>(n), prevCr);
        c.send(piece);
        // The count is of converted bytes, added CRs included.
        sent += static_cast<int>(piece.size());
    }
}

int RunHost(LocalCmdClient& c, const std::string& line) {
    TracePrintf(TRC_TELNET, "lcmd = '%s' (client @ %s, port %d)", TraceSafe(line).c_str(), c.peer.c_str(), c.port);
    Reply(c, SockText("\nIssuing command <%s> from client at %s...\n", line.c_str(), c.peer.c_str()));
    Args argv;
    if (!SplitArgs(line, argv) || argv.empty()) {
        Reply(c, SockText("\nServer error: command line did not parse\n"));
        return 0;
    }
    SpawnOptions opt;
    opt.pty = false;
    ChildProcess child;
    if (!ProcSpawn(argv, opt, &child)) {
        Reply(c, SockText("\nServer error: cannot start '%s': %s\n", argv[0].c_str(), std::strerror(errno)));
        return 0;
    }
    // The program gets no input: a remote user is not its terminal.
    close(child.inFd);
    child.inFd = -1;
    // Copied once so the timeout message reports the same value that set the deadline.
    const int limitMs = g_limitMs;
    const uint64_t deadline = ClockTickMs() + static_cast<uint64_t>(limitMs);
    int sent = PumpOutput(c, child, deadline);
    // Its output closed; its exit status follows shortly.
    while (sent >= 0 && ProcExited(child) == 0 && !c.gone()) {
        if (ClockTickMs() >= deadline) {
            sent = -1;
            break;
        }
        hiresSleep(5);
    }
    const bool timedOut = sent < 0;
    // On timeout no output is counted, and both paths close the child before replying.
    if (timedOut) sent = 0;
    ProcClose(child);
    if (timedOut) Reply(c, SockText("\nServer: command stopped after %d ms\n", limitMs));
    else Reply(c, SockText("\n(exit status %d)\n", child.exitCode));
    Reply(c, "\r\n");
    // The +2 counts the final "\r\n" but not the status line. For example, output "hi\n" becomes
    // "hi\r\n" (4 bytes) and gives 6; a timeout gives 2.
    return sent + 2;
}

}  // namespace

LineStep LocalLineByte(LocalLine& line, uint8_t b) {
    // Telnet negotiation bytes are consumed first, so they are neither echoed nor stored.
    if (TelnetSkipCommand(line.telnet, b) || b == 0) return LineStep::More;
    if (b == '\r' || b == '\n') return LineStep::Done;
    // Erase is returned even when the text is empty, so the client still receives "\b \b".
    if (b == 0x08 || b == 0x7f) {
        if (!line.text.empty()) line.text.pop_back();
        return LineStep::Erase;
    }
    line.text += static_cast<char>(b);
    // The byte that brings the text to kLocalLineMax (127) is stored but not echoed, because
    // TooLong ends the exchange.
    return line.text.size() >= kLocalLineMax ? LineStep::TooLong : LineStep::Echo;
}

LocalKind LocalLineKind(const std::string& line) {
    if (line.empty()) return LocalKind::Empty;
    if (line[0] == '?') return LocalKind::Version;
    // The prefix match is case-sensitive and needs no space after it. "Oxelfoo" is a Function line
    // whose first word is "foo", so it is answered as an unexpected function.
    if (line.compare(0, 4, "Oxel") == 0) return LocalKind::Function;
    return LocalKind::Host;
}

std::vector<std::string> LocalFunctionNames() {
    std::vector<std::string> names;
    for (const auto& f : kFunctions) names.emplace_back(f.name);
    return names;
}

std::string HostOutputCrLf(const char* data, size_t len, bool& prevCr) {
    std::string out;
    out.reserve(len + 8);
    for (size_t i = 0; i < len; ++i) {
        // Example: "a\nb\r\n" becomes "a\r\nb\r\n". The LF already preceded by CR is left alone.
        if (data[i] == '\n' && !prevCr) out += '\r';
        out += data[i];
        prevCr = data[i] == '\r';
    }
    return out;
}

// Scripts run on the script thread; the caller waits for the line to be
// done, so a MONCMD sender's answer still means "carried out".
int RemoteDocmd(const char* line) { return ScriptRunLine(line, 0); }

void LocalCmdSetLimitMs(int ms) { g_limitMs = ms; }


void LocalCmdSetXmodem(LocalXmodemFn fn) { g_xmodem.store(fn); }

int doLocalCmd(LocalCmdClient& c) {
    Reply(c, SockText("\nLOCAL COMMAND: "));
    LocalLine line;
    for (bool done = false; !done;) {
        int b = c.readByte();
        // A lost connection mid-line discards what was typed.
        if (b < 0) return -1;
        switch (LocalLineByte(line, static_cast<uint8_t>(b))) {
        case LineStep::Echo: c.send(std::string(1, static_cast<char>(b))); break;
        case LineStep::Erase: c.send("\b \b"); break;
        case LineStep::TooLong:
            Reply(c, SockText("\nServer: loccmd terminated\n"));
            return -6;
        case LineStep::Done: done = true; break;
        case LineStep::More: break;
        }
    }
    switch (LocalLineKind(line.text)) {
    case LocalKind::Empty: Reply(c, "\r\n"); return 0;
    case LocalKind::Version:
        Reply(c, SockText("\n%s built: %s @ %s\n%s\n", "Oxel", __DATE__, __TIME__,
                          "(type 'Oxel' for list of Oxel-specific cmds)"));
        return 0;
    case LocalKind::Function: RunFunction(c, line.text); return 0;
    case LocalKind::Host: return RunHost(c, line.text);
    }
    return 0;
}
