// The XMODEM script command and the Transfer menu's Xmodem and Ymodem items.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "config/shellvar.h"
#include "log/srvrtrace.h"
#include "platform/ui.h"
#include "script/cmdresult.h"
#include "script/scripting.h"
#include "util/cmdids.h"
#include "util/cmdline.h"
#include "util/commands.h"
#include "util/utils.h"
#include "xfer/xmodem.h"

#define OXEL_MODULE "xmodem"

namespace {

constexpr size_t kPromptMax = 127;

// Maps an OP word to a direction and one number whose meaning depends on the direction.
struct XmodemOp {
    const char* name;
    bool send;
    int pktSize;   // send: 128/1024; receive: 1 CRC, 0 checksum
};
constexpr XmodemOp kOps[] = {{"send", true, 128}, {"send1k", true, 1024}, {"recv", false, 0}, {"recvcrc", false, 1}};

// Case-insensitive, so "RECVCRC" matches "recvcrc"; an unknown name gives null, which cmd_xmodem
// reports as a parameter error.
const XmodemOp* FindOp(const char* name) {
    for (const auto& op : kOps)
        if (strcasecmp(op.name, name) == 0) return &op;
    return nullptr;
}

// Waits for the prompt pattern already set; SCR_TIMEOUT says how it ended.
void WaitForPrompt(int seconds) {
    if (seconds > 0) TracePrintf(TRC_XMODEM, "Waiting for %d seconds for prompt...", seconds);
    else TracePrintf(TRC_XMODEM, "Waiting forever for prompt...");
    // A zero argument comes from seconds 0, which the trace above reports as waiting forever; a
    // nonzero return means the prompt woke the sleep, zero means it ran out.
    bool woken = script_sleep(static_cast<unsigned>(seconds) * 100) != 0;
    shell_setenv("SCR_TIMEOUT", woken ? "FALSE" : "TRUE");
    TracePrintf(TRC_XMODEM, woken ? "Prompt received" : "Timeout waiting for prompt");
}

// XMODEM [-dny] [-p PROMPT] [-r N] [-s N] [-t SECS] OP [CMD] FILE
int cmd_xmodem(int argc, char** argv) {
    bool ymodem = false, delay = false, noWait = false;
    const char* prompt = nullptr;
    int seconds = -1;
    long expected = 0;
    // Reset on every call so an -r from an earlier XMODEM command does not carry over; an -r below
    // overrides it.
    XmodemSetRetryLimit(10);
    for (int opt; (opt = script_getopt(argc, argv, "dnp:r:s:t:y")) != -1;) {
        std::optional<int32_t> v;
        switch (opt) {
        case 'd': delay = true; break;
        case 'n': noWait = true; break;
        case 'p': prompt = script_optarg; break;
        case 'y': ymodem = true; break;
        case 'r':
        case 's':
        case 't':
            // -r, -s and -t share the parse, but only -t rejects negatives; seconds stays -1 when
            // -t is absent.
            if (!(v = ParseSigned(script_optarg))) return CmdParamError;
            if (opt == 'r') XmodemSetRetryLimit(*v);
            else if (opt == 's') expected = *v;
            else if (*v < 0) return CmdParamError;
            else seconds = *v;
            break;
        default: return CmdParamError;
        }
    }
    int nargs = argc - script_optind;
    // "XMODEM send f.bin" gives nargs 2 and no CMD; "XMODEM recv rx f.bin" gives nargs 3 with CMD
    // "rx"; FILE is always the last argument.
    if (nargs < 2 || nargs > 3) return CmdArgCount;
    const XmodemOp* op = FindOp(argv[script_optind]);
    if (!op) return CmdParamError;
    const char* cmd = nargs == 3 ? argv[script_optind + 1] : nullptr;
    const char* file = argv[argc - 1];
    // seconds is 0 or more only when -t was given, and -n skips the prompt wait that -t would
    // time.
    if (noWait && seconds >= 0) {
        script_error("Invalid use of -n and -t (they contradict each other).");
        return CmdParamError;
    }
    std::string pattern;
    if (!noWait) {
        // -p takes precedence over the PROMPT shell variable; an empty result is rejected like an
        // unset one.
        auto p = prompt ? std::optional<std::string>(prompt) : shell_getenv("PROMPT");
        if (!p || p->empty()) {
            script_error("PROMPT shell variable must be set");
            return -1;
        }
        pattern = p->substr(0, kPromptMax);
    }
    // Left unset if the start fails below; each finishing path further down sets it again.
    shell_unsetenv("SCR_TIMEOUT");
    const bool batchRecv = ymodem && !op->send;   // FILE names the folder the batch goes into
    // Only a send checks the file here; receive targets are opened by the start functions.
    if (op->send && access(file, R_OK) != 0) {
        script_error("Can't open file");
        return -1;
    }
    XmodemSetDelay(delay);
    XmodemSetYmodem(ymodem && op->send);
    XmodemSetExpectedSize(expected);
    if (op->send) XmodemSetPacketSize(op->pktSize);
    else XmodemSetCrcReceive(op->pktSize == 1);
    // Set before the start: the prompt can come in with the transfer's last bytes.
    if (!noWait) ScriptSetPattern(pattern.c_str());
    // A zero result is a failure; the status tells a busy transfer apart from a file or folder
    // that could not be opened.
    int started = batchRecv  ? YmodemStartRecv(cmd, file)
                  : op->send ? XmodemStartSend(cmd, file)
                             : XmodemStartRecv(cmd, file);
    if (!started) {
        ScriptSetPattern(nullptr);
        const char* why = batchRecv ? "Can't write to folder" : "Can't open file";
        script_error("%s", XmodemStatus().running ? "Transfer in progress" : why);
        return -1;
    }
    // A failed transfer sets SCR_TIMEOUT from its own timeout flag and skips the prompt wait.
    if (XmodemWait({}, ScriptHalting) == XSTATE_FAIL) {
        shell_setenv("SCR_TIMEOUT", XmodemStatus().timedOut ? "TRUE" : "FALSE");
    } else if (noWait) {
        shell_setenv("SCR_TIMEOUT", "FALSE");
    } else {
        // Without -t, seconds is -1, becomes 0 here and waits forever.
        WaitForPrompt(std::max(seconds, 0));
    }
    ScriptSetPattern(nullptr);
    TracePrintf(TRC_XMODEM, "Done");
    // Returns 0 whether or not the transfer succeeded; scripts learn the outcome from SCR_TIMEOUT.
    return 0;
}

}  // namespace

// Registers the script command and two Transfer menu items, each opening its dialog.
void XmodemInit() {
    ScriptSetHandler("XMODEM", cmd_xmodem);
    CommandRegister({CMD_XMODEM, "&Transfer", "&Xmodem...", [] { ui().ShowDialog("XMODEM Transfer..."); }});
    CommandRegister({CMD_YMODEM, "&Transfer", "&Ymodem...", [] { ui().ShowDialog("YMODEM Transfer..."); }});
}
