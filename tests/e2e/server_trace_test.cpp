// Outside bytes in the system trace: what peers of the HTTP, WebSocket, FTP
// and MONCMD servers send reaches the trace file (-d) with every control
// byte shown as \xHH, so that `tail -f` of the trace never runs a peer's
// escape sequence in the reader's terminal.
#include <gtest/gtest.h>

#include <string>

#include "web_bench.h"

namespace {

const char kEsc[] = "\x1b[31mred";
const char kShown[] = "\\x1B[31mred";

// A python3 client of the FTP server: it sends USER with the escape bytes
// before any login, and waits for the answer.
constexpr const char* kFtpUser = R"(
import socket, sys
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])), timeout=10)
f = s.makefile('rb')
print(f.readline().decode(errors='replace').strip(), flush=True)
s.sendall(b'USER \x1b[31mred\x07\r\n')
print(f.readline().decode(errors='replace').strip(), flush=True)
)";

constexpr const char* kMoncmd = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(10)
s.sendto(b'BUTTON: \x1b[31mred\x9b2J', ('127.0.0.1', int(sys.argv[1])))
print('ACK', s.recvfrom(16)[0].hex(), flush=True)
)";

constexpr const char* kTftpRead = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(10)
s.sendto(b'\x00\x01\x1b[31mred\x00octet\x00', ('127.0.0.1', int(sys.argv[1])))
print('OPCODE', s.recvfrom(600)[0][:2].hex(), flush=True)
)";

TEST(ServerTrace, PeersEscapeBytesNeverReachTheTraceRaw) {
    WebBench b;
    const uint16_t ftp = FreeTcpPort();
    int probe = NetUdpSocket(0, true);
    const uint16_t moncmd = NetLocalPort(probe);
    NetClose(probe);
    probe = NetUdpSocket(0, true);
    const uint16_t tftp = NetLocalPort(probe);
    NetClose(probe);
    b.args = {"-d", b.dir.File("trace.txt"), "-D", "FTPSRVR_PORT=" + std::to_string(ftp),
              "-D", "TFTPSRVR_PORT=" + std::to_string(tftp)};
    ASSERT_TRUE(b.Start({"FTPSRVR_ENABLED TRUE", "FTP_START_DIR \"" + b.Home() + "\"", "MONCMDSRVR_ENABLED TRUE",
                         "MONCMDSRVR_PORT " + std::to_string(moncmd), "TFTPSRVR_ENABLED TRUE",
                         "TFTP_START_DIR \"" + b.Home() + "\""}));
    auto trace = [&] { return b.dir.Read("trace.txt"); };
    auto shows = [&](const std::string& text) {
        return WaitFor([&] { return trace().find(text) != std::string::npos; }, 10000);
    };

    // HTTP: the request line and a header, on a plain socket (curl refuses
    // control bytes in a URL).
    {
        in_addr lo{};
        NetResolveIPv4("127.0.0.1", &lo);
        int fd = NetConnectTcp(NetAddress(lo, b.http), 5000);
        ASSERT_GE(fd, 0);
        std::string req = std::string("GET /") + kEsc + " HTTP/1.1\r\nX-Note: " + kEsc + "\x07\r\n\r\n";
        NetSendAll(fd, req.data(), req.size());
        char buf[512];
        while (NetWaitReadable(fd, 10000) == 1 && recv(fd, buf, sizeof buf, 0) > 0) {
        }
        NetClose(fd);
    }
    EXPECT_TRUE(shows(std::string("GET /") + kShown + " HTTP/1.1")) << trace();
    EXPECT_TRUE(shows(std::string("X-Note: ") + kShown + "\\x07"));

    // WebSocket: a text the server does not know, and a WSCMD.
    Proc ws("/usr/bin/python3", {WsClientScript(), "session", b.WsUrl()});
    ASSERT_TRUE(ws.WaitOutput("OPEN", 10000)) << ws.Err();
    ws.Write(std::string("WSCMD: ") + kEsc + "\n");
    ws.Write(std::string(kEsc) + "\n");
    EXPECT_TRUE(shows(std::string("WEBSOC: doing command: ") + kShown));
    EXPECT_TRUE(shows(std::string("UNEXPECTED_MSG_RCVD: <") + kShown + ">"));

    // FTP: USER before any login.
    b.dir.Write("ftp.py", kFtpUser);
    ProcResult r = RunProgram("/usr/bin/python3", {b.dir.File("ftp.py"), std::to_string(ftp)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(shows(std::string("cmd: USER ") + kShown + "\\x07"));

    // MONCMD: a datagram, with an 8-bit control sequence introducer too.
    b.dir.Write("moncmd.py", kMoncmd);
    r = RunProgram("/usr/bin/python3", {b.dir.File("moncmd.py"), std::to_string(moncmd)});
    EXPECT_EQ(r.out.rfind("ACK 00", 0), 0u) << r.out << r.err;
    EXPECT_TRUE(shows(std::string("MONCMD button: <") + kShown + "\\x9B2J>"));

    // TFTP: a read request's name.
    b.dir.Write("tftp.py", kTftpRead);
    r = RunProgram("/usr/bin/python3", {b.dir.File("tftp.py"), std::to_string(tftp)});
    EXPECT_EQ(r.out.rfind("OPCODE 0005", 0), 0u) << r.out << r.err;
    EXPECT_TRUE(shows("RRQ rqst from <127.0.0.1>: "));
    const std::string t = trace();
    EXPECT_NE(t.find(kShown, t.find("RRQ rqst from")), std::string::npos) << t;

    const std::string all = trace();
    for (char raw : {'\x1b', '\x07', '\x9b', '\0'})
        EXPECT_EQ(all.find(raw), std::string::npos) << "byte " << static_cast<int>(static_cast<unsigned char>(raw));
}

}  // namespace
