/*
 * Edits one prompt line from a byte stream of keys. LineEditStart resets the state, then each byte
 * goes through LineEditKey, which either edits text and cursor directly, walks the history via
 * Recall, or collects an escape sequence in esc until Escape can act on it. Tab is only reported;
 * the caller then calls LineEditComplete, which reads a directory and rewrites the word before the
 * cursor. LineEditRender produces the bytes that redraw the result, so nothing here writes to the
 * terminal.
 */
#include "console/lineedit.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr char kCtrlBracket = 0x1D;

// Inserts at the cursor and moves past the byte, so typing in mid-line pushes the rest right.
void Insert(LineEdit& e, char ch) {
    e.text.insert(e.cursor, 1, ch);
    e.cursor++;
}

// Ctrl-W: back over blanks, then over the word before them.
void DeleteWordBack(LineEdit& e) {
    // Example: "ab cd  " with the cursor at the end erases "cd  " and leaves "ab ".
    size_t from = e.cursor;
    while (from > 0 && e.text[from - 1] == ' ') from--;
    while (from > 0 && e.text[from - 1] != ' ') from--;
    e.text.erase(from, e.cursor - from);
    e.cursor = from;
}

// Up (older, step -1) and Down (newer, +1) through the earlier answers.
void Recall(LineEdit& e, int step) {
    // recall == n means the typed line is on show. Example: history [a, b], text "x": Up saves "x"
    // in typed and shows "b", Up again shows "a", and two Downs bring back "x".
    if (!e.history) return;
    const size_t n = e.history->size();
    if (step < 0 && e.recall == 0) return;
    if (step > 0 && e.recall >= n) return;
    if (e.recall == n) e.typed = e.text;
    e.recall = step < 0 ? e.recall - 1 : e.recall + 1;
    e.text = e.recall == n ? e.typed : (*e.history)[e.recall];
    e.cursor = e.text.size();
}

// The end of an escape sequence: ESC [ or ESC O, then a letter or "n~".
LineKey Escape(LineEdit& e, char ch) {
    // esc already holds the ESC byte, so size 2 means this is the byte right after it.
    e.esc += ch;
    if (e.esc.size() == 2) {
        if (ch == '[' || ch == 'O') return LineKey::Pending;
        e.esc.clear();   // Alt and a key: nothing of ours
        return LineKey::Edited;
    }
    // Digits keep the sequence open until it is 8 bytes long; any other byte ends it. Example: ESC
    // [ 3 ~ gives seq "3~", which deletes the byte under the cursor. Unknown endings are dropped
    // and still count as Edited.
    if (ch >= '0' && ch <= '9' && e.esc.size() < 8) return LineKey::Pending;
    std::string seq = e.esc.substr(2);
    e.esc.clear();
    if (seq == "A") Recall(e, -1);
    else if (seq == "B") Recall(e, 1);
    else if (seq == "C" && e.cursor < e.text.size()) e.cursor++;
    else if (seq == "D" && e.cursor > 0) e.cursor--;
    else if (seq == "H" || seq == "1~" || seq == "7~") e.cursor = 0;
    else if (seq == "F" || seq == "4~" || seq == "8~") e.cursor = e.text.size();
    else if (seq == "3~" && e.cursor < e.text.size()) e.text.erase(e.cursor, 1);
    return LineKey::Edited;
}

std::string HomeDir() {
    // With HOME unset the result is empty, so "~/x" is looked up as "/x".
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

}  // namespace

void LineEditStart(LineEdit& e, const std::string& text, std::vector<std::string>* history) {
    // Resetting the whole struct also clears any half-received escape sequence from an earlier
    // prompt.
    e = LineEdit{};
    e.text = text;
    e.cursor = text.size();
    e.history = history;
    // Starting at the history size puts the offered text in the typed-line slot, so the first Up
    // saves it.
    e.recall = history ? history->size() : 0;
}

LineKey LineEditKey(LineEdit& e, char ch) {
    // While a sequence is open, every byte goes to Escape, including Enter and control keys.
    if (!e.esc.empty()) return Escape(e, ch);
    switch (ch) {
    case '\r':
    case '\n':
        // An empty answer, or one equal to the newest entry, is not added, so repeats do not pile
        // up.
        if (e.history && !e.text.empty() && (e.history->empty() || e.history->back() != e.text))
            e.history->push_back(e.text);
        return LineKey::Done;
    case kCtrlBracket:
    case 0x03: return LineKey::Cancelled;
    case 0x1B: e.esc = "\x1b"; return LineKey::Pending;
    case '\t': return LineKey::Complete;
    case 0x7F:
    case '\b':
        if (e.cursor > 0) e.text.erase(--e.cursor, 1);
        return LineKey::Edited;
    case 0x04:
        if (e.cursor < e.text.size()) e.text.erase(e.cursor, 1);
        return LineKey::Edited;
    case 0x01: e.cursor = 0; return LineKey::Edited;
    case 0x05: e.cursor = e.text.size(); return LineKey::Edited;
    case 0x02: if (e.cursor > 0) e.cursor--; return LineKey::Edited;
    case 0x06: if (e.cursor < e.text.size()) e.cursor++; return LineKey::Edited;
    case 0x15: e.text.erase(0, e.cursor); e.cursor = 0; return LineKey::Edited;
    case 0x0B: e.text.erase(e.cursor); return LineKey::Edited;
    case 0x17: DeleteWordBack(e); return LineKey::Edited;
    case 0x10: Recall(e, -1); return LineKey::Edited;   // Ctrl-P
    case 0x0E: Recall(e, 1); return LineKey::Edited;    // Ctrl-N
    default:
        // Other control bytes are ignored; bytes of 0x80 and above are inserted one at a time.
        if (static_cast<unsigned char>(ch) >= ' ') Insert(e, ch);
        return LineKey::Edited;
    }
}

bool LineEditLoneEscape(const LineEdit& e) { return e.esc == "\x1b"; }

std::vector<std::string> LineEditComplete(LineEdit& e) {
    // The word starts after the last blank before the cursor, or at 0. Example: "cat src/ma" with
    // the cursor at 10 gives start 4 and word "src/ma", split into dirPart "src/" and base "ma".
    size_t start = e.text.rfind(' ', e.cursor ? e.cursor - 1 : 0);
    start = start == std::string::npos || start >= e.cursor ? 0 : start + 1;
    const std::string word = e.text.substr(start, e.cursor - start);
    size_t slash = word.rfind('/');
    std::string dirPart = slash == std::string::npos ? "" : word.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? word : word.substr(slash + 1);
    std::string dir = dirPart.empty() ? "." : dirPart;
    // The tilde is expanded only for reading the directory; the line keeps "~/" as typed.
    if (dir.compare(0, 2, "~/") == 0) dir = HomeDir() + dir.substr(1);
    std::vector<std::string> matches;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* ent = readdir(d)) {
            std::string n = ent->d_name;
            if (n == "." || n == "..") continue;
            // Dot entries are offered only when the typed base itself starts with a dot.
            if (n[0] == '.' && (base.empty() || base[0] != '.')) continue;
            if (n.compare(0, base.size(), base) == 0) matches.push_back(n);
        }
        closedir(d);
    }
    if (matches.empty()) return {};
    std::sort(matches.begin(), matches.end());
    // Shrinks common to the prefix shared by every match. Example: "main.c" and "make" leave "ma".
    std::string common = matches[0];
    for (const auto& m : matches) {
        size_t k = 0;
        while (k < common.size() && k < m.size() && common[k] == m[k]) k++;
        common.resize(k);
    }
    if (matches.size() == 1) {
        struct stat st {};
        // A single match that is a directory gets a trailing slash, so the next Tab goes into it.
        if (stat((dir + "/" + common).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) common += '/';
    }
    // With no match the function has already returned, so the line is left as typed.
    e.text.replace(start, e.cursor - start, dirPart + common);
    e.cursor = start + dirPart.size() + common.size();
    if (matches.size() == 1) return {};
    return matches;
}

std::string LineEditRender(const LineEdit& e, const std::string& prompt) {
    // Returns to column 0 and clears the line, then moves left by the bytes after the cursor. The
    // count is in bytes, not display columns.
    std::string out = "\r\x1b[K" + prompt + e.text;
    if (e.cursor < e.text.size()) out += "\x1b[" + std::to_string(e.text.size() - e.cursor) + "D";
    return out;
}
