// The target file system's listing: what the target's TFTP server sends for
// a read of ".", one file per line, each a name optionally followed by
// ",attributes". Backup turns each line into a host file name, so a line that
// could name something outside the backup directory refuses the whole
// listing before any file moves.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct YfsEntry {
    std::string remote;   // the name on the target: the line up to its first comma
    std::string line;     // the whole line: the name a restore writes, attributes included
    std::string local;    // the host file name in the backup directory: "/" becomes "%"
};

struct YfsList {
    bool ok = false;
    std::vector<YfsEntry> entries;
    int badLine = 0;           // 1-based line that refused the listing
    std::string badText;       // that line, control characters shown as '?'
    const char* reason = "";   // why it was refused
};

// The longest line a listing may hold, line end excluded.
constexpr size_t kYfsLineMax = 127;
// A listing or list file past this is not one a monitor's flash file system
// could hold: it is refused rather than read into memory.
constexpr size_t kYfsListingMax = 4u << 20;

// Splits text into lines; the line end ("\n", or "\r\n") is dropped and a
// last line without one still counts.
std::vector<std::string> YfsListLines(const std::string& text);
// The name part of a listing line: up to its first comma.
std::string YfsRemoteName(const std::string& line);
// Every line becomes an entry, or the listing is refused as a whole: a line
// that is empty, has an empty name, is longer than kYfsLineMax, holds a
// control character, begins with "/", or has a "." or ".." step in its name.
YfsList YfsListParse(const std::string& text);
// The backup directory: the list file's path up to its last "/" ("/" itself
// for a file in the root); nullopt when the path has no directory part.
std::optional<std::string> YfsBackupDir(const std::string& listPath);
