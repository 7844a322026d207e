// The application frame's start-up and exit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libpal/tframe/app.h"

// Runs one start-up and exit cycle of the global g_app in a death-test child and reports the
// result as its exit code. The counting procs show how often the frame calls them, and codes 1 to
// 7 tell which check failed first.
static int g_init_calls;
static int g_exit_calls;

static int test_init_proc(void) { return ++g_init_calls; }
static int test_exit_proc(int) { return ++g_exit_calls; }

// Runs in a child: start-up fills the descriptor and exports, exit runs once.
static int app_cycle(void) {
    g_app.app_name = "qvsh";
    g_app.init_proc = test_init_proc;
    g_app.exit_proc = test_exit_proc;
    char a0[] = "qvsh", a1[] = "x y", a2[] = "z";
    char *argv[] = {a0, a1, a2, nullptr};
    app_start(3, argv);
    if (g_init_calls != 1) return 1;
    // Each argument is followed by a blank, including the last, and the one containing a space is
    // quoted.
    if (strcmp(g_app.cmdline, "qvsh \"x y\" z ") != 0) return 2;
    const char *pid = getenv("pid");
    if (!pid || atoi(pid) != (int)getpid()) return 3;
    const char *t = getenv("proc_start_time");
    if (!t || strlen(t) != 14) return 4;
    if (!g_app.sys_info_ready || !g_app.host_name[0] || !g_app.start_time) return 5;
    if (strcmp(g_app.os_name, "linux") != 0 || strcmp(g_app.os_arch, QV_ARCH_NAME) != 0) return 6;
    app_exit(0);
    app_exit(0);
    if (g_exit_calls != 1 || g_app.exit_proc != nullptr) return 7;
    return 0;
}

TEST(AppFrame, StartFillsDescriptorAndExitRunsOnce) {
    // The threadsafe style re-executes the test binary for the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(app_cycle()), testing::ExitedWithCode(0), "");
}
