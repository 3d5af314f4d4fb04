/*
 * Sends a file raw over the backend on one worker thread, and sends typed text or hex as bytes.
 * FileXferStart opens the file and starts RawThread under g_startMu. The thread keeps g_bytes and
 * g_total for the status bar and sets g_whole when every byte went out. At its end it clears
 * g_running under g_doneMu and notifies g_doneCv, which FileXferWait sleeps on. g_write can
 * replace the backend writer, and only the backend writer is drained at the end.
 */
#include "xfer/filexfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "backend/backend.h"
#include "config/configrecord.h"
#include "console/screenbuf.h"
#include "log/srvrtrace.h"
#include "platform/clock.h"
#include "platform/report.h"
#include "platform/ui.h"
#include "script/cmdresult.h"
#include "script/script_cmds.h"
#include "script/scripting.h"
#include "util/cmdids.h"
#include "util/cmdline.h"
#include "util/commands.h"
#include "util/utils.h"
#include "util/worker.h"
#include "xfer/xferio.h"
#include "xfer/xmodem.h"

#define OXEL_MODULE "filexfer"

namespace {

constexpr size_t kPiece = 512;
constexpr size_t kTextMax = 256;
constexpr size_t kExpandedMax = 512;

// g_running is set only in FileXferStart and cleared only by its finished callback. g_whole holds
// whether the last send ended with nothing left.
std::atomic<bool> g_running{false}, g_delay{false}, g_whole{false};
std::atomic<int (*)(const char*, size_t)> g_write{BackendWrite};
std::atomic<long> g_bytes{0}, g_total{0};
std::mutex g_startMu;
WorkerThread g_worker;
std::mutex g_doneMu;
std::condition_variable g_doneCv;

void RawThread(const std::string& path, int fd, const std::atomic<bool>& stop) {
    struct stat st {};
    fstat(fd, &st);
    // The size is taken once at the start, and the loop sends exactly that many bytes.
    g_total = static_cast<long>(st.st_size);
    g_bytes = 0;
    g_whole = false;
    ui().StatusRefresh();
    TracePrintf(TRC_XMODEM, "Transferring file %s (rsize=%d)...", path.c_str(), static_cast<int>(st.st_size));
    BackendSetLineOwner(LINE_OWNER_RAW, true);
    char buf[kPiece];
    long left = g_total;
    while (left > 0 && !stop) {
        // A 1300-byte file goes as 512, 512 and 276 bytes.
        size_t want = std::min<size_t>(kPiece, static_cast<size_t>(left));
        ssize_t n = read(fd, buf, want);
        // A short read, as when the file shrank, ends the send with left above 0.
        if (n != static_cast<ssize_t>(want)) {
            ERROR_REPORT("read failure");
            break;
        }
        bool ok = g_delay ? WriteWithCharDelay(buf, want) : g_write.load()(buf, want) > 0;
        if (!ok) break;   // the backend has said why
        g_bytes += static_cast<long>(want);
        left -= static_cast<long>(want);
    }
    // The send ends when the bytes have left, not when the last write was
    // taken: a script that closes the port next must not cut the tail.
    if (g_write.load() == BackendWrite) BackendDrain();
    BackendSetLineOwner(LINE_OWNER_RAW, false);
    // Set before finished clears g_running, so a waiter woken by that sees the final value.
    g_whole = left == 0;
    close(fd);
    ui().StatusRefresh();
}

void Reply(const XferReply& reply, const char* text) {
    // A reply callback gets the text with a newline; without one, the text is reported as an
    // error.
    if (reply) reply(std::string(text) + "\n");
    else ERROR_REPORT("%s", text);
}

}  // namespace

int FileXferStart(const char* path, const XferReply& reply) {
    std::lock_guard lock(g_startMu);
    if (g_running) return 0;
    // A given path replaces the configured one. With none, the last configured file is sent again,
    // and an empty setting fails.
    if (path) CFG_SET_STRING(g_cfg.XMODEM_FILE, path);
    std::string file = g_cfg.XMODEM_FILE;
    int fd = file.empty() ? -1 : open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Reply(reply, "file open failure");
        return 0;
    }
    g_running = true;
    ui().MenuEnable(CMD_XMODEM, false);
    ui().MenuEnable(CMD_XFER_FILE, false);
    auto finished = [] {
        ui().MenuEnable(CMD_XMODEM, true);
        ui().MenuEnable(CMD_XFER_FILE, true);
        // g_running is cleared and the waiters are notified while g_doneMu is held, so a waiter
        // between its check and its wait cannot miss the end.
        std::lock_guard done(g_doneMu);
        g_running = false;
        g_doneCv.notify_all();
    };
    if (g_worker.Start([file, fd, finished](const std::atomic<bool>& stop) {
            RawThread(file, fd, stop);
            finished();
        }))
        return 1;
    // If the thread cannot be created, the descriptor is closed here and finished undoes the
    // running state and the menus.
    close(fd);
    finished();
    Reply(reply, "CreatThread()");
    return 0;
}

bool FileXferWait(const XferReply& reply, bool (*stopWhen)()) {
    XferWaitDone(g_doneMu, g_doneCv, [] { return !g_running; }, reply, stopWhen, [] { g_worker.RequestStop(); });
    // g_whole is read after the wait, so a send that stopped short or failed reads as false.
    return g_whole;
}

void FileXferCancel() {
    if (!g_running) return;
    // Waits up to 3 s; a thread still running then is left detached and its end is traced.
    if (!g_worker.Stop(3000)) {
        XmodemDivert(false);
        TracePrintf(TRC_XMODEM, "thread did not end in time.");
    }
}

void FileXferShutdown() {
    if (!g_worker.Stop(5000)) TracePrintf(TRC_XMODEM, "thread did not end in time.");
}

// Null restores BackendWrite, which is also the only writer RawThread drains after the send.
void FileXferSetWriter(int (*write)(const char*, size_t)) { g_write = write ? write : BackendWrite; }

void FileXferSetDelay(bool on) { g_delay = on; }
bool FileXferDelay() { return g_delay; }

FileXferProgress FileXferStatus() { return {g_running.load(), g_bytes.load(), g_total.load()}; }
// -1 tells the status bar that no transfer runs.
long FileXferByteCount() { return g_running ? g_bytes.load() : -1; }

std::optional<std::string> SendTextBytes(const std::string& text, bool cr, bool lf) {
    // Text of 256 characters or more is refused; an empty text gives an empty result, not nullopt.
    if (text.size() >= kTextMax) return std::nullopt;
    if (text.empty()) return std::string();
    char out[kExpandedMax];
    int n = ExpandEscapes(text.data(), text.size(), out, sizeof out);
    if (n < 0) return std::nullopt;
    std::string bytes(out, static_cast<size_t>(n));
    // CR and LF are added after expansion, so they never take part in escape processing: "AT" with
    // cr gives three bytes.
    if (cr) bytes += '\r';
    if (lf) bytes += '\n';
    return bytes;
}

int SendText(const std::string& text, bool cr, bool lf) {
    // Empty text sends nothing and returns 0; otherwise the result is the number of bytes sent.
    if (text.empty()) return 0;
    if (text.size() >= kTextMax) {
        OxelMessageBox("textXfer", "Buffer size max=%d", static_cast<int>(kTextMax));
        return -1;
    }
    auto bytes = SendTextBytes(text, cr, lf);
    if (!bytes || !WriteWithCharDelay(bytes->data(), bytes->size())) return -1;
    return static_cast<int>(bytes->size());
}

std::optional<std::string> HexTextBytes(const std::string& text) {
    std::string digits;
    // Spaces between digits are dropped: "0A 1b" becomes four digits.
    for (char c : text)
        if (c != ' ') digits += c;
    // An empty or odd count of digits cannot form whole bytes.
    if (digits.empty() || digits.size() % 2) return std::nullopt;
    return HexToBytes(digits);
}

int SendHexText(const std::string& text) {
    auto bytes = HexTextBytes(text);
    if (!bytes) {
        // A non-hex digit is refused as well: it would send a wrong byte.
        OxelMessageBox("Error", "Invalid AsciiCodedHex string length");
        return 0;
    }
    return WriteWithCharDelay(bytes->data(), bytes->size()) ? 1 : 0;
}

// FSEND [-d] FILE: the raw transfer, waited for.
static int cmd_fsend(int argc, char** argv) {
    bool delay = false;
    for (int opt; (opt = script_getopt(argc, argv, "d")) != -1;) {
        if (opt != 'd') return CmdParamError;
        delay = true;
    }
    if (argc - script_optind != 1) return CmdParamError;
    // The global delay setting is saved and put back, so -d affects only this send.
    bool before = g_delay;
    g_delay = delay;
    // A send that stopped short (write failure, halt) is a failure too.
    bool whole = FileXferStart(argv[script_optind]) && FileXferWait({}, ScriptHalting);
    g_delay = before;
    return whole ? 0 : -1;
}

void FileXferInit() {
    ScriptSetHandler("FSEND", cmd_fsend);
    CommandRegister({CMD_XFER_FILE, "&Transfer", "&File...", [] { ui().ShowDialog("Raw File Transfer..."); }});
    CommandRegister({CMD_XFER_BINARY, "&Transfer", "&Binary...",
                     [] { ui().ShowDialog("Transfer ASCII Coded Hex as Binary..."); }});
    CommandRegister({CMD_XFER_TEXT, "&Transfer", "Te&xt...", [] { ui().ShowDialog("Send text..."); }});
}
