// The prompt line's editor: keys in, text and cursor out.
#include "console/lineedit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "proc.h"

namespace {

// Escape sequences reach the editor one byte at a time, so the editor has to keep state between
// calls to recognise them.
std::string Typed(LineEdit& e, const std::string& keys) {
    for (char c : keys) LineEditKey(e, c);
    return e.text;
}

// DEL deletes backward, Ctrl-A goes home, and ESC[H, ESC O H and ESC[F move to home or end. ESC[3~
// deletes under the cursor. Ctrl-W removes the previous word along with any trailing spaces, so
// "one two  " becomes "one ". Ctrl-U cuts everything before the cursor and Ctrl-K everything after
// it. An unknown Alt sequence is dropped and the next key is inserted.
TEST(LineEdit, KeysEditLikeAShellLine) {
    const struct {
        const char* start;
        std::string keys;
        const char* text;
        size_t cursor;
    } cases[] = {
        {"", "abc", "abc", 3},
        {"abc", "\x7f", "ab", 2},
        {"abc", "\x1b[D\x1b[DX", "aXbc", 2},
        {"abc", "\x01X", "Xabc", 1},
        {"abc", "\x1b[HX\x1b[FY", "XabcY", 5},
        {"abc", "\x1bOH\x1b[3~", "bc", 0},
        {"one two", "\x17", "one ", 4},
        {"one two  ", "\x17", "one ", 4},
        {"one two", "\x1b[D\x1b[D\x15", "wo", 0},
        {"one two", "\x01\x0b", "", 0},
        {"abc", "\x1b[C\x1b[C", "abc", 3},   // Right at the end stays
        {"abc", "\x1bxq", "abcq", 4},        // Alt-x is nothing of ours
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        LineEdit e;
        LineEditStart(e, c.start, nullptr);
        EXPECT_EQ(Typed(e, c.keys), c.text);
        EXPECT_EQ(e.cursor, c.cursor);
    }
}

// Enter returns Done and appends the line to the history vector. Up recalls the newest line first,
// and stepping Down past the newest brings back the draft that was being typed. 0x1D and Ctrl-C
// cancel the line, while a lone ESC stays Pending until LineEditLoneEscape confirms it.
TEST(LineEdit, EndsCancelsAndRecalls) {
    std::vector<std::string> history;
    LineEdit e;
    LineEditStart(e, "", &history);
    Typed(e, "first");
    EXPECT_EQ(LineEditKey(e, '\r'), LineKey::Done);
    LineEditStart(e, "", &history);
    Typed(e, "second");
    EXPECT_EQ(LineEditKey(e, '\r'), LineKey::Done);
    EXPECT_EQ(history, (std::vector<std::string>{"first", "second"}));
    LineEditStart(e, "", &history);
    Typed(e, "new");
    EXPECT_EQ(Typed(e, "\x1b[A"), "second");
    EXPECT_EQ(Typed(e, "\x1b[A\x1b[A"), "first");
    EXPECT_EQ(Typed(e, "\x1b[B\x1b[B"), "new");   // back down to what was being typed
    EXPECT_EQ(LineEditKey(e, 0x1D), LineKey::Cancelled);
    EXPECT_EQ(LineEditKey(e, 0x03), LineKey::Cancelled);
    EXPECT_EQ(LineEditKey(e, 0x1B), LineKey::Pending);
    EXPECT_TRUE(LineEditLoneEscape(e));
}

// A single match is completed in full, with a trailing slash for a directory. Several matches
// extend the text to their common prefix, "fi" here, and return the names sorted. No match leaves
// the text unchanged and returns nothing.
TEST(LineEdit, TabCompletesPaths) {
    TempDir dir;
    dir.Write("firmware.bin", "");
    dir.Write("fip.bin", "");
    dir.Write("u-boot.img", "");
    mkdir((dir.path() + "/images").c_str(), 0755);
    LineEdit e;
    LineEditStart(e, dir.path() + "/u", nullptr);
    // An empty result here means the single match was completed, not that nothing matched.
    EXPECT_TRUE(LineEditComplete(e).empty());
    EXPECT_EQ(e.text, dir.path() + "/u-boot.img");
    LineEditStart(e, dir.path() + "/im", nullptr);
    LineEditComplete(e);
    EXPECT_EQ(e.text, dir.path() + "/images/");
    LineEditStart(e, dir.path() + "/f", nullptr);
    EXPECT_EQ(LineEditComplete(e), (std::vector<std::string>{"fip.bin", "firmware.bin"}));
    EXPECT_EQ(e.text, dir.path() + "/fi");
    LineEditStart(e, dir.path() + "/zz", nullptr);
    EXPECT_TRUE(LineEditComplete(e).empty());
    EXPECT_EQ(e.text, dir.path() + "/zz");
}

}  // namespace
