// The COM port's automatic reconnect: after the main port's device went
// away, one thread watches for the same device to come back and reopens it.
// Internal to the COM port backend.
#pragma once

#include <functional>
#include <string>

// Starts watching device (stopping any earlier watch). opened, when given,
// says so instead of the reconnect line (a first open).
void ComReconnectStart(const std::string& device, std::function<void()> opened = {});
// Stops the watch and waits for it, bounded; nothing from the watch's own
// thread (its own open).
void ComReconnectStop();
// One line on the console and a marker with the time in the log.
void ComConnectionNote(const char* what, const std::string& device);
