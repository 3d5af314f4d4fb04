/*
 * Plays a boot-loader console on the master side of a pty pair. The constructor starts Run on a
 * thread of its own. Run polls the master, collects bytes in pending_, cuts them into CR-ended
 * lines and hands each to Line, which answers through Write. State goes from Off to Autoboot on
 * "reset", then to Prompt on a key, or back to Off when the countdown ends. Commands other than
 * "reset" are answered only at Prompt. lines_ is guarded by mu_ because the test thread reads it
 * through Lines.
 */
#include "boot_board.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

const char kBanner[] = "\r\nU-Boot 2024.01 (Jan 01 2024 - 00:00:00 +0000)\r\n\r\nDRAM:  512 MiB\r\n";
const char kVersion[] = "U-Boot 2024.01 (Jan 01 2024 - 00:00:00 +0000)\r\n";
constexpr int kAutobootMs = 3000;

}  // namespace

BootBoard::BootBoard(const std::string& dir, bool booted)
    : dir_(dir), state_(booted ? State::Prompt : State::Off) {
    // With no pty pair there is nothing to serve, so no thread starts and the board stays silent.
    if (pty_.path.empty()) return;
    thread_ = std::thread([this] { Run(); });
}

BootBoard::~BootBoard() {
    // Run and Loady check stop_ between polls of at most 50 ms, so the join returns soon after.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::string BootBoard::Lines() {
    std::lock_guard l(mu_);
    return lines_;
}

void BootBoard::Say(const std::string& text) { Write(text); }

void BootBoard::Write(const std::string& text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t w = write(pty_.master, text.data() + done, text.size() - done);
        // On an error or a zero-byte write the rest of the text is dropped without notice.
        if (w <= 0) return;
        done += static_cast<size_t>(w);
    }
}

void BootBoard::Boot() {
    Write(kBanner);
    Write("Hit any key to stop autoboot:  3 ");
    // Run sees autobootEnd still at max on its next pass and only then starts the kAutobootMs
    // countdown.
    state_ = State::Autoboot;
}

void BootBoard::Line(const std::string& line) {
    {
        std::lock_guard l(mu_);
        // Guarded because Lines copies lines_ from the test's thread while this runs on the
        // board's.
        lines_ += line + "\n";
    }
    // Answered in every state, even during autoboot or after it timed out to Off.
    if (line == "reset") return Boot();
    if (state_ != State::Prompt) return;
    // A prefix match: "ping 7" answers "pong 7\r\n=> ".
    if (line.rfind("ping ", 0) == 0) return Write("pong " + line.substr(5) + "\r\n=> ");
    if (line == "version") return Write(std::string(kVersion) + "=> ");
    if (line.rfind("echo ", 0) == 0) return Write(line.substr(5) + "\r\n=> ");
    if (line.rfind("lines ", 0) == 0) {
        int n = std::atoi(line.c_str() + 6);
        std::string out;
        for (int i = 1; i <= n; i++) out += "line " + std::to_string(i) + "\r\n";
        return Write(out + "=> ");
    }
    if (line == "loady") return Loady();
    // A bare CR, such as a second Enter, just shows the prompt again.
    if (line.empty()) return Write("=> ");
    Write("Unknown command '" + line + "' - try 'help'\r\n=> ");
}

// lrzsz rb gets pipes, not the pty (it would set the line modes of the
// master); the board relays between them until rb ends.
void BootBoard::Loady() {
    Write("## Ready for binary (ymodem) download to 0x82000000 at 115200 bps...\r\n");
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return Write("## Error\r\n=> ");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        // Exit statuses 126 and 127 mark a failed chdir or exec, and either one makes ok false
        // below.
        if (chdir(dir_.c_str()) != 0) _exit(126);
        execlp("rb", "rb", "-q", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    close(fromChild[1]);
    // Line already removed the "loady" line from pending_, so what is left is what the sender sent
    // right after it, and it goes to rb first.
    if (!pending_.empty() && write(toChild[1], pending_.data(), pending_.size()) < 0) pending_.clear();
    pending_.clear();
    char buf[8192];
    // The relay lasts at most 60 s, even if rb never ends.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
        pollfd pf[2] = {{pty_.master, POLLIN, 0}, {fromChild[0], POLLIN, 0}};
        if (poll(pf, 2, 50) <= 0) continue;
        if (pf[0].revents & POLLIN) {
            ssize_t n = read(pty_.master, buf, sizeof buf);
            if (n > 0 && write(toChild[1], buf, static_cast<size_t>(n)) != n) break;
        }
        // POLLHUP arrives when rb closes its output; the read then returns 0 and the relay ends.
        if (pf[1].revents & (POLLIN | POLLHUP)) {
            ssize_t n = read(fromChild[0], buf, sizeof buf);
            if (n <= 0) break;
            Write(std::string(buf, static_cast<size_t>(n)));
        }
    }
    close(toChild[1]);
    close(fromChild[0]);
    int status = 0;
    // If rb has not exited by now (deadline or stop_), it is killed and reaped; its status then
    // shows a signal, so ok is false.
    if (waitpid(pid, &status, WNOHANG) != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // A real loader takes a moment to check what it stored; the sender has
    // ended its side by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Write(ok ? "## Total Size      = done\r\n=> " : "## Error: the transfer failed\r\n=> ");
}

void BootBoard::Run() {
    // time_point::max() means that no countdown is running.
    auto autobootEnd = std::chrono::steady_clock::time_point::max();
    char buf[4096];
    while (!stop_) {
        if (state_ == State::Autoboot && autobootEnd == std::chrono::steady_clock::time_point::max())
            autobootEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAutobootMs);
        // Once the countdown runs out the board is Off and heeds only "reset".
        if (state_ == State::Autoboot && std::chrono::steady_clock::now() >= autobootEnd) {
            Write("\r\nStarting kernel ...\r\n");
            state_ = State::Off;
            autobootEnd = std::chrono::steady_clock::time_point::max();
        }
        pollfd pf{pty_.master, POLLIN, 0};
        // The 20 ms poll keeps the countdown and stop_ checks prompt while the line is quiet.
        if (poll(&pf, 1, 20) <= 0 || !(pf.revents & POLLIN)) continue;
        ssize_t n = read(pty_.master, buf, sizeof buf);
        if (n <= 0) continue;
        pending_.append(buf, static_cast<size_t>(n));
        if (state_ == State::Autoboot) {
            // Any key stops it; the key itself is not a command.
            pending_.erase(0, 1);
            state_ = State::Prompt;
            autobootEnd = std::chrono::steady_clock::time_point::max();
            Write("\r\n=> ");
        }
        // Lines end with CR (a CR LF's LF is dropped).
        for (size_t lf; (lf = pending_.find('\n')) != std::string::npos;) pending_.erase(lf, 1);
        // For example, "ping 1\r\nver" becomes "ping 1\rver" once the LFs are gone; "ping 1" is
        // handled now and "ver" waits for its CR.
        for (size_t cr; (cr = pending_.find('\r')) != std::string::npos;) {
            std::string line = pending_.substr(0, cr);
            // The line is erased before Line runs, so Loady finds only the bytes that came after
            // it in pending_.
            pending_.erase(0, cr + 1);
            Line(line);
        }
    }
}
