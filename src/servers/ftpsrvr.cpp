/*
 * Runs an FTP server on a shared TcpServer listener. Serve handles each accepted control
 * connection. It admits the connection under the one-host rule, seeds a Session from a snapshot of
 * the settings, then reads, parses and dispatches lines to Command until QUIT, an idle timeout, an
 * HTTP-looking line or Stop. Every transfer goes through RunTransfer, which sends 150, opens the
 * data connection (passive accept or active connect), runs Store, Retrieve or List, then closes
 * it. Open data descriptors are kept in g_dataFds so FtpsrvrStop can shut them down with the
 * listener, and g_mu serializes start, stop and the dialog apply.
 */
#include "servers/ftpsrvr.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "config/configrecord.h"
#include "config/configview.h"
#include "config/shellvar.h"
#include "log/srvrtrace.h"
#include "platform/net.h"
#include "platform/report.h"
#include "servers/ftp_proto.h"
#include "servers/tcpserver.h"
#include "servers/tftp_file.h"
#include "servers/tftpclient.h"
#include "util/utils.h"
#include "util/replacefile.h"

#define OXEL_MODULE "ftpsrvr"

namespace {

// The deadline is set once when ReadLine starts, so this bounds the arrival of one whole command
// line, not the gap between bytes.
constexpr int kIdleMs = 80000;        // a quiet control connection ends
// OpenData polls the passive listener in 250 ms slices until this much time has passed.
constexpr int kDataWaitMs = 30000;    // for the client's passive data connection
constexpr int kRetryEveryMs = 5000;   // active mode: a refused connection is tried again
// If each connect fails at once, tries start at 0, 5, 10 … 85 seconds: 18 attempts. The loop
// breaks once the next start would reach 90.
constexpr int kRetryForMs = 90000;    // ... for this long
// Used both as the socket timeout in KeepData and as the per-receive deadline in ReceiveInto.
constexpr int kStallMs = 10000;       // a data connection that takes or gives nothing is dropped
// Transfer buffers are kPiece * 8 = 4096 bytes.
constexpr size_t kPiece = 512;

// Declared ahead because g_server below is constructed with it.
void Serve(ConnSlot& slot);
// Its own stop is no failure: the listener ends without an error line.
TcpServer g_server("ftpsrvr", Serve, nullptr, true);
// Held by FtpsrvrStart, FtpsrvrStop and FtpsrvrDialogApply, so a start never runs in the middle of
// a stop.
std::mutex g_mu;                      // start, stop and the dialog

// The open data connections, so that Stop can end a transfer whose client
// has stopped reading or sending.
std::mutex g_dataMu;
// KeepData inserts into this set and CloseData erases from it. ShutDataConnections walks it, and
// every access holds g_dataMu.
std::set<int> g_dataFds;

// The one client host allowed while sessions are open.
std::mutex g_hostMu;
// Counts sessions admitted by Admit and not yet ended by Leave. g_host matters only while this
// count is above zero.
int g_sessions = 0;
std::string g_host;

// The keys sessions work from, copied under the record's lock: the dialog,
// a script or a loaded file may be writing them while a session reads.
struct FtpSettings {
    std::string password, startDir;
    bool relativeOnly = true;
};
FtpSettings FtpSettingsFrom(const ConfigRecord& c) {
    // The lengths come from strnlen bounded by each array's size, so a field that fills its array
    // without a terminator is still read within bounds.
    return {std::string(c.FTP_PASSWORD, strnlen(c.FTP_PASSWORD, sizeof c.FTP_PASSWORD)),
            std::string(c.FTP_START_DIR, strnlen(c.FTP_START_DIR, sizeof c.FTP_START_DIR)),
            c.FTP_RELATIVE_ONLY != 0};
}
// Serve and Pass take snapshots with Get. Refresh is called after the record changes, in
// StartLocked and in the dialog apply.
ConfigView<FtpSettings> g_settings{FtpSettingsFrom};

// One per control connection, living on Serve's stack for that connection's lifetime.
struct Session {
    int fd = -1;
    sockaddr_in peer{}, local{};
    // USER sets 2. PASS sets 3 on success and 1 otherwise. REIN sets 1. Command allows nothing but
    // USER, PASS and QUIT below 3.
    int state = 1;                    // 1 not logged in, 2 user given, 3 logged in
    std::string user;
    // 'A' makes ReceiveInto drop CR bytes on STOR, and 'I' stores bytes as received. Retrieve
    // sends the file unchanged in both.
    char type = 'A';
    std::string root, cwd;
    bool relativeOnly = true;
    // OpenData picks passive mode when this is 0 or more, and active mode otherwise.
    int pasvFd = -1;                  // passive listener, -1 in active mode
    // Set by DefaultDataAddress (the client's address, port 20) or by an accepted PORT.
    sockaddr_in dataAddr{};           // active mode target
};

bool Stopping() { return g_server.stopping; }

void Send(Session& s, const std::string& text) {
    // The size minus 2 leaves the CRLF that every caller appends out of the trace.
    TracePrintf(TRC_FTP, "reply: %.*s", static_cast<int>(text.size() - 2), text.c_str());
    NetSendAll(s.fd, text.data(), text.size());
}

// A table code gets its text plus a full stop. A code missing from the table sends the client
// nothing and only leaves a trace.
void Reply(Session& s, int code) {
    const char* text = FtpReplyText(code);
    if (!text) {
        TracePrintf(TRC_FTP, "reply: invalid request: %d", code);
        return;
    }
    Send(s, std::to_string(code) + " " + text + ".\r\n");
}

// Free text is sent as given, so callers add their own closing punctuation.
void Reply(Session& s, int code, const std::string& text) { Send(s, std::to_string(code) + " " + text + "\r\n"); }

// Safe to call repeatedly: afterwards pasvFd is -1 and the next call does nothing.
void ClosePassive(Session& s) {
    if (s.pasvFd >= 0) close(s.pasvFd);
    s.pasvFd = -1;
}

// A data connection from here on: timeouts, and known to Stop.
int KeepData(int fd) {
    NetSetTimeouts(fd, kStallMs);
    std::lock_guard l(g_dataMu);
    g_dataFds.insert(fd);
    // This runs under g_dataMu, which ShutDataConnections also holds, and FtpsrvrStop sets
    // stopping before the walk. So a descriptor added after the walk still gets shut here.
    if (Stopping()) NetShutdown(fd);   // Stop came while it was being opened
    return fd;
}

void CloseData(int fd) {
    {
        std::lock_guard l(g_dataMu);
        // The descriptor leaves the set before close, so Stop never shuts a number the system has
        // already given to something else.
        g_dataFds.erase(fd);
    }
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// Called by FtpsrvrStop so that a transfer blocked on a silent client returns instead of holding
// up the stop.
void ShutDataConnections() {
    std::lock_guard l(g_dataMu);
    for (int fd : g_dataFds) NetShutdown(fd);
}

// Waits until ms (a NowMs value) or Stop, whichever comes first.
void PauseUntil(int64_t ms) {
    while (!Stopping() && NowMs() < ms) poll(nullptr, 0, 100);
}

// Active mode: connects to the PORT address, trying again every 5 seconds
// for 90, as a client may start listening only after it sent RETR.
int ConnectActive(Session& s) {
    const int64_t end = NowMs() + kRetryForMs;
    for (;;) {
        const int64_t next = NowMs() + kRetryEveryMs;
        // Each attempt is bounded by the retry period and watches the stopping flag, so Stop cuts
        // an attempt short.
        int fd = NetConnectTcp(s.dataAddr, kRetryEveryMs, &g_server.stopping);
        if (fd >= 0) return fd;
        // No pause when the next attempt would start at or after the 90-second end.
        if (Stopping() || next >= end) break;
        TracePrintf(TRC_FTP, "FTPdtp connect retry");
        PauseUntil(next);
    }
    TracePrintf(TRC_FTP, "FTPdtp connect failed");
    return -1;
}

// Drops any passive listener and aims active mode at the client's own address, port 20. Used at
// session start and on REIN.
void DefaultDataAddress(Session& s) {
    ClosePassive(s);
    s.dataAddr = s.peer;
    s.dataAddr.sin_port = htons(20);
}

// The data connection: the passive listener's first connection from the
// client's own address, or a connection to the PORT address. -1 on failure.
int OpenData(Session& s) {
    if (s.pasvFd < 0) {
        int fd = ConnectActive(s);
        return fd < 0 ? -1 : KeepData(fd);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDataWaitMs);
    while (!Stopping() && std::chrono::steady_clock::now() < deadline) {
        // The 250 ms slices let Stop end the wait within about a quarter second.
        if (NetWaitReadable(s.pasvFd, 250) != 1) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        int fd = accept4(s.pasvFd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Connections from any other host are closed and waiting goes on, so only the client that
        // asked can take the transfer.
        if (from.sin_addr.s_addr != s.peer.sin_addr.s_addr) {
            TracePrintf(TRC_FTP, "data connection from another address closed");
            close(fd);
            continue;
        }
        // The listener serves one connection. A later transfer needs a new PASV, or it falls back
        // to active mode toward dataAddr.
        ClosePassive(s);
        return KeepData(fd);
    }
    TracePrintf(TRC_FTP, "FTPdtp accept failed");
    ClosePassive(s);
    return -1;
}

// Receives the data connection's bytes into fd (CRs dropped in ASCII).
// 226, 426 (connection lost), 452 (ceiling or full disk) or 451.
int ReceiveInto(Session& s, int data, int out, uint64_t& total) {
    // The limit is read again for each STOR. An unset or unparsable FTPSRVR_MAX_STORE leaves
    // kFtpDefaultMaxStore (256 MiB).
    uint64_t limit = kFtpDefaultMaxStore;
    if (auto v = shell_getenv("FTPSRVR_MAX_STORE"); v)
        if (auto n = ParseUnsigned(v->c_str())) limit = *n;
    char buf[kPiece * 8];
    for (;;) {
        int n = RecvUntil(data, buf, sizeof buf, NowMs() + kStallMs);
        // Stop ends the connection as a client's close would: not a whole file.
        if (n < 0 || Stopping()) return 426;
        // A receive of 0 is the client closing the data connection, which is how a sender marks
        // the end of the file.
        if (n == 0) return 226;
        size_t keep = static_cast<size_t>(n);
        // std::remove packs every non-CR byte to the front and returns the new end. For example,
        // "a\r\nb\r\n" (6 bytes) keeps "a\nb\n" (4).
        if (s.type == 'A') keep = static_cast<size_t>(std::remove(buf, buf + n, '\r') - buf);
        total += keep;
        // The check uses bytes kept, before they are written. The piece that crosses the limit is
        // never written, and Store then discards the file.
        if (total > limit) return 452;
        // errno is read right after the failed write, so a full disk or quota gives 452 and any
        // other failure gives 451.
        if (!WriteAll(out, buf, keep)) return errno == ENOSPC || errno == EDQUOT ? 452 : 451;
    }
}

void Store(Session& s, const std::string& name, int data) {
    std::string target = name, tftpHost, tftpName;
    const bool forward = !s.relativeOnly && name.compare(0, 5, "TFTP:") == 0 && name.find(':', 5) != std::string::npos;
    if (forward) {
        tftpHost = name.substr(5, name.find(':', 5) - 5);
        tftpName = name.substr(name.find(':', 5) + 1);
        // A name nobody can guess or occupy beforehand: mkstemp's.
        target = TempFileName("oxel-ftp-");
        if (target.empty()) {
            Reply(s, 451, std::string("mkstemp failed: ") + std::strerror(errno) + ".");
            return;
        }
    }
    std::string tmp;
    // From here on, every path other than a 226 calls ReplaceDiscard. Only a fully received file
    // reaches ReplaceCommit.
    int out = ReplaceBegin(target, tmp, ReplacementMode(target));
    if (out < 0) {
        Reply(s, 451, "open(" + target + ") failed: " + std::strerror(errno) + ".");
        return;
    }
    uint64_t total = 0;
    int code = ReceiveInto(s, data, out, total);
    if (code != 226) {
        ReplaceDiscard(out, tmp);
        Reply(s, code);
        return;
    }
    if (!ReplaceCommit(out, tmp, target)) {
        TracePrintf(TRC_FTP, "write failed");
        Reply(s, 451);
        return;
    }
    TracePrintf(TRC_FTP, "File %s rcvd, size %llu bytes", TraceSafe(name).c_str(), static_cast<unsigned long long>(total));
    if (forward) {
        TracePrintf(TRC_FTP, "FTP/TFTP proxy. Sending %s to %s", tftpName.c_str(), tftpHost.c_str());
        // The put blocks this session until TFTP finishes or Stop. The temporary file is unlinked
        // whatever the result.
        int rc = tftpc(tftpHost.c_str(), "put", target.c_str(), tftpName.c_str(), "octet", 0, &g_server.stopping);
        unlink(target.c_str());
        if (rc < 0) {
            Reply(s, 451);
            return;
        }
    }
    Reply(s, 226);
}

void Retrieve(Session& s, const std::string& path, int data) {
    int in = OpenRegularFile(path);
    if (in < 0) {
        Reply(s, 451, "open(" + path + ") failed: " + std::strerror(errno) + ".");
        return;
    }
    char buf[kPiece * 8];
    ssize_t n;
    while ((n = read(in, buf, sizeof buf)) > 0)
        if (NetSendAll(data, buf, static_cast<size_t>(n)) < 0 || Stopping()) {
            TracePrintf(TRC_FTP, "FTPcmd RETR send failed");
            close(in);
            Reply(s, 426);
            return;
        }
    close(in);
    // read returns 0 at end of file (226) and a negative value on error (451).
    Reply(s, n < 0 ? 451 : 226);
}

// A non-directory path lists only its last component. A directory lists every entry readdir gives,
// "." and ".." included. A path that is neither still sends an empty listing with 226.
void List(Session& s, const std::string& path, int data) {
    std::string text;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // find_last_of returning npos makes npos + 1 wrap to 0, so a path without "/" is listed
        // whole.
        text = path.substr(path.find_last_of('/') + 1) + "\r\n";
    } else if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) text += std::string(e->d_name) + "\r\n";
        closedir(d);
    }
    Reply(s, NetSendAll(data, text.data(), text.size()) < 0 ? 426 : 226);
}

enum class Transfer { Store, Retrieve, List };

void RunTransfer(Session& s, Transfer kind, const std::string& path, const std::string& name) {
    // 150 goes out before the data connection is opened, so an active-mode client knows to listen.
    // A failed open gives 425, and any opened connection is always closed afterwards.
    Reply(s, 150);
    int data = OpenData(s);
    if (data < 0) {
        Reply(s, 425);
        return;
    }
    if (kind == Transfer::Store) Store(s, name, data);
    if (kind == Transfer::Retrieve) Retrieve(s, path, data);
    if (kind == Transfer::List) List(s, path, data);
    CloseData(data);
}

// With relative paths only, a link inside the tree must not lead out of it:
// the name is checked once links are resolved, as the TFTP server does.
std::optional<std::string> PathOf(Session& s, const std::string& name) {
    auto path = FtpResolve(s.root, s.cwd, name, s.relativeOnly);
    // With relativeOnly off, FtpResolve's result is used without the link check.
    if (!path || !s.relativeOnly) return path;
    if (!StaysInsideTop(s.root, *path)) return std::nullopt;
    return path;
}

void Pass(Session& s, const std::string& arg) {
    // The password is read fresh on each PASS, so a dialog change applies to logins in sessions
    // already open.
    const std::string password = g_settings.Get()->password;
    // The user "anonymous", or an empty configured password, accepts any PASS argument. A PASS
    // without a USER before it always fails.
    bool ok = s.state == 2 && (s.user == "anonymous" || password.empty() || arg == password);
    // Only a wrong password after USER is delayed 3 seconds. A stray PASS fails at once.
    if (s.state == 2 && !ok) std::this_thread::sleep_for(std::chrono::seconds(3));
    // Failure drops to state 1, so the client must send USER again before another PASS.
    s.state = ok ? 3 : 1;
    Reply(s, ok ? 230 : 530);
}

void Cwd(Session& s, const std::string& arg) {
    auto path = PathOf(s, arg);
    struct stat st{};
    if (!path || stat(path->c_str(), &st) != 0) {
        Reply(s, 550, arg + ": no such file or directory");
    } else if (!S_ISDIR(st.st_mode)) {
        Reply(s, 550, arg + ": not a directory");
    } else {
        // cwd holds the resolved host path. FtpShownDir turns it back into the name PWD shows.
        s.cwd = *path;
        Reply(s, 250);
    }
}

void Passive(Session& s) {
    ClosePassive(s);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = s.local;
    // Port 0 lets the system pick a free port on the address the control connection arrived at.
    // The backlog is 1 because only one connection is taken.
    sa.sin_port = 0;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 1) != 0) {
        if (fd >= 0) close(fd);
        Reply(s, 425);
        return;
    }
    NetSetTimeouts(fd, kStallMs);
    s.pasvFd = fd;
    const uint16_t port = NetLocalPort(fd);
    // The address bytes are in network order, so b[0] is the first dotted part. The port splits
    // into high and low bytes: 50000 gives 195,80.
    const auto* b = reinterpret_cast<const uint8_t*>(&s.local.sin_addr.s_addr);
    char text[96];
    std::snprintf(text, sizeof text, "Entering passive mode (%u,%u,%u,%u,%u,%u).", b[0], b[1], b[2], b[3], port >> 8,
                  port & 0xFF);
    Reply(s, 227, text);
}

// Only the client's own address and an unprivileged port: anything else
// would let a client aim this machine at a third host.
void Port(Session& s, const std::string& arg) {
    auto hp = FtpParsePort(arg);
    if (!hp) {
        Reply(s, 501);
        return;
    }
    if (hp->addr != s.peer.sin_addr.s_addr || hp->port < 1024) {
        Reply(s, 504, "PORT must name your own address and a port above 1023.");
        return;
    }
    ClosePassive(s);
    s.dataAddr = NetAddress(in_addr{hp->addr}, hp->port);
    Reply(s, 200);
}

void TypeModeStru(Session& s, const FtpCommand& c) {
    std::string a = c.arg;
    // Arguments are upper-cased first, so "type i" works like "TYPE I".
    for (char& ch : a) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    int code = 501;
    if (c.verb == "TYPE") {
        // Only ASCII non-print and image are taken. Recognised but unsupported forms get 504,
        // anything else 501.
        if (a == "A" || a == "A N") s.type = 'A', code = 200;
        else if (a == "I") s.type = 'I', code = 200;
        else if (a == "A C" || a == "A T" || a[0] == 'E' || a[0] == 'L') code = 504;
    } else if (c.verb == "MODE") {
        // Stream mode only: block and compressed give 504, anything else 501. The else branch
        // below does the same for STRU, accepting only file structure.
        code = a == "S" ? 200 : (a == "B" || a == "C") ? 504 : 501;
    } else {
        code = a == "F" ? 200 : (a == "P" || a == "R") ? 504 : 501;
    }
    Reply(s, code);
}

// One command; false ends the session.
bool Command(Session& s, const FtpCommand& c) {
    // Accepted in any state. In a logged-in session this drops back to state 2, so a PASS is
    // needed again.
    if (c.verb == "USER") {
        s.user = c.arg;
        s.state = 2;
        Reply(s, 331);
        return true;
    }
    if (c.verb == "PASS") {
        Pass(s, c.arg);
        return true;
    }
    if (c.verb == "QUIT") {
        Reply(s, 221);
        return false;
    }
    // Every command below this point needs a completed login.
    if (s.state != 3) {
        Reply(s, 530);
        return true;
    }
    if (c.verb == "PWD" || c.verb == "XPWD") {
        Reply(s, 257, "\"" + FtpShownDir(s.root, s.cwd) + "\" is current directory.");
    } else if (c.verb == "CWD") {
        Cwd(s, c.arg);
    } else if (c.verb == "CDUP") {
        // CDUP goes through Cwd, so the same root and link checks apply to "..".
        Cwd(s, "..");
    } else if (c.verb == "SYST") {
        Reply(s, 215);
    } else if (c.verb == "DELE") {
        auto path = PathOf(s, c.arg);
        // Success replies 200. An unresolvable name and a failed unlink both give 550.
        Reply(s, path && unlink(path->c_str()) == 0 ? 200 : 550);
    } else if (c.verb == "PASV") {
        Passive(s);
    } else if (c.verb == "PORT") {
        Port(s, c.arg);
    } else if (c.verb == "REIN") {
        // REIN keeps the user name, type and directory. It resets the data address and requires a
        // new login.
        DefaultDataAddress(s);
        s.state = 1;
        Reply(s, 200);
    } else if (c.verb == "TYPE" || c.verb == "MODE" || c.verb == "STRU") {
        TypeModeStru(s, c);
    } else if (c.verb == "NOOP") {
        Reply(s, 200);
    } else if (c.verb == "LIST" || c.verb == "NLST") {
        // Options such as "-l" or "-a" from some clients name no path.
        const std::string arg = !c.arg.empty() && c.arg[0] == '-' ? "" : c.arg;
        auto path = PathOf(s, arg);
        struct stat st{};
        if (!path || stat(path->c_str(), &st) != 0) Reply(s, 550);
        else RunTransfer(s, Transfer::List, *path, arg);
    } else if (c.verb == "RETR") {
        auto path = PathOf(s, c.arg);
        struct stat st{};
        if (path) TracePrintf(TRC_FTP, "(%s)", TraceSafe(*path).c_str());
        if (!path || stat(path->c_str(), &st) != 0) Reply(s, 550);
        else if (S_ISDIR(st.st_mode)) Reply(s, 550, c.arg + ": is a directory");
        else if (!S_ISREG(st.st_mode)) Reply(s, 550, c.arg + ": not a regular file");
        else RunTransfer(s, Transfer::Retrieve, *path, c.arg);
    } else if (c.verb == "STOR") {
        // When relativeOnly is off, a name starting with "TFTP:" skips PathOf and reaches Store
        // unchanged, and Store splits out the host and name.
        const bool forward = !s.relativeOnly && c.arg.compare(0, 5, "TFTP:") == 0;
        auto path = forward ? std::optional<std::string>(c.arg) : PathOf(s, c.arg);
        // An empty argument is refused here even if PathOf could resolve it.
        if (!path || c.arg.empty()) Reply(s, 550);
        else RunTransfer(s, Transfer::Store, *path, forward ? c.arg : *path);
    } else {
        Reply(s, 502);
    }
    return true;
}

// The next line, or nullopt when the client left, went quiet or the server stops.
std::optional<std::string> ReadLine(Session& s, std::string& pending) {
    // One deadline for the whole line: trickling bytes does not extend it.
    const int64_t deadline = NowMs() + kIdleMs;
    for (;;) {
        size_t lf = pending.find('\n');
        if (lf != std::string::npos) {
            std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The cut comes after the CR is removed, so a kept line is at most kFtpMaxLine bytes.
            if (line.size() > kFtpMaxLine) line.resize(kFtpMaxLine);
            // Checked on every line, not just the first, so a browser-sent body ends the session
            // wherever it starts.
            if (FtpLooksLikeHttp(line)) {
                TracePrintf(TRC_FTP, "HTTP request from a web browser: session ended");
                return std::nullopt;
            }
            return line;
        }
        // With more than 1024 bytes pending and no LF, everything after the first 256 is dropped,
        // so the buffer stays bounded.
        if (pending.size() > 4 * kFtpMaxLine) pending.erase(kFtpMaxLine);   // an endless line is cut
        char buf[512];
        int n = RecvUntil(s.fd, buf, sizeof buf, deadline);
        // RecvUntil's -2 is the deadline passing. Other non-positive values are a close or an
        // error, and all of them end the session.
        if (n == -2) TracePrintf(TRC_FTP, "idle-connection timeout");
        if (n <= 0 || Stopping()) return std::nullopt;
        pending.append(buf, static_cast<size_t>(n));
    }
}

// The one-client-host rule: false when another host holds the server.
bool Admit(const std::string& host) {
    std::lock_guard l(g_hostMu);
    if (g_sessions > 0 && host != g_host) return false;
    g_host = host;
    ++g_sessions;
    return true;
}

void Leave() {
    std::lock_guard l(g_hostMu);
    --g_sessions;
}

void Serve(ConnSlot& slot) {
    Session s;
    s.fd = slot.fd;
    socklen_t len = sizeof s.peer;
    // The peer address is needed for the PORT and passive-source checks, and the local address for
    // PASV.
    getpeername(s.fd, reinterpret_cast<sockaddr*>(&s.peer), &len);
    len = sizeof s.local;
    getsockname(s.fd, reinterpret_cast<sockaddr*>(&s.local), &len);
    // A second host is refused with 421 before any greeting and is never counted, so Leave must
    // not run for it.
    if (!Admit(slot.peer)) {
        Reply(s, 421);
        return;
    }
    TracePrintf(TRC_FTP, "session started.");
    // root, cwd and relativeOnly are fixed for this session. Later dialog changes apply only to
    // new sessions, apart from the password.
    std::shared_ptr<const FtpSettings> set = g_settings.Get();
    s.root = s.cwd = set->startDir;
    // An empty start directory serves the whole file system from "/".
    if (s.root.empty()) s.root = s.cwd = "/";
    s.relativeOnly = set->relativeOnly;
    DefaultDataAddress(s);
    Reply(s, 220);
    std::string pending;
    while (auto line = ReadLine(s, pending)) {
        FtpCommand c = FtpParseCommand(*line);
        // The PASS argument never reaches the trace.
        TracePrintf(TRC_FTP, "cmd: %s", c.verb == "PASS" ? "PASS ****" : TraceSafe(*line).c_str());
        if (!Command(s, c)) break;
    }
    // Reached on every way out of the loop, so the listener is closed and the session is counted
    // out.
    ClosePassive(s);
    Leave();
    TracePrintf(TRC_FTP, "session terminated.");
}

// For example, "2121" gives 2121. "70000" or "abc" gives 21 with a trace. Unset or empty gives 21
// silently.
uint16_t ConfiguredPort() {
    if (auto v = shell_getenv("FTPSRVR_PORT"); v && !v->empty()) {
        auto p = ParseUnsigned(v->c_str());
        if (p && *p <= 65535) return static_cast<uint16_t>(*p);   // 0 picks a free port
        TracePrintf(TRC_FTP, "FTPSRVR_PORT '%s' is not a port; using 21", v->c_str());
    }
    return 21;
}

// Returns 0 when disabled or when binding fails, and 1 when running. A server that is already
// running is left as it is.
int StartLocked() {
    if (!g_cfg.FTPSRVR_ENABLED) return 0;
    if (TcpServerRunning(g_server)) return 1;
    g_settings.Refresh();
    const uint16_t port = ConfiguredPort();
    if (!TcpServerStart(g_server, port)) {
        OxelMessageBox("FTP SERVER", port < 1024 ? "FTPsrvr bind failed: port %d needs privileges: run with "
                                                   "CAP_NET_BIND_SERVICE, or set FTPSRVR_PORT above 1023"
                                                 : "FTPsrvr bind failed: port %d",
                       port);
        // Clearing the key stops later starts from retrying the same failing bind until the key is
        // set again.
        g_cfg.FTPSRVR_ENABLED = 0;
        TraceRefreshCaption();
        return 0;
    }
    TraceSetServerRunning("Ftp", true);
    return 1;
}

}  // namespace

int FtpsrvrStart() {
    std::lock_guard l(g_mu);
    return StartLocked();
}

// The order matters. The flag goes up first, so loops and KeepData see it. Then data connections
// are shut so blocked transfers return. Only then is the listener stopped.
void FtpsrvrStop() {
    std::lock_guard l(g_mu);
    if (!TcpServerRunning(g_server)) return;
    g_server.stopping = true;
    ShutDataConnections();
    TcpServerStop(g_server);
    TraceSetServerRunning("Ftp", false);
}

bool FtpsrvrRunning() { return TcpServerRunning(g_server); }
uint16_t FtpsrvrPort() { return g_server.port; }

// Saves the keys under ConfigMutex and refreshes the snapshot. enabled only takes effect when the
// server is not running, and a running server keeps going.
void FtpsrvrDialogApply(bool enabled, bool relativeOnly, const std::string& password, const std::string& startDir) {
    std::lock_guard l(g_mu);
    {
        std::lock_guard c(ConfigMutex());
        CFG_SET_STRING(g_cfg.FTP_PASSWORD, password.c_str());
        CFG_SET_STRING(g_cfg.FTP_START_DIR, startDir.c_str());
        g_cfg.FTP_RELATIVE_ONLY = relativeOnly;
    }
    g_settings.Refresh();   // sessions that start from now on see the new settings
    struct stat st{};
    // Only a warning: the settings are already saved and the server still starts.
    if (stat(startDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        OxelMessageBox("FTP SERVER", "Directory doesn't exist");
    if (!TcpServerRunning(g_server)) {
        g_cfg.FTPSRVR_ENABLED = enabled;
        StartLocked();
    }
    TraceRefreshCaption();
}
