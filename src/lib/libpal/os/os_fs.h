// Descriptor table, file-system calls, whole-file helpers, the executable's path,
// environment access and directory iteration.
//
// Descriptors are small non-negative integers that index file objects; 0, 1 and 2 hold
// the standard file objects from start-up. Calls return 0 (or a count) on success and
// -1 with errno set on failure unless said otherwise.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "libpal/os/os_file.h"
#include "libpal/os/os_stat.h"

/* ---- descriptor table ---- */

int pl_std_file_init(void);       // table + standard objects at 0, 1, 2; 0
int pl_std_file_exit(void);       // closes every object and the standard ones; 0
void pl_std_file_reset_proc(void);  // start-up handles and default read/write entries back
os_file *pl_std_file_get(int index);  // standard object 0, 1 or 2 (null before init)
os_file *pl_fd_get_file(int fd);      // the object behind a descriptor, or null

int pl_open(const char *path, int portable_flags, int mode);  // descriptor or -1
int pl_close(int fd);
int64_t pl_read(int fd, void *buf, uint64_t n);
int64_t pl_write(int fd, const void *buf, uint64_t n);
int64_t pl_pread(int fd, void *buf, uint64_t n, int64_t off);
int64_t pl_pwrite(int fd, const void *buf, uint64_t n, int64_t off);
int64_t pl_lseek(int fd, int64_t off, int whence);
int pl_fd_move(int from, int to);  // to, or -1

int pl_access(const char *path, int mode);
int pl_mkdir(const char *path, int mode);  // an existing directory counts as success
int pl_unlink(const char *path);
int pl_remove(const char *path);           // file or empty directory
int pl_rmdir(const char *path);
int pl_rename(const char *oldpath, const char *newpath);
int pl_link(const char *oldpath, const char *newpath);
int pl_symlink(const char *target, const char *linkpath);
int pl_stat(const char *path, os_stat_info *st);   // not provided: logs "no imp!", -1
int pl_lstat(const char *path, os_stat_info *st);  // not provided: logs "no imp!", -1

/* ---- file-system wrappers ---- */

int os_realpath(const char *path, char *out, uint64_t size);  // empty text on failure
int os_realpath2(const char *path, char *out);                // out: PL_MAX_PATH bytes
int os_readlink_or_self(const char *path, char *out, uint64_t size);
int os_truncate(const char *path, int64_t size);
int os_utimens(const char *path, const os_timespec times[2]);   // access, modification
int os_lutimens(const char *path, const os_timespec times[2]);  // on a link itself
int os_stat(const char *path, os_stat_info *st);
int os_lstat(const char *path, os_stat_info *st);
int os_rename(const char *oldpath, const char *newpath);
// Without overwrite an existing target (file or directory) fails with EEXIST.
int os_rename_ex(const char *oldpath, const char *newpath, int overwrite);
int os_unlink(const char *path);
int os_remove(const char *path);
int os_mknod(const char *path, uint32_t mode, uint64_t dev);
int os_mkfifo(const char *path, uint32_t mode);
int os_symlink(const char *target, const char *linkpath);
int os_link(const char *oldpath, const char *newpath);
int os_chmod(const char *path, uint32_t mode);
int os_lchmod(const char *path, uint32_t mode);
int os_chown(const char *path, uint32_t uid, uint32_t gid);
int os_lchown(const char *path, uint32_t uid, uint32_t gid);
uint32_t os_umask(uint32_t mask);  // returns the old mask
int os_rmdir(const char *path);

// Attribute record of os_create_file_or_dir.
#define OS_CREATE_DIR 1            // low byte: kind (1 = directory)
#define OS_CREATE_SYMLINK 0x100
#define OS_CREATE_JUNCTION 0x200
#define OS_CREATE_MODE2 0x800      // mode from mode2, the caller's owner when uid = gid = 0
struct os_create_attr {
    const char *target;  // link target
    uint32_t flags;
    uint32_t mode;
    uint32_t mode2;
    uint32_t uid;
    uint32_t gid;
    int64_t atime;
    int64_t mtime;
    int64_t ctime;
};

int os_create_file_or_dir(const char *path, const os_create_attr *attr);
// Attribute-list forms (path, kind letter, attribute name; see os_file.h).
int os_remove_ex(const char *list);
int os_create_ex(const char *list, const os_create_attr *attr);

/* ---- whole files ---- */

void *os_file_load(const char *path, uint64_t *len);  // null when missing or empty
char *os_file_load_str(const char *path);             // NUL appended; null when missing
char *os_cat(const char *path);                       // text up to NULs per block; null if empty
int os_file_save(const char *path, const void *buf, uint64_t len);
int os_file_save_str(const char *path, const char *text);
int os_file_copy(const char *src, const char *dst);   // dst ending in "/" takes src's name
int os_is_file(const char *path);  // 1 file, 0 directory, -1 missing
int os_is_dir(const char *path);   // 1 directory, 0 not, -1 error
int os_file_create_empty(const char *path);
int os_file_save_space_check(const char *path, uint64_t len);
int os_fskip_bom(FILE *stream);
int os_fwrite_bom(FILE *stream);

/* ---- executable and environment ---- */

int os_exe_get_path(char *out, uint64_t size);
int os_exe_get_name(char *out, uint64_t size);
int os_exe_get_dir(char *out, uint64_t size);  // keeps the trailing separator
const char *os_env_get(const char *name);
int os_env_set(const char *name, const char *value, int overwrite);
int os_env_set_fmt(const char *name, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int os_env_unset(const char *name);
int64_t os_env_get_int(const char *name);  // decimal, 0 when unset

/* ---- directories ---- */

int os_mkdir(const char *path);  // mode 0755
int os_mkdir_mode(const char *path, uint32_t mode);
int os_mkdirs(const char *path);
int os_mkdir_parent(const char *path);

#define OS_DIR_READ_LINK 1      // read link targets
#define OS_DIR_FULL_LINK 2      // resolve link targets to full paths
#define OS_DIR_XATTR 4          // collect extended attributes
#define OS_DIR_NAMES_ONLY 8     // names and the listing's kind only (0 when it has none): no status

struct os_dirent {
    os_stat_info st;
    char *xattr;           // os_get_file_xattr_info text, or null
    char link[4096];       // link target, or "." for a mount point
    char name[512];
};

struct os_dir {
    void *dirp;            // host directory stream
    uint32_t flags;
    int fd;                // read-only descriptor of the directory
    char *glob;            // "|"-separated filter, or null
    os_dirent ent;
    char *path;
    uint64_t dev;          // the directory's own device
    int64_t pos;           // host entries read so far, filtered ones included
};

os_dir *os_opendir(const char *path);
os_dir *os_opendir2(const char *path, const char *glob);
os_dir *os_opendir_imp(const char *path, const char *glob, uint32_t flags);
os_dirent *os_readdir(os_dir *dir);  // valid until the next call; null at the end
int64_t os_telldir(os_dir *dir);
int os_seekdir(os_dir *dir, int64_t pos);
void os_closedir(os_dir *dir);
int os_stat_dirent(const char *path, uint32_t flags, os_dirent *ent);
int os_dir_glob_del_old_file(const char *dir, const char *glob, int keep);
