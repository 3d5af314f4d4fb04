// Where the file servers may read and write. (The files a transfer writes
// go through util/replacefile.h, whole or not at all.)
#pragma once

#include <string>

// A name joined below top must stay there once links are resolved: the real
// path of existing (the file, or for a new one its directory) has to lie
// inside top's real path. The FTP server's relative-only mode uses it too.
bool InsideTop(const std::string& top, const std::string& existing);
// The directory part of path ("." without a slash).
std::string DirOf(const std::string& path);
