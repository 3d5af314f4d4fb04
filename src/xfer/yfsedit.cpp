#include "xfer/yfsedit.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>

#include "console/editor.h"
#include "platform/report.h"
#include "platform/ui.h"
#include "servers/tftpclient.h"
#include "util/cmdids.h"
#include "util/commands.h"
#include "util/utils.h"
#include "util/worker.h"
#include "xfer/yfslist.h"

#define OXEL_MODULE "yfsedit"

namespace {

std::mutex g_workerMu;        // the worker's start and stop
WorkerThread g_worker;
std::atomic<bool> g_busy{false};   // a get or put has not finished yet
std::atomic<bool> g_cancel{false}; // ends the running get or put, and only that
std::mutex g_mu;              // the state below
YfsEditState g_state;
bool g_putDone = false;       // the temporary file's content is on the target

void SetStatus(const char* text) {
    {
        std::lock_guard l(g_mu);
        g_state.status = text;
    }
    ui().StatusRefresh();
}

// The listing line whose name part is name, or "" when there is none.
std::string FindLine(const std::string& listing, const std::string& name) {
    if (name.empty()) return {};
    for (const std::string& line : YfsListLines(listing))
        if (YfsRemoteName(line) == name) return line;
    return {};
}

// The steps after the temporary file exists; false leaves it for the caller to remove.
bool GetInto(const std::string& tmp, const std::string& target, const std::string& name) {
    SetStatus("Connecting to target...");
    if (tftpc(target.c_str(), "get", ".", tmp.c_str(), "octet", 0, &g_cancel) < 0) {
        SetStatus("Connection failed.");
        return false;
    }
    std::string listing;
    if (!ReadRegularFile(tmp, listing, kYfsListingMax).empty()) {
        OxelMessageBox("Xamo FS Edit", "%s: open failed", tmp.c_str());
        return false;
    }
    std::string line = FindLine(listing, name);
    if (line.empty()) {
        SetStatus("Can't find file on target.");
        return false;
    }
    SetStatus("Retrieving file...");
    if (tftpc(target.c_str(), "get", name.c_str(), tmp.c_str(), "octet", 0, &g_cancel) < 0) {
        SetStatus("File retrieval failed...");
        return false;
    }
    std::lock_guard l(g_mu);
    g_state.line = line;
    return true;
}

void RunGet(const std::string& target, const std::string& name) {
    std::string old;
    {
        std::lock_guard l(g_mu);
        // A copy whose edits never reached the target is the user's work: keep it.
        if (g_putDone) old = g_state.tempFile;
        g_state = YfsEditState{};
        g_state.target = target;
        g_putDone = false;
    }
    if (!old.empty()) unlink(old.c_str());
    std::string tmp = TempFileName("yfsedit_");
    if (tmp.empty()) {
        SetStatus("Host mktemp failed.");
        return;
    }
    if (!GetInto(tmp, target, name)) {
        unlink(tmp.c_str());
        return;
    }
    SetStatus("File transferred to host.");
    {
        std::lock_guard l(g_mu);
        g_state.tempFile = tmp;
        g_state.canPut = true;
    }
    StartEditor(tmp);
}

void RunPut() {
    std::string tmp, target, line;
    {
        std::lock_guard l(g_mu);
        tmp = g_state.tempFile;
        target = g_state.target;
        line = g_state.line;
    }
    SetStatus("Connecting to target...");
    bool ok = tftpc(target.c_str(), "put", tmp.c_str(), line.c_str(), "octet", 0, &g_cancel) == 0;
    SetStatus(ok ? "File updated, all done." : "Connection failed...");
    std::lock_guard l(g_mu);
    // After a failed put the edits are still only here; PutFile stays so
    // the user can try again.
    if (ok) g_state.canPut = false;
    g_state.putFailed = !ok;
    g_putDone = ok;
}

int StartWork(const char* what, std::function<void()> body) {
    std::lock_guard l(g_workerMu);
    if (g_busy) return 0;
    if (g_worker.Running()) g_worker.Stop(2000);   // the last one's thread is returning
    g_busy = true;
    g_cancel = false;
    bool started = g_worker.Start([body = std::move(body)](const std::atomic<bool>&) {
        body();
        g_busy = false;
    });
    if (!started) {
        g_busy = false;
        ERROR_REPORT("%s: CreatThread()", what);
    }
    return started ? 1 : 0;
}

}  // namespace

int yfsEditGet(const std::string& target, const std::string& name) {
    return StartWork("yfsEditGet", [target, name] { RunGet(target, name); });
}

int yfsEditPut() {
    {
        std::lock_guard l(g_mu);
        if (!g_state.canPut) return 0;
    }
    return StartWork("yfsEditPut", [] { RunPut(); });
}

void YfsEditCancel() {
    if (g_busy) g_cancel = true;
}

YfsEditState YfsEditNow() {
    YfsEditState s;
    {
        std::lock_guard l(g_mu);
        s = g_state;
    }
    s.busy = g_busy;
    return s;
}

void YfsEditShutdown() {
    YfsEditCancel();
    std::lock_guard l(g_workerMu);
    g_worker.Stop(6000);
}

void YfsEditInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        CommandRegister({CMD_XAMO_EDIT, "&Xamo", "&Edit XamoFS File...", [] { ui().ShowDialog("Xamo FS Edit..."); }});
    });
}
