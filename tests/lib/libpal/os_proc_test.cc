// Processes and command execution. Commands used here are only /bin/sh, echo, printf,
// cat, head, tr and sleep: never this test program or qvsh.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/log_hook_capture.h"
#include "libpal/basic/vec.h"
#include "libpal/libpal.h"
#include "libpal/os/os_proc.h"

namespace {

std::string take(char *text) {
    std::string s = text ? text : "<null>";
    pl_free(text);
    return s;
}

TEST(OsPopen, ModeMustBeExactlyROrW) {
    for (const char *mode : {"rw", "", "rb", "R"}) {
        errno = 0;
        EXPECT_EQ(os_popen("true", mode), nullptr) << mode;
        EXPECT_EQ(errno, EINVAL) << mode;
    }
}

TEST(OsPopen, WriteModeFeedsStandardInput) {
    const char *base = getenv("QV_TEST_TMP");
    std::string dir = base && *base ? base : "/tmp";
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/os_proc_w_" + std::to_string(getpid());
    os_popen_handle *h = os_popen(("cat > '" + path + "'").c_str(), "w");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(write(h->fd, "fed\n", 4), 4);
    EXPECT_EQ(os_pclose(h), 0);
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[16] = {0};
    EXPECT_NE(fgets(line, sizeof line, f), nullptr);
    fclose(f);
    unlink(path.c_str());
    EXPECT_STREQ(line, "fed\n");
}

TEST(OsSystem2, ArgvRunsWithoutShell) {
    char *out = nullptr, *err = nullptr;
    EXPECT_EQ(os_system2("echo a", &out, &err), 0);
    EXPECT_EQ(take(out), "a\n");
    EXPECT_EQ(take(err), "<null>");

    // No shell: the program is not found by the PATH search (ENOENT as the status).
    out = err = (char *)1;
    EXPECT_EQ(os_system2("qv_no_such_program_zz a b", &out, &err), 2);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err, nullptr);

    // Shell syntax reaches the program as plain words.
    EXPECT_EQ(os_system2("echo 'x y' ; z", &out, &err), 0);
    EXPECT_EQ(take(out), "x y ; z\n");
    pl_free(err);

    // Nothing to run: a failure, no texts.
    EXPECT_NE(os_system2("", &out, &err), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(err, nullptr);
}

TEST(OsSystemCapture, LargeOutputOnBothPipesDoesNotBlock) {
    // 200000 bytes on standard error before anything on standard output: reading
    // the output first would wait for ever on a child blocked on the error pipe.
    char *out = nullptr, *err = nullptr;
    int r = os_system_capture_sh(
        "head -c 200000 /dev/zero | tr '\\0' e >&2; head -c 150000 /dev/zero | tr '\\0' o; exit 5",
        &out, &err);
    EXPECT_EQ(r, 5);
    std::string o = take(out), e = take(err);
    EXPECT_EQ(o, std::string(150000, 'o'));
    EXPECT_EQ(e, std::string(200000, 'e'));

    // Null places free the texts.
    EXPECT_EQ(os_system_capture_sh("echo x; echo y >&2", nullptr, nullptr), 0);
}

TEST(OsSystemCapture, StatusNumbers) {
    struct Case {
        const char *cmd;
        int want;
    } cases[] = {
        {"exit 0", 0},
        {"exit 3", 3},
        {"exit 255", 255},
        {"qv_no_such_program_zz", 127},  // the shell's own code for an unknown command
        {"kill -9 $$", 9},
        {"kill -TERM $$", SIGTERM},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(os_system_capture_sh(c.cmd, nullptr, nullptr), c.want) << c.cmd;
        if (c.want == 9) {
            EXPECT_TRUE(log.has("[kill -9 $$] pid=") && log.has("killed by the 9 signal"));
        }
    }
}

TEST(OsPopen, PcloseTimesOutOnLingeringChild) {
    LogCapture log;
    os_popen_handle *h = os_popen("exec >&- 2>&-; sleep 30", "r");  // well past the 1000 ms wait, even under load
    ASSERT_NE(h, nullptr);
    char *out = os_popen_read_out(h);
    EXPECT_EQ(out, nullptr);
    int pid = h->pid;
    EXPECT_EQ(os_pclose(h), 0);
    EXPECT_TRUE(log.has("waitpid pid=" + std::to_string(pid) + " timeout_ms=1000..."));
    int st = 0;
    kill(pid, SIGKILL);  // it has outlived the wait; no need to sit out its sleep
    EXPECT_EQ(waitpid(pid, &st, 0), pid);  // reap the child the handle gave up on
}

TEST(OsSystem, ShellRunsAndStatus) {
    EXPECT_NE(os_system_run(nullptr), 0);  // a shell is available
    EXPECT_EQ(os_system1("exit 3"), 3 << 8);
    EXPECT_EQ(os_system_status("exit 4"), 4);
    EXPECT_EQ(os_system_code("kill -9 $$"), 9);
    EXPECT_EQ(os_system_printf("exit %d", 6), 6);
}

TEST(OsSystem, PrintfThatDoesNotFitRunsNothing) {
    const char *base = getenv("QV_TEST_TMP");
    std::string dir = base && *base ? base : "/tmp";
    mkdir(dir.c_str(), 0755);
    std::string marker = dir + "/os_proc_marker_" + std::to_string(getpid());
    unlink(marker.c_str());
    std::string pad(9000, 'p');
    LogCapture log;
    EXPECT_EQ(os_system_printf("touch '%s'; : %s", marker.c_str(), pad.c_str()), -1);
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

TEST(OsSystem, CaptureBufAndDbg) {
    char buf[64];
    uint64_t len = sizeof buf;
    char err[4096];
    EXPECT_EQ(os_system_capture_buf("printf abcdef", buf, &len, err), 0);
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(len, 7u);
    EXPECT_STREQ(err, "");

    len = 4;
    LogCapture log;
    EXPECT_EQ(os_system_capture_buf("printf abcdef", buf, &len, err), -1);  // did not fit
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(len, 1u);

    len = sizeof buf;
    EXPECT_EQ(os_system_capture_buf("sh -c \"echo  oops >&2; exit 4\"", buf, &len, err), 4);
    EXPECT_STREQ(err, "oops");

    EXPECT_EQ(os_system_dbg("echo hi"), 0);
    EXPECT_TRUE(log.has("cmd=[echo hi] ret=0"));
    EXPECT_TRUE(log.has("info=[hi\n]"));
}

// A /bin/sh child, with the given extra arguments, that says "ready" and then waits
// on a pipe.
struct Waiter {
    pid_t pid = -1;
    int wfd = -1;
    explicit Waiter(const char *const *extra) {
        int in[2], out[2];
        if (pipe(in) != 0) return;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        const char *argv[16] = {"sh", "-c", "echo ready; read x"};
        int n = 3;
        for (; extra && *extra && n < 15; extra++) argv[n++] = *extra;
        argv[n] = nullptr;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            execv("/bin/sh", (char *const *)argv);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        wfd = in[1];
        char buf[8] = {0};
        ssize_t r = read(out[0], buf, 6);  // the shell runs once it has spoken
        close(out[0]);
        if (r != 6) {
            close(wfd);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Waiter() {
        if (wfd >= 0) close(wfd);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

TEST(OsPid, CmdlineQuotesArgumentsWithBlanksOrQuotes) {
    const char *extra[] = {"a", "b c", "d\\e", "", "q\"x\\y", "t\tab", nullptr};
    Waiter w(extra);
    ASSERT_GT(w.pid, 0);
    char out[256];
    ASSERT_EQ(os_pid_get_cmdline((uint32_t)w.pid, out, sizeof out), 0);
    EXPECT_STREQ(out, "sh -c \"echo ready; read x\" a \"b c\" d\\e \"q\\\"x\\\\y\" \"t\tab\"");

    char tiny[8] = "zz";
    EXPECT_EQ(os_pid_get_cmdline((uint32_t)w.pid, tiny, sizeof tiny), -1);
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(os_pid_get_cmdline(0x7ffffff0u, out, sizeof out), -1);
}

TEST(OsPid, LookupsThroughProc) {
    Waiter w(nullptr);
    ASSERT_GT(w.pid, 0);
    EXPECT_EQ(os_get_pid(), (uint32_t)getpid());
    EXPECT_EQ(os_pid_exists(os_get_pid()), 1);
    EXPECT_EQ(os_pid_exists((uint32_t)w.pid), 1);
    EXPECT_EQ(os_pid_exists(0x7ffffff0u), 0);

    char exe[4096];
    ASSERT_EQ(os_pid_get_exe((uint32_t)w.pid, exe), 0);
    ASSERT_EQ(exe[0], '/');
    const char *base = strrchr(exe, '/') + 1;
    vec_u32 *v = os_pidof(base);
    ASSERT_NE(v, nullptr);
    bool found = false;
    for (uint64_t i = 0; i < v->count; i++) found |= v->data[i] == (uint32_t)w.pid;
    EXPECT_TRUE(found) << base;
    vec_u32_free(v);
    char none[4096];
    EXPECT_EQ(os_pid_get_exe(0x7ffffff0u, none), -1);

    v = os_pidof("qv_no_such_exe_zz");
    ASSERT_NE(v, nullptr);  // empty, not null
    EXPECT_EQ(v->count, 0u);
    vec_u32_free(v);
}

TEST(OsPid, KillOnlySinglePositivePids) {
    LogCapture log;
    // 0 would be the own process group, ids beyond INT_MAX negative (groups, or -1
    // for every process): refused without sending anything.
    for (uint32_t pid : {0u, 0x80000000u, 0xffffffffu}) EXPECT_EQ(os_pid_kill(pid), 0) << pid;
    Waiter w(nullptr);
    ASSERT_GT(w.pid, 0);
    EXPECT_EQ(os_pid_kill((uint32_t)w.pid), 1);
    int st = 0;
    ASSERT_EQ(waitpid(w.pid, &st, 0), w.pid);
    w.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
}

TEST(OsProc, ShutdownUnknownKindRunsNothing) {
    // Kinds 0 to 2 would halt or reboot this machine: only the refusals are tried.
    EXPECT_EQ(os_shutdown(3), 0);
    EXPECT_EQ(os_shutdown(-1), 0);
}

TEST(OsProc, UserLookup) {
    EXPECT_EQ(os_user_uid("root"), 0);
    EXPECT_EQ(os_user_uid("qv_no_such_user_zz"), -1);
    struct group *g = getgrnam("admin");
    EXPECT_EQ(os_admin_gid(), g ? (int)g->gr_gid : -1);
}

// Runs body in a child and returns its exit code (or 100 + signal).
template <class F>
int in_child(F body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100 + WTERMSIG(st);
}

TEST(OsProc, PrivDropAndRestore) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    // Real ids of nobody, effective root: as a set-user-id program starts.
    EXPECT_EQ(in_child([] {
                  if (setregid(65534, 0) || setreuid(65534, 0)) return 1;
                  os_priv_drop(0);
                  if (geteuid() != 65534 || getegid() != 65534) return 2;
                  if (getgroups(0, nullptr) != 1) return 3;
                  os_priv_restore();
                  if (geteuid() != 0 || getegid() != 0) return 4;
                  return 0;
              }),
              0);
    EXPECT_EQ(in_child([] {
                  if (setregid(65534, 0) || setreuid(65534, 0)) return 1;
                  os_priv_drop(1);
                  if (geteuid() != 65534 || getuid() != 65534 || getegid() != 65534) return 2;
                  if (seteuid(0) == 0) return 3;  // out of reach for good
                  return 0;
              }),
              0);
}

TEST(OsProc, DaemonizeDetachesFromSession) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t child = fork();
    if (child == 0) {
        close(p[0]);
        int keep = p[1];  // above 2: not touched by the daemon set-up
        if (os_daemonize() != 0) _exit(3);
        struct stat st, null_st;
        int null_in = fstat(0, &st) == 0 && stat("/dev/null", &null_st) == 0 &&
                      st.st_rdev == null_st.st_rdev && fcntl(1, F_GETFD) >= 0 &&
                      fcntl(2, F_GETFD) >= 0;
        char line[64];
        int n = snprintf(line, sizeof line, "%d %d %d %o", (int)getsid(0), (int)getpid(), null_in,
                         umask(0));
        ssize_t w = write(keep, line, (size_t)n);
        (void)w;
        _exit(0);
    }
    close(p[1]);
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    char buf[64] = {0};
    ssize_t n = 0, r;
    while ((r = read(p[0], buf + n, sizeof buf - 1 - (size_t)n)) > 0) n += r;
    close(p[0]);
    int sid = 0, pid = 0, null_in = 0;
    unsigned mask = 7;
    ASSERT_EQ(sscanf(buf, "%d %d %d %o", &sid, &pid, &null_in, &mask), 4) << buf;
    EXPECT_NE(sid, getsid(0));  // a new session,
    EXPECT_NE(pid, sid);        // led by the intermediate child, not by the daemon
    EXPECT_NE(pid, child);
    EXPECT_EQ(null_in, 1);
    EXPECT_EQ(mask, 0u);
}

}  // namespace
