// libFuzzer target for the target file-system listing: whatever the target
// sends for ".", an accepted listing never names a host file outside the
// backup directory.
// Build (clang):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -Isrc tests/fuzz/yfslist_fuzz.cpp
//     src/xfer/yfslist.cpp -o yfslist_fuzz
#include <cstddef>
#include <cstdint>
#include <string>

#include "xfer/yfslist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    YfsList list = YfsListParse(text);
    if (!list.ok && (list.badLine < 1 || !list.entries.empty())) __builtin_trap();
    for (const YfsEntry& e : list.entries) {
        if (e.local.empty() || e.local == "." || e.local == ".." || e.local.size() > kYfsLineMax) __builtin_trap();
        if (e.local.find('/') != std::string::npos || e.remote.empty() || e.remote[0] == '/') __builtin_trap();
        for (unsigned char c : e.line)
            if (c < 0x20 || c == 0x7f) __builtin_trap();
    }
    std::optional<std::string> dir = YfsBackupDir(text);
    if (dir && dir->empty()) __builtin_trap();
    return 0;
}
