// oxel-cli --plot-csv: the samples of the configured rules reach the CSV file
// while the program runs, from a board on a pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "proc.h"
#include "pty_board.h"
#include "wait.h"

namespace {

const char kHeader[] = "###################################################\n#\n# Oxel configuration file\n#\n";

// The rows without their time column.
std::vector<std::string> Rows(const std::string& csv) {
    std::vector<std::string> rows;
    std::istringstream in(csv);
    for (std::string l; std::getline(in, l);) rows.push_back(l.substr(l.find(',') + 1));
    return rows;
}

TEST(PlotCli, ConfiguredRulesWriteTheCsvWhileRunning) {
    TempDir home;
    home.Write("defcfg.ct", std::string(kHeader) + "PLOT_RULE_1 \"env pairs\"\nPLOT_RULE_2 \"adc columns ADC\"\n" +
                                "PLOT_RULE_3 \"t re loop (?<loop>[0-9.]+) ms\"\n");
    PtyBoard board;
    ASSERT_FALSE(board.path.empty());
    const std::string csv = home.File("plot.csv");
    Proc p(CliPath(), {board.path, "--plot-csv", csv}, {"OXEL_HOME=" + home.path()});
    ASSERT_TRUE(p.WaitOutput(" at 115200 8N1", 20000)) << p.Out() << p.Err();
    // Split across writes, CR LF ends, a malformed value and prose between.
    board.Send("boot ok\r\ntemp=21.");
    board.Send("5 hum: 40%\r\nADC: 1,2,3\r\ntemp=nan\r\nBooting, please wait\r\n");
    board.Send("loop 12.5 ms\r\n");
    // Written while running: the rows are there before the program ends.
    ASSERT_TRUE(WaitFor([&] { return home.Read("plot.csv").find("loop,1,12.5") != std::string::npos; }, 15000))
        << home.Read("plot.csv");
    EXPECT_EQ((std::vector<std::string>{"series,n,value", "temp,1,21.5", "hum,1,40", "ADC,1,1", "adc.1,1,1", "adc.2,1,2",
                                        "adc.3,1,3", "loop,1,12.5"}),
              Rows(home.Read("plot.csv")));
    board.Send("temp=22\r\n");
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(15000), 0);
    EXPECT_EQ("temp,2,22", Rows(home.Read("plot.csv")).back());
}

TEST(PlotCli, AFileThatCannotBeWrittenIsACommandLineError) {
    TempDir home;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--plot-csv", home.File("no/such/dir.csv")}, "cannot write " + home.File("no/such/dir.csv")},
        {{"--plot-csv"}, "oxel-cli: --plot-csv needs a file name; see --help"},
        {{"--plot-csv="}, "oxel-cli: --plot-csv needs a file name; see --help"},
    };
    for (const auto& c : cases) {
        ProcResult r = RunCli(c.args, {"OXEL_HOME=" + home.path()});
        EXPECT_EQ(r.status, 64) << c.args[0];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

}  // namespace
