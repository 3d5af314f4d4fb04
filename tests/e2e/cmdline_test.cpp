// The program's command line as a user meets it: exit statuses, the boxes on
// standard error, and a clean stop on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "proc.h"

namespace {

// Start-up ends with this note on the console when -H is given: a sign that
// the program is up and running its loop.
const char* kReady = "NOTE: tmp-debug-function enabled\r\n";

// Gathers every path under dir, at any depth, as full strings. A set is used so that two listings
// compare equal whatever order the walk takes. The test below takes one listing before a run and
// one after, so any file added or removed shows up as a difference.
std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        names.insert(e.path().string());
    return names;
}

// Each bad command line must end with status 64, print exactly one line on standard error and
// print nothing on standard output. All of this is checked per case and labelled with the case's
// first word.
TEST(CommandLine, RefusedBeforeAnyWindow) {
    TempDir home;
    // 32 words is one more than the 31-word limit that the expected message names.
    std::vector<std::string> many(32, "word");
    struct { std::vector<std::string> args; const char* err; } cases[] = {
        {{"-D", "FOO"}, "oxel-cli: -D needs VAR=value; see --help\n"},
        {{"-O", "x"}, "oxel-cli: -O is not available; see --help\n"},
        {{"-q"}, "oxel-cli: unknown option -q; see --help\n"},
        {{"-R"}, "oxel-cli: a value is needed after -R; see --help\n"},
        {{"-C", "-5"}, "oxel-cli: -C and -R: the buffer must have 1 to 2147483647 cells; see --help\n"},
        {{"one.ct", "two.ct"}, "oxel-cli: name at most one configuration file and one device; see --help\n"},
        {{"-C", "80", "one.ct", "two.ct"},
         "oxel-cli: name at most one configuration file and one device; see --help\n"},
        {many, "oxel-cli: more than 31 words; see --help\n"},
        {{"-h"}, "oxel-cli: a value is needed after -h; see --help\n"},
        {{"-v"}, "oxel-cli: unknown option -v; see --help\n"},
        {{"-b"}, "oxel-cli: a value is needed after -b; see --help\n"},
        {{"-b", "fast"}, "oxel-cli: -b fast: not a rate; see --help\n"},
        {{"-b", "-5"}, "oxel-cli: -b -5: not a rate; see --help\n"},
        {{"-s"}, "oxel-cli: a value is needed after -s; see --help\n"},
        {{"--helpme"}, "oxel-cli: unknown option --helpme; see --help\n"},
        {{"--parity", "odds"}, "oxel-cli: --parity odds: none, odd, even, mark or space; see --help\n"},
        {{"--databits=9"}, "oxel-cli: --databits 9: 5, 6, 7 or 8; see --help\n"},
        {{"--stopbits", "3"}, "oxel-cli: --stopbits 3: 1, 1.5 or 2; see --help\n"},
        {{"--flow", "rts"}, "oxel-cli: --flow rts: none, hard, soft or dtrdsr; see --help\n"},
        {{"-e", "lf"}, "oxel-cli: --map lf: inlcrnl, icrcrnl, ocrcrnl or crnl; see --help\n"},
        {{"--log"}, "oxel-cli: option --log needs a value; see --help\n"},
        {{"--hex=1"}, "oxel-cli: option --hex takes no value; see --help\n"},
        {{"--timestamps=hours"}, "oxel-cli: --timestamps hours: ms, delta, iso or a strftime format; see --help\n"},
    };
    for (const auto& c : cases) {
        ProcResult r = RunCli(c.args, {"OXEL_HOME=" + home.path()});
        // 64 is the refusal status; the help test below checks that the help text mentions it.
        EXPECT_EQ(r.status, 64) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
}

TEST(CommandLine, HelpAndVersionAnswerAndEnd) {
    TempDir home;
    ProcResult v = RunCli({"--version"}, {"OXEL_HOME=" + home.path()});
    EXPECT_EQ(v.status, 0);
    // OXEL_TEST_VERSION is pasted next to the string literals, so it must itself be a string
    // literal given by the build.
    EXPECT_EQ(v.out, "Oxel " OXEL_TEST_VERSION "\n");
    EXPECT_EQ(v.err, "");
    // Putting -C 80 before --help shows that help still answers when it follows another valid
    // option. rfind with position 0 checks that the output starts with the version and usage
    // lines.
    ProcResult h = RunCli({"-C", "80", "--help"}, {"OXEL_HOME=" + home.path()});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.err, "");
    EXPECT_EQ(h.out.rfind("Oxel " OXEL_TEST_VERSION "\nUsage: oxel-cli", 0), 0u) << h.out;
    // Every option and environment variable is explained.
    for (const char* word : {"-b RATE", "-s SCRIPT", "-A n", "-C n", "-R n", "-D VAR=value", "-d file", "-h n",
                             "-H ", "--list", "--help", "--version", "device", "OXEL_HOME", "OXEL_ANSWERS",
                             "OXEL_SCREEN_DUMP", "64", "Ctrl-] ?", "-t, --timestamps[=FORMAT]", "-l FILE, --log FILE",
                             "--hex", "--local-echo", "-e MAP, --map MAP", "--parity", "--databits", "--stopbits",
                             "--flow"})
        EXPECT_NE(h.out.find(word), std::string::npos) << word;
}

TEST(CommandLine, AcceptedRunsUntilSigterm) {
    TempDir home;
    std::string trace = home.File("trace.log");
    // out is the standard output expected before kReady. Only -h and -w print lines of their own,
    // and they print them ahead of the ready note.
    struct { std::vector<std::string> args; std::string out; } cases[] = {
        {{}, ""},
        {{"-C", "100", "-R", "50"}, ""},
        {{"-A", "2", "-D", "PROMPT=> "}, ""},
        {{"-d", trace}, ""},
        {{"-h", "18", "-w", "9"}, "OrigCharHeight: 0, Forced: 18\r\nOrigCharWidth: 0, Forced: 9\r\n"},
        {{"-D", "EMPTY="}, ""},
        {{"--", "-C"}, ""},   // "--" ends the options: "-C" is the file name
    };
    for (auto& c : cases) {
        std::vector<std::string> args = c.args;
        // -H goes first in every run so that kReady marks the end of start-up. It also means
        // args[1] is the case's own first word, which serves as the label; only the empty case has
        // no second word.
        args.insert(args.begin(), "-H");
        // A missing configuration file ends the start; give "-C" one in the last case.
        if (args.back() == "-C") {
            std::filesystem::create_directories(home.File("config"));
            home.Write("config/-C", "###################################################\n");
        }
        // OXEL_ANSWERS is set empty, so no answer is supplied from the environment.
        Proc p(CliPath(), args, {"OXEL_HOME=" + home.path(), "OXEL_ANSWERS="});
        std::string label = args.size() > 1 ? args[1] : "(none)";
        ASSERT_TRUE(p.WaitOutput(kReady, 20000)) << label << "\n" << p.Err();
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(20000), 0) << label;
        // Standard output must be exactly the case's lines followed by kReady. Nothing more may
        // appear, even after SIGTERM.
        EXPECT_EQ(p.Out(), c.out + kReady) << label;
        EXPECT_EQ(p.Err(), "") << label;
    }
    // -d created the trace copy file.
    EXPECT_TRUE(std::filesystem::is_regular_file(trace));
}

TEST(CommandLine, MissingConfigurationEndsWithStatusOne) {
    TempDir home;
    std::string missing = home.File("nowhere.ct");
    // RunCli waits for the program to end, which suits a start that fails at once.
    ProcResult r = RunCli({missing}, {"OXEL_HOME=" + home.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
}

// A configured port whose device does not exist: OK goes on without a port,
// Cancel ends the start with status 1.
TEST(CommandLine, PortNotFoundAsksFirst) {
    // The -D COMDEV_42 option maps port 42 to a path that does not exist, so the configured COM42
    // is not found.
    TempDir home;
    std::filesystem::create_directory(home.File("config"));
    home.Write("config/com42.ct",
               "###################################################\n#\n"
               "COMPORT                  42\n");
    // The box joins its two parts with the two characters backslash and n, not with a line break.
    const std::string box =
        "[Connection failed] COM42 not found on this system.\\nName the device on the command line (oxel-cli "
        "/dev/ttyUSB0).\n";
    std::vector<std::string> env = {"OXEL_HOME=" + home.path(), "OXEL_ANSWERS=cancel"};
    // With the answer cancel, the start ends with status 1 after the box.
    ProcResult r = RunCli({"-H", "-D", "COMDEV_42=" + home.File("no-such-tty"), "com42.ct"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, box);

    // With the answer ok, the program goes on running. A Proc is needed here so the test can wait
    // for kReady and then send SIGTERM; the same box is still printed.
    Proc p(CliPath(), {"-H", "-D", "COMDEV_42=" + home.File("no-such-tty"), "com42.ct"},
           {"OXEL_HOME=" + home.path(), "OXEL_ANSWERS=ok"});
    ASSERT_TRUE(p.WaitOutput(kReady, 20000)) << p.Err();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(20000), 0);
    EXPECT_EQ(p.Err(), box);
}

// oxel-cli delivers the one-second frame tick: an inactivity timeout of three
// seconds runs its course.
TEST(CommandLine, FrameTickDrivesTheInactivityTimeout) {
    TempDir home;
    home.Write("idle.ct",
               "###################################################\n#\n"
               "INACTIVITY_TIMEOUT       3\n");
    // With a three-second timeout, the box's closing line appears once the countdown has run. By
    // then the dropping line must already be in the output.
    Proc p(CliPath(), {"-H", home.File("idle.ct")}, {"OXEL_HOME=" + home.path()});
    ASSERT_TRUE(p.WaitOutput("* open a new Oxel session.              *\r\n", 20000)) << p.Out();
    EXPECT_NE(p.Out().find("* Dropping backend connection now...    *\r\n"), std::string::npos);
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(20000), 0);
}

TEST(CommandLine, SigintStopsToo) {
    TempDir home;
    Proc p(CliPath(), {"-H"}, {"OXEL_HOME=" + home.path()});
    ASSERT_TRUE(p.WaitOutput(kReady, 20000));
    // SIGINT ends the run with status 0, just as SIGTERM does.
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(20000), 0);
}

// Started with a configuration file and stopped with SIGTERM: status 0, no
// file left in the working or program directory, no process left behind.
TEST(CommandLine, ConfigurationRunLeavesNothingBehind) {
    TempDir home, work;
    std::filesystem::create_directory(home.File("config"));
    home.Write("config/bench.ct",
               "###################################################\n#\n"
               "# Oxel configuration file\n#\n"
               "COMPORT                  1025\n");
    // Both listings are taken before the program starts, so anything it writes during the run or
    // at exit breaks the equality checks.
    auto homeBefore = Listing(home.path());
    auto workBefore = Listing(work.path());
    // The shell changes into the work folder and then execs the program. exec keeps the same
    // process, so p.pid() is the program's own pid and the signal reaches it directly.
    std::string cmd = "cd '" + work.path() + "' && exec '" + CliPath() + "' -H bench.ct";
    Proc p("/bin/sh", {"-c", cmd}, {"OXEL_HOME=" + home.path()});
    ASSERT_TRUE(p.WaitOutput(kReady, 20000)) << p.Err();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(20000), 0);
    EXPECT_EQ(p.Err(), "");
    EXPECT_EQ(Listing(home.path()), homeBefore);
    EXPECT_EQ(Listing(work.path()), workBefore);
    // The child led its own process group; nothing of it may remain.
    errno = 0;
    // A negative pid with signal 0 probes the whole process group whose id is p.pid(). Failing
    // with ESRCH means no member of that group is left.
    EXPECT_EQ(kill(-p.pid(), 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(CommandLine, AnswersComeFromTheEnvironment) {
    TempDir home;
    // Two servers enabled: the start-up question is answered No from
    // OXEL_ANSWERS; the second box is the notice that follows.
    home.Write("srv.ct",
               "###################################################\n#\n"
               "MONCMDSRVR_ENABLED       TRUE\n"
               "TFTPSRVR_ENABLED         TRUE\n");
    // Enabling both servers raises the start-up question. The answer no then produces a second
    // box, and the run still ends with status 0.
    Proc p(CliPath(), {"-H", home.File("srv.ct")},
           {"OXEL_HOME=" + home.path(), "OXEL_ANSWERS=no"});
    // FAIL() returns from the test body, so there is no attempt to signal a program that never
    // became ready.
    if (!p.WaitOutput(kReady, 20000)) FAIL() << p.Err();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(20000), 0);
    EXPECT_EQ(p.Err(),
              "[MONCMD TFTP Server auto-startup warning] Ok to allow servers to start up?\n"
              "[All previously enabled servers disabled] To avoid this warning next time, save "
              "current configuration\n");
}

}  // namespace
