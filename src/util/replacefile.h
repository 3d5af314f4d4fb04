// Replacing a file whole or not at all: the bytes go to a temporary file
// beside the destination (the same directory, so the rename stays on one
// file system), which is flushed to disk and renamed over the destination
// only once everything was written. A failure removes it and leaves the old
// file as it was. The transfers write through it piece by piece, FILE and
// the configuration writer in one go.
#pragma once

#include <sys/types.h>

#include <string>

// Creates the temporary file beside path with the permission bits mode; its
// descriptor, or -1 (errno set). tmp receives its name.
int ReplaceBegin(const std::string& path, std::string& tmp, mode_t mode);
// Flushes and closes fd and renames tmp over path. False on failure, with
// tmp removed and errno kept.
bool ReplaceCommit(int& fd, const std::string& tmp, const std::string& path);
// Closes fd and removes tmp.
void ReplaceDiscard(int& fd, std::string& tmp);

// The permission bits for a file that replaces path: the old file's own,
// so a file kept private stays private; for a new file what open() with
// 0666 gives under the process's umask, as for any file the user creates.
mode_t ReplacementMode(const std::string& path);
// What open() with 0666 gives a new file under the process's umask.
mode_t NewFileMode();

enum class ReplaceResult { Done, NoTemp, Failed };
// data as the whole new content of path, through the steps above. NoTemp:
// the temporary file could not be created; Failed: a later step failed.
// errno tells why either way.
ReplaceResult ReplaceWith(const std::string& path, const std::string& data, mode_t mode);
