// A board on another machine: oxel-cli opens rfc2217:// and socket:// ports
// exported by the real ser2net, whose serial side is a pseudo-terminal that
// the test plays the board on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli_terminal.h"
#include "lrzsz_peer.h"
#include "proc.h"
#include "pty_board.h"
#include "ser2net_peer.h"
#include "wait.h"

namespace {

#define SKIP_WITHOUT_PEERS()                                              \
    do {                                                                  \
        if (!HaveProgram("ser2net")) GTEST_SKIP() << "ser2net not installed"; \
    } while (0)

// A TCP hop that holds every block for delayMs each way, as the link to a
// rack in another building does. One connection at a time.
class SlowLink {
public:
    SlowLink(int toPort, int delayMs) : to_(toPort), delay_(delayMs) {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listen_, 1) == 0 &&
            getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~SlowLink() {
        stop_ = true;
        thread_.join();
        close(listen_);
    }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

private:
    using Clock = std::chrono::steady_clock;
    struct Held { Clock::time_point due; std::string bytes; };
    void Run() {
        while (!stop_) {
            pollfd pl{listen_, POLLIN, 0};
            if (poll(&pl, 1, 50) <= 0) continue;
            int a = accept(listen_, nullptr, nullptr);
            int b = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(static_cast<uint16_t>(to_));
            if (connect(b, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) Carry(a, b);
            close(a);
            close(b);
        }
    }
    // Each direction keeps its blocks in order and lets each go when due.
    void Carry(int a, int b) {
        std::deque<Held> toB, toA;
        while (!stop_) {
            pollfd pf[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            poll(pf, 2, 2);
            char buf[16384];
            for (int i = 0; i < 2; ++i) {
                if (!(pf[i].revents & (POLLIN | POLLHUP))) continue;
                ssize_t n = read(pf[i].fd, buf, sizeof buf);
                if (n <= 0) return;
                (i == 0 ? toB : toA).push_back({Clock::now() + std::chrono::milliseconds(delay_), std::string(buf, n)});
            }
            for (auto* q : {&toB, &toA}) {
                const int fd = q == &toB ? b : a;
                while (!q->empty() && q->front().due <= Clock::now()) {
                    if (send(fd, q->front().bytes.data(), q->front().bytes.size(), MSG_NOSIGNAL) < 0) return;
                    q->pop_front();
                }
            }
        }
    }
    int listen_ = -1, port_ = 0, to_, delay_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A terminal session with the quick-start form of a network port.
struct Bench {
    TempDir home;
    PtyBoard board;
    Ser2net server;
    std::unique_ptr<Terminal> term;
    explicit Bench(bool raw, const std::string& ioctlTrace = "") : server(home, board.path, raw, ioctlTrace) {}
    bool Start(const std::vector<std::string>& extra = {}) {
        if (board.path.empty() || !server.Start()) return false;
        std::vector<std::string> args = {server.Url()};
        args.insert(args.end(), extra.begin(), extra.end());
        // Keys typed before the terminal is in raw mode would be the line discipline's.
        term = std::make_unique<Terminal>(args, home.path(), CliPath(), std::vector<std::string>{"OXEL_READY=1"});
        return term->Expect("(Ctrl-] ? for help)\n", 30000) && term->Expect("oxel-cli: ready\n", 30000);
    }
};

TEST(NetSerial, Rfc2217CarriesBytesBothWaysAndTheRate) {
    SKIP_WITHOUT_PEERS();
    Bench b(false);
    ASSERT_TRUE(b.Start({"-b", "57600"})) << (b.term ? b.term->Pending() : "");
    EXPECT_TRUE(b.term->Shown("Connected to " + b.server.Url() + " at 57600 8N1"));
    EXPECT_TRUE(WaitFor([&] { return b.board.LineRate() == 57600u; }, 15000)) << b.board.LineRate();

    // Typed bytes, 0xFF among them, arrive once each.
    const std::string typed = std::string("ls\xff\x01\xfe\r", 6);
    b.term->Type(typed);
    EXPECT_TRUE(b.board.Expect(typed, 15000)) << b.board.got;
    EXPECT_EQ(b.board.got, typed);
    // The board's output, 0xFF among it, is shown as sent.
    b.board.Send("U-Boot 2026.01 \xff\xfe end\r\n");
    EXPECT_TRUE(b.term->Expect("U-Boot 2026.01 \xff\xfe end\n")) << b.term->Pending();

    // A typed rate reaches ser2net's line.
    b.term->Type("\x1d" "B9600\r");
    ASSERT_TRUE(b.term->Expect("[oxel] Baud rate 9600\n")) << b.term->Pending();
    EXPECT_TRUE(WaitFor([&] { return b.board.LineRate() == 9600u; }, 15000)) << b.board.LineRate();
    b.term->Type("\x1dq");
    EXPECT_EQ(b.term->WaitExit(15000), 0);
}

// A pseudo-terminal cannot show a break on its other side: ser2net's own
// calls do (the break set, then cleared).
TEST(NetSerial, Rfc2217BreakIsSetAndClearedByTheServer) {
    SKIP_WITHOUT_PEERS();
    if (!HaveProgram("strace")) GTEST_SKIP() << "strace not installed";
    TempDir traces;
    const std::string trace = traces.File("ioctl.txt");
    Bench b(false, trace);
    ASSERT_TRUE(b.Start()) << (b.term ? b.term->Pending() : "");
    auto count = [&](const std::string& what) {
        std::string t = traces.Read("ioctl.txt");
        size_t n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
        return n;
    };
    const size_t setsBefore = count("TIOCSBRK");
    b.term->Type("\x1d" "b");
    ASSERT_TRUE(b.term->Expect("[oxel] Break sent\n")) << b.term->Pending();
    EXPECT_TRUE(WaitFor([&] { return count("TIOCSBRK") == setsBefore + 1; }, 15000)) << traces.Read("ioctl.txt");
    // Cleared after it was set.
    EXPECT_TRUE(WaitFor([&] {
        std::string t = traces.Read("ioctl.txt");
        return t.find("TIOCCBRK", t.rfind("TIOCSBRK")) != std::string::npos;
    }, 15000));
    b.term->Type("\x1dq");
    EXPECT_EQ(b.term->WaitExit(15000), 0);
}

// ser2net stopped and started again: the program says so, connects again
// by itself, sends its settings again (ser2net opens the line at its own
// 115200) and shows what the board says first.
TEST(NetSerial, Rfc2217ServerRestartReconnectsAndSendsTheSettingsAgain) {
    SKIP_WITHOUT_PEERS();
    TempDir home;
    home.Write("defcfg.ct", "########\nCOMPORT_AUTORECONNECT TRUE\n");
    PtyBoard board;
    Ser2net server(home, board.path, false);
    ASSERT_TRUE(server.Start());
    Proc p(CliPath(), {server.Url(), "-b", "57600"}, {"OXEL_HOME=" + home.path()});
    ASSERT_TRUE(p.WaitOutput("Connected to " + server.Url() + " at 57600 8N1", 30000)) << p.Err();
    ASSERT_TRUE(WaitFor([&] { return board.LineRate() == 57600u; }, 15000));

    server.Stop();
    ASSERT_TRUE(p.WaitOutput("\r\nDisconnected from " + server.Url() + "\r\n", 15000)) << p.Out();
    ASSERT_TRUE(board.SetLineRate(9600));
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(p.WaitOutput("\r\nReconnected to " + server.Url() + "\r\n", 30000)) << p.Out();
    EXPECT_TRUE(WaitFor([&] { return board.LineRate() == 57600u; }, 15000)) << board.LineRate();
    board.Send("U-Boot 2026.01 (after reconnect)\r\n");
    EXPECT_TRUE(p.WaitOutput("U-Boot 2026.01 (after reconnect)\r\n", 15000)) << p.Out();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(15000), 0);
}

// XMODEM-1K to rx on the far line, straight to ser2net and through a link
// of 80 ms round trip.
class NetSerialXmodem : public testing::TestWithParam<int> {};

TEST_P(NetSerialXmodem, OneKSendReachesRxOnTheFarLine) {
    SKIP_WITHOUT_PEERS();
    if (!HaveProgram("rx")) GTEST_SKIP() << "lrzsz not installed";
    TempDir home;
    PtyBoard board;
    Ser2net server(home, board.path, false);
    ASSERT_TRUE(server.Start());
    std::unique_ptr<SlowLink> link;
    if (GetParam() > 0) link = std::make_unique<SlowLink>(server.Port(), GetParam());
    const std::string url = link ? link->Url() : server.Url();
    std::mt19937 gen(30);
    std::string data(GetParam() > 0 ? 48 * 1024 + 17 : 200 * 1024 + 17, '\0');
    for (auto& c : data) c = static_cast<char>(gen() & 0xFF);
    home.Write("out.bin", data);
    home.Write("board.ct", "########\nBACKEND 1\nCOMPORT_URL \"" + url +
                               "\"\nBAUDRATE 115200\nDELAY_BETWEEN_CHARS 0\nSTARTUP_SCRIPT \"x.scr\"\n");
    mkdir(home.File("scripts").c_str(), 0755);
    home.Write("scripts/x.scr", "SEND -n ready\nXMODEM -n send1k go " + home.File("out.bin") +
                                    "\nECHO RESULT=$XSTATE\nRECV -t 30 bye\nEXIT OXEL\n");
    Proc p(CliPath(), {home.File("board.ct")}, {"OXEL_HOME=" + home.path()});
    ASSERT_TRUE(board.Expect("ready", 30000, true)) << p.Err();
    ASSERT_TRUE(board.Expect("go\r", 30000, true));
    Peer rx(board, home.path(), {"rx", "-q", "-c", "got.bin"});
    EXPECT_EQ(rx.Wait(120000), 0);
    EXPECT_TRUE(p.WaitOutput("RESULT=IDLE", 60000)) << p.Out();
    for (int i = 0; i < 50 && p.Wait(200) == -1; i++) board.Send("bye");
    std::string want = data;
    want.resize((data.size() + 1023) / 1024 * 1024, '\x1a');
    EXPECT_TRUE(home.Read("got.bin") == want) << home.Read("got.bin").size();
}

INSTANTIATE_TEST_SUITE_P(Delay, NetSerialXmodem, testing::Values(0, 40));

// A raw port carries the bytes as they are: no doubling either way.
TEST(NetSerial, RawTcpCarriesBytesUnchanged) {
    SKIP_WITHOUT_PEERS();
    Bench b(true);
    ASSERT_TRUE(b.Start()) << (b.term ? b.term->Pending() : "");
    EXPECT_TRUE(b.term->Shown("Connected to " + b.server.Url() + " at 115200 8N1"));
    const std::string typed = std::string("ls\xff\xff\x01\r", 6);
    b.term->Type(typed);
    EXPECT_TRUE(b.board.Expect(typed, 15000)) << b.board.got;
    EXPECT_EQ(b.board.got, typed);
    b.board.Send("raw \xff\xfe ok\r\n");
    EXPECT_TRUE(b.term->Expect("raw \xff\xfe ok\n")) << b.term->Pending();
    b.term->Type("\x1dq");
    EXPECT_EQ(b.term->WaitExit(15000), 0);
}

// A script sees the main port's URL in COMPORT and talks to a second board
// (a bench supply, say) on a raw port with AUXCOM, by its URL.
TEST(NetSerial, ScriptSeesTheUrlAndAuxcomOpensANetworkPort) {
    SKIP_WITHOUT_PEERS();
    TempDir home;
    PtyBoard board, supply;
    Ser2net server(home, board.path, false);
    TempDir supplyDir;
    Ser2net supplyServer(supplyDir, supply.path, true);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(supplyServer.Start());
    const std::string aux = supplyServer.Url();
    home.Write("board.ct", "########\nBACKEND 1\nCOMPORT_URL \"" + server.Url() + "\"\nSTARTUP_SCRIPT \"a.scr\"\n");
    mkdir(home.File("scripts").c_str(), 0755);
    home.Write("scripts/a.scr", "ECHO PORT=$COMPORT\nAUXCOM OPEN " + aux + " 9600 8 NONE 1 NONE\n"
                                "AUXCOM -p \"PSU>\" -t 20 WRITE " + aux + " \"VOLT 3.3\\r\"\n"
                                "ECHO AUX=$SCR_TIMEOUT/$AUXLASTLINE\nAUXCOM CLOSE " + aux + "\nEXIT OXEL\n");
    Proc p(CliPath(), {home.File("board.ct")}, {"OXEL_HOME=" + home.path()});
    ASSERT_TRUE(supply.Expect("VOLT 3.3\r", 30000)) << p.Out() << p.Err();
    supply.Send("OK 3.3\r\nPSU>");
    EXPECT_EQ(p.Wait(30000), 2) << p.Out() << p.Err();
    EXPECT_NE(p.Out().find("PORT=" + server.Url() + "\r\n"), std::string::npos) << p.Out();
    EXPECT_NE(p.Out().find("AUX=FALSE/OK 3.3\r\n"), std::string::npos) << p.Out();
}

// A server that is not there: the quick-start form says why and ends; a
// configuration's COMPORT_URL says why and offers to go on.
TEST(NetSerial, RefusedConnectionIsReported) {
    const std::string url = "rfc2217://127.0.0.1:" + std::to_string(FreePort());
    TempDir home;
    ProcResult r = RunCli({url}, {"OXEL_HOME=" + home.path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[Connection failed] " + url + ": Connection refused"), std::string::npos) << r.err;

    home.Write("net.ct", "########\nBACKEND 1\nCOMPORT_URL \"" + url + "\"\n");
    r = RunCli({home.File("net.ct")}, {"OXEL_HOME=" + home.path(), "OXEL_ANSWERS=CANCEL"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("[Connection failed] " + url + ": Connection refused\\nCheck the server, or COMPORT_URL in the configuration."),
              std::string::npos) << r.err;
}

}  // namespace
