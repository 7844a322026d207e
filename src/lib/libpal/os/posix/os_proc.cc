// Processes, identity and resource limits.
#include "libpal/os/os_proc.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "liblog/liblog.h"

// Starts and watches child processes, looks up other processes through /proc, and changes the
// identity and limits of the calling one. A captured command passes through a fork with two pipes,
// a joint read of both streams, a bounded wait for the exit status and the release of the handle;
// the status is turned into a plain number on the way. Dropping privileges temporarily stores the
// old ids and groups in process-wide variables, which the restore step reads, so the two must be
// called in that order.
#define TAG "pal"

// Exit codes and signal numbers share one result range: a child that exits with 9 and one killed
// by signal 9 both give 9, and only the log line tells them apart.
int os_waitpid_status_2_eno(int pid, int status, const char *name) {
    if (!name) name = "";
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        LOG_ERR(TAG, "[%s] pid=%d killed by the %d signal", name, pid, WTERMSIG(status));
        return WTERMSIG(status);
    }
    if (WIFSTOPPED(status)) {
        LOG_ERR(TAG, "[%s] pid=%d stop by the %d signal", name, pid, WSTOPSIG(status));
        return WSTOPSIG(status);
    }
    LOG_ERR(TAG, "[%s] pid=%d wait_ret status=0x%x", name, pid, (unsigned)status);
    return -1;
}

int os_is_root(void) { return geteuid() == 0; }

// Tries for no limit at all, which needs privilege when the hard limit is finite. Failing that,
// the soft limit is raised to the hard one: with soft 1024 and hard 4096, an ordinary user ends up
// with 4096.
int os_ulimit(int resource) {
    struct rlimit rl;
    if (getrlimit((__rlimit_resource_t)resource, &rl) != 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "getrlimit [%d] error:", resource);
        return -1;
    }
    struct rlimit want = {RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit((__rlimit_resource_t)resource, &want) == 0) return 0;
    rl.rlim_cur = rl.rlim_max;
    LOG_VERB(TAG, "rlim.rlim_max=%d\n", (int)rl.rlim_max);
    if (setrlimit((__rlimit_resource_t)resource, &rl) != 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "setrlimit [%d] error:", resource);
        return -1;
    }
    return 0;
}

/* ---- own popen ---- */

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>

#include "libpal/comm/os_clock.h"
#include "libpal/libpal.h"
#include "libpal/string/str_argv.h"
#include "libpal/string/str_safe.h"

static void close_fd(int *fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// Child side: only descriptor calls and the exec (the fork copied one thread).
[[noreturn]] static void popen_child(int shell, char **argv, const char *cmd, int is_read,
                                     int main_pipe[2], int err_pipe[2]) {
    // The child keeps the end opposite to the parent's: in read mode its standard output feeds the
    // pipe, in write mode its standard input drains it.
    if (is_read) {
        close(main_pipe[0]);
        // If the pipe end already has the target number, dup2 would change nothing and the close
        // after it would remove the stream, so both are skipped.
        if (main_pipe[1] != 1) {
            dup2(main_pipe[1], 1);
            close(main_pipe[1]);
        }
    } else {
        close(main_pipe[1]);
        if (main_pipe[0] != 0) {
            dup2(main_pipe[0], 0);
            close(main_pipe[0]);
        }
    }
    close(err_pipe[0]);
    if (err_pipe[1] != 2) {
        dup2(err_pipe[1], 2);
        close(err_pipe[1]);
    }
    // Only the three standard descriptors go to the command.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
        for (int fd = 3; fd < 256; fd++) close(fd);
    // The program ignores SIGPIPE; the command gets the default action back, as it
    // would from any other parent.
    signal(SIGPIPE, SIG_DFL);
    if (shell) execl("/bin/sh", "sh", "-c", cmd, (char *)nullptr);
    else if (argv && argv[0]) execvp(argv[0], argv);
    // Reached only when no exec took place. The error number becomes the exit status, so a missing
    // program shows up as 2 (ENOENT), just like a command that exits with 2. _exit leaves the
    // stdio buffers copied from the parent unflushed, which avoids printing their text twice.
    _exit(errno);
}

// Mode "r" lets the caller read the command's standard output and "w" lets it write to its
// standard input; standard error is piped back in both modes. The returned handle owns the
// descriptors and must go to os_pclose.
os_popen_handle *os_popen_imp(int shell, const char *cmd, const char *mode) {
    if (!cmd || !mode || (strcmp(mode, "r") != 0 && strcmp(mode, "w") != 0)) {
        errno = EINVAL;
        return nullptr;
    }
    int is_read = mode[0] == 'r';
    // The argument vector is split before the fork: the child must not allocate.
    char **argv = nullptr;
    if (!shell) {
        int slots = 0, bytes = 0;
        // This first call passes no buffers and only measures. Fewer than two slots is refused, as
        // there would be no program to run.
        if (str_argv_split(cmd, nullptr, nullptr, &slots, &bytes) != 0 || slots < 2) {
            errno = EINVAL;
            return nullptr;
        }
        // One block holds the pointer array followed by the text it points into, so a single free
        // releases both. With 8-byte pointers, 3 slots and 10 bytes take 34 bytes.
        argv = (char **)pl_malloc((uint64_t)slots * sizeof(char *) + (uint64_t)bytes);
        if (!argv) return nullptr;
        str_argv_split(cmd, argv, (char *)(argv + slots), &slots, &bytes);
    }
    int main_pipe[2], err_pipe[2];
    if (pipe(main_pipe) != 0) {
        pl_free(argv);
        return nullptr;
    }
    if (pipe(err_pipe) != 0) {
        close(main_pipe[0]);
        close(main_pipe[1]);
        pl_free(argv);
        return nullptr;
    }
    // The parent's ends must not leak into other children.
    fcntl(is_read ? main_pipe[0] : main_pipe[1], F_SETFD, FD_CLOEXEC);
    fcntl(err_pipe[0], F_SETFD, FD_CLOEXEC);
    pid_t pid = fork();
    if (pid < 0) {
        // The cleanup calls may change errno, so the fork error is kept aside and put back for the
        // caller.
        int eno = errno;
        close(main_pipe[0]);
        close(main_pipe[1]);
        close(err_pipe[0]);
        close(err_pipe[1]);
        pl_free(argv);
        errno = eno;
        return nullptr;
    }
    if (pid == 0) popen_child(shell, argv, cmd, is_read, main_pipe, err_pipe);
    pl_free(argv);
    int kept = is_read ? main_pipe[0] : main_pipe[1];
    // The parent has to give up the child's ends. If it kept a write end open, its own reads would
    // never see end of file, even after the child had exited.
    close(is_read ? main_pipe[1] : main_pipe[0]);
    close(err_pipe[1]);
    os_popen_handle *h = (os_popen_handle *)pl_zalloc(sizeof *h);
    if (h) h->cmd = pl_strdup(cmd);
    if (!h || !h->cmd) {
        if (h) pl_free(h);
        // Both pipe ends are closed before the wait below, so a child blocked on one of them is
        // released instead of holding the parent forever.
        close(kept);
        close(err_pipe[0]);
        // The child is left to run; reap it so that it does not stay a zombie.
        int st;
        waitpid(pid, &st, 0);
        return nullptr;
    }
    h->pid = (int)pid;
    h->fd = kept;
    h->err_fd = err_pipe[0];
    return h;
}

os_popen_handle *os_popen(const char *cmd, const char *mode) { return os_popen_imp(1, cmd, mode); }
// The command is split into words and executed directly, so pipes, redirections, wildcards and
// variables are not interpreted.
os_popen_handle *os_popen_argv(const char *cmd, const char *mode) {
    return os_popen_imp(0, cmd, mode);
}

// Collects until end of file. A read error or a failed append also ends the loop, and the caller
// gets the text gathered up to then, which it must free.
char *os_fd_read_all(int fd) {
    if (fd < 0) return nullptr;
    sbuf *sb = sbuf_new();
    if (!sb) return nullptr;
    char block[4096];
    for (;;) {
        ssize_t r = read(fd, block, sizeof block);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (sbuf_append_n(sb, block, (uint64_t)r) != 0) break;
    }
    return sbuf_detach(sb);
}

char *os_popen_read_out(os_popen_handle *h) { return h ? os_fd_read_all(h->fd) : nullptr; }
char *os_popen_read_err(os_popen_handle *h) { return h ? os_fd_read_all(h->err_fd) : nullptr; }

// Drains both streams in step so that neither pipe can fill up while the other is being read. Even
// with a result of -1 the outputs may hold partial text, so the caller frees them in either case.
int os_popen_read_both(os_popen_handle *h, char **out, uint64_t *out_len, char **err,
                       uint64_t *err_len) {
    if (out) *out = nullptr;
    if (err) *err = nullptr;
    if (out_len) *out_len = 0;
    if (err_len) *err_len = 0;
    if (!h) return -1;
    sbuf *sb[2] = {sbuf_new(), sbuf_new()};
    int fds[2] = {h->fd, h->err_fd};
    int rc = 0;
    if (!sb[0] || !sb[1]) rc = -1;
    char block[4096];
    while (rc == 0 && (fds[0] >= 0 || fds[1] >= 0)) {
        struct pollfd pf[2];
        int n = 0, idx[2];
        for (int i = 0; i < 2; i++) {
            if (fds[i] < 0) continue;
            pf[n].fd = fds[i];
            pf[n].events = POLLIN;
            pf[n].revents = 0;
            // The poll array holds open streams only, and idx maps its entries back. Once standard
            // output has ended, entry 0 stands for stream 1, standard error.
            idx[n++] = i;
        }
        int pr = poll(pf, (nfds_t)n, -1);
        if (pr < 0) {
            if (errno == EINTR) continue;
            rc = -1;
            break;
        }
        for (int k = 0; k < n; k++) {
            // Any event leads to a read, not just POLLIN: a hang-up without data is reported as
            // POLLHUP, and the read then returns 0 and retires the stream.
            if (!pf[k].revents) continue;
            int i = idx[k];
            ssize_t r = read(fds[i], block, sizeof block);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (r < 0) rc = -1;
            if (r <= 0) {
                fds[i] = -1;  // end of this stream (the descriptor stays in the handle)
                continue;
            }
            if (sbuf_append_n(sb[i], block, (uint64_t)r) != 0) rc = -1;
        }
    }
    char *texts[2] = {nullptr, nullptr};
    uint64_t lens[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        if (!sb[i]) continue;
        // The length is taken first because the buffer must not be used once its text has been
        // detached.
        lens[i] = sb[i]->len;
        texts[i] = sbuf_detach(sb[i]);
    }
    if (out_len) *out_len = texts[0] ? lens[0] : 0;
    if (err_len) *err_len = texts[1] ? lens[1] : 0;
    if (out) *out = texts[0];
    else pl_free(texts[0]);
    if (err) *err = texts[1];
    else pl_free(texts[1]);
    return rc;
}

// Never blocks. A result of 0 means either still running or ended with code 0, and h->done is what
// separates the two.
int os_perrno_get(os_popen_handle *h) {
    if (!h) return -1;
    if (h->done) return h->code;
    int st = 0;
    pid_t r = waitpid(h->pid, &st, WNOHANG);
    if (r < 0) {
        if (errno == EINTR) return 0;
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "waitpid pid=%d error: ", h->pid);
        return -1;
    }
    if (r != h->pid) return 0;
    // A pid can be reaped only once, so the result is cached here and later calls do not reach
    // waitpid again.
    h->done = 1;
    h->status = st;
    h->code = os_waitpid_status_2_eno(h->pid, st, h->cmd);
    return h->code;
}

// Polls about once per millisecond: a timeout of 1000 gives up to 1001 checks with 1000 sleeps
// between them, and 0 gives one check without sleeping. A timeout leaves the child running and the
// handle valid.
int os_perrno_wait(os_popen_handle *h, unsigned timeout_ms) {
    if (!h) return -1;
    if (h->done) return h->code;
    for (unsigned i = 0;; i++) {
        int r = os_perrno_get(h);
        if (r < 0) return -1;
        if (h->done) return h->code;
        if (i >= timeout_ms) break;
        os_msleep(1);
    }
    LOG_ERR(TAG, "waitpid pid=%d timeout_ms=%u...", h->pid, timeout_ms);
    return -1;
}

int os_pclose(os_popen_handle *h) {
    if (!h) return 0;
    // The pipes are closed before the wait so that a child reading its input sees end of file and
    // one still writing gets an error or SIGPIPE. Otherwise it could stay blocked for the whole
    // second.
    close_fd(&h->fd);
    close_fd(&h->err_fd);
    os_perrno_wait(h, 1000);
    pl_free(h->cmd);
    pl_free(h);
    return 0;
}

/* ---- command execution ---- */

#include <grp.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "libpal/basic/vec.h"
#include "libpal/os/os_fs.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_tool.h"

// Returns the raw wait status, not the exit code: a command that exits with 3 gives 768 here and 3
// from os_system_status.
int os_system1(const char *cmd) {
    // Output the program wrote through C stdio comes before the command's.
    fflush(nullptr);
    int r = system(cmd);
    if (r == -1) LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "system [%s] error: ", cmd ? cmd : "");
    return r;
}

int os_system_status(const char *cmd) {
    int r = os_system1(cmd);
    if (r < 0) return r;
    // system() does not reveal the child's pid, so 0 is passed; it appears only in the log text.
    return os_waitpid_status_2_eno(0, r, cmd);
}

int os_system_code(const char *cmd) { return os_system_status(cmd); }

int os_system_printf(const char *fmt, ...) {
    char cmd[8192];
    va_list ap;
    va_start(ap, fmt);
    int n = str_vsprintf_s(cmd, sizeof cmd, fmt, ap);
    va_end(ap);
    // A command that did not fit is left empty by the formatter: run nothing.
    if (n < 0 || (uint64_t)n >= sizeof cmd) return -1;
    return os_system_code(cmd);
}

int os_system_run(const char *cmd) { return os_system1(cmd); }

// Mode 1 goes through the shell, and every other value runs the split words directly. The caller
// frees both texts, which are null whenever the output could not be read whole.
int os_system_capture(const char *cmd, int mode, char **out, char **err) {
    if (out) *out = nullptr;
    if (err) *err = nullptr;
    os_popen_handle *h = mode == 1 ? os_popen(cmd, "r") : os_popen_argv(cmd, "r");
    if (!h) return -1;
    char *o = nullptr, *e = nullptr;
    // Both pipes together: a child that fills its standard error while its standard
    // output is read must not block.
    int rr = os_popen_read_both(h, &o, nullptr, &e, nullptr);
    // The wait starts after both streams have ended, so the limit covers only the gap between
    // closing them and exiting, not the command's run time. If it expires the code is -1, yet the
    // captured text is still handed over.
    int code = os_perrno_wait(h, 1000);
    os_pclose(h);
    if (rr != 0) {
        // Output that could not be held whole is an error, never a cut text.
        pl_free(o);
        pl_free(e);
        return -1;
    }
    if (out) *out = o;
    else pl_free(o);
    if (err) *err = e;
    else pl_free(e);
    return code;
}

int os_system_capture_sh(const char *cmd, char **out, char **err) {
    return os_system_capture(cmd, 1, out, err);
}

int os_system_capture_argv(const char *cmd, char **out, char **err) {
    return os_system_capture(cmd, 2, out, err);
}

int os_system2(const char *cmd, char **out, char **err) {
    return os_system_capture_argv(cmd, out, err);
}

// On entry *len is the size of buf, and on return it is the text length plus the terminator, so
// "ok" sets it to 3. err_buf has no size argument and must hold at least 4096 bytes.
int os_system_capture_buf(const char *cmd, char *buf, uint64_t *len, char *err_buf) {
    char *o = nullptr, *e = nullptr;
    int code = os_system_capture_argv(cmd, &o, &e);
    if (err_buf) {
        str_safecopy2(err_buf, 4096, e ? e : "");
        str_trim(err_buf);
    }
    if (buf && len && *len) {
        // Output that does not fit turns the result into -1, even if the command itself ended with
        // 0.
        if (str_safecopy(buf, *len, o ? o : "") != 0) code = -1;
        *len = strlen(buf) + 1;
    }
    pl_free(o);
    pl_free(e);
    return code;
}

int os_system_dbg(const char *cmd) {
    char *o = nullptr, *e = nullptr;
    int code = os_system_capture_argv(cmd, &o, &e);
    LOG_DBG(TAG, "cmd=[%s] ret=%d\n", cmd ? cmd : "", code);
    if (o && *o) LOG_DBG(TAG, "info=[%s]\n", o);
    if (e && *e) LOG_DBG(TAG, "err=[%s]\n", e);
    pl_free(o);
    pl_free(e);
    return code;
}

int os_system_fork(void) {
    // The child runs no command: it reports and ends. The text is made before the
    // fork, since the child of a threaded process may only make plain system calls.
    const char *msg = "execl failed: ";
    const char *eno = strerror(ENOEXEC);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        ssize_t w = write(2, msg, strlen(msg));
        w = write(2, eno, strlen(eno));
        w = write(2, "\n", 1);
        (void)w;
        _exit(1);
    }
    return 0;
}

/* ---- processes ---- */

uint32_t os_get_pid(void) { return (uint32_t)getpid(); }

// The answer can be outdated as soon as it is given, since the process may end or its number may
// be reused.
int os_pid_exists(uint32_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/", pid);
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

static int all_digits(const char *s) {
    // Without this test an empty name would pass, as the loop below would find nothing to reject.
    if (!*s) return 0;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return 0;
    return 1;
}

// Matches the file name of the running executable, not the command line, so a script is found
// under its interpreter's name. No match gives an empty list and null means failure; the caller
// owns the list.
vec_u32 *os_pidof(const char *name) {
    if (!name) return nullptr;
    os_dir *dir = os_opendir_imp("/proc/", nullptr, 0);
    if (!dir) return nullptr;
    vec_u32 *v = vec_u32_new(16);
    if (!v) {
        os_closedir(dir);
        return nullptr;
    }
    // The fixed text needs 10 characters, "/proc/" and "/exe", so the 16 extra bytes are enough
    // for a name of full length.
    char path[sizeof(os_dirent::name) + 16];
    char exe[4096];
    for (os_dirent *ent; (ent = os_readdir(dir)) != nullptr;) {
        if ((ent->st.kind & 0xff) != OS_KIND_DIR || !all_digits(ent->name)) continue;
        snprintf(path, sizeof path, "/proc/%s/exe", ent->name);
        // readlink adds no terminator, so one byte is held back for it.
        ssize_t n = readlink(path, exe, sizeof exe - 1);
        // Kernel threads have no executable, and the links of other users' processes may be
        // unreadable; such entries are passed over.
        if (n <= 0) continue;
        exe[n] = 0;
        if (strcmp(path_basename(exe), name) == 0)
            vec_u32_push_back(v, (uint32_t)strtoul(ent->name, nullptr, 10));
    }
    os_closedir(dir);
    return v;
}

// There is no size argument: buf must hold 4096 bytes, 4095 for the path and one for the
// terminator.
int os_pid_get_exe(uint32_t pid, char *buf) {
    if (!buf) return -1;
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/exe", pid);
    ssize_t n = readlink(path, buf, 4095);
    if (n < 0) {
        buf[0] = 0;
        return -1;
    }
    buf[n] = 0;
    return 0;
}

// Rebuilds one readable line from the NUL-separated arguments, so "cp" and "a b" become cp "a b".
// Empty arguments leave no trace. The result is all or nothing: on any failure, including a line
// too long for out, out is left empty.
int os_pid_get_cmdline(uint32_t pid, char *out, uint64_t size) {
    if (!out || !size) return -1;
    out[0] = 0;
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/cmdline", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    sbuf *raw = sbuf_new();
    int rc = raw ? 0 : -1;
    char block[4096];
    // Files in /proc report no usable size, so the text is read block by block until the end.
    while (rc == 0) {
        ssize_t r = read(fd, block, sizeof block);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) rc = -1;
        if (r <= 0) break;
        if (sbuf_append_n(raw, block, (uint64_t)r) != 0) rc = -1;
    }
    close(fd);
    sbuf *text = rc == 0 ? sbuf_new() : nullptr;
    if (rc == 0 && !text) rc = -1;
    for (uint64_t i = 0; rc == 0 && i < raw->len;) {
        const char *arg = raw->text + i;
        // The last argument may lack its NUL, so the search is bounded by the bytes left. For
        // "ls\0-l\0" the start moves from 0 to 3 and then to 6, which ends the loop.
        uint64_t n = strnlen(arg, raw->len - i);
        i += n + 1;
        if (n == 0) continue;
        if (text->len && sbuf_append_chr(text, ' ') != 0) rc = -1;
        // Blanks and quote characters call for quoting, while a backslash alone does not: a\b is
        // copied as it is, but within a quoted argument each backslash is doubled.
        if (strcspn(arg, " \t'\"") >= n) {
            if (sbuf_append_n(text, arg, n) != 0) rc = -1;
            continue;
        }
        if (sbuf_append_chr(text, '"') != 0) rc = -1;
        for (uint64_t k = 0; rc == 0 && k < n; k++) {
            if ((arg[k] == '"' || arg[k] == '\\') && sbuf_append_chr(text, '\\') != 0) rc = -1;
            if (sbuf_append_chr(text, arg[k]) != 0) rc = -1;
        }
        if (sbuf_append_chr(text, '"') != 0) rc = -1;
    }
    if (rc == 0 && str_safecopy(out, size, text->len ? text->text : "") != 0) rc = -1;
    if (rc != 0) out[0] = 0;
    sbuf_free(text);
    sbuf_free(raw);
    return rc;
}

int os_pid_kill(uint32_t pid) {
    // kill() reads 0 as the own process group and negative ids as groups or every
    // process: only a single positive pid is ever signalled.
    if (pid == 0 || pid > (uint32_t)INT32_MAX) {
        LOG_ERR(TAG, "kill pid=%u refused", pid);
        return 0;
    }
    // A 1 means that the signal was sent; the process may still exist for a moment.
    return kill((pid_t)pid, SIGKILL) == 0 ? 1 : 0;
}

// The kind is an index into the table, 0 to 2. A 0 means it was out of range, while 1 does not
// tell whether the command succeeded.
int os_shutdown(int kind) {
    static const char *const cmds[] = {"halt", "poweroff", "reboot"};
    if (kind < 0 || kind > 2) return 0;
    fflush(nullptr);
    int r = system(cmds[kind]);
    (void)r;
    return 1;
}

/* ---- identity ---- */

int os_user_uid(const char *name) {
    if (!name) return -1;
    // The entry lies in storage that later lookups overwrite, so only the number is taken out, at
    // once.
    struct passwd *pw = getpwnam(name);
    return pw ? (int)pw->pw_uid : -1;
}

int os_admin_gid(void) {
    struct group *gr = getgrnam("admin");
    return gr ? (int)gr->gr_gid : -1;
}

// Identity saved by a non-permanent drop.
static int64_t g_saved_uid = -1;
// The 64-bit type keeps -1, nothing saved, distinct from every 32-bit id, including 4294967295.
static int64_t g_saved_gid = -1;
static gid_t *g_saved_groups;
static int g_saved_ngroups = -1;

// Ends the process instead of reporting back, because going on with an identity other than the
// expected one would be worse than stopping.
[[noreturn]] static void priv_fail(const char *what) {
    LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "%s failed: ", what);
    abort();
}

// Saves the whole supplementary list (not only its first entries), so that a
// restore gives back exactly what the process had.
static void save_groups(void) {
    int n = getgroups(0, nullptr);
    if (n < 0) priv_fail("getgroups");
    // At least one element is requested, so an empty group list does not turn into a zero-byte
    // allocation whose null result would look like a failure.
    gid_t *list = (gid_t *)pl_malloc((uint64_t)(n ? n : 1) * sizeof(gid_t));
    if (!list) priv_fail("getgroups");
    n = getgroups(n, list);
    if (n < 0) priv_fail("getgroups");
    // The earlier list is released only after the new one has been read in full.
    pl_free(g_saved_groups);
    g_saved_groups = list;
    g_saved_ngroups = n;
}

// Makes the effective ids equal to the real ones, as for a setuid-root program started by user
// 1000, which goes from effective 0 to 1000. A temporary drop can be undone by os_priv_restore; a
// permanent one also replaces the saved ids that would allow it.
void os_priv_drop(int permanent) {
    gid_t new_gid = getgid(), old_gid = getegid();
    uid_t new_uid = getuid(), old_uid = geteuid();
    if (!permanent) {
        g_saved_uid = old_uid;
        g_saved_gid = old_gid;
        save_groups();
    }
    // Groups go first, then the gid and the uid last, because changing the first two takes the
    // privilege that the uid change gives away.
    if (old_uid == 0 && setgroups(1, &new_gid) != 0) priv_fail("setgroups");
    if (new_gid != old_gid &&
        setregid(permanent ? new_gid : (gid_t)-1, new_gid) != 0)
        priv_fail("setregid");
    // Passing -1 leaves the real uid alone, and the kernel then keeps the old effective uid as the
    // saved one, which permits the way back. Setting the real uid as well overwrites the saved
    // one.
    if (new_uid != old_uid &&
        setreuid(permanent ? new_uid : (uid_t)-1, new_uid) != 0)
        priv_fail("setreuid");
    if (permanent) {
        // The old ids must be out of reach. A process that stays root can always
        // take any group back, so the group check only holds for a non-root user.
        if (new_gid != old_gid && new_uid != 0 && (setegid(old_gid) == 0 || getegid() != new_gid))
            priv_fail("drop gid");
        // The proof is an attempt to take the old uid back: it has to fail, and success ends the
        // process.
        if (new_uid != old_uid && (seteuid(old_uid) == 0 || geteuid() != new_uid))
            priv_fail("drop uid");
    } else {
        if (new_gid != old_gid && getegid() != new_gid) priv_fail("drop gid");
        if (new_uid != old_uid && geteuid() != new_uid) priv_fail("drop uid");
    }
}

// Works in the reverse order of the drop: the uid comes first, since regaining the gid and the
// group list may need the privilege it brings. Without a saved identity nothing changes.
void os_priv_restore(void) {
    if (g_saved_uid >= 0 && geteuid() != (uid_t)g_saved_uid) {
        if (seteuid((uid_t)g_saved_uid) != 0 || geteuid() != (uid_t)g_saved_uid)
            priv_fail("restore uid");
    }
    if (g_saved_gid >= 0 && getegid() != (gid_t)g_saved_gid) {
        if (setegid((gid_t)g_saved_gid) != 0 || getegid() != (gid_t)g_saved_gid)
            priv_fail("restore gid");
    }
    if (g_saved_uid == 0 && g_saved_ngroups >= 0 &&
        setgroups((size_t)g_saved_ngroups, g_saved_groups) != 0)
        priv_fail("restore groups");
}

/* ---- daemon ---- */

int os_daemonize(void) {
    // Only the last descendant returns 0. The fork copies just the calling thread, so other
    // threads do not survive this call.
    pid_t pid = fork();
    if (pid < 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "can't fork\n");
        return -1;
    }
    if (pid > 0) exit(0);
    // The first child is not a process group leader, which setsid requires; it becomes the leader
    // of a new session without a controlling terminal.
    setsid();
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    // The session leader exits below, which can send SIGHUP to its group. The ignored state is set
    // before the second fork so that the grandchild inherits it.
    if (sigaction(SIGHUP, &sa, nullptr) < 0)
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "can't ignore SIGHUP\n");
    // The second child is no session leader, so opening a terminal later cannot make it the
    // controlling one.
    pid = fork();
    if (pid < 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "can't fork\n");
        return -1;
    }
    if (pid > 0) exit(0);
    // Files created from here on get exactly the mode given at creation, with no bits masked out.
    umask(0);
    close(0);
    close(1);
    close(2);
    // A new descriptor takes the lowest free number, so after the three closes this open becomes 0
    // and the two dup calls fill 1 and 2. Later files then cannot land on a standard stream.
    if (open("/dev/null", O_RDWR) < 0) LOG_DBG(TAG, "open /dev/null fail\n");
    if (dup(0) < 0) LOG_DBG(TAG, "dup(0)fail\n");
    if (dup(0) < 0) LOG_DBG(TAG, "dup(0)fail\n");
    return 0;
}
