// Named-pipe channels over two FIFOs in /tmp.
#include "libpal/os/os_npipe.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libpal/libpal.h"
#include "liblog/liblog.h"

// Carries bytes between two processes over a pair of FIFOs, one per direction: the `_0` FIFO runs
// from client to server and the `_1` FIFO from server to client. The server first creates the
// files and opens them only in its wait step, while the client expects them to exist and opens
// them at once. Both sides open `_0` before `_1`; since a blocking FIFO open waits for its peer,
// opposite orders would leave each side waiting for the other.
#define TAG "pal"

static const char k_pipe_dir[] = "/tmp";

// A channel name must stay a single file name inside the directory.
static int npipe_name_ok(const char *name) {
    return name && *name && !strchr(name, '/') && !strstr(name, "..");
}

// Index 0 gives the client-to-server file and any other index the reverse one, so "abc" becomes
// /tmp/abc_0 or /tmp/abc_1. A path that does not fit gives null instead of a cut name, and the
// caller frees the result.
static char *npipe_path(const char *name, int index) {
    char buf[4096];
    int n = snprintf(buf, sizeof buf, index ? "%s/%s_1" : "%s/%s_0", k_pipe_dir, name);
    if (n < 0 || n >= (int)sizeof buf) return nullptr;
    return pl_strdup(buf);
}

// Opens a FIFO of this user. The directory is shared with other users, so the
// path must not be a link, another file type, or a FIFO someone else made.
static int npipe_open_fifo(const char *path, int mode) {
    struct stat st;
    int fd = -1;
    if (lstat(path, &st) != 0) {
        // errno from lstat
    } else if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
    } else if (!S_ISFIFO(st.st_mode)) {
        errno = EINVAL;
    } else if (st.st_uid != geteuid()) {
        errno = EPERM;
    } else {
        // Without O_NONBLOCK this open sleeps until the other end is opened too, and a signal may
        // interrupt that sleep, hence the retry.
        do {
            fd = open(path, mode | O_NOFOLLOW | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            struct stat fst;
            // The name may have been replaced between lstat and open, so type and owner are
            // checked again on the descriptor itself.
            if (fstat(fd, &fst) != 0 || !S_ISFIFO(fst.st_mode) || fst.st_uid != geteuid()) {
                close(fd);
                fd = -1;
                errno = EINVAL;
            }
        }
    }
    if (fd < 0) LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "open [%s] error: ", path);
    return fd;
}

os_name_pipe_srv *os_name_pipe_srv_open(const char *name) {
    if (!npipe_name_ok(name)) {
        errno = EINVAL;
        return nullptr;
    }
    os_name_pipe_srv *srv = (os_name_pipe_srv *)pl_zalloc(sizeof *srv);
    if (!srv) return nullptr;
    // Descriptor 0 is valid, so the zeroed fields must become -1 before any path reaches
    // os_name_pipe_srv_close, which would otherwise close standard input.
    srv->rfd = -1;
    srv->wfd = -1;
    srv->path0 = npipe_path(name, 0);
    srv->path1 = npipe_path(name, 1);
    if (!srv->path0 || !srv->path1) {
        os_name_pipe_srv_close(srv);
        return nullptr;
    }
    // An existing FIFO is reused; what is actually there is checked at the open.
    (void)mkfifo(srv->path0, 0666);
    (void)mkfifo(srv->path1, 0666);
    return srv;
}

int os_name_pipe_srv_wait_connect(os_name_pipe_srv *srv) {
    if (!srv) return -1;
    int rfd = npipe_open_fifo(srv->path0, O_RDONLY);
    if (rfd < 0) return -1;
    int wfd = npipe_open_fifo(srv->path1, O_WRONLY);
    if (wfd < 0) {
        close(rfd);
        return -1;
    }
    srv->rfd = rfd;
    srv->wfd = wfd;
    return 0;
}

// This may block: while no read end is held it runs the whole wait step, and the timeout has no
// effect on that.
int os_name_pipe_srv_is_connected(os_name_pipe_srv *srv, int timeout_ms) {
    (void)timeout_ms;
    if (!srv) return 0;
    if (srv->rfd < 0) os_name_pipe_srv_wait_connect(srv);
    return srv->rfd >= 0 && srv->wfd >= 0 ? 1 : 0;
}

static int npipe_read_fd(int fd, void *buf, int size) {
    if (fd < 0 || size < 0) {
        errno = EBADF;
        return -1;
    }
    ssize_t r;
    do {
        r = read(fd, buf, (size_t)size);
    } while (r < 0 && errno == EINTR);
    // For a nonzero size, 0 means that every writer has closed its end; a short count is normal.
    return (int)r;
}

// Writes everything: a pipe write of more than its buffer may be split.
static int npipe_write_fd(int fd, const void *data, int size) {
    if (fd < 0 || size < 0) {
        errno = EBADF;
        return -1;
    }
    const char *p = (const char *)data;
    int left = size;
    while (left > 0) {
        ssize_t w = write(fd, p, (size_t)left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += w;
        // With 100000 bytes and a first write of 65536, the loop goes on with the remaining 34464.
        left -= (int)w;
    }
    return size;
}

int os_name_pipe_srv_read(os_name_pipe_srv *srv, void *buf, int size, int timeout_ms) {
    (void)timeout_ms;
    if (!srv) return -1;
    return npipe_read_fd(srv->rfd, buf, size);
}

int os_name_pipe_srv_write(os_name_pipe_srv *srv, const void *data, int size) {
    if (!srv) return -1;
    return npipe_write_fd(srv->wfd, data, size);
}

int os_name_pipe_srv_disconnect(os_name_pipe_srv *srv) {
    (void)srv;
    return -1;
}

int os_name_pipe_srv_is_closed(os_name_pipe_srv *srv) {
    (void)srv;
    return 0;
}

// The FIFO files stay in the directory, where a later server open with the same name reuses them.
void os_name_pipe_srv_close(os_name_pipe_srv *srv) {
    if (!srv) return;
    if (srv->rfd >= 0) close(srv->rfd);
    if (srv->wfd >= 0) close(srv->wfd);
    pl_free(srv->path0);
    pl_free(srv->path1);
    pl_free(srv);
}

os_name_pipe_cli *os_name_pipe_cli_open(const char *name) {
    if (!npipe_name_ok(name)) {
        errno = EINVAL;
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "open [%s/%s_0] error: ", k_pipe_dir, name ? name : "");
        return nullptr;
    }
    char *path0 = npipe_path(name, 0);
    char *path1 = npipe_path(name, 1);
    os_name_pipe_cli *cli = (os_name_pipe_cli *)pl_zalloc(sizeof *cli);
    int wfd = -1, rfd = -1;
    if (path0 && path1 && cli) {
        wfd = npipe_open_fifo(path0, O_WRONLY);
        if (wfd >= 0) {
            rfd = npipe_open_fifo(path1, O_RDONLY);
            if (rfd < 0) {
                close(wfd);
                // Resetting wfd lets the single test below cover every failure, whether of
                // allocation, path or either open.
                wfd = -1;
            }
        }
    }
    pl_free(path0);
    pl_free(path1);
    if (wfd < 0) {
        pl_free(cli);
        return nullptr;
    }
    cli->wfd = wfd;
    cli->rfd = rfd;
    return cli;
}

int os_name_pipe_cli_read(os_name_pipe_cli *cli, void *buf, int size, int timeout_ms) {
    (void)timeout_ms;
    if (!cli) return -1;
    return npipe_read_fd(cli->rfd, buf, size);
}

int os_name_pipe_cli_write(os_name_pipe_cli *cli, const void *data, int size) {
    if (!cli) return -1;
    return npipe_write_fd(cli->wfd, data, size);
}

void os_name_pipe_cli_close(os_name_pipe_cli *cli) {
    if (!cli) return;
    if (cli->wfd >= 0) close(cli->wfd);
    if (cli->rfd >= 0) close(cli->rfd);
    pl_free(cli);
}
