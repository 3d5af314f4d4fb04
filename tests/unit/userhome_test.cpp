// The program's home: where it is found, and the per-user home an installed
// program fills from its template.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/userhome.h"
#include "proc.h"

namespace fs = std::filesystem;

namespace {

// An installed tree (prefix/bin, prefix/share/oxel/home), a portable folder
// and a build folder side by side.
struct Layout {
    // t is declared first, so it is constructed before the path members that call t.File in their
    // initialisers.
    TempDir t;
    std::string bin = t.File("usr/bin"), templ = t.File("usr/share/oxel/home");
    std::string portable = t.File("portable"), build = t.File("build");
    Layout() {
        // Creating templ + "/config" creates templ on the way.
        for (const auto& d : {bin, templ + "/config", portable, build}) fs::create_directories(d);
        t.Write("usr/share/oxel/home/defcfg.ct", "BAUDRATE 115200\n");
        t.Write("usr/share/oxel/home/config/demo.ct", "demo\n");
        // Only the file's presence marks the portable folder, so it is left empty.
        t.Write("portable/defcfg.ct", "");
    }
};

}  // namespace

TEST(UserHome, FoundInOrder) {
    Layout l;
    const std::string xdg = l.t.File("xdg"), home = l.t.File("me");
    // The three HomeEnv values are given in the order the case labels name them. An empty string
    // stands for an unset variable.
    struct {
        const char* what;
        HomeEnv env;
        std::string exe, dir, templ;
    } cases[] = {
        {"OXEL_HOME wins", {"/srv/h", xdg, home}, l.bin, "/srv/h", ""},
        {"a folder with defcfg.ct", {"", xdg, home}, l.portable, l.portable, ""},
        {"a build tree", {"", xdg, home}, l.build, l.build, ""},
        {"installed", {"", xdg, home}, l.bin, xdg + "/oxel", l.templ},
        {"installed, no XDG_DATA_HOME", {"", "", home}, l.bin, home + "/.local/share/oxel", l.templ},
        {"installed, relative XDG_DATA_HOME", {"", "rel", home}, l.bin, home + "/.local/share/oxel", l.templ},
        {"installed, no home at all", {"", "", ""}, l.bin, l.templ, ""},
    };
    // A relative XDG_DATA_HOME is treated as unset and falls back to HOME. With no home at all,
    // dir is the template folder itself and templateDir is empty, so there is nothing to fill.
    for (const auto& c : cases) {
        HomePlace p = FindHome(c.env, c.exe);
        EXPECT_EQ(p.dir, c.dir) << c.what;
        EXPECT_EQ(p.templateDir, c.templ) << c.what;
    }
}

TEST(UserHome, FillCopiesEveryFileAndKeepsTheUsers) {
    Layout l;
    const std::string home = l.t.File("me/.local/share/oxel");
    fs::create_directories(home + "/config");
    // A file the user already has must survive the fill even when the template holds a different
    // one.
    l.t.Write("me/.local/share/oxel/config/demo.ct", "mine\n");
    ASSERT_EQ(FillHome(l.templ, home), "");
    EXPECT_EQ(l.t.Read("me/.local/share/oxel/defcfg.ct"), "BAUDRATE 115200\n");
    EXPECT_EQ(l.t.Read("me/.local/share/oxel/config/demo.ct"), "mine\n");
    int entries = 0;
    // Temporary names ending in ".oxel-new" must not remain once the fill has succeeded.
    for (const auto& e : fs::recursive_directory_iterator(home)) {
        ++entries;
        EXPECT_EQ(e.path().filename().string().find(".oxel-new"), std::string::npos) << e.path();
    }
    EXPECT_EQ(entries, 3);   // defcfg.ct, config/, config/demo.ct
}

// An interrupted fill leaves no defcfg.ct, so the next start finishes it.
TEST(UserHome, DefaultConfigOnlyAfterEverythingElse) {
    Layout l;
    fs::create_directories(l.templ + "/scripts");
    l.t.Write("usr/share/oxel/home/scripts/demo.scr", "PAUSE 1\n");
    const std::string home = l.t.File("h");
    fs::create_directories(home);
    // A plain file named scripts blocks copying the template's scripts folder, so FillHome returns
    // a non-empty error.
    l.t.Write("h/scripts", "a file where the template has a folder");
    EXPECT_NE(FillHome(l.templ, home), "");
    EXPECT_TRUE(fs::exists(home + "/config/demo.ct"));
    EXPECT_FALSE(fs::exists(home + "/defcfg.ct"));
    // Once the obstacle is gone, a second fill completes the copy and only then writes defcfg.ct.
    fs::remove(home + "/scripts");
    EXPECT_EQ(FillHome(l.templ, home), "");
    EXPECT_EQ(l.t.Read("h/scripts/demo.scr"), "PAUSE 1\n");
    EXPECT_TRUE(fs::exists(home + "/defcfg.ct"));
}
