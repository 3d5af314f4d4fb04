/*
 * Registers the TFTP and NEWMON script commands. TFTP either configures the TFTP server
 * (SRVRSETUP) or runs one client transfer with optional retries; NEWMON puts a local file into a
 * target's RAM over TFTP, then drives a fixed sequence of monitor commands that write it to flash.
 * Both read options with script_getopt, so script_optind after the option loop marks the first
 * positional word. CmdArgCount reports a wrong word count, CmdParamError a bad value, and -1 a
 * step that failed.
 */
#include "servers/tftp_cmds.h"

#include <strings.h>
#include <sys/stat.h>

#include <string>

#include "console/screenbuf.h"
#include "platform/report.h"
#include "script/cmdresult.h"
#include "util/utils.h"
#include "backend/moncmdc.h"
#include "util/cmdline.h"
#include "script/scripting.h"
#include "servers/tftpclient.h"
#include "servers/tftpsrvr.h"

namespace {

bool Is(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// TFTP SRVRSETUP off | TFTP SRVRSETUP on on|off DIR.
int ServerSetup(int nargs, char** args) {
    // args[0] is SRVRSETUP itself. "off" takes no further words; "on" needs exactly two more, an
    // on/off switch passed as a bool and a directory, so "SRVRSETUP on off /tmp" calls
    // TftpSrvrSetup(false, "/tmp").
    if (Is(args[1], "off")) {
        if (nargs != 2) return CmdArgCount;
        TftpSrvrStop();
        return 0;
    }
    if (!Is(args[1], "on")) return CmdParamError;
    if (nargs != 4) return CmdArgCount;
    if (!Is(args[2], "on") && !Is(args[2], "off")) return CmdParamError;
    return TftpSrvrSetup(Is(args[2], "on"), args[3]) ? 0 : -1;
}

// Accepts 0 through 86400; on anything unparsable or larger, out keeps its old value and false is
// returned.
bool ParseSeconds(const char* text, uint32_t& out) {
    auto v = ParseUnsigned(text);
    if (!v || *v > 86400) return false;
    out = *v;
    return true;
}

// The RAM and flash addresses stay as text and are pasted verbatim into the tftp put and flash
// ewrite commands; bank -1 means no "flash bank" step is sent.
struct NewmonArgs {
    std::string ram = "$APPRAMBASE", flash = "$BOOTROMBASE";
    int bank = -1;
    bool unlock = false, verbose = false;
    uint32_t port = 777, wait = 10;
};

// Returns at the first bad option or value, leaving the fields set by earlier options in a.
int NewmonOptions(int argc, char** argv, NewmonArgs& a) {
    for (int opt; (opt = script_getopt(argc, argv, "A:B:b:p:uvw:")) != -1;) {
        switch (opt) {
        case 'A': a.ram = script_optarg; break;
        case 'B': a.flash = script_optarg; break;
        case 'b': {
            auto v = ParseUnsigned(script_optarg);
            if (!v || *v > 255) return CmdParamError;
            a.bank = static_cast<int>(*v);
            break;
        }
        case 'p': {
            auto v = ParseUnsigned(script_optarg);
            if (!v || *v < 1 || *v > 65535) return CmdParamError;
            a.port = *v;
            break;
        }
        case 'u': a.unlock = true; break;
        case 'v': a.verbose = true; break;
        case 'w':
            if (!ParseSeconds(script_optarg, a.wait)) return CmdParamError;
            break;
        default: return CmdParamError;
        }
    }
    return 0;
}

// The target is named as for TFTP ("host" or "host:port"); the port is the
// TFTP server's, the monitor commands go to the host.
std::string HostOf(const char* target) {
    std::string host = target;
    size_t colon = host.find(':');
    if (colon != std::string::npos) host.resize(colon);
    return host;
}

int Moncmd(const char* target, const NewmonArgs& a, const std::string& command) {
    if (a.verbose) console_printf("NEWMON: %s\r\n", command.c_str());
    // The wait in seconds is multiplied by 100 for MoncmdExchange, so the default 10 passes 1000.
    return MoncmdExchange(HostOf(target).c_str(), command.c_str(), static_cast<uint16_t>(a.port), static_cast<int>(a.wait * 100),
                          a.verbose);
}

}  // namespace

int cmd_tftp(int argc, char** argv) {
    int retries = 0;
    bool verbose = false;
    for (int opt; (opt = script_getopt(argc, argv, "r:v")) != -1;) {
        switch (opt) {
        case 'r': {
            auto v = ParseUnsigned(script_optarg);
            if (!v || *v > 1000) return CmdParamError;
            retries = static_cast<int>(*v);
            break;
        }
        case 'v': verbose = true; break;
        default: return CmdParamError;
        }
    }
    int nargs = argc - script_optind;
    char** args = argv + script_optind;
    // SRVRSETUP is tested before the count check because it takes two or four words; every
    // transfer needs exactly five, passed to tftpc in order: system, operation, source,
    // destination and mode.
    if (nargs >= 2 && Is(args[0], "SRVRSETUP")) return ServerSetup(nargs, args);
    if (nargs != 5) return CmdArgCount;
    if (verbose)
        console_printf("\r\nTFTP %s: sys=%s,src=%s,dest=%s,mode=%s\r\n", args[1], args[0], args[2], args[3], args[4]);
    // retries stays 0 unless -r gave 1 to 1000. Any negative code is shown in a message box and
    // turned into -1.
    int rc = tftpc(args[0], args[1], args[2], args[3], args[4], retries);
    if (rc < 0) {
        OxelMessageBox("TFTPC", "Failed %d", rc);
        return -1;
    }
    return 0;
}

int cmd_newmon(int argc, char** argv) {
    NewmonArgs a;
    if (int rc = NewmonOptions(argc, argv, a)) return rc;
    int nargs = argc - script_optind;
    char** args = argv + script_optind;
    if (nargs != 2) return CmdArgCount;
    const char* ip = args[0];
    const char* file = args[1];
    struct stat st{};
    // Only an existing regular file passes; its size is reused as the length in the final flash
    // ewrite.
    if (stat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
        OxelMessageBox("NEWMON", "File not found: %s\n", file);
        return -1;
    }
    // Each step runs only if the one before it succeeded: version, tftp put to RAM in octet mode
    // without retries, optional bank select and unlock, flash opw, then the erase-and-write.
    if (Moncmd(ip, a, "version") < 0) return -1;
    if (a.verbose) console_printf("NEWMON: tftp put %s %s\r\n", file, a.ram.c_str());
    if (tftpc(ip, "put", file, a.ram.c_str(), "octet", 0) < 0) return -1;
    if (a.bank >= 0 && Moncmd(ip, a, "flash bank " + std::to_string(a.bank)) < 0) return -1;
    if (a.unlock && Moncmd(ip, a, "flash unlock") < 0) return -1;
    if (Moncmd(ip, a, "flash opw") < 0) return -1;
    // With the defaults and a 4096-byte file this is "flash ewrite $BOOTROMBASE $APPRAMBASE 4096".
    std::string ewrite = "flash ewrite " + a.flash + " " + a.ram + " " + std::to_string(st.st_size);
    return Moncmd(ip, a, ewrite) < 0 ? -1 : 0;
}

void TftpCmdsInit() {
    ScriptSetHandler("TFTP", cmd_tftp);
    ScriptSetHandler("NEWMON", cmd_newmon);
}
