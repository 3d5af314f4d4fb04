/*
 * Searches the console's buffered text for a plain or regular-expression pattern, highlights every
 * match in the console view, and steps through the matches. Search snapshots every buffer row as
 * text, runs FindInRows over it, and keeps the user's place near the previous current match. Step
 * moves the current index with wrap-around, and Show pushes all spans plus the current index to
 * the ConsoleView and scrolls to that row. The bar is a child overlay of the console, kept at the
 * viewport's top-right by an event filter on console resizes. Close clears the highlights and
 * gives focus back to the console.
 */
#include "faces/desktop/findbar.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QToolButton>

#include "console/screenbuf.h"
#include "faces/desktop/consoleview.h"

// Returns one span per non-empty match, in row order and then left to right. An empty pattern
// yields nothing with bad false, and an invalid expression yields nothing with bad true; bad may
// be null. Plain text is escaped, so "a.b" matches only a literal "a.b". Zero-length matches, such
// as those of "x*", are dropped because there is nothing to highlight.
std::vector<FindSpan> FindInRows(const std::vector<QString>& rows, const QString& pattern, bool regex,
                                 bool matchCase, bool* bad) {
    std::vector<FindSpan> out;
    if (bad) *bad = false;
    if (pattern.isEmpty()) return out;
    QRegularExpression re(regex ? pattern : QRegularExpression::escape(pattern),
                          matchCase ? QRegularExpression::NoPatternOption
                                    : QRegularExpression::CaseInsensitiveOption);
    if (!re.isValid()) {
        if (bad) *bad = true;
        return out;
    }
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        auto it = re.globalMatch(rows[static_cast<size_t>(r)]);
        while (it.hasNext()) {
            const QRegularExpressionMatch m = it.next();
            if (m.capturedLength() > 0) out.push_back({r, static_cast<int>(m.capturedStart()),
                                                       static_cast<int>(m.capturedLength())});
        }
    }
    return out;
}

// Parented to the console so it floats over the view, and starts hidden. Every edit or option
// toggle re-runs Search.
FindBar::FindBar(ConsoleView* console) : QWidget(console), console_(console) {
    setObjectName("findbar");
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(4);
    text_ = new QLineEdit(this);
    text_->setObjectName("findtext");
    text_->setPlaceholderText("Find in scroll-back");
    text_->setClearButtonEnabled(true);
    text_->setMinimumWidth(140);
    regex_ = new QCheckBox("Regex", this);
    regex_->setObjectName("findregex");
    case_ = new QCheckBox("Match case", this);
    case_->setObjectName("findcase");
    auto button = [this](Qt::ArrowType arrow, const QString& text, const QString& tip) {
        auto* b = new QToolButton(this);
        if (arrow != Qt::NoArrow) b->setArrowType(arrow);
        else b->setText(text);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        return b;
    };
    QToolButton* prev = button(Qt::UpArrow, "", "Previous (older) match: Enter");
    QToolButton* next = button(Qt::DownArrow, "", "Next (newer) match: Shift+Enter");
    QToolButton* close = button(Qt::NoArrow, "\u2715", "Close: Esc");
    status_ = new QLabel(this);
    status_->setObjectName("findstatus");
    // As wide as its longest text: the bar does not jump while stepping.
    status_->setMinimumWidth(status_->fontMetrics().horizontalAdvance("Bad expression") + 4);
    row->addWidget(text_, 1);
    row->addWidget(prev);
    row->addWidget(next);
    row->addWidget(regex_);
    row->addWidget(case_);
    row->addWidget(status_);
    row->addWidget(close);
    connect(text_, &QLineEdit::textChanged, this, [this] { Search(); });
    connect(regex_, &QCheckBox::toggled, this, [this] { Search(); });
    connect(case_, &QCheckBox::toggled, this, [this] { Search(); });
    connect(prev, &QToolButton::clicked, this, [this] { Step(true); });
    connect(next, &QToolButton::clicked, this, [this] { Step(false); });
    connect(close, &QToolButton::clicked, this, [this] { Close(); });
    // Lets the bar see the console's resize events and re-place itself.
    console_->installEventFilter(this);
    hide();
}

void FindBar::Open() {
    Place();
    show();
    raise();
    text_->setFocus();
    // Selecting the old pattern lets typing replace it. An existing pattern is searched again
    // because the buffer may have changed since the last search.
    text_->selectAll();
    if (!text_->text().isEmpty()) Search();
}

// Sits right-aligned at the viewport's top, at x = right + 1 - w; an 800-pixel viewport starting
// at 0 with w = 300 puts it at x = 500.
void FindBar::Place() {
    // Its natural width, or the console's when that is narrower.
    const int w = std::min(console_->viewport()->width(), sizeHint().width());
    resize(w, sizeHint().height());
    move(console_->viewport()->geometry().right() + 1 - w, console_->viewport()->geometry().top());
}

bool FindBar::eventFilter(QObject* watched, QEvent* e) {
    // Repositions only while visible, because Open places the bar anyway. The base result is
    // returned, so the console still handles the event.
    if (watched == console_ && e->type() == QEvent::Resize && isVisible()) Place();
    return QWidget::eventFilter(watched, e);
}

void FindBar::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Escape: Close(); return;
    case Qt::Key_Return:
    // Enter steps to older matches and Shift+Enter to newer ones. Other keys go to the base class.
    case Qt::Key_Enter: Step(!(e->modifiers() & Qt::ShiftModifier)); return;
    default: QWidget::keyPressEvent(e);
    }
}

void FindBar::Close() {
    matches_.clear();
    current_ = -1;
    // An empty list with index -1 removes all highlights.
    console_->SetHighlights({}, -1);
    hide();
    console_->setFocus();
}

void FindBar::Search() {
    // Keep the place of the current match: stepping goes on from there.
    const FindSpan was = current_ >= 0 ? matches_[static_cast<size_t>(current_)] : FindSpan{INT32_MAX, 0, 0};
    const int rows = ConsoleBufferRows(), cols = ConsoleBufferCols();
    std::vector<QString> text(static_cast<size_t>(rows));
    std::vector<char> cells(static_cast<size_t>(cols));
    std::vector<uint32_t> fg(static_cast<size_t>(cols)), bg(static_cast<size_t>(cols));
    for (int r = 0; r < rows; ++r) {
        // Only the character cells are used; the colour arrays are filled and ignored. Latin-1
        // maps each cell byte to one character, so a string index equals a column.
        ConsoleCopyRow(r, cells.data(), fg.data(), bg.data(), cols);
        text[static_cast<size_t>(r)] = QString::fromLatin1(cells.data(), cols);
    }
    matches_ = FindInRows(text, text_->text(), regex_->isChecked(), case_->isChecked(), &bad_);
    // The newest match at or above where the last one was.
    current_ = -1;
    // Walks backward to the last match at or before the old place in (row, col) order. With the
    // old match at (10,5) and matches at (3,0), (10,2) and (12,1), it picks (10,2).
    for (int i = static_cast<int>(matches_.size()) - 1; i >= 0; --i) {
        const FindSpan& m = matches_[static_cast<size_t>(i)];
        if (m.row < was.row || (m.row == was.row && m.col <= was.col)) {
            current_ = i;
            break;
        }
    }
    // When every match lies after the old place, the newest is chosen. With no matches, current_
    // stays -1.
    if (current_ < 0 && !matches_.empty()) current_ = static_cast<int>(matches_.size()) - 1;
    Show(current_);
}

void FindBar::Step(bool older) {
    // A step from a shortcut can open the bar first. An empty list is searched once more before
    // giving up.
    if (!isVisible()) Open();
    if (matches_.empty()) Search();
    if (matches_.empty()) return;
    const int n = static_cast<int>(matches_.size());
    // Wraps around at either end.
    Show(older ? (current_ - 1 + n) % n : (current_ + 1) % n);
}

// All matches stay highlighted; index -1 only clears the current one and skips scrolling.
void FindBar::Show(int index) {
    current_ = index;
    std::vector<ConsoleView::Span> spans;
    for (const FindSpan& m : matches_) spans.push_back({m.row, m.col, m.len});
    console_->SetHighlights(spans, current_);
    if (current_ >= 0) console_->ShowRow(matches_[static_cast<size_t>(current_)].row);
    status_->setText(StatusText());
}

// Empty when there is no pattern. Otherwise the position is 1-based: current_ = 2 with 5 matches
// reads "3 of 5".
QString FindBar::StatusText() const {
    if (text_->text().isEmpty()) return "";
    if (bad_) return "Bad expression";
    if (matches_.empty()) return "Not found";
    return QString("%1 of %2").arg(current_ + 1).arg(matches_.size());
}
