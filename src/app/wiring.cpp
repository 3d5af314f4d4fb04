#include "app/wiring.h"

#include <atomic>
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
#include "script/junit.h"
#include "script/scripting.h"
#include "script/window_cmds.h"
#include "servers/loccmd.h"
#include "servers/remotepress.h"
#include "servers/telnetd.h"
#include "servers/tftpclient.h"
#include "servers/tftpsrvr.h"
#include "servers/websocsrvr.h"
#include "servers/dhcpsrvr.h"
#include "util/cmdids.h"
#include "util/commands.h"
#include "util/worker.h"
#include "xfer/avrloader.h"
#include "xfer/filexfer.h"
#include "xfer/xmodem.h"

namespace {

RxHooks Consumers() {
    return RxHooks{
        .consumers =
            {
                .avrActive = AvrLoaderActive,
                .avrBytes = AvrLoaderBytes,
                .xmodemActive = XmodemReceiving,
                .xmodemBytes = XmodemReceiveBytes,
                .activity = ActivitySeen,
                .tunnel = TunnelCopy,
                .scriptOffer = script_receive,
                .scriptWake = script_wake,
                .rawLog = LogBinaryCapture,
                .telnetClients = TelnetdBroadcast,
                .stamp = TimestampInsert,
                .log = LogWrite,
                .websocClients = WebsocBroadcast,
                .catchActive = CatchActive,
                .catchByte = CatchFeedByte,
            },
        .port =
            {
                .backendWrite = BackendWrite,
                .backendReply = BackendReply,
                .backendConnected = BackendConnected,
                .backendLost = BackendLostConnection,
                .reconnect = ReopenConnection,
            },
    };
}

// The error report's console form, when the user asked for it.
bool ReportOnConsole(const std::string& caption, const std::string& sys) {
    if (!shell_getenv("SHOW_LASTERROR_TO_CONSOLE")) return false;
    // The system text carries its own line end, as the console form expects.
    if (sys.empty()) console_printf("###...\r\n%s\r\n###\r\n", caption.c_str());
    else console_printf("###...\r\n%s\r\n%s###\r\n", caption.c_str(), (sys + "\r\n").c_str());
    return true;
}

void ClosePlinkAtExit() {
    if (g_cfg.BACKEND == BACKEND_PLINK) ClosePlinkConnection();
}

void StartScript(const char* name) { run_script(name, nullptr); }

void ToggleTimestamps() {
    std::string marker = TimestampToggle();
    if (!marker.empty()) ConsoleWritePlain(marker.data(), marker.size());
}

void SetTelnetBanner(const char* text) { TelnetdSetWelcome(text); }

// A fatal exit still leaves a whole report. The exit may come from a thread
// that holds the console, which the report reads: the report is written on
// a thread of its own and given a bounded time.
void JunitFinishAtExit() {
    WorkerThread writer;
    if (writer.Start([](const std::atomic<bool>&) { JunitFinish(); })) writer.Stop(2000);
}

// Counters of the status bar's fields 1 and 4.
void WireStatusSources() {
    StatusSources& s = StatusSourcesRef();
    s.telnetClients = TelnetdClientCount;
    s.tftpPkts = TftpStatusPkts;
    s.xmodemPkts = XmodemPacketCount;
    s.ymodem = XmodemIsYmodem;
    s.avrPages = AvrPageCount;
    s.fsendBytes = FileXferByteCount;
}

// Script commands that reach the servers.
void WireServerCommands() {
    ServerCmdHooks& h = ServerCmdHooksRef();
    h.setTelnetBanner = SetTelnetBanner;
    h.dhcpSetup = DhcpsrvrSetup;
}

// What a fatal exit still does, in this order; registered once per process.
void WireExitSteps() {
    static bool added = false;
    if (added) return;
    added = true;
    ProgramExitAddStep(RxIngestStop);
    ProgramExitAddStep([] { SetFrameInitialised(false); });
    ProgramExitAddStep(LogShutdown);
    ProgramExitAddStep(TraceCloseFile);
    ProgramExitAddStep(TftpSrvrStop);
    ProgramExitAddStep(ClosePlinkAtExit);
    ProgramExitAddStep(PlotStop);
    ProgramExitAddStep(JunitFinishAtExit);
}

// The telnet server's xsend and xrecv: the transfer, run to its end.
bool RelayXmodem(bool send, const char* cmd, const char* path, const XferReply& reply) {
    if (!(send ? XmodemStartSend(cmd, path, reply) : XmodemStartRecv(cmd, path, reply))) return false;
    XmodemWait(reply);
    return true;
}

}  // namespace

void AppWireHooks() {
    RxHooksInstall(Consumers());
    PlotAddSink(WebsocPlotSamples);
    WireServerCommands();
    SetErrorReportRoutes({.remote = TelnetdBroadcast, .console = ReportOnConsole});
    TelnetSetRestartScriptHook(StartScript);
    WireStatusSources();
    LocalCmdSetXmodem(RelayXmodem);
    RemotePressInstall(PressFkey, PressButton);
    ButtonsInit();
    FkeyCmdInit();
    CommandRegister({CMD_TB_TIMESTAMP, "", "", ToggleTimestamps});
    WireExitSteps();
}
