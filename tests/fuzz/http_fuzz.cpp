// libFuzzer target for the HTTP server's parsers: the request, its body's
// framing, the path rule, REST queries, credentials, the cross-site check
// and the includes with their limits.
// Build (clang):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
//     tests/fuzz/http_fuzz.cpp src/servers/httpparse.cpp src/util/utils.cpp -lcrypto -lz -o http_fuzz
// The input is a request; from its first "\n\n" on, the rest is also used
// as a page with includes. Every name of one letter and ".html" ("a.html",
// "b.html", ...) is that page again, so that pages including each other many
// times meet the include limit; the input's last byte tells after how many
// directives the expansion is told to stop (0: never).
#include <cstddef>
#include <cstdint>
#include <string>

#include "servers/httpparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    HttpRequest r = HttpParseRequest(in);
    size_t length = 0;
    HttpBodyFrame frame = HttpBodyLength(in, &length);
    if (frame == BODY_LENGTH && length > kHttpBodyMax) __builtin_trap();
    HttpSafeName(r.name);
    int why = 0;
    HttpContentType(r.name, &why);
    HttpIsPage(r.name);
    if (r.rest) {
        RestRequest rest = HttpParseRest(r.name.substr(5));
        if (rest.value.size() > kRestValueMax) __builtin_trap();
    }
    std::string token;
    HttpAuthApproved(in, "user", "pswd", &token);
    HttpSiteRefusal(in, 80, {"localhost", "127.0.0.1"}, true);
    HttpSiteRefusal(in, 80, {"localhost", "127.0.0.1"}, false);
    size_t split = in.find("\n\n");
    std::string page = split == std::string::npos ? in : in.substr(split + 2);
    SsiSource src;
    src.title = [] { return std::string("T"); };
    int reads = 0;
    src.readFile = [&page, &reads](const std::string& n, size_t maxBytes, bool* tooLarge) -> std::optional<std::string> {
        if (n.size() != 6 || n.compare(1, 5, ".html") != 0) return std::nullopt;
        ++reads;
        *tooLarge = page.size() > maxBytes;
        return *tooLarge ? std::nullopt : std::optional<std::string>(page);
    };
    src.value = [](SsiValueKind, const std::string& n) { return n.size() % 2 ? n : std::string(); };
    const int stopAfter = size ? data[size - 1] : 0;
    int asked = 0;
    src.stop = [&] { return stopAfter && ++asked > stopAfter; };
    std::string out = SsiExpand(page, src);
    if (reads > kSsiIncludesMax || out.size() > kSsiOutputMax + 64) __builtin_trap();
    return 0;
}
