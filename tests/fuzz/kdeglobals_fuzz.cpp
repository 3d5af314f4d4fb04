// libFuzzer target for the desktop colour-scheme hints (kdeglobals text and
// the other hints as one input split at newlines).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/colourscheme.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ColourScheme k = KdeColourScheme(text);
    if (k != ColourScheme::Unknown && k != ColourScheme::Light && k != ColourScheme::Dark) std::abort();
    ColourHints h;
    const size_t a = text.find('\n'), b = a == std::string::npos ? a : text.find('\n', a + 1);
    h.gtkTheme = text.substr(0, a);
    if (a != std::string::npos) h.gnomeScheme = text.substr(a + 1, b == std::string::npos ? b : b - a - 1);
    if (b != std::string::npos) h.kdeglobals = text.substr(b + 1);
    ColourSchemeFromHints(h);
    return 0;
}
