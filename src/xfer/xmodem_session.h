// What the XMODEM/YMODEM send and receive share: one transfer at a time
// owning the line (the input ring, the diversion), its state and counters,
// the byte I/O with the hex log, the messages, and the target command.
// Internal to src/xfer; the rest of the program uses xfer/xmodem.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "xfer/xferio.h"
#include "xfer/xmodem.h"

namespace xmodem {

constexpr int kFirstAnswerMs = 14000;
constexpr int kAnswerMs = 7000;
constexpr int kFirstAnswerLimitMs = 60000;   // chatter never keeps a sender waiting longer
constexpr int kRecvStartTries = 60;          // one 'C' or NAK a second
constexpr size_t kRecvLimit = 256u << 20;    // a target that never stops cannot exhaust memory

// The input ring, filled under the received-data lock.
extern RxRing g_ring;

extern std::atomic<bool> g_stop;
extern std::atomic<bool> g_running;
extern std::atomic<int> g_state;
extern std::atomic<long> g_packets, g_total;
extern std::atomic<long> g_bytes, g_size;   // the data moved so far, and the whole file's
extern std::atomic<bool> g_timedOut;

// Settings for the next start.
extern std::atomic<int> g_pktSize;
extern std::atomic<bool> g_crcRecv, g_ymodem, g_delay;
extern std::atomic<int> g_retryLimit;
extern std::atomic<long> g_expected;

void XlogBanner(const char* what, const std::string& path);
// One byte from the ring within ms; -1 on timeout or stop.
int ReadByte(int ms);
bool ByteWaiting(int ms);
// Sends bytes as the delay switch says; a failed write sets the stop flag.
bool Send(const std::string& bytes);
bool SendByte(uint8_t b);
void SendCancel();
// The failure texts of a start go to the requesting client or the error report.
void StartFailure(const XferReply& reply, const char* text);
void ErrorBox(const std::string& text);
// A timeout the user should see: on the console while a script runs.
void TimeoutMessage(const char* text);
void SetState(int s);
void Buttons(bool running);
// Types the target's command; false when the write failed.
bool Xcommand(long size);
// Nothing was sent: the waiter must not take it for a good transfer.
void Refused();
// Runs fn as the one transfer on the worker; 0 when one already runs.
int Launch(std::function<void()> fn);
void CopyConfig(const char* cmd, const char* path);

}  // namespace xmodem
