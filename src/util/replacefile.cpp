/*
 * Writes a file whole or not at all. ReplaceBegin creates a hidden ".base.part-XXXXXX" file in the
 * same directory. ReplaceCommit fsyncs and closes it, then renames it over the path.
 * ReplaceDiscard closes and removes it. ReplaceWith chains these around WriteAll, and each failure
 * path leaves errno as set by the step that failed.
 */
#include "util/replacefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "util/utils.h"

int ReplaceBegin(const std::string& path, std::string& tmp, mode_t mode) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = dir + "." + base + ".part-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // mkostemp creates the file with mode 0600; fchmod then sets the requested bits, which the
    // umask does not reduce.
    fchmod(fd, mode);
    tmp = name.data();
    return fd;
}

bool ReplaceCommit(int& fd, const std::string& tmp, const std::string& path) {
    bool ok = fd >= 0 && fsync(fd) == 0;
    // errno is captured before close can change it, so the first failure is the one reported.
    int e = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    // The descriptor is closed on every path, so the caller must not close it again.
    fd = -1;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    if (ok) e = errno;
    unlink(tmp.c_str());
    errno = e;
    return false;
}

void ReplaceDiscard(int& fd, std::string& tmp) {
    // Saved so that close and unlink do not overwrite the errno of the failure that led here.
    int e = errno;
    if (fd >= 0) close(fd);
    fd = -1;
    if (!tmp.empty()) unlink(tmp.c_str());
    tmp.clear();
    errno = e;
}

ReplaceResult ReplaceWith(const std::string& path, const std::string& data, mode_t mode) {
    std::string tmp;
    int fd = ReplaceBegin(path, tmp, mode);
    if (fd < 0) return ReplaceResult::NoTemp;
    if (!WriteAll(fd, data.data(), data.size())) {
        ReplaceDiscard(fd, tmp);
        return ReplaceResult::Failed;
    }
    return ReplaceCommit(fd, tmp, path) ? ReplaceResult::Done : ReplaceResult::Failed;
}

// Read where reading it does not change it for a moment under the other
// threads, as umask() would.
mode_t NewFileMode() {
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[128];
        unsigned m = 0;
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "Umask: %o", &m) == 1) mask = static_cast<mode_t>(m);
        std::fclose(f);
    }
    return 0666 & ~mask;
}

mode_t ReplacementMode(const std::string& path) {
    struct stat st {};
    // Only a regular file's bits are reused, including the setuid, setgid and sticky bits.
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return NewFileMode();
}
