/*
 * Checks the shared helpers through fixed tables: escape expansion and its bounded form, number
 * parsing with base prefixes, CRC-32 and MD5 check values, where an HTTP header ends, and how
 * outside bytes are made safe for the trace. Each case is labelled with its input, so a failure
 * names the case.
 */
#include <gtest/gtest.h>

#include "util/utils.h"

TEST(Escapes, Table) {
    // Unknown escapes stay as typed, \x needs exactly two hex digits or is kept literally, and a
    // trailing backslash is kept.
    struct { const char* in; std::string out; } cases[] = {
        {"abc\\r", "abc\r"},
        {"\\x1b[A", "\x1b[A"},
        {"\\q", "\\q"},
        {"a\\\\b", "a\\b"},
        {"\\b\\n\\t", "\b\n\t"},
        {"\\x4", "\\x4"},
        {"\\xZZ", "\\xZZ"},
        {"end\\", "end\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExpandEscapes(std::string(c.in)), c.out) << c.in;
}

TEST(Escapes, OutputLimitNeverOverflows) {
    char out[4] = {'#', '#', '#', '#'};
    // A 3-byte result fills a 3-byte limit exactly and returns 3. out[3] is left untouched, so no
    // terminator is written past the limit. Four bytes into three returns -1.
    EXPECT_EQ(ExpandEscapes("abc", 3, out, 3), 3);
    EXPECT_EQ(out[3], '#');
    EXPECT_EQ(ExpandEscapes("abcd", 4, out, 3), -1);
}

TEST(Numbers, BaseFromPrefix) {
    // A leading 0x reads hex and a leading 0 reads octal, so 017 is 15. Any trailing junk or an
    // empty string fails, while the loose form stops at the first non-digit.
    EXPECT_EQ(ParseUnsigned("0x1F"), 31u);
    EXPECT_EQ(ParseUnsigned("017"), 15u);
    EXPECT_EQ(ParseUnsigned("42"), 42u);
    EXPECT_FALSE(ParseUnsigned("12x"));
    EXPECT_FALSE(ParseUnsigned(""));
    EXPECT_EQ(ParseUnsignedLoose("12x"), 12u);
    EXPECT_EQ(ParseSigned("-0x10"), -16);
}

TEST(Digests, KnownVectors) {
    // These are the standard check values for CRC-32 and MD5.
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Md5Hex("abc", 3), "900150983cd24fb0d6963f7d28e17f72");
}

// Requests end at CR LF CR LF only; loosely (httpget's replies) any four line-end bytes do.
TEST(HttpHeaderEnd, StrictAndLoose) {
    // Each result is the offset just past the terminator. For the first case: 17 bytes of status
    // line plus 6 of header plus the blank CR LF gives 25. The loose four LFs end at 15 + 4 = 19.
    const struct {
        const char* text;
        size_t strict, loose;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody", 25, 25},
        {"HTTP/1.0 200 OK\n\n\n\nbody", std::string::npos, 19},
        {"HTTP/1.0 200 OK\r\n", std::string::npos, std::string::npos},
        {"\r\n\r\n", 4, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HttpHeaderEnd(c.text), c.strict) << c.text;
        EXPECT_EQ(HttpHeaderEnd(c.text, true), c.loose) << c.text;
    }
}

// Outside bytes for the trace: printable ASCII as it is, every other byte as
// \xHH; line breaks kept only when asked, for the trace makes lines of them.
TEST(TraceSafe, ControlBytesAreShownNeverPassed) {
    const struct {
        std::string in;
        bool keepBreaks;
        const char* out;
    } cases[] = {
        {"plain text ~!", false, "plain text ~!"},
        {"\x1b[31mred\x07", false, "\\x1B[31mred\\x07"},
        {std::string("nul\0x", 5), false, "nul\\x00x"},
        {"\x7f\x80\x9b\xff", false, "\\x7F\\x80\\x9B\\xFF"},
        {"a\r\nb", false, "a\\x0D\\x0Ab"},
        {"a\r\nb\x1b", true, "a\r\nb\\x1B"},
        {"tab\there", true, "tab\\x09here"},
    };
    for (const auto& c : cases) EXPECT_EQ(TraceSafe(c.in, c.keepBreaks), c.out) << c.in;
}
