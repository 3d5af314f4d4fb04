// Transfers from oxel-cli's keys: Ctrl-] x (XMODEM-1K send), y (YMODEM
// send), X (XMODEM-CRC receive), Y (YMODEM batch receive). While one runs a
// status line is kept up to date in place; Ctrl-] or Ctrl-C cancels it.
#pragma once

#include <string>

// The prompt question for the transfer key, or null when it is none.
const char* CliXferQuestion(char key);
// Starts the transfer the key names with the answer (a file, or a folder
// for Y: empty is the current one). The start or the refusal is shown.
void CliXferStart(char key, const std::string& answer);
// True while a transfer started here runs: keys go to CliXferKey.
bool CliXferRunning();
// A key while the transfer runs: Ctrl-] or Ctrl-C cancel, others are dropped
// (they would land in the middle of a packet).
void CliXferKey(char ch);
// Stops the status line's thread (exit).
void CliXferShutdown();
