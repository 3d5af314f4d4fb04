// Plot rules: which numbers of a received line become samples, and under
// which series names. Everything here is a pure function of its arguments, so
// tests and the fuzz target feed lines straight in.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// A line longer than this gives no samples (the line assembler drops it too).
constexpr size_t kPlotMaxLine = 1024;
// At most this many samples come from one line, whatever the rule.
constexpr size_t kPlotMaxPerLine = 16;
// A series name is at most this many characters.
constexpr size_t kPlotMaxName = 32;

enum class PlotKind { Regex, Pairs, Columns };

struct PlotRegex;   // the compiled expression; regex_t lives in the .cpp

struct PlotRule {
    std::string name;    // the rule's name; also the stem of numbered series
    PlotKind kind = PlotKind::Pairs;
    std::string arg;     // the expression as written, or the column tag
    std::vector<std::string> groupNames;   // per group (1-based at [i-1]); "" unnamed
    std::shared_ptr<PlotRegex> re;
    std::string literal;   // text every match of re contains ("" unknown)
    std::vector<std::string> columnNames;   // columns: "NAME.1" .. made once
};

struct PlotValue {
    std::string series;
    double value;
};

// "NAME re EXPR", "NAME pairs" or "NAME columns [TAG]" to a rule. On a fault
// returns 0 and puts the reason in err.
int PlotRuleParse(const std::string& text, PlotRule& rule, std::string& err);
// The rule as PlotRuleParse reads it.
std::string PlotRuleText(const PlotRule& rule);

// The samples one line gives under a rule (the line without its end). Lines
// longer than kPlotMaxLine give none.
std::vector<PlotValue> PlotLineSamples(const PlotRule& rule, const char* line, size_t len);
// The same for a line already cut at its first NUL and without its end.
std::vector<PlotValue> PlotLineSamples(const PlotRule& rule, const std::string& line);

// A number as the plot reads it: C-locale decimal (point, optional sign and
// exponent), optionally followed by a unit of letters, '%' or '/'. NaN,
// infinities and out-of-range values are refused. 1 when taken.
int PlotParseNumber(const char* s, size_t len, double& out);

// Rewrites "(?<name>...)" groups to plain ERE groups, collecting the names by
// group number. 0 with err on an unsupported or malformed group.
int PlotRewriteNamedGroups(const std::string& in, std::string& out, std::vector<std::string>& names,
                           std::string& err);
