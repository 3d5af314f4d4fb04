/*
 * Keeps the console screen as a ring of rows: characters plus a foreground and background colour
 * per cell, with a logical top that moves on each scroll. Received text is written into it with a
 * small set of control bytes. While the view is scrolled back, writes are diverted into a separate
 * capture ring and replayed when the view returns to offset zero. Text written before the frame is
 * ready is held and shown first. mu_ guards cells and cursor, and ringMu_ guards the capture ring;
 * ringBusy_ lets Write skip ringMu_ when no capture is pending. The free Console* functions
 * forward to ConsoleScreen(), which is a test-set screen or the program's own.
 */
#include "console/screenbuf.h"
#include "util/cmdids.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "util/commands.h"
#include "log/logging.h"
#include "platform/report.h"
#include "util/strformat.h"
#include "config/configrecord.h"
#include "console/keyboard.h"
#include "console/palette.h"
#include "log/srvrtrace.h"
#include "platform/ui.h"
#include "config/shellvar.h"

#define OXEL_MODULE "screenbuf"

namespace {

// Smallest capture ring in bytes: CaptureBegin allocates at least this, and ResizeRing raises
// smaller sizes to it.
constexpr int kMinRing = 0x8000;

// Bytes that the plain writer treats specially; everything else (0x80-0xFF
// included) is printable.
bool IsPlainControl(unsigned char b) {
    return b == 0x00 || b == 0x07 || b == 0x08 || b == 0x09 || b == 0x0A || b == 0x0D;
}

}  // namespace

// Maps a logical row (0 is the top of the ring) to its physical row by offsetting with top_ and
// wrapping once, so row must be in [0, rows_). With rows_ 100, top_ 98 and row 5, phys is 103 and
// wraps to 3, giving 3*cols_+col.
size_t Screen::Cell(int row, int col) const {
    int phys = top_ + row;
    if (phys >= rows_) phys -= rows_;
    return static_cast<size_t>(phys) * cols_ + col;
}

// Bumps the generation counter so pollers can see a change, then asks the UI to repaint. The
// callers in this file call it after leaving mu_.
void Screen::Touch() {
    generation_.fetch_add(1, std::memory_order_relaxed);
    ui().ConsoleInvalidate();
}

// Used only for the row that a scroll brings in at the bottom.
void Screen::FillRowColours(int row) {
    size_t i = Cell(row, 0);
    std::fill_n(fg_.begin() + i, cols_, ConsoleTextColour());
    std::fill_n(bg_.begin() + i, cols_, ConsoleBackgroundColour());
}

// Line feed (mu_ held): down one row, or on the last row advance the ring
// top and blank the row that comes in at the bottom.
void Screen::LineFeedLocked() {
    if (curRow_ < rows_ - 1) {
        ++curRow_;
        return;
    }
    // The old top row becomes the new bottom row; with rows_ 3 and top_ 2, top_ goes to 0.
    top_ = top_ + 1 == rows_ ? 0 : top_ + 1;
    size_t last = Cell(rows_ - 1, 0);
    std::memset(&cells_[last], ' ', cols_);
    // Without per-cell colours only the characters are blanked, and the row keeps the colours it
    // had.
    if (perCell_.load(std::memory_order_relaxed)) FillRowColours(rows_ - 1);
}

void Screen::PutLocked(unsigned char b) {
    int col = std::min(curCol_, cols_ - 1);   // a column at COLS == buffer columns stays in its row
    size_t i = Cell(curRow_, col);
    fg_[i] = curFg_;
    bg_[i] = curBg_;
    cells_[i] = static_cast<char>(b);
    // At colsVisible_ the cursor stops moving, so further bytes keep overwriting one cell; this is
    // the last buffer column when COLS equals the buffer width.
    if (curCol_ < colsVisible_.load(std::memory_order_relaxed)) ++curCol_;
}

// A printable byte as the writer's table has it: wrap first when the cursor
// sits at COLS and AUTOWRAP is on ("\r\n" through the writer).
void Screen::PrintableLocked(unsigned char b) {
    if (g_cfg.AUTOWRAP && curCol_ == colsVisible_.load(std::memory_order_relaxed)) {
        curCol_ = 0;
        // With NEWLINE set, the CR also feeds a line, as the 0x0D case does, so a wrap moves down
        // two rows.
        if (g_cfg.NEWLINE) LineFeedLocked();
        LineFeedLocked();
    }
    PutLocked(b);
}

// Follows the same per-byte rules as PrintableLocked, but copies runs of printables at once. The
// wrap width and the AUTOWRAP and NEWLINE settings are read once per call, so a change takes
// effect from the next block.
void Screen::WriteScreenLocked(const unsigned char* p, size_t len) {
    const int colsVisible = colsVisible_.load(std::memory_order_relaxed);
    const bool autowrap = g_cfg.AUTOWRAP != 0;
    const bool newline = g_cfg.NEWLINE != 0;
    for (size_t k = 0; k < len; ++k) {
        unsigned char b = p[k];
        if (!IsPlainControl(b)) {
            if (autowrap && curCol_ == colsVisible) {
                curCol_ = 0;
                if (newline) LineFeedLocked();
                LineFeedLocked();
            }
            // A run of printables within the row goes in one sweep.
            size_t i = Cell(curRow_, std::min(curCol_, cols_ - 1));
            // The run is bounded by the room left before COLS and by the next control byte. With
            // curCol_ 78, COLS 80 and "abcd", n is 2: "ab" is placed and curCol_ becomes 80, and
            // 'c' then wraps if AUTOWRAP is on. k moves by n-1 because the loop adds one more.
            if (curCol_ < colsVisible) {
                size_t room = static_cast<size_t>(colsVisible - curCol_);
                size_t n = 1;
                while (n < room && k + n < len && !IsPlainControl(p[k + n])) ++n;
                std::memcpy(&cells_[i], p + k, n);
                std::fill_n(fg_.begin() + i, n, curFg_);
                std::fill_n(bg_.begin() + i, n, curBg_);
                curCol_ += static_cast<int>(n);
                k += n - 1;
            } else {
                // Reached when the cursor sits at or past COLS without a wrap: the byte lands at
                // the clamped column and the cursor stays.
                PutLocked(b);
            }
            continue;
        }
        switch (b) {
        case 0x00:
            break;
        case 0x07:
            // Bells are only counted here, and NOBEEP stops the counting.
            if (!g_cfg.NOBEEP) beeps_.fetch_add(1, std::memory_order_relaxed);
            break;
        case 0x08:
            // Backspace moves the cursor only; the cell keeps its character.
            if (curCol_ > 0) --curCol_;
            break;
        case 0x09: {
            // A TABSTOP of zero or less acts as 1, so a tab is then one space. A tab always writes
            // at least one space: with tab 8 and the cursor at 3, cells 3 to 7 are filled and it
            // ends at 8; from 8 it goes on to 16.
            int tab = g_cfg.TABSTOP > 0 ? g_cfg.TABSTOP : 1;
            PrintableLocked(' ');
            // Stops when the column no longer moves (wrap off, cursor at COLS).
            while (curCol_ % tab != 0) {
                int before = curCol_;
                PrintableLocked(' ');
                if (curCol_ == before) break;
            }
            break;
        }
        case 0x0A:
            // A line feed keeps the column.
            LineFeedLocked();
            break;
        case 0x0D:
            curCol_ = 0;
            if (newline) LineFeedLocked();
            break;
        }
    }
}

// Does nothing until Init has allocated the cells. The repaint request is made after mu_ is
// released.
void Screen::WriteScreen(const char* data, size_t len) {
    {
        std::lock_guard l(mu_);
        if (cells_.empty()) return;
        WriteScreenLocked(reinterpret_cast<const unsigned char*>(data), len);
    }
    Touch();
}

// The ring keeps the newest size bytes. ringCount_ counts every byte captured, so any amount above
// size is what was overwritten. The notice is traced once per capture.
void Screen::CaptureLocked(const char* data, size_t len) {
    const size_t size = ring_.size();
    if (ringCount_ + len > size && !warned_) {
        TracePrintf(TRC_DEBUG, "NOTICE: Active vertical scroll causing buffer overflow");
        warned_ = true;
    }
    ringCount_ += len;
    while (len > 0) {
        if (ringIndex_ == size) ringIndex_ = 0;
        size_t n = std::min(len, size - ringIndex_);
        std::memcpy(&ring_[ringIndex_], data, n);
        ringIndex_ += n;
        data += n;
        len -= n;
    }
}

// Called with ringMu_ held; WriteScreen then takes mu_, so ringMu_ always comes before mu_. Once
// the ring has wrapped, the oldest byte is at ringIndex_, so the replay runs from there to the end
// and then from the start. With size 32768 and ringCount_ 40000, the note reports 7232 bytes lost.
void Screen::FlushLocked() {
    capturing_ = false;
    if (ringCount_ > 0) {
        const size_t size = ring_.size();
        if (ringCount_ >= size) {
            char note[200];
            int n = std::snprintf(note, sizeof note,
                                  "\r\n*****\r\n***** Oxel msg: Buffer overflow (%d bytes lost) during vertical "
                                  "scroll *****\r\n*****\r\n",
                                  static_cast<int>(ringCount_ - size));
            ui().ConsoleBytes(note, static_cast<size_t>(n));
            WriteScreen(note, static_cast<size_t>(n));
            WriteScreen(ring_.data() + ringIndex_, size - ringIndex_);
            WriteScreen(ring_.data(), ringIndex_);
        } else {
            WriteScreen(ring_.data(), static_cast<size_t>(ringCount_));
        }
    }
    ringIndex_ = 0;
    ringCount_ = 0;
    // Write goes back to its path without ringMu_ only after everything captured has been shown.
    ringBusy_ = false;
}

// An allocation failure ends the program. Any captured bytes are discarded because the counters
// restart.
void Screen::AllocRingLocked(size_t size) {
    try {
        ring_.assign(size, 0);
    } catch (const std::bad_alloc&) {
        ERROR_REPORT("VScroll malloc");
        ProgramExit(1);
    }
    ringIndex_ = 0;
    ringCount_ = 0;
}

// Clamps to the buffer size and publishes the result as the shell variables LINES and COLS.
void Screen::SetVisibleSize(int lines, int cols) {
    lines = std::clamp(lines, 1, std::max(1, rows_));
    cols = std::clamp(cols, 1, std::max(1, cols_));
    lines_ = lines;
    colsVisible_ = cols;
    shell_sprintf("LINES", "%d", lines);
    shell_sprintf("COLS", "%d", cols);
}

namespace {

// "0,0,0,0" parses as zero sizes with face "0", which ConsoleFontIsDefault accepts as the default.
void SetFontDefault() {
    CFG_SET_STRING(g_cfg.FONTINFO, "0,0,0,0");
    ui().Relayout();
}

void RegisterCommands() {
    CommandRegister({CMD_CLEAR_CONSOLE, "&Edit", "ClearConsole", [] { ConsoleClear(); }});
    CommandRegister({CMD_FONT_SET, "&Config/Console &Font", "Set Font", [] { ui().ShowDialog("Console Font"); }});
    CommandRegister({CMD_FONT_DEFAULT, "&Config/Console &Font", "Restore Default", [] { SetFontDefault(); }});
    KeyboardRegisterCommands();
}

}  // namespace

// The buffer is allocated only on the first call, at least 2 by 2; later calls keep its size and
// characters. Each call moves top_ to 0 and the cursor to the bottom-left, so text grows upward
// from the last row. The visible size defaults to 40 by 80 when the configuration gives 0.
void Screen::Init(int bufferRows, int bufferCols) {
    bufferRows = std::max(bufferRows, 2);
    bufferCols = std::max(bufferCols, 2);
    {
        std::lock_guard l(mu_);
        if (cells_.empty()) {
            const size_t n = static_cast<size_t>(bufferRows) * bufferCols;
            rows_ = bufferRows;
            cols_ = bufferCols;
            cells_.assign(n, ' ');
            fg_.assign(n, ConsoleTextColour());
            bg_.assign(n, ConsoleBackgroundColour());
        }
        top_ = 0;
        curRow_ = rows_ - 1;
        curCol_ = 0;
        curFg_ = ConsoleTextColour();
        curBg_ = ConsoleBackgroundColour();
    }
    lines_ = std::clamp(g_cfg.CONSOLE_ROWS > 0 ? g_cfg.CONSOLE_ROWS : 40, 1, rows_);
    colsVisible_ = std::clamp(g_cfg.CONSOLE_COLS > 0 ? g_cfg.CONSOLE_COLS : 80, 1, cols_);
    perCell_ = g_cfg.CHAR_ATTRIBUTES != 0;
}

// The colour reset wipes every cell's colours, so it runs only on the first call or when the
// configured colours differ from those last applied.
void Screen::ApplyConfig() {
    perCell_ = g_cfg.CHAR_ATTRIBUTES != 0;
    // The configured values, not the resolved ones: a desktop theme change
    // remaps the cells itself and must not wipe the target's colours.
    if (!applied_ || appliedFg_ != g_cfg.TEXT_COLOR || appliedBg_ != g_cfg.BACKGROUND_COLOR) {
        applied_ = true;
        appliedFg_ = g_cfg.TEXT_COLOR;
        appliedBg_ = g_cfg.BACKGROUND_COLOR;
        ResetColours();
    }
    // Zero: no configuration has been read yet (the defaults give 32768).
    if (g_cfg.VSCROLL_BUFSIZ > 0) ResizeRing(g_cfg.VSCROLL_BUFSIZ);
}

bool Screen::Ready() {
    std::lock_guard l(mu_);
    return !cells_.empty();
}

// Returns 0 and writes nothing before the frame is ready. Otherwise the bytes go to the UI's byte
// sink and then to the screen.
int ConsoleWritePlain(const char* data, size_t len) {
    if (!FrameInitialised()) return 0;
    ui().ConsoleBytes(data, len);
    return ConsoleWriteInternal(data, len);
}

namespace {

constexpr size_t kHeldMax = 256 * 1024;
std::mutex g_heldMu;                   // taken before the screen's own locks
std::string g_held;
std::atomic<bool> g_heldAny{false};    // cleared only after the text is shown

// With g_heldMu held. Writers that find text kept wait on the lock, so what
// was kept is always shown before anything written later.
void ShowHeldLocked() {
    // g_heldAny is cleared only after the write, so a writer on the fast path cannot get ahead of
    // the held text.
    if (!g_heldAny.load() || !FrameInitialised()) return;
    std::string text;
    text.swap(g_held);
    ConsoleWritePlain(text.data(), text.size());
    g_heldAny = false;
}

}  // namespace

int ConsoleWriteText(const char* data, size_t len) {
    // The common case takes no lock.
    if (FrameInitialised() && !g_heldAny.load()) return ConsoleWritePlain(data, len);
    std::lock_guard l(g_heldMu);
    if (!FrameInitialised()) {
        // Held text stops growing at kHeldMax, and the rest of the block is dropped. With 262000
        // bytes held and len 500, only 144 are kept, yet the call still reports success.
        g_held.append(data, std::min(len, kHeldMax - std::min(kHeldMax, g_held.size())));
        g_heldAny = true;
        return 1;
    }
    // The frame has become ready since text was held, so the held text goes out first to keep the
    // order.
    ShowHeldLocked();
    return ConsoleWritePlain(data, len);
}

void ConsoleShowHeld() {
    std::lock_guard l(g_heldMu);
    ShowHeldLocked();
}

// Unlike ConsoleWritePlain, this skips the UI's byte sink and goes to the screen only.
int ConsoleWriteInternal(const char* data, size_t len) {
    if (!FrameInitialised()) return 0;
    ConsoleScreen().Write(data, len);
    return 1;
}

// ringBusy_ is set while a capture runs or captured bytes are waiting to be shown. Under ringMu_,
// the block is either captured, or the waiting bytes are flushed first so that they appear before
// it.
void Screen::Write(const char* data, size_t len) {
    if (ringBusy_.load(std::memory_order_acquire)) {
        std::lock_guard r(ringMu_);
        if (capturing_) {
            CaptureLocked(data, len);
            return;
        }
        if (ringCount_ > 0) FlushLocked();
    }
    WriteScreen(data, len);
}

void Screen::Clear() {
    // Captured bytes are flushed first, so they land on the screen before the wipe, not after it.
    CaptureFlush();
    {
        std::lock_guard l(mu_);
        if (cells_.empty()) return;
        std::fill(cells_.begin(), cells_.end(), ' ');
        std::fill(fg_.begin(), fg_.end(), ConsoleTextColour());
        std::fill(bg_.begin(), bg_.end(), ConsoleBackgroundColour());
        curFg_ = ConsoleTextColour();
        curBg_ = ConsoleBackgroundColour();
        curRow_ = rows_ - 1;
        curCol_ = 0;
    }
    Touch();
}

// Moves the view to the bottom and the cursor to the last row; the column is kept.
void Screen::ScrollToBottom() {
    scrollPos_ = scrollMax_.load();
    {
        std::lock_guard l(mu_);
        curRow_ = std::max(0, rows_ - 1);
    }
    Touch();
}

// Does nothing when no capture is running and the view is already at the bottom.
void Screen::EndCapture() {
    if (!Capturing() && ScrollOffset() == 0) return;
    ScrollToBottom();
    CaptureFlush();
}

ConsoleCursor Screen::GetCursor() {
    std::lock_guard l(mu_);
    return {curRow_, curCol_};
}

void Screen::SetCursor(int row, int col) {
    {
        std::lock_guard l(mu_);
        curRow_ = std::clamp(row, 0, std::max(0, rows_ - 1));
        // The column may equal COLS, which is the wrap position that the writer checks.
        curCol_ = std::clamp(col, 0, colsVisible_.load());
    }
    Touch();
}

size_t Screen::CellIndex(int row, int col) {
    std::lock_guard l(mu_);
    // Out-of-range positions return cells_.size(), which SetCellColours and SetCellInverse ignore.
    if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return cells_.size();
    return Cell(row, col);
}

// A configured colour of 0 means the system colour is used.
uint32_t ConsoleTextColour() { return g_cfg.TEXT_COLOR ? g_cfg.TEXT_COLOR : SystemTextColour(); }
uint32_t ConsoleBackgroundColour() { return g_cfg.BACKGROUND_COLOR ? g_cfg.BACKGROUND_COLOR : SystemWindowColour(); }

void ConsoleSetSystemColours(uint32_t text, uint32_t window) {
    const uint32_t oldText = SystemTextColour(), oldWindow = SystemWindowColour();
    if (oldText == text && oldWindow == window) return;
    SystemColoursStore(text, window);
    ConsoleScreen().FollowSystemColours(oldText, oldWindow, text, window);
}

void Screen::FollowSystemColours(uint32_t oldText, uint32_t oldWindow, uint32_t text, uint32_t window) {
    // Cells keep concrete colours; those drawn in the old system pair take the
    // new one (reverse video included), and a foreground that the new window
    // colour would swallow is made readable on it.
    auto follow = [&](uint32_t c) { return c == oldText ? text : c == oldWindow ? window : c; };
    {
        std::lock_guard l(mu_);
        for (size_t i = 0; i < fg_.size(); ++i) {
            fg_[i] = follow(fg_[i]);
            bg_[i] = follow(bg_[i]);
            if (bg_[i] == window && fg_[i] != text) fg_[i] = ReadableOn(fg_[i], window);
        }
        curFg_ = follow(curFg_);
        curBg_ = follow(curBg_);
    }
    Touch();
}

uint32_t Screen::CurrentFg() {
    std::lock_guard l(mu_);
    return curFg_;
}
uint32_t Screen::CurrentBg() {
    std::lock_guard l(mu_);
    return curBg_;
}
void Screen::SetCurrentColours(uint32_t fg, uint32_t bg) {
    std::lock_guard l(mu_);
    curFg_ = fg;
    curBg_ = bg;
}

void Screen::SetPerCellColours(bool on) {
    perCell_ = on;
    Touch();
}

void Screen::SetCellColours(size_t cell) {
    std::lock_guard l(mu_);
    if (cell >= cells_.size()) return;
    fg_[cell] = curFg_;
    bg_[cell] = curBg_;
}

// Swaps the current pair for one cell, giving reverse video.
void Screen::SetCellInverse(size_t cell) {
    std::lock_guard l(mu_);
    if (cell >= cells_.size()) return;
    fg_[cell] = curBg_;
    bg_[cell] = curFg_;
}

void Screen::ResetColours() {
    {
        std::lock_guard l(mu_);
        std::fill(fg_.begin(), fg_.end(), ConsoleTextColour());
        std::fill(bg_.begin(), bg_.end(), ConsoleBackgroundColour());
        curFg_ = ConsoleTextColour();
        curBg_ = ConsoleBackgroundColour();
    }
    Touch();
}

// Blanks the half-open range from (row0,col0) to (row1,col1) in logical row-major order, with rows
// clamped to [0, rows_] and columns to [0, cols_]. The work is split per row because physical rows
// wrap: with 80 columns, (2,70)-(3,5) blanks 10 cells in row 2 and 5 in row 3. Foreground colours
// are never changed.
void Screen::BlankRange(int row0, int col0, int row1, int col1, bool resetBg) {
    {
        std::lock_guard l(mu_);
        if (cells_.empty()) return;
        auto linear = [this](int r, int c) {
            r = std::clamp(r, 0, rows_);
            c = std::clamp(c, 0, cols_);
            return static_cast<long>(r) * cols_ + c;
        };
        long from = linear(row0, col0), to = std::min(linear(row1, col1), static_cast<long>(cells_.size()));
        const uint32_t bg = ConsoleBackgroundColour();
        while (from < to) {
            int r = static_cast<int>(from / cols_), c = static_cast<int>(from % cols_);
            long n = std::min<long>(to - from, cols_ - c);
            size_t i = Cell(r, c);
            std::memset(&cells_[i], ' ', static_cast<size_t>(n));
            if (resetBg) std::fill_n(bg_.begin() + i, n, bg);
            from += n;
        }
    }
    Touch();
}

void Screen::FillAll(char ch, bool resetBg) {
    {
        std::lock_guard l(mu_);
        std::fill(cells_.begin(), cells_.end(), ch);
        if (resetBg) std::fill(bg_.begin(), bg_.end(), ConsoleBackgroundColour());
    }
    Touch();
}

// Returns the full buffer width, trailing blanks included; rows out of range give an empty string.
std::string Screen::RowText(int row) {
    std::lock_guard l(mu_);
    if (row < 0 || row >= rows_) return {};
    return std::string(&cells_[Cell(row, 0)], cols_);
}

// cols is clamped to the buffer width. Each non-null array must hold that many entries, and a null
// one is skipped.
void Screen::CopyRow(int row, char* text, uint32_t* fg, uint32_t* bg, int cols) {
    std::lock_guard l(mu_);
    if (row < 0 || row >= rows_) return;
    size_t n = static_cast<size_t>(std::clamp(cols, 0, cols_));
    size_t i = Cell(row, 0);
    if (text) std::memcpy(text, &cells_[i], n);
    if (fg) std::memcpy(fg, &fg_[i], n * sizeof(uint32_t));
    if (bg) std::memcpy(bg, &bg_[i], n * sizeof(uint32_t));
}

// The ring is allocated on the first capture, at the configured size or kMinRing if larger. Calls
// made while a capture is already running keep what has been captured.
void Screen::CaptureBegin() {
    std::lock_guard r(ringMu_);
    if (ring_.empty()) AllocRingLocked(static_cast<size_t>(std::max(g_cfg.VSCROLL_BUFSIZ.get(), kMinRing)));
    if (!capturing_) {
        capturing_ = true;
        warned_ = false;
        ringIndex_ = 0;
        ringCount_ = 0;
        ringBusy_ = true;
    }
}

void Screen::CaptureFlush() {
    if (!ringBusy_.load()) return;
    std::lock_guard r(ringMu_);
    FlushLocked();
}

bool Screen::Capturing() {
    std::lock_guard r(ringMu_);
    return capturing_;
}

// Capped at the ring size, since older bytes were overwritten.
size_t Screen::CapturedCount() {
    std::lock_guard r(ringMu_);
    return static_cast<size_t>(std::min<uint64_t>(ringCount_, ring_.size()));
}

// Returns the captured bytes oldest first, unwrapped as FlushLocked does it.
std::string Screen::CopyCaptured() {
    std::lock_guard r(ringMu_);
    if (ringCount_ == 0) return {};
    if (ringCount_ < ring_.size()) return std::string(ring_.data(), static_cast<size_t>(ringCount_));
    std::string s(ring_.data() + ringIndex_, ring_.size() - ringIndex_);
    s.append(ring_.data(), ringIndex_);
    return s;
}

// The same size returns at once. The lock is dropped while the message box is shown, and a size
// below kMinRing is raised to it. The size is written back to the configuration. Reallocating
// discards captured bytes, and a running capture carries on in the new ring.
void Screen::ResizeRing(int size) {
    {
        std::lock_guard r(ringMu_);
        if (!ring_.empty() && static_cast<size_t>(size) == ring_.size()) return;
    }
    if (size < kMinRing) {
        OxelMessageBox("VScroll Size Error", "Minimum VScroll Buf size is %d.", kMinRing);
        size = kMinRing;
    }
    std::lock_guard r(ringMu_);
    g_cfg.VSCROLL_BUFSIZ = size;
    AllocRingLocked(static_cast<size_t>(size));
    ringBusy_ = capturing_;
}

// Positions are in pixels: a line is charH_ and a page is clientH_. With charH_ 16 and pos 320,
// PAGEUP in a 480-pixel client gives -160, which is clamped to 0. A nonzero offset afterwards
// starts or continues the capture; an offset of zero replays it.
void Screen::ScrollView(ConsoleScrollRequest req, int thumbPos) {
    const int pos = scrollPos_, max = scrollMax_;
    int change = 0;
    switch (req) {
    case SCROLL_LINEUP: change = -charH_; break;
    case SCROLL_LINEDOWN: change = charH_; break;
    case SCROLL_PAGEUP: change = -clientH_; break;
    case SCROLL_PAGEDOWN: change = clientH_; break;
    case SCROLL_THUMB: change = thumbPos - pos; break;
    case SCROLL_TOP: change = -pos; break;
    case SCROLL_BOTTOM: change = max - pos; break;
    }
    scrollPos_ = std::clamp(pos + change, 0, max);
    Touch();
    if (ScrollOffset() != 0)
        CaptureBegin();
    else
        CaptureFlush();
}

// A negative delta scrolls down one line; zero and positive scroll up.
void Screen::Wheel(int delta) { ScrollView(delta < 0 ? SCROLL_LINEDOWN : SCROLL_LINEUP); }

bool Screen::PageView(ConsolePage page) {
    static const ConsoleScrollRequest kRequests[] = {SCROLL_PAGEUP, SCROLL_PAGEDOWN, SCROLL_TOP, SCROLL_BOTTOM};
    const int before = scrollPos_;
    // page indexes the table directly, so it must be one of the four values in its order.
    ScrollView(kRequests[page]);
    return scrollPos_ != before;
}

void Screen::SetMetrics(int charWidth, int charHeight) {
    // At least 1, so the divisions in Resize and ScreenText never divide by zero.
    charW_ = std::max(1, charWidth);
    charH_ = std::max(1, charHeight);
}

void Screen::Resize(int width, int height) {
    // A (0,0) size reapplies the last client size.
    if (width == 0 && height == 0) {
        width = clientW_;
        height = clientH_;
    }
    clientW_ = width;
    clientH_ = height;
    // The buffer height in pixels minus the client height: 500 rows of 16 pixels in a 640-pixel
    // client give 7360.
    scrollMax_ = std::max(0, rows_ * charH_ - height);
    scrollPos_ = std::min(scrollPos_.load(), scrollMax_.load());
    // While minimised the visible size is kept. Before the frame is ready, the configured rows and
    // columns are used instead of the client area.
    if (!minimised_) {
        if (FrameInitialised())
            SetVisibleSize(height / charH_, width / charW_);
        else
            SetVisibleSize(g_cfg.CONSOLE_ROWS, g_cfg.CONSOLE_COLS);
    }
    ScrollToBottom();
    CaptureFlush();
}

void Screen::ResizeChars(int lines, int cols) { Resize(cols * charW_, lines * charH_); }

// Starts at the first row holding anything but a space and joins rows with eol, each trimmed of
// trailing spaces. NUL cells become spaces and are counted for the trace. Captured bytes are
// appended unchanged at the end.
std::string Screen::BufferText(const char* eol) {
    std::string out;
    int nulls = 0;
    {
        std::lock_guard l(mu_);
        int first = -1;
        for (int r = 0; r < rows_ && first < 0; ++r) {
            const char* row = &cells_[Cell(r, 0)];
            for (int c = 0; c < cols_; ++c)
                if (row[c] != ' ') {
                    first = r;
                    break;
                }
        }
        if (first >= 0) {
            std::string line;
            for (int r = first; r < rows_; ++r) {
                line.assign(&cells_[Cell(r, 0)], cols_);
                for (char& ch : line)
                    if (ch == 0) {
                        ch = ' ';
                        ++nulls;
                    }
                line.erase(line.find_last_not_of(' ') + 1);
                out += line;
                if (r != rows_ - 1) out += eol;
            }
            // Trailing blanks and the empty rows below the last text go.
            out.erase(out.find_last_not_of(std::string(" ") + eol) + 1);
        }
    }
    if (nulls) TracePrintf(TRC_DEBUG, "CpyScrnBfrToClipbrd(): null tot=%d", nulls);
    out += CopyCaptured();
    return out;
}

bool Screen::ScreenText(std::string* out) {
    out->clear();
    const int ch = charH_, h = clientH_;
    // A partly shown row counts when more than half of it is visible: a 510-pixel client with
    // 16-pixel rows gives 31 rows and 14 pixels left over, so 32 rows.
    int visible = h / ch + ((h % ch) > ch / 2 ? 1 : 0);
    {
        std::lock_guard l(mu_);
        // The last shown row moves up by one row for each charH_ pixels of scroll offset.
        int end = rows_ - ScrollOffset() / ch;
        end = std::clamp(end, 0, rows_);
        int start = std::max(0, end - visible);
        int first = -1;
        for (int r = start; r < end && first < 0; ++r) {
            const char* row = &cells_[Cell(r, 0)];
            for (int c = 0; c < cols_; ++c)
                if (row[c] != ' ') {
                    first = r;
                    break;
                }
        }
        if (first >= 0) {
            for (int r = first; r < end; ++r) {
                // Only the visible columns are taken, not the full buffer width.
                std::string line(&cells_[Cell(r, 0)], std::min(cols_, colsVisible_.load()));
                line.erase(line.find_last_not_of(' ') + 1);
                *out += line;
                if (r != end - 1) *out += "\n";
            }
            out->erase(out->find_last_not_of(" \n") + 1);
        }
    }
    if (out->empty()) {
        OxelMessageBox("Nothing To Edit", "Current viewable screen is blank");
        return false;
    }
    return true;
}

namespace {

// Set by ConsoleUseScreen; nullptr sends every call back to the program's screen.
std::atomic<Screen*> g_testScreen{nullptr};

Screen& ProgramScreen() {
    static Screen screen;
    return screen;
}

}  // namespace

Screen& ConsoleScreen() {
    Screen* s = g_testScreen.load(std::memory_order_acquire);
    return s ? *s : ProgramScreen();
}

void ConsoleUseScreen(Screen* screen) { g_testScreen.store(screen, std::memory_order_release); }

int ConsoleInit(int bufferRows, int bufferCols) {
    ConsoleScreen().Init(bufferRows, bufferCols);
    RegisterCommands();
    return 1;
}

bool ConsoleReady() { return ConsoleScreen().Ready(); }
void ConsoleApplyConfig() { ConsoleScreen().ApplyConfig(); }
void ConsoleClear() { ConsoleScreen().Clear(); }
void ConsoleScrollToBottom() { ConsoleScreen().ScrollToBottom(); }
void ConsoleEndCapture() { ConsoleScreen().EndCapture(); }
int ConsoleBufferRows() { return ConsoleScreen().BufferRows(); }
int ConsoleBufferCols() { return ConsoleScreen().BufferCols(); }
int ConsoleLines() { return ConsoleScreen().Lines(); }
int ConsoleCols() { return ConsoleScreen().Cols(); }
ConsoleCursor ConsoleGetCursor() { return ConsoleScreen().GetCursor(); }
void ConsoleSetCursor(int row, int col) { ConsoleScreen().SetCursor(row, col); }
size_t ConsoleCellIndex(int row, int col) { return ConsoleScreen().CellIndex(row, col); }
size_t ConsoleCellCount() { return ConsoleScreen().CellCount(); }
uint32_t ConsoleCurrentFg() { return ConsoleScreen().CurrentFg(); }
uint32_t ConsoleCurrentBg() { return ConsoleScreen().CurrentBg(); }
void ConsoleSetCurrentColours(uint32_t fg, uint32_t bg) { ConsoleScreen().SetCurrentColours(fg, bg); }
bool ConsolePerCellColours() { return ConsoleScreen().PerCellColours(); }
void ConsoleSetPerCellColours(bool on) { ConsoleScreen().SetPerCellColours(on); }
void ConsoleSetCellColours(size_t cell) { ConsoleScreen().SetCellColours(cell); }
void ConsoleSetCellInverse(size_t cell) { ConsoleScreen().SetCellInverse(cell); }
void ConsoleResetColours() { ConsoleScreen().ResetColours(); }
void ConsoleBlankRange(int row0, int col0, int row1, int col1, bool resetBg) {
    ConsoleScreen().BlankRange(row0, col0, row1, col1, resetBg);
}
void ConsoleFillAll(char ch, bool resetBg) { ConsoleScreen().FillAll(ch, resetBg); }
std::string ConsoleRowText(int row) { return ConsoleScreen().RowText(row); }
void ConsoleCopyRow(int row, char* text, uint32_t* fg, uint32_t* bg, int cols) {
    ConsoleScreen().CopyRow(row, text, fg, bg, cols);
}
uint64_t ConsoleGeneration() { return ConsoleScreen().Generation(); }
uint64_t ConsoleBeeps() { return ConsoleScreen().Beeps(); }
void ConsoleCaptureBegin() { ConsoleScreen().CaptureBegin(); }
void ConsoleCaptureFlush() { ConsoleScreen().CaptureFlush(); }
bool ConsoleCapturing() { return ConsoleScreen().Capturing(); }
size_t ConsoleCapturedCount() { return ConsoleScreen().CapturedCount(); }
std::string ConsoleCopyCaptured() { return ConsoleScreen().CopyCaptured(); }
void ConsoleResizeRing(int size) { ConsoleScreen().ResizeRing(size); }
void ConsoleScrollView(ConsoleScrollRequest req, int thumbPos) { ConsoleScreen().ScrollView(req, thumbPos); }
void ConsoleWheel(int delta) { ConsoleScreen().Wheel(delta); }
bool ConsolePageView(ConsolePage page) { return ConsoleScreen().PageView(page); }
int ConsoleScrollPos() { return ConsoleScreen().ScrollPos(); }
int ConsoleScrollMax() { return ConsoleScreen().ScrollMax(); }
int ConsoleScrollOffset() { return ConsoleScreen().ScrollOffset(); }
void ConsoleSetMetrics(int charWidth, int charHeight) { ConsoleScreen().SetMetrics(charWidth, charHeight); }
int ConsoleCharWidth() { return ConsoleScreen().CharWidth(); }
int ConsoleCharHeight() { return ConsoleScreen().CharHeight(); }
void ConsoleResize(int width, int height) { ConsoleScreen().Resize(width, height); }
void ConsoleResizeChars(int lines, int cols) { ConsoleScreen().ResizeChars(lines, cols); }
void ConsoleSetMinimised(bool on) { ConsoleScreen().SetMinimised(on); }
int ConsoleClientWidth() { return ConsoleScreen().ClientWidth(); }
int ConsoleClientHeight() { return ConsoleScreen().ClientHeight(); }
std::string ConsoleBufferText(const char* eol) { return ConsoleScreen().BufferText(eol); }
bool ConsoleScreenText(std::string* out) { return ConsoleScreen().ScreenText(out); }

bool ConsoleParseFontInfo(const char* text, ConsoleFontInfo* out) {
    int h = 0, w = 0, wt = 0, used = 0;
    // The format is "height,width,weight,face". The comma after the third number is required,
    // because used stays 0 without it, and the face is the remainder, which may be empty.
    // "16,0,400,Mono" gives face "Mono".
    if (std::sscanf(text, "%d,%d,%d,%n", &h, &w, &wt, &used) < 3 || used == 0) return false;
    out->height = h;
    out->width = w;
    out->weight = wt;
    out->face = text + used;
    return true;
}

std::string ConsoleFormatFontInfo(const ConsoleFontInfo& f) {
    char buf[512];
    // The result is cut off at 511 characters.
    std::snprintf(buf, sizeof buf, "%d,%d,%d,%s", f.height, f.width, f.weight, f.face.c_str());
    return buf;
}

bool ConsoleFontIsDefault(const ConsoleFontInfo& f) {
    return f.height == 0 && f.width == 0 && f.weight == 0 && (f.face.empty() || f.face == "0");
}

namespace {
std::atomic<bool> g_frameReady{false};
}  // namespace

bool FrameInitialised() { return g_frameReady.load(); }
void SetFrameInitialised(bool on) { g_frameReady.store(on); }

// The text goes to the log and then to the console, where it is held if the frame is not ready
// yet. The formatted length is returned.
int console_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = VStrFormat(fmt, ap);
    va_end(ap);
    LogWrite(text.data(), text.size());
    ConsoleWriteText(text.data(), text.size());
    return static_cast<int>(text.size());
}
