// Shell sessions: the command loop, line execution and the dispatcher.
#include "libsh/libsh.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_argv.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"
#include "libpal/string/str_vector.h"
#include "libsh/libsh_alias.h"
#include "libsh/libsh_builtin.h"
#include "libsh/libsh_complete.h"
#include "libsh/libsh_imp.h"
#include "libsh/lineedit.h"
#include "liblog/liblog.h"

#define TAG "mish"

#define LIBSH_PROMPT_COLOR 131

extern char **environ;

libsh_state g_libsh;

static const char *const k_help_hint = "Type `help` to learn how to use prompt";

// Variable registries.

// Creates the three registries (a failure is logged at crit, which ends the
// process) and fills them: the logger's "log.level", then the builtins' show
// variables and call functions.
static void libsh_vars_init(void) {
    if (!g_libsh.dvars) {
        g_libsh.dvars = dvar_mgr_new();
        if (!g_libsh.dvars) LOG_CRIT(TAG, "malloc failed\n");
        else log2_reg_dvar(g_libsh.dvars);
    }
    if (!g_libsh.rvars) {
        g_libsh.rvars = rvar_mgr_new();
        if (!g_libsh.rvars) LOG_CRIT(TAG, "malloc failed\n");
    }
    if (!g_libsh.fvars) {
        g_libsh.fvars = fvar_mgr_new();
        if (!g_libsh.fvars) LOG_CRIT(TAG, "malloc failed\n");
    }
    libsh_builtin_reg_vars();
}

static void libsh_vars_exit(void) {
    dvar_mgr_free(g_libsh.dvars);
    rvar_mgr_free(g_libsh.rvars);
    fvar_mgr_free(g_libsh.fvars);
    g_libsh.dvars = nullptr;
    g_libsh.rvars = nullptr;
    g_libsh.fvars = nullptr;
}

int libsh_dvar_add(dvar *var) {
    return g_libsh.dvars ? dvar_mgr_add(g_libsh.dvars, var) : -1;
}

int libsh_rvar_add(rvar *var) {
    return g_libsh.rvars ? rvar_mgr_add(g_libsh.rvars, var) : -1;
}

int libsh_fvar_add(fvar *var) {
    return g_libsh.fvars ? fvar_mgr_add(g_libsh.fvars, var) : -1;
}

char *libsh_dvar_dump_json(void) {
    return dvar_mgr_dump_json(g_libsh.dvars);
}

int libsh_dvar_set(const char *name, const char *value, char *errbuf) {
    // Without a registry every name is unknown.
    return dvar_mgr_set(g_libsh.dvars, name, value, errbuf);
}

dvar_mgr *libsh_dvar_mgr(void) {
    return g_libsh.dvars;
}

rvar_mgr *libsh_rvar_mgr(void) {
    return g_libsh.rvars;
}

fvar_mgr *libsh_fvar_mgr(void) {
    return g_libsh.fvars;
}

// Set-up and tear-down.

int libsh_init(const libsh_opt *opt) {
    LOG_VERB(TAG, "==>\n");
    if (g_libsh.inited) return 0;
    if (opt) str_safecopy2(g_libsh.prompt, sizeof g_libsh.prompt, opt->prompt ? opt->prompt : ">");
    init_envv(environ);
    lineedit_completion_register(libsh_complete_proc);
    lineedit_prompt_color_set(LIBSH_PROMPT_COLOR);
    alias_init();
    int n = 0;
    while (g_libsh_builtin_cmds[n].name) n++;
    g_libsh.builtin_count = n;
    libsh_vars_init();
    g_libsh.inited = 1;
    return 0;
}

int libsh_exit(void) {
    LOG_DBG(TAG, "==>\n");
    if (g_libsh.inited) {
        g_libsh.inited = 0;
        alias_exit();
        exit_envv();
        libsh_vars_exit();
    }
    return 0;
}

int libsh_is_init(void) {
    return g_libsh.inited;
}

int libsh_set_app_cmds(libsh_cmd *rows) {
    int n = 0;
    while (rows && rows[n].name) n++;
    g_libsh.app_cmds = rows;
    g_libsh.app_count = n;
    return 0;
}

int libsh_set_exit_proc(libsh_exit_fn proc) {
    g_libsh.exit_proc = proc;
    return 0;
}

int libsh_call_exit_proc(int status) {
    g_libsh.exit_proc_ran = 1;
    if (g_libsh.exit_proc) g_libsh.exit_proc(status);
    return 0;
}

int libsh_set_system3_hooks(libsh_hook_fn begin, libsh_hook_fn end) {
    g_libsh.system3_begin = begin;
    g_libsh.system3_end = end;
    return 0;
}

// Replaces the command string (null clears it) and starts at its first field.
static void libsh_set_cmd_str(const char *text) {
    pl_free(g_libsh.cmd_str);
    g_libsh.cmd_str = text ? pl_strdup(text) : nullptr;
    g_libsh.cmd_idx = 0;
    g_libsh.cmd_pos = 0;
}

// Output procs.

int libsh_write(net_conn *io, const char *text) {
    char *copy = str_replace(text ? text : "", "\n", "\r\n");
    if (!copy) {
        LOG_DBG(TAG, "str_relace return failed\n");
        return -1;
    }
    str_rtrim(copy);
    int r = net_write(io, copy, (int)strlen(copy));
    pl_free(copy);
    return r;
}

int libsh_printf(net_conn *io, const char *fmt, ...) {
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return libsh_write(io, buf);
}

int libsh_write_end(net_conn *io) {
    return net_put_end(io);
}

// Dispatch.

const libsh_cmd *libsh_cmd_find(const char *name) {
    if (!name) return nullptr;
    // A builtin wins over an application row of the same name.
    for (int i = 0; i < g_libsh.builtin_count && g_libsh_builtin_cmds[i].name; i++)
        if (strcmp(g_libsh_builtin_cmds[i].name, name) == 0) return &g_libsh_builtin_cmds[i];
    for (int i = 0; i < g_libsh.app_count; i++)
        if (strcmp(g_libsh.app_cmds[i].name, name) == 0) return &g_libsh.app_cmds[i];
    return nullptr;
}

libsh_main_proc libsh_cmd_get_main(const char *name) {
    const libsh_cmd *row = libsh_cmd_find(name);
    return row ? row->main : nullptr;
}

const char *libsh_cmd_get_help(const char *name) {
    const libsh_cmd *row = libsh_cmd_find(name);
    return (row && row->help) ? row->help : "get cmd help failed";
}

int libsh_exec_argv(libsh_ctx *ctx, int argc, char **argv) {
    PL_ASSERT_RET(TAG, argc > 0 && argv && argv[0], -1);
    const libsh_cmd *row = libsh_cmd_find(argv[0]);
    if (row && row->main) {
        if (ctx) getopt_ctx_init(&ctx->opt);
        return row->main(ctx, argc, argv);
    }
    if (ctx) {
        ctx->printf(ctx->io, "command not found: [%s]\n", argv[0]);
        ctx->printf(ctx->io, "%s\n", k_help_hint);
        ctx->last_cmd[0] = 0;
    }
    return LIBSH_ERR_NOT_FOUND;
}

int exec_command2(libsh_ctx *ctx, const char *text) {
    if (!g_libsh.inited) libsh_init(nullptr);
    char word[256];
    str_get_first_word(text, word, sizeof word);

    // Only the first word is replaced, and only once.
    char buf[LIBSH_CMD_MAX];
    const char *alias = alias_get_value(word);
    if (alias) {
        str_replace_first_word(text, alias, buf, sizeof buf);
        if (!buf[0]) {
            LOG_ERR(TAG, "line too long");
            return -1;
        }
        text = buf;
    }

    if (libsh_set_var(text) == 0) return 0;

    int slots = 0, bytes = 0;
    str_argv_split(text, nullptr, nullptr, &slots, &bytes);
    if (slots < 2) return -1;
    uint64_t head = (uint64_t)slots * sizeof(char *);
    char **argv = (char **)pl_malloc(head + (uint64_t)bytes);
    if (!argv) return -1;
    LOG_VERB(TAG, "cmd=[%s] func=[%s]\n", text, word);
    str_argv_split(text, argv, (char *)argv + head, &slots, &bytes);
    int status = libsh_exec_argv(ctx, slots - 1, argv);
    if (ctx) ctx->write_end(ctx->io);
    pl_free(argv);
    return status;
}

int libsh_exec_line(libsh_ctx *ctx, const char *line) {
    char text[LIBSH_CMD_MAX];
    if (!line) line = "";
    // An over-long line is refused: running it cut, or as a blank line (which
    // repeats the last command), would run something other than what was typed.
    if (strlen(line) >= sizeof text) {
        LOG_ERR(TAG, "line too long");
        return -1;
    }
    memcpy(text, line, strlen(line) + 1);
    str_trim(text);

    if (!text[0]) {
        if (!ctx || !ctx->last_cmd[0]) {
            if (ctx) ctx->write_end(ctx->io);
            return 0;
        }
        str_safecopy(text, sizeof text, ctx->last_cmd);
    }

    str_vector segs;
    str_vector_init(&segs, 0);
    if (str_split_esape(text, ";", "\"'", &segs) != 0) {
        if (ctx) ctx->last_cmd[0] = 0;
        str_vector_clear(&segs);
        return LIBSH_ERR_SYNTAX;
    }
    // Empty text after the last ";" is no segment.
    if (segs.count > 0 && segs.items[segs.count - 1][0] == 0) segs.count--;

    if (ctx) str_safecopy(ctx->last_cmd, sizeof ctx->last_cmd, text);

    int status = 0;
    for (int64_t i = 0; i < segs.count; i++) {
        char *seg = str_trim(segs.items[i]);
        if (seg[0] == '#') {
            status = 0;
            continue;
        }
        status = exec_command2(ctx, seg);
        if (status < 0) break;
        // After "exit" the platform is gone: nothing more may run.
        if (ctx && ctx->exit_flag) break;
    }
    str_vector_clear(&segs);
    return status;
}

// Sessions.

int libsh_read_line(const char *prompt, char *buf, int size) {
    if (!g_libsh.inited) libsh_init(nullptr);
    if (!buf || size < 2) return -1;
    if (!lineedit_read(prompt, buf, size)) {
        buf[0] = 0;
        // End of input ends the session; anything else only prompts again.
        return (feof(stdin) || ferror(stdin)) ? -1 : 0;
    }
    return (int)strlen(buf);
}

int libsh_loop_ctx_init(libsh_ctx *ctx, net_conn *conn, int mode, void *handle) {
    ctx->mode = mode;
    conn->timeout_ms = 1000;
    conn->handle = handle;
    switch (mode) {
    case STDIO_MODE:
        conn->type = NET_STDIO_TYPE;
        if (!g_libsh.cmd_str) {
            // Let the start-up lines on the console settle first, so the hint is the last
            // text above the first prompt.
            usleep(300 * 1000);
            static const char hint[] = "\nType `help` to learn how to use prompt\n";
            net_stdio_write(nullptr, hint, (int)sizeof hint - 1);
        }
        break;
    case NET_MODE:
        conn->type = NET_SOCK_TYPE;
        break;
    case PIPE_MODE:
        conn->type = NET_PIPE_SRV_TYPE;
        break;
    default:
        LOG_ERR(TAG, "mode=%d invalid\n", mode);
        return -1;
    }
    ctx->io = conn;
    ctx->exit_flag = 0;
    ctx->printf = libsh_printf;
    ctx->write = libsh_write;
    ctx->write_end = libsh_write_end;
    return 0;
}

// The command string is used up (or holds an over-long field): the session ends
// the process.
[[noreturn]] static void libsh_cmd_str_done(void) {
    if (g_libsh.exit_proc) g_libsh.exit_proc(0);
    exit(0);
}

// Takes the next ";"-separated field of the command string into buf.
static int libsh_cmd_str_next(char *buf, int size) {
    if (g_libsh.cmd_pos < 0) libsh_cmd_str_done();
    const char *s = g_libsh.cmd_str + g_libsh.cmd_pos;
    const char *e = strchr(s, ';');
    size_t len = e ? (size_t)(e - s) : strlen(s);
    g_libsh.cmd_pos = e ? (int)(e - g_libsh.cmd_str) + 1 : -1;
    g_libsh.cmd_idx++;
    if (len >= (size_t)size - 1) libsh_cmd_str_done();
    memcpy(buf, s, len);
    buf[len] = 0;
    return (int)len;
}

int libsh_loop_imp(libsh_ctx *ctx) {
    static const char *const k_mode_text[] = {"STDIO_MODE ==>\n", "NET_MODE ==>\n", "", "PIPE_MODE ==>\n"};
    if (ctx->mode >= 0 && ctx->mode <= 3) LOG_VERB(TAG, "%s", k_mode_text[ctx->mode]);
    char line[LIBSH_LINE_MAX];
    for (;;) {
        memset(line, 0, sizeof line);
        int r;
        int from_cmd_str = 0;
        if (ctx->mode == NET_MODE || ctx->mode == PIPE_MODE) {
            r = net_gets(ctx->io, line, sizeof line);
        } else {
            if (!g_libsh.prompt[0]) str_safecopy(g_libsh.prompt, sizeof g_libsh.prompt, ">");
            if (g_libsh.cmd_str) {
                r = libsh_cmd_str_next(line, sizeof line);
                from_cmd_str = 1;
            } else {
                r = libsh_read_line(g_libsh.prompt, line, sizeof line);
            }
        }
        LOG_VERB(TAG, "ret=%d cmd=[%s]\n", r, line);
        if (r < 0) {
            LOG_VERB(TAG, "gets return failed break\n");
            net_close(ctx->io);
            return 0;
        }
        if (r == 0) continue;
        str_trim(line);
        // At the local console "q" leaves the program ("e", exit); through the alias
        // table it would only end the session ("quit"), as it does for remote sessions.
        if (ctx->mode == STDIO_MODE && strcmp(line, "q") == 0) str_safecopy(line, sizeof line, "e");
        g_libsh.exit_proc_ran = 0;
        libsh_exec_line(ctx, line);
        if (ctx->exit_flag) {
            LOG_VERB(TAG, "ctx.exit_flag break\n");
            net_close(ctx->io);
            // "exit" from a command string: the exit proc has run, end the process.
            if (from_cmd_str && g_libsh.exit_proc_ran) exit(0);
            return 0;
        }
    }
}

int libsh_loop(int mode, void *handle) {
    libsh_ctx ctx;
    net_conn conn;
    memset(&ctx, 0, sizeof ctx);
    memset(&conn, 0, sizeof conn);
    if (libsh_loop_ctx_init(&ctx, &conn, mode, handle) != 0) return -1;
    return libsh_loop_imp(&ctx);
}

int libsh_stdio_loop(void) {
    return libsh_loop(STDIO_MODE, nullptr);
}

int libsh_stdio_loop_cmd(const char *text) {
    libsh_set_cmd_str(text ? text : "");
    return libsh_stdio_loop();
}

int libsh_run(int argc, char **argv) {
    // Any command string only keeps the start-up hint away.
    libsh_set_cmd_str("");
    libsh_ctx ctx;
    net_conn conn;
    memset(&ctx, 0, sizeof ctx);
    memset(&conn, 0, sizeof conn);
    if (libsh_loop_ctx_init(&ctx, &conn, STDIO_MODE, nullptr) != 0) return -1;
    if (argc < 1 || !argv || !argv[0]) return -1;
    return libsh_exec_argv(&ctx, argc, argv);
}
