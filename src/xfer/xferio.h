// What every transfer over the backend shares: the 4 KiB ring the received
// data is diverted into while a transfer owns the line, and the byte-by-byte
// write with the character delay.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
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
int RxRingGet(RxRing& r, int ms, const std::atomic<bool>& stop);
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
