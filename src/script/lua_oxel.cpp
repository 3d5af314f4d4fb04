/*
 * Gives Lua scripts the test functions of the oxel table: sending to the backend, waiting for text
 * with expect, read and readline, sleeping, the modem lines, the baud rate, file transfers and
 * JUnit test cases. Received text comes from the expect buffer. ExpectPending returns the
 * unconsumed text with its offset, the functions search it, ExpectConsume drops what was used, and
 * ExpectWaitMore blocks until more data arrives, the deadline passes or a halt occurs. Helpers
 * that hold C++ objects report errors as text in a buffer of kErrMax bytes, and the entry points
 * raise those errors with luaL_error only after the objects are gone.
 */
#include "script/lua_oxel.h"

#include <lua5.2/lauxlib.h>
#include <lua5.2/lua.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "backend/backend.h"
#include "backend/comport.h"
#include "console/screenbuf.h"
#include "script/expect.h"
#include "script/expectmatch.h"
#include "script/junit.h"
#include "script/scripting.h"

// Lua raises its errors with longjmp, which skips C++ destructors: the
// functions below do their work in helpers that report errors as text, and
// only the thin entry points (with no C++ objects alive) raise them.

namespace {

constexpr double kDefaultSeconds = 10;
constexpr size_t kErrMax = 512;

uint64_t NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A timeout argument in seconds (absent: the default; 0: no limit); false
// when it is not a number.
bool Deadline(lua_State* L, int idx, uint64_t& deadline) {
    // An absent timeout means 10 seconds; NaN, negatives and values above 1e7 are refused. A
    // timeout of 2.5 gives now plus 2500 ms, rounded to the nearest millisecond, and 0 gives a
    // deadline of 0, which means no limit.
    double s = kDefaultSeconds;
    if (!lua_isnoneornil(L, idx)) {
        if (!lua_isnumber(L, idx)) return false;
        s = lua_tonumber(L, idx);
        if (!(s >= 0) || s > 1e7) return false;
    }
    deadline = s > 0 ? NowMs() + static_cast<uint64_t>(s * 1000 + 0.5) : 0;
    return true;
}

// Text longer than kErrMax - 1 bytes is cut off.
void SetErr(char* err, const std::string& text) { std::snprintf(err, kErrMax, "%s", text.c_str()); }

// ---- expect -----------------------------------------------------------------------

struct LuaPattern {
    std::string text;
    bool regex = false, icase = false;
    ExpectSet set;   // regex only
};

// One pattern from a string (a Lua pattern) or a table {regex = "..."[, icase = true]}.
bool ReadPattern(lua_State* L, int idx, LuaPattern& p, char* err) {
    // A plain string is a Lua pattern and is searched with string.find.
    if (lua_type(L, idx) == LUA_TSTRING) {
        size_t n = 0;
        const char* s = lua_tolstring(L, idx, &n);
        p.text.assign(s, n);
        return true;
    }
    if (lua_type(L, idx) != LUA_TTABLE) {
        SetErr(err, "expect: a pattern is a string or {regex = \"...\"}");
        return false;
    }
    lua_getfield(L, idx, "regex");
    // The regex field must be a string. icase is read either way, and any truthy value means
    // case-insensitive.
    bool ok = lua_type(L, -1) == LUA_TSTRING;
    if (ok) p.text = lua_tostring(L, -1);
    lua_pop(L, 1);
    lua_getfield(L, idx, "icase");
    p.icase = lua_toboolean(L, -1);
    lua_pop(L, 1);
    if (!ok) {
        SetErr(err, "expect: a pattern is a string or {regex = \"...\"}");
        return false;
    }
    p.regex = true;
    // Each regex is compiled into its own set as it is read, so a compile error is reported before
    // any waiting starts.
    std::string why = ExpectCompile({{p.text, true, p.icase}}, p.set);
    if (!why.empty()) SetErr(err, "expect: " + why);
    return why.empty();
}

bool ReadPatterns(lua_State* L, std::vector<LuaPattern>& ps, char* err) {
    // Argument 1 is a list of patterns only when it is a table without a regex field, so a table
    // made by oxel.regex counts as a single pattern. For example, {"ok", oxel.regex("err.*")} is a
    // list of two.
    const bool list = lua_type(L, 1) == LUA_TTABLE && [&] {
        lua_getfield(L, 1, "regex");
        bool single = !lua_isnil(L, -1);
        lua_pop(L, 1);
        return !single;
    }();
    if (!list) {
        ps.emplace_back();
        return ReadPattern(L, 1, ps.back(), err);
    }
    int n = static_cast<int>(lua_rawlen(L, 1));
    for (int i = 1; i <= n; i++) {
        lua_rawgeti(L, 1, i);
        ps.emplace_back();
        bool ok = ReadPattern(L, lua_gettop(L), ps.back(), err);
        lua_pop(L, 1);
        if (!ok) return false;
    }
    // Only an empty list arrives here without a pattern.
    if (ps.empty()) SetErr(err, "expect: no pattern");
    return !ps.empty();
}

// start and end are byte offsets into the searched text, with end exclusive; index is the 1-based
// position of the matching pattern in the list.
struct Found {
    bool hit = false;
    size_t start = 0, end = 0;
    int index = 0;
    int results = 0;   // values left on the stack: the whole match and the captures
};

// string.find(text, pattern) in protected mode; leaves the whole match and
// the captures on the stack when it matched. False with err on a bad pattern.
bool LuaFind(lua_State* L, const std::string& text, const std::string& pat, Found& f, char* err) {
    int top = lua_gettop(L);
    lua_getglobal(L, "string");
    lua_getfield(L, -1, "find");
    lua_remove(L, -2);
    lua_pushlstring(L, text.data(), text.size());
    lua_pushlstring(L, pat.data(), pat.size());
    // The call is protected, so a malformed Lua pattern becomes err text instead of a longjmp
    // through C++ frames.
    if (lua_pcall(L, 2, LUA_MULTRET, 0) != LUA_OK) {
        SetErr(err, std::string("expect: ") + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "bad pattern"));
        lua_settop(L, top);
        return false;
    }
    int got = lua_gettop(L) - top;
    // A miss returns a single nil, so fewer than two values or a nil first value means no match,
    // and the stack is restored.
    if (got < 2 || lua_isnil(L, top + 1)) {
        lua_settop(L, top);
        return true;
    }
    f.hit = true;
    // string.find gives 1-based inclusive positions. For "abcd" and "bc" it returns 2 and 3, which
    // are stored as start 1 and end 3, and the two numbers are then replaced by the matched text
    // "bc".
    f.start = static_cast<size_t>(lua_tointeger(L, top + 1) - 1);
    f.end = static_cast<size_t>(lua_tointeger(L, top + 2));
    lua_remove(L, top + 1);
    lua_remove(L, top + 1);
    lua_pushlstring(L, text.data() + f.start, f.end - f.start);
    lua_insert(L, top + 1);
    // got counts the start, the end and the captures. The two positions become one string, so
    // results is got - 1: 3 for a pattern with two captures, 1 for none.
    f.results = got - 1;
    return true;
}

// Looks for the earliest match among the patterns; on a hit its results are
// on the stack.
bool FindAny(lua_State* L, std::vector<LuaPattern>& ps, const std::string& text, Found& best, char* err) {
    // Only the best match's values stay above base. A pattern that loses pops its own values, and
    // a better match removes the previous best's values from just above base.
    const int base = lua_gettop(L);
    for (size_t i = 0; i < ps.size(); i++) {
        int top = lua_gettop(L);
        Found f;
        if (ps[i].regex) {
            if (auto h = ExpectFind(ps[i].set, text)) {
                f.hit = true;
                f.start = h->start;
                f.end = h->end;
                for (const auto& g : h->groups) {
                    if (g) lua_pushlstring(L, g->data(), g->size());
                    else lua_pushnil(L);
                }
                f.results = static_cast<int>(h->groups.size());
            }
        } else if (!LuaFind(L, text, ps[i].text, f, err)) {
            return false;
        }
        if (!f.hit) continue;
        // An equal start keeps the earlier pattern, so ties go to the one listed first.
        if (best.hit && f.start >= best.start) {
            lua_settop(L, top);
            continue;
        }
        for (int k = 0; best.hit && k < best.results; k++) lua_remove(L, base + 1);
        f.index = static_cast<int>(i) + 1;
        best = f;
    }
    return true;
}

// Returns the number of results, or -1 with err.
int Expect(lua_State* L, char* err) {
    std::vector<LuaPattern> ps;
    if (!ReadPatterns(L, ps, err)) return -1;
    uint64_t deadline = 0;
    if (!Deadline(L, 2, deadline)) {
        SetErr(err, "expect: the timeout is a number of seconds");
        return -1;
    }
    // Extra arguments are dropped, so the values pushed later start at index 3.
    lua_settop(L, 2);
    for (;;) {
        uint64_t from = 0;
        // Each pass searches all unconsumed text again, starting from the offset that
        // ExpectPending reports.
        std::string text = ExpectPending(&from);
        Found best;
        if (!FindAny(L, ps, text, best, err)) return -1;
        if (best.hit) {
            // Text up to the end of the match is consumed; what follows it stays for the next
            // expect or read.
            ExpectConsume(from + best.end);
            lua_pushinteger(L, best.index);
            // The pattern's index goes below its values, so expect returns the index, then the
            // matched text, then the captures.
            lua_insert(L, lua_gettop(L) - best.results);
            return best.results + 1;
        }
        // Waiting starts from the end of the text already searched, so only new data ends the
        // wait. A negative result means a halt and zero means the deadline passed.
        int more = ExpectWaitMore(from + text.size(), deadline);
        if (more < 0) {
            SetErr(err, "interrupted!");
            return -1;
        }
        if (more == 0) {
            lua_pushnil(L);
            lua_pushstring(L, "timeout");
            return 2;
        }
    }
}

// ---- read, readline --------------------------------------------------------------

// n > 0: up to n bytes; n == 0: one line. The result is pushed; -1 on halt.
int Read(lua_State* L, size_t n, uint64_t deadline) {
    for (;;) {
        uint64_t from = 0;
        std::string text = ExpectPending(&from);
        size_t nl = n ? std::string::npos : text.find('\n');
        // A count waits until that many bytes are pending, and a line waits until a line feed
        // arrives. For pending "ok\r\nmore", a line read takes 4 bytes and returns "ok".
        if (n ? text.size() >= n : nl != std::string::npos) {
            size_t take = n ? n : nl + 1;
            std::string out = text.substr(0, n ? n : nl);
            // A carriage return before the line feed is stripped; the line feed itself is consumed
            // but not returned.
            if (!n && !out.empty() && out.back() == '\r') out.pop_back();
            ExpectConsume(from + take);
            lua_pushlstring(L, out.data(), out.size());
            return 1;
        }
        int more = ExpectWaitMore(from + text.size(), deadline);
        if (more < 0) return -1;
        if (more == 0) {
            // On timeout, a count read returns whatever partial text there is; a line read, or an
            // empty buffer, gives nil and "timeout".
            if (n && !text.empty()) {
                ExpectConsume(from + text.size());
                lua_pushlstring(L, text.data(), text.size());
                return 1;
            }
            lua_pushnil(L);
            lua_pushstring(L, "timeout");
            return 2;
        }
    }
}

// Failures that are not errors are returned to the script as nil plus a message.
int Fail(lua_State* L, const char* why) {
    lua_pushnil(L);
    lua_pushstring(L, why);
    return 2;
}

int Result(lua_State* L, bool ok, const char* why) {
    if (!ok) return Fail(L, why);
    lua_pushboolean(L, 1);
    return 1;
}

// ---- the library functions --------------------------------------------------------

int OxelSend(lua_State* L) {
    size_t n = 0;
    const char* s = luaL_checklstring(L, 1, &n);
    ExpectMarkNow();   // the answer to this is what expect reads next
    // An empty string succeeds without writing anything; otherwise BackendWrite must report more
    // than zero bytes.
    return Result(L, n == 0 || BackendWrite(s, n) > 0, "send failed");
}

int OxelExpect(lua_State* L) {
    // err is declared outside Expect, so all of Expect's vectors and strings are destroyed before
    // luaL_error jumps.
    char err[kErrMax] = {};
    int n = Expect(L, err);
    if (n < 0) return luaL_error(L, "%s", err);
    return n;
}

int OxelRead(lua_State* L) {
    lua_Integer n = luaL_checkinteger(L, 1);
    luaL_argcheck(L, n > 0 && n <= static_cast<lua_Integer>(kExpectWindow), 1, "a count from 1 to 65536");
    uint64_t deadline = 0;
    luaL_argcheck(L, Deadline(L, 2, deadline), 2, "seconds expected");
    int r = Read(L, static_cast<size_t>(n), deadline);
    if (r < 0) return luaL_error(L, "interrupted!");
    return r;
}

int OxelReadline(lua_State* L) {
    uint64_t deadline = 0;
    luaL_argcheck(L, Deadline(L, 1, deadline), 1, "seconds expected");
    int r = Read(L, 0, deadline);
    if (r < 0) return luaL_error(L, "interrupted!");
    return r;
}

int OxelSleep(lua_State* L) {
    lua_Number ms = luaL_checknumber(L, 1);
    luaL_argcheck(L, ms >= 0 && ms <= 1e9, 1, "milliseconds expected");
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(ms));
    bool halted = false;
    // The sleep is cut into slices of at most 10 ms, so a stop is noticed within about that time;
    // fractions of a millisecond are truncated.
    while (!(halted = ScriptStopping()) && std::chrono::steady_clock::now() < end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
    if (halted) return luaL_error(L, "interrupted!");
    return 0;
}

int OxelBreak(lua_State* L) { return Result(L, SendBreak() != 0, "break failed"); }

// The argument's truthiness is passed as the line state, and a nonzero return from SetDtr counts
// as success.
int OxelDtr(lua_State* L) { return Result(L, SetDtr(lua_toboolean(L, 1)) != 0, "DTR could not be changed"); }

int OxelRts(lua_State* L) { return Result(L, SetRts(lua_toboolean(L, 1)) != 0, "RTS could not be changed"); }

int OxelBaud(lua_State* L) {
    lua_Integer rate = luaL_checkinteger(L, 1);
    // The upper bound keeps the cast to int in range.
    luaL_argcheck(L, rate > 0 && rate <= 0x7fffffff, 1, "a baud rate");
    return Result(L, ChangeBaudRate(static_cast<int>(rate)) != 0, "baud rate could not be changed");
}

int OxelLog(lua_State* L) {
    size_t n = 0;
    const char* s = luaL_checklstring(L, 1, &n);
    // Log text goes straight to the console with a carriage return and line feed added.
    console_printf("%.*s\r\n", static_cast<int>(n), s);
    return 0;
}

// XMODEM through the script command, without its wait for a prompt.
int Transfer(lua_State* L, const char* how) {
    const char* file = luaL_checkstring(L, 1);
    // Quotes, '#' and line ends are refused, because the name goes inside a quoted command line
    // where they would end or break it.
    luaL_argcheck(L, !std::strpbrk(file, "\"#\r\n"), 1, "a file name without quotes, '#' or line ends");
    char line[2200];
    // Names shorter than 2048 bytes leave room in line for the command words around them.
    luaL_argcheck(L, std::strlen(file) < 2048, 1, "file name too long");
    std::snprintf(line, sizeof line, "XMODEM -n %s \"%s\"", how, file);
    int rc = docmd(line);
    if (rc == 0) {
        lua_pushboolean(L, 1);
        return 1;
    }
    lua_pushnil(L);
    // A nonzero docmd status is returned as nil and a message that carries the status.
    lua_pushfstring(L, "transfer failed (%d)", rc);
    return 2;
}

int OxelXmodemSend(lua_State* L) { return Transfer(L, "send"); }
// The YMODEM form passes "-y send1k" where the XMODEM form passes "send".
int OxelYmodemSend(lua_State* L) { return Transfer(L, "-y send1k"); }

// testcase(name, fn): runs fn as one case of the report. An error in fn (an
// assert, error()) or fn returning false fails the case; the script goes on.
// true, or false and the reason.
int OxelTestcase(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    JunitCaseBegin(name);
    // Extra arguments are dropped, so fn is on top for lua_pcall, which calls it with no arguments
    // and keeps one result.
    lua_settop(L, 2);
    int rc = lua_pcall(L, 0, 1, 0);
    // Only a returned false fails the case; nil, no value or any other value passes.
    if (rc == LUA_OK && !(lua_isboolean(L, -1) && !lua_toboolean(L, -1))) {
        JunitCaseEnd();
        lua_pushboolean(L, 1);
        return 1;
    }
    // The pcall has no message handler, so the reason is the bare error message without a
    // traceback.
    const char* why = rc == LUA_OK ? "the case returned false" : lua_tostring(L, -1);
    if (!why) why = "(error object is not a string)";
    // While the script is stopping, the case is recorded as an error and the same error object is
    // raised again instead of being returned.
    if (ScriptStopping()) {
        JunitFail(JunitOutcome::Error, why);
        return lua_error(L);   // a halt ends the whole script
    }
    JunitCaseEnd(JunitOutcome::Failure, why);
    lua_pushboolean(L, 0);
    lua_pushstring(L, why);
    return 2;
}

// regex(text[, icase]): a pattern for expect that is a POSIX extended
// regular expression rather than a Lua pattern.
int OxelRegex(lua_State* L) {
    // Builds the table that ReadPattern expects for a regex: the regex text plus an icase boolean.
    luaL_checkstring(L, 1);
    lua_createtable(L, 0, 2);
    lua_pushvalue(L, 1);
    lua_setfield(L, -2, "regex");
    lua_pushboolean(L, lua_toboolean(L, 2));
    lua_setfield(L, -2, "icase");
    return 1;
}

}  // namespace

void LuaAddTestApi(lua_State* L) {
    static const luaL_Reg fns[] = {
        {"send", OxelSend},          {"expect", OxelExpect},   {"read", OxelRead},
        {"readline", OxelReadline},  {"sleep", OxelSleep},     {"break_", OxelBreak},
        {"dtr", OxelDtr},            {"rts", OxelRts},         {"baud", OxelBaud},
        {"log", OxelLog},            {"xmodem_send", OxelXmodemSend}, {"ymodem_send", OxelYmodemSend},
        {"testcase", OxelTestcase},  {"regex", OxelRegex},     {nullptr, nullptr},
    };
    // The functions are added to the table on top of the stack. break is a reserved word in Lua,
    // so the function is named break_.
    luaL_setfuncs(L, fns, 0);
}
