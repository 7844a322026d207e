// Processes, identity and resource limits.
#include "libpal/os/os_proc.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "liblog/liblog.h"

#define TAG "pal"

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
#include <string.h>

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
    if (is_read) {
        close(main_pipe[0]);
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
    for (int fd = 3; fd < 256; fd++) close(fd);
    if (shell) execl("/bin/sh", "sh", "-c", cmd, (char *)nullptr);
    else if (argv && argv[0]) execvp(argv[0], argv);
    _exit(errno);
}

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
        if (str_argv_split(cmd, nullptr, nullptr, &slots, &bytes) != 0 || slots < 2) {
            errno = EINVAL;
            return nullptr;
        }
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
    close(is_read ? main_pipe[1] : main_pipe[0]);
    close(err_pipe[1]);
    os_popen_handle *h = (os_popen_handle *)pl_zalloc(sizeof *h);
    if (h) h->cmd = pl_strdup(cmd);
    if (!h || !h->cmd) {
        if (h) pl_free(h);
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
os_popen_handle *os_popen_argv(const char *cmd, const char *mode) {
    return os_popen_imp(0, cmd, mode);
}

static char *fd_read_all(int fd) {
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

char *os_popen_read_out(os_popen_handle *h) { return h ? fd_read_all(h->fd) : nullptr; }
char *os_popen_read_err(os_popen_handle *h) { return h ? fd_read_all(h->err_fd) : nullptr; }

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
            idx[n++] = i;
        }
        int pr = poll(pf, (nfds_t)n, -1);
        if (pr < 0) {
            if (errno == EINTR) continue;
            rc = -1;
            break;
        }
        for (int k = 0; k < n; k++) {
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
    h->done = 1;
    h->code = os_waitpid_status_2_eno(h->pid, st, h->cmd);
    return h->code;
}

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
    close_fd(&h->fd);
    close_fd(&h->err_fd);
    os_perrno_wait(h, 1000);
    pl_free(h->cmd);
    pl_free(h);
    return 0;
}
