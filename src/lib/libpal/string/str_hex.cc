// Hexadecimal encoders, decoders and byte-pattern parsing.
#include "libpal/string/str_hex.h"

#include <string.h>

#include "libpal/libpal.h"

// Turns bytes into lowercase hexadecimal and back, with a lookup table for the digits. The
// encoders share hex_write, which trusts its callers to have sized the output. The plain decoders
// share str_hex_decode_buf, which hex_decode_alloc calls once with a null buffer to learn the size
// and again to fill the block. Separated, loosely punctuated and wildcard texts have parsers of
// their own. Success is not reported alike: str_bin_to_hex gives 1 for it, the separator decoders
// give 0, and others return a length or a block.
static const char g_hex_lower[] = "0123456789abcdef";

// Digit values, built at compile time so that concurrent first use needs no lock.
struct hex_tab {
    // -1 marks a non-digit, including the NUL, so a lookup at the end of a text fails like any bad
    // character.
    int8_t v[256];
    constexpr hex_tab() : v{} {
        for (int i = 0; i < 256; i++) v[i] = -1;
        for (int i = 0; i < 10; i++) v['0' + i] = (int8_t)i;
        for (int i = 0; i < 6; i++) {
            v['a' + i] = (int8_t)(10 + i);
            v['A' + i] = (int8_t)(10 + i);
        }
    }
};
static constexpr hex_tab g_hex_tab;

// Without the cast a negative char would index before the table.
static inline int hexv(char c) { return g_hex_tab.v[(unsigned char)c]; }

uint8_t str_hex_val(char c) {
    unsigned char u = (unsigned char)c;
    if (u >= '0' && u <= '9') return (uint8_t)(u - '0');
    if (u >= 'a' && u <= 'f') return (uint8_t)(u - 'a' + 10);
    if (u >= 'A' && u <= 'F') return (uint8_t)(u - 'A' + 10);
    // Unsigned result, so the mark for a non-digit is 255 here but -1 in str_hex_val_tab.
    return 255;
}

int str_hex_val_tab(char c) { return hexv(c); }

static void hex_write(const uint8_t *b, uint64_t n, char *out) {
    for (uint64_t i = 0; i < n; i++) {
        *out++ = g_hex_lower[b[i] >> 4];
        *out++ = g_hex_lower[b[i] & 15];
    }
    *out = 0;
}

int64_t str_hex_encode_buf(const void *bytes, int64_t n, char *buf, uint64_t size) {
    if (!bytes) return -1;
    // A negative n means bytes is a terminated text, encoded without its NUL.
    if (n < 0) n = (int64_t)strlen((const char *)bytes);
    uint64_t need = 2 * (uint64_t)n + 1;
    // The size query counts the NUL while a finished encoding does not: 3 bytes give 7 here and 6
    // below.
    if (!buf) return (int64_t)need;
    if (size < need) return -1;
    hex_write((const uint8_t *)bytes, (uint64_t)n, buf);
    return 2 * n;
}

char *str_hex_encode(const void *bytes, int64_t n) {
    if (!bytes) return nullptr;
    if (n < 0) n = (int64_t)strlen((const char *)bytes);
    char *out = (char *)pl_malloc(2 * (uint64_t)n + 1);
    if (out) hex_write((const uint8_t *)bytes, (uint64_t)n, out);
    return out;
}

char *str_hex_encode_str(const char *text) { return str_hex_encode(text, -1); }

int str_bin_to_hex(const void *bytes, uint64_t n, char *buf, uint64_t size) {
    if (!buf || size == 0) return 0;
    // buf is emptied on this failure, so it can still be read as a text.
    if (!bytes || size < 2 * n + 1) {
        buf[0] = 0;
        return 0;
    }
    hex_write((const uint8_t *)bytes, n, buf);
    return 1;
}

int64_t str_hex_decode_buf(const char *text, int add_nul, void *buf, uint64_t size) {
    if (!text) return -1;
    uint64_t len = strlen(text);
    if (len & 1) return -1;
    uint64_t need = len / 2 + (add_nul ? 1 : 0);
    // The size query checks the length's parity but not the digits, so a bad digit shows up only
    // in the decoding call.
    if (!buf) return (int64_t)need;
    if (size < need) return -1;
    uint8_t *o = (uint8_t *)buf;
    for (uint64_t i = 0; i < len; i += 2) {
        int hi = hexv(text[i]), lo = hexv(text[i + 1]);
        // Bytes decoded before the bad digit are already in buf.
        if (hi < 0 || lo < 0) return -1;
        o[i / 2] = (uint8_t)(hi << 4 | lo);
    }
    if (add_nul) o[len / 2] = 0;
    return (int64_t)(len / 2);
}

// Decodes into a new block with one spare byte that holds a NUL.
static uint8_t *hex_decode_alloc(const char *text, uint64_t *out_len) {
    if (out_len) *out_len = 0;
    // Also turns away a null text and an odd number of digits before anything is allocated.
    int64_t need = str_hex_decode_buf(text, 1, nullptr, 0);
    if (need < 0) return nullptr;
    uint8_t *out = (uint8_t *)pl_malloc((uint64_t)need);
    if (!out) return nullptr;
    int64_t n = str_hex_decode_buf(text, 1, out, (uint64_t)need);
    if (n < 0) {
        pl_free(out);
        return nullptr;
    }
    if (out_len) *out_len = (uint64_t)n;
    return out;
}

uint8_t *str_hex_decode(const char *text, uint64_t *out_len) { return hex_decode_alloc(text, out_len); }

uint8_t *str_hex_decode_ws(char *text, uint64_t *out_len) {
    if (!text) {
        if (out_len) *out_len = 0;
        return nullptr;
    }
    // Compacts the caller's own text, which stays changed even if decoding then fails. The write
    // position never passes the read position.
    char *w = text;
    for (const char *r = text; *r; r++)
        if (*r != ' ' && *r != '\t' && *r != '\r' && *r != '\n') *w++ = *r;
    *w = 0;
    return hex_decode_alloc(text, out_len);
}

char *str_hex_decode_str(const char *text) { return (char *)hex_decode_alloc(text, nullptr); }

char *str_hex_decode_swapped(const char *text, int keep) {
    uint64_t n = 0;
    char *s = (char *)hex_decode_alloc(text, &n);
    if (!s) return nullptr;
    // The decoded text's length is its length up to an embedded NUL, as for any text.
    n = strlen(s);
    // Characters are swapped in pairs, so an odd count cannot be handled.
    if (n == 0 || (n & 1)) {
        pl_free(s);
        return nullptr;
    }
    // With keep set the text is returned in its stored order and without the digit check below.
    if (keep) return s;
    for (uint64_t i = 0; i < n; i += 2) {
        unsigned char a = (unsigned char)s[i], b = (unsigned char)s[i + 1];
        if (a < '0' || a > '9' || b < '0' || b > '9') {
            pl_free(s);
            return nullptr;
        }
        // "31323334" decodes to "1234" and is returned as "2143".
        s[i] = (char)b;
        s[i + 1] = (char)a;
    }
    return s;
}

int str_hex_sep_decode_n(const char *text, char sep, uint8_t *out, uint64_t size, uint64_t *count) {
    if (count) *count = 0;
    if (!text || !out) return 1;
    uint64_t n = 0;
    const char *p = text;
    while (*p) {
        // The separator is required between bytes and refused before the first. One at the end
        // fails too, since two digits must follow it. With sep 0 the digits run together.
        if (n > 0 && sep) {
            if (*p != sep) return 1;
            p++;
        }
        int hi = hexv(p[0]);
        // p[1] is read only after p[0] proved to be a digit, so the NUL is not stepped over.
        int lo = hi < 0 ? -1 : hexv(p[1]);
        if (hi < 0 || lo < 0 || n >= size) return 1;
        out[n++] = (uint8_t)(hi << 4 | lo);
        // Updated per byte, so after a failure the count tells how many bytes of out are valid.
        if (count) *count = n;
        p += 2;
    }
    return 0;
}

int str_hex_sep_decode(const char *text, char sep, uint8_t *out, uint64_t size) {
    return str_hex_sep_decode_n(text, sep, out, size, nullptr);
}

int64_t str_hex_decode_loose(const char *text, int64_t len, uint8_t *buf, uint64_t size) {
    // len is tested before the cast, which would make a negative one huge. The division fits
    // separated text: "01:02:03" has len 8, 8 / 3 = 2, so size must be at least 3. Denser text can
    // hold more bytes and is caught by the check in the loop.
    if (!text || !buf || len <= 1 || (uint64_t)len / 3 >= size) return -1;
    uint64_t n = 0;
    int hi = -1;
    for (int64_t i = 0; i < len && text[i]; i++) {
        char c = text[i];
        // Separators are skipped anywhere, even between the two digits of a byte: "0-1" is the
        // byte 01.
        if (c == ' ' || c == '-' || c == '.' || c == ':' || c == '_') continue;
        int v = hexv(c);
        if (v < 0) return -1;
        if (hi < 0) {
            hi = v;
            continue;
        }
        if (n >= size) return -1;
        buf[n++] = (uint8_t)(hi << 4 | v);
        hi = -1;
    }
    // A first digit without its second makes the whole text invalid.
    return hi >= 0 ? -1 : (int64_t)n;
}

// Walks the pattern; with null outputs only counts. -1 on a malformed text or when more
// than size items are found (size is ignored when counting).
static int64_t mask_walk(const char *text, uint8_t *bytes, char *mask, uint64_t size) {
    uint64_t n = 0;
    for (const char *p = text; *p;) {
        uint8_t b = 0;
        char m;
        if (*p == '?') {
            m = '?';
            p += p[1] == '?' ? 2 : 1;
        } else {
            int hi = hexv(p[0]);
            int lo = hi < 0 ? -1 : hexv(p[1]);
            if (hi < 0 || lo < 0) return -1;
            b = (uint8_t)(hi << 4 | lo);
            m = '_';
            p += 2;
        }
        if (bytes) {
            if (n >= size) return -1;
            bytes[n] = b;
            mask[n] = m;
        }
        n++;
    }
    return (int64_t)n;
}

int64_t str_hex_mask_parse(const char *text, uint8_t *bytes, char *mask, uint64_t size) {
    if (!text || !bytes || !mask) return -1;
    int64_t n = mask_walk(text, bytes, mask, size);
    // When the items fill size exactly, the mask has no NUL and the returned count must be used.
    if (n >= 0 && (uint64_t)n < size) mask[n] = 0;
    return n;
}

int64_t str_hex_mask_parse_alloc(const char *text, uint8_t **bytes_out, uint64_t *len_out,
                                 char **mask_out) {
    if (bytes_out) *bytes_out = nullptr;
    if (mask_out) *mask_out = nullptr;
    if (len_out) *len_out = 0;
    if (!text || !bytes_out || !mask_out) return -1;
    int64_t n = mask_walk(text, nullptr, nullptr, 0);
    if (n < 0) return -1;
    // The spare zeroed byte terminates the mask and lets an empty text still yield two blocks,
    // which the caller then owns.
    uint8_t *b = (uint8_t *)pl_zalloc((uint64_t)n + 1);
    char *m = (char *)pl_zalloc((uint64_t)n + 1);
    if (!b || !m) {
        // Either allocation may have succeeded alone.
        if (b) pl_free(b);
        if (m) pl_free(m);
        return -1;
    }
    // The same text was just counted, so the bound n cannot be exceeded and the result is already
    // known.
    mask_walk(text, b, m, (uint64_t)n);
    *bytes_out = b;
    *mask_out = m;
    if (len_out) *len_out = (uint64_t)n;
    return n;
}
