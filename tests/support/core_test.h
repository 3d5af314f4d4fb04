// The start-up every unit test repeats, in one fixture.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "console/screenbuf.h"
#include "console/vt100.h"

// Default configuration, an empty trace, and the main window up (console
// output is written only then). A test that draws asks for a fresh console.
class CoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    // The main window down, the program's own screen and emulator back.
    void TearDown() override;

    // A fresh screen (rows x cols buffer) and emulator in place of the
    // program's own for this test, sized as the faces size it: 25 x 80
    // visible in cells of 8 x 16 pixels. The console's commands are
    // registered as at start-up.
    void FreshConsole(int rows, int cols);
    Screen& screen() { return *screen_; }
    // The emulator back to its start-of-run state, mid-test.
    void FreshVt100() { *vt_ = Vt100(*screen_); }

private:
    std::unique_ptr<Screen> screen_;
    std::unique_ptr<Vt100> vt_;
};
