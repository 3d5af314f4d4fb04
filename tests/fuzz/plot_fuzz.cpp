// libFuzzer target for the plot rules: received lines against a fixed set of
// rules (the lines are the target's bytes), and the named-group rewrite and
// rule reader (the first input line, when the first byte asks for it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/plotrule.h"

namespace {

const std::vector<PlotRule>& FixedRules() {
    static std::vector<PlotRule> rules = [] {
        std::vector<PlotRule> r;
        for (const char* text : {"env pairs", "adc columns", "imu columns IMU", "tag columns ADC:",
                                 "t re temp=(?<temp>-?[0-9.]+)", "two re ([0-9]+)/([0-9]+)[[:space:]]*(x)?",
                                 "ms re loop (?<loop>[^ ]+) ms, (?<idle>[0-9]+)%"}) {
            PlotRule rule;
            std::string err;
            if (PlotRuleParse(text, rule, err)) r.push_back(rule);
        }
        return r;
    }();
    return rules;
}

void Check(const std::vector<PlotValue>& v) {
    // Every sample is a finite number under a bounded name.
    if (v.size() > kPlotMaxPerLine) __builtin_trap();
    for (const auto& s : v)
        if (s.series.empty() || s.series.size() > 2 * kPlotMaxName + 4 || !(s.value == s.value)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t len = size - 1;
    if (data[0] & 1) {
        // The first line is a rule only the rewrite reads (never regcomp: an
        // arbitrary expression is the user's, not the board's).
        std::string line(text, len);
        line = line.substr(0, line.find('\n'));
        std::string out, err;
        std::vector<std::string> names;
        PlotRewriteNamedGroups(line, out, names, err);
        PlotRule rule;
        if (line.find(" re ") == std::string::npos) PlotRuleParse(line, rule, err);
    }
    size_t start = 0;
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && text[i] != '\n') continue;
        for (const auto& r : FixedRules()) Check(PlotLineSamples(r, text + start, i - start));
        start = i + 1;
    }
    return 0;
}
