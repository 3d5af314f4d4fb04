// Finding what EXPECT waits for in the text a target sent: literal text or
// POSIX extended regular expressions, several at once, the earliest match
// winning. Plain functions of the pattern text and the received bytes, so
// that tests and the fuzz target feed them directly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ExpectPattern {
    std::string text;
    bool regex = false;   // POSIX extended regular expression, else literal text
    bool icase = false;
};

struct ExpectCompiled;
struct ExpectSet {
    std::vector<ExpectPattern> patterns;
    std::vector<std::shared_ptr<ExpectCompiled>> compiled;   // one per pattern
};

struct ExpectHit {
    int index = -1;            // which pattern, from 0
    size_t start = 0, end = 0; // the whole match, as offsets in the text
    // The whole match and then each group; nullopt for a group that took
    // no part in the match.
    std::vector<std::optional<std::string>> groups;
};

// Compiles the patterns; "" on success, else the error text
// ("regcomp: %s" with the library's message).
std::string ExpectCompile(const std::vector<ExpectPattern>& patterns, ExpectSet& set);
// The earliest match in text (NUL bytes included); on a tie the pattern
// given first. Regular expressions see each line end (LF, and CR too) as one
// (REG_NEWLINE): "^" and "$" match at line starts and ends, "." never
// crosses a line.
std::optional<ExpectHit> ExpectFind(const ExpectSet& set, const std::string& text);
