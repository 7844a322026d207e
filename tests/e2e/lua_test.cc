// The lua applet through the built program: -e, scripts, archive modules, errors and
// exit statuses, the read-eval-print loop on a pipe, and two runs in one process.
#include <sys/stat.h>

#include "e2e_util.h"

namespace {

// Takes the caller's options by value and adds to them, so an input text or variables already set
// are kept.
qv_opts lua_opts(qv_opts o = {}) {
    o.env["LSAN_OPTIONS"] = "suppressions=" QV_E2E_DIR "/lsan_physfs.supp";
    o.unset.push_back("LUA_INIT");
    o.unset.push_back("LUA_INIT_5_4");
    return o;
}

// Puts the applet's name before the arguments. LUA_INIT is always removed on this path, so a test
// that needs it has to call qv_run itself.
qv_result lua(const std::vector<std::string> &args, qv_opts o = {}) {
    std::vector<std::string> a = {"lua"};
    a.insert(a.end(), args.begin(), args.end());
    return qv_run(a, lua_opts(o));
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(Lua, ExecStringPrints) {
    // print writes to standard output, separated by tabs; print2 writes to standard error, so its
    // text must be missing from r.out.
    auto r = lua({"-e", "print(1, 'a', nil) print2('e')"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1\ta\tnil\n");
    EXPECT_TRUE(has(r.err, "e\n"));
}

TEST(Lua, ScriptWithArgumentsAndArchiveModules) {
    std::string d = qv_tmpdir("lua_script");
    // The "#!" line must be skipped by the loader, as it is not Lua. The script's arguments arrive
    // both in arg and as the chunk's "...".
    qv_write_file(d + "/s.lua",
                  "#!/usr/bin/env lua\n"
                  "print(arg[0]:match('s.lua$'), ...)\n"
                  "print(type(require('pl.pretty').write), type(require('socket').gettime),\n"
                  "      type(require('inspect').inspect), package.loaded['socket.core'] ~= nil)\n");
    auto r = lua({d + "/s.lua", "x", "y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "s.lua\tx\ty\nfunction\tfunction\tfunction\ttrue\n");
}

TEST(Lua, ErrorsReturnOne) {
    auto r = lua({"-e", "error('boom')"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "lua: (command line):1: boom\nstack traceback:\n")) << r.err;

    std::string d = qv_tmpdir("lua_err");
    // The error is on the second line of the script so that the expected "e.lua:2:" also checks
    // the line number.
    qv_write_file(d + "/e.lua", "local x = 1\nerror('two')\n");
    r = lua({d + "/e.lua"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "e.lua:2: two")) << r.err;

    r = lua({d + "/missing.lua"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "lua: cannot open " + d + "/missing.lua: No such file or directory"))
        << r.err;
}

TEST(Lua, BadOptionsPrintUsage) {
    auto r = lua({"-e"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "lua: '-e' needs argument\nusage: lua [options] [script [args]]\n"));
    r = lua({"-x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "lua: unrecognized option '-x'\n"));
    EXPECT_TRUE(has(r.err, "  -         stop handling options and execute stdin\n"));
}

TEST(Lua, OsExitEndsWithItsCode) {
    // os.exit ends the process with the state still open: no leak report for that.
    qv_opts o;
    o.env["ASAN_OPTIONS"] = "detect_leaks=0";
    auto r = lua({"-e", "print('before') os.exit(3)"}, o);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "before\n");
    // os.exit turns a boolean into the C statuses, so false gives EXIT_FAILURE, which is 1 here.
    r = lua({"-e", "os.exit(false)"}, o);
    EXPECT_EQ(r.status, 1);
}

TEST(Lua, ReplOnPipedStdin) {
    // The input is not echoed on a pipe, so the output holds just prompts and results. "> > 21" is
    // the prompt for the assignment, then the one for "=x + 1" with its value. The loop takes one
    // "> " and two ">> " for its continuation lines before it prints 1 and 2. The last two prompts
    // are for the error line and the end of input, which adds a newline.
    auto r = lua({}, {.input = "x = 20\n=x + 1\nfor i = 1, 2 do\nprint(i)\nend\nerror('e1')\n"});
    // An error at the prompt is reported and the loop goes on, so the status is still 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(0u, r.out.find("Lua 5.4"));
    EXPECT_TRUE(has(r.out, " quv_vfile\n"));
    EXPECT_TRUE(has(r.out, "> > 21\n> >> >> 1\n2\n> > \n")) << r.out;
    // Errors typed at the prompt carry no program name.
    EXPECT_TRUE(has(r.err, "stdin:1: e1")) << r.err;
    EXPECT_FALSE(has(r.err, "lua: stdin:1"));
}

TEST(Lua, DashRunsStdinAsScript) {
    // A dash reads all of standard input as one chunk: the exact comparison leaves no room for the
    // banner or prompts of the interactive loop.
    auto r = lua({"-"}, {.input = "print('from stdin')\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "from stdin\n");
}

TEST(Lua, DashRunsAPrecompiledChunkFromStdin) {
    std::string d = qv_tmpdir("lua_dump");
    // The file is opened in binary mode and the chunk then travels as a std::string, which keeps
    // the NUL bytes that a precompiled chunk contains.
    auto r = lua({"-e", "local f = io.open('" + d + "/c.out', 'wb')"
                        " f:write(string.dump(load('print(\"from chunk\", 13)'))) f:close()"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string chunk = qv_read_file(d + "/c.out");
    // Makes sure that the input really contains a carriage return. Lua's binary header includes
    // one to reveal changed line endings, so a reader that altered it would make the chunk fail to
    // load.
    ASSERT_NE(chunk.find('\r'), std::string::npos);  // the CR bytes of the signature
    r = lua({"-"}, {.input = chunk});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "from chunk\t13\n");
}

TEST(Lua, IgnoringTheEnvironmentKeepsTheProgramsModules) {
    // -E makes the interpreter ignore the LUA_ variables. The log module must still have been
    // loaded at the start, and inspect must still be found.
    auto r = lua({"-E", "-e", "print(package.loaded.log ~= nil, type(require('inspect').inspect))"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "true\tfunction\n");
}

TEST(Lua, PopenCloseTellsASignalFromAnExit) {
    // $$ is the shell's own process number, so the first shell kills itself. Both cases end with
    // 9, which leaves the word in the second result as the only difference.
    auto r = lua({"-e", "print(io.popen('kill -9 $$'):close()) print(io.popen('exit 9'):close())"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "nil\tsignal\t9\nnil\texit\t9\n");
}

TEST(Lua, LuaInitAndOptions) {
    // Replacing the unset list takes LUA_INIT off it, so the value set here reaches the program.
    // LUA_INIT_5_4 stays on the list because Lua 5.4 prefers it and would then ignore LUA_INIT.
    auto r = qv_run({"lua", "-e", "print(2)"}, [&] {
        qv_opts x = lua_opts();
        x.env["LUA_INIT"] = "print('init')";
        x.unset = {"LUA_INIT_5_4"};
        return x;
    }());
    EXPECT_EQ(r.out, "init\n2\n");
    r = qv_run({"lua", "-E", "-e", "print(2)"}, [&] {
        qv_opts x = lua_opts();
        x.env["LUA_INIT"] = "print('init')";
        x.unset = {"LUA_INIT_5_4"};
        return x;
    }());
    EXPECT_EQ(r.out, "2\n");
    // The form name=module loads pl.pretty and stores it in the global pp.
    r = lua({"-l", "pp=pl.pretty", "-e", "print(type(pp.write))"});
    EXPECT_EQ(r.out, "function\n");
    // Warnings are off when Lua starts; -W turns them on, without which warn would print nothing.
    r = lua({"-W", "-e", "warn('w1')"});
    EXPECT_TRUE(has(r.err, "Lua warning: w1\n"));
}

TEST(Lua, EnvironmentAndGlobals) {
    auto r = lua({"-e",
                  "print(os.getenv('LUA_EXE') ~= nil, os.getenv('LUA_PATH'):find('0:/base/?.lua;', 1, true) ~= nil,"
                  " os.getenv('LUA_PATH'):sub(-2), _HOST, _ARCH)"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The last two characters of LUA_PATH are ";;", which Lua replaces with its default path, so
    // the standard places are searched after the program's own.
    EXPECT_EQ(r.out, std::string("true\ttrue\t;;\tlinux\t") + QV_E2E_ARCH + "\n");
}

TEST(Lua, TwoRunsInOneProcess) {
    // The shell's quotes pair either kind with the other: the Lua texts use [[...]].
    auto r = qv_run({"-e", "lua -e \"print(require([[log]])._version)\";"
                           "lua -e \"print(require([[pl.pretty]]) ~= nil, io.open([[0:/base/io_ex.lua]]) ~= nil)\""},
                    lua_opts());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "0.0.1\n")) << r.out;
    EXPECT_TRUE(has(r.out, "true\ttrue\n")) << r.out;
}

TEST(Lua, ErrorInOneRunLetsTheShellGoOn) {
    auto r = qv_run({"-e", "lua -e \"error([[first]])\";lua -e \"print([[second]])\""}, lua_opts());
    // The status is that of the last command in the list: the failed first run does not show in
    // it.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.err, "first"));
    EXPECT_TRUE(has(r.out, "second\n"));
}

TEST(Lua, OsPipelinesCaptureTheirTexts) {
    // system2: through the system shell.
    auto r = lua({"-e", "local s, o, e = os.system2('printf hi | cat; printf oops >&2')"
                        " io.write(s, '|', o, '|', e, '\\n')"});
    // The three results are the status, the standard output and the standard error. The text
    // written with >&2 bypasses the pipe to cat and is captured separately.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0|hi|oops\n");
    // system3: inside the process, the input text as the first command's standard input.
    r = lua({"-e", "local s, o, e = os.system3("
                   "[[lua -e \"io.write((io.read(100):upper()))\"]], 'ab\\ncd\\n')"
                   " io.write(s, '|', o, '|', e, '\\n')"});
    EXPECT_EQ(r.status, 0) << r.err;
    // read(100) returns what there is when the input ends sooner: here the 6 bytes of both lines,
    // newlines included.
    EXPECT_EQ(r.out, "0|AB\nCD\n|\n");
    // Only a status other than 0 is required for an unknown command; its exact value is left open.
    r = lua({"-e", "local s = os.system3('qv_no_such_cmd', 'x')"
                   " io.write(s ~= 0 and 'fail' or 'ok', '\\n')"});
    EXPECT_EQ(r.out, "fail\n");
}

TEST(Lua, PipedStandardInputKeepsItsInput) {
    // seek on a pipe is an error triple; neither it nor an in-process pipeline loses
    // what the script has not read yet.
    qv_opts o;
    // Three lines, so that one can be read before the seek, one after it and one after the nested
    // pipeline. A line lost to either step would shift the later results.
    o.input = "a\nb\nc\n";
    auto r = lua({"-e", "print(io.read('l')) print(io.stdin:seek('cur', 0))"
                        " print(io.read('l'))"
                        " print(os.system3([[lua -e \"io.write(io.read(10))\"]], 'in'))"
                        " print(io.read('l'), io.read('l'))"},
                 o);
    EXPECT_EQ(r.status, 0) << r.err;
    // The seek gives nil, the message and error number 29 (ESPIPE on Linux). The nested run reads
    // its own 2 bytes, 'in', and not the outer input. The outer script then still gets c, and nil
    // at the end.
    EXPECT_EQ(r.out, "a\nnil\tIllegal seek\t29\nb\n0\tin\t\nc\tnil\n");
}

TEST(Lua, OsKillLogsUnknownPidsAndAddressesMatchGlobals) {
    // The process number is above the largest that Linux can assign, so the kill has to fail and
    // cannot hit a real process. A MAC of twelve zeros is accepted as well, where the comparison
    // with the global does not hold.
    auto r = lua({"-e", "os.kill({999999999}) os.shutdown('-q')"
                        " print(os.get_active_mac() == _MAC or _MAC == '000000000000',"
                        " os.get_active_ipv4() == _IP)"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "true\ttrue\n");
    EXPECT_TRUE(has(r.err, "kill pid=999999999 error: ")) << r.err;
    EXPECT_TRUE(has(r.err, "invalid cmd=[-q]")) << r.err;
}

TEST(Lua, MlogAndSpeedThroughTheLogModule) {
    // The call is made inside a named function because the log line is expected to carry the
    // caller's name, job(). Closing the handle twice checks that the second close returns nil and
    // a message and does not raise an error.
    auto r = lua({"-e", "local log = require('log') local function job() log.error('marker-one') end"
                        " job()"
                        " local h = speed.open('item_inc_mode', 2) speed.show(h, 1)"
                        " print(speed.close(h) == h, speed.close(h))"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "true\tnil\tclose(invalid handle)!\n");
    EXPECT_TRUE(has(r.err, "job(): marker-one")) << r.err;
}

// The start scripts come precompiled from the executable: each loads as the same function
// its source text gives (code, lines, names, source name); text-only loads and io reads
// still get the source.
TEST(Lua, StartScriptsLoadAsFromTheirSource) {
    // string.dump compares the functions byte for byte, debug information included. The source is
    // compiled under the name '@' .. p because the chunk name is part of the dump, and another
    // name would make equal code differ.
    auto r = lua({"-e",
                  "for _, m in ipairs{'log', 'string_ex', 'io_ex', 'alias'} do"
                  "  local p = package.searchpath(m, package.path)"
                  "  local src = io.open(p):read('a')"
                  "  local f, t = loadfile(p), loadfile(p, 't')"
                  "  print(m, debug.getinfo(f, 'S').source, string.dump(f) == string.dump(load(src, '@' .. p)),"
                  "        string.dump(t) == string.dump(f), src:sub(1, 3))"
                  " end"
                  " print(debug.getinfo(require('log').info, 'S').source)"
                  " print(loadfile(package.searchpath('log', package.path), 'b'))"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The first three characters, "-- ", show that io.open still yields source text. With mode 'b'
    // the load is refused as text, so the precompiled form does not stand in for a binary file.
    EXPECT_EQ(r.out,
              "log\t@0:/base/log.lua\ttrue\ttrue\t-- \n"
              "string_ex\t@0:/base/string_ex.lua\ttrue\ttrue\t-- \n"
              "io_ex\t@0:/base/io_ex.lua\ttrue\ttrue\t-- \n"
              "alias\t@0:/base/alias.lua\ttrue\ttrue\t-- \n"
              "@0:/base/log.lua\n"
              "nil\tattempt to load a text chunk (mode is 'b')\n");
}

// Candidates below a file that stands where a directory would be cannot exist: the search
// goes on past them and lists them all when nothing is found.
TEST(Lua, SearchPathPastAFileInPlaceOfADirectory) {
    std::string d = qv_tmpdir("lua_searchpath");
    qv_write_file(d + "/f", "not a directory\n");
    ASSERT_EQ(mkdir((d + "/m").c_str(), 0755), 0);
    qv_write_file(d + "/m/x.lua", "return 1\n");
    // The directory goes into gsub as a pattern, so each punctuation character is first escaped
    // with %: "/a-b" becomes "%/a%-b". Otherwise a "-" would be read as a repetition. The result
    // then shows D in place of the temporary path.
    qv_write_file(d + "/s.lua",
                  "local d = arg[1]\n"
                  "local path = d .. '/f/?.lua;' .. d .. '/f/a/?.lua;' .. d .. '/m/?.lua'\n"
                  "print((package.searchpath('x', path)):sub(#d + 1))\n"
                  "local _, err = package.searchpath('y', path)\n"
                  "print((err:gsub(d:gsub('%p', '%%%0'), 'D')))\n");
    auto r = lua({d + "/s.lua", d});
    EXPECT_EQ(r.status, 0) << r.err;
    // x is found only by the third template, past two that lead through the plain file f. y is
    // nowhere, so its message lists all three candidates in the order of the path.
    EXPECT_EQ(r.out, "/m/x.lua\nno file 'D/f/y.lua'\n\tno file 'D/f/a/y.lua'\n\tno file 'D/m/y.lua'\n");
}

// A bare start does not load the archive reader; names the embedded archive lacks are
// missed without it, and what it holds is found and read as before.
TEST(Lua, ArchiveSearchesWithoutMountingFirst) {
    std::string d = qv_tmpdir("lua_archive");
    // loaded() is called in the middle of the script to show when the archive library comes in. In
    // each print it stands before the search or open on the same line, so it reports the effect of
    // the earlier lines only.
    qv_write_file(d + "/s.lua",
                  "local function loaded()\n"
                  "  for l in io.lines('/proc/self/maps') do if l:find('libphysfs', 1, true) then return true end end\n"
                  "  return false\n"
                  "end\n"
                  "print(loaded())\n"
                  "print(select(2, package.searchpath('nosuch', '0:/?.lua;0:/base/?.lua;0:/pl/?/init.lua')))\n"
                  "print(package.searchpath('pl', '0:/?'), package.searchpath('log', '0:/base//?.lua'))\n"
                  "print(loaded(), package.searchpath('pl.pretty', package.path))\n"
                  "print(loaded(), io.open('0:/base/log.lua'):read('l'), io.open('0:/nosuch.lua'))\n"
                  "print(type(require('pl.pretty').write))\n");
    auto r = lua({d + "/s.lua"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The failed search for nosuch gives its full message. 'pl' is a directory in the archive and
    // not a readable file, so it gives nil, and the doubled slash is kept in the returned name.
    // The first true follows those searches. A missing archive file gives io.open's usual triple,
    // with error number 2.
    EXPECT_EQ(r.out,
              "false\n"
              "no file '0:/nosuch.lua'\n\tno file '0:/base/nosuch.lua'\n\tno file '0:/pl/nosuch/init.lua'\n"
              "nil\t0:/base//log.lua\n"
              "true\t0:/pl/pretty.lua\n"
              "true\t-- log: leveled logging into the program's logger (the host table mlog), with\tnil\t"
              "0:/nosuch.lua: No such file or directory\t2\n"
              "function\n");
}
