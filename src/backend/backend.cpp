/*
 * Dispatches connection operations to the active backend by indexing a table of function rows with
 * g_cfg.BACKEND. The operations are open, close, reopen, apply settings, write and drain. Around
 * that dispatch it adds what every backend shares: byte counting, local echo, CLIHIST tracing of
 * typed lines, asking the user to reconnect, and the TEST and loopback pseudo-ports. Loopback
 * writes are appended to a shared string that a worker thread hands to RxDeliver in 64-byte
 * blocks, and BackendLoopbackDrain waits on the same condition variable. The connected state is
 * the COM port's own state or g_otherUp, which the other backends set through
 * BackendMarkConnected.
 */
#include "backend/backend.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "util/worker.h"
#include "util/cmdids.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "util/commands.h"
#include "platform/report.h"
#include "backend/comport.h"
#include "backend/moncmdc.h"
#include "backend/plinkfe.h"
#include "backend/telnetc.h"
#include "config/configrecord.h"
#include "console/rxpath.h"
#include "console/screenbuf.h"
#include "log/srvrtrace.h"
#include "platform/ui.h"
#include "config/shellvar.h"

#define OXEL_MODULE "backend"

namespace {

// One row per backend kind; adding a kind is adding a row.
struct BackendRow {
    // Each function returns nonzero on success; callers only test for zero.
    int (*open)();
    int (*close)();
    int (*reopen)();
    int (*apply)();
    int (*write)(const char* data, size_t len);
    int (*drain)();
};

// Used for operations a backend has nothing to do for; always reports 1.
int Success() { return 1; }
// The close is skipped when nothing is connected. CloseConnection with nothing connected resets
// BACKEND to NONE, so calling it anyway would lose the backend kind before the open.
int ReopenByClose() {
    if (BackendConnected()) CloseConnection();
    return OpenConnection();
}

constexpr BackendRow kComRow{.open = ComOpen, .close = ComClose, .reopen = ReopenByClose,
                             .apply = ComApplySettings, .write = ComWrite, .drain = ComDrain};

// Indexed by BACKEND_*.
const BackendRow kBackends[] = {
    kComRow,   // BACKEND_NONE
    kComRow,   // BACKEND_COM
    {.open = TelnetOpen, .close = CloseTelnetConnection, .reopen = Success, .apply = Success, .write = TelnetWrite,
     .drain = Success},
    {.open = MoncmdOpen, .close = MoncmdClose, .reopen = MoncmdReopen, .apply = Success, .write = MoncmdWrite,
     .drain = Success},
    {.open = PlinkOpen, .close = ClosePlinkConnection, .reopen = ReopenByClose, .apply = Success, .write = PlinkWrite,
     .drain = Success},
};
// Fails to compile if a BACKEND_* kind is added without its row.
static_assert(sizeof kBackends / sizeof kBackends[0] == BACKEND_PLINK + 1, "one row per BACKEND_* kind");

const BackendRow& Row() {
    int k = g_cfg.BACKEND;
    // An out-of-range kind falls back to row 0, the COM row. Example: BACKEND = 7 dispatches to
    // kBackends[0].
    if (k < 0 || k >= static_cast<int>(sizeof kBackends / sizeof kBackends[0])) k = BACKEND_NONE;
    return kBackends[k];
}

bool IsComKind() { return g_cfg.BACKEND == BACKEND_NONE || g_cfg.BACKEND == BACKEND_COM; }

std::atomic<bool> g_otherUp{false};   // a telnet, MONCMD or plink connection is up
// Bytes counted by BackendWrite on entry, before the pseudo-port and connection checks, and by
// BackendReply once a real backend is connected.
std::atomic<unsigned long long> g_sent{0};

// What is being typed, for the CLIHIST trace.
std::mutex g_lineMu;
// The partial line being typed; g_lineLen is its length, guarded by g_lineMu.
char g_line[128];
size_t g_lineLen = 0;
// A bitmask of LINE_OWNER_* bits; any bit set means a transfer owns the line.
std::atomic<unsigned> g_lineOwners{0};

void CliHistory(const char* data, size_t len) {
    // While a transfer owns the line its bytes are not collected, and any partial line is kept for
    // when typing resumes.
    if (g_lineOwners.load()) return;
    std::lock_guard l(g_lineMu);
    for (size_t i = 0; i < len; ++i) {
        char c = data[i];
        if (c == '\r' || c == '\n') {
            // "\r\n" traces once: the second character finds the length already zero, and empty
            // lines are never traced.
            if (g_lineLen) TracePrintf(TRC_CLIHIST, "%.*s", static_cast<int>(g_lineLen), g_line);
            g_lineLen = 0;
        } else if (c == '\b') {
            if (g_lineLen) --g_lineLen;
        } else {
            // A full buffer (128 characters) restarts from empty, so the 129th character begins a
            // new partial line.
            if (g_lineLen == sizeof g_line) g_lineLen = 0;
            g_line[g_lineLen++] = c;
        }
    }
}

void LocalEcho(const char* data, size_t len) {
    if (!g_cfg.LOCALECHO) return;
    // The hex form shows each byte as two lowercase digits, so "A\r" echoes as "410d".
    if (!g_cfg.LOCALECHOACH) {
        ConsoleWritePlain(data, len);
    } else {
        std::string hex;
        char two[4];
        for (size_t i = 0; i < len; ++i) {
            std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(data[i]));
            hex += two;
        }
        ConsoleWritePlain(hex.data(), hex.size());
    }
    // Echoed text is drawn only on the next repaint, which this requests.
    ui().ConsoleInvalidate();
}

// The loopback pseudo-port behaves like a port: written bytes are received on
// its own thread, in small blocks, so a writer (the window typing, a script,
// the emulator answering a query) never delivers itself and never waits for
// the received-data lock.
struct LoopbackPort {
    // Guards pending and delivering, and is the lock the condition variable waits with.
    std::mutex mu;
    std::condition_variable cv;
    std::string pending;
    // True while a batch taken from pending is being delivered outside the lock, so a drain does
    // not report done too early.
    bool delivering = false;
    WorkerThread worker;
};
// 4 << 20 = 4194304 bytes.
constexpr size_t kLoopbackMax = 4 << 20;   // what a writer may run ahead of delivery

LoopbackPort& Lp() {
    // Built on first use; function-local static initialization runs once even when several threads
    // arrive together.
    static LoopbackPort* p = new LoopbackPort;   // the thread may outlive static destruction
    return *p;
}

void LoopbackReceiver(const std::atomic<bool>& stop) {
    LoopbackPort& lp = Lp();
    std::unique_lock l(lp.mu);
    while (!stop) {
        if (lp.pending.empty()) {
            // The bounded wait makes the stop flag get checked at least every 200 ms even if no
            // writer notifies.
            lp.cv.wait_for(l, std::chrono::milliseconds(200));
            continue;
        }
        std::string data;
        // The swap takes the whole batch and leaves pending empty, so writers can append while
        // this batch is delivered unlocked.
        data.swap(lp.pending);
        lp.delivering = true;
        l.unlock();
        // Sized 64 * 5 + 16 = 336 bytes, the same len * 5 + 16 rule used for every RxDeliver
        // output buffer in the COM code.
        uint8_t scratch[64 * 5 + 16];
        for (size_t at = 0; at < data.size(); at += 64) {
            // Example: 150 bytes are delivered as blocks of 64, 64 and 22.
            size_t n = std::min<size_t>(64, data.size() - at);
            RxDeliver(reinterpret_cast<const uint8_t*>(data.data() + at), scratch, n, sizeof scratch);
        }
        l.lock();
        lp.delivering = false;
        // Wakes BackendLoopbackDrain, whose predicate now sees nothing pending and nothing being
        // delivered.
        lp.cv.notify_all();
    }
}

void Loopback(const char* data, size_t len) {
    LoopbackPort& lp = Lp();
    std::lock_guard l(lp.mu);
    // The whole write is dropped, never part of it. Example: with 4194300 bytes pending, a 20-byte
    // write is refused.
    if (lp.pending.size() + len > kLoopbackMax) {
        TracePrintf(TRC_ALWAYS, "Loopback: %zu bytes dropped (receiver behind)", len);
        return;
    }
    lp.pending.append(data, len);
    // The receiver starts on the first write, and again after BackendLoopbackStop.
    if (!lp.worker.Running()) lp.worker.Start(LoopbackReceiver);
    lp.cv.notify_all();
}

// The TEST port takes everything, the loop-back port hands it straight back;
// -1 when the backend is neither.
int PseudoPortWrite(const char* data, size_t len) {
    // -1 covers every non-pseudo case: a URL port, a numbered port, and any backend other than
    // BACKEND_COM, BACKEND_NONE included.
    if (g_cfg.BACKEND != BACKEND_COM || ComUsesUrl()) return -1;
    if (g_cfg.COMPORT == COMPORT_TEST) return 1;
    if (g_cfg.COMPORT != COMPORT_LPBK) return -1;
    Loopback(data, len);
    return 1;
}

}  // namespace

void BackendSetLineOwner(unsigned owner, bool owns) {
    // Each owner sets or clears only its own bit. Example: XMODEM and AVR together give 3, and
    // clearing XMODEM leaves 2, so tracing stays off.
    if (owns) g_lineOwners.fetch_or(owner);
    else g_lineOwners.fetch_and(~owner);
}

bool BackendLoopbackDrain(int ms) {
    LoopbackPort& lp = Lp();
    std::unique_lock l(lp.mu);
    // The predicate is checked under the lock first, so the call returns true at once when nothing
    // is queued. It returns false only when the time runs out.
    return lp.cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return lp.pending.empty() && !lp.delivering; });
}

void BackendLoopbackStop() { Lp().worker.Stop(2000); }

void BackendInjectReceived(const char* data, size_t len) { Loopback(data, len); }

// A numbered or URL COM port reports through ComConnected; every other backend reports through
// g_otherUp.
bool BackendConnected() { return ComConnected() || g_otherUp.load(); }
void BackendMarkConnected(bool up) {
    g_otherUp = up;
    ui().StatusRefresh();
}

int OpenConnection() {
    // The network and child-process backends report their state themselves
    // (BackendMarkConnected): their connection may come up later.
    int ok = Row().open();
    ui().StatusRefresh();
    return ok;
}

int ReopenConnection() { return Row().reopen(); }

int CloseConnection() {
    // With nothing connected, the close clears the backend kind to NONE and all four enable flags,
    // stops a pending COM reconnect, and joins watchers that ended on their own. A caller that
    // must keep the kind sets it again afterwards.
    if (!BackendConnected()) {
        g_cfg.BACKEND = BACKEND_NONE;
        g_cfg.BACKEND_COMPORT_ENABLED = g_cfg.BACKEND_TELNET_ENABLED = 0;
        g_cfg.BACKEND_MONCMD_ENABLED = g_cfg.BACKEND_PLINK_ENABLED = 0;
        ComClearReconnectPending();
        ComReap();
        return 1;
    }
    // The close result is not used: the function returns 1 on both paths.
    int ok = IsComKind() ? ComClose() : Row().close();
    g_otherUp = false;
    ui().StatusRefresh();
    (void)ok;  // closing steps report their own failures
    return 1;
}

int ApplyCommSettings() { return Row().apply(); }

int BackendWrite(const char* data, size_t len) {
    g_sent += len;
    if (int pseudo = PseudoPortWrite(data, len); pseudo >= 0) return pseudo;
    if (!BackendConnected()) {
        // The question is asked only for a real backend. Answering no returns 0 with nothing
        // echoed or traced.
        if (OxelMessageBoxStyle(MB_YESNO | MB_ICONQUESTION, "COM port currently disconnected",
                                "Want to reconnect?") != IDYES)
            return 0;
        if (!OpenConnection()) OxelMessageBox("Reconnect Failed", "Can't reconnect");
        ui().StatusRefresh();
    }
    // Tracing and echo happen before the write and do not depend on its result.
    CliHistory(data, len);
    LocalEcho(data, len);
    return Row().write(data, len) ? 1 : 0;
}

int BackendDrain() {
    // The loopback port drains by waiting up to 5000 ms for its receiver thread; every other
    // COM-kind port drains through the COM row.
    if (IsComKind() && g_cfg.COMPORT == COMPORT_LPBK) return BackendLoopbackDrain(5000) ? 1 : 0;
    return Row().drain();
}

int BackendReply(const char* data, size_t len) {
    // Unlike BackendWrite, bytes taken by a pseudo-port are not added to g_sent here.
    if (int pseudo = PseudoPortWrite(data, len); pseudo >= 0) return pseudo;
    // A closing connection is already marked down: the reply is dropped
    // instead of reopening what the closer is waiting to tear down.
    if (!BackendConnected()) return 0;
    g_sent += len;
    return Row().write(data, len) ? 1 : 0;
}

// Only the COM port sets this flag.
bool BackendLostConnection() { return ComReconnectPending(); }

void BackendReconnectCommand() {
    // An already connected backend is left alone: no reopen and no status refresh.
    if (BackendConnected()) return;
    if (!OpenConnection()) OxelMessageBox("Reconnect Failed", "Can't reconnect");
    ui().StatusRefresh();
}

std::string BackendStatusText() {
    const char* ro = g_cfg.CONSOLE_READONLY ? " (readonly)" : "";
    // The other backends supply their whole text, and only the COM forms get the read-only suffix.
    // Example: COM3 at 19200 8-N-1, read-only, gives "COM3 19200 8-N-1 (readonly)".
    switch (g_cfg.BACKEND) {
        case BACKEND_TELNET: return TelnetStatusText();
        case BACKEND_MONCMD: return MoncmdStatusText();
        case BACKEND_PLINK: return PlinkStatusText();
        default: break;
    }
    if (ComConnected()) return ComStatusText() + ro;
    if (ComUsesUrl()) return std::string("Disconnected") + ro;
    if (g_cfg.COMPORT == COMPORT_LPBK) return std::string("Disconnected (LPBK)") + ro;
    if (g_cfg.COMPORT == COMPORT_TEST) return std::string("Disconnected (TEST)") + ro;
    return std::string("Disconnected") + ro;
}

std::string BackendToolTip(int id) {
    struct Tip { int id; const char* text; bool comOnly; };
    static const Tip kTips[] = {
        {CMD_TB_DISCONNECT, "Disconnect from COM port", true},
        {CMD_TB_RECONNECT, "Reconnect to COM port", true},
        {CMD_TB_DTR, "Toggle DTR on COM port", true},
        {CMD_TB_BAUD, "Loop through baud rates", true},
        {CMD_TB_BREAK, "Send BREAK on COM port", true},
        {CMD_TB_RTS, "Toggle RTS on COM port", true},
        {CMD_TB_DCD, "Data carrier detect", false},
        {CMD_TB_DSR, "Data set ready", false},
        {CMD_TB_CTS, "Clear to send", false},
        {CMD_TB_RI, "Ring in", false},
    };
    // A linear search over the ten rows; an id not in the table gets an empty string.
    for (const auto& t : kTips) {
        if (t.id != id) continue;
        // Matches the command's own choice in BackendInit: with a user-defined rate or no
        // connection, the baud button opens the dialog instead of cycling.
        if (id == CMD_TB_BAUD && IsComKind() && (g_cfg.USRDEFBAUD || !ComConnected()))
            return "Open Config->Backend->Comport";
        if (t.comOnly && !IsComKind()) return std::string(t.text) + " (NA for other backends)";
        return t.text;
    }
    return {};
}

void ComPortConfigure(const ComPortChoice& c) {
    // Computed before the new URL is stored. It chooses between reopening the current real port
    // and a first open.
    const bool realBefore = (g_cfg.COMPORT >= 1 && g_cfg.COMPORT <= 1023) || ComUsesUrl();
    CFG_SET_STRING(g_cfg.COMPORT_URL, c.url.c_str());
    // With a URL the numbered COMPORT is left as it was.
    if (c.url.empty()) g_cfg.COMPORT = c.port;
    // With a user-defined rate BAUDRATE is kept; the user's number is applied after connecting,
    // below.
    if (!c.userDefined) g_cfg.BAUDRATE = c.rate;
    g_cfg.USRDEFBAUD = c.userDefined ? 1 : 0;
    g_cfg.BYTESIZE = static_cast<uint8_t>(c.dataBits);
    g_cfg.PARITY = static_cast<uint8_t>(c.parity);
    g_cfg.STOPBITS = static_cast<uint8_t>(c.stopBits);
    // Only the three handshake bits survive. Example: flow 0x1A stores FLOWCTRL 0x02, which clears
    // the 0x08 and 0x10 bits that the COM code also reads.
    g_cfg.FLOWCTRL = static_cast<uint8_t>(c.flow & 0x07);
    if (g_cfg.BACKEND != BACKEND_COM) {
        // Another connected backend is closed before the COM backend takes over.
        if (g_cfg.BACKEND != BACKEND_NONE) CloseConnection();
        g_cfg.BACKEND = BACKEND_COM;
    }
    if (c.url.empty() && (c.port == COMPORT_NONE || c.port == COMPORT_TEST || c.port == COMPORT_LPBK)) {
        CloseConnection();
        // A close with nothing connected clears the backend kind; the
        // chosen pseudo-port must survive it.
        g_cfg.BACKEND = BACKEND_COM;
        g_cfg.COMPORT = c.port;
        OpenConnection();
    } else if (realBefore) {
        // For the COM rows the reopen closes the connected port and opens the configured one.
        ReopenConnection();
    } else {
        OpenConnection();
    }
    // The user-defined rate needs an open port; without a connection it is not applied.
    if (c.userDefined && ComConnected()) ApplyUserBaudRate(c.userRate);
    ui().StatusRefresh();
}

unsigned long long BackendSentBytes() { return g_sent.load(); }

void BackendInit() {
    CommandRegister({CMD_COMPORT_BACKEND, "&Config/&Backend", "&COM Port...",
                     [] { ui().ShowDialog("COM Port Configuration..."); }});
    CommandRegister({CMD_VIEW_COMPORTCTL, "&View", "&ComPortControl", [] { ui().ShowDialog("COM Port Control"); }});
    // The guard avoids CloseConnection's nothing-connected path, which would clear the backend
    // kind.
    CommandRegister({CMD_TB_DISCONNECT, "", "Disconnect from COM port", [] {
                         if (BackendConnected()) CloseConnection();
                     }});
    CommandRegister({CMD_TB_RECONNECT, "", "Reconnect to COM port", BackendReconnectCommand});
    CommandRegister({CMD_TB_DTR, "", "Toggle DTR on COM port", [] {
                         if (IsComKind()) ToggleDtr();
                     }});
    CommandRegister({CMD_TB_BAUD, "", "Loop through baud rates", [] {
                         if (!IsComKind()) return;
                         // Cycling needs a connected port and a rate from the list; otherwise the
                         // configuration dialog is opened.
                         if (g_cfg.USRDEFBAUD || !ComConnected()) ui().ShowDialog("COM Port Configuration...");
                         else CycleBaudRate();
                     }});
    CommandRegister({CMD_TB_BREAK, "", "Send BREAK on COM port", [] {
                         if (IsComKind()) SendBreak();
                     }});
    CommandRegister({CMD_TB_RTS, "", "Toggle RTS on COM port", [] {
                         if (IsComKind()) ToggleRts();
                     }});
    // Line indicators: shown, never run.
    CommandRegister({CMD_TB_DCD, "", "Data carrier detect", [] {}, true});
    CommandRegister({CMD_TB_DSR, "", "Data set ready", [] {}, true});
    CommandRegister({CMD_TB_CTS, "", "Clear to send", [] {}, true});
    CommandRegister({CMD_TB_RI, "", "Ring in", [] {}, true});
}
