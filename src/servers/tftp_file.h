// Where the file servers may read and write. (The files a transfer writes
// go through util/replacefile.h, whole or not at all.)
#pragma once

#include <string>

// A name joined below top stays there once links are resolved: the deepest
// part of path that exists (the file itself, or the nearest folder above a
// missing one) has to lie inside top's real path. A missing name inside is
// allowed, so that the caller can tell "not found" from "outside"; an entry
// that exists but cannot be resolved (a dangling link) is refused. The FTP
// server's relative-only mode uses it too.
bool StaysInsideTop(const std::string& top, const std::string& path);
// The directory part of path ("." without a slash).
std::string DirOf(const std::string& path);
