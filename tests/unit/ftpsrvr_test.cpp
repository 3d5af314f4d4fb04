// The FTP server in process on 127.0.0.1, driven by curl and by a raw
// control connection; and its pure parts (command lines, PORT, paths).
#include "servers/ftpsrvr.h"
#include "core_test.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "app/wiring.h"
#include "config/configrecord.h"
#include "config/shellvar.h"
#include "console/screenbuf.h"
#include "fake_ui.h"
#include "log/srvrtrace.h"
#include "loopback_peer.h"
#include "platform/net.h"
#include "proc.h"
#include "servers/ftp_proto.h"
#include "servers/tftpsrvr.h"

namespace {

TEST(FtpProtoTest, CommandsPortsAndPaths) {
    EXPECT_EQ(FtpParseCommand("retr a b").verb, "RETR");
    EXPECT_EQ(FtpParseCommand("retr a b").arg, "a b");
    EXPECT_EQ(FtpParseCommand("pwd").verb, "PWD");
    EXPECT_EQ(FtpParseCommand("xyzzy 1").verb, "XYZZ");
    auto hp = FtpParsePort("127,0,0,1,4,1");
    ASSERT_TRUE(hp);
    EXPECT_EQ(hp->port, 1025);
    EXPECT_EQ(hp->addr, htonl(INADDR_LOOPBACK));
    for (const char* bad : {"127,0,0,1,4", "127,0,0,1,4,256", "1,2,3,4,5,6,7", "a,b,c,d,e,f", ""})
        EXPECT_FALSE(FtpParsePort(bad)) << bad;
    const struct {
        std::string cwd, name;
        bool relOnly;
        std::optional<std::string> path;
    } cases[] = {
        {"/srv/ftp", "a.txt", true, "/srv/ftp/a.txt"},
        {"/srv/ftp/sub", "..", true, "/srv/ftp"},
        {"/srv/ftp", "..", true, std::nullopt},
        {"/srv/ftp", "../ftp2/x", true, std::nullopt},
        {"/srv/ftp/sub", "../../etc/passwd", true, std::nullopt},
        {"/srv/ftp", "/etc/passwd", true, "/srv/ftp/etc/passwd"},
        {"/srv/ftp", "/../x", true, std::nullopt},
        {"/srv/ftp", "sub\\..\\b", true, "/srv/ftp/b"},
        {"/srv/ftp", "./a/./b", true, "/srv/ftp/a/b"},
        {"/srv/ftp", "", true, "/srv/ftp"},
        {"/srv/ftp", "a\nb", true, std::nullopt},
        {"/srv/ftp", "/etc/passwd", false, "/etc/passwd"},
        {"/srv/ftp", "../x", false, std::nullopt},
        {"/etc", "..", false, std::nullopt},   // moved out by an absolute name: no climbing from there
    };
    for (const auto& c : cases)
        EXPECT_EQ(FtpResolve("/srv/ftp", c.cwd, c.name, c.relOnly), c.path) << c.cwd << " " << c.name;
    EXPECT_EQ(FtpShownDir("/srv/ftp", "/srv/ftp"), "/");
    EXPECT_EQ(FtpShownDir("/srv/ftp", "/srv/ftp/sub"), "/sub");
    EXPECT_EQ(FtpShownDir("/srv/ftp", "/srv/ftp2"), "/srv/ftp2");
    EXPECT_EQ(FtpReplyText(999), nullptr);
}

class FtpServer : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        AppWireHooks();
        g_cfg.TRACEFLAGS = 0xFFFF;
        g_cfg.TRACE_TSTAMP_ENABLE = 0;
        dir.Write("hello.txt", "hello ftp\r\n");
        CFG_SET_STRING(g_cfg.FTP_START_DIR, dir.path().c_str());
        g_cfg.FTP_RELATIVE_ONLY = 1;
        shell_setenv("FTPSRVR_PORT", "0");
    }
    void TearDown() override {
        FtpsrvrStop();
        shell_unsetenv("FTPSRVR_PORT");
        shell_unsetenv("FTPSRVR_MAX_STORE");
        CoreTest::TearDown();
    }
    void Start() {
        port = FreeTcpPort();
        shell_setenv("FTPSRVR_PORT", std::to_string(port).c_str());
        g_cfg.FTPSRVR_ENABLED = 1;
        ASSERT_EQ(FtpsrvrStart(), 1);
    }
    std::string Url(const std::string& path) { return "ftp://127.0.0.1:" + std::to_string(port) + "/" + path; }
    ProcResult Curl(std::vector<std::string> args) {
        args.insert(args.begin(), {"-s", "-S", "--max-time", "20"});
        return RunProgram("/usr/bin/curl", args, {}, "", 30000);
    }
    // A raw control connection from the given local address.
    int Control(const char* from = "127.0.0.1") {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = NetAddress(in_addr{inet_addr(from)}, 0);
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in to = NetAddress(in_addr{htonl(INADDR_LOOPBACK)}, port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ADD_FAILURE() << "connect";
        return fd;
    }
    // Sends a command (none when empty) and returns the reply line.
    std::string Ask(int fd, const std::string& cmd) {
        if (!cmd.empty()) NetSendAll(fd, (cmd + "\r\n").data(), cmd.size() + 2);
        std::string line;
        char c;
        while (NetWaitReadable(fd, 10000) == 1 && recv(fd, &c, 1, 0) == 1) {
            line += c;
            if (c == '\n') break;
        }
        return line;
    }
    int Login(const char* from = "127.0.0.1") {
        int fd = Control(from);
        EXPECT_EQ(Ask(fd, ""), "220 FTP server ready.\r\n");
        EXPECT_EQ(Ask(fd, "USER anonymous"), "331 Password required.\r\n");
        EXPECT_EQ(Ask(fd, "PASS x@y"), "230 User logged in.\r\n");
        return fd;
    }
    FakeUi ui;
    TempDir dir;
    uint16_t port = 0;
};

TEST_F(FtpServer, CurlGetsPutsListsAndDeletesPassiveAndActive) {
    Start();
    ProcResult r = Curl({Url("hello.txt")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hello ftp\r\n");   // image type: unchanged
    r = Curl({"--ftp-port", "127.0.0.1", Url("hello.txt")});
    EXPECT_EQ(r.out, "hello ftp\r\n") << r.err;
    dir.Write("up.src", std::string(100000, 'u') + "\r\nend\r\n");
    r = Curl({"-T", dir.File("up.src"), Url("up.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.Read("up.bin"), dir.Read("up.src"));
    r = Curl({"--use-ascii", "-T", dir.File("up.src"), Url("up.txt")});
    EXPECT_EQ(dir.Read("up.txt"), std::string(100000, 'u') + "\nend\n");
    r = Curl({Url("")});
    EXPECT_NE(r.out.find("hello.txt\n"), std::string::npos) << r.out << r.err;
    r = Curl({"-l", Url("")});
    EXPECT_NE(r.out.find("up.bin\n"), std::string::npos) << r.out;
    r = Curl({"-Q", "DELE up.bin", Url("")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(access(dir.File("up.bin").c_str(), F_OK), 0);
    EXPECT_NE(TraceText().find("FTP: reply: 226 Transaction succeeded"), std::string::npos);
}

// The dialog's OK while the server runs reaches the next session: the start
// directory, and relative-only, a number the record's strings do not show.
TEST_F(FtpServer, TheDialogsSettingsReachTheNextSession) {
    Start();
    TempDir outside;
    outside.Write("far.txt", "far away\r\n");
    const std::string far = Url("%2F" + outside.File("far.txt").substr(1));
    EXPECT_NE(Curl({far}).out, "far away\r\n");   // relative only: the name stays inside
    FtpsrvrDialogApply(true, false, "", dir.path());
    EXPECT_EQ(Curl({far}).out, "far away\r\n");
    FtpsrvrDialogApply(true, true, "", outside.path());
    EXPECT_EQ(Curl({Url("far.txt")}).out, "far away\r\n");
    EXPECT_NE(Curl({Url("hello.txt")}).status, 0);
    EXPECT_NE(Curl({far}).out, "far away\r\n");
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(FtpServer, PasswordsAnonymousAndTheWrongPasswordDelay) {
    CFG_SET_STRING(g_cfg.FTP_PASSWORD, "secret");
    Start();
    EXPECT_EQ(Curl({"-u", "bob:secret", Url("hello.txt")}).out, "hello ftp\r\n");
    EXPECT_EQ(Curl({Url("hello.txt")}).out, "hello ftp\r\n");   // anonymous, any password
    int fd = Control();
    Ask(fd, "");
    EXPECT_EQ(Ask(fd, "PWD"), "530 Not logged in.\r\n");
    Ask(fd, "USER bob");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(fd, "PASS wrong"), "530 Not logged in.\r\n");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
    EXPECT_EQ(Ask(fd, "QUIT"), "221 Goodbye.\r\n");
    close(fd);
}

TEST_F(FtpServer, PathsStayInsideAndPortCannotBounce) {
    mkdir(dir.File("sub").c_str(), 0755);
    Start();
    int fd = Login();
    EXPECT_EQ(Ask(fd, "PWD"), "257 \"/\" is current directory.\r\n");
    EXPECT_EQ(Ask(fd, "CWD .."), "550 ..: no such file or directory\r\n");
    EXPECT_EQ(Ask(fd, "CWD /etc"), "550 /etc: no such file or directory\r\n");
    EXPECT_EQ(Ask(fd, "CWD hello.txt"), "550 hello.txt: not a directory\r\n");
    EXPECT_EQ(Ask(fd, "CWD sub"), "250 Requested file action ok, completed.\r\n");
    EXPECT_EQ(Ask(fd, "PWD"), "257 \"/sub\" is current directory.\r\n");
    EXPECT_EQ(Ask(fd, "RETR ../../etc/passwd"), "550 File not found.\r\n");
    EXPECT_EQ(Ask(fd, "DELE ../hello.txt"), "200 Okay.\r\n");
    EXPECT_EQ(Ask(fd, "DELE ../../hello.txt"), "550 File not found.\r\n");
    EXPECT_EQ(Ask(fd, "PORT 127,0,0,2,4,1"), "504 PORT must name your own address and a port above 1023.\r\n");
    EXPECT_EQ(Ask(fd, "PORT 127,0,0,1,0,25"), "504 PORT must name your own address and a port above 1023.\r\n");
    EXPECT_EQ(Ask(fd, "PORT 127,0,0,1"), "501 Syntax error in parameter or argument.\r\n");
    EXPECT_EQ(Ask(fd, "TYPE E"), "504 Command not implemented for parameter.\r\n");
    EXPECT_EQ(Ask(fd, "MODE S"), "200 Okay.\r\n");
    EXPECT_EQ(Ask(fd, "STRU X"), "501 Syntax error in parameter or argument.\r\n");
    EXPECT_EQ(Ask(fd, "SYST"), "215 UNIX Type: L8.\r\n");
    EXPECT_EQ(Ask(fd, "FEAT"), "502 Command not implemented.\r\n");
    // A second client host is refused while this session is open.
    int other = Control("127.0.0.2");
    EXPECT_EQ(Ask(other, ""), "421 Server busy, try later.\r\n");
    close(other);
    // The same host may open a second session.
    int again = Control();
    EXPECT_EQ(Ask(again, ""), "220 FTP server ready.\r\n");
    close(again);
    close(fd);
}

// With relative paths only, a link in the tree does not lead out of it.
TEST_F(FtpServer, LinksOutOfTheTreeAreNotFollowed) {
    ASSERT_EQ(symlink("/etc", dir.File("out").c_str()), 0);
    ASSERT_EQ(symlink("/etc/passwd", dir.File("pw").c_str()), 0);
    Start();
    int fd = Login();
    struct {
        const char* cmd;
        const char* reply;
    } cases[] = {
        {"CWD out", "550 out: no such file or directory\r\n"},
        {"RETR out/passwd", "550 File not found.\r\n"},
        {"RETR pw", "550 File not found.\r\n"},
        {"LIST out", "550 File not found.\r\n"},
        {"PWD", "257 \"/\" is current directory.\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Ask(fd, c.cmd), c.reply) << c.cmd;
    close(fd);
}

TEST_F(FtpServer, StoreCeilingLeavesNoFileAndStopEndsSessions) {
    shell_setenv("FTPSRVR_MAX_STORE", "1000");
    Start();
    dir.Write("big.src", std::string(50000, 'b'));
    ProcResult r = Curl({"-T", dir.File("big.src"), Url("big.bin")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("452"), std::string::npos) << r.err;
    EXPECT_NE(access(dir.File("big.bin").c_str(), F_OK), 0);
    int fd = Login();
    const auto t0 = std::chrono::steady_clock::now();
    FtpsrvrStop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_FALSE(FtpsrvrRunning());
    EXPECT_EQ(Ask(fd, ""), "");   // the session was closed
    close(fd);
}

// The forwarded file reaches a TFTP server on port 69 (this program's own,
// so the test needs root) and no copy stays behind.
TEST_F(FtpServer, StoreToTftpNameForwardsTheFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a TFTP server on port 69";
    mkdir(dir.File("tftp").c_str(), 0755);
    g_cfg.TFTPSRVR_ENABLED = 1;
    CFG_SET_STRING(g_cfg.TFTP_START_DIR, dir.File("tftp").c_str());
    if (TftpSrvrStart() != 1) GTEST_SKIP() << "port 69 is taken";
    g_cfg.FTP_RELATIVE_ONLY = 0;
    // Set before the server's threads start: the environment is not for
    // changing under a running thread.
    TempDir tmp;
    setenv("TMPDIR", tmp.path().c_str(), 1);
    Start();
    dir.Write("img.src", std::string(3000, 'i'));
    // Another user squatting on predictable names in the temporary directory
    // does not stop the forward.
    std::vector<std::string> squats;
    for (int fd = 0; fd < 256; fd++)
        squats.push_back("/tmp/oxel-ftp-" + std::to_string(getpid()) + "-" + std::to_string(fd));
    for (const auto& d : squats) mkdir(d.c_str(), 0755);
    ProcResult r = Curl({"-T", dir.File("img.src"), Url("TFTP:127.0.0.1:img.bin")});
    FtpsrvrStop();
    TftpSrvrStop();
    unsetenv("TMPDIR");
    for (const auto& d : squats) rmdir(d.c_str());
    EXPECT_EQ(r.status, 0) << r.err << TraceText();
    EXPECT_EQ(dir.Read("tftp/img.bin"), std::string(3000, 'i'));
    EXPECT_NE(TraceText().find("FTP/TFTP proxy. Sending img.bin to 127.0.0.1"), std::string::npos);
    ProcResult left = RunProgram("/usr/bin/find", {tmp.path(), "-type", "f"});
    EXPECT_EQ(left.out, "");
}

// The classic command-line client: login, then in active mode a listing,
// a get and a put.
TEST_F(FtpServer, FtpClientSession) {
    CFG_SET_STRING(g_cfg.FTP_PASSWORD, "pw");
    Start();
    dir.Write("old.txt", "to be deleted");
    const std::string script = "user bob pw\npassive\npwd\nls\nget hello.txt " + dir.File("got.txt") +
                               "\nput " + dir.File("hello.txt") + " copy.txt\ndelete old.txt\nquit\n";
    ProcResult r = RunProgram("/bin/sh", {"-c", "printf '" + script + "' | /usr/bin/ftp -n 127.0.0.1 " + std::to_string(port)},
                   {}, "", 30000);
    EXPECT_NE(r.out.find("Passive mode: off"), std::string::npos) << r.out << r.err;   // active from here on
    EXPECT_NE(r.out.find("Remote directory: /\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("hello.txt"), std::string::npos) << r.out;
    EXPECT_EQ(dir.Read("got.txt"), "hello ftp\r\n");
    EXPECT_EQ(dir.Read("copy.txt"), "hello ftp\r\n");
    EXPECT_NE(access(dir.File("old.txt").c_str(), F_OK), 0);
}

// Active mode: the client may start listening only after RETR; the server
// tries again every 5 seconds instead of giving up at once.
TEST_F(FtpServer, ActiveModeRetriesUntilTheClientListens) {
    Start();
    int fd = Login();
    const uint16_t dataPort = FreeTcpPort();
    EXPECT_EQ(Ask(fd, "PORT 127,0,0,1," + std::to_string(dataPort >> 8) + "," + std::to_string(dataPort & 0xFF)),
              "200 Okay.\r\n");
    EXPECT_EQ(Ask(fd, "RETR hello.txt"), "150 File status okay; opening data connection.\r\n");
    ASSERT_TRUE(WaitFor([] { return TraceText().find("FTPdtp connect retry") != std::string::npos; }, 10000));
    TcpPeer data(dataPort);
    ASSERT_TRUE(data.Accept(15000));
    EXPECT_EQ(data.Read(100, 10000), "hello ftp\r\n");
    EXPECT_EQ(Ask(fd, ""), "226 Transaction succeeded, closing data conn.\r\n");
    close(fd);
}

// A named pipe is no file to send: it is refused at once and the session
// goes on (opening it would wait for a writer that never comes).
TEST_F(FtpServer, NamedPipeIsRefusedAndTheSessionGoesOn) {
    ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0644), 0);
    Start();
    int fd = Login();
    EXPECT_EQ(Ask(fd, "RETR pipe"), "550 pipe: not a regular file\r\n");
    EXPECT_EQ(Ask(fd, "NOOP"), "200 Okay.\r\n");
    close(fd);
}

// A client that opens the data connection and never reads loses its
// transfer after a while; the session and the server go on, and Stop does
// not wait for it.
TEST_F(FtpServer, DataConnectionThatIsNeverReadEndsTheTransferNotTheServer) {
    ASSERT_EQ(truncate(dir.File("hello.txt").c_str(), 256 << 20), 0);   // sparse: quick to make
    Start();
    int fd = Login();
    TcpPeer sink;   // accepts, never reads
    EXPECT_EQ(Ask(fd, "PORT 127,0,0,1," + std::to_string(sink.port >> 8) + "," + std::to_string(sink.port & 0xFF)),
              "200 Okay.\r\n");
    EXPECT_EQ(Ask(fd, "RETR hello.txt"), "150 File status okay; opening data connection.\r\n");
    ASSERT_TRUE(sink.Accept());
    std::string line;
    for (int i = 0; i < 4 && line.empty(); ++i) line = Ask(fd, "");   // up to 40 s
    EXPECT_EQ(line, "426 Transaction aborted, closing data conn.\r\n");
    EXPECT_EQ(Ask(fd, "NOOP"), "200 Okay.\r\n");
    // Once more, and Stop while the server is stuck sending.
    EXPECT_EQ(Ask(fd, "PORT 127,0,0,1," + std::to_string(sink.port >> 8) + "," + std::to_string(sink.port & 0xFF)),
              "200 Okay.\r\n");
    sink.Drop();
    EXPECT_EQ(Ask(fd, "RETR hello.txt"), "150 File status okay; opening data connection.\r\n");
    ASSERT_TRUE(sink.Accept());
    ASSERT_TRUE(SendQueueFull(sink.client));
    const auto t0 = std::chrono::steady_clock::now();
    FtpsrvrStop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));
    close(fd);
}

// An upload cut short, by a client that goes quiet or by Stop, is not
// stored: the old file stays and no part of the new one is kept.
TEST_F(FtpServer, UploadCutShortStoresNothing) {
    dir.Write("keep.bin", "old");
    Start();
    for (bool stop : {false, true}) {
        int fd = Login();
        TcpPeer data;
        EXPECT_EQ(Ask(fd, "PORT 127,0,0,1," + std::to_string(data.port >> 8) + "," + std::to_string(data.port & 0xFF)),
                  "200 Okay.\r\n");
        EXPECT_EQ(Ask(fd, "STOR keep.bin"), "150 File status okay; opening data connection.\r\n");
        ASSERT_TRUE(data.Accept());
        data.Send(std::string(5000, 'p'));
        if (stop) {
            FtpsrvrStop();
        } else {
            std::string line;
            for (int i = 0; i < 3 && line.empty(); ++i) line = Ask(fd, "");   // up to 30 s
            EXPECT_EQ(line, "426 Transaction aborted, closing data conn.\r\n");
        }
        close(fd);
        EXPECT_EQ(dir.Read("keep.bin"), "old") << stop;
    }
    ProcResult left = RunProgram("/usr/bin/find", {dir.path(), "-name", "*.part-*"});
    EXPECT_EQ(left.out, "");
}

// A new file stored by STOR follows the umask; a replaced one keeps its mode.
TEST_F(FtpServer, StoreKeepsTheOldModeAndANewFileFollowsTheUmask) {
    Start();
    dir.Write("src", "stored");
    dir.Write("private", "old");
    chmod(dir.File("private").c_str(), 0600);
    const mode_t saved = umask(027);
    for (const char* name : {"private", "fresh"}) {
        ProcResult r = Curl({"-T", dir.File("src"), Url(name)});
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_EQ(dir.Read(name), "stored") << name;
    }
    umask(saved);
    struct stat st{};
    ASSERT_EQ(stat(dir.File("private").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(stat(dir.File("fresh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A web page that aims a form at the FTP port makes the browser send an HTTP
// request whose body holds FTP commands: the session ends at the request
// line and none of them runs.
TEST_F(FtpServer, HttpRequestFromABrowserRunsNothing) {
    dir.Write("victim", "keep me");
    Start();
    Curl({"--max-time", "5", "-X", "POST", "-H", "Content-Type: text/plain", "--data-binary",
          "USER anonymous\r\nPASS x@y\r\nDELE victim\r\nQUIT\r\n", "http://127.0.0.1:" + std::to_string(port) + "/"});
    // curl leaves at the first answer it cannot read; the session ends on its own.
    ASSERT_TRUE(WaitFor([] { return TraceText().find("session terminated.") != std::string::npos; }, 10000));
    EXPECT_EQ(dir.Read("victim"), "keep me");
    EXPECT_NE(TraceText().find("HTTP request from a web browser: session ended"), std::string::npos) << TraceText();
    EXPECT_EQ(TraceText().find("cmd: DELE"), std::string::npos) << TraceText();
    EXPECT_TRUE(FtpLooksLikeHttp("GET /index.html HTTP/1.0"));
    for (const char* line : {"RETR HTTP/1.1", "retr x HTTP/1.1", "STOR a HTTP/x", "NOOP"})
        EXPECT_FALSE(FtpLooksLikeHttp(line)) << line;
}

// A burst of clients is queued by the kernel, not refused: the listener has
// a normal backlog (ss shows it as the listening socket's Send-Q).
TEST_F(FtpServer, ListenerHasANormalBacklog) {
    Start();
    ProcResult r = RunProgram("/usr/bin/ss", {"-Hltn", "sport = :" + std::to_string(port)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream fields(r.out);
    std::string state;
    int recvQ = -1, sendQ = -1;
    fields >> state >> recvQ >> sendQ;
    EXPECT_GE(sendQ, 64) << r.out;
}

}  // namespace
