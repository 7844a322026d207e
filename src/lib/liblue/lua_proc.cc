// Commands for os.execute (through the shell) and os.execute2 (an argument vector
// through the PATH search, output captured). Both pipes of a captured child are
// drained together, so a child that fills one while the other is read cannot block.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libpal/libpal.h"
#include "libpal/os/os_proc.h"
#include "libpal/string/str_argv.h"
#include "libpal/string/str_safe.h"
#include "liblue/lua_imp.h"

int luabox_system_run(const char *cmd) {
    fflush(nullptr);
    return system(cmd);
}

// Reads what is ready on fd into sb; 0 at end of file, 1 for more, -1 on error.
static int lb_drain(int fd, sbuf *sb) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            if (sb && sbuf_append_n(sb, buf, (uint64_t)n) != 0) return -1;
            return 1;
        }
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        return (errno == EAGAIN) ? 1 : -1;
    }
}

static char *lb_take(sbuf *sb) {
    if (!sb) return nullptr;
    if (sb->len == 0) {
        sbuf_free(sb);
        return nullptr;
    }
    return sbuf_detach(sb);
}

int luabox_system2(const char *cmd, char **out, char **err) {
    if (out) *out = nullptr;
    if (err) *err = nullptr;
    int slots = 0, bytes = 0;
    if (str_argv_split(cmd, nullptr, nullptr, &slots, &bytes) != 0 || slots < 2) return -1;
    char **argv = (char **)pl_malloc((uint64_t)slots * sizeof(char *) + (uint64_t)bytes);
    if (!argv) return -1;
    str_argv_split(cmd, argv, (char *)(argv + slots), &slots, &bytes);

    int po[2], pe[2];
    if (pipe2(po, O_CLOEXEC) != 0) {
        pl_free(argv);
        return -1;
    }
    if (pipe2(pe, O_CLOEXEC) != 0) {
        close(po[0]);
        close(po[1]);
        pl_free(argv);
        return -1;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(po[0]);
        close(po[1]);
        close(pe[0]);
        close(pe[1]);
        pl_free(argv);
        return -1;
    }
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        dup2(po[1], 1);
        dup2(pe[1], 2);
        signal(SIGPIPE, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        execvp(argv[0], argv);
        _exit(errno ? (errno & 0xff) : 127);
    }
    close(po[1]);
    close(pe[1]);
    sbuf *so = sbuf_new();
    sbuf *se = sbuf_new();
    struct pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
    int open_n = 2;
    while (open_n > 0) {
        int r = poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int d = lb_drain(fds[i].fd, i == 0 ? so : se);
            if (d <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_n--;
            }
        }
    }
    for (int i = 0; i < 2; i++)
        if (fds[i].fd >= 0) close(fds[i].fd);
    int status = 0;
    int st;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    st = os_waitpid_status_2_eno(pid, status, argv[0]);
    pl_free(argv);
    char *o = lb_take(so);
    char *e = lb_take(se);
    if (out) *out = o;
    else pl_free(o);
    if (err) *err = e;
    else pl_free(e);
    return st;
}
