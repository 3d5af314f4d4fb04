#include "servers/tftp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

int TftpTempCreate(const std::string& path, std::string& tmp) {
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = dir + "." + base + ".part-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    // Others may read what was stored, as with any file the user creates.
    fchmod(fd, 0644);
    tmp = name.data();
    return fd;
}

int TftpTempCommit(int& fd, const std::string& tmp, const std::string& path) {
    int ok = fd >= 0 && close(fd) == 0;
    fd = -1;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return 1;
    int e = errno;
    unlink(tmp.c_str());
    errno = e;
    return 0;
}

void TftpTempDiscard(int& fd, std::string& tmp) {
    if (fd >= 0) close(fd);
    fd = -1;
    if (!tmp.empty()) unlink(tmp.c_str());
    tmp.clear();
}

// A name joined below the directory must stay there once links are
// resolved: the real path of `existing` (the file, or for a write its
// directory) has to lie inside the directory's real path.
bool InsideTop(const std::string& top, const std::string& existing) {
    char realTop[PATH_MAX], realPath[PATH_MAX];
    if (!realpath(top.c_str(), realTop) || !realpath(existing.c_str(), realPath)) return false;
    size_t n = std::strlen(realTop);
    if (n == 1) return true;  // the directory is "/"
    return std::strncmp(realPath, realTop, n) == 0 && (realPath[n] == '/' || realPath[n] == 0);
}

std::string DirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
