/*
 * Runs the DHCP/BOOTP server: it loads the client table from the configuration record, starts a
 * UDP receiver through UdpServer, and answers each datagram from that table. g_mu serialises every
 * entry point that changes the record, the table or the receiver. The receiver thread reaches
 * Handle and Answer without g_mu and reads the table only through a pointer copied under
 * g_tableMu. A reload can therefore swap in a new vector while an answer in progress keeps using
 * the old one. Starting with the server enabled reloads the table first, even when the receiver
 * already runs.
 */
#include "servers/dhcpsrvr.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "config/configrecord.h"
#include "config/configview.h"
#include "config/shellvar.h"
#include "console/editor.h"
#include "console/screenbuf.h"
#include "log/srvrtrace.h"
#include "platform/net.h"
#include "platform/report.h"
#include "script/cmdresult.h"
#include "script/expand.h"
#include "script/scripting.h"
#include "servers/dhcp_cfg.h"
#include "servers/dhcp_packet.h"
#include "servers/udpserver.h"
#include "util/cmdline.h"
#include "util/utils.h"

#define OXEL_MODULE "dhcpsrvr"

namespace {

void BindFailed(uint16_t port, int err) {
    if (err == EADDRINUSE)
        OxelMessageBox("DHCP ERROR", "Socket Bind Failed\nThe port number may already be in use.\n");
    else if (err == EACCES)
        OxelMessageBox("DHCP ERROR", "Socket Bind Failed\nPort %d needs privileges: run with CAP_NET_BIND_SERVICE, "
                       "or set DHCPSRVR_PORT above 1023\n", port);
    else
        OxelMessageBox("DHCP ERROR", "Socket Bind Failed\n%s\n", std::strerror(err));
}

const UdpServerSpec kSocket{
    .title = "DHCP SERVER", .bindVar = "DHCPSRVR_BIND_ADDR", .traceCategory = TRC_DHCP, .bindFailed = BindFailed};

std::mutex g_mu;          // start, stop, the dialog and SRVRSETUP
UdpServer g_server{kSocket};
// The table is replaced by the user-interface or script thread while the
// receiver reads it: the receiver takes a copy of the pointer under the lock.
std::mutex g_tableMu;
std::shared_ptr<const std::vector<DhcpEntry>> g_table = std::make_shared<std::vector<DhcpEntry>>();

// The keys the table is built from, copied in one go under the record's
// lock when it is loaded.
struct TableSource {
    bool fileMode = false;
    std::string cfgFile;
    DhcpSingle single;
};
// The record's fields are fixed-size char arrays that may fill up without a NUL; strnlen bounds
// each copy to its array.
TableSource TableSourceFrom(const ConfigRecord& c) {
    auto field = [](const char* f, size_t n) { return std::string(f, strnlen(f, n)); };
    return {c.DHCP_CFGFILE_MODE != 0, field(c.DHCP_CFG_FILE, sizeof c.DHCP_CFG_FILE),
            {field(c.DHCP_CLIENT_MAC, sizeof c.DHCP_CLIENT_MAC), field(c.DHCP_CLIENT_IP, sizeof c.DHCP_CLIENT_IP),
             field(c.DHCP_SRVR_IP, sizeof c.DHCP_SRVR_IP), field(c.DHCP_NETMASK, sizeof c.DHCP_NETMASK),
             field(c.DHCP_GATEWAY, sizeof c.DHCP_GATEWAY), field(c.DHCP_BOOTFILE, sizeof c.DHCP_BOOTFILE)}};
}

// Written by DhcpsrvrNewCfgFile; its three sample entries use one of each MAC keyword.
const char kTemplate[] =
    "# DHCP/BOOTP server client table.\n"
    "# One entry per client; a CLIENT_MAC (DHCP and BOOTP), BOOTP_CLIENT_MAC or\n"
    "# DHCP_CLIENT_MAC line starts an entry. Lines are NAME: VALUE; '#' starts a\n"
    "# comment line. Shell variables ($NAME) are expanded.\n"
    "#   CLIENT_IP, SERVER_IP, RLYAGNT_IP   dotted IPv4 address\n"
    "#   SERVER_NAME (63 chars), BOOTFILE (127 chars)\n"
    "#   NETMASK, GATEWAY                   options 1 and 3, in file order\n"
    "#   IPA_OPTNO_n: a.b.c.d,e.f.g.h       option n, up to 32 addresses\n"
    "#   STR_OPTNO_n: text                  option n, text and its NUL\n"
    "#   HEX_OPTNO_n: 0a0b0c                option n, the bytes\n"
    "#   IPA_VSOPTNO_n, STR_VSOPTNO_n, HEX_VSOPTNO_n: sub-option n of option 43\n"
    "# An all-zero MAC (00:00:00:00:00:00) is the default entry.\n"
    "\n"
    "CLIENT_MAC: 00:11:22:33:44:55\n"
    "CLIENT_IP: 192.168.1.100\n"
    "SERVER_IP: 192.168.1.1\n"
    "RLYAGNT_IP: 0.0.0.0\n"
    "SERVER_NAME: benchpc\n"
    "BOOTFILE: target.bin\n"
    "NETMASK: 255.255.255.0\n"
    "GATEWAY: 192.168.1.1\n"
    "IPA_OPTNO_6: 192.168.1.1\n"
    "STR_OPTNO_12: target1\n"
    "HEX_OPTNO_51: 00015180\n"
    "IPA_OPTNO_54: 192.168.1.1\n"
    "STR_VSOPTNO_1: hello\n"
    "\n"
    "BOOTP_CLIENT_MAC: 00:11:22:33:44:56\n"
    "CLIENT_IP: 192.168.1.101\n"
    "SERVER_IP: 192.168.1.1\n"
    "BOOTFILE: boot.img\n"
    "NETMASK: 255.255.255.0\n"
    "\n"
    "# An embedded Linux board booting over PXE.\n"
    "DHCP_CLIENT_MAC: 00:11:22:33:44:57\n"
    "CLIENT_IP: 192.168.1.102\n"
    "SERVER_IP: 192.168.1.1\n"
    "BOOTFILE: pxelinux.0\n"
    "NETMASK: 255.255.255.0\n"
    "GATEWAY: 192.168.1.1\n"
    "IPA_OPTNO_54: 192.168.1.1\n"
    "STR_OPTNO_17: /srv/nfs/rootfs\n";

bool Expand(std::string& s) { return cmdline_expand(s) == 0; }

void ShowBoxes(const DhcpConfig& c) {
    for (const DhcpBox& b : c.boxes) OxelMessageBox(b.title.c_str(), "%s", b.text.c_str());
}

// In file mode, shell variables in the path are expanded, and the whole file is read and parsed.
// Otherwise the single-client fields make the table. Errors come back as boxes in the result.
DhcpConfig ReadTable(const TableSource& set) {
    if (!set.fileMode) return DhcpSingleConfig(set.single, Expand);
    std::string path = set.cfgFile;
    DhcpConfig c;
    if (!Expand(path)) {
        c.boxes.push_back({"DHCP ERROR", "Shellvar expansion err in cfg file\n"});
        return c;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        c.boxes.push_back({"DHCP ERROR", "Config file '" + path + "' not found.\n"});
        return c;
    }
    std::stringstream text;
    text << in.rdbuf();
    return DhcpParseConfig(text.str(), path, Expand);
}

std::shared_ptr<const std::vector<DhcpEntry>> Table() {
    std::lock_guard l(g_tableMu);
    return g_table;
}

void Trace(const std::vector<std::string>& lines) {
    for (const auto& l : lines) TracePrintf(TRC_DHCP, "%s", l.c_str());
}

void Answer(int fd, const uint8_t* buf, size_t n, const sockaddr_in& from) {
    DhcpRequest req = DhcpReadRequest(buf, n);
    if (!req.valid) {
        TracePrintf(TRC_DHCP, "%s", req.drop.c_str());
        return;
    }
    // The copied pointer keeps this table alive until the reply is sent, even if LoadLocked
    // replaces g_table meanwhile.
    auto table = Table();
    DhcpMatch m = DhcpFindEntry(*table, req);
    if (m.index < 0) {
        TracePrintf(TRC_DHCP, "%s", m.why.c_str());
        Trace(DhcpDump("INCOMING", buf, n));
        TracePrintf(TRC_DHCP, "    IGNORED");
        return;
    }
    const DhcpEntry& e = (*table)[static_cast<size_t>(m.index)];
    // The default-entry note is not traced for DISCOVER.
    if (m.isDefault && req.type != kDhcpDiscover) TracePrintf(TRC_DHCP, "Using default configuration.");
    std::vector<uint8_t> reply = DhcpBuildReply(buf, n, req, e);
    Trace(DhcpDump("INCOMING", buf, n));
    Trace(DhcpDump("OUTGOING", reply.data(), reply.size()));
    sockaddr_in to = from;
    // The reply goes to the broadcast address on the port the request came from, because the copy
    // of from keeps its port; Prepare enables SO_BROADCAST for this.
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
        TracePrintf(TRC_DHCP, "sendto failed (%d)", errno);
        return;
    }
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &e.clientIp, ip, sizeof ip);
    // DHCP_CLIENT_IP is set only after a successful send, to the address the reply gave out.
    shell_setenv("DHCP_CLIENT_IP", ip);
}

void Handle(int fd, const UdpDatagram& d) {
    // The receiver can stay up with DHCPSRVR_ENABLED cleared, as after SRVRSETUP DHCP off or a
    // failed reload; its datagrams are then read and dropped here.
    if (!g_cfg.DHCPSRVR_ENABLED) return;   // running but switched off: ignore
    Answer(fd, d.data, d.len, d.from);
}

// A full send queue must not hold the receiver; replies go to the broadcast
// address.
bool Prepare(int fd) {
    NetSetTimeouts(fd, 2000);
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0) return true;
    OxelMessageBox("DHCP ERROR", "Couldn't enable BROADCAST (err %d)\n", errno);
    return false;
}

// A missing or empty DHCPSRVR_PORT gives 67; "6767" gives 6767, while "70000" is traced and gives
// 67.
uint16_t ConfiguredPort() {
    if (auto v = shell_getenv("DHCPSRVR_PORT"); v && !v->empty()) {
        auto p = ParseUnsigned(v->c_str());
        if (p && *p <= 65535) return static_cast<uint16_t>(*p);   // 0 picks a free port
        TracePrintf(TRC_DHCP, "DHCPSRVR_PORT '%s' is not a port; using 67", v->c_str());
    }
    return 67;
}

// Snapshots the source keys under the record's lock, builds the table, and shows its boxes before
// checking ok, so errors appear even when the load fails. On a failed load the old table stays; on
// success the new entry count is returned.
int LoadLocked() {
    DhcpConfig c = ReadTable(ConfigCopy(TableSourceFrom));
    ShowBoxes(c);
    if (!c.ok) return -1;
    auto table = std::make_shared<const std::vector<DhcpEntry>>(std::move(c.entries));
    std::lock_guard l(g_tableMu);
    g_table = table;
    return static_cast<int>(g_table->size());
}

void StopLocked() {
    g_server.Stop();
    TraceSetServerRunning("Dhcp", false);
}

// Does nothing while disabled. A failed load clears the key and returns 0 without stopping a
// receiver that already runs, which Handle then keeps silent. With the receiver running, a good
// load is only a reload and returns 1. A failed bind also clears the key.
int StartLocked() {
    if (!g_cfg.DHCPSRVR_ENABLED) return 0;
    if (LoadLocked() < 0) {
        g_cfg.DHCPSRVR_ENABLED = 0;
        TraceRefreshCaption();
        return 0;
    }
    if (g_server.Running()) return 1;
    UdpServer::Hooks hooks{.datagramMax = kDhcpDatagram,
                           .handle = Handle,
                           .prepare = Prepare,
                           .closing = [] { TracePrintf(TRC_DHCP, "DHCP server exiting"); }};
    if (!g_server.Start(ConfiguredPort(), hooks)) {
        g_cfg.DHCPSRVR_ENABLED = 0;
        TraceRefreshCaption();
        return 0;
    }
    TraceSetServerRunning("Dhcp", true);
    return 1;
}

bool Is(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

}  // namespace

// SRVRSETUP DHCP off | on | on CFGFILE | on MAC IP SERVERIP NETMASK GATEWAY BOOTFILE
// ("--" keeps a field).
int DhcpsrvrSetup(int nargs, char** args, bool verbose) {
    if (nargs < 1) return CmdArgCount;
    std::lock_guard l(g_mu);
    // off only clears the key and leaves the receiver running.
    if (Is(args[0], "off")) {
        if (nargs != 1) return CmdArgCount;
        g_cfg.DHCPSRVR_ENABLED = 0;
        TraceRefreshCaption();
        return 0;
    }
    if (!Is(args[0], "on")) return CmdParamError;
    // One argument keeps the current source, two switch to file mode with the given path, and
    // seven switch to the single-client fields. Any other count returns before anything changes.
    if (nargs == 2) {
        g_cfg.DHCP_CFGFILE_MODE = 1;
        CFG_SET_STRING(g_cfg.DHCP_CFG_FILE, args[1]);
    } else if (nargs == 7) {
        g_cfg.DHCP_CFGFILE_MODE = 0;
        char* fields[] = {g_cfg.DHCP_CLIENT_MAC, g_cfg.DHCP_CLIENT_IP, g_cfg.DHCP_SRVR_IP,
                          g_cfg.DHCP_NETMASK,    g_cfg.DHCP_GATEWAY,   g_cfg.DHCP_BOOTFILE};
        const size_t sizes[] = {sizeof g_cfg.DHCP_CLIENT_MAC, sizeof g_cfg.DHCP_CLIENT_IP, sizeof g_cfg.DHCP_SRVR_IP,
                                sizeof g_cfg.DHCP_NETMASK,    sizeof g_cfg.DHCP_GATEWAY,   sizeof g_cfg.DHCP_BOOTFILE};
        for (int i = 0; i < 6; ++i)
            if (std::string(args[1 + i]) != "--") ConfigSetString(fields[i], sizes[i], args[1 + i]);
    } else if (nargs != 1) {
        return CmdArgCount;
    }
    g_cfg.DHCPSRVR_ENABLED = 1;
    int rc = StartLocked();
    if (verbose && rc) console_printf("\r\nDHCP server running on port %d\r\n", g_server.Port());
    TraceRefreshCaption();
    // A failed start gives -1.
    return rc ? 0 : -1;
}

int DhcpsrvrLoadTable() {
    std::lock_guard l(g_mu);
    return LoadLocked();
}

int DhcpsrvrStart() {
    std::lock_guard l(g_mu);
    return StartLocked();
}

void DhcpsrvrStop() {
    std::lock_guard l(g_mu);
    StopLocked();
    g_cfg.DHCPSRVR_ENABLED = 0;
}

bool DhcpsrvrRunning() { return g_server.Running(); }
uint16_t DhcpsrvrPort() { return g_server.Port(); }

int DhcpsrvrDialogApply(const DhcpDialogFields& f) {
    std::lock_guard l(g_mu);
    g_cfg.DHCP_CFGFILE_MODE = f.fileMode;
    CFG_SET_STRING(g_cfg.DHCP_CFG_FILE, f.cfgFile.c_str());
    CFG_SET_STRING(g_cfg.DHCP_CLIENT_MAC, f.mac.c_str());
    CFG_SET_STRING(g_cfg.DHCP_CLIENT_IP, f.clientIp.c_str());
    CFG_SET_STRING(g_cfg.DHCP_SRVR_IP, f.serverIp.c_str());
    CFG_SET_STRING(g_cfg.DHCP_NETMASK, f.netmask.c_str());
    CFG_SET_STRING(g_cfg.DHCP_GATEWAY, f.gateway.c_str());
    CFG_SET_STRING(g_cfg.DHCP_BOOTFILE, f.bootFile.c_str());
    // The fields are stored before this check, so a rejected Ok keeps what was typed; returning 0
    // keeps the dialog open.
    if (f.enabled && f.fileMode && f.cfgFile.empty()) {
        OxelMessageBox("ERROR", "Must specify cfg file");
        return 0;
    }
    g_cfg.DHCPSRVR_ENABLED = f.enabled;
    int rc = 1;
    // Disabling does not stop the receiver. It still reloads the table so that a bad configuration
    // is reported, and a failed load keeps the dialog open.
    if (f.enabled)
        rc = StartLocked();
    else if (LoadLocked() < 0)
        rc = 0;
    TraceRefreshCaption();
    return rc;
}

int DhcpsrvrNewCfgFile(const std::string& path) {
    // Truncates any existing file at path. On success the path becomes DHCP_CFG_FILE, but
    // DHCP_CFGFILE_MODE is left as it is.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !(out << kTemplate) || !(out.flush())) {
        ERROR_REPORT("NewDhcpCfgFile()");
        return 0;
    }
    out.close();
    CFG_SET_STRING(g_cfg.DHCP_CFG_FILE, path.c_str());
    StartEditor(path);
    return 1;
}

int DhcpsrvrEditCfgFile(const std::string& path) {
    if (path.empty()) {
        OxelMessageBox("DHCP CFG ERROR", "Must specify config file in edit box");
        return 0;
    }
    // Only the file's existence is checked before the editor opens it.
    if (access(path.c_str(), F_OK) != 0) {
        OxelMessageBox("DHCP CFG ERROR", "File '%s' does not exist", path.c_str());
        return 0;
    }
    StartEditor(path);
    return 1;
}

