// ser2net (Debian's package) as a test peer: a port on 127.0.0.1 in front
// of a board's pseudo-terminal, started and stopped by the test.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "proc.h"
#include "wait.h"

// A peer program's path ("" when it is not installed): ser2net lives in
// /usr/sbin, which a test's PATH may lack.
inline std::string ProgramPath(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (access((dir + name).c_str(), X_OK) == 0) return dir + name;
    return "";
}
inline bool HaveProgram(const char* name) { return !ProgramPath(name).empty(); }

// A port nobody listens on now (the kernel's choice for an unbound socket).
inline int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

// Whether something listens on 127.0.0.1:port, from the kernel's table (a
// test connection would be taken by ser2net as a user).
inline bool Listening(int port) {
    std::ifstream f("/proc/net/tcp");
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    for (std::string line; std::getline(f, line);) {
        std::istringstream in(line);
        std::string slot, local, remote, state;
        in >> slot >> local >> remote >> state;
        if (local == want && state == "0A") return true;
    }
    return false;
}

// ser2net with a configuration of its own: one port on 127.0.0.1 in front
// of the board's pseudo-terminal, RFC 2217 or raw. With a trace file it
// runs under strace, which records the line ioctls it makes.
class Ser2net {
public:
    Ser2net(const TempDir& dir, const std::string& device, bool raw, const std::string& ioctlTrace = "")
        : dir_(dir), device_(device), raw_(raw), trace_(ioctlTrace), port_(FreePort()) {}
    std::string Url() const { return (raw_ ? "socket://127.0.0.1:" : "rfc2217://127.0.0.1:") + std::to_string(port_); }
    int Port() const { return port_; }
    bool Start() {
        dir_.Write("s2n.yaml", std::string("connection: &board\n  accepter: ") + (raw_ ? "" : "telnet(rfc2217),") +
                                   "tcp,127.0.0.1," + std::to_string(port_) + "\n  connector: serialdev," + device_ +
                                   ",115200n81,local\n  options:\n    kickolduser: true\n");
        std::vector<std::string> args = {"-n", "-d", "-c", dir_.File("s2n.yaml")};
        std::string program = ProgramPath("ser2net");
        if (!trace_.empty()) {
            args.insert(args.begin(), {"-f", "-e", "trace=ioctl", "-o", trace_, program});
            program = ProgramPath("strace");
        }
        proc_ = std::make_unique<Proc>(program, args);
        return WaitFor([&] { return Listening(port_); }, 15000);
    }
    void Stop() {
        if (!proc_) return;
        // strace lets go of a process when it is told to end: end ser2net itself.
        if (!trace_.empty()) {
            std::ifstream children("/proc/" + std::to_string(proc_->pid()) + "/task/" +
                                   std::to_string(proc_->pid()) + "/children");
            pid_t child = 0;
            if (children >> child && child > 0) kill(child, SIGTERM);
        }
        proc_->Signal(SIGTERM);
        proc_->Wait(15000);
        proc_.reset();
        WaitFor([&] { return !Listening(port_); }, 15000);
    }
    ~Ser2net() { Stop(); }

private:
    const TempDir& dir_;
    std::string device_;
    bool raw_;
    std::string trace_;
    int port_;
    std::unique_ptr<Proc> proc_;
};
