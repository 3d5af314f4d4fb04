// Editing one file of the target's YFS file system in the host editor: get
// it over TFTP into a temporary file, open the editor on it, put it back
// under its listing line so its attributes stay.
#pragma once

#include <string>

// Starts the get of name from target on the edit thread. 1 started, 0 when
// a get or put is running.
int yfsEditGet(const std::string& target, const std::string& name);
// Starts the put of the edited file; 0 when nothing was got or a transfer runs.
int yfsEditPut();
// Cancels a running transfer (the dialog's Close).
void YfsEditCancel();

struct YfsEditState {
    bool busy = false;      // a get or put is running
    bool canPut = false;    // a get succeeded and its file was not put yet
    bool putFailed = false; // the last put failed: put again, or get another file
    std::string status;     // the dialog's "Status:" text
    std::string target;
    std::string line;       // the listing line of the file being edited
    std::string tempFile;   // the host copy the editor has
};
YfsEditState YfsEditNow();
// Cancels and joins the edit thread.
void YfsEditShutdown();

// Registers the Xamo menu's Edit command.
void YfsEditInit();
