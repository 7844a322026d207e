// Lua host: state set-up, the libraries on virtual files, the struct module and the
// script archive, run in process.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "libpal/libpal.h"
#include "libpal/vfile/qvfile.h"
#include "liblue/lua_imp.h"
#include "liblue/luabox.h"
#include "lib/liblue/lua_host_fixture.h"
#include "common/file_io.h"

// PhysicsFS 3.0.2 keeps two blocks of every memory mount after PHYSFS_deinit.
extern "C" const char *__lsan_default_suppressions(void) { return "leak:libphysfs.so\n"; }

namespace {

// Tests the host from the inside out: plain helpers are called directly, the struct module runs in
// a bare Lua state, and the libraries run as chunks in the fixture's state with the archive
// mounted. LuaState::run returns only the first result as text, so a chunk that checks several
// values joins them itself. Tests that need files write them below one fixed directory before use.
// The luabox_main test does without the fixture, as it needs the host not to be running yet.
std::string tmp_dir() {
    const char *t = getenv("QV_TEST_TMP");
    std::string d = t && *t ? t : "/tmp";
    d += "/liblue";
    // With -p an existing directory is no error, so several tests can call this in one run. Old
    // files stay and are overwritten.
    std::string cmd = "mkdir -p '" + d + "'";
    EXPECT_EQ(0, system(cmd.c_str()));
    return d;
}

// One host run: the archive mounted, a state opened like the applet's.
class LuaState : public LuaHostTest {
protected:

    // Runs chunk and returns its first result as text ("ERR: msg" on an error).
    std::string run(const char *chunk) {
        int top = lua_gettop(L);
        std::string r;
        // Asking for exactly one result drops further values and turns none into nil, so the top
        // of the stack is always the first result.
        if (luaL_loadstring(L, chunk) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            r = std::string("ERR: ") + lua_tostring(L, -1);
        } else {
            size_t n;
            // The converted text is a new value on the stack. It is copied with its length, which
            // keeps zero bytes, before lua_settop drops it.
            const char *s = luaL_tolstring(L, -1, &n);
            r.assign(s, n);
        }
        lua_settop(L, top);
        return r;
    }
};

}  // namespace

// Fractions of a millisecond are cut off: 0.0005 s is half a millisecond and gives 0. Negative
// values and NAN give 0, and 1e30 stops at the largest uint64_t, because converting a double out
// of range is undefined in C++. The row 1e15 is large but still fits, so it must not be clamped.
TEST(LuaboxSleep, ClampsMilliseconds) {
    struct {
        double s;
        uint64_t ms;
    } rows[] = {
        {0.0005, 0},           {1.5, 1500},        {-1.0, 0},
        {NAN, 0},              {0.0, 0},           {1e30, UINT64_MAX},
        {1e15, 1000000000000000000ULL},
    };
    for (auto &r : rows) EXPECT_EQ(r.ms, luabox_sleep_ms(r.s)) << r.s;
}

TEST(LuaboxPath, AddEnvRoots) {
    char path[PL_MAX_PATH] = "";
    ASSERT_EQ(0, luabox_add_env(path, "3:/", 0));
    std::string p = path;
    // Each root adds two templates, one for name.lua and one for name/init.lua, and the root
    // itself comes before its subdirectories.
    EXPECT_EQ(0u, p.find("3:/?.lua;3:/?/init.lua;3:/base/?.lua;3:/base/?/init.lua;3:/socket/?.lua;"));
    size_t pairs = 0;
    // The init.lua template occurs once per root, so counting it counts the roots.
    for (size_t i = p.find("/?/init.lua;"); i != std::string::npos; i = p.find("/?/init.lua;", i + 1))
        pairs++;
    EXPECT_EQ(10u, pairs);

    char none[PL_MAX_PATH] = "";
    // A root that does not exist adds nothing, so require does not search or list names below it.
    luabox_add_env(none, "/nonexistent/qv_lua_root", 0);
    EXPECT_STREQ("", none);
    luabox_add_env(none, "3:/", 1000);  // the executable's directory is not that deep
    EXPECT_STREQ("", none);
}

TEST(LuaboxStruct, PackUnpackSize) {
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    // The 1 also stores the module as the global struct. The call leaves a copy on the stack,
    // which the pop removes.
    luaL_requiref(L, "struct", luaopen_struct, 1);
    lua_pop(L, 1);
    // '>' is big-endian, so 258 = 1 * 256 + 2 packs as the bytes 1 and 2. unpack returns the next
    // position after the values: two bytes read from position 1 give 3. '!4bi' takes 1 byte, 3 of
    // padding and 4 for the int, 8 in all, while 'bhd' is not aligned: 1 + 2 + 8 = 11. 'c0' takes
    // its length from the number before it. size refuses 's' because its length depends on the
    // data.
    struct {
        const char *chunk;
        const char *want;
    } rows[] = {
        {"return struct.pack('>I2', 258) == '\\1\\2'", "true"},
        {"return struct.pack('<i4', -2) == '\\254\\255\\255\\255'", "true"},
        {"return select(1, struct.unpack('<i2', '\\255\\255'))", "-1"},
        {"return select(2, struct.unpack('<H', '\\255\\255'))", "3"},
        {"return select(1, struct.unpack('>H', '\\255\\1'))", "65281"},
        {"return struct.size('!4bi')", "8"},
        {"return struct.size('bhd')", "11"},
        {"return select(1, struct.unpack('s', struct.pack('s', 'ab')))", "ab"},
        {"return select(1, struct.unpack('Bc0', struct.pack('Bc0', 3, 'xyz')))", "xyz"},
        {"return select(1, struct.unpack('>d', struct.pack('>d', 1.5)))", "1.5"},
        {"return select(1, struct.unpack('<f', struct.pack('<f', -0.25)))", "-0.25"},
        {"return select(1, struct.unpack('x>i3', '\\0\\255\\255\\254'))", "-2"},
        {"return (pcall(struct.size, 's'))", "false"},
        {"return (pcall(struct.pack, 'c3', 'ab'))", "false"},
        {"return (pcall(struct.unpack, 'i4', 'ab'))", "false"},
        {"return (pcall(struct.pack, 'q', 1))", "false"},
    };
    for (auto &r : rows) {
        ASSERT_EQ(LUA_OK, luaL_loadstring(L, r.chunk)) << r.chunk;
        ASSERT_EQ(LUA_OK, lua_pcall(L, 0, 1, 0)) << r.chunk << ": " << lua_tostring(L, -1);
        EXPECT_STREQ(r.want, luaL_tolstring(L, -1, nullptr)) << r.chunk;
        // Clears both the result and the text made from it, so each row starts with an empty
        // stack.
        lua_settop(L, 0);
    }
    lua_close(L);
}

TEST_F(LuaState, ArchiveModulesAndStartScripts) {
    EXPECT_EQ("function", run("return type(require('pl.pretty').write)"));
    EXPECT_EQ("table", run("return type(require('socket.http'))"));
    EXPECT_EQ("function", run("return type(require('inspect').inspect)"));
    // A module that is not found raises an error, so pcall is needed. The extra parentheses keep
    // only its first result.
    EXPECT_EQ("false", run("return (pcall(require, 're'))"));
    // Preloaded modules are globals, dotted names included, and found without search.
    EXPECT_EQ("true", run("return _G['cjson.safe'] == package.loaded['cjson.safe']"));
    EXPECT_EQ("[1,2]", run("return cjson.encode({1,2})"));
    EXPECT_EQ("true", run("return buffer ~= nil and package.loaded.buffer == buffer"));
    // Start scripts.
    EXPECT_EQ("b", run("return ('a'):replace('a', 'b')"));
    // Text that was put in is not searched again; otherwise the 'a' in 'ba' would be replaced
    // without end.
    EXPECT_EQ("bababa", run("return ('aaa'):replace('a', 'ba')"));
    EXPECT_EQ("true", run("return base64.encode == str.base64_encode"));
    EXPECT_EQ("YWJj", run("return base64.encode('abc')"));
    EXPECT_EQ("/", run("return _SEP"));
    // A log call whose arguments do not fit its format must not raise, so that logging cannot stop
    // a script.
    EXPECT_EQ("true", run("return pcall(log_info, '%d', 'x') and pcall(require('log').warn, 'a', {1})"));
    EXPECT_EQ("linux", run("return _HOST"));
    EXPECT_EQ(QV_ARCH_NAME, run("return _ARCH"));
    EXPECT_EQ("integer", run("return math.type(_PID)"));
    EXPECT_EQ("true", run("return #_MAC == 12 and _MAC:match('^[0-9a-f]+$') ~= nil"));
    // The archive is a volume: its files open by volume path.
    EXPECT_EQ("true", run("local f = io.open('0:/base/log.lua'); local ok = f ~= nil; f:close(); return ok"));
}

// The dot in the name becomes a slash and then replaces each '?', so 'a.b' gives a/b. The message
// has one entry per template, and no line break stands before the first.
TEST_F(LuaState, SearchPathReportsEveryName) {
    EXPECT_EQ("no file '/qv_none/a/b.lua'\n\tno file 'x/a/b'",
              run("return select(2, package.searchpath('a.b', '/qv_none/?.lua;x/?'))"));
}

TEST_F(LuaState, FilesSeekReadAndClose) {
    std::string d = tmp_dir();
    std::string f10 = d + "/ten.txt";
    ASSERT_TRUE(qv_test_write_file(f10, "0123456789"));
    std::string chunk = "local f = assert(io.open('" + f10 + "', 'rb'))\n"
                        "local e = f:seek('end'); f:seek('set', 3)\n"
                        "local c = f:read(1); f:close()\n"
                        "return e .. c .. tostring(io.type(f))";
    // Three results joined: the end position 10, the character '3' at offset 3, and the type of a
    // closed file.
    EXPECT_EQ("103closed file", run(chunk.c_str()));
    EXPECT_EQ("cannot close standard file", run("return select(2, io.stdout:close())"));
    // A bad mode is an error in the call and raises, while a file that cannot be opened, as below,
    // only returns nil.
    EXPECT_EQ("true", run("return select(2, pcall(io.popen, 'true', 'r+')):find('invalid mode') ~= nil"));
    EXPECT_EQ("true", run("return select(2, pcall(io.open, 'x', 'rw')):find('invalid mode') ~= nil"));
    EXPECT_EQ("nil", run("return (io.open('/qv_none/x'))"));
    EXPECT_EQ("true", run("return (select(2, pcall(function() local f = io.tmpfile(); f:close(); f:read() end))):find('closed file') ~= nil"));

    // Lines: with and without the line end, CR dropped in text mode, last line unended.
    std::string fl = d + "/lines.txt";
    ASSERT_TRUE(qv_test_write_file(fl, "a\r\nbb\n\nlast"));
    chunk = "local t = {} for l in io.lines('" + fl + "') do t[#t+1] = '[' .. l .. ']' end\n"
            "for l in io.lines('" + fl + "', 'L') do t[#t+1] = l end return table.concat(t)";
    EXPECT_EQ("[a][bb][][last]a\nbb\n\nlast", run(chunk.c_str()));
    chunk = "local f = io.open('" + fl + "', 'rb') local a = f:read('l') f:close() return #a";
    // Binary mode keeps the CR, so the first line has two characters, where the text mode above
    // gave one.
    EXPECT_EQ("2", run(chunk.c_str()));

    // Writes of numbers and strings, then read back as numbers.
    std::string fn = d + "/nums.txt";
    chunk = "local f = io.open('" + fn + "', 'w') f:write(12, ' ', 1.5, ' 0x10 ', 'z') f:close()\n"
            "f = io.open('" + fn + "') local a, b, c, e = f:read('n', 'n', 'n', 'n') f:close()\n"
            "return a .. '|' .. b .. '|' .. c .. '|' .. tostring(e)";
    // Blanks before a number are skipped and 0x10 is read as 16. The 'z' is no number and gives
    // nil.
    EXPECT_EQ("12|1.5|16|nil", run(chunk.c_str()));
}

TEST_F(LuaState, LoadfileSkipsBomAndCommentLine) {
    std::string d = tmp_dir();
    std::string s = d + "/bom.lua";
    ASSERT_TRUE(qv_test_write_file(s, "\xEF\xBB\xBF#!/usr/bin/lua\nerror('two')\n"));
    std::string chunk = "return select(2, pcall(dofile, '" + s + "'))";
    EXPECT_EQ(s + ":2: two", run(chunk.c_str()));
    chunk = "return select(2, loadfile('/qv_none/x.lua'))";
    EXPECT_EQ("cannot open /qv_none/x.lua: No such file or directory", run(chunk.c_str()));
    std::string m = d + "/qv_mod_t.lua";
    ASSERT_TRUE(qv_test_write_file(m, "return {v = 42}\n"));
    // Replacing the whole path leaves this directory as the only place the path search can find
    // the module.
    chunk = "package.path = '" + d + "/?.lua' return require('qv_mod_t').v";
    EXPECT_EQ("42", run(chunk.c_str()));
}

TEST_F(LuaState, OsAndLfs) {
    // execute2 returns the status, the standard output and the error output, which is empty here.
    EXPECT_EQ("0|abc\n|", run("local s, o, e = os.execute2('echo abc') return s .. '|' .. o .. '|' .. e"));
    EXPECT_EQ("true", run("return os.execute2('qv_no_such_cmd_x') ~= 0"));
    EXPECT_EQ("exit3", run("local a, b, c = os.execute('exit 3') return tostring(a and 1) == 'nil' and b .. c"));
    EXPECT_EQ("1.5", run("return os.sleep(0.0005) and 1.5"));
    // Standard Lua's os.clock measures processor time, which hardly moves during a sleep. The
    // host's clock must go on while the script sleeps.
    EXPECT_EQ("true", run("local t = os.clock() os.sleep(0.02) return os.clock() - t >= 0.02"));
    // A directory that already exists counts as success.
    EXPECT_EQ("true", run("return require('lfs').mkdir('/tmp')"));
    EXPECT_EQ("nil", run("return (lfs.lock(io.stdout, 'w'))"));
    EXPECT_EQ("true", run("return lfs.attributes('/tmp', 'mode') == 'directory'"));
}

TEST(LuaboxMain, RunsTwiceInOneProcess) {
    pl_init();
    // The second round shows that a run leaves nothing behind that blocks the next one; inited
    // must be back at 0 each time.
    for (int i = 0; i < 2; i++) {
        // The arguments are local arrays because argv needs writable char pointers, which string
        // literals are not.
        char a0[] = "lua", a1[] = "-e",
             a2[] = "assert(require('log')._version == '0.0.1') assert(io.open('0:/base/alias.lua')):close()";
        char *argv[] = {a0, a1, a2, nullptr};
        EXPECT_EQ(0, luabox_main(3, argv)) << "run " << i;
        EXPECT_EQ(0u, g_luabox.inited);
    }
    char a0[] = "lua", a1[] = "-e", a2[] = "error('x')";
    char *argv[] = {a0, a1, a2, nullptr};
    EXPECT_EQ(1, luabox_main(3, argv));
    char b1[] = "-e";
    // -e without its chunk ends with status 1, the same as a script that fails.
    char *bad[] = {a0, b1, nullptr};
    EXPECT_EQ(1, luabox_main(2, bad));
}
