// The HTTP server's request rules, path rule, REST queries, credentials,
// cross-site checks and server-side includes, fed directly.
#include "servers/httpparse.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Each case parses one raw request. A bare "/" becomes index.html, and a request line with no
// version is answered as HTTP/0.9, while HTTP/1.0 and HTTP/1.1 are both answered as HTTP/1.1.
// Keep-alive is set only by an explicit Connection header. A lowercase or unlisted method gives
// HTTP_UNKNOWN with an empty name.
TEST(HttpParse, RequestLineGivesMethodNameVersionAndKeepAlive) {
    struct Case {
        const char* request;
        HttpMethod method;
        const char* name;
        // The version the server answers with, which can differ from the one sent: HTTP/1.0 in the
        // second case yields HTTP/1.1.
        const char* reply;
        bool keepAlive;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", HTTP_GET, "index.html", "HTTP/1.1", false},
        {"GET /a/b.png HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", HTTP_GET, "a/b.png", "HTTP/1.1", true},
        {"HEAD /x.html HTTP/0.9\r\n\r\n", HTTP_HEAD, "x.html", "HTTP/0.9", false},
        {"GET /page.html\r\n", HTTP_GET, "page.html", "HTTP/0.9", false},
        {"POST /form HTTP/1.1\r\n\r\n", HTTP_POST, "form", "HTTP/1.1", false},
        {"GET //etc/passwd HTTP/1.1\r\n\r\n", HTTP_GET, "etc/passwd", "HTTP/1.1", false},
        {"GET /f.zip?version-id=7 HTTP/1.1\r\n\r\n", HTTP_GET, "f.zip", "HTTP/1.1", false},
        {"get / HTTP/1.1\r\n\r\n", HTTP_UNKNOWN, "", "HTTP/1.1", false},
        {"PUT /x HTTP/1.1\r\n\r\n", HTTP_UNKNOWN, "", "HTTP/1.1", false},
    };
    for (const Case& c : cases) {
        HttpRequest r = HttpParseRequest(c.request);
        EXPECT_EQ(r.method, c.method) << c.request;
        EXPECT_EQ(r.name, c.name) << c.request;
        EXPECT_EQ(r.replyVersion, c.reply) << c.request;
        EXPECT_EQ(r.keepAlive, c.keepAlive) << c.request;
    }
    // A query on the OXEL name marks the request as a REST call.
    EXPECT_TRUE(HttpParseRequest("GET /OXEL?BUTTON=3 HTTP/1.1\r\n\r\n").rest);
    // A 300-character name is cut to kHttpNameMax and flagged, so callers can tell a truncated
    // name from a real one.
    HttpRequest longName = HttpParseRequest(std::string("GET /") + std::string(300, 'a') + " HTTP/1.1\r\n\r\n");
    EXPECT_EQ(longName.name.size(), kHttpNameMax);
    EXPECT_TRUE(longName.nameCut);
    // Names of exactly kHttpNameMax and one less fit whole, so the limit is inclusive and nameCut
    // is set only beyond it.
    for (size_t n : {kHttpNameMax - 1, kHttpNameMax}) {
        HttpRequest r = HttpParseRequest("GET /" + std::string(n, 'a') + " HTTP/1.1\r\n\r\n");
        EXPECT_FALSE(r.nameCut) << n;
        EXPECT_EQ(r.name.size(), n);
    }
    // A long name followed by a version-id query is still reported as cut.
    EXPECT_TRUE(HttpParseRequest("GET /" + std::string(200, 'b') + "?version-id=1 HTTP/1.1\r\n\r\n").nameCut);
}

// Where a body ends decides where the next request on the connection begins.
TEST(HttpParse, BodyLengthIsKnownOrTheConnectionMustEnd) {
    // Each case adds headers to a POST. The frame says how the body ends; length is checked only
    // for BODY_LENGTH. Header names match in any case and spaces around the value are allowed.
    // Repeated equal lengths are accepted, but conflicting ones, negative, hex, empty or
    // overflowing values, anything above 65536, and any chunked encoding give BODY_UNKNOWN.
    struct Case {
        const char* headers;
        HttpBodyFrame frame;
        size_t length;
    } cases[] = {
        {"", BODY_NONE, 0},
        {"Content-Length: 0\r\n", BODY_LENGTH, 0},
        {"content-length:  12 \r\n", BODY_LENGTH, 12},
        {"Content-Length: 12\r\nContent-Length: 12\r\n", BODY_LENGTH, 12},
        {"Content-Length: 12\r\nContent-Length: 13\r\n", BODY_UNKNOWN, 0},
        {"Content-Length: -1\r\n", BODY_UNKNOWN, 0},
        {"Content-Length: 0x10\r\n", BODY_UNKNOWN, 0},
        {"Content-Length: \r\n", BODY_UNKNOWN, 0},
        {"Content-Length: 99999999999999999999\r\n", BODY_UNKNOWN, 0},
        {"Content-Length: 65537\r\n", BODY_UNKNOWN, 0},
        {"Content-Length: 65536\r\n", BODY_LENGTH, 65536},
        {"Transfer-Encoding: chunked\r\n", BODY_UNKNOWN, 0},
        {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", BODY_UNKNOWN, 0},
    };
    for (const Case& c : cases) {
        // Starting at 99 shows that a zero length is really written back.
        size_t length = 99;
        std::string req = std::string("POST /x HTTP/1.1\r\n") + c.headers + "\r\n";
        EXPECT_EQ(HttpBodyLength(req, &length), c.frame) << c.headers;
        if (c.frame == BODY_LENGTH) EXPECT_EQ(length, c.length) << c.headers;
    }
}

TEST(HttpParse, NoNameLeavesTheHomeDirectory) {
    // Refused: ".." steps, whether plain or written with %2e, %2f or %5c escapes, and absolute
    // paths. Also refused are an encoded NUL, backslashes, empty segments, a "." segment, a
    // trailing slash and malformed escapes.
    const char* refused[] = {"../etc/passwd", "%2e%2e/etc/passwd", ".%2e/x", "..%2fetc", "a/../../b",
                             "/etc/passwd", "%2fetc/passwd", "x%00.html", "a\\..\\b", "a%5c..%5cb",
                             "a//b", "./x", "dir/", "%zz", "%2"};
    for (const char* n : refused) EXPECT_FALSE(HttpSafeName(n)) << n;
    // Accepted names come back percent-decoded with the query dropped. Dots inside a name are not
    // a step, and a query-only name falls back to index.html.
    EXPECT_EQ(HttpSafeName("index.html"), "index.html");
    EXPECT_EQ(HttpSafeName("xterm/xterm.js?v=2"), "xterm/xterm.js");
    EXPECT_EQ(HttpSafeName("my%20page.html"), "my page.html");
    EXPECT_EQ(HttpSafeName("a..b.txt"), "a..b.txt");
    EXPECT_EQ(HttpSafeName("?x=1"), "index.html");
}

TEST(HttpParse, ContentTypesByExtension) {
    // The expected line is a whole header with CRLF, and extensions match in any case. why is 0
    // for a known type, 1 for no extension and 2 for an unknown one. A dot in a directory name
    // does not count as an extension.
    struct Case {
        const char* name;
        const char* line;
        int why;
    } cases[] = {
        {"a.HTML", "Content-Type: text/html\r\n", 0},       {"a.htm", "Content-Type: text/html\r\n", 0},
        {"a.jpeg", "Content-Type: image/jpeg\r\n", 0},      {"a.pptx", "Content-Type: application/vnd.ms-powerpoint\r\n", 0},
        {"a.ico", "Content-Type: image/gif\r\n", 0},        {"a.class", "Content-Type: application/octet-stream\r\n", 0},
        {"x/y.js", "Content-Type: text/javascript\r\n", 0}, {"README", "", 1},
        {"a.b/README", "", 1},                             {"a.xyz", "", 2},
    };
    for (const Case& c : cases) {
        // Starting at -1 catches a call that never sets why.
        int why = -1;
        EXPECT_EQ(HttpContentType(c.name, &why), c.line) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
}

// Pages are known by their own extension, never by a directory's name.
TEST(HttpParse, PagesByTheirOwnExtension) {
    // Only the last path component decides. A directory named like a page, ".htm", ".html.bak", a
    // bare "html" and a hidden ".html.d" directory all give false.
    for (const char* name : {"index.html", "a/b.html", "site.html.d/x.html", "a.b.html"})
        EXPECT_TRUE(HttpIsPage(name)) << name;
    for (const char* name : {"site.html.d/notes.txt", "x.html/readme", "a.html.bak", "html", "a.htm", "a/.html.d/b"})
        EXPECT_FALSE(HttpIsPage(name)) << name;
}

TEST(HttpParse, RestQueryFirstKnownNameWinsAndValuesAreEscaped) {
    // BUTTON comes before FKEY in the query, so it wins, and the unknown X is skipped. Names are
    // case-sensitive, so "fkey" gives REST_NONE.
    RestRequest r = HttpParseRest("X=1&BUTTON=3&FKEY=2");
    EXPECT_EQ(r.kind, REST_BUTTON);
    EXPECT_EQ(r.value, "3");
    EXPECT_EQ(HttpParseRest("fkey=2").kind, REST_NONE);
    // The value is decoded ('+' to space, %XX to a byte), then quotes and backslashes gain a
    // backslash and LF becomes backslash-n. For example, %27 gives \' and %5C gives \\.
    r = HttpParseRest("SCRCMD=SET+X%3D%27a%5Cb%27%0A");
    EXPECT_EQ(r.kind, REST_SCRCMD);
    EXPECT_EQ(r.value, "SET X=\\'a\\\\b\\'\\n");
    EXPECT_EQ(RestDecodeValue(std::string(400, 'v')).size(), kRestValueMax);
    // A value that does not fit is marked, so that nothing runs cut short.
    const struct {
        std::string query;
        bool tooLong;
    } sizes[] = {
        {"SCRCMD=" + std::string(kRestValueMax, 'v'), false},
        {"SCRCMD=" + std::string(kRestValueMax + 1, 'v'), true},
        {"SCRCMD=" + std::string(kRestValueMax - 1, 'v') + "%0A", true},   // the LF becomes two characters
        {"SCRCMD=" + std::string(kRestValueMax - 2, 'v') + "%0A", false},
        {"BUTTON=3", false},
    };
    // The limit applies to the escaped length. kRestValueMax - 1 characters plus an LF escape to
    // kRestValueMax + 1 characters, which is too long, while kRestValueMax - 2 plus an LF fit
    // exactly.
    for (const auto& c : sizes) EXPECT_EQ(HttpParseRest(c.query).tooLong, c.tooLong) << c.query.size();
}

TEST(HttpParse, BasicCredentials) {
    // Builds a Basic header from the Base64 of "user:password".
    auto req = [](const std::string& creds) {
        return "GET / HTTP/1.1\r\nAuthorization: Basic " + Base64Encode(creds.data(), creds.size()) + "\r\n\r\n";
    };
    std::string token;
    // An empty configured user accepts any user name with the right password. Otherwise the name
    // must match too.
    EXPECT_TRUE(HttpAuthApproved(req("anyone:secret"), "", "secret", &token));
    EXPECT_TRUE(HttpAuthApproved(req("bob:secret"), "bob", "secret", &token));
    EXPECT_FALSE(HttpAuthApproved(req("eve:secret"), "bob", "secret", &token));
    EXPECT_FALSE(HttpAuthApproved(req("bob:wrong"), "bob", "secret", &token));
    // A missing colon, an 80-character user, non-Base64 text or no header are all refused.
    EXPECT_FALSE(HttpAuthApproved(req("nocolon"), "", "secret", &token));
    EXPECT_FALSE(HttpAuthApproved(req(std::string(80, 'x') + ":secret"), "", "secret", &token));
    EXPECT_FALSE(HttpAuthApproved("GET / HTTP/1.1\r\nAuthorization: Basic !!!!\r\n\r\n", "", "s", &token));
    EXPECT_FALSE(HttpAuthApproved("GET / HTTP/1.1\r\n\r\n", "", "secret", &token));
    // The second argument caps the decoded size, and padding is accepted only at the end.
    EXPECT_EQ(Base64Decode("YWJj", 64), "abc");
    EXPECT_EQ(Base64Decode("YWI=", 64), "ab");
    EXPECT_FALSE(Base64Decode("YW=I", 64));
}

TEST(HttpParse, BrowsersCrossSiteRequestsAreRefused) {
    // Host names the server treats as itself, matched in any case ("BenchPC" matches benchpc).
    const std::vector<std::string> local = {"localhost", "127.0.0.1", "benchpc"};
    struct Case {
        const char* headers;
        bool rest;
        bool refused;
    } cases[] = {
        {"", true, false},
        {"Host: 127.0.0.1:8080\r\n", true, false},
        {"Host: BenchPC\r\nOrigin: http://benchpc:8080\r\n", true, false},
        {"Host: 127.0.0.1:8080\r\nOrigin: http://evil.example\r\n", true, true},
        {"Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:9999\r\n", true, true},
        {"Host: 127.0.0.1:8080\r\nOrigin: null\r\n", true, true},
        {"Host: 127.0.0.1:8080\r\nOrigin: http://evil.example\r\n", false, true},   // any method, any name
        {"Host: 127.0.0.1:8080\r\nOrigin: http://127.0.0.1:8080\r\n", false, false},
        {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: cross-site\r\n", false, true},
        {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: same-origin\r\n", true, false},
        {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: none\r\n", true, false},
        // A page on another port of this machine: it may fetch files, never drive the console.
        {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: same-site\r\n", true, true},
        {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: same-site\r\n", false, false},
        {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: something-new\r\n", true, true},
        {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: same-site\r\nOrigin: http://localhost:8080\r\n", true, false},
        {"Host: 127.0.0.1:8080\r\nSec-Fetch-Site: same-site\r\nOrigin: http://localhost:3000\r\n", true, true},
        {"Host: rebound.evil.example:8080\r\n", false, true},
    };
    for (const Case& c : cases) {
        std::string req = std::string("GET /OXEL?BUTTON=1 HTTP/1.1\r\n") + c.headers + "\r\n";
        // A null result allows the request; anything else is a refusal reason, and only nullness
        // is checked here.
        EXPECT_EQ(HttpSiteRefusal(req, 8080, local, c.rest) != nullptr, c.refused) << c.headers;
    }
}

// Builds an in-memory include source with a fixed title. readFile returns nullopt for a missing
// file, and for one larger than maxBytes it sets tooLarge and returns nullopt. value answers three
// fixed lookups and returns "" for every other lookup.
SsiSource Source(const std::map<std::string, std::string>& files) {
    SsiSource s;
    s.title = [] { return std::string("Bench 7"); };
    // files is captured by value, so the lambda stays valid after the caller's map is gone.
    s.readFile = [files](const std::string& n, size_t maxBytes, bool* tooLarge) -> std::optional<std::string> {
        auto it = files.find(n);
        if (it == files.end()) return std::nullopt;
        *tooLarge = it->second.size() > maxBytes;
        return *tooLarge ? std::nullopt : std::optional<std::string>(it->second);
    };
    s.value = [](SsiValueKind k, const std::string& n) -> std::string {
        if (k == SSI_ECHO && n == "BOARD") return "imx8";
        if (k == SSI_FLBL && n == "2") return "Reset";
        if (k == SSI_BLBL && n == "16") return "Power";
        // An empty answer makes SsiExpand use the default after ":" or, without one, the bare
        // name.
        return "";
    };
    return s;
}

TEST(HttpParse, ServerSideIncludes) {
    // self.html includes itself, a.html and b.html include each other, and part.html echoes BOARD.
    SsiSource src = Source({{"self.html", "S<!--#include virtual=\"self.html\"-->"},
                            {"a.html", "A<!--#include virtual=\"b.html\"-->"},
                            {"b.html", "B<!--#include virtual=\"a.html\"-->"},
                            {"part.html", "[<!--#echo:${BOARD}-->]"}});
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<!--#echo: ${NOPE:none} -->", " none "},
        {"<!--#echo:${NOPE}-->", "NOPE"},
        {"<!--#echo:$x${BOARD:y}-->", "$ximx8"},
        {"<t><!--#title--></t>", "<t>Bench 7</t>"},
        {"<!--#flbl ${2:F2} ${3:F3}-->|<!--#blbl ${16}-->", " Reset F3| Power"},
        {"x<!--#include virtual=\"part.html\"-->y", "x[imx8]y"},
        {"<!--#include virtual=\"gone.html\"-->", "[include not found: gone.html]"},
        {"<!--#include virtual=\"../etc/passwd\"-->", "[include refused: ../etc/passwd]"},
        {"<!--#include virtual=\"self.html\"-->", "S[include loop: self.html]"},
        {"<!--#include virtual=\"a.html\"-->", "AB[include loop: a.html]"},
        {"<!--#include virtual=part.html-->z", "<!--#include virtual=part.html-->z"},
        {"a<!--#bogus-->b<!--#title-->", "a<!--#bogus-->b<!--#title-->"},
        {"open <!--#title without end", "open <!--#title without end"},
    };
    for (const Case& c : cases) EXPECT_EQ(SsiExpand(c.in, src), c.out) << c.in;
}

TEST(HttpParse, IncludesThatMultiplyStopAtTheSizeLimit) {
    std::string fan;
    // Twenty includes of big.html, which holds 1 MiB and the same twenty includes. Output must
    // stay within kSsiOutputMax plus a marker and report "[page too large]".
    for (int i = 0; i < 20; ++i) fan += "<!--#include virtual=\"big.html\"-->";
    SsiSource src = Source({{"big.html", std::string(1 << 20, 'x') + fan}});
    std::string out = SsiExpand(fan, src);
    EXPECT_LE(out.size(), kSsiOutputMax + 64);
    EXPECT_NE(out.find("[page too large]"), std::string::npos);
}

// Pages that include each other many times without a loop: eight levels of
// twelve includes each would be 12^8 files. The count of includes is bounded.
TEST(HttpParse, IncludeFanOutStopsAtTheIncludeLimit) {
    std::map<std::string, std::string> files;
    // Files l0 to l7: each level holds twelve includes of the next, and l7 holds twelve dots.
    for (int level = 0; level < 8; ++level) {
        std::string page = "p" + std::to_string(level);
        for (int k = 0; k < 12; ++k)
            page += level == 7 ? "." : "<!--#include virtual=\"l" + std::to_string(level + 1) + ".html\"-->";
        files["l" + std::to_string(level) + ".html"] = page;
    }
    int reads = 0;
    SsiSource src = Source(files);
    auto inner = src.readFile;
    // Counts reads through the original reader, which the lambda captures by reference along with
    // the counter.
    src.readFile = [&](const std::string& n, size_t maxBytes, bool* tooLarge) {
        ++reads;
        return inner(n, maxBytes, tooLarge);
    };
    std::string out = SsiExpand(files["l0.html"], src, "l0.html");
    // Exactly kSsiIncludesMax files are read before the "[include limit: ...]" marker replaces
    // further includes.
    EXPECT_EQ(reads, kSsiIncludesMax);
    EXPECT_NE(out.find("[include limit: l"), std::string::npos);
    // Values count against the size limit too: a page of many long values stops.
    SsiSource big = Source({});
    big.value = [](SsiValueKind, const std::string&) { return std::string(1 << 20, 'v'); };
    std::string many;
    for (int i = 0; i < 40; ++i) many += "<!--#echo:${A}${A}-->";
    out = SsiExpand(many, big);
    // Each echo yields two 1 MiB values. The output is cut exactly at kSsiOutputMax and the marker
    // is appended once.
    EXPECT_EQ(out.size(), kSsiOutputMax + std::string("[page too large]").size());
}

TEST(HttpParse, IncludesStopWhenAskedTo) {
    std::string page;
    for (int i = 0; i < 50; ++i) page += "<!--#title-->";
    int asked = 0;
    SsiSource src = Source({});
    // stop turns true from its fourth call, so three titles expand and the rest is dropped with no
    // marker.
    src.stop = [&] { return ++asked > 3; };
    EXPECT_EQ(SsiExpand(page, src), "Bench 7Bench 7Bench 7");
}

}  // namespace
