// Bounded copy, append and format into fixed-size buffers.
//
// Each operation comes as a strict form, which refuses to truncate (it empties
// the destination, logs the shortfall with the stack and reports failure), and
// a truncating form (suffix 2), which keeps what fits and succeeds.
#include "libpal/string/str_safe.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "libpal/comm/verr.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "liblog/liblog.h"

#define TAG "pal"

// A broken precondition is a programming error: log the expression, the stack,
// and stop the process through the crash path.
[[noreturn]] static void str_assert_fatal(const char *expr_text) {
    LOG_ERR(TAG, "expr[%s]: %s\n", "_Expr_val", expr_text);
    pl_dump_stack();
    pl_assert_crash();
}

#define STR_DEST_CHECK(dest, size)                                          \
    do {                                                                    \
        if ((dest) == NULL || (size) == 0)                                  \
            str_assert_fatal("(dest) != NULL && (size) > 0");               \
    } while (0)

// Logs a strict copy or append that does not fit, empties dest and leaves 34
// (ERANGE) in errno and as the result.
static int str_overflow(char *dest, uint64_t size, uint64_t need, const char *src) {
    char head[32];
    str_get_head_hidden(src, head, sizeof head);
    LOG_ERR(TAG, "need_size=%d buf_size=%u head=[%s]\n", (int)need, (unsigned)size, head);
    pl_dump_stack();
    dest[0] = 0;
    errno = ERANGE;
    return ERANGE;
}

int str_safecopy_imp(char *dest, uint64_t size, const char *src, int strict) {
    if (src == dest) return 0;
    STR_DEST_CHECK(dest, size);
    if (!src) {
        dest[0] = 0;
        str_assert_fatal("(src) != NULL");
    }
    // One pass: copy until the NUL has been copied or the buffer is full.
    for (uint64_t i = 0; i < size; i++) {
        if ((dest[i] = src[i]) == 0) return 0;
    }
    if (!strict) {
        dest[size - 1] = 0;
        return 0;
    }
    return str_overflow(dest, size, size + strlen(src + size) + 1, src);
}

int str_safecat_imp(char *dest, uint64_t size, const char *src, int strict) {
    STR_DEST_CHECK(dest, size);
    if (!src) {
        dest[0] = 0;
        str_assert_fatal("(src) != NULL");
    }
    const char *end = (const char *)memchr(dest, 0, size);
    if (!end) {
        dest[0] = 0;
        str_assert_fatal("(\"String is not null terminated\" && 0)");
    }
    uint64_t len = (uint64_t)(end - dest);

    // The source is (a tail of) the destination's own text: its length is known,
    // and copying it forward would read what is being written.
    if ((uintptr_t)src >= (uintptr_t)dest && (uintptr_t)src <= (uintptr_t)end) {
        uint64_t n = len - (uint64_t)(src - dest);
        if (len + n + 1 <= size) {
            memmove(dest + len, src, n);
            dest[len + n] = 0;
            return 0;
        }
        if (strict) return str_overflow(dest, size, len + n + 1, src);
        memmove(dest + len, src, size - 1 - len);
        dest[size - 1] = 0;
        return 0;
    }

    const char *s = src;
    for (uint64_t i = len; i < size; i++, s++) {
        if ((dest[i] = *s) == 0) return 0;
    }
    if (!strict) {
        dest[size - 1] = 0;
        return 0;
    }
    uint64_t src_len = (uint64_t)(s - src) + strlen(s);
    return str_overflow(dest, size, len + src_len + 1, src);
}

int str_safecopy(char *dest, uint64_t size, const char *src) {
    return str_safecopy_imp(dest, size, src, 1);
}

int str_safecopy2(char *dest, uint64_t size, const char *src) {
    return str_safecopy_imp(dest, size, src, 0);
}

int str_safecat(char *dest, uint64_t size, const char *src) {
    return str_safecat_imp(dest, size, src, 1);
}

int str_safecat2(char *dest, uint64_t size, const char *src) {
    return str_safecat_imp(dest, size, src, 0);
}

int str_vsprintf_s_imp(char *dest, uint64_t size, const char *fmt, va_list args, int strict) {
    STR_DEST_CHECK(dest, size);
    if (!fmt) {
        dest[0] = 0;
        str_assert_fatal("(fmt) != NULL");
    }
    int r = pl_vsnprintf(dest, size, fmt, args);
    if (r < 0) {
        int eno = errno;
        dest[0] = 0;
        LOG_ERR(TAG, "buf_size=%u fmt=[%s] eno=[%d] [%s]\n", (unsigned)size, fmt, eno,
                os_errno_str(eno));
        pl_dump_stack();
        return r;
    }
    if ((uint64_t)r < size) return r;
    // Here size <= r, so size fits an int.
    if (!strict) return (int)(size - 1);
    dest[0] = 0;
    LOG_ERR(TAG, "need_size=%u buf_size=%u fmt=[%s]\n", (unsigned)r + 1, (unsigned)size, fmt);
    pl_dump_stack();
    return r;
}

int str_vsprintf_s(char *dest, uint64_t size, const char *fmt, va_list args) {
    return str_vsprintf_s_imp(dest, size, fmt, args, 1);
}

int str_vsprintf_s2(char *dest, uint64_t size, const char *fmt, va_list args) {
    return str_vsprintf_s_imp(dest, size, fmt, args, 0);
}

int str_sprintf_s(char *dest, uint64_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = str_vsprintf_s_imp(dest, size, fmt, ap, 1);
    va_end(ap);
    return r;
}

int str_sprintf_s2(char *dest, uint64_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = str_vsprintf_s_imp(dest, size, fmt, ap, 0);
    va_end(ap);
    return r;
}

int strcat_vprintf(char *dest, uint64_t size, const char *fmt, va_list args, int strict) {
    STR_DEST_CHECK(dest, size);
    uint64_t len = pl_strnlen(dest, size);
    if (len >= size) return -1;
    uint64_t tail = size - len;
    int r = str_vsprintf_s_imp(dest + len, tail, fmt, args, strict);
    // A strict overflow or a formatting error emptied only the tail: the earlier text stays.
    if (r < 0 || (uint64_t)r >= tail) return -1;
    return (int)(len + (uint64_t)r);
}

int strcat_printf(char *dest, uint64_t size, const char *fmt, ...) {
    STR_DEST_CHECK(dest, size);
    va_list ap;
    va_start(ap, fmt);
    int r = strcat_vprintf(dest, size, fmt, ap, 1);
    va_end(ap);
    return r;
}

int strcat_printf2(char *dest, uint64_t size, const char *fmt, ...) {
    STR_DEST_CHECK(dest, size);
    va_list ap;
    va_start(ap, fmt);
    int r = strcat_vprintf(dest, size, fmt, ap, 0);
    va_end(ap);
    return r;
}

uint64_t str_strlcpy(char *dest, const char *src, uint64_t size) {
    if (!dest || size == 0) return 0;
    uint64_t i = 0;
    if (src) {
        for (; i + 1 < size && src[i]; i++) dest[i] = src[i];
    }
    dest[i] = 0;
    return i;
}

int str_safecat_chr(char *dest, uint64_t size, char c) {
    char text[2] = {c, 0};
    return str_safecat(dest, size, text);
}

int str_add_chr_not_exist_tail(char *buf, uint64_t size, char c) {
    if (!buf || size < 2) {
        LOG_ERR(TAG, "expr[%s]: assert failed\n", "len+1 <= slen || slen >= 2");
        pl_dump_stack();
        return -1;
    }
    uint64_t len = pl_strnlen(buf, size);
    if (len == size) {
        // Not terminated inside the buffer: keep what fits.
        len = size - 1;
        buf[len] = 0;
    }
    if (len == 0) {
        buf[0] = c;
        buf[1] = 0;
        return 0;
    }
    if (buf[len - 1] == c) return 0;
    if (len + 1 < size) {
        buf[len] = c;
        buf[len + 1] = 0;
    } else {
        buf[len - 1] = c;  // full: the last character gives way
    }
    return 0;
}

char *str_get_head(const char *text, char *buf, uint64_t blen) {
    if (!buf || blen == 0) return buf;
    uint64_t j = 0;
    if (text) {
        for (uint64_t i = 0; i + 1 < blen && text[i]; i++) {
            if (text[i] != '\r' && text[i] != '\n') buf[j++] = text[i];
        }
    }
    buf[j] = 0;
    return buf;
}

char *str_get_head_hidden(const char *text, char *buf, uint64_t blen) {
    str_get_head(text, buf, blen);
    // The user part and query of a URL, and any "name=value" or "user@host" text,
    // may hold a password or key: the head stops before them.
    char *cut = strstr(buf, "://");
    if (cut) cut += 3;
    char *other = strpbrk(buf, "@=");
    if (other && (!cut || other < cut)) cut = other;
    if (cut) {
        uint64_t at = (uint64_t)(cut - buf);
        if (at + 3 < blen) memcpy(cut, "***", 4);
        else *cut = 0;
    }
    return buf;
}
