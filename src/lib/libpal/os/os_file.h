// File objects: a driver's open handle paired with the driver's operation table.
//
// The driver is picked from the name: "/dev/null", "/dev/zero", "/dev/random" and the
// three standard streams ("/dev/stdin", ...) have built-in drivers, an attribute list
// (pal flag OS_PF_XATTR) opens an extended attribute, everything else is a host file.
// Driver entries answer exit, sync, truncate and ioctl with 1 for success and 0 for
// failure, counts and positions with the value or -1.
#pragma once

#include <stdint.h>
#include <sys/uio.h>

#include "libpal/comm/verr.h"
#include "libpal/os/os_stat.h"

// Driver handle: pointer-sized, never 0 for an open file. Descriptor-backed drivers
// store the host descriptor plus one.
typedef intptr_t os_fh;

// Pal open flags. Access: read wins over write, write over read-write.
#define OS_PF_READ 0x1
#define OS_PF_WRITE 0x2
#define OS_PF_RDWR 0x4
#define OS_PF_ACCESS_MASK 0x7
#define OS_PF_CREATE 0x8
#define OS_PF_APPEND 0x10
#define OS_PF_TRUNC 0x20
#define OS_PF_DIRECT 0x40
#define OS_PF_POSIX 0x80        // set by the POSIX-style converter, ignored by drivers
#define OS_PF_SYNC 0x800
#define OS_PF_VSS 0x10000       // shadow-copy request, accepted and ignored here
#define OS_PF_XATTR 0x80000     // the name is an attribute list

// Portable POSIX-style open flags (pl_open, the VFS open2).
#define OS_O_RDONLY 0x0
#define OS_O_WRONLY 0x1
#define OS_O_RDWR 0x2
#define OS_O_ACCMODE 0x3
#define OS_O_CREAT 0x4
#define OS_O_APPEND 0x8
#define OS_O_TRUNC 0x10
#define OS_O_DIRECT 0x20
#define OS_O_EXCL 0x40
#define OS_O_NOFOLLOW 0x80
#define OS_O_NONBLOCK 0x100
#define OS_O_SYNC 0x200
#define OS_O_DIRECTORY 0x800
#define OS_O_CLOEXEC 0x1000
#define OS_O_LARGEFILE 0x80000

// CreateFile-style access bits and dispositions (os_file_open_win).
#define OS_W_GENERIC_READ 0x80000000u
#define OS_W_GENERIC_WRITE 0x40000000u
#define OS_W_GENERIC_EXECUTE 0x20000000u
#define OS_W_CREATE_NEW 1
#define OS_W_CREATE_ALWAYS 2
#define OS_W_OPEN_EXISTING 3
#define OS_W_OPEN_ALWAYS 4
#define OS_W_TRUNCATE_EXISTING 5

// Control codes.
#define OS_FILE_GET_INFO 0            // os_file_info, 160 bytes
#define OS_FILE_GET_ERROR 1           // int64_t out: class of the last error
#define OS_FILE_GET_STAT 2            // os_stat_info
#define OS_FILE_GET_SPARSE_RANGES 3
#define OS_FILE_SET_SPARSE 4
#define OS_FILE_PUNCH_HOLE 5          // os_file_punch_arg
#define OS_FILE_SET_TIMES 6           // os_file_times
#define OS_FILE_LOCK 7                // os_file_lock_arg
#define OS_FILE_READ_TIMEOUT 8        // int32_t milliseconds
#define OS_FILE_WRITE_TIMEOUT 9       // int32_t milliseconds
#define OS_FILE_IOCTL10 10            // os_file_ioctl10_arg (no meaning on this host)
#define OS_FILE_IOCTL11 11            // (no meaning on this host)
#define OS_FILE_CHMOD 12              // the mode value itself as the argument
#define OS_FILE_CHOWN 13              // os_file_owner

// Error classes (code 1).
#define OS_FILE_ERR_NONE 0
#define OS_FILE_ERR_IO 1
#define OS_FILE_ERR_NODEV 2
#define OS_FILE_ERR_OTHER 3

// kind values of os_file_info
#define OS_FINFO_DIR 1
#define OS_FINFO_FILE 2
#define OS_FINFO_PSEUDO 3
#define OS_FINFO_BLOCK 5

struct os_file_info {
    uint32_t kind;
    uint64_t size;
    uint64_t offset;
    uint32_t block_size;
    char model[128];
};

struct os_timespec {
    int64_t sec;
    int64_t nsec;
};

// Code 6: access, modification, change time; a pair with 0 seconds is left unchanged.
struct os_file_times {
    os_timespec atime;
    os_timespec mtime;
    os_timespec ctime;
};

// Code 7: type 3 unlocks; else low nibble 1 a read lock, any other a write lock;
// OS_LOCK_NOWAIT fails at once when the range is held. length 0 means to the end.
#define OS_LOCK_READ 1
#define OS_LOCK_WRITE 2
#define OS_LOCK_UNLOCK 3
#define OS_LOCK_NOWAIT 0x10
struct os_file_lock_arg {
    uint32_t type;
    int64_t offset;
    int64_t length;
};

struct os_file_punch_arg {
    int64_t ignored;
    int64_t offset;
    int64_t length;
};

struct os_file_ioctl10_arg {
    void *data;
    int64_t value;
};

struct os_file_owner {
    uint32_t uid;
    uint32_t gid;
};

// The driver record: 20 entries in this order; an absent entry is null.
struct os_file_ops {
    const char *name;
    os_fh (*init)(const char *name, uint32_t pal_flags);
    os_fh (*init_win)(const char *name, uint32_t access, uint32_t share, uint32_t disposition,
                      uint32_t attributes);
    os_fh (*init_posix)(const char *name, int oflags, int mode);
    os_fh (*init_ext)(const char *name, int kind, const char *attr_name, uint32_t pal_flags);
    int (*exit)(os_fh h);
    int64_t (*read)(os_fh h, void *buf, uint64_t n);
    int64_t (*writ)(os_fh h, const void *buf, uint64_t n);
    int64_t (*pread)(os_fh h, void *buf, uint64_t n, int64_t offset);
    int64_t (*pwrit)(os_fh h, const void *buf, uint64_t n, int64_t offset);
    int64_t (*readv)(os_fh h, const struct iovec *iov, int count);
    int64_t (*writv)(os_fh h, const struct iovec *iov, int count);
    int64_t (*preadv)(os_fh h, const struct iovec *iov, int count, int64_t offset);
    int64_t (*pwritv)(os_fh h, const struct iovec *iov, int count, int64_t offset);
    int (*sync)(os_fh h);
    int (*truncate)(os_fh h, int64_t size);
    int64_t (*seek)(os_fh h, int64_t offset, int whence);
    int64_t (*offset)(os_fh h);
    int64_t (*size)(os_fh h);
    int (*ioctl)(os_fh h, int code, void *arg, int arg_len);
};

typedef int64_t (*os_file_read_fn)(os_fh h, void *buf, uint64_t n);
typedef int64_t (*os_file_writ_fn)(os_fh h, const void *buf, uint64_t n);

struct os_file {
    os_fh handle;
    os_file_ops *ops;
    char *path;            // the caller's name (for the attribute form: the whole list)
    int delete_on_close;   // os_file_close removes path after the driver's exit
};

// Extra-driver registry (four slots): probe(resolved name) -> driver table or null.
struct os_file_drv_entry {
    const char *name;
    os_file_ops *(*probe)(const char *name);
};

// Opening: null on failure (errno set; attribute lists also leave status codes in errno).
os_file *os_file_open(const char *name, uint32_t pal_flags);
os_file *os_file_open_win(const char *name, uint32_t access, uint32_t share, void *ignored1,
                          uint32_t disposition, uint32_t attributes, void *ignored2);
os_file *os_file_open_posix(const char *name, int portable_flags, int mode);

// Operations: a dispatch through the driver table; a missing entry is a logged
// assertion and gives -1 (counts, positions) or 0 (close, sync, truncate, ioctl).
int os_file_close(os_file *ctx);
int64_t os_file_read(os_file *ctx, void *buf, uint64_t n);
int64_t os_file_write(os_file *ctx, const void *buf, uint64_t n);
int64_t os_file_pread(os_file *ctx, void *buf, uint64_t n, int64_t offset);
int64_t os_file_pwrit(os_file *ctx, const void *buf, uint64_t n, int64_t offset);
int64_t os_file_readv(os_file *ctx, const struct iovec *iov, int count);
int64_t os_file_writv(os_file *ctx, const struct iovec *iov, int count);
int64_t os_file_preadv(os_file *ctx, const struct iovec *iov, int count, int64_t offset);
int64_t os_file_pwritv(os_file *ctx, const struct iovec *iov, int count, int64_t offset);
int os_file_fsync(os_file *ctx);
int os_file_ftruncate(os_file *ctx, int64_t size);
int64_t os_file_seek(os_file *ctx, int64_t offset, int whence);
int64_t os_file_offset(os_file *ctx);
int64_t os_file_size(os_file *ctx);
int os_file_ioctl(os_file *ctx, int code, void *arg, int arg_len);

// Accessors.
int os_file_fileno(os_file *ctx);          // host descriptor, or -1 (no descriptor behind it)
os_fh os_file_get_handle(os_file *ctx);    // 0 for a null file
const char *os_file_get_path(os_file *ctx);
int os_file_set_delete_on_close(os_file *ctx, int flag);  // 1
const char *os_file_drv_name(os_file *ctx);

// Error records from errno: code, source, function and the errno text; returns 0.
int os_file_last_vperror(os_file *ctx, verr_info *err);
int os_file_last_verror(verr_info *err);  // sets only the code
int os_file_error_class(int eno);         // POSIX errno -> error class
int os_file_error_class_win(int code);    // Windows error code -> error class

// Control wrappers (results of the ioctl entry: 1 success, 0 failure).
int os_file_stat(os_file *ctx, os_stat_info *st);
int os_file_set_times(os_file *ctx, const os_file_times *times);
int os_file_lock(os_file *ctx, uint32_t type, int64_t offset, int64_t length);
int os_file_punch(os_file *ctx, int64_t ignored, int64_t offset, int64_t length);
int os_file_set_sparse(os_file *ctx);
int os_file_get_sparse_ranges(os_file *ctx, void *out);
int os_file_ioctl10(os_file *ctx, void *data, int64_t value);
int os_file_ioctl11(os_file *ctx, void *arg);
int os_file_chmod(os_file *ctx, uint32_t mode);
int os_file_chown(os_file *ctx, uint32_t uid, uint32_t gid);
int os_file_get_info(const char *name, os_file_info *info);  // 0 when name cannot be opened
int os_file_touch(const char *name);                         // 0 or -1

// Time-outs: ms clamped to 1000..600000 (logged at warn level), code 8 or 9.
int os_file_read_write_timeout(os_file *ctx, int is_read, int ms);
int os_file_set_read_timeout(os_file *ctx, int ms);
int os_file_set_write_timeout(os_file *ctx, int ms);

// Standard-stream drivers only: sets the file's handle and, when given, replaces the
// driver's read or write entry (process-wide). 1, or 0 for another driver.
int os_file_set_std_fd_proc(os_file *ctx, os_fh handle, os_file_read_fn read_fn,
                            os_file_writ_fn write_fn);
// The default read entry of "stdin" and write entry of "stdout"/"stderr".
int64_t os_file_std_read(os_fh h, void *buf, uint64_t n);
int64_t os_file_std_write(os_fh h, const void *buf, uint64_t n);

int os_file_drv_register(os_file_drv_entry *entry);  // 0, or -1 when the four slots are full
os_file_ops *os_file_find_drv(const char *resolved);
// Resolves a name for opening into out (PL_MAX_PATH bytes); returns out.
char *os_file_resolve_name(const char *name, char *out);

// Built-in driver tables.
os_file_ops *os_local_file_get_ops(void);  // "file"
os_file_ops *os_file_stdin_get_ops(void);
os_file_ops *os_file_stdout_get_ops(void);
os_file_ops *os_file_stderr_get_ops(void);
os_file_ops *os_file_null_get_ops(void);
os_file_ops *os_file_zero_get_ops(void);
os_file_ops *os_file_random_get_ops(void);
os_file_ops *os_file_xattr_get_ops(void);

// Shared entries of the pseudo-devices.
int os_comm_file_sync(os_fh h);
int os_comm_file_truncate(os_fh h, int64_t size);
int64_t os_comm_file_seek(os_fh h, int64_t offset, int whence);
int64_t os_comm_file_offset(os_fh h);
int64_t os_comm_file_size(os_fh h);
int os_comm_file_ioctl(os_fh h, int code, void *arg, int arg_len);

// Flag converters.
uint32_t os_sflag2pf(const char *words);            // "rw", "readonly", "direct", "sync", "vss"
uint32_t os_wflag2pf(uint32_t access, uint32_t disposition);
uint32_t os_oflag2pf(int portable_flags);
int os_oflag2sys(int portable_flags);               // -> host open flags
int os_pf2sys(uint32_t pal_flags);                  // pal flags -> host open flags ("file" driver)

// Attribute lists: NUL-terminated items ending in an empty item: path, kind letter,
// optional attribute name. Kind letters "S" (1), "A" (2), "X" (3, extended attribute).
#define OS_XKIND_S 1
#define OS_XKIND_A 2
#define OS_XKIND_X 3
// Splits a list into at most three items; returns the item count (0..3).
int os_file_attr_list_split(const char *list, const char **path, const char **kind,
                            const char **attr_name);
int os_file_attr_kind(const char *letter);          // 1, 2, 3, or 0 for another letter

// Extended attributes, all on the link itself.
int os_lsetxattr(const char *path, const char *name, const void *value, uint64_t size, int flags);
int os_lremovexattr(const char *path, const char *name);
int64_t os_llistxattr(const char *path, char *buf, uint64_t size);
int os_setxattr_flag_2_pl(int os_flags);
int pl_setxattr_flag_2_os(int pl_flags);
char *os_get_file_xattr_info(const char *path);     // "%s\tX\t%lld\n" per attribute, or null
int os_llistxattr2(const char *path);               // prints "name: value" to standard output
