// The XMODEM/YMODEM session: the one transfer thread and how it is started,
// waited for and stopped; the line it owns (diversion, input ring, byte I/O,
// hex log); its state, counters and settings; the messages it shows.
#include "xfer/xmodem_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "backend/backend.h"
#include "config/configrecord.h"
#include "config/shellvar.h"
#include "console/screenbuf.h"
#include "log/srvrtrace.h"
#include "platform/clock.h"
#include "platform/report.h"
#include "platform/ui.h"
#include "script/scripting.h"
#include "util/cmdids.h"
#include "util/worker.h"

#define OXEL_MODULE "xmodem"

namespace xmodem {

RxRing g_ring;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_running{false};
std::atomic<int> g_state{XSTATE_IDLE};
std::atomic<long> g_packets{0}, g_total{-1};
std::atomic<long> g_bytes{0}, g_size{-1};
std::atomic<bool> g_timedOut{false};
std::atomic<int> g_pktSize{128};
std::atomic<bool> g_crcRecv{true}, g_ymodem{false}, g_delay{false};
std::atomic<int> g_retryLimit{10};
std::atomic<long> g_expected{0};

namespace {

std::atomic<bool> g_divert{false};
std::mutex g_startMu;    // one start at a time
WorkerThread g_worker;
std::mutex g_doneMu;
std::condition_variable g_doneCv;

// The hex log.
std::mutex g_xlogMu;
FILE* g_xlog = nullptr;
char g_xlogDir = 0;
int g_xlogCount = 0;

// Flushed per block (a packet sent, the bytes received so far taken), not per
// byte: a byte-by-byte receive would otherwise cost a write for every byte.
void XlogBytes(char dir, const uint8_t* p, size_t n, bool flush) {
    std::lock_guard lock(g_xlogMu);
    if (!g_xlog) return;
    bool ok = true;
    for (size_t i = 0; i < n && ok; i++) {
        if (dir != g_xlogDir) {
            ok = std::fputs(dir == 'R' ? "\nRCV:\n" : "\nSND:\n", g_xlog) >= 0;
            g_xlogDir = dir;
            g_xlogCount = 0;
        }
        ok = ok && std::fprintf(g_xlog, "%02x ", p[i]) > 0;
        if (ok && ++g_xlogCount % 32 == 0) ok = std::fputc('\n', g_xlog) != EOF;
    }
    if (!ok || (flush && std::fflush(g_xlog) != 0)) {
        std::fclose(g_xlog);
        g_xlog = nullptr;
    }
}

// What the transfer logged last reaches the file when it ends.
void XlogFlush() {
    std::lock_guard lock(g_xlogMu);
    if (g_xlog) std::fflush(g_xlog);
}

}  // namespace

void XlogBanner(const char* what, const std::string& path) {
    std::lock_guard lock(g_xlogMu);
    if (g_xlog) std::fprintf(g_xlog, "\n###\n### %s file: %s...\n###\n", what, path.c_str());
}

// One byte from the ring within ms; -1 on timeout or stop.
int ReadByte(int ms) {
    bool drained = false;
    int b = RxRingGet(g_ring, ms, g_stop, &drained);
    if (b >= 0) {
        uint8_t byte = static_cast<uint8_t>(b);
        XlogBytes('R', &byte, 1, drained);
    }
    return b;
}

bool ByteWaiting(int ms) { return RxRingWait(g_ring, ms, g_stop); }

// Sends bytes as the delay switch says; a failed write sets the stop flag.
bool Send(const std::string& bytes) {
    XlogBytes('S', reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true);
    bool ok = true;
    if (!g_delay) ok = BackendWrite(bytes.data(), bytes.size()) > 0;
    else ok = WriteWithCharDelay(bytes.data(), bytes.size());
    if (!ok) g_stop = true;
    return ok;
}

bool SendByte(uint8_t b) { return Send(std::string(1, static_cast<char>(b))); }

void SendCancel() {
    for (int i = 0; i < 8; i++)
        if (BackendWrite("\x18", 1) <= 0) break;
}

// The failure texts of a start go to the requesting client or the error report.
void StartFailure(const XferReply& reply, const char* text) {
    if (reply) reply(std::string(text) + "\n");
    else ERROR_REPORT("%s", text);
}

void ErrorBox(const std::string& text) { OxelMessageBox("XMODEM Error", "%s", text.c_str()); }

// A timeout the user should see: on the console while a script runs.
void TimeoutMessage(const char* text) {
    g_timedOut = true;
    if (ScriptRunning()) console_printf("XMODEM Error: %s\r\n", text);
    else ErrorBox(text);
}

void SetState(int s) {
    g_state = s;
    TracePrintf(TRC_XMODEM, "State: '%s'", XmodemStateName(s));
    ui().StatusRefresh();
}

void Buttons(bool running) {
    // The dialogs follow XmodemStatus; the menu items are greyed meanwhile.
    ui().MenuEnable(CMD_XMODEM, !running);
    ui().MenuEnable(CMD_YMODEM, !running);
    ui().MenuEnable(CMD_XFER_FILE, !running);
}

// Types the target's command; false when the write failed.
bool Xcommand(long size) {
    std::string cmd = XmodemTargetCommand(g_cfg.XMODEM_CMD, size, g_cfg.XMODEM_AUTOSIZE, g_cfg.ENTER_IS_CRLF);
    if (cmd.empty()) return true;
    TracePrintf(TRC_XMODEM, "Xcommand: '%s'", cmd.c_str());
    for (char c : cmd) {
        if (BackendWrite(&c, 1) <= 0) {
            TracePrintf(TRC_XMODEM, "Xcommand->comport_write() failed");
            return false;
        }
        hiresSleep(30);
    }
    hiresSleep(500);
    return true;
}

// Nothing was sent: the waiter must not take it for a good transfer.
void Refused() {
    g_state = XSTATE_FAIL;
    Buttons(false);
}

int Launch(std::function<void()> fn) {
    std::lock_guard lock(g_startMu);
    if (g_running) return 0;
    g_stop = false;
    g_timedOut = false;
    // What the last transfer counted is not this one's.
    g_packets = 0;
    g_bytes = 0;
    g_size = -1;
    g_total = -1;
    g_running = true;
    Buttons(true);
    auto finished = [] {
        std::lock_guard done(g_doneMu);
        g_running = false;
        g_doneCv.notify_all();
    };
    // The transfer watches g_stop, which write failures set as well.
    if (g_worker.Start([fn, finished](const std::atomic<bool>&) {
            fn();
            XlogFlush();
            finished();
        }))
        return 1;
    finished();
    Buttons(false);
    return 0;
}

void CopyConfig(const char* cmd, const char* path) {
    CFG_SET_STRING(g_cfg.XMODEM_CMD, cmd ? cmd : "");
    CFG_SET_STRING(g_cfg.XMODEM_FILE, path ? path : "");
}

}  // namespace xmodem

using namespace xmodem;

int XmodemWait(const XferReply& reply, bool (*stopWhen)()) {
    ui().MenuEnable(CMD_XMODEM, false);
    ui().MenuEnable(CMD_XFER_FILE, false);
    XferWaitDone(g_doneMu, g_doneCv, [] { return !g_running; }, reply, stopWhen, XmodemCancel);
    ui().MenuEnable(CMD_XMODEM, true);
    ui().MenuEnable(CMD_XFER_FILE, true);
    int state = g_state;
    shell_setenv("XSTATE", XmodemStateName(state));
    return state;
}

void XmodemCancel() {
    g_stop = true;
    RxRingWake(g_ring);
}

void XmodemAbort() {
    if (!g_running) return;
    XmodemCancel();
    if (!g_worker.Stop(4000)) {
        // Still in a backend write: take the line back; the thread ends on its own.
        XmodemDivert(false);
        TracePrintf(TRC_XMODEM, "thread did not end in time.");
    }
}

void XmodemShutdown() {
    XmodemCancel();
    if (!g_worker.Stop(5000)) TracePrintf(TRC_XMODEM, "thread did not end in time.");
}

void XmodemSetPacketSize(int size) { g_pktSize = size == 1024 ? 1024 : 128; }
void XmodemSetCrcReceive(bool crc) { g_crcRecv = crc; }
void XmodemSetYmodem(bool on) { g_ymodem = on; }
void XmodemSetDelay(bool on) { g_delay = on; }
void XmodemSetRetryLimit(int n) { g_retryLimit = n > 0 ? n : 10; }
void XmodemSetExpectedSize(long n) { g_expected = n; }
bool XmodemDelay() { return g_delay; }

XmodemProgress XmodemStatus() {
    return {g_running.load(), g_state.load(), g_packets.load(), g_total.load(), g_timedOut.load(), g_bytes.load(),
            g_size.load()};
}

long XmodemPacketCount() { return g_running ? g_packets.load() : -1; }

bool XmodemIsYmodem() { return g_ymodem; }

int XmodemSetXlog(const std::string& path) {
    std::lock_guard lock(g_xlogMu);
    if (g_xlog) std::fclose(g_xlog);
    g_xlog = nullptr;
    g_xlogDir = 0;
    size_t start = path.find_first_not_of(' ');
    if (start == std::string::npos) {
        TracePrintf(TRC_XMODEM, "XLOG: disabled");
        return 1;
    }
    std::string file = path.substr(start);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || !(g_xlog = fdopen(fd, "wb"))) {
        if (fd >= 0) close(fd);
        return 0;
    }
    TracePrintf(TRC_XMODEM, "XLOG: '%s'", file.c_str());
    return 1;
}

bool XmodemReceiving() { return g_divert; }

void XmodemReceiveBytes(const char* data, size_t len) {
    if (!RxRingPut(g_ring, data, len)) TracePrintf(TRC_XMODEM, "Xmodem IBUF overflow!");
}

void XmodemDivert(bool on) {
    BackendSetLineOwner(LINE_OWNER_XMODEM, on);
    if (on) {
        RxRingClear(g_ring);
        g_divert = true;
        TracePrintf(TRC_XMODEM, "Reader -> XMODEM on");
        return;
    }
    g_divert = false;
    TracePrintf(TRC_XMODEM, "Reader -> XMODEM off");
    RxRingToConsole(g_ring);
}
