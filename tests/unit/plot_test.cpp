/*
 * Tests turning rule text and received lines into plot samples, and the live store behind them.
 * PlotRuleParse reads "name kind [argument]", where the kind is pairs, columns or re, and
 * PlotLineSamples applies one rule to one line. The store tests add rules, then hand raw bytes to
 * PlotFeed; a plot thread turns them into points, so each test must call PlotWaitProcessed before
 * reading series. PlotStop in TearDown ends that thread before the program's globals go away.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "config/configrecord.h"
#include "console/plot.h"
#include "console/plotrule.h"

namespace {

// A rejected rule fails the test without stopping it and returns a default PlotRule.
PlotRule Rule(const std::string& text) {
    PlotRule r;
    std::string err;
    EXPECT_EQ(1, PlotRuleParse(text, r, err)) << text << ": " << err;
    return r;
}

// "series=value series=value ..." as the samples read back.
std::string Show(const std::vector<PlotValue>& v) {
    std::ostringstream o;
    // Values print with the stream defaults, so 2.5e-3 appears as 0.0025.
    for (size_t i = 0; i < v.size(); ++i) o << (i ? " " : "") << v[i].series << "=" << v[i].value;
    return o.str();
}

std::string Samples(const std::string& rule, const std::string& line) {
    return Show(PlotLineSamples(Rule(rule), line.data(), line.size()));
}

struct Case {
    const char* rule;
    const char* line;
    const char* want;
};

TEST(PlotRule, LinesGiveTheirSamples) {
    // Series names follow these rules. Pairs use the key. Columns use name.N, counting from 1. A
    // lone numbered group uses the rule name. Several groups use name.N, where N counts every
    // group, named or not (a=30, xy.2=60), even when an earlier alternative did not take part
    // (q.2=3). A bad field in columns ("1,,3") voids the line, and a tag must stand alone ("IMU2"
    // does not match IMU).
    const Case cases[] = {
        // Pairs, both forms, units, signs, exponents.
        {"env pairs", "temp=21.5 hum: 40%", "temp=21.5 hum=40"},
        {"env pairs", "t=-3 v=+2.5e-3V,i=12mA;p=0.5", "t=-3 v=0.0025 i=12 p=0.5"},
        {"env pairs", "[12:34:56] loop: 120us", "loop=120"},
        {"env pairs", "rssi=-71dBm\r", "rssi=-71"},
        // Malformed numbers give nothing for that pair, the rest stays.
        {"env pairs", "a=1.2.3 b=0x1F c=12abc3 d= e=- f=4", "f=4"},
        {"env pairs", "a=nan b=inf c=-inf d=NaN e=1e999 f=+-1 g=7", "g=7"},
        {"env pairs", "Time: 12:34:56", ""},
        // A decimal comma is a separator, whatever the locale.
        {"env pairs", "v=3,14", "v=3"},
        {"env pairs", "no numbers here", ""},
        // Columns: comma or tab, with or without a tag.
        {"adc columns", "1,2,3", "adc.1=1 adc.2=2 adc.3=3"},
        {"adc columns", "ADC: 10, 20 ,30", "adc.1=10 adc.2=20 adc.3=30"},
        {"adc columns", "IMU\t0.1\t-0.2\t9.81", "adc.1=0.1 adc.2=-0.2 adc.3=9.81"},
        {"adc columns", "Booting, please wait", ""},
        {"adc columns", "1,,3", ""},
        {"adc columns", "42", "adc.1=42"},
        {"imu columns IMU", "IMU 1,2", "imu.1=1 imu.2=2"},
        {"imu columns IMU", "IMU:1,2", "imu.1=1 imu.2=2"},
        {"imu columns IMU", "IMU2 1,2", ""},
        {"imu columns IMU", "ADC 1,2", ""},
        // Regular expressions: named groups, numbered groups, no match.
        {"t re temp=(?<temp>-?[0-9.]+)", "sensor temp=-4.25 C", "temp=-4.25"},
        {"t re temp=([0-9.]+)", "temp=4", "t=4"},
        {"xy re ([0-9]+)/([0-9]+)", "frames 30/60", "xy.1=30 xy.2=60"},
        {"xy re (?<a>[0-9]+)/([0-9]+)", "frames 30/60", "a=30 xy.2=60"},
        {"t re temp=(?<temp>[^ ]+)", "temp=hot", ""},
        {"t re temp=(?<temp>[0-9]+)", "pressure=4", ""},
        {"t re ([[:digit:]]+)[(]x[)]", "5(x)", "t=5"},
        // An optional character or an alternative does not hide a match.
        {"q re ab*c([0-9])", "ac5", "q=5"},
        {"q re abc?([0-9])", "ab5", "q=5"},
        {"q re x=([0-9])|y=([0-9])", "y=3", "q.2=3"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, Samples(c.rule, c.line)) << c.rule << " | " << c.line;
}

TEST(PlotRule, OverlongLinesAndManyValuesAreBounded) {
    // The line is longer than kPlotMaxLine, so even its leading v=1 gives nothing.
    std::string line = "v=1 " + std::string(kPlotMaxLine, 'x');
    EXPECT_EQ("", Samples("env pairs", line));
    std::string many;
    for (int i = 0; i < 40; ++i) many += "k" + std::to_string(i) + "=" + std::to_string(i) + " ";
    EXPECT_EQ(kPlotMaxPerLine, PlotLineSamples(Rule("env pairs"), many.data(), many.size()).size());
    std::string cols;
    for (int i = 0; i < 40; ++i) cols += std::to_string(i) + ",";
    // The size minus one drops the trailing comma, so the last field is not empty. An empty field,
    // as "1,,3" shows, gives nothing for the whole line.
    EXPECT_EQ(kPlotMaxPerLine, PlotLineSamples(Rule("c columns"), cols.data(), cols.size() - 1).size());
}

TEST(PlotRule, NumbersReadTheSameInAnyLocale) {
    const char* was = std::setlocale(LC_ALL, nullptr);
    std::string saved = was ? was : "C";
    // If neither locale is installed, both setlocale calls fail and leave the locale unchanged, so
    // skipping needs no restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    EXPECT_EQ("v=3.5 w=3", Samples("env pairs", "v=3.5 w=3,5"));
    // Runs even when the check above fails, since EXPECT does not return early.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(PlotRule, BadRulesAreRefusedWithAReason) {
    // The rejected forms are: an empty rule, a name starting with a digit, a missing kind, an
    // extra word, an expression without a pattern, an expression without a capture group, a
    // non-capturing group, a bad or repeated group name, unbalanced brackets, an oversized repeat
    // and an unknown kind. Each must also give a reason.
    const char* bad[] = {"", "1x pairs", "env", "env pairs extra", "t re", "t re no-group",
                         "t re (?:x)([0-9])", "t re (?<1a>[0-9])", "t re (?<a>1)(?<a>2)", "t re ([0-9]",
                         "t re [0-9", "t re (a{1000})", "env bars"};
    for (const char* text : bad) {
        PlotRule r;
        std::string err;
        EXPECT_EQ(0, PlotRuleParse(text, r, err)) << text;
        EXPECT_FALSE(err.empty()) << text;
    }
    EXPECT_EQ("t re temp=(?<temp>-?[0-9.]+)", PlotRuleText(Rule("t re temp=(?<temp>-?[0-9.]+)")));
    // Rule text reads back with single spaces, whatever spacing it was written with.
    EXPECT_EQ("c columns ADC:", PlotRuleText(Rule("  c   columns   ADC:")));
}

// An expression takes the longest of the matches that start leftmost, and any
// byte of the line (a Latin-1 micro sign, a stray 0xFF) is one character.
TEST(PlotRule, ExpressionsMatchLeftmostLongestOverBytes) {
    struct Case {
        const char* rule;
        std::string line;
        double value;
    } cases[] = {
        {"t re v=(?<v>[0-9]+|[0-9]+\\.[0-9]+)", "v=3.25", 3.25},
        {"t re (?<t>[0-9]+).s", "took 12\xb5s", 12},
        {"t re x(?<x>.)(?<y>[0-9]+)", "x\xff" "42", 42},
    };
    for (const auto& c : cases) {
        auto v = PlotLineSamples(Rule(c.rule), c.line);
        ASSERT_FALSE(v.empty()) << c.rule;
        // The last sample is the number group.
        EXPECT_EQ(c.value, v.back().value) << c.rule;
    }
}

TEST(PlotRule, NamedGroupsAreCountedOutsideBrackets) {
    std::string out, err;
    std::vector<std::string> names;
    // Parentheses that are escaped or inside brackets, as in \( and [(] and [[:alpha:]()], are not
    // groups. Only "?<a>" is removed. The names list gives "" for the unnamed (b).
    ASSERT_EQ(1, PlotRewriteNamedGroups("\\((?<a>[(]x)[[:alpha:]()]+(b)", out, names, err)) << err;
    EXPECT_EQ("\\(([(]x)[[:alpha:]()]+(b)", out);
    EXPECT_EQ((std::vector<std::string>{"a", ""}), names);
}

// The live store: bytes fed in pieces as a board sends them become points,
// kept in a bounded ring, and export as CSV.
class PlotStore : public ::testing::Test {
protected:
    void SetUp() override {
        PlotDelAllRules();
        PlotClear();
    }
    void TearDown() override {
        PlotDelAllRules();
        PlotClear();
        PlotStop();   // the plot thread ends before the program's globals do
    }
    void Feed(const std::string& s) { PlotFeed(s.data(), s.size()); }
};

TEST_F(PlotStore, SplitLinesBecomePointsInOrder) {
    std::string err;
    ASSERT_EQ(1, PlotAddRule("env pairs", err)) << err;
    ASSERT_EQ(1, PlotAddRule("adc columns IMU", err)) << err;
    // "temp=2" and "1.5" arrive in separate pieces and join into 21.5. The \r and \n of the IMU
    // line are also split across two feeds.
    Feed("temp=2");
    Feed("1.5\r\nIMU 1\t2\r");
    Feed("\ntemp=22\n");
    ASSERT_TRUE(PlotWaitProcessed(5000));
    auto t = PlotSeriesPoints("temp");
    ASSERT_EQ(2u, t.size());
    // PlotSeriesTail works before the ring has filled. n counts the points of each series, from 1
    // upward.
    EXPECT_EQ(22, PlotSeriesTail("temp", 1).at(0).y);   // before the ring is full too
    EXPECT_EQ(21.5, t[0].y);
    EXPECT_EQ(22, t[1].y);
    EXPECT_EQ(2u, t[1].n);
    EXPECT_EQ((std::vector<std::string>{"temp", "adc.1", "adc.2"}), PlotSeriesNames());

    // Deleting a rule succeeds once and then reports 0. The deleted rule's points stay, so temp
    // keeps 2 points while adc.2 gains one.
    ASSERT_EQ(1, PlotDelRule("env"));
    EXPECT_EQ(0, PlotDelRule("env"));
    Feed("temp=5\nIMU 7,8\n");
    ASSERT_TRUE(PlotWaitProcessed(5000));
    EXPECT_EQ(2u, PlotSeriesPoints("temp").size());
    EXPECT_EQ(2u, PlotSeriesPoints("adc.2").size());
    EXPECT_EQ((std::vector<std::string>{"adc columns IMU"}), PlotRuleTexts());
}

TEST_F(PlotStore, AnOverlongLineIsDroppedWholeAndTheNextOneCounts) {
    std::string err;
    ASSERT_EQ(1, PlotAddRule("env pairs", err));
    // The line has no newline yet, so "v=9 tail" continues the same overlong line and is dropped
    // with it. Only the following v=2 gives a point.
    Feed("v=1" + std::string(3000, '5'));
    Feed("v=9 tail\nv=2\n");
    ASSERT_TRUE(PlotWaitProcessed(5000));
    auto v = PlotSeriesPoints("v");
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ(2, v[0].y);
}

TEST_F(PlotStore, TheRingKeepsTheNewestPoints) {
    std::string err;
    ASSERT_EQ(1, PlotAddRule("c columns", err));
    std::string block;
    // Feeds kPlotRingPoints+10 lines in blocks of just over 60000 bytes, waiting after each block
    // so the store has taken it before the next arrives.
    for (size_t i = 1; i <= kPlotRingPoints + 10; ++i) {
        block += std::to_string(i) + "\n";
        if (block.size() > 60000) {
            Feed(block);
            block.clear();
            ASSERT_TRUE(PlotWaitProcessed(5000));
        }
    }
    Feed(block);
    ASSERT_TRUE(PlotWaitProcessed(5000));
    auto p = PlotSeriesPoints("c.1");
    ASSERT_EQ(kPlotRingPoints, p.size());
    // The 10 oldest points are gone, so the ring starts at 11. n keeps counting past the ring
    // size.
    EXPECT_EQ(11, p.front().y);
    EXPECT_EQ(static_cast<double>(kPlotRingPoints + 10), p.back().y);
    EXPECT_EQ(kPlotRingPoints + 10, p.back().n);
    auto tail = PlotSeriesTail("c.1", 3);
    ASSERT_EQ(3u, tail.size());
    EXPECT_EQ(static_cast<double>(kPlotRingPoints + 8), tail.front().y);
    EXPECT_EQ(static_cast<double>(kPlotRingPoints + 10), tail.back().y);
}

// Opening another configuration replaces the rules with its own.
TEST_F(PlotStore, ConfigurationRulesReplaceThePreviousOnes) {
    auto load = [](const char* first, const char* second) {
        // Writes the rule slots under the configuration lock. An empty slot adds no rule, and each
        // load replaces all earlier rules.
        std::lock_guard<std::recursive_mutex> lk(ConfigMutex());
        std::snprintf(g_cfg.PLOT_RULE[0], sizeof g_cfg.PLOT_RULE[0], "%s", first);
        std::snprintf(g_cfg.PLOT_RULE[1], sizeof g_cfg.PLOT_RULE[1], "%s", second);
    };
    load("env pairs", "adc columns ADC");
    PlotLoadConfigRules();
    EXPECT_EQ((std::vector<std::string>{"env pairs", "adc columns ADC"}), PlotRuleTexts());
    load("", "loop re loop (?<ms>[0-9.]+)");
    PlotLoadConfigRules();
    EXPECT_EQ((std::vector<std::string>{"loop re loop (?<ms>[0-9.]+)"}), PlotRuleTexts());
    // Empties both slots so later tests load no rules.
    load("", "");
}

TEST_F(PlotStore, ExportWritesEveryPointAsCsv) {
    std::string err;
    ASSERT_EQ(1, PlotAddRule("env pairs", err));
    Feed("a=1 b=2.5\na=3\n");
    ASSERT_TRUE(PlotWaitProcessed(5000));
    std::string path = ::testing::TempDir() + "plot_export.csv";
    ASSERT_EQ(1, PlotExportCsv(path, err)) << err;
    std::ifstream in(path);
    std::vector<std::string> rows;
    // Drops the time column before the first comma. The rows come grouped by series, with a before
    // b, and then ordered by n.
    for (std::string l; std::getline(in, l);) rows.push_back(l.substr(l.find(',') + 1));
    EXPECT_EQ((std::vector<std::string>{"series,n,value", "a,1,1", "a,2,3", "b,1,2.5"}), rows);
    // A failing write returns 0 and names the path in the error.
    EXPECT_EQ(0, PlotExportCsv("/nonexistent-dir/x.csv", err));
    EXPECT_NE(std::string::npos, err.find("/nonexistent-dir/x.csv"));
}

}  // namespace
