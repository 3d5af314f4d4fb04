// libFuzzer target for target output as EXPECT and the JUnit report take
// it: the matcher over received bytes (literal text taken from the input,
// and the kinds of regular expression scripts use), and the escaping and
// line cutting that put console output into the report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "script/expectmatch.h"
#include "script/junit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ExpectSet fixed = [] {
        ExpectSet s;
        ExpectCompile({{"U-Boot ([0-9]+)\\.([0-9]+)", true, false},
                       {"^=> $", true, false},
                       {"(a|b)*c?[[:digit:]]{2,4}$", true, true},
                       {"login:", false, true}},
                      s);
        return s;
    }();
    std::string in(reinterpret_cast<const char*>(data), size);
    // The first line is a literal pattern, the rest the received text.
    size_t nl = in.find('\n');
    std::string pattern = nl == std::string::npos ? in : in.substr(0, nl);
    std::string text = nl == std::string::npos ? in : in.substr(nl + 1);
    if (auto hit = ExpectFind(fixed, text)) {
        if (hit->end > text.size() || hit->start > hit->end || hit->groups.empty()) std::abort();
    }
    ExpectSet literal;
    ExpectCompile({{pattern, false, (size & 1) != 0}}, literal);
    if (auto hit = ExpectFind(literal, text)) {
        if (hit->end - hit->start != pattern.size()) std::abort();
    }
    std::string xml = JunitEscape(LastLines(text, kJunitConsoleLines), (size & 2) != 0);
    for (unsigned char c : xml)
        if (c < 0x20 && c != '\t' && c != '\n') std::abort();   // CR is written as a reference
    return 0;
}
