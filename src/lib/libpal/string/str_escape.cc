// Backslash-escape decoding.
#include "libpal/string/str_escape.h"

#include <ctype.h>
#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_argv.h"

// Decodes backslash escapes through one step function: str_unescape_get_chr yields a value and
// moves the caller's cursor, put_value turns the value into bytes, and unescape_into loops over
// both until the step gives a negative result. The buffer, allocating and in-place entry points
// differ in where the output lies and how failure is reported. str_get_escape_chr is a smaller
// decoder that starts after the backslash and shares just the octal reader.
#define TAG "pal"

static inline int octal(unsigned char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

static inline int hexdig(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One to three octal digits at *pp; the third only when the value stays a byte.
static int read_octal(const char **pp) {
    const unsigned char *p = (const unsigned char *)*pp;
    // The caller must have checked that the first character is an octal digit, since no error is
    // reported from here.
    int v = octal(*p++);
    for (int i = 1; i < 3 && octal(*p) >= 0; i++) {
        int next = v * 8 + octal(*p);
        // For "400" the value goes 4, 32, and then 256 would not fit, so 32 is returned and the
        // last "0" stays in the text as an ordinary character.
        if (next > 255) break;
        v = next;
        p++;
    }
    *pp = (const char *)p;
    return v;
}

static void log_unknown(unsigned char c) {
    if (isprint(c))
        LOG_ERR(TAG, "unknown escape sequence: '\\%c'\n", c);
    else
        LOG_ERR(TAG, "unknown escape sequence: '\\x%x'", c);
    pl_dump_stack();
}

int str_unescape_get_chr(const char **cursor) {
    if (!cursor || !*cursor || !**cursor) return -1;
    const char *p = *cursor;
    unsigned char c = (unsigned char)*p++;
    if (c != '\\') {
        *cursor = p;
        return c;
    }
    // The cursor has not moved yet; each path below stores p itself, so a new path must do the
    // same or the caller's loop would not advance.
    c = (unsigned char)*p;
    if (!c) {
        // A lone backslash at the end: reported, and the text ends here.
        log_unknown(c);
        *cursor = p;
        return -1;
    }
    p++;
    int v;
    switch (c) {
    case '"': case '\'': case '?': case '\\': v = c; break;
    case 'a': v = 7; break;
    case 'b': v = 8; break;
    case 'e': v = 27; break;
    case 'f': v = 12; break;
    case 'n': v = 10; break;
    case 'r': v = 13; break;
    case 't': v = 9; break;
    case 'v': v = 11; break;
    case 'x': case 'u': case 'U': {
        if (hexdig((unsigned char)*p) < 0) {
            // No digit follows: not a value escape.
            log_unknown(c);
            v = c;
            break;
        }
        uint32_t acc = 0;
        // Digits are taken greedily, so "\x41B" is the single value 0x41B and not "A" followed by
        // "B". Even when saturated the digits are still consumed, and the largest result,
        // 0x10fffff, stays positive as an int and cannot look like the -1 end mark.
        for (int d; (d = hexdig((unsigned char)*p)) >= 0; p++)
            acc = acc > 0x10ffff ? acc : acc * 16 + (uint32_t)d;  // saturates beyond Unicode
        v = (int)acc;
        break;
    }
    default:
        if (octal(c) >= 0) {
            // read_octal wants the cursor on the first digit, which was already passed above.
            p--;
            v = read_octal(&p);
        } else {
            log_unknown(c);
            v = c;
        }
        break;
    }
    *cursor = p;
    return v;
}

int str_get_escape_chr(const char **cursor) {
    if (!cursor || !*cursor) return '\\';
    const char *p = *cursor;
    if (octal((unsigned char)*p) >= 0) {
        int v = read_octal(&p);
        *cursor = p;
        return v;
    }
    static const char letters[] = "abfnrtv\\";
    static const char values[] = {7, 8, 12, 10, 13, 9, 11, '\\'};
    // strchr would also find the terminating NUL of letters, hence the test of *p first. The index
    // of the hit selects the entry in values, so both arrays must keep the same order.
    const char *hit = *p ? strchr(letters, *p) : nullptr;
    if (!hit) return '\\';
    *cursor = p + 1;
    return values[hit - letters];
}

// Writes value v as a byte, or as UTF-8 when above 255. Returns the bytes written.
static int put_value(char *o, int v) {
    uint32_t u = (uint32_t)v;
    // Values 128 to 255 stay single raw bytes: "\xe9" gives the byte E9, not its two-byte UTF-8
    // form.
    if (u <= 0xff) {
        o[0] = (char)u;
        return 1;
    }
    // Surrogates and values beyond Unicode have no valid UTF-8 form and become U+FFFD.
    if (u > 0x10ffff || (u >= 0xd800 && u <= 0xdfff)) u = 0xfffd;
    if (u < 0x800) {
        // For 0x41B the lead byte is C0 | 10 = D0 and the second is 80 | 1B = 9B.
        o[0] = (char)(0xc0 | u >> 6);
        o[1] = (char)(0x80 | (u & 0x3f));
        return 2;
    }
    if (u < 0x10000) {
        o[0] = (char)(0xe0 | u >> 12);
        o[1] = (char)(0x80 | ((u >> 6) & 0x3f));
        o[2] = (char)(0x80 | (u & 0x3f));
        return 3;
    }
    o[0] = (char)(0xf0 | u >> 18);
    o[1] = (char)(0x80 | ((u >> 12) & 0x3f));
    o[2] = (char)(0x80 | ((u >> 6) & 0x3f));
    o[3] = (char)(0x80 | (u & 0x3f));
    return 4;
}

// Decodes text into out of size bytes (text and out may be the same: the output never
// overtakes the input). Returns the bytes written with the NUL, or 0 when out is too small.
static uint64_t unescape_into(const char *text, char *out, uint64_t size) {
    uint64_t n = 0;
    const char *p = text;
    char tmp[4];
    // A decoded "\0" is a value like the others and does not stop the loop, so the result may hold
    // NULs and its length can exceed what strlen reports.
    for (int v; (v = str_unescape_get_chr(&p)) >= 0;) {
        int k = put_value(tmp, v);
        // On this return out holds a partial, unterminated result; 0 cannot be mistaken for
        // success, which gives at least 1 for the NUL.
        if (n + (uint64_t)k + 1 > size) return 0;
        memcpy(out + n, tmp, (size_t)k);
        n += (uint64_t)k;
    }
    out[n] = 0;
    return n + 1;
}

int str_unescape_cstr_buf(const char *text, char *buf, uint64_t size, uint64_t *out_len) {
    if (out_len) *out_len = 1;
    if (!buf || size == 0) return -1;
    buf[0] = 0;
    if (!text) return 0;
    uint64_t n = unescape_into(text, buf, size);
    if (n == 0) {
        LOG_ERR(TAG, "blen=%d error: too small", (int)size);
        pl_dump_stack();
        buf[0] = 0;
        return -1;
    }
    if (out_len) *out_len = n;
    return 0;
}

char *str_unescape_cstr_alloc(const char *text, uint64_t *out_len) {
    if (out_len) *out_len = 0;
    if (!text) return nullptr;
    // Enough for every input: two output bytes need a value above 255, which takes at least five
    // characters such as "\x100".
    uint64_t size = strlen(text) + 1;
    char *out = (char *)pl_malloc(size);
    if (!out) return nullptr;
    uint64_t n = unescape_into(text, out, size);
    if (out_len) *out_len = n;
    return out;
}

int str_unescape_cstr_inplace(char *text, uint64_t *out_len) {
    if (out_len) *out_len = 1;
    if (!text) return -1;
    uint64_t n = unescape_into(text, text, strlen(text) + 1);
    if (out_len) *out_len = n;
    return 0;
}

char *str_unescape_cstr_unquote(const char *text) {
    // Quotes are looked for after decoding, so an outer pair written as \" is removed as well.
    char *s = str_unescape_cstr_alloc(text, nullptr);
    if (s) str_del_outer_pair(s, '"', '"');
    return s;
}
