// The host's tables os (additions), mlog and speed, run in process: traceback
// locations, log calls seen through the logger's override hook, meter handles, process
// lookups and kills, file copies and the cached machine addresses.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "libpal/libpal.h"
#include "liblog/liblog.h"
#include "liblue/lua_imp.h"
#include "liblue/lua_tables.h"
#include "liblue/luabox.h"
#include "lib/liblue/lua_host_fixture.h"

namespace {

// Checks the os, mlog, speed and str tables by running Lua chunks in a full host state and
// comparing their results as one joined text. Log calls are checked through a hook that stores
// them in g_logs, so a test calls capture() just before the chunk whose calls it counts. An error
// raised by Lua comes back as text that starts with "ERR: ", which tells it apart from a function
// that returns nil and a message or no value at all.
struct log_rec {
    int level;
    std::string tag, file, func, text;
    int line;
};

// A global because the hook is a plain function with no access to the test object. It outlives a
// test, so SetUp and capture() empty it.
std::vector<log_rec> g_logs;

// The text is formatted during the call, because args cannot be used after the hook returns. Text
// beyond 4095 bytes is cut off by vsnprintf.
int capture_hook(int level_arg, const char *tag, const char *file, int line, const char *func,
                 int eno, const char *fmt, va_list args) {
    char buf[4096];
    // A %m in fmt prints the text for errno, so errno must first hold the value that came with the
    // log call.
    errno = eno;
    vsnprintf(buf, sizeof buf, fmt, args);
    // The values follow the field order of log_rec, where line comes last although the hook
    // receives it before func. Null names become "", since a std::string must not be built from a
    // null pointer.
    g_logs.push_back({level_arg, tag ? tag : "", file ? file : "", func ? func : "", buf, line});
    return 0;
}

// Looks for part anywhere in the text of the stored calls and ignores level, tag and location, so
// tests check those on g_logs directly.
bool logged(const std::string &part) {
    for (auto &r : g_logs)
        if (r.text.find(part) != std::string::npos) return true;
    return false;
}

class LuaTables : public LuaHostTest {
protected:
    void SetUp() override {
        LuaHostTest::SetUp();
        g_logs.clear();
    }

    void TearDown() override {
        // The hook goes first, so that messages logged while the state closes are not stored and
        // the next test starts without a hook.
        log2_set_hook(nullptr, nullptr);
        LuaHostTest::TearDown();
    }

    // May be called several times in one test: each call starts a new list, so g_logs.size()
    // counts from the latest one.
    void capture() {
        g_logs.clear();
        log2_set_hook(nullptr, capture_hook);
    }

    // Runs chunk (named "t.lua") and returns its results joined by "|" ("ERR: msg" on
    // an error).
    std::string run(const std::string &chunk) { return run_chunk(chunk, "@t.lua"); }
};

}  // namespace

// The location is taken from the fourth line of the text. In the first row these lines are an
// empty one, "stack traceback:", log.lua and then app.lua:12, while the second row ends after
// three lines and so gives no location. A function name is taken only from quotes, thus "in main
// chunk" and "<f.lua:10>" keep the default. A line number too large for an int stops at
// 2147483647.
TEST(MlogTraceback, CallerLocation) {
    struct {
        const char *tb;
        const char *file;
        int line;
        const char *func;
    } rows[] = {
        {"\nstack traceback:\n\tlog.lua:100: in function 'log.info'\n"
         "\tapp.lua:12: in function 'main'\n",
         "app.lua", 12, "main"},
        {"\nstack traceback:\n\tw.lua:1: in local 'w'", "", 0, "dflt"},
        {"a\nb\nc\n\tf.lua:7: in main chunk", "f.lua", 7, "dflt"},
        // A colon inside the description does not move the location.
        {"a\nb\nc\n  f.lua:12: in function <f.lua:10>  ", "f.lua", 12, "dflt"},
        {"a\nb\nc\n\t[C]: in ?", "[C]", 0, "dflt"},
        {"a\nb\nc\n\tm.lua:3: in method 'obj:run'\nmore", "m.lua", 3, "obj:run"},
        {"a\nb\nc\nno location here", "", 0, "dflt"},
        {"a\nb\nc\nx.lua:5:", "x.lua", 5, "dflt"},
        {"a\nb\nc\nx.lua:99999999999: in f", "x.lua", 2147483647, "dflt"},
        {"", "", 0, "dflt"},
    };
    for (auto &r : rows) {
        mlog_loc loc;
        // These starting values are what a row expects for a field the traceback says nothing
        // about, so the caller must fill loc before parsing.
        strcpy(loc.file, "");
        loc.line = 0;
        strcpy(loc.func, "dflt");
        mlog_parse_traceback(r.tb, &loc);
        EXPECT_STREQ(r.file, loc.file) << r.tb;
        EXPECT_EQ(r.line, loc.line) << r.tb;
        EXPECT_STREQ(r.func, loc.func) << r.tb;
    }
}

TEST_F(LuaTables, MlogTraceLogsAtTheWrappersCaller) {
    // Level 1 makes the traceback begin at wrap, on its third line, so the fourth line is main,
    // wrap's caller. main calls wrap as a plain statement, because a tail call ("return
    // wrap(...)") would drop main from the traceback.
    capture();
    EXPECT_EQ("", run("local function wrap(m)\n"
                      "  mlog.trace(3, 'app', debug.traceback('', 1), m)\n"
                      "end\n"
                      "local function main() wrap('hello') end\n"
                      "main()\n"));
    ASSERT_EQ(1u, g_logs.size());
    EXPECT_EQ(3, g_logs[0].level);
    EXPECT_EQ("app", g_logs[0].tag);
    EXPECT_EQ("t.lua", g_logs[0].file);
    EXPECT_EQ(4, g_logs[0].line);
    EXPECT_EQ("main", g_logs[0].func);
    EXPECT_EQ("hello", g_logs[0].text);

    capture();
    // A level that is no number counts as 0, and three lines of traceback are too few for a
    // location, so file and line stay empty and the function gets its fallback name.
    EXPECT_EQ("", run("mlog.trace('x', 't', 'a\\nb\\nc', 'm')"));
    ASSERT_EQ(1u, g_logs.size());
    EXPECT_EQ(0, g_logs[0].level);
    EXPECT_EQ("", g_logs[0].file);
    EXPECT_EQ(0, g_logs[0].line);
    EXPECT_EQ("__lua__", g_logs[0].func);

    capture();
    // hexdump uses "_" as its fallback function name, not the "__lua__" of trace. The title comes
    // before the dump, in which 'AB' shows as the bytes 41 42.
    EXPECT_EQ("", run("mlog.hexdump(7, 'hx', 'a\\nb\\nc', 'AB', 'title:')"));
    ASSERT_EQ(1u, g_logs.size());
    EXPECT_EQ(7, g_logs[0].level);
    EXPECT_EQ("_", g_logs[0].func);
    EXPECT_EQ(0u, g_logs[0].text.find("title:"));
    EXPECT_NE(std::string::npos, g_logs[0].text.find("41 42"));

    // Required strings raise argument errors.
    EXPECT_EQ(0u, run("mlog.trace(3, 't', 'tb')").find("ERR: "));
    // find() gives 0 only when the text begins with "ERR: ", so a call that quietly returned nil
    // would not pass. Here the title is the missing string.
    EXPECT_EQ(0u, run("mlog.hexdump(3, 't', 'tb', 'data')").find("ERR: "));
    EXPECT_EQ(0u, run("mlog.init_conf()").find("ERR: "));
}

TEST_F(LuaTables, MlogSetLevel) {
    int old = log2_get_level(nullptr);
    run("mlog.set_level(4)");
    EXPECT_EQ(4, log2_get_level(nullptr));
    // Put back by hand, so that later tests in this process do not depend on the 4 set here.
    log2_set_level(nullptr, old);
}

TEST_F(LuaTables, SpeedHandles) {
    // show gives back the count it was passed, and close returns the handle itself, not a boolean.
    EXPECT_EQ("true|5|userdata", run("local h = speed.open('item_inc_mode', 10)\n"
                                       "local a = speed.show(h, 5)\n"
                                       "local b = speed.close(h)\n"
                                       "return b == h, a, type(h)"));
    // Bad arguments give nil and a message here instead of raising, so no row expects "ERR: ".
    // Being userdata is not enough for a handle: io.stdout is userdata too and is refused.
    struct {
        const char *chunk;
        const char *res;
    } rows[] = {
        {"return speed.open('no_such_mode', 1)", "nil|open(invalid mode)!"},
        {"return speed.open(1, 1)", "nil|open(invalid mode)!"},
        {"return speed.open('read_file_mode', 'x')", "nil|open(invalid count)!"},
        {"return speed.close(5)", "nil|close(invalid handle)!"},
        {"return speed.show(nil, 1)", "nil|show(invalid handle)!"},
        {"return speed.show(io.stdout, 1)", "nil|show(invalid handle)!"},
        {"local h = speed.open('read_file_mode', 1) local r = {speed.show(h, 'x')} speed.close(h)"
         " return table.unpack(r)",
         "nil|show(invalid count)!"},
        // A closed meter is no longer a handle.
        {"local h = speed.open('dl_file_mode', 1) speed.close(h) local a, b = speed.close(h)"
         " local c, d = speed.show(h, 1) return a, b, c, d",
         "nil|close(invalid handle)!|nil|show(invalid handle)!"},
        // Negative and huge counts are clamped instead of wrapping.
        {"local h = speed.open('watch_var_mode', -1) speed.show(h, 1e300)"
         " return speed.close(h) == h",
         "true"},
    };
    for (auto &r : rows) EXPECT_EQ(r.res, run(r.chunk)) << r.chunk;

    // A pointer that did not come from speed.open is refused.
    static int not_a_meter;
    // The call goes through the C API because Lua code cannot make a light userdata from a C
    // address.
    lua_getglobal(L, "speed");
    lua_getfield(L, -1, "show");
    lua_pushlightuserdata(L, &not_a_meter);
    lua_pushinteger(L, 1);
    // The call takes the function and its two arguments off the stack and leaves two results, at
    // -2 and -1. The speed table stays below them until lua_settop clears the stack.
    ASSERT_EQ(LUA_OK, lua_pcall(L, 2, 2, 0));
    EXPECT_TRUE(lua_isnil(L, -2));
    EXPECT_STREQ("show(invalid handle)!", lua_tostring(L, -1));
    lua_settop(L, 0);

    // A meter left open is freed with the state (the sanitizer checks the leak).
    EXPECT_EQ("userdata", run("return type(speed.open('read_file_mode', 3))"));
}

TEST_F(LuaTables, OsProcessLookups) {
    char exe[4096];
    // readlink adds no terminating zero, so one byte is kept free for the one written below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    // The link holds an absolute path, so there is a slash to find. The pid lookups below go by
    // this last part, while get_pid_name returns the whole path.
    const char *base = strrchr(exe, '/') + 1;
    std::string me = std::to_string(getpid());

    EXPECT_EQ(exe, run("return os.get_pid_name(" + me + ")"));
    // A pid without a process gives nil and raises nothing; 2147483647 fits an int but is above
    // the pids Linux hands out.
    EXPECT_EQ("nil|nil|nil", run("return os.get_pid_name(-1), os.get_pid_name(0),"
                                 " os.get_pid_name(2147483647)"));
    // No match gives an empty table, not nil, so callers can loop over the result without a test.
    EXPECT_EQ("0", run("return #os.pidof('qv_no_such_process_name')"));
    // The list is searched instead of compared as a whole, because other processes may run a
    // program of the same name.
    EXPECT_EQ("true", run(std::string("for _, p in ipairs(os.pidof('") + base + "')) do"
                          " if p == " + me + " then return true end end return false"));
    // Each entry of pidof2 is a pair of the pid and a text that contains the name. The plain find
    // (the last true) keeps characters such as '-' or '.' in the name from acting as a pattern.
    EXPECT_EQ("true", run(std::string("for _, e in ipairs(os.pidof2('") + base + "')) do"
                          " if e[1] == " + me + " then return e[2]:find('" + base +
                          "', 1, true) ~= nil end end return false"));
    EXPECT_EQ("0", run("return #os.pidof2('qv_no_such_process_name')"));
    EXPECT_EQ(0u, run("return os.pidof()").find("ERR: "));
}

TEST_F(LuaTables, OsKillGoesOnAfterFailures) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child waits for a signal, so nothing but the kill below ends it. _exit keeps it from
        // ever going on with the parent's tests.
        pause();
        _exit(0);
    }
    capture();
    // The child's pid stands last in the list, so its death proves that the loop went on after the
    // five bad entries.
    std::string c = std::to_string(child);
    // One unknown pid, and values that would reach a process group or every process.
    EXPECT_EQ("0", run("return select('#', os.kill({999999999, 0, -1, 2.5, 'x', " + c + "}))"));
    int st = 0;
    ASSERT_EQ(child, waitpid(child, &st, 0));
    // The status must name SIGKILL; a child that left through _exit would show as a normal exit.
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
    EXPECT_TRUE(logged("kill pid=999999999 error: "));
    EXPECT_TRUE(logged("kill pid=0 error: "));
    // The refused -1 appears in the message as an unsigned 32-bit number, 2^32 - 1.
    EXPECT_TRUE(logged("kill pid=4294967295 error: "));
    // Six entries with one success leave five messages: 999999999, 0, -1, 2.5 and 'x' are each
    // logged once.
    EXPECT_EQ(5u, g_logs.size());
    for (auto &r : g_logs) EXPECT_EQ(0x103, r.level);

    capture();
    // A lone number is accepted as well as a table, and 0 is refused in this form too. Otherwise
    // the signal would reach the test's own process group.
    run("os.kill(0)");
    EXPECT_TRUE(logged("kill pid=0 error: "));
}

TEST_F(LuaTables, OsShutdownRefusesUnknownCommands) {
    capture();
    run("os.shutdown('-x') os.shutdown('')");
    // Two messages from one chunk show that the first refusal raised no error, since the second
    // call would not have run after one.
    ASSERT_EQ(2u, g_logs.size());
    EXPECT_EQ("invalid cmd=[-x]", g_logs[0].text);
    EXPECT_EQ("invalid cmd=[]", g_logs[1].text);
    EXPECT_EQ("lue", g_logs[0].tag);
    EXPECT_EQ(0u, run("os.shutdown()").find("ERR: "));
}

TEST_F(LuaTables, OsCpfileAndClocks) {
    const char *t = getenv("QV_TEST_TMP");
    std::string d = std::string(t && *t ? t : "/tmp") + "/liblue_tables";
    // The directory is removed first, so that copies left by an earlier run cannot make a failed
    // copy look like a success.
    ASSERT_EQ(0, system(("rm -rf '" + d + "' && mkdir -p '" + d + "/sub'").c_str()));
    FILE *f = fopen((d + "/a.txt").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::string data(10000, 'q');
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    // A target that ends in '/' is a directory and the copy keeps the source's name, here
    // sub/a.txt. A missing source gives false, not an error.
    EXPECT_EQ("true|true|false", run("return os.cpfile('" + d + "/a.txt', '" + d + "/b.txt'),"
                                     " os.cpfile('" + d + "/a.txt', '" + d + "/sub/'),"
                                     " os.cpfile('" + d + "/missing', '" + d + "/c.txt')"));
    EXPECT_EQ("10000|10000", run("local a = io.open('" + d + "/b.txt'):read('a')"
                                 " local b = io.open('" + d + "/sub/a.txt'):read('a')"
                                 " return #a, #b"));
    EXPECT_EQ(0u, run("return os.cpfile('x')").find("ERR: "));

    // sleep takes seconds and mclock counts milliseconds, so 0.02 must move the clock by at least
    // 20.
    EXPECT_EQ("true", run("local a = os.mclock() os.sleep(0.02) return os.mclock() - a >= 20"));
    std::string now = run("return os.time_ms() // 1000");
    // Ten seconds of difference are allowed, because the two clocks are read at different moments
    // and the first is cut to whole seconds.
    EXPECT_LE(llabs(atoll(now.c_str()) - (long long)time(nullptr)), 10);
    EXPECT_EQ("integer|integer", run("return math.type(os.mclock()), math.type(os.time_ms())"));
}

TEST_F(LuaTables, OsMachineAddressesAreCached) {
    // A machine without a usable address gives "". Otherwise the text is the global _MAC: 12
    // lower-case characters without separators.
    EXPECT_EQ("true", run("local m = os.get_active_mac()"
                          " return m == '' or (m == _MAC and #m == 12 and m == m:lower())"));
    std::string min1 = run("return os.get_min_mac()");
    std::string ip1 = run("return os.get_active_ipv4()");
    EXPECT_TRUE(min1.empty() || min1.size() == 12);
    // Another state of the process gets the same texts.
    lua_State *L2 = luabox_newstate();
    // The first state is still open here, so both states exist side by side when the second one
    // asks for the addresses.
    ASSERT_NE(nullptr, L2);
    luabox_openlibs(L2);
    ASSERT_EQ(LUA_OK, luaL_dostring(L2, "return os.get_min_mac(), os.get_active_ipv4()"));
    EXPECT_EQ(min1, lua_tostring(L2, -2));
    EXPECT_EQ(ip1, lua_tostring(L2, -1));
    lua_close(L2);
}

TEST_F(LuaTables, StrRowsAreAllThere) {
    // The count together with the names below catches an extra function as well as a missing one,
    // so both need a change when the table grows.
    EXPECT_EQ(run("local n = 0 for _ in pairs(str) do n = n + 1 end return n"), "22");
    for (const char *f : {"conf_dec", "remove_utf8bom", "sed", "awk", "csv2table", "md5", "sm3", "cipher_encode",
                          "cipher_decode", "base64_encode", "base64_decode", "url_args_encode", "hex_encode",
                          "hex_decode", "bwith", "ewith", "find", "match", "glob", "delchars", "trim", "sort"})
        EXPECT_EQ(run(std::string("return type(str.") + f + ")"), "function") << f;
}

// The rows fix the edge cases: an empty needle is found, a broken regex gives false instead of an
// error, and '|' separates glob patterns. Two bytes of a byte order mark are not a mark and stay.
// Text with a zero byte keeps its full length. Hex text with a bad digit or an odd length gives no
// value at all, not even nil.
TEST_F(LuaTables, StrTextTestsAndEdits) {
    struct {
        const char *chunk, *want;
    } cases[] = {
        {"return str.find('abc', 'bc'), str.find('abc', ''), str.find('abc', 'x')", "true|true|false"},
        {"return str.bwith('abc', ''), str.bwith('abc', 'ab'), str.bwith('a', 'ab')", "true|true|false"},
        {"return str.ewith('abc', 'bc'), str.ewith('abc', 'ab')", "true|false"},
        {"return str.match('abc', '^a.c$'), str.match('abc', 'x'), str.match('abc', '(')", "true|false|false"},
        {"return str.glob('a.txt', '*.c|*.txt'), str.glob('a.h', '*.c|*.txt')", "true|false"},
        {"return str.delchars('a-b_c', '-_'), str.trim(' \\t x y \\n')", "abc|x y"},
        {"return str.sort('cba'), str.sort(''), str.sort('b\\0a') == '\\0ab'", "abc||true"},
        {"return #str.remove_utf8bom('\\239\\187'), str.remove_utf8bom('\\239\\187\\191x')", "2|x"},
        {"local s = 'abc' return str.conf_dec(s) .. '|' .. s", "|abc"},
        {"return str.url_args_encode('a b&c')", "a%20b%26c"},
        {"return str.hex_encode('A\\0B'), str.hex_decode('410042') == 'A\\0B'", "410042|true"},
        {"return select('#', str.hex_decode('zz')), select('#', str.hex_decode('123'))", "0|0"},
        {"return str.md5(''), str.md5('abc')", "d41d8cd98f00b204e9800998ecf8427e|900150983cd24fb0d6963f7d28e17f72"},
        {"return str.sm3('abc')", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
    };
    for (auto &c : cases) EXPECT_EQ(run(c.chunk), c.want) << c.chunk;
    // pcall calls the function without a call expression that names it, so Lua's message shows '?'
    // in place of the name.
    EXPECT_EQ(run("return pcall(str.find, 'a')"), "false|bad argument #2 to '?' (string expected, got no value)");
}

TEST_F(LuaTables, StrCsvRowsAndFieldLimit) {
    // Without further arguments a tab separates fields and a line end separates rows.
    EXPECT_EQ(run("local t = str.csv2table('a\\tb\\nc') return #t, #t[1], t[1][1], t[1][2], #t[2], t[2][1]"),
              "2|2|a|b|1|c");
    // The third argument limits the fields per row. With 1 the tab is no longer a separator and
    // stays in the text, while the blanks around the field are still trimmed.
    EXPECT_EQ(run("local t = str.csv2table(' a\\tb \\n c ', '\\t', 1) return #t, #t[1], t[1][1], t[2][1]"),
              "2|1|a\tb|c");
    // With a limit of 2 the last field takes the rest of its row, so 'a, b, c' becomes 'a' and 'b,
    // c'. The fourth argument replaces the line end as row separator.
    EXPECT_EQ(run("local t = str.csv2table('a, b, c;d', ',', 2, ';') return #t, t[1][1], t[1][2], t[2][1]"),
              "2|a|b, c|d");
    // An empty line is a row with one empty field, so row numbers keep matching line numbers.
    EXPECT_EQ(run("local t = str.csv2table('a\\n\\nb') return #t, #t[2], t[2][1]"), "3|1|");
}

TEST_F(LuaTables, StrCipherRoundTripAndBadKeys) {
    const char *key = "'00112233445566778899aabbccddeeff'";
    // The result is longer than the input here, 32 bytes for 16, and decoding gives back exactly
    // the 16.
    EXPECT_EQ(run(std::string("local e = str.cipher_encode('aes_128_ecb', ") + key +
                  ", string.rep('x', 16)) return #e, str.cipher_decode('aes_128_ecb', " + key + ", e)"),
              "32|xxxxxxxxxxxxxxxx");
    // An unknown cipher and a key that is no hex text give no value (no all-zero key).
    EXPECT_EQ(run("return select('#', str.cipher_encode('nope', '00', 'x'))"), "0");
    // 'zz' has no hex digits and '123' below has an odd number of them. Both count as bad keys and
    // return no value, which select('#') tells apart from a nil.
    EXPECT_EQ(run("return select('#', str.cipher_encode('aes_128_ecb', 'zz', 'x'))"), "0");
    EXPECT_EQ(run("return select('#', str.cipher_decode('aes_128_ecb', '123', 'x'))"), "0");
    // A short valid key is padded with zeros.
    EXPECT_EQ(run("local e = str.cipher_encode('aes_128_ecb', '01', 'data') return str.cipher_decode("
                  "'aes_128_ecb', '0100', e)"),
              "data");
}

TEST_F(LuaTables, StrAwkGivesOutputOrNilAndTheError) {
    EXPECT_EQ(run("return str.awk('one two\\n', '{print $2}')"), "two\n");
    // A program that prints nothing gives "", so nil is left to mean failure.
    EXPECT_EQ(run("return str.awk('', 'BEGIN {}')"), "");
    EXPECT_EQ(run("return str.awk('1\\n2\\n', '{s += $1} END {print s}')"), "3\n");
    EXPECT_EQ(run("return str.awk('x', 'BEGIN {')"), "nil|cmd. line:1: Unexpected end of string");
    // An error while the program runs is reported in the same form as the syntax error above: nil
    // and the message, with nothing raised.
    EXPECT_EQ(run("return str.awk('x', '{print 1 / 0}')"), "nil|cmd. line:1: Division by zero");
    EXPECT_EQ(run("return pcall(str.awk, 'x')"), "false|bad argument #2 to '?' (string expected, got no value)");
}

TEST_F(LuaTables, StrSedGivesOutputOrNilAndTheError) {
    EXPECT_EQ(run("return str.sed('a\\nb\\n', 's/a/x/')"), "x\nb\n");
    // p prints the line a second time. The line end missing from the input stays missing after the
    // last line only.
    EXPECT_EQ(run("return str.sed('no newline', 'p')"), "no newline\nno newline");
    EXPECT_EQ(run("return str.sed('x', 'd')"), "");
    auto r = run("return str.sed('a', 's/(/x/')");
    // rfind with position 0 can match only at the start, so this asks whether the result begins
    // with nil. Just a part of the message is compared, not its full wording.
    EXPECT_EQ(r.rfind("nil|", 0), 0u) << r;
    EXPECT_NE(r.find("bad regex"), std::string::npos) << r;
}
