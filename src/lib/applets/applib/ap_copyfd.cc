// Descriptor copy loop: large transfers use one 2 MiB block from the pool, small ones
// a buffer on the stack.
#include "applets/applib/ap_copyfd.h"

#include <errno.h>
#include <string.h>

#include "applets/applib/ap_xfuncs.h"
#include "libpal/memory/lbuf.h"

#define AP_COPY_BIG (2u * 1024 * 1024)
#define AP_COPY_SMALL 4096
#define AP_COPY_EOF_CHUNK (16u * 1024 * 1024)

int64_t ap_full_fd_action(int src, int dst, int64_t size) {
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
