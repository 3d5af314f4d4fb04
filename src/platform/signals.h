// SIGINT and SIGTERM end the run in order, through the same shutdown as a
// closed window: a dedicated thread turns the first signal into
// RequestShutdown(0). A further signal ends a shutdown that is still running
// five seconds after the first signal; the process then dies by that signal
// (never status 0).
#pragma once

// Call first thing in main, before any other thread starts.
void ShutdownOnSignals();
