/*
 * Paints the core's screen buffer into a scroll area and forwards keys, wheel and clicks to the
 * core. Changes reported from any thread are coalesced through Changed, StartRepaint and
 * DebounceTick into one scroll-bar sync and viewport update, and paintEvent then copies only the
 * damaged rows out of the buffer. The core keeps the scroll position in pixels; SyncScrollBar and
 * scrollContentsBy mirror it to and from the scroll bar. ApplyFont turns FONTINFO into a font and
 * cell size and hands both back to the core.
 */
#include "faces/desktop/consoleview.h"
#include "util/cmdids.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <vector>

#include "util/commands.h"
#include "app/oxel.h"
#include "config/configrecord.h"
#include "console/keyboard.h"
#include "console/screenbuf.h"
#include "faces/desktop/qt_ui.h"

namespace {

constexpr int kQuietMs = 10;    // repaint this long after the last change
constexpr int kLatestMs = 40;   // and never later than this after the first

QColor Rgb(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QFont SystemFixedFont() {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    return f;
}

// The font FONTINFO describes, or nothing when it cannot be had.
bool FontFromInfo(const ConsoleFontInfo& fi, QFont* out) {
    if (fi.face.empty()) return false;
    QFont f(QString::fromStdString(fi.face));
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    if (fi.height) f.setPixelSize(std::abs(fi.height));
    if (fi.weight > 0) f.setWeight(static_cast<QFont::Weight>(std::clamp(fi.weight, 100, 900)));
    QFontInfo info(f);
    if (info.family().compare(f.family(), Qt::CaseInsensitive) != 0) return false;
    *out = f;
    return true;
}

// F1-F12 map onto consecutive codes from CK_F1, so Qt's F5 gives CK_F1 + 4; any unlisted key gives
// CK_OTHER.
int KeyCode(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Up: return CK_UP;
    case Qt::Key_Down: return CK_DOWN;
    case Qt::Key_Right: return CK_RIGHT;
    case Qt::Key_Left: return CK_LEFT;
    case Qt::Key_Home: return CK_HOME;
    case Qt::Key_End: return CK_END;
    case Qt::Key_PageUp: return CK_PRIOR;
    case Qt::Key_PageDown: return CK_NEXT;
    case Qt::Key_Delete: return CK_DELETE;
    case Qt::Key_Pause: return CK_PAUSE;
    default:
        if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return CK_F1 + (qtKey - Qt::Key_F1);
        return CK_OTHER;
    }
}

void OpenFontChooser(QWidget* parent) {
    if (auto* view = parent->findChild<ConsoleView*>()) view->ChooseFont();
}
OXEL_DIALOG("Console Font", OpenFontChooser);

}  // namespace

ConsoleView::ConsoleView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    // Opaque painting holds because paintEvent fills the whole damaged rectangle with the
    // background first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    debounce_.setSingleShot(true);
    connect(&debounce_, &QTimer::timeout, this, [this] { DebounceTick(); });
    font_ = SystemFixedFont();
    ApplyFont();
}

void ConsoleView::Changed() {
    // Only the first change since the last paint queues StartRepaint onto the view's thread; later
    // ones show up through ConsoleGeneration while the timer runs.
    if (pending_.exchange(true)) return;
    QMetaObject::invokeMethod(this, [this] { StartRepaint(); }, Qt::QueuedConnection);
}

void ConsoleView::StartRepaint() {
    firstChange_.start();
    seenGeneration_ = ConsoleGeneration();
    debounce_.start(kQuietMs);
}

void ConsoleView::DebounceTick() {
    const uint64_t gen = ConsoleGeneration();
    // Example: a burst starting at 0 ms is checked at 10 ms; while it keeps changing, the timer
    // restarts for min(10, 40 - elapsed), so at 35 ms it waits 5 ms and the paint comes by 40 ms
    // even under nonstop output.
    if (gen != seenGeneration_ && firstChange_.elapsed() < kLatestMs) {
        // Still arriving: wait for a quiet spell, up to the latency cap.
        seenGeneration_ = gen;
        debounce_.start(std::min<int>(kQuietMs, kLatestMs - static_cast<int>(firstChange_.elapsed())));
        return;
    }
    // Cleared before painting, so any change from here on queues a new round.
    pending_ = false;
    const uint64_t beeps = ConsoleBeeps();
    if (beeps != seenBeeps_) {
        seenBeeps_ = beeps;
        QApplication::beep();
    }
    SyncScrollBar();
    viewport()->update();
}

void ConsoleView::SyncScrollBar() {
    // setValue calls scrollContentsBy; the flag keeps that from feeding the value back to the
    // core.
    syncing_ = true;
    QScrollBar* sb = verticalScrollBar();
    sb->setRange(0, ConsoleScrollMax());
    sb->setPageStep(std::max(1, viewport()->height()));
    sb->setSingleStep(charH_);
    sb->setValue(ConsoleScrollPos());
    syncing_ = false;
}

void ConsoleView::scrollContentsBy(int, int) {
    if (syncing_) return;
    const int value = verticalScrollBar()->value();
    // Reached when the user moves the scroll bar; the pixel offset goes to the core only when it
    // differs.
    if (value != ConsoleScrollPos()) ConsoleScrollView(SCROLL_THUMB, value);
    viewport()->update();
}

void ConsoleView::ApplyFont() {
    ConsoleFontInfo fi;
    QFont f = SystemFixedFont();
    // A FONTINFO that fails to parse or is the default gives the system fixed font; one that
    // parses but cannot be created is reported, reset to 0,0,0,0 and replaced by the system font.
    if (ConsoleParseFontInfo(g_cfg.FONTINFO, &fi) && !ConsoleFontIsDefault(fi) && !FontFromInfo(fi, &f)) {
        OxelMessageBox("Could not create font from config", "%s", g_cfg.FONTINFO);
        CFG_SET_STRING(g_cfg.FONTINFO, "0,0,0,0");
        f = SystemFixedFont();
    }
    font_ = f;
    raw_ = QRawFont::fromFont(font_);
    QFontMetrics fm(font_);
    // The advance of M is the cell width; both sizes are at least 1 because paintEvent divides by
    // the cell height.
    charW_ = std::max(1, fm.horizontalAdvance(QLatin1Char('M')));
    charH_ = std::max(1, fm.height());
    // Forced sizes from -h / -w replace the measured ones.
    SetMeasuredCharSize(charW_, charH_);
    if (ForcedCharWidth() > 0) charW_ = ForcedCharWidth();
    if (ForcedCharHeight() > 0) charH_ = ForcedCharHeight();
    ascent_ = fm.ascent();
    ConsoleSetMetrics(charW_, charH_);
    PassSize();
    SyncScrollBar();
    viewport()->update();
}

void ConsoleView::PassSize() {
    // Until the window is up the viewport has a placeholder size: text
    // printed meanwhile (the connect line) must wrap at the configured width.
    if (isVisible())
        ConsoleResize(viewport()->width(), viewport()->height());
    else
        ConsoleResizeChars(g_cfg.CONSOLE_ROWS > 0 ? g_cfg.CONSOLE_ROWS : 40, g_cfg.CONSOLE_COLS > 0 ? g_cfg.CONSOLE_COLS : 80);
}

void ConsoleView::ChooseFont() {
    bool ok = false;
    QFont chosen = QFontDialog::getFont(&ok, font_, this, "Font", QFontDialog::MonospacedFonts);
    if (!ok) return;
    ConsoleFontInfo fi;
    // Stored as a pixel height with width 0, and rebuilt through FontFromInfo before saving, so a
    // font Qt could only substitute never reaches the config.
    fi.height = QFontInfo(chosen).pixelSize();
    fi.width = 0;
    fi.weight = chosen.weight();
    fi.face = chosen.family().toStdString();
    QFont test;
    if (!FontFromInfo(fi, &test)) {
        OxelMessageBox("Error", "Font creation failed!");
        return;
    }
    CFG_SET_STRING(g_cfg.FONTINFO, ConsoleFormatFontInfo(fi).c_str());
    ApplyFont();
    // A queued call by name: it runs after this returns, and only if the window exposes Relayout
    // as a slot or invokable method.
    if (QWidget* w = window()) QMetaObject::invokeMethod(w, "Relayout", Qt::QueuedConnection);
}

QSize ConsoleView::CellsSize(int rows, int cols) const {
    // Example: 80 columns of 8-pixel cells need 640 pixels, plus the always-shown scroll bar and
    // the frame on both sides.
    return QSize(cols * charW_ + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(),
                 rows * charH_ + 2 * frameWidth());
}

QSize ConsoleView::sizeHint() const {
    return CellsSize(g_cfg.CONSOLE_ROWS > 0 ? g_cfg.CONSOLE_ROWS : 40, g_cfg.CONSOLE_COLS > 0 ? g_cfg.CONSOLE_COLS : 80);
}

void ConsoleView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    PassSize();
    SyncScrollBar();
}

void ConsoleView::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    p.setFont(font_);
    const QRect damaged = e->rect();
    const int pos = ConsoleScrollPos();
    const int bufRows = ConsoleBufferRows(), bufCols = ConsoleBufferCols();
    const int cols = std::min(ConsoleCols(), bufCols);
    const bool perCell = ConsolePerCellColours();
    const QColor textColour = Rgb(ConsoleTextColour()), background = Rgb(ConsoleBackgroundColour());
    // The whole damaged area gets the default background first, which also covers space right of
    // the last column and below the last row.
    p.fillRect(damaged, background);
    if (bufRows == 0) return;
    // Rows touched by the damage, shifted by the pixel scroll offset: with pos 32, 16-pixel rows
    // and damage from y 0 to 99, rows 2 to 8 are drawn.
    const int firstRow = std::max(0, (pos + damaged.top()) / charH_);
    const int lastRow = std::min(bufRows - 1, (pos + damaged.bottom()) / charH_);
    std::vector<char> text(static_cast<size_t>(bufCols));
    std::vector<uint32_t> fg(static_cast<size_t>(bufCols)), bg(static_cast<size_t>(bufCols));
    for (int row = firstRow; row <= lastRow; ++row) {
        const int y = row * charH_ - pos;
        ConsoleCopyRow(row, text.data(), fg.data(), bg.data(), bufCols);
        if (!perCell) {
            p.setPen(textColour);
            DrawCells(p, 0, y, text.data(), cols);
            continue;
        }
        // Cells of one colour pair are drawn as one run: the same picture as
        // drawing each cell alone, at a fraction of the cost.
        // Backgrounds first: a glyph that reaches into the next run is not
        // painted over by that run's background.
        for (int pass = 0; pass < 2; ++pass) {
            for (int c = 0; c < cols;) {
                // A run grows while both foreground and background match the run's first cell.
                int end = c + 1;
                while (end < cols && fg[end] == fg[c] && bg[end] == bg[c]) ++end;
                QRect cell(c * charW_, y, (end - c) * charW_, charH_);
                if (pass == 0) {
                    p.fillRect(cell, Rgb(bg[c]));
                } else {
                    p.setPen(Rgb(fg[c]));
                    DrawCells(p, c, y, text.data() + c, end - c);
                }
                c = end;
            }
        }
    }
    DrawHighlights(p, firstRow, lastRow, pos);
    if (hasFocus()) {
        ConsoleCursor cur = ConsoleGetCursor();
        // The column is clamped to the drawn width so a cursor past the end stays visible; XOR
        // with white inverts the cell, and only while focused.
        QRect caret(std::min(cur.col, cols) * charW_, cur.row * charH_ - pos, charW_, charH_);
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.fillRect(caret, Qt::white);
    }
}

void ConsoleView::DrawCells(QPainter& p, int col, int y, const char* text, int n) {
    // Each glyph at its own cell: column N always starts at N x cell width,
    // whatever the font's fractional advance.
    if (!raw_.isValid()) {
        // Without a usable raw font, each non-space cell is drawn as its own string at the cell's
        // left edge and the ascent.
        for (int i = 0; i < n; ++i)
            if (text[i] != ' ') p.drawText((col + i) * charW_, y + ascent_, QString(QLatin1Char(text[i])));
        return;
    }
    // Latin-1 text: one UTF-16 unit, so one glyph index, per cell.
    const QList<quint32> all = raw_.glyphIndexesForString(QString::fromLatin1(text, n));
    QList<quint32> glyphs;
    QList<QPointF> at;
    for (int i = 0; i < n && i < all.size(); ++i) {
        if (text[i] == ' ') continue;
        glyphs << all[i];
        at << QPointF((col + i) * charW_, y + ascent_);
    }
    if (glyphs.isEmpty()) return;
    QGlyphRun run;
    run.setRawFont(raw_);
    run.setGlyphIndexes(glyphs);
    run.setPositions(at);
    p.drawGlyphRun(QPointF(0, 0), run);
}

void ConsoleView::DrawHighlights(QPainter& p, int firstRow, int lastRow, int pos) {
    // Drawn over the text, so the translucent fills tint glyphs rather than hide them; spans
    // outside the painted rows are skipped.
    for (size_t i = 0; i < highlights_.size(); ++i) {
        const Span& s = highlights_[i];
        if (s.row < firstRow || s.row > lastRow) continue;
        const bool current = static_cast<int>(i) == currentHighlight_;
        QColor c = current ? QColor(255, 140, 0) : QColor(255, 220, 0);
        c.setAlpha(current ? 150 : 90);
        p.fillRect(QRect(s.col * charW_, s.row * charH_ - pos, s.len * charW_, charH_), c);
        if (current) {
            p.setPen(QColor(255, 140, 0));
            p.drawRect(QRect(s.col * charW_, s.row * charH_ - pos, s.len * charW_ - 1, charH_ - 1));
        }
    }
}

void ConsoleView::SetHighlights(std::vector<Span> spans, int current) {
    highlights_ = std::move(spans);
    currentHighlight_ = current;
    viewport()->update();
}

void ConsoleView::ShowRow(int row) {
    const int pos = ConsoleScrollPos(), h = viewport()->height();
    const int top = row * charH_;
    // Scrolls only when the row is not wholly visible: row 100 with 16-pixel cells in a 400-pixel
    // view gives top 1600 and target 1600 - 192 = 1408, clamped to the range.
    if (top < pos || top + charH_ > pos + h) {
        const int want = std::clamp(top - (h - charH_) / 2, 0, ConsoleScrollMax());
        ConsoleScrollView(SCROLL_THUMB, want);
    }
    SyncScrollBar();
    viewport()->update();
}

namespace {

// Keys that only change what the next key means: the scroll-back stays put.
bool ModifierOnly(int key) {
    switch (key) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_AltGr: case Qt::Key_Meta:
    case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_Hyper_L: case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock: case Qt::Key_NumLock: case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

}  // namespace

void ConsoleView::keyPressEvent(QKeyEvent* e) {
    if (ModifierOnly(e->key())) return;
    // Only Ctrl and Shift are tested, so other modifiers held with them still open the find bar.
    if (e->key() == Qt::Key_F && (e->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) ==
                                     (Qt::ControlModifier | Qt::ShiftModifier)) {
        emit FindRequested();
        return;
    }
    // A Shift key that KeyboardScrollBackKey takes scrolls the view and sends nothing to the core.
    if ((e->modifiers() & Qt::ShiftModifier) && KeyboardScrollBackKey(KeyCode(e->key()))) {
        SyncScrollBar();
        viewport()->update();
        return;
    }
    // The typed text goes as Latin-1 bytes with the mapped key code; an empty text still passes
    // the key code.
    const QByteArray bytes = e->text().toLatin1();
    KeyboardKey(KeyCode(e->key()), bytes.constData(), static_cast<size_t>(bytes.size()));
    Changed();
}

void ConsoleView::wheelEvent(QWheelEvent* e) {
    const int delta = e->angleDelta().y();
    if (delta == 0) return;
    // Each 120 units is one notch and smaller deltas still count as one; ConsoleWheel gets the
    // full delta once per notch, so -240 means two calls with -240.
    const int notches = std::max(1, std::abs(delta) / 120);
    for (int i = 0; i < notches; ++i) ConsoleWheel(delta);
    SyncScrollBar();
    viewport()->update();
}

void ConsoleView::mousePressEvent(QMouseEvent* e) {
    KeyboardNoteClick();
    if (e->button() == Qt::MiddleButton) {
        // X's middle-click paste: the primary selection goes to the target.
        QClipboard* board = QGuiApplication::clipboard();
        // Only where the platform has a primary selection; an empty one pastes nothing.
        const QString text = board->supportsSelection() ? board->text(QClipboard::Selection) : QString();
        if (!text.isEmpty()) KeyboardPasteText(text.toStdString(), false);
        setFocus();
        return;
    }
    if (e->button() != Qt::RightButton) {
        setFocus();
        return;
    }
    // With RIGHT_BTTN_PASTE set a right click pastes at once; otherwise the command menu opens.
    if (g_cfg.RIGHT_BTTN_PASTE)
        CommandDispatch(CMD_PASTE);
    else
        ContextMenu(e->globalPosition().toPoint());
}

void ConsoleView::ContextMenu(const QPoint& global) {
    static const struct {
        int id;
        const char* text;
    } kItems[] = {
        {CMD_PASTE, "Paste"},
        {CMD_PASTE_NEWLINE, "PasteWithNewline"},
        {CMD_COPY_BUFFER, "Copy Screen Buffer"},
        {CMD_COPY_SCREEN, "Copy Screen Only"},
        {CMD_EDIT_BUFFER, "Edit Screen Buffer"},
        {CMD_EDIT_SCREEN, "Edit Screen Only"},
        {CMD_FONT_SET, "Font"},
        {CMD_EDITOR, "Editor"},
        {CMD_CLEAR_CONSOLE, "ClearConsole"},
        {CMD_CLEAR_TRACE, "ClearTrace"},
    };
    QMenu menu(this);
    for (const auto& item : kItems) {
        const int id = item.id;
        menu.addAction(item.text, this, [id] { CommandDispatch(id); });
    }
    menu.exec(global);
}

void ConsoleView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // Repainted because the caret is drawn only while the view has focus.
    viewport()->update();
}

void ConsoleView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

// Tab belongs to the target, not to focus navigation.
bool ConsoleView::focusNextPrevChild(bool) { return false; }
