// Pseudo-devices "null", "zero" and "random", and the entries they share with the
// standard-stream drivers.
#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include "libpal/os/os_file.h"
#include "libpal/os/os_panic.h"

// Answers reads and writes in memory or from the kernel's random source, without opening a host
// file. Each open returns the same constant handle and no position is kept, so the positioned
// calls ignore their offset and forward to the plain ones. The shared entries give fixed answers
// and do not look at the handle, which lets the standard-stream tables use them as well.
#define TAG "pal"

int os_comm_file_sync(os_fh) { return 1; }
int os_comm_file_truncate(os_fh, int64_t) { return 1; }
int64_t os_comm_file_seek(os_fh, int64_t, int) { return 0; }
int64_t os_comm_file_offset(os_fh) { return 0; }
int64_t os_comm_file_size(os_fh) { return 0; }

// Only two queries are answered; other codes, and a missing or too small info buffer, return 0
// without setting errno.
int os_comm_file_ioctl(os_fh, int code, void *arg, int arg_len) {
    if (code == OS_FILE_GET_INFO) {
        if (!arg || arg_len < (int)sizeof(os_file_info)) return 0;
        os_file_info *info = (os_file_info *)arg;
        info->kind = OS_FINFO_PSEUDO;
        info->size = 0;
        info->offset = 0;
        info->block_size = 512;
        return 1;
    }
    if (code == OS_FILE_GET_ERROR) {
        if (!arg) return 0;
        *(int64_t *)arg = OS_FILE_ERR_NONE;
        return 1;
    }
    return 0;
}

// The handle only has to be nonzero, since 0 stands for a failed open and the read and write
// entries check for it.
static os_fh vdev_init(const char *, uint32_t) { return 1; }
static int vdev_exit(os_fh) { return 1; }

static int64_t null_writ(os_fh h, const void *buf, uint64_t n) {
    PL_ASSERT_RET(TAG, h && buf, -1);
    // Claiming the full count lets a caller that loops over short writes finish.
    return (int64_t)n;
}
static int64_t null_pwrit(os_fh h, const void *buf, uint64_t n, int64_t) {
    return null_writ(h, buf, n);
}
// Reading the null device is at its end at once.
static int64_t null_read(os_fh h, void *buf, uint64_t) {
    PL_ASSERT_RET(TAG, h && buf, -1);
    return 0;
}
static int64_t null_pread(os_fh h, void *buf, uint64_t n, int64_t) { return null_read(h, buf, n); }

static int64_t zero_read(os_fh h, void *buf, uint64_t n) {
    PL_ASSERT_RET(TAG, h && buf, -1);
    memset(buf, 0, n);
    return (int64_t)n;
}
static int64_t zero_pread(os_fh h, void *buf, uint64_t n, int64_t) { return zero_read(h, buf, n); }

// Random bytes come from the kernel, so that no two processes see the same stream.
static int64_t random_read(os_fh h, void *buf, uint64_t n) {
    PL_ASSERT_RET(TAG, h && buf, -1);
    uint8_t *p = (uint8_t *)buf;
    uint64_t done = 0;
    while (done < n) {
        // getrandom may deliver less than asked, so the loop continues behind the bytes already
        // there: if 256 of 600 arrive, the next call asks for 344 at p + 256.
        ssize_t r = getrandom(p + done, n - done, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            // Bytes already delivered count more than the error; -1 means that none arrived.
            return done ? (int64_t)done : -1;
        }
        done += (uint64_t)r;
    }
    return (int64_t)n;
}
static int64_t random_pread(os_fh h, void *buf, uint64_t n, int64_t) {
    return random_read(h, buf, n);
}

static os_file_ops g_null_ops = {
    "null", vdev_init, nullptr, nullptr, nullptr, vdev_exit, null_read, null_writ, null_pread,
    null_pwrit, nullptr, nullptr, nullptr, nullptr, os_comm_file_sync, os_comm_file_truncate,
    os_comm_file_seek, os_comm_file_offset, os_comm_file_size, os_comm_file_ioctl,
};

// The write, vector, sync and truncate slots are null, unlike those of "null" for write, sync and
// truncate, so a caller must test a slot before using it.
static os_file_ops g_zero_ops = {
    "zero", vdev_init, nullptr, nullptr, nullptr, vdev_exit, zero_read, nullptr, zero_pread,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    os_comm_file_seek, os_comm_file_offset, os_comm_file_size, os_comm_file_ioctl,
};

static os_file_ops g_random_ops = {
    "random", vdev_init, nullptr, nullptr, nullptr, vdev_exit, random_read, nullptr, random_pread,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    os_comm_file_seek, os_comm_file_offset, os_comm_file_size, os_comm_file_ioctl,
};

os_file_ops *os_file_null_get_ops(void) { return &g_null_ops; }
os_file_ops *os_file_zero_get_ops(void) { return &g_zero_ops; }
os_file_ops *os_file_random_get_ops(void) { return &g_random_ops; }
