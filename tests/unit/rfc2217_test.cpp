// The COM-PORT-OPTION codec and the network port's URL forms.
#include "backend/rfc2217.h"

#include <gtest/gtest.h>

#include <string>

#include "backend/netserial.h"

namespace {

// Cuts each int to a char, so bytes above 127 can be written as plain numbers.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

// Feeds one parser object in slices of step bytes, the last slice possibly shorter; step 0 means
// one slice of the whole input. The parser persists across calls, so state must carry over when a
// command is split between slices.
Rfc2217Output ParseAll(const std::string& in, size_t step = 0) {
    Rfc2217Parser p;
    Rfc2217Output out;
    const auto* d = reinterpret_cast<const uint8_t*>(in.data());
    if (!step) step = in.size();
    for (size_t at = 0; at < in.size(); at += step) Rfc2217Parse(p, d + at, std::min(step, in.size() - at), out);
    return out;
}

TEST(Rfc2217, CommandsAreBuiltWithTheirValuesEscaped) {
    // The rate is written as four bytes, most significant first: 115200 is 0x0001C200, giving 0,
    // 1, 0xC2, 0.
    EXPECT_EQ(Rfc2217SetBaudRate(115200), B({255, 250, 44, 1, 0, 1, 0xC2, 0, 255, 240}));
    // 0xFF inside the rate is doubled.
    EXPECT_EQ(Rfc2217SetBaudRate(0x0000FFFF), B({255, 250, 44, 1, 0, 0, 255, 255, 255, 255, 255, 240}));
    // A one-byte command gives the command byte, then its single value byte, inside the same
    // framing.
    EXPECT_EQ(Rfc2217SetByte(CPO_SET_CONTROL, CPC_BREAK_ON), B({255, 250, 44, 5, 5, 255, 240}));
    // The length is passed explicitly: 3 bytes in, 4 out.
    EXPECT_EQ(Rfc2217EscapeData("a\xff" "b", 3), "a\xff\xff" "b");
    // Parity codes 0 to 4 map to 1 to 5. Stop codes map 0 to 1, 1 to 3 and 2 to 2. An out-of-range
    // code such as 9 maps to 1 for both.
    struct { int parity, stop; uint8_t wantParity, wantStop; } cases[] = {
        {0, 0, 1, 1}, {1, 1, 2, 3}, {2, 2, 3, 2}, {3, 0, 4, 1}, {4, 0, 5, 1}, {9, 9, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Rfc2217Parity(c.parity), c.wantParity) << c.parity;
        EXPECT_EQ(Rfc2217StopSize(c.stop), c.wantStop) << c.stop;
    }
}

TEST(Rfc2217, StreamSplitsIntoDataAndCommandsAcrossAnyBlockBoundary) {
    // Data with an escaped 0xFF, a negotiation, a rate answer whose value
    // holds an escaped 0xFF, a NOP, more data.
    const std::string in = "ab" + B({255, 255}) + "c" + B({255, 253, 44}) +
                           B({255, 250, 44, 101, 0, 0, 255, 255, 1, 255, 240}) + B({255, 241}) + "d";
    // Steps 1 to 3 cut the stream inside escapes and commands; step 0 parses it whole.
    for (size_t step : {size_t(0), size_t(1), size_t(2), size_t(3)}) {
        Rfc2217Output out = ParseAll(in, step);
        // Only plain bytes reach data, with the doubled 0xFF folded into one.
        EXPECT_EQ(out.data, "ab\xff" "cd") << step;
        // The NOP yields no event, so only the negotiation and the subnegotiation count.
        ASSERT_EQ(out.events.size(), 2u) << step;
        EXPECT_EQ(out.events[0].kind, Rfc2217Event::Negotiation);
        EXPECT_EQ(out.events[0].verb, TN_DO);
        EXPECT_EQ(out.events[0].option, TNO_COMPORT);
        Rfc2217Answer a;
        ASSERT_TRUE(Rfc2217DecodeAnswer(out.events[1], &a));
        EXPECT_EQ(a.command, CPO_SET_BAUDRATE);
        // The value bytes 0, 0, 0xFF (doubled), 1, read most significant first, give 0xFF01.
        EXPECT_EQ(a.value, 0xFF01u);
    }
}

TEST(Rfc2217, AnswersOfTheWrongShapeAreNotTaken) {
    // Each input is a single subnegotiation. A rate answer needs four value bytes and a data-size
    // answer exactly one. A client-side command code, a code past PURGE-DATA, or another option
    // number is refused.
    struct { std::string in; bool ok; uint8_t command; uint32_t value; } cases[] = {
        {B({255, 250, 44, 101, 0, 1, 255, 240}), false, 0, 0},                 // short rate
        {B({255, 250, 44, 102, 8, 255, 240}), true, CPO_SET_DATASIZE, 8},
        {B({255, 250, 44, 102, 8, 1, 255, 240}), false, 0, 0},                 // two bytes
        {B({255, 250, 44, 5, 5, 255, 240}), false, 0, 0},                      // a client command
        {B({255, 250, 44, 113, 1, 255, 240}), false, 0, 0},                    // past PURGE-DATA
        {B({255, 250, 44, 106, 0x10, 255, 240}), true, CPO_NOTIFY_LINESTATE, 0x10},
        {B({255, 250, 24, 1, 255, 240}), false, 0, 0},                         // another option
    };
    for (const auto& c : cases) {
        Rfc2217Output out = ParseAll(c.in);
        // The parser emits an event even for a rejected shape; rejection happens only in decoding.
        ASSERT_EQ(out.events.size(), 1u) << testing::PrintToString(c.in);
        Rfc2217Answer a;
        EXPECT_EQ(Rfc2217DecodeAnswer(out.events[0], &a), c.ok) << testing::PrintToString(c.in);
        if (!c.ok) continue;
        EXPECT_EQ(a.command, c.command);
        EXPECT_EQ(a.value, c.value);
    }
}

TEST(Rfc2217, OverlongSubnegotiationIsDroppedAndTheStreamGoesOn) {
    // The body is four times kRfc2217SubMax. The whole command is dropped without an event, and
    // parsing resumes at the bytes after its end.
    std::string in = B({255, 250, 44, 101});
    in += std::string(kRfc2217SubMax * 4, 'x');
    in += B({255, 240}) + "after";
    Rfc2217Output out = ParseAll(in);
    EXPECT_TRUE(out.events.empty());
    EXPECT_EQ(out.data, "after");
}

TEST(Rfc2217, NegotiationAnswersOnlyChangesOfState) {
    Rfc2217Negotiation n;
    // The opening offers and requests; the steps below answer against the state they set.
    EXPECT_EQ(Rfc2217Start(n), B({255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 251, 44}));
    // A reply is sent only when an option's state changes. A repeat, or the server accepting our
    // own request, gets no answer. An unasked option is refused once, and later turning off an
    // option already off is silent.
    struct { uint8_t verb, option; std::string reply; } steps[] = {
        {TN_DO, TNO_COMPORT, ""},                 // our WILL accepted: nothing more to say
        {TN_DO, TNO_COMPORT, ""},                 // said again: still nothing
        {TN_WILL, TNO_BINARY, ""},                // our DO accepted
        {TN_WILL, 1, B({255, 254, 1})},           // ECHO refused
        {TN_DO, 24, B({255, 252, 24})},           // TERMINAL-TYPE refused
        {TN_DONT, 24, ""},                        // already off
        {TN_DONT, TNO_SGA, ""},                   // asked for, refused: off, no answer
        {TN_DO, TNO_SGA, B({255, 251, 3})},       // asked again later: agreed
        {TN_DONT, TNO_SGA, B({255, 252, 3})},     // and turned off: confirmed once
        {TN_DONT, TNO_SGA, ""},
        {TN_WONT, TNO_BINARY, B({255, 254, 0})},  // the server stops binary: confirmed
    };
    for (const auto& s : steps)
        EXPECT_EQ(Rfc2217Negotiate(n, s.verb, s.option), s.reply) << int(s.verb) << " " << int(s.option);
    // After the server's DO, our side of the COM port option is Yes.
    EXPECT_EQ(n.us[TNO_COMPORT], Rfc2217Negotiation::Yes);
}

TEST(NetSerialUrl, FormsAndFaults) {
    // Only the two schemes are accepted, with a nonempty host and a numeric port from 1 to 65535.
    // A query, a space, user info, another scheme or a device path fails.
    struct { const char* text; bool ok; bool rfc2217; const char* host; uint16_t port; } cases[] = {
        {"rfc2217://lab-pi:4001", true, true, "lab-pi", 4001},
        {"socket://192.168.7.2:7000", true, false, "192.168.7.2", 7000},
        {"rfc2217://h:65535", true, true, "h", 65535},
        {"rfc2217://h:65536", false, false, "", 0},
        {"rfc2217://h:0", false, false, "", 0},
        {"rfc2217://h", false, false, "", 0},
        {"rfc2217://:4001", false, false, "", 0},
        {"rfc2217://h:40x1", false, false, "", 0},
        {"rfc2217://h:4001?logging=debug", false, false, "", 0},
        {"rfc2217://a b:4001", false, false, "", 0},
        {"rfc2217://user@h:4001", false, false, "", 0},
        {"telnet://h:23", false, false, "", 0},
        {"/dev/ttyUSB0", false, false, "", 0},
    };
    for (const auto& c : cases) {
        NetSerialUrl u;
        EXPECT_EQ(NetSerialParseUrl(c.text, &u), c.ok) << c.text;
        // Fields are compared only for accepted text.
        if (!c.ok) continue;
        EXPECT_EQ(u.rfc2217, c.rfc2217) << c.text;
        EXPECT_EQ(u.host, c.host) << c.text;
        EXPECT_EQ(u.port, c.port) << c.text;
    }
    // A known scheme at the start counts even without a port; the same text in the middle of a
    // path does not.
    EXPECT_TRUE(NetSerialIsUrl("socket://x"));
    EXPECT_FALSE(NetSerialIsUrl("/dev/rfc2217://x:1"));
}

}  // namespace
