#include "servers/tftp_file.h"

#include <climits>
#include <cstdlib>
#include <cstring>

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
