/*
 * Defines the main window's menu and toolbar layout and registers the commands behind them.
 * MainCommandsInit runs RegisterOwn once. RegisterOwn adds this file's handlers only for ids
 * nobody has registered yet, so other modules must register first for their handlers to win.
 * MainCommandsInit then adds an entry with no action for every menu and toolbar id still unowned.
 * Help entries go through kHelp: HelpOpen opens a local page under the install directory or shows
 * a note for the online ones. StartSecondCopy launches another copy of the running executable.
 */
#include "app/toolbar.h"
#include "util/cmdids.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "util/commands.h"
#include "app/oxel.h"
#include "backend/backend.h"
#include "config/configrecord.h"
#include "app/buttons.h"
#include "console/capture.h"
#include "log/srvrtrace.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "script/scripting.h"

// The process environment, passed to the spawned copy.
extern char** environ;

namespace {

// Online pages have no local fallback.

const std::vector<MenuItemDef> kLayout = {
    {CMD_FILE_NEW, "&File", "&New", false},
    {CMD_FILE_OPEN, "&File", "&Open...", false},
    {CMD_FILE_SAVE, "&File", "&Save", false},
    {CMD_FILE_SAVEAS, "&File", "Save &As...", false},
    {0, "&File", "", false},
    {CMD_EDIT_CONFIG, "&File", "&Edit Config", false},
    {CMD_FILE_VALIDATE, "&File", "&Validate...", false},
    {0, "&File", "", false},
    {CMD_FILE_EXIT, "&File", "E&xit", false},

    {CMD_PASTE, "&Edit", "&Paste", false},
    {CMD_PASTE_NEWLINE, "&Edit", "Paste With &Newline", false},
    {0, "&Edit", "", false},
    {CMD_COPY_BUFFER, "&Edit", "&Copy Screen Buffer", false},
    {CMD_COPY_SCREEN, "&Edit", "Copy Screen &Only", false},
    {CMD_EDIT_BUFFER, "&Edit", "Edit Screen &Buffer", false},
    {CMD_EDIT_SCREEN, "&Edit", "Edit Screen On&ly", false},
    {CMD_EDITOR, "&Edit", "&Editor", false},
    {0, "&Edit", "", false},
    {CMD_CLEAR_CONSOLE, "&Edit", "Clear Con&sole", false},
    {CMD_CLEAR_TRACE, "&Edit", "Clear &Trace", false},

    {CMD_VIEW_TOOLBAR, "&View", "&ToolBar", true},
    {CMD_VIEW_FUNCKEYS, "&View", "&FuncKeys", true},
    {CMD_VIEW_BUTTONS, "&View", "&Buttons", true},
    {CMD_VIEW_STATUSBAR, "&View", "&StatusBar", true},
    {CMD_VIEW_SYSTRACE, "&View", "S&ysTrace", true},
    {0, "&View", "", false},
    {CMD_VIEW_COMPORTCTL, "&View", "&ComPortControl...", false},

    {CMD_CFG_MAIN, "&Config", "&Configuration...", false},
    {CMD_COMPORT_BACKEND, "&Config/&Backend", "&COM Port...", true},
    {CMD_TELNET_BACKEND, "&Config/&Backend", "&Telnet...", true},
    {CMD_PLINK_BACKEND, "&Config/&Backend", "&Plink...", true},
    {CMD_MONCMD_BACKEND, "&Config/&Backend", "&Moncmd...", true},
    {CMD_ENV_SET, "&Config/&Environment", "&Set...", false},
    {CMD_ENV_DISPLAY, "&Config/&Environment", "&Display", false},
    {CMD_FONT_SET, "&Config/Console &Font", "&Set Font...", false},
    {CMD_FONT_DEFAULT, "&Config/Console &Font", "&Restore Default", false},
    {0, "&Config", "", false},
    {CMD_CFG_TIMESTAMP, "&Config", "T&imestamp...", false},
    {CMD_CFG_BUTTONS, "&Config", "&Buttons...", false},
    {CMD_CFG_FKEYS, "&Config", "&Function Keys...", false},
    {CMD_CFG_MISC, "&Config", "&Miscellaneous...", false},
    {CMD_CFG_TRACE, "&Config", "System &Trace...", false},
    {0, "&Config", "", false},
    {CMD_RTBTNPASTE, "&Config", "&RtBtnIsPaste", true},
    {CMD_READONLY, "&Config", "Read&only", true},

    {CMD_LOG_STANDARD, "&Logging", "&Standard...", false},
    {CMD_LOG_LONGTERM, "&Logging", "&LongTerm...", false},
    {CMD_LOG_TAG, "&Logging", "Insert &Tag...", false},
    {0, "&Logging", "", false},
    {CMD_OMITHDR, "&Logging", "&OmitHeader", true},
    {CMD_NOWARN, "&Logging", "&NoWarn", true},

    {CMD_SCRIPT_RUN, "&Scripts", "&Run...", false},
    {CMD_SCRIPT_HALT, "&Scripts", "&Halt", false},
    {CMD_SCRIPT_RESUME, "&Scripts", "Res&ume", false},
    {CMD_SCRIPT_PAUSE, "&Scripts", "&Pause", false},
    {CMD_SCRIPT_STEP, "&Scripts", "&Step", false},
    {0, "&Scripts", "", false},
    {CMD_CATCH_SETUP, "&Scripts", "&Catch...", false},
    {CMD_FKEY2SCRIPT, "&Scripts", "&Fkey2Script...", false},
    {0, "&Scripts", "", false},
    {CMD_SCRIPT_EDIT, "&Scripts", "&Edit...", false},
    {CMD_SCRIPT_NEW, "&Scripts", "&New...", false},

    {CMD_SRV_FTP, "Se&rvers", "&FTP...", false},
    {CMD_SRV_TFTP, "Se&rvers", "T&FTP...", false},
    {CMD_SRV_DHCP, "Se&rvers", "&DHCP...", false},
    {CMD_SRV_HTTP, "Se&rvers", "&HTTP...", false},
    {CMD_SRV_SYSLOG, "Se&rvers", "&Syslog...", false},
    {CMD_SRV_TELNET, "Se&rvers", "&Telnet...", false},
    {CMD_SRV_MONCMD, "Se&rvers", "&Moncmd...", false},
    {CMD_SRV_TUNNEL, "Se&rvers", "T&unnel...", false},

    {CMD_XMODEM, "&Transfer", "&Xmodem...", false},
    {CMD_YMODEM, "&Transfer", "&Ymodem...", false},
    {CMD_XFER_TFTP, "&Transfer", "&TFTP...", false},
    {CMD_XFER_FILE, "&Transfer", "&File...", false},
    {CMD_XFER_BINARY, "&Transfer", "&Binary...", false},
    {CMD_XFER_TEXT, "&Transfer", "Te&xt...", false},

    {CMD_XAMO_BACKUP, "&Xamo", "&Backup Xamo FS...", false},
    {CMD_XAMO_MONCMD, "&Xamo", "&Moncmd", false},
    {CMD_XAMO_EDIT, "&Xamo", "&Edit XamoFS File...", false},

    {CMD_HELP_CONTENTS, "&Help", "&Contents", false},
    {CMD_HELP_OVERVIEW, "&Help", "&Overview", false},
    {CMD_HELP_SCRIPTS, "&Help", "&Scripts", false},
    {CMD_HELP_SERVERS, "&Help", "Se&rvers", false},
    {CMD_HELP_MENUS, "&Help", "&Menu Items", false},
    {CMD_HELP_ASCII, "&Help", "&Ascii", false},
    {CMD_HELP_WHATSNEW, "&Help", "&What's new", false},
    {0, "&Help", "", false},
    {CMD_HELP_ONLINE, "&Help", "&Latest Online Docs", false},
    {CMD_HELP_LATEST, "&Help", "&Get Latest Version", false},
    {CMD_HELP_SUBSCRIBE, "&Help", "[un]&Subscribe", false},
    {0, "&Help", "", false},
    {CMD_ABOUT, "&Help", "&About Oxel...", false},
};

// Toolbar order. The 0 entries carry no command and get no entry when placeholders are registered.
const std::vector<int> kToolBar = {
    CMD_TB_DISCONNECT, CMD_TB_RECONNECT, CMD_TB_DTR, CMD_TB_RTS, CMD_TB_BREAK, CMD_TB_BAUD, 0,        CMD_TB_FUNCKEYS,
    CMD_TB_TIMESTAMP,  CMD_TB_LOG,       0,          CMD_TB_DCD, CMD_TB_DSR,   CMD_TB_CTS,  CMD_TB_RI};

// One help menu entry and the page it opens.
struct HelpTopic {
    int id;
    const char* page;   // under INSTALLDIR/htmlhelp
    bool online;        // was a web page; there is no site, so it says so
};
// Latest Online Docs opens the same local Index.htm as Contents. Only the two online entries have
// no page.
const HelpTopic kHelp[] = {
    {CMD_HELP_CONTENTS, "Index.htm", false},
    {CMD_HELP_OVERVIEW, "Topic1.htm", false},
    {CMD_HELP_SCRIPTS, "Topic8.htm", false},
    {CMD_HELP_SERVERS, "Topic15.htm", false},
    {CMD_HELP_ASCII, "Topic2.htm", false},
    {CMD_HELP_MENUS, "Topic22.htm", false},
    {CMD_HELP_WHATSNEW, "WhatsNew.htm", false},
    {CMD_HELP_ONLINE, "Index.htm", false},
    {CMD_HELP_LATEST, "", true},
    {CMD_HELP_SUBSCRIBE, "", true},
};

// Held while g_helpFailedOnce is read and set.
std::mutex g_helpMu;
bool g_helpFailedOnce = false;

void ToggleKey(CfgInt& key, int id) {
    // !key stores 1 or 0 whatever the old non-zero value was. The menu tick follows, and the
    // window is laid out again so the shown or hidden part takes effect.
    key = !key;
    ui().MenuCheck(id, key != 0);
    ui().Relayout();
}

// The desktop's commands yield to a module that registered the same id.
bool Registered(int id) {
    // A linear scan of the current command table.
    for (const CommandEntry& e : CommandTable())
        if (e.id == id) return true;
    return false;
}

void Own(CommandEntry e) {
    // Registers only when the id is free, so a handler another module registered earlier is kept.
    if (!Registered(e.id)) CommandRegister(std::move(e));
}

void RegisterOwn() {
    // File -> New starts a second copy of the program rather than clearing this session.
    Own({CMD_FILE_NEW, "&File", "&New", [] { StartSecondCopy(); }});
    Own({CMD_FILE_VALIDATE, "&File", "&Validate...", [] { ui().ShowDialog("File Check: MD5SUM/CRC32..."); }});
    Own({CMD_FILE_EXIT, "&File", "E&xit", [] { RequestShutdown(0); }});
    // The four View toggles are registered as checkable and all go through ViewToggle.
    for (int id : {CMD_VIEW_TOOLBAR, CMD_VIEW_BUTTONS, CMD_VIEW_FUNCKEYS, CMD_VIEW_STATUSBAR})
        Own({id, "&View", "", [id] { ViewToggle(id); }, true});
    // The toolbar's function-key button toggles the same setting as View -> FuncKeys.
    Own({CMD_TB_FUNCKEYS, "", "Toggle state (presence) of function key window",
         [] { ViewToggle(CMD_VIEW_FUNCKEYS); }});
    Own({CMD_CFG_MAIN, "&Config", "", [] { ui().ShowDialog("Oxel Configuration"); }});
    Own({CMD_CFG_BUTTONS, "&Config", "", [] { ui().ShowDialog(kButtonsDialog); }});
    Own({CMD_CFG_FKEYS, "&Config", "", [] { ui().ShowDialog(kFkeysDialog); }});
    Own({CMD_CFG_MISC, "&Config", "", [] { ui().ShowDialog("Miscellaneous Configuration"); }});
    Own({CMD_SRV_HTTP, "Se&rvers", "", [] { ui().ShowDialog("HTTP Server..."); }});
    Own({CMD_FKEY2SCRIPT, "&Scripts", "", [] { Fkey2ScriptMenu(); }});
    Own({CMD_ABOUT, "&Help", "", [] { ui().ShowDialog("About Oxel"); }});
    Own({CMD_XAMO_MONCMD, "&Xamo", "&Moncmd", [] { run_script("moncmd.scr", nullptr); }});
    // Every help topic, including the two online ones, goes through HelpOpen.
    for (const HelpTopic& h : kHelp) Own({h.id, "&Help", "", [id = h.id] { HelpOpen(id); }});
    // The capture module's commands are registered only when CMD_COPY_BUFFER is still free. An
    // existing owner of that id keeps the whole capture set out.
    if (!Registered(CMD_COPY_BUFFER)) CaptureRegisterCommands();
}

}  // namespace

const std::vector<MenuItemDef>& MainMenuLayout() { return kLayout; }

// Position of the item in kLayout. Returns -1 for an unknown id and for 0, so rows with id 0 are
// never found.
int MainMenuIndex(int id) {
    for (size_t i = 0; i < kLayout.size(); ++i)
        if (kLayout[i].id == id && id != 0) return static_cast<int>(i);
    return -1;
}

const std::vector<int>& ToolBarLayout() { return kToolBar; }

// Relies on the indicator ids running contiguously from CMD_TB_DCD to CMD_TB_RI. Indicators are
// registered as checkable.
bool ToolBarIsIndicator(int id) { return id >= CMD_TB_DCD && id <= CMD_TB_RI; }

std::string ToolBarToolTip(int id) {
    // Three tips are answered here and follow the current configuration, reading "Disable ..."
    // while the feature is on. Every other id is left to BackendToolTip.
    switch (id) {
        case CMD_TB_FUNCKEYS: return "Toggle state (presence) of function key window";
        case CMD_TB_TIMESTAMP: return g_cfg.TSTAMP_ENABLED ? "Disable timestamping" : "Enable timestamping";
        case CMD_TB_LOG: return g_cfg.LOGGING_ENABLED ? "Disable standard logging" : "Enable standard logging";
        default: break;
    }
    return BackendToolTip(id);
}

void MainCommandsInit() {
    static std::once_flag once;
    // call_once keeps a second call from running RegisterOwn again.
    std::call_once(once, RegisterOwn);
    // A snapshot taken after RegisterOwn. The placeholder loops check only this snapshot, not
    // entries they add themselves.
    std::vector<CommandEntry> have = CommandTable();
    // Layout rows with id 0 are skipped. Each placeholder keeps its row's menu, text and checkable
    // flag but has a null action.
    auto registered = [&](int id) {
        for (const auto& e : have)
            if (e.id == id) return true;
        return false;
    };
    // Commands whose owner is not in this build: shown, and answered with
    // "not available" by the face (their entry runs nothing).
    for (const MenuItemDef& m : kLayout)
        if (m.id != 0 && !registered(m.id)) CommandRegister({m.id, m.menu, m.text, nullptr, m.checkable});
    // Toolbar placeholders take the current tooltip as their text.
    for (int id : kToolBar)
        if (id != 0 && !registered(id)) CommandRegister({id, "", ToolBarToolTip(id), nullptr, ToolBarIsIndicator(id)});
}

void ViewToggle(int id) {
    // Only the four View ids do anything; any other id is ignored.
    switch (id) {
    case CMD_VIEW_TOOLBAR: ToggleKey(g_cfg.TOOLBAR_VISIBLE, id); break;
    case CMD_VIEW_BUTTONS: ToggleKey(g_cfg.BUTTONS_VISIBLE, id); break;
    case CMD_VIEW_FUNCKEYS: ToggleKey(g_cfg.FUNCKEYS_VISIBLE, id); break;
    case CMD_VIEW_STATUSBAR: ToggleKey(g_cfg.STATUSBAR_VISIBLE, id); break;
    default: break;
    }
}

std::string HelpPagePath(int id) {
    // Online topics and unknown ids give "". Otherwise the path is InstallDir() + "/htmlhelp/" +
    // page; CMD_HELP_SCRIPTS, for example, gives .../htmlhelp/Topic8.htm.
    for (const HelpTopic& h : kHelp)
        if (h.id == id) return h.online ? "" : InstallDir() + "/htmlhelp/" + h.page;
    return {};
}

void HelpOpen(int id) {
    // An id not in kHelp does nothing.
    for (const HelpTopic& h : kHelp) {
        if (h.id != id) continue;
        // The two online entries only show a message box and open nothing.
        if (h.online) {
            // No web site behind these: say so rather than open a dead link.
            if (id == CMD_HELP_LATEST)
                OxelMessageBox("Get Latest Version",
                               "This is Oxel %s. There is no update site to check: new versions come with "
                               "the package or the source tree this copy was built from.",
                               OxelVersion());
            else
                OxelMessageBox("[un]Subscribe", "There is no mailing list to subscribe to. "
                                                "Help -> Contents and What's new are the local help pages.");
            return;
        }
        std::string path = HelpPagePath(id);
        // The page must be readable and the face must accept it. Either failure falls through to
        // the notice below.
        if (access(path.c_str(), R_OK) == 0 && ui().OpenUrl(path)) return;
        bool first;
        {
            // first is read and the flag set under one lock, so only one failing call sees first
            // as true until HelpResetForTest.
            std::lock_guard l(g_helpMu);
            first = !g_helpFailedOnce;
            g_helpFailedOnce = true;
        }
        // There is no older help format to fall back to: after the one
        // message, a failure leaves a trace line naming the page.
        if (first) OxelMessageBox("Failed to access web pages.", "NOTE: Local help not up to date.");
        else TracePrintf(TRC_ALWAYS, "Help page %s could not be opened", path.c_str());
        return;
    }
}

// The next failure shows the message box again.
void HelpResetForTest() {
    std::lock_guard l(g_helpMu);
    g_helpFailedOnce = false;
}

int StartSecondCopy() {
    char self[PATH_MAX];
    // readlink does not terminate the string, so one byte is kept back for the terminator written
    // below. A 0 or -1 result reports errno.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        OxelMessageBoxStyle(MB_OK | MB_ICONERROR, "ERROR", "Oxel startup failed: %s", std::strerror(errno));
        return 0;
    }
    self[n] = 0;
    // The new copy gets only its own path in argv, so none of this run's command-line options
    // reach it.
    char* argv[] = {self, nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, self, nullptr, nullptr, argv, environ);
    if (rc != 0) {
        // posix_spawn returns its error number instead of setting errno, so rc is what is
        // reported.
        OxelMessageBoxStyle(MB_OK | MB_ICONERROR, "ERROR", "Oxel startup failed: %s", std::strerror(rc));
        return 0;
    }
    // The child's pid goes to ProcReapLater, and 1 reports a successful spawn.
    ProcReapLater(pid);
    return 1;
}
