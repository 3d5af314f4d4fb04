/*
 * Decides whether the desktop wants a dark or a light look from a ColourHints, taking the first
 * hint that answers. The override comes first, then a GTK theme containing ":dark", then GNOME's
 * prefer-dark or prefer-light, and last kdeglobals. KdeColourScheme parses kdeglobals as INI text.
 * ColourHintsFromEnvironment reads that file from XDG_CONFIG_HOME or HOME/.config, stopping near 1
 * MiB.
 */
#include "platform/colourscheme.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// "r,g,b" with each 0-255; the perceived lightness decides.
ColourScheme FromRgbText(const std::string& v) {
    // After trimming, each field must be one to three digits and at most 255. Fewer than three
    // comma-separated fields gives Unknown; text after a third comma is ignored.
    int rgb[3] = {0, 0, 0};
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        size_t end = v.find(',', pos);
        const std::string part = Trim(v.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos)
            return ColourScheme::Unknown;
        rgb[i] = std::atoi(part.c_str());
        if (rgb[i] > 255) return ColourScheme::Unknown;
        if (i < 2 && end == std::string::npos) return ColourScheme::Unknown;
        pos = end + 1;
    }
    // "35,38,41" gives (10465 + 22306 + 4674) / 1000 = 37, Dark; "239,240,241" gives 239, Light.
    const int lightness = (299 * rgb[0] + 587 * rgb[1] + 114 * rgb[2]) / 1000;
    return lightness < 128 ? ColourScheme::Dark : ColourScheme::Light;
}

}  // namespace

ColourScheme KdeColourScheme(const std::string& kdeglobals) {
    std::istringstream in(kdeglobals);
    std::string line, group;
    ColourScheme byName = ColourScheme::Unknown;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        // Headers are kept whole, brackets included, and compared exactly.
        if (line[0] == '[') {
            group = line;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
        if (group == "[Colors:Window]" && key == "BackgroundNormal") {
            ColourScheme s = FromRgbText(value);
            // A parsable background ends the scan at once. A ColorScheme name counts only when no
            // such background is found, and a later name replaces an earlier one.
            if (s != ColourScheme::Unknown) return s;
        }
        if (group == "[General]" && key == "ColorScheme")
            byName = Lower(value).find("dark") != std::string::npos ? ColourScheme::Dark : ColourScheme::Light;
    }
    return byName;
}

ColourScheme ColourSchemeFromHints(const ColourHints& h) {
    const std::string o = Lower(Trim(h.override_));
    if (o == "dark") return ColourScheme::Dark;
    if (o == "light") return ColourScheme::Light;
    // A GTK theme without ":dark" does not mean Light; the search moves on.
    if (!h.gtkTheme.empty()) {
        // "Name:dark" is GTK's own way to ask for the dark variant.
        if (Lower(h.gtkTheme).find(":dark") != std::string::npos) return ColourScheme::Dark;
    }
    const std::string g = Lower(h.gnomeScheme);
    if (g.find("prefer-dark") != std::string::npos) return ColourScheme::Dark;
    if (g.find("prefer-light") != std::string::npos) return ColourScheme::Light;
    return KdeColourScheme(h.kdeglobals);
}

ColourHints ColourHintsFromEnvironment() {
    ColourHints h;
    auto env = [](const char* name) { const char* v = std::getenv(name); return std::string(v ? v : ""); };
    h.override_ = env("OXEL_COLOR_SCHEME");
    h.gtkTheme = env("GTK_THEME");
    std::string config = env("XDG_CONFIG_HOME");
    if (config.empty() && !env("HOME").empty()) config = env("HOME") + "/.config";
    if (!config.empty()) {
        std::ifstream f(config + "/kdeglobals");
        std::ostringstream text;
        // The colour groups sit near the top; a huge file is not a settings file.
        char buf[4096];
        size_t total = 0;
        // A missing file leaves the stream failed, so nothing is read and kdeglobals stays empty.
        // Reading stops after the chunk that reaches 1 MiB. A last partial chunk is still kept, as
        // gcount reports it after read fails at end of file.
        while (f && total < (1u << 20)) {
            f.read(buf, sizeof buf);
            text.write(buf, f.gcount());
            total += static_cast<size_t>(f.gcount());
        }
        h.kdeglobals = text.str();
    }
    return h;
}
