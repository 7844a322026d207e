// Placeholder logger (replaced by the real one): console lines on standard error.
#include "liblog/liblog.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int g_level = 7;
static int g_console = 1;

log2_ctx *log2_ctx_get(log2_ctx *ctx) { return ctx; }

int log2_vprintf(log2_ctx *, int level_arg, const char *, const char *, int, const char *func,
                 const char *fmt, va_list args) {
    int eno = errno;
    int level = level_arg & 0xff;
    if (level > g_level) return 0;
    if (g_console && !(level_arg & LOG2_F_RECORD)) {
        char buf[8192];
        vsnprintf(buf, sizeof buf, fmt, args);
        fprintf(stderr, "%s(): %s", func ? func : "", buf);
        fflush(stderr);
    }
    if (level == LOG2_CRIT && !(level_arg & LOG2_F_NOEXIT)) exit(1);
    errno = eno;
    return 0;
}

int log2_printf(log2_ctx *ctx, int level_arg, const char *tag, const char *file, int line,
                const char *func, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = log2_vprintf(ctx, level_arg, tag, file, line, func, fmt, ap);
    va_end(ap);
    return r;
}

int log2_ioctl(log2_ctx *, int code, void *arg, int) {
    if (code == 1) g_level = (int)(intptr_t)arg;
    if (code == 40) g_console = (int)(intptr_t)arg;
    return 0;
}

int log2_set_level_str(log2_ctx *, const char *) { return 0; }
int log2_exit(log2_ctx *) { return 0; }
