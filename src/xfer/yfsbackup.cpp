#include "xfer/yfsbackup.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "config/shellvar.h"
#include "log/srvrtrace.h"
#include "platform/report.h"
#include "platform/ui.h"
#include "script/cmdresult.h"
#include "script/scripting.h"
#include "servers/tftpclient.h"
#include "util/cmdids.h"
#include "util/cmdline.h"
#include "util/commands.h"
#include "util/strformat.h"
#include "util/utils.h"
#include "util/worker.h"
#include "xfer/yfslist.h"
#include "util/replacefile.h"

#define OXEL_MODULE "yfsbackup"

namespace {

enum class Outcome { Done, Declined, Stopped, Failed };

std::mutex g_workerMu;        // the worker's start and stop
WorkerThread g_worker;
std::atomic<bool> g_cancel{false};   // the job's, and its transfers' own
std::atomic<bool> g_finished{true};   // the job's body is over, its thread may still be ending
std::mutex g_statusMu;
std::string g_status;

const char* Title(const YfsJob& j) { return j.restore ? "Xamo FS Restore" : "Xamo FS Backup"; }
const char* Verb(const YfsJob& j) { return j.restore ? "Restore" : "Backup"; }

void Status(const YfsJob& j, const std::string& text) {
    if (!j.dialog) {
        TracePrintf(TRC_SCRIPT, "%s", text.c_str());
        return;
    }
    {
        std::lock_guard l(g_statusMu);
        g_status = text;
    }
    ui().StatusRefresh();
}

// Writes the list file whole or not at all.
bool WriteListFile(const std::string& path, const std::string& text) {
    return ReplaceWith(path, text, ReplacementMode(path)) == ReplaceResult::Done;
}

std::string LocalPath(const std::string& dir, const YfsEntry& e) {
    return dir == "/" ? "/" + e.local : dir + "/" + e.local;
}

// The checked listing, or a box saying which line refused it. A line that
// would land on the list file itself would overwrite the index of the very
// backup being made.
bool CheckListing(const YfsJob& j, const std::string& text, const std::string& dir, YfsList& list) {
    list = YfsListParse(text);
    for (size_t i = 0; list.ok && i < list.entries.size(); ++i) {
        if (LocalPath(dir, list.entries[i]) != j.listFile) continue;
        list.ok = false;
        list.badLine = static_cast<int>(i + 1);
        list.badText = list.entries[i].line;
        list.reason = "names the list file";
    }
    if (list.ok) return true;
    TracePrintf(TRC_SCRIPT, "%s: listing refused, line %d (%s): %s", Verb(j), list.badLine, list.reason,
                list.badText.c_str());
    OxelMessageBox(Title(j), "%s: invalid", list.badText.c_str());
    return false;
}

// Fetches "." into memory: a listing that is refused leaves the list file
// of the previous backup as it was.
bool FetchListing(const YfsJob& j, std::string& text) {
    std::string tmp = TempFileName("yfslist_");
    if (tmp.empty()) {
        OxelMessageBox(Title(j), "%s: open failed", "yfslist_XXXXXX");
        return false;
    }
    bool ok = tftpc(j.target.c_str(), "get", ".", tmp.c_str(), "octet", 0, &g_cancel) == 0 && ReadRegularFile(tmp, text, kYfsListingMax).empty();
    unlink(tmp.c_str());
    return ok;
}

void FileStatus(const YfsJob& j, const YfsEntry& e, int count) {
    Status(j, StrFormat("Status... File:  %-32s (tot=%d)", e.remote.c_str(), count));
}

Outcome Stopped(const YfsJob& j, int count) {
    Status(j, StrFormat("Status... %s stopped after %d files", Verb(j), count));
    return Outcome::Stopped;
}

// One transfer of the loop; a failure the user caused by cancelling is not
// reported as one.
Outcome Transfer(const YfsJob& j, const YfsEntry& e, const std::string& local, int& count) {
    int rc = j.restore ? tftpc(j.target.c_str(), "put", local.c_str(), e.line.c_str(), "octet", 0, &g_cancel)
                       : tftpc(j.target.c_str(), "get", e.remote.c_str(), local.c_str(), "octet", 0, &g_cancel);
    if (rc == 0) {
        ++count;
        return Outcome::Done;
    }
    if (g_cancel) return Stopped(j, count);
    OxelMessageBox(Title(j), "%s: tftpc failed", j.restore ? local.c_str() : e.remote.c_str());
    Stopped(j, count);
    return Outcome::Failed;
}

Outcome RunFiles(const YfsJob& j, const YfsList& list, const std::string& dir) {
    int count = 0;
    for (const YfsEntry& e : list.entries) {
        if (g_cancel) return Stopped(j, count);
        if (j.restore && j.query &&
            OxelMessageBoxStyle(MB_OKCANCEL, "Xamo FS Restore query", "%s", e.line.c_str()) != IDOK)
            continue;
        if (g_cancel) return Stopped(j, count);
        FileStatus(j, e, count + 1);
        Outcome o = Transfer(j, e, LocalPath(dir, e), count);
        if (o != Outcome::Done) return o;
    }
    Status(j, StrFormat("Status... %s of %d files complete", Verb(j), count));
    return Outcome::Done;
}

Outcome RunBackup(const YfsJob& j) {
    // The directory first: nothing is fetched for a list file with nowhere to put the files.
    std::optional<std::string> dir = YfsBackupDir(j.listFile);
    if (!dir) {
        OxelMessageBox(Title(j), "%s: invalid", j.listFile.c_str());
        return Outcome::Failed;
    }
    Status(j, "Status... Connecting to server...");
    std::string text;
    if (!FetchListing(j, text)) return g_cancel ? Stopped(j, 0) : Outcome::Failed;
    YfsList list;
    if (!CheckListing(j, text, *dir, list)) return Outcome::Failed;
    if (!WriteListFile(j.listFile, text)) {
        OxelMessageBox(Title(j), "%s: open failed", j.listFile.c_str());
        return Outcome::Failed;
    }
    return RunFiles(j, list, *dir);
}

Outcome RunRestore(const YfsJob& j) {
    if (j.dialog && !j.query &&
        OxelMessageBoxStyle(MB_OKCANCEL, "Xamo FS Restore", "I'm about to update files in Xamo's FS, ok?") != IDOK)
        return Outcome::Declined;
    std::string text;
    if (!ReadRegularFile(j.listFile, text, kYfsListingMax).empty()) {
        OxelMessageBox(Title(j), "%s: open failed", j.listFile.c_str());
        return Outcome::Failed;
    }
    std::optional<std::string> dir = YfsBackupDir(j.listFile);
    if (!dir) {
        OxelMessageBox(Title(j), "%s: invalid", j.listFile.c_str());
        return Outcome::Failed;
    }
    YfsList list;
    if (!CheckListing(j, text, *dir, list)) return Outcome::Failed;
    Status(j, "Status... Connecting to server...");
    return RunFiles(j, list, *dir);
}

void RunJob(const YfsJob& j) {
    Outcome o = j.restore ? RunRestore(j) : RunBackup(j);
    bool whole = o == Outcome::Done || o == Outcome::Declined;
    shell_setenv("YFSSTATE", whole ? "IDLE" : "FAIL");
    g_finished = true;
}

bool FileExists(const char* path) {
    struct stat st{};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// BACKUP [-r] TARGET LISTFILE: returns at once; YFSSTATE tells a script when
// the work is over.
int cmd_backup(int argc, char** argv) {
    bool restore = false;
    for (int opt; (opt = script_getopt(argc, argv, "r")) != -1;) {
        if (opt != 'r') return CmdParamError;
        restore = true;
    }
    if (argc - script_optind != 2) return CmdParamError;
    YfsJob j;
    j.restore = restore;
    j.target = argv[script_optind];
    j.listFile = argv[script_optind + 1];
    if (restore) {
        TracePrintf(TRC_SCRIPT, "Restore %s from %s", j.target.c_str(), j.listFile.c_str());
        if (!FileExists(j.listFile.c_str())) {
            script_error("BACKUP: listfile not found");
            return -1;
        }
    }
    if (!YfsBackupStart(j)) {
        script_error("BACKUP: already running");
        return -1;
    }
    return 0;
}

}  // namespace

int YfsBackupStart(const YfsJob& job) {
    std::lock_guard l(g_workerMu);
    // A script that saw YFSSTATE change may start the next job while the
    // last one's thread is still returning.
    if (g_worker.Running() && g_finished) g_worker.Stop(2000);
    if (g_worker.Running()) return 0;
    g_cancel = false;
    g_finished = false;
    {
        std::lock_guard s(g_statusMu);
        g_status.clear();
    }
    shell_setenv("YFSSTATE", "RUNNING");
    // The job watches its own cancel flag, which also ends its transfer.
    bool started = g_worker.Start([job](const std::atomic<bool>&) { RunJob(job); });
    if (!started) {
        g_finished = true;
        shell_setenv("YFSSTATE", "FAIL");
        ERROR_REPORT("yfsBackup: CreatThread()");
    }
    return started ? 1 : 0;
}

void YfsBackupCancel() {
    g_cancel = true;
}

// Read from the job's flag, not the worker, which only its owner's lock guards.
bool YfsBackupRunning() { return !g_finished; }

std::string YfsBackupStatus() {
    std::lock_guard l(g_statusMu);
    return g_status;
}

void YfsBackupShutdown() {
    YfsBackupCancel();
    std::lock_guard l(g_workerMu);
    g_worker.Stop(6000);
}

void YfsBackupInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        ScriptSetHandler("BACKUP", cmd_backup);
        CommandRegister({CMD_XAMO_BACKUP, "&Xamo", "&Backup Xamo FS...", [] { ui().ShowDialog("Xamo FS Backup..."); }});
    });
}
