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

}  // namespace
