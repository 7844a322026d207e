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
    std::string run(const std::string &chunk) {
        int top = lua_gettop(L);
        std::string r;
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=t") != LUA_OK ||
            lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            const char *m = lua_tostring(L, -1);
            r = std::string("ERR: ") + (m ? m : "(non-string error)");
        } else {
            for (int i = top + 1; i <= lua_gettop(L); i++) {
                size_t n;
                const char *s = luaL_tolstring(L, i, &n);
                if (i > top + 1) r += "|";
                r.append(s, n);
                lua_pop(L, 1);
            }
        }
        lua_settop(L, top);
        return r;
    }
};

struct lua_case {
    const char *chunk;
    const char *want;
};

// Runs each case in the same state and compares its text.
#define LUA2_CHECK_CASES(cases)                                      \
    for (const lua_case &c : cases) EXPECT_EQ(c.want, run(c.chunk)) << c.chunk
