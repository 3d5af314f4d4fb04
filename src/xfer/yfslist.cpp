/*
 * Turns a listing's text into backup entries, or refuses it whole at the first line that is too
 * long, holds a control character, or names an empty, absolute, "." or ".." path. Each accepted
 * line keeps its whole text, its name up to the first comma, and a host name with every "/" made
 * "%".
 */
#include "xfer/yfslist.h"

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Why a line cannot be backed up, or null when it can.
const char* LineFault(const std::string& line) {
    if (line.size() > kYfsLineMax) return "line too long";
    for (unsigned char c : line)
        if (IsControl(c)) return "control character";
    std::string name = YfsRemoteName(line);
    if (name.empty()) return "empty name";
    if (name[0] == '/') return "absolute name";
    size_t start = 0;
    // Using <= checks the step after the last "/", so "a/.." is refused on its ".." step; empty
    // steps as in "a//b" pass.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string step = name.substr(start, end - start);
        if (step == "." || step == "..") return "'.' or '..' in the name";
        start = end + 1;
    }
    return nullptr;
}

std::string Printable(const std::string& line) {
    // One character past the limit is kept, so an over-long line shows that it runs over.
    std::string out = line.substr(0, kYfsLineMax + 1);
    for (char& c : out)
        if (IsControl(static_cast<unsigned char>(c))) c = '?';
    return out;
}

}  // namespace

std::vector<std::string> YfsListLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // A "\r" goes only before a "\n"; text ending in "\n" adds no empty last line, since the
        // loop stops at its end.
        if (end < text.size() && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

std::string YfsRemoteName(const std::string& line) { return line.substr(0, line.find(',')); }

YfsList YfsListParse(const std::string& text) {
    YfsList list;
    std::vector<std::string> lines = YfsListLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (const char* fault = LineFault(line)) {
            // A refused listing holds no entries, so no file of it is backed up.
            list.entries.clear();
            list.badLine = static_cast<int>(i + 1);
            list.badText = Printable(line);
            list.reason = fault;
            return list;
        }
        YfsEntry e{YfsRemoteName(line), line, line};
        for (char& c : e.local)
            if (c == '/') c = '%';
        list.entries.push_back(std::move(e));
    }
    list.ok = true;
    return list;
}

std::optional<std::string> YfsBackupDir(const std::string& listPath) {
    size_t slash = listPath.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    // A list file needs a name after its directory.
    if (slash + 1 == listPath.size()) return std::nullopt;
    // "/a/list" gives "/a", "/list" gives "/", and "dir/" or "list" give nullopt.
    return slash == 0 ? std::string("/") : listPath.substr(0, slash);
}
