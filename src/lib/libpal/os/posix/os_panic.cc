// Signals, crash handling, core dumps, the fatal assertion and process exit.
#include "libpal/os/os_panic.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "libpal/basic/random.h"
#include "libpal/comm/os_mutex.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_proc.h"
#include "libpal/string/str_safe.h"
#include "libpal/tframe/app.h"
#include "liblog/liblog.h"

#define TAG "pal"

// How long the crash path waits for another writer to leave the logger before it writes
// its report straight to standard error.
#define PANIC_LOG_WAIT_MS 200

static void (*g_panic_hook)(void);
static int g_panic_dump_flag;
static char g_panic_dump_dir[PL_MAX_PATH];
static mutex *g_os_cwd_mutex;

// The handled signals, in the order of installation.
static const int g_panic_signals[] = {SIGTERM, SIGQUIT, SIGINT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

static const char *panic_arch(void) { return g_app.os_arch ? g_app.os_arch : QV_ARCH_NAME; }

static const char *panic_ver(void) { return g_app.app_ver ? g_app.app_ver : ""; }

static const char *panic_sig_str(int signo) {
    const char *s = strsignal(signo);
    return s ? s : "";
}

int pl_os_init(void) {
    os_ulimit(RLIMIT_NOFILE);
    os_ulimit(RLIMIT_FSIZE);
    os_ulimit(RLIMIT_LOCKS);
    os_umask(022);
    srand((unsigned)time(nullptr));
    rand_xorshift_seed((uint64_t)time(nullptr));
    if (!g_os_cwd_mutex) g_os_cwd_mutex = mutex_malloc();

    // The system library's signal semantics: restarting system calls, the signal blocked
    // while its handler runs; the handler itself resets the disposition (one shot).
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = panic_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int signo : g_panic_signals) sigaction(signo, &sa, nullptr);
    return 0;
}

int pl_os_exit(void) {
    mutex_free(g_os_cwd_mutex);
    g_os_cwd_mutex = nullptr;
    return 0;
}

void pl_exit_process(int code) {
    pl_exit();
    exit(code);
}

void pl_dump_stack(void) { LOG_ERR(TAG, "[%s]\n", "release no stack info"); }

void pl_assert_crash(void) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGSEGV);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGSEGV);
    // Only the core-dump path returns here (the signal is then ignored): restore the
    // default action so that the second signal ends the process with a core file.
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
    _exit(254);
}

void os_panic_set_hook(void (*hook)(void)) { g_panic_hook = hook; }

int os_panic_init_core_dump(const char *dir) {
    struct rlimit rl = {RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &rl) != 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "setrlimit error: ");
        return -1;
    }
    str_safecopy(g_panic_dump_dir, sizeof g_panic_dump_dir, dir);

    char buf[1024];
    buf[0] = 0;
    int r = str_safecopy(buf, sizeof buf, dir);
    if (r == 0) r = str_safecat(buf, sizeof buf, "/%e-%p-%t-%c.core");
    LOG_VERB(TAG, "buf=%s\n", buf);
    // A pattern that did not fit is empty: writing it would switch core files off
    // system-wide, so the current pattern is kept instead.
    if (r == 0 && buf[0]) {
        int fd = open("/proc/sys/kernel/core_pattern", O_WRONLY | O_TRUNC | O_CLOEXEC);
        size_t n = strlen(buf);
        if (fd < 0 || write(fd, buf, n) != (ssize_t)n)
            LOG2_AT(LOG2_DBG | LOG2_F_ERRNO, TAG, "write /proc/sys/kernel/core_pattern error:");
        if (fd >= 0) close(fd);
    }
    g_panic_dump_flag = 1;
    return 0;
}

int os_painc_set_dump_dir(const char *dir, const char *app_name) {
    LOG_VERB(TAG, "[%s][%s]==>\n", dir ? dir : "", app_name ? app_name : "");
    int root = os_is_root();
    if (root && dir && dir[0]) {
        os_panic_init_core_dump(dir);
        return 0;
    }
    if (!root) return -1;
    return 0;
}

// 1 when no writer is inside the logger (waiting a bounded time for one to leave).
static int panic_logger_free(void) {
    for (int i = 0; i < PANIC_LOG_WAIT_MS; i++) {
        if (log2_get_busy(nullptr) <= 0) return 1;
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
    return 0;
}

static void panic_write_fd2(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void panic_write_fd2(const char *fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (n >= (int)sizeof line) n = (int)sizeof line - 1;
    ssize_t w = write(2, line, (size_t)n);
    (void)w;
}

static void sig_panic_handler(int signo) {
    signal(signo, SIG_DFL);
    if (panic_logger_free()) {
        const char *recent = log2_get_llog(nullptr);
        LOG2_AT(LOG2_CRIT | LOG2_F_NOEXIT | LOG2_F_RECORD, TAG, "[%s]", recent ? recent : "");
        LOG2_AT(LOG2_CRIT | LOG2_F_NOEXIT | LOG2_F_NET, TAG, "signo=%d [%s]\n", signo, panic_sig_str(signo));
        LOG2_AT(LOG2_CRIT | LOG2_F_NOEXIT, TAG, "info: os=%s arch=%s ver=%s\n", "linux", panic_arch(),
                panic_ver());
    } else {
        // Another thread holds the logger (or this one was interrupted inside it).
        panic_write_fd2("signo=%d [%s]\n", signo, panic_sig_str(signo));
        panic_write_fd2("info: os=%s arch=%s ver=%s\n", "linux", panic_arch(), panic_ver());
    }
    if (g_panic_hook) g_panic_hook();
    // No exit handlers or stdio flushing after a crash.
    if (!g_panic_dump_flag) _exit(254);
    if (os_mkdirs(g_panic_dump_dir) != 0)
        LOG2_AT(LOG2_DBG | LOG2_F_ERRNO, TAG, "mkdir [%s] error:", g_panic_dump_dir);
    // The fault repeats on return and the kernel's default action writes the core file.
    signal(signo, SIG_IGN);
}

static void sig_chid_handler(int signo) {
    int reaped = 0;
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(0, &status, WNOHANG);
        if (pid <= 0) break;
        os_waitpid_status_2_eno(pid, status, nullptr);
        reaped++;
    }
    if (reaped) return;
    LOG_DBG(TAG, "signo=%d [%s]\n", signo, panic_sig_str(signo));
}

void panic_handler(int signo) {
    switch (signo) {
    case SIGILL:
    case SIGABRT:
    case SIGBUS:
    case SIGFPE:
    case SIGSEGV:
        sig_panic_handler(signo);
        return;
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
        // A second stop signal while the stop procedure runs ends the process the system's way.
        signal(signo, SIG_DFL);
        if (g_app.user_stop_proc) {
            LOG_WARN(TAG, "signo=%d [%s] call user_stop_proc", signo, panic_sig_str(signo));
            g_app.user_stop_proc(signo);
            return;
        }
        if (g_app.stop_exit) {
            LOG_WARN(TAG, "signo=%d [%s] now exit!!", signo, panic_sig_str(signo));
            exit(253);
        }
        return;
    case SIGCHLD:
        sig_chid_handler(signo);
        return;
    default:
        LOG_WARN(TAG, "signo=%d [%s] unprocessed\n", signo, panic_sig_str(signo));
        return;
    }
}
