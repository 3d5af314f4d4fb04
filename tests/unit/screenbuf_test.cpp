/*
 * Tests the console screen buffer. The fixture gives each test a fresh 60-row by 100-column
 * console, with the trace and the fake UI cleared. Tests write bytes with ConsoleWritePlain and
 * read back rows, the cursor, colours, scroll state and captured output. Modes live in the global
 * g_cfg, so tests that change them set them back before ending. Scrolling the view up starts a
 * capture that holds incoming bytes in a ring; returning to the bottom or ending the capture
 * flushes the ring to the screen and reports any bytes lost.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/report.h"
#include "config/configrecord.h"
#include "console/screenbuf.h"
#include "fake_ui.h"
#include "log/srvrtrace.h"
#include "config/shellvar.h"
#include "core_test.h"

namespace {

// Buffer size in rows and columns; row kRows - 1 is the bottom row, where a clear leaves the
// cursor.
constexpr int kRows = 60, kCols = 100;

class ScreenBuf : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Trace flags are set so that the capture test can find its NOTICE line in TraceText.
        g_cfg.TRACEFLAGS = 0xFFFF;
        FreshConsole(kRows, kCols);
        TraceClear();
        ui.Reset();
    }
    void Write(const std::string& s) { ConsoleWritePlain(s.data(), s.size()); }
    // Counts rows up from the bottom, so Row(0) is the cursor row, and strips trailing blanks. An
    // all-blank row gives "": find_last_not_of returns npos, and npos + 1 wraps to 0, so erase
    // removes everything.
    static std::string Row(int fromBottom) {
        std::string r = ConsoleRowText(kRows - 1 - fromBottom);
        r.erase(r.find_last_not_of(' ') + 1);
        return r;
    }
    FakeUi ui;
};

TEST_F(ScreenBuf, WriterTable) {
    struct Case {
        const char* name;
        int newline, autowrap, tabstop;
        std::string input;
        std::string above, last;   // the row above the cursor row and the cursor row
        int col;
    } cases[] = {
        {"CR alone returns without moving down", 0, 1, 8, "abc\rX", "", "Xbc", 1},
        {"LF alone moves down without returning", 0, 1, 8, "ab\ncd", "ab", "  cd", 4},
        {"NEWLINE: CR also feeds a line", 1, 1, 8, "ab\rcd", "ab", "cd", 2},
        {"tab at column 5 writes three blanks", 0, 1, 8, "abcde\tX", "", "abcde   X", 9},
        {"tab at column 8 writes eight blanks", 0, 1, 8, "abcdefgh\tX", "", "abcdefgh        X", 17},
        {"backspace stops at column 0", 0, 1, 8, "a\b\b\bZ", "", "Z", 1},
        {"NUL is ignored, BEL shows nothing", 0, 1, 8, std::string("a\0b\ac", 5), "", "abc", 3},
        {"bytes 0x80-0xFF are printable", 0, 1, 8, "\xe9\x01", "", "\xe9\x01", 2},
        {"wrap at COLS moves to the next row", 0, 1, 8, std::string(80, 'x') + "yz", std::string(80, 'x'), "yz", 2},
    };
    // Each case clears the console first, so writing always starts at column 0 of the bottom row.
    // For example, "abcde\tX" reaches column 5; the tab pads to the next multiple of TABSTOP 8
    // with three blanks, X lands at column 8 and the cursor ends at 9. The wrap case breaks at
    // column 80, not at kCols: the 80 x's fill the row above and "yz" starts the cursor row.
    for (const Case& c : cases) {
        g_cfg.NEWLINE = c.newline;
        g_cfg.AUTOWRAP = c.autowrap;
        g_cfg.TABSTOP = c.tabstop;
        ConsoleClear();
        Write(c.input);
        EXPECT_EQ(Row(1), c.above) << c.name;
        EXPECT_EQ(Row(0), c.last) << c.name;
        EXPECT_EQ(ConsoleGetCursor().col, c.col) << c.name;
        // Every case ends on the bottom row, the line-feed cases included, because a line feed
        // there scrolls the rows instead of moving the cursor.
        EXPECT_EQ(ConsoleGetCursor().row, kRows - 1) << c.name;
    }
}

// With AUTOWRAP off, characters past column 80 keep landing in the cell at column 80. The 299
// letters fill columns 0 to 79, the rest and the final '#' overwrite column 80 in turn, and
// columns 81 to 99 stay blank.
TEST_F(ScreenBuf, WrapOffOverwritesTheCellAtCols) {
    g_cfg.AUTOWRAP = 0;
    std::string line;
    for (int i = 0; i < 299; ++i) line += static_cast<char>('a' + i % 26);
    Write(line + "#");
    EXPECT_EQ(ConsoleGetCursor().col, 80);
    std::string row = ConsoleRowText(kRows - 1);
    EXPECT_EQ(row.substr(0, 80), line.substr(0, 80));
    EXPECT_EQ(row[80], '#');
    EXPECT_EQ(row.substr(81), std::string(kCols - 81, ' '));
    EXPECT_EQ(Row(1), "");
    // A tab at COLS with wrap off must not spin.
    Write("\t");
    // The cursor is still at column 80 after the tab, so a tab with no room to move adds nothing.
    EXPECT_EQ(ConsoleGetCursor().col, 80);
}

TEST_F(ScreenBuf, LineFeedsScrollHistoryLikeABlockMove) {
    for (int i = 0; i < kRows + 7; ++i) Write("line " + std::to_string(i) + "\r\n");
    // The newest line sits just above the cursor row; the oldest seven are gone.
    EXPECT_EQ(Row(0), "");
    EXPECT_EQ(Row(1), "line " + std::to_string(kRows + 6));
    EXPECT_EQ(ConsoleRowText(0).substr(0, 7), "line 8 ");
    std::string text = ConsoleBufferText("\n");
    EXPECT_EQ(text.substr(0, 7), "line 8\n");
    EXPECT_EQ(text.substr(text.size() - 7), "line 66");
}

// With per-cell colours on, each cell keeps the colours that were current when it was written, and
// those colours travel with the row as it scrolls. After two line feeds, the "red" row is at kRows
// - 3.
TEST_F(ScreenBuf, PerCellColoursMoveWithTheirRows) {
    g_cfg.CHAR_ATTRIBUTES = 1;
    ConsoleSetPerCellColours(true);
    ConsoleSetCurrentColours(0x0000FF, 0x00FF00);
    Write("red");
    // Setting the current colours back to the configured text and background colours gives later
    // cells, such as column 3 right after "red", the default colours.
    ConsoleSetCurrentColours(ConsoleTextColour(), ConsoleBackgroundColour());
    Write("\r\nplain\r\n");
    uint32_t fg[kCols], bg[kCols];
    // A null pointer is passed where the row's text would go, so only the colour arrays are read.
    ConsoleCopyRow(kRows - 3, nullptr, fg, bg, kCols);
    EXPECT_EQ(fg[0], 0x0000FFu);
    EXPECT_EQ(bg[2], 0x00FF00u);
    EXPECT_EQ(fg[3], ConsoleTextColour());
    // The row that came in at the bottom has the configured colours.
    ConsoleCopyRow(kRows - 1, nullptr, fg, bg, kCols);
    EXPECT_EQ(bg[0], ConsoleBackgroundColour());
    // Per-cell mode and CHAR_ATTRIBUTES go back off, so later tests start in plain mode.
    ConsoleSetPerCellColours(false);
    g_cfg.CHAR_ATTRIBUTES = 0;
}

TEST_F(ScreenBuf, ClearPutsCursorOnLastRowColumnZero) {
    Write("hello\r\nworld");
    ConsoleClear();
    EXPECT_EQ(ConsoleGetCursor().row, kRows - 1);
    EXPECT_EQ(ConsoleGetCursor().col, 0);
    EXPECT_EQ(ConsoleBufferText(), "");
}

// The pixel sizes carry remainders of 5 and 3, which are dropped. 725 by 483 pixels gives 90
// columns and 30 lines at 8 by 16 pixels a cell, and both counts are published as COLS and LINES.
TEST_F(ScreenBuf, ResizePublishesLinesAndCols) {
    ConsoleResize(8 * 90 + 5, 16 * 30 + 3);
    EXPECT_EQ(ConsoleLines(), 30);
    EXPECT_EQ(ConsoleCols(), 90);
    EXPECT_EQ(shell_getenv("LINES").value_or(""), "30");
    EXPECT_EQ(shell_getenv("COLS").value_or(""), "90");
    // The scroll maximum is the full buffer height in pixels minus the window height: 60 * 16 -
    // 483 = 477.
    EXPECT_EQ(ConsoleScrollMax(), kRows * 16 - (16 * 30 + 3));
    // Puts the console back to 25 rows by 80 columns.
    ConsoleResizeChars(25, 80);
}

// The letters advance by 7, and the whole cycle shifts by one after every 26 bytes. A 26-byte run
// is therefore not repeated by the next run, so a copy taken from the wrong place in the ring
// shows as a mismatch.
std::string Pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('A' + (i * 7 + i / 26) % 26);
    return s;
}

// Each case starts a capture and writes its data in 1000-byte blocks. The ring holds 32768 bytes,
// so 40000 bytes lose 40000 - 32768 = 7232, while exactly 32768 bytes lose none.
TEST_F(ScreenBuf, CaptureRingOverflowReportsLostBytes) {
    struct Case {
        size_t bytes;
        int lost;
    } cases[] = {{40000, 7232}, {32768, 0}};
    // Sets the ring to the smallest size it accepts.
    ConsoleResizeRing(32768);
    for (const Case& c : cases) {
        ConsoleClear();
        TraceClear();
        // Scrolling the view away from the bottom is what turns capture on.
        ConsoleScrollView(SCROLL_LINEUP);
        ASSERT_TRUE(ConsoleCapturing());
        const std::string data = Pattern(c.bytes);
        // Several writes, as blocks arrive.
        for (size_t off = 0; off < data.size(); off += 1000) Write(data.substr(off, 1000));
        EXPECT_EQ(ConsoleCapturedCount(), 32768u);
        // The captured bytes are the newest 32768, oldest first.
        EXPECT_EQ(ConsoleCopyCaptured(), data.substr(data.size() - 32768));
        std::string trace = TraceText();
        size_t first = trace.find("NOTICE: Active vertical scroll causing buffer overflow");
        if (c.lost > 0) {
            ASSERT_NE(first, std::string::npos);
            // The notice is traced once per overflowing capture, not once for each block that
            // overflows.
            EXPECT_EQ(trace.find("NOTICE", first + 1), std::string::npos) << "one notice only";
        } else {
            EXPECT_EQ(first, std::string::npos);
        }
        ui.Reset();
        // Returning to the bottom ends the capture and writes the note with the lost count to the
        // console, even when the count is zero.
        ConsoleScrollView(SCROLL_BOTTOM);
        EXPECT_FALSE(ConsoleCapturing());
        std::string note = "***** Oxel msg: Buffer overflow (" + std::to_string(c.lost) +
                           " bytes lost) during vertical scroll *****";
        EXPECT_NE(ui.Console().find(note), std::string::npos) << ui.Console();
        // The last bytes of the data are what the screen now ends with.
        std::string tail = data.substr(data.size() - 20);
        std::string last = Row(0);
        EXPECT_EQ(last.substr(last.size() - 20), tail);
    }
}

// PAGEUP starts a capture, so the 9 bytes of "held back" stay off the bottom row, although
// ConsoleBufferText already reports them. ConsoleEndCapture returns the view to offset 0 and
// flushes the text onto the row.
TEST_F(ScreenBuf, SmallCaptureFlushesInOrderAndKeyEndsIt) {
    ConsoleScrollView(SCROLL_PAGEUP);
    Write("held back");
    EXPECT_EQ(Row(0), "");
    EXPECT_EQ(ConsoleCapturedCount(), 9u);
    EXPECT_EQ(ConsoleBufferText(), "held back");
    ConsoleEndCapture();
    EXPECT_EQ(ConsoleScrollOffset(), 0);
    EXPECT_EQ(Row(0), "held back");
}

// 1000 is below the minimum ring size, so one error box is shown and VSCROLL_BUFSIZ is raised to
// 32768.
TEST_F(ScreenBuf, RingBelowMinimumIsRaised) {
    ConsoleResizeRing(1000);
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0].title, "VScroll Size Error");
    EXPECT_EQ(ui.Boxes()[0].text, "Minimum VScroll Buf size is 32768.");
    EXPECT_EQ(g_cfg.VSCROLL_BUFSIZ, 32768);
}

// Positions stay between 0 and ConsoleScrollMax. A line up from the top stays at 0, one wheel step
// of -120 moves to 16, and a thumb position of 1 << 30 is clamped to the maximum. At that bottom
// position no capture is running.
TEST_F(ScreenBuf, ScrollViewClampsToRange) {
    ConsoleScrollView(SCROLL_TOP);
    EXPECT_EQ(ConsoleScrollPos(), 0);
    ConsoleScrollView(SCROLL_LINEUP);
    EXPECT_EQ(ConsoleScrollPos(), 0);
    ConsoleWheel(-120);
    EXPECT_EQ(ConsoleScrollPos(), 16);
    ConsoleScrollView(SCROLL_THUMB, 1 << 30);
    EXPECT_EQ(ConsoleScrollPos(), ConsoleScrollMax());
    EXPECT_FALSE(ConsoleCapturing());
}

// An empty screen gives false and a "Nothing To Edit" box. Otherwise trailing blanks are cut from
// each row, the empty middle row stays as an empty line, and the blank cursor row adds nothing.
TEST_F(ScreenBuf, ScreenTextAndBlankScreen) {
    std::string out;
    EXPECT_FALSE(ConsoleScreenText(&out));
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0].title, "Nothing To Edit");
    Write("one  \r\n\r\ntwo\r\n");
    ASSERT_TRUE(ConsoleScreenText(&out));
    EXPECT_EQ(out, "one\n\ntwo");
}

// While the frame is not initialised, ConsoleWritePlain reports 0 bytes taken, and neither the UI
// console nor the screen sees the byte.
TEST_F(ScreenBuf, WritesBeforeInitialisationAreDropped) {
    SetFrameInitialised(false);
    EXPECT_EQ(ConsoleWritePlain("x", 1), 0);
    SetFrameInitialised(true);
    EXPECT_EQ(ui.Console(), "");
    EXPECT_EQ(Row(0), "");
}

// "0,0,0,0" parses as the default font. A full entry keeps its height, weight and face, blanks in
// the face included, and formats back to the same text. Text without the fields fails to parse.
TEST_F(ScreenBuf, FontInfoRoundTrip) {
    ConsoleFontInfo f;
    ASSERT_TRUE(ConsoleParseFontInfo("0,0,0,0", &f));
    EXPECT_TRUE(ConsoleFontIsDefault(f));
    ASSERT_TRUE(ConsoleParseFontInfo("-16,0,700,DejaVu Sans Mono", &f));
    EXPECT_EQ(f.height, -16);
    EXPECT_EQ(f.weight, 700);
    EXPECT_EQ(f.face, "DejaVu Sans Mono");
    EXPECT_EQ(ConsoleFormatFontInfo(f), "-16,0,700,DejaVu Sans Mono");
    EXPECT_FALSE(ConsoleParseFontInfo("junk", &f));
}

}  // namespace

namespace {

// A zero VSCROLL_BUFSIZ shows no box. 1000 is raised on the first apply, so the second apply finds
// 32768 and shows no further box. Per-cell mode follows CHAR_ATTRIBUTES, and both the current
// foreground and the cells of row 0 take TEXT_COLOR.
TEST_F(ScreenBuf, ApplyConfigTakesModeColoursAndRing) {
    g_cfg.VSCROLL_BUFSIZ = 0;   // nothing read yet
    ConsoleApplyConfig();
    EXPECT_TRUE(ui.Boxes().empty());
    g_cfg.CHAR_ATTRIBUTES = 1;
    g_cfg.TEXT_COLOR = 0x123456;
    g_cfg.VSCROLL_BUFSIZ = 1000;
    ConsoleApplyConfig();
    ConsoleApplyConfig();
    EXPECT_EQ(ui.Boxes().size(), 1u) << "one VScroll Size Error box";
    EXPECT_TRUE(ConsolePerCellColours());
    EXPECT_EQ(ConsoleCurrentFg(), 0x123456u);
    uint32_t fg[kCols];
    ConsoleCopyRow(0, nullptr, fg, nullptr, kCols);
    EXPECT_EQ(fg[0], 0x123456u);
    g_cfg.CHAR_ATTRIBUTES = 0;
    g_cfg.TEXT_COLOR = 0;
    ConsoleApplyConfig();
    EXPECT_FALSE(ConsolePerCellColours());
}

}  // namespace
