/*
 * Tests the shell variable store: setting, reading, removing, listing, flags and the names it
 * computes instead of storing. Each test starts from a cleared store that ShellVarInit has seeded
 * with SVNREV, and the console output of shell_list is captured by FakeUi and parsed back into
 * names. The tests cover list order as entries are removed and their slots reused, how the export
 * and hide flags behave, the read-only script and backend names, and the listing's column layout.
 * Last, four threads set and read variables at once to check that no read ever sees a half-written
 * value.
 */
#include "config/shellvar.h"
#include "script/expand.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "util/commands.h"
#include "platform/report.h"
#include "config/configrecord.h"
#include "console/screenbuf.h"
#include "fake_ui.h"

namespace {

class ShellVars : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigInitDefaults();
        ConsoleInit(1200, 250);
        // Clearing before Init leaves SVNREV as the only variable, which is why every expected
        // listing starts with it.
        ShellVarClear();
        ASSERT_EQ(ShellVarInit(), 0);
        SetFrameInitialised(true);  // console_printf writes only then
    }
    void TearDown() override {
        SetFrameInitialised(false);
        ShellSetScriptPath(nullptr);
        ShellVarClear();
    }
    // Names in listing order, read back from what the console shows.
    std::vector<std::string> ListedNames() {
        ui.Reset();
        shell_list();
        std::vector<std::string> names;
        std::string text = ui.Console();
        size_t pos = 0;
        // Each listed line reads "name: value", and the banner's "Variables:" is followed by CR,
        // not a space, so only variable lines match.
        while ((pos = text.find(": ", pos)) != std::string::npos) {
            // If no newline comes before the colon, rfind returns npos and adding one wraps to 0,
            // the start of the text.
            size_t start = text.rfind('\n', pos) + 1;
            std::string name = text.substr(start, pos - start);
            // Names are right-aligned with leading spaces, so "    SVNREV: 1437" yields "SVNREV".
            name.erase(0, name.find_first_not_of(' '));
            names.push_back(name);
            pos += 2;
        }
        return names;
    }
    FakeUi ui;
};

TEST_F(ShellVars, EmptyValueRemoves) {
    ASSERT_EQ(shell_setenv("FOO", "bar"), 0);
    EXPECT_EQ(shell_getenv("FOO").value_or(""), "bar");
    EXPECT_EQ(shell_setenv("FOO", ""), 0);
    EXPECT_FALSE(shell_getenv("FOO"));
    ASSERT_EQ(shell_setenv("FOO", "again"), 0);
    EXPECT_EQ(shell_setenv("FOO", nullptr), 0);
    EXPECT_FALSE(shell_getenv("FOO"));
    // Unsetting a name that is already gone is reported as -1, not 0.
    EXPECT_EQ(shell_unsetenv("FOO"), -1);
    EXPECT_EQ(ListedNames(), std::vector<std::string>{"SVNREV"});
}

TEST_F(ShellVars, NamesAreCaseSensitive) {
    shell_setenv("Foo", "1");
    EXPECT_FALSE(shell_getenv("FOO"));
    EXPECT_EQ(shell_getenv("Foo").value_or(""), "1");
}

TEST_F(ShellVars, RemovedEntryIsReusedInPlace) {
    shell_setenv("A", "1");
    shell_setenv("B", "2");
    shell_setenv("C", "3");
    // Removing B frees its slot between A and C; the next new name, D, takes that slot, and E,
    // with no free slot left, goes at the end.
    shell_setenv("B", "");
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"SVNREV", "A", "C"}));
    shell_setenv("D", "4");
    shell_setenv("E", "5");
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"SVNREV", "A", "D", "C", "E"}));
    // Setting an existing variable keeps its place.
    shell_setenv("A", "changed");
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"SVNREV", "A", "D", "C", "E"}));
}

TEST_F(ShellVars, FlagsSurviveSetAndDieWithTheVariable) {
    // Export returns 0 when the name does not exist and 1 when it changed an existing variable.
    EXPECT_EQ(shell_export("X", true), 0);  // no such variable
    shell_setenv("X", "1");
    EXPECT_EQ(shell_export("X", true), 1);
    EXPECT_EQ(shell_hide("X", true), 1);
    shell_setenv("X", "a much longer value than before");
    EXPECT_EQ(shell_flags("X"), SHELLVAR_EXPORTED | SHELLVAR_HIDDEN);
    shell_setenv("X", "");
    // Y reuses X's freed slot but starts with no flags, and asking for X's flags now gives -1
    // because X is gone.
    shell_setenv("Y", "reuses X's entry");
    EXPECT_EQ(shell_flags("Y"), 0);
    EXPECT_EQ(shell_flags("X"), -1);
}

TEST_F(ShellVars, HiddenValueStillReadsButIsNeitherListedNorSaved) {
    shell_setenv("PASS", "secret");
    shell_export("PASS", true);
    shell_hide("PASS", true);
    shell_setenv("PROMPT", "=> ");
    shell_export("PROMPT", true);
    EXPECT_EQ(shell_getenv("PASS").value_or(""), "secret");
    ui.Reset();
    shell_list();
    EXPECT_EQ(ui.Console().find("secret"), std::string::npos);
    EXPECT_NE(ui.Console().find("--HIDDEN--"), std::string::npos);
    // Only variables that are exported and not hidden come back as pairs, so PASS is left out even
    // though it is exported.
    auto saved = shell_exported();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].first, "PROMPT");
    EXPECT_EQ(saved[0].second, "=> ");
}

TEST_F(ShellVars, ReadOnlyNames) {
    for (const char* name : {"THISSCRIPTDIR", "THISSCRIPTNAME", "OXEL_BACKEND"})
        EXPECT_EQ(shell_setenv(name, "x"), -1) << name;
    EXPECT_FALSE(shell_getenv("THISSCRIPTDIR"));
    EXPECT_FALSE(shell_getenv("THISSCRIPTNAME"));

    // The path splits at its last separator, whether that is '/' or '\', as the mixed case shows.
    struct { const char* path; const char* dir; const char* name; } scripts[] = {
        {"/home/u/scripts/boot.scr", "/home/u/scripts", "boot.scr"},
        {"C:\\oxel\\scripts\\old.scr", "C:\\oxel\\scripts", "old.scr"},
        {"/mixed\\dir/x.scr", "/mixed\\dir", "x.scr"},
    };
    for (const auto& s : scripts) {
        ShellSetScriptPath(s.path);
        EXPECT_EQ(shell_getenv("THISSCRIPTDIR").value_or("?"), s.dir) << s.path;
        EXPECT_EQ(shell_getenv("THISSCRIPTNAME").value_or("?"), s.name) << s.path;
    }
    ShellSetScriptPath(nullptr);
    EXPECT_FALSE(shell_getenv("THISSCRIPTNAME"));

    const char* kinds[] = {"NONE", "COMPORT", "TELNET", "MONCMD", "PLINK", "???"};
    for (int b = 0; b <= 5; b++) {
        g_cfg.BACKEND = b == 5 ? 7 : b;
        EXPECT_EQ(shell_getenv("OXEL_BACKEND").value_or(""), kinds[b]);
    }
    // None of them reaches the list.
    EXPECT_EQ(ListedNames(), std::vector<std::string>{"SVNREV"});
}

TEST_F(ShellVars, SprintfAndSvnrev) {
    EXPECT_EQ(shell_getenv("SVNREV").value_or(""), "1437");
    // The return value is the length of the formatted value, 2 for "42"; an empty result removes
    // the variable and returns 0.
    EXPECT_EQ(shell_sprintf("LINES", "%d", 42), 2);
    EXPECT_EQ(shell_getenv("LINES").value_or(""), "42");
    EXPECT_EQ(shell_sprintf("LINES", "%s", ""), 0);
    EXPECT_FALSE(shell_getenv("LINES"));
}

// A second Init leaves A alone and adds SVNREV only once, after A, so Init seeds only what is
// missing.
TEST_F(ShellVars, InitKeepsWhatIsThere) {
    ShellVarClear();
    EXPECT_EQ(shell_setenv("A", "1"), 0);
    ASSERT_EQ(ShellVarInit(), 0);
    ASSERT_EQ(ShellVarInit(), 0);
    EXPECT_EQ(shell_getenv("A").value_or(""), "1");
    EXPECT_EQ(ListedNames(), (std::vector<std::string>{"A", "SVNREV"}));
    // An empty name is refused.
    EXPECT_EQ(shell_setenv("", "x"), -1);
}

TEST_F(ShellVars, ListingLayout) {
    shell_setenv("A", "1");
    shell_export("A", true);
    shell_setenv("LONGNAME", "value");
    shell_setenv("SECRET", "pw");
    shell_hide("SECRET", true);
    ui.Reset();
    // The return value counts the listed variables, hidden ones included. Names are right-aligned
    // to the longest, LONGNAME at 8. Values are padded to 5, the width of "value", then a space
    // and '!' if exported. The hidden marker is not padded.
    EXPECT_EQ(shell_list(), 4);
    EXPECT_EQ(ui.Console(),
              "\r\n\r\n"
              "************************************************\r\n"
              "  Oxel Shell Variables:\r\n"
              "************************************************\r\n\r\n"
              "    SVNREV: 1437  \r\n"
              "         A: 1     !\r\n"
              "  LONGNAME: value \r\n"
              "    SECRET: --HIDDEN-- \r\n"
              "\r\n*** ( '!' indicates shell var is exported) *****"
              "\r\n************************************************\r\n");
}

TEST_F(ShellVars, ListingCapsWidthsAndSaysSo) {
    // A 49-character name is printed in full, while the other names are padded to 48 columns.
    // Values are padded to 48, so "1437" gets 44 spaces. The closing line then reports truncation
    // in place of the export legend.
    std::string longName(49, 'N');
    std::string value48(48, 'v');
    shell_setenv(longName.c_str(), "x");
    shell_setenv("V", value48.c_str());
    ui.Reset();
    EXPECT_EQ(shell_list(), 3);
    std::string pad(47, ' ');
    EXPECT_EQ(ui.Console(),
              "\r\n\r\n"
              "************************************************\r\n"
              "  Oxel Shell Variables:\r\n"
              "************************************************\r\n\r\n"
              "  " + std::string(42, ' ') + "SVNREV: 1437" + std::string(44, ' ') + " \r\n"
              "  " + longName + ": x" + pad + " \r\n"
              "  " + std::string(47, ' ') + "V: " + value48 + " \r\n"
              "\r\n*** At least one variable truncated due to size"
              "\r\n************************************************\r\n");

    // A 48-character name alone is not capped.
    shell_setenv(longName.c_str(), "");
    ui.Reset();
    shell_list();
    EXPECT_EQ(ui.Console().find("truncated"), std::string::npos);
}

TEST_F(ShellVars, EmptyListing) {
    // Removing SVNREV empties the store, so the list returns 0 and prints only the empty-store
    // message.
    shell_setenv("SVNREV", "");
    ui.Reset();
    EXPECT_EQ(shell_list(), 0);
    EXPECT_EQ(ui.Console(), "\r\n\r\nNo variables currently set\r\n");
}

TEST_F(ShellVars, EnvironmentMenuAndDialog) {
    ShellVarMenuInit();
    ui.Reset();
    // Command 465 opens the set-variable dialog and 458 prints the list, both after
    // ShellVarMenuInit registers them.
    ASSERT_TRUE(CommandDispatch(465));
    EXPECT_EQ(ui.Dialogs(), std::vector<std::string>{"Set Environment Variable..."});
    ASSERT_TRUE(CommandDispatch(458));
    EXPECT_NE(ui.Console().find("  Oxel Shell Variables:\r\n"), std::string::npos);

    // The dialog refuses an empty name with 0. Its flag sets export on true and clears it on
    // false, even for an existing variable.
    EXPECT_EQ(ShellSetFromDialog("", "v", true), 0);
    EXPECT_EQ(ShellSetFromDialog("NEWVAR", "v", true), 1);
    EXPECT_EQ(shell_flags("NEWVAR"), SHELLVAR_EXPORTED);
    EXPECT_EQ(ShellSetFromDialog("NEWVAR", "w", false), 1);
    EXPECT_EQ(shell_getenv("NEWVAR").value_or(""), "w");
    EXPECT_EQ(shell_flags("NEWVAR"), 0);
}

TEST_F(ShellVars, SystemVariablesAfterConfiguration) {
    SetInstallDir("/opt/oxel-test");
    g_cfg.WEBSOCSRVR_PORT = 50081;
    shell_setenv("MYIP", "10.99.98.97");
    shell_setenv("MYGATEWAYIP", "10.99.98.1");
    // INSTALLDIR and WEBSOCPORT are derived from configuration, while MYIP and MYGATEWAYIP,
    // already set by the user, keep their values.
    ShellSetSystemVars();
    EXPECT_EQ(shell_getenv("INSTALLDIR").value_or(""), "/opt/oxel-test");
    EXPECT_EQ(shell_getenv("WEBSOCPORT").value_or(""), "50081");
    // Values the user fixed stay; no interface has that address, so no netmask.
    EXPECT_EQ(shell_getenv("MYIP").value_or(""), "10.99.98.97");
    EXPECT_EQ(shell_getenv("MYGATEWAYIP").value_or(""), "10.99.98.1");
    EXPECT_FALSE(shell_getenv("MYNETMASK"));
    EXPECT_EQ(ShellHostAddress().value_or(""), "10.99.98.97");

    // With MYIP cleared, ShellHostAddress works out an address itself and stores it back in MYIP.
    // The check is skipped when the host has no address.
    shell_setenv("MYIP", "");
    auto ip = ShellHostAddress();
    if (ip) {
        EXPECT_NE(*ip, "127.0.1.1");
        EXPECT_EQ(shell_getenv("MYIP").value_or(""), *ip);
    }
    SetInstallDir("");
}

// Many threads at once: a reader never sees a value another thread frees.
TEST_F(ShellVars, SafeFromSeveralThreads) {
    // Each thread writes strings made of one repeated letter, 1 to 97 long. For example, thread 2
    // at i=5 writes "cccccc". A torn or freed read of SHARED would mix letters and set bad.
    std::atomic<bool> bad{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t, &bad] {
            std::string mine = "T" + std::to_string(t);
            for (int i = 0; i < 2000; i++) {
                std::string v(static_cast<size_t>(1 + i % 97), static_cast<char>('a' + t));
                shell_setenv("SHARED", v.c_str());
                shell_setenv(mine.c_str(), v.c_str());
                auto got = shell_getenv("SHARED");
                if (got && got->find_first_not_of(got->front()) != std::string::npos) bad = true;
                if (shell_getenv(mine.c_str()) != v) bad = true;
                // Removing the thread's own variable every third pass makes slots free and get
                // reused while the other threads read and list.
                if (i % 3 == 0) shell_setenv(mine.c_str(), "");
                shell_exported();
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(bad);
}

}  // namespace
