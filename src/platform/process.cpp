/*
 * Starts programs with their standard streams on pipes or on a pseudo-terminal and manages them
 * through a ChildProcess. ProcSpawn fills it, ProcRead and ProcWrite move bytes, and ProcInterrupt
 * wakes a blocked ProcRead through a private pipe. ProcClose ends the child and closes its
 * descriptors. Each child gets its own process group, or its own session when it has a terminal,
 * so ProcEndGroup can signal the whole group. ProcReapLater hands a pid to a background thread
 * that collects it; the thread ends when its list empties and is restarted by the next pid.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace {

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Inherited entries whose name also appears in extra are dropped and extra is appended, so an
// extra "TERM=dumb" replaces an inherited TERM.
std::vector<std::string> BuildEnv(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        std::string s(*e);
        std::string name = s.substr(0, s.find('='));
        bool replaced = false;
        for (const auto& x : extra)
            if (x.substr(0, x.find('=')) == name) replaced = true;
        if (!replaced) env.push_back(s);
    }
    for (const auto& x : extra) env.push_back(x);
    return env;
}

// The pointers lead into v's strings, so v must stay alive and unchanged until execve; the
// trailing null ends the array as execve requires.
std::vector<char*> CStrings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

int OpenPty(const SpawnOptions& opt, int* master, int* slave) {
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0) return 0;
    char name[128];
    if (grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, name, sizeof name) != 0) {
        close(m);
        return 0;
    }
    int s = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s < 0) {
        close(m);
        return 0;
    }
    termios t{};
    if (tcgetattr(s, &t) == 0) {
        // Set on the slave side. Without echo nothing typed is sent back. ptyIgnoreCr drops
        // incoming CR instead of turning it into NL. ptyOutCrLf turns each output NL into CR NL.
        if (opt.ptyEcho) t.c_lflag |= ECHO;
        else t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        if (opt.ptyIgnoreCr) {
            t.c_iflag |= IGNCR;
            t.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
        }
        if (opt.ptyOutCrLf) t.c_oflag |= OPOST | ONLCR;
        else t.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
        tcsetattr(s, TCSANOW, &t);
    }
    winsize ws{};
    ws.ws_row = opt.rows;
    ws.ws_col = opt.cols;
    ioctl(s, TIOCSWINSZ, &ws);
    *master = m;
    *slave = s;
    return 1;
}

// Between fork and exec only async-signal-safe calls.
[[noreturn]] void ChildExec(const char* exe, char* const* argv, char* const* envp, int in, int out,
                            bool pty, const char* dir) {
    // A blocked mask and ignored signals survive execve, so both go back to defaults for the new
    // program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    // For a terminal, a new session with the slave as controlling terminal lets hang-ups and
    // terminal signals reach the child. Otherwise setpgid gives it its own group, so kill(-pid)
    // reaches the child's group and not the parent's.
    if (pty) {
        setsid();
        ioctl(in, TIOCSCTTY, 0);
    } else {
        setpgid(0, 0);
    }
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // Every descriptor from 3 up is closed after the dup2 calls, so the master, the wake pipe and
    // the original slave do not stay open in the new program.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    // Exit status 127 marks a failed chdir or exec.
    if (dir && *dir && chdir(dir) != 0) _exit(127);
    execve(exe, argv, envp);
    _exit(127);
}

}  // namespace

// An empty PATH entry means the current directory: "/usr/bin:" checks /usr/bin/name and then
// ./name. A name containing a slash is checked as given, never searched.
std::string ProcFindOnPath(const std::string& name) {
    if (name.empty()) return {};
    auto runnable = [](const std::string& p) {
        struct stat st{};
        return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
    };
    if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t pos = 0;
    while (pos <= dirs.size()) {
        size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = end > pos ? dirs.substr(pos, end - pos) : std::string(".");
        std::string full = dir + "/" + name;
        if (runnable(full)) return full;
        pos = end + 1;
    }
    return {};
}

// child is reset first, so after a 0 return it holds no descriptors and errno says why.
int ProcSpawn(const std::vector<std::string>& argvIn, const SpawnOptions& opt, ChildProcess* child) {
    *child = ChildProcess{};
    if (argvIn.empty()) {
        errno = EINVAL;
        return 0;
    }
    std::string exe = opt.exePath.empty() ? ProcFindOnPath(argvIn[0]) : opt.exePath;
    if (exe.empty()) {
        errno = ENOENT;
        return 0;
    }
    // Copied because CStrings needs writable strings; args and env live until after fork, so the
    // pointers the child uses stay valid.
    std::vector<std::string> args = argvIn;
    std::vector<std::string> env = BuildEnv(opt.env);
    std::vector<char*> argv = CStrings(args);
    std::vector<char*> envp = CStrings(env);

    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) return 0;
    int childIn = -1, childOut = -1;
    if (opt.pty) {
        int m, s;
        if (!OpenPty(opt, &m, &s)) {
            close(wake[0]);
            close(wake[1]);
            return 0;
        }
        child->outFd = child->inFd = m;
        childIn = childOut = s;
    } else {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0) {
            close(wake[0]);
            close(wake[1]);
            return 0;
        }
        if (pipe2(out, O_CLOEXEC) != 0) {
            close(in[0]);
            close(in[1]);
            close(wake[0]);
            close(wake[1]);
            return 0;
        }
        childIn = in[0];
        child->inFd = in[1];
        child->outFd = out[0];
        childOut = out[1];
    }
    pid_t pid = fork();
    if (pid == 0)
        ChildExec(exe.c_str(), argv.data(), envp.data(), childIn, childOut, opt.pty, opt.dir.c_str());
    // Saved before the closes below can change errno.
    int err = errno;
    // The parent drops the child's ends, so once the child exits, ProcRead sees the end of its
    // output.
    close(childIn);
    if (childOut != childIn) close(childOut);
    if (pid < 0) {
        // With a terminal, inFd and outFd are the same master, so only outFd is closed.
        CloseFd(child->outFd);
        if (!opt.pty) CloseFd(child->inFd);
        close(wake[0]);
        close(wake[1]);
        *child = ChildProcess{};
        errno = err;
        return 0;
    }
    child->pid = pid;
    child->pty = opt.pty;
    child->wakeR = wake[0];
    child->wakeW = wake[1];
    return 1;
}

// Returns bytes read, 0 when the output ended or ProcInterrupt was called, -1 on failure. The wake
// byte is never read back, so after one interrupt every later call returns 0 at once.
int ProcRead(ChildProcess& child, void* buf, size_t len) {
    if (child.outFd < 0) return -1;
    for (;;) {
        pollfd p[2] = {{child.outFd, POLLIN, 0}, {child.wakeR, POLLIN, 0}};
        int r = poll(p, 2, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        // A wake takes precedence over waiting output.
        if (p[1].revents) return 0;
        ssize_t n = read(child.outFd, buf, len);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A pseudo-terminal whose last slave closed reports EIO: the child's end.
        if (n < 0 && child.pty && errno == EIO) return 0;
        return n < 0 ? -1 : static_cast<int>(n);
    }
}

void ProcInterrupt(ChildProcess& child) {
    if (child.wakeW >= 0) {
        char c = 1;
        ssize_t n = write(child.wakeW, &c, 1);
        (void)n;
    }
}

int ProcWrite(ChildProcess& child, const void* data, size_t len) {
    if (child.inFd < 0) return -1;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(child.inFd, p + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        // After a partial write the count so far is returned; -1 only when nothing was written.
        if (n <= 0) return done ? static_cast<int>(done) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<int>(len);
}

int ProcExited(ChildProcess& child) {
    if (child.reaped) return 1;
    if (child.pid <= 0) return -1;
    int status = 0;
    pid_t r = waitpid(child.pid, &status, WNOHANG);
    if (r == 0) return 0;
    if (r < 0) return -1;
    child.reaped = true;
    // A child ended by signal 15 gets 143: 128 plus the signal number.
    child.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return 1;
}

// pid must lead its group, as ProcSpawn arranges. Returns the exit code in ProcExited's form, or
// -1 when waitpid fails, for example because the child was already collected.
int ProcEndGroup(pid_t pid, int graceMs) {
    kill(-pid, SIGTERM);
    int status = 0;
    pid_t r = 0;
    // Real time, not the pinnable tick: this wait must end even in tests.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while ((r = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Whatever of the group ignored the request goes now, the child with it.
    kill(-pid, SIGKILL);
    while (r == 0 || (r < 0 && errno == EINTR)) r = waitpid(pid, &status, 0);
    // The blocking wait runs only when the grace period did not collect the child.
    if (r != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void ProcClose(ChildProcess& child) {
    if (child.pid > 0 && !child.reaped) {
        // A terminal child's group also gets SIGHUP. The child then gets SIGTERM and 500 ms,
        // checked every 10 ms, before SIGKILL with exit code 137.
        if (child.pty) kill(-child.pid, SIGHUP);
        kill(child.pid, SIGTERM);
        // Real time, not the pinnable tick: this wait must end even in tests.
        auto start = std::chrono::steady_clock::now();
        while (ProcExited(child) == 0) {
            if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500)) {
                kill(child.pid, SIGKILL);
                int status;
                if (waitpid(child.pid, &status, 0) == child.pid) {
                    child.reaped = true;
                    child.exitCode = 128 + SIGKILL;
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // A terminal child's single master sits in both fields and is closed once.
    if (child.inFd != child.outFd) CloseFd(child.inFd);
    else child.inFd = -1;
    CloseFd(child.outFd);
    CloseFd(child.wakeR);
    CloseFd(child.wakeW);
}

namespace {

constexpr int kReapLookMs = 100;      // how late an ended child may be reaped
constexpr int kReaperExitWaitMs = 500;

// pids lists children still to collect. active is true from a successful Start until the loop's
// last step. Both are read and changed under mu.
struct Reaper {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<pid_t> pids;
    bool active = false;   // the thread is in its loop (under mu)
    WorkerThread worker;
    ~Reaper() { worker.Stop(kReaperExitWaitMs); }
} g_reaper;

// Looks at its children until all are reaped, then ends; the next child
// starts it again.
void ReaperLoop(const std::atomic<bool>& stop) {
    std::unique_lock l(g_reaper.mu);
    while (!stop) {
        auto& p = g_reaper.pids;
        for (size_t i = 0; i < p.size();) {
            // A pid leaves the list when collected or when waitpid fails with anything but EINTR,
            // such as ECHILD. Removal moves the last entry into slot i, so i is not advanced.
            pid_t r = waitpid(p[i], nullptr, WNOHANG);
            if (r == 0 || (r < 0 && errno == EINTR)) {
                ++i;
            } else {
                p[i] = p.back();
                p.pop_back();
            }
        }
        if (p.empty()) break;
        // The lock is released while waiting, so ProcReapLater can add pids meanwhile.
        g_reaper.cv.wait_for(l, std::chrono::milliseconds(kReapLookMs), [&] { return stop.load(); });
    }
    // Cleared under mu before the thread leaves, so ProcReapLater finds either a loop that will
    // see its pid or one it must restart.
    g_reaper.active = false;
}

}  // namespace

void ProcReapLater(pid_t pid) {
    if (pid <= 0) return;
    std::lock_guard l(g_reaper.mu);
    // Listed before any start, so a new loop sees the pid on its first pass.
    g_reaper.pids.push_back(pid);
    if (g_reaper.active) return;
    // A loop that just ended is past the lock: joining it is at once.
    g_reaper.worker.Wait(-1);
    g_reaper.active = g_reaper.worker.Start(ReaperLoop, [] {
        std::lock_guard w(g_reaper.mu);
        g_reaper.cv.notify_all();
    });
}
