/*
 * Runs console output bytes through a VT100-style state machine that draws on a Screen. Vt100Feed
 * sends bytes to the plain writer when emulation is off or a menu is open, drops them before the
 * frame is initialised, and otherwise hands them to the display face and then to the current
 * emulator. Each Feed call builds a short-lived Machine around the screen and the emulator's
 * persistent Vt100Parse, so a sequence split across two calls resumes where it stopped.
 * Machine::Run passes ground-state text to the writer in whole runs and steps escape-sequence
 * bytes one at a time through per-state handlers. Terminal-type and size queries are answered
 * through RxBackendReply.
 */
#include "console/vt100.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/report.h"
#include "config/configrecord.h"
#include "console/rxpath.h"
#include "console/palette.h"
#include "console/screenbuf.h"
#include "log/srvrtrace.h"
#include "platform/ui.h"

namespace {

constexpr int kArgSize = Vt100Parse::kArgSize;
constexpr char ESC = 0x1B;

// While set, Vt100Feed skips the emulator and writes bytes plainly.
std::atomic<bool> g_menuOpen{false};

// The program's emulator, on the program's screen (made before main, so
// before any test puts its own screen in place).
Vt100 g_programVt(ConsoleScreen());
// A test's emulator, or null for the program's; the release store in ConsoleUseVt100 pairs with
// the acquire load in ConsoleVt100.
std::atomic<Vt100*> g_testVt{nullptr};

// Indexed directly by the VTSTATE value in Vt100StateName, so the order must match the enum's
// numbering up to VTSTATE_VALIGN.
const char* const kStateNames[] = {
    "VTSTATE_NULL",     "VTSTATE_ESCAPE",          "VTSTATE_OBRACKET", "VTSTATE_COUNTROW",
    "VTSTATE_COLUMN",   "VTSTATE_NONSTANDARDFONT", "VTSTATE_NEWMODE",  "VTSTATE_CBRACKET",
    "VTSTATE_XSEMI",    "VTSTATE_XSTRING",         "VTSTATE_VALIGN",
};

void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The flag is tested before formatting so disabled tracing costs no vsnprintf; the text is cut to
// 511 characters and passed through "%s" so a '%' in it is not read as a format again.
void Trace(const char* fmt, ...) {
    if (!(g_cfg.TRACEFLAGS & TRC_VT100)) return;
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    TracePrintf(TRC_VT100, "%s", buf);
}

void Reply(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf returns the length it would have written, so the count is clamped to 127 to send only
// bytes actually in buf; an empty or failed format sends nothing.
void Reply(const char* fmt, ...) {
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n <= 0) return;
    RxBackendReply(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
}

// A parameter's leading digits, saturated: a target may send any number of
// digits, and cursor arithmetic must never overflow. Far beyond any screen.
constexpr int kParamMax = 1 << 20;
// Reads digits until the first non-digit, clamping after each one: "123;4" gives 123 and "" gives
// 0. Since v never exceeds kParamMax before multiplying, v * 10 + 9 stays well inside int.
int ParamValue(const char* p) {
    int v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) v = std::min(kParamMax, v * 10 + (*p - '0'));
    return v;
}

// Indexed by the code minus 30, 40, 90 or 100, so only the eight basic colours are named.
const char* const kColourNames[] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};

struct ModeText {
    int mode;
    const char* set;
    const char* reset;
};
// Trace texts for DEC private modes; of these only mode 7 changes anything (AUTOWRAP, in NewMode).
const ModeText kModes[] = {
    {1, "cursorkey mode = application", "cursorkey mode = cursor"},
    {3, "columns = 132", "columns = 80"},
    {4, "scrollingmode = smooth", "scrollingmode = jump"},
    {5, "screenmode = reverse", "screenmode = normal"},
    {6, "origin = relative", "origin = absolute"},
    {7, "autowrap = on", "autowrap = off"},
    {8, "autorepeat on", "autorepeat off"},
    {18, "formfeedmode = addFF", "formfeedmode = dont_addFF"},
    {19, "printextentmode = wholepage", "printextentmode = scroll rgn"},
    {25, "cursor is visible", "cursor is invisible"},
    {42, "charset = LOCAL", "charset = ASCII"},
    {67, "backarrow = backspace", "backarrow = delete"},
};

// Bytes that end a ground text run: ESC, SO, SI, CAN and SUB. Run takes them one at a time; ESC
// enters the escape state and the other four are dropped.
bool GroundSpecial(unsigned char b) { return b == 0x1B || b == 0x0E || b == 0x0F || b == 0x18 || b == 0x1A; }

// One Feed call's work: the parser state and the screen it draws on.
class Machine {
public:
    // Holds references only; everything that must survive between Feed calls lives in Vt100Parse.
    Machine(Screen& screen, Vt100Parse& vt) : s_(screen), vt_(vt) {}

    // After an overflow, bytes 0x30 to 0x7E are skipped; the first one at 0x40 or above is the
    // final byte and ends the discard, while a byte outside the range ends it and is handled
    // normally.
    void Run(const char* data, size_t len) {
        const auto* p = reinterpret_cast<const unsigned char*>(data);
        size_t i = 0;
        while (i < len) {
            if (vt_.discarding) {
                // Parameter bytes and the final byte of the dropped sequence.
                unsigned char b = p[i];
                if (b >= 0x30 && b <= 0x7E) {
                    ++i;
                    if (b >= 0x40) vt_.discarding = false;
                    continue;
                }
                vt_.discarding = false;
            }
            if (vt_.state == VTSTATE_NULL) {
                // Ground returns 0 only when the first byte is special, which is then consumed
                // here.
                size_t n = Ground(p + i, len - i);
                if (n) {
                    i += n;
                    continue;
                }
                unsigned char b = p[i++];
                if (b == 0x1B) {
                    vt_.state = VTSTATE_ESCAPE;
                    Trace("->%s", Vt100StateName(vt_.state));
                }
                continue;
            }
            // State changes are traced once per byte, after the handler has run.
            int before = vt_.state;
            Step(p[i++]);
            if (vt_.state != before) Trace("->%s", Vt100StateName(vt_.state));
        }
    }

private:
    Screen& s_;
    Vt100Parse& vt_;

    // Plain text to the screen, while the main window is there.
    void Text(const char* data, size_t len) {
        // Before the frame is initialised, text inside a sequence's handling (such as ESC E) is
        // dropped.
        if (FrameInitialised()) s_.Write(data, len);
    }

    int ArgNumber() { return ParamValue(vt_.arg); }

    void Confused(int handler, unsigned char b) {
        Trace("VTState confused at %d. State: %s, input: %02x", handler, Vt100StateName(vt_.state), b);
        vt_.state = VTSTATE_NULL;
    }

    void RowColError(const char* where, int row) { Trace("Row/Col error: %s ROW (%d) out of range", where, row); }

    // The anchor is taken as the last visible row, so with anchor 99 and 40 lines the top is row
    // 60.
    int ScreenTop() { return vt_.anchor - s_.Lines() + 1; }

    void FixAnchor() {
        // A negative anchor means unset; the first use takes the cursor row and keeps it.
        if (vt_.anchor < 0) vt_.anchor = s_.GetCursor().row;
    }

    void ClearScreen() {
        Trace("screenClear");
        s_.FillAll(' ', true);
    }

    // In one-based mode "5;10" becomes r=4, c=9; with anchor 99 and 40 lines the row is 99-40+1+4
    // = 64. A 0;0 request switches to zero-based for all later calls.
    void PositionCursor(int r, int c) {
        Trace("forceCursorPosition(row=%d,col=%d)", r, c);
        if (vt_.oneBased) {
            if (r == 0 && c == 0) vt_.oneBased = false;
            --r;
            --c;
        }
        if (r < 0) r = 0;
        if (c < 0) c = 0;
        const int lines = s_.Lines();
        if (r > lines - 1) r = lines - 2;
        if (r < 0) r = 0;
        FixAnchor();
        const int row = vt_.anchor - lines + 1 + r;
        if (row < 0 || row >= s_.BufferRows()) {
            RowColError("forceCursorPosition", row);
            return;
        }
        s_.SetCursor(row, c);
        // Homing to the top-left also blanks every row above the cursor row, the whole history
        // above the screen.
        if (r == 0 && c == 0) s_.BlankRange(0, 0, row, 0, false);
    }

    void CursorTopLeft() {
        int origin = vt_.oneBased ? 1 : 0;
        PositionCursor(origin, origin);
    }

    // A move past row 0 is refused as a whole rather than clamped, leaving the cursor where it
    // was.
    void CursorUp(int n) {
        Trace("CursorUp(%d)", n);
        ConsoleCursor c = s_.GetCursor();
        if (c.row - n < 0) {
            RowColError("cursorUp", c.row - n);
            return;
        }
        s_.SetCursor(c.row - n, c.col);
    }

    void CursorDown(int n) {
        Trace("CursorDown(%d)", n);
        ConsoleCursor c = s_.GetCursor();
        // Widened to long before the sum, then clamped to the last buffer row.
        long row = static_cast<long>(c.row) + n;
        s_.SetCursor(static_cast<int>(std::min<long>(row, s_.BufferRows() - 1)), c.col);
    }

    void CursorForward(int n) {
        Trace("CursorForward(%d)", n);
        ConsoleCursor c = s_.GetCursor();
        long col = static_cast<long>(c.col) + n;
        // Clamped to Cols(), not Cols()-1, since the cursor column may equal COLS.
        s_.SetCursor(c.row, static_cast<int>(std::min<long>(col, s_.Cols())));
    }

    void CursorBack(int n) {
        Trace("CursorBack(%d)", n);
        ConsoleCursor c = s_.GetCursor();
        s_.SetCursor(c.row, std::max(0, c.col - n));
    }

    // Only the position is kept; the current colours are not saved or restored.
    void SaveCursor() {
        ConsoleCursor c = s_.GetCursor();
        vt_.savedRow = c.row;
        vt_.savedCol = c.col;
    }

    void RestoreCursor() { s_.SetCursor(vt_.savedRow, vt_.savedCol); }

    void EraseEol() {
        Trace("EraseEOL");
        ConsoleCursor c = s_.GetCursor();
        // From the cursor to the start of the next row, i.e. the rest of this row; only this erase
        // also resets the backgrounds.
        s_.BlankRange(c.row, c.col, c.row + 1, 0, true);
    }

    void EraseSol() {
        Trace("EraseSOL");
        ConsoleCursor c = s_.GetCursor();
        // Up to, not including, the cursor column.
        s_.BlankRange(c.row, 0, c.row, c.col, false);
    }

    void EraseLine() {
        Trace("EraseLine");
        ConsoleCursor c = s_.GetCursor();
        s_.BlankRange(c.row, 0, c.row + 1, 0, false);
    }

    // With the cursor on the top visible row the whole buffer is filled instead; otherwise it
    // blanks from the cursor to the end of the buffer.
    void EraseDown() {
        Trace("EraseDown");
        FixAnchor();
        ConsoleCursor c = s_.GetCursor();
        if (c.row < 0 || c.row >= s_.BufferRows()) {
            RowColError("eraseDown", c.row);
            return;
        }
        if (c.row == ScreenTop()) {
            ClearScreen();
            return;
        }
        s_.BlankRange(c.row, c.col, s_.BufferRows(), 0, false);
    }

    void EraseUp() {
        Trace("EraseUp");
        ConsoleCursor c = s_.GetCursor();
        // Every row from 0 through the cursor row, including the cells after the cursor.
        s_.BlankRange(0, 0, c.row + 1, 0, false);
    }

    void EraseScreenHome() {
        Trace("Erase screen and move to home");
        ClearScreen();
        CursorTopLeft();
    }

    void ResetColours() {
        s_.SetCurrentColours(ConsoleTextColour(), ConsoleBackgroundColour());
    }


    // ANSI colours come from the console palette, picked for the background
    // they are drawn on, so a target's yellow stays readable on a white console
    // and its black on a dark one. A new background keeps the text readable too.
    void SetAnsiForeground(int index) {
        // The palette picks the shade for the current background.
        s_.SetCurrentColours(AnsiForeground(index, s_.CurrentBg()), s_.CurrentBg());
    }
    void SetAnsiBackground(int index) {
        // The background shade follows the configured background's darkness, and the text colour
        // is adjusted to stay readable on it.
        const uint32_t bg = AnsiColour(index, IsDarkColour(ConsoleBackgroundColour()));
        s_.SetCurrentColours(ReadableOn(s_.CurrentFg(), bg), bg);
    }

    // Every code is traced, but colours change only in per-cell mode. The list is split at ';', so
    // "1;31" gives a highlight background and then red text; a field with no leading digits reads
    // as 0, the reset code.
    void Attributes(const char* list) {
        Trace("setDisplayAttribute <%s>", list);
        const bool perCell = s_.PerCellColours();
        if (*list == 0) {
            Trace("Attribute: RESET all attributes");
            if (perCell) ResetColours();
            return;
        }
        for (const char* p = list; *p;) {
            int code = ParamValue(p);
            switch (code) {
            case 0:
                Trace("Attribute: Reset all attributes");
                if (perCell) ResetColours();
                break;
            case 1:
                Trace("Attribute: Highlight");
                if (perCell) s_.SetCurrentColours(s_.CurrentFg(), 0x969696);
                break;
            case 2: Trace("Attribute: Dim"); break;
            case 4: Trace("Attribute: Underscore"); break;
            case 5: Trace("Attribute: Blink"); break;
            case 8: Trace("Attribute: Hidden"); break;
            case 7:
                Trace("Attribute: Reverse");
                if (perCell) s_.SetCurrentColours(s_.CurrentBg(), s_.CurrentFg());
                break;
            default:
                if (code < 30 || (code > 49 && code < 90) || code > 107) Trace("Attribute: ???? (%d)", code);
                break;
            }
            if (perCell) {
                if (code >= 30 && code <= 37) {
                    Trace("Attribute: Foreground color=%s", kColourNames[code - 30]);
                    SetAnsiForeground(code - 30);
                } else if (code >= 40 && code <= 47) {
                    Trace("Attribute: Background color=%s", kColourNames[code - 40]);
                    SetAnsiBackground(code - 40);
                } else if (code >= 90 && code <= 97) {
                    // The bright forms most targets' shells use for bold colours.
                    Trace("Attribute: Foreground color=bright %s", kColourNames[code - 90]);
                    SetAnsiForeground(code - 90 + 8);
                } else if (code >= 100 && code <= 107) {
                    Trace("Attribute: Background color=bright %s", kColourNames[code - 100]);
                    SetAnsiBackground(code - 100 + 8);
                } else if (code == 49) {
                    Trace("Attribute: default background color");
                } else {
                    Trace("Attribute: ???? (%d)", code);
                }
            }
            const char* semi = std::strchr(p, ';');
            if (!semi) break;
            p = semi + 1;
        }
    }


    // Only mode 7 acts, writing the program-wide g_cfg.AUTOWRAP rather than anything on this
    // screen.
    void NewMode(bool set, const char* list) {
        Trace("newMode (set=%d) %s", set ? 1 : 0, list);
        for (const char* p = list; *p;) {
            int mode = ParamValue(p);
            const ModeText* m = nullptr;
            for (const ModeText& t : kModes)
                if (t.mode == mode) m = &t;
            if (m)
                Trace("%s", set ? m->set : m->reset);
            else
                Trace("newMode: ???? (%d)", mode);
            if (mode == 7) g_cfg.AUTOWRAP = set ? 1 : 0;
            const char* semi = std::strchr(p, ';');
            if (!semi) break;
            p = semi + 1;
        }
    }

    // Appends a parameter byte. A list longer than the argument text is dropped
    // with a trace line: one malformed sequence must not end the program.
    bool Append(unsigned char b) {
        if (vt_.argIndex >= kArgSize) {
            const char* name = Vt100StateName(vt_.state);
            TracePrintf(TRC_VT100, "%s array overflow", name);
            vt_.state = VTSTATE_NULL;
            vt_.discarding = true;
            vt_.argIndex = 0;
            vt_.arg[0] = 0;
            return false;
        }
        vt_.arg[vt_.argIndex++] = static_cast<char>(b);
        vt_.arg[vt_.argIndex] = 0;
        return true;
    }

    // Handlers test this first so a full buffer goes straight to Append's discard path.
    bool Overflowing() { return vt_.argIndex >= kArgSize; }

    // The state falls back to ground unless a case names a next one; an unknown byte leaves
    // through Confused, which has already reset the state.
    void Escape(unsigned char b) {
        int next = VTSTATE_NULL;
        switch (b) {
        case '#': next = VTSTATE_VALIGN; break;
        case '(': Trace("setDefaultFont"); next = VTSTATE_NONSTANDARDFONT; break;
        case ')': Trace("setAlternateFont"); break;
        case '7': Trace("saveCursor_and_Attr"); SaveCursor(); break;
        case '8': Trace("restoreCursor_and_Attr"); RestoreCursor(); break;
        case '=': Trace("keypad = application"); break;
        case '>': Trace("keypad = numeric"); break;
        case 'D': Trace("scroll down one line"); CursorDown(1); break;
        case 'E': Text("\r\n", 2); break;
        case 'M': Trace("scroll up one line"); CursorUp(1); break;
        case '[': vt_.argIndex = 0; vt_.arg[0] = 0; next = VTSTATE_OBRACKET; break;
        case ']': vt_.argIndex = 0; vt_.arg[0] = 0; next = VTSTATE_CBRACKET; break;
        case 'c': Trace("Reset terminal"); s_.ResetColours(); break;
        default: Confused(1016, b); return;
        }
        vt_.state = next;
    }

    // The first digit restarts the argument and moves to COUNTROW; final bytes with no parameters
    // act with a count of 1, and '?' opens a private-mode list.
    void Obracket(unsigned char b) {
        if (Overflowing()) {
            Append(b);
            return;
        }
        int next = VTSTATE_NULL;
        if (b >= '0' && b <= '9') {
            vt_.argIndex = 0;
            Append(b);
            vt_.state = VTSTATE_COUNTROW;
            return;
        }
        switch (b) {
        case '?': vt_.argIndex = 0; vt_.arg[0] = 0; next = VTSTATE_NEWMODE; break;
        case 'A': CursorUp(1); break;
        case 'B': CursorDown(1); break;
        case 'C': CursorForward(1); break;
        case 'D': CursorBack(1); break;
        case 'H': Trace("cursorTopLeft"); CursorTopLeft(); break;
        case 'J': EraseDown(); break;
        case 'K': EraseEol(); break;
        case 'M': Trace("scroll up one line"); CursorUp(1); break;
        case 'm': Attributes(""); break;
        case 'r':
            Trace("VT100 rqst (0x%02x: %s) not supported (lno=%d).", b, "enable screen scrolling", 1121);
            break;
        case 's': Trace("CursorSave"); SaveCursor(); break;
        case 'u': Trace("CursorUnsave"); RestoreCursor(); break;
        default: Confused(1128, b); return;
        }
        vt_.state = next;
    }

    // Digits build one number; ';' saves it as the row and moves to COLUMN with the argument
    // cleared. ESC[3A ends here as CursorUp(3).
    void CountRow(unsigned char b) {
        Trace("COUNTROW arg[%d]: %c", vt_.argIndex, b);
        if (Overflowing()) {
            Append(b);
            return;
        }
        if (b >= '0' && b <= '9') {
            Append(b);
            return;
        }
        const int n = ArgNumber();
        switch (b) {
        case ';':
            vt_.rowArg = n;
            Trace("COUNTROW row: %d", n);
            vt_.argIndex = 0;
            vt_.arg[0] = 0;
            vt_.state = VTSTATE_COLUMN;
            return;
        case 'A': CursorUp(n); break;
        case 'B': CursorDown(n); break;
        case 'C': CursorForward(n); break;
        case 'D': CursorBack(n); break;
        case 'J':
            if (n == 0)
                EraseDown();
            else if (n == 1)
                EraseUp();
            else if (n == 2)
                EraseScreenHome();
            else
                Trace("COUNTROW jval: %d", n);
            break;
        case 'K':
            if (n == 1)
                EraseSol();
            else if (n == 2)
                EraseLine();
            else
                EraseEol();
            break;
        case 'c':
            Trace("Terminal type query");
            vt_.state = VTSTATE_NULL;   // a loop-back port hands the reply straight back
            Reply("%c[?%d;0c", ESC, 1);
            break;
        case 'i':
            Trace("localPrinting <%s>", vt_.arg);
            if (n == 1) Trace("print current line");
            if (n == 4) Trace("print log stop");
            if (n == 5) Trace("print log start");
            break;
        case 'm': Attributes(vt_.arg); break;
        case 'n':
            Trace("RESIZE request");
            vt_.state = VTSTATE_NULL;
            // The reply reports the visible size whatever the parameter was, e.g. ESC[40;80R for
            // 40 lines of 80 columns.
            Reply("%c[%d;%dR", ESC, s_.Lines(), s_.Cols());
            break;
        default: Confused(1255, b); return;
        }
        vt_.state = VTSTATE_NULL;
    }

    // Digits and later ';' are all kept, so for ESC[5;10H rowArg is 5 and n reads 10 from the
    // argument's leading digits.
    void Column(unsigned char b) {
        if (Overflowing()) {
            Append(b);
            return;
        }
        if ((b >= '0' && b <= '9') || b == ';') {
            Append(b);
            return;
        }
        const int n = ArgNumber();
        switch (b) {
        case 'H':
            Trace("cursorHome(row=%d,col=%d)", vt_.rowArg, n);
            PositionCursor(vt_.rowArg, n);
            break;
        case 'f': PositionCursor(vt_.rowArg, n); break;
        case 'm': Attributes(vt_.arg); break;
        // Only traced; the scrolling region is not applied.
        case 'r': Trace("enableScrollScreen(%d,%d)", vt_.rowArg, n); break;
        default: Confused(1297, b); return;
        }
        vt_.state = VTSTATE_NULL;
    }

    // Collects the list after "ESC[?"; 'h' sets the modes, 'l' resets them, and anything else
    // drops the sequence.
    void NewModeState(unsigned char b) {
        if (Overflowing()) {
            Append(b);
            return;
        }
        if ((b >= '0' && b <= '9') || b == ';') {
            Append(b);
            return;
        }
        if (b == 'h' || b == 'l') {
            NewMode(b == 'h', vt_.arg);
            vt_.state = VTSTATE_NULL;
            return;
        }
        Confused(1163, b);
    }

    // The window title ends only at BEL; up to kArgSize-1 characters are kept, and the next
    // non-BEL byte after that returns to ground.
    void XString(unsigned char b) {
        if (b == 0x07) {
            ui().SetTitle(std::string(vt_.arg, vt_.argIndex));
            vt_.state = VTSTATE_NULL;
            return;
        }
        if (vt_.argIndex < kArgSize - 1) {
            vt_.arg[vt_.argIndex++] = static_cast<char>(b);
            vt_.arg[vt_.argIndex] = 0;
            return;
        }
        vt_.state = VTSTATE_NULL;
    }

    void Step(unsigned char b) {
        switch (vt_.state) {
        case VTSTATE_ESCAPE: Escape(b); break;
        case VTSTATE_OBRACKET: Obracket(b); break;
        case VTSTATE_COUNTROW: CountRow(b); break;
        case VTSTATE_COLUMN: Column(b); break;
        case VTSTATE_NONSTANDARDFONT:
            // The byte after "ESC (" becomes the charset; '0' turns on the q and x line-drawing
            // mapping in Ground.
            vt_.charset = static_cast<char>(b);
            vt_.state = VTSTATE_NULL;
            break;
        case VTSTATE_NEWMODE: NewModeState(b); break;
        case VTSTATE_CBRACKET:
            // Only ESC ] 0, 1 or 2 lead on to a title; any other byte returns to ground quietly.
            vt_.state = (b == '0' || b == '1' || b == '2') ? VTSTATE_XSEMI : VTSTATE_NULL;
            break;
        case VTSTATE_XSEMI:
            if (b == ';') {
                vt_.argIndex = 0;
                vt_.arg[0] = 0;
                vt_.state = VTSTATE_XSTRING;
            } else {
                Confused(1052, b);
            }
            break;
        case VTSTATE_XSTRING: XString(b); break;
        case VTSTATE_VALIGN:
            // ESC # 8 fills the whole buffer with 'E', keeping the backgrounds.
            if (b == '8') {
                Trace("Video alignment test");
                s_.FillAll('E', false);
                vt_.state = VTSTATE_NULL;
            } else {
                Confused(1029, b);
            }
            break;
        default: vt_.state = VTSTATE_NULL; break;
        }
    }


    // Ground state: runs of plain text go to the writer in one call; the
    // line-drawing set maps q and x.
    size_t Ground(const unsigned char* p, size_t len) {
        // Mapped text goes out through a 256-byte stack buffer in chunks: a 600-byte run is
        // written as 256, 256 and 88.
        size_t n = 0;
        while (n < len && !GroundSpecial(p[n])) ++n;
        if (n == 0) return 0;
        if (vt_.charset == '0') {
            char buf[256];
            for (size_t done = 0; done < n;) {
                size_t k = std::min(n - done, sizeof buf);
                for (size_t i = 0; i < k; ++i) {
                    char ch = static_cast<char>(p[done + i]);
                    buf[i] = ch == 'q' ? '-' : ch == 'x' ? '|' : ch;
                }
                Text(buf, k);
                done += k;
            }
        } else {
            Text(reinterpret_cast<const char*>(p), n);
        }
        return n;
    }
};

}  // namespace

// A test's emulator when one is in place, else the program's own.
Vt100& ConsoleVt100() {
    Vt100* vt = g_testVt.load(std::memory_order_acquire);
    return vt ? *vt : g_programVt;
}

void ConsoleUseVt100(Vt100* vt) { g_testVt.store(vt, std::memory_order_release); }

// A new Machine per call; parse_ carries the state across calls.
void Vt100::Feed(const char* data, size_t len) { Machine(*screen_, parse_).Run(data, len); }

// Bytes before frame initialisation are dropped here, not held; otherwise the face sees the raw
// bytes before the emulator changes the screen.
void Vt100Feed(const char* data, size_t len) {
    if (!g_cfg.VT100_EMULATION || g_menuOpen.load()) {
        ConsoleWritePlain(data, len);
        return;
    }
    if (!FrameInitialised()) return;
    ui().ConsoleBytes(data, len);
    ConsoleVt100().Feed(data, len);
}

void Vt100SetMenuOpen(bool open) { g_menuOpen = open; }

int Vt100State() { return ConsoleVt100().State(); }

const char* Vt100StateName(int state) {
    if (state < 0 || state > VTSTATE_VALIGN) return "???";
    return kStateNames[state];
}
