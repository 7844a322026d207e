// Applet runner and die trap, the message writer, the usage printer and the life cycle
// of the pool "applib".
//
// The runner and the die path are plain C: between setjmp in the runner and longjmp in
// ap_die no frame may own an object with a destructor.
#include "applets/applib/applib.h"

#include "applets/applib/ap_xfuncs.h"

#include <errno.h>
#include <setjmp.h>
#include <string.h>
#include <unistd.h>

#include "libpal/comm/verr.h"
#include "libpal/libpal.h"
#include "libpal/memory/lbuf.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_panic.h"
#include "libpal/vfile/qvfile.h"
#include "liblog/liblog.h"

#define TAG "tag"
#define AP_MSG_BUF 80       // stack buffer of short messages
#define AP_MSG_EOL "\n"     // end of every message
#define AP_MAX_FORGET 16

uint8_t ap_exit_code = 1;
const char *ap_applet_name = "";
jmp_buf ap_die_jump;
int ap_die_armed;
ap_hook_fn ap_die_hook;
int ap_log_mode = AP_LOG_STDERR;
lbuf *g_applib_pool;
const ap_usage *ap_usage_table;
alignas(16) uint8_t ap_globals[AP_GLOBALS_SIZE];

#define AP_MAX_CLEANUP 32

static ap_hook_fn g_ap_forget[AP_MAX_FORGET];
static struct {
    ap_cleanup_fn fn;
    void *arg;
} g_ap_cleanup[AP_MAX_CLEANUP];
static int g_ap_cleanup_num;
static int g_ap_forget_num;

/* ---- output stand-ins ---- */

int ap_write_fd2(const char *buf, uint64_t len) {
    // Through the descriptor table when it is set up, so that a redirected descriptor 2
    // is honoured; plain write(2) before that.
    if (pl_fd_get_file(2) != nullptr) {
        ssize_t n = full_write(2, buf, (size_t)len);
        return n < 0 ? -1 : (int)n;
    }
    uint64_t done = 0;
    while (done < len) {
        ssize_t n = write(2, buf + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done ? (int)done : -1;
        done += (uint64_t)n;
    }
    return (int)done;
}

// The standard-error stream; descriptor 2 directly while the stream layer is not started.
int ap_write_stderr(const char *text, uint64_t len) {
    if (!qv_stderr) return ap_write_fd2(text, len) == (int)len ? 0 : -1;
    return qvfwrite(text, 1, len, qv_stderr) == len ? 0 : -1;
}

int ap_flush_stdout(void) { return qv_stdout ? qvfflush(qv_stdout) : 0; }

void ap_flush_all(void) {
    if (qv_stdout || qv_stderr) qvfflush(nullptr);
}

// Output of a run reaches its destination before the shell goes on.
static void ap_flush_std(void) {
    ap_flush_stdout();
    if (qv_stderr) qvfflush(qv_stderr);
}

/* ---- pool ---- */

int ap_pool_init(void) {
    if (g_applib_pool) return 0;
    lbuf_opt opt;
    memset(&opt, 0, sizeof opt);
    opt.name = "applib";
    g_applib_pool = lbuf_init(&opt);
    if (!g_applib_pool) {
        LOG_ERR(TAG, "lbuf_init failed\n");
        return -1;
    }
    return 0;
}

void ap_pool_exit(void) {
    // Caches that point into the pool must not outlive it.
    for (int i = 0; i < g_ap_forget_num; i++) g_ap_forget[i]();
    lbuf_exit(g_applib_pool);
    g_applib_pool = nullptr;
}

int ap_pool_add_forget(ap_hook_fn forget) {
    if (!forget) return -1;
    for (int i = 0; i < g_ap_forget_num; i++)
        if (g_ap_forget[i] == forget) return 0;
    if (g_ap_forget_num >= AP_MAX_FORGET) return -1;
    g_ap_forget[g_ap_forget_num++] = forget;
    return 0;
}

int applets_init(void) {
    ap_pool_init();
    return 0;
}

int applets_exit(void) {
    ap_pool_exit();
    return 0;
}

lbuf *applets_begin(void) {
    ap_pool_init();
    return g_applib_pool;
}

void applets_end(void) { ap_pool_exit(); }

void ap_globals_clear(void) { memset(ap_globals, 0, sizeof ap_globals); }

void ap_set_usage_table(const ap_usage *rows) { ap_usage_table = rows; }

/* ---- clean-ups of a run ---- */

int ap_cleanup_add(ap_cleanup_fn fn, void *arg) {
    if (!fn || g_ap_cleanup_num >= AP_MAX_CLEANUP) return -1;
    g_ap_cleanup[g_ap_cleanup_num].fn = fn;
    g_ap_cleanup[g_ap_cleanup_num].arg = arg;
    g_ap_cleanup_num++;
    return 0;
}

void ap_cleanup_remove(void *arg) {
    for (int i = g_ap_cleanup_num - 1; i >= 0; i--) {
        if (g_ap_cleanup[i].arg != arg) continue;
        memmove(&g_ap_cleanup[i], &g_ap_cleanup[i + 1], sizeof g_ap_cleanup[0] * (size_t)(g_ap_cleanup_num - 1 - i));
        g_ap_cleanup_num--;
        return;
    }
}

// Runs the clean-ups above the run's base, the latest first.
static void ap_cleanup_run(int base) {
    while (g_ap_cleanup_num > base) {
        g_ap_cleanup_num--;
        g_ap_cleanup[g_ap_cleanup_num].fn(g_ap_cleanup[g_ap_cleanup_num].arg);
    }
}

static int g_ap_cleanup_base;

/* ---- runners and the die path ---- */

// What a run changes, kept by the runner so that a run nested in another (a string
// service called from an applet) hands the outer run its trap and state back.
struct ap_run_state {
    jmp_buf jump;
    int armed;
    const char *name;
    uint8_t exit_code;
    int log_mode;
    ap_hook_fn hook;
};

static void ap_state_save(ap_run_state *s) {
    memcpy(s->jump, ap_die_jump, sizeof(jmp_buf));
    s->armed = ap_die_armed;
    s->name = ap_applet_name;
    s->exit_code = ap_exit_code;
    s->log_mode = ap_log_mode;
    s->hook = ap_die_hook;
}

static void ap_state_restore(const ap_run_state *s) {
    memcpy(ap_die_jump, s->jump, sizeof(jmp_buf));
    ap_die_armed = s->armed;
    ap_applet_name = s->name;
    ap_exit_code = s->exit_code;
    ap_log_mode = s->log_mode;
    ap_die_hook = s->hook;
}

static int is_help_arg(const char *a) { return a && (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0); }

// Arms the trap and calls the main function. No local changes after setjmp, so nothing
// here is clobbered by the jump back.
__attribute__((noinline)) static int ap_trap_call(ap_main_fn main_fn, int argc, char **argv,
                                                  int applet) {
    if (setjmp(ap_die_jump) != 0) {
        ap_die_armed = 0;
        return applet ? ap_exit_code : 255;
    }
    ap_die_armed = 1;
    if (applet && argc > 1 && argv && is_help_arg(argv[1])) ap_show_usage();
    int rc = main_fn(argc, argv);
    ap_die_armed = 0;
    return rc;
}

static int ap_run_imp(ap_main_fn main_fn, const char *name, int argc, char **argv, int applet) {
    ap_run_state saved;
    ap_state_save(&saved);
    if (!g_applib_pool) ap_pool_init();
    if (applet) ap_exit_code = 1;
    ap_applet_name = name ? name : "";
    // A run starts with messages on descriptor 2 and no die hook, whatever the last
    // run left behind.
    ap_log_mode |= AP_LOG_STDERR;
    ap_die_hook = nullptr;
    int cleanup_base = g_ap_cleanup_base;
    g_ap_cleanup_base = g_ap_cleanup_num;
    int rc = ap_trap_call(main_fn, argc, argv, applet);
    if (g_ap_cleanup_num > g_ap_cleanup_base) g_ap_cleanup_num = g_ap_cleanup_base;
    g_ap_cleanup_base = cleanup_base;
    if (applet) ap_flush_std();
    ap_state_restore(&saved);
    return rc;
}

int ap_run_applet(ap_main_fn main_fn, const char *name, int argc, char **argv) {
    return ap_run_imp(main_fn, name, argc, argv, 1);
}

int ap_run_applet2(ap_main_fn main_fn, const char *name, int argc, char **argv) {
    return ap_run_imp(main_fn, name, argc, argv, 0);
}

void ap_die(void) {
    // Taken off first: a hook that dies itself must not run again.
    ap_hook_fn hook = ap_die_hook;
    ap_die_hook = nullptr;
    if (hook) hook();
    ap_cleanup_run(g_ap_cleanup_base);
    if (!ap_die_armed) {
        // No runner to return to: end the process as an applet in direct mode would.
        LOG_ERR(TAG, "%s: die outside an applet run, exit %d\n", ap_applet_name, ap_exit_code);
        ap_flush_std();
        pl_exit_process(ap_exit_code);
    }
    longjmp(ap_die_jump, 255);
}

void ap_exit(int status) {
    if (ap_flush_stdout() != 0) ap_simple_perror_msg_and_die("standard output");
    ap_exit_code = (uint8_t)(status & 0xff);
    ap_die();
}

static void ap_usage_line(const char *text) {
    if (qv_stderr) {
        qvfprintf(qv_stderr, "%s\n", text);
        return;
    }
    ap_write_stderr(text, strlen(text));
    ap_write_stderr("\n", 1);
}

void ap_show_usage(void) {
    const ap_usage *row = ap_usage_table;
    while (row && row->name && strcmp(row->name, ap_applet_name) != 0) row++;
    if (!row || !row->name) {
        LOG_DBG(TAG, "no help");
        ap_die();
    }
    ap_usage_line(row->full ? row->full : row->trivial ? row->trivial : "");
    if (row->example) ap_usage_line(row->example);
    ap_die();
}

/* ---- messages ---- */

static char *msg_vasprintf(int *len, const char *fmt, va_list ap) {
    char *out = nullptr;
    *len = g_applib_pool ? lbuf_vasprintf(g_applib_pool, &out, fmt, ap) : os_vasprintf(&out, fmt, ap);
    return *len < 0 ? nullptr : out;
}

static char *msg_grow(char *p, uint64_t size) {
    return g_applib_pool ? (char *)lbuf_realloc(g_applib_pool, p, size) : (char *)pl_realloc(p, size);
}

static void msg_free(char *p) {
    if (g_applib_pool)
        lbuf_free(g_applib_pool, p);
    else
        pl_free(p);
}

// Writes and logs "name: text[: strerr]\n"; fmt_empty says whether the caller's text
// was empty (then no ": " comes before the errno text).
static void ap_msg_write(const char *fmt, va_list ap, const char *strerr, int fmt_empty) {
    const char *name = ap_applet_name ? ap_applet_name : "";
    int64_t a = (int64_t)strlen(name);
    int64_t s = strerr ? (int64_t)strlen(strerr) : 0;
    int64_t e = (int64_t)strlen(AP_MSG_EOL);
    int64_t used = a + 2;

    char stack[AP_MSG_BUF];
    char *msg = stack;
    char *block = nullptr;
    int len = -1;
    if (used < AP_MSG_BUF) {
        va_list aq;
        va_copy(aq, ap);
        len = vsnprintf(stack + used, (size_t)(AP_MSG_BUF - used), fmt, aq);
        va_end(aq);
    }
    int64_t prefix = used;  // bytes before the text in msg
    int64_t total = 0;
    int bare = 0;
    if (used >= AP_MSG_BUF || len < 0 || used + len >= 77 - e - s) {
        block = msg_vasprintf(&len, fmt, ap);
        if (!block) return;
        char *grown = msg_grow(block, (uint64_t)(used + len + 2 + s + e + 1));
        if (grown) {
            block = grown;
            memmove(block + used, block, (size_t)len + 1);
        } else {
            // No room for the rest: the bare text, its NUL turned into a line end.
            block[len] = '\n';
            prefix = 0;
            total = len + 1;
            bare = 1;
        }
        msg = block;
    }
    if (!bare) {
        memcpy(msg, name, (size_t)a);
        msg[a] = ':';
        msg[a + 1] = ' ';
        total = used + len;
        if (strerr) {
            if (!fmt_empty) {
                msg[total++] = ':';
                msg[total++] = ' ';
            }
            memcpy(msg + total, strerr, (size_t)s);
            total += s;
        }
        memcpy(msg + total, AP_MSG_EOL, (size_t)e);
        total += e;
        msg[total] = '\0';
    }
    if (ap_log_mode & AP_LOG_STDERR) {
        ap_flush_all();
        ap_write_fd2(msg, (uint64_t)total);
    }
    // The log line is the message without the applet's name.
    if (bare)
        log2_printf(nullptr, LOG2_ERR, TAG, __FILE__, __LINE__, __func__, "%.*s", (int)total, msg);
    else
        log2_printf(nullptr, LOG2_ERR, TAG, __FILE__, __LINE__, __func__, "%s", msg + prefix);
    if (block) msg_free(block);
}

void ap_verror_msg(const char *fmt, va_list ap, const char *strerr) {
    ap_msg_write(fmt, ap, strerr, fmt[0] == '\0');
}

// A text as is: formatted through "%s" with the text as its one argument.
static void ap_msg_text(const char *strerr, const char *text, ...) {
    va_list ap;
    va_start(ap, text);
    ap_msg_write("%s", ap, strerr, text[0] == '\0');
    va_end(ap);
}

void ap_error_msg(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ap_verror_msg(fmt, ap, nullptr);
    va_end(ap);
}

void ap_error_msg_and_die(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    ap_verror_msg(fmt, ap, nullptr);
    va_end(ap);
    ap_die();
}

void ap_simple_error_msg(const char *text) { ap_msg_text(nullptr, text, text); }

void ap_simple_error_msg_and_die(const char *text) {
    ap_msg_text(nullptr, text, text);
    ap_die();
}

void ap_perror_msg(const char *fmt, ...) {
    int eno = errno;
    va_list ap;
    va_start(ap, fmt);
    ap_verror_msg(fmt, ap, eno ? os_errno_str(eno) : nullptr);
    va_end(ap);
}

void ap_perror_msg_and_die(const char *fmt, ...) {
    int eno = errno;
    va_list ap;
    va_start(ap, fmt);
    ap_verror_msg(fmt, ap, eno ? strerror(eno) : nullptr);
    va_end(ap);
    ap_die();
}

void ap_simple_perror_msg(const char *text) {
    int eno = errno;
    ap_msg_text(eno ? os_errno_str(eno) : nullptr, text, text);
}

void ap_simple_perror_msg_and_die(const char *text) {
    int eno = errno;
    ap_msg_text(eno ? strerror(eno) : nullptr, text, text);
    ap_die();
}

void ap_die_memory_exhausted(void) { ap_simple_error_msg_and_die("out of memory"); }
