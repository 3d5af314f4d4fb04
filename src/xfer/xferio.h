// What every transfer over the backend shares: the 4 KiB ring the received
// data is diverted into while a transfer owns the line, and the byte-by-byte
// write with the character delay.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct RxRing {
    static constexpr size_t kSize = 4096;
    std::mutex mu;
    std::condition_variable cv;
    std::array<uint8_t, kSize> buf{};
    size_t rd = 0, wr = 0;
};

void RxRingClear(RxRing& r);
// Copies a received block in; the received-data path calls this under its
// lock, so it only copies. False on overflow: the ring was emptied and the
// rest of the block dropped.
bool RxRingPut(RxRing& r, const char* data, size_t len);
// One byte within ms; -1 on timeout, or when stop is set and nothing waits.
// With drained given, it tells whether that byte was the last one waiting.
int RxRingGet(RxRing& r, int ms, const std::atomic<bool>& stop, bool* drained = nullptr);
// True when a byte is waiting within ms (stop ends the wait).
bool RxRingWait(RxRing& r, int ms, const std::atomic<bool>& stop);
// Wakes a reader so that it looks at its stop flag.
void RxRingWake(RxRing& r);
// Empties the ring into the console path: what arrived after a transfer
// belongs to the screen.
void RxRingToConsole(RxRing& r);

// Writes one byte at a time, DELAY_BETWEEN_CHARS between them; false at the
// first failed write.
bool WriteWithCharDelay(const char* p, size_t n);

// Where a transfer's start failures and its spinner go: a remote client's
// send (the telnet server's xsend, xrecv), or, empty, the error report and
// the console.
using XferReply = std::function<void(const std::string&)>;
// One step of the spinner ("|", "/", "-", "\\" and a backspace).
void XferSpinner(const XferReply& reply, int step);

// Waits until done (checked under mu; whoever makes it true notifies cv),
// with a spinner step to reply once a second. Halt sets no event of its
// own, so stopWhen (a halted script) is looked at every 10 ms, and stop is
// called while it holds: a halted script is not kept a second longer.
void XferWaitDone(std::mutex& mu, std::condition_variable& cv, const std::function<bool()>& done,
                  const XferReply& reply, bool (*stopWhen)(), const std::function<void()>& stop);
