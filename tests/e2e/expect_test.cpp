// EXPECT and the Lua test library through oxel-cli against a board that
// answers at once: the answer to a SEND is never missed, a wait that ends
// without a match has its documented outcome, and sub-matches reach the
// script.
#include <gtest/gtest.h>

#include <string>

#include "boot_board.h"
#include "proc.h"

namespace {

// Writes the script text into home under name and runs the CLI on the board with -s and that file;
// extra arguments go after the script path, and OXEL_HOME points at home so each run sees only its
// own directory.
ProcResult RunJob(const TempDir& home, const BootBoard& board, const std::string& name, const std::string& text,
                  std::vector<std::string> extra = {}) {
    home.Write(name, text);
    std::vector<std::string> args{board.path(), "-s", home.File(name)};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunCli(args, {"OXEL_HOME=" + home.path()}, "", 60000);
}

// 200 commands, each answered within microseconds, each answer waited for
// only after the command went out: not one may be missed.
TEST(Expect, NeverMissesAnImmediateAnswer) {
    TempDir home;
    BootBoard board(home.path(), true);
    ASSERT_FALSE(board.path().empty());
    // n counts 1 to 200; each EXPECT captures the number in the answer, and a capture that differs
    // from n jumps to WRONG, so only a full, in-order run reaches the "answers: 200" line.
    ProcResult r = RunJob(home, board, "ping.scr",
                          "SET n=0\n"
                          "# LOOP\n"
                          "SET n=$n+1\n"
                          "SEND -n \"ping $n\"\n"
                          "EXPECT -t 5 -r \"pong ([0-9]+)\"\n"
                          "IF $EXPECT_1 ne $n GOTO WRONG\n"
                          "IF $n lt 200 GOTO LOOP\n"
                          "ECHO answers: $n\n"
                          "EXIT\n"
                          "# WRONG\n"
                          "ECHO wrong answer $EXPECT_1 to $n\n"
                          "EXIT OXEL\n");
    // On failure only the last 2000 characters of output are shown; when the output is shorter,
    // substr(0) shows all of it.
    EXPECT_EQ(r.status, 0) << r.err << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_NE(r.out.find("answers: 200"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

TEST(Expect, LuaNeverMissesAnImmediateAnswer) {
    TempDir home;
    BootBoard board(home.path(), true);
    // 'never' is listed first, so a real match must come back as index 2, followed by the whole
    // match and the first capture, which must equal the loop counter.
    ProcResult r = RunJob(home, board, "ping.lua",
                          "for i = 1, 200 do\n"
                          "  oxel.send('ping ' .. i .. '\\r')\n"
                          "  local k, whole, n = oxel.expect({'never', oxel.regex('pong ([0-9]+)')}, 5)\n"
                          "  assert(k == 2 and tonumber(n) == i, 'missed ' .. i .. ': ' .. tostring(whole))\n"
                          "end\n"
                          "print('answers: 200')\n");
    EXPECT_EQ(r.status, 0) << r.err << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_NE(r.out.find("answers: 200"), std::string::npos);
}

// One script run: the exit status it must end with and the text that must appear in standard
// output and standard error.
struct Case {
    const char* name;
    const char* script;
    int status;
    const char* inOut;   // "" = nothing to look for
    const char* inErr;   // "" = standard error empty
};

TEST(Expect, OutcomesAndSubMatches) {
    // In "earliest", "b-then-a" puts b before a in the echo, so b wins with index 2 although a is
    // listed first; in "consumed", -c lets the timed-out second EXPECT go on so SCR_TIMEOUT can be
    // printed.
    const Case cases[] = {
        {"groups", "SEND -n version\nEXPECT -r \"U-Boot ([0-9]+)\\.([0-9]+) \\((.*)\\)\"\n"
                   "ECHO <$EXPECT_INDEX|$EXPECT_1|$EXPECT_2|$EXPECT_3|$SCR_TIMEOUT>\n",
         0, "<1|2024|01|Jan 01 2024 - 00:00:00 +0000|FALSE>", ""},
        // The earliest match wins, whichever pattern it is.
        {"earliest", "SEND -n \"echo b-then-a\"\nEXPECT a b\nECHO <$EXPECT_INDEX $EXPECT>\n", 0, "<2 b>", ""},
        {"ignore case", "SEND -n \"echo MiXeD\"\nEXPECT -i mixed\nECHO <$EXPECT>\n", 0, "<MiXeD>", ""},
        // Escapes: the prompt after a line end.
        {"escapes", "SEND -n \"echo x\"\nEXPECT \"x\\r\\n=> \"\nECHO got prompt\n", 0, "got prompt", ""},
        // Consumed: a second EXPECT does not see the first one's text again.
        {"consumed", "SEND -n \"echo one\"\nEXPECT one\nEXPECT -c -t 0.3 one\nECHO <$SCR_TIMEOUT>\n", 0,
         "<TRUE>", ""},
        {"timeout fails", "SEND -n version\nEXPECT -t 0.3 \"U-Boot 1999\"\nECHO not reached\n", 1, "",
         "[Script Execution Error] Script: "},
        {"timeout goes on", "SEND -n version\nEXPECT -c -t 0.3 \"U-Boot 1999\"\nECHO <$SCR_TIMEOUT>\n", 0,
         "<TRUE>", ""},
        {"bad regex", "EXPECT -r \"(\"\n", 1, "", "regcomp: "},
        {"no pattern", "EXPECT -t 1\n", 1, "", "Incorrect number of arguments"},
        {"bad time", "EXPECT -t soon x\n", 1, "", "Parameter error"},
    };
    for (const auto& c : cases) {
        // A fresh home and board per case, so no text left from an earlier case can satisfy a
        // later EXPECT.
        TempDir home;
        BootBoard board(home.path(), true);
        ProcResult r = RunJob(home, board, "job.scr", c.script);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        // Only the first character is tested: an empty string skips the stdout check.
        if (*c.inOut) {
            EXPECT_NE(r.out.find(c.inOut), std::string::npos) << c.name << "\n" << r.out;
        }
        if (*c.inErr) {
            EXPECT_NE(r.err.find(c.inErr), std::string::npos) << c.name << "\n" << r.err;
        } else {
            EXPECT_EQ(r.err, "") << c.name;
        }
        // A failing case must stop at the failing line; only "timeout fails" has a later ECHO, and
        // the other cases just confirm the text is absent.
        if (c.status != 0) {
            EXPECT_EQ(r.out.find("not reached"), std::string::npos) << c.name;
        }
    }
    // The reason a wait failed names the pattern and the time.
    TempDir home;
    BootBoard board(home.path(), true);
    // Without -c the timeout is a script failure, and its reason goes to standard error.
    ProcResult r = RunJob(home, board, "job.scr", "EXPECT -t 0.2 \"never\"\n");
    EXPECT_NE(r.err.find("EXPECT: no 'never' within 0.2 s"), std::string::npos) << r.err;
}

TEST(Expect, LuaLibrary) {
    TempDir home;
    BootBoard board(home.path(), true);
    ProcResult r = RunJob(home, board, "lib.lua",
                          "oxel.send('version\\r')\n"
                          "local k, whole, major, minor = oxel.expect('U%-Boot (%d+)%.(%d+)', 5)\n"
                          "print('A', k, whole, major, minor)\n"
                          "print('B', oxel.expect({'never'}, 0.2))\n"
                          "oxel.send('lines 3\\r')\n"
                          "print('C', oxel.readline(5), oxel.readline(5), oxel.read(6, 5))\n"
                          "print('D', oxel.read(100, 0.3))\n"
                          "print('E', oxel.readline(0.2))\n"
                          "print('F', pcall(oxel.expect, {regex = '('}, 1))\n"
                          "print('G', pcall(oxel.expect, '%', 1))\n"
                          "print('H', oxel.docmd('SEND -n \"echo via docmd\"'), oxel.expect('via (%a+)', 5))\n"
                          "oxel.log('logged line')\n"
                          "oxel.sleep(10)\n"
                          "print('I', oxel.dtr(true))\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const char* want[] = {
        "A\t1\tU-Boot 2024.01\t2024\t01\r\n",
        "B\tnil\ttimeout\r\n",
        "C\tline 1\tline 2\tline 3\r\n",
        "D\t\r\r\n=> \r\n",   // read() returns the bytes as they came
        "E\tnil\ttimeout\r\n",
        "F\tfalse\texpect: regcomp: ",
        "G\tfalse\texpect: ",
        "H\t0\t1\tvia docmd\tdocmd\r\n",
        "logged line\r\n",
        "I\ttrue\r\n",   // a pty has no modem lines: nothing to change
    };
    // Each piece is searched anywhere in the output, so their order is not checked.
    for (const char* w : want) EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.out;
}

}  // namespace
