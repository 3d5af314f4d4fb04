/*
 * Implements the FKEY script command. Options -b (button), -c (count query) and -s (script) come
 * first, then a number and up to two words. Depending on those, the command stores a press count
 * in the FKEY shell variable, enables or disables a key, sets a colour, or defines text and label
 * through the button functions. Bad input returns CmdParamError or CmdArgCount; success returns 0.
 */
#include "app/fkey_cmd.h"

#include <strings.h>

#include <cstdio>
#include <string>

#include "app/buttons.h"
#include "config/configrecord.h"
#include "config/shellvar.h"
#include "script/cmdresult.h"
#include "script/scripting.h"
#include "util/cmdline.h"
#include "util/utils.h"

namespace {

bool Is(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// "color=R,G,B" as three components of 0-255: 1, or 0 when the word is no
// colour, -1 when it is a bad one (an out-of-range part would spill into
// the next component).
int ParseRgb(const char* text, int rgb[3]) {
    // For example "color=255,0,16" gives 1 with rgb {255, 0, 16}, while "color=1,2" gives -1.
    if (strncasecmp(text, "color=", 6) != 0) return 0;
    if (std::sscanf(text + 6, "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) != 3) return -1;
    for (int i = 0; i < 3; i++)
        if (rgb[i] < 0 || rgb[i] > 255) return -1;
    return 1;
}

// w[0] is the number and words counts it, so words == 2 means the number plus one word.
int FkeyDefine(bool button, bool script, int n, int words, char** w) {
    int limit = button ? kButtonCount : 9;
    if (n < 1 || n > limit) return CmdParamError;
    if (words == 2 && (Is(w[1], "enable") || Is(w[1], "disable"))) {
        SetPressEnabled(button, n, Is(w[1], "enable"));
        return 0;
    }
    int rgb[3];
    int colour = words == 2 ? ParseRgb(w[1], rgb) : 0;
    if (colour < 0) return CmdParamError;
    if (colour > 0) {
        if (!button) {
            // F1 has no colour slot, as FKEY_COLOR starts at F2.
            if (n < 2) return CmdParamError;
            g_cfg.FKEY_COLOR[n - 2] = rgb[0] | rgb[1] << 8 | rgb[2] << 16;
            ButtonsRefreshHeaders();
            return 0;
        }
        return SetHeaderColour(n, rgb[0], rgb[1], rgb[2]) ? 0 : CmdParamError;
    }
    // The number alone clears text and label; three words set the label, then the text.
    if (words != 1 && words != 3) return CmdArgCount;
    const char* label = words == 3 ? w[1] : "";
    const char* text = words == 3 ? w[2] : "";
    if (button) {
        CFG_SET_STRING(g_cfg.BUTTON[n - 1], text);
        g_cfg.BTN_SCRIPT[n - 1] = script;
        SetLabel(true, n, label);
        return 0;
    }
    // F1 has no label, so only its text and script flag are stored.
    if (n == 1) {
        CFG_SET_STRING(g_cfg.FKEY[0], text);
        g_cfg.FKEY_SCRIPT[0] = script;
        return 0;
    }
    SetFkey(n, text, label, script);
    return 0;
}

int cmd_fkey(int argc, char** argv) {
    bool button = false, count = false, script = false;
    for (int c; (c = script_getopt(argc, argv, "bcs")) != -1;) {
        if (c == 'b') button = true;
        else if (c == 'c') count = true;
        else if (c == 's') script = true;
        else return CmdParamError;
    }
    int words = argc - script_optind;
    if (words < 1) return CmdArgCount;
    // A word that is no number gives CmdParamError.
    auto n = ParseSigned(argv[script_optind]);
    if (!n) return CmdParamError;
    if (count) {
        int limit = button ? kButtonCount : kFkeyCount;
        // FKEY is unset on a bad count query, so a script cannot read a stale value.
        if (words != 1 || *n < 1 || *n > limit) {
            shell_unsetenv("FKEY");
            return CmdParamError;
        }
        uint32_t presses = button ? ButtonPressCount(*n) : FkeyPressCount(*n);
        shell_setenv("FKEY", std::to_string(presses).c_str());
        return 0;
    }
    return FkeyDefine(button, script, *n, words, argv + script_optind);
}

}  // namespace

// Registers cmd_fkey as the handler for the script command FKEY.
void FkeyCmdInit() { ScriptSetHandler("FKEY", cmd_fkey); }
