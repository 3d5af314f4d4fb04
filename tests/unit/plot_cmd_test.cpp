// The PLOT script command through the real runner, with the board's lines
// coming in through the received-data path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/report.h"
#include "console/plot.h"
#include "console/rxpath.h"
#include "console/screenbuf.h"
#include "script_run.h"

namespace {

void Receive(const std::string& s) {
    // The output buffer gives the received-data path five bytes per input byte plus 16 to write
    // into.
    std::vector<uint8_t> out(s.size() * 5 + 16);
    RxDeliver(reinterpret_cast<const uint8_t*>(s.data()), out.data(), s.size(), out.size());
}

class PlotCmd : public ::testing::Test {
protected:
    void SetUp() override {
        // Sets up a console so the received-data path has a screen to write to. Empty rules and
        // points let each test start from nothing.
        SetFrameInitialised(true);
        ConsoleInit(50, 100);
        ConsoleResizeChars(24, 80);
        PlotDelAllRules();
        PlotClear();
    }
    void TearDown() override {
        PlotDelAllRules();
        PlotClear();
        PlotStop();   // the plot thread ends before the program's globals do
    }
    ScriptHome sh;
};

TEST_F(PlotCmd, RulesFromAScriptPlotReceivedLinesAndExport) {
    ASSERT_EQ("", sh.Run("PLOT add env pairs\nPLOT add t re \"loop (?<loop>[0-9.]+) ms\"\n"));
    Receive("temp=21.5\r\nloop 12.5 ms\r\n");
    Receive("temp=22\r\n");
    // Each CSV row starts with a time column, so the rows are found by the text after it.
    const std::string csv = sh.home.File("out.csv");
    ASSERT_EQ("", sh.Run("PLOT export " + csv + "\n"));
    std::string text = sh.home.Read("out.csv");
    EXPECT_EQ(0u, text.find("time,series,n,value\n")) << text;
    for (const char* row : {",temp,1,21.5\n", ",loop,1,12.5\n", ",temp,2,22\n"})
        EXPECT_NE(std::string::npos, text.find(row)) << row << " in " << text;

    // del stops a rule; clear drops the points, the rules stay.
    ASSERT_EQ("", sh.Run("PLOT del t\nPLOT clear\n"));
    Receive("temp=23\r\nloop 1 ms\r\n");
    // Points are made on the plot thread, so the test waits before reading the series.
    ASSERT_TRUE(PlotWaitProcessed(5000));
    // After "del t" and "clear", only the pairs rule produces points: one temp point, none for
    // loop.
    EXPECT_EQ((std::vector<std::string>{"temp"}), PlotSeriesNames());
    EXPECT_EQ(1u, PlotSeriesPoints("temp").size());
    EXPECT_EQ((std::vector<std::string>{"env pairs"}), PlotRuleTexts());
}

// "rgument" matches both "Argument" and "argument" in the runner's message. None of the faulty
// scripts may leave a rule behind, as the last check confirms.
TEST_F(PlotCmd, FaultsStopTheScriptWithTheReason) {
    struct Case {
        const char* script;
        const char* error;
    } cases[] = {
        {"PLOT add t re \"(?:x)([0-9]+)\"\n", "PLOT add: unsupported group"},
        {"PLOT add 9 pairs\n", "PLOT add: bad rule name '9'"},
        {"PLOT del nope\n", "PLOT del: no rule 'nope'"},
        {"PLOT export /nonexistent-dir/p.csv\n", "PLOT export: cannot write /nonexistent-dir/p.csv"},
        {"PLOT add env\n", "rgument"},
        {"PLOT frobnicate\n", "rgument"},
    };
    for (const auto& c : cases) {
        std::string err = sh.Run(c.script);
        EXPECT_NE(std::string::npos, err.find(c.error)) << c.script << " gave: " << err;
    }
    EXPECT_TRUE(PlotRuleTexts().empty());
}

}  // namespace
