/*
 * Turns received text lines into named numeric samples under three kinds of rule: a POSIX-style
 * regular expression, key=value pairs, or comma/tab columns. PlotRuleParse checks a rule's text
 * once, rewriting named groups, capping length and repeat counts, and caching a leading literal
 * and the column names. PlotLineSamples then sends each line to the matcher for the rule's kind.
 * Every matcher reads numbers through PlotParseNumber and gives at most kPlotMaxPerLine values.
 * Apart from the compiled expression, which rules share through a shared_ptr, no state outlives a
 * call.
 */
#include "console/plotrule.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

// Leftmost-longest over bytes, as a POSIX extended expression matches in the
// C locale; RE2 does it in time linear in the line, a few times faster than
// regexec, so the plot keeps up with a flood.
struct PlotRegex {
    // A bad expression does not throw: re.ok() turns false, and the parse and match code both
    // check it.
    explicit PlotRegex(const std::string& ere) : re(ere, Options()) {}
    // Latin-1 makes each byte one character, and with error logging off a compile fault reaches
    // the user only through error().
    static RE2::Options Options() {
        RE2::Options o;
        o.set_posix_syntax(true);
        o.set_longest_match(true);
        o.set_encoding(RE2::Options::EncodingLatin1);
        o.set_log_errors(false);
        return o;
    }
    RE2 re;
};

namespace {

// The expression is the user's, but a short one with small repeat counts
// keeps regcomp's work small.
constexpr size_t kMaxExpr = 256;
constexpr int kMaxRepeat = 100;

bool KeyStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool KeyChar(char c) { return KeyStart(c) || (c >= '0' && c <= '9') || c == '.'; }
bool Blank(char c) { return c == ' ' || c == '\t'; }
bool UnitChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '%' || c == '/'; }

// Only spaces and tabs are trimmed; a CR or LF stays.
std::string Trim(std::string s) {
    size_t a = 0, b = s.size();
    while (a < b && Blank(s[a])) ++a;
    while (b > a && Blank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// A name starts with a letter or '_' and may go on with digits and dots, so "temp.1" is taken and
// "1x" is refused.
bool ValidName(const std::string& n) {
    if (n.empty() || n.size() > kPlotMaxName || !KeyStart(n[0])) return false;
    for (char c : n)
        if (!KeyChar(c)) return false;
    return true;
}

// Skips a bracket expression starting at in[i] == '['; returns the index
// after its closing ']', or npos when it never closes.
size_t SkipBracket(const std::string& in, size_t i) {
    ++i;
    if (i < in.size() && in[i] == '^') ++i;
    // For "[]a]" the ']' after '[' is skipped as a literal, then 'a', and the final ']' closes it,
    // so the result is 4.
    if (i < in.size() && in[i] == ']') ++i;   // a leading ']' is literal
    while (i < in.size()) {
        // Inside a bracket, "[:digit:]" and similar end at their own ":]", so their ']' does not
        // close the outer bracket.
        if (in[i] == '[' && i + 1 < in.size() && (in[i + 1] == ':' || in[i + 1] == '.' || in[i + 1] == '=')) {
            const char close[3] = {in[i + 1], ']', 0};
            size_t e = in.find(close, i + 2);
            if (e == std::string::npos) return std::string::npos;
            i = e + 2;
        } else if (in[i] == ']') {
            return i + 1;
        } else {
            ++i;
        }
    }
    return std::string::npos;
}

// A "{m}" / "{m,n}" repeat: refuses counts above kMaxRepeat.
bool RepeatOk(const std::string& in, size_t i) {
    // Each bound is counted alone, because a comma resets the count: "{5,200}" reaches 200 and is
    // refused, while "{5,99}" passes.
    int n = 0;
    for (++i; i < in.size() && in[i] != '}'; ++i) {
        if (in[i] == ',') n = 0;
        else if (in[i] >= '0' && in[i] <= '9') n = n * 10 + (in[i] - '0');
        if (n > kMaxRepeat) return false;
    }
    return true;
}

// On entry i is just after "?<"; on success it is left just after the '>'. A bad name is cut to
// kPlotMaxName in the message.
int ReadGroupName(const std::string& in, size_t& i, std::string& name, std::string& err) {
    size_t end = in.find('>', i);
    if (end == std::string::npos) {
        err = "unterminated group name";
        return 0;
    }
    name = in.substr(i, end - i);
    if (!ValidName(name)) {
        err = "bad group name '" + name.substr(0, kPlotMaxName) + "'";
        return 0;
    }
    i = end + 1;
    return 1;
}

// Values beyond kPlotMaxPerLine are dropped without notice.
void Add(std::vector<PlotValue>& out, std::string series, double v) {
    if (out.size() < kPlotMaxPerLine) out.push_back({std::move(series), v});
}

// The plain text an expression begins with, which every match contains: a
// cheap test that spares the matcher most lines. "" when the expression has an
// alternative anywhere (the text would not be needed then).
std::string LeadingLiteral(const std::string& ere) {
    if (ere.find('|') != std::string::npos) return "";
    size_t i = 0;
    while (i < ere.size() && !std::strchr(".[]()*+?{}|^$\\", ere[i])) ++i;
    // A quantifier after the run makes its last character optional.
    if (i < ere.size() && i > 0 && std::strchr("*?{", ere[i])) --i;
    // Examples: "t=([0-9]+)" gives "t=", "abc*x" gives "ab" because the 'c' may be absent, and
    // "\d" gives "".
    return ere.substr(0, i);
}

std::vector<PlotValue> RegexSamples(const PlotRule& r, const std::string& line) {
    std::vector<PlotValue> out;
    if (!r.re || !r.re->re.ok()) return out;
    // The substring test costs less than running RE2 on a line that cannot match.
    if (!r.literal.empty() && line.find(r.literal) == std::string::npos) return out;
    re2::StringPiece m[kPlotMaxPerLine + 1];
    // The rewrite allows at most kPlotMaxPerLine groups, so groups+1 entries always fit in m; m[0]
    // holds the whole match.
    const size_t groups = std::min(r.groupNames.size(), static_cast<size_t>(r.re->re.NumberOfCapturingGroups()));
    if (!r.re->re.Match(line, 0, line.size(), RE2::UNANCHORED, m, static_cast<int>(groups + 1))) return out;
    for (size_t g = 1; g <= groups; ++g) {
        // A group in a branch that did not take part has null data and gives no sample.
        if (m[g].data() == nullptr) continue;
        double v;
        if (!PlotParseNumber(m[g].data(), m[g].size(), v)) continue;
        std::string series = r.groupNames[g - 1];
        // A named group uses its name. A lone unnamed group uses the rule's name. Otherwise the
        // series is "NAME.g", so group 2 of rule "v" gives "v.2".
        if (series.empty()) series = groups == 1 ? r.name : r.name + "." + std::to_string(g);
        Add(out, series, v);
    }
    return out;
}

std::vector<PlotValue> PairSamples(const std::string& line) {
    std::vector<PlotValue> out;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n && out.size() < kPlotMaxPerLine) {
        // A key must begin where no key character comes before it, so the tail of a longer word
        // never starts a key of its own.
        if (!KeyStart(line[i]) || (i > 0 && KeyChar(line[i - 1]))) {
            ++i;
            continue;
        }
        size_t k = i;
        while (k < n && KeyChar(line[k])) ++k;
        const size_t keyStart = i, keyLen = k - i;
        i = k;
        // The separator must follow the key directly: "temp=21.5C, hum: 40%" gives temp 21.5 and
        // hum 40, but "hum :40" gives nothing.
        if (k >= n || (line[k] != '=' && line[k] != ':') || keyLen > kPlotMaxName) continue;
        size_t v = k + 1;
        while (v < n && Blank(line[v])) ++v;
        size_t e = v;
        while (e < n && !Blank(line[e]) && line[e] != ',' && line[e] != ';') ++e;
        double value;
        if (e > v && PlotParseNumber(line.data() + v, e - v, value)) Add(out, line.substr(keyStart, keyLen), value);
        // The scan resumes after the value text even when it did not parse as a number.
        i = e;
    }
    return out;
}

bool NumberStart(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

// The text after the column tag, or npos when the line does not carry it.
size_t ColumnsStart(const std::string& tag, const std::string& line) {
    size_t i = 0;
    while (i < line.size() && Blank(line[i])) ++i;
    if (!tag.empty()) {
        if (line.compare(i, tag.size(), tag) != 0) return std::string::npos;
        i += tag.size();
    } else if (i < line.size() && !NumberStart(line[i])) {
        while (i < line.size() && !Blank(line[i]) && line[i] != ':' && line[i] != ',') ++i;
    } else {
        return i;
    }
    if (i < line.size() && line[i] == ':') ++i;
    else if (i < line.size() && !Blank(line[i])) return std::string::npos;   // tag is a word's start
    // The blanks after the tag separate it, even a tab.
    while (i < line.size() && Blank(line[i])) ++i;
    return i;
}

std::vector<PlotValue> ColumnSamples(const PlotRule& r, const std::string& line) {
    std::vector<PlotValue> out;
    size_t i = ColumnsStart(r.arg, line);
    if (i == std::string::npos) return out;
    // Columns past the sixteenth are ignored. The names were built once at parse time, so no
    // string is built per line.
    for (size_t col = 1; col <= kPlotMaxPerLine; ++col) {
        size_t e = line.find_first_of(",\t", i);
        if (e == std::string::npos) e = line.size();
        double v;
        // Prose with a comma is not a row of numbers: every column must read.
        if (!PlotParseNumber(line.data() + i, e - i, v)) return {};
        // For "1.5,2\t3" the samples are NAME.1=1.5, NAME.2=2 and NAME.3=3.
        out.push_back({r.columnNames[col - 1], v});
        if (e >= line.size()) break;
        i = e + 1;
    }
    return out;
}

}  // namespace

// from_chars takes no leading '+', so one '+' is stripped here by hand, and "+-3" or "++3" are
// refused. In "12.5mV" the number is 12.5 and "mV" is its unit.
int PlotParseNumber(const char* s, size_t len, double& out) {
    const char* p = s;
    const char* end = s + len;
    while (p < end && Blank(*p)) ++p;
    while (end > p && (Blank(end[-1]) || end[-1] == '\r')) --end;
    const bool plus = p < end && *p == '+';
    if (plus) ++p;
    // A sign or digit first also keeps "inf" and "nan" out.
    if (p == end || !NumberStart(*p) || *p == '+' || (plus && *p == '-')) return 0;
    double v = 0;
    auto r = std::from_chars(p, end, v, std::chars_format::general);
    // An overflowing value makes from_chars report result_out_of_range, so it is refused here
    // along with non-finite results.
    if (r.ec != std::errc() || !std::isfinite(v)) return 0;
    size_t unit = static_cast<size_t>(end - r.ptr);
    // A unit longer than 8 characters is treated as a word, not a unit, and refuses the whole
    // value.
    if (unit > 8) return 0;
    for (const char* u = r.ptr; u < end; ++u)
        if (!UnitChar(*u)) return 0;
    out = v;
    return 1;
}

// Each '(' outside brackets and escapes counts as one group, in order: "t=(?<temp>[0-9]+) (x)"
// becomes "t=([0-9]+) (x)" with names {"temp",""}.
int PlotRewriteNamedGroups(const std::string& in, std::string& out, std::vector<std::string>& names,
                           std::string& err) {
    out.clear();
    names.clear();
    if (in.size() > kMaxExpr) {
        err = "expression longer than " + std::to_string(kMaxExpr) + " characters";
        return 0;
    }
    for (size_t i = 0; i < in.size();) {
        const char c = in[i];
        // An escape is copied as a pair, so "\(" or "\[" is neither a group nor a bracket.
        if (c == '\\' && i + 1 < in.size()) {
            out.append(in, i, 2);
            i += 2;
        } else if (c == '[') {
            size_t e = SkipBracket(in, i);
            if (e == std::string::npos) {
                err = "unterminated [";
                return 0;
            }
            out.append(in, i, e - i);
            i = e;
        } else if (c == '{' && !RepeatOk(in, i)) {
            err = "repeat count above " + std::to_string(kMaxRepeat);
            return 0;
        } else if (c == '(') {
            std::string name;
            ++i;
            if (in.compare(i, 2, "?<") == 0) {
                i += 2;
                if (!ReadGroupName(in, i, name, err)) return 0;
                for (auto& n : names)
                    if (n == name) {
                        err = "group name '" + name + "' used twice";
                        return 0;
                    }
            } else if (i < in.size() && in[i] == '?') {
                err = "unsupported group \"(?\"";
                return 0;
            }
            // The cap keeps the group count within the match array used by RegexSamples.
            if (names.size() >= kPlotMaxPerLine) {
                err = "more than " + std::to_string(kPlotMaxPerLine) + " groups";
                return 0;
            }
            names.push_back(name);
            out += '(';
        } else {
            out += c;
            ++i;
        }
    }
    return 1;
}

// The rule is built in a local and moved out only on success, so the caller's rule is left as it
// was on any fault. "pairs" takes no argument, and the "columns" tag is at most kPlotMaxName
// characters.
int PlotRuleParse(const std::string& text, PlotRule& rule, std::string& err) {
    std::string t = Trim(text);
    size_t a = t.find_first_of(" \t");
    PlotRule r;
    r.name = t.substr(0, a);
    if (!ValidName(r.name)) {
        err = "bad rule name '" + r.name.substr(0, kPlotMaxName) + "'";
        return 0;
    }
    std::string rest = a == std::string::npos ? "" : Trim(t.substr(a));
    size_t b = rest.find_first_of(" \t");
    std::string kind = rest.substr(0, b);
    r.arg = b == std::string::npos ? "" : Trim(rest.substr(b));
    if (kind == "pairs" && r.arg.empty()) {
        r.kind = PlotKind::Pairs;
    } else if (kind == "columns" && r.arg.size() <= kPlotMaxName) {
        r.kind = PlotKind::Columns;
        for (size_t col = 1; col <= kPlotMaxPerLine; ++col) r.columnNames.push_back(r.name + "." + std::to_string(col));
    } else if (kind == "re" && !r.arg.empty()) {
        r.kind = PlotKind::Regex;
        std::string ere;
        if (!PlotRewriteNamedGroups(r.arg, ere, r.groupNames, err)) return 0;
        // With no group there would be nothing to plot.
        if (r.groupNames.empty()) {
            err = "expression has no group";
            return 0;
        }
        r.re = std::make_shared<PlotRegex>(ere);
        if (!r.re->re.ok()) {
            err = r.re->re.error();
            return 0;
        }
        // The literal is taken from the rewritten expression, since that is what RE2 matches.
        r.literal = LeadingLiteral(ere);
    } else {
        err = "expected 'NAME re EXPR', 'NAME pairs' or 'NAME columns [TAG]'";
        return 0;
    }
    rule = std::move(r);
    return 1;
}

std::string PlotRuleText(const PlotRule& rule) {
    switch (rule.kind) {
    // The arg is the text as written, named groups included, so parsing this again gives the same
    // rule.
    case PlotKind::Regex: return rule.name + " re " + rule.arg;
    case PlotKind::Pairs: return rule.name + " pairs";
    case PlotKind::Columns: return rule.name + " columns" + (rule.arg.empty() ? "" : " " + rule.arg);
    }
    return rule.name;
}

std::vector<PlotValue> PlotLineSamples(const PlotRule& rule, const char* line, size_t len) {
    // The length is checked before the NUL cut, so an overlong buffer gives nothing even when its
    // text ends early.
    if (len > kPlotMaxLine) return {};
    // An embedded NUL ends the line there, as in the line assembler.
    std::string s(line, strnlen(line, len));
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return PlotLineSamples(rule, s);
}

std::vector<PlotValue> PlotLineSamples(const PlotRule& rule, const std::string& s) {
    if (s.size() > kPlotMaxLine) return {};
    switch (rule.kind) {
    case PlotKind::Regex: return RegexSamples(rule, s);
    case PlotKind::Pairs: return PairSamples(s);
    case PlotKind::Columns: return ColumnSamples(rule, s);
    }
    return {};
}
