/*
 * Turns keys, typed characters and clipboard text into bytes for the backend. KeyboardKey first
 * offers a key to KeyboardKeyDown (key consumer, cursor sequences, Delete, Pause, function keys).
 * Otherwise its text goes to KeyboardChar, which in LINEMODE holds a line until Enter and then
 * hands each byte to SendChar; SendChar routes a byte to hex entry, to paste or to a direct write.
 * Pastes run one at a time on a single worker through SendDelayed. The line and hex buffers belong
 * to the UI thread, and KeyboardReset clears them.
 */
#include "console/keyboard.h"
#include "util/cmdids.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "util/commands.h"
#include "util/utils.h"
#include "util/worker.h"
#include "config/configrecord.h"
#include "console/rxpath.h"
#include "console/screenbuf.h"
#include "platform/clock.h"
#include "platform/ui.h"

namespace {

constexpr size_t kLineMax = 128;
constexpr size_t kHexMax = 252;
// A paste longer than this is dropped whole, not cut.
constexpr size_t kPasteMax = 512;

std::string g_line;        // LINEMODE's typed line (UI thread)
std::string g_hexLine;     // the hex-entry editor's line (UI thread)
int g_hexSeparators = 0;
std::atomic<KeyConsumerFn> g_keyConsumer{nullptr};
std::atomic<FkeyFn> g_fkeyHandler{nullptr};

// The paste worker: one paste at a time; the next one waits for the earlier
// to end, and exit waits for it a bounded time.
constexpr int kPasteExitWaitMs = 2000;
// mu orders starting a paste against waiting for one. busy is true from the start of a paste until
// its task finishes or fails to start.
struct PasteWorker {
    std::mutex mu;
    WorkerThread worker;
    std::atomic<bool> busy{false};
    ~PasteWorker() { worker.Wait(kPasteExitWaitMs); }
};
PasteWorker& Paster() {
    static PasteWorker w;
    return w;
}

void Echo(const char* text) { ConsoleWritePlain(text, std::char_traits<char>::length(text)); }

// The checksum ACH_CSUM_METHOD appends: its value is the byte count (1: the
// 8-bit sum, 2: CRC-16 CCITT high byte first, 4: CRC-32 high byte first).
std::vector<uint8_t> HexChecksum(const std::vector<uint8_t>& bytes) {
    switch (g_cfg.ACH_CSUM_METHOD) {
    case 1: {
        uint8_t sum = 0;
        for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
        return {sum};
    }
    case 2: {
        uint16_t crc = 0xFFFF;
        for (uint8_t b : bytes) {
            crc ^= static_cast<uint16_t>(b << 8);
            for (int i = 0; i < 8; ++i)
                crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        return {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    }
    case 4: {
        uint32_t crc = Crc32(bytes.data(), bytes.size());
        return {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16), static_cast<uint8_t>(crc >> 8),
                static_cast<uint8_t>(crc)};
    }
    default:
        return {};
    }
}

int HexDigits() {
    int n = 0;
    for (char c : g_hexLine)
        if (std::isxdigit(static_cast<unsigned char>(c))) ++n;
    return n;
}

// Pairs the hex digits and skips separators, so "0a-1b 2c" sends 0x0A 0x1B 0x2C and then the
// checksum, which is also echoed as " <..>". An empty line only echoes a line end and sends
// nothing.
void HexEnter() {
    if (g_hexLine.empty()) {
        Echo("\r\n");
        return;
    }
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : g_hexLine)
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    std::vector<uint8_t> sum = HexChecksum(bytes);
    if (!sum.empty()) {
        std::string shown = " <";
        char h[3];
        for (uint8_t b : sum) {
            std::snprintf(h, sizeof h, "%02x", b);
            shown += h;
        }
        shown += ">";
        Echo(shown.c_str());
    }
    Echo("\r\n");
    bytes.insert(bytes.end(), sum.begin(), sum.end());
    RxBackendWrite(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    g_hexLine.clear();
    g_hexSeparators = 0;
}

// Backspace is always taken, and a full line takes only Enter. A separator or Enter after an odd
// number of digits is ignored, so a sent line always holds whole bytes.
void HexEntry(char ch) {
    if (ch == '\b') {
        if (g_hexLine.empty()) return;
        char removed = g_hexLine.back();
        g_hexLine.pop_back();
        if (removed == ' ' || removed == '-') --g_hexSeparators;
        Echo("\b \b");
        return;
    }
    if (ch != '\r' && g_hexLine.size() >= kHexMax) return;
    if (std::isxdigit(static_cast<unsigned char>(ch))) {
        g_hexLine += ch;
        char e[2] = {ch, 0};
        Echo(e);
        return;
    }
    if (HexDigits() % 2) return;
    if (ch == ' ' || ch == '-') {
        g_hexLine += ch;
        ++g_hexSeparators;
        char e[2] = {ch, 0};
        Echo(e);
        return;
    }
    if (ch == '\r') HexEnter();
}

// Step 2 of a typed character: reconnect after an automatic close, then the
// read-only and connection checks, then the byte.
void SendChar(char ch) {
    // A lost backend gets a reconnect attempt on every typed byte, before the read-only check
    // decides whether the byte goes anywhere.
    const RxPort& h = RxHooksRef().port;
    if (h.backendLost()) {
        Echo("\r\n");
        Echo("# Attempting to reconnect...\r\n");
        if (!h.reconnect()) Echo("# No luck...\r\n");
        ui().StatusRefresh();
    }
    if (g_cfg.CONSOLE_READONLY || (!h.backendConnected() && g_cfg.COMPORT != 1025)) return;
    if (g_cfg.ASCIICODEDHEX_ENTRYMODE) {
        HexEntry(ch);
        return;
    }
    // Ctrl-V goes to the registered paste command, or straight to KeyboardPaste when no command
    // handles it; the byte itself is never sent.
    if (ch == 0x16 && g_cfg.CTRLV_IS_PASTE) {
        if (!CommandDispatch(CMD_PASTE)) KeyboardPaste(false);
        return;
    }
    RxBackendWrite(&ch, 1);
    if (ch == '\r' && g_cfg.ENTER_IS_CRLF) RxBackendWrite("\n", 1);
}

struct KeySeq {
    int key;
    const char* bytes;
};
const KeySeq kKeySeqs[] = {
    {CK_UP, "\x1b[A"},    {CK_DOWN, "\x1b[B"},  {CK_RIGHT, "\x1b[C"}, {CK_LEFT, "\x1b[D"},
    {CK_HOME, "\x1b[1~"}, {CK_END, "\x1b[4~"},  {CK_PRIOR, "\x1b[5~"}, {CK_NEXT, "\x1b[6~"},
};

void ToggleKey(CfgInt& key) { key = key ? 0 : 1; }

}  // namespace

// Returns how many bytes went out before the first failed write. The delay falls only between
// bytes: "abc" with a delay of 2 sleeps twice.
size_t SendDelayed(const char* data, size_t len) {
    const int delay = g_cfg.DELAY_BETWEEN_CHARS;
    for (size_t i = 0; i < len; ++i) {
        if (RxBackendWrite(data + i, 1) <= 0) return i;
        if (delay > 0 && i + 1 < len) hiresSleep(static_cast<unsigned>(delay));
    }
    return len;
}

// Returns true when the key was handled, so KeyboardKey then sends none of its text. A consumer
// that takes the key stops everything else. Any other key marks activity and calls
// ConsoleEndCapture even when it is not handled.
bool KeyboardKeyDown(int key) {
    if (KeyConsumerFn consumer = g_keyConsumer.load(); consumer && consumer(key)) return true;
    RxHooksRef().consumers.activity();
    ConsoleEndCapture();
    for (const KeySeq& k : kKeySeqs)
        if (k.key == key) {
            size_t n = std::char_traits<char>::length(k.bytes);
            // True only when the whole sequence went out; otherwise the caller goes on to send the
            // key's text.
            return SendDelayed(k.bytes, n) == n;
        }
    if (key == CK_DELETE) return RxBackendWrite("\x7f", 1) > 0;
    if (key == CK_PAUSE) {
        CommandDispatch(CMD_TB_BREAK);   // BREAK on the COM port for 500 ms
        return true;
    }
    if (key >= CK_F1 && key <= CK_F12) {
        // F1 to F12 are swallowed even when no handler is set.
        if (FkeyFn f = g_fkeyHandler.load()) f(key - CK_F1 + 1);
        return true;
    }
    return false;
}

void KeyboardKey(int key, const char* text, size_t len) {
    if (KeyboardKeyDown(key)) return;
    for (size_t i = 0; i < len; ++i) KeyboardChar(text[i]);
}

bool KeyboardScrollBackKey(int key) {
    static const struct { int key; ConsolePage page; } kPages[] = {
        {CK_PRIOR, PAGE_BACK}, {CK_NEXT, PAGE_FORWARD}, {CK_HOME, PAGE_TOP}, {CK_END, PAGE_BOTTOM},
    };
    for (const auto& p : kPages)
        if (p.key == key) {
            ConsolePageView(p.page);
            return true;
        }
    return false;
}

void KeyboardChar(char ch) {
    if (!g_cfg.LINEMODE) {
        SendChar(ch);
        return;
    }
    // The buffered line is sent byte by byte through SendChar and then the Enter character itself;
    // the swap empties g_line first. Characters beyond 128 are dropped, and local echo happens
    // only in this mode.
    if (ch == '\r' || ch == '\n') {
        std::string line;
        line.swap(g_line);
        for (char c : line) SendChar(c);
        SendChar(ch);
        return;
    }
    if (g_line.size() < kLineMax) {
        g_line += ch;
        if (g_cfg.LOCALECHO) ConsoleWritePlain(&ch, 1);
    }
}

void KeyboardPaste(bool withNewline) {
    std::optional<std::string> text = ui().GetClipboard();
    if (text) KeyboardPasteText(std::move(*text), withNewline);
}

void KeyboardPasteText(std::string text, bool withNewline) {
    ConsoleEndCapture();
    if (text.size() > kPasteMax) return;
    PasteWorker& w = Paster();
    // The lock is held while the previous paste finishes, so the caller blocks and pastes run
    // strictly one after another.
    std::lock_guard l(w.mu);
    // A paste follows the previous one whole.
    w.worker.Wait(-1);
    w.busy = true;
    bool started = w.worker.Start([t = std::move(text), withNewline, &w](const std::atomic<bool>&) {
        // The newline follows only when the whole text went out; ENTER_IS_CRLF chooses CR LF or
        // LF.
        if (SendDelayed(t.data(), t.size()) == t.size() && withNewline) {
            const char* nl = g_cfg.ENTER_IS_CRLF ? "\r\n" : "\n";
            SendDelayed(nl, std::char_traits<char>::length(nl));
        }
        w.busy = false;
    });
    if (!started) w.busy = false;
}

bool KeyboardPasteBusy() { return Paster().busy; }

// Takes the same lock as KeyboardPasteText, so no new paste can start while this waits.
void KeyboardPasteWait() {
    PasteWorker& w = Paster();
    std::lock_guard l(w.mu);
    w.worker.Wait(-1);
}

void KeyboardSetKeyConsumer(KeyConsumerFn fn) { g_keyConsumer = fn; }

namespace {
std::atomic<uint64_t> g_clicks{0};
}  // namespace
void KeyboardNoteClick() { g_clicks++; }
uint64_t KeyboardClicks() { return g_clicks.load(); }
void KeyboardSetFkeyHandler(FkeyFn fn) { g_fkeyHandler = fn; }

void KeyboardRegisterCommands() {
    CommandRegister({CMD_PASTE, "&Edit", "Paste", [] { KeyboardPaste(false); }});
    CommandRegister({CMD_PASTE_NEWLINE, "&Edit", "PasteWithNewline", [] { KeyboardPaste(true); }});
    CommandRegister({CMD_RTBTNPASTE, "&Config", "RtBtnIsPaste", [] {
                         ToggleKey(g_cfg.RIGHT_BTTN_PASTE);
                         ui().MenuCheck(CMD_RTBTNPASTE, g_cfg.RIGHT_BTTN_PASTE != 0);
                     },
                     true});
    CommandRegister({CMD_READONLY, "&Config", "Readonly", [] {
                         ToggleKey(g_cfg.CONSOLE_READONLY);
                         ui().MenuCheck(CMD_READONLY, g_cfg.CONSOLE_READONLY != 0);
                         ui().StatusRefresh();
                     },
                     true});
}

// Drops any half-typed line and hex entry; a running paste is left alone.
void KeyboardReset() {
    g_line.clear();
    g_hexLine.clear();
    g_hexSeparators = 0;
}
