// The network serial port's operations against a COM-PORT-OPTION server on
// 127.0.0.1 that does what ser2net in front of a pseudo-terminal cannot:
// refuse a rate (it answers 9600 to 12345) and report line states. Like
// ser2net on a pty, it never answers DTR or RTS.
#include "backend/netserial.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#include "backend/backend.h"
#include "backend/comport.h"
#include "backend/rfc2217.h"
#include "config/configrecord.h"
#include "config/shellvar.h"
#include "console/screenbuf.h"
#include "fake_ui.h"
#include "platform/net.h"
#include "wait.h"

namespace {

// The test server accepts one TCP connection and records every byte it receives. It parses the
// bytes as RFC 2217 Telnet and answers from its own thread. `mu_` guards `raw_` and `conn_`,
// because the test thread sends and reads them too.
class Server {
public:
    // `listen_` is declared before `port_`, so the socket exists before its port is read. The
    // thread starts only after every member is set.
    Server() : listen_(NetListenTcp(0, true)), port_(NetLocalPort(listen_)) {
        thread_ = std::thread([this] { Run(); });
    }
    // Setting `stop_` ends both of Run's loops within one 20 poll interval. Closing happens after
    // the join, so the thread never sees a closed descriptor.
    ~Server() {
        stop_ = true;
        thread_.join();
        NetClose(conn_);
        NetClose(listen_);
    }
    std::string Url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    std::string Raw() {
        std::lock_guard l(mu_);
        return raw_;
    }
    void Send(const std::string& bytes) {
        std::lock_guard l(mu_);
        // Answer on the server thread and tests on the main thread both send. The lock keeps their
        // bytes from interleaving.
        NetSendAll(conn_, bytes.data(), bytes.size());
    }
    void Hangup() {
        std::lock_guard l(mu_);
        // shutdown ends the stream for the client but leaves the descriptor open for the
        // destructor to close.
        shutdown(conn_, SHUT_RDWR);
    }

private:
    void Answer(const Rfc2217Event& ev) {
        if (ev.kind == Rfc2217Event::Negotiation) {
            // Every offered option is accepted: WILL is answered with DO, and DO with WILL. Other
            // verbs get no reply.
            const uint8_t verb = ev.verb == TN_WILL ? TN_DO : ev.verb == TN_DO ? TN_WILL : 0;
            if (verb) Send({static_cast<char>(TN_IAC), static_cast<char>(verb), static_cast<char>(ev.option)});
            return;
        }
        if (ev.kind != Rfc2217Event::ComPort || ev.value.empty()) return;
        const uint8_t v0 = static_cast<uint8_t>(ev.value[0]);
        // SET_CONTROL values 7 to 12 get no reply at all. The client must therefore not wait for
        // an answer or count the silence as failure.
        if (ev.command == CPO_SET_CONTROL && v0 >= 7 && v0 <= 12) return;   // no modem lines
        std::string value = ev.value;
        // The four-byte request for rate 12345 is answered with 9600, the refusal the header
        // describes. Any other value is echoed unchanged.
        if (ev.command == CPO_SET_BAUDRATE && value == std::string("\0\0\x30\x39", 4)) value = std::string("\0\0\x25\x80", 4);
        // The reply uses the request's command number plus CPO_SERVER, as server answers do.
        Send(Rfc2217Command(static_cast<uint8_t>(ev.command + CPO_SERVER), reinterpret_cast<const uint8_t*>(value.data()),
                            value.size()));
    }
    void Run() {
        // The loop waits for a single client and can be ended by `stop_` before anyone connects.
        // `conn_` is set under the lock because Send and Hangup read it.
        while (!stop_ && conn_ < 0) {
            if (NetWaitReadable(listen_, 20) <= 0) continue;
            int fd = accept(listen_, nullptr, nullptr);
            std::lock_guard l(mu_);
            conn_ = fd;
        }
        Rfc2217Parser p;
        while (!stop_) {
            pollfd pf{conn_, POLLIN, 0};
            if (poll(&pf, 1, 20) <= 0) continue;
            uint8_t buf[512];
            ssize_t n = recv(conn_, buf, sizeof buf, 0);
            // End of stream or a receive error ends the thread.
            if (n <= 0) return;
            {
                std::lock_guard l(mu_);
                // Raw bytes are stored before parsing, with Telnet escapes still doubled, so tests
                // can search for wire sequences.
                raw_.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
            }
            Rfc2217Output out;
            // The parser state `p` persists across receives, so a command split between two reads
            // is still recognised.
            Rfc2217Parse(p, buf, static_cast<size_t>(n), out);
            for (const auto& ev : out.events) Answer(ev);
        }
    }

    int listen_ = -1, conn_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::string raw_;
    std::thread thread_;
};

// Open holds the port for one test and closes it when the test ends. The error code is ignored,
// because tests check for a null port instead.
struct Open {
    const SerialOps& ops = NetSerialOps();
    SerialPort* port = nullptr;
    explicit Open(const std::string& url) {
        int err = 0;
        port = ops.open(url.c_str(), &err);
    }
    ~Open() {
        if (port) ops.close(port);
    }
};

bool Has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The first setLine establishes 57600. When the server answers 12345 with 9600, setLine returns 0
// with EINVAL, and getLine still reports 57600.
TEST(NetSerial, ARefusedRateFailsAndIsNotTakenAsSet) {
    Server s;
    Open o(s.Url());
    ASSERT_NE(o.port, nullptr);
    SerialLine line;
    // Filling `line` from the port first keeps every field except `baud` at its current value.
    o.ops.getLine(o.port, &line);
    line.baud = 57600;
    ASSERT_EQ(o.ops.setLine(o.port, &line), 1);
    line.baud = 12345;
    errno = 0;
    EXPECT_EQ(o.ops.setLine(o.port, &line), 0);
    EXPECT_EQ(errno, EINVAL);
    o.ops.getLine(o.port, &line);
    EXPECT_EQ(line.baud, 57600);
}

// The DTR and RTS calls return 1 even though the server never answers them. Their bytes must still
// go out in call order.
TEST(NetSerial, UnansweredModemLinesAreSentAndNotWaitedForAsFailures) {
    Server s;
    Open o(s.Url());
    ASSERT_NE(o.port, nullptr);
    EXPECT_EQ(o.ops.setDtr(o.port, false), 1);
    EXPECT_EQ(o.ops.setDtr(o.port, true), 1);
    EXPECT_EQ(o.ops.setRts(o.port, true), 1);
    const std::string dtrOff = Rfc2217SetByte(CPO_SET_CONTROL, CPC_DTR_OFF);
    const std::string dtrOn = Rfc2217SetByte(CPO_SET_CONTROL, CPC_DTR_ON);
    const std::string rtsOn = Rfc2217SetByte(CPO_SET_CONTROL, CPC_RTS_ON);
    // The RTS request is sent last, so once it appears in the raw bytes the DTR requests are
    // already there.
    ASSERT_TRUE(WaitFor([&] { return Has(s.Raw(), rtsOn); }));
    const std::string raw = s.Raw();
    EXPECT_LT(raw.find(dtrOff), raw.find(dtrOn));
    // A break is answered, so it is done.
    EXPECT_EQ(o.ops.setBreak(o.port, true), 1);
    EXPECT_EQ(o.ops.setBreak(o.port, false), 1);
}

TEST(NetSerial, BytesAndLineStatesBothWaysThenTheHangup) {
    Server s;
    Open o(s.Url());
    ASSERT_NE(o.port, nullptr);
    // The literal is split so "\xff" does not absorb the 'b' as a further hex digit. The 0xff data
    // byte must then be doubled on the wire.
    EXPECT_EQ(o.ops.write(o.port, "a\xff" "b", 3), 3);
    EXPECT_TRUE(WaitFor([&] { return Has(s.Raw(), "a\xff\xff" "b"); }));

    // The first modem report gives the levels; the second a change of CTS.
    s.Send("x" + std::string("\xff\xff", 2) + Rfc2217SetByte(CPO_SERVER + CPO_NOTIFY_MODEMSTATE, 0) +
           Rfc2217SetByte(CPO_SERVER + CPO_NOTIFY_MODEMSTATE, MS_CTS | MS_DELTA_CTS) +
           Rfc2217SetByte(CPO_SERVER + CPO_NOTIFY_LINESTATE, LS_BREAK | LS_FRAMING));
    unsigned seen = 0;
    std::string data;
    // Events from successive wait calls accumulate in `seen`, and reads drain the data each round.
    // The loop stops once data, CTS, break and error have all been seen.
    ASSERT_TRUE(WaitFor([&] {
        unsigned ev = 0;
        if (o.ops.wait(o.port, &ev) == 1) seen |= ev;
        char buf[16];
        for (long n; (n = o.ops.read(o.port, buf, sizeof buf)) > 0;) data.append(buf, static_cast<size_t>(n));
        return (seen & (SEV_RXCHAR | SEV_CTS | SEV_BREAK | SEV_ERR)) == (SEV_RXCHAR | SEV_CTS | SEV_BREAK | SEV_ERR);
    })) << seen;
    EXPECT_EQ(data, "x\xff");
    // Only CTS changed, so the initial report raises no DSR, RLSD or RING events.
    EXPECT_EQ(seen & (SEV_DSR | SEV_RLSD | SEV_RING), 0u);
    unsigned bits = 0;
    ASSERT_EQ(o.ops.modemStatus(o.port, &bits), 1);
    EXPECT_EQ(bits, MS_CTS_ON);
    // The framing bit in the line report becomes CE_FRAME, while break was delivered as an event.
    EXPECT_EQ(o.ops.errors(o.port), unsigned{CE_FRAME});

    s.Hangup();
    unsigned ev = 0;
    errno = 0;
    // After the hangup, wait reports ENXIO and writes fail.
    EXPECT_EQ(o.ops.wait(o.port, &ev), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(o.ops.write(o.port, "z", 1), -1);
}

// The COM port backend with COMPORT_URL: the URL is the port, and a rate the
// server refuses leaves BAUDRATE as it was.
TEST(NetSerial, TheComPortBackendOpensTheUrlAndKeepsARefusedRateOut) {
    // The frame counts as initialised while this test runs, and defaults are loaded so the backend
    // sees a known record.
    FakeUi ui;
    ConfigInitDefaults();
    SetFrameInitialised(true);
    Server s;
    g_cfg.BACKEND = BACKEND_COM;
    // This value stays in the record while the URL is set.
    g_cfg.COMPORT = COMPORT_LPBK;   // not used while the URL is set
    g_cfg.BAUDRATE = 115200;
    CFG_SET_STRING(g_cfg.COMPORT_URL, s.Url().c_str());
    ASSERT_EQ(OpenConnection(), 1);
    EXPECT_TRUE(BackendConnected());
    EXPECT_EQ(BackendStatusText(), s.Url() + " 115200 8-N-1");
    EXPECT_EQ(shell_getenv("COMPORT").value_or(""), s.Url());
    // A refused rate makes ChangeBaudRate return 0 and leaves BAUDRATE at 115200. An accepted rate
    // is stored.
    EXPECT_EQ(ChangeBaudRate(12345), 0);
    EXPECT_EQ(g_cfg.BAUDRATE, 115200);
    EXPECT_EQ(ChangeBaudRate(57600), 1);
    EXPECT_EQ(g_cfg.BAUDRATE, 57600);
    EXPECT_EQ(BackendWrite("hi", 2), 1);
    EXPECT_TRUE(WaitFor([&] { return Has(s.Raw(), "hi"); }));
    CloseConnection();
    EXPECT_EQ(BackendStatusText(), "Disconnected");
    // The URL, the shell variable and the frame flag are reset so later tests start from defaults.
    CFG_SET_STRING(g_cfg.COMPORT_URL, "");
    shell_unsetenv("COMPORT");
    SetFrameInitialised(false);
}

TEST(NetSerial, OpenFailuresSayWhy) {
    // Without a port the error is EINVAL. A host that does not resolve gives ENOENT.
    struct { std::string url; int err; } cases[] = {
        {"rfc2217://127.0.0.1", EINVAL},
        {"rfc2217://no-such-host.invalid:4001", ENOENT},
    };
    for (const auto& c : cases) {
        int err = 0;
        EXPECT_EQ(NetSerialOps().open(c.url.c_str(), &err), nullptr) << c.url;
        EXPECT_EQ(err, c.err) << c.url;
    }
}

}  // namespace
