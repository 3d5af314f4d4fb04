// oxel-cli: the program in a terminal or with no terminal at all.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/oxel.h"
#include "faces/cli/cli_console.h"
#include "faces/cli/cli_ui.h"
#include "faces/cli/cli_xfer.h"
#include "platform/signals.h"
#include "util/worker.h"

namespace {

// A fatal exit still restores the terminal and writes the screen dump. It may
// come from the input thread itself, which the console's exit step joins, so
// that step runs on a thread of its own and gets a bounded time.
constexpr int kFatalExitWaitMs = 2000;
void AtFatalExit() {
    WorkerThread exitStep;
    if (!exitStep.Start([](const std::atomic<bool>&) { CliAtExit(); })) return;
    exitStep.Wait(kFatalExitWaitMs);
}

}  // namespace

int main(int argc, char** argv) {
    ShutdownOnSignals();
    static CliUi face;
    ProgramExitAddStep(AtFatalExit);
    int status = OxelStart(argc, argv, face, {true, !isatty(STDIN_FILENO)});
    if (status >= 0) return status;
    CliStartInput();
    // Tests and wrappers that drive oxel-cli wait for this line, never on a delay.
    if (std::getenv("OXEL_READY")) std::fputs("oxel-cli: ready\n", stderr);
    // The main thread is this face's user-interface thread: it delivers the
    // one-second frame tick until the run is asked to end.
    auto next = std::chrono::steady_clock::now();
    std::optional<int> quit;
    while (!quit) {
        next += std::chrono::seconds(1);
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
        quit = face.WaitForQuit(std::max(wait, std::chrono::milliseconds(0)));
        if (!quit) OxelFrameTick();
    }
    status = *quit;
    CliStopInput();
    OxelShutdown();
    CliXferShutdown();   // after the transfer ended: its status line says how
    CliAtExit();
    // Reader, server and script threads are detached: end without running
    // static destructors under them.
    std::fflush(nullptr);
    std::_Exit(status);
}
