// Lua run entry points for native code: files, buffers, arguments and failures.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "common/log_hook_capture.h"
#include "common/tmp_dir.h"
#include "libpal/os/os_fs.h"
#include "lib/liblue/lua_host_fixture.h"

namespace {

// Runs Lua through the native entry points luabox_dofile, luabox_dobuffer and their _args forms.
// Those calls return only a status, so the scripts write what they see into a file that the test
// reads back. The entry points are not handed the fixture's L, but they run in the host it has set
// up. Each test has its own directory, removed before the host is shut down.
class LuaRun : public LuaHostTest {
protected:
    void SetUp() override {
        LuaHostTest::SetUp();
        dir = qv_test_mkdtemp("lua_run");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        qv_test_rmtree(dir);
        LuaHostTest::TearDown();
    }
    std::string read(const std::string &path) {
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) return "<none>";
        char buf[4096];
        size_t n = fread(buf, 1, sizeof buf, f);
        fclose(f);
        return std::string(buf, n);
    }
    std::string dir;
};

TEST_F(LuaRun, BufferWithArgumentsSeesTheArgTable) {
    std::string out = dir + "/out";
    std::string chunk = "local f = io.open('" + out + "', 'w') f:write(arg[-1], '|', arg[0], '|', arg[1], '|',"
                        " arg[2], '|', tostring(arg[3]), '|', str.trim('  x  ')) f:close()";
    // The argument list is variadic and ends at the null pointer. The cast gives that end mark the
    // same type as the strings before it.
    EXPECT_EQ(luabox_dobuffer_args("chunk", chunk.data(), chunk.size(), "a", "b", (const char *)nullptr), 0);
    char exe[PL_MAX_PATH];
    ASSERT_EQ(os_exe_get_path(exe, sizeof exe), 0);
    // arg[-1] is the path of the executable, arg[0] the chunk name, and the arguments count from
    // 1. The final x shows that the host's str table is open in such a run.
    EXPECT_EQ(read(out), std::string(exe) + "|chunk|a|b|nil|x");
    // Without arguments only -1 and 0 are set.
    chunk = "local f = io.open('" + out + "', 'w') f:write(#arg, tostring(arg[1])) f:close()";
    EXPECT_EQ(luabox_dobuffer("c2", chunk.data(), chunk.size()), 0);
    EXPECT_EQ(read(out), "0nil");
}

TEST_F(LuaRun, FilesRunWithAndWithoutArguments) {
    std::string script = dir + "/s.lua", out = dir + "/out";
    FILE *f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Mode 'w' empties the output on each run, so a read sees only the latest one.
    fprintf(f, "local f = io.open('%s', 'w') f:write(arg[0], ' ', tostring(arg[1])) f:close()\n", out.c_str());
    fclose(f);
    EXPECT_EQ(luabox_dofile(script.c_str()), 0);
    EXPECT_EQ(read(out), script + " nil");
    EXPECT_EQ(luabox_dofile_args(script.c_str(), "one", (const char *)nullptr), 0);
    EXPECT_EQ(read(out), script + " one");
}

TEST_F(LuaRun, FailuresAreLoggedAndGiveMinusOne) {
    LogCapture log;
    std::string missing = dir + "/missing.lua";
    EXPECT_EQ(luabox_dofile(missing.c_str()), -1);
    EXPECT_TRUE(log.has("luaL_dofile(" + missing + ") error: cannot open")) << (log.lines().empty() ? "" : log.lines()[0]);
    // A syntax error does not run anything.
    std::string out = dir + "/ran";
    // The broken part comes last, so the file would appear if the text before it had been run.
    std::string bad = "io.open('" + out + "', 'w'):close() x = = 1";
    EXPECT_EQ(luabox_dobuffer("bad", bad.data(), bad.size()), -1);
    EXPECT_TRUE(log.has("luaL_loadbufferx(bad) error: "));
    EXPECT_NE(access(out.c_str(), F_OK), 0);
    // This chunk loads and fails only when called, so it is reported under lua_pcall and not under
    // the loader.
    const char *boom = "error('boom')";
    EXPECT_EQ(luabox_dobuffer("boom", boom, strlen(boom)), -1);
    EXPECT_TRUE(log.has("lua_pcall error: "));
    EXPECT_TRUE(log.has("boom"));
}

TEST_F(LuaRun, DumpStackPrintsEverySlot) {
    lua_settop(L, 0);
    lua_pushnumber(L, 1.5);
    lua_pushstring(L, "s");
    lua_pushboolean(L, 1);
    lua_newtable(L);
    testing::internal::CaptureStdout();
    luabox_dump_stack(L);
    // Empties the stdio buffer, so that all the output is in the capture before it is read.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "There is 4 elements in stack: 1.5 's' true Element type is table \n");
    lua_settop(L, 0);
}

}  // namespace
