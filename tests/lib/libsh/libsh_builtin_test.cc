#include "libsh/libsh_builtin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/string/str_argv.h"
#include "libpal/vfile/qvfile.h"
#include "libsh/libsh_alias.h"
#include "libsh/libsh_imp.h"
#include "libsh/libsh_pipe.h"
#include "lib/libsh/mem_session.h"
#include "liblog/liblog.h"
#include "common/file_io.h"
#include "common/wait_until.h"

namespace {

const std::string Z(1, '\0');

std::string read_stdin_all() {
    std::string s;
    char buf[4096];
    int64_t n;
    while ((n = qvfread(buf, 1, sizeof buf, qv_stdin)) > 0) s.append(buf, (size_t)n);
    return s;
}

void put_out(const std::string &s) { qvfwrite(s.data(), 1, s.size(), qv_stdout); }

// Test applets on the platform's standard streams, as the real applets use them.
int t_cat(libsh_ctx *, int, char **) {
    put_out(read_stdin_all());
    return 0;
}

int t_sort(libsh_ctx *, int argc, char **) {
    std::string in = read_stdin_all();
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < in.size()) {
        size_t e = in.find('\n', p);
        if (e == std::string::npos) e = in.size();
        lines.push_back(in.substr(p, e - p));
        p = e + 1;
    }
    std::sort(lines.begin(), lines.end());
    if (argc > 1) std::reverse(lines.begin(), lines.end());  // "tsort -r"
    for (auto &l : lines) put_out(l + "\n");
    return 0;
}

// Writes its first argument to standard output and its second to standard error,
// and returns the third as its status.
int t_put(libsh_ctx *, int argc, char **argv) {
    if (argc > 1) put_out(argv[1]);
    if (argc > 2) qvfputs(argv[2], qv_stderr);
    return argc > 3 ? atoi(argv[3]) : 0;
}

int g_count_runs;
int t_count(libsh_ctx *, int, char **) {
    g_count_runs++;
    return 0;
}

// Ends the session without the exit proc.
int t_stop(libsh_ctx *ctx, int, char **) {
    ctx->exit_flag = 1;
    return 0;
}

// Prints its arguments joined by "|" through the session (answers "-h" too).
int t_args(libsh_ctx *ctx, int argc, char **argv) {
    std::string s;
    for (int i = 0; i < argc; i++) s += std::string(argv[i]) + "|";
    ctx->write(ctx->io, s.c_str());
    return 0;
}

libsh_cmd g_rows[] = {
    {"tcat", t_cat, nullptr, "copy input"},
    {"tsort", t_sort, nullptr, "sort lines"},
    {"tput", t_put, nullptr, "write out and err"},
    {"tcount", t_count, nullptr, "count runs"},
    {"tstop", t_stop, nullptr, "end the session"},
    {"args", t_args, nullptr, "print arguments"},
    {"echo", t_args, nullptr, "hidden by the builtin"},
    {nullptr, nullptr, nullptr, nullptr},
};

int g_exit_calls;
void t_exit_proc(int) { g_exit_calls++; }


std::string tmp_path(const std::string &name) {
    const char *t = getenv("QV_TEST_TMP");
    std::string dir = t ? t : "/tmp";
    (void)!system(("mkdir -p '" + dir + "'").c_str());
    return dir + "/" + name + "_" + std::to_string(getpid());
}

class BuiltinTest : public ::testing::Test {
protected:
    void SetUp() override {
        pl_init();
        if (!pl_std_file_get(0)) pl_std_file_init();
        if (!qvfile_is_init()) qvfile_init();
        libsh_opt opt = {">"};
        libsh_init(&opt);
        libsh_set_app_cmds(g_rows);
        libsh_set_exit_proc(t_exit_proc);
        pl_free(g_libsh.cmd_str);
        g_libsh.cmd_str = nullptr;
        g_exit_calls = 0;
        g_count_runs = 0;
    }
    void TearDown() override {
        libsh_set_exit_proc(nullptr);
        libsh_exit();
        // The standard streams go, so that later tests of this program see plain
        // descriptors again; the rest of the platform stays up.
        qvfile_exit();
        pl_std_file_exit();
    }
    mem_session s;
};

TEST_F(BuiltinTest, HelpListsApplicationRowsThenBuiltins) {
    std::string out = s.out("help");
    std::string want;
    char line[256];
    for (int i = 0; g_rows[i].name; i++) {
        snprintf(line, sizeof line, "%-10s\t%s\r\n", g_rows[i].name, g_rows[i].help);
        want += line;
    }
    const char *names[] = {"show",    "set",     "call",    "pwd",  "alias", "unalias",
                           "unset",   "echo",    "env",     "source", "system2", "system3",
                           "exit",    "quit",    "help",    "?"};
    int n = 0;
    for (const char *nm : names) {
        snprintf(line, sizeof line, "%-10s\t%s\r\n", nm, libsh_cmd_get_help(nm));
        want += line;
        n++;
    }
    EXPECT_EQ(n, g_libsh.builtin_count);
    want += "\r\nFor more information, type 'help command' for each command.\r\ne.g. help pwd\r\n";
    EXPECT_EQ(out, want + Z);
    // A name that is no command lists everything too; "?" is the same handler.
    EXPECT_EQ(s.out("help nosuch"), want + Z);
    EXPECT_EQ(s.out("?"), want + Z);
    // The builtin "echo" wins over the application row of that name.
    EXPECT_EQ(s.out("echo x"), "x\r\n" + Z);
}

TEST_F(BuiltinTest, HelpWithACommandName) {
    // An application row and a builtin with its own "-h" run with "-h".
    EXPECT_EQ(s.out("help args"), "args|-h|" + Z);
    EXPECT_EQ(s.out("help pwd"), "pwd\r\nPrint working directory\r\n\t-h Display this help\r\n" + Z);
    // "exit" and "quit" have no "-h": their row is shown and nothing ends.
    EXPECT_EQ(s.out("help exit"), "exit      \tExit the service program\r\n" + Z);
    EXPECT_EQ(s.out("help quit"), "quit      \tQuit the current session\r\n" + Z);
    EXPECT_EQ(g_exit_calls, 0);
    EXPECT_EQ(s.ctx.exit_flag, 0);
}

TEST_F(BuiltinTest, Echo) {
    struct row {
        const char *line;
        int status;
        std::string out;
    } rows[] = {
        {"echo -n a b", 0, "a b"},
        {"echo -x", 0, "-x\r\n"},
        {"echo - a", 0, "- a\r\n"},
        {"echo -e a\\tb", 0, "a\tb\r\n"},
        {"echo a\\tb", 0, "a\\tb\r\n"},
        {"echo -eE a\\tb", 0, "a\\tb\r\n"},
        {"echo -e a\\cb c", 0, "ab c"},     // \c drops the newline, the rest is written
        {"echo -e x\\ \\x41\\101", 0, "x\\ AA\r\n"},  // a final backslash stays
        {"echo -n", 0, ""},
        {"echo \"a  b\" c", 0, "a  b c\r\n"},
        {"echo -h", 1, "echo [opt] [string|var]...\r\nEcho the STRING(s) to output\r\n"
                       "\t-h Display this help\r\n"},
    };
    for (const auto &r : rows) {
        int st;
        EXPECT_EQ(s.out(r.line, &st), r.out + Z) << r.line;
        EXPECT_EQ(st, r.status) << r.line;
    }
}

TEST_F(BuiltinTest, ShowVariables) {
    const std::string list =
        "Show the status of the program\r\nshow info -- View program running global info\r\n"
        "show memory -- View program memory stats\r\nshow llog -- show last log\r\n"
        "show dvar -- View program Dynamic variable\r\n";
    int st;
    EXPECT_EQ(s.out("show", &st), list + Z);
    EXPECT_EQ(s.out("show a b", &st), list + Z);
    EXPECT_EQ(s.out("show memory", &st), Z);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(s.out("sc", &st), "error: The show variable 'config' does not exist\r\n" + Z);
    EXPECT_EQ(st, -12);

    std::string info = s.out("si", &st);
    EXPECT_EQ(st, 0);
    const char *keys[] = {"ver=",       "ver_date=", "start_time=", "is_root=",      "log_level=",
                          "cpu_endian=little", "os_info=", "hw_info=", "os_start_time="};
    size_t pos = 0;
    for (const char *k : keys) {
        size_t at = pos == 0 ? (info.rfind(k, 0) == 0 ? 0 : std::string::npos)
                             : info.find(std::string("\r\n") + k, pos);
        ASSERT_NE(at, std::string::npos) << k << " in " << info;
        pos = at + 1;
    }

    log2_set_level(nullptr, LOG2_INFO);
    EXPECT_EQ(s.out("sd"), "log.level=info\r\n" + Z);
    LOG_WARN("mish", "a line for llog\n");
    EXPECT_NE(s.out("sl").find("a line for llog"), std::string::npos);
}

TEST_F(BuiltinTest, SetDynamicVariables) {
    int saved = log2_get_level(nullptr);
    int st;
    EXPECT_EQ(s.out("set log.level dbg", &st), Z);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(log2_get_level(nullptr), LOG2_DBG);
    log2_set_level(nullptr, saved);

    const std::string usage =
        "Set public options\r\nset log.level [verb|dbg|info|noti|warn|err|crit] -- Set log output "
        "level\r\n";
    EXPECT_EQ(s.out("set log.level", &st), usage + Z);
    EXPECT_EQ(st, -1);
    EXPECT_EQ(s.out("set -h", &st), usage + Z);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(s.out("set nosuch 1", &st),
              "error: The set variable 'nosuch' does not exist\r\n" + Z);
    EXPECT_EQ(st, -12);
}

TEST_F(BuiltinTest, CallFunctions) {
    int st;
    std::string out = s.out("call", &st);
    EXPECT_EQ(st, -1);
    EXPECT_EQ(out.rfind("call application commands\r\ncall kill -- Execute exit() to exit the process\r\n", 0),
              0u);
    EXPECT_NE(out.find("call tlog -- Test All log level output\r\n"), std::string::npos);
    EXPECT_EQ(s.out("c nosuch", &st), "error: The call func 'nosuch' does not exist\r\n" + Z);
    EXPECT_EQ(st, -12);
    // The function writes its own end byte; the dispatcher one more.
    EXPECT_EQ(s.out("call tlog", &st), Z + Z);
    EXPECT_EQ(st, 0);
    int before = qv_thread_count();
    EXPECT_EQ(s.out("call stack_over", &st), Z + Z);
    EXPECT_EQ(st, 0);
    // The detached thread only logs; it is gone before the log is closed.
    EXPECT_TRUE(qv_wait_until([&] { return qv_thread_count() <= before; }));
}

TEST_F(BuiltinTest, AliasAndUnalias) {
    int st;
    EXPECT_EQ(s.out("alias x=args", &st), Z);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(s.out("x 1"), "args|1|" + Z);
    EXPECT_EQ(s.out("alias x", &st), "x='args'\r\n" + Z);
    EXPECT_EQ(st, 0);
    // A leading "=" is part of the name that is looked up.
    EXPECT_EQ(s.out("alias =y", &st), "=y not found\r\n" + Z);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(s.out("alias x nosuch", &st), "x='args'\r\nnosuch not found\r\n" + Z);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(s.out("alias -h", &st), Z);
    EXPECT_EQ(st, 0);

    EXPECT_EQ(s.out("unalias x", &st), Z);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(s.out("unalias x", &st), "x not found\r\n" + Z);
    EXPECT_EQ(st, 1);
    EXPECT_NE(s.out("alias").find("e='exit'\r\n"), std::string::npos);
    EXPECT_EQ(s.out("unalias -a", &st), Z);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(s.out("alias"), Z);  // the defaults are gone too
    EXPECT_EQ(s.out("si", &st).rfind("command not found: [si]", 0), 0u);
}

TEST_F(BuiltinTest, EnvAndUnset) {
    EXPECT_EQ(s.run("QVA=1;QVB=2;QVC=3;QVA=4"), 0);
    std::string env = s.out("env");
    size_t at = env.find("QVA=4\r\nQVB=2\r\nQVC=3\r\n");
    ASSERT_NE(at, std::string::npos) << env;
    EXPECT_EQ(env.size(), at + strlen("QVA=4\r\nQVB=2\r\nQVC=3\r\n") + 1);  // at the end
    int st;
    EXPECT_EQ(s.out("unset QVB nosuch", &st), Z);
    EXPECT_EQ(st, 0);
    env = s.out("env");
    EXPECT_NE(env.find("QVA=4\r\nQVC=3\r\n" + Z), std::string::npos);
    EXPECT_EQ(env.find("QVB="), std::string::npos);
    EXPECT_EQ(s.out("unset", &st), "unsetenv: Too few arguments\r\n" + Z);
    EXPECT_EQ(st, -1);
}

TEST_F(BuiltinTest, Pwd) {
    char dir[4096];
    ASSERT_NE(getcwd(dir, sizeof dir), nullptr);
    EXPECT_EQ(s.out("pwd;pwd"), std::string(dir) + "\r\n" + Z + dir + "\r\n" + Z);
}

TEST_F(BuiltinTest, SourceRunsLinesAndStopsAtTheEndOfTheSession) {
    std::string f = tmp_path("src1");
    std::string g = tmp_path("src2");
    // A blank line repeats the previous command; an over-long line is skipped
    // whole; nothing runs after "quit".
    ASSERT_TRUE(qv_test_write_file(f, "args a\n   \n" + std::string(5000, 'w') + "\nargs b\ntstop\nargs c\n"));
    int st;
    EXPECT_EQ(s.out("source " + f + ";args d", &st),
              "args|a|" + Z + "args|a|" + Z + "args|b|" + Z + Z + Z);
    EXPECT_EQ(st, 0);
    s.ctx.exit_flag = 0;

    // "exit" in a file runs the exit proc and stops the file and the line.
    ASSERT_TRUE(qv_test_write_file(g, "args x\nexit\nargs y\n"));
    EXPECT_EQ(s.out("source " + g + ";args z"), "args|x|" + Z + Z + Z + Z);
    EXPECT_EQ(g_exit_calls, 1);
    s.ctx.exit_flag = 0;

    // A missing file stops at once: later files are not run.
    EXPECT_EQ(s.out("source /nonexistent/x " + f, &st),
              "open:[/nonexistent/x] error:No such file or directory\r\n" + Z);
    EXPECT_EQ(st, -1);
    EXPECT_EQ(s.out("source", &st),
              "source [opt] [file]...\r\nExec commands from file\r\n-h: Display this help\r\n" + Z);
    EXPECT_EQ(st, 1);
    // A directory is an error with its message, not an empty file.
    std::string d = tmp_path("srcdir");
    mkdir(d.c_str(), 0755);
    EXPECT_EQ(s.out("source " + d + " " + f, &st), "open:[" + d + "] error:Is a directory\r\n" + Z);
    EXPECT_EQ(st, -1);
    rmdir(d.c_str());
    unlink(f.c_str());
    unlink(g.c_str());
}

TEST_F(BuiltinTest, SourceOfItselfStopsAtTheNestingLimit) {
    std::string f = tmp_path("self");
    ASSERT_TRUE(qv_test_write_file(f, "tcount\nsource " + f + "\n"));
    int st;
    std::string out = s.out("source " + f, &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(g_count_runs, LIBSH_SOURCE_DEPTH_MAX);
    EXPECT_NE(out.find("source: nesting too deep\r\n"), std::string::npos);
    unlink(f.c_str());
}

TEST_F(BuiltinTest, ExitAndQuitEndTheSession) {
    int st;
    EXPECT_EQ(s.out("quit;args x", &st), Z + Z);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(s.ctx.exit_flag, 1);
    EXPECT_EQ(g_exit_calls, 0);
    s.ctx.exit_flag = 0;
    EXPECT_EQ(s.out("e;args x", &st), Z + Z);
    EXPECT_EQ(s.ctx.exit_flag, 1);
    EXPECT_EQ(g_exit_calls, 1);
    EXPECT_EQ(g_libsh.exit_proc_ran, 1);
}

TEST_F(BuiltinTest, System3FeedsEachOutputToTheNext) {
    char *out = nullptr, *err = nullptr;
    EXPECT_EQ(libsh_system3(&s.ctx, "tcat | tsort", "b\na\n", &out, &err), 0);
    EXPECT_STREQ(out, "a\nb\n");
    EXPECT_EQ(err, nullptr);
    pl_free(out);
    // Buffered output of one segment reaches the next one, not the end.
    EXPECT_EQ(libsh_system3(&s.ctx, "tsort | tsort -r", "b\nc\na\n", &out, &err), 0);
    EXPECT_STREQ(out, "c\nb\na\n");
    pl_free(out);
    // Only the last command's error text reaches the caller.
    EXPECT_EQ(libsh_system3(&s.ctx, "tput o1 e1 | tput o2 e2", nullptr, &out, &err), 0);
    EXPECT_STREQ(out, "o2");
    EXPECT_STREQ(err, "e2");
    pl_free(out);
    pl_free(err);
    // Session output and end bytes go to the session, not into the data.
    EXPECT_EQ(s.take(), Z + Z + Z + Z + Z + Z);
    // After the pipeline the standard streams are the process's again.
    EXPECT_EQ(pl_std_file_get(1)->handle, (os_fh)2);
}

TEST_F(BuiltinTest, System3StopsAtTheFirstFailure) {
    char *out = nullptr, *err = nullptr;
    // A non-zero status ends the pipeline; what was captured is handed over.
    EXPECT_EQ(libsh_system3(&s.ctx, "tput x y 2 | tcount", nullptr, &out, &err), 2);
    EXPECT_EQ(g_count_runs, 0);
    EXPECT_STREQ(out, "x");
    EXPECT_STREQ(err, "y");
    pl_free(out);
    pl_free(err);
    out = err = nullptr;
    // An unknown command stops it before it runs, and nothing is handed over.
    EXPECT_EQ(libsh_system3(&s.ctx, "tput x | nosuch | tcount", nullptr, &out, &err), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(g_count_runs, 0);
    // Unbalanced quotes run nothing.
    EXPECT_EQ(libsh_system3(&s.ctx, "tcount 'a | tcount", nullptr, &out, &err), -1);
    EXPECT_EQ(g_count_runs, 0);
    // A segment that ends the session is the last one.
    EXPECT_EQ(libsh_system3(&s.ctx, "tstop | tcount", nullptr, &out, &err), 0);
    EXPECT_EQ(g_count_runs, 0);
    // Without a session builtins are refused; applets run.
    s.ctx.exit_flag = 0;
    EXPECT_EQ(libsh_system3(nullptr, "tput a | echo b", nullptr, &out, &err), -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(libsh_system3(nullptr, "tput a | tcat", nullptr, &out, &err), 0);
    EXPECT_STREQ(out, "a");
    pl_free(out);
}

TEST_F(BuiltinTest, System3Builtin) {
    int st;
    // The captured output goes to the process's standard output, not the session.
    EXPECT_EQ(s.out("system3 \"echo hi | tcat\"", &st), "hi\r\n" + Z + Z + Z);
    EXPECT_EQ(st, 0);
    // A pipeline inside a pipeline says why it does not run.
    EXPECT_EQ(s.out("system3 \"system3 tcat\"", &st), "system3 already running\r\n" + Z + Z);
    EXPECT_EQ(s.out("system3", &st),
              "system2 \"cmd|cmd2|cmd3\"\r\nExecute a quick shell command\r\n-h: Display this "
              "help\r\n" + Z);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(s.out("system2 -h", &st),
              "system2 \"cmd|cmd2|cmd3\"\r\nExecute a shell command\r\n-h: Display this help\r\n" + Z);
    EXPECT_EQ(st, 0);
}

TEST_F(BuiltinTest, System2Line) {
    char exe[4096], q[8192], line[4096];
    ASSERT_EQ(os_exe_get_path(exe, sizeof exe), 0);
    ASSERT_NE(str_shell_quote(exe, q, sizeof q), nullptr);
    EXPECT_EQ(libsh_system2_line(" tcat | grep x", line, sizeof line), 0);
    EXPECT_EQ(std::string(line), std::string(q) + " tcat |grep x ");
    EXPECT_EQ(libsh_system2_line("printf 'a|b' | wc", line, sizeof line), 0);
    EXPECT_STREQ(line, "printf 'a|b' |wc ");
    EXPECT_EQ(libsh_system2_line("a 'b", line, sizeof line), -1);
    // A line that does not fit is refused whole.
    std::string big = "x | " + std::string(4094, 'y');
    EXPECT_EQ(libsh_system2_line(big.c_str(), line, sizeof line), -1);
    EXPECT_STREQ(line, "");
}

TEST_F(BuiltinTest, System2CapturesBothStreamsAndStatus) {
    char *out = nullptr, *err = nullptr;
    EXPECT_EQ(libsh_system2("printf 'out\\n'; printf 'err\\n' 1>&2; exit 3", &out, &err), 3);
    EXPECT_STREQ(out, "out\n");
    EXPECT_STREQ(err, "err\n");
    pl_free(out);
    pl_free(err);
    // More than a pipe buffer on standard error does not block the capture.
    EXPECT_EQ(libsh_system2("head -c 200000 /dev/zero | tr '\\0' e 1>&2", &out, &err), 0);
    EXPECT_EQ(out, nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(strlen(err), 200000u);
    pl_free(err);
    EXPECT_EQ(libsh_system2("a \"b", &out, &err), -1);
}

}  // namespace
