// What a script command returns. The runner turns a failing code into the
// text of the "Script Execution Error" box (unless the command set its own
// with ScriptError), and the values are what scripts and users see, so they
// never change. A command's own positive codes pass through as they are.
#pragma once

enum CmdResult : int {
    CmdOk = 0,
    CmdFailed = -1,      // "Command failed"
    CmdParamError = -2,  // "Parameter error"
    CmdArgCount = -3,    // "Incorrect number of arguments"
    CmdParseError = -4,  // "Command line did not parse properly"
    CmdNotFound = -5,    // "Command not found"
};
