// A boot-loader-like board on the far side of a pty pair, answering at once
// (within microseconds of the line arriving): "reset" boots it (banner,
// "Hit any key to stop autoboot", the "=> " prompt once a key came), and at
// the prompt it knows "version", "ping N" (answers "pong N"), "echo TEXT",
// "lines N" (prints N numbered lines) and "loady" (a YMODEM receive through
// lrzsz rb into its directory).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "pty_board.h"

class BootBoard {
public:
    // dir receives what loady stores; booted: start at the prompt.
    BootBoard(const std::string& dir, bool booted);
    ~BootBoard();
    BootBoard(const BootBoard&) = delete;
    BootBoard& operator=(const BootBoard&) = delete;

    const std::string& path() const { return pty_.path; }
    // Every line the board was sent, one per line.
    std::string Lines();
    // The board writes this at once, unasked (a board that talks by itself).
    void Say(const std::string& text);

private:
    void Run();
    void Line(const std::string& line);
    void Boot();
    void Loady();
    void Write(const std::string& text);

    PtyBoard pty_;
    std::string dir_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::string lines_;
    std::string pending_;
    enum class State { Off, Autoboot, Prompt } state_;
    std::thread thread_;
};
