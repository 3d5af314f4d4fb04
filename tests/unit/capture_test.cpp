/*
 * Tests the console capture features: copying the scroll buffer or the visible screen to the
 * clipboard, passing them to an external editor, saving buffer text, and selecting with the mouse.
 * Each test starts from a fresh 60-row, 100-column buffer shown in an 80x25-cell view of
 * 8x16-pixel cells, and FakeUi records the clipboard and message boxes. The editor is a shell
 * script that copies the file it gets into "seen" by way of a rename.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/report.h"
#include "config/configrecord.h"
#include "console/capture.h"
#include "console/screenbuf.h"
#include "core_test.h"
#include "fake_ui.h"
#include "proc.h"
#include "wait.h"

namespace {

// Buffer rows and columns, then cell width and height in pixels.
constexpr int kRows = 60, kCols = 100, kCw = 8, kCh = 16;

class Capture : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        FreshConsole(kRows, kCols);
        ConsoleSetMetrics(kCw, kCh);
        // The view is 80 columns by 25 rows, given in pixels.
        ConsoleResize(80 * kCw, 25 * kCh);
        ui.Reset();
    }
    void Write(const std::string& s) { ConsoleWritePlain(s.data(), s.size()); }
    // The centre of a visible cell.
    static int X(int col) { return col * kCw + kCw / 2; }
    static int Y(int viewRow) { return viewRow * kCh + kCh / 2; }
    // An editor that copies the file it is given (or "-" without one) to out.
    std::string FakeEditor(const TempDir& dir) {
        // Writing seen.tmp and then renaming it means WaitFile never finds a half-written "seen".
        dir.Write("ed.sh", "#!/bin/sh\nif [ -n \"$1\" ]; then cat \"$1\"; else echo -; fi > \"" + dir.File("seen.tmp") +
                               "\"\nmv \"" + dir.File("seen.tmp") + "\" \"" + dir.File("seen") + "\"\n");
        chmod(dir.File("ed.sh").c_str(), 0755);
        return dir.File("ed.sh");
    }
    static bool WaitFile(const std::string& path) {
        return WaitFor([&] {
            struct stat st;
            return stat(path.c_str(), &st) == 0;
        }, 20000);
    }
    FakeUi ui;
};

TEST_F(Capture, ClipboardCopiesOfBufferAndScreen) {
    ui.SetClipboard("old");
    EXPECT_EQ(CpyScrnBfrToClipbrd(), 1);
    EXPECT_EQ(ui.Clipboard(), "");   // a freshly cleared console empties it

    Write("abc");
    CpyScrnBfrToClipbrd();
    EXPECT_EQ(ui.Clipboard(), "abc");   // last row only: no line break

    // The trailing blanks of "xyz  " are dropped; buffer copies keep \r\n between rows, while the
    // screen copy below uses \n.
    Write("\r\nxyz  ");
    CpyScrnBfrToClipbrd();
    EXPECT_EQ(ui.Clipboard(), "abc\r\nxyz");
    EXPECT_EQ(CpyScrnOnlyToClipbrd(), 1);
    EXPECT_NE(ui.Clipboard().find("abc\nxyz"), std::string::npos);
}

TEST_F(Capture, BlankScreenHasNothingToEdit) {
    TempDir dir;
    CFG_SET_STRING(g_cfg.EDITOR, FakeEditor(dir).c_str());
    EXPECT_EQ(EditScreenOnly(), 0);
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0].title, "Nothing To Edit");
    EXPECT_EQ(ui.Boxes()[0].text, "Current viewable screen is blank");
    EXPECT_EQ(CpyScrnOnlyToClipbrd(), 0);
    // Gives any editor started by mistake time to write "seen" before its absence is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    struct stat st;
    EXPECT_NE(stat(dir.File("seen").c_str(), &st), 0);   // no editor started
}

TEST_F(Capture, EditorGetsTheBufferInATemporaryFile) {
    TempDir dir;
    CFG_SET_STRING(g_cfg.EDITOR, FakeEditor(dir).c_str());
    Write("boot> ver   \r\nv1.2");
    EXPECT_EQ(EditScreenBuffer(), 1);
    ASSERT_TRUE(WaitFile(dir.File("seen")));
    // Trailing spaces are trimmed and \r\n becomes \n in the file the editor receives.
    EXPECT_EQ(dir.Read("seen"), "boot> ver\nv1.2");
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(Capture, SaveBufferTextForTheFileCommand) {
    TempDir dir;
    dir.Write("keep.txt", "untouched");
    // A blank buffer still returns 1 but does not touch the file.
    EXPECT_EQ(SaveBufferText(dir.File("keep.txt")), 1);   // blank buffer: file left alone
    EXPECT_EQ(dir.Read("keep.txt"), "untouched");
    Write("one\r\ntwo");
    EXPECT_EQ(SaveBufferText(dir.File("keep.txt")), 1);
    EXPECT_EQ(dir.Read("keep.txt"), "one\ntwo");
    EXPECT_EQ(SaveBufferText(dir.File("no/such/dir.txt")), 0);
    ASSERT_EQ(ui.Boxes().size(), 1u);
    EXPECT_EQ(ui.Boxes()[0].title, "ERROR:");
    EXPECT_EQ(ui.Boxes()[0].text, "Can't open create/open '" + dir.File("no/such/dir.txt") + "'");
}

TEST_F(Capture, DragCopiesAcrossRowsWithoutTrailingBlanks) {
    // From column 5 of the first row to column 2 of the second gives "bbbb" and then "ccc", with
    // each row ending in \n.
    Write("aaaa bbbb\r\ncccc dddd");
    // Visible rows 23 and 24 are the last two buffer rows.
    CaptureMouseDown(X(5), Y(23));
    EXPECT_TRUE(CaptureSelecting());
    CaptureMouseMove(X(2), Y(24));
    EXPECT_TRUE(ConsolePerCellColours());
    CaptureMouseUp();
    EXPECT_EQ(ui.Clipboard(), "bbbb\nccc\n");

    // Within one row the cells are copied as they are.
    CaptureMouseDown(X(3), Y(24));
    CaptureMouseMove(X(6), Y(24));
    CaptureMouseUp();
    EXPECT_EQ(ui.Clipboard(), "c dd");
    // Backwards works the same.
    CaptureMouseDown(X(6), Y(24));
    CaptureMouseMove(X(3), Y(24));
    CaptureMouseUp();
    EXPECT_EQ(ui.Clipboard(), "c dd");
}

TEST_F(Capture, DragHighlightsAndTheNextPressRemovesIt) {
    Write("0123456789");
    const size_t cell = ConsoleCellIndex(kRows - 1, 4);
    const uint32_t fg = ConsoleCurrentFg(), bg = ConsoleCurrentBg();
    CaptureMouseDown(X(2), Y(24));
    CaptureMouseMove(X(6), Y(24));
    uint32_t cfg = 0, cbg = 0;
    char text[kCols];
    uint32_t fgs[kCols], bgs[kCols];
    // During the drag, column 4 lies between columns 2 and 6, so its colours are swapped to show
    // the highlight.
    ConsoleCopyRow(kRows - 1, text, fgs, bgs, kCols);
    cfg = fgs[4];
    cbg = bgs[4];
    EXPECT_EQ(cfg, bg);
    EXPECT_EQ(cbg, fg);
    CaptureMouseUp();
    // The next press clears the highlight and restores the original colours.
    CaptureMouseDown(X(0), Y(0));
    ConsoleCopyRow(kRows - 1, text, fgs, bgs, kCols);
    EXPECT_EQ(fgs[4], fg);
    EXPECT_EQ(bgs[4], bg);
    CaptureMouseUp();
    (void)cell;
}

TEST_F(Capture, DoubleClickCopiesTheWord) {
    Write("load addr=0x8000 now");
    ui.SetClipboard("before");
    // Column 8 lies inside "addr=0x8000"; the word extends to the blanks on either side, so "="
    // and "x" are part of it.
    CaptureMouseDown(X(8), Y(24));
    CaptureMouseUp();
    CaptureDoubleClick(X(8), Y(24));
    EXPECT_EQ(ui.Clipboard(), "addr=0x8000");
    CaptureMouseUp();   // ends the double click without copying again
    EXPECT_EQ(ui.Clipboard(), "addr=0x8000");
    // A blank does nothing.
    ui.SetClipboard("kept");
    // Column 4 is the blank between "load" and "addr".
    CaptureDoubleClick(X(4), Y(24));
    EXPECT_EQ(ui.Clipboard(), "kept");
    // A negative index gives an empty word.
    EXPECT_EQ(CaptureWordAt(-1), "");
}

}  // namespace
