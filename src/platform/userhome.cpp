#include "platform/userhome.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/report.h"

// Where the installed template lies relative to the installed programs;
// the build sets it from its install layout.
#ifndef OXEL_TEMPLATE_FROM_BINDIR
#define OXEL_TEMPLATE_FROM_BINDIR "../share/oxel/home"
#endif

namespace fs = std::filesystem;

namespace {

const char kDefaultConfig[] = "defcfg.ct";

bool HasDefaultConfig(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / kDefaultConfig, ec);
}

// XDG: a relative XDG_DATA_HOME is ignored.
std::string UserDataDir(const HomeEnv& env) {
    if (!env.xdgDataHome.empty() && env.xdgDataHome[0] == '/') return env.xdgDataHome;
    if (env.home.empty()) return "";
    return env.home + "/.local/share";
}

// Moves tmp to dest only when dest does not exist; false with errno set
// otherwise (EEXIST: a file of the user's is there and stays).
bool RenameNoReplace(const std::string& tmp, const std::string& dest) {
    if (renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, dest.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the flag: a hard link fails the same way on EEXIST.
    if (link(tmp.c_str(), dest.c_str()) != 0) return false;
    unlink(tmp.c_str());
    return true;
}

// One file, whole: a temporary copy beside the target, renamed into place.
std::string CopyWhole(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // Named per process: two first starts at once never share a copy.
    const fs::path tmp =
        to.parent_path() / ("." + to.filename().string() + ".oxel-new-" + std::to_string(getpid()));
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    if (ec) return to.string() + ": " + ec.message();
    if (RenameNoReplace(tmp, to) || errno == EEXIST) {
        fs::remove(tmp, ec);
        return "";
    }
    std::string why = to.string() + ": " + std::generic_category().message(errno);
    fs::remove(tmp, ec);
    return why;
}

}  // namespace

HomeEnv HomeEnvFromProcess() {
    auto get = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    return {get("OXEL_HOME"), get("XDG_DATA_HOME"), get("HOME")};
}

std::string ExecutableDir() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = 0;
    std::string s(path);
    auto slash = s.rfind('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

HomePlace FindHome(const HomeEnv& env, const std::string& exeDir) {
    if (!env.oxelHome.empty()) return {env.oxelHome, ""};
    if (HasDefaultConfig(exeDir)) return {exeDir, ""};
    const fs::path templ = (fs::path(exeDir) / OXEL_TEMPLATE_FROM_BINDIR).lexically_normal();
    if (!HasDefaultConfig(templ)) return {exeDir, ""};
    const std::string data = UserDataDir(env);
    // No per-user place at all: the installed files, read-only.
    if (data.empty()) return {templ.string(), ""};
    return {data + "/oxel", templ.string()};
}

std::string FillHome(const std::string& templ, const std::string& home) {
    std::error_code ec;
    fs::create_directories(home, ec);
    if (ec) return home + ": " + ec.message();
    std::vector<fs::path> files;
    std::string failure;
    for (auto it = fs::recursive_directory_iterator(templ, ec); !ec && it != fs::end(it); it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(templ);
        const fs::path dest = fs::path(home) / rel;
        std::error_code e;
        if (it->is_directory(e)) {
            if (!fs::is_directory(dest, e)) fs::create_directory(dest, e);
            if (e && failure.empty()) failure = dest.string() + ": " + e.message();
        } else if (rel != kDefaultConfig) {
            files.push_back(rel);
        }
    }
    if (ec) return templ + ": " + ec.message();
    for (const fs::path& rel : files) {
        const fs::path dest = fs::path(home) / rel;
        if (fs::exists(fs::symlink_status(dest, ec))) continue;
        std::string why = CopyWhole(fs::path(templ) / rel, dest);
        if (!why.empty() && failure.empty()) failure = why;
    }
    if (!failure.empty()) return failure;
    if (fs::exists(fs::symlink_status(fs::path(home) / kDefaultConfig, ec))) return "";
    return CopyWhole(fs::path(templ) / kDefaultConfig, fs::path(home) / kDefaultConfig);
}

std::string PrepareHome() {
    HomePlace place = FindHome(HomeEnvFromProcess(), ExecutableDir());
    if (place.templateDir.empty() || HasDefaultConfig(place.dir)) return place.dir;
    std::string why = FillHome(place.templateDir, place.dir);
    if (why.empty()) return place.dir;
    OxelMessageBox("Oxel home",
                   "Could not fill %s from %s (%s). The installed files are used as they are; "
                   "changes cannot be saved there.",
                   place.dir.c_str(), place.templateDir.c_str(), why.c_str());
    return place.templateDir;
}
