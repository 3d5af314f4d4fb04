// The script runner's shared state, for its own files only: the runner
// (scripting.cpp), the flow commands (flow_cmds.cpp), the receive block and
// its waits (recvblock.cpp) and the Scripts menu (scripts_menu.cpp).
#pragma once

#include "script/scripting.h"
#include "util/worker.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

constexpr int kMaxRunDepth = 15;
constexpr int kMaxGosub = 15;
constexpr size_t kMaxScriptLine = 2045;
constexpr size_t kMaxScriptBytes = 16 << 20;   // far beyond any hand-written script
constexpr size_t kLastLineMax = 510;
constexpr int kForcedHaltMs = 4000;
constexpr int kForceWatchStopMs = 500;

// One run level. The file is read whole when the level starts: the loop's
// re-reads from the top and seeks then cost nothing, and the level never
// holds a descriptor.
struct RunContext {
    std::string name;       // as given, with "@tag"
    std::string path;
    std::string text;
    std::vector<size_t> lineStart;  // offset of each line
    size_t pos = 0;                 // offset of the next line to read
    int line = 0;                   // number of the line read last
    std::array<size_t, kMaxGosub> returnPos{};
    std::array<int, kMaxGosub> returnLine{};
    int gosubDepth = 0;
    std::atomic<bool> stop{false}, paused{false}, step{false};
    bool returned = false;
    int returnTo = 0;
    std::optional<std::string> jump;
    std::string startTag;
    uint64_t generation = 0;
    bool lua = false;
    uint64_t expectMark = 0;   // where EXPECT's text begins on this level
    std::unordered_map<std::string, int> tagLines;  // jump text -> index of its tag line
};

namespace scriptrun {

struct Cmd {
    std::string name;
    ScriptCmdHandler handler;
};

// Process-wide state, never destroyed: a stuck script thread may still be
// running when the program exits.
struct Runner {
    std::mutex mu;  // levels, generation, halting
    std::vector<std::shared_ptr<RunContext>> levels;
    uint64_t generation = 0;
    std::condition_variable idle;
    std::atomic<bool> halting{false};  // set by Halt until the runner is idle again
    std::atomic<bool> debug{false};
    std::atomic<unsigned> failures{0};  // scripts stopped by an error, ever

    // The wake and data events, and the stop signals every wait honours.
    std::mutex evMu;
    std::condition_variable ev;
    bool wake = false, data = false, quietWaiting = false, shutdown = false;

    std::mutex blockMu;
    std::vector<char> block;
    size_t widx = 0;
    uint64_t total = 0;
    bool noWrap = false, full = false;

    std::mutex patMu;  // the scripting lock: prompt pattern and LASTLINE
    std::optional<std::string> pattern;
    size_t matchIdx = 0;
    bool countMode = false;
    int countLeft = 0;
    std::string lastLine;
    std::atomic<int> recvFlags{0};

    std::mutex cmdMu;
    std::vector<Cmd> table;

    // Halt's watch for a level that does not end (ForceWatch); forceMu
    // orders the Halts that start and stop it.
    std::mutex forceMu;
    WorkerThread forceWatch;
    uint64_t forceGen = 0;   // the generation it watches
};

Runner& R();
extern thread_local RunContext* t_ctx;
extern thread_local uint64_t t_expectMark;   // for command lines run outside any level

// The levels (scripting.cpp).
std::shared_ptr<RunContext> Deepest();
RunContext* CurrentLevel(std::shared_ptr<RunContext>& hold);
void StopAll();
void WakeWaits();

// The flow commands (flow_cmds.cpp).
int ExitCmd(int argc, char** argv);
int GosubCmd(int argc, char** argv);
int GotoCmd(int argc, char** argv);
int IfCmd(int argc, char** argv);
int ReturnCmd(int argc, char** argv);
int RunCmd(int argc, char** argv);
bool IsIp(const char* s);
bool IsMac(const char* s);

// The Scripts menu's commands (scripts_menu.cpp).
void RegisterMenus();

}  // namespace scriptrun
