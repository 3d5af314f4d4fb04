/*
 * Handles the PLOT script command. With no arguments it lists the current rules; otherwise a
 * case-insensitive subcommand adds, deletes, exports or clears. Errors from the plot functions are
 * reported through script_error with status -1, and a wrong argument count returns CmdArgCount.
 */
#include "script/plot_cmd.h"

#include <strings.h>

#include <string>

#include "console/plot.h"
#include "console/screenbuf.h"
#include "script/cmdresult.h"
#include "script/scripting.h"
#include "util/cmdline.h"

namespace {

// The rule's words as one text again (the tokenizer split them at blanks).
std::string Join(int from, int argc, char** argv) {
    std::string s;
    // The words from index from onward are joined with one space between each pair.
    for (int i = from; i < argc; ++i) s += (i > from ? " " : "") + std::string(argv[i]);
    return s;
}

int PlotAdd(int argc, char** argv) {
    // add needs at least two words of rule after the subcommand.
    if (argc < 4) return CmdArgCount;
    std::string err;
    if (!PlotAddRule(Join(2, argc, argv), err)) {
        script_error("PLOT add: %s", err.c_str());
        return -1;
    }
    return 0;
}

int PlotDel(int argc, char** argv) {
    if (argc != 3) return CmdArgCount;
    // "*" deletes every rule instead of naming one.
    if (std::string(argv[2]) == "*") {
        PlotDelAllRules();
        return 0;
    }
    if (!PlotDelRule(argv[2])) {
        script_error("PLOT del: no rule '%s'", argv[2]);
        return -1;
    }
    return 0;
}

int PlotExport(int argc, char** argv) {
    if (argc != 3) return CmdArgCount;
    // Lines already received are plotted before the file is written.
    PlotWaitProcessed(2000);
    std::string err;
    if (!PlotExportCsv(argv[2], err)) {
        script_error("PLOT export: %s", err.c_str());
        return -1;
    }
    return 0;
}

int cmd_plot(int argc, char** argv) {
    if (argc < 2) {
        for (const auto& r : PlotRuleTexts()) console_printf("PLOT: %s\r\n", r.c_str());
        return 0;
    }
    const char* sub = argv[1];
    if (strcasecmp(sub, "add") == 0) return PlotAdd(argc, argv);
    if (strcasecmp(sub, "del") == 0) return PlotDel(argc, argv);
    if (strcasecmp(sub, "export") == 0) return PlotExport(argc, argv);
    // clear takes no further arguments; with any, it falls through to CmdArgCount.
    if (strcasecmp(sub, "clear") == 0 && argc == 2) {
        PlotClear();
        return 0;
    }
    return CmdArgCount;
}

}  // namespace

void PlotCmdInit() { ScriptSetHandler("PLOT", cmd_plot); }
