// Growable NUL-terminated string builder.
//
// Invariant: len + 1 <= cap and the bytes from len to cap are zero. The block
// grows fourfold while small and twofold from 64 KiB on, so building n bytes
// costs O(n) copies. Allocation failures are reported and leave the builder as
// it was.
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include "libpal/libpal.h"
#include "libpal/string/str_safe.h"

#define SBUF_INIT_CAP 4096

sbuf *sbuf_new(void) {
    sbuf *sb = (sbuf *)pl_zalloc(sizeof *sb);
    if (!sb) return nullptr;
    sb->text = (char *)pl_zalloc(SBUF_INIT_CAP);
    if (!sb->text) {
        pl_free(sb);
        return nullptr;
    }
    sb->cap = SBUF_INIT_CAP;
    return sb;
}

void sbuf_free(sbuf *sb) {
    if (!sb) return;
    pl_free(sb->text);
    pl_free(sb);
}

// Capacity after growing from cap until it is strictly greater than need; 0 when
// that is not representable.
static uint64_t sbuf_grown_cap(uint64_t cap, uint64_t need) {
    if (cap == 0) cap = SBUF_INIT_CAP;
    while (cap <= need) {
        uint64_t factor = cap <= 65535 ? 4 : 2;
        if (cap > UINT64_MAX / factor) return 0;
        cap *= factor;
    }
    return cap;
}

int sbuf_append_n(sbuf *sb, const char *bytes, uint64_t n) {
    if (!sb) return -1;
    if (n == 0) return 0;
    if (!bytes || n > UINT64_MAX - 1 - sb->len) return -1;
    uint64_t need = sb->len + n + 1;
    if (need > sb->cap) {
        // The bytes may be part of the builder's own text, which moves on growth.
        uintptr_t b = (uintptr_t)bytes, t = (uintptr_t)sb->text;
        int inside = b >= t && b < t + sb->cap;
        uint64_t off = inside ? (uint64_t)(b - t) : 0;
        uint64_t cap = sbuf_grown_cap(sb->cap, need);
        if (cap == 0) return -1;
        char *p = (char *)pl_realloc(sb->text, cap);
        if (!p) return -1;
        memset(p + sb->cap, 0, cap - sb->cap);
        sb->text = p;
        sb->cap = cap;
        if (inside) bytes = p + off;
    }
    memmove(sb->text + sb->len, bytes, n);
    sb->len += n;
    sb->text[sb->len] = 0;
    return 0;
}

int sbuf_append(sbuf *sb, const char *text) {
    if (!text) return -1;
    return sbuf_append_n(sb, text, strlen(text));
}

int sbuf_append_chr(sbuf *sb, char c) { return sbuf_append_n(sb, &c, 1); }

int sbuf_append_chr_not_tail(sbuf *sb, char c) {
    if (!sb) return -1;
    if (sb->len > 0 && sb->text[sb->len - 1] == c) return 0;
    return sbuf_append_chr(sb, c);
}

int sbuf_vprintf(sbuf *sb, const char *fmt, va_list args) {
    if (!sb || !fmt) return -1;
    char *tmp = nullptr;
    int r = os_vasprintf(&tmp, fmt, args);
    if (r < 1) {
        pl_free(tmp);
        return r;
    }
    // A text that could not be appended is reported as a failure, not as its length.
    if (sbuf_append_n(sb, tmp, (uint64_t)r) != 0) r = -1;
    pl_free(tmp);
    return r;
}

int sbuf_printf(sbuf *sb, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = sbuf_vprintf(sb, fmt, ap);
    va_end(ap);
    return r;
}

char *sbuf_get(sbuf *sb) { return sb && sb->len ? sb->text : nullptr; }

void sbuf_reset(sbuf *sb) {
    if (!sb) return;
    // Clearing the old text keeps the bytes behind the length zero.
    memset(sb->text, 0, sb->len + 1 < 2 ? 2 : sb->len + 1);
    sb->len = 0;
}

void sbuf_chop(sbuf *sb) {
    if (!sb || sb->len == 0) return;
    sb->text[--sb->len] = 0;
}

void sbuf_del_tail(sbuf *sb, uint64_t n) {
    if (!sb) return;
    if (n > sb->len) n = sb->len;
    memset(sb->text + sb->len - n, 0, n);
    sb->len -= n;
}

int sbuf_replace(sbuf *sb, const char *from, const char *to) {
    if (!sb || !from || !to) return -1;
    uint64_t flen = strlen(from);
    if (flen == 0 || sb->len == 0) return 0;  // an empty pattern matches nothing
    uint64_t tlen = strlen(to);

    // First pass: count the occurrences (non-overlapping, left to right).
    uint64_t hits = 0;
    for (const char *p = strstr(sb->text, from); p; p = strstr(p + flen, from)) hits++;
    if (hits == 0) return 0;

    uint64_t new_len;
    if (tlen >= flen) {
        uint64_t grow;
        if (__builtin_mul_overflow(hits, tlen - flen, &grow) ||
            __builtin_add_overflow(sb->len, grow, &new_len) || new_len == UINT64_MAX)
            return -1;
    } else {
        new_len = sb->len - hits * (flen - tlen);
    }
    uint64_t cap = new_len + 1 <= SBUF_INIT_CAP ? SBUF_INIT_CAP
                                                : sbuf_grown_cap(SBUF_INIT_CAP, new_len + 1);
    if (cap == 0) return -1;
    char *out = (char *)pl_zalloc(cap);
    if (!out) return -1;

    // Second pass: rebuild the text with the replacements.
    char *w = out;
    const char *r = sb->text;
    for (const char *p = strstr(r, from); p; p = strstr(r, from)) {
        memcpy(w, r, (size_t)(p - r));
        w += p - r;
        memcpy(w, to, tlen);
        w += tlen;
        r = p + flen;
    }
    uint64_t rest = sb->len - (uint64_t)(r - sb->text);
    memcpy(w, r, rest);
    w += rest;
    *w = 0;

    pl_free(sb->text);
    sb->text = out;
    sb->len = new_len;
    sb->cap = cap;
    return 0;
}

char *sbuf_detach(sbuf *sb) {
    if (!sb) return nullptr;
    char *text = sb->text;
    if (sb->len == 0) {
        pl_free(text);
        text = nullptr;
    }
    pl_free(sb);
    return text;
}

char *sbuf_detach_str(sbuf *sb) {
    if (!sb) return nullptr;
    if (sb->len > 0) return sbuf_detach(sb);
    char *text = pl_strdup_empty();
    if (text) {
        pl_free(sb->text);
    } else {
        text = sb->text;  // still an empty text: hand the block over instead
    }
    pl_free(sb);
    return text;
}
