// The JUnit XML report of a CI run (--junit FILE or the JUNIT_REPORT key):
// each -s script is a test suite; TESTCASE lines, named EXPECTs and the Lua
// library's oxel.testcase make its test cases. A failure carries its reason
// and the last lines of console output. The file is replaced whole at the
// end of each suite and once more at shutdown, so a run ended by a signal
// still leaves a complete report.
#pragma once

#include <string>
#include <vector>

enum class JunitOutcome { Passed, Failure, Error };

struct JunitCase {
    std::string name;
    double seconds = 0;
    JunitOutcome outcome = JunitOutcome::Passed;
    std::string message;   // the reason, one line
    std::string detail;    // the reason and the console's last lines
};

struct JunitSuite {
    std::string name;
    std::string timestamp;   // local time, "2026-01-31T12:00:00"
    std::string hostname;
    double seconds = 0;
    std::vector<JunitCase> cases;
    std::string systemOut;
};

constexpr int kJunitConsoleLines = 50;

// The report's XML: testsuites / testsuite / testcase with failure or error,
// and system-out.
std::string JunitXml(const std::vector<JunitSuite>& suites);
// Text made fit for XML 1.0: invalid UTF-8 and characters XML cannot carry
// (NUL, ESC, other controls but tab, line feed, carriage return) become
// "\xNN"; markup characters are escaped. quote also escapes '"'.
std::string JunitEscape(const std::string& raw, bool quote);
// The last n lines of text ("\n"-separated), trailing blank lines dropped.
std::string LastLines(const std::string& text, int n);

// "" turns the report off. The file is written when a suite ends and at
// JunitFinish.
void JunitSetFile(const std::string& path);
std::string JunitFile();
// The -s script that will be the suite: a run that ends before it starts
// still reports it (as an error).
void JunitPlanSuite(const std::string& script);
void JunitSuiteBegin(const std::string& script);
// passed: the script ran to its end without a failed command.
void JunitSuiteEnd(bool passed);
// A case from here to the next JunitCaseBegin, JunitCaseEnd or the suite's end.
void JunitCaseBegin(const std::string& name);
// Ends the open case; a failed one with its reason (the script goes on).
void JunitCaseEnd(JunitOutcome outcome = JunitOutcome::Passed, const std::string& message = "");
// A case complete in itself (a named EXPECT).
void JunitCaseAdd(const std::string& name, double seconds, JunitOutcome outcome, const std::string& message);
// What stopped the script: the open case ends with it, or with no case open
// a case named after the script reports it. After the first such report,
// later ones for the same stop are dropped. caseName: the named EXPECT that
// failed, a case of its own.
void JunitFail(JunitOutcome outcome, const std::string& message, const char* caseName = nullptr,
               double seconds = 0);
// Halt (a signal, the menu): an open case ends as an error.
void JunitInterrupted();
// At shutdown: ends an open case and suite as interrupted and writes the file.
void JunitFinish();
// Writes the file now (temporary file, then rename). False on failure.
bool JunitWrite();
// The suites so far (tests).
std::vector<JunitSuite> JunitSuites();
void JunitReset();

int cmd_testcase(int argc, char** argv);
