// The FILE command through the runner, on real files, and httpget against a
// real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <thread>

#include "platform/net.h"
#include "script/file_cmd.h"
#include "config/shellvar.h"
#include "script_run.h"
#include "util/utils.h"

namespace {

// Four CR LF lines, holding a double space between words, an empty comma field, an empty line and
// a last line, so the token, line and count lookups each meet an edge.
const char kFixture[] = "alpha beta  gamma\r\none,two,,four\r\n\r\nlast line here\r\n";

// Each test gets a fresh ScriptHome whose home directory holds fx.txt; P gives an absolute path in
// that directory.
class FileCmd : public ::testing::Test {
protected:
    void SetUp() override { h.home.Write("fx.txt", kFixture); }
    std::string P(const char* name) { return h.home.File(name); }
    ScriptHome h;
};

TEST_F(FileCmd, LookupsOnAFixture) {
    struct {
        std::string script, var, want;
    } cases[] = {
        {"FILE token " + P("fx.txt") + " 3 1", "FILE", "gamma"},
        {"FILE token " + P("fx.txt") + " 4 1", "FILE", "_END_OF_LINE_"},
        {"FILE token " + P("fx.txt") + " 3 2 ,", "FILE", "_EMPTY_TOKEN_"},
        {"FILE token " + P("fx.txt") + " 4 2 ,", "FILE", "four"},
        {"FILE token " + P("fx.txt") + " 1 9", "FILE", "_END_OF_FILE_"},
        {"FILE -V T token " + P("fx.txt") + " 2 4", "T", "line"},
        {"FILE line " + P("fx.txt") + " 4", "FILE", "last line here"},
        {"FILE -V X line " + P("fx.txt") + " 5", "FILE", "_END_OF_FILE_"},
        {"FILE lntot " + P("fx.txt"), "FILE", "4"},
        {"FILE strstr " + P("fx.txt") + " line", "LINE", "4"},
        {"FILE strstr " + P("fx.txt") + " e 2", "LINE", "2"},
        {"FILE fstat " + P("fx.txt"), "FILE", "FILE"},
        {"FILE fstat " + h.home.path(), "FILE", "DIR"},
        {"FILE fstat " + P("none"), "FILE", "NULL"},
        {"FILE size " + P("fx.txt"), "FILE", std::to_string(sizeof kFixture - 1)},
        {"FILE size " + P("none"), "FILE", "NULL"},
        {"FILE basename /a/b\\\\c.txt", "FILE", "c.txt"},
    };
    for (const auto& c : cases) {
        // Clearing the variable first keeps a value left by an earlier case from passing as this
        // case's result.
        shell_unsetenv(c.var.c_str());
        // Run returns the script's error output, which is empty on success.
        EXPECT_EQ(h.Run(c.script + "\n"), "") << c.script;
        EXPECT_EQ(h.Var(c.var.c_str()), c.want) << c.script;
    }
    // When the string is not found, FILE is set to NO and LINE stays unset. A name with no
    // separator leaves FILE unset.
    EXPECT_EQ(h.Run("FILE strstr " + P("fx.txt") + " zebra\n"), "");
    EXPECT_EQ(h.Var("FILE"), "NO");
    EXPECT_EQ(h.Var("LINE"), "<unset>");
    EXPECT_EQ(h.Run("FILE basename plain\n"), "");
    EXPECT_EQ(h.Var("FILE"), "<unset>");
}

// 5000 bytes of i*7, truncated to char, cover every byte value. FILE must equal the first 32 hex
// digits of md5sum's output, and C must equal zlib's CRC-32 printed as 0x followed by eight
// lowercase hex digits.
TEST_F(FileCmd, ChecksumsMatchTheReferenceTools) {
    std::string data;
    for (int i = 0; i < 5000; i++) data += static_cast<char>(i * 7);
    h.home.Write("bin", data);
    EXPECT_EQ(h.Run("FILE md5 " + P("bin") + "\nFILE -V C crc " + P("bin") + "\n"), "");
    auto md5 = RunProgram("/usr/bin/md5sum", {P("bin")});
    ASSERT_EQ(md5.status, 0);
    EXPECT_EQ(h.Var("FILE"), md5.out.substr(0, 32));
    EXPECT_NE(h.ui.Console().find("MD5sum " + P("bin") + ": " + md5.out.substr(0, 32) + "\r\n"), std::string::npos);
    char want[16];
    std::snprintf(want, sizeof want, "0x%08lx",
                  crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    EXPECT_EQ(h.Var("C"), want);
}

// Each subcommand words the same failure in its own way, so every message is pinned exactly. Here
// dir is a directory, secret is unreadable, fifo is a named pipe, and big is a sparse file of 65
// << 20 bytes, which lntot rejects as too big.
TEST_F(FileCmd, BadPathsFailClearly) {
    mkdir(P("dir").c_str(), 0755);
    h.home.Write("secret", "x");
    chmod(P("secret").c_str(), 0);
    bool root = geteuid() == 0;  // root reads anything
    mkfifo(P("fifo").c_str(), 0644);
    h.home.Write("big", "");
    truncate(P("big").c_str(), off_t{65} << 20);   // sparse: no disk used
    struct {
        std::string script, error;
    } cases[] = {
        {"FILE md5 " + P("none"), P("none") + " can't be opened.\n\n"},
        {"FILE md5 " + P("dir"), P("dir") + " can't be opened.\n\n"},
        {"FILE crc " + P("none"), P("none") + ": open failed.\n"},
        {"FILE hexdump " + P("none"), P("none") + ": open failed.\n"},
        {"FILE hexdump " + P("dir"), P("dir") + ": stat failed.\n"},
        {"FILE lntot " + P("none"), P("none") + ": not found.\n"},
        {"FILE token " + P("dir") + " 1 1", P("dir") + ": not found.\n"},
        {"FILE d2u " + P("none"), P("none") + ": fopen failed.\n"},
        {"FILE rmdir " + P("none"), P("none") + ": rmdir failed.\n"},
        {"FILE mkdir " + P("dir"), P("dir") + ": mkdir failed.\n"},
        {"FILE appendv " + P("app") + " NO_SUCH_VAR_X", "NO_SUCH_VAR_X: no such variable exists.\n"},
        {"FILE token " + P("fx.txt") + " 1 1 ab", "Parameter error\n"},
        {"FILE frobnicate x", "Unrecognized 'file' command: frobnicate\n"},
        {"FILE copy " + P("dir") + " " + P("copy"), P("dir") + ": open failed.\n"},
        {"FILE mktemp " + std::string(1100, 'p'), std::string(1100, 'p') + ": too big.\n"},
        // Opens, but every read fails (even for root).
        {"FILE md5 /proc/self/mem", "/proc/self/mem can't be opened.\n\n"},
        {"FILE crc /proc/self/mem", "/proc/self/mem: open failed.\n"},
        // Devices and pipes never end, a huge file would fill memory.
        {"FILE lntot /dev/zero", "/dev/zero: not a regular file\n"},
        {"FILE lntot " + P("fifo"), P("fifo") + ": not a regular file\n"},
        {"FILE lntot " + P("big"), P("big") + ": file too big\n"},
        {"FILE copy /dev/zero " + P("copy"), "/dev/zero: not a regular file\n"},
        {"FILE md5 /dev/zero", "/dev/zero can't be opened.\n\n"},
        {"FILE crc " + P("fifo"), P("fifo") + ": open failed.\n"},
        {"FILE hexdump " + P("fifo"), P("fifo") + ": not a regular file\n"},
        {"FILE dump /dev/zero 16", "/dev/zero: not a regular file\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(h.Run(c.script + "\n"), c.error) << c.script;
    // Mode 0 stops only non-root users, so this check is skipped when running as root.
    if (!root) {
        EXPECT_EQ(h.Run("FILE md5 " + P("secret") + "\n"), P("secret") + " can't be opened.\n\n");
    }
    // Both copy attempts failed, one from a directory and one from /dev/zero, and neither may
    // leave a destination file behind.
    EXPECT_NE(access(P("copy").c_str(), F_OK), 0);  // nothing half-written
}

// d2u removes each CR and u2d puts them back, giving the exact fixture again.
TEST_F(FileCmd, LineEndsRoundTripAndFilesChange) {
    EXPECT_EQ(h.Run("FILE d2u " + P("fx.txt") + "\n"), "");
    EXPECT_EQ(h.home.Read("fx.txt"), "alpha beta  gamma\none,two,,four\n\nlast line here\n");
    EXPECT_EQ(h.Run("FILE u2d " + P("fx.txt") + "\n"), "");
    EXPECT_EQ(h.home.Read("fx.txt"), kFixture);
    EXPECT_EQ(h.Run("FILE copy " + P("fx.txt") + " " + P("c.txt") + "\nFILE move " + P("c.txt") + " " + P("m.txt") +
                    "\n"),
              "");
    EXPECT_EQ(h.home.Read("m.txt"), kFixture);
    EXPECT_NE(access(P("c.txt").c_str(), F_OK), 0);
    shell_setenv("VAL", "v1");
    // append adds its text plus a newline. appendf expands escapes, so "t\x41b\n" becomes "tAb"
    // followed by a newline. appendv adds the variable's value with no newline.
    EXPECT_EQ(h.Run("FILE append " + P("a") + " one\nFILE appendf " + P("a") + " \"t\\x41b\\n\"\nFILE appendv " +
                    P("a") + " VAL\nFILE delete " + P("m.txt") + "\n"),
              "");
    EXPECT_EQ(h.home.Read("a"), "one\ntAb\nv1");
    EXPECT_NE(access(P("m.txt").c_str(), F_OK), 0);
    EXPECT_EQ(h.Run("FILE mktemp " + P("tmp") + "\n"), "");
    EXPECT_EQ(h.Var("FILE").rfind(P("tmp"), 0), 0u);
    EXPECT_EQ(h.Var("FILE").size(), P("tmp").size() + 6);
}

// APPDATA comes from XDG_CONFIG_HOME, LOCAL_APPDATA from XDG_DATA_HOME, and COMMON_APPDATA from
// the first entry of XDG_CONFIG_DIRS. COMMON_DOCUMENTS comes from user-dirs.dirs in the config
// home, with $HOME expanded.
TEST_F(FileCmd, KnownPathsFollowXdg) {
    setenv("XDG_CONFIG_HOME", P("cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", P("data").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", "/etc/one:/etc/two", 1);
    mkdir(P("cfg").c_str(), 0755);
    h.home.Write("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n");
    EXPECT_EQ(h.Run("FILE known_path_test\n"), "");
    EXPECT_EQ(h.Var("APPDATA"), P("cfg"));
    EXPECT_EQ(h.Var("LOCAL_APPDATA"), P("data"));
    EXPECT_EQ(h.Var("COMMON_APPDATA"), "/etc/one");
    EXPECT_EQ(h.Var("COMMON_DOCUMENTS"), std::string(getenv("HOME")) + "/Docs");
    EXPECT_EQ(h.ui.Console().rfind("Known Paths...\r\n", 0), 0u);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS"}) unsetenv(v);
}

TEST_F(FileCmd, DirectorySearch) {
    h.home.Write("a1.log", "");
    h.home.Write("a2.log", "");
    // first takes a glob and sets FILE to the bare name of the first match, and each next moves
    // on. A next past the last match unsets FILE. The test expects a1.log before a2.log.
    EXPECT_EQ(h.Run("FILE first " + P("*.log") + "\nSET one $FILE\nFILE next\nSET two $FILE\nFILE next\n"), "");
    EXPECT_EQ(h.Var("one"), "a1.log");
    EXPECT_EQ(h.Var("two"), "a2.log");
    EXPECT_EQ(h.Var("FILE"), "<unset>");
    // A first with no match unsets FILE, so a stale value cannot pass as a hit.
    shell_setenv("FILE", "stale");
    EXPECT_EQ(h.Run("FILE first " + P("*.nomatch") + "\n"), "");
    EXPECT_EQ(h.Var("FILE"), "<unset>");
}

TEST_F(FileCmd, HexdumpAndWhat) {
    // Rows hold 16 bytes in two groups of eight, with a six-digit hex offset and '.' for the
    // newline in the text column. The 19 bytes give a full row at 000000 and a three-byte row at
    // 000010.
    std::string text = HexdumpText("0123456789abcdefXY\n");
    EXPECT_EQ(text,
              "  Offset:   Hex:                                                Ascii:\r\n"
              "  000000:   30 31 32 33 34 35 36 37   38 39 61 62 63 64 65 66   0123456789abcdef\r\n"
              "  000010:   58 59 0a                                            XY.\r\n");
    h.home.Write("v.bin", std::string("xx@(#)tool 1.2\0yy@(#)lib 3>", 27));
    // hexdump fx.txt 4 0x6 dumps 4 bytes from offset 6, the word after "alpha ", and numbers that
    // row from 000000.
    EXPECT_EQ(h.Run("FILE what " + P("v.bin") + "\nFILE hexdump " + P("fx.txt") + " 4 0x6\n"), "");
    EXPECT_NE(h.ui.Console().find("\ttool 1.2\r\n\tlib 3\r\n"), std::string::npos);
    EXPECT_NE(h.ui.Console().find("  000000:   62 65 74 61"), std::string::npos);
}

// The default port is 80, and the path keeps its query. Each bad URL gets its own nonzero code:
// the test pins 1 to a non-http scheme, 2 to a URL with no path, 4 to a 200-character path and 5
// to a port over 65535.
TEST(FileHttp, UrlsAndHeaders) {
    struct {
        const char* url;
        int error;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"http://h/p", 0, "h", 80, "/p"},
        {"http://10.0.0.1:8080/a/b?c", 0, "10.0.0.1", 8080, "/a/b?c"},
        {"http://host", 2, "", 80, ""},
        {"ftp://h/", 1, "", 80, ""},
        {"http://h:99999/", 5, "", 80, ""},
    };
    for (const auto& c : cases) {
        HttpUrl u = HttpParseUrl(c.url);
        EXPECT_EQ(u.error, c.error) << c.url;
        EXPECT_EQ(u.host, c.host) << c.url;
        if (!c.error) {
            EXPECT_EQ(u.port, c.port);
            EXPECT_EQ(u.path, c.path);
        }
    }
    EXPECT_EQ(HttpParseUrl("http://h/" + std::string(200, 'x')).error, 4);
    // The header end is the offset just past the blank line: 17 bytes of status line, 6 of header
    // and 2 of CR LF give 25. With no blank line the result is npos.
    EXPECT_EQ(HttpHeaderEnd("HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody"), 25u);
    EXPECT_EQ(HttpHeaderEnd("HTTP/1.0 200 OK\r\n"), std::string::npos);
    // Only the status line is read, so a 404 in a later header is ignored.
    EXPECT_EQ(HttpStatus("HTTP/1.0 404 File not found\r\n"), 404);
    EXPECT_EQ(HttpStatus("HTTP/1.1 200 OK\r\nContent-Length: 404\r\n"), 200);
}

// python3 -m http.server on a free loopback port, serving dir.
struct HttpServer {
    // Binds port 0 to learn a free port, closes it and passes the number to python3, then waits
    // for the start-up line. -u stops python buffering its output. The line is looked for on
    // stdout for up to 10 s, then briefly on stderr.
    explicit HttpServer(const std::string& dir) {
        int fd = NetListenTcp(0, true);
        port = NetLocalPort(fd);
        NetClose(fd);
        proc = std::make_unique<Proc>("/usr/bin/python3", std::vector<std::string>{"-u", "-m", "http.server", "--bind", "127.0.0.1",
                                                                            "--directory", dir, std::to_string(port)});
        ready = proc->WaitOutput("Serving HTTP", 10000) || proc->WaitError("Serving HTTP", 100);
    }
    uint16_t port = 0;
    bool ready = false;
    std::unique_ptr<Proc> proc;
};

TEST(FileHttp, HttpgetFetchesFromALocalServer) {
    ScriptHome h;
    std::string body;
    for (int i = 0; i < 3000; i++) body += static_cast<char>('a' + i % 26);
    mkdir(h.home.File("www").c_str(), 0755);
    h.home.Write("www/page.txt", body);
    HttpServer srv(h.home.File("www"));
    ASSERT_TRUE(srv.ready) << srv.proc->Err();
    std::string base = "http://127.0.0.1:" + std::to_string(srv.port);
    EXPECT_EQ(h.Run("FILE httpget " + base + "/page.txt " + h.home.File("got.txt") + "\n"), "");
    // The body is 3000 bytes cycling from a to z, and a successful httpget sets FILE to the byte
    // count.
    EXPECT_EQ(h.Var("FILE"), "3000");
    EXPECT_EQ(h.home.Read("got.txt"), body);
    // A 404 gives this message and creates no local file. When no local name is given, the same
    // fetch reports nothing.
    EXPECT_EQ(h.Run("FILE httpget " + base + "/missing.txt " + h.home.File("miss.txt") + "\n"),
              "HTTP file (/missing.txt) not found\n");
    EXPECT_NE(access(h.home.File("miss.txt").c_str(), F_OK), 0);
    EXPECT_EQ(h.Run("FILE httpget " + base + "/missing.txt\n"), "");
    EXPECT_EQ(h.Run("FILE httpget ftp://x/\n"), "Parameter error\n");
    // A URL with no path fails the command and raises a box titled "HTTP error", the first box in
    // this test.
    EXPECT_EQ(h.Run("FILE httpget http://127.0.0.1:" + std::to_string(srv.port) + "\n"), "Command failed\n");
    EXPECT_EQ(h.Boxes()[0].title, "HTTP error");
}

// A peer that answers one request with reply, then closes.
struct OneReplyPeer {
    // The listener exists from construction, so the port is known before the thread starts. The
    // thread waits up to 20 s for one client, reads until the end of its request header or until
    // the client closes, sends the whole reply and closes the connection.
    explicit OneReplyPeer(std::string reply) : listener(NetListenTcp(0, true)), port(NetLocalPort(listener)) {
        thread = std::thread([this, reply] {
            pollfd p{listener, POLLIN, 0};
            // If no client comes in time, the thread just returns, so the destructor's join still
            // finishes.
            if (poll(&p, 1, 20000) <= 0) return;
            int c = accept(listener, nullptr, nullptr);
            std::string request;
            char buf[512];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            NetSendAll(c, reply.data(), reply.size());
            NetClose(c);
        });
    }
    // Joining first keeps the listener open for as long as the thread may still use it.
    ~OneReplyPeer() {
        thread.join();
        NetClose(listener);
    }
    int listener;
    uint16_t port;
    std::thread thread;
};

TEST(FileHttp, NoReplyHeaderFailsAndKeepsTheFile) {
    ScriptHome h;
    // An empty reply, a reply with no header end, and one whose first line is not an HTTP status
    // line all give "recv failed". kept.txt is rewritten before each round and must keep its old
    // contents.
    for (const char* reply : {"", "garbage without an end", "garbage\r\n\r\nbody"}) {
        h.home.Write("kept.txt", "old contents");
        OneReplyPeer peer(reply);
        std::string url = "http://127.0.0.1:" + std::to_string(peer.port) + "/f";
        EXPECT_EQ(h.Run("FILE httpget " + url + " " + h.home.File("kept.txt") + "\n"), "recv failed\n") << reply;
        EXPECT_EQ(h.home.Read("kept.txt"), "old contents") << reply;
    }
}

}  // namespace
