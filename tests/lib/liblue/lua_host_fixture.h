// Test helper: one host run per test, with the archive mounted and a state opened
// like the lua applet's.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "libpal/libpal.h"
#include "liblue/lua_imp.h"
#include "liblue/luabox.h"

class LuaHostTest : public ::testing::Test {
protected:
    lua_State *L = nullptr;

    void SetUp() override {
        pl_init();
        g_luabox.zip[0].data = g_luabox_zip_data;
        g_luabox.zip[0].size = (uint32_t)g_luabox_zip_size;
        ASSERT_EQ(0, luabox_init());
        L = luabox_newstate();
        ASSERT_NE(nullptr, L);
        luabox_openlibs(L);
    }

    void TearDown() override {
        if (L) lua_close(L);
        L = nullptr;
        luabox_exit();
    }

    // Runs chunk under the chunk name and returns its results converted with tostring
    // and joined by "|"; "ERR: message" when it fails.
    std::string run_chunk(const std::string &chunk, const char *name) {
        int top = lua_gettop(L);
        std::string r;
        if (luaL_loadbuffer(L, chunk.data(), chunk.size(), name) != LUA_OK ||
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
