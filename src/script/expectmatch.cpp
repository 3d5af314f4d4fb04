/*
 * Compiles EXPECT patterns and finds the earliest match among them in received text. ExpectCompile
 * pairs each pattern with an ExpectCompiled entry at the same index, and a literal pattern's entry
 * holds no regular expression. ExpectFind runs every pattern over the text and keeps the hit with
 * the lowest start.
 */
#include "script/expectmatch.h"

#include <regex.h>

#include <algorithm>
#include <cctype>

struct ExpectCompiled {
    regex_t re{};
    // Set only after regcomp succeeded, so the destructor frees only a compiled expression.
    bool ready = false;
    size_t groups = 0;
    ~ExpectCompiled() {
        if (ready) regfree(&re);
    }
};

namespace {

constexpr size_t kMaxGroups = 10;   // the whole match and nine groups

bool SameChar(char a, char b, bool icase) {
    if (!icase) return a == b;
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

std::optional<ExpectHit> FindLiteral(const ExpectPattern& p, const std::string& text) {
    if (p.text.empty()) return std::nullopt;
    auto it = std::search(text.begin(), text.end(), p.text.begin(), p.text.end(),
                          [&](char a, char b) { return SameChar(a, b, p.icase); });
    if (it == text.end()) return std::nullopt;
    ExpectHit h;
    h.start = static_cast<size_t>(it - text.begin());
    h.end = h.start + p.text.size();
    h.groups.emplace_back(text.substr(h.start, p.text.size()));
    return h;
}

std::optional<ExpectHit> FindRegex(const ExpectCompiled& c, const std::string& text) {
    // Boards end lines with CR LF: the regular expression sees each CR as a
    // line end too (same length, so the offsets hold for the original).
    std::string lines = text;
    std::replace(lines.begin(), lines.end(), '\r', '\n');
    regmatch_t m[kMaxGroups];
    // With REG_STARTEND, m[0] gives the range to search, so it has to be set before regexec.
    m[0].rm_so = 0;
    m[0].rm_eo = static_cast<regoff_t>(lines.size());
    // REG_STARTEND: the text's own length, so NUL bytes do not end it.
    if (regexec(&c.re, lines.c_str(), kMaxGroups, m, REG_STARTEND) != 0) return std::nullopt;
    ExpectHit h;
    h.start = static_cast<size_t>(m[0].rm_so);
    h.end = static_cast<size_t>(m[0].rm_eo);
    // One entry per group up to re_nsub, capped at kMaxGroups; an unmatched group has rm_so of -1.
    // Group text is taken from the unmodified text, so a CR inside a group is kept.
    for (size_t g = 0; g <= c.groups && g < kMaxGroups; g++) {
        if (m[g].rm_so < 0) h.groups.emplace_back(std::nullopt);
        else h.groups.emplace_back(text.substr(static_cast<size_t>(m[g].rm_so),
                                               static_cast<size_t>(m[g].rm_eo - m[g].rm_so)));
    }
    return h;
}

}  // namespace

std::string ExpectCompile(const std::vector<ExpectPattern>& patterns, ExpectSet& set) {
    set.patterns = patterns;
    set.compiled.clear();
    for (const auto& p : patterns) {
        auto c = std::make_shared<ExpectCompiled>();
        if (p.regex) {
            int flags = REG_EXTENDED | REG_NEWLINE | (p.icase ? REG_ICASE : 0);
            int rc = regcomp(&c->re, p.text.c_str(), flags);
            if (rc != 0) {
                char msg[129];
                // The library's message is cut to 128 characters.
                regerror(rc, &c->re, msg, sizeof msg);
                // On an error, compiled is emptied while patterns stay, so ExpectFind on this set
                // finds nothing.
                set.compiled.clear();
                return std::string("regcomp: ") + msg;
            }
            c->ready = true;
            c->groups = c->re.re_nsub;
        }
        // A literal pattern also gets an entry, which never becomes ready, so the indices of
        // compiled and patterns stay aligned.
        set.compiled.push_back(c);
    }
    return "";
}

std::optional<ExpectHit> ExpectFind(const ExpectSet& set, const std::string& text) {
    std::optional<ExpectHit> best;
    for (size_t i = 0; i < set.patterns.size() && i < set.compiled.size(); i++) {
        const ExpectPattern& p = set.patterns[i];
        auto hit = p.regex ? FindRegex(*set.compiled[i], text) : FindLiteral(p, text);
        // A later pattern replaces the best hit only when it starts strictly earlier: with "ok"
        // then "o" on "xok", both start at 1 and "ok" stays.
        if (!hit || (best && hit->start >= best->start)) continue;
        hit->index = static_cast<int>(i);
        best = std::move(hit);
    }
    return best;
}
