// oxel-cli's telnet, MONCMD, FTP and DHCP servers with real peers on
// 127.0.0.1: busybox telnet and plain sockets for the telnet server, a
// python3 UDP socket for the MONCMD server, a raw FTP client, a
// pseudo-terminal pair for the board.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "../unit/loopback_peer.h"
#include "proc.h"
#include "pty_board.h"
#include "servers/telnetd.h"
#include "telnet_client.h"

namespace {

constexpr int kRun = 10;   // ports the telnet server tries

std::string Config(const std::vector<std::string>& lines) {
    std::string s = "###################################################\n#\n# Oxel configuration file\n#\n";
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// A TCP port free on every interface, with the next nine free as well.
uint16_t FreePortRun(int run) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        uint16_t base = FreeTcpPort();
        if (base == 0 || base > 65000) continue;
        bool ok = true;
        for (int i = 0; i < run && ok; ++i) {
            int fd = NetListenTcp(static_cast<uint16_t>(base + i), false);
            ok = fd >= 0;
            NetClose(fd);
        }
        if (ok) return base;
    }
    return 0;
}

// Board output reaches clients only once start-up is done: say it until the
// program shows it.
bool WaitShown(Proc& p, PtyBoard& b, const std::string& probe) {
    for (int i = 0; i < 60; ++i) {
        b.Send(probe);
        if (p.WaitOutput(probe, 250)) return true;
    }
    return false;
}

class CliServers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(board.path.empty()); }
    // oxel-cli on the board as COM3 with the given extra configuration lines.
    std::unique_ptr<Proc> Run(const std::vector<std::string>& extra, const std::vector<std::string>& args = {}) {
        std::vector<std::string> lines = {"BACKEND 1", "COMPORT 3", "BAUDRATE 115200", "DELAY_BETWEEN_CHARS 0"};
        lines.insert(lines.end(), extra.begin(), extra.end());
        home.Write("s.ct", Config(lines));
        std::vector<std::string> a = {"-D", "COMDEV_3=" + board.path, "-d", home.File("trace.txt")};
        a.insert(a.end(), args.begin(), args.end());
        a.push_back(home.File("s.ct"));
        return std::make_unique<Proc>(CliPath(), a, std::vector<std::string>{"OXEL_HOME=" + home.path()});
    }
    std::string Trace() { return home.Read("trace.txt"); }
    TempDir home;
    PtyBoard board;
};

TEST_F(CliServers, BusyboxTelnetAndASocketShareTheBoard) {
    const uint16_t port = FreePortRun(1);
    auto p = Run({"TELNET_ENABLED TRUE", "TELNET_PORT " + std::to_string(port)});
    ASSERT_TRUE(WaitShown(*p, board, "ready>"));
    TelnetClient raw(port);
    std::string head = raw.ReadFor("active connection)\r\n");
    ASSERT_FALSE(head.empty()) << raw.got;
    EXPECT_EQ(head.substr(0, 6), "\xff\xfd\x22\xff\xfb\x01");
    EXPECT_NE(head.find("You are connected in read-write mode"), std::string::npos);
    EXPECT_TRUE(raw.Expect("\r\nConnection to COM3 @ 115200baud\r\n"));

    Proc bb("/usr/bin/busybox", {"telnet", "127.0.0.1", std::to_string(port)});
    EXPECT_TRUE(bb.WaitOutput("(2 active connections)", 10000)) << bb.Out() << bb.Err();
    EXPECT_TRUE(bb.WaitOutput("Connection to COM3", 10000));
    board.Send("target says hi\r\n");
    EXPECT_TRUE(bb.WaitOutput("target says hi", 10000));
    EXPECT_TRUE(raw.Expect("target says hi\r\n"));
    // What the busybox user types reaches the board, its line end as CR.
    bb.Write("status\n");
    EXPECT_TRUE(board.Expect("status\r", 10000)) << board.got;
    raw.Send("raw\r\n");
    EXPECT_TRUE(board.Expect("raw\r", 10000));
    bb.Signal(SIGTERM);
    bb.Wait(5000);
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(15000), 0);
    EXPECT_NE(Trace().find("accepted connection with 127.0.0.1"), std::string::npos);
}

// Reads until the login prompt (true) or the server closes (false).
bool Prompted(TelnetClient& c) {
    for (int i = 0; i < 100 && !c.closed; ++i) {
        if (c.got.find("OxelPassword: ") != std::string::npos) return true;
        c.Pump(100);
    }
    return c.got.find("OxelPassword: ") != std::string::npos;
}

// One host opening every slot and typing nothing: it gets its share, the
// rest of its connections are told why and closed, and another host is
// still asked for the password and logs in.
TEST_F(CliServers, OneAddressCannotHoldEverySlot) {
    const uint16_t port = FreePortRun(1);
    auto p = Run({"TELNET_ENABLED TRUE", "TELNET_PORT " + std::to_string(port), "TELNET_PASSWORD \"Sesame\""});
    ASSERT_TRUE(WaitShown(*p, board, "ready>"));
    std::vector<std::unique_ptr<TelnetClient>> idle;
    for (int i = 0; i < kTelnetSlots; ++i) idle.push_back(std::make_unique<TelnetClient>(port));
    int asked = 0, refused = 0;
    for (auto& c : idle) {
        if (Prompted(*c)) {
            ++asked;
        } else {
            EXPECT_TRUE(c->WaitClosed());
            EXPECT_NE(c->got.find("\r\nToo many connections from 127.0.0.1 (at most 8)\r\n"), std::string::npos)
                << c->got;
            ++refused;
        }
    }
    EXPECT_EQ(asked, kTelnetPerAddress);
    EXPECT_EQ(refused, kTelnetSlots - kTelnetPerAddress);
    TelnetClient other(port, "127.0.0.2");
    ASSERT_TRUE(Prompted(other)) << other.got;
    other.Send("Sesame\r");
    EXPECT_TRUE(other.Expect("You are connected in read-write mode")) << other.got;
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(15000), 0);
    EXPECT_NE(Trace().find("connection with 127.0.0.1, port "), std::string::npos);
    EXPECT_NE(Trace().find("refused: 8 connections from that address"), std::string::npos);
}

// Guesses typed at once on three connections from one host are looked at
// one after the other, each wrong one's pause served before the next: the
// pauses add up (1 + 2 + 4 s) as they would for one connection guessing
// three times, instead of running side by side.
TEST_F(CliServers, ParallelGuessersFromOneAddressWaitTheirTurn) {
    const uint16_t port = FreePortRun(1);
    auto p = Run({"TELNET_ENABLED TRUE", "TELNET_PORT " + std::to_string(port), "TELNET_PASSWORD \"Sesame\""});
    ASSERT_TRUE(WaitShown(*p, board, "ready>"));
    std::vector<std::unique_ptr<TelnetClient>> guessers;
    for (int i = 0; i < 3; ++i) {
        guessers.push_back(std::make_unique<TelnetClient>(port));
        ASSERT_TRUE(Prompted(*guessers.back()));
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& g : guessers) g->Send("guess\r");
    for (auto& g : guessers) EXPECT_TRUE(g->WaitClosed(30000));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(6500));
    // The right password is still taken, after the pause its address earned.
    TelnetClient late(port);
    ASSERT_TRUE(Prompted(late)) << late.got;
    late.Send("Sesame\r");
    EXPECT_TRUE(late.Expect("You are connected in read-write mode")) << late.got;
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(15000), 0);
    std::string trace = Trace();
    size_t wrong = 0;
    for (size_t at = trace.find("wrong password from 127.0.0.1"); at != std::string::npos;
         at = trace.find("wrong password from 127.0.0.1", at + 1))
        ++wrong;
    EXPECT_EQ(wrong, 3u);
}

// A web page can point the browser at the telnet port (a form posted to
// http://host:8200/, a fetch): the request is closed before any of it is
// typed into the target; a telnet user right after is served as ever.
TEST_F(CliServers, ABrowsersRequestNeverReachesTheTarget) {
    const uint16_t port = FreePortRun(1);
    auto p = Run({"TELNET_ENABLED TRUE", "TELNET_PORT " + std::to_string(port)});
    ASSERT_TRUE(WaitShown(*p, board, "ready>"));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::vector<std::vector<std::string>> requests = {
        {"-s", "-m", "5", url},
        {"-s", "-m", "5", "-H", "Content-Type: text/plain", "--data-binary", "reboot\r\n", url},
    };
    for (const auto& args : requests) {
        Proc curl("/usr/bin/curl", args);
        curl.Wait(10000);
    }
    TelnetClient user(port);
    ASSERT_TRUE(user.Expect("Connection to COM3"));
    user.Send("after\r");
    ASSERT_TRUE(board.Expect("after\r", 10000)) << board.got;
    EXPECT_EQ(board.got.find("HTTP"), std::string::npos) << board.got;
    EXPECT_EQ(board.got.find("reboot"), std::string::npos) << board.got;
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(15000), 0);
    EXPECT_NE(Trace().find("an HTTP request (a web page?), closed"), std::string::npos);
}

TEST_F(CliServers, TakenPortMovesTheServerToTheNextAndTenTakenDisableIt) {
    const uint16_t port = FreePortRun(kRun);
    ASSERT_NE(port, 0);
    int held = NetListenTcp(port, false);
    ASSERT_GE(held, 0);
    {
        auto p = Run({"TELNET_ENABLED TRUE", "TELNET_PORT " + std::to_string(port)});
        ASSERT_TRUE(WaitShown(*p, board, "up>"));
        TelnetClient c(static_cast<uint16_t>(port + 1));
        EXPECT_TRUE(c.Expect("read-write mode"));
        p->Signal(SIGTERM);
        EXPECT_EQ(p->Wait(15000), 0);
        EXPECT_NE(Trace().find("Bind to port " + std::to_string(port) + " failed, trying " +
                               std::to_string(port + 1)),
                  std::string::npos);
    }
    std::vector<int> all{held};
    for (int i = 1; i < kRun; ++i) all.push_back(NetListenTcp(static_cast<uint16_t>(port + i), false));
    auto p = Run({"TELNET_ENABLED TRUE", "TELNET_PORT " + std::to_string(port)});
    EXPECT_TRUE(p->WaitError("[TELNET SERVER] Bind failed, server disabled", 15000)) << p->Err();
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(15000), 0);
    for (int& fd : all) NetClose(fd);
}

// One python3 UDP client: each argument is a request; it prints, per
// request, the answer in hex and the milliseconds it took.
constexpr const char* kMoncmdClient = R"(
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(10)
port = int(sys.argv[1])
for req in sys.argv[2:]:
    data = req.encode().replace(b'<NUL>', b'\0').replace(b'<512>', b'x' * 504)
    t = time.monotonic()
    s.sendto(data, ('127.0.0.1', port))
    ans, _ = s.recvfrom(16)
    print('ACK', ans.hex(), int((time.monotonic() - t) * 1000), flush=True)
)";

TEST_F(CliServers, MoncmdRequestsFromPython) {
    int probe = NetUdpSocket(0, true);
    const uint16_t port = NetLocalPort(probe);
    NetClose(probe);
    home.Write("client.py", kMoncmdClient);
    auto p = Run({"MONCMDSRVR_ENABLED TRUE", "MONCMDSRVR_PORT " + std::to_string(port)});
    ASSERT_TRUE(WaitShown(*p, board, "go>"));
    ProcResult r = RunProgram("/usr/bin/python3", {home.File("client.py"), std::to_string(port),
                                          "SCRCMD: SEND -n -d 40 0123456789", "BUTTON: 17", "FKEY: 0", "FKEY:1",
                                          "SCRCMD: <512>", "SCRCMD: ECHO from python<NUL>ignored"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The answer to the SEND came after all of it had gone to the board.
    EXPECT_TRUE(board.Expect("0123456789\r", 1000)) << board.got;
    std::vector<std::string> acks;
    for (size_t at = 0; (at = r.out.find("ACK ", at)) != std::string::npos; at += 4)
        acks.push_back(r.out.substr(at, r.out.find('\n', at) - at));
    ASSERT_EQ(acks.size(), 6u) << r.out;
    for (const auto& a : acks) EXPECT_EQ(a.substr(0, 7), "ACK 00 ") << a;
    EXPECT_GE(std::stoi(acks[0].substr(7)), 400);   // ten characters 40 ms apart, then the answer
    EXPECT_TRUE(p->WaitOutput("from python", 10000));
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(15000), 0);
    std::string trace = Trace();
    EXPECT_NE(trace.find("MONCMD button: <17>"), std::string::npos) << trace;
    EXPECT_NE(trace.find("MONCMD funckey: <0>"), std::string::npos);
    EXPECT_NE(trace.find("MONCMD unknown command"), std::string::npos);
}

// A UDP port free on every interface.
uint16_t FreeUdpPortOnAll() {
    int probe = NetUdpSocket(0, false);
    const uint16_t port = NetLocalPort(probe);
    NetClose(probe);
    return port;
}

TEST_F(CliServers, MoncmdPortInUseIsSaid) {
    int probe = NetUdpSocket(0, true);
    const uint16_t port = NetLocalPort(probe);
    NetClose(probe);
    int held = NetUdpSocket(port, false);
    ASSERT_GE(held, 0);
    auto p = Run({"MONCMDSRVR_ENABLED TRUE", "MONCMDSRVR_PORT " + std::to_string(port)});
    EXPECT_TRUE(p->WaitError("[MONCMD SERVER] port " + std::to_string(port) + " in use", 15000)) << p->Err();
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(15000), 0);
    NetClose(held);
}

// The FTP control connection, line by line.
struct FtpControl {
    int fd = -1;
    explicit FtpControl(uint16_t port) {
        for (int i = 0; i < 80 && fd < 0; ++i) {
            fd = NetConnectTcp(NetAddress(in_addr{htonl(INADDR_LOOPBACK)}, port), 1000);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));   // not started yet
        }
    }
    ~FtpControl() { NetClose(fd); }
    std::string Ask(const std::string& cmd, int ms = 10000) {
        if (!cmd.empty()) NetSendAll(fd, (cmd + "\r\n").data(), cmd.size() + 2);
        std::string line;
        char c;
        while (NetWaitReadable(fd, ms) == 1 && recv(fd, &c, 1, 0) == 1) {
            line += c;
            if (c == '\n') break;
        }
        return line;
    }
};

// An anonymous client that asks for a large file in active mode and never
// reads it does not hold up the program's exit; the server's own stop
// traces no error.
TEST_F(CliServers, FtpClientThatNeverReadsDoesNotHoldUpTheExit) {
    TempDir files;
    files.Write("big.bin", "");
    ASSERT_EQ(truncate(files.File("big.bin").c_str(), 256 << 20), 0);
    const uint16_t port = FreeTcpPort();
    auto p = Run({"FTPSRVR_ENABLED TRUE", "FTP_START_DIR \"" + files.path() + "\"", "FTP_RELATIVE_ONLY TRUE"},
                 {"-D", "FTPSRVR_PORT=" + std::to_string(port)});
    FtpControl ftp(port);
    ASSERT_EQ(ftp.Ask(""), "220 FTP server ready.\r\n") << p->Err();
    EXPECT_EQ(ftp.Ask("USER anonymous"), "331 Password required.\r\n");
    EXPECT_EQ(ftp.Ask("PASS a@b"), "230 User logged in.\r\n");
    TcpPeer sink;   // accepts the data connection, never reads it
    EXPECT_EQ(ftp.Ask("PORT 127,0,0,1," + std::to_string(sink.port >> 8) + "," + std::to_string(sink.port & 0xFF)),
              "200 Okay.\r\n");
    EXPECT_EQ(ftp.Ask("RETR big.bin"), "150 File status okay; opening data connection.\r\n");
    ASSERT_TRUE(sink.Accept());
    ASSERT_TRUE(SendQueueFull(sink.client));
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(15000), 0);
    const std::string trace = Trace();
    EXPECT_NE(trace.find("session started."), std::string::npos) << trace;
    EXPECT_EQ(trace.find("ftpsrvr accept failed"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("ftpsrvr terminating"), std::string::npos) << trace;
}

TEST_F(CliServers, DhcpPortInUseIsSaid) {
    const uint16_t port = FreeUdpPortOnAll();
    int held = NetUdpSocket(port, false);
    ASSERT_GE(held, 0);
    auto p = Run({"DHCPSRVR_ENABLED TRUE", "DHCP_CFGFILE_MODE FALSE", "DHCP_CLIENT_MAC \"02:00:00:00:77:01\"", "DHCP_CLIENT_IP \"10.77.0.50\"",
                  "DHCP_SRVR_IP \"10.77.0.1\"", "DHCP_NETMASK \"255.255.255.0\"", "DHCP_GATEWAY \"10.77.0.254\""},
                 {"-D", "DHCPSRVR_PORT=" + std::to_string(port)});
    EXPECT_TRUE(p->WaitError("[DHCP ERROR] Socket Bind Failed\\nThe port number may already be in use.\\n", 15000))
        << p->Err();
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(15000), 0);
    NetClose(held);
}

}  // namespace
