/*
 * Builds the texts of the five status-bar fields and the edges that place them. Counter values
 * come through StatusSources, a table of function pointers that starts as kDefaults; other modules
 * replace its rows through StatusSourcesRef, and StatusSourcesReset restores the defaults.
 * StatusFieldEdges splits a width in fixed thirtieths, and StatusFieldEdgesFitted sizes fields to
 * their measured needs. StatusFieldLayout uses PlaceRow to put the fields on one row or two.
 */
#include "app/statusbar.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "backend/backend.h"
#include "config/configrecord.h"
#include "config/shellvar.h"

namespace {

bool TelnetEnabledDefault() { return g_cfg.TELNET_ENABLED != 0; }
int NoClients() { return 0; }
long Idle() { return -1; }
int CfgLines() { return g_cfg.CONSOLE_ROWS; }
int CfgCols() { return g_cfg.CONSOLE_COLS; }
bool NotYmodem() { return false; }


// Telnet state and rows/columns come from the configuration; there are no clients, every transfer
// is idle (-1) and none is YMODEM.
const StatusSources kDefaults{
    .telnetEnabled = TelnetEnabledDefault,
    .telnetClients = NoClients,
    .xmodemPkts = Idle,
    .tftpPkts = Idle,
    .fsendBytes = Idle,
    .avrPages = Idle,
    .lines = CfgLines,
    .cols = CfgCols,
    .ymodem = NotYmodem,
};
StatusSources g_sources = kDefaults;

std::string Format(const char* fmt, long a, long b = 0) {
    // Output longer than the buffer is cut off. b is passed even when fmt uses only one value.
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

std::string TelnetField() {
    if (!g_sources.telnetEnabled()) return "TELNET SRVR OFF";
    return Format("TELNET CLIENTS (port %ld): %ld", g_cfg.TELNET_PORT, g_sources.telnetClients());
}

std::string MyIpField() {
    std::optional<std::string> ip = shell_getenv("MYIP");
    if (!ip) {
        ip = ShellHostAddress();
        if (ip) shell_setenv("MYIP", ip->c_str());
    }
    return "MYIP: " + (ip ? *ip : std::string("???"));
}

std::string XferField() {
    long n;
    // The first counter that is not negative wins, in the order XMODEM, TFTP, FSEND, AVRLOADER.
    // When all are idle, the field reads " XFER: Idle".
    if ((n = g_sources.xmodemPkts()) >= 0)
        return Format(g_sources.ymodem() ? "YMODEM: %ld pkts" : "XMODEM: %ld pkts", n);
    if ((n = g_sources.tftpPkts()) >= 0) return Format("TFTP: %ld pkts", n);
    if ((n = g_sources.fsendBytes()) >= 0) return Format("FSEND: %ld bytes", n);
    if ((n = g_sources.avrPages()) >= 0) return Format("AVRLOADER: %ld pages", n);
    return " XFER: Idle";
}

}  // namespace

StatusSources& StatusSourcesRef() { return g_sources; }
void StatusSourcesReset() { g_sources = kDefaults; }

std::string StatusFieldText(int field) {
    switch (field) {
    case 0: return BackendStatusText();
    case 1: return TelnetField();
    case 2: return MyIpField();
    case 3: return Format("ROW/COL: %ld/%ld", static_cast<long>(g_sources.lines()), static_cast<long>(g_sources.cols()));
    case 4: return XferField();
    // A field outside 0-4 has empty text.
    default: return {};
    }
}

std::array<std::string, kStatusFields> StatusTexts() {
    std::array<std::string, kStatusFields> t;
    for (int i = 0; i < kStatusFields; ++i) t[i] = StatusFieldText(i);
    return t;
}

std::array<int, kStatusFields> StatusFieldEdges(int clientWidth) {
    static const int kThirtieths[kStatusFields] = {7, 13, 19, 24, 30};
    std::array<int, kStatusFields> e;
    // Example: width 600 gives edges 140, 260, 380, 480 and 600.
    for (int i = 0; i < kStatusFields; ++i) e[i] = clientWidth * kThirtieths[i] / 30;
    return e;
}

std::array<int, kStatusFields> StatusFieldEdgesFitted(const std::array<int, kStatusFields>& need, int width) {
    static const int kShare[kStatusFields] = {7, 6, 6, 5, 6};
    long total = 0;
    for (int n : need) total += std::max(0, n);
    std::array<int, kStatusFields> e;
    long at = 0;
    // Example: needs {100, 80, 80, 60, 80} in width 700 leave a spare of 300. Field 0 ends at 100
    // + 300*7/30 = 170, the others at 310, 450, 560 and 700. With a negative spare, each field
    // gets n*width/total instead. Negative needs count as 0.
    const long spare = width - total;
    for (int i = 0; i < kStatusFields; ++i) {
        const long n = std::max(0, need[i]);
        at += spare >= 0 ? n + spare * kShare[i] / 30 : (total ? n * width / total : width / kStatusFields);
        e[i] = static_cast<int>(at);
    }
    // The last edge is forced to the width, so integer rounding leaves no gap at the right.
    e[kStatusFields - 1] = width;
    return e;
}

namespace {

// Fields [from, to) on one row, sized to their needs with the spare shared.
void PlaceRow(const std::array<int, kStatusFields>& need, int from, int to, int width, int row,
              StatusFieldsLayout& out) {
    std::array<int, kStatusFields> part{};
    for (int i = from; i < to; ++i) part[i - from] = need[i];
    // Only the first (to - from) entries count; the last edge is the width.
    std::array<int, kStatusFields> edges = StatusFieldEdgesFitted(part, width);
    // For a partial row, the fitted edges are replaced and the spare is split evenly among the
    // row's fields. Example: needs {100, 80, 80} in width 400 leave 140, so each field gets 46
    // extra: edges 146, 272, then 400.
    if (to - from < kStatusFields) {
        long sum = 0;
        for (int i = 0; i < to - from; ++i) sum += std::max(0, part[i]);
        const long spare = width - sum;
        long at = 0;
        for (int i = 0; i < to - from; ++i) {
            const long n = std::max(0, part[i]);
            at += spare >= 0 ? n + spare / (to - from) : (sum ? n * width / sum : width / (to - from));
            edges[i] = static_cast<int>(at);
        }
        edges[to - from - 1] = width;
    }
    int left = 0;
    for (int i = from; i < to; ++i) {
        // Each field starts where the previous one ended, beginning at 0.
        out.place[i] = {row, left, edges[i - from]};
        left = edges[i - from];
    }
}

}  // namespace

StatusFieldsLayout StatusFieldLayout(const std::array<int, kStatusFields>& need, int width, bool twoRows) {
    StatusFieldsLayout out{};
    long total = 0;
    for (int n : need) total += std::max(0, n);
    // One row is used only when the clamped needs fit the width and twoRows is false.
    if (total <= width && !twoRows) {
        out.rows = 1;
        PlaceRow(need, 0, kStatusFields, width, 0, out);
        return out;
    }
    // The split whose longer row is shortest.
    int best = 3;
    long bestLonger = -1;
    // Tries each split k = 1..4 and keeps the first with the smallest longer row. Example: needs
    // {100, 80, 80, 60, 80} give longer rows 300, 220, 260 and 320, so k = 2 puts fields 0-1 on
    // top.
    for (int k = 1; k < kStatusFields; ++k) {
        long top = 0;
        for (int i = 0; i < k; ++i) top += std::max(0, need[i]);
        const long longer = std::max(top, total - top);
        if (bestLonger < 0 || longer < bestLonger) best = k, bestLonger = longer;
    }
    out.rows = 2;
    PlaceRow(need, 0, best, width, 0, out);
    PlaceRow(need, best, kStatusFields, width, 1, out);
    return out;
}
