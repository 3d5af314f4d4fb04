// libFuzzer target for the Intel HEX reader and the page plan built from it.
// Build (clang), from the top of the tree:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc
//     tests/fuzz/ihex_fuzz.cpp src/xfer/ihex.cpp src/util/strformat.cpp src/util/utils.cpp
//     -lcrypto -lz -o ihex_fuzz
// The first input byte picks the verbosity and the page size; the rest is the
// file. A parsed image must stay inside 64 KiB and 8 blocks, and every page
// must start on its boundary and fit in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xfer/ihex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int verbosity = data[0] % 3;
    const int pageSize = 2 << (data[0] >> 2 & 7);   // 2..256
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<IhexBlock> blocks;
    std::string out;
    if (!IhexParse(text, verbosity, blocks, out)) return 0;
    if (blocks.size() > kIhexMaxBlocks) std::abort();
    for (const IhexBlock& b : blocks)
        if (b.start + b.data.size() > 0x10000) std::abort();
    for (const AvrPage& p : IhexPages(blocks, pageSize))
        if (p.addr % pageSize || p.bytes.empty() || p.bytes.size() > static_cast<size_t>(pageSize)) std::abort();
    return 0;
}
