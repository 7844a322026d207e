// VFS driver "file": a host directory tree as a volume.
//
// Every path in the volume is joined below the volume's root directory and handled by
// the platform's file objects and file-system calls.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/os/os_misc.h"
#include "libpal/os/os_storage.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_url.h"
#include "libvfs/libvfs.h"

// Serves a directory tree of the host as a volume behind a table of driver entries. Mounting keeps
// the path of a URL as a root prefix; the open and opendir entries and a listed set of ioctl codes
// run their path through file_join, which puts it below that root, before the platform sees it.
// Handles point back to their mount, and failures go to the error record that the mount borrowed
// from its caller, so a mount has to outlive its handles. Platform calls signal success in
// differing ways, which the entries turn into 0, a value or a pointer, with -1 or null for
// failure.
#define TAG "vfs_loc"
#define SRC "src/lib/libvfs/file"

struct vfs_file_mnt {
    int32_t kind;           // 1
    char *root;             // ends with "/"
    verr_info *err;         // the volume's error record
    vfs_ctx *vol;
    int32_t read_timeout;   // milliseconds
    int32_t write_timeout;
};

struct vfs_file_fh {
    int32_t kind;           // 2
    // Owned by the handle from fh_new on and closed in vfs_file_close; mnt is only borrowed.
    os_file *f;
    vfs_file_mnt *mnt;
};

struct vfs_file_dh {
    int32_t kind;           // 3
    os_dir *d;
    vfs_file_mnt *mnt;
};

// Records the thread's errno in the volume's error record under the entry's name.
static void file_err(verr_info *err, const char *func, int eno) {
    // Code and text both come from eno, not from errno, so a caller may save errno, then free or
    // log, and still record the right cause.
    verr_set(err, SRC, __LINE__, func, os_verr_get(eno), "%s", os_errno_str(eno));
}

// Reads errno where it is expanded, so it has to follow the failing call directly, before anything
// that could change errno. The name recorded is that of the enclosing function.
#define FILE_ERR(mnt) file_err((mnt)->err, __func__, errno)

// root + path into out (PL_MAX_PATH bytes); -1 when it does not fit (ENAMETOOLONG) or
// when its ".." steps would leave the volume's root (EACCES). "." and ".." are
// resolved as text, so that no path of the volume names a file outside it.
static int file_join(const vfs_file_mnt *mnt, const char *path, char *out) {
    // A null path means the root itself, the same as an empty one.
    if (!path) path = "";
    char rel[PL_MAX_PATH];
    size_t n = 0;
    // Builds rel one name at a time. "a//b/../c/" goes "a", then "a/b", back to "a", then "a/c",
    // and the step after the loop makes it "a/c/".
    for (const char *p = path; *p;) {
        // Both separators split names, so a ".." written between backslashes is recognised too. A
        // host name that contains a backslash cannot be reached through the volume for the same
        // reason.
        size_t k = strcspn(p, "/\\");
        if (k == 2 && p[0] == '.' && p[1] == '.') {
            // Nothing is left to drop, so this step would climb above the root. It is refused, not
            // ignored: "a/../.." removes "a" first and fails on the second "..".
            if (n == 0) {
                errno = EACCES;
                return -1;
            }
            while (n > 0 && rel[n - 1] != '/') n--;
            if (n > 0) n--;  // the separator before the dropped name
        } else if (k && !(k == 1 && p[0] == '.')) {
            // Counts the separator, needed only after a first name, and the name itself. Using >=
            // instead of > keeps one byte free for the terminator written after the loop.
            if (n + (n ? 1 : 0) + k >= sizeof rel) {
                errno = ENAMETOOLONG;
                return -1;
            }
            if (n) rel[n++] = '/';
            memcpy(rel + n, p, k);
            n += k;
        }
        p += k;
        // Steps over a single separator. A run of them gives names of length 0, which neither
        // branch above acts on, so repeated separators collapse.
        if (*p) p++;
    }
    // A trailing separator is kept (a directory named as such).
    size_t plen = strlen(path);
    // Without room for it the trailing separator is dropped silently and the join still succeeds.
    // A path that resolves to the root leaves rel empty, as the root already ends with one.
    if (n && plen && (path[plen - 1] == '/' || path[plen - 1] == '\\') && n + 1 < sizeof rel) rel[n++] = '/';
    rel[n] = 0;
    if (path_build2(out, PL_MAX_PATH, mnt->root, rel) != 0) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

static int vfs_file_init(void) {
    LOG_VERB(TAG, "==>");
    return 0;
}

static int vfs_file_exit(void) { return 0; }

// Accepts a URL without looking at it; a bad one is found by vfs_file_mount.
static int vfs_file_probe(const char *url) {
    (void)url;
    return 0;
}

// Returns a mount that keeps err and ctx as borrowed pointers, or null with the reason in err. A
// URL without a path is refused, because there would be no root to join names to.
static void *vfs_file_mount(const char *url, uint32_t flags, verr_info *err, vfs_ctx *ctx) {
    (void)flags;
    char *buf = (char *)pl_malloc(URL_BUF_SIZE);
    if (!buf) {
        verr_set(err, SRC, __LINE__, "vfs_file_mount", VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    str_url u;
    if (url_parser(&u, buf, url) != 0 || !u.path[0]) {
        verr_set(err, SRC, __LINE__, "vfs_file_mount", VERR_INVALID_PARAMETER, "url [%s] invalid", url ? url : "");
        pl_free(buf);
        return nullptr;
    }
    char root[PL_MAX_PATH];
    // The limit is one below the array's size, a byte held back for the separator that may be
    // appended below. The copy has to come before buf, the parser's work area, is released.
    str_safecopy2(root, sizeof root - 1, u.path);
    pl_free(buf);
    path_normalize(root);
    // file_join puts relative names behind this prefix, so it has to end in a separator.
    if (!path_has_sep_tail(root)) str_safecat2(root, sizeof root, "/");
    vfs_file_mnt *m = (vfs_file_mnt *)pl_zalloc(sizeof *m);
    if (m) m->root = pl_strdup(root);
    // One check covers both allocations: either the mount itself is missing or its copy of the
    // root is.
    if (!m || !m->root) {
        pl_free(m);
        verr_set(err, SRC, __LINE__, "vfs_file_mount", VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    m->kind = 1;
    m->err = err;
    m->vol = ctx;
    // The URL gives seconds and the mount keeps milliseconds: without a query value the read
    // timeout becomes 15 * 1000 = 15000 and the write timeout 8000.
    m->read_timeout = url_get_query_int(url, "read_timeout", 15) * 1000;
    m->write_timeout = url_get_query_int(url, "write_timeout", 8) * 1000;
    char fl[64];
    url_get_query(url, "flags", "", fl, sizeof fl);  // read for compatibility, no effect
    LOG_DBG(TAG, "root_dir=[%s]\n", m->root);
    return m;
}

// Frees only what the mount owns, its root and itself. File and directory handles have to be
// closed before, since their error paths still go through the mount.
static int vfs_file_umount(void *mnt) {
    vfs_file_mnt *m = (vfs_file_mnt *)mnt;
    if (!m) return -1;
    pl_free(m->root);
    pl_free(m);
    return 0;
}

static int vfs_file_statfs(void *mnt, os_vol_info *out) {
    vfs_file_mnt *m = (vfs_file_mnt *)mnt;
    if (!m || !out) return -1;
    if (os_get_vol_info(m->root, out) != 0) {
        FILE_ERR(m);
        return -1;
    }
    return 0;
}

static int vfs_file_query(void *mnt, int64_t *out) {
    (void)mnt;
    if (out) *out = 0;
    return 0;
}

// Takes over f: when the handle cannot be allocated the file is closed here, so the open entries
// can return this result without any clean-up of their own.
static void *fh_new(vfs_file_mnt *m, os_file *f) {
    vfs_file_fh *fh = (vfs_file_fh *)pl_zalloc(sizeof *fh);
    if (!fh) {
        os_file_close(f);
        verr_set(m->err, SRC, __LINE__, "vfs_file_open", VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    fh->kind = 2;
    fh->f = f;
    fh->mnt = m;
    return fh;
}

// Joins the path, opens the file, applies the mount's timeouts and wraps the result. A path
// refused by file_join is reported through errno just like a failed open.
static void *vfs_file_open(void *mnt, const char *path, uint32_t pal_flags) {
    vfs_file_mnt *m = (vfs_file_mnt *)mnt;
    char full[PL_MAX_PATH];
    if (file_join(m, path, full) != 0) {
        FILE_ERR(m);
        return nullptr;
    }
    os_file *f = os_file_open(full, pal_flags);
    if (!f) {
        FILE_ERR(m);
        return nullptr;
    }
    // The second argument selects the direction: 1 for the read timeout, 0 for the write timeout.
    os_file_read_write_timeout(f, 1, m->read_timeout);
    os_file_read_write_timeout(f, 0, m->write_timeout);
    return fh_new(m, f);
}

// Takes Windows-style access, share, disposition and attribute values and hands them on unchanged;
// only the path is rewritten.
static void *vfs_file_wopen(void *mnt, const char *path, uint32_t access, uint32_t share,
                            void *reserved1, uint32_t disposition, uint32_t attributes,
                            void *reserved2) {
    vfs_file_mnt *m = (vfs_file_mnt *)mnt;
    char full[PL_MAX_PATH];
    if (file_join(m, path, full) != 0) {
        FILE_ERR(m);
        return nullptr;
    }
    os_file *f = os_file_open_win(full, access, share, reserved1, disposition, attributes, reserved2);
    if (!f) {
        FILE_ERR(m);
        return nullptr;
    }
    os_file_read_write_timeout(f, 1, m->read_timeout);
    return fh_new(m, f);
}

// The POSIX-style way in: flags and creation mode go to the platform layer as given.
static void *vfs_file_open2(void *mnt, const char *path, int portable_flags, int mode) {
    vfs_file_mnt *m = (vfs_file_mnt *)mnt;
    char full[PL_MAX_PATH];
    if (file_join(m, path, full) != 0) {
        FILE_ERR(m);
        return nullptr;
    }
    os_file *f = os_file_open_posix(full, portable_flags, mode);
    if (!f) {
        FILE_ERR(m);
        return nullptr;
    }
    return fh_new(m, f);
}

// The handle is gone after this call even when it returns -1, so a failed close must not be tried
// again.
static int vfs_file_close(void *h) {
    vfs_file_fh *fh = (vfs_file_fh *)h;
    int ok = os_file_close(fh->f);
    // errno and the mount are both picked up before the handle is freed: freeing may change errno,
    // and fh->mnt cannot be read afterwards.
    int eno = errno;
    vfs_file_mnt *m = fh->mnt;
    pl_free(fh);
    if (!ok) {
        file_err(m->err, "vfs_file_close", eno);
        return -1;
    }
    return 0;
}

// An offset of -1 stands for the file's current position; another value selects the positioned
// call. The count is returned as the platform gave it, so callers have to expect fewer bytes than
// they asked for.
static int64_t vfs_file_read(void *h, void *buf, uint64_t n, int64_t offset) {
    vfs_file_fh *fh = (vfs_file_fh *)h;
    int64_t r = offset == -1 ? os_file_read(fh->f, buf, n) : os_file_pread(fh->f, buf, n, offset);
    if (r < 0) {
        FILE_ERR(fh->mnt);
        return -1;
    }
    return r;
}

// Uses the same -1 convention as vfs_file_read. A short write is not continued here; the caller
// sees the count and has to go on from there.
static int64_t vfs_file_write(void *h, const void *buf, uint64_t n, int64_t offset) {
    vfs_file_fh *fh = (vfs_file_fh *)h;
    int64_t r = offset == -1 ? os_file_write(fh->f, buf, n) : os_file_pwrit(fh->f, buf, n, offset);
    if (r < 0) {
        FILE_ERR(fh->mnt);
        return -1;
    }
    return r;
}

static int vfs_file_fsync(void *h) {
    vfs_file_fh *fh = (vfs_file_fh *)h;
    // The platform's calls for sync, stat, truncate, times and lock return non-zero for success,
    // the reverse of the driver's 0 and -1.
    if (!os_file_fsync(fh->f)) {
        FILE_ERR(fh->mnt);
        return -1;
    }
    return 0;
}

static int64_t vfs_file_lseek(void *h, int64_t offset, int whence) {
    vfs_file_fh *fh = (vfs_file_fh *)h;
    int64_t r = os_file_seek(fh->f, offset, whence);
    if (r < 0) {
        FILE_ERR(fh->mnt);
        return -1;
    }
    return r;
}

static int vfs_file_fstat(void *h, os_stat_info *out) {
    vfs_file_fh *fh = (vfs_file_fh *)h;
    if (!os_file_stat(fh->f, out)) {
        FILE_ERR(fh->mnt);
        return -1;
    }
    return 0;
}

static int vfs_file_ftruncate(void *h, int64_t size) {
    vfs_file_fh *fh = (vfs_file_fh *)h;
    if (!os_file_ftruncate(fh->f, size)) {
        FILE_ERR(fh->mnt);
        return -1;
    }
    return 0;
}

// times is read without a check and must not be null. Unlike ioctl codes 56 and 57, which pass on
// two times, this one hands over ctime as well.
static int vfs_file_futime(void *h, const vfs_times *times) {
    vfs_file_fh *fh = (vfs_file_fh *)h;
    os_file_times t = {times->atime, times->mtime, times->ctime};
    if (!os_file_set_times(fh->f, &t)) {
        FILE_ERR(fh->mnt);
        return -1;
    }
    return 0;
}

static int vfs_file_flock(void *h, uint32_t type, int64_t offset, int64_t length) {
    vfs_file_fh *fh = (vfs_file_fh *)h;
    if (!os_file_lock(fh->f, type, offset, length)) {
        FILE_ERR(fh->mnt);
        return -1;
    }
    return 0;
}

// pattern may be null, as the log call below allows for; it is passed to the platform as it came.
static void *vfs_file_opendir(void *mnt, const char *path, const char *pattern) {
    vfs_file_mnt *m = (vfs_file_mnt *)mnt;
    char full[PL_MAX_PATH];
    if (file_join(m, path, full) != 0) {
        FILE_ERR(m);
        return nullptr;
    }
    os_dir *d = os_opendir2(full, pattern);
    if (!d) {
        // Saved first, because the logging may change errno before the error is recorded.
        int eno = errno;
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "os_opendir2 [%s] [%s] error: ", full,
                pattern ? pattern : "");
        file_err(m->err, "vfs_file_opendir", eno);
        return nullptr;
    }
    vfs_file_dh *dh = (vfs_file_dh *)pl_zalloc(sizeof *dh);
    if (!dh) {
        // No handle exists yet that could own the open directory, so it is closed here.
        os_closedir(d);
        verr_set(m->err, SRC, __LINE__, "vfs_file_opendir", VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    dh->kind = 3;
    dh->d = d;
    dh->mnt = m;
    return dh;
}

static os_dirent *vfs_file_readdir(void *h) {
    vfs_file_dh *dh = (vfs_file_dh *)h;
    // Cleared so that a null result can be told apart: errno still 0 means the end of the
    // directory, anything else is an error of this read and not one left from an earlier call.
    errno = 0;
    os_dirent *e = os_readdir(dh->d);
    if (!e) FILE_ERR(dh->mnt);  // the end of the directory records the errno state too
    return e;
}

static int vfs_file_seekdir(void *h, int64_t pos) {
    vfs_file_dh *dh = (vfs_file_dh *)h;
    // Here 0 is success, unlike the os_file calls above.
    if (os_seekdir(dh->d, pos) != 0) {
        FILE_ERR(dh->mnt);
        return -1;
    }
    return 0;
}

static int64_t vfs_file_telldir(void *h) { return os_telldir(((vfs_file_dh *)h)->d); }

// The platform's own close result is dropped; the handle is freed and the call reports success in
// any case.
static int vfs_file_closedir(void *h) {
    vfs_file_dh *dh = (vfs_file_dh *)h;
    os_closedir(dh->d);
    pl_free(dh);
    return 0;
}

/* ---- ioctl ---- */

// A path call's result: its own when not negative, else the error is recorded.
#define PATH_RET(m, expr)                                  \
    do {                                                   \
        int64_t r_ = (expr);                               \
        if (r_ < 0) file_err((m)->err, "vfs_file_ioctl", errno); \
        return (int)r_;                                    \
    } while (0)

// File-handle codes 100-103: 0, or -1 with the error recorded.
static int file_fh_ioctl(vfs_file_fh *fh, int code, void *arg) {
    // Stays 0 for an unknown code or a null arg, so both take the same failure path as a platform
    // call that failed.
    int ok = 0;
    switch (code) {
    case VFS_IOC_F100: {
        vfs_ioc_f100 *a = (vfs_ioc_f100 *)arg;
        ok = a && os_file_ioctl10(fh->f, a->data, a->value);
        break;
    }
    case VFS_IOC_FCHMOD: {
        vfs_ioc_fchmod *a = (vfs_ioc_fchmod *)arg;
        ok = a && os_file_chmod(fh->f, a->mode);
        break;
    }
    case VFS_IOC_FCHOWN: {
        vfs_ioc_fchown *a = (vfs_ioc_fchown *)arg;
        ok = a && os_file_chown(fh->f, a->uid, a->gid);
        break;
    }
    case VFS_IOC_FDELETE_ON_CLOSE:
        // arg points to a single byte that holds the flag, not to an int.
        ok = arg && os_file_set_delete_on_close(fh->f, *(uint8_t *)arg);
        break;
    default:
        break;
    }
    if (!ok) {
        // A null arg or unknown code sets no errno. As vfs_file_ioctl clears it beforehand, 0 here
        // means that no system call failed and the argument is to blame.
        if (!errno) errno = EINVAL;
        file_err(fh->mnt->err, "vfs_file_ioctl", errno);
        return -1;
    }
    return 0;
}

// What target must be depends on the code: a file handle for 100 to 103, the mount for the rest.
// Nothing checks this, so a wrong pairing reads the wrong struct. The result is -1 on failure;
// some codes return a length.
static int vfs_file_ioctl(void *target, int code, void *arg, int len) {
    if (!target) return -1;
    if (code >= 100 && code <= 103) {
        errno = 0;
        return file_fh_ioctl((vfs_file_fh *)target, code, arg);
    }
    vfs_file_mnt *m = (vfs_file_mnt *)target;
    char full[PL_MAX_PATH], full2[PL_MAX_PATH];
    const char *path = nullptr;
    int needs_path = 1;
    // Codes whose record starts with (or is) a path of the volume.
    switch (code) {
    case 3: case 7: case 44: case 45: case 30: case 33: case 34: case 35: case 36: case 37:
    case 42: case 43: case 46: case 47: case 50: case 51: case 52: case 53: case 54: case 55:
    case 56: case 57: case 70: case 71: case 72: case 73:
        // Reads the record's first member as the path without knowing the record's type. A record
        // for one of these codes therefore has to keep its path pointer first.
        path = arg ? *(const char *const *)arg : nullptr;
        break;
    case 31: case 32: case 40: case 41:
        path = (const char *)arg;
        break;
    default:
        // full stays unset for these codes, so their cases must not use it.
        needs_path = 0;
        break;
    }
    if (needs_path) {
        // Catches a null arg as well as a null path inside the record. The cases for listed codes
        // rely on this when they read arg without testing it.
        if (!path) {
            verr_set(m->err, SRC, __LINE__, "vfs_file_ioctl", VERR_INVALID_PARAMETER, "%s", verr2str(VERR_INVALID_PARAMETER));
            return -1;
        }
        // A link's target (code 37) is a text, not a path of the volume.
        if (file_join(m, path, full) != 0 && code != 37) PATH_RET(m, -1);
    }
    switch (code) {
    case 2:
        if (arg) *(int32_t *)arg = 0;
        return -1;
    case 3: {
        vfs_ioc_path_out *a = (vfs_ioc_path_out *)arg;
        struct statvfs sv;
        // Leaving the switch by break leads to the shared invalid-parameter record at the end of
        // the function.
        if (!a || !a->out) break;
        if (statvfs(full, &sv) != 0) PATH_RET(m, -1);
        vfs_statvfs_info *o = (vfs_statvfs_info *)a->out;
        o->bsize = sv.f_bsize;
        o->frsize = sv.f_frsize;
        o->blocks = sv.f_blocks;
        o->bfree = sv.f_bfree;
        o->bavail = sv.f_bavail;
        o->files = sv.f_files;
        o->ffree = sv.f_ffree;
        o->favail = sv.f_favail;
        o->fsid = sv.f_fsid;
        o->flags = sv.f_flag;
        o->namemax = sv.f_namemax;
        return 0;
    }
    case 4:
        // len is the size of the caller's buffer. A failure here returns -1 without an entry in
        // the error record.
        if (!arg || len <= 0) return -1;
        return getcwd((char *)arg, (size_t)len) ? 0 : -1;
    case 5:
        if (!arg) break;
        // arg goes to chdir as a host path, without file_join, and the change holds for the whole
        // process. PATH_RET returns, so cases that end in it need no break.
        PATH_RET(m, chdir((const char *)arg));
    case 6:
        if (arg) *(int32_t *)arg = 2;
        return 0;
    case 7: {
        vfs_ioc_path_out *a = (vfs_ioc_path_out *)arg;
        if (!a || !a->out) break;
        PATH_RET(m, os_get_vol_info(full, (os_vol_info *)a->out));
    }
    case 8:
        // The mask travels in len itself; arg is not used.
        os_umask((uint32_t)len);
        return 0;
    case 30: PATH_RET(m, access(full, (int)((vfs_ioc_path_mode *)arg)->mode));
    case 31: PATH_RET(m, os_file_create_empty(full));
    case 32: PATH_RET(m, os_mkdir(full));
    case 33: PATH_RET(m, os_mkdir_mode(full, ((vfs_ioc_path_mode *)arg)->mode));
    case 34: {
        vfs_ioc_mknod *a = (vfs_ioc_mknod *)arg;
        PATH_RET(m, os_mknod(full, a->mode, a->dev));
    }
    case 35: PATH_RET(m, os_mkfifo(full, ((vfs_ioc_path_mode *)arg)->mode));
    case 36: {
        vfs_ioc_two_paths *a = (vfs_ioc_two_paths *)arg;
        // The second name needs a join of its own, so that both ends of the link lie below the
        // root.
        if (!a->new_path || file_join(m, a->new_path, full2) != 0) PATH_RET(m, -1);
        PATH_RET(m, os_link(full, full2));
    }
    case 37: {
        // The target stays as given; the link is made inside the volume.
        vfs_ioc_two_paths *a = (vfs_ioc_two_paths *)arg;
        if (!a->new_path || file_join(m, a->new_path, full2) != 0) PATH_RET(m, -1);
        // Uses old_path and not full, which may be unset: a failed join of the target is let
        // through for this code.
        PATH_RET(m, os_symlink(a->old_path, full2));
    }
    case 40: PATH_RET(m, os_rmdir(full));
    case 41: PATH_RET(m, os_remove(full));
    case 42: {
        vfs_ioc_rename *a = (vfs_ioc_rename *)arg;
        if (!a->new_path || file_join(m, a->new_path, full2) != 0) PATH_RET(m, -1);
        PATH_RET(m, os_rename_ex(full, full2, a->overwrite));
    }
    case 43: {
        vfs_ioc_path_buf *a = (vfs_ioc_path_buf *)arg;
        if (!a->buf || a->size == 0) {
            errno = EINVAL;
            PATH_RET(m, -1);
        }
        // readlink writes no terminator, so one byte is held back for it. With size 8 and a target
        // of ten characters, 7 are read, buf[7] becomes 0 and 7 is returned: a long target is cut
        // without an error.
        ssize_t n = readlink(full, a->buf, a->size - 1);
        if (n < 0) PATH_RET(m, -1);
        a->buf[n] = 0;
        return (int)n;
    }
    case 44: PATH_RET(m, os_stat(full, (os_stat_info *)((vfs_ioc_path_out *)arg)->out));
    case 45: PATH_RET(m, os_lstat(full, (os_stat_info *)((vfs_ioc_path_out *)arg)->out));
    // Codes 46 and 47 make the same calls as 40 and 41, but take the path from a record instead of
    // from arg itself.
    case 46: PATH_RET(m, os_rmdir(full));
    case 47: PATH_RET(m, os_remove(full));
    // Does nothing to the file, yet a missing path or one that leaves the root has already failed
    // above.
    case 50: return 0;
    case 51: PATH_RET(m, os_truncate(full, ((vfs_ioc_path_value *)arg)->value));
    case 52: PATH_RET(m, os_chmod(full, ((vfs_ioc_path_mode *)arg)->mode));
    case 53: PATH_RET(m, os_lchmod(full, ((vfs_ioc_path_mode *)arg)->mode));
    case 54: {
        vfs_ioc_path_owner *a = (vfs_ioc_path_owner *)arg;
        PATH_RET(m, os_chown(full, a->uid, a->gid));
    }
    case 55: {
        vfs_ioc_path_owner *a = (vfs_ioc_path_owner *)arg;
        PATH_RET(m, os_lchown(full, a->uid, a->gid));
    }
    case 56:
    case 57: {
        vfs_ioc_path_times *a = (vfs_ioc_path_times *)arg;
        // Access time first, then modification time; the record's ctime is not handed on.
        os_timespec t[2] = {a->times.atime, a->times.mtime};
        PATH_RET(m, code == 56 ? os_utimens(full, t) : os_lutimens(full, t));
    }
    // Codes 58 to 60 are not in the path list above, so their paths reach the platform as given
    // and are not names within the volume.
    case 58: {
        vfs_ioc_stat_dirent *a = (vfs_ioc_stat_dirent *)arg;
        if (!a || !a->path || !a->out) break;
        PATH_RET(m, os_stat_dirent(a->path, a->flags, a->out));
    }
    case 59: {
        vfs_ioc_chdir_mt *a = (vfs_ioc_chdir_mt *)arg;
        if (!a || !a->cwd || !a->path) break;
        if (os_chdir_mt(a->cwd, a->reserved, a->path) == 0) return 0;
        // This cause gets its own error code and text instead of the general translation of errno.
        if (errno == ENOTDIR)
            verr_set(m->err, SRC, __LINE__, "vfs_file_ioctl", VERR_NOT_A_DIRECTORY, "%s", verr2str(VERR_NOT_A_DIRECTORY));
        else
            file_err(m->err, "vfs_file_ioctl", errno);
        return -1;
    }
    case 60: {
        vfs_ioc_realpath_mt *a = (vfs_ioc_realpath_mt *)arg;
        if (!a || !a->out || a->size == 0) break;
        // Non-zero is success here, and a failure is recorded as ENAMETOOLONG whatever errno says.
        if (realpath_mt(a->dir, a->path, a->out, a->size)) return 0;
        file_err(m->err, "vfs_file_ioctl", ENAMETOOLONG);
        return -1;
    }
    case 70: {
        vfs_ioc_xattr_get *a = (vfs_ioc_xattr_get *)arg;
        // A result that is not negative passes through PATH_RET to the caller unchanged, as for
        // the list call of code 73.
        PATH_RET(m, os_lgetxattr(full, a->name, a->buf, a->size));
    }
    case 71: {
        vfs_ioc_xattr_set *a = (vfs_ioc_xattr_set *)arg;
        PATH_RET(m, os_lsetxattr(full, a->name, a->value, a->size, a->flags));
    }
    case 72: PATH_RET(m, os_lremovexattr(full, ((vfs_ioc_xattr_name *)arg)->name));
    case 73: {
        vfs_ioc_path_buf *a = (vfs_ioc_path_buf *)arg;
        PATH_RET(m, os_llistxattr(full, a->buf, a->size));
    }
    default:
        verr_set(m->err, SRC, __LINE__, "vfs_file_ioctl", VERR_INVALID_PARAMETER, "%s", "");
        return -1;
    }
    // A record that is missing its required parts.
    verr_set(m->err, SRC, __LINE__, "vfs_file_ioctl", VERR_INVALID_PARAMETER, "%s", verr2str(VERR_INVALID_PARAMETER));
    return -1;
}

// Filled by position, so the order has to match the members of vfs_drv; an entry added or moved
// there has to be added or moved here.
static const vfs_drv g_vfs_file_drv = {
    VFS_DRV_FILE,
    "file",
    vfs_file_init,
    vfs_file_exit,
    vfs_file_probe,
    vfs_file_mount,
    vfs_file_umount,
    vfs_file_statfs,
    vfs_file_query,
    vfs_file_open,
    vfs_file_wopen,
    vfs_file_open2,
    vfs_file_close,
    vfs_file_read,
    vfs_file_write,
    vfs_file_fsync,
    vfs_file_lseek,
    vfs_file_fstat,
    vfs_file_ftruncate,
    vfs_file_futime,
    vfs_file_flock,
    vfs_file_opendir,
    vfs_file_readdir,
    vfs_file_seekdir,
    vfs_file_telldir,
    vfs_file_closedir,
    vfs_file_ioctl,
};

const vfs_drv *vfs_file_get_drv(void) { return &g_vfs_file_drv; }
