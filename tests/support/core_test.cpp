/*
 * Repeats the per-test start-up and tear-down of the shared console state. FreshConsole puts a
 * screen and emulator owned by the test in the console's place.
 */
#include "core_test.h"

#include "config/configrecord.h"
#include "log/srvrtrace.h"

void CoreTest::SetUp() {
    ConfigInitDefaults();
    TraceClear();
    SetFrameInitialised(true);
}

void CoreTest::TearDown() {
    SetFrameInitialised(false);
    // The console's pointers are cleared before the fixture's unique_ptrs destroy the objects they
    // point to.
    ConsoleUseVt100(nullptr);
    ConsoleUseScreen(nullptr);
}

void CoreTest::FreshConsole(int rows, int cols) {
    // The old pair stays in place until the new one is.
    auto screen = std::make_unique<Screen>();
    // The emulator holds a reference to this screen, so the screen must live at least as long as
    // the emulator.
    auto vt = std::make_unique<Vt100>(*screen);
    ConsoleUseScreen(screen.get());
    ConsoleUseVt100(vt.get());
    screen_ = std::move(screen);
    vt_ = std::move(vt);
    ConsoleInit(rows, cols);
    ConsoleResizeChars(25, 80);
}
