// Where the program's home (INSTALLDIR) is, and for an installed program the
// per-user home filled from the installed template on first start.
#pragma once

#include <string>

// The variables that choose the home, as the process has them.
struct HomeEnv {
    std::string oxelHome;      // OXEL_HOME
    std::string xdgDataHome;   // XDG_DATA_HOME
    std::string home;          // HOME
};
HomeEnv HomeEnvFromProcess();

// The folder of the running executable ("." when it cannot be read).
std::string ExecutableDir();

struct HomePlace {
    std::string dir;           // the home
    std::string templateDir;   // set when dir is a per-user home to fill from here
};
// OXEL_HOME when set; else the executable's folder when it holds defcfg.ct
// or no installed template lies beside it (a build tree); else, for an
// installed program, $XDG_DATA_HOME/oxel (~/.local/share/oxel).
HomePlace FindHome(const HomeEnv& env, const std::string& exeDir);

// Copies every file of templ that home lacks, each whole (a temporary copy
// renamed into place) and never over a file already there; defcfg.ct last
// and only when everything else arrived, so an interrupted fill is finished
// at the next start. Returns "" on success, else what went wrong.
std::string FillHome(const std::string& templ, const std::string& home);

// Finds the home and, on the first start of an installed program, fills it.
// When it cannot be filled the template itself is used (read-only) after a
// message saying why.
std::string PrepareHome();
