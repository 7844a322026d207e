// Virtual file system: volumes made by drivers, files and directories opened in them.
//
// A volume (vfs_ctx) is mounted from a URL; the driver is picked by probing the URL
// ("physfs" for archives, "file" for host directories). Handles (vfs_handle) remember
// their volume. Every object starts with a guard word and a kind; entry points reject
// anything else with -1 or null, without logging. Driver failures are kept in the
// volume's error record (vfs_get_errno, vfs_get_errstr).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "libpal/basic/ptr_array.h"
#include "libpal/comm/verr.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_stat.h"

struct mutex;
struct cache_pwrite_ctx;
struct cache_pread_ctx;
struct os_vol_info;
struct qvfile_drv;

#define VFS_GUARD 0x55aa55aau
#define VFS_KIND_MOUNT 1
#define VFS_KIND_FILE 2
#define VFS_KIND_DIR 3

#define VFS_DRV_FILE 1
#define VFS_DRV_PHYSFS 4

#define VFS_URL_SIZE 8192
#define VFS_DEF_CACHE_SIZE "2m"

// Access, modification and change time; a pair with 0 seconds is completed from the
// file's own times, a missing record means "now" for all three.
struct vfs_times {
    os_timespec atime;
    os_timespec mtime;
    os_timespec ctime;
};

struct vfs_drv;

struct vfs_ctx {
    uint32_t guard;
    uint32_t kind;            // VFS_KIND_MOUNT
    void *mnt;                // the driver's mount context
    ptr_array files;          // open vfs_handle (kind 2)
    ptr_array dirs;           // open vfs_handle (kind 3)
    const vfs_drv *drv;
    verr_info err;            // filled by the driver on every failure
    mutex *mtx;               // guards the two handle lists
    uint32_t wcache_size;
    uint32_t rcache_size;
    char *mnt_dir;            // where the volume sits in the caller's name space
    uint32_t mnt_dir_len;
};

struct vfs_handle {
    uint32_t guard;
    uint32_t kind;            // VFS_KIND_FILE or VFS_KIND_DIR
    uint32_t flags;           // pal open flags
    void *dh;                 // the driver's handle
    vfs_ctx *ctx;
    char *path;
    cache_pwrite_ctx *wcache;
    cache_pread_ctx *rcache;
    int32_t cache_started;
};

// The driver record: 27 entries in this order; an absent entry is null.
struct vfs_drv {
    int32_t kind;
    const char *name;
    int (*init)(void);
    int (*exit)(void);
    int (*probe)(const char *url);
    void *(*mount)(const char *url, uint32_t flags, verr_info *err, vfs_ctx *ctx);
    int (*umount)(void *mnt);
    int (*statfs)(void *mnt, os_vol_info *out);
    int (*query)(void *mnt, int64_t *out);
    void *(*open)(void *mnt, const char *path, uint32_t pal_flags);
    void *(*wopen)(void *mnt, const char *path, uint32_t access, uint32_t share, void *reserved1,
                   uint32_t disposition, uint32_t attributes, void *reserved2);
    void *(*open2)(void *mnt, const char *path, int portable_flags, int mode);
    int (*close)(void *fh);
    int64_t (*read)(void *fh, void *buf, uint64_t n, int64_t offset);
    int64_t (*write)(void *fh, const void *buf, uint64_t n, int64_t offset);
    int (*fsync)(void *fh);
    int64_t (*lseek)(void *fh, int64_t offset, int whence);
    int (*fstat)(void *fh, os_stat_info *out);
    int (*ftruncate)(void *fh, int64_t size);
    int (*futime)(void *fh, const vfs_times *times);
    int (*flock)(void *fh, uint32_t type, int64_t offset, int64_t length);
    void *(*opendir)(void *mnt, const char *path, const char *pattern);
    os_dirent *(*readdir)(void *dh);
    int (*seekdir)(void *dh, int64_t pos);
    int64_t (*telldir)(void *dh);
    int (*closedir)(void *dh);
    int (*ioctl)(void *target, int code, void *arg, int arg_len);
};

// Driver ioctl codes: path calls on a volume (below 100) and calls on an open file.
#define VFS_IOC_GET1 1
#define VFS_IOC_GET2 2
#define VFS_IOC_STATVFS 3
#define VFS_IOC_GETCWD 4
#define VFS_IOC_CHDIR 5
#define VFS_IOC_DRV_TYPE 6
#define VFS_IOC_VOL_INFO 7
#define VFS_IOC_UMASK 8
#define VFS_IOC_ACCESS 30
#define VFS_IOC_CREATE_EMPTY 31
#define VFS_IOC_MKDIR 32
#define VFS_IOC_MKDIR2 33
#define VFS_IOC_MKNOD 34
#define VFS_IOC_MKFIFO 35
#define VFS_IOC_LINK 36
#define VFS_IOC_SYMLINK 37
#define VFS_IOC_RMDIR 40
#define VFS_IOC_UNLINK 41
#define VFS_IOC_RENAME 42
#define VFS_IOC_READLINK 43
#define VFS_IOC_STAT 44
#define VFS_IOC_LSTAT 45
#define VFS_IOC_RMDIR_FLAG 46
#define VFS_IOC_REMOVE_FLAG 47
#define VFS_IOC_50 50
#define VFS_IOC_TRUNCATE 51
#define VFS_IOC_CHMOD 52
#define VFS_IOC_LCHMOD 53
#define VFS_IOC_CHOWN 54
#define VFS_IOC_LCHOWN 55
#define VFS_IOC_UTIME 56
#define VFS_IOC_LUTIME 57
#define VFS_IOC_STAT_DIRENT 58
#define VFS_IOC_CHDIR_MT 59
#define VFS_IOC_REALPATH_MT 60
#define VFS_IOC_LGETXATTR 70
#define VFS_IOC_LSETXATTR 71
#define VFS_IOC_LREMOVEXATTR 72
#define VFS_IOC_LLISTXATTR 73
#define VFS_IOC_F100 100
#define VFS_IOC_FCHMOD 101
#define VFS_IOC_FCHOWN 102
#define VFS_IOC_FDELETE_ON_CLOSE 103

// Argument records of the ioctl codes.
struct vfs_ioc_path_out { const char *path; void *out; };                   // 3, 7, 44, 45
struct vfs_ioc_path_mode { const char *path; uint32_t mode; };               // 30, 33, 35, 52, 53
struct vfs_ioc_mknod { const char *path; uint32_t mode; uint64_t dev; };     // 34
struct vfs_ioc_two_paths { const char *old_path; const char *new_path; };    // 36, 37
struct vfs_ioc_rename { const char *old_path; const char *new_path; uint8_t overwrite; };  // 42
struct vfs_ioc_path_buf { const char *path; char *buf; uint64_t size; };     // 43, 73
struct vfs_ioc_path_flag { const char *path; uint8_t flag; };                // 46, 47
struct vfs_ioc_path_value { const char *path; int64_t value; };              // 50, 51
struct vfs_ioc_path_owner { const char *path; uint32_t uid; uint32_t gid; }; // 54, 55
struct vfs_ioc_path_times { const char *path; vfs_times times; };            // 56, 57
struct vfs_ioc_stat_dirent { const char *path; uint32_t flags; os_dirent *out; };  // 58
struct vfs_ioc_chdir_mt { char *cwd; void *reserved; const char *path; };    // 59
struct vfs_ioc_realpath_mt { const char *dir; const char *path; char *out; uint64_t size; };  // 60
struct vfs_ioc_xattr_get { const char *path; const char *name; void *buf; uint64_t size; };  // 70
struct vfs_ioc_xattr_set {                                                   // 71
    const char *path;
    const char *name;
    const void *value;
    uint64_t size;
    int flags;
};
struct vfs_ioc_xattr_name { const char *path; const char *name; };          // 72
struct vfs_ioc_f100 { void *data; uint8_t value; };                          // 100
struct vfs_ioc_fchmod { uint64_t reserved; uint32_t mode; };                 // 101
struct vfs_ioc_fchown { uint64_t reserved; uint32_t uid; uint32_t gid; };    // 102

// statvfs of code 3: eleven 64-bit values.
struct vfs_statvfs_info {
    uint64_t bsize;
    uint64_t frsize;
    uint64_t blocks;
    uint64_t bfree;
    uint64_t bavail;
    uint64_t files;
    uint64_t ffree;
    uint64_t favail;
    uint64_t fsid;
    uint64_t flags;
    uint64_t namemax;
};

/* ---- library ---- */

int libvfs_init(void);          // 0, or -1 when a driver's init fails
int libvfs_exit(void *arg);     // 0
const vfs_drv *vfs_file_get_drv(void);
const vfs_drv *vfs_phy_get_drv(void);

// Memory archives: "mem://%p_%zu" mounts only blocks the program registered here, so a
// name from outside cannot make the archive reader parse arbitrary memory. 0 or -1.
int vfs_mem_register(const void *addr, size_t size);
int vfs_mem_unregister(const void *addr);
// PhysicsFS unmount by the stored mount point ("0/" for "/0"): 1, or 0 with PhysicsFS's
// error code set ("invalid argument", "not mounted", or the reason it stays mounted).
int unmount2(const char *mount_point);

/* ---- volumes ---- */

vfs_ctx *vfs_mount2(const char *url, uint32_t flags, verr_info *err);
vfs_ctx *vfs_mount(const char *url, verr_info *err);
int vfs_umount(vfs_ctx *ctx);
int vfs_statfs(vfs_ctx *ctx, os_vol_info *out);
int vfs_query(vfs_ctx *ctx, int64_t *out);
int vfs_set_mnt_dir(vfs_ctx *ctx, const char *dir);
char *vfs_dump_handles(vfs_ctx *ctx);   // new text, freed with pl_free
// Fills a stream driver table's ctx, open, close, read, write, seek and flush entries.
int vfs_get_rw_ops(vfs_ctx *ctx, qvfile_drv *drv);
// Fills all eight entries (mount to flush) of the table that the Lua host hands to the
// stream layer; ctx is left null. 0, or -1 for a null table.
int vfs_get_qvfile_drv(qvfile_drv *drv);

/* ---- errors (any VFS object) ---- */

int vfs_get_errno(void *h);
int vfs_get_posix_errno(void *h);
const char *vfs_get_errstr(void *h);
int vfs_get_error(void *h, verr_info *err);

/* ---- files ---- */

vfs_handle *vfs_open(vfs_ctx *ctx, const char *path, uint32_t pal_flags);
vfs_handle *vfs_wopen(vfs_ctx *ctx, const char *path, uint32_t access, uint32_t share,
                      void *reserved1, uint32_t disposition, uint32_t attributes,
                      void *reserved2);
vfs_handle *vfs_open2(vfs_ctx *ctx, const char *path, int portable_flags, int mode);
int64_t vfs_read(vfs_handle *fh, void *buf, uint64_t n);
int64_t vfs_write(vfs_handle *fh, const void *buf, uint64_t n);
int64_t vfs_pread(vfs_handle *fh, void *buf, uint64_t n, int64_t off);
int64_t vfs_pwrite(vfs_handle *fh, const void *buf, uint64_t n, int64_t off);
int64_t vfs_lseek(vfs_handle *fh, int64_t off, int whence);
int vfs_fsync(vfs_handle *fh);
int vfs_ftruncate(vfs_handle *fh, int64_t size);
int vfs_fstat(vfs_handle *fh, os_stat_info *out);
int vfs_futime(vfs_handle *fh, const vfs_times *times);
int vfs_flock(vfs_handle *fh, uint32_t type);
int vfs_flock2(vfs_handle *fh, uint32_t type, int64_t off, int64_t len);
int vfs_funlock(vfs_handle *fh, int64_t off, int64_t len);
int64_t vfs_get_fsize(vfs_handle *fh);
int vfs_fioctl(vfs_handle *fh, int code, void *arg, int len);
int vfs_fioctl100(vfs_handle *fh, void *data, uint8_t value);
int vfs_fchmod(vfs_handle *fh, uint32_t mode);
int vfs_fchown(vfs_handle *fh, uint32_t uid, uint32_t gid);
int vfs_fset_delete_on_close(vfs_handle *fh, uint8_t flag);
int vfs_close(vfs_handle *fh);

/* ---- directories ---- */

vfs_handle *vfs_opendir2(vfs_ctx *ctx, const char *path, const char *pattern);
vfs_handle *vfs_opendir(vfs_ctx *ctx, const char *path);
os_dirent *vfs_readdir(vfs_handle *dh);
int vfs_seekdir(vfs_handle *dh, int64_t pos);
int64_t vfs_telldir(vfs_handle *dh);
int vfs_closedir(vfs_handle *dh);
int vfs_dir_is_empty(vfs_ctx *ctx, const char *path);  // 1 empty, 0 not, -1 cannot open

/* ---- path calls on a volume ---- */

int64_t vfs_get_ioctl1(vfs_ctx *ctx);
int32_t vfs_get_ioctl2(vfs_ctx *ctx);
int vfs_statvfs(vfs_ctx *ctx, const char *path, vfs_statvfs_info *out);
int vfs_getcwd(vfs_ctx *ctx, char *buf, int size);
int vfs_chdir(vfs_ctx *ctx, const char *path);
int vfs_get_drv_type(vfs_ctx *ctx, int32_t *out);
int vfs_get_vol_info(vfs_ctx *ctx, const char *path, os_vol_info *out);
int vfs_umask(vfs_ctx *ctx, uint32_t mask);
int vfs_access(vfs_ctx *ctx, const char *path, uint32_t mode);
int vfs_create_empty(vfs_ctx *ctx, const char *path);
int vfs_mkdir(vfs_ctx *ctx, const char *path);
int vfs_mkdir2(vfs_ctx *ctx, const char *path, uint32_t mode);
int vfs_mknod(vfs_ctx *ctx, const char *path, uint32_t mode, uint64_t dev);
int vfs_mkfifo(vfs_ctx *ctx, const char *path, uint32_t mode);
int vfs_link(vfs_ctx *ctx, const char *old_path, const char *new_path);
int vfs_symlink(vfs_ctx *ctx, const char *target, const char *link);
int vfs_rmdir(vfs_ctx *ctx, const char *path);
int vfs_unlink(vfs_ctx *ctx, const char *path);
int vfs_rename(vfs_ctx *ctx, const char *old_path, const char *new_path, int overwrite);
int vfs_readlink(vfs_ctx *ctx, const char *path, char *buf, uint64_t size);
int vfs_stat(vfs_ctx *ctx, const char *path, os_stat_info *out);
int vfs_lstat(vfs_ctx *ctx, const char *path, os_stat_info *out);
int vfs_rmdir_flag(vfs_ctx *ctx, const char *path, int flag);
int vfs_remove_flag(vfs_ctx *ctx, const char *path, int flag);
int vfs_ioctl50(vfs_ctx *ctx, const char *path, int64_t value);
int vfs_truncate(vfs_ctx *ctx, const char *path, int64_t size);
int vfs_chmod(vfs_ctx *ctx, const char *path, uint32_t mode);
int vfs_lchmod(vfs_ctx *ctx, const char *path, uint32_t mode);
int vfs_chown(vfs_ctx *ctx, const char *path, uint32_t uid, uint32_t gid);
int vfs_lchown(vfs_ctx *ctx, const char *path, uint32_t uid, uint32_t gid);
int vfs_utime(vfs_ctx *ctx, const char *path, const vfs_times *times);
int vfs_lutime(vfs_ctx *ctx, const char *path, const vfs_times *times);
int vfs_stat_dirent(vfs_ctx *ctx, const char *path, uint32_t flags, os_dirent *out);
int vfs_chdir_mt(vfs_ctx *ctx, char *cwd, void *reserved, const char *path);
int vfs_realpath_mt(vfs_ctx *ctx, const char *dir, const char *path, char *out, uint64_t size);
int64_t vfs_lgetxattr(vfs_ctx *ctx, const char *path, const char *name, void *buf, uint64_t size);
int vfs_lsetxattr(vfs_ctx *ctx, const char *path, const char *name, const void *value,
                  uint64_t size, int flags);
int vfs_lremovexattr(vfs_ctx *ctx, const char *path, const char *name);
int64_t vfs_llistxattr(vfs_ctx *ctx, const char *path, char *buf, uint64_t size);
// The vfs_stat result; kind = the stat's kind, 0 when the stat failed.
int vfs_get_ftype(vfs_ctx *ctx, const char *path, uint32_t *kind);
