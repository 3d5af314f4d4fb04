// The console palette: every ANSI colour readable (WCAG 4.5:1) on the light
// and dark backgrounds of common desktop themes, and colour value 0 following
// the desktop's colours.
#include <gtest/gtest.h>

#include "config/configrecord.h"
#include "console/palette.h"
#include "console/screenbuf.h"
#include "fake_ui.h"
#include "platform/colourscheme.h"

namespace {

// Swaps the low and high bytes, turning 0xRRGGBB into the order the palette functions take. For
// example, 0x002B36 becomes 0x362B00. Grey values such as 0x1E1E1E come back unchanged.
constexpr uint32_t Bgr(uint32_t rgb) { return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }

// Backgrounds written as 0xRRGGBB. IsDarkColour must judge every kLight entry light and every
// kDark entry dark, which the loop below asserts first.
const struct {
    const char* name;
    uint32_t rgb;
} kLight[] = {{"white", 0xFFFFFF}, {"off-white", 0xFAFAFA}, {"warm grey", 0xF6F5F4},
              {"cool grey", 0xEFF0F1}, {"cream", 0xFDF6E3}, {"light grey", 0xE8E8E8}},
  kDark[] = {{"black", 0x000000}, {"charcoal", 0x1E1E1E}, {"slate", 0x232627},
             {"dark grey", 0x2D2D2D}, {"deep teal", 0x002B36}, {"mid-dark grey", 0x3A3A3A}};

TEST(Palette, EveryAnsiColourIsReadableOnLightAndDarkBackgrounds) {
    for (bool dark : {false, true}) {
        for (const auto& b : dark ? kDark : kLight) {
            const uint32_t bg = Bgr(b.rgb);
            // A fatal assert, because a background judged on the wrong side would make the
            // contrast checks below test the wrong table.
            ASSERT_EQ(IsDarkColour(bg), dark) << b.name;
            for (int i = 0; i < 16; ++i) {
                SCOPED_TRACE(std::string(b.name) + " colour " + std::to_string(i));
                // The table's own entry, not only the corrected one.
                EXPECT_GE(ContrastRatio(AnsiColour(i, dark), bg), kMinContrast);
                // The correction step must leave a table colour unchanged when it is already
                // readable on that background.
                EXPECT_EQ(AnsiForeground(i, bg), AnsiColour(i, dark));
            }
        }
    }
}

TEST(Palette, ContrastFiguresAndCorrection) {
    EXPECT_NEAR(ContrastRatio(0x000000, 0xFFFFFF), 21.0, 0.01);
    // Mid grey on white lands just under 4.5:1, so it sits on the near side of the threshold.
    EXPECT_NEAR(ContrastRatio(0x777777, 0xFFFFFF), 4.48, 0.01);
    EXPECT_DOUBLE_EQ(ContrastRatio(0x123456, 0x123456), 1.0);
    // Pure yellow on white, pure blue on black: made readable, hue kept.
    for (auto [fg, bg] : {std::pair{0x00FFFFu, 0xFFFFFFu}, {0xFF0000u, 0x000000u}, {0x969696u, 0x969696u},
                          {0x00FF00u, 0xC0C0C0u}}) {
        // The cases include a colour on itself (0x969696 on 0x969696), which starts at ratio 1.
        // Here 0x00FFFF is yellow and 0xFF0000 is blue once read in the swapped byte order.
        const uint32_t c = ReadableOn(fg, bg);
        EXPECT_GE(ContrastRatio(c, bg), kMinContrast) << std::hex << fg << " on " << bg;
    }
    // A foreground that is already readable comes back as it was.
    EXPECT_EQ(ReadableOn(0x000000, 0xFFFFFF), 0x000000u);
}

TEST(Palette, ColourZeroFollowsTheDesktopColours) {
    FakeUi ui;
    ConfigInitDefaults();
    g_cfg.CHAR_ATTRIBUTES = 1;
    ConsoleInit(30, 80);
    ConsoleApplyConfig();
    // The argument order is text, then window, so this starts with black text on a white window.
    ConsoleSetSystemColours(0x000000, 0xFFFFFF);
    ConsoleResetColours();
    // A reverse-video cell and a yellow one drawn on the light console.
    ConsoleSetCurrentColours(0xFFFFFF, 0x000000);
    // Cell 0 of the last row uses the old window colour as its foreground and the old text colour
    // as its background, which is reverse video in desktop colours.
    ConsoleSetCellColours(ConsoleCellIndex(29, 0));
    ConsoleSetCurrentColours(AnsiForeground(3, 0xFFFFFF), 0xFFFFFF);
    ConsoleSetCellColours(ConsoleCellIndex(29, 1));
    const uint32_t text = Bgr(0xEEEEEC), window = Bgr(0x1E1E1E);
    // The desktop switches to light text on a dark window. Cells drawn in the old desktop colours
    // must follow the change, while cell 1's yellow must stay readable on the new window.
    ConsoleSetSystemColours(text, window);
    EXPECT_EQ(ConsoleTextColour(), text);
    EXPECT_EQ(ConsoleBackgroundColour(), window);
    uint32_t fg[80], bg[80];
    // A null character buffer copies only the colours of the 80 cells.
    ConsoleCopyRow(29, nullptr, fg, bg, 80);
    EXPECT_EQ(fg[0], window);
    EXPECT_EQ(bg[0], text);
    EXPECT_EQ(bg[1], window);
    EXPECT_GE(ContrastRatio(fg[1], window), kMinContrast);
    EXPECT_EQ(fg[2], text);
    EXPECT_EQ(bg[2], window);
    // A configured colour is not the system's and stays.
    g_cfg.BACKGROUND_COLOR = 0x102030;
    EXPECT_EQ(ConsoleBackgroundColour(), 0x102030u);
    // Restores the desktop colours and the configuration defaults, so later tests see neither
    // change.
    ConsoleSetSystemColours(0x000000, 0xFFFFFF);
    ConfigInitDefaults();
}

// Which look the desktop asks for: the override first, then GTK_THEME, GNOME,
// Plasma.
TEST(ColourSchemeHints, FirstHintThatSaysSomethingWins) {
    // The scheme name says BreezeLight, but the window background 32,35,38 is dark. The cases show
    // the background decides.
    const std::string kdeDark = "[General]\nColorScheme=BreezeLight\n[Colors:Window]\nBackgroundNormal=32,35,38\n";
    const struct {
        ColourHints h;
        ColourScheme want;
    } cases[] = {
        {{"", "", "", ""}, ColourScheme::Unknown},
        {{"dark", "", "", ""}, ColourScheme::Dark},
        {{"LIGHT", "Adwaita:dark", "", ""}, ColourScheme::Light},
        {{"", "Adwaita:dark", "'default'", ""}, ColourScheme::Dark},
        {{"", "Adwaita", "'prefer-dark'", ""}, ColourScheme::Dark},
        {{"", "", "'prefer-light'", kdeDark}, ColourScheme::Light},
        {{"", "", "'default'", kdeDark}, ColourScheme::Dark},
        {{"", "", "", "[General]\nColorScheme=BreezeDark\n"}, ColourScheme::Dark},
        {{"", "", "", "[General]\nColorScheme=Breeze\n[Colors:Window]\nBackgroundNormal=239,240,241\n"},
         ColourScheme::Light},
        {{"", "", "", "[Colors:Window]\nBackgroundNormal=300,1\n"}, ColourScheme::Unknown},
        {{"", "", "", "[Colors:View]\nBackgroundNormal=0,0,0\n"}, ColourScheme::Unknown},
    };
    // The cases show an override that says nothing falling through to GTK_THEME, then GNOME, then
    // Plasma. GNOME's 'default' says nothing. An out-of-range background (300,1) or a background
    // only under [Colors:View] gives Unknown.
    for (const auto& c : cases)
        EXPECT_EQ(ColourSchemeFromHints(c.h), c.want) << c.h.override_ << "|" << c.h.gtkTheme << "|" << c.h.gnomeScheme
                                                      << "|" << c.h.kdeglobals;
}

}  // namespace
