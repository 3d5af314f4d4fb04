// The HTTP server end to end: oxel-cli on a pseudo-terminal board, curl and
// plain sockets on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <signal.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "platform/net.h"
#include "wait.h"
#include "web_bench.h"

namespace {

const char kNotFound[] =
    "<HTML><HEAD><TITLE>SYSTEM ERROR</TITLE></HEAD><BODY><H1>NOT FOUND</H1>The requested object does not exist "
    "on this server.</BODY></HTML>\r\n";

// curl's status code for a request.
std::string Status(WebBench& b, const std::string& path, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"-o", "/dev/null", "-w", "%{http_code}", b.Url(path)});
    return WebBench::Curl(extra).out;
}

// Sends bytes on a fresh connection and collects the reply until the server
// closes (or the time is up).
std::string Raw(const WebBench& b, const std::string& request, int ms = 15000) {
    in_addr lo{};
    NetResolveIPv4("127.0.0.1", &lo);
    int fd = NetConnectTcp(NetAddress(lo, b.http), 5000);
    if (fd < 0) return "<no connection>";
    NetSendAll(fd, request.data(), request.size());
    std::string got;
    char buf[4096];
    while (NetWaitReadable(fd, ms) == 1) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    NetClose(fd);
    return got;
}

// One client connection, read as replies come.
struct Conn {
    int fd = -1;
    std::string got;
    bool closed = false;
    explicit Conn(uint16_t port) {
        in_addr lo{};
        NetResolveIPv4("127.0.0.1", &lo);
        fd = NetConnectTcp(NetAddress(lo, port), 5000);
    }
    ~Conn() { NetClose(fd); }
    void Send(const std::string& bytes) const { NetSendAll(fd, bytes.data(), bytes.size()); }
    // Reads until needle has come, the server closes, or ms pass.
    bool ReadUntil(const std::string& needle, int ms = 15000) {
        char buf[4096];
        while (got.find(needle) == std::string::npos && !closed && NetWaitReadable(fd, ms) == 1) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) closed = true;
            else got.append(buf, static_cast<size_t>(n));
        }
        return got.find(needle) != std::string::npos;
    }
    bool ReadToClose(int ms = 15000) {
        ReadUntil(std::string(1, '\0') + "<never>", ms);
        return closed;
    }
};

// The value a script line may have set, through a page.
std::string Var(const WebBench& b) { return WebBench::Curl({b.Url("/var.html")}).out; }

TEST(HttpServer, ServesFilesWithTheirTypesAndSaysWhatIsMissing) {
    WebBench b;
    const std::string index = "<HTML><HEAD><TITLE>bench</TITLE></HEAD><BODY>index</BODY></HTML>";
    b.Page("index.html", index);
    b.Page("logo.png", "\x89PNG fake");
    ASSERT_TRUE(b.Start());
    ProcResult r = WebBench::Curl({"-i", b.Url("/")});
    EXPECT_NE(r.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Content-Type: text/html\r\n"), std::string::npos);
    EXPECT_NE(r.out.find("\r\n\r\n<HTML><HEAD><TITLE>bench</TITLE>"), std::string::npos);
    r = WebBench::Curl({"-i", b.Url("/logo.png")});
    EXPECT_NE(r.out.find("Content-Type: image/png\r\n"), std::string::npos) << r.out;
    r = WebBench::Curl({"-i", b.Url("/missing.html")});
    EXPECT_NE(r.out.find("HTTP/1.1 404 Not Found\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Content-length: 137\r\n\r\n" + std::string(kNotFound)), std::string::npos) << r.out;
    // HEAD: the GET's status line and headers, no body.
    r = WebBench::Curl({"-I", b.Url("/index.html")});
    EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Content-Length: " + std::to_string(index.size()) + "\r\n"), std::string::npos) << r.out;
    // Without "HTTP/" the status line says HTTP/0.9.
    EXPECT_EQ(Raw(b, "GET /index.html\r\n").rfind("HTTP/0.9 200 OK\r\n", 0), 0u);
    EXPECT_EQ(Raw(b, "HEAD /index.html\r\n"), "<HEAD><TITLE>bench</TITLE></HEAD>");
}

TEST(HttpServer, RestRequestsPressButtonsAndKeysAndRunLines) {
    WebBench b;
    b.Page("var.html", "X=<!--#echo:${RESTVAR:unset}-->");
    ASSERT_TRUE(b.Start({"BUTTON_3 \"b3go\\r\"", "FKEY_2 \"f2go\\r\""}));
    ASSERT_TRUE(b.BoardConnected());
    EXPECT_EQ(Status(b, "/OXEL?BUTTON=3"), "202");
    EXPECT_TRUE(b.board.Expect("b3go\r"));
    EXPECT_EQ(Status(b, "/OXEL?FKEY=2"), "202");
    EXPECT_TRUE(b.board.Expect("f2go\r"));
    const struct {
        const char* path;
        const char* code;
    } refused[] = {{"/OXEL?FKEY=1", "400"}, {"/OXEL?BUTTON=17", "400"}, {"/OXEL?NOPE=1", "400"},
                   {"/OXEL?SCRCMD=NOSUCHCOMMAND", "400"}};
    for (const auto& c : refused) EXPECT_EQ(Status(b, c.path), c.code) << c.path;
    EXPECT_EQ(Status(b, "/OXEL?SCRCMD=SET+RESTVAR+green"), "202");
    EXPECT_EQ(WebBench::Curl({b.Url("/var.html")}).out, "X=green");
}

TEST(HttpServer, RemoteExitEndsTheProgramInOrder) {
    WebBench b;
    ASSERT_TRUE(b.Start());
    EXPECT_EQ(Status(b, "/OXEL?SCRCMD=EXIT+OXEL"), "202");
    EXPECT_EQ(b.cli->Wait(15000), 2);
}

TEST(HttpServer, PasswordAloneLetsAnyUserIn) {
    WebBench b;
    b.Page("index.html", "secret page");
    ASSERT_TRUE(b.Start({"HTTP_AUTH_PSWD \"pw7\""}));
    EXPECT_EQ(Status(b, "/", {"-u", "anyone:pw7"}), "200");
    EXPECT_EQ(Status(b, "/", {"-u", "bob:pw7"}), "200");
    EXPECT_EQ(Status(b, "/", {"-u", "bob:wrong"}), "401");
    // Without credentials nothing tells which names exist.
    for (const char* path : {"/", "/index.html", "/missing.html", "/../outside.txt"})
        EXPECT_EQ(Status(b, path, {"--path-as-is"}), "401") << path;
    EXPECT_EQ(Status(b, "/missing.html", {"-u", "bob:pw7"}), "404");
    ProcResult r = WebBench::Curl({"-i", b.Url("/")});
    EXPECT_NE(r.out.find("HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"ias\"\r\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("secret page"), std::string::npos);
    EXPECT_EQ(Status(b, "/OXEL?BUTTON=1"), "202");   // REST requests are not asked for credentials
}

TEST(HttpServer, IncludesEchoLabelsAndStopOnLoops) {
    WebBench b;
    b.Page("echo.html", "[<!--#echo: ${NOPE:none} -->][<!--#blbl ${3}-->][<!--#flbl ${2:F2}-->]");
    b.Page("self.html", "S<!--#include virtual=\"self.html\"-->");
    b.Page("a.html", "A<!--#include virtual=\"b.html\"-->");
    b.Page("b.html", "B<!--#include virtual=\"a.html\"-->");
    ASSERT_TRUE(b.Start({"BUTTON_LABEL_3 \"Boot\""}));
    EXPECT_EQ(WebBench::Curl({b.Url("/echo.html")}).out, "[ none ][ Boot][ F2]");
    EXPECT_EQ(WebBench::Curl({b.Url("/self.html")}).out, "S[include loop: self.html]");
    EXPECT_EQ(WebBench::Curl({b.Url("/a.html")}).out, "AB[include loop: a.html]");
}

TEST(HttpServer, NoRequestReachesAFileOutsideTheHome) {
    WebBench b;
    b.dir.Write("secret.txt", "TOP SECRET");
    b.Page("index.html", "home page");
    b.Page("peek.html", "<!--#include virtual=\"../secret.txt\"-->");
    ASSERT_EQ(symlink(b.dir.path().c_str(), (b.Home() + "/up").c_str()), 0);
    ASSERT_TRUE(b.Start());
    const char* attempts[] = {"/../secret.txt", "/%2e%2e/secret.txt", "/.%2e/secret.txt", "/..%2fsecret.txt",
                              "/%2e%2e%2fsecret.txt", "//etc/passwd", "/x%00.html", "/..\\secret.txt",
                              "/up/secret.txt", "/%2fetc%2fpasswd", "/./index.html/../../secret.txt"};
    for (const char* path : attempts) {
        ProcResult r = WebBench::Curl({"--path-as-is", "-w", "\n%{http_code}", b.Url(path)});
        std::string code = r.out.substr(r.out.size() - 3);
        EXPECT_TRUE(code == "403" || code == "404") << path << " -> " << r.out;
        EXPECT_EQ(r.out.find("TOP SECRET"), std::string::npos) << path;
        EXPECT_EQ(r.out.find("root:"), std::string::npos) << path;
    }
    EXPECT_EQ(WebBench::Curl({b.Url("/peek.html")}).out, "[include refused: ../secret.txt]");
}

TEST(HttpServer, BrowsersCrossSiteRequestsGetForbidden) {
    WebBench b;
    ASSERT_TRUE(b.Start());
    const std::string own = "Origin: http://127.0.0.1:" + std::to_string(b.http);
    const struct {
        std::string header;
        const char* code;
    } cases[] = {
        {"Origin: http://evil.example", "403"},
        {"Sec-Fetch-Site: cross-site", "403"},
        {"Host: rebound.evil.example", "403"},
        {own, "202"},
        {"Sec-Fetch-Site: same-origin", "202"},
        {"Sec-Fetch-Site: none", "202"},
        // An <img> on a page of another port of this machine.
        {"Sec-Fetch-Site: same-site", "403"},
        {"X-Nothing: 1", "202"},
    };
    for (const auto& c : cases) EXPECT_EQ(Status(b, "/OXEL?BUTTON=1", {"-H", c.header}), c.code) << c.header;
    // Pages: another site's request is refused whatever its method; a page
    // of this machine may still fetch files.
    b.Page("index.html", "home");
    const struct {
        std::vector<std::string> args;
        const char* code;
    } files[] = {
        {{"-H", "Origin: http://evil.example"}, "403"},
        {{"-X", "POST", "-d", "x=1", "-H", "Origin: http://evil.example"}, "403"},
        {{"-I", "-H", "Origin: http://evil.example"}, "403"},
        {{"-H", "Sec-Fetch-Site: cross-site"}, "403"},
        {{"-H", "Sec-Fetch-Site: same-site"}, "200"},
        {{"-H", own}, "200"},
    };
    for (const auto& f : files) EXPECT_EQ(Status(b, "/index.html", f.args), f.code) << f.args[1];
}

// A body is read to its declared end and never taken for a request: the
// smuggled REST line after it must not run, whatever the first request was.
TEST(HttpServer, ABodyIsNeverTakenForTheNextRequest) {
    WebBench b;
    b.Page("var.html", "X=<!--#echo:${SMUGGLED:unset}-->");
    b.Page("index.html", "ok");
    ASSERT_TRUE(b.Start());
    const std::string smuggled = "GET /OXEL?SCRCMD=SET+SMUGGLED+yes HTTP/1.1\r\n\r\n";
    const std::string pad(1000, 'p');
    const std::string length = "Content-Length: " + std::to_string(pad.size() + smuggled.size()) + "\r\n";
    const struct {
        const char* what;
        std::string head;
        bool pad;
        const char* reply;
        bool keptOpen;
    } cases[] = {
        {"foreign Origin", "POST /form HTTP/1.1\r\nOrigin: http://evil.example\r\n" + length, true,
         "HTTP/1.1 403 Forbidden\r\n", false},
        {"declared length", "POST /form HTTP/1.1\r\n" + length, true, "HTTP/1.1 100 Continue\r\n", true},
        {"no length", "POST /form HTTP/1.1\r\n", true, "HTTP/1.1 100 Continue\r\n", false},
        {"chunked", "POST /form HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", true, "HTTP/1.1 100 Continue\r\n",
         false},
        {"GET with a body", "GET /index.html HTTP/1.1\r\nConnection: keep-alive\r\nContent-Length: " +
         std::to_string(smuggled.size()) + "\r\n", false, "HTTP/1.1 200 OK\r\n", false},
    };
    for (const auto& c : cases) {
        Conn conn(b.http);
        ASSERT_GE(conn.fd, 0);
        // The body in two parts, the second after the server has had the
        // first: a reply, or two seconds of silence while it waits for the rest.
        conn.Send(c.head + "\r\n" + (c.pad ? pad : ""));
        conn.ReadUntil("\r\n\r\n", 2000);
        conn.Send(smuggled + "GET /var.html HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(conn.ReadToClose()) << c.what;
        EXPECT_EQ(conn.got.rfind(c.reply, 0), 0u) << c.what << ": " << conn.got;
        EXPECT_EQ(conn.got.find("202 Accepted"), std::string::npos) << c.what << ": " << conn.got;
        EXPECT_EQ(conn.got.find("X=unset") != std::string::npos, c.keptOpen) << c.what << ": " << conn.got;
        EXPECT_EQ(Var(b), "X=unset") << c.what;
    }
}

// The request name holds 127 characters, "OXEL?SCRCMD=" included: a longer
// line would run cut short, so it is refused and nothing runs.
TEST(HttpServer, RestLineThatDoesNotFitRunsNothing) {
    WebBench b;
    b.Page("var.html", "X=<!--#echo:${LONGVAR:unset}-->");
    ASSERT_TRUE(b.Start());
    const std::string head = "/OXEL?SCRCMD=SET+LONGVAR+";   // 24 characters of the name
    EXPECT_EQ(Status(b, head + std::string(104, 'x')), "400");
    EXPECT_EQ(Status(b, head + std::string(400, 'x')), "400");
    EXPECT_EQ(WebBench::Curl({b.Url("/var.html")}).out, "X=unset");
    EXPECT_EQ(Status(b, head + std::string(103, 'x')), "202");
    EXPECT_EQ(WebBench::Curl({b.Url("/var.html")}).out, "X=" + std::string(103, 'x'));
}

// Eight pages of twelve includes of the next: 12^8 files without a budget.
// The page comes back at once, cut, and the server goes on serving.
TEST(HttpServer, IncludeFanOutIsBounded) {
    WebBench b;
    for (int level = 0; level < 8; ++level) {
        std::string page = "<p>level " + std::to_string(level) + "</p>";
        for (int k = 0; k < 12; ++k)
            page += level == 7 ? std::string(20, '.') : "<!--#include virtual=\"l" + std::to_string(level + 1) + ".html\"-->";
        b.Page("l" + std::to_string(level) + ".html", page);
    }
    b.Page("index.html", "still here");
    ASSERT_TRUE(b.Start());
    ProcResult r = WebBench::Curl({"-w", "\n%{http_code}", b.Url("/l0.html")});
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "200") << r.err;
    EXPECT_NE(r.out.find("[include limit: l"), std::string::npos) << r.out.substr(0, 400);
    EXPECT_EQ(WebBench::Curl({b.Url("/")}).out, "still here");
    b.cli->Signal(SIGTERM);
    EXPECT_EQ(b.cli->Wait(15000), 0);
}

// An address of this machine other than loopback, "" when it has none.
std::string OtherLocalAddress() {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) return "";
    std::string found;
    for (ifaddrs* i = all; i && found.empty(); i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const in_addr a = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
        if ((ntohl(a.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        found = inet_ntop(AF_INET, &a, text, sizeof text);
    }
    freeifaddrs(all);
    return found;
}

// One other host cannot take every connection: past its share it is
// turned away at once, and everyone else is still served.
TEST(HttpServer, OneAddressHoldsAtMostHalfTheConnections) {
    const std::string other = OtherLocalAddress();
    if (other.empty()) GTEST_SKIP() << "no address but loopback";
    WebBench b;
    b.Page("index.html", "served");
    ASSERT_TRUE(b.Start());
    in_addr to{};
    ASSERT_EQ(inet_pton(AF_INET, other.c_str(), &to), 1);
    // Connections to this address come from it: a host that sends nothing.
    std::vector<int> held;
    for (int i = 0; i < 8; ++i) held.push_back(NetConnectTcp(NetAddress(to, b.http), 5000));
    for (int fd : held) ASSERT_GE(fd, 0);
    // The server has all eight once a ninth is turned away: closed at once,
    // where the eight wait for their request.
    bool turnedAway = false;
    for (int attempt = 0; attempt < 3 && !turnedAway; ++attempt) {
        int extra = NetConnectTcp(NetAddress(to, b.http), 5000);
        char c;
        turnedAway = extra >= 0 && NetWaitReadable(extra, 5000) == 1 && recv(extra, &c, 1, 0) == 0;
        NetClose(extra);
    }
    EXPECT_TRUE(turnedAway);
    EXPECT_EQ(WebBench::Curl({b.Url("/")}).out, "served");
    for (int& fd : held) {
        EXPECT_EQ(NetWaitReadable(fd, 0), 0);   // still open, still waiting for its request
        NetClose(fd);
    }
}

// A burst of browser connections is queued by the kernel, not refused.
TEST(HttpServer, ListenersHaveANormalBacklog) {
    WebBench b;
    ASSERT_TRUE(b.Start());
    for (uint16_t port : {b.http, b.ws}) {
        // For a listening socket ss shows the backlog as Send-Q.
        ProcResult r = RunProgram("/usr/bin/ss", {"-ltnH", "sport = :" + std::to_string(port)});
        std::istringstream fields(r.out);
        std::string state, recvQ;
        long sendQ = 0;
        fields >> state >> recvQ >> sendQ;
        EXPECT_EQ(state, "LISTEN") << r.out << r.err;
        EXPECT_GE(sendQ, 16) << r.out;
    }
}

TEST(HttpServer, RequestsAreBoundedInSizeAndTime) {
    WebBench b;
    b.Page("index.html", "ok");
    ASSERT_TRUE(b.Start());
    std::string longRequest = "GET /" + std::string(3000, 'a') + " HTTP/1.1\r\n\r\n";
    EXPECT_EQ(Raw(b, longRequest).rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    // Headers without an end: the connection is closed, not held.
    EXPECT_EQ(Raw(b, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", 20000), "");
    // Two requests on one kept-alive connection are both answered.
    std::string two = Raw(b, "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /index.html HTTP/1.1\r\n\r\n");
    EXPECT_EQ(two, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nok"
                   "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nok");
}

// The load bench ends with a failure, not a hang, when the program does not come up.
// The local address a listening TCP socket on port has, as /proc/net/tcp
// shows it (hexadecimal, 0100007F for 127.0.0.1); "" when none listens.
std::string ListeningAddress(uint16_t port) {
    FILE* f = std::fopen("/proc/net/tcp", "r");
    if (!f) return "";
    char line[512];
    std::string found;
    while (std::fgets(line, sizeof line, f)) {
        unsigned addr = 0, lport = 0, state = 0;
        if (std::sscanf(line, " %*d: %x:%x %*x:%*x %x", &addr, &lport, &state) == 3 && lport == port && state == 0x0A) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08X", addr);
            found = hex;
        }
    }
    std::fclose(f);
    return found;
}

// HTTPSRVR_BIND_ADDR and WEBSOCSRVR_BIND_ADDR, like TELNET_BIND_ADDR, keep
// the servers on one address; unset (or not an address), all interfaces.
TEST(HttpServer, BindAddressKeepsBothServersOnOneAddress) {
    const struct {
        std::vector<std::string> args;
        const char* want;
    } cases[] = {
        {{"-D", "HTTPSRVR_BIND_ADDR=127.0.0.1", "-D", "WEBSOCSRVR_BIND_ADDR=127.0.0.1"}, "0100007F"},
        {{}, "00000000"},
        {{"-D", "HTTPSRVR_BIND_ADDR=localhost-ish", "-D", "WEBSOCSRVR_BIND_ADDR=300.1.2.3"}, "00000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        WebBench b;
        b.args = c.args;
        ASSERT_TRUE(b.Start());
        EXPECT_EQ(ListeningAddress(b.http), c.want);
        EXPECT_TRUE(WaitFor([&] { return ListeningAddress(b.ws) == c.want; }, 10000)) << ListeningAddress(b.ws);
    }
}

TEST(WebLoadBench, ProgramThatDoesNotStartFailsTheRun) {
    ProcResult r = RunProgram("/bin/sh", {SourceDir() + "/bench/web_load.sh", "/bin/false", "1"}, {}, "", 60000);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("web_load: oxel-cli exited during start-up"), std::string::npos) << r.err;
}

}  // namespace
