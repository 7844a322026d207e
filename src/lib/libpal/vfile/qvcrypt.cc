// The crypt hook: process-wide open/close/process functions through which every byte a
// stream reads or writes can be transformed at its file offset, and the stream layer's
// only way to its driver's read and write.
//
// No cipher is built in: the hooks stay null until an application sets them, and
// streams then carry no crypt context.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_url.h"
#include "libpal/vfile/qvfile_imp.h"

static qvfile_crypt_open_fn g_crypt_open;
static qvfile_crypt_close_fn g_crypt_close;
static qvfile_crypt_process_fn g_crypt_process;

#define CRYPT_BLOCK 65536

void qvfile_set_crypt_func(qvfile_crypt_open_fn _o, qvfile_crypt_close_fn _c,
                           qvfile_crypt_process_fn _d) {
    PL_ASSERT_FATAL(TAG, _o!=NULL);
    PL_ASSERT_FATAL(TAG, _c!=NULL);
    PL_ASSERT_FATAL(TAG, _d!=NULL);
    g_crypt_open = _o;
    g_crypt_close = _c;
    g_crypt_process = _d;
}

void qvfile_crypt_clear_func(void) {
    g_crypt_open = nullptr;
    g_crypt_close = nullptr;
    g_crypt_process = nullptr;
}

int qvfile_crypt_open(qvfile_stream *f, const char *alg, const char *key) {
    if (!g_crypt_open || !f) return -1;
    void *ctx = g_crypt_open(alg ? alg : "", key ? key : "");
    if (!ctx) return -1;
    if (f->crypt && g_crypt_close) g_crypt_close(f->crypt);
    f->crypt = ctx;
    return 0;
}

int qvfile_crypt_attach_url(qvfile_stream *f, const char *name) {
    if (!g_crypt_open) return 0;
    // Only a real query ("?" in the name) carries settings: a plain file name that
    // happens to contain "key=" must not turn its stream into a ciphered one.
    if (!name || !strchr(name, '?')) return 0;
    char *alg = (char *)pl_malloc(2 * URL_PART_SIZE);
    if (!alg) return -1;
    char *key = alg + URL_PART_SIZE;
    url_get_query(name, "alg", "", alg, URL_PART_SIZE);
    url_get_query(name, "key", "", key, URL_PART_SIZE);
    int r = 0;
    if (key[0]) r = qvfile_crypt_open(f, alg, key);
    // The key text must not stay behind in freed memory.
    memset(alg, 0, 2 * URL_PART_SIZE);
    pl_free(alg);
    return r;
}

int qvfile_crypt_close(qvfile_stream *f) {
    if (!f || !f->crypt || !g_crypt_close) return -1;
    g_crypt_close(f->crypt);
    f->crypt = nullptr;
    return 0;
}

int qvfile_crypt_process(qvfile_stream *f, int direction, void *buf, uint64_t len,
                         int64_t offset) {
    if (!f || !f->crypt || !g_crypt_process) return -1;
    if (len) g_crypt_process(f->crypt, direction, buf, len, offset);
    return 0;
}

// Crypt writes transform a private copy: the caller's memory is never changed, and a
// partial write is retried from the untransformed bytes at their own offset.
static int64_t crypt_write(qvfile_stream *f, const uint8_t *buf, uint64_t len) {
    int whence = (f->flags & QVF_APP) ? SEEK_END : SEEK_CUR;
    if (!f->drv->seek) return -1;
    int64_t off = f->drv->seek(f->handle, 0, whence);
    if (off < 0) return -1;
    uint64_t n = len < CRYPT_BLOCK ? len : CRYPT_BLOCK;
    uint8_t *tmp = (uint8_t *)pl_malloc(n);
    if (!tmp) return -1;
    uint64_t done = 0;
    while (done < len) {
        uint64_t k = len - done < n ? len - done : n;
        memcpy(tmp, buf + done, k);
        qvfile_crypt_process(f, 1, tmp, k, off + (int64_t)done);
        int64_t r = f->drv->write(f->handle, tmp, k);
        if (r <= 0) {
            pl_free(tmp);
            return done ? (int64_t)done : r;
        }
        done += (uint64_t)r;
        if ((uint64_t)r < k) break;
    }
    pl_free(tmp);
    return (int64_t)done;
}

int64_t qvfile_drv_write(qvfile_stream *f, const void *buf, uint64_t len) {
    if (!f->drv->write) {
        f->flags |= QVF_ERR;
        return -1;
    }
    if (f->crypt && len) return crypt_write(f, (const uint8_t *)buf, len);
    return f->drv->write(f->handle, buf, len);
}

int64_t qvfile_drv_read(qvfile_stream *f, void *buf, uint64_t len) {
    if (!f->drv->read) return -1;
    // A read of the terminal waits for its user: what was written for them goes out
    // first (a prompt written without a newline, say).
    if (f == qv_stdin) {
        qvfile_stream *outs[2] = {qv_stdout, qv_stderr};
        for (qvfile_stream *o : outs) {
            if (!o || o == f || o->wpos == o->wbase || !isatty(STDIN_FILENO)) continue;
            QVLOCK(o);
            qvfflush_unlocked(o);
            QVUNLOCK(o);
        }
    }
    if (!f->crypt) return f->drv->read(f->handle, buf, len);
    if (!f->drv->seek) return -1;
    int64_t off = f->drv->seek(f->handle, 0, SEEK_CUR);
    if (off < 0) return -1;
    int64_t r = f->drv->read(f->handle, buf, len);
    if (r > 0) qvfile_crypt_process(f, 0, buf, (uint64_t)r, off);
    return r;
}
