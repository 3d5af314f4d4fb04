// oxel-cli on a pseudo-terminal of its own (the test types its keys and
// reads its screen), with a second pseudo-terminal as the board.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "proc.h"
#include "pty_board.h"

// oxel-cli on a terminal of its own.
class Terminal {
public:
    // program runs with args (oxel-cli unless another program, such as a
    // tracer, is to start it).
    // env: "NAME=value" entries added to its environment.
    Terminal(const std::vector<std::string>& args, const std::string& home, const std::string& program = CliPath(),
             const std::vector<std::string>& env = {}) {
        winsize ws{};
        ws.ws_row = 30;
        ws.ws_col = 100;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            setenv("OXEL_HOME", home.c_str(), 1);
            for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
            // The home is the current folder too: what lands there by default is the test's.
            if (chdir(home.c_str()) != 0) _exit(126);
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
    // Waits for needle (without CRs) in what the program wrote since the
    // last Expect.
    bool Expect(const std::string& needle, int ms = 15000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t at = out_.find(needle);
            if (at != std::string::npos) {
                seen_ += out_.substr(0, at + needle.size());
                out_.erase(0, at + needle.size());
                return true;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd pf{master_, POLLIN, 0};
            char buf[4096];
            if (poll(&pf, 1, 50) > 0) {
                ssize_t r = read(master_, buf, sizeof buf);
                // The terminal turns each LF into CR LF: compare without CRs.
                for (ssize_t i = 0; i < r; ++i)
                    if (buf[i] != '\r') out_ += buf[i];
            }
        }
    }
    // Waits for needle anywhere in the output so far, in any order with
    // what other Expects consumed (a script's output races its confirmation).
    bool Shown(const std::string& needle, int ms = 15000) {
        for (int waited = 0; waited < ms; waited += 50) {
            if ((seen_ + out_).find(needle) != std::string::npos) return true;
            Expect("\x01never", 50);
        }
        return (seen_ + out_).find(needle) != std::string::npos;
    }
    int WaitExit(int ms) {
        for (int i = 0; i < ms / 50; ++i) {
            int status = 0;
            Expect("\x01never", 50);
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }
    const std::string& Pending() const { return out_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string out_, seen_;
};

struct Session {
    TempDir home;
    PtyBoard board;
    std::unique_ptr<Terminal> term;
    // tracer: a program and its options to run oxel-cli under.
    explicit Session(const std::string& defcfg = "", const std::vector<std::string>& tracer = {}) {
        if (!defcfg.empty()) home.Write("defcfg.ct", "########\n" + defcfg);
        if (tracer.empty()) {
            term = std::make_unique<Terminal>(std::vector<std::string>{board.path}, home.path());
        } else {
            std::vector<std::string> args(tracer.begin() + 1, tracer.end());
            args.push_back(CliPath());
            args.push_back(board.path);
            term = std::make_unique<Terminal>(args, home.path(), tracer[0]);
        }
        EXPECT_TRUE(term->Expect("(Ctrl-] ? for help)\n", 20000)) << term->Pending();
    }
    // A control and its one-line confirmation.
    bool Control(const std::string& keys, const std::string& confirmation) {
        term->Type("\x1d" + keys);
        return term->Expect("[oxel] " + confirmation + "\n");
    }
};

