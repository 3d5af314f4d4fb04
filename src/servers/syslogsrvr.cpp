/*
 * Receives syslog datagrams over UDP and writes each one as a line in the TRC_SYSLOG trace
 * category. Handle builds the line with SyslogLine from the sender's name and the priority prefix,
 * and notes when a datagram was cut. Starting turns the trace category on. Stopping, a failed
 * start and the receiver ending on its own clear the enabled flags and the category. Start, stop
 * and the dialog are serialised by g_mu; Ended takes ConfigMutex instead.
 */
#include "servers/syslogsrvr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/configrecord.h"
#include "log/srvrtrace.h"
#include "platform/report.h"
#include "servers/udpserver.h"
#include "util/utils.h"

#define OXEL_MODULE "syslogsrvr"

namespace {

// Indexed by priority & 7, so any int selects one of the eight entries.
const char* const kSeverities[] = {"emerg", "alert", "critical", "error", "warning", "notice", "info", "debug"};

struct Facility {
    int code;
    const char* name;
};
const Facility kFacilities[] = {
    {0, "kernel"},    {8, "user"},    {16, "mail"},    {24, "daemon"},  {32, "authorize"}, {40, "syslog"},
    {48, "lpr"},      {56, "news"},   {64, "uucp"},    {72, "cron"},    {80, "authpriv"},  {88, "ftp"},
    {128, "local0"},  {136, "local1"}, {144, "local2"}, {152, "local3"}, {160, "local4"},  {168, "local5"},
    {176, "local6"},  {184, "local7"},
};

// The highest valid priority: local7.debug.
constexpr long kMaxPriority = 191;

std::mutex g_mu;   // start, stop and the dialog

std::string Neutralised(const uint8_t* p, size_t n) {
    return TraceSafe(std::string_view(reinterpret_cast<const char*>(p), n));
}

// The trace refuses overlong lines, so a line is cut to fit with room for
// the time stamp and the category.
std::string Capped(std::string line) {
    // A cut line is exactly kSyslogLineMax long: max-6 bytes followed by the 6-byte " [cut]".
    if (line.size() <= kSyslogLineMax) return line;
    line.resize(kSyslogLineMax - 6);
    return line + " [cut]";
}

std::string SenderName(const sockaddr_in& from) {
    // There is no cache here, so each datagram costs a lookup. A resolved name passes through
    // TraceSafe; the dotted form holds only digits and dots.
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&from), sizeof from, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) == 0)
        return Neutralised(reinterpret_cast<const uint8_t*>(host), std::strlen(host));
    const auto* b = reinterpret_cast<const uint8_t*>(&from.sin_addr.s_addr);
    std::snprintf(host, sizeof host, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return host;
}

void TraceCategory(bool on) {
    if (on)
        g_cfg.TRACEFLAGS |= TRC_SYSLOG;
    else
        g_cfg.TRACEFLAGS &= ~TRC_SYSLOG;
}

void Handle(int, const UdpDatagram& d) {
    // An empty datagram is dropped. wireLen larger than len means the datagram was longer than
    // what was kept.
    if (d.wireLen == 0) return;
    std::string line = SyslogLine(SenderName(d.from), d.data, d.len);
    if (d.wireLen > d.len) line += " [datagram of " + std::to_string(d.wireLen) + " bytes]";
    TracePrintf(TRC_SYSLOG, "%s", line.c_str());
}

// The receiver ended by itself: the server is off from now on.
void Ended() {
    TracePrintf(TRC_SYSLOG, "Thread terminating");
    {
        std::lock_guard l(ConfigMutex());
        g_cfg.SYSLOGSRVR_ENABLED = 0;
        g_cfg.SYSLOG_TOLOG_ENABLED = 0;
        TraceCategory(false);
    }
    TraceSetServerRunning("Syslog", false);
}

// Targets log in bursts at boot: a larger receive queue loses fewer of
// them (the kernel caps it at net.core.rmem_max).
const UdpServerSpec kSocket{
    .title = "SYSLOG SERVER", .bindVar = "SYSLOGSRVR_BIND_ADDR", .traceCategory = TRC_SYSLOG, .receiveQueue = 4 << 20};
UdpServer g_server{kSocket};

void StopLocked() {
    // Runs unconditionally, even when the server is already stopped, and clears both flags.
    g_cfg.SYSLOGSRVR_ENABLED = 0;
    g_cfg.SYSLOG_TOLOG_ENABLED = 0;
    g_server.Stop();
    TraceCategory(false);
    TraceSetServerRunning("Syslog", false);
}

int StartLocked() {
    if (!g_cfg.SYSLOGSRVR_ENABLED) return 0;
    if (g_server.Running()) return 1;
    // A failed start clears the enabled flag, so the server stays off until it is enabled again.
    if (!g_server.Start(g_cfg.SYSLOGSRVR_PORT, {.datagramMax = kSyslogDatagram, .handle = Handle, .ended = Ended})) {
        g_cfg.SYSLOGSRVR_ENABLED = 0;
        TraceCategory(false);
        TraceRefreshCaption();
        return 0;
    }
    TraceCategory(true);
    TraceSetServerRunning("Syslog", true);
    return 1;
}

}  // namespace

const char* SyslogSeverityName(int priority) { return kSeverities[priority & 7]; }

// The mask keeps bits 3..9. For example 134 & 0x3F8 = 128, "local0", and 134 & 7 = 6, "info".
const char* SyslogFacilityName(int priority) {
    for (const Facility& f : kFacilities)
        if (f.code == (priority & 0x3F8)) return f.name;
    return "???";
}

std::string SyslogLine(const std::string& sender, const uint8_t* data, size_t len) {
    len = std::min(len, kSyslogDatagram);
    // Without a leading '<' or a closing '>', the whole datagram is shown inside angle brackets
    // with no priority.
    const auto* close = len > 0 && data[0] == '<' ? static_cast<const uint8_t*>(std::memchr(data, '>', len)) : nullptr;
    std::string head = "(from " + sender + ") ";
    if (!close) return Capped(head + "<" + Neutralised(data, len) + ">");
    size_t i = 1;
    long pri = 0;
    const size_t end = static_cast<size_t>(close - data);
    for (; i < end && data[i] >= '0' && data[i] <= '9'; ++i)
        if (pri <= kMaxPriority) pri = pri * 10 + (data[i] - '0');
    const size_t bodyStart = end + 1;
    const std::string body = Neutralised(data + bodyStart, len - bodyStart);
    // A priority that is no number or lies outside 0..191 names nothing:
    // the line says so and shows the prefix as sent.
    if (i == 1 || i != end || pri > kMaxPriority)
        return Capped(head + "PRIO: invalid <" + Neutralised(data + 1, end - 1) + ">, MSG: <" + body + ">");
    const int p = static_cast<int>(pri);
    // Example: "<134>hello" from host h gives "(from h) PRIO: local0.info, MSG: <hello>".
    return Capped(head + "PRIO: " + SyslogFacilityName(p) + "." + SyslogSeverityName(p) + ", MSG: <" + body + ">");
}

int SyslogsrvrStart() {
    std::lock_guard l(g_mu);
    return StartLocked();
}

void SyslogsrvrStop() {
    std::lock_guard l(g_mu);
    StopLocked();
    TraceRefreshCaption();
}

bool SyslogsrvrRunning() { return g_server.Running(); }
uint16_t SyslogsrvrPort() { return g_server.Port(); }

int SyslogsrvrDialogApply(bool enabled, bool toLog, bool toConsole, const std::string& portText) {
    std::lock_guard l(g_mu);
    // Disabling a running server returns before the toLog and toConsole choices are stored.
    if (!enabled && g_server.Running()) {
        StopLocked();
        TraceRefreshCaption();
        return 1;
    }
    g_cfg.SYSLOGSRVR_ENABLED = enabled;
    g_cfg.SYSLOG_TOLOG_ENABLED = toLog;
    g_cfg.SYSLOGSRVR_TOCONSOLE = toConsole;
    // The port text is read only while stopped, so while running it is ignored.
    if (!g_server.Running()) {
        long port = 0;
        // Only leading digits count, and adding stops past 65535. For example "514abc" gives 514,
        // and "70000" stops at 70000 and is rejected.
        for (size_t i = 0; i < portText.size() && portText[i] >= '0' && portText[i] <= '9' && port <= 65535; ++i)
            port = port * 10 + (portText[i] - '0');
        if (port < 1 || port > 65535) {
            OxelMessageBox("SYSLOG SERVER", "Port '%s' not valid", portText.c_str());
            g_cfg.SYSLOGSRVR_ENABLED = 0;
            return 0;
        }
        g_cfg.SYSLOGSRVR_PORT = static_cast<uint16_t>(port);
    }
    // Returns 0 for an invalid port or a failed start, 1 otherwise.
    if (enabled && !StartLocked()) return 0;
    TraceRefreshCaption();
    return 1;
}
