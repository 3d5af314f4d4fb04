/*
 * Runs the file transfers the terminal prompts ask for: CliXferStart sets the xmodem module up for
 * one of the kinds in kKinds and starts it, then a watcher thread polls XmodemStatus every 250 ms,
 * redrawing one status line until the transfer ends or the thread is stopped, and prints a
 * summary. While g_watch.running is set, the controls send every key to CliXferKey, where Ctrl-]
 * or Ctrl-C cancels. g_watch.mu keeps starting a watcher apart from joining or stopping it.
 */
#include "faces/cli/cli_xfer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/ui.h"
#include "util/worker.h"
#include "xfer/xmodem.h"

namespace {

struct XferKind {
    char key;
    const char* name;       // as the status line shows it
    const char* question;
    bool send, ymodem;
};
constexpr XferKind kKinds[] = {
    {'x', "XMODEM-1K send", "XMODEM-1K send, file: ", true, false},
    {'y', "YMODEM send", "YMODEM send, file: ", true, true},
    {'X', "XMODEM-CRC receive", "XMODEM-CRC receive into file: ", false, false},
    {'Y', "YMODEM receive", "YMODEM receive into folder (Enter: this one): ", false, true},
};

const XferKind* KindOf(char key) {
    for (const auto& k : kKinds)
        if (k.key == key) return &k;
    return nullptr;
}

// The status line's thread: one at a time, stopped by its flag.
constexpr int kWatchStopMs = 1000;
struct XferWatch {
    std::mutex mu;
    WorkerThread worker;
    std::atomic<bool> running{false}, cancelled{false};
};
XferWatch g_watch;

void Show(const std::string& text) { ui().ConsoleBytes(text.data(), text.size()); }

std::string Clock(long seconds) {
    char buf[32];
    // 125 seconds shows as "2:05".
    std::snprintf(buf, sizeof buf, "%ld:%02ld", seconds / 60, seconds % 60);
    return buf;
}

std::string Rate(double bytesPerSecond) {
    char buf[32];
    if (bytesPerSecond >= 1024) std::snprintf(buf, sizeof buf, "%.1f kB/s", bytesPerSecond / 1024);
    else std::snprintf(buf, sizeof buf, "%.0f B/s", bytesPerSecond);
    return buf;
}

// "12 pkts, 12288 of 40960 bytes, 5.1 kB/s, 0:05 left"
std::string StatusText(const XmodemProgress& p, double seconds) {
    // Under 0.2 s the rate shows as 0, since so short a time gives no usable rate.
    double rate = seconds > 0.2 ? p.bytes / seconds : 0;
    std::string text = std::to_string(p.packets) + " pkts, " + std::to_string(p.bytes);
    text += p.size >= 0 ? " of " + std::to_string(p.size) + " bytes" : " bytes";
    text += ", " + Rate(rate);
    // Needs a known size and a rate: 28672 bytes left at 5222 B/s is 5.49 s, plus 0.5 rounds down
    // to 5, "0:05".
    if (p.size >= 0 && rate > 0) text += ", " + Clock(static_cast<long>((p.size - p.bytes) / rate + 0.5)) + " left";
    return text;
}

std::string EndText(const XferKind& k, const std::string& target, const XmodemProgress& p, double seconds) {
    // A cancel is reported as such even when the module then marks the transfer failed.
    std::string how = g_watch.cancelled ? "cancelled" : p.state == XSTATE_FAIL ? "failed" : "done";
    std::string text = std::string(k.name) + " " + target + ": " + how + ", " + std::to_string(p.bytes) + " bytes in " +
                       Clock(static_cast<long>(seconds + 0.5));
    if (k.ymodem && !k.send) {
        auto files = YmodemReceivedFiles();
        text += ", " + std::to_string(files.size()) + (files.size() == 1 ? " file" : " files");
        // Two files a and b add ", 2 files (a, b)".
        for (size_t i = 0; i < files.size(); i++) text += (i ? ", " : " (") + files[i] + (i + 1 == files.size() ? ")" : "");
    }
    return text;
}

// Kind and target are taken by value, since CliXferStart returns long before the thread ends.
void Watch(XferKind k, std::string target, const std::atomic<bool>& stop) {
    const auto start = std::chrono::steady_clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    for (;;) {
        XmodemProgress p = XmodemStatus();
        // A stop request still prints the end line, so the status line never stays half-drawn.
        if (!p.running || stop) {
            Show("\r\x1b[K[oxel] " + EndText(k, target, p, seconds()) + "\r\n");
            break;
        }
        // Carriage return plus erase-line redraws in place, each status over the last.
        Show("\r\x1b[K[oxel] " + std::string(k.name) + ": " + StatusText(p, seconds()));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // Cleared only after the summary, so keys return to the controls once it is on screen.
    g_watch.running = false;
}

void JoinWatch() {
    std::lock_guard l(g_watch.mu);
    // No time limit: a previous watcher ends by itself once its transfer stops.
    g_watch.worker.Wait(-1);
}

}  // namespace

const char* CliXferQuestion(char key) {
    const XferKind* k = KindOf(key);
    return k ? k->question : nullptr;
}

void CliXferStart(char key, const std::string& answer) {
    const XferKind* k = KindOf(key);
    if (!k) return;
    // Only a YMODEM receive takes an empty answer, meaning the current folder.
    if (answer.empty() && !(k->ymodem && !k->send)) return Show("\r\n[oxel] No transfer\r\n");
    // The previous watcher must be finished before the worker can start again.
    JoinWatch();
    // The board's own command was typed by the user: nothing is typed for it.
    // A start refused tells why on our own line, not as an error report.
    std::string why;
    // Only the first line of the module's refusal is kept for the one-line message.
    XferReply reply = [&why](const std::string& text) { why = text.substr(0, text.find('\n')); };
    int started = 0;
    if (k->send) {
        XmodemSetYmodem(k->ymodem);
        XmodemSetPacketSize(1024);
        XmodemSetDelay(false);
        XmodemSetRetryLimit(10);
        started = XmodemStartSend("", answer.c_str(), reply);
    } else if (k->ymodem) {
        XmodemSetRetryLimit(10);
        started = YmodemStartRecv("", answer.c_str(), reply);
    } else {
        XmodemSetCrcReceive(true);
        XmodemSetRetryLimit(10);
        XmodemSetExpectedSize(0);
        started = XmodemStartRecv("", answer.c_str(), reply);
    }
    if (!started) {
        // A send sets YMODEM mode before starting, so a refused start puts it back.
        XmodemSetYmodem(false);
        if (why.empty()) why = "a transfer is running";
        return Show(std::string("\r\n[oxel] ") + k->name + " not started: " + why + "\r\n");
    }
    Show(std::string("\r\n[oxel] ") + k->name + " started; Ctrl-] or Ctrl-C cancels\r\n");
    // Held through the start so JoinWatch and CliXferShutdown cannot run between setting the flags
    // and starting the thread.
    std::lock_guard l(g_watch.mu);
    g_watch.cancelled = false;
    g_watch.running = true;
    // "." names the current folder in the end line of an empty YMODEM receive.
    std::string target = answer.empty() ? "." : answer;
    if (!g_watch.worker.Start([k = *k, target](const std::atomic<bool>& stop) { Watch(k, target, stop); }))
        g_watch.running = false;
}

bool CliXferRunning() { return g_watch.running; }

void CliXferKey(char ch) {
    // Every other key is dropped while a transfer runs; none reaches the target.
    if (ch != 0x1D && ch != 0x03) return;
    g_watch.cancelled = true;
    XmodemCancel();
}

void CliXferShutdown() {
    std::lock_guard l(g_watch.mu);
    // Waits at most kWatchStopMs, unlike JoinWatch.
    g_watch.worker.Stop(kWatchStopMs);
}
