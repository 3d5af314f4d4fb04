// The Intel HEX reader, the page plan and the addresses the AVR loader sends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/strformat.h"
#include "xfer/avrloader.h"
#include "xfer/ihex.h"

namespace {

// A data record with its checksum: the way a tool writes one.
std::string Rec(int addr, const std::vector<uint8_t>& data, int type = 0) {
    // The record bytes are count, address high, address low, type, then data. The checksum is the
    // negated byte sum, so all bytes total zero mod 256. One byte 0x42 at 0 sums to 0x43, giving
    // BD as in ":0100000042BD".
    std::vector<uint8_t> raw = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(addr >> 8),
                                static_cast<uint8_t>(addr), static_cast<uint8_t>(type)};
    raw.insert(raw.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : raw) sum = static_cast<uint8_t>(sum + b);
    std::string line = ":";
    for (uint8_t b : raw) line += StrFormat("%02X", b);
    return line + StrFormat("%02X", static_cast<uint8_t>(-sum)) + "\r\n";
}

// End-of-file record: type 1, no data, checksum FF.
const std::string kEnd = ":00000001FF\r\n";

// n bytes from addr in 16-byte records.
std::string Records(int addr, int n) {
    std::string text;
    for (int at = 0; at < n; at += 16) {
        std::vector<uint8_t> d;
        // Each data byte is its index truncated to 8 bits.
        for (int i = at; i < n && i < at + 16; i++) d.push_back(static_cast<uint8_t>(i));
        text += Rec(addr + at, d);
    }
    return text;
}

// Expected start address and length of a block or page.
struct Layout {
    int start;
    int len;
};

TEST(Ihex, ParsesOrRefusesWithTheMessage) {
    struct Case {
        const char* what;
        std::string text;
        int ok;
        std::vector<Layout> blocks;
        const char* message;   // must appear in the output
    };
    std::string badSum = Rec(0, {1, 2, 3});
    // Flips the low bit of the last checksum digit, just before CRLF. For {1,2,3} at 0 the
    // checksum is F7, so the 7 becomes 6 and stays valid hex.
    badSum[badSum.size() - 3] ^= 1;
    std::string nine;
    // Nine one-byte records 0x100 apart never touch, so they form nine separate blocks.
    for (int i = 0; i < 9; i++) nine += Rec(i * 0x100, {0xAA});
    // Expected results: blocks join by address, not file order, so a record at 1 extends the block
    // at 0. Address record types 3 and 4, blank lines, lines over 2048, data past 0xFFFF and a
    // missing end record are all refused.
    const std::vector<Case> cases = {
        {"one block", Records(0, 300) + kEnd, 1, {{0, 300}}, ""},
        {"a gap makes two blocks", Rec(0, {1, 2}) + Rec(0x10, {3}) + kEnd, 1, {{0, 2}, {0x10, 1}}, ""},
        {"a record continuing an earlier block joins it", Rec(0, {1}) + Rec(0x40, {2}) + Rec(1, {3}) + kEnd, 1,
         {{0, 2}, {0x40, 1}}, ""},
        {"lines after the end record are not read", Rec(0, {1}) + kEnd + "junk\n", 1, {{0, 1}}, ""},
        {"LF-only lines", ":0100000042BD\n:00000001FF\n", 1, {{0, 1}}, ""},
        {"extended address", Rec(0, {0, 1}, 4) + kEnd, 0, {}, "Unexpected TYPE:  4\r\n"},
        {"start address", Rec(0, {0, 0, 0, 0}, 3) + kEnd, 0, {}, "Unexpected TYPE:  3\r\n"},
        {"wrong checksum", badSum + kEnd, 0, {}, "Line 1: checksum"},
        {"not a record", Rec(0, {1}) + "hello\r\n" + kEnd, 0, {}, "Line 2: not a record\r\nPARSIHEX failed\r\n"},
        {"a blank line", Rec(0, {1}) + "\r\n" + kEnd, 0, {}, "Line 2: not a record\r\nPARSIHEX failed\r\n"},
        {"a blank LF-only line", ":0100000042BD\n\n:00000001FF\n", 0, {}, "Line 2: not a record"},
        {"count disagrees with the length", ":0200000042BC\r\n" + kEnd, 0, {}, "PARSIHEX failed"},
        {"not hex", ":01000000G2BD\r\n" + kEnd, 0, {}, "PARSIHEX failed"},
        {"data past 0xFFFF", Rec(0xFFFF, {1, 2}) + kEnd, 0, {}, "data past 0xFFFF"},
        {"no end record", Rec(0, {1}), 0, {}, "No end record\r\nPARSIHEX failed\r\n"},
        {"empty file", "", 0, {}, "No end record"},
        {"a line too long", ":" + std::string(2100, '0') + "\n" + kEnd, 0, {}, "longer than 2048"},
        {"nine blocks", nine + kEnd, 0, {}, "Too many Chunks\r\n"},
    };
    for (const Case& c : cases) {
        std::vector<IhexBlock> blocks;
        std::string out;
        // Verbosity 0: the output holds only the messages.
        EXPECT_EQ(IhexParse(c.text, 0, blocks, out), c.ok) << c.what << ": " << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
        if (!c.ok) continue;
        ASSERT_EQ(blocks.size(), c.blocks.size()) << c.what;
        for (size_t i = 0; i < blocks.size(); i++) {
            EXPECT_EQ(blocks[i].start, c.blocks[i].start) << c.what;
            EXPECT_EQ(blocks[i].data.size(), static_cast<size_t>(c.blocks[i].len)) << c.what;
        }
    }
}

TEST(Ihex, VerboseListing) {
    std::vector<IhexBlock> blocks;
    std::string out;
    // Verbosity 1 prints only the block summary.
    ASSERT_EQ(IhexParse(Rec(0, {1, 2}) + Rec(0x10, {3}) + kEnd, 1, blocks, out), 1);
    EXPECT_EQ(out, "\r\n2 contiguous blocks...\r\n  Addr 0x0000, Len=2 bytes.\r\n  Addr 0x0010, Len=1 bytes.\r\n");
    out.clear();
    // Verbosity 2 dumps each record first. 01+00+20+00+AB is 0xCC, so the checksum is 0x34.
    ASSERT_EQ(IhexParse(Rec(0x20, {0xAB}) + kEnd, 2, blocks, out), 1);
    EXPECT_EQ(out, "Bytecount=1\r\nAddress=0x0020\r\nType=0\r\nab \r\nChecksum = x34\r\n"
                   "Bytecount=0\r\nAddress=0x0000\r\nType=1\r\nChecksum = xff\r\n"
                   "\r\n1 contiguous block...\r\n  Addr 0x0020, Len=1 bytes.\r\n");
}

TEST(Ihex, PagePlan) {
    struct Case {
        const char* what;
        std::vector<IhexBlock> blocks;
        int pageSize;
        std::vector<Layout> pages;   // byte address, length
    };
    // Pages start at the block start rounded down to the page size, and blocks sharing a page
    // merge. A page ends where the data ends, so 300 bytes leave a last page of 44, and 0x90 +
    // 0x80 ends its second page at 0x110.
    auto block = [](int start, int len) { return IhexBlock{static_cast<uint16_t>(start), std::vector<uint8_t>(len, 0x5A)}; };
    const std::vector<Case> cases = {
        {"300 bytes at page 128", {block(0, 300)}, 128, {{0, 128}, {128, 128}, {256, 44}}},
        {"two blocks, two pages", {block(0, 2), block(0x100, 4)}, 128, {{0, 2}, {0x100, 4}}},
        {"blocks sharing a page merge", {block(0, 2), block(0x10, 4)}, 128, {{0, 0x14}}},
        {"an unaligned block starts on its page", {block(0x90, 0x80)}, 128, {{0x80, 0x80}, {0x100, 0x10}}},
        {"page size 2", {block(1, 3)}, 2, {{0, 2}, {2, 2}}},
        {"top of the space", {block(0xFFF0, 16)}, 256, {{0xFF00, 256}}},
    };
    for (const Case& c : cases) {
        std::vector<AvrPage> pages = IhexPages(c.blocks, c.pageSize);
        ASSERT_EQ(pages.size(), c.pages.size()) << c.what;
        for (size_t i = 0; i < pages.size(); i++) {
            EXPECT_EQ(pages[i].addr, c.pages[i].start) << c.what;
            EXPECT_EQ(pages[i].bytes.size(), static_cast<size_t>(c.pages[i].len)) << c.what;
        }
    }
    // The boot loader takes word addresses, low byte first.
    const std::vector<AvrPage> three = IhexPages({block(0, 300)}, 128);
    // Word address is byte address / 2, low byte first: 0x80 gives 0x40 and 0xFF00 gives 0x7F80.
    const char* const loads[] = {"U\x00\x00 ", "U\x40\x00 ", "U\x80\x00 "};
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(AvrLoadAddressCmd(three[i].addr), std::string(loads[i], 4));
    EXPECT_EQ(AvrLoadAddressCmd(0xFF00), std::string("U\x80\x7f ", 4));
    // Gaps inside a merged page are erased flash; image bytes stay.
    std::vector<AvrPage> merged = IhexPages({block(0, 2), block(0x10, 4)}, 128);
    EXPECT_EQ(merged[0].bytes[1], 0x5A);
    // Bytes between merged blocks are 0xFF.
    EXPECT_EQ(merged[0].bytes[2], 0xFF);
    EXPECT_EQ(merged[0].bytes[0x0F], 0xFF);
    EXPECT_EQ(merged[0].bytes[0x10], 0x5A);
    // The gap before an unaligned block is filled with 0xFF too.
    EXPECT_EQ(IhexPages({block(0x90, 0x80)}, 128)[0].bytes[0x0F], 0xFF);
}

}  // namespace
