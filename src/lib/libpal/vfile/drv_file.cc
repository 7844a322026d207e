// The built-in stream drivers: host files (over file objects; replaceable by the
// program), system-library temporary files, in-memory texts, a command's output and
// raw descriptors.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "libpal/libpal.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_proc.h"
#include "libpal/vfile/qvfile_imp.h"

// Share bits and the type-query bit mean nothing to the host drivers.
#define QVO_LAYER_BITS (QVO_SHARE_READ | QVO_SHARE_WRITE | QVO_SHARE_DELETE | QVO_TYPE_QUERY)

/* ---- host files ---- */

static void *file_open(void *, const char *name, uint32_t oflags) {
    if (!name) return nullptr;
    return os_file_open(name, oflags & ~(uint32_t)QVO_LAYER_BITS);
}

// os_file_close and os_file_fsync report success as 1, while the driver functions here use 0 and
// -1, hence the translation.
static int file_close(void *h) { return os_file_close((os_file *)h) == 1 ? 0 : -1; }

static int64_t file_seek(void *h, int64_t off, int whence) {
    return os_file_seek((os_file *)h, off, whence);
}

// A call interrupted by a signal is repeated, so the stream layer does not take it for a read
// error. errno is looked at only after a negative result, because a successful call may leave an
// old value in it.
static int64_t file_read(void *h, void *buf, uint64_t n) {
    for (;;) {
        int64_t r = os_file_read((os_file *)h, buf, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}

static int64_t file_write(void *h, const void *buf, uint64_t n) {
    for (;;) {
        int64_t r = os_file_write((os_file *)h, buf, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}

static int file_flush(void *h) { return os_file_fsync((os_file *)h) == 1 ? 0 : -1; }

static qvfile_drv g_drv_file;
static int g_drv_file_ready;

void drv_file_init_ops(void) {
    g_drv_file = {nullptr,   nullptr,   file_open,  file_close, file_seek,
                  file_read, file_write, file_flush, nullptr};
    g_drv_file_ready = 1;
}

// The table is filled on first use. drv_file_set_ops also sets the ready flag, so a driver
// installed before the first call here is not overwritten by the defaults.
qvfile_drv *drv_file_get_ops(void) {
    if (!g_drv_file_ready) drv_file_init_ops();
    return &g_drv_file;
}

// Resets the table to the host functions, then copies six functions and ctx from drv; a null drv
// thus restores the built-in driver. The shared table is changed in place, so pointers obtained
// earlier from drv_file_get_ops see the new functions. The result is drv itself, not the table in
// use.
qvfile_drv *drv_file_set_ops(qvfile_drv *drv) {
    drv_file_init_ops();
    if (!drv) return &g_drv_file;
    g_drv_file.open = drv->open;
    g_drv_file.close = drv->close;
    g_drv_file.seek = drv->seek;
    g_drv_file.read = drv->read;
    g_drv_file.write = drv->write;
    g_drv_file.flush = drv->flush;
    g_drv_file.ctx = drv->ctx;
    return drv;
}

/* ---- system-library temporary files ---- */

static void *cfile_open(void *, const char *, uint32_t) { return tmpfile(); }
static int cfile_close(void *h) { return fclose((FILE *)h) == 0 ? 0 : -1; }

// fseeko only tells success from failure, so the new offset that a driver seek returns has to be
// asked for separately.
static int64_t cfile_seek(void *h, int64_t off, int whence) {
    if (fseeko((FILE *)h, off, whence) != 0) return -1;
    return ftello((FILE *)h);
}

// Bytes that arrived before an error are still returned as a short count; -1 is given only when
// nothing was read and the error flag is set. A plain 0 is end of file.
static int64_t cfile_read(void *h, void *buf, uint64_t n) {
    size_t r = fread(buf, 1, n, (FILE *)h);
    if (r == 0 && ferror((FILE *)h)) return -1;
    return (int64_t)r;
}

static int64_t cfile_write(void *h, const void *buf, uint64_t n) {
    size_t r = fwrite(buf, 1, n, (FILE *)h);
    // A request for zero bytes also makes fwrite return 0, and the test of n keeps that from
    // counting as an error.
    if (r == 0 && n) return -1;
    return (int64_t)r;
}

static int cfile_flush(void *h) { return fflush((FILE *)h) == 0 ? 0 : -1; }

static qvfile_drv g_drv_cfile = {nullptr,    nullptr,     cfile_open,  cfile_close, cfile_seek,
                                 cfile_read, cfile_write, cfile_flush, nullptr};

qvfile_drv *drv_cfile_get_ops(void) { return &g_drv_cfile; }

/* ---- in-memory texts ---- */

struct qv_text {
    const char *text;  // the caller's text, or the command output owned by the record
    int64_t pos;
    uint64_t len;
};

// The position is not clamped: with len 10, SEEK_END and -3 give 7, but -12 gives -2. text_read
// copes by returning 0 for positions outside the text. An unknown whence leaves the position alone
// and returns it.
static int64_t text_seek(qv_text *t, int64_t off, int whence) {
    if (whence == SEEK_SET) t->pos = off;
    else if (whence == SEEK_CUR) t->pos += off;
    else if (whence == SEEK_END) t->pos = (int64_t)t->len + off;
    return t->pos;
}

static int64_t text_read(qv_text *t, void *buf, uint64_t n) {
    // The negative case is tested first; the cast to unsigned would otherwise turn it into a huge
    // offset.
    if (t->pos < 0 || (uint64_t)t->pos >= t->len) return 0;
    uint64_t k = t->len - (uint64_t)t->pos;
    // With len 10, pos 7 and n 5, three bytes are copied and pos becomes 10; the next read returns
    // 0.
    if (k > n) k = n;
    memcpy(buf, t->text + t->pos, k);
    t->pos += (int64_t)k;
    return (int64_t)k;
}

// The text is borrowed, not copied, so it must stay valid until the stream is closed. Its length
// is measured once here, and text appended later is not seen.
static void *str_open(void *, const char *text, uint32_t) {
    if (!text) return nullptr;
    qv_text *t = (qv_text *)pl_zalloc(sizeof *t);
    if (!t) return nullptr;
    t->text = text;
    t->len = strlen(text);
    return t;
}

static int str_close(void *h) {
    pl_free(h);
    return 0;
}

static int64_t str_seek(void *h, int64_t off, int whence) {
    return text_seek((qv_text *)h, off, whence);
}
static int64_t str_read(void *h, void *buf, uint64_t n) { return text_read((qv_text *)h, buf, n); }

// The null write slot makes these streams read-only: qvfile_drv_write marks the stream with
// QVF_ERR and returns -1.
static qvfile_drv g_drv_str = {nullptr,  nullptr, str_open, str_close, str_seek,
                               str_read, nullptr, nullptr,  nullptr};

qvfile_drv *drv_str_get_ops(void) { return &g_drv_str; }

/* ---- command output ---- */

// "r": the command's whole output is captured at open (standard output, or standard
// error when the output is empty). "w": the stream's writes feed the command's
// standard input; its standard error is passed on to descriptor 2.
struct qv_cmd {
    qv_text t;
    // Separate from t.text, which may point to a literal "" that must not be freed; popen_close
    // frees only this pointer.
    char *owned;
    os_popen_handle *proc;
    int writing;
};

static void *popen_open(void *, const char *cmd, uint32_t oflags) {
    if (!cmd) return nullptr;
    // The access bits must be exactly read or exactly write; a request for both is refused with
    // EINVAL, since a command stream runs in one direction.
    uint32_t acc = oflags & OS_PF_ACCESS_MASK;
    int writing;
    if (acc == OS_PF_READ) writing = 0;
    else if (acc == OS_PF_WRITE) writing = 1;
    else {
        errno = EINVAL;
        return nullptr;
    }
    qv_cmd *c = (qv_cmd *)pl_zalloc(sizeof *c);
    if (!c) return nullptr;
    c->writing = writing;
    c->proc = os_popen(cmd, writing ? "w" : "r");
    if (!c->proc) {
        pl_free(c);
        return nullptr;
    }
    if (!writing) {
        char *out = nullptr, *err = nullptr;
        uint64_t olen = 0, elen = 0;
        if (os_popen_read_both(c->proc, &out, &olen, &err, &elen) != 0) {
            // Output that could not be held whole is an error, never a cut text.
            pl_free(out);
            pl_free(err);
            os_pclose(c->proc);
            pl_free(c);
            errno = ENOMEM;
            return nullptr;
        }
        // A single byte on standard output is enough for the captured standard error to be
        // dropped; the two are not mixed.
        if (olen) {
            pl_free(err);
            c->owned = out;
            c->t.len = olen;
        } else {
            pl_free(out);
            c->owned = err;
            c->t.len = err ? elen : 0;
        }
        c->t.text = c->owned ? c->owned : "";
    }
    return c;
}

// Waits on the command's input and its standard error together. If only the input were served, a
// command blocked on a full error pipe would stop reading, and both sides would wait for each
// other. The result is that of one write and may be less than n.
static int64_t popen_write(void *h, const void *buf, uint64_t n) {
    qv_cmd *c = (qv_cmd *)h;
    if (!c->writing || c->proc->fd < 0) return -1;
    for (;;) {
        struct pollfd pf[2] = {{c->proc->fd, POLLOUT, 0}, {c->proc->err_fd, POLLIN, 0}};
        int np = c->proc->err_fd >= 0 ? 2 : 1;
        if (poll(pf, (nfds_t)np, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A hang-up is handled by reading too: the read returns 0 at the end, err_fd is closed and
        // set to -1, and later rounds poll the input alone.
        if (np == 2 && (pf[1].revents & (POLLIN | POLLHUP))) {
            char block[4096];
            ssize_t r = read(c->proc->err_fd, block, sizeof block);
            if (r > 0) pl_write(2, block, (uint64_t)r);
            else if (r == 0 || errno != EINTR) {
                close(c->proc->err_fd);
                c->proc->err_fd = -1;
            }
        }
        // Error and hang-up also lead to the write, which then reports the failure through its
        // result; skipping them would make the loop spin, as poll would return at once each time.
        if (pf[0].revents & (POLLOUT | POLLERR | POLLHUP)) {
            ssize_t r = write(c->proc->fd, buf, n);
            if (r < 0 && errno == EINTR) continue;
            return r;
        }
    }
}

// The order matters: closing the input lets a command that reads to the end finish, its standard
// error is drained so that it cannot block on it, and only then is it waited for.
static int popen_close(void *h) {
    qv_cmd *c = (qv_cmd *)h;
    os_popen_handle *p = c->proc;
    if (p->fd >= 0) close(p->fd);
    p->fd = -1;
    // The child sees end of input; pass on what it still writes to standard error.
    while (p->err_fd >= 0) {
        struct pollfd pf = {p->err_fd, POLLIN, 0};
        // The second is a limit on silence, not on the whole drain: each block that arrives starts
        // a new one. A time-out gives 0 and ends the loop.
        int pr = poll(&pf, 1, 1000);
        if (pr < 0 && errno == EINTR) continue;
        if (pr <= 0) break;
        char block[4096];
        ssize_t r = read(p->err_fd, block, sizeof block);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        pl_write(2, block, (uint64_t)r);
    }
    if (p->err_fd >= 0) close(p->err_fd);
    p->err_fd = -1;
    os_perrno_wait(p, 1000);
    // The wait status, so that a command killed by a signal is told from one that
    // exited with that number; -1 after a time-out (already logged), which the close
    // does not wait out again.
    int code = p->done && p->code >= 0 ? p->status : -1;
    if (!p->done) {
        p->done = 1;
        p->code = VERR_GENERAL_FAILURE;
    }
    os_pclose(p);
    pl_free(c->owned);
    pl_free(c);
    return code;
}

// Only captured output has a position to move; for a command being written to, seek and read both
// fail.
static int64_t popen_seek(void *h, int64_t off, int whence) {
    qv_cmd *c = (qv_cmd *)h;
    if (c->writing) return -1;
    return text_seek(&c->t, off, whence);
}

static int64_t popen_read(void *h, void *buf, uint64_t n) {
    qv_cmd *c = (qv_cmd *)h;
    if (c->writing) return -1;
    return text_read(&c->t, buf, n);
}

static qvfile_drv g_drv_popen = {nullptr,    nullptr,     popen_open, popen_close, popen_seek,
                                 popen_read, popen_write, nullptr,    nullptr};

qvfile_drv *drv_popen_get_ops(void) { return &g_drv_popen; }

/* ---- raw descriptors (handle: descriptor + 1, so that descriptor 0 is a handle) ---- */

static inline int fd_of(void *h) { return (int)((intptr_t)h - 1); }

static int fd_close(void *h) { return close(fd_of(h)) == 0 ? 0 : -1; }
// Pipes, sockets and the like cannot seek, so lseek gives -1 for them.
static int64_t fd_seek(void *h, int64_t off, int whence) { return lseek(fd_of(h), off, whence); }

static int64_t fd_read(void *h, void *buf, uint64_t n) {
    for (;;) {
        ssize_t r = read(fd_of(h), buf, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}

static int64_t fd_write(void *h, const void *buf, uint64_t n) {
    for (;;) {
        ssize_t r = write(fd_of(h), buf, n);
        if (r >= 0 || errno != EINTR) return r;
    }
}

// fsync also fails on descriptors that do not support syncing, such as pipes, so -1 here need not
// mean that data was lost.
static int fd_flush(void *h) { return fsync(fd_of(h)) == 0 ? 0 : -1; }

// There is no open function, because the descriptor already exists: whoever sets up the stream
// must supply descriptor + 1 as the handle. Closing the stream closes that descriptor.
static qvfile_drv g_drv_fd = {nullptr, nullptr,  nullptr,  fd_close, fd_seek,
                              fd_read, fd_write, fd_flush, nullptr};

qvfile_drv *drv_fd_get_ops(void) { return &g_drv_fd; }
