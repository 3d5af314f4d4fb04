/*
 * Collects the per-session command-line flags into one file-scope SessionFlags record and later
 * writes them over g_cfg. TakeSessionFlags walks the words, pulls out the recognised "--" flags
 * and passes each to SessionFlagSet, which checks the value and stores it directly or through
 * SetStamps, SetMap or SetLine. The first error stops the walk. SessionFlagsApply runs over the
 * loaded configuration and writes only the fields a flag set. SessionFlagsReset clears the record
 * for a new start, and SessionLineText reads the line settings back from g_cfg.
 */
#include "app/sessionflags.h"

#include <strings.h>

#include <cstring>

#include "config/configrecord.h"
#include "log/logging.h"
#include "util/utils.h"

namespace {

// What the command line asked for; unset fields leave the configuration alone.
struct SessionFlags {
    // A bare --timestamps stores "ms".
    std::optional<std::string> stamps;   // "ms", "delta", "iso" or a strftime format
    std::optional<std::string> logFile;
    bool hex = false, localEcho = false;
    // Each one holds 1 once its --map word is seen; only a set optional makes SessionFlagsApply
    // write its field.
    std::optional<int> appendCr, appendLf, enterCrlf, newline;
    // parity and stopBits hold the picked word's index, dataBits the bit count itself, flow the
    // value taken from SetLine's table.
    std::optional<int> parity, dataBits, stopBits, flow;
};
SessionFlags g_flags;

// Case-insensitive, so "EVEN" matches "even".
bool Same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// A word out of a short table; -1 when it is none of them.
int Pick(const std::string& word, std::initializer_list<const char*> names) {
    // Example: Pick("Odd", {"none", "odd", "even"}) returns 1.
    int i = 0;
    for (const char* n : names) {
        if (Same(word, n)) return i;
        ++i;
    }
    return -1;
}

std::string Bad(const std::string& name, const std::string& value, const char* want) {
    // Example: Bad("parity", "x", "none, odd...") gives "--parity x: none, odd...".
    return "--" + name + " " + value + ": " + want;
}

std::string SetStamps(const std::optional<std::string>& v) {
    // No value, as from a bare --timestamps, means "ms".
    std::string f = v.value_or("ms");
    if (f.empty() || f.size() > 26) return Bad("timestamps", f, "a format is 1 to 26 characters");
    // Accepted when it names one of the three modes or contains a '%': "%H:%M" passes, "hh:mm" is
    // refused.
    if (Pick(f, {"ms", "delta", "iso"}) < 0 && f.find('%') == std::string::npos)
        return Bad("timestamps", f, "ms, delta, iso or a strftime format");
    g_flags.stamps = f;
    return {};
}

std::string SetMap(const std::string& value) {
    // Walks the comma-separated words: "crnl,inlcrnl" sets newline, then appendCr. An empty word,
    // as from a trailing comma, matches nothing and is refused.
    size_t at = 0;
    do {
        size_t comma = value.find(',', at);
        std::string word = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? std::string::npos : comma + 1;
        // The word's position in this list picks the field. The first bad word ends the call, but
        // fields set by earlier words stay set.
        switch (Pick(word, {"inlcrnl", "icrcrnl", "ocrcrnl", "crnl"})) {
        case 0: g_flags.appendCr = 1; break;
        case 1: g_flags.appendLf = 1; break;
        case 2: g_flags.enterCrlf = 1; break;
        case 3: g_flags.newline = 1; break;
        default: return Bad("map", word, "inlcrnl, icrcrnl, ocrcrnl or crnl");
        }
    } while (at != std::string::npos);
    return {};
}

// SessionFlagSet calls this only for parity, databits, stopbits and flow, so the last branch is
// flow.
std::string SetLine(const std::string& name, const std::string& v) {
    int i = -1;
    if (name == "parity") {
        if ((i = Pick(v, {"none", "odd", "even", "mark", "space"})) < 0)
            return Bad(name, v, "none, odd, even, mark or space");
        g_flags.parity = i;
    } else if (name == "databits") {
        if ((i = Pick(v, {"5", "6", "7", "8"})) < 0) return Bad(name, v, "5, 6, 7 or 8");
        // The index is offset by 5: "7" is index 2 and stores 7.
        g_flags.dataBits = i + 5;
    } else if (name == "stopbits") {
        if ((i = Pick(v, {"1", "1.5", "2"})) < 0) return Bad(name, v, "1, 1.5 or 2");
        // Kept as the index: "1" is 0, "1.5" is 1, "2" is 2.
        g_flags.stopBits = i;
    } else {
        // DTR stays a plain output line as in the default setting.
        static const int kFlow[] = {0x08, 0x0A, 0x0C, 0x01};
        // The picked word's index selects the stored value from kFlow.
        if ((i = Pick(v, {"none", "hard", "soft", "dtrdsr"})) < 0) return Bad(name, v, "none, hard, soft or dtrdsr");
        g_flags.flow = kFlow[i];
    }
    return {};
}

// The flags that need a value. timestamps takes an optional one; hex and local-echo take none.
const char* const kWithValue[] = {"log", "map", "parity", "databits", "stopbits", "flow"};

bool TakesValue(const std::string& name) {
    for (const char* n : kWithValue)
        if (name == n) return true;
    return false;
}

bool IsFlag(const std::string& name) {
    return TakesValue(name) || name == "timestamps" || name == "hex" || name == "local-echo";
}

}  // namespace

void SessionFlagsReset() { g_flags = SessionFlags{}; }

std::string SessionFlagSet(const std::string& name, const std::optional<std::string>& value) {
    // The checks run in order: known name, then value required, then value forbidden. Only after
    // them is *value dereferenced for the value-taking names.
    if (!IsFlag(name)) return "unknown option --" + name;
    if (TakesValue(name) && (!value || value->empty())) return "option --" + name + " needs a value";
    if (!TakesValue(name) && name != "timestamps" && value) return "option --" + name + " takes no value";
    if (name == "timestamps") return SetStamps(value);
    if (name == "log") {
        // The name must fit in the configuration field with one byte to spare.
        if (value->size() > sizeof g_cfg.LOGGING_FILENAME - 1) return Bad(name, *value, "name too long");
        g_flags.logFile = *value;
        return {};
    }
    if (name == "hex") g_flags.hex = true;
    else if (name == "local-echo") g_flags.localEcho = true;
    else if (name == "map") return SetMap(*value);
    else return SetLine(name, *value);
    return {};
}

std::string TakeSessionFlags(std::vector<std::string>& words) {
    // Word 0 is skipped, and the walk stops at a literal "--". i advances only past words left in
    // place; after an erase, the same index holds the next word.
    for (size_t i = 1; i < words.size() && words[i] != "--";) {
        const std::string& w = words[i];
        if (w.compare(0, 2, "--") != 0) {
            ++i;
            continue;
        }
        size_t eq = w.find('=');
        std::string name = w.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        // A "--" word with an unknown name stays in words for the caller's own parser.
        if (!IsFlag(name)) {
            ++i;
            continue;
        }
        std::optional<std::string> value;
        size_t take = 1;
        if (eq != std::string::npos) value = w.substr(eq + 1);
        else if (TakesValue(name) && i + 1 < words.size()) {
            // A value-taking flag without "=" consumes the following word, whatever it is.
            // Example: {"oxel", "--parity", "even", "-x"} becomes {"oxel", "-x"} with parity 2.
            value = words[i + 1];
            take = 2;
        }
        // The first bad flag returns its error, and the words from that flag on stay in place.
        if (std::string err = SessionFlagSet(name, value); !err.empty()) return err;
        words.erase(words.begin() + static_cast<long>(i), words.begin() + static_cast<long>(i + take));
    }
    return {};
}

void SessionFlagsApply() {
    const SessionFlags& f = g_flags;
    // Any stamps value turns time stamping on. Only "delta" switches the delta mode on; the others
    // switch it off.
    if (f.stamps) {
        g_cfg.TSTAMP_ENABLED = 1;
        TimestampSetDelta(Same(*f.stamps, "delta"));
        if (Same(*f.stamps, "ms") || Same(*f.stamps, "delta") || Same(*f.stamps, "iso")) {
            g_cfg.TSTAMP_CUSTOM = 0;
            // iso picks format index 6, while ms and delta pick index 5.
            g_cfg.TSTAMP_FORMAT_IDX = Same(*f.stamps, "iso") ? 6 : 5;
        } else {
            g_cfg.TSTAMP_CUSTOM = 1;
            // A custom strftime format is stored with one space appended.
            CFG_SET_STRING(g_cfg.TSTAMP_CUSTOM_FORMAT, (*f.stamps + " ").c_str());
        }
    }
    if (f.logFile) {
        // Appended to, and created when it is not there yet.
        CFG_SET_STRING(g_cfg.LOGGING_FILENAME, f.logFile->c_str());
        g_cfg.LOGGING_APPEND = 1;
        g_cfg.LOGGING_ENABLED = 1;
    }
    if (f.hex) g_cfg.HEXMODE = 1;
    if (f.localEcho) g_cfg.LOCALECHO = 1;
    if (f.appendCr) g_cfg.APPEND_CR = *f.appendCr;
    if (f.appendLf) g_cfg.APPEND_LF = *f.appendLf;
    if (f.enterCrlf) g_cfg.ENTER_IS_CRLF = *f.enterCrlf;
    if (f.newline) g_cfg.NEWLINE = *f.newline;
    // Fields without a flag keep their loaded configuration value.
    if (f.parity) g_cfg.PARITY = static_cast<uint8_t>(*f.parity);
    if (f.dataBits) g_cfg.BYTESIZE = static_cast<uint8_t>(*f.dataBits);
    if (f.stopBits) g_cfg.STOPBITS = static_cast<uint8_t>(*f.stopBits);
    if (f.flow) g_cfg.FLOWCTRL = static_cast<uint8_t>(*f.flow);
}

std::string SessionLineText() {
    // Indexed by PARITY: 0 gives 'N', 2 gives 'E'.
    static const char kParity[] = "NOEMS";
    static const char* const kStop[] = {"1", "1.5", "2"};
    int bits = g_cfg.BYTESIZE;
    // An out-of-range PARITY or STOPBITS falls back to index 0. Example: BYTESIZE 7, PARITY 2,
    // STOPBITS 2 gives "7E2".
    int parity = g_cfg.PARITY < 5 ? g_cfg.PARITY : 0;
    int stop = g_cfg.STOPBITS < 3 ? g_cfg.STOPBITS : 0;
    return std::to_string(bits) + kParity[parity] + kStop[stop];
}
