/*
 * Parses and checks HTTP request text for the web server without doing any I/O. It covers the
 * request line, header lookup, resource-name decoding, content type by extension, REST queries,
 * Basic authorization, body framing and cross-site refusal. Public functions at the bottom build
 * on the anonymous-namespace helpers. Server-side includes are expanded by Expand, Include and
 * Substitute calling one another. They share one Ssi state that caps output size, include depth
 * and include count, and SsiExpand seeds and finishes it.
 */
#include "servers/httpparse.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// CR and LF count as blanks, so a word ends at a line end as well as at a space.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string LowerCase(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), Lower);
    return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// %XX at s[i]: the byte, or -1.
int PercentByte(std::string_view s, size_t i) {
    // Two characters must follow the '%'. For "%4" at the end of the text this gives -1, and so
    // does any non-hex digit.
    if (i + 2 >= s.size()) return -1;
    int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

struct MethodRow {
    const char* prefix;
    HttpMethod method;
};
const MethodRow kMethods[] = {{"GET /", HTTP_GET}, {"HEAD /", HTTP_HEAD}, {"POST /", HTTP_POST}};

// The name after the method's "/", at most kHttpNameMax characters; *cut
// tells that it was longer.
std::string ResourceName(std::string_view rest, bool* cut) {
    *cut = false;
    // A bare "/" names "index.html".
    if (rest.empty() || Blank(rest[0])) return "index.html";
    size_t lineEnd = 0;
    while (lineEnd < rest.size() && !Blank(rest[lineEnd])) ++lineEnd;
    std::string_view word = rest.substr(0, lineEnd);
    // Only a "?version-id=" query is cut off. Other queries stay in the name, which is how
    // "OXEL?…" reaches the REST check.
    size_t vid = word.find("?version-id=");
    if (vid != std::string_view::npos) word = word.substr(0, vid);
    else if (word[0] == '/' || word[0] == '\\') word.remove_prefix(1);
    *cut = word.size() > kHttpNameMax;
    return std::string(word.substr(0, kHttpNameMax));
}

struct TypeRow {
    const char* ext;
    size_t compare;   // characters compared; 0 = the whole extension
    const char* line;
};
// First match wins. The last five rows serve the web console's scripts and styles.
const TypeRow kTypes[] = {
    {"htm", 3, "Content-Type: text/html\r\n"},
    {"png", 0, "Content-Type: image/png\r\n"},
    {"ppt", 3, "Content-Type: application/vnd.ms-powerpoint\r\n"},
    {"jp", 2, "Content-Type: image/jpeg\r\n"},
    {"wmv", 0, "Content-Type: video/x-ms-wmv\r\n"},
    {"ico", 0, "Content-Type: image/gif\r\n"},
    {"bmp", 0, "Content-Type: image/gif\r\n"},
    {"gif", 0, "Content-Type: image/gif\r\n"},
    {"zip", 0, "Content-Type: application/zip\r\n"},
    {"pdf", 0, "Content-Type: application/pdf\r\n"},
    {"mp4", 0, "Content-Type: video/mp4\r\n"},
    {"class", 0, "Content-Type: application/octet-stream\r\n"},
    {"js", 0, "Content-Type: text/javascript\r\n"},
    {"css", 0, "Content-Type: text/css\r\n"},
    {"json", 0, "Content-Type: application/json\r\n"},
    {"txt", 0, "Content-Type: text/plain\r\n"},
    {"svg", 0, "Content-Type: image/svg+xml\r\n"},
};

// The host part of "name", "name:port" or "[v6]:port", lower case; *port
// gets the port (0 when none or not a number).
std::string HostPart(std::string_view hostPort, unsigned* port) {
    *port = 0;
    // For "Example.COM:8080" this gives "example.com" and 8080. For "[::1]:80" it gives "[::1]"
    // with brackets kept and 80. A bad port or a missing "]" gives "", which IsLocal rejects.
    size_t colon = std::string_view::npos;
    std::string_view host = hostPort;
    if (StartsWith(hostPort, "[")) {
        size_t close = hostPort.find(']');
        if (close == std::string_view::npos) return "";
        host = hostPort.substr(0, close + 1);
        if (close + 1 < hostPort.size() && hostPort[close + 1] == ':') colon = close + 1;
    } else {
        colon = hostPort.rfind(':');
        if (colon != std::string_view::npos) host = hostPort.substr(0, colon);
    }
    if (colon != std::string_view::npos) {
        unsigned p = 0;
        std::string_view digits = hostPort.substr(colon + 1);
        for (char c : digits) {
            // The check runs before each digit is added, so p cannot wrap. A sixth digit after a
            // value over 65535 returns "".
            if (c < '0' || c > '9' || p > 65535) return "";
            p = p * 10 + static_cast<unsigned>(c - '0');
        }
        *port = p;
    }
    return LowerCase(host);
}

// Every value of a header that may be repeated, in order.
std::vector<std::string> AllHeaders(std::string_view request, std::string_view name) {
    std::vector<std::string> out;
    // The scan starts after the request line, so that line is never read as a header. It stops at
    // the empty line ending the headers, or at the text's end.
    size_t line = request.find("\r\n");
    while (line != std::string_view::npos) {
        line += 2;
        size_t end = request.find("\r\n", line);
        std::string_view l = request.substr(line, end == std::string_view::npos ? std::string_view::npos : end - line);
        if (l.empty()) break;
        size_t colon = l.find(':');
        // Names compare without regard to case but are not trimmed, so "Host :" does not match
        // "Host".
        if (colon != std::string_view::npos && EqualNoCase(l.substr(0, colon), name)) {
            std::string_view v = l.substr(colon + 1);
            while (!v.empty() && Blank(v.front())) v.remove_prefix(1);
            while (!v.empty() && Blank(v.back())) v.remove_suffix(1);
            out.emplace_back(v);
        }
        line = end;
    }
    return out;
}

// An empty host, from a malformed value, is never local.
bool IsLocal(const std::string& host, const std::vector<std::string>& localNames) {
    return !host.empty() && std::find(localNames.begin(), localNames.end(), host) != localNames.end();
}

// ---- server-side includes ----

struct Ssi {
    // A reference: the SsiSource must outlive the expansion.
    const SsiSource& src;
    std::vector<std::string> stack;   // files being included, to stop cycles
    std::string out;
    // Counts every include attempt that passes the name and loop checks across the whole page, not
    // per level.
    int includes = 0;
    bool full = false;      // the page reached kSsiOutputMax
    bool stopped = false;   // src.stop said so
};

size_t Room(const Ssi& s) { return s.out.size() < kSsiOutputMax ? kSsiOutputMax - s.out.size() : 0; }

// Every byte of a page goes through here, so nothing grows past the limit.
void Put(Ssi& s, std::string_view text) {
    if (s.full) return;
    size_t room = Room(s);
    s.out.append(text.substr(0, room));
    // A truncated append sets full. Done then reports it and expansion stops everywhere.
    if (text.size() > room) s.full = true;
}

bool Done(Ssi& s) {
    // The stop callback is asked on each Done call until it says yes. From then on stopped stays
    // set.
    if (!s.stopped && s.src.stop && s.src.stop()) s.stopped = true;
    return s.full || s.stopped;
}

void Expand(Ssi& s, std::string_view text);

// "${NAME}" / "${NAME:default}" replaced; "$x" copied.
void Substitute(Ssi& s, std::string_view text, SsiValueKind kind) {
    // i sits on each '$' in turn. For example, "${HOST:none}" with no value puts "none", "${X}"
    // with no value puts "X", and "$x" is copied as is.
    for (size_t i = 0; i < text.size() && !s.full; ++i) {
        if (text[i] != '$') {
            size_t next = text.find('$', i);
            Put(s, text.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
            if (next == std::string_view::npos) break;
            i = next;
        }
        size_t close = text.find('}', i);
        if (i + 1 < text.size() && text[i + 1] == '{' && close != std::string_view::npos) {
            std::string_view inner = text.substr(i + 2, close - i - 2);
            size_t colon = inner.find(':');
            std::string name(inner.substr(0, colon));
            std::string value = s.src.value ? s.src.value(kind, name) : "";
            // An empty value counts as missing, so the default after ':' is used, or else the name
            // itself.
            if (value.empty()) value = colon == std::string_view::npos ? name : std::string(inner.substr(colon + 1));
            Put(s, value);
            i = close;
            continue;
        }
        // substr clamps, so a lone '$' at the end copies one character.
        Put(s, text.substr(i, 2));
        if (i + 1 < text.size()) ++i;
    }
}

void Include(Ssi& s, const std::string& name) {
    // The name is checked by HttpSafeName, so absolute names and "." or ".." segments are refused.
    std::optional<std::string> safe = HttpSafeName(name);
    if (!safe) {
        Put(s, "[include refused: " + name + "]");
        return;
    }
    // Depth and cycles are checked on the decoded name. The stack also holds the top page's name,
    // so a page cannot include itself.
    if (static_cast<int>(s.stack.size()) >= kSsiDepthMax ||
        std::find(s.stack.begin(), s.stack.end(), *safe) != s.stack.end()) {
        Put(s, "[include loop: " + name + "]");
        return;
    }
    if (++s.includes > kSsiIncludesMax) {
        Put(s, "[include limit: " + name + "]");
        return;
    }
    bool tooLarge = false;
    // readFile gets the remaining room. A body larger than that marks the page full without adding
    // anything.
    std::optional<std::string> body = s.src.readFile ? s.src.readFile(*safe, Room(s), &tooLarge) : std::nullopt;
    if (tooLarge) {
        s.full = true;
        return;
    }
    if (!body) {
        Put(s, "[include not found: " + name + "]");
        return;
    }
    // The name stays on the stack only while its own body is expanded, so the same file may be
    // included again side by side.
    s.stack.push_back(*safe);
    Expand(s, *body);
    s.stack.pop_back();
}

// "include virtual=" followed by blanks and "name" ending right before "-->".
std::optional<std::string> QuotedName(std::string_view arg) {
    // The whole argument must be one quoted name. `virtual="a.html"-->` works, but a blank before
    // "-->" leaves a trailing blank and refuses it.
    size_t i = 0;
    while (i < arg.size() && (arg[i] == ' ' || arg[i] == '\t')) ++i;
    arg.remove_prefix(i);
    if (arg.size() < 2 || arg.front() != '"' || arg.back() != '"') return std::nullopt;
    std::string_view name = arg.substr(1, arg.size() - 2);
    if (name.find('"') != std::string_view::npos) return std::nullopt;
    return std::string(name);
}

void Expand(Ssi& s, std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && !Done(s)) {
        size_t open = text.find("<!--#", pos);
        // Without a directive, or without its "-->", the loop ends and the tail step below copies
        // the rest unchanged.
        size_t close = open == std::string_view::npos ? open : text.find("-->", open + 5);
        if (close == std::string_view::npos) break;
        Put(s, text.substr(pos, open - pos));
        std::string_view body = text.substr(open + 5, close - open - 5);
        // A prefix test: any directive starting with "title" puts the title.
        if (StartsWith(body, "title")) {
            if (s.src.title) Put(s, s.src.title());
        } else if (StartsWith(body, "include virtual=")) {
            std::optional<std::string> name = QuotedName(body.substr(16));
            if (!name) {
                // Not quoted as it must be: the directive shows literally.
                Put(s, "<");
                // Resuming one byte later copies the rest of the directive as plain text.
                pos = open + 1;
                continue;
            }
            Include(s, *name);
        } else if (StartsWith(body, "echo:")) {
            Substitute(s, body.substr(5), SSI_ECHO);
        } else if (StartsWith(body, "flbl")) {
            Substitute(s, body.substr(4), SSI_FLBL);
        } else if (StartsWith(body, "blbl")) {
            Substitute(s, body.substr(4), SSI_BLBL);
        } else {
            // An unknown directive ends expansion of this text. The tail copy below keeps it and
            // everything after it verbatim.
            pos = open;
            break;
        }
        pos = close + 3;
    }
    // After a stop the tail is dropped. When full, Put ignores it.
    if (pos < text.size() && !s.stopped) Put(s, text.substr(pos));
}

}  // namespace

const char* HttpMethodName(HttpMethod m) {
    static const char* const kNames[] = {"???", "GET", "HEAD", "POST"};
    // The enum value indexes this table directly.
    return kNames[m];
}

std::optional<std::string> HttpHeader(std::string_view request, std::string_view name) {
    std::vector<std::string> all = AllHeaders(request, name);
    if (all.empty()) return std::nullopt;
    return all.front();
}

HttpRequest HttpParseRequest(std::string_view request) {
    HttpRequest r;
    // A plain, case-sensitive search anywhere in the request.
    r.keepAlive = request.find("Connection: keep-alive") != std::string_view::npos;
    // The first "HTTP/" anywhere in the request is taken, up to a blank or kHttpVersionMax
    // characters.
    size_t v = request.find("HTTP/");
    if (v != std::string_view::npos) {
        size_t e = v;
        while (e < request.size() && !Blank(request[e]) && e - v < kHttpVersionMax) ++e;
        r.versionText = std::string(request.substr(v, e - v));
    }
    // Any version text other than "HTTP/0.9" sets version 2 and a reply version of "HTTP/1.1".
    // Without a version the defaults stay.
    if (v != std::string_view::npos && r.versionText != "HTTP/0.9") {
        r.version = 2;
        r.replyVersion = "HTTP/1.1";
    }
    for (const MethodRow& m : kMethods) {
        if (!StartsWith(request, m.prefix)) continue;
        r.method = m.method;
        r.name = ResourceName(request.substr(std::strlen(m.prefix)), &r.nameCut);
        // Names starting with "OXEL?" are marked as REST requests for HttpParseRest.
        r.rest = StartsWith(r.name, "OXEL?");
        break;
    }
    return r;
}

std::optional<std::string> HttpSafeName(std::string_view name) {
    // The query is cut before decoding, so an encoded "%3F" stays in the name.
    name = name.substr(0, name.find('?'));
    std::string decoded;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '%') {
            decoded += name[i];
            continue;
        }
        int b = PercentByte(name, i);
        if (b < 0) return std::nullopt;
        decoded += static_cast<char>(b);
        i += 2;
    }
    // For example, "a%2Fb" decodes to "a/b" and passes, while "..%2Fx" decodes to "../x" and is
    // refused. An empty name becomes "index.html".
    if (decoded.empty()) return "index.html";
    if (decoded[0] == '/' || decoded.find('\0') != std::string::npos || decoded.find('\\') != std::string::npos)
        return std::nullopt;
    size_t start = 0;
    // The "<=" also checks an empty last segment, so "a/" is refused, and "a//b" is refused too.
    while (start <= decoded.size()) {
        size_t slash = decoded.find('/', start);
        std::string_view seg = std::string_view(decoded).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return decoded;
}

// *why is 0 for a match, 1 for no extension and 2 for an unknown one. For example, "dir.v2/file"
// gives 1 because the last slash follows the dot.
std::string HttpContentType(std::string_view name, int* why) {
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot)) {
        *why = 1;
        return "";
    }
    std::string ext = LowerCase(name.substr(dot + 1));
    for (const TypeRow& t : kTypes) {
        // Prefix rows need at least that many characters: "HTML" lowers to "html" and matches
        // "htm", and "jpeg" matches "jp".
        bool match = t.compare ? ext.compare(0, t.compare, t.ext) == 0 && ext.size() >= t.compare : ext == t.ext;
        if (match) {
            *why = 0;
            return t.line;
        }
    }
    *why = 2;
    return "";
}

bool HttpIsPage(std::string_view name) {
    std::string_view base = name.substr(name.rfind('/') + 1);   // npos + 1 is 0: no directory
    size_t dot = base.rfind('.');
    // Case-sensitive and exact, so "x.htm" and "x.HTML" are not pages.
    return dot != std::string_view::npos && base.substr(dot + 1) == "html";
}

std::string RestDecodeValue(std::string_view raw, bool* cut) {
    std::string out;
    size_t i = 0;
    // "+" becomes a space and a valid %XX becomes its byte, while a bad '%' stays. Newline, quote
    // and backslash are escaped with a backslash, so the value can sit in a single-quoted string.
    for (; i < raw.size() && out.size() < kRestValueMax; ++i) {
        int c = static_cast<unsigned char>(raw[i]);
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            int b = PercentByte(raw, i);
            if (b >= 0) {
                c = b;
                i += 2;
            }
        }
        if (c == '\n') out += "\\n";
        else if (c == '\'') out += "\\'";
        else if (c == '\\') out += "\\\\";
        else out += static_cast<char>(c);
    }
    // An escape can push out one byte past the limit before the loop ends. That case, and unread
    // input, both count as cut.
    if (cut) *cut = i < raw.size() || out.size() > kRestValueMax;
    if (out.size() > kRestValueMax) out.resize(kRestValueMax);
    return out;
}

// The first pair in query order whose key exactly matches one of the three names wins. A key
// without '=' gives an empty value, and no match gives the default request.
RestRequest HttpParseRest(std::string_view query) {
    static const struct {
        const char* name;
        RestKind kind;
    } kNames[] = {{"SCRCMD", REST_SCRCMD}, {"BUTTON", REST_BUTTON}, {"FKEY", REST_FKEY}};
    size_t start = 0;
    while (start <= query.size()) {
        size_t amp = query.find('&', start);
        std::string_view pair = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        for (const auto& n : kNames) {
            if (key != n.name) continue;
            RestRequest r{n.kind, {}, false};
            if (eq != std::string_view::npos) r.value = RestDecodeValue(pair.substr(eq + 1), &r.tooLong);
            return r;
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return {};
}

std::string Base64Encode(const void* data, size_t len) {
    // 4 characters per 3 input bytes, rounded up, plus room for the terminator EVP_EncodeBlock
    // writes. For example, 5 bytes give 8 characters plus 1, and the resize drops the terminator.
    std::string out(4 * ((len + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), static_cast<const unsigned char*>(data),
                            static_cast<int>(len));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text, size_t maxOut) {
    // The input must be whole quartets and cannot decode to more than maxOut + 2 bytes. With 64
    // that allows up to 88 characters (66 bytes).
    if (text.size() % 4 != 0 || text.size() / 4 * 3 > maxOut + 2) return std::nullopt;
    size_t pad = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool alpha = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
        // '=' may appear only in the last two positions, and nothing may follow it.
        if (c == '=' && i + 2 >= text.size()) ++pad;
        else if (!alpha || pad) return std::nullopt;
    }
    std::string out(text.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0 || static_cast<size_t>(n) < pad) return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes in its result, so the pad count is taken off.
    out.resize(static_cast<size_t>(n) - pad);
    if (out.size() > maxOut) return std::nullopt;
    return out;
}

bool HttpAuthApproved(std::string_view request, const std::string& user, const std::string& pswd,
                      std::string* token) {
    // The token is cleared first and then set whenever one is present, even if the credentials
    // later fail.
    token->clear();
    std::optional<std::string> value = HttpHeader(request, "Authorization");
    if (!value) return false;
    std::string_view v = *value;
    size_t scheme = v.find_first_of(" \t");
    if (scheme == std::string_view::npos) return false;
    // The scheme word is skipped without checking what it says.
    v.remove_prefix(scheme);
    while (!v.empty() && Blank(v.front())) v.remove_prefix(1);
    *token = std::string(v.substr(0, v.find_first_of(" \t")));
    std::optional<std::string> plain = Base64Decode(*token, 64);
    if (!plain) return false;
    size_t colon = plain->find(':');
    if (colon == std::string::npos) return false;
    // An empty configured user or password leaves that part unchecked.
    if (!user.empty() && plain->substr(0, colon) != user) return false;
    if (!pswd.empty() && plain->substr(colon + 1) != pswd) return false;
    return true;
}

HttpBodyFrame HttpBodyLength(std::string_view request, size_t* length) {
    *length = 0;
    // Any Transfer-Encoding header makes the framing unknown, whatever Content-Length says.
    if (!AllHeaders(request, "Transfer-Encoding").empty()) return BODY_UNKNOWN;
    std::vector<std::string> values = AllHeaders(request, "Content-Length");
    if (values.empty()) return BODY_NONE;
    for (const std::string& v : values) {
        size_t n = 0;
        // At most 9 digits, so n stays below 10^9 and cannot overflow.
        if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos) return BODY_UNKNOWN;
        for (char c : v) n = n * 10 + static_cast<size_t>(c - '0');
        // Repeated Content-Length values must all agree, or the framing is unknown.
        if (&v != &values.front() && n != *length) return BODY_UNKNOWN;
        *length = n;
    }
    return *length > kHttpBodyMax ? BODY_UNKNOWN : BODY_LENGTH;
}

const char* HttpSiteRefusal(std::string_view request, uint16_t httpPort,
                            const std::vector<std::string>& localNames, bool remoteControl) {
    unsigned port = 0;
    // The Host header is checked only when present, and its port is ignored.
    if (std::optional<std::string> host = HttpHeader(request, "Host"))
        if (!IsLocal(HostPart(*host, &port), localNames)) return "Host is not this machine";
    bool ownOrigin = false;
    if (std::optional<std::string> origin = HttpHeader(request, "Origin")) {
        std::string o = LowerCase(*origin);
        if (!StartsWith(o, "http://")) return "foreign Origin";
        std::string host = HostPart(std::string_view(o).substr(7), &port);
        if (port == 0 && o.find(':', 7) == std::string::npos) port = 80;
        if (!IsLocal(host, localNames) || port != httpPort) return "foreign Origin";
        ownOrigin = true;
    }
    std::optional<std::string> site = HttpHeader(request, "Sec-Fetch-Site");
    // Without Sec-Fetch-Site, nothing more is checked.
    if (!site) return nullptr;
    if (EqualNoCase(*site, "cross-site")) return "cross-site request";
    // "same-site" is also a page on another port of this machine; only this
    // server's own pages (same-origin, or their Origin) may drive the console.
    if (remoteControl && !ownOrigin && !EqualNoCase(*site, "none") && !EqualNoCase(*site, "same-origin"))
        return "request from another site";
    return nullptr;
}

std::string SsiExpand(std::string_view text, const SsiSource& src, const std::string& name) {
    Ssi s{src, {}, {}};
    // The top page is pushed so an include of its own name is caught as a loop.
    if (!name.empty()) s.stack.push_back(name);
    Expand(s, text);
    // The marker is appended after the limit, so the result can exceed kSsiOutputMax by its
    // length.
    if (s.full) s.out += "[page too large]";
    return s.out;
}
