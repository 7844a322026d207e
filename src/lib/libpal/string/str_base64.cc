// Base64 encoding.
#include "libpal/string/str_base64.h"

#include <string.h>

#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_safe.h"

// Converts bytes to Base64 text and back, in a standard and a URL variant. Encoding goes through
// b64_group, three bytes at a time, and the fixed-buffer, string and allocating entries add only
// their checks and failure handling around str_base64_encode_imp. Appending calls b64_group
// directly so that it can check the room before each group. Decoding uses one table for both
// variants, so its callers do not say which one they have.
#define TAG "pal"

static constexpr char b64_std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static constexpr char b64_url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Encodes one group of up to three bytes (left of them) into four characters.
static void b64_group(const uint8_t *b, uint64_t left, char *q, int urlsafe) {
    const char *abc = urlsafe ? b64_url : b64_std;
    // The URL variant pads with a comma; the decoder stops at either padding character.
    char pad = urlsafe ? ',' : '=';
    // Absent bytes count as zero bits. The single byte 0x41 gives v = 0x410000 and the indexes 16
    // and 16, hence QQ and two padding characters.
    uint32_t v = (uint32_t)b[0] << 16;
    if (left > 1) v |= (uint32_t)b[1] << 8;
    if (left > 2) v |= b[2];
    q[0] = abc[(v >> 18) & 63];
    q[1] = abc[(v >> 12) & 63];
    q[2] = left > 1 ? abc[(v >> 6) & 63] : pad;
    q[3] = left > 2 ? abc[v & 63] : pad;
}

int64_t str_base64_encode_imp(const void *bytes, uint64_t n, char *out, uint64_t size, int urlsafe) {
    const uint8_t *ib = (const uint8_t *)bytes;
    char *ob = out;
    // in and on repeat n and size under the names used in the logged expression.
    uint64_t in = n, on = size;
    // The room must hold the encoded length and its NUL.
    if (!(ib && ob && !(in >= UINT32_MAX / 4 || on < PL_BASE64_ENCODE_LEN(in) + 1))) {
        LOG_ERR(TAG, "expr[%s]: assert failed\n",
                "ib && ob && !(in >= UINT32_MAX / 4 || on < PL_BASE64_ENCODE_LEN(in))");
        pl_dump_stack();
        return -1;
    }
    uint64_t o = 0;
    // n - i is at least 1 in every round. Four bytes make two groups, with 4 and then 1 byte left,
    // and o ends at 8.
    for (uint64_t i = 0; i < n; i += 3, o += 4) b64_group(ib + i, n - i, out + o, urlsafe);
    out[o] = 0;
    return (int64_t)o;
}

int64_t str_base64_encode(const void *bytes, uint64_t n, char *out, uint64_t size) {
    return str_base64_encode_imp(bytes, n, out, size, 0);
}

int64_t str_base64_encode_url(const void *bytes, uint64_t n, char *out, uint64_t size) {
    return str_base64_encode_imp(bytes, n, out, size, 1);
}

char *str_base64_encode_buf_imp(const char *text, char *out, uint64_t size, int urlsafe) {
    if (out && size) out[0] = 0;
    // The text's own NUL is encoded too: "ab" is three bytes and gives YWIA, so decoding returns
    // the NUL as a third byte.
    if (!text || str_base64_encode_imp(text, strlen(text) + 1, out, size, urlsafe) < 0) {
        LOG_ERR(TAG, "str_base64_encode ib=[%s] failed", text ? text : "");
        pl_dump_stack();
        if (out && size) out[0] = 0;
    }
    return out;
}

char *str_base64_encode_str(const char *text, char *out, uint64_t size) {
    return str_base64_encode_buf_imp(text, out, size, 0);
}

char *str_base64_encode_str_url(const char *text, char *out, uint64_t size) {
    return str_base64_encode_buf_imp(text, out, size, 1);
}

static char *b64_alloc(const void *bytes, uint64_t n, int urlsafe) {
    // The same length limit as in the encoder, tested here first because the block size is
    // computed from n.
    if (!bytes || n >= UINT32_MAX / 4) return nullptr;
    uint64_t size = PL_BASE64_ENCODE_LEN(n) + 1;
    char *out = (char *)pl_zalloc(size);
    if (out && str_base64_encode_imp(bytes, n, out, size, urlsafe) < 0) {
        pl_free(out);
        out = nullptr;
    }
    return out;
}

char *str_base64_encode_alloc(const void *bytes, uint64_t n) { return b64_alloc(bytes, n, 0); }
char *str_base64_encode_alloc_url(const void *bytes, uint64_t n) { return b64_alloc(bytes, n, 1); }

int str_base64_encode_cat(const char *text, char *out, uint64_t size) {
    if (!out || size == 0) return -1;
    if (!text) return 0;
    // The search is bounded by size, so an out without a NUL is detected instead of being read
    // past its end.
    const char *end = (const char *)memchr(out, 0, size);
    if (!end) {
        out[0] = 0;
        return -1;
    }
    uint64_t pos = (uint64_t)(end - out);
    const uint8_t *b = (const uint8_t *)text;
    // Here the text's NUL is not encoded, unlike in str_base64_encode_buf_imp.
    uint64_t n = strlen(text);
    for (uint64_t i = 0; i < n; i += 3) {
        char q[5];
        b64_group(b + i, n - i, q, 0);
        q[4] = 0;
        if (pos + 5 > size) {
            // The strict append logs the overflow and empties out.
            str_safecat(out, size, q);
            // An overflow also discards what out held before the call, not just the groups added
            // so far.
            out[0] = 0;
            return -1;
        }
        // Copies the NUL with the four characters, so out is terminated after each group; pos
        // moves on by 4 and the next group overwrites that NUL.
        memcpy(out + pos, q, 5);
        pos += 4;
    }
    return 0;
}

// Character values of both alphabets; -1 outside them.
struct b64_tab {
    int8_t v[256];
    constexpr b64_tab() : v{} {
        for (int i = 0; i < 256; i++) v[i] = -1;
        for (int i = 0; i < 64; i++) v[(unsigned char)b64_std[i]] = (int8_t)i;
        // Added on top of the standard values, so + and - both mean 62, / and _ both 63, and a
        // text may mix them.
        v[(unsigned char)'-'] = 62;
        v[(unsigned char)'_'] = 63;
    }
};
static constexpr b64_tab g_b64_tab;

int64_t str_base64_decode(const char *text, void *out, uint64_t size) {
    if (!text || !out) return -1;
    uint8_t *o = (uint8_t *)out;
    uint64_t n = 0;
    uint32_t acc = 0;
    int bits = 0;
    // Anything after the first padding character is ignored, and missing padding is accepted.
    for (const unsigned char *p = (const unsigned char *)text; *p && *p != '=' && *p != ','; p++) {
        int v = g_b64_tab.v[*p];
        if (v < 0) {
            LOG_ERR(TAG, "invalid chr=0x%x [%c]", *p, *p);
            pl_dump_stack();
            return -1;
        }
        // At most 12 bits are pending at a time, so the mask only drops bits already written out.
        acc = (acc << 6 | (uint32_t)v) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            // For QQ the accumulator is 16 * 64 + 16 = 1040 with 12 bits; shifting by the
            // remaining 4 gives 65. Those last 4 bits are dropped when the text ends.
            bits -= 8;
            // Bytes decoded before the room ran out stay in out, though the result is -1.
            if (n >= size) return -1;
            o[n++] = (uint8_t)(acc >> bits);
        }
    }
    return (int64_t)n;
}

uint8_t *str_base64_decode_alloc(const char *text, uint64_t *out_len) {
    const char *ib = text;
    uint64_t *on = out_len;
    PL_ASSERT_FATAL(TAG, ib!=NULL);
    PL_ASSERT_FATAL(TAG, on!=NULL);
    *on = 0;
    uint64_t len = strlen(ib);
    // Four characters give at most three bytes, so len bytes are enough for the data and the extra
    // one takes the NUL below.
    uint8_t *out = (uint8_t *)pl_malloc(len + 1);
    if (!out) return nullptr;
    int64_t n = str_base64_decode(ib, out, len);
    if (n < 0) {
        pl_free(out);
        return nullptr;
    }
    // This NUL is not part of the reported length. Binary data may hold zeros itself, so callers
    // need out_len.
    out[n] = 0;
    *on = (uint64_t)n;
    return out;
}

int64_t str_base64_decode_buf(const char *text, char *out, uint64_t size) {
    if (!out || size == 0) return -1;
    out[0] = 0;
    // One byte is held back for the NUL, so size 1 has room only for an empty result. A null text
    // takes the same failure path as bad input.
    int64_t n = text ? str_base64_decode(text, out, size - 1) : -1;
    if (n < 0) {
        LOG_ERR(TAG, "str_base64_decode ib=[%s] failed", text ? text : "");
        pl_dump_stack();
        out[0] = 0;
        return -1;
    }
    out[n] = 0;
    return n;
}
