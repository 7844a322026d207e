// The builtin command table: searched by the dispatcher, wins over the
// application's table. The builtins write through their session's procs.
#pragma once

#include "libsh/libsh.h"

extern libsh_cmd g_libsh_builtin_cmds[];

// Deepest nesting of "source" (a file that sources itself stops there).
#define LIBSH_SOURCE_DEPTH_MAX 16

// Registers the show variables (info, memory, llog, dvar) and the call functions
// (kill, null, thread_except, stack_over, tlog) in the shell's registries;
// libsh_init calls it after creating them. 0, or -1 when a registration failed.
int libsh_builtin_reg_vars(void);

// The handlers of the table rows.
int builtin_show(libsh_ctx *ctx, int argc, char **argv);
int builtin_set(libsh_ctx *ctx, int argc, char **argv);
int builtin_call(libsh_ctx *ctx, int argc, char **argv);
int builtin_pwd(libsh_ctx *ctx, int argc, char **argv);
int builtin_alias(libsh_ctx *ctx, int argc, char **argv);
int builtin_unalias(libsh_ctx *ctx, int argc, char **argv);
int builtin_unset(libsh_ctx *ctx, int argc, char **argv);
int builtin_echo(libsh_ctx *ctx, int argc, char **argv);
int builtin_env(libsh_ctx *ctx, int argc, char **argv);
int builtin_source(libsh_ctx *ctx, int argc, char **argv);
int builtin_system2(libsh_ctx *ctx, int argc, char **argv);
int builtin_system3(libsh_ctx *ctx, int argc, char **argv);
int builtin_exit(libsh_ctx *ctx, int argc, char **argv);
int builtin_quit(libsh_ctx *ctx, int argc, char **argv);
int builtin_help(libsh_ctx *ctx, int argc, char **argv);
// Not in the table: "cd" cannot be reached from the command line.
int builtin_cd(libsh_ctx *ctx, int argc, char **argv);

// The text of "show info" (new text, caller frees).
char *libsh_info_text(void);
