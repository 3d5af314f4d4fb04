/*
 * Holds what transfers share: a mutex-guarded circular receive buffer, byte-by-byte writing and
 * the wait with a spinner. The receive path fills the ring with RxRingPut and notifies it, while a
 * transfer blocks in RxRingGet or RxRingWait until a byte arrives or stop is set. RxRingToConsole
 * hands whatever is left to the console.
 */
#include "xfer/xferio.h"

#include <algorithm>
#include <chrono>

#include "backend/backend.h"
#include "config/configrecord.h"
#include "console/rxpath.h"
#include "console/screenbuf.h"
#include "platform/clock.h"

void RxRingClear(RxRing& r) {
    std::lock_guard lock(r.mu);
    r.rd = r.wr = 0;
}

bool RxRingPut(RxRing& r, const char* data, size_t len) {
    bool ok = true;
    {
        std::lock_guard lock(r.mu);
        for (size_t i = 0; i < len; i++) {
            // One slot always stays empty, so rd == wr means empty and at most 4095 bytes wait.
            size_t next = (r.wr + 1) % RxRing::kSize;
            if (next == r.rd) {
                ok = false;
                // An overflow discards the bytes already waiting as well.
                r.rd = r.wr = 0;
                break;
            }
            r.buf[r.wr] = static_cast<uint8_t>(data[i]);
            r.wr = next;
        }
    }
    r.cv.notify_all();
    return ok;
}

int RxRingGet(RxRing& r, int ms, const std::atomic<bool>& stop, bool* drained) {
    std::unique_lock lock(r.mu);
    bool got = r.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return r.rd != r.wr || stop; });
    // When stop is set but bytes are waiting, a byte is still returned; -1 means the ring was
    // empty.
    if (!got || r.rd == r.wr) return -1;
    uint8_t b = r.buf[r.rd];
    r.rd = (r.rd + 1) % RxRing::kSize;
    // Tells the caller when the ring has just been emptied.
    if (drained) *drained = r.rd == r.wr;
    return b;
}

bool RxRingWait(RxRing& r, int ms, const std::atomic<bool>& stop) {
    std::unique_lock lock(r.mu);
    return r.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return r.rd != r.wr || stop; }) && r.rd != r.wr;
}

void RxRingWake(RxRing& r) {
    std::lock_guard lock(r.mu);
    r.cv.notify_all();
}

void RxRingToConsole(RxRing& r) {
    std::vector<uint8_t> rest;
    {
        std::lock_guard lock(r.mu);
        // Copied under the lock and delivered after it is released, so the console path never runs
        // while holding the ring lock.
        for (; r.rd != r.wr; r.rd = (r.rd + 1) % RxRing::kSize) rest.push_back(r.buf[r.rd]);
    }
    std::vector<uint8_t> out(256 * 5);
    for (size_t i = 0; i < rest.size(); i += 256) {
        // Delivered in pieces of at most 256 bytes, e.g. 600 bytes as 256, 256 and 88.
        size_t n = std::min<size_t>(256, rest.size() - i);
        RxDeliver(rest.data() + i, out.data(), n, out.size());
    }
}

bool WriteWithCharDelay(const char* p, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (BackendWrite(p + i, 1) <= 0) return false;
        // The delay follows every byte, including the last.
        if (g_cfg.DELAY_BETWEEN_CHARS > 0) hiresSleep(static_cast<unsigned>(g_cfg.DELAY_BETWEEN_CHARS));
    }
    return true;
}

void XferSpinner(const XferReply& reply, int step) {
    static const char spin[] = "|/-\\";
    // The backspace moves the cursor back, so the next step overwrites this character.
    char s[2] = {spin[step % 4], '\b'};
    if (reply) reply(std::string(s, 2));
    else ConsoleWritePlain(s, 2);
}

void XferWaitDone(std::mutex& mu, std::condition_variable& cv, const std::function<bool()>& done,
                  const XferReply& reply, bool (*stopWhen)(), const std::function<void()>& stop) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kSpinStep = std::chrono::seconds(1);
    constexpr auto kHaltCheck = std::chrono::milliseconds(10);
    auto nextSpin = Clock::now() + kSpinStep;
    for (int step = 0;;) {
        std::unique_lock lock(mu);
        // With stopWhen set, the wait wakes at least every 10 ms to check it.
        auto until = stopWhen ? std::min(nextSpin, Clock::now() + kHaltCheck) : nextSpin;
        if (cv.wait_until(lock, until, done)) return;
        lock.unlock();
        if (stopWhen && stopWhen()) stop();
        // nextSpin moves forward by fixed steps, so late wakeups do not make the spinner drift.
        if (Clock::now() >= nextSpin) {
            XferSpinner(reply, step++);
            nextSpin += kSpinStep;
        }
    }
}
