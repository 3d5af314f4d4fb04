/*
 * Turns 0x00BBGGRR colours into WCAG luminance and contrast, and uses them to pick readable text
 * colours. AnsiForeground selects the light- or dark-console table from the background's
 * lightness, then ReadableOn pulls that colour towards black or white until it reaches
 * kMinContrast. The system text and window colours are kept in atomics with relaxed loads, so any
 * thread can read them without a lock.
 */
#include "console/palette.h"

#include <atomic>
#include <cmath>

namespace {

// Chosen by eye for each console lightness, then checked by the table test
// against several backgrounds of each kind; ReadableOn covers the rest.
constexpr uint32_t kOnLight[16] = {
    0x000000, 0x1C1CB0, 0x146E14, 0x00587A, 0xB83C1C, 0x8C2A8C, 0x6E6E00, 0x5C5C5C,
    0x505050, 0x1818C0, 0x087408, 0x006080, 0xD04820, 0xA030A0, 0x707000, 0x303030,
};
constexpr uint32_t kOnDark[16] = {
    0xB4B4B4, 0x8080FF, 0x5AD25A, 0x40D8E8, 0xF8A868, 0xE888E8, 0xE0D050, 0xE0E0E0,
    0xC8C8C8, 0xA0A0FF, 0x80F080, 0x80F0FF, 0xFFC090, 0xFFA8FF, 0xFFF080, 0xFFFFFF,
};

std::atomic<uint32_t> g_text{0x000000}, g_window{0xFFFFFF};

double Channel(uint32_t v) {
    const double c = v / 255.0;
    // The sRGB curve: a linear segment near black and a 2.4 power above it. Example: 128 gives
    // about 0.216.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Interpolates each of the three bytes separately and rounds. t = 0 gives from, and t = 1 gives
// to.
uint32_t Blend(uint32_t from, uint32_t to, double t) {
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const double a = (from >> shift) & 0xFF, b = (to >> shift) & 0xFF;
        out |= static_cast<uint32_t>(std::lround(a + (b - a) * t)) << shift;
    }
    return out;
}

}  // namespace

double ColourLuminance(uint32_t bgr) {
    // Red is the low byte, because the values are BGR.
    return 0.2126 * Channel(bgr & 0xFF) + 0.7152 * Channel((bgr >> 8) & 0xFF) + 0.0722 * Channel((bgr >> 16) & 0xFF);
}

double ContrastRatio(uint32_t a, uint32_t b) {
    double la = ColourLuminance(a), lb = ColourLuminance(b);
    if (la < lb) std::swap(la, lb);
    return (la + 0.05) / (lb + 0.05);
}

// Dark when white text beats black text on it.
bool IsDarkColour(uint32_t bgr) { return ContrastRatio(bgr, 0xFFFFFF) > ContrastRatio(bgr, 0x000000); }

uint32_t ReadableOn(uint32_t fg, uint32_t bg) {
    if (ContrastRatio(fg, bg) >= kMinContrast) return fg;
    // Either black or white reaches at least sqrt(21) > 4.5 on any colour.
    const uint32_t target = IsDarkColour(bg) ? 0xFFFFFF : 0x000000;
    // Tries 1/32, 2/32, ... of the way to the target and returns the first blend that is readable,
    // so fg changes no more than needed.
    for (int step = 1; step <= 32; ++step) {
        const uint32_t c = Blend(fg, target, step / 32.0);
        if (ContrastRatio(c, bg) >= kMinContrast) return c;
    }
    return target;
}

uint32_t AnsiColour(int index, bool darkConsole) {
    // Out-of-range indices fall back to the table's default text colour: entry 7 on dark consoles
    // and entry 0 on light ones.
    if (index < 0 || index > 15) return darkConsole ? kOnDark[7] : kOnLight[0];
    return darkConsole ? kOnDark[index] : kOnLight[index];
}

uint32_t AnsiForeground(int index, uint32_t bg) { return ReadableOn(AnsiColour(index, IsDarkColour(bg)), bg); }

uint32_t SystemTextColour() { return g_text.load(std::memory_order_relaxed); }
uint32_t SystemWindowColour() { return g_window.load(std::memory_order_relaxed); }

void SystemColoursStore(uint32_t text, uint32_t window) {
    g_text = text;
    g_window = window;
}
