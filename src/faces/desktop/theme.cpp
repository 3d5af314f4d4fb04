/*
 * Chooses the application style and palette from the desktop's colour-scheme hints, then hands the
 * palette's text and base colours to the console. Hints come from the environment, and gsettings
 * is asked only when neither an override nor a GTK theme was found. A platform style survives only
 * when the wanted scheme is Unknown. A palette is replaced when its darkness disagrees with the
 * scheme, or when no platform style was kept.
 */
#include "faces/desktop/theme.h"

#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QProcess>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleFactory>

#include "console/palette.h"
#include "platform/colourscheme.h"

namespace {

// Packs red into the low byte and blue into bits 16-23. For example, (0x1e, 0x2d, 0x3a) gives
// 0x3a2d1e, the order IsDarkColour and the console take.
uint32_t Bgr(const QColor& c) {
    return static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
           (static_cast<uint32_t>(c.blue()) << 16);
}

// GNOME keeps the choice in gsettings; ask only when it is there, briefly.
std::string GnomeColourScheme() {
    const QString gsettings = QStandardPaths::findExecutable("gsettings");
    if (gsettings.isEmpty()) return "";
    QProcess p;
    p.start(gsettings, {"get", "org.gnome.desktop.interface", "color-scheme"});
    // A hung gsettings must not stall startup. After 1.5 s it is killed and given half a second to
    // exit, and no hint is returned.
    if (!p.waitForFinished(1500)) {
        p.kill();
        p.waitForFinished(500);
        return "";
    }
    return p.readAllStandardOutput().left(200).toStdString();
}

bool PaletteIsDark(const QPalette& p) { return IsDarkColour(Bgr(p.color(QPalette::Base))); }

}  // namespace

QPalette DarkPalette() {
    QPalette p;
    const QColor window(0x2d, 0x2d, 0x2d), base(0x1e, 0x1e, 0x1e), text(0xee, 0xee, 0xec), button(0x3a, 0x3a, 0x3a);
    const QColor disabled(0x80, 0x80, 0x80);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::ToolTipBase, button);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x78, 0xae, 0xed));
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4a));
    p.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::Mid, QColor(0x28, 0x28, 0x28));
    p.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1a));
    p.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x10));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

QPalette LightPalette() {
    // Fusion's standard palette is its light one. If the style can't be created, a palette built
    // on 0xefefef is used. The style object is deleted once its palette is copied.
    QStyle* fusion = QStyleFactory::create("Fusion");
    QPalette p = fusion ? fusion->standardPalette() : QPalette(QColor(0xef, 0xef, 0xef));
    delete fusion;
    return p;
}

void ApplyDesktopLook(QApplication& app) {
    app.setWindowIcon(QIcon(":/icons/oxel.svg"));
    ColourHints hints = ColourHintsFromEnvironment();
    if (hints.override_.empty() && hints.gtkTheme.empty()) hints.gnomeScheme = GnomeColourScheme();
    const ColourScheme want = ColourSchemeFromHints(hints);
    // Qt's last-resort style looks dated; Fusion is right under both schemes.
    const QString style = app.style() ? app.style()->name().toLower() : QString();
    // ownStyle is true for a platform style other than Qt's plain "windows" or Fusion. For
    // example, "breeze" counts, while an empty name does not.
    const bool ownStyle = !style.isEmpty() && style != "windows" && style != "fusion";
    if (!ownStyle || want != ColourScheme::Unknown) app.setStyle(QStyleFactory::create("Fusion"));
    if (want == ColourScheme::Dark && !PaletteIsDark(app.palette())) app.setPalette(DarkPalette());
    else if (want == ColourScheme::Light && PaletteIsDark(app.palette())) app.setPalette(LightPalette());
    else if (!ownStyle) app.setPalette(want == ColourScheme::Dark ? DarkPalette() : LightPalette());
    SyncConsoleColours();
}

void SyncConsoleColours() {
    const QPalette p = QApplication::palette();
    ConsoleSetSystemColours(Bgr(p.color(QPalette::Text)), Bgr(p.color(QPalette::Base)));
}
