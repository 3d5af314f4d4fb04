// The screen buffer and scroll-back: rows x columns one-byte cells with two
// parallel colour arrays, the cursor, the plain text writer, view scrolling,
// the scroll-capture ring and the text extraction used by copy and edit.
//
// Rows are kept as a ring (a top-row offset) so that a line feed on the last
// row costs one row of work, not a move of the whole history. Row numbers in
// this interface are logical: 0 is the oldest buffer row, rows-1 the last.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Cursor (logical buffer row; column may equal COLS).
struct ConsoleCursor {
    int row, col;
};

// View scrolling requests, in pixels.
enum ConsoleScrollRequest {
    SCROLL_LINEUP,
    SCROLL_LINEDOWN,
    SCROLL_PAGEUP,
    SCROLL_PAGEDOWN,
    SCROLL_THUMB,
    SCROLL_TOP,
    SCROLL_BOTTOM,
};
// Paging through the scroll-back (Shift+PgUp/PgDn/Home/End, CONFIG txtwin).
enum ConsolePage { PAGE_BACK, PAGE_FORWARD, PAGE_TOP, PAGE_BOTTOM };

// One screen: cells, colours, cursor, view and scroll-capture ring. The
// program draws on one (ConsoleScreen()); a test makes a fresh one. Each
// member is described at the program-wide function of the same name below.
class Screen {
public:
    Screen() = default;
    Screen(int bufferRows, int bufferCols) { Init(bufferRows, bufferCols); }
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void Init(int bufferRows, int bufferCols);
    bool Ready();
    void ApplyConfig();
    // The writer behind ConsoleWriteInternal, without the start-up check.
    void Write(const char* data, size_t len);

    void Clear();
    void ScrollToBottom();
    void EndCapture();

    int BufferRows() const { return rows_; }
    int BufferCols() const { return cols_; }
    int Lines() const { return lines_; }
    int Cols() const { return colsVisible_; }

    ConsoleCursor GetCursor();
    void SetCursor(int row, int col);
    size_t CellIndex(int row, int col);
    size_t CellCount() const { return static_cast<size_t>(rows_) * cols_; }

    uint32_t CurrentFg();
    uint32_t CurrentBg();
    void SetCurrentColours(uint32_t fg, uint32_t bg);
    bool PerCellColours() const { return perCell_; }
    void SetPerCellColours(bool on);
    void SetCellColours(size_t cell);
    void SetCellInverse(size_t cell);
    void ResetColours();
    // Cells drawn in the old system pair take the new one (see palette.h).
    void FollowSystemColours(uint32_t oldText, uint32_t oldWindow, uint32_t text, uint32_t window);

    void BlankRange(int row0, int col0, int row1, int col1, bool resetBg);
    void FillAll(char ch, bool resetBg);

    std::string RowText(int row);
    void CopyRow(int row, char* text, uint32_t* fg, uint32_t* bg, int cols);
    uint64_t Generation() const { return generation_.load(std::memory_order_relaxed); }
    uint64_t Beeps() const { return beeps_.load(std::memory_order_relaxed); }

    void CaptureBegin();
    void CaptureFlush();
    bool Capturing();
    size_t CapturedCount();
    std::string CopyCaptured();
    void ResizeRing(int size);

    void ScrollView(ConsoleScrollRequest req, int thumbPos = 0);
    void Wheel(int delta);
    bool PageView(ConsolePage page);
    int ScrollPos() const { return scrollPos_; }
    int ScrollMax() const { return scrollMax_; }
    int ScrollOffset() const { return scrollMax_ - scrollPos_; }
    void SetMetrics(int charWidth, int charHeight);
    int CharWidth() const { return charW_; }
    int CharHeight() const { return charH_; }
    void Resize(int width, int height);
    void ResizeChars(int lines, int cols);
    void SetMinimised(bool on) { minimised_ = on; }
    int ClientWidth() const { return clientW_; }
    int ClientHeight() const { return clientH_; }

    std::string BufferText(const char* eol = "\r\n");
    bool ScreenText(std::string* out);

private:
    size_t Cell(int row, int col) const;
    void Touch();
    void FillRowColours(int row);
    void LineFeedLocked();
    void PutLocked(unsigned char b);
    void PrintableLocked(unsigned char b);
    void WriteScreenLocked(const unsigned char* p, size_t len);
    void WriteScreen(const char* data, size_t len);
    void CaptureLocked(const char* data, size_t len);
    void FlushLocked();
    void AllocRingLocked(size_t size);
    void SetVisibleSize(int lines, int cols);

    // Buffer, colours and cursor, guarded by mu_ (the console write mutex);
    // the view fields are the UI thread's.
    std::mutex mu_;
    int rows_ = 0, cols_ = 0;
    int top_ = 0;   // physical row of logical row 0
    std::vector<char> cells_;
    std::vector<uint32_t> fg_, bg_;
    int curRow_ = 0, curCol_ = 0;
    uint32_t curFg_ = 0x000000, curBg_ = 0xFFFFFF;
    std::atomic<bool> perCell_{false};
    std::atomic<int> lines_{40}, colsVisible_{80};
    std::atomic<uint64_t> generation_{0}, beeps_{0};

    // View, in pixels.
    std::atomic<int> charW_{8}, charH_{16};
    std::atomic<int> clientW_{0}, clientH_{0};
    std::atomic<int> scrollPos_{0}, scrollMax_{0};
    std::atomic<bool> minimised_{false};

    // Scroll-capture ring, guarded by ringMu_ (taken before mu_, never after).
    std::mutex ringMu_;
    std::vector<char> ring_;
    size_t ringIndex_ = 0;
    uint64_t ringCount_ = 0;
    bool capturing_ = false, warned_ = false;
    std::atomic<bool> ringBusy_{false};   // capturing, or bytes waiting

    // The configured colours last applied (ApplyConfig).
    int appliedFg_ = 0, appliedBg_ = 0;
    bool applied_ = false;
};

// The screen the program draws on: its own, one per process, unless a test
// put a fresh one in place. The Console* functions below act on it.
Screen& ConsoleScreen();
// A test's screen in place of the program's own; nullptr puts it back.
void ConsoleUseScreen(Screen* screen);

// Allocates the buffer (rows x cols cells) once at start-up and registers the
// console's main-window commands.
int ConsoleInit(int bufferRows, int bufferCols);
// True once ConsoleInit allocated the buffer.
bool ConsoleReady();
// Takes the loaded configuration: per-cell colour mode from CHAR_ATTRIBUTES,
// the cell colours when the configured colours changed, the ring size.
void ConsoleApplyConfig();

// The console output entry for text without VT100 processing. Returns 0 when
// the main window is not initialised (bytes dropped), else 1.
int ConsoleWritePlain(const char* data, size_t len);
// Writes to the console without VT100 processing, after the standard log.
// Returns the length, or -1 when memory is short.
int console_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// True between the end of start-up and the start of shutdown; console output
// is discarded while it is false.
bool FrameInitialised();
void SetFrameInitialised(bool on);
// The same writer without handing the bytes to the display face again: for
// the VT100 emulator, whose input the face has already seen.
int ConsoleWriteInternal(const char* data, size_t len);

// The program's own text (console_printf): what is written before the main
// window is initialised (a start-up script printing while the frame is still
// being set up) is kept, up to 256 KB, and shown first once it is.
int ConsoleWriteText(const char* data, size_t len);
// Shows the kept text; start-up calls it once the frame is initialised.
void ConsoleShowHeld();

// Clear: flush capture, blank the buffer, reset the colours, cursor at column
// 0 of the last buffer row.
void ConsoleClear();
// The view jumps to the bottom, the cursor row becomes the last buffer row.
void ConsoleScrollToBottom();
// A key press or a paste ends an active capture: bottom, offset 0, flush.
void ConsoleEndCapture();

// Geometry.
int ConsoleBufferRows();
int ConsoleBufferCols();
int ConsoleLines();   // visible rows (LINES)
int ConsoleCols();    // visible columns (COLS)

// Cursor (logical buffer row; column may equal COLS).
ConsoleCursor ConsoleGetCursor();
void ConsoleSetCursor(int row, int col);

// The one indexing helper: the cell index of a logical (row, col) in the
// arrays (row-major storage, rotated by the ring offset).
size_t ConsoleCellIndex(int row, int col);
size_t ConsoleCellCount();

// Colours (0x00BBGGRR). The configured ones fall back to the system colours.
uint32_t ConsoleTextColour();
uint32_t ConsoleBackgroundColour();
uint32_t ConsoleCurrentFg();
uint32_t ConsoleCurrentBg();
void ConsoleSetCurrentColours(uint32_t fg, uint32_t bg);
// Per-cell colour mode (CHAR_ATTRIBUTES, or a highlighted selection).
bool ConsolePerCellColours();
void ConsoleSetPerCellColours(bool on);
// Cell colours = current colours / the two swapped; an index past the cell
// count is ignored.
void ConsoleSetCellColours(size_t cell);
void ConsoleSetCellInverse(size_t cell);
// Every cell and the current colours back to the configured colours.
void ConsoleResetColours();

// Editing primitives for the emulator (each takes the console write mutex).
// Blanks the cells from (row0, col0) up to, not including, (row1, col1) in
// reading order; resetBg also sets their backgrounds to the configured one.
void ConsoleBlankRange(int row0, int col0, int row1, int col1, bool resetBg);
// Fills the whole buffer with ch (the video alignment test, clear screen).
void ConsoleFillAll(char ch, bool resetBg);

// One row's text (buffer columns wide); for tests and extraction.
std::string ConsoleRowText(int row);
// Copies a row's cells and colours out under the write mutex; cols cells.
void ConsoleCopyRow(int row, char* text, uint32_t* fg, uint32_t* bg, int cols);
// Bumped on every change; the view repaints when it moved.
uint64_t ConsoleGeneration();
// BEL bytes written while NOBEEP was off; the view beeps when it moved.
uint64_t ConsoleBeeps();

// Scroll-capture ring.
void ConsoleCaptureBegin();
void ConsoleCaptureFlush();
bool ConsoleCapturing();
size_t ConsoleCapturedCount();
std::string ConsoleCopyCaptured();
void ConsoleResizeRing(int size);

// View scrolling and sizing, in pixels.
void ConsoleScrollView(ConsoleScrollRequest req, int thumbPos = 0);
// One mouse-wheel notch: down for a negative delta, else up.
void ConsoleWheel(int delta);
// Paging through the scroll-back (Shift+PgUp/PgDn/Home/End, CONFIG txtwin):
// the wheel's movement a page or a whole history at a time. True when the
// view moved.
bool ConsolePageView(ConsolePage page);
int ConsoleScrollPos();
int ConsoleScrollMax();
int ConsoleScrollOffset();
// Character metrics (the face measures its font).
void ConsoleSetMetrics(int charWidth, int charHeight);
int ConsoleCharWidth();
int ConsoleCharHeight();
// Console area resize (0 x 0 reuses the last size): LINES/COLS follow.
void ConsoleResize(int width, int height);
// A face without pixels (the terminal) sizes in characters.
void ConsoleResizeChars(int lines, int cols);
// The main window is minimised: LINES/COLS are kept.
void ConsoleSetMinimised(bool on);
int ConsoleClientWidth();
int ConsoleClientHeight();

// Text extraction. Whole buffer: rows joined by eol, trailing blanks cut,
// followed by the captured ring bytes. Visible screen: "\n" between rows;
// an all-blank screen shows "Nothing To Edit" and returns false.
std::string ConsoleBufferText(const char* eol = "\r\n");
bool ConsoleScreenText(std::string* out);

// FONTINFO "height,width,weight,face"; "0,0,0,0" is the system fixed font.
struct ConsoleFontInfo {
    int height = 0, width = 0, weight = 0;
    std::string face;
};
bool ConsoleParseFontInfo(const char* text, ConsoleFontInfo* out);
std::string ConsoleFormatFontInfo(const ConsoleFontInfo& f);
bool ConsoleFontIsDefault(const ConsoleFontInfo& f);
