// Shell-wide state shared by the shell library's modules (one per process).
#pragma once

#include "libsh/libsh.h"

struct libsh_state {
    int inited;
    char prompt[32];
    // Command string of "-e" and of the direct command mode, and the position of
    // its next ";"-separated field (-1 once used up).
    char *cmd_str;
    int cmd_idx;
    int cmd_pos;
    libsh_cmd *app_cmds;
    int app_count;
    int builtin_count;
    libsh_hook_fn system3_begin;
    libsh_hook_fn system3_end;
    libsh_exit_fn exit_proc;
    int exit_proc_ran;  // the exit proc was called through libsh_call_exit_proc
    // Variable registries: settable, show, call.
    dvar_mgr *dvars;
    rvar_mgr *rvars;
    fvar_mgr *fvars;
};

extern libsh_state g_libsh;

