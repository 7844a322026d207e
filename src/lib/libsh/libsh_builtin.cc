// The shell's own commands: state (show, set, call, alias, unalias, unset, env),
// files and pipelines (source, system2, system3), output (pwd, echo, help) and
// the end of a session (exit, quit).
#include "libsh/libsh_builtin.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libpal/comm/os_clock.h"
#include "libpal/comm/os_thread_name.h"
#include "libpal/comm/verr.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_proc.h"
#include "libpal/os/os_sysinfo.h"
#include "libpal/string/str_argv.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/tframe/app.h"
#include "libpal/vfile/qvfile.h"
#include "libpal/value/shvar.h"
#include "libsh/libsh_alias.h"
#include "libsh/libsh_complete.h"
#include "libsh/libsh_imp.h"
#include "libsh/libsh_pipe.h"
#include "liblog/liblog.h"

#define TAG "mish"

// Builtins write through their session; without one they cannot run.
#define NEED_SESSION(ctx) \
    do {                  \
        if (!(ctx)) return -1; \
    } while (0)

static const char *help_of(const char *name) {
    return libsh_cmd_get_help(name);
}

// Parses the options of optstring with the session's parser; returns the letter
// 'h' when "-h" was given (other letters are handed to on_opt when non-null) and
// leaves the operands from ctx->opt.optind on.
static int parse_opts(libsh_ctx *ctx, int argc, char **argv, const char *optstring,
                      void (*on_opt)(int c, void *data), void *data) {
    int seen_h = 0, c;
    while ((c = getopt_r(&ctx->opt, argc, argv, optstring)) != -1) {
        if (c == 'h') seen_h = 1;
        else if (c != '?' && c != ':' && on_opt) on_opt(c, data);
    }
    return seen_h ? 'h' : 0;
}

// Writes a whole text through the session's write proc in one piece.
static void write_sbuf(libsh_ctx *ctx, sbuf *sb) {
    if (sb && sb->len) ctx->write(ctx->io, sbuf_get(sb));
}

// "show"

int builtin_show(libsh_ctx *ctx, int argc, char **argv) {
    NEED_SESSION(ctx);
    rvar_mgr *mgr = libsh_rvar_mgr();
    if (argc == 2) {
        if (!mgr || !rvar_mgr_exists(mgr, argv[1])) {
            ctx->printf(ctx->io, "error: The show variable '%s' does not exist\n", argv[1]);
            return LIBSH_ERR_NOT_FOUND;
        }
        char *text = rvar_mgr_show(mgr, argv[1]);
        if (!text) return 0;
        if (text[0]) ctx->write(ctx->io, text);
        pl_free(text);
        return 0;
    }
    char *list = mgr ? rvar_mgr_list(mgr) : nullptr;
    sbuf *sb = sbuf_new();
    if (sb) sbuf_printf(sb, "%s\n%s", help_of("show"), list ? list : "");
    write_sbuf(ctx, sb);
    sbuf_free(sb);
    pl_free(list);
    return 0;
}

// "set"

static void set_usage(libsh_ctx *ctx) {
    dvar_mgr *mgr = libsh_dvar_mgr();
    char *list = mgr ? dvar_mgr_list(mgr) : nullptr;
    sbuf *sb = sbuf_new();
    if (sb) sbuf_printf(sb, "%s\n%s", help_of("set"), list ? list : "");
    write_sbuf(ctx, sb);
    sbuf_free(sb);
    pl_free(list);
}

int builtin_set(libsh_ctx *ctx, int argc, char **argv) {
    NEED_SESSION(ctx);
    if (argc == 2 && strcmp(argv[1], "-h") == 0) {
        set_usage(ctx);
        return 0;
    }
    if (argc == 3) {
        char err[DVAR_ERR_SIZE];
        err[0] = 0;
        int r = libsh_dvar_set(argv[1], argv[2], err);
        if (r < 0) ctx->printf(ctx->io, "error: %s\n", err);
        return r;
    }
    set_usage(ctx);
    return -1;
}

// "call"

int builtin_call(libsh_ctx *ctx, int argc, char **argv) {
    NEED_SESSION(ctx);
    fvar_mgr *mgr = libsh_fvar_mgr();
    if (argc >= 2) {
        if (mgr && fvar_mgr_exists(mgr, argv[1]))
            return fvar_mgr_call(mgr, argv[1], ctx, argc - 1, argv + 1);
        ctx->printf(ctx->io, "error: The call func '%s' does not exist\n", argv[1]);
        return LIBSH_ERR_NOT_FOUND;
    }
    char *list = mgr ? fvar_mgr_list(mgr, "call") : nullptr;
    sbuf *sb = sbuf_new();
    if (sb) sbuf_printf(sb, "%s\n%s", help_of("call"), list ? list : "");
    write_sbuf(ctx, sb);
    sbuf_free(sb);
    pl_free(list);
    return -1;
}

// "pwd"

int builtin_pwd(libsh_ctx *ctx, int argc, char **argv) {
    NEED_SESSION(ctx);
    if (parse_opts(ctx, argc, argv, "h", nullptr, nullptr) == 'h') {
        ctx->printf(ctx->io, "pwd\n%s\n\t-h Display this help\n", help_of("pwd"));
        return 0;
    }
    char dir[4096];
    if (!getcwd(dir, sizeof dir)) {
        ctx->printf(ctx->io, "os_getcwd err: [%s]\n", os_errno_str(errno));
        return -1;
    }
    ctx->printf(ctx->io, "%s\n", dir);
    return 0;
}

// "cd" (no table row)

int builtin_cd(libsh_ctx *ctx, int argc, char **argv) {
    NEED_SESSION(ctx);
    if (parse_opts(ctx, argc, argv, "h", nullptr, nullptr) == 'h') {
        ctx->printf(ctx->io, "cd [directory]\n%s\n\t-h Display this help\n", help_of("cd"));
        return 0;
    }
    const char *dir = ctx->opt.optind < argc ? argv[ctx->opt.optind] : envv_get("HOME");
    if (dir && strcmp(dir, "-") == 0) dir = envv_get("OLDPWD");
    if (!dir) return -1;
    return libsh_chdir(ctx, dir);
}

// "alias" and "unalias"

int builtin_alias(libsh_ctx *ctx, int argc, char **argv) {
    NEED_SESSION(ctx);
    if (parse_opts(ctx, argc, argv, "h", nullptr, nullptr) == 'h') return 0;
    int first = ctx->opt.optind;
    if (first >= argc) {
        alias_print_all(ctx);
        return 0;
    }
    int missing = 0;
    for (int i = first; i < argc; i++) {
        char *arg = argv[i];
        // A "=" after the first character defines; a leading "=" is part of the name.
        char *eq = arg[0] ? strchr(arg + 1, '=') : nullptr;
        if (eq) {
            *eq = 0;
            alias_set(arg, eq + 1);
            *eq = '=';
            continue;
        }
        libsh_alias **link = alias_lookup(arg);
        if (link && *link) {
            alias_print(ctx, *link);
        } else {
            ctx->printf(ctx->io, "%s not found\n", arg);
            missing = 1;
        }
    }
    return missing;
}

static void unalias_opt(int c, void *data) {
    if (c == 'a') *(int *)data = 1;
}

int builtin_unalias(libsh_ctx *ctx, int argc, char **argv) {
    NEED_SESSION(ctx);
    int all = 0;
    if (parse_opts(ctx, argc, argv, "ah", unalias_opt, &all) == 'h') return 0;
    if (all) {
        alias_clear_all();
        return 0;
    }
    int missing = 0;
    for (int i = ctx->opt.optind; i < argc; i++) {
        if (alias_del(argv[i]) != 0) {
            ctx->printf(ctx->io, "%s not found\n", argv[i]);
            missing = 1;
        }
    }
    return missing;
}

// "unset" and "env"

int builtin_unset(libsh_ctx *ctx, int argc, char **argv) {
    NEED_SESSION(ctx);
    if (parse_opts(ctx, argc, argv, "h", nullptr, nullptr) == 'h') {
        ctx->printf(ctx->io, "unset [var ...]\n%s\n\t-h Display this help\n", help_of("unset"));
        return 0;
    }
    if (ctx->opt.optind >= argc) {
        ctx->printf(ctx->io, "unsetenv: Too few arguments\n");
        return -1;
    }
    for (int i = ctx->opt.optind; i < argc; i++) envv_del(argv[i]);
    return 0;
}

int builtin_env(libsh_ctx *ctx, int, char **) {
    NEED_SESSION(ctx);
    char **env = envv_get_all();
    sbuf *sb = sbuf_new();
    if (!sb) return -1;
    for (int i = 0; env && env[i]; i++) sbuf_printf(sb, "%s\n", env[i]);
    write_sbuf(ctx, sb);
    sbuf_free(sb);
    return 0;
}

// "echo"

// Appends code point v: a byte, or its UTF-8 form above 255.
static void sbuf_append_code(sbuf *sb, int v) {
    if (v < 0x100) {
        sbuf_append_chr(sb, (char)v);
        return;
    }
    char u[4];
    int n;
    if (v < 0x800) {
        u[0] = (char)(0xc0 | (v >> 6));
        u[1] = (char)(0x80 | (v & 0x3f));
        n = 2;
    } else if (v < 0x10000) {
        u[0] = (char)(0xe0 | (v >> 12));
        u[1] = (char)(0x80 | ((v >> 6) & 0x3f));
        u[2] = (char)(0x80 | (v & 0x3f));
        n = 3;
    } else {
        v &= 0x1fffff;
        u[0] = (char)(0xf0 | (v >> 18));
        u[1] = (char)(0x80 | ((v >> 12) & 0x3f));
        u[2] = (char)(0x80 | ((v >> 6) & 0x3f));
        u[3] = (char)(0x80 | (v & 0x3f));
        n = 4;
    }
    sbuf_append_n(sb, u, (uint64_t)n);
}

int builtin_echo(libsh_ctx *ctx, int argc, char **argv) {
    NEED_SESSION(ctx);
    int newline = 1, escapes = 0, i = 1;
    // An option word is "-" and one or more of "neEh"; anything else is text.
    for (; i < argc && argv[i][0] == '-'; i++) {
        const char *w = argv[i];
        if (!w[1] || strspn(w + 1, "neEh") != strlen(w + 1)) break;
        for (const char *p = w + 1; *p; p++) {
            if (*p == 'n') newline = 0;
            else if (*p == 'e') escapes = 1;
            else if (*p == 'E') escapes = 0;
            else {
                ctx->printf(ctx->io, "echo [opt] [string|var]...\n%s\n\t-h Display this help\n",
                            help_of("echo"));
                return 1;
            }
        }
    }
    sbuf *sb = sbuf_new();
    if (!sb) return -1;
    for (int first = i; i < argc; i++) {
        if (i > first) sbuf_append_chr(sb, ' ');
        const char *p = argv[i];
        if (!escapes) {
            sbuf_append(sb, p);
            continue;
        }
        while (*p) {
            if (p[0] != '\\' || !p[1]) {  // a backslash at the end of a word stays
                sbuf_append_chr(sb, *p++);
                continue;
            }
            if (p[1] == 'c') {
                newline = 0;
                p += 2;
                continue;
            }
            int v = str_unescape_get_chr(&p);
            if (v < 0) break;
            sbuf_append_code(sb, v);
        }
    }
    if (newline) sbuf_append_chr(sb, '\n');
    write_sbuf(ctx, sb);
    sbuf_free(sb);
    return 0;
}

// "source"

static int g_source_depth;

// Runs the lines of one open file; stops after a line that ended the session.
static void source_stream(libsh_ctx *ctx, qvfile_stream *f) {
    char line[4096];
    int skipping = 0;  // the rest of an over-long line
    while (qvfgets(line, sizeof line, f)) {
        size_t n = strlen(line);
        int whole = (n > 0 && line[n - 1] == '\n') || qvfeof(f);
        if (skipping) {
            skipping = !whole;
            continue;
        }
        if (!whole) {
            // Running the cut head and then the tail as commands would run
            // something other than what the file holds.
            LOG_ERR(TAG, "line too long");
            skipping = 1;
            continue;
        }
        libsh_exec_line(ctx, line);
        if (ctx->exit_flag) break;
    }
}

int builtin_source(libsh_ctx *ctx, int argc, char **argv) {
    NEED_SESSION(ctx);
    int h = parse_opts(ctx, argc, argv, "h", nullptr, nullptr);
    if (h == 'h' || ctx->opt.optind >= argc) {
        ctx->printf(ctx->io, "source [opt] [file]...\n%s\n-h: Display this help\n",
                    help_of("source"));
        return h == 'h' ? 0 : 1;
    }
    // A file that sources itself would recurse until the stack is gone.
    if (g_source_depth >= LIBSH_SOURCE_DEPTH_MAX) {
        ctx->printf(ctx->io, "source: nesting too deep\n");
        return -1;
    }
    for (int i = ctx->opt.optind; i < argc; i++) {
        // A directory opens but cannot be read: it is refused like a missing file.
        qvfile_stream *f = os_is_dir(argv[i]) == 1 ? (errno = EISDIR, nullptr) : qvfopen(argv[i], "r");
        if (!f) {
            ctx->printf(ctx->io, "open:[%s] error:%s\n", argv[i], os_errno_str(errno));
            return -1;
        }
        g_source_depth++;
        source_stream(ctx, f);
        g_source_depth--;
        // A file that could not be read to its end is an error, not an empty success.
        int failed = qvferror(f) && !ctx->exit_flag;
        int eno = errno;
        qvfclose(f);
        if (failed) {
            ctx->printf(ctx->io, "read:[%s] error:%s\n", argv[i], os_errno_str(eno ? eno : EIO));
            return -1;
        }
        if (ctx->exit_flag) break;
    }
    return 0;
}

// "system2" and "system3"

// Captured text to the process's own standard stream (not the session).
static void put_std(const char *text, int fd) {
    if (!text) return;
    qvfile_stream *s = fd == 1 ? qv_stdout : qv_stderr;
    if (s) {
        qvfputs(text, s);
        return;
    }
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t w = write(fd, text, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        text += w;
        left -= (size_t)w;
    }
}

static int builtin_system_imp(libsh_ctx *ctx, int argc, char **argv, int in_process) {
    NEED_SESSION(ctx);
    int h = parse_opts(ctx, argc, argv, "h", nullptr, nullptr);
    if (h == 'h' || ctx->opt.optind >= argc) {
        ctx->printf(ctx->io, "system2 \"cmd|cmd2|cmd3\"\n%s\n-h: Display this help\n",
                    help_of(argv[0]));
        return h == 'h' ? 0 : 1;
    }
    char *out = nullptr, *err = nullptr;
    const char *line = argv[ctx->opt.optind];
    int status = in_process ? libsh_system3(ctx, line, nullptr, &out, &err)
                            : libsh_system2(line, &out, &err);
    put_std(out, 1);
    put_std(err, 2);
    pl_free(out);
    pl_free(err);
    return status;
}

int builtin_system2(libsh_ctx *ctx, int argc, char **argv) {
    return builtin_system_imp(ctx, argc, argv, 0);
}

int builtin_system3(libsh_ctx *ctx, int argc, char **argv) {
    return builtin_system_imp(ctx, argc, argv, 1);
}

// "exit" and "quit"

int builtin_exit(libsh_ctx *ctx, int, char **) {
    NEED_SESSION(ctx);
    ctx->write_end(ctx->io);
    libsh_call_exit_proc(0);
    ctx->exit_flag = 1;
    return 0;
}

int builtin_quit(libsh_ctx *ctx, int, char **) {
    NEED_SESSION(ctx);
    ctx->write_end(ctx->io);
    ctx->exit_flag = 1;
    return 0;
}

// "help" and "?"

// Builtins that answer "-h" themselves; "help NAME" of any other builtin shows
// its row, so that "help exit" does not end the program.
static int builtin_has_help_opt(const char *name) {
    static const char *const k_names[] = {"set",  "pwd",    "alias",   "unalias", "unset",
                                          "echo", "source", "system2", "system3"};
    for (const char *n : k_names)
        if (strcmp(n, name) == 0) return 1;
    return 0;
}

static int row_is_builtin(const libsh_cmd *row) {
    return row >= g_libsh_builtin_cmds && row < g_libsh_builtin_cmds + g_libsh.builtin_count;
}

static void help_row(sbuf *sb, const libsh_cmd *row) {
    sbuf_printf(sb, "%-10s\t%s\n", row->name, row->help ? row->help : "");
}

int builtin_help(libsh_ctx *ctx, int argc, char **argv) {
    NEED_SESSION(ctx);
    const libsh_cmd *row = argc >= 2 ? libsh_cmd_find(argv[1]) : nullptr;
    if (row && row_is_builtin(row) && !builtin_has_help_opt(row->name)) {
        sbuf *sb = sbuf_new();
        if (!sb) return 1;
        help_row(sb, row);
        write_sbuf(ctx, sb);
        sbuf_free(sb);
        return 0;
    }
    if (row) {
        char text[4096];
        snprintf(text, sizeof text, "%s -h", argv[1]);
        int slots = 0, bytes = 0;
        if (str_argv_split(text, nullptr, nullptr, &slots, &bytes) != 0 || slots < 2) return 1;
        uint64_t head = (uint64_t)slots * sizeof(char *);
        char **vec = (char **)pl_malloc(head + (uint64_t)bytes);
        if (!vec) return 1;
        str_argv_split(text, vec, (char *)vec + head, &slots, &bytes);
        libsh_exec_argv(ctx, slots - 1, vec);
        pl_free(vec);
        return 0;
    }
    sbuf *sb = sbuf_new();
    if (!sb) return 1;
    for (int i = 0; i < g_libsh.app_count; i++) help_row(sb, &g_libsh.app_cmds[i]);
    for (int i = 0; i < g_libsh.builtin_count; i++) help_row(sb, &g_libsh_builtin_cmds[i]);
    sbuf_append(sb, "\nFor more information, type 'help command' for each command.\n");
    sbuf_append(sb, "e.g. help pwd\n");
    write_sbuf(ctx, sb);
    sbuf_free(sb);
    return 0;
}

// Show variables.

static const char *squote(const char *text, char *buf, uint64_t size) {
    str_squote_if_need(text ? text : "", buf, size);
    return buf;
}

char *libsh_info_text(void) {
    sbuf *sb = sbuf_new();
    if (!sb) return nullptr;
    char q[1024], d[256];
    uint64_t now = os_get_mono_ms();
    sbuf_printf(sb, "ver=%s\n", g_app.app_ver ? g_app.app_ver : "");
    sbuf_printf(sb, "ver_date=%s\n", squote(g_app.app_ver_date, q, sizeof q));
    str_fmt_duration((double)(now - g_app.start_mono_ms) / 1000.0, d, sizeof d);
    sbuf_printf(sb, "start_time=%s\n", squote(d, q, sizeof q));
    sbuf_printf(sb, "is_root=%d\n", os_is_root() ? 1 : 0);
    const char *level = log2_get_level_str(nullptr);
    sbuf_printf(sb, "log_level=%s\n", level ? level : "");
    sbuf_printf(sb, "cpu_endian=%s\n", "little");
    sbuf_printf(sb, "os_info=%s\n", squote(os_get_info_str(), q, sizeof q));
    sbuf_printf(sb, "hw_info=%s\n", os_get_hw_info());
    str_fmt_duration((double)now / 1000.0, d, sizeof d);
    sbuf_printf(sb, "os_start_time=%s\n", squote(d, q, sizeof q));
    return sbuf_detach_str(sb);
}

static char *show_info(rvar *) { return libsh_info_text(); }
static char *show_memory(rvar *) { return pl_strdup(""); }
static char *show_llog(rvar *) {
    const char *text = log2_get_llog(nullptr);
    return pl_strdup(text ? text : "");
}
static char *show_dvar(rvar *) {
    dvar_mgr *mgr = libsh_dvar_mgr();
    return mgr ? dvar_mgr_dump(mgr) : nullptr;
}

// Call functions: (session, argc, argv from the function's name on).

static int call_kill(void *a, int, char **) {
    libsh_ctx *ctx = (libsh_ctx *)a;
    LOG_WARN(TAG, "user req exit!!\n");
    if (ctx) ctx->write_end(ctx->io);
    exit(0);
}

static int call_null(void *a, int, char **) {
    libsh_ctx *ctx = (libsh_ctx *)a;
    LOG_WARN(TAG, "user req null=0 !!\n");
    if (ctx) ctx->write_end(ctx->io);
    raise(SIGSEGV);  // the platform's crash handling ends the process
    return 0;
}

#define CALL_THREAD_STACK 262144

static int start_detached(void *(*body)(void *)) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, CALL_THREAD_STACK);
    pthread_t t;
    int r = pthread_create(&t, &attr, body, nullptr);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        LOG_ERR(TAG, "pthread_create error: %s", os_errno_str(r));
        return -1;
    }
    return 0;
}

static void *panic_thread(void *) {
    os_thread_name_set("panic_thread");
    LOG_DBG(TAG, "==>\n");
    raise(SIGSEGV);  // a fault in this thread only
    return nullptr;
}

static void *stack_over_thread(void *) {
    os_thread_name_set("stack_over");
    LOG_DBG(TAG, "stack_size=%d n_size=%d\n", CALL_THREAD_STACK, CALL_THREAD_STACK - 40960);
    LOG_DBG(TAG, "<==\n");
    os_thread_name_del();
    return nullptr;
}

static int call_thread_except(void *a, int, char **) {
    libsh_ctx *ctx = (libsh_ctx *)a;
    LOG_WARN(TAG, "test thread_panic\n");
    if (ctx) ctx->write_end(ctx->io);
    start_detached(panic_thread);
    return 0;
}

static int call_stack_over(void *a, int, char **) {
    libsh_ctx *ctx = (libsh_ctx *)a;
    LOG_WARN(TAG, "stack_over pass!\n");
    if (ctx) ctx->write_end(ctx->io);
    start_detached(stack_over_thread);
    return 0;
}

static int call_tlog(void *a, int, char **) {
    libsh_ctx *ctx = (libsh_ctx *)a;
    LOG_VERB(TAG, "log_verb\n");
    LOG_DBG(TAG, "log_debug\n");
    LOG_INFO(TAG, "log_info\n");
    LOG_NOTI(TAG, "log_notice\n");
    LOG_WARN(TAG, "log_warn\n");
    LOG_ERR(TAG, "log_error\n");
    LOG2_AT(LOG2_CRIT | LOG2_F_NOEXIT, TAG, "log_crit2\n");
    if (ctx) ctx->write_end(ctx->io);
    return 0;
}

static rvar g_show_vars[] = {
    {"info", "View program running global info", show_info},
    {"memory", "View program memory stats", show_memory},
    {"llog", "show last log", show_llog},
    {"dvar", "View program Dynamic variable", show_dvar},
};

static fvar g_call_funcs[] = {
    {"kill", "Execute exit() to exit the process", call_kill},
    {"null", "null memory access exception", call_null},
    {"thread_except", "Thread exception handling test", call_thread_except},
    {"stack_over", "Test thread stack exceeded limit", call_stack_over},
    {"tlog", "Test All log level output", call_tlog},
};

int libsh_builtin_reg_vars(void) {
    int rc = 0;
    for (rvar &v : g_show_vars)
        if (libsh_rvar_add(&v) != 0) rc = -1;
    for (fvar &f : g_call_funcs)
        if (libsh_fvar_add(&f) != 0) rc = -1;
    return rc;
}

// Completers: the names of a registry for the second word.

// The word being typed at position n (0-based), or null when the cursor is not
// at that word.
static const char *complete_typed(const libsh_complete_req *req, int n) {
    int new_word = req->last == ' ' || req->last == '\t';
    if (req->count == n && new_word) return "";
    if (req->count == n + 1 && !new_word) return req->words[n];
    return nullptr;
}

// Offers the names (and descriptions) of a registry's records; name_of and
// desc_of read them from one record.
static int complete_registry(libsh_complete_req *req, const char *typed, ptr_array *vars,
                             const char *(*name_of)(void *), const char *(*desc_of)(void *)) {
    uint64_t n = vars ? vars->count : 0;
    const char **words = (const char **)pl_calloc(2 * (n + 1), sizeof(char *));
    if (!words) return -1;
    const char **helps = words + n + 1;
    for (uint64_t i = 0; i < n; i++) {
        words[i] = name_of(vars->data[i]);
        helps[i] = desc_of(vars->data[i]);
        if (!helps[i]) helps[i] = "";
    }
    libsh_complete_words(req->list, typed, words, helps);
    pl_free(words);
    return 0;
}

static const char *rvar_name(void *v) { return ((rvar *)v)->name; }
static const char *rvar_desc(void *v) { return ((rvar *)v)->desc; }
static const char *fvar_name(void *v) { return ((fvar *)v)->name; }
static const char *fvar_desc(void *v) { return ((fvar *)v)->desc; }
static const char *dvar_name(void *v) { return ((dvar *)v)->name; }
static const char *dvar_desc(void *v) { return ((dvar *)v)->desc; }

int builtin_show_complete(libsh_complete_req *req) {
    const char *typed = complete_typed(req, 1);
    rvar_mgr *mgr = libsh_rvar_mgr();
    if (!typed || !mgr) return 0;
    return complete_registry(req, typed, &mgr->vars, rvar_name, rvar_desc);
}

int builtin_call_complete(libsh_complete_req *req) {
    const char *typed = complete_typed(req, 1);
    fvar_mgr *mgr = libsh_fvar_mgr();
    if (!typed || !mgr) return 0;
    return complete_registry(req, typed, &mgr->vars, fvar_name, fvar_desc);
}

int builtin_set_complete(libsh_complete_req *req) {
    dvar_mgr *mgr = libsh_dvar_mgr();
    if (!mgr) return 0;
    const char *typed = complete_typed(req, 1);
    if (typed) return complete_registry(req, typed, &mgr->vars, dvar_name, dvar_desc);
    // The third word: the variable's value list, split at "|".
    typed = complete_typed(req, 2);
    dvar *var = typed ? dvar_mgr_find(mgr, req->words[1]) : nullptr;
    if (!var || !var->range || !var->range[0]) return 0;
    char *range = pl_strdup(var->range);
    if (!range) return -1;
    int n = 1;
    for (const char *c = range; *c; c++) n += *c == '|';
    char **words = (char **)pl_calloc((uint64_t)n + 1, sizeof(char *));
    if (!words) {
        pl_free(range);
        return -1;
    }
    int k = 0;
    for (char *s = range;; s++) {
        char *bar = strchr(s, '|');
        if (bar) *bar = 0;
        if (*s) words[k++] = s;
        if (!bar) break;
        s = bar;
    }
    libsh_complete_words(req->list, typed, words, nullptr);
    pl_free(words);
    pl_free(range);
    return 0;
}

libsh_cmd g_libsh_builtin_cmds[] = {
    {"show", builtin_show, builtin_show_complete, "Show the status of the program"},
    {"set", builtin_set, builtin_set_complete, "Set public options"},
    {"call", builtin_call, builtin_call_complete, "call application commands"},
    {"pwd", builtin_pwd, nullptr, "Print working directory"},
    {"alias", builtin_alias, nullptr, "Define or display alias"},
    {"unalias", builtin_unalias, nullptr, "Delete the alias set by alias"},
    {"unset", builtin_unset, nullptr, "Cancel environment variable"},
    {"echo", builtin_echo, nullptr, "Echo the STRING(s) to output"},
    {"env", builtin_env, nullptr, "Display all variables"},
    {"source", builtin_source, nullptr, "Exec commands from file"},
    {"system2", builtin_system2, nullptr, "Execute a shell command"},
    {"system3", builtin_system3, nullptr, "Execute a quick shell command"},
    {"exit", builtin_exit, nullptr, "Exit the service program"},
    {"quit", builtin_quit, nullptr, "Quit the current session"},
    {"help", builtin_help, nullptr, "Display this text"},
    {"?", builtin_help, nullptr, "Synonym for `help'"},
    {nullptr, nullptr, nullptr, nullptr},
};
