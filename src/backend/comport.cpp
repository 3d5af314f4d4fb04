/*
 * Drives the serial-port backend. It opens the main port (a numbered device, a network URL, or the
 * first port that opens for ANY) and an optional alternate port, applies line settings and baud
 * rate, and runs one reader thread per port. Each reader turns port events into received data,
 * line-signal markers and indicator updates. Each open port is a shared Port held in g_main or
 * g_alt; readers and writers copy the reference under g_portMu, so the descriptor closes only when
 * the last copy is released. Open and close run under the recursive g_lifeMu after stopping any
 * reconnect, and a reader that keeps failing closes its own port. Listing, scanning and baud-rate
 * helpers use the same state.
 */
#include "backend/comport.h"
#include "util/cmdids.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/report.h"
#include "console/screenbuf.h"
#include "backend/backend.h"
#include "backend/comport_reconnect.h"
#include "backend/netserial.h"
#include "config/configrecord.h"
#include "console/rxpath.h"
#include "log/logging.h"
#include "log/srvrtrace.h"
#include "platform/clock.h"
#include "platform/serial.h"
#include "platform/ui.h"
#include "config/shellvar.h"
#include "util/worker.h"

#define OXEL_MODULE "comport"

// Rows in ascending rate order: CycleBaudRate steps through them and wraps from the last row to
// the first.
const BaudRateRow BaudRateTable[18] = {
    {110, 0, "110"},       {300, 0, "300"},         {600, 0, "600"},       {1200, 0, "1200"},
    {2400, 0, "2400"},     {4800, 0, "4800"},       {9600, 0, "9600"},     {14400, 0, "14.4K"},
    {19200, 0, "19.2K"},   {28800, 0, "28.8K"},     {38400, 0, "38.4K"},   {57600, 0, "57.6K"},
    {115200, 0, "115.2K"}, {230400, 0, "230.4K"},   {256000, 0, "256K"},   {460800, 1, "460.8K"},
    {576000, 1, "576K"},   {921600, 1, "921.6K"},
};

namespace {

// One open port with the operations that opened it; the last holder closes it,
// so a writer still inside a write never sees a closed descriptor.
struct Port {
    // The operations that opened the port; every later call and the close in the destructor go
    // through the same set.
    const SerialOps* ops;
    SerialPort* p;
    Port(const SerialOps* o, SerialPort* s) : ops(o), p(s) {}
    ~Port() { ops->close(p); }
    // Copies are deleted so the port is shared only through PortRef, whose last release runs the
    // single close.
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
};
using PortRef = std::shared_ptr<Port>;

// Reads take whatever is waiting, up to this many bytes; measured against the
// traditional 80-byte reads on a flooded pseudo-terminal (bench/comport_bench):
// same latency for single bytes, far fewer wake-ups under load.
constexpr size_t kReadChunk = 4096;
// Marker variables are cut to this many characters before %d is expanded.
constexpr size_t kMarkerMax = 64;

// Never destroyed: a port still open when the process ends must not be torn
// down under a running watcher, nor a running watcher end the process.
std::mutex g_portMu;              // guards the two references below
PortRef& g_main = *new PortRef;
PortRef& g_alt = *new PortRef;
// Recursive because ComOpen, while holding it, calls ComClose when the watcher fails to start, and
// ComClose locks it again.
std::recursive_mutex g_lifeMu;    // open and close, from any thread
// g_reconnect is set after an automatic close that does not start an automatic reconnect; a
// successful open or a close clears it.
std::atomic<bool> g_connected{false}, g_altOpen{false}, g_reconnect{false};
// The readers of the two ports (g_lifeMu). A fresh worker per open, so a
// reader still on its way out never blocks the next one.
std::unique_ptr<WorkerThread>& g_watch = *new std::unique_ptr<WorkerThread>;
std::unique_ptr<WorkerThread>& g_watchAlt = *new std::unique_ptr<WorkerThread>;
// Compared with COMPORTALT in ComOpen to decide whether the open alternate port can stay.
int g_altNumber = 0;              // the alternate port's number while open (g_lifeMu)
std::atomic<unsigned long long> g_altSent{0};
// Set to 2 on a received BREAK; ComBreakIndicatorTick clears the BREAK indicator when the count
// reaches zero.
std::atomic<int> g_breakTicks{0};

std::mutex g_scanMu;
// Forces the first ScanSerialComm to build the table.
bool g_rescan = true;
// Presence of device paths 1 to 1023, indexed by port number and rebuilt only after
// ComRequestRescan.
std::vector<bool> g_listed;

// Returns a copy, so the caller's reference keeps the port open even if a close runs meanwhile.
PortRef MainPort() {
    std::lock_guard l(g_portMu);
    return g_main;
}
PortRef AltPort() {
    std::lock_guard l(g_portMu);
    return g_alt;
}

// A watcher that ended by itself is joined here, waiting at most ms; one
// that is asked to join itself (a close from its own thread) is let go, it
// is on its way out. True when it has ended.
bool Reap(std::unique_ptr<WorkerThread>& w, int ms) {
    // With no watcher there is nothing to join.
    if (!w) return true;
    if (w->IsThisThread()) {
        w->RequestStop();
        return true;
    }
    return w->Stop(ms);
}

void Inject(const char* text, size_t len) {
    // Uses the len * 5 + 16 output size rule: a 7-byte marker gets a 51-byte buffer. The text
    // enters the main port's receive path as if the target had sent it.
    std::vector<uint8_t> out(len * 5 + 16);
    RxDeliver(reinterpret_cast<const uint8_t*>(text), out.data(), len, out.size());
}

// A marker variable, at most 64 characters; every "%d" becomes the level.
// Only "%d" is expanded so that a stray conversion in a user's text is shown,
// never interpreted.
std::string MarkerText(const char* var, const char* dflt, int level) {
    // Example: INLINE_CTSSTR unset at level 1 gives "<CTS1>"; a set value "%%d" gives "%1",
    // because only a percent sign followed by d is replaced.
    auto v = shell_getenv(var);
    std::string fmt = v ? v->substr(0, kMarkerMax) : std::string(dflt);
    std::string out;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%' && i + 1 < fmt.size() && fmt[i + 1] == 'd') {
            // The level is 0 or 1, so one digit is written.
            out += static_cast<char>('0' + level);
            ++i;
        } else {
            out += fmt[i];
        }
    }
    return out;
}

void RefreshToolbar() {
    // BACKEND_NONE counts as the COM backend, as in IsComKind.
    bool com = g_cfg.BACKEND == BACKEND_COM || g_cfg.BACKEND == BACKEND_NONE;
    ui().MenuEnable(CMD_TB_DISCONNECT, g_connected.load());
    ui().MenuEnable(CMD_TB_RECONNECT, !g_connected.load());
    // DTR, BREAK and RTS need both the COM kind and an open port.
    for (int id : {CMD_TB_DTR, CMD_TB_BREAK, CMD_TB_RTS}) ui().MenuEnable(id, com && g_connected.load());
    ui().MenuCheck(CMD_COMPORT_BACKEND, com);
    ui().MenuCheck(CMD_TELNET_BACKEND, g_cfg.BACKEND == BACKEND_TELNET);
    ui().MenuCheck(CMD_MONCMD_BACKEND, g_cfg.BACKEND == BACKEND_MONCMD);
    ui().MenuCheck(CMD_PLINK_BACKEND, g_cfg.BACKEND == BACKEND_PLINK);
}

int SetLineControlOn(Port& port) {
    SerialLine line;
    if (!port.ops->getLine(port.p, &line)) {
        OxelMessageBox("Comport Setup Error", "Initial GetCommState() failed");
        return 0;
    }
    // FLOWCTRL bits: 0x01 is DTR/DSR handshake and 0x02 is RTS/CTS handshake. Without a handshake,
    // 0x08 and 0x10 raise DTR and RTS. A handshaken line shows its button unchecked because the
    // user does not hold it.
    if (g_cfg.FLOWCTRL & 0x01) {
        line.dtrControl = LINE_HANDSHAKE;
        line.dsrOutFlow = true;
        ui().MenuCheck(CMD_TB_DTR, false);
    } else {
        line.dsrOutFlow = false;
        line.dtrControl = (g_cfg.FLOWCTRL & 0x08) ? LINE_ENABLE : LINE_DISABLE;
        ui().MenuCheck(CMD_TB_DTR, line.dtrControl == LINE_ENABLE);
    }
    if (g_cfg.FLOWCTRL & 0x02) {
        line.rtsControl = LINE_HANDSHAKE;
        line.ctsOutFlow = true;
        ui().MenuCheck(CMD_TB_RTS, false);
    } else {
        line.ctsOutFlow = false;
        line.rtsControl = (g_cfg.FLOWCTRL & 0x10) ? LINE_ENABLE : LINE_DISABLE;
        ui().MenuCheck(CMD_TB_RTS, line.rtsControl == LINE_ENABLE);
    }
    if (!port.ops->setLine(port.p, &line)) {
        ERROR_REPORT("Initial SetCommState() Failed");
        return 0;
    }
    return 1;
}

int ApplyCommSettingsOn(Port& port) {
    if (!SetLineControlOn(port)) return 0;
    SerialLine line;
    if (!port.ops->getLine(port.p, &line)) return 0;
    // getLine cannot see a handshake mode; restate what SetLineControl chose.
    line.dtrControl = (g_cfg.FLOWCTRL & 0x01) ? LINE_HANDSHAKE : (g_cfg.DTR_STATE ? LINE_ENABLE : LINE_DISABLE);
    line.dsrOutFlow = (g_cfg.FLOWCTRL & 0x01) != 0;
    line.rtsControl = (g_cfg.FLOWCTRL & 0x02) ? LINE_HANDSHAKE : (g_cfg.RTS_STATE ? LINE_ENABLE : LINE_DISABLE);
    line.ctsOutFlow = (g_cfg.FLOWCTRL & 0x02) != 0;
    line.baud = g_cfg.BAUDRATE;
    line.dataBits = g_cfg.BYTESIZE;
    line.parity = g_cfg.PARITY;
    line.stopBits = g_cfg.STOPBITS;
    // STOPBITS index 1 is 1.5 stop bits, the '5' shown in the status text.
    if (g_cfg.STOPBITS == 1) TracePrintf(TRC_ALWAYS, "1.5 stop bits run as 2 stop bits on this system");
    if (g_cfg.FLOWCTRL & 0x01)
        TracePrintf(TRC_ALWAYS, "DTR/DSR flow control is not available on this system: DTR is held on");
    line.xonXoff = (g_cfg.FLOWCTRL & 0x04) != 0;
    // ASCII DC1 and DC3, the usual XON and XOFF characters.
    line.xonChar = 0x11;
    line.xoffChar = 0x13;
    line.xonLimit = line.xoffLimit = 100;
    ui().MenuCheck(CMD_TB_DTR, line.dtrControl == LINE_ENABLE);
    ui().MenuCheck(CMD_TB_RTS, line.rtsControl == LINE_ENABLE);
    return port.ops->setLine(port.p, &line);
}

int ChangeBaudRateOn(Port& port, int rate) {
    SerialLine line;
    if (!port.ops->getLine(port.p, &line)) return 0;
    line.baud = rate;
    if (!port.ops->setLine(port.p, &line)) return 0;
    // The configuration changes only after the driver has accepted the rate.
    g_cfg.BAUDRATE = rate;
    ui().StatusRefresh();
    return 1;
}

int ApplyUserBaudRateOn(Port& port, std::optional<int> dialogRate) {
    int req;
    // The dialog's number wins over the stored user-defined rate. Without either the port is left
    // as it is and 1 is returned.
    if (dialogRate) req = *dialogRate;
    else if (g_cfg.USRDEFBAUD) req = g_cfg.BAUDRATE;
    else return 1;
    // Requests above 115200 search downward one unit at a time, the rest upward, until the driver
    // accepts. Example: 250000 tries 250000, 249999, and so on down.
    const bool down = req > 115200;
    int rate = req;
    while (!ChangeBaudRateOn(port, rate)) {
        rate += down ? -1 : 1;
        if (down && rate <= 0) {
            OxelMessageBox("ChangeBaudRate Error", "Could not decrement to valid baudrate");
            // The search ends the program when it runs out of range: below 1 going down, or above
            // 256000 going up.
            ProgramExit(1);
        }
        if (!down && rate > 256000) {
            OxelMessageBox("ChangeBaudRate Error", "Could not increment to valid baudrate");
            ProgramExit(1);
        }
    }
    // The warning reports the rate the driver actually took.
    if (rate != req) OxelMessageBox("Baud rate warning", "Driver set to %d", rate);
    return 1;
}

int WriteOn(Port& port, const char* data, size_t len) {
    long n = port.ops->write(port.p, data, len);
    // A failed write returns 0 after reading the error flags; they are traced only when nonzero
    // and DISPLAY_ERRORS is on.
    if (n < 0) {
        unsigned flags = port.ops->errors(port.p);
        if (flags && g_cfg.DISPLAY_ERRORS) TracePrintf(TRC_DEBUG, "<CE-%u>", flags);
        return 0;
    }
    // A short write is traced but still counts as sent.
    if (static_cast<size_t>(n) != len)
        TracePrintf(TRC_DEBUG, "Probable Write Timeout: Total of %ld bytes sent", n);
    return 1;
}

long ComPortRead(Port& port, void* buf, size_t max) {
    long queued = port.ops->inQueue(port.p);
    // Nothing queued returns 0 without a read. An unknown count (negative) reads up to max.
    // Example: 10 queued with max 4096 reads 10.
    if (queued == 0) return 0;
    size_t want = queued < 0 ? max : std::min(max, static_cast<size_t>(queued));
    long n = port.ops->read(port.p, buf, want);
    if (n >= 0) return n;
    unsigned flags = port.ops->errors(port.p);
    if (flags && g_cfg.DISPLAY_ERRORS) TracePrintf(TRC_DEBUG, "<CE-%u>", flags);
    return 0;
}

void ModemStatusSignalOn(Port& port, unsigned events) {
    unsigned status = 0;
    // When the port has no modem lines, no indicator changes and no markers are injected.
    if (!port.ops->modemStatus(port.p, &status)) return;  // no modem lines
    struct Line { unsigned ev, on; const char* var; const char* dflt; int indicator; };
    static const Line kLines[] = {
        {SEV_CTS, MS_CTS_ON, "INLINE_CTSSTR", "<CTS%d>", CMD_TB_CTS},
        {SEV_DSR, MS_DSR_ON, "INLINE_DSRSTR", "<DSR%d>", CMD_TB_DSR},
        {SEV_RING, MS_RING_ON, "INLINE_RNGSTR", "<RNG%d>", CMD_TB_RI},
        {SEV_RLSD, MS_RLSD_ON, "INLINE_DCDSTR", "<DCD%d>", CMD_TB_DCD},
    };
    for (const auto& l : kLines) {
        if (!(events & l.ev)) continue;
        int level = (status & l.on) ? 1 : 0;
        if (g_cfg.INLINE_SIGNALING) {
            std::string marker = MarkerText(l.var, l.dflt, level);
            Inject(marker.data(), marker.size());
        }
        // The indicator follows the line even when inline signaling is off.
        ui().MenuCheck(l.indicator, level != 0);
    }
}

// Set through ComSetTerminalFace; drops the tool-bar lines from the error banner.
bool g_terminalFace = false;

void AutoCloseComPort(const PortRef& port, bool alt) {
    if (!alt) {
        g_connected = false;
        shell_setenv("COMPORT", "NONE");
        std::lock_guard l(g_portMu);
        // The reference is cleared only if it still holds this port, so a port opened meanwhile is
        // not dropped. The caller's copy keeps this one alive until it returns.
        if (g_main == port) g_main.reset();
    } else {
        g_altOpen = false;
        std::lock_guard l(g_portMu);
        if (g_alt == port) g_alt.reset();
    }
    // Writers still inside a write give up; the last reference closes it.
    port->ops->cancelWait(port->p);
    if (g_cfg.FLOWCTRL & 0x08) port->ops->setDtr(port->p, false);
    port->ops->purge(port->p);
    ui().StatusRefresh();
    RefreshToolbar();
    // Only the main port reconnects on its own. The alternate port, and a main port without
    // auto-reconnect, set the pending flag and print the banner.
    if (!alt && g_cfg.COMPORT_AUTORECONNECT) {
        std::string device = ComMainDevice();
        ComConnectionNote("Disconnected from", device);
        ComReconnectStart(device);
        return;
    }
    g_reconnect = true;
    static const char* const kBanner[] = {
        "\r\n",
        "##################################################\r\n",
        "#\r\n",
        "# COMPORT error, connection closed automatically.\r\n",
        "# Fix the problem, then...\r\n",
        "#   type into this console\r\n",
        "# OR\r\n",
        "#   click the 'Reconnect' toolbar button\r\n",
        "# if you want to reconnect to the same port.\r\n",
        "#\r\n",
        "##################################################\r\n",
    };
    // A terminal has no tool bar: it leaves out the "OR" and the button.
    for (const char* line : kBanner) {
        // Skips the line containing "toolbar" and the "# OR" line.
        if (g_terminalFace && (std::strstr(line, "toolbar") || std::strcmp(line, "# OR\r\n") == 0)) continue;
        console_printf("%s", line);
    }
}

bool DeviceGone(int err) {
    // errno values taken to mean the device itself is gone, so the watcher closes the port without
    // retrying.
    return err == EIO || err == ENXIO || err == ENODEV || err == EBADF || err == EACCES;
}

// The reader of one port: line events, then everything waiting, until the
// port's flag is cleared or the device goes away.
void CommWatch(const PortRef& port, bool alt, const std::atomic<bool>& stop) {
    // Clearing this flag (a close) ends the loop after the current wait returns.
    std::atomic<bool>& up = alt ? g_altOpen : g_connected;
    const char* name = alt ? "CommAltEvent" : "CommEvent";
    if (alt) TracePrintf(TRC_ALWAYS, "CommWatchProcAlt running");
    // out uses the len * 5 + 16 rule: 4096 * 5 + 16 = 20496 bytes.
    std::vector<uint8_t> in(kReadChunk), out(kReadChunk * 5 + 16);
    int fails = 0;
    while (up.load() && !stop.load()) {
        unsigned ev = 0;
        int r = port->ops->wait(port->p, &ev);
        if (r == 0) {
            // A wait that returns no event sleeps 10 between tries if the port is still up.
            if (up.load()) hiresSleep(10);   // woken without a close: do not spin
            continue;
        }
        if (r < 0) {
            int err = errno;
            // Setting 11 makes the increment reach 12, past the limit of 10, so the port closes at
            // once. Other errors retry up to 10 times with a 100 sleep each, and the 11th failure
            // in a row closes the port.
            if (DeviceGone(err)) fails = 11;
            port->ops->errors(port->p);
            if (++fails <= 10) {
                TracePrintf(TRC_ALWAYS, alt ? "WaitCommEventAlt failed (%d)" : "WaitCommEvent failed (%d)", fails);
                hiresSleep(100);
                continue;
            }
            // A close already under way has cleared the flag, and then only the loop ends.
            if (up.load()) AutoCloseComPort(port, alt);
            break;
        }
        // Any successful wait resets the failure count.
        fails = 0;
        const unsigned lineEvents = SEV_CTS | SEV_DSR | SEV_RLSD | SEV_BREAK | SEV_ERR | SEV_RING;
        if (ev & lineEvents) {
            if (!alt) {
                ModemStatusSignalOn(*port, ev);
                if (ev & SEV_BREAK) {
                    g_breakTicks = 2;
                    ui().MenuCheck(CMD_TB_BREAK, true);
                    if (g_cfg.INLINE_SIGNALING) {
                        auto v = shell_getenv("INLINE_BRKSTR");
                        std::string marker = v ? v->substr(0, kMarkerMax) : std::string("<BREAK>");
                        Inject(marker.data(), marker.size());
                    }
                }
            }
            TracePrintf(TRC_ALWAYS, "%s event=%s%s%s%s%s%s", name, (ev & SEV_CTS) ? "CTS " : "",
                        (ev & SEV_DSR) ? "DSR " : "", (ev & SEV_RING) ? "RNG " : "",
                        (ev & SEV_RLSD) ? "RLSD " : "", (ev & SEV_BREAK) ? "BRK " : "",
                        (ev & SEV_ERR) ? "ERR " : "");
            if (ev & SEV_ERR) {
                TracePrintf(TRC_ALWAYS, "%s Err (rc=%lu%s)", name, 0UL, "=WAIT_OBJECT_0");
                unsigned f = port->ops->errors(port->p);
                TracePrintf(TRC_ALWAYS, "%s ERROR:%s%s%s%s", name, (f & CE_FRAME) ? "FRAME " : "",
                            (f & CE_OVERRUN) ? "OVERRUN " : "", (f & CE_RXOVER) ? "OVERFLOW " : "",
                            (f & CE_RXPARITY) ? "PARITY " : "");
            }
        }
        if (ev & SEV_RXCHAR) {
            // Reads until nothing is queued, checking the flag between chunks so a close stops
            // delivery promptly.
            while (up.load()) {
                long n = ComPortRead(*port, in.data(), in.size());
                if (n <= 0) break;
                size_t len = static_cast<size_t>(n);
                if (!alt) {
                    RxDeliver(in.data(), out.data(), len, out.size());
                    // Main-port data is copied to the alternate port, and alternate-port data goes
                    // to the main backend.
                    if (g_cfg.COMPORT_PASSTHROUGH) AltPortWrite(reinterpret_cast<const char*>(in.data()), len);
                } else {
                    RxDeliverAlt(in.data(), out.data(), len, out.size());
                    // Passthrough only to a live main backend: the watcher
                    // must never stop to ask about reconnecting, even when
                    // the main port closes under it (BackendReply drops).
                    if (g_cfg.COMPORT_PASSTHROUGH) BackendReply(reinterpret_cast<const char*>(in.data()), len);
                }
            }
        }
    }
    if (alt) TracePrintf(TRC_ALWAYS, "CommWatchProcAlt terminating");
}

PortRef OpenPath(const std::string& path, int* err) {
    // An empty path fails as not found without trying any open.
    if (path.empty()) {
        *err = ENOENT;
        return nullptr;
    }
    // A URL path gets the network operations and any other path the platform's serial operations;
    // Port keeps the choice for its close.
    const SerialOps* ops = &ComOpsFor(path);
    SerialPort* p = ops->open(path.c_str(), err);
    if (!p) return nullptr;
    return std::make_shared<Port>(ops, p);
}

PortRef OpenPort(int n, int* err) { return OpenPath(ComDevicePath(n), err); }

// A network port is not tried by connecting: that would take the server's
// port from whoever uses it.
bool TestOpen(int n) {
    // Opening a network port would hold the server's port, so URL entries count as not openable
    // here.
    if (NetSerialIsUrl(ComDevicePath(n))) return false;
    int err = 0;
    // The temporary reference is released at once, so a successful test closes the port again.
    return OpenPort(n, &err) != nullptr;
}

// A close, and the end of a send, first let what was written leave the
// port: a purge would throw away the tail a target has not read yet. The
// wait gives up when the queue stands still that long (output held by flow
// control), and in any case after the total.
constexpr int kDrainStallMs = 2000;
constexpr int kDrainTotalMs = 30000;

bool Drain(Port& port) {
    // A port without a drain operation counts as drained.
    if (!port.ops->drain || port.ops->drain(port.p, kDrainStallMs, kDrainTotalMs)) return true;
    TracePrintf(TRC_DEBUG, "Output did not drain: the rest is purged");
    return false;
}

// Closes one port after its watcher has ended (drain, DTR drop, purge of
// what could not leave, close).
void FinishPort(PortRef& port, std::atomic<bool>& up, std::unique_ptr<WorkerThread>& watcher,
                const char* watcherName) {
    // Drains while the watcher still runs, then clears the flag and cancels the wait to wake the
    // watcher. A port that drained is not purged.
    const bool drained = port && Drain(*port);
    up = false;
    if (port) port->ops->cancelWait(port->p);
    // At most two seconds.
    if (!Reap(watcher, 2000)) TracePrintf(TRC_ALWAYS, "%s didn't die", watcherName);
    if (!port) return;
    if ((g_cfg.FLOWCTRL & 0x08) && !port->ops->setDtr(port->p, false))
        ERROR_REPORT("CloseConnection: EscapeCommFunction()");
    if (!drained && !port->ops->purge(port->p)) ERROR_REPORT("CloseConnection: PurgeComm()");
    // Releases this reference; the port closes now unless a reader or writer still holds a copy.
    port.reset();
}

bool StartWatcher(const PortRef& port, bool alt) {
    std::unique_ptr<WorkerThread>& w = alt ? g_watchAlt : g_watch;
    // The old watcher is joined, up to 2000, before its slot gets a new WorkerThread.
    Reap(w, 2000);
    w = std::make_unique<WorkerThread>();
    // The lambda holds its own PortRef, so the port stays open at least as long as its watcher
    // runs.
    return w->Start([port, alt](const std::atomic<bool>& stop) { CommWatch(port, alt, stop); });
}

}  // namespace

std::string ComDevicePath(int n) {
    char name[32];
    std::snprintf(name, sizeof name, "COMDEV_%d", n);
    // An empty COMDEV_n is ignored. Example: COMDEV_3 set to "/dev/ttyUSB0" makes port 3 open that
    // device.
    if (auto v = shell_getenv(name); v && !v->empty()) return *v;
    return SerialDefaultPath(n);
}

// The variable naming the port's device is exported: File -> Save writes
// exported variables, so the saved configuration opens the same device.
int ComPortForDevice(const std::string& path) {
    // Returns the first port number whose path already matches.
    for (int n = 1; n < 1024; ++n)
        if (ComDevicePath(n) == path) {
            shell_export(("COMDEV_" + std::to_string(n)).c_str(), true);   // none for a default path
            return n;
        }
    int n = 400;
    while (n < 1023 && !ComDevicePath(n).empty()) ++n;
    const std::string name = "COMDEV_" + std::to_string(n);
    shell_setenv(name.c_str(), path.c_str());
    shell_export(name.c_str(), true);
    return n;
}

const SerialOps& ComOpsFor(const std::string& path) {
    return NetSerialIsUrl(path) ? NetSerialOps() : serial();
}

// Under the record's lock: writers and readers run on any thread.
bool ComUsesUrl() { return !CFG_GET_STRING(g_cfg.COMPORT_URL).empty(); }

std::string ComMainDevice() {
    if (ComUsesUrl()) return CFG_GET_STRING(g_cfg.COMPORT_URL);
    return ComDevicePath(g_cfg.COMPORT);
}

void ComWaitForDevice(const std::string& device, std::function<void()> opened) {
    ComReconnectStart(device, std::move(opened));
}

bool ComConnected() { return g_connected.load(); }
bool ComAltOpen() { return g_altOpen.load(); }
bool ComReconnectPending() { return g_reconnect.load(); }
void ComClearReconnectPending() {
    // The reconnect thread is stopped before the flag clears, so it cannot set the flag again
    // afterwards.
    ComReconnectStop();
    g_reconnect = false;
}

void ComSetTerminalFace(bool terminal) { g_terminalFace = terminal; }
unsigned long long ComAltSentBytes() { return g_altSent.load(); }

void ComReap() {
    std::lock_guard life(g_lifeMu);
    // Joins only watchers of ports no longer up, that is, ones that closed their own port.
    if (!g_connected.load()) Reap(g_watch, 2000);
    if (!g_altOpen.load()) Reap(g_watchAlt, 2000);
}

// The alternate port has a life of its own: a close of the backend (the
// user's, an inactivity expiry, a switch to another backend) leaves it open
// with its watcher; only an open that configures another one, and the end of
// the program, close it.
void CloseAltLocked() {
    PortRef alt;
    {
        std::lock_guard l(g_portMu);
        // Moved out under g_portMu so that new readers and writers see no port, while the slow
        // finish runs without that lock.
        alt = std::move(g_alt);
    }
    FinishPort(alt, g_altOpen, g_watchAlt, "ComWatchProcAlt");
    // Zero marks that no alternate port is open, so the next ComOpen cannot keep one.
    g_altNumber = 0;
}

void CloseMainLocked() {
    // The flag is cleared first so the watcher's loop sees the close.
    g_connected = false;
    shell_setenv("COMPORT", "NONE");
    g_reconnect = false;
    PortRef main;
    {
        std::lock_guard l(g_portMu);
        main = std::move(g_main);
    }
    FinishPort(main, g_connected, g_watch, "ComWatchProc");
}

int ComClose() {
    ComReconnectStop();   // before the lock: the reconnect thread may be waiting for it
    std::lock_guard life(g_lifeMu);
    CloseMainLocked();
    RefreshToolbar();
    ui().StatusRefresh();
    return 1;
}

void ComCloseAlt() {
    std::lock_guard life(g_lifeMu);
    CloseAltLocked();
}

int ComOpen() {
    ComReconnectStop();   // before the lock: the reconnect thread may be waiting for it
    std::lock_guard life(g_lifeMu);
    // NONE is treated as the COM backend with no port chosen.
    if (g_cfg.BACKEND == BACKEND_NONE) {
        g_cfg.BACKEND = BACKEND_COM;
        g_cfg.COMPORT = COMPORT_NONE;
    }
    // A reopen always closes the main port first.
    if (g_connected.load() || MainPort()) CloseMainLocked();
    // An alternate port already open stays as it is when it is still the
    // configured one; any other is closed here and opened below.
    if (AltPort() && (g_cfg.COMPORTALT == 0 || g_cfg.COMPORTALT != g_altNumber || !g_altOpen.load())) CloseAltLocked();
    const bool keepAlt = AltPort() != nullptr;
    if (!ComUsesUrl()) switch (g_cfg.COMPORT) {
        // Pseudo-ports open nothing: the COMPORT variable names them and the call reports 1.
        case COMPORT_NONE: shell_setenv("COMPORT", "NONE"); RefreshToolbar(); return 1;
        case COMPORT_LPBK: shell_setenv("COMPORT", "LPBK"); RefreshToolbar(); return 1;
        case COMPORT_TEST: shell_setenv("COMPORT", "TEST"); RefreshToolbar(); return 1;
        default: break;
    }
    int err = 0;
    PortRef main, alt;
    if (ComUsesUrl()) {
        main = OpenPath(ComMainDevice(), &err);
        if (!main) {
            errno = err;
            return 0;
        }
    } else if (g_cfg.COMPORT == COMPORT_ANY) {
        // ANY opens the first of ports 1 to 1023 that succeeds and stores its number; if none
        // does, errno is ENODEV.
        for (int n = 1; n < 1024 && !main; ++n) {
            main = OpenPort(n, &err);
            if (main) g_cfg.COMPORT = n;
        }
        if (!main) {
            errno = ENODEV;
            return 0;
        }
    } else {
        main = OpenPort(g_cfg.COMPORT, &err);
        if (!main) {
            errno = err;
            return 0;
        }
    }
    // Until publication main and alt live only in these locals, so each early return closes the
    // ports it opened.
    if (g_cfg.COMPORTALT != 0 && !keepAlt) {
        alt = OpenPort(g_cfg.COMPORTALT, &err);
        if (!alt) {
            errno = err;
            return 0;
        }
    }
    // Both ports must accept the line control before anything is published.
    if (!SetLineControlOn(*main) || (alt && !SetLineControlOn(*alt))) {
        errno = EIO;
        return 0;
    }
    if (ComUsesUrl()) shell_setenv("COMPORT", ComMainDevice().c_str());
    else shell_sprintf("COMPORT", "%d", g_cfg.COMPORT.get());
    if (alt) shell_sprintf("COMPORTALT", "%d", g_cfg.COMPORTALT.get());
    // Discards whatever the port held before the watcher starts reading.
    main->ops->purge(main->p);
    if (alt) alt->ops->purge(alt->p);
    ApplyUserBaudRateOn(*main, std::nullopt);
    if (alt) ApplyUserBaudRateOn(*alt, std::nullopt);
    if (!ApplyCommSettingsOn(*main)) {
        errno = EIO;
        return 0;
    }
    {
        std::lock_guard l(g_portMu);
        g_main = main;
    }
    // Must be true before the watcher starts: its loop runs only while the flag is set.
    g_connected = true;
    if (!StartWatcher(main, false)) {
        // ComClose relocks the recursive g_lifeMu and closes the main port just published.
        ComClose();
        errno = EAGAIN;
        return 0;
    }
    int ok = 1;
    if (alt) {
        // An alternate port that fails leaves the main port open; the call returns 0 with errno
        // EIO.
        if (ApplyCommSettingsOn(*alt)) {
            {
                std::lock_guard l(g_portMu);
                g_alt = alt;
            }
            g_altOpen = true;
            g_altNumber = g_cfg.COMPORTALT;
            g_cfg.CHAR_ATTRIBUTES = 1;
            if (!StartWatcher(alt, true)) {
                // Moved out so the port closes when the local goes out of scope.
                PortRef a;
                {
                    std::lock_guard l(g_portMu);
                    a = std::move(g_alt);
                }
                g_altOpen = false;
                ok = 0;
            }
        } else {
            ok = 0;
        }
        if (!ok) errno = EIO;
    }
    // A kept alternate port gets the current settings again.
    if (PortRef kept = keepAlt ? AltPort() : nullptr; kept && !ApplyCommSettingsOn(*kept)) {
        errno = EIO;
        ok = 0;
    }
    RefreshToolbar();
    // All four lines are reported as if each had changed, setting every indicator and, with inline
    // signaling, injecting each marker.
    ModemStatusSignalOn(*main, SEV_CTS | SEV_DSR | SEV_RLSD | SEV_RING);
    g_reconnect = false;
    ui().StatusRefresh();
    return ok;
}

int ComApplySettings() {
    PortRef main = MainPort(), alt = AltPort();
    // Without a main port the call returns 0, even when an alternate port is open.
    if (!main) return 0;
    int ok = ApplyCommSettingsOn(*main);
    if (alt && !ApplyCommSettingsOn(*alt)) ok = 0;
    ui().StatusRefresh();
    return ok;
}

int ComWrite(const char* data, size_t len) {
    PortRef port = MainPort();
    if (!port) return 0;
    return WriteOn(*port, data, len);
}

int ComDrain() {
    PortRef port = MainPort();
    return !port || Drain(*port) ? 1 : 0;
}

int AltPortWrite(const char* data, size_t len) {
    if (!g_altOpen.load()) return 0;
    PortRef port = AltPort();
    if (!port) return 0;
    // Counted only when an alternate port is there, before the write result is known.
    g_altSent += len;
    return WriteOn(*port, data, len);
}

int ChangeBaudRate(int rate) {
    // Requires BACKEND_COM exactly: BACKEND_NONE gets the error message too.
    if (g_cfg.BACKEND != BACKEND_COM) {
        OxelMessageBox("ChangeBaudRate Error", "Backend is not a COMPORT");
        return 0;
    }
    PortRef port = MainPort();
    if (!port) return 0;
    return ChangeBaudRateOn(*port, rate);
}

int CycleBaudRate() {
    // Calling ChangeBaudRate here only shows its error message.
    if (g_cfg.BACKEND != BACKEND_COM) return ChangeBaudRate(g_cfg.BAUDRATE);  // says why
    PortRef port = MainPort();
    if (!port) return 0;
    // Starts from the current rate's row, or from -1 when the rate is not in the table, so the
    // first try is 110.
    int row = -1;
    for (size_t i = 0; i < kBaudRateRows; ++i)
        if (BaudRateTable[i].rate == g_cfg.BAUDRATE) row = static_cast<int>(i);
    int ends = 0;
    for (;;) {
        if (++row == static_cast<int>(kBaudRateRows)) {
            row = 0;
            // Rows that the driver refuses are skipped. The second wrap ends the search, so every
            // row is tried at least once before 0 is returned.
            if (++ends == 2) return 0;
        }
        if (ChangeBaudRateOn(*port, BaudRateTable[row].rate)) return 1;
    }
}

int ApplyUserBaudRate(std::optional<int> dialogRate) {
    PortRef port = MainPort();
    if (!port) return 0;
    return ApplyUserBaudRateOn(*port, dialogRate);
}

int SendBreak() {
    PortRef port = MainPort();
    if (!port) return 0;
    // Raises BREAK, sleeps 500, then clears it; the setBreak results are not checked.
    port->ops->setBreak(port->p, true);
    hiresSleep(500);
    port->ops->setBreak(port->p, false);
    return 1;
}

int SetDtr(bool on) {
    // Stored even without a port, so the next open sets DTR this way through ApplyCommSettingsOn.
    g_cfg.DTR_STATE = on ? 1 : 0;
    ui().MenuCheck(CMD_TB_DTR, on);
    PortRef port = MainPort();
    if (!port) return 0;
    return port->ops->setDtr(port->p, on);
}

int SetRts(bool on) {
    // Refused under RTS/CTS handshake; ToggleDtr makes the same check for DTR/DSR before calling
    // SetDtr.
    if (g_cfg.FLOWCTRL & 0x02) {
        OxelMessageBox("Error", "Illegal operation when RTSCTS flowctrl enabled");
        return 0;
    }
    g_cfg.RTS_STATE = on ? 1 : 0;
    ui().MenuCheck(CMD_TB_RTS, on);
    PortRef port = MainPort();
    if (!port) return 0;
    return port->ops->setRts(port->p, on);
}

int ToggleDtr() {
    if (g_cfg.FLOWCTRL & 0x01) {
        OxelMessageBox("Error", "Illegal operation when DTRDSR flowctrl enabled");
        return 0;
    }
    return SetDtr(!g_cfg.DTR_STATE);
}

int ToggleRts() { return SetRts(!g_cfg.RTS_STATE); }

// A handshaken line counts as off, whatever state is stored.
bool DtrOn() { return !(g_cfg.FLOWCTRL & 0x01) && g_cfg.DTR_STATE; }
bool RtsOn() { return !(g_cfg.FLOWCTRL & 0x02) && g_cfg.RTS_STATE; }

void ModemStatusSignal(unsigned events) {
    PortRef port = MainPort();
    if (port) ModemStatusSignalOn(*port, events);
}

void ComRequestRescan() {
    std::lock_guard l(g_scanMu);
    g_rescan = true;
}

bool ScanSerialComm(int n) {
    std::lock_guard l(g_scanMu);
    // A rebuild probes all 1023 paths; later calls reuse the table until the next rescan request.
    if (g_rescan) {
        g_listed.assign(1024, false);
        for (int i = 1; i < 1024; ++i) g_listed[i] = SerialDevicePresent(ComDevicePath(i));
        g_rescan = false;
    }
    // Numbers outside 1 to 1023 are reported absent.
    return n > 0 && n < 1024 && g_listed[n];
}

std::vector<std::string> ComPortList() {
    ComRequestRescan();
    std::vector<std::string> list;
    for (int n = 1; n < 1024; ++n) {
        std::string path = ComDevicePath(n);
        if (path.empty()) continue;
        char com[16];
        std::snprintf(com, sizeof com, "COM%d", n);
        // Entries in the order checked: the connected main port is "current", a URL is listed
        // without probing, a port that opens is plain, one present but not openable is "inuse",
        // and any other is left out.
        if (g_connected.load() && n == g_cfg.COMPORT && !ComUsesUrl())
            list.push_back(std::string(com) + " current (" + path + ")");
        else if (NetSerialIsUrl(path)) list.push_back(std::string(com) + " (" + path + ")");
        else if (TestOpen(n)) list.push_back(std::string(com) + " (" + path + ")");
        else if (ScanSerialComm(n)) list.push_back(std::string(com) + " inuse (" + path + ")");
    }
    // "LBK" is the spelling that ComPortFromEntry maps back to COMPORT_LPBK.
    for (const char* s : {"NONE", "TEST", "LBK", "ANY"}) list.emplace_back(s);
    return list;
}

std::vector<std::string> ComListing() {
    std::vector<std::string> lines;
    for (const std::string& e : ComPortList())
        if (e.rfind("COM", 0) == 0) lines.push_back(e);
    for (const SerialUsbAdapter& a : SerialByIdList()) {
        std::string line = a.byId + " -> " + a.device;
        // Empty fields, and fields holding only ":", are left off the line.
        for (const std::string* f : {&a.product, &a.vendorProduct, &a.serial})
            if (!f->empty() && *f != ":") line += "  " + *f;
        lines.push_back(line);
    }
    return lines;
}

int ComPortFromEntry(const std::string& entry) {
    if (entry == "NONE") return COMPORT_NONE;
    if (entry == "TEST") return COMPORT_TEST;
    if (entry == "LBK") return COMPORT_LPBK;
    if (entry == "ANY") return COMPORT_ANY;
    if (entry.rfind("COM", 0) == 0) {
        int n = 0;
        size_t i = 3;
        while (i < entry.size() && entry[i] >= '0' && entry[i] <= '9' && n < 100000) n = n * 10 + (entry[i++] - '0');
        if (i > 3) return n;
    }
    return -1;
}

int FindNextComPort(int current) {
    ComRequestRescan();
    // The search starts after the current port and wraps around. Example: current 5 tries 6 to
    // 1023, then 1 to 5. With nothing usable the current port is returned.
    int start = (current <= 0 || current >= 1024) ? 1 : current + 1;
    auto usable = [](int n) { return ScanSerialComm(n) && TestOpen(n); };
    for (int n = start; n < 1024; ++n)
        if (usable(n)) return n;
    if (start == 1) return current;
    for (int n = 1; n < start; ++n)
        if (usable(n)) return n;
    return current;
}

std::string ComStatusText() {
    if (!g_connected.load()) return {};
    static const char kParity[] = "NOEMS";
    static const char kStop[] = "152";
    // Values are indexes into the letter tables, with '?' outside them. Example: 115200, 8 bits,
    // parity 2, stop 0 on COM4 gives "COM4 115200 8-E-1".
    char parity = g_cfg.PARITY < 5 ? kParity[g_cfg.PARITY] : '?';
    char stop = g_cfg.STOPBITS < 3 ? kStop[g_cfg.STOPBITS] : '?';
    char buf[96];
    std::snprintf(buf, sizeof buf, " %d %d-%c-%c", g_cfg.BAUDRATE.get(), g_cfg.BYTESIZE.get(), parity, stop);
    if (ComUsesUrl()) return ComMainDevice() + buf;
    return "COM" + std::to_string(g_cfg.COMPORT.get()) + buf;
}

void ComBreakIndicatorTick() {
    int t = g_breakTicks.load();
    // Called on a timer: the BREAK indicator set by the watcher clears on the second tick.
    if (t > 0 && --g_breakTicks == 0) ui().MenuCheck(CMD_TB_BREAK, false);
}
