// A serial port on another machine, named by a URL where a device file would
// stand: "rfc2217://host:port" (telnet COM-PORT-OPTION: rate, framing, flow,
// break, DTR/RTS and line states are carried) or "socket://host:port" (a
// plain byte stream). It offers the serial operations of platform/serial.h,
// so the COM port backend, AUXCOM and everything above them use it as they
// use a local port.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/serial.h"

struct NetSerialUrl {
    bool rfc2217 = false;   // false: socket://
    std::string host;
    uint16_t port = 0;
};

// Whether a device name is one of the two URL forms (the rest may be wrong).
bool NetSerialIsUrl(const std::string& name);
// "rfc2217://host:port" or "socket://host:port"; the port is 1-65535 in
// decimal, the host a name or dotted address without blanks. False otherwise.
bool NetSerialParseUrl(const std::string& name, NetSerialUrl* out);

// The operations for URLs. open() fails with EINVAL for a malformed URL,
// ENOENT for a host that does not resolve, or the connect's error.
const SerialOps& NetSerialOps();

// A flag that ends this thread's connects at once when set (the automatic
// reconnect's stop); null for none.
void NetSerialConnectAbort(const std::atomic<bool>* abort);

// Limits of the exchange with the server, in ms: the connect, and the wait
// for an answer (an option not answered within it counts as not supported).
constexpr int kNetSerialConnectMs = 5000;
constexpr int kNetSerialAnswerMs = 1500;
