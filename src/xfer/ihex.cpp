/*
 * Reads Intel HEX text into contiguous blocks and turns those blocks into page writes. IhexParse
 * splits the text at LF and strips trailing CRs; ParseRecord decodes each line's hex pairs,
 * RecordSum checks the checksum, and AddData files each data record. Every refusal except a bad
 * record type goes through Refuse, which adds the reason and a closing failure line to out.
 * IhexPages lays the blocks onto a 64 KiB map, then cuts that map into pages.
 */
#include "xfer/ihex.h"

#include <optional>

#include "util/strformat.h"
#include "util/utils.h"

namespace {

// One record's fields; raw holds every byte after the colon.
struct Record {
    int count = 0, addr = 0, type = 0, checksum = 0;
    std::vector<uint8_t> raw;
};

// The line (CR and LF already cut) as a record; nullopt when it is not one.
std::optional<Record> ParseRecord(std::string_view line) {
    // Fewer than 11 characters cannot hold the colon and five bytes (count, two address bytes,
    // type, checksum); ":00000001FF" is exactly 11. An odd digit count cannot make whole bytes.
    if (line.size() < 11 || line[0] != ':' || (line.size() - 1) % 2 != 0) return std::nullopt;
    Record r;
    for (size_t i = 1; i < line.size(); i += 2) {
        int hi = HexDigit(line[i]), lo = HexDigit(line[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        r.raw.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    r.count = r.raw[0];
    // raw holds the data plus 5 bytes, so ":00000001FF" decodes to 5 bytes with count 0.
    if (r.raw.size() != static_cast<size_t>(r.count) + 5) return std::nullopt;
    r.addr = r.raw[1] << 8 | r.raw[2];
    r.type = r.raw[3];
    r.checksum = r.raw.back();
    return r;
}

uint8_t RecordSum(const Record& r) {
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < r.raw.size(); i++) sum = static_cast<uint8_t>(sum + r.raw[i]);
    // Adds every byte except the checksum modulo 256 and negates the sum; for ":00000001FF" the
    // sum is 0x01 and the negation is 0xFF, which matches.
    return static_cast<uint8_t>(-sum);
}

void EchoRecord(const Record& r, std::string& out) {
    out += StrFormat("Bytecount=%d\r\n", r.count);
    out += StrFormat("Address=0x%04x\r\n", r.addr);
    out += StrFormat("Type=%d\r\n", r.type);
    for (int i = 0; i < r.count; i++) out += StrFormat("%02x ", r.raw[4 + i]);
    if (r.count) out += "\r\n";
    out += StrFormat("Checksum = x%02x\r\n", r.checksum);
}

// Appends a data record to the block it continues or a free slot.
bool AddData(std::vector<IhexBlock>& blocks, const Record& r) {
    // Data starts after the count, the two address bytes and the type, at raw[4].
    auto first = r.raw.begin() + 4, last = first + r.count;
    for (IhexBlock& b : blocks)
        if (b.start + b.data.size() == static_cast<size_t>(r.addr)) {
            b.data.insert(b.data.end(), first, last);
            return true;
        }
    if (blocks.size() >= kIhexMaxBlocks) return false;
    blocks.push_back({static_cast<uint16_t>(r.addr), std::vector<uint8_t>(first, last)});
    return true;
}

int Refuse(std::string& out, const std::string& why) {
    out += why;
    out += "PARSIHEX failed\r\n";
    return 0;
}

void ListBlocks(const std::vector<IhexBlock>& blocks, std::string& out) {
    out += StrFormat("\r\n%d contiguous block%s...\r\n", static_cast<int>(blocks.size()), blocks.size() > 1 ? "s" : "");
    for (const IhexBlock& b : blocks)
        out += StrFormat("  Addr 0x%04x, Len=%d bytes.\r\n", b.start, static_cast<int>(b.data.size()));
}

}  // namespace

int IhexParse(std::string_view text, int verbosity, std::vector<IhexBlock>& blocks, std::string& out) {
    blocks.clear();
    int lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        lineNo++;
        // The length is checked before the CRs are cut, so CRs count toward the limit.
        if (line.size() > kIhexLineMax) return Refuse(out, StrFormat("Line %d: longer than %d characters\r\n", lineNo, static_cast<int>(kIhexLineMax)));
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // A blank line is no record either: every line up to the end record
        // begins with ':'.
        std::optional<Record> r = ParseRecord(line);
        if (!r) return Refuse(out, StrFormat("Line %d: not a record\r\n", lineNo));
        if (verbosity >= 2) EchoRecord(*r, out);
        // Checked before the type, so even the end record needs a valid checksum.
        if (uint8_t want = RecordSum(*r); want != r->checksum)
            return Refuse(out, StrFormat("Line %d: checksum x%02x, expected x%02x\r\n", lineNo, r->checksum, want));
        // Returns at once, so nothing after the end record is read.
        if (r->type == 1) {
            if (verbosity >= 1) ListBlocks(blocks, out);
            return 1;
        }
        if (r->type != 0) {
            out += StrFormat("Unexpected TYPE:  %d\r\n", r->type);
            return 0;
        }
        // addr 0xFFF0 with count 16 ends at 0x10000 and passes; count 17 is refused.
        if (r->addr + r->count > 0x10000) return Refuse(out, StrFormat("Line %d: data past 0xFFFF\r\n", lineNo));
        // Empty data records add nothing and use no block slot.
        if (r->count && !AddData(blocks, *r)) {
            out += "Too many Chunks\r\n";
            return 0;
        }
    }
    // Also reached for empty text.
    return Refuse(out, "No end record\r\n");
}

std::vector<AvrPage> IhexPages(const std::vector<IhexBlock>& blocks, int pageSize) {
    // The whole 64 KiB space with a mark for every byte the image holds;
    // later records win where they overlap.
    std::vector<int16_t> flash(0x10000, -1);
    for (const IhexBlock& b : blocks)
        for (size_t i = 0; i < b.data.size() && b.start + i < flash.size(); i++) flash[b.start + i] = b.data[i];
    std::vector<AvrPage> pages;
    const size_t size = static_cast<size_t>(pageSize);
    for (size_t base = 0; base < flash.size(); base += size) {
        size_t used = 0;
        for (size_t i = 0; i < size; i++)
            if (flash[base + i] >= 0) used = i + 1;
        // Pages without any image byte produce no write.
        if (!used) continue;
        AvrPage page{static_cast<uint16_t>(base), {}};
        for (size_t i = 0; i < used; i++)
            page.bytes.push_back(flash[base + i] >= 0 ? static_cast<uint8_t>(flash[base + i]) : 0xFF);
        pages.push_back(std::move(page));
    }
    return pages;
}
