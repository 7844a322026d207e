// Signals, crash path, stop path, dump-directory rules and wait statuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libpal/os/os_panic.h"
#include "libpal/os/os_proc.h"
#include "libpal/tframe/app.h"

using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

class OsPanic : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

static void init_for_signals(void (*stop)(int), int stop_exit) {
    pl_os_init();
    g_app.user_stop_proc = stop;
    g_app.stop_exit = stop_exit;
}

TEST_F(OsPanic, CrashSignalsEndWith254) {
    EXPECT_EXIT((init_for_signals(nullptr, 1), raise(SIGSEGV)), ExitedWithCode(254),
                "signo=11 \\[.*\\].*info: os=linux arch=" QV_ARCH_NAME " ver=");
    EXPECT_EXIT((init_for_signals(nullptr, 1), raise(SIGFPE)), ExitedWithCode(254), "signo=8 ");
    EXPECT_EXIT((init_for_signals(nullptr, 1), abort()), ExitedWithCode(254), "signo=6 ");
}

static void crash_hook(void) { fprintf(stderr, "hook ran\n"); }

TEST_F(OsPanic, CrashHookAndFatalAssertion) {
    EXPECT_EXIT((init_for_signals(nullptr, 1), os_panic_set_hook(crash_hook), raise(SIGBUS)),
                ExitedWithCode(254), "hook ran");
    EXPECT_EXIT((init_for_signals(nullptr, 1), pl_assert_crash()), ExitedWithCode(254), "signo=11 ");
    EXPECT_EXIT(
        {
            init_for_signals(nullptr, 1);
            PL_ASSERT_FATAL("pal", 1 == 2);
        },
        ExitedWithCode(254), "expr\\[1 == 2\\]: assert failed");
}

// A crash while this thread is inside the logger: the report cannot go through the
// logger, so it must reach standard error directly, and the process still ends.
static void crash_in_hook(int, const char *, const char *line, int) {
    if (strstr(line, "trigger")) raise(SIGSEGV);
}

static void crash_inside_logger(void) {
    init_for_signals(nullptr, 1);
    log2_ioctl(nullptr, LOG2_IOC_HOOK_UPPER, (void *)crash_in_hook, 0);
    log2_ioctl(nullptr, LOG2_IOC_HOOK_LOWER, (void *)crash_in_hook, 0);
    LOG_ERR("pal", "trigger\n");
    exit(0);
}

TEST_F(OsPanic, CrashInsideLoggerStillReports) {
    EXPECT_EXIT(crash_inside_logger(), ExitedWithCode(254), "signo=11 \\[.*\\].*info: os=linux");
}

static void stop_proc(int signo) { _exit(100 + signo); }

static void stop_without_exit(void) {
    init_for_signals(nullptr, 0);
    raise(SIGTERM);  // handled and ignored
    fprintf(stderr, "still running\n");
    raise(SIGTERM);  // the disposition went back to the default
    exit(0);
}

TEST_F(OsPanic, StopSignals) {
    EXPECT_EXIT((init_for_signals(nullptr, 1), raise(SIGTERM)), ExitedWithCode(253),
                "signo=15 \\[.*\\] now exit!!");
    EXPECT_EXIT((init_for_signals(stop_proc, 1), raise(SIGINT)), ExitedWithCode(100 + SIGINT),
                "signo=2 \\[.*\\] call user_stop_proc");
    EXPECT_EXIT((init_for_signals(stop_proc, 0), raise(SIGQUIT)), ExitedWithCode(100 + SIGQUIT), "");
    EXPECT_EXIT(stop_without_exit(), KilledBySignal(SIGTERM), "still running");
}

static void init_sets_umask(void) {
    umask(077);
    pl_os_init();
    mode_t m = umask(0);
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    exit(m == 022 && rl.rlim_cur == rl.rlim_max ? 0 : 1);
}

TEST_F(OsPanic, InitSetsUmaskAndLimits) { EXPECT_EXIT(init_sets_umask(), ExitedWithCode(0), ""); }

static void dump_dir_as_user(void) {
    // _exit: the leak checker cannot run once the user changed.
    if (geteuid() == 0 && seteuid(65534) != 0) _exit(2);
    _exit(os_painc_set_dump_dir("/tmp/qv_dumps", "qvsh") == -1 ? 0 : 1);
}

TEST_F(OsPanic, DumpDirRules) {
    // Not root: refused, nothing changed.
    EXPECT_EXIT(dump_dir_as_user(), ExitedWithCode(0), "");
    if (geteuid() == 0) {
        // Root with no directory: nothing to set up (a real directory would rewrite the
        // machine's core pattern, so it is not tried here).
        EXPECT_EQ(os_painc_set_dump_dir("", "qvsh"), 0);
        EXPECT_EQ(os_painc_set_dump_dir(nullptr, "qvsh"), 0);
    }
}

TEST(OsPanicStack, DumpStackReturns) {
    pl_dump_stack();
    SUCCEED();
}

TEST(OsProc, WaitStatusToNumber) {
    struct {
        int code;
        int sig;
        int want;
    } cases[] = {{0, 0, 0}, {3, 0, 3}, {255, 0, 255}, {0, SIGKILL, SIGKILL}, {0, SIGTERM, SIGTERM}};
    for (auto &c : cases) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // An earlier pl_init in this process may have installed the platform handler.
            if (c.sig) {
                signal(c.sig, SIG_DFL);
                raise(c.sig);
            }
            _exit(c.code);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(os_waitpid_status_2_eno(pid, status, c.sig ? "child" : nullptr), c.want);
    }
    EXPECT_EQ(os_waitpid_status_2_eno(1, 0xffff, "odd"), -1);
}

TEST(OsProc, RootAndLimits) {
    EXPECT_EQ(os_is_root(), geteuid() == 0 ? 1 : 0);
    EXPECT_EQ(os_ulimit(RLIMIT_NOFILE), 0);
    EXPECT_EQ(os_ulimit(-1), -1);
}
