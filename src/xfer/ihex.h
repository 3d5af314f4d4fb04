// Intel HEX images for the AVR loader: a pure reader into contiguous blocks,
// and the page plan a boot loader is fed from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr int kIhexMaxBlocks = 8;
constexpr size_t kIhexLineMax = 2048;

struct IhexBlock {
    uint16_t start = 0;
    std::vector<uint8_t> data;   // at most 65536 bytes: nothing lies past 0xFFFF
};

// Reads a whole HEX text. Data records (type 0) join the first block they
// continue, else start a new one (at most 8); type 1 ends the image. The
// whole file is refused, before anything reaches a board, for a line that is
// not a record, a wrong checksum, data past 0xFFFF, any other record type or
// a missing end record. out receives the listing (verbosity 1: blocks, 2:
// every record too) and, on refusal, the reason. 1 parsed, 0 refused.
int IhexParse(std::string_view text, int verbosity, std::vector<IhexBlock>& blocks, std::string& out);

// One page write: its byte address and bytes.
struct AvrPage {
    uint16_t addr = 0;
    std::vector<uint8_t> bytes;
};

// The pages for a page size (a power of two): each starts on a page
// boundary, since the boot loader erases the whole page it writes; blocks
// that share a page are merged, with 0xFF in the gaps (erased flash). A page
// ends at its last image byte, so the last page of a block may be shorter.
std::vector<AvrPage> IhexPages(const std::vector<IhexBlock>& blocks, int pageSize);
