/*
 * Parses FTP control lines and PORT arguments, resolves client path names against a root and a
 * working directory, and gives the fixed reply texts. Path work splits names into components,
 * applies "." and ".." with Walk against a lower limit, and joins the result. So no resolved path
 * contains ".." or an empty component. No function here keeps state.
 */
#include "servers/ftp_proto.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace {

struct Reply {
    int code;
    const char* text;
};
const Reply kReplies[] = {
    {125, "Data conn already open; transfer starting"},
    {150, "File status okay; opening data connection"},
    {200, "Okay"},
    {213, "File status"},
    {215, "UNIX Type: L8"},
    {220, "FTP server ready"},
    {221, "Goodbye"},
    {226, "Transaction succeeded, closing data conn"},
    {230, "User logged in"},
    {250, "Requested file action ok, completed"},
    {257, "\"/\" is current directory."},
    {331, "Password required"},
    {421, "Server busy, try later"},
    {425, "Can't open data connection"},
    {426, "Transaction aborted, closing data conn"},
    {451, "Action aborted, local error in processing"},
    {452, "Insufficient storage space"},
    {500, "Syntax error, command unrecognized"},
    {501, "Syntax error in parameter or argument"},
    {502, "Command not implemented"},
    {504, "Command not implemented for parameter"},
    {530, "Not logged in"},
    {550, "File not found"},
};

// Empty components are dropped: "//a//b/" gives {a, b}, and "" or "/" gives none.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Strips trailing slashes but keeps a lone "/".
std::string Trimmed(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Applies name's components to base; false when ".." would climb above floor
// components of base.
bool Walk(std::vector<std::string>& base, size_t floor, const std::vector<std::string>& name) {
    for (const std::string& c : name) {
        if (c == ".") continue;
        if (c == "..") {
            // With base {srv, ftp, a} and floor 2, "../.." pops a, then finds size 2 <= 2 and
            // fails.
            if (base.size() <= floor) return false;
            base.pop_back();
            continue;
        }
        base.push_back(c);
    }
    return true;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

}  // namespace

FtpCommand FtpParseCommand(const std::string& line) {
    FtpCommand c;
    const size_t blank = line.find(' ');
    // The verb is at most four characters, upper-cased, and the argument is everything after the
    // first blank: "retr a b" gives RETR and "a b". A line with no blank gives an empty argument.
    c.verb = line.substr(0, std::min<size_t>(blank, 4));
    for (char& ch : c.verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (blank != std::string::npos) c.arg = line.substr(blank + 1);
    return c;
}

bool FtpLooksLikeHttp(const std::string& line) {
    const size_t sp = line.find(' ');
    // True for an all-capital first word and a line ending, after that word, in " HTTP/" and at
    // least one digit or dot: "GET / HTTP/1.1" passes, but "GET / HTTP/" and "GET HTTP/1.0" do
    // not.
    if (sp == 0 || sp == std::string::npos) return false;
    for (size_t i = 0; i < sp; ++i)
        if (!std::isupper(static_cast<unsigned char>(line[i]))) return false;
    const size_t v = line.rfind(" HTTP/");
    if (v == std::string::npos || v <= sp || v + 7 > line.size()) return false;
    for (size_t i = v + 6; i < line.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(line[i])) && line[i] != '.') return false;
    return true;
}

std::optional<FtpHostPort> FtpParsePort(const std::string& arg) {
    unsigned v[6];
    int used = 0;
    // %n must reach the end of arg, so trailing text fails. "192,168,1,5,4,1" gives port 4*256+1 =
    // 1025, with the address bytes stored in the order given.
    if (std::sscanf(arg.c_str(), "%3u,%3u,%3u,%3u,%3u,%3u%n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &used) != 6 ||
        static_cast<size_t>(used) != arg.size())
        return std::nullopt;
    for (unsigned x : v)
        if (x > 255) return std::nullopt;
    FtpHostPort hp;
    auto* b = reinterpret_cast<uint8_t*>(&hp.addr);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v[i]);
    hp.port = static_cast<uint16_t>(v[4] << 8 | v[5]);
    return hp;
}

std::optional<std::string> FtpResolve(const std::string& root, const std::string& cwd, const std::string& name,
                                      bool relativeOnly) {
    std::string n = name;
    for (char& c : n) {
        auto u = static_cast<unsigned char>(c);
        // Any control character rejects the name.
        if (u < 0x20 || u == 0x7f) return std::nullopt;
        if (c == '\\') c = '/';
    }
    std::vector<std::string> rootParts = Components(root);
    if (!n.empty() && n[0] == '/') {
        // Without relativeOnly, an absolute name resolves from the filesystem root, and ".."
        // cannot climb above it.
        if (!relativeOnly) {
            std::vector<std::string> parts;
            if (!Walk(parts, 0, Components(n))) return std::nullopt;
            return Join(parts);
        }
        // With relative paths only, "/" is the top of the tree.
        std::vector<std::string> parts = rootParts;
        if (!Walk(parts, rootParts.size(), Components(n))) return std::nullopt;
        return Join(parts);
    }
    std::vector<std::string> parts = Components(cwd);
    // A relative name never climbs above the start directory; with relative
    // paths off the session may have moved elsewhere by an absolute name,
    // and then it may not climb above that directory.
    const bool belowRoot =
        parts.size() >= rootParts.size() && std::equal(rootParts.begin(), rootParts.end(), parts.begin());
    if (!Walk(parts, belowRoot ? rootParts.size() : parts.size(), Components(n))) return std::nullopt;
    return Join(parts);
}

std::string FtpShownDir(const std::string& root, const std::string& cwd) {
    const std::string r = Trimmed(root), c = Trimmed(cwd);
    if (c == r) return "/";
    // With root "/srv/ftp", "/srv/ftp/pub" is shown as "/pub", but "/srv/ftpx" fails the '/' check
    // and is shown in full.
    if (c.compare(0, r.size(), r) == 0 && (r == "/" || c[r.size()] == '/')) return r == "/" ? c : c.substr(r.size());
    return c;
}

const char* FtpReplyText(int code) {
    for (const Reply& r : kReplies)
        if (r.code == code) return r.text;
    return nullptr;
}
