// Test helper for the native Lua modules: a host state (as the lua applet opens it)
// and a runner that returns a chunk's results as text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "lib/liblue/lua_host_fixture.h"

class Lua2Test : public LuaHostTest {
protected:
    // Runs chunk (named "t.lua") and returns its results converted with tostring and
    // joined by "|"; "ERR: message" when it fails.
    std::string run(const std::string &chunk) { return run_chunk(chunk, "=t"); }
};

struct lua_case {
    const char *chunk;
    const char *want;
};

// Runs each case in the same state and compares its text.
#define LUA2_CHECK_CASES(cases)                                      \
    for (const lua_case &c : cases) EXPECT_EQ(c.want, run(c.chunk)) << c.chunk
