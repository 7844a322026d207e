// The descriptor table: small integers that index file objects. Slots 0, 1 and 2 hold
// the standard file objects from start-up; a standard object is only ever closed by
// pl_std_file_exit, so that the standard streams keep working after pl_close(0..2).
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_panic.h"
#include "libpal/vfile/qvfile.h"

// Maps descriptors to file objects through one growing array guarded by a mutex. pl_open creates
// an object and stores it in the lowest free slot; the read, write and seek calls fetch the
// pointer under the lock and do their I/O after releasing it. pl_close and pl_fd_move change the
// slots under the lock and close objects outside it. pl_std_file_init sets the table up, at the
// latest on the first pl_open, and pl_std_file_exit tears it down.
#define TAG "pal"
#define FD_TABLE_FIRST 16

// Guards the slot array, its capacity and both standard arrays. It is not recursive, so code
// running under it must not call back into the functions here that take it.
static pthread_mutex_t g_fd_lock = PTHREAD_MUTEX_INITIALIZER;
static os_file **g_fd_slots;
static int g_fd_cap;
// Kept apart from the slots, because a standard object outlives its slot being emptied or given to
// another file.
static os_file *g_std_file[3];
// The handles as they were at start-up, needed by pl_std_file_reset_proc to bind the objects
// again.
static os_fh g_std_handle[3];

static int is_std_object(os_file *f) {
    return f && (f == g_std_file[0] || f == g_std_file[1] || f == g_std_file[2]);
}

// Lowest free slot, doubling the table when every slot is taken. Lock held.
static int slot_add_locked(os_file *f) {
    // Taking the lowest slot follows the POSIX rule for open: after pl_close(1), with slot 0 in
    // use, the next pl_open returns 1 and so takes over standard output.
    for (int i = 0; i < g_fd_cap; i++) {
        if (!g_fd_slots[i]) {
            g_fd_slots[i] = f;
            return i;
        }
    }
    int ncap = g_fd_cap ? g_fd_cap * 2 : FD_TABLE_FIRST;
    // On failure the old table stays valid and in place, because the globals change only after the
    // new one is ready.
    os_file **n = (os_file **)pl_realloc(g_fd_slots, (uint64_t)ncap * sizeof *n);
    if (!n) return -1;
    // Only the added part is cleared. Growing from 16 to 32 zeroes slots 16 to 31, and the new
    // object goes into slot 16.
    memset(n + g_fd_cap, 0, (size_t)(ncap - g_fd_cap) * sizeof *n);
    int idx = g_fd_cap;
    g_fd_slots = n;
    g_fd_cap = ncap;
    g_fd_slots[idx] = f;
    return idx;
}

// Gives null for a number out of range and for an empty slot. No reference is taken, so the
// descriptor has to stay open until the caller is done with the object.
static os_file *slot_get(int fd) {
    os_file *f = nullptr;
    pthread_mutex_lock(&g_fd_lock);
    if (fd >= 0 && fd < g_fd_cap) f = g_fd_slots[fd];
    pthread_mutex_unlock(&g_fd_lock);
    return f;
}

// A second call finds the table and returns 0 without opening anything, so repeated calls are
// harmless until pl_std_file_exit.
int pl_std_file_init(void) {
    pthread_mutex_lock(&g_fd_lock);
    if (g_fd_slots) {
        pthread_mutex_unlock(&g_fd_lock);
        return 0;
    }
    g_fd_slots = (os_file **)pl_zalloc(FD_TABLE_FIRST * sizeof *g_fd_slots);
    if (!g_fd_slots) {
        pthread_mutex_unlock(&g_fd_lock);
        return -1;
    }
    g_fd_cap = FD_TABLE_FIRST;
    static const char *const names[3] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    static const uint32_t flags[3] = {OS_PF_READ, OS_PF_WRITE, OS_PF_WRITE};
    for (int i = 0; i < 3; i++) {
        g_std_file[i] = os_file_open(names[i], flags[i]);
        PL_ASSERT(TAG, g_std_file[i] != NULL);
        g_std_handle[i] = os_file_get_handle(g_std_file[i]);
        g_fd_slots[i] = g_std_file[i];
    }
    pthread_mutex_unlock(&g_fd_lock);
    return 0;
}

// Standard objects are skipped in the slot pass and closed from their own array afterwards. One of
// them may sit in a slot, in a different slot after pl_fd_move, or in none, and this way it is
// closed exactly once. With the pointers cleared, pl_std_file_init can start afresh.
int pl_std_file_exit(void) {
    pthread_mutex_lock(&g_fd_lock);
    for (int i = 0; i < g_fd_cap; i++) {
        os_file *f = g_fd_slots[i];
        g_fd_slots[i] = nullptr;
        if (f && !is_std_object(f)) os_file_close(f);
    }
    for (int i = 0; i < 3; i++) {
        if (g_std_file[i]) os_file_close(g_std_file[i]);
        g_std_file[i] = nullptr;
        g_std_handle[i] = 0;
    }
    pl_free(g_fd_slots);
    g_fd_slots = nullptr;
    g_fd_cap = 0;
    pthread_mutex_unlock(&g_fd_lock);
    return 0;
}

// Puts the standard read routine back on object 0 and the write routine on 1 and 2, whatever the
// slots hold now.
void pl_std_file_reset_proc(void) {
    pthread_mutex_lock(&g_fd_lock);
    os_file_read_fn rd[3] = {os_file_std_read, nullptr, nullptr};
    os_file_writ_fn wr[3] = {nullptr, os_file_std_write, os_file_std_write};
    for (int i = 0; i < 3; i++)
        if (g_std_file[i]) os_file_set_std_fd_proc(g_std_file[i], g_std_handle[i], rd[i], wr[i]);
    pthread_mutex_unlock(&g_fd_lock);
}

// Returns the start-up object even when slot 0, 1 or 2 has since been given to another file;
// pl_fd_get_file returns the slot's current holder.
os_file *pl_std_file_get(int index) {
    if (index < 0 || index > 2) return nullptr;
    pthread_mutex_lock(&g_fd_lock);
    os_file *f = g_std_file[index];
    pthread_mutex_unlock(&g_fd_lock);
    return f;
}

os_file *pl_fd_get_file(int fd) { return slot_get(fd); }

int pl_open(const char *path, int portable_flags, int mode) {
    if (!g_fd_slots) pl_std_file_init();
    os_file *f = os_file_open_posix(path, portable_flags, mode);
    if (!f) return -1;
    pthread_mutex_lock(&g_fd_lock);
    // The table may be absent if its set-up failed. The new object then has no slot and is closed
    // below, reported as ENOMEM.
    int fd = g_fd_slots ? slot_add_locked(f) : -1;
    pthread_mutex_unlock(&g_fd_lock);
    if (fd < 0) {
        os_file_close(f);
        errno = ENOMEM;
        return -1;
    }
    // A file that landed in a standard slot is also made the standard handle of the qvfile layer,
    // so both views agree.
    if (fd <= 2) qvfile_set_std_handle(fd, f);
    return fd;
}

// Empties the slot under the lock, so that the number is free again before the object is closed. A
// standard object only loses its slot and stays open. An empty slot within the table also returns
// 0; EBADF is for numbers outside it.
int pl_close(int fd) {
    pthread_mutex_lock(&g_fd_lock);
    if (fd < 0 || fd >= g_fd_cap) {
        pthread_mutex_unlock(&g_fd_lock);
        errno = EBADF;
        return -1;
    }
    os_file *f = g_fd_slots[fd];
    g_fd_slots[fd] = nullptr;
    pthread_mutex_unlock(&g_fd_lock);
    if (!f || is_std_object(f)) return 0;
    // os_file_close reports success as nonzero, so the result is turned round here.
    return os_file_close(f) ? 0 : -1;
}

int64_t pl_read(int fd, void *buf, uint64_t n) {
    os_file *f = slot_get(fd);
    if (!f) {
        errno = EBADF;
        return -1;
    }
    int64_t r = os_file_read(f, buf, n);
    // Other negative results are folded into -1, the POSIX convention callers test for.
    return r < 0 ? -1 : r;
}

int64_t pl_write(int fd, const void *buf, uint64_t n) {
    os_file *f = slot_get(fd);
    if (!f) {
        errno = EBADF;
        return -1;
    }
    int64_t r = os_file_write(f, buf, n);
    return r < 0 ? -1 : r;
}

int64_t pl_pread(int fd, void *buf, uint64_t n, int64_t off) {
    os_file *f = slot_get(fd);
    if (!f) {
        errno = EBADF;
        return -1;
    }
    int64_t r = os_file_pread(f, buf, n, off);
    return r < 0 ? -1 : r;
}

int64_t pl_pwrite(int fd, const void *buf, uint64_t n, int64_t off) {
    os_file *f = slot_get(fd);
    if (!f) {
        errno = EBADF;
        return -1;
    }
    int64_t r = os_file_pwrit(f, buf, n, off);
    return r < 0 ? -1 : r;
}

int64_t pl_lseek(int fd, int64_t off, int whence) {
    os_file *f = slot_get(fd);
    if (!f) {
        errno = EBADF;
        return -1;
    }
    int64_t r = os_file_seek(f, off, whence);
    return r < 0 ? -1 : r;
}

// Hands the object over instead of duplicating it as dup2 would: after a move from 5 to 1, slot 1
// holds the object, slot 5 is free and 1 is returned. Both slots must be in use beforehand.
int pl_fd_move(int from, int to) {
    pthread_mutex_lock(&g_fd_lock);
    if (from < 0 || to < 0 || from >= g_fd_cap || to >= g_fd_cap || !g_fd_slots[from] ||
        !g_fd_slots[to]) {
        pthread_mutex_unlock(&g_fd_lock);
        errno = EBADF;
        return -1;
    }
    // Has to come before the exchange, which would otherwise empty the slot it just filled and
    // then close the object.
    if (from == to) {
        pthread_mutex_unlock(&g_fd_lock);
        return to;
    }
    os_file *moved = g_fd_slots[from];
    os_file *old = g_fd_slots[to];
    g_fd_slots[to] = moved;
    g_fd_slots[from] = nullptr;
    pthread_mutex_unlock(&g_fd_lock);
    // Redirected before the old object is closed, so the qvfile layer is not left holding a closed
    // one.
    if (to <= 2) qvfile_set_std_handle(to, moved);
    if (!is_std_object(old)) os_file_close(old);
    return to;
}

/* ---- path calls ---- */

int pl_access(const char *path, int mode) { return access(path, mode) == 0 ? 0 : -1; }

// An existing directory counts as success, also when reached through a symbolic link. A file of
// that name still fails with EEXIST; errno is saved because stat may overwrite it.
int pl_mkdir(const char *path, int mode) {
    if (mkdir(path, (mode_t)mode) == 0) return 0;
    int eno = errno;
    struct stat st;
    if (eno == EEXIST && stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    errno = eno;
    return -1;
}

int pl_unlink(const char *path) { return unlink(path) == 0 ? 0 : -1; }
int pl_remove(const char *path) { return remove(path) == 0 ? 0 : -1; }
int pl_rmdir(const char *path) { return rmdir(path) == 0 ? 0 : -1; }
int pl_rename(const char *o, const char *n) { return rename(o, n) == 0 ? 0 : -1; }
int pl_link(const char *o, const char *n) { return link(o, n) == 0 ? 0 : -1; }
int pl_symlink(const char *t, const char *l) { return symlink(t, l) == 0 ? 0 : -1; }

int pl_stat(const char *, os_stat_info *) {
    LOG_ERR(TAG, "no imp!");
    return -1;
}

int pl_lstat(const char *, os_stat_info *) {
    LOG_ERR(TAG, "no imp!");
    return -1;
}
