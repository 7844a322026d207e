// Shell library: sessions that read lines, split them into ";"-separated
// commands and dispatch each one to a builtin or an application command.
#pragma once

#include <stdint.h>

#include "libnet/libnet.h"
#include "libpal/utils/pl_getopt.h"
#include "libpal/value/shvar.h"

// Session modes.
#define STDIO_MODE 0  // standard input and output
#define NET_MODE 1    // a socket channel
#define PIPE_MODE 3   // a named-pipe server channel

#define LIBSH_LINE_MAX 8192  // a read line, with its NUL
#define LIBSH_CMD_MAX 4096   // one command line, with its NUL

// Dispatcher results beside a handler's own.
#define LIBSH_ERR_SYNTAX (-1)
#define LIBSH_ERR_NOT_FOUND (-12)

struct libsh_ctx;
struct libsh_complete_req;  // a completion request of the line editor

typedef int (*libsh_main_proc)(libsh_ctx *ctx, int argc, char **argv);
typedef int (*libsh_complete_fn)(libsh_complete_req *req);

// One command table row; tables end with a row whose name is null.
struct libsh_cmd {
    const char *name;
    libsh_main_proc main;
    libsh_complete_fn complete;  // null: no completion
    const char *help;
};

// Start-up options; a null prompt means ">".
struct libsh_opt {
    const char *prompt;
};

typedef int (*libsh_printf_proc)(net_conn *io, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));
typedef int (*libsh_write_proc)(net_conn *io, const char *text);
typedef int (*libsh_write_end_proc)(net_conn *io);

// One session; lives on the stack of the function that runs it.
struct libsh_ctx {
    int mode;
    int exit_flag;  // set by "exit" and "quit": the loop stops after that command
    net_conn *io;
    libsh_printf_proc printf;
    libsh_write_proc write;
    libsh_write_end_proc write_end;
    getopt_ctx opt;  // reset before every handler call
    char last_cmd[LIBSH_CMD_MAX];
};

typedef void (*libsh_exit_fn)(int status);
typedef void (*libsh_hook_fn)(void);

// Set-up and tear-down of the shell-wide state.
int libsh_init(const libsh_opt *opt);
int libsh_exit(void);
int libsh_is_init(void);
int libsh_set_app_cmds(libsh_cmd *rows);
int libsh_set_exit_proc(libsh_exit_fn proc);
// Runs the exit proc (if set) and notes that it ran; "exit" calls this.
int libsh_call_exit_proc(int status);
// In-process pipeline begin and end hooks.
int libsh_set_system3_hooks(libsh_hook_fn begin, libsh_hook_fn end);

// Sessions.
int libsh_stdio_loop(void);
int libsh_stdio_loop_cmd(const char *text);
int libsh_run(int argc, char **argv);
int libsh_loop(int mode, void *handle);
int libsh_loop_ctx_init(libsh_ctx *ctx, net_conn *conn, int mode, void *handle);
int libsh_loop_imp(libsh_ctx *ctx);
int libsh_read_line(const char *prompt, char *buf, int size);

// Execution and dispatch.
int libsh_exec_line(libsh_ctx *ctx, const char *line);
int exec_command2(libsh_ctx *ctx, const char *text);
int libsh_exec_argv(libsh_ctx *ctx, int argc, char **argv);
const libsh_cmd *libsh_cmd_find(const char *name);
libsh_main_proc libsh_cmd_get_main(const char *name);
const char *libsh_cmd_get_help(const char *name);

// Output procs of every session: "\n" becomes "\r\n", trailing blanks go.
int libsh_printf(net_conn *io, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int libsh_write(net_conn *io, const char *text);
int libsh_write_end(net_conn *io);

// Variable registries of the shell (created by libsh_init, freed by
// libsh_exit): settable (dvar, "set"), show (rvar) and call (fvar) variables.
// The add functions return the registry's result, -1 when the shell has no
// registry (not initialised).
int libsh_dvar_add(dvar *var);
int libsh_rvar_add(rvar *var);
int libsh_fvar_add(fvar *var);
// New JSON text of the settable variables (caller frees), or null.
char *libsh_dvar_dump_json(void);
// The registry's set result; -12 with the error text for an unknown name.
int libsh_dvar_set(const char *name, const char *value, char *errbuf);
// The registries themselves (null when the shell is not initialised).
dvar_mgr *libsh_dvar_mgr(void);
rvar_mgr *libsh_rvar_mgr(void);
fvar_mgr *libsh_fvar_mgr(void);
