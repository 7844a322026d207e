// Hex dumps through the logger.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "libpal/basic/mem_tools.h"
#include "libpal/libpal.h"
#include "libpal/string/str_safe.h"
#include "liblog/liblog.h"

// Turns a byte range into hex text and hands it to the logger, as one record for the whole dump or
// one record per dump line, or writes it straight to descriptor 2. The entry points share this
// length rule: null data counts as 0 bytes, and a negative length means a NUL-terminated string.
// They save errno on entry and restore it at the end, so a dump can sit between a failing call and
// its error check.
static uint64_t log2_hex_len(const void *data, int64_t length) {
    if (!data) return 0;
    return length < 0 ? strlen((const char *)data) : (uint64_t)length;
}

int log2_hexdump(log2_ctx *ctx, int level_arg, const char *tag, const char *file, int line,
                 const char *func, const void *data, int64_t length, const char *prefix) {
    int eno = errno;
    char *text = mem_hexdump_str(data, log2_hex_len(data, length));
    int r = log2_printf(ctx, level_arg, tag, file, line, func, "%s%s", prefix ? prefix : "",
                        text ? text : "");
    pl_free(text);
    errno = eno;
    return r;
}

int log2_hexdump_fmt(log2_ctx *ctx, int level_arg, const char *tag, const char *file, int line,
                     const char *func, const void *data, int64_t length, const char *fmt, ...) {
    int eno = errno;
    char prefix[8192];
    va_list ap;
    va_start(ap, fmt);
    str_vsprintf_s2(prefix, sizeof prefix, fmt, ap);
    va_end(ap);
    int r = log2_hexdump(ctx, level_arg, tag, file, line, func, data, length, prefix);
    errno = eno;
    return r;
}

// Calls out for every hex-dump line of the bytes.
template <class F>
static void log2_hex_each_line(const void *data, uint64_t len, F out) {
    char buf[256];
    uint64_t off = 0;
    while (off < len) {
        off = mem_hexdump_line(data, len, off, buf, sizeof buf);
        out(buf);
        // An offset of 0 ends the loop after the line has been passed on; without this check the
        // dump would start again from the first byte and never finish.
        if (off == 0) break;
    }
}

int log2_hexdump_lines(log2_ctx *ctx, int level_arg, const char *tag, const char *file, int line,
                       const char *func, const void *data, int64_t length) {
    int eno = errno;
    log2_hex_each_line(data, log2_hex_len(data, length), [&](const char *text) {
        log2_write(ctx, level_arg, tag, file, line, func, text);
    });
    errno = eno;
    return 0;
}

int log2_hexdump_stderr(log2_ctx *ctx, const void *data, int64_t length) {
    (void)ctx;
    int eno = errno;
    log2_hex_each_line(data, log2_hex_len(data, length), [](const char *text) {
        size_t n = strlen(text), done = 0;
        while (done < n) {
            ssize_t w = write(2, text + done, n - done);
            // A short write continues at the first unsent byte. An error or a 0 drops only the
            // rest of this line; the next line is still tried.
            if (w <= 0) break;
            done += (size_t)w;
        }
    });
    errno = eno;
    return 0;
}
