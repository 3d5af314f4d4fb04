/*
 * Connects the modules at start-up by installing the receive-path consumers and pointing plot
 * samples, error reports, status-bar fields, remote key presses and the telnet server's banner and
 * restart hooks at their handlers. It also registers the timestamp toggle command and adds the
 * shutdown steps. AppWireHooks is the only entry point; the small functions above it adapt a
 * signature or add a condition before forwarding. A second call installs the hooks again but adds
 * no exit steps.
 */
#include "app/wiring.h"

#include <string>

#include "app/buttons.h"
#include "app/fkey_cmd.h"
#include "app/statusbar.h"
#include "backend/backend.h"
#include "backend/oxeltunnel.h"
#include "backend/plinkfe.h"
#include "backend/telnetc.h"
#include "config/configrecord.h"
#include "config/shellvar.h"
#include "console/plot.h"
#include "console/rxpath.h"
#include "console/screenbuf.h"
#include "log/logging.h"
#include "log/srvrtrace.h"
#include "platform/report.h"
#include "script/catchstr.h"
#include "script/inactivity.h"
#include "script/scripting.h"
#include "script/window_cmds.h"
#include "servers/loccmd.h"
#include "servers/remotepress.h"
#include "servers/telnetd.h"
#include "servers/tftpclient.h"
#include "servers/tftpsrvr.h"
#include "servers/websocsrvr.h"
#include "util/cmdids.h"
#include "util/commands.h"
#include "xfer/avrloader.h"
#include "xfer/xmodem.h"

namespace {

// Brace-initialized in the order RxHooks declares its members; each entry is a function that the
// receive path calls for incoming bytes or connection state.
RxHooks Consumers() {
    return RxHooks{
        AvrLoaderActive,  AvrLoaderBytes,   XmodemReceiving,  XmodemReceiveBytes,
        ActivitySeen,     TunnelCopy,       script_receive,   script_wake,
        LogBinaryCapture, TelnetdBroadcast, TimestampInsert,  LogWrite,
        WebsocBroadcast,  CatchActive,      CatchFeedByte,    BackendWrite,
        BackendReply,     BackendConnected, BackendLostConnection, ReopenConnection,
    };
}

// The error report's console form, when the user asked for it.
bool ReportOnConsole(const std::string& caption, const std::string& sys) {
    // With the variable unset the caller gets false and the console form is skipped. Example:
    // caption "X" and sys "boom" print "###...\r\nX\r\nboom\r\n###\r\n".
    if (!shell_getenv("SHOW_LASTERROR_TO_CONSOLE")) return false;
    // The system text carries its own line end, as the console form expects.
    if (sys.empty()) console_printf("###...\r\n%s\r\n###\r\n", caption.c_str());
    else console_printf("###...\r\n%s\r\n%s###\r\n", caption.c_str(), (sys + "\r\n").c_str());
    return true;
}

void ClosePlinkAtExit() {
    // 4 is BACKEND_PLINK, the last row of the backend table. That table has BACKEND_PLINK + 1 = 5
    // rows.
    if (g_cfg.BACKEND == 4) ClosePlinkConnection();
}

void StartScript(const char* name) { run_script(name, nullptr); }

void ToggleTimestamps() {
    // An empty marker means there is nothing to show, and nothing is written to the console.
    std::string marker = TimestampToggle();
    if (!marker.empty()) ConsoleWritePlain(marker.data(), marker.size());
}

void SetTelnetBanner(const char* text) { TelnetdSetWelcome(text); }

}  // namespace

void AppWireHooks() {
    RxHooksInstall(Consumers());
    PlotAddSink(WebsocPlotSamples);
    ServerCmdHooksRef().setTelnetBanner = SetTelnetBanner;
    SetErrorReportRoutes({TelnetdBroadcast, ReportOnConsole});
    TelnetSetRestartScriptHook(StartScript);
    StatusSourcesRef().telnetClients = TelnetdClientCount;
    RemotePressInstall(PressFkey, PressButton);
    FkeyCmdInit();
    CommandRegister({CMD_TB_TIMESTAMP, "", "", ToggleTimestamps});
    StatusSourcesRef().tftpPkts = TftpStatusPkts;
    // Only the exit steps are guarded: assigning the hooks twice leaves the same result, but
    // adding the steps twice would run each shutdown step twice.
    static bool stepsAdded = false;
    if (!stepsAdded) {
        stepsAdded = true;
        ProgramExitAddStep([] { SetFrameInitialised(false); });
        ProgramExitAddStep(LogShutdown);
        ProgramExitAddStep(TraceCloseFile);
        ProgramExitAddStep(TftpSrvrStop);
        ProgramExitAddStep(ClosePlinkAtExit);
        ProgramExitAddStep(PlotStop);
    }
}
