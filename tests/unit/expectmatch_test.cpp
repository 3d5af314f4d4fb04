// The matcher EXPECT and oxel.expect use, and the text handling of the
// JUnit report: pure functions fed directly.
#include <gtest/gtest.h>

#include "script/expectmatch.h"
#include "script/junit.h"

namespace {

// One matcher case: the patterns in order, the text searched, and the expected winning pattern
// index, whole match and capture groups.
struct Find {
    const char* name;
    std::vector<ExpectPattern> patterns;
    std::string text;
    int index;              // -1: no match
    std::string whole;
    std::vector<std::optional<std::string>> groups;   // after the whole match
};

TEST(ExpectMatch, FindsTheEarliestMatch) {
    using S = std::optional<std::string>;
    // Each pattern is {text, is-regex, ignore-case}. In "earliest wins over order", "a" matches at
    // offset 1 and "b" at offset 2, so the second pattern (index 1) wins. In "tie goes to the
    // first", both patterns start at 0, so the first one listed is chosen.
    const Find cases[] = {
        {"literal", {{"=> ", false, false}}, "boot\r\n=> ", 0, "=> ", {}},
        {"earliest wins over order", {{"b", false, false}, {"a", false, false}}, "xab", 1, "a", {}},
        {"tie goes to the first", {{"ab", false, false}, {"a", false, false}}, "ab", 0, "ab", {}},
        {"ignore case", {{"LOGIN:", false, true}}, "login: ", 0, "login:", {}},
        {"no match", {{"never", false, false}}, "sometimes", -1, "", {}},
        {"NUL inside the text", {{"go", false, false}}, std::string("a\0b go", 6), 0, "go", {}},
        {"regex after NUL", {{"v([0-9]+)", true, false}}, std::string("\0v12", 4), 0, "v12", {S("12")}},
        {"groups", {{"U-Boot ([0-9]+)\\.([0-9]+)( rc)?", true, false}}, "U-Boot 2024.01 (x)", 0,
         "U-Boot 2024.01", {S("2024"), S("01"), std::nullopt}},
        // A board's lines end in CR LF: the CR ends the line for "$" and ".".
        {"anchors with CR LF lines", {{"^=> $", true, false}}, "a => \r\n=> \r\nb", 0, "=> ", {}},
        {"anchors inside a line", {{"^=> $", true, false}}, "a => b", -1, "", {}},
        {"dot stops at CR", {{"ok.*$", true, false}}, "ok 1\r\n", 0, "ok 1", {}},
        {"anchor at line start", {{"^=> ", true, false}}, "a => \n=> ", 0, "=> ", {}},
        {"dot stays in its line", {{"a.b", true, false}}, "a\nb", -1, "", {}},
        {"regex ignore case", {{"ok", true, true}}, "OK", 0, "OK", {}},
    };
    for (const auto& c : cases) {
        ExpectSet set;
        ASSERT_EQ(ExpectCompile(c.patterns, set), "") << c.name;
        auto hit = ExpectFind(set, c.text);
        if (c.index < 0) {
            EXPECT_FALSE(hit) << c.name;
            continue;
        }
        ASSERT_TRUE(hit) << c.name;
        EXPECT_EQ(hit->index, c.index) << c.name;
        // start and end are byte offsets into the text. In the NUL cases this shows that the
        // search continues past an embedded NUL byte.
        EXPECT_EQ(c.text.substr(hit->start, hit->end - hit->start), c.whole) << c.name;
        // groups holds the whole match first, then one entry per capture group. A group that took
        // no part, such as the unmatched "( rc)?", is nullopt rather than an empty string.
        ASSERT_EQ(hit->groups.size(), c.groups.size() + 1) << c.name;
        EXPECT_EQ(hit->groups[0], S(c.whole)) << c.name;
        for (size_t g = 0; g < c.groups.size(); g++) EXPECT_EQ(hit->groups[g + 1], c.groups[g]) << c.name << g;
    }
}

TEST(ExpectMatch, BadRegexIsReported) {
    ExpectSet set;
    // A bad second pattern fails the whole compile with an error that starts "regcomp: ". The set
    // then matches nothing, not even "ok" from the first pattern.
    EXPECT_EQ(ExpectCompile({{"ok", false, false}, {"(", true, false}}, set).rfind("regcomp: ", 0), 0u);
    EXPECT_FALSE(ExpectFind(set, "ok"));
}

// Text mode keeps quotes and LF but writes CR as &#13;. Attribute mode also escapes the quote and
// LF. Control bytes and any byte outside a well-formed UTF-8 sequence become \xNN, while valid
// UTF-8 passes through unchanged.
TEST(JunitText, EscapesWhatXmlCannotCarry) {
    const struct {
        std::string raw, text, attr;
    } cases[] = {
        {"a<b>&c\"d", "a&lt;b&gt;&amp;c\"d", "a&lt;b&gt;&amp;c&quot;d"},
        {"l1\r\nl2\t", "l1&#13;\nl2\t", "l1&#13;&#10;l2\t"},
        {std::string("\x1b[0m\x00\x01", 6), "\\x1b[0m\\x00\\x01", "\\x1b[0m\\x00\\x01"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},   // UTF-8 kept
        {"\xff\xfe", "\\xff\\xfe", "\\xff\\xfe"},                                                  // not UTF-8
        {"\xc3", "\\xc3", "\\xc3"},                                                                // cut short
        {"\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},                                                  // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},                                    // surrogate
        {"\xef\xbf\xbe", "\\xef\\xbf\\xbe", "\\xef\\xbf\\xbe"},                                    // U+FFFE
    };
    for (const auto& c : cases) {
        EXPECT_EQ(JunitEscape(c.raw, false), c.text) << c.raw;
        EXPECT_EQ(JunitEscape(c.raw, true), c.attr) << c.raw;
    }
}

TEST(JunitText, LastLines) {
    std::string text;
    for (int i = 1; i <= 60; i++) text += "line " + std::to_string(i) + "\n";
    text += "\n\n   \n";
    std::string tail = LastLines(text, 50);
    EXPECT_EQ(tail.rfind("line 11\n", 0), 0u) << tail;
    EXPECT_EQ(tail.substr(tail.size() - 7), "line 60");
    // Text with no newline comes back whole, and empty text stays empty.
    EXPECT_EQ(LastLines("one", 50), "one");
    EXPECT_EQ(LastLines("", 50), "");
}

TEST(JunitText, ReportCountsItsCases) {
    JunitSuite s{"job", "2026-01-31T12:00:00", "rack", 1.5, {}, "out"};
    s.cases.push_back({"a", 0.25, JunitOutcome::Passed, "", ""});
    s.cases.push_back({"b", 0.5, JunitOutcome::Failure, "why <1>", "why <1>\n\ntail"});
    s.cases.push_back({"c", 0, JunitOutcome::Error, "bad", "bad"});
    // Totals come from the cases: three tests, one Failure and one Error. The suite's 1.5 s is
    // written with three decimals. A passed case is an empty element, and a failure's message
    // attribute and its body are escaped separately.
    std::string x = JunitXml({s});
    EXPECT_NE(x.find("<testsuites name=\"oxel\" tests=\"3\" failures=\"1\" errors=\"1\" time=\"1.500\">"),
              std::string::npos) << x;
    EXPECT_NE(x.find("<testcase name=\"a\" classname=\"job\" time=\"0.250\"/>"), std::string::npos) << x;
    EXPECT_NE(x.find("<failure message=\"why &lt;1&gt;\" type=\"failure\">why &lt;1&gt;\n\ntail</failure>"),
              std::string::npos) << x;
    EXPECT_NE(x.find("<error message=\"bad\" type=\"error\">bad</error>"), std::string::npos) << x;
}

}  // namespace
