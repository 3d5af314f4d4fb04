// oxel-cli --junit: the report a CI server reads. Passing, failing and
// erroring cases with their reasons and the console's last lines; a run
// ended by a signal or by a failed wait still leaves a whole file; the file
// is checked against the JUnit schema with xmllint.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "boot_board.h"
#include "proc.h"

namespace {

std::string Schema() { return SourceDir() + "/tests/junit/junit.xsd"; }

// xmllint's verdict: "" when the file is valid, else its messages.
std::string Invalid(const std::string& file) {
    ProcResult r = RunProgram("/usr/bin/xmllint", {"--noout", "--schema", Schema(), file});
    return r.status == 0 ? "" : "xmllint status " + std::to_string(r.status) + ": " + r.err + r.out;
}

size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) n++;
    return n;
}

// An element of the given name, from its open tag to its close.
std::string Element(const std::string& xml, const std::string& name, const std::string& after = "") {
    // The element that holds after (an attribute of it), or the first one.
    size_t from = after.empty() ? 0 : xml.find(after);
    if (from == std::string::npos) return "";
    size_t b = after.empty() ? xml.find("<" + name) : xml.rfind("<" + name, from);
    if (b == std::string::npos) return "";
    size_t e = xml.find("</" + name + ">", b);
    return e == std::string::npos ? "" : xml.substr(b, e - b);
}

bool Has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

TEST(Junit, PassingFailingAndErroringCases) {
    TempDir home;
    BootBoard board(home.path(), true);
    ASSERT_FALSE(board.path().empty());
    home.Write("board-test.scr",
               "TESTCASE boots\n"
               "SEND -n version\n"
               "EXPECT -r \"U-Boot [0-9.]+\"\n"
               "SEND -n \"lines 80\"\n"
               "EXPECT -n \"version is 9.9\" -c -t 0.3 \"U-Boot 9.9\"\n"
               "TESTCASE broken\n"
               "SEND \"no prompt set\"\n"
               "ECHO not reached\n");
    std::string report = home.File("out/report.xml");
    mkdir(home.File("out").c_str(), 0755);
    ProcResult r = RunCli({board.path(), "-s", home.File("board-test.scr"), "--junit", report},
                          {"OXEL_HOME=" + home.path()}, "", 60000);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string xml = home.Read("out/report.xml");
    EXPECT_EQ(Invalid(report), "") << xml;
    EXPECT_TRUE(Has(xml, "<testsuite name=\"board-test\" tests=\"3\" failures=\"1\" errors=\"1\"")) << xml;
    EXPECT_TRUE(Has(xml, "<testcase name=\"boots\" classname=\"board-test\" time=\"")) << xml;
    std::string failed = Element(xml, "failure");
    EXPECT_TRUE(Has(failed, "message=\"EXPECT: no 'U-Boot 9.9' within 0.3 s\"")) << failed;
    // The last 50 lines of the console: line 80 back to line 31 (the prompt
    // after it is the 50th), never line 30.
    EXPECT_TRUE(Has(failed, "line 80")) << failed;
    EXPECT_TRUE(Has(failed, "line 32\n")) << failed;
    EXPECT_FALSE(Has(failed, "line 30\n")) << failed;
    std::string error = Element(xml, "error");
    EXPECT_TRUE(Has(error, "Script: ")) << error;
    EXPECT_TRUE(Has(error, "line 7: PROMPT shell variable must be set")) << error;
    EXPECT_TRUE(Has(Element(xml, "testcase", "name=\"broken\""), "<error")) << xml;
    // No temporary file is left beside it.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(home.File("out"))) names.push_back(e.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"report.xml"});
}

struct EndRun {
    const char* name;
    const char* file;
    const char* script;
    int status;
    const char* outcome;   // "failure", "error" or "" (passed)
    const char* message;
};

TEST(Junit, OutcomeOfEachKindOfEnd) {
    const EndRun runs[] = {
        {"exit oxel", "t.scr", "TESTCASE check\nEXIT OXEL\n", 2, "failure", "EXIT OXEL"},
        // A script without cases is one case named after it.
        {"no cases", "plain.scr", "ECHO hello\n", 0, "", ""},
        {"unnamed failure", "t.scr", "SEND -n version\nEXPECT -t 0.2 nope\n", 1, "failure",
         "EXPECT: no 'nope' within 0.2 s"},
        {"named expect", "t.scr", "SEND -n version\nEXPECT -n ver -t 0.2 nope\n", 1, "failure",
         "EXPECT: no 'nope' within 0.2 s"},
        {"lua cases", "t.lua",
         "oxel.testcase('good', function() oxel.send('version\\r') assert(oxel.expect('U%-Boot', 5)) end)\n"
         "print(oxel.testcase('bad', function() assert(oxel.expect('nope', 0.2), 'no nope') end))\n",
         0, "failure", "no nope"},
        {"lua error", "t.lua", "oxel.testcase('bad', function() assert(false, 'x') end)\nerror('boom')\n", 1, "error",
         "The script failed"},
    };
    for (const auto& c : runs) {
        TempDir home;
        BootBoard board(home.path(), true);
        home.Write(c.file, c.script);
        std::string report = home.File("r.xml");
        ProcResult r = RunCli({board.path(), "-s", home.File(c.file), "--junit=" + report},
                              {"OXEL_HOME=" + home.path()}, "", 60000);
        EXPECT_EQ(r.status, c.status) << c.name << r.out << r.err;
        std::string xml = home.Read("r.xml");
        EXPECT_EQ(Invalid(report), "") << c.name << xml;
        if (*c.outcome) {
            std::string e = Element(xml, c.outcome);
            EXPECT_TRUE(Has(e, "message=\"") && Has(e, c.message)) << c.name << xml;
        } else {
            EXPECT_FALSE(Has(xml, "<failure") || Has(xml, "<error")) << c.name << xml;
        }
    }
    // Lua: both cases reported, the good one passed.
    TempDir home;
    BootBoard board(home.path(), true);
    home.Write("t.lua", runs[4].script);
    RunCli({board.path(), "-s", home.File("t.lua"), "--junit", home.File("r.xml")}, {"OXEL_HOME=" + home.path()},
           "", 60000);
    std::string xml = home.Read("r.xml");
    EXPECT_TRUE(Has(xml, "<testcase name=\"good\" classname=\"t\" time=\"")) << xml;
    EXPECT_EQ(Count(xml, "<testcase "), 2u) << xml;
}

// The configuration key names the report when the command line does not.
TEST(Junit, ConfigurationKey) {
    TempDir home;
    BootBoard board(home.path(), true);
    home.Write("job.scr", "TESTCASE one\nECHO x\n");
    home.Write("ci.ct", "########\nJUNIT_REPORT \"" + home.File("key.xml") + "\"\n");
    ProcResult r = RunCli({home.File("ci.ct"), "-s", home.File("job.scr")}, {"OXEL_HOME=" + home.path()}, "", 60000);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(home.Read("key.xml"), "<testcase name=\"one\"")) << r.err;
    EXPECT_EQ(Invalid(home.File("key.xml")), "");
}

// SIGTERM while a case waits: the file is whole, the case an error.
TEST(Junit, SignalLeavesAWholeReport) {
    TempDir home;
    BootBoard board(home.path(), true);
    home.Write("job.scr", "TESTCASE first\nECHO first done\nTESTCASE waits\nECHO waiting now\nEXPECT -t 0 never\n");
    std::string report = home.File("r.xml");
    Proc p(CliPath(), {board.path(), "-s", home.File("job.scr"), "--junit", report}, {"OXEL_HOME=" + home.path()});
    ASSERT_TRUE(p.WaitOutput("waiting now", 20000)) << p.Out() << p.Err();
    p.Signal(SIGTERM);
    EXPECT_NE(p.Wait(20000), -1);
    std::string xml = home.Read("r.xml");
    EXPECT_EQ(Invalid(report), "") << xml;
    EXPECT_TRUE(Has(xml, "<testcase name=\"first\" classname=\"job\" time=\"")) << xml;
    EXPECT_TRUE(Has(Element(xml, "testcase", "name=\"waits\""), "<error message=\"Interrupted")) << xml;
    EXPECT_TRUE(Has(Element(xml, "error"), "waiting now")) << xml;
}

// The CI idiom: an outer limit with timeout(1), which ends the run with
// SIGTERM while the script still waits.
TEST(Junit, OuterTimeLimitLeavesAWholeReport) {
    TempDir home;
    BootBoard board(home.path(), true);
    home.Write("job.scr", "TESTCASE hangs\nEXPECT -t 0 never\n");
    std::string report = home.File("r.xml");
    ProcResult r = RunProgram("/usr/bin/timeout", {"2", CliPath(), board.path(), "-s", home.File("job.scr"),
                                                   "--junit", report},
                              {"OXEL_HOME=" + home.path()}, "", 30000);
    EXPECT_EQ(r.status, 124) << r.out << r.err;
    std::string xml = home.Read("r.xml");
    EXPECT_EQ(Invalid(report), "") << xml;
    EXPECT_TRUE(Has(Element(xml, "testcase", "name=\"hangs\""), "<error message=\"Interrupted")) << xml;
}

// --junit needs its file; --help names it.
TEST(Junit, CommandLine) {
    TempDir home;
    for (auto args : {std::vector<std::string>{"--junit"}, {"--junit="}, {"-s", "x.scr", "--junit"}}) {
        ProcResult r = RunCli(args, {"OXEL_HOME=" + home.path()});
        EXPECT_EQ(r.status, 64) << args.back() << r.err;
    }
    ProcResult h = RunCli({"--help"}, {"OXEL_HOME=" + home.path()});
    EXPECT_TRUE(Has(h.out, "--junit FILE")) << h.out;
}

// A device that does not open ends the program before the script starts:
// the suite is still reported, as an error.
TEST(Junit, RunThatNeverStartsTheScript) {
    TempDir home;
    home.Write("job.scr", "ECHO x\n");
    std::string report = home.File("r.xml");
    ProcResult r = RunCli({"/dev/null", "-s", home.File("job.scr"), "--junit", report}, {"OXEL_HOME=" + home.path()});
    EXPECT_EQ(r.status, 1) << r.err;
    std::string xml = home.Read("r.xml");
    EXPECT_EQ(Invalid(report), "") << xml;
    EXPECT_TRUE(Has(xml, "<error message=\"The program ended before the script started\"")) << xml;
}

// Output that is not text (escape sequences, NUL, bytes that are not
// UTF-8) still makes a valid file.
TEST(Junit, BinaryConsoleOutputStaysValid) {
    TempDir home;
    BootBoard board(home.path(), true);
    home.Write("job.scr",
               "TESTCASE raw\nSEND -n \"echo \\x1b[31mred\\x1b[0m <&> \\xff\\xfe \\x01\\x00 go\"\n"
               "EXPECT -t 5 go\nEXIT OXEL\n");
    std::string report = home.File("r.xml");
    Proc p(CliPath(), {board.path(), "-s", home.File("job.scr"), "--junit", report}, {"OXEL_HOME=" + home.path()});
    EXPECT_EQ(p.Wait(20000), 2);
    std::string xml = home.Read("r.xml");
    EXPECT_EQ(Invalid(report), "") << xml;
    EXPECT_TRUE(Has(Element(xml, "failure"), "&lt;&amp;&gt;")) << xml;
}

}  // namespace
