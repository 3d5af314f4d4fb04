/*
 * Runs a UDP server that takes one command per datagram, carries it out and answers with a single
 * zero byte. MoncmdParse cuts the datagram at its first NUL, matches one of three prefixes and
 * reads a number for BUTTON and FKEY. Handle traces the request with the sender's name, Carry
 * passes it to RemoteDocmd or the remote key presses, and only then is the answer sent. Start,
 * stop and dialog changes are serialised by g_mu, and a failed start clears the enabled flag.
 */
#include "servers/moncmdsrvr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "util/utils.h"
#include "config/configrecord.h"
#include "log/srvrtrace.h"
#include "servers/loccmd.h"
#include "servers/remotepress.h"
#include "servers/udpserver.h"
#include "platform/report.h"
#include "platform/ui.h"

#define OXEL_MODULE "moncmdsrvr"

namespace {

struct Prefix {
    const char* text;
    MoncmdKind kind;
};
// The prefixes are case-sensitive and include the trailing space, so "SCRCMD:x" is Unknown.
const Prefix kPrefixes[] = {
    {"SCRCMD: ", MoncmdKind::Scrcmd}, {"BUTTON: ", MoncmdKind::Button}, {"FKEY: ", MoncmdKind::Fkey}};

std::mutex g_mu;                // start, stop and the dialog
// Counts only real name lookups; cache hits do not add to it.
std::atomic<int> g_lookups{0};

// The one-entry name cache, used by the receiver thread only.
uint32_t g_cachedAddr = 0;
std::string g_cachedName;

// Leading spaces are skipped, and digits stop adding once n reaches 1000000. For example "  12 x"
// gives 12, and "x" or all spaces give 0.
int LeadingDecimal(const std::string& s) {
    size_t i = s.find_first_not_of(' ');
    long n = 0;
    for (; i != std::string::npos && i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (n < 1000000) n = n * 10 + (s[i] - '0');
    return static_cast<int>(n);
}

const std::string& SenderName(const sockaddr_in& from) {
    // A hit needs a non-empty name and the same address. The returned reference is replaced by the
    // next call.
    if (!g_cachedName.empty() && g_cachedAddr == from.sin_addr.s_addr) return g_cachedName;
    char host[NI_MAXHOST];
    g_lookups++;
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&from), sizeof from, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) == 0) {
        g_cachedName = host;
    } else {
        const auto* b = reinterpret_cast<const uint8_t*>(&from.sin_addr.s_addr);
        // s_addr is in network order, so printing its bytes in memory order gives the usual dotted
        // form. The fallback is cached like a resolved name.
        std::snprintf(host, sizeof host, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        g_cachedName = host;
    }
    g_cachedAddr = from.sin_addr.s_addr;
    return g_cachedName;
}

void Carry(const MoncmdRequest& r) {
    switch (r.kind) {
    case MoncmdKind::Scrcmd:
        TracePrintf(TRC_MONCMD, "MONCMD script cmd: <%s>", TraceSafe(r.rest).c_str());
        RemoteDocmd(r.rest.c_str());
        break;
    case MoncmdKind::Button:
        TracePrintf(TRC_MONCMD, "MONCMD button: <%s>", TraceSafe(r.rest).c_str());
        if (r.number >= 1 && r.number <= 16) RemotePressButton(r.number);
        break;
    case MoncmdKind::Fkey:
        TracePrintf(TRC_MONCMD, "MONCMD funckey: <%s>", TraceSafe(r.rest).c_str());
        // FKEY accepts 1..12 here; other values are traced and ignored.
        if (r.number >= 1 && r.number <= 12) RemotePressFkey(r.number);
        break;
    case MoncmdKind::Unknown: TracePrintf(TRC_MONCMD, "MONCMD unknown command"); break;
    }
}

void Handle(int fd, const UdpDatagram& d) {
    MoncmdRequest req = MoncmdParse(d.data, d.len);
    TracePrintf(TRC_MONCMD, "MONCMD (from %s): <%s>", TraceSafe(SenderName(d.from)).c_str(),
                TraceSafe(req.text).c_str());
    Carry(req);
    static const char kAck = 0;
    // The answer follows Carry, so a sender that waits for it knows the command has been carried
    // out. An Unknown command is answered too.
    if (sendto(fd, &kAck, 1, 0, reinterpret_cast<const sockaddr*>(&d.from), d.fromLen) < 1)
        ERROR_REPORT("MONCMD SERVER sendto()");
}

const UdpServerSpec kSocket{.title = "MONCMD SERVER", .bindVar = "MONCMDSRVR_BIND_ADDR", .traceCategory = TRC_MONCMD};
UdpServer g_server{kSocket};

// This leaves the enabled flag alone; each caller sets it as needed.
void StopLocked() {
    if (!g_server.Running()) return;
    g_server.Stop();
    TraceSetServerRunning("Moncmd", false);
}

int StartLocked() {
    if (!g_cfg.MONCMDSRVR_ENABLED) return 0;
    if (g_server.Running()) return 1;
    // A failed answer comes back as an error on the next receive: it is
    // reported and the server goes on.
    UdpServer::Hooks hooks{.datagramMax = kMoncmdDatagram, .handle = Handle, .endOnReceiveError = false};
    if (!g_server.Start(g_cfg.MONCMDSRVR_PORT, hooks)) {
        g_cfg.MONCMDSRVR_ENABLED = 0;
        TraceRefreshCaption();
        return 0;
    }
    TraceSetServerRunning("Moncmd", true);
    return 1;
}

}  // namespace

// len is capped at kMoncmdDatagram. For example "FKEY: 3\0junk" gives text "FKEY: 3", kind Fkey,
// rest "3" and number 3. SCRCMD leaves number at its default.
MoncmdRequest MoncmdParse(const uint8_t* data, size_t len) {
    MoncmdRequest r;
    len = std::min(len, kMoncmdDatagram);
    const void* nul = std::memchr(data, 0, len);
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : len;
    r.text.assign(reinterpret_cast<const char*>(data), n);
    for (const Prefix& p : kPrefixes) {
        size_t plen = std::strlen(p.text);
        if (r.text.compare(0, plen, p.text) != 0) continue;
        r.kind = p.kind;
        r.rest = r.text.substr(plen);
        if (p.kind != MoncmdKind::Scrcmd) r.number = LeadingDecimal(r.rest);
        break;
    }
    return r;
}

int MoncmdsrvrStart() {
    std::lock_guard l(g_mu);
    return StartLocked();
}

void MoncmdsrvrStop() {
    std::lock_guard l(g_mu);
    StopLocked();
    // Cleared even when the server was not running, so a later Start does nothing until the flag
    // is set again.
    g_cfg.MONCMDSRVR_ENABLED = 0;
}

bool MoncmdsrvrRunning() { return g_server.Running(); }
uint16_t MoncmdsrvrPort() { return g_server.Port(); }
int MoncmdsrvrLookups() { return g_lookups; }

void MoncmdsrvrDialogApply(bool enabled, const std::string& portText) {
    std::lock_guard l(g_mu);
    if (enabled) {
        auto port = ParseUnsigned(portText.c_str());
        // An invalid port, or the same port while running, only shows a message. Otherwise the
        // server is stopped and restarted on the new port.
        if (!port || *port == 0 || *port > 65535) {
            OxelMessageBox("MONCMD SERVER", "Port '%s' not valid", portText.c_str());
            return;
        }
        if (g_server.Running() && *port == g_server.Port()) {
            OxelMessageBox("MONCMD SERVER", "already running");
            return;
        }
        StopLocked();
        g_cfg.MONCMDSRVR_PORT = static_cast<uint16_t>(*port);
        g_cfg.MONCMDSRVR_ENABLED = 1;
        StartLocked();
    } else if (g_server.Running()) {
        StopLocked();
        g_cfg.MONCMDSRVR_ENABLED = 0;
    }
    TraceRefreshCaption();
}
