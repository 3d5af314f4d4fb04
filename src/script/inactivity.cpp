/*
 * Counts one-second ticks from TimerTick to run an inactivity timeout and a keepalive script. The
 * idle count goes up on each tick, and ActivitySeen sets it back to 0 from any thread. When the
 * count reaches INACTIVITY_TIMEOUT, the inactivity script runs and the count restarts; with no
 * script, warnings print at 10, 5 and 2 ticks left, and at 0 the backend closes and the timer
 * marks itself expired. On a tick where the inactivity script ran, the keepalive step is skipped.
 * Otherwise keepalive counts its own period and runs KEEPALIVE_SCRIPT, and when that script fails,
 * StopKeepalive asks whether to turn keepalive off.
 */
#include "script/inactivity.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/report.h"
#include "console/screenbuf.h"
#include "backend/backend.h"
#include "config/configrecord.h"
#include "platform/ui.h"
#include "script/scripting.h"

namespace {

// Names of this length or longer are refused with -1 by SetInactivityScript and SetKeepalive.
constexpr size_t kNameLimit = 2048;
const char* const kRule = "*****************************************\r\n";

// Timer ticks since the last activity: the tick counts up, readers and the
// keyboard set it back to 0. Counting ticks, not wall-clock seconds, keeps
// each box on its own tick whenever within a second the last key came.
std::atomic<int> g_idleTicks{0};
// Set only by Expire and cleared only by RestartIdle. While it is set, InactivityStep counts
// nothing and ActivitySeen leaves the count alone, so only SetInactivityTimeout or TimerStart
// restarts the timer.
std::atomic<bool> g_expired{false};
int g_keepaliveTicks = 0;   // UI thread only
// True while StopKeepalive's Yes/No box is showing. It keeps KeepaliveStep from running the script
// and a second StopKeepalive from opening another box.
std::atomic<bool> g_questionOpen{false};

void RestartIdle() {
    g_expired = false;
    g_idleTicks = 0;
}

void Warn(int remaining) {
    console_printf("\r\n%s", kRule);
    console_printf("* Inactivity timeout in %2d seconds...   *\r\n", remaining);
    if (remaining == 10) console_printf("*    (hit any key to reset timeout)     *\r\n");
    else console_printf("*        (you still have time!!)        *\r\n");
    console_printf("%s", kRule);
}

// The expired flag is set before the connection closes, so ActivitySeen calls from other threads
// during the close no longer reset the count.
void Expire() {
    g_expired = true;
    CloseConnection();
    ui().StatusRefresh();
    console_printf("\r\n%s", kRule);
    console_printf("* To properly restart, terminate and    *\r\n");
    console_printf("* open a new Oxel session.              *\r\n");
    console_printf("%s", kRule);
}

// One tick counted: the box, the script or the expiry due at c ticks.
// Returns true when the inactivity script ran (the keepalive step is skipped).
bool IdleTick(int c, int t) {
    // With a script set there are no warnings. The script runs once c reaches t, and the count
    // restarts, so with t=60 it runs at idle ticks 60, 120 and so on.
    if (g_cfg.INACTIVITY_SCRIPT[0]) {
        if (c < t) return false;
        g_idleTicks = 0;
        run_script(g_cfg.INACTIVITY_SCRIPT, nullptr);
        return true;
    }
    // Example with t=30: c=20 leaves 10 and warns with the key hint, c=25 warns again, c=28 prints
    // the dropping notice, and c=30 expires. The clamp in InactivityStep keeps remaining from
    // going negative.
    int remaining = t - c;
    if (remaining == 10 || remaining == 5) {
        Warn(remaining);
    } else if (remaining == 2) {
        console_printf("\r\n%s", kRule);
        console_printf("* Dropping backend connection now...    *\r\n");
        console_printf("%s", kRule);
    } else if (remaining == 0) {
        Expire();
    }
    return false;
}

bool InactivityStep() {
    int t = g_cfg.INACTIVITY_TIMEOUT;
    // When the timer is off or expired, it returns false, so the keepalive step still runs on this
    // tick.
    if (t <= 0 || g_expired.load()) return false;
    // fetch_add gives the new count in one atomic step, even while another thread's ActivitySeen
    // stores 0.
    int c = g_idleTicks.fetch_add(1) + 1;
    // Example: a count of 51 under t=30 becomes 30. IdleTick then sees 0 remaining and expires or
    // runs the script, instead of having passed every threshold.
    if (c > t) {   // the timeout was lowered under a running count
        c = t;
        g_idleTicks = t;
    }
    return IdleTick(c, t);
}

void KeepaliveStep() {
    int k = g_cfg.KEEPALIVE_TIMEOUT;
    // While keepalive is off, the count stays at 0, so turning it on later waits a full period.
    if (k <= 0) {
        g_keepaliveTicks = 0;
        return;
    }
    if (++g_keepaliveTicks < k) return;
    g_keepaliveTicks = 0;
    // The period restarts even when the attempt is skipped, so the next try comes k ticks later,
    // not on the next tick.
    if (!g_cfg.KEEPALIVE_SCRIPT[0] || ScriptRunning() || g_questionOpen.load() || !BackendConnected()) return;
    // A script that fails to run leads to the Yes/No question. The box is shown from the UI
    // thread, inside this tick.
    if (!run_script(g_cfg.KEEPALIVE_SCRIPT, nullptr)) StopKeepalive(true);
}

}  // namespace

void TimerStart() {
    g_keepaliveTicks = 0;
    SetInactivityTimeout(g_cfg.INACTIVITY_TIMEOUT);
}

void TimerTick() {
    // On a tick where the inactivity script ran, the keepalive count does not advance.
    if (InactivityStep()) return;
    KeepaliveStep();
}

void ActivitySeen() {
    // Once expired, activity does not restart the count. Only SetInactivityTimeout does.
    if (!g_expired.load()) g_idleTicks = 0;
}

void SetInactivityTimeout(int seconds) {
    g_cfg.INACTIVITY_TIMEOUT = seconds > 0 ? seconds : 0;
    RestartIdle();
}

int SetInactivityScript(const char* file) {
    // A null name is allowed and clears the script. The length is checked before anything is
    // stored.
    if (file && std::strlen(file) >= kNameLimit) return -1;
    CFG_SET_STRING(g_cfg.INACTIVITY_SCRIPT, file ? file : "");
    return 0;
}

int SetKeepalive(const char* file, int seconds) {
    // With no file, keepalive turns off without asking, and seconds is ignored.
    if (!file || !*file) {
        StopKeepalive(false);
        g_keepaliveTicks = 0;
        return 0;
    }
    if (std::strlen(file) >= kNameLimit) return -1;
    CFG_SET_STRING(g_cfg.KEEPALIVE_SCRIPT, file);
    // A seconds value of 0 or less keeps the script name but stores 0, which KeepaliveStep treats
    // as off.
    g_cfg.KEEPALIVE_TIMEOUT = seconds > 0 ? seconds : 0;
    g_keepaliveTicks = 0;
    return 0;
}

void StopKeepalive(bool ask) {
    if (ask && g_cfg.KEEPALIVE_SCRIPT[0]) {
        // If a question is already open, it returns at once and leaves keepalive as it is.
        if (g_questionOpen.exchange(true)) return;
        int answer = OxelMessageBoxStyle(MB_YESNO, "Keepalive is active...", "Want to terminate keepalive?");
        g_questionOpen = false;
        if (answer != IDYES) return;
    }
    g_cfg.KEEPALIVE_SCRIPT[0] = 0;
    g_cfg.KEEPALIVE_TIMEOUT = 0;
}

void ShowTimerConfig() {
    bool inact = g_cfg.INACTIVITY_TIMEOUT > 0, keep = g_cfg.KEEPALIVE_TIMEOUT > 0;
    if (!inact && !keep) return;
    console_printf("  Oxel Timer Configuration:\r\n");
    console_printf("************************************************\r\n\r\n");
    if (inact)
        console_printf("  Inactivity interval: %3d sec (%s)\r\n", g_cfg.INACTIVITY_TIMEOUT.get(),
                       g_cfg.INACTIVITY_SCRIPT[0] ? g_cfg.INACTIVITY_SCRIPT : "none");
    if (keep)
        console_printf("  Keepalive interval:  %3d sec (%s)\r\n", g_cfg.KEEPALIVE_TIMEOUT.get(), g_cfg.KEEPALIVE_SCRIPT);
    console_printf("\r\n************************************************\r\n");
}

bool InactivityExpired() { return g_expired.load(); }
