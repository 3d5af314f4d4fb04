// The Scripts menu: Run, Halt, Pause, Resume, Step, Edit and New, and the
// debug flag the Run dialog sets.
#include "config/configrecord.h"
#include "console/editor.h"
#include "platform/report.h"
#include "platform/ui.h"
#include "script/runner.h"
#include "script/scripting.h"
#include "util/cmdids.h"
#include "util/commands.h"
#include "util/utils.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#define OXEL_MODULE "scripting"

namespace scriptrun {

void OpenInEditor(const std::string& path) { StartEditor(path); }

void RunMenu() {
    if (ScriptRunning()) return;
    if (ui().ShowDialog("Run Oxel Script...")) return;
    auto name = ui().AskText("Run Oxel Script...", "Script:", g_cfg.LAST_SCRIPTNAME);
    if (name && !name->empty()) run_script(name->c_str(), nullptr);
}

void EditMenu() {
    UiFileRequest req;
    req.title = "Edit Script:";
    req.startDir = InstallDir() + "/scripts";
    auto path = ui().ChooseFile(req);
    if (!path) return;
    OpenInEditor(*path);
    CFG_SET_STRING(g_cfg.LAST_SCRIPTNAME, path->c_str());
}

void NewMonMenu() {
    if (ScriptRunning()) {
        OxelMessageBox("Error", "Script currently running");
        return;
    }
    run_script("newmon.scr", nullptr);
}

void RegisterMenus() {
    CommandRegister({CMD_SCRIPT_RUN, "&Scripts", "&Run...", RunMenu});
    CommandRegister({CMD_SCRIPT_HALT, "&Scripts", "&Halt", script_halt});
    CommandRegister({CMD_SCRIPT_RESUME, "&Scripts", "Res&ume", script_resume});
    CommandRegister({CMD_SCRIPT_PAUSE, "&Scripts", "&Pause", script_pause});
    CommandRegister({CMD_SCRIPT_STEP, "&Scripts", "&Step", script_step});
    CommandRegister({CMD_SCRIPT_EDIT, "&Scripts", "&Edit...", EditMenu});
    CommandRegister({CMD_SCRIPT_NEW, "&Scripts", "&New...", OpenNewScript});
    CommandRegister({CMD_NEWMON, "", "", NewMonMenu});
}

}  // namespace scriptrun

using namespace scriptrun;

void script_pause() {
    auto c = Deepest();
    if (!c) return;
    c->paused = true;
    ui().MenuEnable(CMD_SCRIPT_PAUSE, false);
    ui().MenuEnable(CMD_SCRIPT_RESUME, true);
    ui().MenuEnable(CMD_SCRIPT_STEP, true);
}

void script_resume() {
    {
        std::lock_guard l(R().mu);
        for (auto& c : R().levels) c->paused = false;
    }
    ui().MenuEnable(CMD_SCRIPT_PAUSE, true);
    ui().MenuEnable(CMD_SCRIPT_RESUME, false);
    ui().MenuEnable(CMD_SCRIPT_STEP, false);
    WakeWaits();
}

void script_step() {
    auto c = Deepest();
    if (!c || !c->paused) return;
    c->step = true;
    ui().MenuEnable(CMD_SCRIPT_STEP, false);
    WakeWaits();
}

void ScriptSetDebug(bool on) { R().debug = on; }
bool ScriptDebug() { return R().debug; }

void OpenNewScript() {
    UiFileRequest req;
    req.save = true;
    req.title = "New Script:";
    req.startDir = InstallDir() + "/scripts";
    auto path = ui().ChooseFile(req);
    if (!path) return;
    FILE* f = std::fopen(path->c_str(), "wb");
    if (!f) {
        ERROR_REPORT("OpenNewScript()");
        return;
    }
    std::fputs("# New script\r\n# Refer to menu item 'Help->Scripts' for details.\r\n", f);
    std::fclose(f);
    OpenInEditor(*path);
    CFG_SET_STRING(g_cfg.LAST_SCRIPTNAME, path->c_str());
}
