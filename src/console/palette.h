// The console's colours as data: the system pair that colour value 0 stands
// for (the desktop's text and window colours), and the sixteen ANSI colours,
// picked per background so that text stays readable on light and dark
// consoles. Colours are 0x00BBGGRR values, as in the configuration.
#pragma once

#include <cstdint>

// WCAG 2 minimum contrast for body text.
constexpr double kMinContrast = 4.5;

// WCAG relative luminance (0 black .. 1 white) and contrast ratio (1 .. 21).
double ColourLuminance(uint32_t bgr);
double ContrastRatio(uint32_t a, uint32_t b);
bool IsDarkColour(uint32_t bgr);

// fg itself when it reaches kMinContrast on bg, else fg blended towards black
// or white (whichever bg contrasts with more) just far enough.
uint32_t ReadableOn(uint32_t fg, uint32_t bg);

// ANSI colour 0-7 (black, red, green, yellow, blue, magenta, cyan, white) or
// 8-15 (their bright forms) from the table for a dark or a light console.
uint32_t AnsiColour(int index, bool darkConsole);
// The colour for ESC [ 30+n m / 90+n m drawn on bg: the table's entry for
// bg's lightness, made readable on bg.
uint32_t AnsiForeground(int index, uint32_t bg);

// What colour value 0 means. The desktop face sets them from its palette at
// start and when the desktop's theme changes; cells drawn in the old system
// colours follow, and their foregrounds are kept readable on the new ones.
// Until then: black on white.
uint32_t SystemTextColour();
uint32_t SystemWindowColour();
void ConsoleSetSystemColours(uint32_t text, uint32_t window);
// The store behind ConsoleSetSystemColours (screenbuf remaps the cells).
void SystemColoursStore(uint32_t text, uint32_t window);
