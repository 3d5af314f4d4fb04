// The DHCP/BOOTP server with a real client: busybox udhcpc in a network
// namespace joined to the server's own namespace by a veth pair. Needs root
// (namespaces, port 67); skipped with a message otherwise.
#include "servers/dhcpsrvr.h"
#include "core_test.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/wiring.h"
#include "config/configrecord.h"
#include "config/shellvar.h"
#include "console/screenbuf.h"
#include "fake_ui.h"
#include "log/srvrtrace.h"
#include "loopback_peer.h"
#include "proc.h"
#include "script/scripting.h"
#include "script/window_cmds.h"
#include "servers/dhcp_packet.h"

namespace {

const char kIp[] = "/usr/sbin/ip";
const char kBusybox[] = "/usr/bin/busybox";
const char kClientMac[] = "02:00:00:00:77:01";

// Runs ip with the given arguments, records a test failure with its stderr on error, and returns
// whether it exited with 0.
bool RunIp(const std::vector<std::string>& args) {
    ProcResult r = RunProgram(kIp, args);
    if (r.status != 0) ADD_FAILURE() << "ip failed: " << r.err;
    return r.status == 0;
}

class DhcpServer : public CoreTest {
protected:
    void SetUp() override {
        if (geteuid() != 0 || access(kBusybox, X_OK) != 0 || access(kIp, X_OK) != 0)
            GTEST_SKIP() << "needs root, busybox and ip to build a network namespace";
        // The current namespace is opened before unshare moves this process into a new one, so
        // that TearDown can return to it with setns.
        home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (home < 0 || unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "network namespaces are not available here";
        CoreTest::SetUp();
        AppWireHooks();
        WindowCmdsInit();
        // Trace is turned on without timestamps so that TraceText can be searched for the packet
        // dumps and messages.
        g_cfg.TRACEFLAGS = 0xFFFF;
        g_cfg.TRACE_TSTAMP_ENABLE = 0;
        // The pid in the name keeps concurrent runs from sharing a namespace.
        ns = "oxeldhcp" + std::to_string(getpid());
        ASSERT_TRUE(RunIp({"netns", "add", ns}));
        ASSERT_TRUE(RunIp({"link", "add", "oxs0", "type", "veth", "peer", "name", "oxc0", "netns", ns}));
        ASSERT_TRUE(RunIp({"addr", "add", "10.77.0.1/24", "dev", "oxs0"}));
        ASSERT_TRUE(RunIp({"link", "set", "oxs0", "up"}));
        ASSERT_TRUE(RunIp({"link", "set", "lo", "up"}));
        ASSERT_TRUE(RunIp({"route", "add", "255.255.255.255", "dev", "oxs0"}));
        ASSERT_TRUE(RunIp({"-n", ns, "link", "set", "oxc0", "address", kClientMac}));
        ASSERT_TRUE(RunIp({"-n", ns, "link", "set", "oxc0", "up"}));
        // udhcpc runs this script on its events, and only on bound does the script write its
        // environment, the lease's variables, to lease.env next to itself.
        dir.Write("lease.sh", "#!/bin/sh\n[ \"$1\" = bound ] && env > \"$(dirname \"$0\")/lease.env\"\nexit 0\n");
        chmod(dir.File("lease.sh").c_str(), 0755);
    }
    void TearDown() override {
        DhcpsrvrStop();
        if (!ns.empty()) RunProgram(kIp, {"netns", "del", ns});
        if (home >= 0) {
            setns(home, CLONE_NEWNET);
            close(home);
        }
        CoreTest::TearDown();
    }
    // One udhcpc run in the client namespace: the lease's variables, or "".
    std::string Lease() {
        // The old lease.env is removed first, so a run that gets no lease returns empty rather
        // than the previous lease.
        unlink(dir.File("lease.env").c_str());
        ProcResult r = RunProgram(kIp, {"netns", "exec", ns, kBusybox, "udhcpc", "-i", "oxc0", "-f", "-q", "-n", "-t",
                                        "3", "-T", "1", "-A", "1", "-s", dir.File("lease.sh")},
                                  {}, "", 20000);
        return access(dir.File("lease.env").c_str(), F_OK) == 0 ? dir.Read("lease.env") : "";
    }
    void SingleClient(const char* mac) {
        // Mode 0 selects these single-client g_cfg fields instead of a config file. The server
        // field carries the address and, after the comma, the server name.
        g_cfg.DHCP_CFGFILE_MODE = 0;
        CFG_SET_STRING(g_cfg.DHCP_CLIENT_MAC, mac);
        CFG_SET_STRING(g_cfg.DHCP_CLIENT_IP, "10.77.0.50");
        CFG_SET_STRING(g_cfg.DHCP_SRVR_IP, "10.77.0.1,benchpc");
        CFG_SET_STRING(g_cfg.DHCP_NETMASK, "255.255.255.0");
        CFG_SET_STRING(g_cfg.DHCP_GATEWAY, "10.77.0.254");
        CFG_SET_STRING(g_cfg.DHCP_BOOTFILE, "board.bin");
    }
    FakeUi ui;
    TempDir dir;
    std::string ns;
    int home = -1;
};

bool Has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

TEST_F(DhcpServer, UdhcpcGetsTheConfiguredLease) {
    SingleClient(kClientMac);
    g_cfg.DHCPSRVR_ENABLED = 1;
    ASSERT_EQ(DhcpsrvrStart(), 1);
    EXPECT_EQ(DhcpsrvrPort(), 67);
    const std::string lease = Lease();
    EXPECT_TRUE(Has(lease, "ip=10.77.0.50\n")) << lease << TraceText();
    EXPECT_TRUE(Has(lease, "subnet=255.255.255.0\n")) << lease;
    EXPECT_TRUE(Has(lease, "router=10.77.0.254")) << lease;
    EXPECT_TRUE(Has(lease, "boot_file=board.bin\n")) << lease;
    EXPECT_TRUE(Has(lease, "sname=benchpc\n")) << lease;
    EXPECT_TRUE(Has(lease, "serverid=10.77.0.1\n")) << lease;
    // The server also publishes the leased address as a shell variable.
    EXPECT_EQ(shell_getenv("DHCP_CLIENT_IP").value_or(""), "10.77.0.50");
    const std::string trace = TraceText();
    EXPECT_TRUE(Has(trace, "INCOMING DHCP REQUEST:")) << trace;
    EXPECT_TRUE(Has(trace, "option  53: DHCPACK     ")) << trace;
}

TEST_F(DhcpServer, UnknownClientIgnoredThenTheDefaultEntryAnswers) {
    SingleClient("02:00:00:00:99:99");
    g_cfg.DHCPSRVR_ENABLED = 1;
    ASSERT_EQ(DhcpsrvrStart(), 1);
    // With no matching MAC and no default entry, the request is ignored and the trace says why.
    EXPECT_EQ(Lease(), "");
    EXPECT_TRUE(Has(TraceText(), "No MAC address match found"));
    EXPECT_TRUE(Has(TraceText(), "    IGNORED"));

    dir.Write("t.cfg",
              "DHCP_CLIENT_MAC: 02:00:00:00:99:99\nCLIENT_IP: 10.77.0.60\n"
              "CLIENT_MAC: 00:00:00:00:00:00\nCLIENT_IP: 10.77.0.70\nSERVER_IP: 10.77.0.1\n"
              "NETMASK: 255.255.255.0\nIPA_OPTNO_54: 10.77.0.1\nHEX_OPTNO_51: 00000e10\n");
    // The script command reloads the server from the file. The client's MAC now falls to the
    // all-zero entry, whose option 51 of 00000e10 reaches the client as lease=3600.
    const std::string line = "SRVRSETUP DHCP on " + dir.File("t.cfg");
    ASSERT_EQ(ScriptRunLine(line.c_str(), 10000), 0);
    const std::string lease = Lease();
    EXPECT_TRUE(Has(lease, "ip=10.77.0.70\n")) << lease << TraceText();
    EXPECT_TRUE(Has(lease, "lease=3600\n")) << lease;
    EXPECT_TRUE(Has(TraceText(), "Using default configuration."));
}

// A request from the hardware address 02:00:00:00:77:<last> with the DHCP
// options given; without options a plain BOOTP request of 300 bytes.
std::vector<uint8_t> Request(uint8_t last, const std::vector<uint8_t>& options = {}) {
    // A plain BOOTP request is 300 bytes: the 236-byte header plus a zeroed vendor field. A DHCP
    // request is 240 bytes with the cookie, followed by the options.
    std::vector<uint8_t> req(options.empty() ? 300 : 240, 0);
    req[0] = 1;
    req[1] = 1;
    req[2] = 6;
    const uint8_t mac[6] = {2, 0, 0, 0, 0x77, last};
    std::memcpy(&req[28], mac, 6);
    if (!options.empty()) {
        const uint8_t cookie[4] = {99, 130, 83, 99};
        std::memcpy(&req[236], cookie, 4);
        req.insert(req.end(), options.begin(), options.end());
    }
    return req;
}

// Sends a request from a socket in the server's namespace; the broadcast
// reply is looped back to it. The reply, or nothing within 5 seconds.
std::vector<uint8_t> Exchange(const std::vector<uint8_t>& req) {
    // Port 0 lets the system pick the port. The reply is read into at most 1500 bytes, and a send
    // failure, timeout or read error leaves it empty.
    int fd = NetUdpSocket(0, false);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in to = NetAddress(in_addr{inet_addr("10.77.0.1")}, 67);
    std::vector<uint8_t> reply;
    if (sendto(fd, req.data(), req.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
            static_cast<ssize_t>(req.size()) &&
        NetWaitReadable(fd, 5000) == 1) {
        reply.resize(1500);
        ssize_t n = recv(fd, reply.data(), reply.size(), 0);
        reply.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    NetClose(fd);
    return reply;
}

TEST_F(DhcpServer, BootpRequestGetsTheVendorField) {
    dir.Write("b.cfg", "BOOTP_CLIENT_MAC: 02:00:00:00:77:02\nCLIENT_IP: 10.77.0.80\nSERVER_IP: 10.77.0.1\n"
                       "BOOTFILE: boot.img\nNETMASK: 255.255.255.0\n");
    // Mode 1 reads the entries from DHCP_CFG_FILE, and the only entry here is BOOTP-only for the
    // MAC ending 77:02.
    g_cfg.DHCP_CFGFILE_MODE = 1;
    CFG_SET_STRING(g_cfg.DHCP_CFG_FILE, dir.File("b.cfg").c_str());
    g_cfg.DHCPSRVR_ENABLED = 1;
    ASSERT_EQ(DhcpsrvrStart(), 1);
    const std::vector<uint8_t> reply = Exchange(Request(2));
    ASSERT_EQ(reply.size(), 300u) << TraceText();
    EXPECT_EQ(reply[0], 2);
    // The address handed out is at offset 16 and the boot file at 108. The vendor field at 236
    // holds the cookie, the netmask option and the end byte.
    EXPECT_EQ(std::memcmp(&reply[16], "\x0a\x4d\x00\x50", 4), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(&reply[108]), "boot.img");
    const uint8_t vendor[] = {99, 130, 83, 99, 1, 4, 255, 255, 255, 0, 255};
    EXPECT_EQ(std::memcmp(&reply[236], vendor, sizeof vendor), 0);
    // udhcpc asks from a MAC ending 77:01, which the BOOTP-only entry does not list, so it gets no
    // lease. Either trace message is accepted.
    EXPECT_EQ(Lease(), "");   // a DHCP request to a BOOTP-only entry is ignored
    EXPECT_TRUE(Has(TraceText(), "No MAC address match found") || Has(TraceText(), "IGNORED"));
}

// A board releasing its lease, declining an address or asking for options
// only is not handed an address: the answer carries no DHCP message type.
TEST_F(DhcpServer, ReleaseDeclineAndInformGetNoAck) {
    SingleClient(kClientMac);
    g_cfg.DHCPSRVR_ENABLED = 1;
    ASSERT_EQ(DhcpsrvrStart(), 1);
    for (uint8_t type : {4, 7, 8}) {   // DECLINE, RELEASE, INFORM
        const std::vector<uint8_t> reply = Exchange(Request(1, {53, 1, type, 255}));
        // The reply must reach its first option byte at 240, past the cookie, and that option must
        // not be message type 53.
        ASSERT_GE(reply.size(), 244u) << int(type) << TraceText();
        EXPECT_EQ(reply[0], 2);
        EXPECT_NE(reply[240], 53) << "type " << int(type) << " answered with a DHCP message type";
    }
}

}  // namespace
