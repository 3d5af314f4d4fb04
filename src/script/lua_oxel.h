// The test writer's part of the Lua `oxel` library: send, expect, read,
// readline, sleep, the modem lines and the baud rate, log, the XMODEM and
// YMODEM sends and testcase (which feeds the JUnit report).
#pragma once

struct lua_State;

// Adds the functions to the library table on top of the stack.
void LuaAddTestApi(lua_State* L);
