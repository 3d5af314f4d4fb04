// The TFTP client, used by the "TFTP Client..." dialog, the TFTP script
// command, NEWMON, the file-of-files batch and the YFS backup and edit.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// One transfer. server: host or dotted address, optionally ":port" (69).
// op: "get" (remote source -> local destination) or "put" (local source ->
// remote destination). mode is sent as given; bytes are never changed.
// retries: timeouts tolerated, 0 meaning 5. Returns 0, or -1 on failure.
// TFTPC_ERRNO and TFTPC_ERRMSG hold a server's ERROR. cancel: the caller's
// own flag, which ends only this transfer; without one the transfer obeys
// TftpClientCancel.
int tftpc(const char* server, const char* op, const char* src, const char* dst, const char* mode, int retries,
          const std::atomic<bool>* cancel = nullptr);

// The dialog's session options: trace every packet, send tsize with puts.
void TftpClientSetTrace(bool on);
void TftpClientSetTsize(bool on);
// Ends the running transfers that have no flag of their own
// ("Transaction cancelled").
void TftpClientCancel();

// Progress for the dialog and the status bar, of the transfer that started
// first among those running.
struct TftpClientProgress {
    bool busy = false;
    long pkts = 0;
    int64_t bytes = 0;      // moved so far
    int64_t size = -1;      // the whole file when known (puts)
};
TftpClientProgress TftpClientProgressNow();
// Packets of the running client transfer, else of the server's, else -1.
long TftpStatusPkts();

// The dialog's worker: one transfer (put when send, else get) of the three
// fields stored in TFTPC_SRVR, TFTPC_SRCFILE and TFTPC_DSTFILE, or with fof
// the file-of-files named by the source field. 1 started, 0 when a worker
// already runs.
int TftpClient(bool send, bool ascii, bool fof);
bool TftpClientWorkerRunning();
// Cancels and joins the worker (dialog Close, shutdown).
void TftpClientWorkerStop();

// The file-of-files batch: SEND/RECV lines run through tftpc on TFTPC_SRVR.
// 0, or -1 when a line or a transfer failed.
int TftpRunFof(const char* listFile, const char* mode);

// Registers the menu command of the dialog.
void TftpClientInit();
