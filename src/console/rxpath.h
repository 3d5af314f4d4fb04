// The received-data path: the one entry for every byte from the target, and
// the hooks through which it reaches each consumer in its fixed order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Delivers one received block. out must hold at least 5 bytes per input byte;
// outSize is passed on to the filter library only.
void RxDeliver(const uint8_t* in, uint8_t* out, size_t len, size_t outSize);
// The alternate COM port's display path.
void RxDeliverAlt(const uint8_t* in, uint8_t* out, size_t len, size_t outSize);

// The console thread. Without it (tests, start-up) a delivery runs every
// step on the caller's thread. While it runs, the caller does only what must
// see the bytes at once (counting, a transfer that has taken the line, the
// tunnel, the script's receive buffer) and queues the block; the console
// thread does the rest (raw log, transforms, clients, log, catch strings,
// screen, the script's wake-up) in the same order, many blocks at a time.
// The queue is bounded: a reader that finds it full waits, nothing is dropped.
bool RxIngestStart();
// Works off what is queued, then ends the thread (bounded wait).
void RxIngestStop();
bool RxIngestRunning();
// Waits (up to ms) until the console thread has handled every block queued
// before the call: what a script then reads of the input is on the screen.
void RxIngestSettle(int ms);

// The user filter library's calling convention: (input, length, output,
// output size) -> bytes placed in the output (taken as a signed 8-bit count).
using RxFilterFn = int (*)(const uint8_t* in, int len, uint8_t* out, int outSize);

// The consumers of received data, in the order the path calls them. Start-up
// installs them (they live in higher layers); until then a row does nothing,
// but the log rows, which go to the log. A module that is built later (the
// catch matcher) or a test sets its row, and RxHooksReset restores the
// installed table.
struct RxConsumers {
    bool (*avrActive)() = [] { return false; };
    void (*avrBytes)(const char*, size_t) = [](const char*, size_t) {};
    bool (*xmodemActive)() = [] { return false; };
    void (*xmodemBytes)(const char*, size_t) = [](const char*, size_t) {};
    void (*activity)() = [] {};
    void (*tunnel)(const char*, size_t) = [](const char*, size_t) {};
    int (*scriptOffer)(const char*, int) = [](const char*, int) { return 0; };   // 1: wake a waiting script
    void (*scriptWake)() = [] {};
    int (*rawLog)(const char*, size_t) = [](const char*, size_t) { return 0; };   // 1: taken, stop here
    void (*telnetClients)(const char*, size_t) = [](const char*, size_t) {};
    size_t (*stamp)(char*, size_t len, size_t) = [](char*, size_t len, size_t) { return len; };
    int (*log)(const char*, size_t) = [](const char*, size_t) { return 0; };
    void (*websocClients)(const char*, size_t) = [](const char*, size_t) {};
    // Catch strings (script engine): active?, and one displayed byte offered.
    bool (*catchActive)() = [] { return false; };
    void (*catchByte)(char) = [](char) {};
};

// The port the console writes to: typed keys, pastes and emulator replies,
// and the connection state the keyboard asks about.
struct RxPort {
    // The backend write used for typed keys, pastes and emulator replies.
    int (*backendWrite)(const char*, size_t) = [](const char*, size_t) { return -1; };
    // Terminal replies: never ask, never reconnect (BackendReply).
    int (*backendReply)(const char*, size_t) = [](const char*, size_t) { return 0; };
    bool (*backendConnected)() = [] { return false; };
    bool (*backendLost)() = [] { return false; };
    int (*reconnect)() = [] { return 0; };
};

struct RxHooks {
    RxConsumers consumers;
    RxPort port;
};
RxHooks& RxHooksRef();
void RxHooksInstall(const RxHooks& hooks);
void RxHooksReset();

// The write every console-originated byte goes through (port.backendWrite).
int RxBackendWrite(const char* data, size_t len);
// The write the emulator's answers go through (port.backendReply).
int RxBackendReply(const char* data, size_t len);

// Filter library: loaded from dir/"oxel_ftf.so" at the first delivery; a
// test may load another directory or set the entry directly (nullptr: none).
int RxLoadFilter(const std::string& dir);
void RxSetFilter(RxFilterFn fn);

// The console output switch (LOG screenoff/screenon): while off, received
// bytes reach every consumer but the screen.
void RxSetScreenOutput(bool on);
bool RxScreenOutput();
// Set by the catch machinery when a catch string matched; the next CR on the
// screen is preceded by the line tag "<<**".
void RxSetLineTagPending();
// Bytes received since start.
uint32_t RxByteCount();

// The display transform of one block (hex display, CR/LF completion, filter,
// non-printable dropping) as the path applies it; returns the output length.
size_t RxTransform(const uint8_t* in, size_t len, uint8_t* out, size_t outSize, bool useFilter);
