// Processes, identity and resource limits.
#pragma once

#include <stdint.h>

// Turns a wait status into a status number: the exit code, or the signal that killed or
// stopped the child (logged with name), or -1 for anything else.
int os_waitpid_status_2_eno(int pid, int status, const char *name);
int os_is_root(void);          // 1 when the effective user id is 0
int os_ulimit(int resource);   // raises a resource limit: 0 or -1

/* ---- own popen: separate pipes for standard output and standard error ---- */

struct os_popen_handle {
    char *cmd;    // copy of the command (the name in wait-status log lines)
    int pid;
    int fd;       // "r": read end of the child's stdout; "w": write end of its stdin
    int err_fd;   // read end of the child's stderr pipe
    int done;     // 1 once the child has been reaped
    int code;     // status number of the reaped child
};

// mode exactly "r" or "w" (else null with errno EINVAL). shell 1 runs "/bin/sh -c cmd",
// 0 splits cmd into an argument vector and runs it through the PATH search.
os_popen_handle *os_popen_imp(int shell, const char *cmd, const char *mode);
os_popen_handle *os_popen(const char *cmd, const char *mode);
os_popen_handle *os_popen_argv(const char *cmd, const char *mode);
// The whole text of fd / err_fd as a new string, or null when nothing was read.
char *os_popen_read_out(os_popen_handle *h);
char *os_popen_read_err(os_popen_handle *h);
// Drains fd and err_fd together until both end, so that a child filling one pipe never
// blocks while the other is read. Either output place may be null (its text is freed);
// a text is null when its stream was empty; the lengths (may be null) count the bytes.
// 0, or -1 on a read error.
int os_popen_read_both(os_popen_handle *h, char **out, uint64_t *out_len, char **err,
                       uint64_t *err_len);
// Status number when the child has ended (sets done and code), 0 while it runs, -1 when
// the wait failed.
int os_perrno_get(os_popen_handle *h);
// code at once when done; else polls up to timeout_ms; -1 on a wait error or time-out.
int os_perrno_wait(os_popen_handle *h, unsigned timeout_ms);
// Closes fd and err_fd (those not already -1), waits up to 1000 ms, frees the handle. 0.
int os_pclose(os_popen_handle *h);
