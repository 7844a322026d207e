// The stream layer's process-wide state: start and end, the write list, the standard
// streams, the driver id table, the buffer size for new streams, the VFS volumes and the
// resolution of volume and archive names.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "libpal/basic/vec.h"
#include "libpal/libpal.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_url.h"
#include "libpal/vfile/qvfile_imp.h"

// Holds the state that streams share: the three standard streams, the list of streams that may
// write, the driver rows and the mounted volumes. qvfile_init builds it once and qvfile_exit
// flushes, closes and frees it, while entry points such as qvfile_vfs_mount call
// qvfile_ensure_init for programs that skipped the set-up. New writable streams enter the write
// list, which qvfile_flush_all walks. qvfile_vfs_open resolves a name to a mounted volume, or
// mounts an archive for one stream, and answers 0 when the name should be opened as an ordinary
// one.
qvfile_stream *qv_stdin;
qvfile_stream *qv_stdout;
qvfile_stream *qv_stderr;

// Plain pointers to streams without QVF_NOWR, added by qvfile_stream_new and removed by
// qvfile_stream_free; the list does not own them.
static vec_ptr *g_write_fp_array;
// Opaque results of the driver's mount. The position in this list is the digit used in names such
// as "0:base/log.lua".
static vec_ptr *g_vfs_mount_array;
static qvfile_drv *g_vfs_drv;
// Read when a stream is made, so a change leaves existing buffers as they are.
static int64_t g_rw_bsize = QVFILE_DEF_BSIZE;
static int g_qvfile_inited;
// Stays set after qvfile_exit, so that a second qvfile_init does not register the handler twice.
static int g_atexit_set;

// Rows are found by their id, not by position: STR has id 1 but sits in row 2, TMPFILE has id 2
// but sits in row 1. The row with id -1 ends the scan.
static qvfile_drv_row g_qvfile_drv_table[6];
static int g_drv_table_ready;

/* ---- driver ids and buffer size ---- */

static void drv_table_fill(void) {
    g_qvfile_drv_table[0] = {QVFILE_DRV_FILE, drv_file_get_ops()};
    g_qvfile_drv_table[1] = {QVFILE_DRV_TMPFILE, drv_cfile_get_ops()};
    g_qvfile_drv_table[2] = {QVFILE_DRV_STR, drv_str_get_ops()};
    g_qvfile_drv_table[3] = {QVFILE_DRV_POPEN, drv_popen_get_ops()};
    g_qvfile_drv_table[4] = {QVFILE_DRV_FD, drv_fd_get_ops()};
    g_qvfile_drv_table[5] = {-1, nullptr};
    g_drv_table_ready = 1;
}

// Fills the table on first use, so a lookup also works before qvfile_init. An unknown id gives
// null.
qvfile_drv *qvfile_get_drv(int id) {
    if (!g_drv_table_ready) drv_table_fill();
    for (const qvfile_drv_row *r = g_qvfile_drv_table; r->id != -1; r++)
        if (r->id == id) return r->drv;
    return nullptr;
}

// Sizes below the default are logged but still accepted, and a negative one becomes 0, which makes
// new streams unbuffered: 4096 is stored as 4096, -5 as 0.
int qvfile_set_rw_bsize(int64_t bytes) {
    if (bytes < QVFILE_DEF_BSIZE) LOG_WARN(TAG, "bs=%d error: may too small", (int)bytes);
    g_rw_bsize = bytes < 0 ? 0 : bytes;
    return 0;
}

int64_t qvfile_get_rw_bsize(void) { return g_rw_bsize; }

/* ---- write list ---- */

int qvfile_write_list_add(qvfile_stream *f) {
    // Created on demand, because a stream may be made before qvfile_init, which keeps a list it
    // finds.
    if (!g_write_fp_array) g_write_fp_array = vec_ptr_new(8);
    if (!g_write_fp_array) return -1;
    return vec_ptr_push_back(g_write_fp_array, f);
}

// The list may already be gone when a stream is closed after qvfile_exit, hence the test.
void qvfile_write_list_del(qvfile_stream *f) {
    if (g_write_fp_array) vec_ptr_remove(g_write_fp_array, f);
}

// Flushes through the unlocked form under the stream's own lock. Failures are not returned here:
// QVF_WERR stays set, so that the stream's next own flush or close can report them.
void qvfile_flush_all(int try_only) {
    if (!g_write_fp_array) return;
    for (uint64_t i = 0; i < g_write_fp_array->count; i++) {
        qvfile_stream *f = (qvfile_stream *)g_write_fp_array->data[i];
        if (!f || f->magic != VFILE_MAGIC) continue;
        if (try_only) {
            // At process exit another thread may hold a lock for ever: skip that stream.
            if (!mutex_trylock(&f->lock)) continue;
        } else {
            QVLOCK(f);
        }
        qvfflush_unlocked(f);
        QVUNLOCK(f);
    }
}

/* ---- standard streams ---- */

void qvfile_std_forget(qvfile_stream *f) {
    // Runs while a stream is being freed, so that no global keeps pointing at released memory and
    // make_missing_std can fill the slot again.
    if (qv_stdin == f) qv_stdin = nullptr;
    if (qv_stdout == f) qv_stdout = nullptr;
    if (qv_stderr == f) qv_stderr = nullptr;
}

// Index 0 is read-only, 1 and 2 are write-only. close_handle is 0, so qvfclose leaves the
// process's file object open.
static qvfile_stream *make_std(int index) {
    static const uint32_t sflags[3] = {QVF_NOWR, QVF_NORD, QVF_NORD};
    os_file *file = pl_std_file_get(index);
    if (!file) return nullptr;
    return qvfile_stream_new(drv_file_get_ops(), file, sflags[index], 0, (uint64_t)g_rw_bsize);
}

static void make_missing_std(void) {
    if (!qv_stdin) qv_stdin = make_std(0);
    if (!qv_stdout) qv_stdout = make_std(1);
    if (!qv_stderr) qv_stderr = make_std(2);
}

static void qvfile_atexit(void) {
    // After qvfile_exit the flag is 0 and the list is freed, so the handler does nothing.
    if (g_qvfile_inited) qvfile_flush_all(1);
}

int qvfile_init(void) {
    if (g_qvfile_inited) return 0;
    // Set before the work below, so that a nested qvfile_ensure_init returns at once instead of
    // starting over.
    g_qvfile_inited = 1;
    if (!g_write_fp_array) g_write_fp_array = vec_ptr_new(8);
    PL_ASSERT_FATAL(TAG, g_write_fp_array!=NULL);
    if (!g_vfs_mount_array) g_vfs_mount_array = vec_ptr_new(8);
    PL_ASSERT_FATAL(TAG, g_vfs_mount_array!=NULL);
    drv_table_fill();
    pl_std_file_init();
    make_missing_std();
    // Buffered standard output must reach its target even when the process ends
    // without the layer's own exit.
    if (!g_atexit_set) {
        g_atexit_set = 1;
        atexit(qvfile_atexit);
    }
    return 0;
}

int qvfile_is_init(void) { return g_qvfile_inited; }

// Late set-up for callers that come before pl_init. qvfile_init runs directly when pl_init has
// left the layer unset.
int qvfile_ensure_init(void) {
    if (g_qvfile_inited) return 0;
    LOG_WARN(TAG, "pl_init must call..");
    pl_init();
    if (!g_qvfile_inited) qvfile_init();
    return 0;
}

qvfile_drv *qvfile_check_api(const char *name, const char *mode) {
    (void)name;
    (void)mode;
    qvfile_ensure_init();
    return drv_file_get_ops();
}

int qvfile_exit(void) {
    if (!g_qvfile_inited) return 0;
    // Needed before the closes below: qvfclose flushes just the streams that own their handle, and
    // the standard streams made here do not.
    qvfile_flush_all(0);
    // A copy of the pointers, since qvfclose ends in qvfile_std_forget, which clears the globals
    // during the loop.
    qvfile_stream *std[3] = {qv_stdin, qv_stdout, qv_stderr};
    for (qvfile_stream *s : std)
        if (s) qvfclose(s);
    qv_stdin = qv_stdout = qv_stderr = nullptr;
    vec_ptr_free(g_write_fp_array);
    g_write_fp_array = nullptr;
    vec_ptr_free(g_vfs_mount_array);
    g_vfs_mount_array = nullptr;
    g_qvfile_inited = 0;
    return 0;
}

void qvfile_init_std_env(void) {
    qvfile_ensure_init();
    // A standard stream closed earlier left a null global; it gets a new stream here, before the
    // asserts.
    make_missing_std();
    PL_ASSERT_FATAL(TAG, qv_stdin!=NULL);
    PL_ASSERT_FATAL(TAG, qv_stdout!=NULL);
    PL_ASSERT_FATAL(TAG, qv_stderr!=NULL);
    // Buffered input is dropped; the descriptor itself is not moved.
    QVLOCK(qv_stdin);
    qv_stdin->rpos = qv_stdin->rend = nullptr;
    // toread refuses further reads while this flag is set, so it has to go along with the old
    // input.
    qv_stdin->flags &= ~QVF_EOF;
    QVUNLOCK(qv_stdin);
}

uint8_t *qvfile_stdin_take_unread(uint64_t *n) {
    *n = 0;
    if (!qv_stdin) return nullptr;
    QVLOCK(qv_stdin);
    uint8_t *copy = nullptr;
    if (qv_stdin->rpos && qv_stdin->rpos < qv_stdin->rend) {
        uint64_t k = (uint64_t)(qv_stdin->rend - qv_stdin->rpos);
        copy = (uint8_t *)pl_malloc(k);
        if (copy) {
            memcpy(copy, qv_stdin->rpos, k);
            *n = k;
        }
    }
    // With both pointers null the next read goes to the driver, which may by then be another file.
    qv_stdin->rpos = qv_stdin->rend = nullptr;
    QVUNLOCK(qv_stdin);
    return copy;
}

void qvfile_stdin_put_unread(uint8_t *bytes, uint64_t n) {
    if (bytes && n && qv_stdin) {
        QVLOCK(qv_stdin);
        // The active buffer is preferred. On an unbuffered stream buf_size is 0, so the stream's
        // own buffer takes the bytes when they fit there.
        uint8_t *dst = n <= qv_stdin->buf_size ? qv_stdin->buf
                       : n <= qv_stdin->own_size ? qv_stdin->own_buf
                                                 : nullptr;
        if (dst) {
            memcpy(dst, bytes, n);
            qv_stdin->rpos = dst;
            qv_stdin->rend = dst + n;
            qv_stdin->flags &= ~QVF_EOF;
        }
        QVUNLOCK(qv_stdin);
    }
    pl_free(bytes);
}

// The old file object is neither closed nor returned; the caller stays responsible for it. An
// empty slot is left alone and still gives 0.
int qvfile_set_std_handle(int index, os_file *file) {
    if (index < 0 || index > 2) return -1;
    qvfile_stream *s = index == 0 ? qv_stdin : index == 1 ? qv_stdout : qv_stderr;
    if (!s) return 0;
    QVLOCK(s);
    // Pending output belongs to the old target, and so does unread input.
    qvfflush_unlocked(s);
    s->rpos = s->rend = nullptr;
    s->handle = file;
    QVUNLOCK(s);
    return 0;
}

/* ---- VFS volumes ---- */

void qvfile_vfs_set_drv(qvfile_drv *drv) {
    // mount and umount are called without a null test later on, so they are required here; open is
    // tested where it is used.
    PL_ASSERT_FATAL(TAG, drv != NULL);
    PL_ASSERT_FATAL(TAG, drv->mount != NULL);
    PL_ASSERT_FATAL(TAG, drv->umount != NULL);
    g_vfs_drv = drv;
}

qvfile_drv *qvfile_vfs_get_drv(void) { return g_vfs_drv; }

// Gives 0 while no list exists, which lets qvfile_vfs_open refuse a volume index without touching
// a null list.
int qvfile_vfs_count(void) { return g_vfs_mount_array ? (int)g_vfs_mount_array->count : 0; }

int qvfile_vfs_mount(const char *url, char *out_index) {
    qvfile_ensure_init();
    char *hidden = (char *)pl_malloc(URL_BUF_SIZE);
    verr_info *err = (verr_info *)pl_zalloc(sizeof(verr_info));
    int rc = -1;
    if (!hidden || !err || !url) goto done;
    // Log lines use this form of the URL, not the caller's text.
    url_safe_hide_fmt(url, hidden);
    if (!g_vfs_drv) {
        LOG_ERR(TAG, "mount [%s] error: %s", hidden, "no vfs driver set");
        goto done;
    }
    {
        // The inner block keeps vol out of scope at the label; C++ does not allow a goto to jump
        // past its initialization.
        void *vol = g_vfs_drv->mount(url, err);
        if (!vol) {
            LOG_ERR(TAG, "mount [%s] error: %s", hidden, verr_get_str(err));
            goto done;
        }
        if (vec_ptr_push_back(g_vfs_mount_array, vol) != 0) {
            // A volume that is not in the list could not be reached by index again, so it is given
            // back at once.
            g_vfs_drv->umount(vol);
            goto done;
        }
        // The new volume is last, so its index is count - 1: the first mount writes "0". out_index
        // must offer PL_MAX_PATH bytes.
        if (out_index)
            snprintf(out_index, PL_MAX_PATH, "%d", (int)g_vfs_mount_array->count - 1);
        rc = 0;
    }
done:
    pl_free(hidden);
    pl_free(err);
    return rc;
}

int qvfile_vfs_umount(const char *index_text) {
    if (!index_text || !g_vfs_mount_array) return -1;
    char *end;
    long idx = strtol(index_text, &end, 10);
    // Parsing stops at the first non-digit, so "0:" selects volume 0, while "abc" has no digits
    // and fails, as do negative and too large values.
    if (end == index_text || idx < 0 || (uint64_t)idx >= g_vfs_mount_array->count) return -1;
    void *vol = g_vfs_mount_array->data[idx];
    vec_ptr_erase(g_vfs_mount_array, idx);
    if (vol && g_vfs_drv) g_vfs_drv->umount(vol);
    return 0;
}

void qvfile_vfs_umount_all(void) {
    if (!g_vfs_mount_array) return;
    for (uint64_t i = 0; i < g_vfs_mount_array->count; i++) {
        void *vol = g_vfs_mount_array->data[i];
        if (vol && g_vfs_drv) g_vfs_drv->umount(vol);
    }
    // The list is emptied, so that the next mount is volume 0 again.
    vec_ptr_clear(g_vfs_mount_array);
}

// The first ".zip" / ".7z" (any case) directly followed by "/" marks an archive, unless
// the text up to it names a real directory (a directory may end in ".zip"); returns
// the length of the archive part (extension included), or 0.
static uint64_t archive_split(const char *path) {
    static const char *const exts[2] = {".zip", ".7z"};
    for (const char *ext : exts) {
        uint64_t n = strlen(ext);
        // The search resumes one character further when a match is not followed by a separator: in
        // "a.zip.zip/x" the match at 1 is passed over and the one at 5 gives length 9.
        for (const char *p = strcasestr(path, ext); p; p = strcasestr(p + 1, ext)) {
            if (p[n] != '/' && p[n] != '\\') continue;
            uint64_t len = (uint64_t)(p - path) + n;
            char part[PL_MAX_PATH];
            // Too long for the directory test, so the text counts as an archive without it.
            if (len >= sizeof part) return len;
            memcpy(part, path, len);
            part[len] = 0;
            if (os_is_dir(part) == 1) continue;
            return len;
        }
    }
    return 0;
}

int qvfile_vfs_open(const char *name, uint32_t oflags, qvfile_drv **drv, void **mount,
                    void **handle, int *is_vol) {
    *drv = nullptr;
    *mount = nullptr;
    *handle = nullptr;
    *is_vol = 0;
    if (!name) return 0;
    // One block, two halves: the first backs the parsed URL parts, the second holds the mount URL
    // built for an archive.
    char *ubuf = (char *)pl_malloc(URL_BUF_SIZE * 2);
    if (!ubuf) return -1;
    char *murl = ubuf + URL_BUF_SIZE;
    str_url u;
    url_parser(&u, ubuf, name);
    int rc = 0;
    const char *path = u.path;
    if (!strcasecmp(u.protocol, "mem")) {
        rc = -1;  // memory blocks are mounted only by the program itself
    } else if (path_is_vol(path)) {
        // A single digit names the volume: "0:base/log.lua" gives index 0, and path + 2 hands
        // "base/log.lua" to the driver.
        int idx = path[0] - '0';
        int count = qvfile_vfs_count();
        void *vol = idx < count ? g_vfs_mount_array->data[idx] : nullptr;
        if (idx >= count) {
            LOG_ERR(TAG, "vol_idx=%d > max_vol_count=%d", idx, count);
            rc = -1;
        } else if (!g_vfs_drv || !vol || !g_vfs_drv->open) {
            rc = -1;
        } else {
            *handle = g_vfs_drv->open(vol, path + 2, oflags);
            if (*handle) {
                *drv = g_vfs_drv;
                *mount = vol;
                *is_vol = 1;
                rc = 1;
            } else {
                rc = -1;
            }
        }
    } else if (g_vfs_drv) {
        uint64_t alen = archive_split(path);
        if (alen) {
            // The name is now known to be a VFS name, so each failure below must end as -1 and not
            // as 0.
            rc = -1;
            // The archive is mounted with the name's query (its mount settings).
            str_safecopy2(murl, URL_BUF_SIZE, "");
            // Copies just the archive part: "a.zip/x.txt" with query "k=1" becomes "a.zip?k=1".
            strcat_printf2(murl, URL_BUF_SIZE, "%.*s", (int)alen, path);
            if (u.query[0]) strcat_printf2(murl, URL_BUF_SIZE, "?%s", u.query);
            verr_info *err = (verr_info *)pl_zalloc(sizeof(verr_info));
            void *vol = err ? g_vfs_drv->mount(murl, err) : nullptr;
            pl_free(err);
            if (vol) {
                // Skips the separator as well: for "a.zip/x.txt" alen is 5, so the driver gets
                // "x.txt".
                void *h = g_vfs_drv->open ? g_vfs_drv->open(vol, path + alen + 1, oflags) : nullptr;
                if (h) {
                    *drv = g_vfs_drv;
                    *mount = vol;
                    *handle = h;
                    // is_vol stays 0: this volume belongs to the one stream and is unmounted when
                    // that is closed.
                    rc = 1;
                } else {
                    // No stream will take over the volume, so it must be unmounted here.
                    g_vfs_drv->umount(vol);
                }
            }
        }
    }
    pl_free(ubuf);
    return rc;
}
