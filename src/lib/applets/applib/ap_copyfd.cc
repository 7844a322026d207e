// Descriptor copy loop: large transfers use one 2 MiB block from the pool, small ones
// a buffer on the stack. A copy to the end of a regular host file into a host
// descriptor is left to the kernel (copy_file_range, sendfile), which moves the bytes
// without bringing them into the process.
#include "applets/applib/ap_copyfd.h"

#include <errno.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libpal/os/os_file.h"
#include "libpal/os/os_fs.h"

#include "applets/applib/ap_xfuncs.h"
#include "libpal/memory/lbuf.h"

#define AP_COPY_BIG (2u * 1024 * 1024)
#define AP_COPY_SMALL 4096
#define AP_COPY_EOF_CHUNK (16u * 1024 * 1024)

// The host descriptor behind a descriptor of the table when it reads or writes the host
// file directly (a local file, or a standard stream with its default entry); else -1.
static int host_fd(int fd, int writing) {
    os_file *f = pl_fd_get_file(fd);
    if (!f || !f->handle) return -1;
    os_file_ops *ops = f->ops;
    if (ops == os_local_file_get_ops()) return (int)(f->handle - 1);
    if (writing && (ops == os_file_stdout_get_ops() || ops == os_file_stderr_get_ops()) &&
        ops->writ == os_file_std_write)
        return (int)(f->handle - 1);
    if (!writing && ops == os_file_stdin_get_ops() && ops->read == os_file_std_read) return (int)(f->handle - 1);
    return -1;
}

// The whole rest of src into dst in the kernel. The bytes copied, -1 after a reported
// error, or -2 when the kernel cannot do it for these descriptors (nothing was copied).
static int64_t kernel_copy(int src, int dst) {
    int in = host_fd(src, 0), out = host_fd(dst, 1);
    struct stat st;
    if (in < 0 || out < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) return -2;
    int64_t total = 0;
    int use_cfr = 1;
    for (;;) {
        ssize_t n;
        if (use_cfr) {
            n = copy_file_range(in, nullptr, out, nullptr, 1u << 30, 0);
            if (n < 0 && total == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                                        errno == EOPNOTSUPP || errno == EBADF || errno == ETXTBSY)) {
                use_cfr = 0;
                continue;
            }
        } else {
            n = sendfile(out, in, nullptr, 1u << 30);
            if (n < 0 && total == 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) return -2;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE || errno == ENOSPC || errno == EFBIG || errno == EDQUOT)
                ap_simple_perror_msg("write error");
            else
                ap_simple_perror_msg("read error");
            return -1;
        }
        if (n == 0) return total;
        total += n;
    }
}

int64_t ap_full_fd_action(int src, int dst, int64_t size) {
    if (size == 0 && dst >= 0) {
        int64_t k = kernel_copy(src, dst);
        if (k != -2) return k;
    }
    int keep_reading = size < 0;
    uint64_t remain = size < 0 ? (uint64_t)(-(size + 1)) + 1 : (uint64_t)size;
    int until_eof = size == 0;
    char small[AP_COPY_SMALL];
    char *buf = small;
    uint64_t bsize = sizeof small;
    char *big = nullptr;
    if ((until_eof || remain > AP_COPY_SMALL) && g_applib_pool) {
        big = (char *)lbuf_malloc(g_applib_pool, AP_COPY_BIG);
        if (big) {
            buf = big;
            bsize = AP_COPY_BIG;
        }
    }
    int64_t total = 0;
    int writing = dst >= 0;
    for (;;) {
        uint64_t want = bsize;
        if (until_eof && want > AP_COPY_EOF_CHUNK) want = AP_COPY_EOF_CHUNK;
        if (!until_eof && want > remain) want = remain;
        if (want == 0) break;
        ssize_t n = safe_read(src, buf, (size_t)want);
        if (n < 0) {
            ap_simple_perror_msg("read error");
            total = -1;
            break;
        }
        if (n == 0) break;
        if (writing && full_write(dst, buf, (size_t)n) != n) {
            ap_simple_perror_msg("write error");
            if (!keep_reading) {
                total = -1;
                break;
            }
            writing = 0;
        }
        total += n;
        if (!until_eof) {
            remain -= (uint64_t)n;
            if (remain == 0) break;
        }
    }
    if (big) lbuf_free(g_applib_pool, big);
    return total;
}

int64_t ap_copyfd_eof(int src, int dst) { return ap_full_fd_action(src, dst, 0); }

int64_t ap_copyfd_size(int src, int dst, int64_t size) {
    if (size == 0) return 0;
    return ap_full_fd_action(src, dst, size);
}

void ap_copyfd_exact_size(int src, int dst, int64_t size) {
    if (size == 0) return;
    int64_t n = ap_full_fd_action(src, dst, size);
    if (n < 0) ap_die();
    if (n != (size < 0 ? -size : size)) ap_simple_error_msg_and_die("short read");
}
