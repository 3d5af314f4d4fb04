// Whether the desktop asks for a dark or a light look, from the hints the
// common desktops leave: an override of our own, GTK_THEME, GNOME's
// color-scheme setting and Plasma's colour scheme in kdeglobals.
#pragma once

#include <string>

enum class ColourScheme { Unknown, Light, Dark };

struct ColourHints {
    std::string override_;     // OXEL_COLOR_SCHEME: "light" or "dark"
    std::string gtkTheme;      // GTK_THEME, e.g. "Adwaita:dark"
    std::string gnomeScheme;   // gsettings color-scheme, e.g. "'prefer-dark'"
    std::string kdeglobals;    // the text of ~/.config/kdeglobals
};

// The first hint that says something wins, in the order of ColourHints.
ColourScheme ColourSchemeFromHints(const ColourHints& h);

// From kdeglobals: the lightness of [Colors:Window] BackgroundNormal (r,g,b),
// else the name of [General] ColorScheme containing "dark".
ColourScheme KdeColourScheme(const std::string& kdeglobals);

// Reads the environment and kdeglobals; gnomeScheme is left to the caller,
// which may ask gsettings.
ColourHints ColourHintsFromEnvironment();
