// The per-session flags of the command line: time stamps, a log file, the hex
// view, local echo, CR/LF mapping and the line settings. They are taken at
// start-up and put over whatever the configuration holds, for this run only.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Forgets every flag (each start begins clean).
void SessionFlagsReset();
// One flag by its long name ("timestamps", "log", "hex", "local-echo", "map",
// "parity", "databits", "stopbits", "flow") with its value (none for a bare
// flag). "" when taken, else what is wrong with it.
std::string SessionFlagSet(const std::string& name, const std::optional<std::string>& value);
// Takes "--name", "--name=value" and "--name value" words of the flags above
// out of words (up to "--"). "" when all were good, else the error text.
std::string TakeSessionFlags(std::vector<std::string>& words);
// Puts the flags over the loaded configuration.
void SessionFlagsApply();
// The line settings in the usual short form ("8N1", "7E2").
std::string SessionLineText();
