#include "backend/comport_reconnect.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "backend/backend.h"
#include "backend/comport.h"
#include "backend/netserial.h"
#include "config/configrecord.h"
#include "console/screenbuf.h"
#include "log/logging.h"
#include "log/srvrtrace.h"
#include "platform/clock.h"
#include "util/worker.h"

#define OXEL_MODULE "comport"

namespace {

// It is stopped by any open or close the user asks for, and at shutdown.
struct Reconnector {
    std::mutex threadMu;   // the worker: started and stopped from different threads
    WorkerThread thread;
    std::mutex mu;         // with cv: the wait between tries
    std::condition_variable cv;
    std::atomic<bool> abort{false};   // ends a connect to a network port at once
};
// Never destroyed: a watch still running at exit must not end the program.
Reconnector& g_rc = *new Reconnector;
constexpr int kReconnectPollMs = 100;
constexpr int kNetRetryFirstMs = 500, kNetRetryMaxMs = 8000;
// An open in progress on the watch's thread may take this long (a network
// port's connect ends at once on abort).
constexpr int kStopMs = 10000;

thread_local bool t_reconnector = false;

bool DeviceFilePresent(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

void ReconnectLoop(const std::string& device, const std::function<void()>& opened, const std::atomic<bool>& stop) {
    t_reconnector = true;
    NetSerialConnectAbort(&g_rc.abort);
    // A network port has no device file to watch: it is tried again, at
    // growing intervals so a server that stays away is not hammered.
    const bool net = NetSerialIsUrl(device);
    int waitMs = net ? kNetRetryFirstMs : kReconnectPollMs;
    for (;;) {
        {
            std::unique_lock l(g_rc.mu);
            if (g_rc.cv.wait_for(l, std::chrono::milliseconds(waitMs), [&] { return stop.load(); })) return;
        }
        if (net) waitMs = std::min(waitMs * 2, kNetRetryMaxMs);
        if ((!net && !DeviceFilePresent(device)) || g_cfg.BACKEND != BACKEND_COM) continue;
        if (ComOpen()) {
            if (opened) opened();
            else ComConnectionNote("Reconnected to", device);
            return;
        }
    }
}

// Stops and joins the thread. threadMu held.
void StopLocked() {
    {
        std::lock_guard l(g_rc.mu);   // a waiter between its check and its wait still sees the flag
        g_rc.thread.RequestStop();
    }
    g_rc.abort = true;
    g_rc.cv.notify_all();
    if (!g_rc.thread.Stop(kStopMs)) TracePrintf(TRC_ALWAYS, "COM port reconnect did not end in time");
}

}  // namespace

void ComConnectionNote(const char* what, const std::string& device) {
    console_printf("\r\n%s %s\r\n", what, device.c_str());
    LocalTime now = ClockNow();
    struct tm tm {};
    LocalTimeToTm(now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::string marker = std::string("\r\n[") + what + " " + device + " at " + stamp + "]\r\n";
    LogWrite(marker.data(), marker.size());
}

void ComReconnectStop() {
    if (t_reconnector) return;   // its own ComOpen; a stopper may hold threadMu while joining it
    std::lock_guard l(g_rc.threadMu);
    StopLocked();
}

void ComReconnectStart(const std::string& device, std::function<void()> opened) {
    std::lock_guard l(g_rc.threadMu);
    StopLocked();
    g_rc.abort = false;
    if (!g_rc.thread.Start([device, opened = std::move(opened)](const std::atomic<bool>& stop) {
            ReconnectLoop(device, opened, stop);
        }))
        TracePrintf(TRC_ALWAYS, "COM port reconnect not started");
}
