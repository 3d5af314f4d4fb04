/*
 * Checks the command-line helpers through tables of cases. SplitArgs breaks a line into words:
 * double quotes join text that contains blanks, a backslash escapes a quote, an unclosed quote
 * fails, and more than 32 words fail. script_getopt walks an argv built by ArgvOf after
 * script_getopt_reset clears its shared state. The Parse helper turns the returned option
 * characters, their values and the leftover words into two plain strings for comparison.
 */
#include <gtest/gtest.h>

#include "util/cmdline.h"

TEST(SplitArgs, Table) {
    // Each row gives the input line, whether SplitArgs should succeed and the words it should
    // produce. Words are only compared on success, so a failing row's list is left empty. For
    // example, quotes inside a word only group its text: ab"c d"e gives the single word "abc de".
    struct { const char* line; bool ok; std::vector<std::string> words; } cases[] = {
        {"ECHO \"a b\"", true, {"ECHO", "a b"}},
        {"ab\"c d\"e", true, {"abc de"}},
        {"say \\\"hi\\\"", true, {"say", "\"hi\""}},
        {"  tabs\tand  blanks ", true, {"tabs", "and", "blanks"}},
        {"ECHO \"open", false, {}},
        {"", true, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> w;
        EXPECT_EQ(SplitArgs(c.line, w), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(w, c.words) << c.line;
        }
    }
}

TEST(SplitArgs, ThirtyTwoWordsButNotThirtyThree) {
    std::string line = "CMD";
    // The loop appends " w" 31 times to "CMD", which makes exactly 32 words. Adding one more word
    // gives 33, and that call must fail.
    for (int i = 1; i < 32; i++) line += " w";
    std::vector<std::string> w;
    EXPECT_TRUE(SplitArgs(line, w));
    EXPECT_EQ(w.size(), 32u);
    EXPECT_FALSE(SplitArgs(line + " w", w));
}

namespace {
// Each option character that script_getopt returns is appended to seen, followed by "=value;" when
// script_optarg is set. The words from script_optind onward are then appended to rest, each
// followed by a space. For example, {"SEND","-t","5","x"} with "cnt:" gives seen "t=5;" and rest
// "x ".
std::string Parse(std::vector<std::string> words, const char* opts, std::string* rest) {
    auto argv = ArgvOf(words);
    // script_optind and script_optarg are globals that persist between calls. Without this reset,
    // one row's position would carry over into the next row.
    script_getopt_reset();
    std::string seen;
    int c;
    while ((c = script_getopt(static_cast<int>(words.size()), argv.data(), opts)) != -1) {
        seen += static_cast<char>(c);
        // The "cn" row expects no "=" output, so script_optarg must be null after options that
        // take no value.
        if (script_optarg) seen += std::string("=") + script_optarg + ";";
    }
    for (size_t i = script_optind; i < words.size(); i++) *rest += words[i] + " ";
    return seen;
}
}  // namespace

TEST(Getopt, Table) {
    // In these rows "-5" is not an option, so parsing stops there. "--" is consumed and ends the
    // options. A lone "-" counts as a word. An unknown option and a missing value both return '?'.
    struct { std::vector<std::string> words; const char* opts; const char* seen; const char* rest; } cases[] = {
        {{"SEND", "-cn", "x"}, "cnt:", "cn", "x "},
        {{"SEND", "-t5", "x"}, "cnt:", "t=5;", "x "},
        {{"SEND", "-t", "5", "x"}, "cnt:", "t=5;", "x "},
        {{"SET", "-5"}, "cnt:", "", "-5 "},
        {{"SET", "--", "-c"}, "cnt:", "", "-c "},
        {{"SET", "-", "x"}, "cnt:", "", "- x "},
        {{"SEND", "-q"}, "cnt:", "?", ""},
        {{"SEND", "-t"}, "cnt:", "?", ""},
    };
    for (const auto& c : cases) {
        std::string rest;
        std::string seen = Parse(c.words, c.opts, &rest);
        // The first argument is printed on failure so the failing row can be identified.
        EXPECT_EQ(seen, c.seen) << c.words[1];
        EXPECT_EQ(rest, c.rest) << c.words[1];
    }
}

// A caller that counts ArgvOf's closing null in argc must still stop there:
// a value option at the end never takes the null as its value.
TEST(Getopt, CountedClosingNullEndsTheWords) {
    std::vector<std::string> words{"SEND", "-t"};
    auto argv = ArgvOf(words);
    script_getopt_reset();
    // argc is argv.size() here, so it includes the closing null. "-t" needs a value and none
    // follows, so '?' is expected and script_optarg stays null.
    EXPECT_EQ(script_getopt(static_cast<int>(argv.size()), argv.data(), "t:"), '?');
    EXPECT_EQ(script_optarg, nullptr);
    // After the failed option there are no words left, so the next call ends the scan.
    EXPECT_EQ(script_getopt(static_cast<int>(argv.size()), argv.data(), "t:"), -1);
}
