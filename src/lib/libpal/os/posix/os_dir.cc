// Directory creation and the directory iterator with full status per entry.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"

// Creates directory chains, lists directories with a full status for each entry, and thins a
// directory down to the names that sort last. os_opendir_imp builds the handle that os_readdir,
// os_seekdir, os_telldir and os_closedir share; the entry record lives inside it, so a result of
// os_readdir is overwritten by the next call. For a link, fill_link has to run before fill_status,
// which keeps a kind that already carries the link bit. os_stat_dirent fills the same kind of
// record for a single path without a handle.
#define TAG "pal"

/* ---- creating directories ---- */

int os_mkdir_mode(const char *path, uint32_t mode) {
    if (mkdir(path, (mode_t)mode) == 0) return 0;
    // Kept because the stat below can overwrite errno; when path does not exist the caller gets
    // the reason mkdir gave.
    int eno = errno;
    struct stat st;
    if (stat(path, &st) == 0) {
        // An existing directory counts as success, so repeated or simultaneous creation does not
        // fail. Anything else under that name is reported as EACCES instead of EEXIST.
        if (S_ISDIR(st.st_mode)) return 0;
        errno = EACCES;
        return -1;
    }
    errno = eno;
    return -1;
}

int os_mkdir(const char *path) { return os_mkdir_mode(path, 0755); }

// Creates every prefix of buf that ends before a separator (after the first character),
// then, when whole is set, buf itself.
static int mkdirs_imp(char *buf, int whole) {
    // Starting at the second character keeps the slash of an absolute path from producing an empty
    // prefix. With whole set, "/a/b/c" creates "/a", then "/a/b", then "/a/b/c".
    for (char *p = buf + 1; *p; p++) {
        if (*p != '/') continue;
        *p = 0;
        struct stat st;
        int r = 0;
        if (stat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) r = os_mkdir(buf);
        *p = '/';
        // The separator is already back in place here, so buf holds the full path again even when
        // a step failed. Prefixes created before the failure stay.
        if (r != 0) return -1;
    }
    return whole ? os_mkdir(buf) : 0;
}

int os_mkdirs(const char *path) {
    char buf[PL_MAX_PATH];
    if (!path || !*path || str_safecopy(buf, sizeof buf, path)) return -1;
    path_normalize(buf);
    path_del_sep_tail(buf);
    return mkdirs_imp(buf, 1);
}

int os_mkdir_parent(const char *path) {
    char buf[PL_MAX_PATH];
    if (!path || str_safecopy(buf, sizeof buf, path)) return -1;
    path_normalize(buf);
    // "/a/b/f" creates "/a/b" and leaves "f" alone. A name without a separator gives -1, since
    // there is no parent part to create.
    char *last = strrchr(buf, '/');
    if (!last) return -1;
    if (last == buf) return 0;  // the root
    *last = 0;
    return mkdirs_imp(buf, 1);
}

/* ---- iterator ---- */

os_dir *os_opendir_imp(const char *path, const char *glob, uint32_t flags) {
    char buf[PL_MAX_PATH];
    if (!path || str_safecopy(buf, sizeof buf, path)) return nullptr;
    path_normalize(buf);
    char real[PL_MAX_PATH];
    struct stat st;
    // A link as the starting point is replaced by its target, so the paths later built from
    // dir->path lead through the real directory. If it cannot be resolved, the link's own path is
    // used.
    if (lstat(buf, &st) == 0 && S_ISLNK(st.st_mode) && os_realpath2(buf, real) == 0)
        str_safecopy(buf, sizeof buf, real);
    os_dir *d = (os_dir *)pl_zalloc(sizeof *d);
    if (!d) return nullptr;
    // The zeroed record would otherwise hold descriptor 0, which os_closedir would close on an
    // early failure.
    d->fd = -1;
    d->flags = flags;
    d->path = pl_strdup(buf);
    d->glob = glob ? pl_strdup(glob) : nullptr;
    if (!d->path || (glob && !d->glob)) goto fail;
    d->dirp = opendir(buf);
    if (!d->dirp) goto fail;
    if (flags & OS_DIR_NAMES_ONLY) return d;  // no status to fill: no device, no descriptor
    if (stat(buf, &st) != 0) goto fail;
    // The reference that fill_status compares subdirectories with to recognise mount points.
    d->dev = st.st_dev;
    d->fd = open(buf, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d->fd < 0) goto fail;
    return d;
fail:
    // os_closedir copes with the half-filled handle, but its calls may change errno, so the cause
    // of the failure is carried across.
    int eno = errno;
    os_closedir(d);
    errno = eno;
    return nullptr;
}

os_dir *os_opendir(const char *path) { return os_opendir_imp(path, nullptr, OS_DIR_READ_LINK); }

os_dir *os_opendir2(const char *path, const char *glob) {
    return os_opendir_imp(path, glob, OS_DIR_READ_LINK);
}

// Link text and kind of a symbolic link at full; flags 1 reads the target, 2 resolves
// it to a full path.
static void fill_link(const char *full, uint32_t flags, os_dirent *ent) {
    if (flags & OS_DIR_FULL_LINK) {
        if (os_realpath2(full, ent->link) != 0) ent->link[0] = 0;
    } else if (flags & OS_DIR_READ_LINK) {
        ssize_t n = readlink(full, ent->link, sizeof ent->link - 1);
        // readlink does not end its text with a zero, which is why one byte was held back above. A
        // failed read gives an empty link text.
        ent->link[n < 0 ? 0 : n] = 0;
    }
    struct stat st;
    // stat follows the link, so the kind describes the target; a dangling link counts as a file.
    uint32_t kind = stat(full, &st) == 0 && S_ISDIR(st.st_mode) ? OS_KIND_DIR : OS_KIND_FILE;
    ent->st.kind = kind | OS_KIND_LINK;
}

// lstat of full into ent; a mount point (directory on another device than dev) gets
// 0x100 and link ".", a file with fewer allocated bytes than its size 0x400.
static void fill_status(const char *full, uint64_t dev, int check_dev, os_dirent *ent) {
    struct stat st;
    // An entry that vanished after it was listed keeps its name and the kind set by the caller.
    if (lstat(full, &st) != 0) return;
    uint32_t kind = ent->st.kind;
    os_stat_from_host(&st, &ent->st);
    if (kind & OS_KIND_LINK) {
        ent->st.kind = kind;
    } else {
        ent->st.kind = S_ISDIR(st.st_mode) ? OS_KIND_DIR : OS_KIND_FILE;
        if (S_ISDIR(st.st_mode)) {
            // A subdirectory normally shares its parent's device number, so a different one means
            // another file system is mounted there.
            if (check_dev && (uint64_t)st.st_dev != dev) {
                ent->st.kind |= OS_KIND_LINK;
                str_safecopy(ent->link, sizeof ent->link, ".");
            }
        } else if ((uint64_t)st.st_blocks * 512 < (uint64_t)st.st_size) {
            // st_blocks counts units of 512 bytes: a file of 1000000 bytes with 8 blocks occupies
            // 4096 bytes and is marked sparse.
            ent->st.kind |= OS_KIND_SPARSE;
        }
    }
}

os_dirent *os_readdir(os_dir *dir) {
    PL_ASSERT_RET(TAG, dir, nullptr);
    os_dirent *ent = &dir->ent;
    // The attribute data of the previous entry belongs to the handle and must be freed before the
    // memset below wipes the pointer.
    pl_free(ent->xattr);
    ent->xattr = nullptr;
    ent->link[0] = 0;
    struct dirent *de;
    for (;;) {
        de = readdir((DIR *)dir->dirp);
        if (!de) return nullptr;
        // Counted before the name filter, so the position numbers raw entries, including filtered
        // ones. os_seekdir skips raw entries too, which keeps both in step.
        dir->pos++;
        if (!dir->glob || pl_glob_match_list(de->d_name, dir->glob)) break;
    }
    if (dir->flags & OS_DIR_NAMES_ONLY) {
        // Tree walks stat what they need themselves: only the name and the kind.
        memset(&ent->st, 0, sizeof ent->st);
        str_safecopy2(ent->name, sizeof ent->name, de->d_name);
        // Kind 0: the listing does not tell.
        ent->st.kind = de->d_type == DT_UNKNOWN ? 0
                       : de->d_type == DT_DIR   ? OS_KIND_DIR
                       : de->d_type == DT_LNK   ? OS_KIND_FILE | OS_KIND_LINK
                                                : OS_KIND_FILE;
        return ent;
    }
    memset(ent, 0, sizeof *ent);
    str_safecopy2(ent->name, sizeof ent->name, de->d_name);
    ent->st.kind = de->d_type == DT_DIR ? OS_KIND_DIR : OS_KIND_FILE;
    char full[PL_MAX_PATH];
    // When no full path can be built, the entry is still delivered, with only its name and the
    // kind from the listing.
    if (path_build_max(full, dir->path, de->d_name) != 0) return ent;
    if (de->d_type == DT_LNK) fill_link(full, dir->flags, ent);
    if (dir->flags & OS_DIR_XATTR) ent->xattr = os_get_file_xattr_info(full);
    fill_status(full, dir->dev, 1, ent);
    return ent;
}

int64_t os_telldir(os_dir *dir) { return dir ? dir->pos : -1; }

int os_seekdir(os_dir *dir, int64_t pos) {
    PL_ASSERT_RET(TAG, dir, -1);
    if (pos < 0) pos = 0;
    int64_t skip;
    // Moving forward reads on from here: from 5 to 8 skips 3. Moving back from 5 to 2 needs a
    // fresh stream and skips 2 from its start.
    if (pos >= dir->pos) {
        skip = pos - dir->pos;
    } else {
        DIR *n = opendir(dir->path);
        // The old stream is closed only after the new one has opened, so a failure leaves the
        // handle and its position usable.
        if (!n) return -1;
        closedir((DIR *)dir->dirp);
        dir->dirp = n;
        skip = pos;
    }
    while (skip-- > 0 && readdir((DIR *)dir->dirp)) {
    }
    dir->pos = pos;
    return 0;
}

void os_closedir(os_dir *dir) {
    if (!dir) return;
    pl_free(dir->ent.xattr);
    if (dir->fd >= 0) close(dir->fd);
    if (dir->dirp) closedir((DIR *)dir->dirp);
    pl_free(dir->glob);
    pl_free(dir->path);
    pl_free(dir);
}

int os_stat_dirent(const char *path, uint32_t flags, os_dirent *ent) {
    PL_ASSERT_RET(TAG, path && ent, -1);
    char full[PL_MAX_PATH];
    if (str_safecopy(full, sizeof full, path)) return -1;
    // With a trailing separator lstat would follow a link instead of describing the link itself.
    path_del_sep_tail(full);
    struct stat st;
    if (lstat(full, &st) != 0) return -1;
    // The record must come in zeroed or from an earlier call, because its old attribute pointer is
    // freed here.
    pl_free(ent->xattr);
    memset(ent, 0, sizeof *ent);
    str_safecopy2(ent->name, sizeof ent->name, path_basename(full));
    ent->st.kind = S_ISDIR(st.st_mode) ? OS_KIND_DIR : OS_KIND_FILE;
    if (S_ISLNK(st.st_mode)) fill_link(full, flags, ent);
    if (flags & OS_DIR_XATTR) ent->xattr = os_get_file_xattr_info(full);
    // There is no parent device to compare with, so mount points are not marked on this path.
    fill_status(full, 0, 0, ent);
    return 0;
}

/* ---- keeping the newest files ---- */

static int cmp_name(const void *a, const void *b) {
    return strcmp(*(char *const *)a, *(char *const *)b);
}

// Age is judged by name alone: the names that sort last in byte order are kept. With keep 2,
// "log.1", "log.2" and "log.3" lose "log.1", but "log.10" would sort before "log.2", so numbers in
// names need a fixed width.
int os_dir_glob_del_old_file(const char *dir, const char *glob, int keep) {
    DIR *d = opendir(dir);
    if (!d) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "os_opendir [%s] error: ", dir);
        return -1;
    }
    char **names = nullptr;
    int count = 0, cap = 0, ok = 1;
    struct dirent *de;
    while ((de = readdir(d))) {
        if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, "..")) continue;
        if (glob && !pl_glob_match_list(de->d_name, glob)) continue;
        if (count == cap) {
            int ncap = cap ? cap * 2 : 16;
            char **n = (char **)pl_realloc(names, (uint64_t)ncap * sizeof *n);
            if (!n) {
                ok = 0;
                break;
            }
            names = n;
            cap = ncap;
        }
        names[count] = pl_strdup(de->d_name);
        if (!names[count]) {
            ok = 0;
            break;
        }
        count++;
    }
    closedir(d);
    // After a failed allocation nothing is removed, because an incomplete list could pick the
    // wrong names. A negative keep also removes nothing, while 0 removes every match.
    if (ok && keep >= 0 && count > keep) {
        qsort(names, (size_t)count, sizeof *names, cmp_name);
        char full[PL_MAX_PATH];
        for (int i = 0; i < count - keep; i++)
            if (path_build_max(full, dir, names[i]) == 0) remove(full);
    }
    for (int i = 0; i < count; i++) pl_free(names[i]);
    pl_free(names);
    return ok ? 0 : -1;
}
