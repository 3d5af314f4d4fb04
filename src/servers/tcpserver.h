// The listener and the 16 connection records that the HTTP and WebSocket
// servers share: accept, claim a free record, run the connection on its own
// thread, free the record when it ends. Stop wakes every blocked thread by
// shutting its socket down, then joins them, waiting a bounded time.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "util/worker.h"

constexpr int kServerConnections = 16;
// Records one other machine may hold at once, so that one host cannot take
// them all; this machine's own clients (loopback) may use every one.
constexpr int kPerAddressConnections = 8;
// Send and receive time-out on every connection: a peer that stops reading
// does not hold a thread in send for ever.
constexpr int kTcpSocketTimeoutMs = 10000;

struct ConnSlot {
    std::atomic<int> fd{-1};         // -1 = free
    std::atomic<bool> busy{false};   // a connection thread owns the record
    int number = 0;                  // connection counter value
    std::string peer;                // dotted address
    WorkerThread thread;
};

struct TcpServer {
    TcpServer(const char* n, void (*fn)(ConnSlot&), const char* bind = nullptr, bool quiet = false)
        : name(n), bindVar(bind), serve(fn), quietStop(quiet) {}
    const char* name;                // "httpsrvr", "websocsrvr": used in the trace lines
    // The shell variable naming the address to listen on (all interfaces
    // when it is unset or empty), or null.
    const char* bindVar = nullptr;
    // The connection's work; the record's socket is closed after it returns.
    void (*serve)(ConnSlot& slot);
    // The listener ends on Stop without the "accept failed" and
    // "terminating" lines that the HTTP and WebSocket servers trace.
    bool quietStop;
    std::atomic<int> listenFd{-1};
    std::atomic<bool> stopping{false};
    std::atomic<uint16_t> port{0};
    int counter = 0;
    WorkerThread listener;
    std::mutex fdMu;                 // a record's socket is shut down or closed under it
    std::array<ConnSlot, kServerConnections> slots;
};

// Binds the bindVar address, else all interfaces, on port (0 picks one) and starts the listener; 1 on
// success, 0 with the failure traced.
int TcpServerStart(TcpServer& s, uint16_t port);
// Closes the listener and every connection and waits for their threads,
// at most kTcpStopWaitMs: a thread that has not ended by then (stuck
// somewhere no socket reaches) is left to end on its own.
constexpr int kTcpStopWaitMs = 5000;
void TcpServerStop(TcpServer& s);
bool TcpServerRunning(const TcpServer& s);

// Waits for bytes on fd until deadlineMs (a CLOCK_MONOTONIC millisecond
// count) and reads what is there: >0 bytes, 0 peer closed, -1 failure,
// -2 time is up.
int RecvUntil(int fd, char* buf, size_t cap, int64_t deadlineMs);
int64_t NowMs();
