/*
 * Tests the inactivity timeout and the keepalive against a pinned clock, so every tick happens
 * only when the test advances time. Second() moves the clock one second, runs TimerTick and
 * returns only that tick's console text from the fake UI. The cases check when warning boxes
 * appear before a timeout, when the session expires, and that a script replaces the close. They
 * also check that the keepalive runs only while the backend is connected, and how the setters
 * treat bad input. SetUp pins the clock and marks the backend disconnected, and TearDown clears
 * the timeout, script and keepalive so no setting carries into the next test.
 */
#include "console/screenbuf.h"
#include "script/inactivity.h"
#include "core_test.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/report.h"
#include "backend/backend.h"
#include "config/configrecord.h"
#include "fake_ui.h"
#include "platform/clock.h"

namespace {

class InactivityTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ClockPinTick(1000000);
        // Each test starts disconnected, so a keepalive set here stays idle until a test connects
        // the backend.
        BackendMarkConnected(false);
    }
    void TearDown() override {
        // These settings live outside the fixture, so they are reset here before the clock is
        // released.
        SetInactivityTimeout(0);
        SetInactivityScript(nullptr);
        StopKeepalive(false);
        ClockUnpin();
        CoreTest::TearDown();
    }
    // Advances the pinned tick one second and runs the frame tick.
    std::string Second() {
        // Clearing the fake UI first means the returned text holds only what this one tick
        // printed.
        ui.Reset();
        ClockAdvanceMs(1000);
        TimerTick();
        return ui.Console();
    }
    FakeUi ui;
};

// With a 30-second timeout, the expected boxes come at ticks 20 and 25 (10 and 5 seconds left), a
// drop notice at 28 and the restart notice at 30. Every other tick prints nothing, and at 30 the
// session is expired and the status line has been refreshed at least once.
TEST_F(InactivityTest, WarnsAt20_25_28AndClosesAt30) {
    g_cfg.INACTIVITY_TIMEOUT = 30;
    TimerStart();
    const std::string rule = "*****************************************\r\n";
    for (int s = 1; s <= 35; ++s) {
        std::string out = Second();
        SCOPED_TRACE(s);
        switch (s) {
        case 20:
            EXPECT_EQ(out, "\r\n" + rule + "* Inactivity timeout in 10 seconds...   *\r\n" +
                               "*    (hit any key to reset timeout)     *\r\n" + rule);
            break;
        case 25:
            EXPECT_EQ(out, "\r\n" + rule + "* Inactivity timeout in  5 seconds...   *\r\n" +
                               "*        (you still have time!!)        *\r\n" + rule);
            break;
        case 28:
            EXPECT_EQ(out, "\r\n" + rule + "* Dropping backend connection now...    *\r\n" + rule);
            break;
        case 30:
            EXPECT_EQ(out, "\r\n" + rule + "* To properly restart, terminate and    *\r\n" +
                               "* open a new Oxel session.              *\r\n" + rule);
            EXPECT_TRUE(InactivityExpired());
            EXPECT_GE(ui.StatusRefreshes(), 1);
            break;
        default:
            EXPECT_EQ(out, "");
        }
        // After expiry, received data does not restart the count.
        if (s == 31) ActivitySeen();
    }
    EXPECT_TRUE(InactivityExpired());
}

TEST_F(InactivityTest, AKeyAt25RestartsTheCount) {
    g_cfg.INACTIVITY_TIMEOUT = 30;
    TimerStart();
    std::string all;
    for (int s = 1; s <= 25; ++s) all += Second();
    EXPECT_NE(all.find("in  5 seconds"), std::string::npos);
    // A key after the 5-second warning restarts the count from zero: the next 19 ticks are silent
    // and the 20th brings the 10-second warning again.
    ActivitySeen();
    all.clear();
    for (int s = 1; s <= 19; ++s) all += Second();
    EXPECT_EQ(all, "");
    EXPECT_NE(Second().find("in 10 seconds"), std::string::npos);
    EXPECT_FALSE(InactivityExpired());
}

// The count is of timer ticks, as the boxes promise: a key that came at any
// moment within a second restarts it, and each box comes on its own tick.
TEST_F(InactivityTest, TicksAreCountedWheneverWithinASecondTheKeyCame) {
    g_cfg.INACTIVITY_TIMEOUT = 30;
    TimerStart();
    // The key lands offsetMs into a second, and the first tick after it comes 1000 - offsetMs
    // later. Whatever the offset, the warnings fall on ticks 20, 25 and 28, so the count is in
    // ticks, not milliseconds.
    for (int offsetMs : {0, 1, 400, 600, 999}) {
        SCOPED_TRACE(offsetMs);
        Second();
        ClockAdvanceMs(static_cast<uint64_t>(offsetMs));
        ActivitySeen();
        std::string seen;
        for (int tick = 1; tick <= 28; ++tick) {
            ui.Reset();
            ClockAdvanceMs(static_cast<uint64_t>(tick == 1 ? 1000 - offsetMs : 1000));   // ticks on time
            TimerTick();
            std::string out = ui.Console();
            if (out.find("in 10 seconds") != std::string::npos) seen += "10@" + std::to_string(tick) + " ";
            if (out.find("in  5 seconds") != std::string::npos) seen += "5@" + std::to_string(tick) + " ";
            if (out.find("Dropping") != std::string::npos) seen += "drop@" + std::to_string(tick) + " ";
        }
        EXPECT_EQ(seen, "10@20 5@25 drop@28 ");
        EXPECT_FALSE(InactivityExpired());
    }
}

// A tick that comes late is still one tick: nothing is skipped or doubled.
TEST_F(InactivityTest, ALateTickCountsOnce) {
    g_cfg.INACTIVITY_TIMEOUT = 12;
    TimerStart();
    // A single tick 26 seconds late prints nothing and counts once. With a 12-second timeout, the
    // eleven ticks that follow still reach the 10-second warning and then expiry.
    ClockAdvanceMs(26000);
    TimerTick();
    EXPECT_EQ(ui.Console(), "");
    std::string all;
    for (int s = 2; s <= 12; ++s) all += Second();
    EXPECT_NE(all.find("in 10 seconds"), std::string::npos);
    EXPECT_TRUE(InactivityExpired());
}

// A script replaces the warnings and the close. With a 12-second timeout it runs at ticks 12, 24
// and 36, each run shown as one error box, and the session never expires.
TEST_F(InactivityTest, WithAScriptNothingIsPrintedAndNothingCloses) {
    g_cfg.INACTIVITY_TIMEOUT = 12;
    ASSERT_EQ(SetInactivityScript("idle.scr"), 0);
    TimerStart();
    std::string all;
    int runs = 0;  // the script does not exist: each run shows the runner's open error
    for (int s = 1; s <= 40; ++s) {
        all += Second();
        for (const auto& b : ui.Boxes()) runs += b.title == "Script Execution Error";
        if (s == 12 || s == 24 || s == 36) {
            EXPECT_EQ(runs, s / 12) << s;
        }
    }
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(all, "");
    EXPECT_FALSE(InactivityExpired());
    // A 2048-character script name is refused with -1.
    EXPECT_EQ(SetInactivityScript(std::string(2048, 'x').c_str()), -1);
}

TEST_F(InactivityTest, KeepaliveRunsOnlyWhileConnected) {
    // The script does not exist: each run attempt shows the runner's open
    // error, then asks whether to stop the keepalive.
    ASSERT_EQ(SetKeepalive("ka_missing.scr", 10), 0);
    auto count = [&](const char* title) {
        int n = 0;
        for (const auto& b : ui.Boxes()) n += b.title == title;
        return n;
    };
    auto seconds = [](int n) {
        for (int s = 0; s < n; ++s) {
            ClockAdvanceMs(1000);
            TimerTick();
        }
    };
    seconds(25);
    EXPECT_EQ(count("Script Execution Error"), 0);
    EXPECT_EQ(count("Keepalive is active..."), 0);
    BackendMarkConnected(true);
    for (int run = 0; run < 2; ++run) {
        // Answers are queued ahead: IDOK closes the script error box and IDNO answers the
        // keepalive question so that it keeps running.
        ui.Answer(IDOK);
        ui.Answer(IDNO);  // keep it
    }
    seconds(20);
    EXPECT_EQ(count("Script Execution Error"), 2);
    EXPECT_EQ(count("Keepalive is active..."), 2);
    EXPECT_EQ(g_cfg.KEEPALIVE_TIMEOUT, 10);
    // Answering IDYES stops the keepalive, which clears both its interval and its script in the
    // config.
    ui.Answer(IDOK);
    ui.Answer(IDYES);
    seconds(10);
    EXPECT_EQ(count("Keepalive is active..."), 3);
    EXPECT_EQ(g_cfg.KEEPALIVE_TIMEOUT, 0);
    EXPECT_STREQ(g_cfg.KEEPALIVE_SCRIPT, "");
    BackendMarkConnected(false);
}

TEST_F(InactivityTest, SettersAndTimerConfig) {
    // With both timers off, the listing prints nothing.
    ShowTimerConfig();
    EXPECT_EQ(ui.Console(), "");
    // A negative timeout is stored as 0.
    SetInactivityTimeout(-5);
    EXPECT_EQ(g_cfg.INACTIVITY_TIMEOUT, 0);
    SetInactivityTimeout(60);
    ASSERT_EQ(SetKeepalive("ka.scr", 15), 0);
    // An over-long name is refused with -1 and leaves ka.scr in place, as the listing below shows.
    EXPECT_EQ(SetKeepalive(std::string(2048, 'k').c_str(), 15), -1);
    ShowTimerConfig();
    EXPECT_EQ(ui.Console(),
              "  Oxel Timer Configuration:\r\n************************************************\r\n\r\n"
              "  Inactivity interval:  60 sec (none)\r\n  Keepalive interval:   15 sec (ka.scr)\r\n"
              "\r\n************************************************\r\n");
    // A null script turns the keepalive off directly, with no dialog shown.
    ASSERT_EQ(SetKeepalive(nullptr, 15), 0);  // no file: off, without asking
    EXPECT_EQ(g_cfg.KEEPALIVE_TIMEOUT, 0);
    EXPECT_TRUE(ui.Boxes().empty());
}

}  // namespace
