// JSON, CSV and tab-dump escaping.
#include "libpal/string/str_escape2.h"

#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_safe.h"

// Escapes text for JSON, CSV and tab dumps with one loop: esc_run hands each byte to a per-format
// function and passes the resulting piece to put, which appends it to an esc_out. The bounded
// forms write directly and stop at the first piece that does not fit. The allocating forms run the
// loop twice, first without a writer to count and then without a bound into a block of that size.
// CSV is the JSON escape with optional outer quotes, so it measures first even when the caller
// supplies the buffer.
#define TAG "pal"

static const char g_hex_upper[] = "0123456789ABCDEF";

// Output with a bound; size 0 writes without one (only for blocks sized by a counting
// pass). On overflow the strict append empties out and logs, and writing stops.
struct esc_out {
    char *out;
    uint64_t size;
    // Offset of the terminating NUL, where the next piece goes.
    uint64_t pos;
    // Once set, put ignores further pieces, so the emptied output stays empty.
    int fail;
};

static void put(esc_out *w, const char *piece, uint64_t n) {
    if (w->fail) return;
    // The extra 1 is the NUL: with size 8 and pos 5 a two-byte piece just fits, at pos 6 it does
    // not.
    if (w->size && w->pos + n + 1 > w->size) {
        char tmp[8];
        memcpy(tmp, piece, n);
        tmp[n] = 0;
        w->out[w->pos] = 0;
        // Known not to fit: the call is made for its overflow handling, and it needs a terminated
        // piece, hence the copy.
        str_safecat(w->out, w->size, tmp);
        w->out[0] = 0;
        w->fail = 1;
        return;
    }
    memcpy(w->out + w->pos, piece, n);
    w->pos += n;
    w->out[w->pos] = 0;
}

// JSON escape of one byte into e; returns its length.
static int json_chr(unsigned char c, char *e) {
    switch (c) {
    case 8: memcpy(e, "\\b", 2); return 2;
    case 9: memcpy(e, "\\t", 2); return 2;
    case 10: memcpy(e, "\\n", 2); return 2;
    case 12: memcpy(e, "\\f", 2); return 2;
    case 13: memcpy(e, "\\r", 2); return 2;
    case '"': memcpy(e, "\\\"", 2); return 2;
    case '\\': memcpy(e, "\\\\", 2); return 2;
    default: break;
    }
    if (c < 32) {
        memcpy(e, "\\u00", 4);
        e[4] = g_hex_upper[c >> 4];
        e[5] = g_hex_upper[c & 15];
        return 6;
    }
    e[0] = (char)c;
    return 1;
}

static int tab_chr(unsigned char c, char *e) {
    if (c == '\\') {
        memcpy(e, "\\\\", 2);
        return 2;
    }
    if (c >= 32) {
        e[0] = (char)c;
        return 1;
    }
    e[0] = '\\';
    switch (c) {
    // Reached through the double-NUL list alone, since the other callers stop at the text's first
    // NUL.
    case 0: e[1] = '0'; break;
    case 8: e[1] = 'b'; break;
    case 9: e[1] = 't'; break;
    case 10: e[1] = 'n'; break;
    case 12: e[1] = 'f'; break;
    case 13: e[1] = 'r'; break;
    default: e[1] = (char)c; break;
    }
    return 2;
}

// Writes one escaped byte into e without a NUL and returns its length; e has 8 bytes.
typedef int (*esc_chr_fn)(unsigned char c, char *e);

// Escapes n bytes; returns the bytes needed with the NUL (counting when w is null).
static uint64_t esc_run(const char *text, uint64_t n, esc_chr_fn fn, esc_out *w) {
    uint64_t need = 1;
    char e[8];
    for (uint64_t i = 0; i < n; i++) {
        int k = fn((unsigned char)text[i], e);
        need += (uint64_t)k;
        if (w) {
            put(w, e, (uint64_t)k);
            // The count is incomplete after this break, so a caller with a bounded writer must
            // look at fail instead.
            if (w->fail) break;
        }
    }
    return need;
}

static int esc_buf(const char *text, char *dst, uint64_t size, esc_chr_fn fn) {
    PL_ASSERT_FATAL(TAG, dst!=NULL);
    char *out = dst;
    if (size == 0) return -1;
    out[0] = 0;
    if (!text || !*text) return 0;
    esc_out w = {out, size, 0, 0};
    esc_run(text, strlen(text), fn, &w);
    return w.fail ? -1 : 0;
}

static char *esc_alloc(const char *text, esc_chr_fn fn) {
    if (!text) text = "";
    uint64_t n = strlen(text);
    uint64_t need = esc_run(text, n, fn, nullptr);
    char *out = (char *)pl_malloc(need);
    if (!out) return nullptr;
    out[0] = 0;
    // Size 0 turns the bound off, which relies on the counting pass having used the same text and
    // the same function.
    esc_out w = {out, 0, 0, 0};
    esc_run(text, n, fn, &w);
    return out;
}

int str_escape_json(const char *text, char *out, uint64_t size) {
    return esc_buf(text, out, size, json_chr);
}

char *str_escape_json_alloc(const char *text) { return esc_alloc(text, json_chr); }

// Wraps the escaped text at out (len bytes) in double quotes when it needs them.
static void csv_quote(char *out, uint64_t len) {
    if (out[0] == '"' || !memchr(out, ',', len)) return;
    // The regions overlap, so memcpy would not do. For "a,b" the three bytes move to offsets 1 to
    // 3, quotes go to 0 and 4 and the NUL to 5: two bytes more than the escaped text with its NUL.
    memmove(out + 1, out, len);
    out[0] = '"';
    out[len + 1] = '"';
    out[len + 2] = 0;
}

int str_escape_csv(const char *text, char *dst, uint64_t size) {
    PL_ASSERT_FATAL(TAG, dst!=NULL);
    char *out = dst;
    if (size == 0) return -1;
    out[0] = 0;
    if (!text || !*text) return 0;
    uint64_t nsize = esc_run(text, strlen(text), json_chr, nullptr);
    uint64_t dsize = size;
    // The room for quotes is demanded even when no comma occurs: "abc" has nsize 4 and needs a
    // buffer of 6.
    PL_ASSERT_RET(TAG, dsize >= (nsize + 2), -1);
    esc_out w = {out, 0, 0, 0};
    esc_run(text, strlen(text), json_chr, &w);
    csv_quote(out, w.pos);
    return 0;
}

char *str_escape_csv_alloc(const char *text) {
    if (!text) text = "";
    uint64_t n = strlen(text);
    uint64_t need = esc_run(text, n, json_chr, nullptr) + 2;
    char *out = (char *)pl_malloc(need);
    if (!out) return nullptr;
    out[0] = 0;
    esc_out w = {out, 0, 0, 0};
    esc_run(text, n, json_chr, &w);
    csv_quote(out, w.pos);
    return out;
}

int str_escape_tab_buf(const char *text, char *out, uint64_t size) {
    return esc_buf(text, out, size, tab_chr);
}

char *str_escape_tab_alloc(const char *text) { return esc_alloc(text, tab_chr); }

int str_escape_tab_zz_buf(const char *list, int64_t len, char *dst, uint64_t size) {
    PL_ASSERT_FATAL(TAG, dst!=NULL);
    char *out = dst;
    if (size == 0) return -1;
    out[0] = 0;
    esc_out w = {out, size, 0, 0};
    if (!list || !list[0]) {
        // Four visible characters, two backslashes and two zeros, not NUL bytes.
        put(&w, "\\0\\0", 4);
        return w.fail ? -1 : 0;
    }
    const unsigned char *b = (const unsigned char *)list;
    int64_t end = -1;
    // Stops at i + 1 < len because b[i + 1] is read too. With a negative len the list itself must
    // hold the double NUL, as nothing else ends the search.
    for (int64_t i = 0; len < 0 || i + 1 < len; i++) {
        if (b[i] == 0 && b[i + 1] == 0) {
            end = i;
            break;
        }
    }
    if (end < 0) {
        char head[64];
        uint64_t k = 0;
        // The log shows the list's first string, cut to 63 characters.
        for (; k + 1 < sizeof head && (len < 0 || (int64_t)k < len) && list[k]; k++) head[k] = list[k];
        head[k] = 0;
        LOG_ERR(TAG, "[%s] error: not zz end", head);
        pl_dump_stack();
        put(&w, "\\0\\0", 4);
        return -1;
    }
    // Both closing NULs are included: items "a" and "b" have end 3, and the 5 bytes come out as
    // a\0b\0\0.
    esc_run(list, (uint64_t)end + 2, tab_chr, &w);
    return w.fail ? -1 : 0;
}
