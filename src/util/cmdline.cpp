/*
 * Splits a command line into words and parses their options in the manner of getopt. SplitArgs
 * fills the words, ArgvOf gives a null-terminated pointer view of them, and script_getopt walks
 * that view from script_optind. g_optpos keeps the position inside a group such as -abc. All of
 * this state is per thread and lasts between calls, so script_getopt_reset must run before each
 * new argv is parsed.
 */
#include "util/cmdline.h"

#include <cctype>
#include <cstring>

thread_local int script_optind = 1;
thread_local char* script_optarg = nullptr;
thread_local char script_optopt = 0;
namespace {
// 0 means the next call starts a new word; otherwise it is the index of the next letter in
// argv[script_optind].
thread_local int g_optpos = 0;  // position inside a group like -abc
}  // namespace

bool SplitArgs(const std::string& line, std::vector<std::string>& words) {
    words.clear();
    size_t i = 0, n = line.size();
    while (true) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) i++;
        if (i >= n) return true;
        // The limit is checked only once more non-blank text remains, so trailing blanks after the
        // 32nd word still succeed.
        if (static_cast<int>(words.size()) == kMaxArgs) return false;
        std::string word;
        bool quoted = false;
        for (; i < n; i++) {
            char c = line[i];
            // \" adds a quote even inside quotes and does not toggle quoting; a backslash before
            // any other character is kept as it is.
            if (c == '\\' && i + 1 < n && line[i + 1] == '"') {
                word += '"';
                i++;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == ' ' || c == '\t')) {
                break;
            } else {
                word += c;
            }
        }
        // The word is pushed even when it is empty, so "" gives an empty word and a""b gives ab.
        if (quoted) return false;
        words.push_back(std::move(word));
    }
}

std::vector<char*> ArgvOf(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

void script_getopt_reset() {
    script_optind = 1;
    script_optarg = nullptr;
    g_optpos = 0;
}

int script_getopt(int argc, char** argv, const char* optstring) {
    script_optarg = nullptr;
    const char* name = argc > 0 && argv[0] ? argv[0] : "";
    if (g_optpos == 0) {
        // A null entry ends the words too: callers may count ArgvOf's closing null.
        if (script_optind >= argc || !argv[script_optind]) return -1;
        const char* arg = argv[script_optind];
        // A lone "-" is an operand, not an option.
        if (arg[0] != '-' || arg[1] == 0) return -1;
        if (std::strcmp(arg, "--") == 0) {
            script_optind++;
            return -1;
        }
        // "-5" is a negative number unless 5 is an option letter.
        if (std::isdigit(static_cast<unsigned char>(arg[1])) && !std::strchr(optstring, arg[1]))
            return -1;
        g_optpos = 1;
    }
    const char* arg = argv[script_optind];
    char c = arg[g_optpos++];
    // ':' is never accepted as a letter, because in optstring it marks a letter that takes a
    // value.
    const char* letter = c != ':' ? std::strchr(optstring, c) : nullptr;
    bool last = arg[g_optpos] == 0;
    script_optopt = c;
    if (!letter) {
        script_error("Illegal '%s' option: %c.\n", name, c);
        if (last) { script_optind++; g_optpos = 0; }
        return '?';
    }
    if (letter[1] != ':') {
        if (last) { script_optind++; g_optpos = 0; }
        return c;
    }
    // Takes a value: the rest of this word, or the next word.
    if (!last) {
        // For -ofile, the value is "file".
        script_optarg = const_cast<char*>(arg + g_optpos);
        script_optind++;
    } else if (script_optind + 1 < argc && argv[script_optind + 1]) {
        script_optarg = argv[script_optind + 1];
        script_optind += 2;
    } else {
        script_error("Option '%c' of '%s' requires argument.\n", c, name);
        script_optind++;
        g_optpos = 0;
        return '?';
    }
    g_optpos = 0;
    return c;
}
