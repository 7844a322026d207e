// Test helper: one host run per test, with the archive mounted and a state opened
// like the lua applet's.
#pragma once

#include <gtest/gtest.h>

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
};
