// libFuzzer target for the telnet client's option handler. The first byte
// picks IAC interpretation and line mode; the rest is split into two blocks
// so a state carried between receives is exercised.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>

#include "backend/telnetc.h"

namespace {

// Only a change of state is answered: an option is never agreed to twice
// without being switched off in between, on either side.
void CheckAnswers(const std::string& r) {
    std::bitset<256> willSent, doSent;
    for (size_t i = 0; i < r.size();) {
        if (static_cast<uint8_t>(r[i]) != 0xFF || i + 2 >= r.size()) __builtin_trap();
        const uint8_t cmd = static_cast<uint8_t>(r[i + 1]), opt = static_cast<uint8_t>(r[i + 2]);
        if (cmd == 0xFA) {   // the terminal-type answer, up to its IAC SE
            size_t end = r.find("\xff\xf0", i);
            if (end == std::string::npos) __builtin_trap();
            i = end + 2;
            continue;
        }
        if (cmd == 0xFB) {
            if (willSent[opt]) __builtin_trap();
            willSent[opt] = true;
        } else if (cmd == 0xFC) {
            willSent[opt] = false;
        } else if (cmd == 0xFD) {
            if (doSent[opt]) __builtin_trap();
            doSent[opt] = true;
        } else if (cmd == 0xFE) {
            doSent[opt] = false;
        } else {
            __builtin_trap();
        }
        i += 3;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool iac = (data[0] & 1) == 0, lineMode = (data[0] & 2) != 0;
    const size_t half = (size - 1) / 2;
    TelnetParser p;
    TelnetOutput out;
    TelnetParse(p, data + 1, half, iac, lineMode, out);
    TelnetParse(p, data + 1 + half, size - 1 - half, iac, lineMode, out);
    // Replies never outgrow what came in: at most one answer per complete request.
    if (out.replies.size() > 3 * size + 16) __builtin_trap();
    CheckAnswers(out.replies);
    return 0;
}
