// The desktop look: Fusion (or the desktop's own style), a dark or light
// palette as the desktop asks, the window icon, and the console's colour
// value 0 kept on the palette's text and base colours.
#pragma once

class QApplication;
class QPalette;

// Before the main window exists: style, palette and the window icon.
void ApplyDesktopLook(QApplication& app);
// The palettes we set when the desktop's style does not give the scheme asked for.
QPalette DarkPalette();
QPalette LightPalette();
// Colour value 0 = the palette's Text on Base; call again on a palette change.
void SyncConsoleColours();
