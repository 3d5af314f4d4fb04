// Replacing a file whole or not at all, on real files in a temporary
// directory: what the destination holds and what is left beside it.
#include "util/replacefile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "proc.h"

namespace {

std::set<std::string> Names(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(ReplaceFile, WholeContentAndModeOrTheOldFileUntouched) {
    TempDir dir;
    dir.Write("f", "old");
    EXPECT_EQ(ReplaceWith(dir.File("f"), "new", 0640), ReplaceResult::Done);
    EXPECT_EQ(dir.Read("f"), "new");
    EXPECT_EQ(ModeOf(dir.File("f")), 0640u);
    EXPECT_EQ(ReplaceWith(dir.File("n"), "", 0600), ReplaceResult::Done);
    EXPECT_EQ(dir.Read("n"), "");

    // No directory to put the temporary file in.
    EXPECT_EQ(ReplaceWith(dir.File("none/f"), "x", 0644), ReplaceResult::NoTemp);
    // A directory in the way of the rename.
    std::filesystem::create_directory(dir.File("d"));
    dir.Write("d/keep", "k");
    EXPECT_EQ(ReplaceWith(dir.File("d"), "x", 0644), ReplaceResult::Failed);
    EXPECT_EQ(dir.Read("d/keep"), "k");

    // Given up half way: the old file stays.
    std::string tmp;
    int fd = ReplaceBegin(dir.File("f"), tmp, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "half", 4), 4);
    ReplaceDiscard(fd, tmp);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(dir.Read("f"), "new");
    // Nothing left beside the files.
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"f", "n", "d"}));
}

// A file that replaces another takes the old one's permission bits; a new
// one what the umask leaves of 0666.
TEST(ReplaceFile, ReplacementModeKeepsTheOldOrFollowsTheUmask) {
    TempDir dir;
    dir.Write("private", "p");
    chmod(dir.File("private").c_str(), 0600);
    dir.Write("exec", "x");
    chmod(dir.File("exec").c_str(), 0755);
    const mode_t saved = umask(077);
    const struct {
        const char* name;
        mode_t mask, mode;
    } cases[] = {{"private", 022, 0600}, {"exec", 077, 0755}, {"new", 077, 0600}, {"new", 027, 0640},
                 {"new", 022, 0644}, {"new", 0, 0666}};
    for (const auto& c : cases) {
        umask(c.mask);
        EXPECT_EQ(ReplacementMode(dir.File(c.name)), c.mode) << c.name << " " << c.mask;
    }
    umask(saved);
}

}  // namespace
