// The telnet COM-PORT-OPTION (option 44) as a network serial port speaks it:
// building the client's subnegotiations, splitting a received stream into
// data and telnet commands, the option negotiation, and decoding the
// server's answers. Plain functions over bytes, no sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : uint8_t {
    TN_SE = 240, TN_SB = 250, TN_WILL = 251, TN_WONT = 252, TN_DO = 253, TN_DONT = 254, TN_IAC = 255,
    TNO_BINARY = 0, TNO_SGA = 3, TNO_COMPORT = 44,
};

// Client commands; a server answers with the command plus 100.
enum : uint8_t {
    CPO_SIGNATURE = 0, CPO_SET_BAUDRATE = 1, CPO_SET_DATASIZE = 2, CPO_SET_PARITY = 3,
    CPO_SET_STOPSIZE = 4, CPO_SET_CONTROL = 5, CPO_NOTIFY_LINESTATE = 6, CPO_NOTIFY_MODEMSTATE = 7,
    CPO_FLOWCONTROL_SUSPEND = 8, CPO_FLOWCONTROL_RESUME = 9, CPO_SET_LINESTATE_MASK = 10,
    CPO_SET_MODEMSTATE_MASK = 11, CPO_PURGE_DATA = 12, CPO_SERVER = 100,
};

// SET-CONTROL values.
enum : uint8_t {
    CPC_FLOW_NONE = 1, CPC_FLOW_XONXOFF = 2, CPC_FLOW_HARDWARE = 3,
    CPC_BREAK_ON = 5, CPC_BREAK_OFF = 6, CPC_DTR_ON = 8, CPC_DTR_OFF = 9, CPC_RTS_ON = 11, CPC_RTS_OFF = 12,
    CPC_FLOW_DSR = 19,
};

// LINESTATE and MODEMSTATE bits.
enum : uint8_t {
    LS_OVERRUN = 0x02, LS_PARITY = 0x04, LS_FRAMING = 0x08, LS_BREAK = 0x10,
    MS_DELTA_CTS = 0x01, MS_DELTA_DSR = 0x02, MS_RI_TRAIL = 0x04, MS_DELTA_CD = 0x08,
    MS_CTS = 0x10, MS_DSR = 0x20, MS_RI = 0x40, MS_CD = 0x80,
};

// Data bytes for the wire: every 0xFF doubled.
std::string Rfc2217EscapeData(const char* data, size_t len);
// IAC SB 44 command value IAC SE, the value's 0xFF bytes doubled.
std::string Rfc2217Command(uint8_t command, const uint8_t* value, size_t len);
std::string Rfc2217SetBaudRate(uint32_t rate);
std::string Rfc2217SetByte(uint8_t command, uint8_t value);   // every one-byte command

// The serial settings in the option's numbering: parity 0 none .. 4 space
// becomes 1..5; stop bits 0 one, 1 one and a half, 2 two become 1, 3, 2.
uint8_t Rfc2217Parity(int parity);
uint8_t Rfc2217StopSize(int stopBits);

// One telnet command found in the stream.
struct Rfc2217Event {
    enum Kind : uint8_t { Negotiation, ComPort, OtherSub } kind = Negotiation;
    uint8_t verb = 0;       // WILL/WONT/DO/DONT (Negotiation)
    uint8_t option = 0;     // the option negotiated, or the subnegotiation's
    uint8_t command = 0;    // ComPort: the server's command (101 ...)
    std::string value;      // ComPort: the value, IAC doubling undone
};

struct Rfc2217Parser {
    enum State : uint8_t { Data, Iac, Verb, SubFirst, Sub, SubIac };
    State state = Data;
    uint8_t verb = 0;
    uint8_t option = 0;
    std::string sub;            // the subnegotiation so far (option byte excluded)
    bool subTooLong = false;    // more than kSubMax: the rest is dropped
};
constexpr size_t kRfc2217SubMax = 64;

struct Rfc2217Output {
    std::string data;                   // the serial data, IAC doubling undone
    std::vector<Rfc2217Event> events;   // in the order received
};

// Feeds received bytes; the parser carries its state across blocks.
void Rfc2217Parse(Rfc2217Parser& p, const uint8_t* in, size_t len, Rfc2217Output& out);

// A decoded answer of the server.
struct Rfc2217Answer {
    uint8_t command = 0;   // the client command it answers (1 .. 12), or a notification
    uint32_t value = 0;    // the rate, or the one-byte value
};
// False when the value has the wrong length for its command (a short rate,
// a one-byte answer with two bytes) or the command is not one of the server's.
bool Rfc2217DecodeAnswer(const Rfc2217Event& ev, Rfc2217Answer* out);

// The option negotiation (the "Q method": each side of each option is no,
// yes or asked for). Only a change of state is answered, so two sides that
// both start by asking never loop.
struct Rfc2217Negotiation {
    enum Q : uint8_t { No, Yes, WantYes, WantNo };
    Q us[256] = {};     // options we perform (WILL)
    Q him[256] = {};    // options the server performs (DO)
};
// What the client sends first: WILL and DO BINARY, WILL and DO SGA, WILL
// COM-PORT-OPTION; records them as asked for.
std::string Rfc2217Start(Rfc2217Negotiation& n);
// Takes one received WILL/WONT/DO/DONT; returns the reply bytes (often none).
std::string Rfc2217Negotiate(Rfc2217Negotiation& n, uint8_t verb, uint8_t option);
