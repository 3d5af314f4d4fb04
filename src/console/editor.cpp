#include "console/editor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/process.h"
#include "platform/report.h"
#include "config/configrecord.h"

extern char** environ;

namespace {

constexpr const char* kDesktopOpener = "xdg-open";

// Runs argv detached in its own session with no terminal input, and reaps it
// on a small thread so no zombie stays behind. Returns 0 or an errno value.
int SpawnDetached(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // The editor must not read our terminal nor write into the console stream.
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return rc;
    ProcReapLater(pid);
    return 0;
}

constexpr int kAskMs = 3000;   // for xdg-mime's answer

// The desktop's application for text files as xdg-mime names it ("" when
// there is none, xdg-mime is missing or does not answer in time): the
// opener itself fails silently, long after it was started.
std::string DesktopTextEditor() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return "";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"xdg-mime", "query", "default", "text/plain", nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string answer;
    if (rc == 0) {
        char buf[256];
        pollfd pf{out[0], POLLIN, 0};
        while (answer.size() < 1024 && poll(&pf, 1, kAskMs) > 0) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            answer.append(buf, static_cast<size_t>(n));
        }
        kill(pid, SIGKILL);   // gone already, unless it hung
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    close(out[0]);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' ')) answer.pop_back();
    return answer;
}

}  // namespace

int StartEditor(const std::string& path) {
    std::string editor(g_cfg.EDITOR, strnlen(g_cfg.EDITOR, sizeof g_cfg.EDITOR));
    bool desktop = editor.empty() || editor == kDesktopOpener;
    if (desktop) editor = kDesktopOpener;
    std::vector<std::string> args{editor};
    if (!path.empty()) {
        args.push_back(path);
    } else if (desktop) {
        // The desktop opener needs something to open.
        OxelMessageBox("EDITOR ERROR", "%s failed: %s", editor.c_str(), "no file to open");
        return 0;
    }
    if (desktop && DesktopTextEditor().empty()) {
        OxelMessageBox("EDITOR ERROR",
                       "No editor to open %s: EDITOR is empty and the desktop names no application for text files "
                       "(xdg-mime query default text/plain). Set one in Config -> Miscellaneous -> Editor, "
                       "for example gedit.", path.c_str());
        return 0;
    }
    int rc = SpawnDetached(args);
    if (rc == 0) return 1;
    const char* why = std::strerror(rc);
    if (why && *why)
        OxelMessageBox("EDITOR ERROR", "%s failed: %s", editor.c_str(), why);
    else
        OxelMessageBox("EDITOR ERROR", "%s failed", editor.c_str());
    return 0;
}
