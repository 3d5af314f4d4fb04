/*
 * Keeps the five status texts and lays them out on demand. Edges turns each text's needed width
 * into right-edge positions across the widget's current width, and both painting and CutFields
 * read those same edges, so a field reported as cut is one the paint elides.
 */
#include "platform/qt/statusfields.h"

#include <QPainter>

#include "app/statusbar.h"

namespace {

constexpr int kPadLeft = 6, kPadRight = 6;

}  // namespace

StatusFields::StatusFields(QWidget* parent) : QWidget(parent) {
    setObjectName("statusFields");
    // Width Ignored lets the layout make the bar narrower than its texts; the height stays fixed
    // at the font height plus 8.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // One empty string per field, so Edges and paintEvent find every index from the start.
    for (int i = 0; i < kStatusFields; ++i) texts_ << QString();
}

void StatusFields::SetTexts(const QStringList& texts) {
    if (texts == texts_) return;
    texts_ = texts;
    update();
}

QSize StatusFields::sizeHint() const {
    int w = 0;
    for (const QString& t : texts_) w += fontMetrics().horizontalAdvance(t) + kPadLeft + kPadRight;
    return QSize(w, fontMetrics().height() + 8);
}

// The window may be narrower than the texts; the fields then share it.
QSize StatusFields::minimumSizeHint() const { return QSize(50, fontMetrics().height() + 8); }

std::array<int, 5> StatusFields::Edges() const {
    std::array<int, kStatusFields> need{};
    for (int i = 0; i < kStatusFields && i < texts_.size(); ++i)
        need[i] = fontMetrics().horizontalAdvance(texts_[i]) + kPadLeft + kPadRight + 1;
    return StatusFieldEdgesFitted(need, width());
}

QList<int> StatusFields::CutFields() const {
    QList<int> cut;
    const auto edges = Edges();
    int left = 0;
    for (int i = 0; i < kStatusFields && i < texts_.size(); ++i) {
        // The room is the field's width less 13 px of padding and separator; for a field from 100
        // to 180, a text wider than 67 px is cut.
        if (fontMetrics().horizontalAdvance(texts_[i]) > edges[i] - left - kPadLeft - kPadRight - 1) cut << i;
        left = edges[i];
    }
    return cut;
}

void StatusFields::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const auto edges = Edges();
    QColor line = palette().color(QPalette::WindowText);
    line.setAlphaF(0.25);
    int left = 0;
    for (int i = 0; i < kStatusFields; ++i) {
        const int right = edges[i];
        if (i > 0) {
            p.setPen(line);
            p.drawLine(left, 4, left, height() - 5);
        }
        const QRect text(left + kPadLeft, 0, std::max(0, right - left - kPadLeft - kPadRight - 1), height());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(i < texts_.size() ? texts_[i] : QString(), Qt::ElideRight, text.width()));
        left = right;
    }
}
