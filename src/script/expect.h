// What a script waits for after it sent something: every byte received is
// kept in a stream (the last kExpectWindow bytes), and each script level
// remembers where its last SEND or EXPECT left off, so an answer that came
// before the wait began is still found. EXPECT, and the Lua library's
// send/expect/read functions, read from here.
#pragma once

#include <cstdint>
#include <string>

constexpr size_t kExpectWindow = 64 * 1024;

// Every chunk from the target (the receive path's script offer). True while
// a wait is armed: the receive path then wakes the script once the chunk has
// been shown.
bool ExpectFeed(const char* data, int count);
// The chunks fed so far become visible to waits (after they were shown).
void ExpectPublish();
// The stream offset just past the last byte received.
uint64_t ExpectStreamEnd();

// The text on the calling level from its mark to the last visible byte,
// at most kExpectWindow bytes; from gets the stream offset of its first byte.
std::string ExpectPending(uint64_t* from);
// The calling level's mark moves past what a wait consumed.
void ExpectConsume(uint64_t upTo);
// A SEND: what comes back from here on is the answer.
void ExpectMarkNow();
// Waits for bytes beyond the stream offset seen, until the deadline (a
// ClockTickMs value, 0: no limit). 1 more bytes, 0 deadline passed, -1 halted.
int ExpectWaitMore(uint64_t seen, uint64_t deadline);

// Installs EXPECT and TESTCASE in the runner's command table.
void ExpectInit();
int cmd_expect(int argc, char** argv);
