// The "file" driver: host files and devices on a descriptor (handle = descriptor + 1).
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "libpal/os/os_file.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_panic.h"

// Turns the driver's calls into host system calls on a descriptor and offers them through one
// table of entries. The path and CreateFile-style openers build host flags with os_pf2sys and
// share local_open_create; the POSIX-style opener calls open directly. A handle of 0 means a
// failed open, which is why descriptors are shifted by one. The driver keeps nothing per file
// beyond the descriptor, so position, locks and flags live in the kernel. Where the host reports
// no size or block size, test reads find one.
#define TAG "pal"

// Undoes the shift of the openers: handle 1 is descriptor 0. Handle 0 would give -1, so callers
// check the handle first.
static inline int fd_of(os_fh h) { return (int)(h - 1); }

// The access bits are tested in turn, so OS_PF_READ wins over the others and must not be part of
// OS_PF_RDWR. With no access bit the file is opened read-only. OS_PF_RDWR | OS_PF_CREATE becomes
// O_RDWR | O_CREAT.
int os_pf2sys(uint32_t pf) {
    int fl;
    if (pf & OS_PF_READ) fl = O_RDONLY;
    else if (pf & OS_PF_WRITE) fl = O_WRONLY;
    else if (pf & OS_PF_RDWR) fl = O_RDWR;
    else fl = O_RDONLY;
    if (pf & OS_PF_CREATE) fl |= O_CREAT;
    if (pf & OS_PF_APPEND) fl |= O_APPEND;
    if (pf & OS_PF_TRUNC) fl |= O_TRUNC;
    if (pf & OS_PF_SYNC) fl |= O_SYNC;
    if (pf & OS_PF_DIRECT) fl |= O_DIRECT;
    return fl;
}

// Opens non-blocking so that a device or FIFO never stalls the open itself, except a
// FIFO opened for reading, which waits for its writer. Once open, descriptors that are
// not regular files go back to blocking I/O so that reads wait for data.
static os_fh local_open(const char *name, int fl, int mode) {
    struct stat st;
    int nonblock = O_NONBLOCK;
    // Without a writer, a non-blocking read open of a FIFO would succeed and its reads would
    // report end of file at once. A FIFO opened write-only keeps O_NONBLOCK, so with no reader
    // that open fails with ENXIO instead of waiting.
    if ((fl & O_ACCMODE) == O_RDONLY && stat(name, &st) == 0 && S_ISFIFO(st.st_mode))
        nonblock = 0;
    int fd = open(name, fl | nonblock | O_LARGEFILE, mode);
    if (fd < 0) return 0;
    // Regular files and directories may keep the flag, as it does not change how their reads
    // behave. When the open was already blocking there is nothing to undo.
    if (nonblock && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        // The current flags are read first so that clearing O_NONBLOCK leaves others such as
        // O_APPEND in place.
        int cur = fcntl(fd, F_GETFL);
        if (cur >= 0) fcntl(fd, F_SETFL, cur & ~O_NONBLOCK);
    }
    return (os_fh)fd + 1;
}

// A create that fails for another reason than permissions makes the parent
// directories and tries once more.
static os_fh local_open_create(const char *name, int fl) {
    os_fh h = local_open(name, fl, 0644);
    // errno is looked at after h, because it means something only when the open failed. Without
    // O_CREAT a missing directory is simply an error.
    if (h || !(fl & O_CREAT) || errno == EPERM || errno == EACCES) return h;
    // The result is not needed: if the directories could not be made, the second open fails and
    // sets errno for the caller.
    os_mkdir_parent(name);
    return local_open(name, fl, 0644);
}

static os_fh os_local_file_init(const char *path, uint32_t pal_flags) {
    PL_ASSERT_RET(TAG, path, 0);
    return local_open_create(path, os_pf2sys(pal_flags));
}

static os_fh os_local_file_init_win(const char *path, uint32_t access, uint32_t share,
                                    uint32_t disposition, uint32_t attributes) {
    (void)share;
    (void)attributes;
    PL_ASSERT_RET(TAG, path, 0);
    // The pal flags carry no exclusive bit, so O_EXCL is added to the host flags afterwards. If
    // the name already exists, both tries in local_open_create fail with EEXIST and the result is
    // 0.
    int fl = os_pf2sys(os_wflag2pf(access, disposition));
    // "Create new" is one exclusive open, so that nothing planted in between is opened.
    if (disposition == OS_W_CREATE_NEW) fl |= O_CREAT | O_EXCL;
    return local_open_create(path, fl);
}

// The flags and mode reach open unchanged, so they must already be host values, as os_oflag2sys
// produces. Unlike the other two openers, this one makes no parent directories and does not add
// O_NONBLOCK.
static os_fh os_local_file_init_posix(const char *path, int oflags, int mode) {
    PL_ASSERT_RET(TAG, path, 0);
    int fd = open(path, oflags, mode);
    return fd < 0 ? 0 : (os_fh)fd + 1;
}

static int os_local_file_exit(os_fh file) {
    PL_ASSERT_RET(TAG, file, 0);
    return close(fd_of(file)) == 0 ? 1 : 0;
}

// This and the transfers below return the host call's count, which may be smaller than asked for,
// or -1 with errno set. A caller that needs all its bytes has to loop.
static int64_t os_local_file_read(os_fh file, void *data, uint64_t n) {
    PL_ASSERT_RET(TAG, file && data, -1);
    return read(fd_of(file), data, n);
}

static int64_t os_local_file_write(os_fh file, const void *data, uint64_t n) {
    PL_ASSERT_RET(TAG, file && data, -1);
    return write(fd_of(file), data, n);
}

// Reads at off without moving the file position, so it can be mixed with plain reads. It fails
// with ESPIPE on a pipe.
static int64_t os_local_file_pread(os_fh file, void *data, uint64_t n, int64_t off) {
    PL_ASSERT_RET(TAG, file && data, -1);
    return pread(fd_of(file), data, n, off);
}

static int64_t os_local_file_pwrite(os_fh file, const void *data, uint64_t n, int64_t off) {
    PL_ASSERT_RET(TAG, file && data, -1);
    return pwrite(fd_of(file), data, n, off);
}

// An empty list is refused along with a null one, unlike a plain read of 0 bytes, which is passed
// on to the host.
static int64_t os_local_file_readv(os_fh file, const struct iovec *list, int size) {
    PL_ASSERT_RET(TAG, file && list && size, -1);
    return readv(fd_of(file), list, size);
}

static int64_t os_local_file_writev(os_fh file, const struct iovec *list, int size) {
    PL_ASSERT_RET(TAG, file && list && size, -1);
    return writev(fd_of(file), list, size);
}

// The positioned vector calls leave the file position where it was.
static int64_t os_local_file_preadv(os_fh file, const struct iovec *list, int size, int64_t off) {
    PL_ASSERT_RET(TAG, file && list && size, -1);
    return preadv(fd_of(file), list, size, off);
}

static int64_t os_local_file_pwritev(os_fh file, const struct iovec *list, int size,
                                     int64_t off) {
    PL_ASSERT_RET(TAG, file && list && size, -1);
    return pwritev(fd_of(file), list, size, off);
}

static int os_local_file_sync(os_fh file) {
    PL_ASSERT_RET(TAG, file, 0);
    return fsync(fd_of(file)) == 0 ? 1 : 0;
}

static int os_local_file_truncate(os_fh file, int64_t size) {
    PL_ASSERT_RET(TAG, file, 0);
    return ftruncate(fd_of(file), size) == 0 ? 1 : 0;
}

static int64_t os_local_file_seek(os_fh file, int64_t off, int whence) {
    PL_ASSERT_RET(TAG, file, -1);
    return lseek(fd_of(file), off, whence);
}

// A seek by 0 from the current position reports it without moving; a pipe gives -1.
static int64_t os_local_file_offset(os_fh file) {
    PL_ASSERT_RET(TAG, file, -1);
    return lseek(fd_of(file), 0, SEEK_CUR);
}

#define PROBE_BLOCK 4096
#define PROBE_MAX_ROUNDS 102400
#define PROBE_MAX_OFFSET ((int64_t)1 << 62)

// Bytes that a read of one probe block at off returns (0 on failure).
static int64_t probe_read(int fd, char *buf, int64_t off) {
    ssize_t n = pread(fd, buf, PROBE_BLOCK, off);
    return n > 0 ? (int64_t)n : 0;
}

// Size of a file that reports none, found by reading 4096-byte blocks: doubling the
// offset while a full block is there, then bisecting between the last full block and
// the first short one; the short block adds the bytes it holds. pread leaves the file
// position alone. A device without end (doubling past 2^62, or too many rounds) gives 0.
static int64_t probe_size_by_read(int fd) {
    char buf[PROBE_BLOCK];
    int64_t first = probe_read(fd, buf, 0);
    if (first < PROBE_BLOCK) return first;
    int64_t low = 0, high = PROBE_BLOCK;  // full block at low, short one at high
    for (int rounds = 0; probe_read(fd, buf, high) == PROBE_BLOCK; rounds++) {
        // The test comes before the doubling, so high never exceeds 2^62 and cannot overflow.
        if (rounds >= PROBE_MAX_ROUNDS || high > PROBE_MAX_OFFSET / 2) return 0;
        low = high;
        high *= 2;
    }
    // The gap is a power of two times 4096, so halving keeps mid on a block boundary. For 20000
    // bytes the doubling stops with low 8192 and high 16384; mid 12288 is full and becomes low,
    // and the short block at 16384 adds 3616, giving 20000.
    while (high - low > PROBE_BLOCK) {
        int64_t mid = low + (((high - low) / 2) & ~(int64_t)(PROBE_BLOCK - 1));
        if (probe_read(fd, buf, mid) == PROBE_BLOCK) low = mid;
        else high = mid;
    }
    return high + probe_read(fd, buf, high);
}

static int64_t os_local_file_size(os_fh file) {
    PL_ASSERT_RET(TAG, file, -1);
    int fd = fd_of(file);
    // Measuring by seeking to the end moves the shared file position, so the old one is saved and
    // put back. Another thread reading through the same descriptor meanwhile could see the moved
    // position.
    off_t cur = lseek(fd, 0, SEEK_CUR);
    off_t end = lseek(fd, 0, SEEK_END);
    if (cur >= 0) lseek(fd, cur, SEEK_SET);
    if (end > 0) return end;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "fstat error: ");
        return -1;
    }
    // stat reports no length for a block device, so the kernel is asked for its bytes, or else for
    // sector size and sector count.
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (ioctl(fd, BLKGETSIZE64, &bytes) == 0) return (int64_t)bytes;
        int ssz = 0;
        unsigned long sectors = 0;
        // BLKGETSIZE counts units of 512 bytes whatever BLKSSZGET reports.
        if (ioctl(fd, BLKSSZGET, &ssz) == 0 && ioctl(fd, BLKGETSIZE, &sectors) == 0)
            return (int64_t)ssz * (int64_t)sectors;
        return 0;
    }
    if (st.st_size > 0) return st.st_size;
    // Reached by files such as those in /proc, which have content but report length 0. A truly
    // empty file and a pipe also come here and give 0, as the first probe returns no bytes.
    return probe_size_by_read(fd);
}

// The first of 512..4096 bytes that a read at offset 0 returns in full, else 512.
static uint32_t probe_block_size(int fd) {
    char buf[4096];
    // A plain file of at least 512 bytes answers at the first try. Larger sizes matter where the
    // host refuses small reads; a 300-byte file fills none of them and falls back to 512.
    for (uint32_t bs = 512; bs <= 4096; bs *= 2)
        if (pread(fd, buf, bs, 0) == (ssize_t)bs) return bs;
    return 512;
}

static int local_get_info(os_fh file, os_file_info *info) {
    int fd = fd_of(file);
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    uint32_t bs = 0;
    if (S_ISDIR(st.st_mode)) {
        info->kind = OS_FINFO_DIR;
        bs = 512;
    } else if (S_ISBLK(st.st_mode)) {
        info->kind = OS_FINFO_BLOCK;
        int ssz = 0;
        if (ioctl(fd, BLKSSZGET, &ssz) == 0 && ssz > 0) bs = (uint32_t)ssz;
    } else {
        info->kind = OS_FINFO_FILE;
    }
    if (!bs) bs = probe_block_size(fd);
    info->block_size = bs;
    int64_t size = st.st_size;
    // Devices and generated files report 0 in stat, so the slower search runs just for them and
    // for empty files. A failure there is turned into size 0 below, not into a failed query.
    if (size == 0) size = os_local_file_size(file);
    info->size = size < 0 ? 0 : (uint64_t)size;
    off_t cur = lseek(fd, 0, SEEK_CUR);
    info->offset = cur < 0 ? 0 : (uint64_t)cur;
    return 1;
}

static int os_local_file_stat(os_fh file, os_stat_info *out) {
    struct stat st;
    if (fstat(fd_of(file), &st) != 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "fstat error: ");
        return 0;
    }
    os_stat_from_host(&st, out);
    return 1;
}

// A seconds value of 0 means "leave this time alone", so the epoch second itself cannot be set.
// With atime.sec 0 and mtime.sec 100, the access time is omitted and the modification time becomes
// 100.
static int local_set_times(int fd, const os_file_times *t) {
    struct timespec ts[2];
    ts[0].tv_sec = t->atime.sec;
    ts[0].tv_nsec = t->atime.sec ? t->atime.nsec : UTIME_OMIT;
    ts[1].tv_sec = t->mtime.sec;
    ts[1].tv_nsec = t->mtime.sec ? t->mtime.nsec : UTIME_OMIT;
    if (futimens(fd, ts) == 0) return 1;
    if (!t->atime.sec || !t->mtime.sec) return 0;  // futimes cannot leave one unchanged
    struct timeval tv[2];
    tv[0].tv_sec = t->atime.sec;
    // The fallback keeps microseconds only: 1500 ns becomes 1.
    tv[0].tv_usec = t->atime.nsec / 1000;
    tv[1].tv_sec = t->mtime.sec;
    tv[1].tv_usec = t->mtime.nsec / 1000;
    return futimes(fd, tv) == 0 ? 1 : 0;
}

// A length of 0 reaches to the end of the file, however far it grows. These locks belong to the
// process, so closing another descriptor of the same file in this process drops them too.
static int local_lock(int fd, const os_file_lock_arg *a) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_whence = SEEK_SET;
    fl.l_start = a->offset;
    fl.l_len = a->length;
    int cmd = F_SETLKW;
    if (a->type == OS_LOCK_UNLOCK) {
        fl.l_type = F_UNLCK;
    } else {
        // The low four bits pick the kind, and a kind other than read takes a write lock. A read
        // lock needs a descriptor open for reading, a write lock one open for writing.
        fl.l_type = (a->type & 0xf) == OS_LOCK_READ ? F_RDLCK : F_WRLCK;
        if (a->type & OS_LOCK_NOWAIT) cmd = F_SETLK;
    }
    int r;
    do {
        r = fcntl(fd, cmd, &fl);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 1 : 0;
}

// A case that breaks out of the switch had a missing or too small argument and ends in EINVAL; an
// unknown code gives EPERM instead. Cases that return directly leave errno as the host call set
// it.
static int os_local_file_ioctl(os_fh file, int code, void *arg, int arg_len) {
    PL_ASSERT_RET(TAG, file, 0);
    int fd = fd_of(file);
    switch (code) {
    case OS_FILE_GET_INFO:
        if (!arg || arg_len < (int)sizeof(os_file_info)) break;
        return local_get_info(file, (os_file_info *)arg);
    // Classifies whatever errno holds now, so it must be asked before another call on this thread
    // changes it.
    case OS_FILE_GET_ERROR:
        if (!arg) break;
        *(int64_t *)arg = os_file_error_class(errno);
        return 1;
    case OS_FILE_GET_STAT:
        if (!arg || arg_len < (int)sizeof(os_stat_info)) break;
        return os_local_file_stat(file, (os_stat_info *)arg);
    case OS_FILE_GET_SPARSE_RANGES:
        LOG_ERR(TAG, "OS_FILE_GET_SPARSE_RANGES not imp!");
        return 0;
    case OS_FILE_SET_SPARSE:
    case OS_FILE_READ_TIMEOUT:
    case OS_FILE_WRITE_TIMEOUT:
        return 1;
    case OS_FILE_PUNCH_HOLE: {
        if (!arg || arg_len < (int)sizeof(os_file_punch_arg)) break;
        const os_file_punch_arg *p = (const os_file_punch_arg *)arg;
        // The range then reads as zeros while the file length stays the same, as punching requires
        // FALLOC_FL_KEEP_SIZE.
        return fallocate(fd, FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE, p->offset, p->length) == 0
                   ? 1
                   : 0;
    }
    case OS_FILE_SET_TIMES:
        if (!arg || arg_len < (int)sizeof(os_file_times)) break;
        return local_set_times(fd, (const os_file_times *)arg);
    case OS_FILE_LOCK:
        if (!arg || arg_len < (int)sizeof(os_file_lock_arg)) break;
        return local_lock(fd, (const os_file_lock_arg *)arg);
    case OS_FILE_CHMOD:
        // The mode travels in the pointer value itself, so arg is not dereferenced and 0 is a
        // valid mode.
        return fchmod(fd, (mode_t)(uintptr_t)arg) == 0 ? 1 : 0;
    case OS_FILE_CHOWN: {
        if (!arg || arg_len < (int)sizeof(os_file_owner)) break;
        const os_file_owner *o = (const os_file_owner *)arg;
        return fchown(fd, o->uid, o->gid) == 0 ? 1 : 0;
    }
    default:
        errno = EPERM;
        return 0;
    }
    errno = EINVAL;
    return 0;
}

// Entries are matched by position and must follow the order of os_file_ops. The null one is the
// opener with an attribute name, which the "xattr" driver fills.
static os_file_ops g_local_file_ops = {
    "file",
    os_local_file_init,
    os_local_file_init_win,
    os_local_file_init_posix,
    nullptr,
    os_local_file_exit,
    os_local_file_read,
    os_local_file_write,
    os_local_file_pread,
    os_local_file_pwrite,
    os_local_file_readv,
    os_local_file_writev,
    os_local_file_preadv,
    os_local_file_pwritev,
    os_local_file_sync,
    os_local_file_truncate,
    os_local_file_seek,
    os_local_file_offset,
    os_local_file_size,
    os_local_file_ioctl,
};

os_file_ops *os_local_file_get_ops(void) { return &g_local_file_ops; }
