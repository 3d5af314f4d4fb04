// libFuzzer target for the YMODEM block 0 parser: whatever a sender puts in
// the block, the name taken is a plain name inside the receiving folder and
// the size is within the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "xfer/xmodem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    YmodemHeader h = YmodemParseBlock0(data, size);
    if (h.end || !h.error.empty()) return 0;
    if (h.name.empty() || h.name == "." || h.name == ".." || h.name.size() > 255) std::abort();
    for (char c : h.name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) std::abort();
    if (h.size < -1 || h.size > (256L << 20)) std::abort();
    return 0;
}
