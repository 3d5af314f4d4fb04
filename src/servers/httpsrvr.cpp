#include "servers/httpsrvr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "config/configrecord.h"
#include "config/configview.h"
#include "config/shellvar.h"
#include "log/srvrtrace.h"
#include "platform/net.h"
#include "platform/netinfo.h"
#include "script/scripting.h"
#include "servers/httpparse.h"
#include "servers/remotepress.h"
#include "servers/tcpserver.h"
#include "servers/websocsrvr.h"
#include "util/utils.h"

namespace {

constexpr int kRequestMs = 10000;            // to receive one whole request
constexpr size_t kPostFollowMax = 1024;
constexpr off_t kPageMax = 16 << 20;         // ".html" pages are read whole

const char kNotFound[] =
    "<HTML><HEAD><TITLE>SYSTEM ERROR</TITLE></HEAD><BODY><H1>NOT FOUND</H1>The requested object does not exist "
    "on this server.</BODY></HTML>\r\n";
const char kDenied[] = "<HTML><HEAD><TITLE>SYSTEM ERROR</TITLE></HEAD><BODY><H1>ACCESS DENIED</H1></BODY></HTML>\r\n";
const char kForbidden[] =
    "<HTML><HEAD><TITLE>SYSTEM ERROR</TITLE></HEAD><BODY><H1>FORBIDDEN</H1>The request is not allowed.</BODY></HTML>\r\n";
const char kTooLong[] =
    "<HTML><HEAD><TITLE>SYSTEM ERROR</TITLE></HEAD><BODY><H1>BAD REQUEST</H1>The request is too long.</BODY></HTML>\r\n";
const char kRestOk[] =
    "<HTML><HEAD><TITLE>REST SUCCESS</TITLE></HEAD><BODY><H1>REST SUCCESS</H1>The RESTful request was processed by "
    "Oxel.</BODY></HTML>\r\n";
const char kRestFail[] =
    "<HTML><HEAD><TITLE>REST FAILURE</TITLE></HEAD><BODY><H1>REST FAILURE</H1>The RESTful request was not processed "
    "by Oxel.</BODY></HTML>\r\n";
const char kHtmlType[] = "Content-type: text/html\r\n";

const struct {
    int code;
    const char* reason;
} kStatus[] = {{200, "OK"},
               {201, "Created"},
               {202, "Accepted"},
               {204, "No Content"},
               {301, "Moved Permanently"},
               {302, "Moved Temporarily"},
               {304, "Not Modified"},
               {400, "Bad Request"},
               {401, "Unauthorized"},
               {403, "Forbidden"},
               {404, "Not Found"},
               {500, "Internal Server Error"},
               {501, "Not Implemented"},
               {502, "Bad Gateway"},
               {503, "Service Unavailable"},
               {100, "Continue"}};

const char* Reason(int code) {
    for (const auto& s : kStatus)
        if (s.code == code) return s.reason;
    return "";
}

void Serve(ConnSlot& slot);

TcpServer g_srv{"httpsrvr", Serve, "HTTPSRVR_BIND_ADDR"};

// What the connections read, fixed at start.
struct Settings {
    std::string home;       // as configured
    std::string realHome;   // resolved, for the containment check
    std::string user, pswd;
    std::vector<std::string> localNames;
};
std::mutex g_mu;
Settings g_set;

Settings Snapshot() {
    std::lock_guard l(g_mu);
    return g_set;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Names a browser may use for this machine: loopback, the host name, the
// interfaces' addresses, and the extra names in the shell variable HTTP_HOSTS.
std::vector<std::string> LocalNames() {
    std::vector<std::string> names = {"localhost", "127.0.0.1"};
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) == 0 && host[0]) names.push_back(Lower(host));
    for (const NetIface& i : NetInterfaces()) names.push_back(i.addr);
    if (std::optional<std::string> extra = shell_getenv("HTTP_HOSTS")) {
        std::string word;
        for (char c : *extra + " ") {
            if (c == ' ' || c == ',') {
                if (!word.empty()) names.push_back(Lower(word));
                word.clear();
            } else {
                word += c;
            }
        }
    }
    return names;
}

std::string Field(const char* field, size_t cap) { return std::string(field, strnlen(field, cap)); }

// ---- sending ----

int httpPrintf(ConnSlot& c, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int httpPrintf(ConnSlot& c, const char* fmt, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    n = std::min(n, static_cast<int>(sizeof text) - 1);
    TracePrintf(TRC_HTTP, "HTTPPRINTF[%d]: %s\n", c.number, text);
    if (NetSendAll(c.fd, text, static_cast<size_t>(n)) < 0) {
        TracePrintf(TRC_HTTP, "httpPrintf send(%d) failed %d\n", c.number, errno);
        return -1;
    }
    return n;
}

int SendBody(ConnSlot& c, const char* data, size_t len) {
    if (NetSendAll(c.fd, data, len) < 0) {
        TracePrintf(TRC_HTTP, "TCP send (lno=%d) failed. rc=%d\n", __LINE__, errno);
        return -1;
    }
    return 0;
}

int Reply(ConnSlot& c, const std::string& version, int code, const char* headers, const char* body) {
    return httpPrintf(c, "%s %d %s\r\n%sContent-length: %d\r\n\r\n%s", version.c_str(), code, Reason(code), headers,
                      static_cast<int>(std::strlen(body)), body);
}

// ---- files ----

// The file for a safe name: inside the home directory once links are
// resolved, and a regular file. errno tells a refusal (EACCES) from none (ENOENT).
std::optional<std::string> HomeFile(const Settings& s, const std::string& safeName, off_t* size) {
    std::string joined = s.home + "/" + safeName;
    char resolved[PATH_MAX];
    if (!realpath(joined.c_str(), resolved)) {
        errno = ENOENT;
        return std::nullopt;
    }
    std::string real = resolved;
    if (real.compare(0, s.realHome.size() + 1, s.realHome + "/") != 0) {
        errno = EACCES;
        return std::nullopt;
    }
    struct stat st{};
    if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = ENOENT;
        return std::nullopt;
    }
    *size = st.st_size;
    return real;
}

std::optional<std::string> ReadAll(const std::string& path, off_t limit) {
    int fd = OpenRegularFile(path);
    if (fd < 0) {
        TracePrintf(TRC_ALWAYS, "HTTP readall-open failed\n");
        return std::nullopt;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        TracePrintf(TRC_ALWAYS, "HTTP readall-fstat failed\n");
        close(fd);
        return std::nullopt;
    }
    if (st.st_size > limit) {
        TracePrintf(TRC_ALWAYS, "HTTP readall-malloc failed\n");
        close(fd);
        return std::nullopt;
    }
    std::string out(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != out.size()) {
        TracePrintf(TRC_ALWAYS, "HTTP read failed\n");
        return std::nullopt;
    }
    return out;
}

int NumberIn(const std::string& text, int lo, int hi) {
    int v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() && end == text.data() + text.size() && v >= lo && v <= hi ? v : 0;
}

// What pages show of the record: the title and the key labels, which
// scripts and dialogs change while connections read them.
struct PageLabels {
    std::string title;
    std::array<std::string, 8> fkey;                // FKEY2_LABEL .. FKEY9_LABEL
    std::array<std::string, kRemoteButtons> button;
};
PageLabels PageLabelsFrom(const ConfigRecord& c) {
    PageLabels p;
    p.title = Field(c.TITLEBAR, sizeof c.TITLEBAR);
    for (size_t i = 0; i < p.fkey.size(); ++i) p.fkey[i] = Field(c.FKEY_LABEL[i], sizeof c.FKEY_LABEL[i]);
    for (size_t i = 0; i < p.button.size(); ++i) p.button[i] = Field(c.BUTTON_LABEL[i], sizeof c.BUTTON_LABEL[i]);
    return p;
}
ConfigView<PageLabels> g_labels{PageLabelsFrom};

std::string SsiValue(const PageLabels& labels, SsiValueKind kind, const std::string& name) {
    if (kind == SSI_ECHO) return shell_getenv(name.c_str()).value_or("");
    if (kind == SSI_FLBL) {
        int n = NumberIn(name, 2, 9);
        return n ? labels.fkey[n - 2] : "";
    }
    int n = NumberIn(name, 1, kRemoteButtons);
    return n ? labels.button[n - 1] : "";
}

// A page with its includes done, or a plain file's bytes.
std::optional<std::string> LoadPage(const Settings& s, const std::string& path, const std::string& name) {
    std::optional<std::string> text = ReadAll(path, kPageMax);
    if (!text || !HttpIsPage(name)) return text;
    SsiSource src;
    std::shared_ptr<const PageLabels> labels = g_labels.Get();
    src.title = [labels] { return labels->title; };
    src.readFile = [&s](const std::string& name, size_t maxBytes, bool* tooLarge) -> std::optional<std::string> {
        off_t size = 0;
        std::optional<std::string> p = HomeFile(s, name, &size);
        if (!p) return std::nullopt;
        *tooLarge = static_cast<uint64_t>(size) > maxBytes;
        return *tooLarge ? std::nullopt : ReadAll(*p, kPageMax);
    };
    src.value = [labels](SsiValueKind kind, const std::string& name) { return SsiValue(*labels, kind, name); };
    src.stop = [] { return g_srv.stopping.load(); };
    return SsiExpand(*text, src, name);
}

// Plain files go out in pieces, so that their size costs no memory.
int SendFile(ConnSlot& c, const std::string& path) {
    int fd = OpenRegularFile(path);
    if (fd < 0) {
        TracePrintf(TRC_ALWAYS, "HTTP readall-open failed\n");
        return -1;
    }
    std::vector<char> buf(64 * 1024);
    int rc = 0;
    for (;;) {
        ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) TracePrintf(TRC_ALWAYS, "HTTP read failed\n");
        if (n <= 0 || (rc = SendBody(c, buf.data(), static_cast<size_t>(n))) < 0) {
            rc = n < 0 ? -1 : rc;
            break;
        }
    }
    close(fd);
    return rc;
}

// ---- requests ----

enum Next { NEXT_REQUEST, CLOSE_DONE, CLOSE_DROP };

// Where the request in buf ends: after CR LF CR LF, or after the first line
// when that line has no "HTTP/" (a 0.9 request has no headers); npos when
// it has not all come yet.
size_t RequestEnd(const std::string& buf) {
    size_t end = HttpHeaderEnd(buf);
    size_t lf = buf.find('\n');
    if (lf != std::string::npos && (end == std::string::npos || lf < end) &&
        buf.substr(0, lf).find("HTTP/") == std::string::npos)
        return lf + 1;
    return end;
}

// The next request into req; carry keeps bytes read past it. 1 done, 0 the
// connection ends (traced), -1 the request was too long.
int ReadRequest(ConnSlot& c, std::string& carry, std::string& req) {
    const int64_t deadline = NowMs() + kRequestMs;
    char buf[4096];
    for (;;) {
        size_t end = RequestEnd(carry);
        if (end != std::string::npos && end <= kHttpRequestMax) {
            req = carry.substr(0, end);
            carry.erase(0, end);
            return 1;
        }
        if (carry.size() >= kHttpRequestMax) return -1;
        int n = RecvUntil(c.fd, buf, sizeof buf, deadline);
        if (n == -2) {
            if (!carry.empty()) TracePrintf(TRC_HTTP, "HTTP[%d] request not complete in time\n", c.number);
            return 0;
        }
        if (n < 0) {
            TracePrintf(TRC_HTTP, "httpThread recv() %d\n", errno);
            return 0;
        }
        if (n == 0) {
            TracePrintf(TRC_HTTP, "httpThread peer shut down (connection dropped)");
            return 0;
        }
        carry.append(buf, static_cast<size_t>(n));
    }
}

constexpr int kRemoteLineMs = 30000;          // a REST line not done by then gets 400

// Runs one script command line for a remote caller on the script thread;
// the one place remote lines enter the script engine.
int RunRemoteLine(const std::string& line) { return ScriptRunLine(line.c_str(), kRemoteLineMs); }

bool RestAction(const RestRequest& r) {
    switch (r.kind) {
    case REST_SCRCMD:
        return RunRemoteLine(r.value) == 0;
    case REST_BUTTON: {
        int n = NumberIn(r.value, 1, kRemoteButtons);
        if (n) RemotePressButton(n);
        return n != 0;
    }
    case REST_FKEY: {
        int n = NumberIn(r.value, 2, 9);
        if (n) RemotePressFkey(n);
        return n != 0;
    }
    case REST_NONE:
        break;
    }
    return false;
}

Next DoRest(ConnSlot& c, const HttpRequest& r) {
    RestRequest rest = HttpParseRest(std::string_view(r.name).substr(5));
    // A cut line would run as something else than was asked: nothing runs.
    const bool cut = r.nameCut || rest.tooLong;
    if (cut)
        TracePrintf(TRC_HTTP, "HTTP[%d] REST request does not fit (name %d, value %d characters at most): refused\n",
                    c.number, static_cast<int>(kHttpNameMax), static_cast<int>(kRestValueMax));
    bool taken = !cut && RestAction(rest);
    int rc = taken ? Reply(c, r.replyVersion, 202, kHtmlType, kRestOk) : Reply(c, r.replyVersion, 400, kHtmlType, kRestFail);
    if (rc < 0) return CLOSE_DROP;
    return r.keepAlive ? NEXT_REQUEST : CLOSE_DONE;
}

// Reads exactly n body bytes (those already in carry first); the first
// kPostFollowMax of them are kept in *shown. False when they did not come in time.
bool ReadBody(ConnSlot& c, std::string& carry, size_t n, std::string* shown) {
    const int64_t deadline = NowMs() + kRequestMs;
    size_t take = std::min(n, carry.size());
    *shown = carry.substr(0, std::min(take, kPostFollowMax));
    carry.erase(0, take);
    n -= take;
    char buf[4096];
    while (n > 0) {
        int got = RecvUntil(c.fd, buf, std::min(n, sizeof buf), deadline);
        if (got <= 0) return false;
        if (shown->size() < kPostFollowMax)
            shown->append(buf, std::min(static_cast<size_t>(got), kPostFollowMax - shown->size()));
        n -= static_cast<size_t>(got);
    }
    return true;
}

// The body is read to its declared end, so that none of it is taken for the
// next request; without a declared length the connection ends after the reply.
Next DoPost(ConnSlot& c, const HttpRequest& r, const std::string& req, std::string& carry) {
    size_t length = 0;
    HttpBodyFrame frame = HttpBodyLength(req, &length);
    std::string body;
    if (frame == BODY_LENGTH) {
        if (!ReadBody(c, carry, length, &body)) {
            TracePrintf(TRC_HTTP, "HTTP[%d] POST body not complete in time\n", c.number);
            return CLOSE_DROP;
        }
    } else {
        body = carry.substr(0, kPostFollowMax);
        carry.clear();
        if (body.empty() && frame == BODY_NONE) {
            char buf[kPostFollowMax];
            int n = RecvUntil(c.fd, buf, sizeof buf, NowMs() + kRequestMs);
            if (n > 0) body.assign(buf, static_cast<size_t>(n));
            TracePrintf(TRC_HTTP, "HTTP[%d] POST FOLLOW-UP (%d bytes): %s\n", c.number, std::max(n, 0),
                        TraceSafe(body).c_str());
        }
    }
    TracePrintf(TRC_HTTP, "HTTP[%d]: action = %s\n", c.number, TraceSafe(r.name).c_str());
    TracePrintf(TRC_HTTP, "HTTP[%d]: followup = %s\n", c.number, TraceSafe(body).c_str());
    TracePrintf(TRC_HTTP, "HTTP[%d]: TakeAction feature does not work yet\n", c.number);
    if (httpPrintf(c, "%s %d %s\r\n\r\n", r.replyVersion.c_str(), 100, "Continue") < 0) return CLOSE_DROP;
    return frame == BODY_LENGTH ? NEXT_REQUEST : CLOSE_DONE;
}

// The "<HEAD" ... "</HEAD>" part of a page, what a HEAD request without
// "HTTP/" is answered with.
std::string HeadSection(const std::string& page) {
    size_t from = page.find("<HEAD");
    size_t to = from == std::string::npos ? from : page.find("</HEAD>", from);
    return to == std::string::npos ? "" : page.substr(from, to + 7 - from);
}

// With credentials configured, a request without the right ones learns
// nothing, not even whether the name exists. False when refused (answered).
bool Authorized(ConnSlot& c, const Settings& s, const HttpRequest& r, const std::string& req, Next* next) {
    if (s.user.empty() && s.pswd.empty()) return true;
    std::string token;
    bool ok = HttpAuthApproved(req, s.user, s.pswd, &token);
    TracePrintf(TRC_HTTP, "HTTP[%d] : authorization request: %s... %s", c.number, TraceSafe(token).c_str(),
                ok ? "approved\n" : "denied\n");
    if (ok) return true;
    std::string headers = std::string("WWW-Authenticate: Basic realm=\"ias\"\r\n") + kHtmlType;
    if (Reply(c, r.replyVersion, 401, headers.c_str(), kDenied) < 0) *next = CLOSE_DROP;
    else *next = r.keepAlive ? NEXT_REQUEST : CLOSE_DONE;
    return false;
}

Next DoFile(ConnSlot& c, const Settings& s, const HttpRequest& r, const std::string& req) {
    const char* method = HttpMethodName(r.method);
    const std::string shownName = TraceSafe(r.name);
    Next denied = CLOSE_DONE;
    if (!Authorized(c, s, r, req, &denied)) {
        TracePrintf(TRC_HTTP, "HTTP[%d] %s (from:%s) %s\n", c.number, method, c.peer.c_str(), shownName.c_str());
        return denied;
    }
    std::optional<std::string> safe = HttpSafeName(r.name);
    off_t size = 0;
    std::optional<std::string> path = safe ? HomeFile(s, *safe, &size) : std::nullopt;
    if (!path) {
        TracePrintf(TRC_HTTP, "HTTP[%d] %s (from:%s) %s\n", c.number, method, c.peer.c_str(), shownName.c_str());
        if (!safe || errno == EACCES) {
            TracePrintf(TRC_HTTP, "HTTP[%d] refused, outside home: %s\n", c.number, shownName.c_str());
            return Reply(c, r.replyVersion, 403, kHtmlType, kForbidden) < 0 ? CLOSE_DROP : CLOSE_DONE;
        }
        TracePrintf(TRC_HTTP, "HTTP[%d] file not found: %s\n", c.number, shownName.c_str());
        if (Reply(c, r.replyVersion, 404, kHtmlType, kNotFound) < 0) return CLOSE_DROP;
        return r.keepAlive ? NEXT_REQUEST : CLOSE_DONE;
    }
    TracePrintf(TRC_HTTP, "HTTP[%d] %s (from:%s) %s (fsize=%d)\n", c.number, method, c.peer.c_str(),
                shownName.c_str(), static_cast<int>(size));
    int why = 0;
    std::string type = HttpContentType(*safe, &why);
    if (why) TracePrintf(TRC_ALWAYS, "Can't determine content type%d: %s\n", why, TraceSafe(*safe).c_str());
    const bool page = HttpIsPage(*safe);
    std::optional<std::string> body;
    const bool headSection = r.method == HTTP_HEAD && r.version == 1;
    if (page || headSection) {
        body = headSection ? ReadAll(*path, kPageMax) : LoadPage(s, *path, *safe);
        if (g_srv.stopping) return CLOSE_DROP;
        if (!body) {
            TracePrintf(TRC_HTTP, "GET readall failed\n");
            return CLOSE_DROP;
        }
    }
    if (headSection) {
        std::string head = HeadSection(*body);
        return SendBody(c, head.data(), head.size()) < 0 ? CLOSE_DROP : CLOSE_DONE;
    }
    long long length = body ? static_cast<long long>(body->size()) : static_cast<long long>(size);
    if (httpPrintf(c, "%s 200 OK\r\n%s%sContent-Length: %lld\r\n\r\n", r.replyVersion.c_str(),
                   r.keepAlive ? "Connection: keep-alive\r\n" : "", type.c_str(), length) < 0)
        return CLOSE_DROP;
    if (r.method == HTTP_GET) {
        int rc = body ? SendBody(c, body->data(), body->size()) : SendFile(c, *path);
        if (rc < 0) return CLOSE_DROP;
    }
    return r.keepAlive ? NEXT_REQUEST : CLOSE_DONE;
}

Next ServeOne(ConnSlot& c, std::string& carry) {
    std::string req;
    int got = ReadRequest(c, carry, req);
    if (got == 0) return CLOSE_DROP;
    if (got < 0) {
        TracePrintf(TRC_HTTP, "HTTP[%d] request longer than %d bytes\n", c.number, static_cast<int>(kHttpRequestMax));
        Reply(c, "HTTP/1.1", 400, kHtmlType, kTooLong);
        return CLOSE_DROP;
    }
    TracePrintf(TRC_HTTP, "HTTP[%d] RCVD(%d): %s\n", c.number, static_cast<int>(req.size()),
                TraceSafe(req, true).c_str());
    HttpRequest r = HttpParseRequest(req);
    // Another site's request is refused before anything else, whatever its
    // method: nothing of it is acted upon, nor read further.
    Settings s = Snapshot();
    if (const char* why = HttpSiteRefusal(req, g_srv.port, s.localNames, r.rest)) {
        TracePrintf(TRC_HTTP, "HTTP[%d] refused (from:%s): %s\n", c.number, c.peer.c_str(), why);
        Reply(c, r.replyVersion, 403, kHtmlType, kForbidden);
        return CLOSE_DROP;
    }
    if (r.method == HTTP_UNKNOWN) {
        TracePrintf(TRC_HTTP, "Incoming message did not parse properly\n");
        return CLOSE_DROP;
    }
    if (r.method == HTTP_POST && !r.rest) return DoPost(c, r, req, carry);
    // A body on any other request is not read: where the next request would
    // begin is unknown, so the connection ends after this one.
    size_t bodyLength = 0;
    HttpBodyFrame frame = HttpBodyLength(req, &bodyLength);
    if (frame == BODY_UNKNOWN || (frame == BODY_LENGTH && bodyLength > 0)) r.keepAlive = false;
    if (r.rest) return DoRest(c, r);
    return DoFile(c, s, r, req);
}

void Serve(ConnSlot& c) {
    TracePrintf(TRC_HTTP, "HCON: %d\n", c.number);
    std::string carry;
    Next next;
    while ((next = ServeOne(c, carry)) == NEXT_REQUEST) {
    }
    if (next == CLOSE_DONE) TracePrintf(TRC_HTTP, "HTTP[%d] connection completed.\n", c.number);
}

bool DirectoryExists(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The keys a start works from, copied in one go under the record's lock.
struct StartKeys {
    bool enabled = false;
    uint16_t httpPort = 0, websocPort = 0;
    std::string home, user, pswd;
};
StartKeys StartKeysFrom(const ConfigRecord& c) {
    return {c.HTTPSRVR_ENABLED != 0, c.HTTPSRVR_PORT, c.WEBSOCSRVR_PORT, Field(c.HTTP_START_DIR, sizeof c.HTTP_START_DIR),
            Field(c.HTTP_AUTH_USER, sizeof c.HTTP_AUTH_USER), Field(c.HTTP_AUTH_PSWD, sizeof c.HTTP_AUTH_PSWD)};
}

int Start(const StartKeys& k) {
    if (HttpRunning()) return 1;
    Settings s;
    s.home = k.home;
    char resolved[PATH_MAX];
    s.realHome = realpath(k.home.c_str(), resolved) ? resolved : k.home;
    s.user = k.user;
    s.pswd = k.pswd;
    s.localNames = LocalNames();
    {
        std::lock_guard l(g_mu);
        g_set = s;
    }
    const bool started = TcpServerStart(g_srv, k.httpPort);
    if (started) {
        TracePrintf(TRC_HTTP, "HTTP srvr running on %s, port %d\n", ShellHostAddress().value_or("127.0.0.1").c_str(),
                    g_srv.port.load());
        TracePrintf(TRC_HTTP, "HTTP srvr using home: %s\n", k.home.c_str());
    }
    // The WebSocket server starts whatever the HTTP bind did: a client of
    // its own needs no pages. Its cross-site rule names the configured port.
    if (k.websocPort != 0) WebsocStart(k.websocPort, started ? g_srv.port.load() : k.httpPort, s.localNames);
    return started ? 1 : 0;
}

}  // namespace

int HttpStart(uint16_t httpPort, uint16_t websocPort, const std::string& home) {
    StartKeys k = ConfigCopy(StartKeysFrom);
    k.httpPort = httpPort;
    k.websocPort = websocPort;
    k.home = home;
    return Start(k);
}

void HttpStop() {
    TcpServerStop(g_srv);
    WebsocStop();
}

bool HttpRunning() { return TcpServerRunning(g_srv); }

uint16_t HttpPort() { return g_srv.port; }

void HttpStartFromConfig() {
    const StartKeys k = ConfigCopy(StartKeysFrom);
    if (!k.enabled) return;
    Start(k);
    TraceRefreshCaption();
}

const char* HttpApplySettings(const HttpSettings& s) {
    const bool running = HttpRunning();
    if (running && !s.enabled) {
        HttpStop();
        g_cfg.HTTPSRVR_ENABLED = 0;
        TraceRefreshCaption();
        return nullptr;
    }
    if (!DirectoryExists(s.home)) return "Directory doesn't exist";
    if (s.httpPort > 0xFFFF || s.websocPort > 0xFFFF || s.httpPort == s.websocPort) return "Illegal port assignment.";
    {
        std::lock_guard l(ConfigMutex());   // a start never copies half of them
        CFG_SET_STRING(g_cfg.HTTP_START_DIR, s.home.c_str());
        g_cfg.HTTPSRVR_PORT = static_cast<uint16_t>(s.httpPort);
        g_cfg.WEBSOCSRVR_PORT = static_cast<uint16_t>(s.websocPort);
        CFG_SET_STRING(g_cfg.HTTP_AUTH_USER, s.user.c_str());
        CFG_SET_STRING(g_cfg.HTTP_AUTH_PSWD, s.pswd.c_str());
    }
    ShellSetWebsocPort();
    if (s.enabled && !running) {
        // A failed start leaves the flag set: the next OK, or the next
        // start of the program, tries again.
        g_cfg.HTTPSRVR_ENABLED = 1;
        HttpStartFromConfig();
    } else if (!s.enabled) {
        // A WebSocket server left running by a failed HTTP start stops too.
        HttpStop();
        g_cfg.HTTPSRVR_ENABLED = 0;
    }
    return nullptr;
}
