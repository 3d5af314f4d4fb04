/*
 * Builds the two header bands. Each Band creates its HeaderButtons, fixes its own height from the
 * application font and places them with SplitBand on every resize. A HeaderButton reads its text,
 * tool-tip, colours and lines from ButtonHeader or FkeyHeader on each Refresh and paint, so
 * Band::Refresh is what shows a changed definition. Left clicks go to HeaderClick and right clicks
 * to HeaderRightClick; both then give keyboard focus back to the widget named "console".
 */
#include "faces/desktop/bands.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include "app/mainlayout.h"
#include "app/buttons.h"

namespace {

// Red comes from bits 0-7, green from 8-15 and blue from 16-23: 0x0000FF is pure red, 0xFF0000
// pure blue.
QColor FromBgr(unsigned c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

HeaderInfo Info(bool button, int index) { return button ? ButtonHeader(index) : FkeyHeader(index); }

// The console takes the keyboard back after a header is used.
void FocusConsole(QWidget* from) {
    // Looked up by object name in the top-level window; with no such widget focus stays where it
    // is.
    QWidget* w = from->window()->findChild<QWidget*>("console");
    if (w) w->setFocus(Qt::OtherFocusReason);
}

}  // namespace

HeaderButton::HeaderButton(bool button, int index, QWidget* parent)
    : QPushButton(parent), button_(button), index_(index) {
    // Taking no focus means a click never pulls keys away from the console; WA_Hover lets
    // paintEvent see underMouse.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    // Buttons are numbered from 1 and function keys from 2, so index 0 gives button1 or fkey2.
    setObjectName(QString(button ? "button%1" : "fkey%1").arg(button ? index + 1 : index + 2));
    connect(this, &QPushButton::clicked, this, [this] {
        HeaderClick(button_, index_);
        FocusConsole(this);
    });
    Refresh();
}

void HeaderButton::Refresh() {
    const HeaderInfo h = Info(button_, index_);
    colour_ = h.colour;
    setText(QString::fromStdString(h.text));
    setToolTip(QString::fromStdString(h.toolTip));
    update();
}

void HeaderButton::mousePressEvent(QMouseEvent* e) {
    // A right click never reaches QPushButton, so it neither shows the pressed look nor emits
    // clicked.
    if (e->button() == Qt::RightButton) {
        HeaderRightClick(button_, index_);
        FocusConsole(this);
        return;
    }
    QPushButton::mousePressEvent(e);
}

void HeaderButton::paintEvent(QPaintEvent*) {
    // Flat headers: a rounded face one pixel in from the band, the configured
    // colour (or the palette's button colour for colour 0), lighter on hover,
    // darker while pressed.
    const HeaderInfo h = Info(button_, index_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Colour 0 draws a palette button with the widget's text; any other colour draws line1 and
    // line2 in the header's text colour, with no outline.
    const bool drawn = colour_ != 0;
    QColor face = drawn ? FromBgr(colour_) : palette().color(QPalette::Button);
    const bool dark = face.lightness() < 128;
    // Dark faces turn lighter and light faces darker, so the feedback shows on either.
    if (isDown()) face = dark ? face.lighter(130) : face.darker(115);
    else if (underMouse()) face = dark ? face.lighter(115) : face.darker(105);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(drawn ? 0.0 : 0.18);
    p.setPen(drawn ? Qt::NoPen : QPen(edge, 1));
    p.setBrush(face);
    p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
    p.setPen(drawn ? FromBgr(h.textColour) : palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                                             QPalette::ButtonText));
    p.setFont(font());
    if (!drawn) {
        p.drawText(rect().adjusted(3, 0, -3, 0), Qt::AlignCenter, text());
        return;
    }
    const QString l1 = QString::fromStdString(h.line1), l2 = QString::fromStdString(h.line2);
    if (l2.isEmpty()) {
        p.drawText(rect(), Qt::AlignCenter, l1);
    } else {
        // Two lines split the height at the centre: the first sits against the middle from above,
        // the second hangs from it.
        QRect top = rect(), bottom = rect();
        top.setBottom(rect().center().y());
        bottom.setTop(rect().center().y());
        p.drawText(top, Qt::AlignHCenter | Qt::AlignBottom, l1);
        p.drawText(bottom, Qt::AlignHCenter | Qt::AlignTop, l2);
    }
}

Band::Band(bool buttons, QWidget* parent) : QWidget(parent), buttons_(buttons) {
    setObjectName(buttons ? "buttonBand" : "fkeyBand");
    const int n = buttons ? kButtonCount : kFkeyHeaders;
    for (int i = 0; i < n; ++i) headers_.push_back(new HeaderButton(buttons, i, this));
    const int fontH = QFontMetrics(QApplication::font()).height();
    setFixedHeight(buttons ? ButtonBandHeight(fontH) : FkeyBandHeight(fontH));
}

void Band::Refresh() {
    for (HeaderButton* h : headers_) h->Refresh();
}

void Band::resizeEvent(QResizeEvent*) { Place(); }

void Band::Place() {
    const BandSplit s = SplitBand(width());
    const int rows = buttons_ ? 2 : 1;
    const int rowH = height() / rows;
    for (size_t i = 0; i < headers_.size(); ++i) {
        // Header i goes to column i % kBandHeaders of row i / kBandHeaders; a height remainder
        // from the integer division stays empty below the last row.
        const int col = static_cast<int>(i) % kBandHeaders, row = static_cast<int>(i) / kBandHeaders;
        headers_[i]->setGeometry(s.x[col], row * rowH, s.w[col], rowH);
    }
}
