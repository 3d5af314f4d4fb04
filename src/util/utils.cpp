/*
 * Small shared helpers with no state of their own: escape expansion for text to send, strict and
 * loose integer parsing, CRC-32 through zlib, MD5 through OpenSSL EVP, and file helpers. The file
 * checksums and ReadRegularFile all open through OpenRegularFile, which refuses anything but a
 * regular file before a byte is read. The string form of ExpandEscapes sizes its buffer on the
 * fact that no escape yields more bytes than it consumes.
 */
#include "util/utils.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

// One escape at in[i] (which is a backslash); returns bytes consumed and sets out.
size_t OneEscape(const char* in, size_t i, size_t len, std::string& out) {
    // A backslash as the last input byte has nothing to escape and is kept as itself.
    if (i + 1 >= len) { out = "\\"; return 1; }
    switch (in[i + 1]) {
    case 'b': out = "\b"; return 2;
    case 'n': out = "\n"; return 2;
    case 'r': out = "\r"; return 2;
    case 't': out = "\t"; return 2;
    case '\\': out = "\\"; return 2;
    // \x needs exactly two hex digits after it: "\x4a" yields the byte 4*16+10 = 74 and consumes
    // 4. With fewer digits the case falls through to the lone backslash below.
    case 'x':
        if (i + 3 < len && HexDigit(in[i + 2]) >= 0 && HexDigit(in[i + 3]) >= 0) {
            out = std::string(1, static_cast<char>(HexDigit(in[i + 2]) * 16 + HexDigit(in[i + 3])));
            return 4;
        }
        break;
    }
    // Unknown escape: only the backslash is consumed, so the next byte is copied as ordinary text
    // on the next pass; "\q" stays "\q".
    out = "\\";
    return 1;
}

}  // namespace

int ExpandEscapes(const char* in, size_t inLen, char* out, size_t outCap) {
    size_t o = 0;
    std::string piece;
    for (size_t i = 0; i < inLen;) {
        size_t used = 1;
        if (in[i] == '\\') used = OneEscape(in, i, inLen, piece);
        else piece.assign(1, in[i]);
        // The check comes before the copy, so on -1 the output holds only the pieces that fitted
        // and nothing past outCap.
        if (o + piece.size() > outCap) return -1;
        std::memcpy(out + o, piece.data(), piece.size());
        o += piece.size();
        i += used;
    }
    return static_cast<int>(o);
}

std::string ExpandEscapes(const std::string& in) {
    // Each escape yields at most as many bytes as it consumes (2 to 1, 4 to 1, 1 to 1), so inLen +
    // 1 bytes always suffice; n < 0 would give an empty string.
    std::vector<char> buf(in.size() + 1);
    int n = ExpandEscapes(in.data(), in.size(), buf.data(), buf.size());
    return std::string(buf.data(), n < 0 ? 0 : n);
}

std::optional<uint32_t> ParseUnsigned(const char* text, bool strict) {
    if (!text) return std::nullopt;
    while (*text == ' ' || *text == '\t') text++;
    // A minus sign is refused here because strtoull would otherwise accept it and negate the
    // value.
    if (*text == '-' || *text == 0) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    // end == text means no digits were taken; ERANGE means the value overflowed unsigned long
    // long.
    if (end == text || errno == ERANGE) return std::nullopt;
    if (strict) {
        while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') end++;
        if (*end) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

std::optional<int32_t> ParseSigned(const char* text, bool strict) {
    if (!text) return std::nullopt;
    while (*text == ' ' || *text == '\t') text++;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 0);
    if (end == text || errno == ERANGE) return std::nullopt;
    if (strict) {
        while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') end++;
        if (*end) return std::nullopt;
    }
    return static_cast<int32_t>(v);
}

// The loose forms map every failure, including null text, to 0, and accept trailing text after the
// digits.
uint32_t ParseUnsignedLoose(const char* text) { return ParseUnsigned(text, false).value_or(0); }
int32_t ParseSignedLoose(const char* text) { return ParseSigned(text, false).value_or(0); }

uint32_t Crc32(const void* data, size_t len, uint32_t crc) {
    const auto* p = static_cast<const Bytef*>(data);
    while (len > 0) {
        // zlib's crc32 takes a uInt length, so longer buffers go in 1 GiB pieces, each continuing
        // from the previous crc; a 3 GiB buffer takes three calls.
        uInt chunk = len > 0x40000000u ? 0x40000000u : static_cast<uInt>(len);
        crc = static_cast<uint32_t>(crc32(crc, p, chunk));
        p += chunk;
        len -= chunk;
    }
    return crc;
}

int OpenRegularFile(const std::string& path, struct stat* st) {
    // O_NONBLOCK keeps open itself from waiting, as it would for a named pipe without a writer.
    // The type is then checked on the open descriptor, so what is checked is what gets read.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat own {};
    struct stat& s = st ? *st : own;
    // errno is captured before close, which may change it, and set again afterwards. It is fstat's
    // own error, else EISDIR or EINVAL by file type.
    const int e = fstat(fd, &s) != 0 ? errno : S_ISREG(s.st_mode) ? 0 : S_ISDIR(s.st_mode) ? EISDIR : EINVAL;
    if (e) {
        close(fd);
        errno = e;
        return -1;
    }
    // Reads of the file itself then block as any file's do.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

namespace {
// A checksum reads to the end: only a regular file has one.
FILE* OpenRegularStream(const std::string& path) {
    int fd = OpenRegularFile(path);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "rb");
    if (!f) close(fd);
    return f;
}
}  // namespace

std::optional<uint32_t> Crc32File(const std::string& path) {
    FILE* f = OpenRegularStream(path);
    if (!f) return std::nullopt;
    std::vector<unsigned char> buf(65536);
    uint32_t crc = 0;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) crc = Crc32(buf.data(), n, crc);
    bool bad = std::ferror(f);
    std::fclose(f);
    if (bad) return std::nullopt;
    return crc;
}

namespace {
// Takes ownership of ctx: it finalizes and frees it, so each context must be handed over exactly
// once. Each digest byte becomes two lower-case digits, high half first, so MD5's 16 bytes give 32
// characters.
std::string DigestHex(EVP_MD_CTX* ctx) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < len; i++) {
        s += hex[md[i] >> 4];
        s += hex[md[i] & 15];
    }
    return s;
}
}  // namespace

std::string Md5Hex(const void* data, size_t len) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    EVP_DigestUpdate(ctx, data, len);
    return DigestHex(ctx);
}

std::optional<std::string> Md5FileHex(const std::string& path) {
    FILE* f = OpenRegularStream(path);
    if (!f) return std::nullopt;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    std::vector<unsigned char> buf(65536);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) EVP_DigestUpdate(ctx, buf.data(), n);
    bool bad = std::ferror(f);
    std::fclose(f);
    // The digest is finished even after a read error so that the context is freed on both paths.
    std::string hex = DigestHex(ctx);
    if (bad) return std::nullopt;
    return hex;
}

bool WriteAll(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t w = ::write(fd, p, len);
        // An interrupted write is retried with the same pointer and length; a short write advances
        // past what was taken.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        len -= static_cast<size_t>(w);
    }
    return true;
}

std::string ReadRegularFile(const std::string& path, std::string& out, size_t maxBytes) {
    out.clear();
    struct stat st {};
    int fd = OpenRegularFile(path, &st);
    // OpenRegularFile leaves EISDIR or EINVAL for a wrong file type. Any other errno, including
    // one from fstat, is reported as an open failure.
    if (fd < 0) return errno == EISDIR || errno == EINVAL ? "not a regular file" : "open failed";
    std::string why;
    // The stat size is checked first so an oversized file is refused without reading. The loop
    // below is then skipped because why is no longer empty.
    if (static_cast<uintmax_t>(st.st_size) > maxBytes) why = "file too big";
    char buf[65536];
    while (why.empty()) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = "read failed";
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > maxBytes) why = "file too big";   // it grew meanwhile
    }
    close(fd);
    // Every failure empties out, so callers never see a partial file.
    if (!why.empty()) out.clear();
    return why;
}

std::string TempFileName(const std::string& prefix) {
    const char* dir = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkstemp replaces the six X's and creates the
    // file.
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/" + prefix + "XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    int fd = mkstemp(buf.data());
    if (fd < 0) return {};
    // The file is created and left in place, empty; only the descriptor is closed. A failure
    // returns an empty name.
    close(fd);
    return buf.data();
}

std::string TraceSafe(std::string_view bytes, bool keepLineBreaks) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        // Printable means 0x20 through 0x7E; an ESC byte, 0x1B, comes out as the four characters
        // \x1B.
        if ((b >= 0x20 && b < 0x7F) || (keepLineBreaks && (b == '\r' || b == '\n'))) {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

size_t HttpHeaderEnd(std::string_view text, bool loose) {
    if (!loose) {
        size_t p = text.find("\r\n\r\n");
        return p == std::string_view::npos ? p : p + 4;
    }
    int run = 0;
    for (size_t i = 0; i < text.size(); i++) {
        // In loose mode any mix of CR and LF counts toward the run, and any other byte resets it.
        // For "A\n\n\n\n" the run reaches 4 at index 4, so the result is 5.
        run = text[i] == '\r' || text[i] == '\n' ? run + 1 : 0;
        if (run == 4) return i + 1;
    }
    return std::string_view::npos;
}
