/*
 * Turns the bytes a raw terminal sends into either typed characters for the target or local
 * controls. CliControlsInput routes each byte, in priority order, to a running file transfer, an
 * open prompt line, the key after Ctrl-], a host function or paging key, or the typed-character
 * path. A control is looked up in kControls unless ControlKey handles it first (q, a digit, Ctrl-]
 * itself); several open a one-line prompt through Ask, whose callback gets the text once Enter
 * ends it. The shared g_ctl keeps the escape flag, the open prompt and the answer history between
 * calls, so Ctrl-] and its key may arrive in separate reads.
 */
#include "faces/cli/cli_controls.h"

#include <cstdio>
#include <optional>
#include <string>

#include "app/buttons.h"
#include "backend/backend.h"
#include "backend/comport.h"
#include "config/configrecord.h"
#include "console/hostkeys.h"
#include "console/keyboard.h"
#include "console/lineedit.h"
#include "log/logging.h"
#include "platform/clock.h"
#include "faces/cli/cli_xfer.h"
#include "console/screenbuf.h"
#include "platform/report.h"
#include "platform/ui.h"
#include "script/inactivity.h"
#include "script/scripting.h"
#include "util/cmdids.h"
#include "util/commands.h"
#include "util/utils.h"

namespace {

// Byte 0x1D both starts every control and, pressed twice, is sent to the target as itself.
constexpr char kCtrlBracket = 0x1D;

// A prompt line being typed: its question, its editor and what to do with
// the answer.
struct Prompt {
    std::string question;
    // Called with the edited text only when Enter ends the line; a cancelled prompt never calls
    // it.
    void (*done)(const std::string& answer);
    LineEdit edit;
};

struct Controls {
    bool escape = false;            // Ctrl-] seen, the next key is a control
    std::optional<Prompt> prompt;
    // One history serves every prompt, whatever its question.
    std::vector<std::string> history;   // earlier answers, for Up
    char xferKey = 0;               // the transfer the open prompt is for
};
// Lives for the whole run; only the input path touches it.
Controls g_ctl;

// One line of our own on the terminal, never sent to the board or logged.
void Say(const std::string& text) {
    // The leading line break keeps the message off any partial line the target left on screen.
    std::string line = "\r\n[oxel] " + text + "\r\n";
    ui().ConsoleBytes(line.data(), line.size());
}

std::string PromptText(const std::string& question) { return "[oxel] " + question; }

// Replaces any prompt already open; start is placed in the editor as text the user can keep, edit
// or erase before Enter.
void Ask(const std::string& question, void (*done)(const std::string&), std::string start = {}) {
    g_ctl.prompt = Prompt{question, done, {}};
    LineEditStart(g_ctl.prompt->edit, start, &g_ctl.history);
    std::string shown = "\r\n" + LineEditRender(g_ctl.prompt->edit, PromptText(question));
    ui().ConsoleBytes(shown.data(), shown.size());
}

void SayBaudRate() { Say("Baud rate " + std::to_string(g_cfg.BAUDRATE)); }

// The next (step 1) or previous (step -1) rate of the table.
void StepBaudRate(int step) {
    // Only a connected COM backend has a rate to step.
    if (g_cfg.BACKEND != BACKEND_COM || !BackendConnected()) return Say("Baud rate: no COM port open");
    const int rows = static_cast<int>(kBaudRateRows);
    int row = -1;
    // No break: if the rate appears twice, the last matching row wins.
    for (int i = 0; i < rows; ++i)
        if (BaudRateTable[i].rate == g_cfg.BAUDRATE) row = i;
    // A rate missing from the table starts just outside it on the side the step comes from: up
    // begins at row 0, down at the last row.
    if (row < 0) row = step > 0 ? -1 : rows;
    // Rows the port refuses are skipped; if none further along is taken, the rate is left as it
    // was and reported unchanged.
    for (int i = row + step; i >= 0 && i < rows; i += step)
        if (ChangeBaudRate(BaudRateTable[i].rate)) return SayBaudRate();
    SayBaudRate();
}

void TypedBaudRate(const std::string& answer) {
    auto rate = ParseUnsigned(answer.c_str());
    // Accepts 1 to 100000000; text that does not parse, zero and anything larger leave the rate
    // alone.
    if (!rate || *rate < 1 || *rate > 100000000) return Say("Baud rate unchanged: not a rate");
    if (!ChangeBaudRate(static_cast<int>(*rate))) return Say("Baud rate unchanged");
    SayBaudRate();
}

void RunNamedScript(const std::string& name) {
    // An empty answer runs nothing.
    if (name.empty()) return Say("No script run");
    Say(run_script(name.c_str(), nullptr) ? "Script " + name + " started" : "Script " + name + " not started");
}

void PressNumberedButton(const std::string& answer) {
    auto n = ParseUnsigned(answer.c_str());
    // Buttons are numbered from 1 to kButtonCount; "0", text, or one above the count is refused
    // with the answer echoed back.
    if (!n || *n < 1 || *n > static_cast<unsigned>(kButtonCount)) return Say("No button " + answer);
    PressButton(static_cast<int>(*n));
    Say("Button " + answer + " pressed");
}

void Help();

void Break() {
    if (g_cfg.BACKEND != BACKEND_COM || !BackendConnected()) return Say("Break: no COM port open");
    CommandDispatch(CMD_TB_BREAK);
    Say("Break sent");
}

// Off, the time with milliseconds, the time since the previous line, off.
void TimeStamps() {
    // Three presses cycle two flags: enabled without delta, then delta, then off. Turning on first
    // sets format index 5 with no custom format, then dispatches the toggle.
    if (!g_cfg.TSTAMP_ENABLED) {
        g_cfg.TSTAMP_CUSTOM = 0;
        g_cfg.TSTAMP_FORMAT_IDX = 5;
        TimestampSetDelta(false);
        CommandDispatch(CMD_TB_TIMESTAMP);
        return Say("Time stamps: time with milliseconds");
    }
    // Already on: only the delta flag changes, so the toggle command is not dispatched.
    if (!TimestampDelta()) {
        TimestampSetDelta(true);
        return Say("Time stamps: time since the previous line");
    }
    // From delta the toggle turns stamps off and delta is cleared for the next cycle.
    CommandDispatch(CMD_TB_TIMESTAMP);
    TimestampSetDelta(false);
    Say("Time stamps off");
}

void HexView() {
    static const char* const kModes[] = {"off", "all bytes", "all but CR and LF", "non-printables only"};
    // Steps 0, 1, 2, 3, then back to 0; kModes is indexed by HEXMODE, so its order follows the
    // mode values.
    g_cfg.HEXMODE = (g_cfg.HEXMODE + 1) % 4;
    Say(std::string("Hex view ") + kModes[g_cfg.HEXMODE]);
}

// The named log is appended to, and created when it is not there yet.
void LogTo(const std::string& answer) {
    if (answer.empty()) return Say("Logging off");
    // Stored in the configuration, so a later Logging press reuses this name without asking.
    CFG_SET_STRING(g_cfg.LOGGING_FILENAME, answer.c_str());
    // Append keeps what an existing file of that name already holds.
    g_cfg.LOGGING_APPEND = 1;
    if (!LogOpen()) return Say("Logging off: " + answer + " cannot be written");
    Say("Logging on: " + answer);
}

// A name made here lands in the current folder, where the user is working.
std::string DefaultLogName() {
    // Gives a name of the form oxel-YYYYMMDD-HHMMSS.log from the local clock.
    LocalTime t = ClockNow();
    char name[64];
    std::snprintf(name, sizeof name, "oxel-%04d%02d%02d-%02d%02d%02d.log", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return name;
}

void Logging() {
    // On turns off through the command; off reopens the stored name, or asks with a fresh default
    // name ready to accept.
    if (g_cfg.LOGGING_ENABLED) {
        CommandDispatch(CMD_TB_LOG);
        return Say("Logging off");
    }
    if (g_cfg.LOGGING_FILENAME[0]) return LogTo(g_cfg.LOGGING_FILENAME);
    Ask("Log file: ", LogTo, DefaultLogName());
}

void AskTransfer(char key) {
    // The prompt's callback is a plain function pointer and cannot capture, so the key waits here
    // for the lambda below to read back.
    g_ctl.xferKey = key;
    Ask(CliXferQuestion(key), [](const std::string& answer) { CliXferStart(g_ctl.xferKey, answer); });
}

void Clear() {
    // The command clears the program's own buffer; the escape sequence then homes the cursor and
    // erases the host terminal, which keeps its own copy. sizeof minus one leaves out the
    // terminating NUL.
    CommandDispatch(CMD_CLEAR_CONSOLE);
    const char kHome[] = "\x1b[H\x1b[2J";
    ui().ConsoleBytes(kHome, sizeof kHome - 1);
    Say("Screen cleared");
}

void Halt() {
    if (!ScriptRunning()) return Say("No script running");
    script_halt();
    Say("Script halted");
}

// One table drives both the lookup in ControlKey and the Help listing. q, the digits and Ctrl-]
// are tested before it, so a row for those keys would never run.
const struct {
    char key;
    const char* help;
    void (*run)();
} kControls[] = {
    {'?', "this list", Help},
    {'b', "send a break", Break},
    {'t', "time stamps: with milliseconds, since the previous line, off", TimeStamps},
    {'h', "hex view: all bytes, all but CR and LF, non-printables, off", HexView},
    {'l', "logging on/off (asks for a file when none is named)", Logging},
    {'x', "send a file with XMODEM-1K", [] { AskTransfer('x'); }},
    {'y', "send a file with YMODEM", [] { AskTransfer('y'); }},
    {'X', "receive a file with XMODEM-CRC", [] { AskTransfer('X'); }},
    {'Y', "receive files with YMODEM", [] { AskTransfer('Y'); }},
    {'+', "baud rate up", [] { StepBaudRate(1); }},
    {'-', "baud rate down", [] { StepBaudRate(-1); }},
    {'B', "type a baud rate", [] { Ask("Baud rate: ", TypedBaudRate); }},
    {'c', "clear the screen", Clear},
    {'r', "run a script", [] { Ask("Script: ", RunNamedScript, g_cfg.LAST_SCRIPTNAME); }},
    {'s', "halt the script", Halt},
};

void Help() {
    std::string text = "Ctrl-] then:";
    for (const auto& c : kControls) text += std::string("\r\n  ") + c.key + "  " + c.help;
    text += "\r\n  1-16 then Enter  press that button\r\n  q  quit\r\n  Ctrl-]  send Ctrl-] itself"
            "\r\nF1-F12 run the function keys.";
    Say(text);
}

// A key of the prompt line, edited as a shell line; Enter ends it, Ctrl-]
// or Escape drops it.
void PromptKey(char ch) {
    // Called only while a prompt is open.
    Prompt& p = *g_ctl.prompt;
    switch (LineEditKey(p.edit, ch)) {
    case LineKey::Pending: return;
    case LineKey::Done: {
        // Moved out and reset before the callback runs, so a callback that opens a new prompt does
        // not have its own Prompt destroyed under it.
        Prompt done = std::move(p);
        g_ctl.prompt.reset();
        done.done(done.edit.text);
        return;
    }
    case LineKey::Cancelled:
        g_ctl.prompt.reset();
        return Say("Cancelled");
    case LineKey::Complete:
        // Completion choices go on their own line, then the break below redraws the prompt line
        // under them.
        if (auto choices = LineEditComplete(p.edit); !choices.empty()) {
            std::string list = "\r\n";
            for (const auto& c : choices) list += c + "  ";
            ui().ConsoleBytes(list.data(), list.size());
            ui().ConsoleBytes("\r\n", 2);
        }
        break;
    case LineKey::Edited: break;
    }
    // Every key that leaves the line open redraws the whole line, question included.
    std::string shown = LineEditRender(p.edit, PromptText(p.question));
    ui().ConsoleBytes(shown.data(), shown.size());
}

// The key after Ctrl-]; false for quit.
bool ControlKey(char ch) {
    // Returning false makes CliControlsInput stop at once, so the rest of that block is dropped.
    if (ch == 'q' || ch == 'Q') {
        RequestShutdown(0);
        return false;
    }
    // Ctrl-] twice sends one 0x1D to the target.
    if (ch == kCtrlBracket) {
        KeyboardKey(CK_OTHER, &ch, 1);
        return true;
    }
    // The first digit starts a button prompt already holding it: 1, 2, Enter presses button 12. A
    // 0 is not a digit here and falls through to unknown.
    if (ch >= '1' && ch <= '9') {
        Ask("Button: ", PressNumberedButton, std::string(1, ch));
        return true;
    }
    for (const auto& c : kControls)
        if (c.key == ch) {
            c.run();
            return true;
        }
    Say(std::string("Unknown control; Ctrl-] ? lists them"));
    return true;
}

}  // namespace

// The branch order is the priority: while a transfer runs it takes every byte, so Ctrl-] cancels
// it rather than starting a control. Each branch advances i by what it consumed, one byte except
// for host keys and multi-byte key sequences.
bool CliControlsInput(const char* data, size_t len) {
    for (size_t i = 0; i < len;) {
        char ch = data[i];
        if (CliXferRunning()) {
            CliXferKey(ch);
            ++i;
        } else if (g_ctl.prompt) {
            PromptKey(ch);
            ++i;
        } else if (g_ctl.escape) {
            g_ctl.escape = false;
            ++i;
            // A control is the user at the keyboard as a menu command is in
            // the window: activity, but never a key for SLEEP -K.
            ActivitySeen();
            if (!ControlKey(ch)) return false;
        } else if (ch == kCtrlBracket) {
            g_ctl.escape = true;
            ++i;
        } else if (HostKey k = ScanHostKey(data + i, len - i); k.fkey || k.shiftedPage) {
            // The terminal holds what is on screen and its own scroll-back:
            // a paging key that reaches us is dropped, never sent.
            if (k.fkey) KeyboardKey(CK_F1 + k.fkey - 1, nullptr, 0);
            // A shifted paging key is consumed but produces nothing.
            i += k.length;
        } else {
            // The sequence HostKeyLength measures is passed in a single call, so a multi-byte key
            // reaches the typed path whole.
            size_t n = HostKeyLength(data + i, len - i);
            KeyboardKey(CK_OTHER, data + i, n);
            i += n;
        }
    }
    // Checked after the whole block, when the editor has seen every byte of this read; an Escape
    // it reports as standing alone cancels the prompt as Ctrl-] would.
    if (g_ctl.prompt && LineEditLoneEscape(g_ctl.prompt->edit)) {
        g_ctl.prompt.reset();
        Say("Cancelled");
    }
    return true;
}
