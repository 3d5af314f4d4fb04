/*
 * Keeps file-server paths inside a top directory by resolving links with realpath and comparing
 * whole path components, and splits off a path's directory part.
 */
#include "servers/tftp_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The real path of existing lies inside top's real path.
bool InsideTop(const std::string& top, const std::string& existing) {
    char realTop[PATH_MAX], realPath[PATH_MAX];
    if (!realpath(top.c_str(), realTop) || !realpath(existing.c_str(), realPath)) return false;
    size_t n = std::strlen(realTop);
    if (n == 1) return true;  // the directory is "/"
    // The prefix must end at a component boundary: top "/srv/tftp" admits "/srv/tftp/a" but not
    // "/srv/tftpx".
    return std::strncmp(realPath, realTop, n) == 0 && (realPath[n] == '/' || realPath[n] == 0);
}

}  // namespace

bool StaysInsideTop(const std::string& top, const std::string& path) {
    for (std::string p = path;;) {
        struct stat st {};
        // lstat makes a link count as existing, so its target is what gets resolved; a missing
        // name walks up to its nearest existing ancestor.
        if (lstat(p.c_str(), &st) == 0) return InsideTop(top, p);
        if (errno != ENOENT && errno != ENOTDIR) return false;
        std::string up = DirOf(p);
        if (up == p) return false;
        p = up;
    }
}

std::string DirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
