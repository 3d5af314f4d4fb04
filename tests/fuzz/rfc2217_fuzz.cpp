// libFuzzer target for a network serial port's received stream: the telnet
// split into data and commands, the COM-PORT-OPTION answers decoded, and
// the option negotiation answering. The input is fed in two blocks so that
// a state carried between receives is exercised.
#include <cstddef>
#include <cstdint>

#include "backend/rfc2217.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t half = size / 2;
    Rfc2217Parser p;
    Rfc2217Output out;
    Rfc2217Parse(p, data, half, out);
    Rfc2217Parse(p, data + half, size - half, out);
    if (out.data.size() > size) __builtin_trap();
    Rfc2217Negotiation n;
    size_t replies = Rfc2217Start(n).size();
    for (const Rfc2217Event& ev : out.events) {
        if (ev.value.size() > kRfc2217SubMax) __builtin_trap();
        Rfc2217Answer a;
        if (Rfc2217DecodeAnswer(ev, &a) && a.command == CPO_SET_BAUDRATE && ev.value.size() != 4) __builtin_trap();
        if (ev.kind == Rfc2217Event::Negotiation) replies += Rfc2217Negotiate(n, ev.verb, ev.option).size();
    }
    // At most one three-byte answer per negotiation received.
    if (replies > 15 + 3 * out.events.size()) __builtin_trap();
    return 0;
}
