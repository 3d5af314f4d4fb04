#include <gtest/gtest.h>

#include <string>

#include "console/hostkeys.h"

namespace {

TEST(HostKeys, FunctionKeySequences) {
    struct { std::string bytes; int fkey; size_t length; } cases[] = {
        {"\x1bOP", 1, 3},        {"\x1bOS", 4, 3},         {"\x1b[[A", 1, 4},      {"\x1b[[E", 5, 4},
        {"\x1b[15~", 5, 5},      {"\x1b[17~", 6, 5},       {"\x1b[21~", 10, 5},    {"\x1b[24~x", 12, 5},
        {"\x1b[15;2~", 5, 7},    {"\x1b[1;5Q", 2, 6},      {"\x1b[11~", 1, 5},
        // Not function keys: arrows, cut short, unknown numbers, plain text.
        {"\x1b[A", 0, 0},        {"\x1bO", 0, 0},          {"\x1b[15", 0, 0},      {"\x1b[16~", 0, 0},
        {"\x1b[[Z", 0, 0},       {"\x1b[1;5", 0, 0},       {"abc", 0, 0},          {"\x1b[99999999~", 0, 0},
        {"\x1b[;~", 0, 0},       {"", 0, 0},
    };
    for (const auto& c : cases) {
        HostKey k = ScanHostKey(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(k.fkey, c.fkey) << testing::PrintToString(c.bytes);
        EXPECT_EQ(k.length, c.length) << testing::PrintToString(c.bytes);
    }
}

// Shift with the paging keys is told apart from the function keys and from
// the same keys without Shift (those go to the target).
TEST(HostKeys, ShiftedPagingKeys) {
    struct { std::string bytes; int key; size_t length; } cases[] = {
        {"\x1b[5;2~", CK_PRIOR, 6}, {"\x1b[6;2~x", CK_NEXT, 6}, {"\x1b[1;2H", CK_HOME, 6},
        {"\x1b[1;2F", CK_END, 6},   {"\x1b[5~", 0, 0},        {"\x1b[5;5~", 0, 0},
        {"\x1b[1;2P", 0, 6},        {"\x1b[1;2", 0, 0},       {"\x1b[H", 0, 0},
    };
    for (const auto& c : cases) {
        HostKey k = ScanHostKey(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(k.shiftedPage, c.key) << testing::PrintToString(c.bytes);
        EXPECT_EQ(k.length, c.length) << testing::PrintToString(c.bytes);
    }
}

// Splitting what a terminal sends into keys: an escape sequence is one key,
// so a script waiting for a key takes an arrow key whole.
TEST(HostKeys, KeyLengths) {
    struct { std::string bytes; size_t length; } cases[] = {
        {"a", 1},          {"ab", 1},          {"\x1b[A", 3},  {"\x1b[Ax", 3}, {"\x1b[5;2~", 6},
        {"\x1bOQ", 3},     {"\x1b", 1},        {"\x1bx", 1},   {"\x1b[1;", 4}, {"\x1bO", 2},
        {"\r\x1b[A", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostKeyLength(c.bytes.data(), c.bytes.size()), c.length) << testing::PrintToString(c.bytes);
}

}  // namespace
