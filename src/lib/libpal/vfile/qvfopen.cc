// Opening streams: mode texts, names (host paths with URL decoration, VFS volumes and
// archive paths), driver ids, existing handles, reopening and unique temporary files.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "libpal/comm/os_clock.h"
#include "libpal/libpal.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_escape_uri.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_url.h"
#include "libpal/vfile/qvfile_imp.h"

// Returns -1 for a null mode, an unknown first letter or a share value outside the switch, and the
// outputs are written only on success. Either output pointer may be null when the caller needs
// just one set of flags.
int qvfmodeflags(const char *mode, int share, uint32_t *oflags, uint32_t *sflags) {
    if (!mode) return -1;
    uint32_t of, sf;
    switch (mode[0]) {
    case 'r': of = OS_PF_READ; sf = QVF_NOWR; break;
    case 'w': of = OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC; sf = QVF_NORD; break;
    case 'a': of = OS_PF_WRITE | OS_PF_CREATE | OS_PF_APPEND; sf = QVF_NORD | QVF_APP; break;
    default: return -1;
    }
    int bin = 0, plus = 0;
    // Parsing stops without an error at the first unknown or repeated letter, and at a "t" after a
    // "b". So "rb+" gives binary read and write, while "wbt+" stops at the "t" and stays
    // write-only.
    for (const char *p = mode + 1; *p; p++) {
        if (*p == 'b') {
            if (bin) break;
            bin = 1;
        } else if (*p == '+') {
            if (plus) break;
            plus = 1;
            // Only the access bits are replaced, so "w+" still creates and truncates, and "a+"
            // still appends.
            of = (of & ~(uint32_t)OS_PF_ACCESS_MASK) | OS_PF_RDWR;
            sf &= ~(uint32_t)(QVF_NORD | QVF_NOWR);
        } else if (*p == 't') {
            if (bin) break;
        } else {
            break;
        }
    }
    if (bin) sf |= QVF_BIN;
    switch (share) {
    case 16: break;
    case 32: of |= QVO_SHARE_READ | QVO_SHARE_DELETE; break;
    case 48: of |= QVO_SHARE_WRITE | QVO_SHARE_DELETE; break;
    case 64: of |= QVO_SHARE_READ | QVO_SHARE_WRITE | QVO_SHARE_DELETE; break;
    // Here the sharing depends on the parsed access: "r" lets others read, while "r+" and the
    // writing modes share nothing.
    case 128:
        if ((of & OS_PF_ACCESS_MASK) == OS_PF_READ) of |= QVO_SHARE_READ;
        break;
    default: return -1;
    }
    if (oflags) *oflags = of;
    if (sflags) *sflags = sf;
    return 0;
}

// A stream over an open handle; on failure the handle is closed (and a mount the stream
// would have owned is unmounted).
static qvfile_stream *make_stream(qvfile_drv *drv, void *handle, uint32_t sflags, void *mount) {
    qvfile_stream *f =
        qvfile_stream_new(drv, handle, sflags, 1, (uint64_t)qvfile_get_rw_bsize());
    if (!f) {
        if (drv->close) drv->close(handle);
        // A mount under QVF_VOL belongs to the volume rather than to this stream, so it stays
        // mounted.
        if (mount && !(sflags & QVF_VOL) && drv->umount) drv->umount(mount);
        return nullptr;
    }
    f->mount = mount;
    return f;
}

qvfile_stream *qvfopen_imp(const char *name, const char *mode, int share, qvfile_drv *drv) {
    qvfile_check_api(name, mode);
    uint32_t oflags, sflags;
    if (qvfmodeflags(mode, share, &oflags, &sflags) != 0) return nullptr;
    if (!name) return nullptr;
    // One block serves two uses: the first URL_BUF_SIZE bytes are the parser's working space, and
    // the decoded path follows them.
    char *ubuf = (char *)pl_malloc(URL_BUF_SIZE + PL_MAX_PATH);
    if (!ubuf) return nullptr;
    char *path = ubuf + URL_BUF_SIZE;
    path[0] = 0;
    str_url u;
    // A name too long to hold is refused: cut short it would name another file.
    int parsed = strlen(name) < URL_BUF_SIZE ? url_parser(&u, ubuf, name) : -1;
    if (parsed != 0 ? strlen(name) >= URL_BUF_SIZE : strlen(u.path) >= PL_MAX_PATH) {
        pl_free(ubuf);
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (parsed == 0) str_safecopy2(path, PL_MAX_PATH, u.path);
    // Memory blocks are mounted only by the program itself, never through a name.
    if (!strcasecmp(u.protocol, "mem")) {
        LOG_WARN(TAG, "mem url refused for stream names");
        pl_free(ubuf);
        return nullptr;
    }

    qvfile_drv *d = drv;
    void *handle = nullptr, *mount = nullptr;
    if (drv) {
        char *type = (char *)pl_malloc(URL_PART_SIZE * 3);
        if (type) {
            char *esc = type + URL_PART_SIZE;
            url_get_query(name, "type", "", type, URL_PART_SIZE);
            // The decoded path is handed to the driver without its query, so a "type" argument is
            // escaped again and appended. QVO_TYPE_QUERY is set only once the text really fits in
            // the path.
            if (type[0] && strchr(name, '?') && str_escape_url_args(type, esc, URL_PART_SIZE * 2) == 0 &&
                strcat_printf(path, PL_MAX_PATH, "?type=%s", esc) >= 0)
                oflags |= QVO_TYPE_QUERY;
            pl_free(type);
        }
        if (drv->open) handle = drv->open(drv->ctx, path, oflags);
    } else {
        int is_vol = 0;
        int r = qvfile_vfs_open(name, oflags, &d, &mount, &handle, &is_vol);
        // Zero means the VFS did not take the name, so the host file driver opens the decoded
        // path. With any other result, a handle left null makes the open fail below.
        if (r == 0) {
            d = drv_file_get_ops();
            if (d->open) handle = d->open(d->ctx, path, oflags);
        }
    }
    pl_free(ubuf);
    if (!handle) return nullptr;
    // This must be set before make_stream, which copies the flags into the stream and uses this
    // one to decide whether a failure unmounts.
    if (path_is_vol(name)) sflags |= QVF_VOL;
    qvfile_stream *f = make_stream(d, handle, sflags, mount);
    if (!f) return nullptr;
    if (qvfile_crypt_attach_url(f, name) != 0) {
        qvfclose(f);
        return nullptr;
    }
    return f;
}

qvfile_stream *qvfopen(const char *name, const char *mode) {
    return qvfopen_imp(name, mode, 48, nullptr);
}

qvfile_stream *qvfsopen(const char *name, const char *mode, int share) {
    return qvfopen_imp(name, mode, share, nullptr);
}

qvfile_stream *qvfopen_drv(const char *name, const char *mode, qvfile_drv *drv) {
    return qvfopen_imp(name, mode, 48, drv);
}

// The name goes to the driver as it stands, with no URL decoding, length check or VFS lookup. That
// lets qvfopen_str pass its text and qvpopen its command through the same parameter.
qvfile_stream *qvfopen_drv_id(int id, const char *name, const char *mode, int share) {
    qvfile_check_api(name, mode);
    uint32_t oflags, sflags;
    if (qvfmodeflags(mode, share, &oflags, &sflags) != 0) return nullptr;
    qvfile_drv *drv = qvfile_get_drv(id);
    if (!drv || !drv->open) return nullptr;
    void *handle = drv->open(drv->ctx, name ? name : "", oflags);
    if (!handle) return nullptr;
    return make_stream(drv, handle, sflags, nullptr);
}

qvfile_stream *qvfopen_str(const char *text) {
    return qvfopen_drv_id(QVFILE_DRV_STR, text, "r", 32);
}

qvfile_stream *qvtmpfile(void) { return qvfopen_drv_id(QVFILE_DRV_TMPFILE, "", "wb+", 48); }

qvfile_stream *qvpopen(const char *command, const char *mode) {
    return qvfopen_drv_id(QVFILE_DRV_POPEN, command, mode, 32);
}

qvfile_stream *qvfopen_handle(void *handle, int id, int close_handle, const char *mode) {
    qvfile_check_api(nullptr, mode);
    uint32_t sflags;
    qvfile_drv *drv = qvfile_get_drv(id);
    if (!handle || !drv || qvfmodeflags(mode, 32, nullptr, &sflags) != 0) return nullptr;
    qvfile_stream *f =
        qvfile_stream_new(drv, handle, sflags, close_handle, (uint64_t)qvfile_get_rw_bsize());
    if (!f && close_handle && drv->close) drv->close(handle);
    return f;
}

qvfile_stream *qvfdopen(int fd, const char *mode) {
    if (fd < 0) return nullptr;
    // Handles are stored as fd + 1 because a null handle counts as a failure: descriptor 0 becomes
    // handle 1.
    return qvfopen_handle((void *)((intptr_t)fd + 1), QVFILE_DRV_FD, 1, mode);
}

template <typename T> static void swap_val(T &a, T &b) {
    T t = a;
    a = b;
    b = t;
}

// The new file is opened as a second stream n, its contents are swapped into f, and closing n then
// disposes of the old handle. The caller's pointer stays valid on success; on every failure f is
// closed and must not be used again.
qvfile_stream *qvfreopen(const char *name, const char *mode, qvfile_stream *f) {
    // Pending output has to reach the old file before the open below, which may truncate that same
    // file.
    qvfflush(f);
    qvfile_stream *n = name ? qvfopen(name, mode) : nullptr;
    if (!n) {
        qvfclose(f);
        return nullptr;
    }
    QVLOCK(f);
    // Another thread may have written since the first flush. After the swap, those bytes would go
    // to the new handle.
    qvfflush_unlocked(f);
    // If the driver returned the same handle twice, n must give it up, or closing n would close
    // the handle f goes on using.
    if (f->handle == n->handle) n->handle = nullptr;
    else swap_val(f->handle, n->handle);
    swap_val(f->mount, n->mount);
    swap_val(f->reserved, n->reserved);
    // The driver, the flags (the volume flag goes with its mount) and the crypt context
    // follow their handle; the kept stream keeps its buffer, lock and close_handle.
    swap_val(f->drv, n->drv);
    swap_val(f->flags, n->flags);
    swap_val(f->crypt, n->crypt);
    // The old handle is now in n, so n takes over f's choice of whether closing the stream closes
    // it.
    n->close_handle = f->close_handle;
    f->flags &= ~(uint32_t)(QVF_EOF | QVF_ERR);
    f->rpos = f->rend = f->wbase = f->wpos = f->wend = nullptr;
    // Membership is rebuilt from the new flags: a stream reopened from "w" to "r" has to leave the
    // write list.
    qvfile_write_list_del(f);
    int list_ok = (f->flags & QVF_NOWR) ? 0 : qvfile_write_list_add(f);
    QVUNLOCK(f);
    qvfclose(n);
    if (list_ok != 0) {
        qvfclose(f);
        return nullptr;
    }
    return f;
}

qvfile_stream *qvmkstemp(char *tmpl) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static uint64_t seed;
    if (!tmpl) return nullptr;
    uint64_t len = strlen(tmpl);
    if (len < 6 || memcmp(tmpl + len - 6, "XXXXXX", 6) != 0) return nullptr;
    char *x = tmpl + len - 6;
    // The seed is static and keeps growing, so later calls start from a different value.
    seed += os_get_mono_us() ^ os_sys_gettid();
    for (int tries = 0; tries < 238328; tries++) {
        uint64_t v = seed;
        // The seed is written in base 62, lowest digit first: 63 gives "bbaaaa".
        for (int i = 0; i < 6; i++) {
            x[i] = digits[v % 62];
            v /= 62;
        }
        // O_EXCL makes the check and the creation one step, so an existing file is never opened.
        // The name found stays in tmpl for the caller.
        int fd = open(tmpl, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            qvfile_stream *f = qvfdopen(fd, "w");
            if (!f) unlink(tmpl);
            return f;
        }
        // Only a name already taken is worth another try; other errors end the search with errno
        // still set by open.
        if (errno != EEXIST) return nullptr;
        seed += 7777;
    }
    return nullptr;
}
