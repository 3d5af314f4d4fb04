/*
 * Runs a Lua 5.2 interpreter as the LUA script command, with a command line modelled on the
 * standalone lua program. LuaMain creates a state with a count hook and runs ProtectedMain under
 * lua_pcall. ProtectedMain scans the options, opens the libraries, then runs LUA_INIT, the -e and
 * -l options in order, and finally the script. print, io's standard streams and os.exit are
 * rerouted to the console, the question dialog and the program's shutdown. Errors are printed
 * through Message, except the exit mark raised by os.exit, which each error path recognises and
 * passes over silently.
 */
#include "script/lua_glue.h"

#include <lua5.2/lauxlib.h>
#include <lua5.2/lua.h>
#include <lua5.2/lualib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/screenbuf.h"
#include "platform/report.h"
#include "log/srvrtrace.h"
#include "script/lua_oxel.h"
#include "script/scripting.h"
#include "config/shellvar.h"

#define OXEL_MODULE "lua_glue"

namespace {

constexpr size_t kMessageMax = 1024;
// HaltHook runs once per this many VM instructions, so halts and exits are noticed at that
// granularity while Lua code runs.
constexpr int kHookCount = 1000;  // instructions between halt checks

const char kUsage[] =
    "usage: %s [options] [script [args]]\n"
    "Available options are:\n"
    "  -e stat  execute string 'stat'\n"
    "  -l name  require library 'name'\n"
    "  -v       show version information\n"
    "  -E       ignore environment variables\n"
    "  --       stop handling options\n";

// ---- output ---------------------------------------------------------------------

void Out(const char* text, size_t len) {
    // Text is converted and printed in slices of at most kMessageMax bytes; 2500 bytes go out as
    // 1024, 1024 and 452. Slicing cannot split a conversion, because LuaConsoleText only adds a
    // carriage return before each line feed.
    for (size_t at = 0; at < len; at += kMessageMax) {
        std::string piece = LuaConsoleText(text + at, std::min(kMessageMax, len - at));
        console_printf("%.*s", static_cast<int>(piece.size()), piece.data());
    }
}

void Message(const char* prog, const char* msg) {
    char buf[kMessageMax + 1];
    // snprintf returns the length it wanted, which exceeds the buffer when the text was truncated,
    // so the printed length is capped at kMessageMax.
    int n = std::snprintf(buf, sizeof buf, "%s: %s\n", prog, msg);
    Out(buf, std::min(static_cast<size_t>(n), kMessageMax));
}

// print: its arguments through tostring, tab-separated, then a line feed.
int LuaPrint(lua_State* L) {
    int n = lua_gettop(L);
    std::string line;
    // tostring is fetched once and left above the arguments; each pass calls a copy of it, so the
    // original stays for the next argument.
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= n; i++) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        if (!s) return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1) line += '\t';
        line.append(s, len);
        lua_pop(L, 1);
    }
    line += '\n';
    Out(line.data(), line.size());
    return 0;
}

// The console writer for standard output: each argument as io.write writes it.
int LuaWriteOut(lua_State* L) {
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        size_t len = 0;
        // Numbers are accepted and converted to text; any other type raises an argument error.
        const char* s = luaL_checklstring(L, i, &len);
        Out(s, len);
    }
    return 0;
}

// A line "read" from standard input: the answer to DIALOG Q_AND_A "IO.READ";
// nil when there is none.
int LuaAsk(lua_State* L) {
    // A nonzero status from the dialog command means there is no answer, and it is reported as
    // nil, as at end of file. An answer is read back from the shell variable DIALOG, and an unset
    // variable gives an empty string.
    if (docmd("DIALOG Q_AND_A \"IO.READ\"") != 0) {
        lua_pushnil(L);
        return 1;
    }
    auto answer = shell_getenv("DIALOG");
    lua_pushstring(L, answer ? answer->c_str() : "");
    return 1;
}

// Standard input and output of the io library, moved to the console and the
// question dialog; files keep the library's own functions.
const char kStdioGlue[] = R"(
local out, ask = ...
local stdin, stdout, stderr = io.stdin, io.stdout, io.stderr
local methods = getmetatable(stdout).__index
local fwrite, fread, flines = methods.write, methods.read, methods.lines
local function readstd(fmt)
  local line = ask()
  if line == nil then return nil end
  fmt = fmt or "*l"
  if type(fmt) == "number" then return line:sub(1, fmt) end
  local f = fmt:sub(1, 2)
  if f == "*n" then return tonumber(line) end
  if f == "*L" then return line .. "\n" end
  return line
end
local function reads(n, ...)
  if n == 0 then return readstd() end
  local r = {}
  for i = 1, n do r[i] = readstd((select(i, ...))) end
  return table.unpack(r, 1, n)
end
methods.write = function(f, ...)
  if f == stdout or f == stderr then out(...) return f end
  return fwrite(f, ...)
end
methods.read = function(f, ...)
  if f == stdin then return reads(select('#', ...), ...) end
  return fread(f, ...)
end
methods.lines = function(f, ...)
  if f == stdin then return function() return readstd() end end
  return flines(f, ...)
end
local iowrite, ioread, iolines = io.write, io.read, io.lines
io.write = function(...) return io.output():write(...) end
io.read = function(...) return io.input():read(...) end
io.lines = function(name, ...)
  if name == nil then return io.input():lines(...) end
  return iolines(name, ...)
end
)";

// os.exit(code): the library's own would end the process under every other
// thread. Instead the program ends through its normal shutdown with that
// status, and the script is unwound by an error only this file knows. The
// mark stays in the state, so a pcall that caught it is unwound again.
const char kExitMark = 0;

// LuaExit stores its flag in the registry under the address of kExitMark, so only code in this
// file can set or read it.
bool Exiting(lua_State* L) {
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kExitMark);
    bool on = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return on;
}

[[noreturn]] void Unwind(lua_State* L) {
    // The error object is a light userdata holding that same address, which IsExitMark compares
    // against; no message or traceback is made for it.
    lua_pushlightuserdata(L, const_cast<char*>(&kExitMark));
    lua_error(L);
    std::abort();   // lua_error does not return
}

int LuaExit(lua_State* L) {
    // true maps to status 0, false to 1, a number to itself, and no argument to 0.
    int status = lua_isboolean(L, 1) ? (lua_toboolean(L, 1) ? 0 : 1) : static_cast<int>(luaL_optinteger(L, 1, 0));
    lua_pushboolean(L, 1);
    // The flag is set first, so the hook and LuaMain treat the run as exiting even when a script's
    // pcall swallows the error raised below.
    lua_rawsetp(L, LUA_REGISTRYINDEX, &kExitMark);
    docmd("EXIT ALLSCRIPTS");
    RequestShutdown(status);
    Unwind(L);
}

bool IsExitMark(lua_State* L, int index) { return lua_touserdata(L, index) == &kExitMark; }

// ---- the oxel library ------------------------------------------------------------

int OxelDocmd(lua_State* L) {
    // Returns docmd's status as an integer; the command must be a string or a number.
    lua_pushinteger(L, docmd(luaL_checkstring(L, 1)));
    return 1;
}

int OxelGetenv(lua_State* L) {
    auto v = shell_getenv(luaL_checkstring(L, 1));
    if (v) lua_pushstring(L, v->c_str());
    else lua_pushnil(L);
    return 1;
}

int OxelSetenv(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    // A missing or nil value is passed to shell_setenv as a null pointer instead of text.
    const char* value = lua_isnoneornil(L, 2) ? nullptr : luaL_checkstring(L, 2);
    lua_pushinteger(L, shell_setenv(name, value));
    return 1;
}

int OpenOxel(lua_State* L) {
    static const luaL_Reg fns[] = {
        {"docmd", OxelDocmd}, {"getenv", OxelGetenv}, {"setenv", OxelSetenv}, {nullptr, nullptr}};
    // The table holds docmd, getenv and setenv, and LuaAddTestApi adds the test functions to the
    // same table, so all of them are reached through oxel.
    luaL_newlib(L, fns);
    LuaAddTestApi(L);
    return 1;
}

void OpenLibraries(lua_State* L) {
    static const luaL_Reg libs[] = {
        {"_G", luaopen_base},         {LUA_LOADLIBNAME, luaopen_package}, {LUA_COLIBNAME, luaopen_coroutine},
        {LUA_TABLIBNAME, luaopen_table}, {LUA_IOLIBNAME, luaopen_io},      {"oxel", OpenOxel},
        {LUA_OSLIBNAME, luaopen_os},  {LUA_STRLIBNAME, luaopen_string},   {LUA_BITLIBNAME, luaopen_bit32},
        {LUA_MATHLIBNAME, luaopen_math}, {LUA_DBLIBNAME, luaopen_debug},
    };
    for (const auto& lib : libs) {
        // The final argument 1 also stores each library in a global of its name, as the standalone
        // interpreter does.
        luaL_requiref(L, lib.name, lib.func, 1);
        lua_pop(L, 1);
    }
    // print is replaced only after the base library has loaded, so scripts' print output goes to
    // the console with carriage returns added.
    lua_register(L, "print", LuaPrint);
    lua_getglobal(L, "os");
    lua_pushcfunction(L, LuaExit);
    lua_setfield(L, -2, "exit");
    lua_pop(L, 1);
    // The glue chunk receives LuaWriteOut and LuaAsk as its two varargs. It patches the methods
    // shared by all file handles, so only stdin, stdout and stderr are redirected. If the chunk
    // fails to load, io keeps its own functions and no message is shown; a runtime error in it
    // propagates to ProtectedMain's pcall.
    if (luaL_loadstring(L, kStdioGlue) == LUA_OK) {
        lua_pushcfunction(L, LuaWriteOut);
        lua_pushcfunction(L, LuaAsk);
        lua_call(L, 2, 0);
    }
}

// Halt reaches a running Lua script here: the script ends with an error.
void HaltHook(lua_State* L, lua_Debug*) {
    // Re-raising here is what makes os.exit stick: a pcall that caught the mark returns to Lua
    // code, and within kHookCount instructions the hook unwinds again.
    if (Exiting(L)) Unwind(L);
    // luaL_error jumps out of the hook to the innermost pcall, which may be one in the script.
    if (ScriptHalting()) luaL_error(L, "interrupted!");
}

// ---- the interpreter --------------------------------------------------------------

int Traceback(lua_State* L) {
    // The exit mark is returned unchanged, so Call and Require can still recognise it after the
    // handler has run.
    if (IsExitMark(L, 1)) return 1;
    const char* msg = lua_tostring(L, 1);
    if (!msg) {
        // A non-string error object with a __tostring metamethod is shown as that string, without
        // a traceback.
        if (luaL_callmeta(L, 1, "__tostring") && lua_type(L, -1) == LUA_TSTRING) return 1;
        msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    }
    luaL_traceback(L, L, msg, 1);
    return 1;
}

// Calls the function below nargs arguments with a traceback on error;
// prints the error. True when it ran.
bool Call(lua_State* L, const char* prog, int nargs) {
    // base is the function's index. Inserting the handler there shifts the function and its
    // arguments up by one: with the function at 1 and arguments at 2 and 3, the handler takes 1,
    // the function 2 and the arguments 3 and 4. The handler is removed again once the call has
    // ended.
    int base = lua_gettop(L) - nargs;
    lua_pushcfunction(L, Traceback);
    lua_insert(L, base);
    int rc = lua_pcall(L, nargs, 0, base);
    lua_remove(L, base);
    if (rc == LUA_OK) return true;
    if (!IsExitMark(L, -1)) {
        const char* msg = lua_tostring(L, -1);
        Message(prog, msg ? msg : "(error object is not a string)");
    }
    lua_pop(L, 1);
    return false;
}

// loadRc is the status of a luaL_load call just made; on failure, its message is on top of the
// stack and is printed and popped.
bool RunChunk(lua_State* L, const char* prog, int loadRc) {
    if (loadRc != LUA_OK) {
        Message(prog, lua_tostring(L, -1));
        lua_pop(L, 1);
        return false;
    }
    return Call(L, prog, 0);
}

bool RunInit(lua_State* L, const char* prog) {
    const char* name = "=LUA_INIT_5_2";
    // LUA_INIT_5_2 takes precedence over LUA_INIT. The chunk name starts with '=', so error
    // messages show that name as given.
    const char* init = std::getenv("LUA_INIT_5_2");
    if (!init) {
        name = "=LUA_INIT";
        init = std::getenv("LUA_INIT");
    }
    if (!init) return true;
    // A leading '@' names a file to run rather than code, as in the standalone lua.
    if (init[0] == '@') return RunChunk(L, prog, luaL_loadfile(L, init + 1));
    return RunChunk(L, prog, luaL_loadbuffer(L, init, std::strlen(init), name));
}

bool Require(lua_State* L, const char* prog, const char* name) {
    lua_getglobal(L, "require");
    lua_pushstring(L, name);
    // As in Call, the handler goes below require. Its single result is kept and stored in a global
    // of the same name.
    int base = lua_gettop(L) - 1;
    lua_pushcfunction(L, Traceback);
    lua_insert(L, base);
    int rc = lua_pcall(L, 1, 1, base);
    lua_remove(L, base);
    if (rc != LUA_OK) {
        if (!IsExitMark(L, -1)) Message(prog, lua_tostring(L, -1));
        lua_pop(L, 1);
        return false;
    }
    lua_setglobal(L, name);
    return true;
}

// The options before the script: their index range and the flags.
struct Options {
    // interactive also sets version, because the -i case falls through into -v.
    bool version = false, noEnv = false, interactive = false, stdinScript = false;
    int script = 0;  // index of the script name, 0 when none
    bool bad = false;
};

// Scan only validates the options and finds where the script name is; the -e and -l values run
// later in RunOptions over the same range. For "lua -E -e x=1 s.lua a", it stops at s.lua with
// script 3 and noEnv set.
Options Scan(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (a[0] != '-') {
            o.script = i;
            return o;
        }
        switch (a[1]) {
        case '-':
            // A lone "--" ends the options and makes the next argument, if any, the script;
            // anything longer that starts with "--" is a bad option.
            if (a[2]) o.bad = true;
            else if (i + 1 < argc) o.script = i + 1;
            return o;
        // A lone "-" means a script from standard input, which ProtectedMain then refuses.
        case '\0':
            o.stdinScript = true;
            o.script = i;
            return o;
        case 'E': o.noEnv = true; break;
        case 'i': o.interactive = true; [[fallthrough]];
        case 'v': o.version = true; break;
        case 'e':
        case 'l':
            // The value is either attached, as in "-lname", or the next argument, which is skipped
            // here; a missing value makes the command line bad.
            if (a[2] == '\0' && ++i >= argc) o.bad = true;
            break;
        default: o.bad = true;
        }
        if (o.bad) return o;
        // Flag options take no suffix, so "-vx" is rejected, although its flag was already set.
        if ((a[1] == 'E' || a[1] == 'i' || a[1] == 'v') && a[2]) {
            o.bad = true;
            return o;
        }
    }
    return o;
}

// -e and -l in their order.
bool RunOptions(lua_State* L, const char* prog, int argc, char** argv, int end) {
    for (int i = 1; i < end; i++) {
        const char* a = argv[i];
        // Scan has already checked every argument below end, so argv[++i] exists for an option
        // without an attached value.
        if (a[0] != '-' || (a[1] != 'e' && a[1] != 'l')) continue;
        const char* val = a[2] ? a + 2 : argv[++i];
        bool ok = a[1] == 'e' ? RunChunk(L, prog, luaL_loadbuffer(L, val, std::strlen(val), "=(command line)"))
                              : Require(L, prog, val);
        if (!ok) return false;
    }
    return true;
}

bool RunScript(lua_State* L, const char* prog, int argc, char** argv, int script) {
    // The arg table follows the standalone interpreter. For argv lua, -e, x, s.lua, a with script
    // 3, it holds arg[-3]="lua", arg[-2]="-e", arg[-1]="x", arg[0]="s.lua" and arg[1]="a".
    lua_createtable(L, argc - script - 1, script + 1);
    for (int i = 0; i < argc; i++) {
        lua_pushstring(L, argv[i]);
        lua_rawseti(L, -2, i - script);
    }
    lua_setglobal(L, "arg");
    // A load failure leaves its message on top of the stack; RunChunk prints it because
    // LUA_ERRFILE is not LUA_OK.
    if (luaL_loadfile(L, argv[script]) != LUA_OK) return RunChunk(L, prog, LUA_ERRFILE);
    luaL_checkstack(L, argc - script, "too many arguments to script");
    // The script arguments are also passed to the chunk as its varargs.
    for (int i = script + 1; i < argc; i++) lua_pushstring(L, argv[i]);
    return Call(L, prog, argc - script - 1);
}

struct MainArgs {
    int argc;
    char** argv;
};

int ProtectedMain(lua_State* L) {
    // The argument block lives on LuaMain's stack and arrives as light userdata.
    auto* m = static_cast<MainArgs*>(lua_touserdata(L, 1));
    const char* prog = m->argv[0];
    Options o = Scan(m->argc, m->argv);
    // Bad options print the usage and return false before any library is opened.
    if (o.bad) {
        char usage[sizeof kUsage + 64];
        std::snprintf(usage, sizeof usage, kUsage, prog);
        Out(usage, std::strlen(usage));
        lua_pushboolean(L, 0);
        return 1;
    }
    // Garbage collection is paused while the libraries open, as in the standalone interpreter.
    lua_gc(L, LUA_GCSTOP, 0);
    OpenLibraries(L);
    lua_gc(L, LUA_GCRESTART, 0);
    if (o.version) {
        std::string v = std::string(LUA_COPYRIGHT) + "\n";
        Out(v.data(), v.size());
    }
    // -E skips LUA_INIT, and each later step runs only while the earlier ones have succeeded.
    bool ok = o.noEnv || RunInit(L, prog);
    int end = o.script ? o.script : m->argc;
    ok = ok && RunOptions(L, prog, m->argc, m->argv, end);
    if (ok && (o.interactive || o.stdinScript)) {
        // The program's standard input is the target's keyboard, not Lua's.
        Message(prog, "interactive mode and scripts from standard input are not available here");
        ok = false;
    }
    // Without a script name, only LUA_INIT and the -e and -l options run.
    if (ok && o.script && !o.stdinScript) ok = RunScript(L, prog, m->argc, m->argv, o.script);
    lua_pushboolean(L, ok);
    return 1;
}

int cmd_lua(int argc, char** argv) { return LuaMain(argc, argv); }

}  // namespace

// Each line feed becomes a carriage return plus a line feed; the reserve allows for one line feed
// per eight bytes.
std::string LuaConsoleText(const char* text, size_t len) {
    std::string out;
    out.reserve(len + len / 8);
    for (size_t i = 0; i < len; i++) {
        if (text[i] == '\n') out += '\r';
        out += text[i];
    }
    return out;
}

int LuaMain(int argc, char** argv) {
    lua_State* L = luaL_newstate();
    if (!L) {
        Message(argv[0], "cannot create state: not enough memory");
        return 1;
    }
    // The hook is installed before any code runs, so LUA_INIT, the -e chunks and the script all
    // see halts and exits.
    lua_sethook(L, HaltHook, LUA_MASKCOUNT, kHookCount);
    MainArgs m{argc, argv};
    lua_pushcfunction(L, ProtectedMain);
    lua_pushlightuserdata(L, &m);
    // ProtectedMain runs protected, so errors outside Call, such as memory errors while the
    // libraries open, arrive here instead of ending the program.
    int rc = lua_pcall(L, 1, 1, 0);
    bool exiting = Exiting(L);
    // An exit counts as success here whatever status os.exit was given; that status went to
    // RequestShutdown instead.
    bool ok = exiting || (rc == LUA_OK && lua_toboolean(L, -1));
    if (rc != LUA_OK && !IsExitMark(L, -1))
        Message(argv[0], lua_tostring(L, -1) ? lua_tostring(L, -1) : "(error object is not a string)");
    lua_close(L);
    return ok ? 0 : 1;
}

int LuaRunScript(const char* path) {
    // Quotes and comment marks in the path stay part of the name.
    std::string line = "LUA \"";
    for (const char* p = path; *p; p++) {
        if (*p == '"' || *p == '#') line += '\\';
        line += *p;
    }
    line += '"';
    // The command's status is returned after a trace line marks the script's end.
    int rc = docmd(line.c_str());
    TracePrintf(TRC_SCRIPT, "END %s", path);
    return rc;
}

// LUA script commands are dispatched to cmd_lua, which passes its argument vector to LuaMain.
void LuaInit() { ScriptSetHandler("LUA", cmd_lua); }
