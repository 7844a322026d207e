// File-system wrappers, file creation from attribute records, whole-file helpers,
// the executable's path and environment access.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"

// Puts POSIX calls behind functions that mostly return 0 or -1 and leave the reason in errno, or
// in a code set by os_set_verr for unsupported or malformed requests. Status records are converted
// to and from the host's struct stat, and os_stat and os_lstat go through that conversion.
// Creation starts at os_create_ex, which splits its list text and hands a plain path to
// os_create_file_or_dir. The loaders share read_all and the savers share save_imp. The
// executable's directory comes from os_exe_get_path, which keeps a process-wide cached path and
// falls back to os_exe_get_name.
#define TAG "pal"
#define FILE_BLOCK 4096

/* ---- status records ---- */

void os_stat_from_host(const struct stat *st, os_stat_info *info) {
    // Zeroed first, so fields of the record that have no host counterpart read as 0 instead of
    // stack garbage.
    memset(info, 0, sizeof *info);
    // Whatever is not a directory counts as a file here, pipes and devices included; the exact
    // type survives in mode. A symbolic link therefore gets the file kind with the link bit added,
    // which happens for lstat results, since stat follows links.
    info->kind = S_ISDIR(st->st_mode) ? OS_KIND_DIR : OS_KIND_FILE;
    if (S_ISLNK(st->st_mode)) info->kind |= OS_KIND_LINK;
    info->mode = st->st_mode;
    info->uid = st->st_uid;
    info->gid = st->st_gid;
    info->size = (uint64_t)st->st_size;
    info->atime_sec = st->st_atim.tv_sec;
    info->atime_nsec = st->st_atim.tv_nsec;
    info->mtime_sec = st->st_mtim.tv_sec;
    info->mtime_nsec = st->st_mtim.tv_nsec;
    info->ctime_sec = st->st_ctim.tv_sec;
    info->ctime_nsec = st->st_ctim.tv_nsec;
    info->nlink = st->st_nlink;
    info->dev = st->st_dev;
    info->rdev = st->st_rdev;
    info->ino = st->st_ino;
    info->blksize = (uint64_t)st->st_blksize;
    info->blocks = (uint64_t)st->st_blocks;
}

void os_stat_to_host(const os_stat_info *info, struct stat *st) {
    memset(st, 0, sizeof *st);
    // A record without a usable mode gets one made up from its kind: the low byte tells directory
    // from file, the bits above it are flags and must be masked off before the comparison. A
    // directory record with this flag becomes S_IFDIR | 0775, and a kind other than directory
    // becomes a regular file with 0775.
    if (info->kind & OS_KIND_NO_MODE)
        st->st_mode = (info->kind & 0xff) == OS_KIND_DIR ? (S_IFDIR | 0775) : (S_IFREG | 0775);
    else
        st->st_mode = info->mode;
    st->st_uid = info->uid;
    st->st_gid = info->gid;
    st->st_size = (off_t)info->size;
    st->st_atim.tv_sec = info->atime_sec;
    st->st_atim.tv_nsec = info->atime_nsec;
    st->st_mtim.tv_sec = info->mtime_sec;
    st->st_mtim.tv_nsec = info->mtime_nsec;
    st->st_ctim.tv_sec = info->ctime_sec;
    st->st_ctim.tv_nsec = info->ctime_nsec;
    st->st_nlink = info->nlink;
    st->st_dev = info->dev;
    st->st_rdev = info->rdev;
    st->st_ino = info->ino;
    st->st_blksize = (blksize_t)info->blksize;
    st->st_blocks = (blkcnt_t)info->blocks;
}

/* ---- wrappers ---- */

int os_realpath(const char *path, char *out, uint64_t size) {
    // On success out holds the resolved absolute path. It is emptied before the lookup, so a
    // caller that ignores the result sees "" and not old text. The path must exist, since realpath
    // resolves it on disk.
    if (!out || !size) return -1;
    out[0] = 0;
    // With a null buffer the C library allocates the result at its full length, so the caller's
    // size can be checked before anything is copied.
    char *r = realpath(path, nullptr);
    if (!r) return -1;
    size_t n = strlen(r);
    // Strictly less, because the terminating NUL needs a byte too: a path of 10 characters needs a
    // size of at least 11.
    int ok = n < size;
    if (ok) memcpy(out, r, n + 1);
    free(r);  // allocated by the C library
    if (!ok) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

// The caller's buffer must hold PL_MAX_PATH bytes, as no size is passed.
int os_realpath2(const char *path, char *out) { return os_realpath(path, out, PL_MAX_PATH); }

// Gives the link's target text, or the path itself when readlink fails, so a plain file and a
// missing path both succeed with their own name. The target is returned as stored in the link and
// may be relative.
int os_readlink_or_self(const char *path, char *out, uint64_t size) {
    if (!out || !size) return -1;
    // readlink writes no NUL and cuts a long target silently; one byte is held back for the
    // terminator.
    ssize_t n = readlink(path, out, size - 1);
    if (n >= 0) {
        out[n] = 0;
        return 0;
    }
    return str_safecopy(out, size, path) ? -1 : 0;
}

int os_truncate(const char *path, int64_t size) { return truncate(path, size) == 0 ? 0 : -1; }

// Entry 0 is the access time and entry 1 the modification time, the order utimensat expects.
// Nanoseconds are passed through unchanged, so the special values UTIME_NOW and UTIME_OMIT keep
// their meaning.
static int utimens_imp(const char *path, const os_timespec t[2], int flags) {
    struct timespec ts[2];
    for (int i = 0; i < 2; i++) {
        ts[i].tv_sec = t[i].sec;
        ts[i].tv_nsec = t[i].nsec;
    }
    return utimensat(AT_FDCWD, path, ts, flags) == 0 ? 0 : -1;
}

int os_utimens(const char *path, const os_timespec times[2]) { return utimens_imp(path, times, 0); }

// Changes the times of a symbolic link itself, where os_utimens would change those of its target.
int os_lutimens(const char *path, const os_timespec times[2]) {
    return utimens_imp(path, times, AT_SYMLINK_NOFOLLOW);
}

int os_stat(const char *path, os_stat_info *info) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    os_stat_from_host(&st, info);
    return 0;
}

int os_lstat(const char *path, os_stat_info *info) {
    struct stat st;
    if (lstat(path, &st) != 0) return -1;
    os_stat_from_host(&st, info);
    return 0;
}

int os_rename(const char *o, const char *n) { return rename(o, n) == 0 ? 0 : -1; }

// With overwrite set this is a plain rename, which replaces an existing target atomically.
// Otherwise an existing target makes the call fail with EEXIST.
int os_rename_ex(const char *o, const char *n, int overwrite) {
    if (overwrite) return os_rename(o, n);
    // One call that refuses an existing target, so that no file appears in between.
    if (syscall(SYS_renameat2, AT_FDCWD, o, AT_FDCWD, n, 1 /* RENAME_NOREPLACE */) == 0) return 0;
    // These two codes mean that the file system or the kernel lacks the flag. Other errors, EEXIST
    // among them, are final answers and must not reach the fallback below.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without the exclusive form: test, then rename.
    struct stat st;
    // lstat rather than stat, so that a dangling symbolic link at the new name also counts as an
    // existing target.
    if (lstat(n, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return os_rename(o, n);
}

int os_unlink(const char *path) { return unlink(path) == 0 ? 0 : -1; }
// Handles files and empty directories alike, while os_unlink refuses directories.
int os_remove(const char *path) { return remove(path) == 0 ? 0 : -1; }
int os_mknod(const char *path, uint32_t mode, uint64_t dev) {
    return mknod(path, mode, (dev_t)dev) == 0 ? 0 : -1;
}
int os_mkfifo(const char *path, uint32_t mode) { return mkfifo(path, mode) == 0 ? 0 : -1; }
int os_symlink(const char *t, const char *l) { return symlink(t, l) == 0 ? 0 : -1; }
int os_link(const char *o, const char *n) { return link(o, n) == 0 ? 0 : -1; }
int os_chmod(const char *path, uint32_t mode) { return chmod(path, mode) == 0 ? 0 : -1; }
int os_lchmod(const char *path, uint32_t mode) {
    return fchmodat(AT_FDCWD, path, mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}
int os_chown(const char *path, uint32_t uid, uint32_t gid) {
    return chown(path, uid, gid) == 0 ? 0 : -1;
}
int os_lchown(const char *path, uint32_t uid, uint32_t gid) {
    return lchown(path, uid, gid) == 0 ? 0 : -1;
}
// Returns the previous mask, not a status; the call cannot fail.
uint32_t os_umask(uint32_t mask) { return umask((mode_t)mask); }
int os_rmdir(const char *path) { return rmdir(path) == 0 ? 0 : -1; }

/* ---- creating files and directories from an attribute record ---- */

static void attr_owner_mode(const os_create_attr *a, uint32_t *mode, uint32_t *uid,
                            uint32_t *gid) {
    // The flag selects which of the record's two mode fields counts. Only in this form does an
    // owner of 0:0 mean "not given" and turn into the process's real user and group.
    if (a->flags & OS_CREATE_MODE2) {
        *mode = a->mode2;
        *uid = a->uid;
        *gid = a->gid;
        // Both ids must be 0 for the replacement: uid 0 with gid 5 is passed on as 0 and 5.
        if (!a->uid && !a->gid) {
            *uid = (uint32_t)getuid();
            *gid = (uint32_t)getgid();
        }
    } else {
        *mode = a->mode;
        *uid = a->uid;
        *gid = a->gid;
    }
}

// Link-level: a time with 0 seconds is left unchanged.
static int attr_path_times(const char *path, const os_create_attr *a) {
    // Works for links and directories alike, since the path is not followed. With atime 0 and
    // mtime 100, the access time is omitted and the modification time becomes second 100 with no
    // fraction.
    struct timespec ts[2];
    ts[0].tv_sec = a->atime;
    ts[0].tv_nsec = a->atime ? 0 : UTIME_OMIT;
    ts[1].tv_sec = a->mtime;
    ts[1].tv_nsec = a->mtime ? 0 : UTIME_OMIT;
    return utimensat(AT_FDCWD, path, ts, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

// Creates a symbolic link, a directory or an empty file, depending on the record's flags. Mode and
// owner are best effort: their results are dropped, as an ordinary user may not give files away,
// and the return value rests on the creation and on setting the times. The times come last, so
// that the earlier steps cannot disturb them.
int os_create_file_or_dir(const char *path, const os_create_attr *attr) {
    PL_ASSERT_RET(TAG, path && attr, -1);
    uint32_t mode, uid, gid;
    attr_owner_mode(attr, &mode, &uid, &gid);
    // The low byte holds the kind; the link and mode flags lie outside it.
    int is_dir = (attr->flags & 0xff) == OS_CREATE_DIR;
    if (attr->flags & OS_CREATE_SYMLINK) {
        // symlink does not replace an existing name, so the old entry goes first. A failure here
        // is not reported directly: a directory that still has entries survives rmdir, and the
        // symlink call then fails with EEXIST.
        if (is_dir) rmdir(path);
        else remove(path);
        if (attr->flags & OS_CREATE_JUNCTION) {
            LOG_ERR(TAG, "os_create_junction [%s]->[%s] error: not supported", path,
                    attr->target ? attr->target : "");
            os_set_verr(VERR_NOT_SUPPORTED);
            return -1;
        }
        // A record without a target is passed on as an empty string, which symlink rejects with
        // ENOENT.
        if (symlink(attr->target ? attr->target : "", path) != 0) return -1;
        // The link form of chown, so that the target's owner stays as it is. No mode is applied to
        // links.
        lchown(path, uid, gid);
        return attr_path_times(path, attr);
    }
    if (is_dir) {
        if (os_mkdirs(path) != 0) return -1;
        chmod(path, mode);
        chown(path, uid, gid);
        return attr_path_times(path, attr);
    }
    // An existing file is opened with the truncate flag, so its old content is not kept. Mode,
    // owner and times are then set through the open object instead of the path.
    os_file *f = os_file_open(path, OS_PF_WRITE | OS_PF_CREATE | OS_PF_TRUNC);
    if (!f) return -1;
    os_file_chmod(f, mode);
    os_file_chown(f, uid, gid);
    // Unlike the path-based helper, this form also carries the ctime field, and zero values are
    // passed on to os_file_set_times as they are.
    os_file_times t = {{attr->atime, 0}, {attr->mtime, 0}, {attr->ctime, 0}};
    // Nonzero means success for this call, the reverse of the 0 or -1 used by the functions here.
    int ok = os_file_set_times(f, &t);
    os_file_close(f);
    return ok ? 0 : -1;
}

// The list text splits into a path and optional kind and name parts, and n is the number of parts
// found. One part removes the path itself; with more, the extended attribute kind removes just
// that attribute and leaves the file in place.
int os_remove_ex(const char *list) {
    const char *path, *kind, *name;
    int n = os_file_attr_list_split(list, &path, &kind, &name);
    if (n == 0) {
        os_set_verr(VERR_INVALID_PARAMETER);
        return -1;
    }
    if (n == 1) return os_remove(path);
    if (os_file_attr_kind(kind) == OS_XKIND_X) return os_lremovexattr(path, name) == 0 ? 0 : -1;
    os_set_verr(VERR_NOT_SUPPORTED);
    return -1;
}

// The counterpart of os_remove_ex for creation. The attribute record matters for a plain path
// alone; the extended attribute form ignores it.
int os_create_ex(const char *list, const os_create_attr *attr) {
    const char *path, *kind, *name;
    int n = os_file_attr_list_split(list, &path, &kind, &name);
    if (n == 1) return os_create_file_or_dir(path, attr);
    // The kind is looked up only when the split succeeded, because the pointers have no dependable
    // value when n is 0.
    int k = n ? os_file_attr_kind(kind) : 0;
    // The attribute is created with a zero-length value, and the L form acts on a link itself.
    if (n == 3 && k == OS_XKIND_X) return os_lsetxattr(path, name, "", 0, 0) == 0 ? 0 : -1;
    if (n >= 2 && k == OS_XKIND_S) {
        os_set_verr(VERR_NOT_SUPPORTED);
        return -1;
    }
    os_set_verr(VERR_INVALID_PARAMETER);
    return -1;
}

/* ---- whole files ---- */

// Reads the whole stream in blocks, growing the buffer geometrically; room for one
// extra byte is kept. Null on a read error or allocation failure.
static uint8_t *read_all(FILE *fp, uint64_t *len) {
    // The extra byte lets os_file_load_str add its NUL without another allocation.
    uint64_t cap = FILE_BLOCK + 1, used = 0;
    uint8_t *buf = (uint8_t *)pl_malloc(cap);
    if (!buf) return nullptr;
    for (;;) {
        // Keeps room for a full block plus the spare byte before each read. After the first full
        // block used is 4096 and cap 4097, leaving 1, so cap doubles to 8194; that leaves 4098,
        // enough for the next 4096 and the spare.
        if (cap - used < FILE_BLOCK + 1) {
            // Kept in a separate pointer, because the old buffer is still owned here when the
            // reallocation fails and has to be freed.
            uint8_t *n = (uint8_t *)pl_realloc(buf, cap * 2);
            if (!n) {
                pl_free(buf);
                return nullptr;
            }
            buf = n;
            cap *= 2;
        }
        size_t got = fread(buf + used, 1, FILE_BLOCK, fp);
        used += got;
        // fread returns a short count only at the end or on an error; the ferror test after the
        // loop tells the two apart.
        if (got < FILE_BLOCK) break;
    }
    if (ferror(fp)) {
        pl_free(buf);
        return nullptr;
    }
    *len = used;
    return buf;
}

// Returns a buffer the caller frees with pl_free, and its length through len, which may be null.
// No terminator is written. An empty file gives null just like a failure, and the length is then
// 0.
void *os_file_load(const char *path, uint64_t *len) {
    if (len) *len = 0;
    FILE *fp = fopen(path, "rb");
    if (!fp) return nullptr;
    uint64_t n = 0;
    uint8_t *buf = read_all(fp, &n);
    fclose(fp);
    if (buf && n == 0) {
        pl_free(buf);
        return nullptr;
    }
    if (buf && len) *len = n;
    return buf;
}

// Differs from os_file_load in two ways: the buffer ends in a NUL, and an empty file gives an
// empty string instead of null. The length is not reported, so bytes after a NUL inside the file
// are out of the caller's sight.
char *os_file_load_str(const char *path) {
    FILE *fp = fopen(path, "rb");
    if (!fp) return nullptr;
    uint64_t n = 0;
    uint8_t *buf = read_all(fp, &n);
    fclose(fp);
    if (buf) buf[n] = 0;
    return (char *)buf;
}

// Suited to procfs entries, whose reported size is 0, because it reads until fread returns nothing
// and never asks for a size. The caller frees the text with pl_free. Null comes back when no text
// was found, as for an empty file.
char *os_cat(const char *path) {
    FILE *fp = fopen(path, "r");
    if (!fp) return nullptr;
    char block[FILE_BLOCK];
    char *text = nullptr;
    uint64_t used = 0, cap = 0;
    size_t got;
    while ((got = fread(block, 1, sizeof block, fp)) > 0) {
        size_t take = pl_strnlen(block, got);  // each block up to its first NUL
        // The added 1 is for the NUL. A first full block needs 4097 bytes and gets exactly that; a
        // second needs 8193 and the capacity doubles to 8194.
        if (used + take + 1 > cap) {
            uint64_t ncap = cap ? cap * 2 : FILE_BLOCK + 1;
            while (ncap < used + take + 1) ncap *= 2;
            char *n = (char *)pl_realloc(text, ncap);
            if (!n) {
                pl_free(text);
                fclose(fp);
                return nullptr;
            }
            text = n;
            cap = ncap;
        }
        memcpy(text + used, block, take);
        used += take;
        text[used] = 0;
    }
    fclose(fp);
    // A buffer may exist even here: a block that starts with a NUL contributes nothing but still
    // allocates one byte's worth of space or more.
    if (!used) {
        pl_free(text);
        return nullptr;
    }
    return text;
}

static int save_imp(const char *path, const void *buf, uint64_t len, const char *mode) {
    // The result is not checked, since a missing parent shows up as a failure of fopen.
    os_mkdir_parent(path);
    FILE *fp = fopen(path, mode);
    if (!fp) return -1;
    // A length of 0 skips the write, so buf may be null then; the file is still created or emptied
    // by the open.
    int ok = len == 0 || fwrite(buf, 1, len, fp) == len;
    // A failed close loses buffered data as surely as a failed write.
    if (fclose(fp) != 0) ok = 0;
    return ok ? 0 : -1;
}

int os_file_save(const char *path, const void *buf, uint64_t len) {
    return save_imp(path, buf, len, "wb");
}

// A null text is saved as an empty file.
int os_file_save_str(const char *path, const char *text) {
    return save_imp(path, text, text ? strlen(text) : 0, "w");
}

// Copies content only; mode, owner and times are not carried over. A destination ending in a
// separator names a directory, and the source's base name is appended: "a/x.txt" to "b/" writes
// "b/x.txt".
int os_file_copy(const char *src, const char *dst) {
    char target[PL_MAX_PATH];
    if (str_safecopy(target, sizeof target, dst)) return -1;
    if (path_has_sep_tail(target) && path_build_max(target, target, path_basename(src)))
        return -1;
    struct stat ss, ds;
    if (stat(src, &ss) != 0) return -1;
    // Copying a file onto itself would truncate it before the first read.
    if (stat(target, &ds) == 0 && ss.st_dev == ds.st_dev && ss.st_ino == ds.st_ino) {
        errno = EINVAL;
        return -1;
    }
    FILE *in = fopen(src, "rb");
    if (!in) return -1;
    os_mkdir_parent(target);
    FILE *out = fopen(target, "wb+");
    if (!out) {
        // fclose may change errno, and the caller should see why the target could not be opened.
        int eno = errno;
        fclose(in);
        errno = eno;
        return -1;
    }
    char block[FILE_BLOCK];
    int ok = 1;
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0) {
        if (fwrite(block, 1, got, out) != got) {
            ok = 0;
            break;
        }
    }
    // fread returns 0 both at the end and on an error, so a broken read has to be asked for
    // separately.
    if (ferror(in)) ok = 0;
    fclose(in);
    if (fclose(out) != 0) ok = 0;
    return ok ? 0 : -1;
}

// Three results: 1 for anything that exists and is not a directory, 0 for a directory, -1 when
// stat fails. Compare with 1, as -1 also counts as true.
int os_is_file(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    return S_ISDIR(st.st_mode) ? 0 : 1;
}

int os_is_dir(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

// Makes sure a file exists without touching one that does. A directory at that path fails with
// EACCES.
int os_file_create_empty(const char *path) {
    struct stat st;
    if (stat(path, &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return 0;
        errno = EACCES;
        return -1;
    }
    os_mkdir_parent(path);
    // No O_TRUNC: a file that appears after the stat above keeps its content.
    int fd = open(path, O_WRONLY | O_CREAT, 0644);
    if (fd < 0) return -1;
    close(fd);
    return 0;
}

// Tests whether the volume can hold the file at len bytes, then puts the old size back. With 1000
// bytes present and len 5000, it allocates 4000 bytes from offset 1000 and cuts the file to 1000
// again. Nothing stays reserved, and a missing file is left behind empty. A file already at len or
// longer passes at once.
int os_file_save_space_check(const char *path, uint64_t len) {
    int fd = open(path, O_RDWR | O_CREAT, 0644);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    uint64_t old = (uint64_t)st.st_size;
    if (old < len) {
        // Allocate the blocks for real: a plain size change would only make a hole
        // and pass the check on a full volume.
        int r = posix_fallocate(fd, (off_t)old, (off_t)(len - old));
        if (r != 0) {
            // A failed allocation may already have extended the file, so the size is restored on
            // this path too.
            if (ftruncate(fd, (off_t)old) != 0)
                LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "ftruncate error:");
            close(fd);
            // posix_fallocate returns its error code and does not set errno; it is stored last
            // because ftruncate and close may overwrite errno.
            errno = r;
            return -1;
        }
        if (ftruncate(fd, (off_t)old) != 0) LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "ftruncate error:");
    }
    close(fd);
    return 0;
}

// Must be called at the start of a seekable stream. When the three bytes match, the stream stays
// just behind them; otherwise it goes back to offset 0, not to where it stood before. A file of
// two bytes is rewound as well, which also clears the end-of-file state.
int os_fskip_bom(FILE *stream) {
    unsigned char b[3];
    size_t n = fread(b, 1, 3, stream);
    if (n == 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return 0;
    return fseek(stream, 0, SEEK_SET);
}

int os_fwrite_bom(FILE *stream) {
    static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
    return fwrite(bom, 1, 3, stream) == 3 ? 0 : -1;
}

/* ---- executable and environment ---- */

int os_exe_get_path(char *out, uint64_t size) {
    if (!out || size < 2) return -1;
    // The executable's path as read at the first call (each read costs a procfs lookup,
    // and the program asks for it several times at every start).
    static char cached[PL_MAX_PATH];
    static int cached_len;  // > 0 once cached is filled
    // Pairs with the release store below: a thread that sees a length above 0 also sees the
    // finished text in cached.
    int len = __atomic_load_n(&cached_len, __ATOMIC_ACQUIRE);
    if (len > 0 && (uint64_t)len < size) {
        memcpy(out, cached, (size_t)len + 1);
        return 0;
    }
    // An absolute name the program was started by, with its links resolved, names the
    // same file as /proc/self/exe and costs a fraction of that lookup; a relative one
    // depends on a working directory that may have changed since.
    ssize_t n = -1;
    // The kernel passes this name in the auxiliary vector at program start; it is 0 when absent,
    // hence the null test.
    const char *exec_name = (const char *)getauxval(AT_EXECFN);
    char real[PATH_MAX];
    if (exec_name && exec_name[0] == '/' && realpath(exec_name, real)) {
        size_t rn = strlen(real);
        if (rn < size) {
            memcpy(out, real, rn + 1);
            n = (ssize_t)rn;
        }
    }
    if (n < 0) n = readlink("/proc/self/exe", out, size - 1);
    if (n >= 0) {
        out[n] = 0;
        // A result that fills the buffer may have been cut by readlink, so it must not be cached
        // for later callers. With size 64, a length of 63 is returned but not kept.
        if (len == 0 && n > 0 && (size_t)n < sizeof cached && (uint64_t)n < size - 1) {
            static int filling;
            // The first thread to get 0 here fills the cache, and the flag is never reset, so
            // cached is written once. Others just return their own copy without waiting.
            if (!__atomic_exchange_n(&filling, 1, __ATOMIC_ACQ_REL)) {
                memcpy(cached, out, (size_t)n + 1);
                __atomic_store_n(&cached_len, (int)n, __ATOMIC_RELEASE);
            }
        }
        return 0;
    }
    return os_exe_get_name(out, size);
}

// Rebuilds the path from the first command-line argument. It logs at once because it serves as the
// fallback after /proc/self/exe could not be read, while errno still describes that failure.
int os_exe_get_name(char *out, uint64_t size) {
    LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "readlink /proc/self/exe error: ");
    char *arg0 = os_cat("/proc/self/cmdline");  // the first argument ends at its NUL
    if (!arg0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "os_cat /proc/self/cmdline error: ");
        return -1;
    }
    int r = 0;
    if (arg0[0] == '/') {
        r = str_safecopy(out, size, arg0) ? -1 : 0;
        pl_free(arg0);
        return r;
    }
    char dir[PL_MAX_PATH], real[PL_MAX_PATH];
    if (!getcwd(dir, sizeof dir)) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "getcwd error:");
        pl_free(arg0);
        return -1;
    }
    // Started as "bin/tool" from "/home/u", the joined text is "/home/u/bin/tool". It is then cut
    // at the last slash, the directory is resolved, and "tool" is appended again, so a link in the
    // last component keeps its own name.
    path_build_max(dir, dir, arg0);
    char *slash = strrchr(dir, '/');
    // Points into arg0, which therefore has to live until the final text is formatted.
    const char *base = path_basename(arg0);
    if (slash) *slash = 0;
    // Cutting at the leading slash leaves an empty text, which stands for the root.
    if (os_realpath2(dir[0] ? dir : "/", real) != 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "realpath [%s] error:", dir);
        pl_free(arg0);
        return -1;
    }
    r = str_sprintf_s(out, size, "%s/%s", real, base) < (int)size ? 0 : -1;
    pl_free(arg0);
    return r;
}

// Cuts the path behind its last separator, so the separator stays: "/opt/app/tool" gives
// "/opt/app/". Callers that append their own have to remove it first.
int os_exe_get_dir(char *out, uint64_t size) {
    if (os_exe_get_path(out, size) != 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "os_exe_get_name error:");
        return -1;
    }
    char *cut = nullptr;
    for (char *p = out; *p; p++)
        if (*p == '/' || *p == '\\') cut = p;
    if (cut) cut[1] = 0;
    return 0;
}

// The pointer belongs to the environment: do not free it, and copy the text before a later set or
// unset of the same name.
const char *os_env_get(const char *name) { return getenv(name); }

int os_env_set(const char *name, const char *value, int overwrite) {
    return setenv(name, value, overwrite) == 0 ? 0 : -1;
}

// The formatted value is cut to 255 characters, and an existing variable is replaced.
int os_env_set_fmt(const char *name, const char *fmt, ...) {
    char value[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(value, sizeof value, fmt, ap);
    va_end(ap);
    return os_env_set(name, value, 1);
}

int os_env_unset(const char *name) { return unsetenv(name) == 0 ? 0 : -1; }

// Reads decimal digits up to the first other character: "12abc" gives 12 and "0x10" gives 0. An
// unset variable also gives 0 and cannot be told from a real zero.
int64_t os_env_get_int(const char *name) {
    const char *v = getenv(name);
    return v ? strtoll(v, nullptr, 10) : 0;
}
