/*
 * Lays out and paints the status bar's fields. SetTexts stores the texts and, once FitRowsFor has
 * recorded a window width, re-decides one or two rows. FitRowsFor compares the summed field needs
 * with that width and sets the widget's fixed height to match. Layout feeds the needs, the current
 * width and the row choice to StatusFieldLayout, and both paintEvent and CutFields place fields
 * from its result.
 */
#include "faces/desktop/statusfields.h"

#include <QPainter>
#include <QResizeEvent>

#include "app/statusbar.h"

namespace {

constexpr int kPadLeft = 5, kPadRight = 4;

}  // namespace

StatusFields::StatusFields(QWidget* parent) : QWidget(parent) {
    setObjectName("statusFields");
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // A little smaller than the menus, as status lines usually are.
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 0.9);
    setFont(f);
    for (int i = 0; i < kStatusFields; ++i) texts_ << QString();
    // Starts one row high, as rows_ is 1 until FitRowsFor decides otherwise.
    setFixedHeight(RowHeight());
}

int StatusFields::RowHeight() const { return fontMetrics().height() + 8; }

void StatusFields::SetTexts(const QStringList& texts) {
    if (texts == texts_) return;
    texts_ = texts;
    // windowWidth_ stays 0 until FitRowsFor first runs, so no row decision is made before then.
    if (windowWidth_ > 0) FitRowsFor(windowWidth_);
    update();
}

// What the status bar's own margins take from the window's width, at most.
constexpr int kBarInset = 12;

void StatusFields::FitRowsFor(int windowWidth) {
    windowWidth_ = windowWidth;
    long total = 0;
    for (int n : Needs()) total += n;
    // Example: needs summing to 450 in a 460-wide window leave 448 usable, so two rows.
    const int rows = total <= windowWidth - kBarInset ? 1 : 2;
    if (rows == rows_) return;
    rows_ = rows;
    setFixedHeight(rows_ * RowHeight());
    update();
}

QSize StatusFields::sizeHint() const {
    int w = 0;
    for (const QString& t : texts_) w += fontMetrics().horizontalAdvance(t) + kPadLeft + kPadRight + 1;
    return QSize(w, height());
}

// Lets the window narrow below sizeHint; CutFields then reports the fields that no longer fit.
QSize StatusFields::minimumSizeHint() const { return QSize(50, height()); }

std::array<int, 5> StatusFields::Needs() const {
    std::array<int, kStatusFields> need{};
    for (int i = 0; i < kStatusFields && i < texts_.size(); ++i)
        need[i] = fontMetrics().horizontalAdvance(texts_[i]) + kPadLeft + kPadRight + 1;
    return need;
}

StatusFieldsLayout StatusFields::Layout() const { return StatusFieldLayout(Needs(), width(), rows_ == 2); }

QList<int> StatusFields::CutFields() const {
    QList<int> cut;
    const StatusFieldsLayout l = Layout();
    for (int i = 0; i < kStatusFields && i < texts_.size(); ++i) {
        const StatusFieldPlace& f = l.place[i];
        if (fontMetrics().horizontalAdvance(texts_[i]) > f.right - f.left - kPadLeft - kPadRight - 1) cut << i;
        // Each row must also be shown whole.
        else if ((f.row + 1) * RowHeight() > height()) cut << i;
    }
    return cut;
}

void StatusFields::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const StatusFieldsLayout l = Layout();
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.25);
    const int rowH = RowHeight();
    for (int i = 0; i < kStatusFields; ++i) {
        const StatusFieldPlace& f = l.place[i];
        const int top = f.row * rowH;
        // A field starting at x 0 gets no separator line.
        if (f.left > 0) {
            p.setPen(line);
            p.drawLine(f.left, top + 4, f.left, top + rowH - 5);
        }
        // std::max keeps the width from going negative when a field is narrower than its padding.
        const QRect text(f.left + kPadLeft, top, std::max(0, f.right - f.left - kPadLeft - kPadRight - 1), rowH);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(i < texts_.size() ? texts_[i] : QString(), Qt::ElideRight, text.width()));
    }
}
