// Backup and restore of the target's YFS file system over TFTP: every file
// of the target's listing into the directory of a list file, and back.
#pragma once

#include <string>

// One backup or restore. dialog: progress goes to the dialog's status text
// (else to the trace, category SCRIPT) and a restore may ask; query: a
// restore asks file by file instead of once.
struct YfsJob {
    bool restore = false;
    std::string target;     // host or address, optionally ":port"
    std::string listFile;
    bool dialog = false;
    bool query = false;
};

// Starts the job on its own thread and sets YFSSTATE to RUNNING; it ends
// IDLE when the job ran through (or the user said no) and FAIL otherwise.
// 1 started, 0 when a job is already running.
int YfsBackupStart(const YfsJob& job);
// Stops the job after the current file and cancels the running transfer.
void YfsBackupCancel();
bool YfsBackupRunning();
// The dialog's status text.
std::string YfsBackupStatus();
// Cancels and joins the job (dialog Close, shutdown).
void YfsBackupShutdown();

// Registers the BACKUP script command and the Xamo menu's Backup command.
void YfsBackupInit();
