// An lrzsz program (sx, rx, sb, rb) on the board's side of a pty pair, for
// the transfer tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pty_board.h"

// An lrzsz program talking through the board's side of the pair. It gets
// pipes, not the pty: lrzsz sets its line's modes, and on a master those
// would be the program's own side.
class Peer {
public:
    Peer(PtyBoard& board, const std::string& dir, const std::vector<std::string>& argv) {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            if (chdir(dir.c_str()) != 0) _exit(126);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        // What the board already read past its last expectation is the peer's.
        if (!board.got.empty() && write(toChild[1], board.got.data(), board.got.size()) < 0) return;
        board.got.clear();
        relay_ = std::thread([this, m = board.master, in = toChild[1], out = fromChild[0]] { Relay(m, in, out); });
    }
    ~Peer() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        stop_ = true;
        if (relay_.joinable()) relay_.join();
    }
    // Exit status, or -1 when it did not end in time.
    int Wait(int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    void Relay(int master, int in, int out) {
        char buf[8192];
        while (!stop_) {
            pollfd pf[2] = {{master, POLLIN, 0}, {out, POLLIN, 0}};
            if (poll(pf, 2, 50) <= 0) continue;
            if (pf[0].revents & POLLIN) {
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0 && write(in, buf, static_cast<size_t>(n)) != n) break;
            }
            if (pf[1].revents & (POLLIN | POLLHUP)) {
                ssize_t n = read(out, buf, sizeof buf);
                if (n <= 0) break;   // the program ended
                for (ssize_t done = 0; done < n;) {
                    ssize_t w = write(master, buf + done, static_cast<size_t>(n - done));
                    if (w <= 0) break;
                    done += w;
                }
            }
        }
        close(in);
        close(out);
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    std::atomic<bool> stop_{false};
    std::thread relay_;
};

// The same bytes for the same key: files to send that tell a failure apart.
inline std::string RandomBytes(size_t n, unsigned key) {
    std::mt19937 gen(key);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}
