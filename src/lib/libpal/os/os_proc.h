// Processes and command execution: commands through the system shell or as an
// argument vector, the own popen with separate standard-error pipe, wait statuses,
// process lookups through /proc, kill and shutdown, user and group switches,
// resource limits and daemonising.
#pragma once

#include <stdint.h>

struct vec_u32;

// Turns a wait status into a status number: the exit code, or the signal that killed or
// stopped the child (logged with name), or -1 for anything else.
int os_waitpid_status_2_eno(int pid, int status, const char *name);
int os_is_root(void);          // 1 when the effective user id is 0
int os_ulimit(int resource);   // raises a resource limit: 0 or -1

/* ---- command execution ---- */

// The raw result of system() (the shell's wait status; -1 logged). A null command
// asks whether a shell is available (non-zero when it is).
int os_system1(const char *cmd);
// os_system1, then the status number of a non-negative result.
int os_system_status(const char *cmd);
int os_system_code(const char *cmd);
// Formats the command into 8192 bytes; -1 without running anything when it does not fit.
int os_system_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int os_system_run(const char *cmd);  // os_system1 (Lua os.execute, awk system)
// Runs cmd (mode 1 through the shell, else as an argument vector through the PATH
// search) and captures its standard output and standard error, both drained together.
// Each text goes to out / err (a null place frees it; null when the stream was
// empty). The status number, or -1 when the child could not be started (no texts).
int os_system_capture(const char *cmd, int mode, char **out, char **err);
int os_system_capture_sh(const char *cmd, char **out, char **err);
int os_system_capture_argv(const char *cmd, char **out, char **err);
int os_system2(const char *cmd, char **out, char **err);  // argument vector, no shell
// Argument-vector mode: standard output copied into buf (capacity *len; *len becomes
// the copied length plus one), standard error into err_buf (4096 bytes, trimmed;
// may be null). The status number; -1 also when the output does not fit (buf empty).
int os_system_capture_buf(const char *cmd, char *buf, uint64_t *len, char *err_buf);
// Argument-vector mode; logs the command, its status and its texts at dbg.
int os_system_dbg(const char *cmd);
// Forks a child that only reports "execl failed" and ends with 1; 0 in the parent, -1
// when the fork failed.
int os_system_fork(void);

/* ---- own popen: separate pipes for standard output and standard error ---- */

struct os_popen_handle {
    char *cmd;    // copy of the command (the name in wait-status log lines)
    int pid;
    int fd;       // "r": read end of the child's stdout; "w": write end of its stdin
    int err_fd;   // read end of the child's stderr pipe
    int done;     // 1 once the child has been reaped
    int code;     // status number of the reaped child
    int status;   // its wait status, as waitpid gave it (exit or signal)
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
// The whole text of a descriptor up to end of file or error, or null when nothing was read.
char *os_fd_read_all(int fd);

/* ---- processes ---- */

uint32_t os_get_pid(void);
int os_pid_exists(uint32_t pid);  // 1 when /proc/PID/ is a directory
// The pids whose executable's base name is name (possibly none), or null when /proc/
// cannot be read. Freed with vec_u32_free.
vec_u32 *os_pidof(const char *name);
int os_pid_get_exe(uint32_t pid, char *buf);  // buf: 4096 bytes; 0 or -1
// The command line as one text (arguments with blanks or quotes in double quotes);
// 0, or -1 when it cannot be read or does not fit (out then empty).
int os_pid_get_cmdline(uint32_t pid, char *out, uint64_t size);
// 1 when SIGKILL was sent. 0 (nothing sent) for pid 0 and pids beyond the positive
// int range, which would reach a process group or every process.
int os_pid_kill(uint32_t pid);
// kind 0 "halt", 1 "poweroff", 2 "reboot": 1 after running it; other kinds 0.
int os_shutdown(int kind);

/* ---- identity and daemon ---- */

int os_user_uid(const char *name);  // the account's user id, or -1
int os_admin_gid(void);             // the id of the group "admin", or -1
// Gives up the effective user and group (back to the real ones). Not permanent: the
// old identity is kept for os_priv_restore. A failed switch or check aborts.
void os_priv_drop(int permanent);
void os_priv_restore(void);
// Detaches from the terminal by two forks; 0 in the daemon, -1 when a fork failed.
// The calling process and the first child end with exit(0).
int os_daemonize(void);
