// The standard-stream drivers "stdin", "stdout" and "stderr". Their handles and their
// read and write entries can be replaced at run time (redirection by the descriptor
// table), which every file of that driver then sees.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "libpal/os/os_file.h"
#include "libpal/os/os_panic.h"

#define TAG "pal"

int64_t os_file_std_read(os_fh h, void *buf, uint64_t n) {
    PL_ASSERT_RET(TAG, h && buf, -1);
    return read((int)(h - 1), buf, n);
}

int64_t os_file_std_write(os_fh h, const void *buf, uint64_t n) {
    PL_ASSERT_RET(TAG, h && buf, -1);
    return write((int)(h - 1), buf, n);
}

static os_fh stdin_init(const char *, uint32_t) { return 1; }
static os_fh stdout_init(const char *, uint32_t) { return 2; }
static os_fh stderr_init(const char *, uint32_t) { return 3; }
static int std_exit(os_fh) { return 1; }  // the host descriptor stays open

// The positioned forms go through the (replaceable) plain entry; the offset is ignored.
static int64_t stdin_pread(os_fh h, void *buf, uint64_t n, int64_t);
static int64_t stdout_pwrit(os_fh h, const void *buf, uint64_t n, int64_t);
static int64_t stderr_pwrit(os_fh h, const void *buf, uint64_t n, int64_t);

// Standard input has the position of its descriptor when that is a file; a pipe or a
// terminal, or an in-memory binding of the in-process pipelines, has none (ESPIPE).
static int64_t stdin_seek(os_fh h, int64_t off, int whence);

static int std_sync(os_fh h) {
    PL_ASSERT_RET(TAG, h, 0);
    return fsync((int)(h - 1)) == 0 ? 1 : 0;
}

static os_file_ops g_stdin_ops = {
    "stdin", stdin_init, nullptr, nullptr, nullptr, std_exit, os_file_std_read, nullptr,
    stdin_pread, nullptr, nullptr, nullptr, nullptr, nullptr, os_comm_file_sync,
    os_comm_file_truncate, stdin_seek, os_comm_file_offset, os_comm_file_size,
    os_comm_file_ioctl,
};

static os_file_ops g_stdout_ops = {
    "stdout", stdout_init, nullptr, nullptr, nullptr, std_exit, nullptr, os_file_std_write,
    nullptr, stdout_pwrit, nullptr, nullptr, nullptr, nullptr, std_sync,
    os_comm_file_truncate, os_comm_file_seek, os_comm_file_offset, os_comm_file_size,
    os_comm_file_ioctl,
};

static os_file_ops g_stderr_ops = {
    "stderr", stderr_init, nullptr, nullptr, nullptr, std_exit, nullptr, os_file_std_write,
    nullptr, stderr_pwrit, nullptr, nullptr, nullptr, nullptr, std_sync,
    os_comm_file_truncate, os_comm_file_seek, os_comm_file_offset, os_comm_file_size,
    os_comm_file_ioctl,
};

static int64_t stdin_pread(os_fh h, void *buf, uint64_t n, int64_t) {
    return g_stdin_ops.read(h, buf, n);
}
static int64_t stdin_seek(os_fh h, int64_t off, int whence) {
    if (!h || g_stdin_ops.read != os_file_std_read) {
        errno = ESPIPE;
        return -1;
    }
    return lseek((int)(h - 1), off, whence);
}
static int64_t stdout_pwrit(os_fh h, const void *buf, uint64_t n, int64_t) {
    return g_stdout_ops.writ(h, buf, n);
}
static int64_t stderr_pwrit(os_fh h, const void *buf, uint64_t n, int64_t) {
    return g_stderr_ops.writ(h, buf, n);
}

os_file_ops *os_file_stdin_get_ops(void) { return &g_stdin_ops; }
os_file_ops *os_file_stdout_get_ops(void) { return &g_stdout_ops; }
os_file_ops *os_file_stderr_get_ops(void) { return &g_stderr_ops; }

int os_file_set_std_fd_proc(os_file *ctx, os_fh handle, os_file_read_fn read_fn,
                            os_file_writ_fn write_fn) {
    if (!ctx || (ctx->ops != &g_stdin_ops && ctx->ops != &g_stdout_ops &&
                 ctx->ops != &g_stderr_ops)) {
        LOG_ERR(TAG, "error: only support stdin|stdout|stderr");
        return 0;
    }
    ctx->handle = handle;
    if (read_fn) ctx->ops->read = read_fn;
    if (write_fn) ctx->ops->writ = write_fn;
    return 1;
}
