// Percent-encoding and decoding.
#include "libpal/string/str_escape_uri.h"

#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"

// The query-argument set as a 256-bit table.
struct uri_set {
    // Byte c is bit c & 31 of word c >> 5; "%" (0x25) is bit 5 of word 1.
    uint32_t bits[8];
    constexpr uri_set() : bits{} {
        for (int c = 0; c <= 0x20; c++) add(c);
        for (const char *p = "#%&+;=?"; *p; p++) add((unsigned char)*p);
        // Bytes of a multi-byte UTF-8 character are encoded one by one, so C3 A9 becomes "%C3%A9".
        for (int c = 0x7f; c <= 0xff; c++) add(c);
    }
    constexpr void add(int c) { bits[c >> 5] |= 1u << (c & 31); }
    constexpr bool has(unsigned char c) const { return bits[c >> 5] & (1u << (c & 31)); }
};
static constexpr uri_set g_uri_args_set;
static const char g_hex_upper[] = "0123456789ABCDEF";

// Length without the NUL: "a b" gives 1 + 3 + 1 = 5. uri_encode has no bound of its own, so both
// must test the same set.
static uint64_t uri_encoded_len(const char *text) {
    uint64_t n = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) n += g_uri_args_set.has(*p) ? 3 : 1;
    return n;
}

static void uri_encode(const char *text, char *out) {
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if (g_uri_args_set.has(*p)) {
            *out++ = '%';
            *out++ = g_hex_upper[*p >> 4];
            *out++ = g_hex_upper[*p & 15];
        } else {
            *out++ = (char)*p;
        }
    }
    *out = 0;
}

int str_escape_url_args(const char *text, char *out, uint64_t size) {
    if (!out || size == 0) return -1;
    // Done before text is read, so out must not be the text's own buffer.
    out[0] = 0;
    if (!text) return 0;
    uint64_t rlen = uri_encoded_len(text) + 1;
    uint64_t bsize = size;
    // out is already empty when this gives -1.
    PL_ASSERT_RET("pal", rlen<=bsize, -1);
    uri_encode(text, out);
    return 0;
}

char *str_escape_uri_alloc(const char *text) {
    if (!text) text = "";
    char *out = (char *)pl_zalloc(uri_encoded_len(text) + 1);
    if (out) uri_encode(text, out);
    return out;
}

static int hex_val(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Three states: normal, after "%", after the first digit. The output is always
// terminated, also when the text ends inside an escape.
static int uri_decode(const char *text, char *out, uint64_t size, int uri_mode) {
    if (!out || size == 0) return -1;
    if (!text) {
        out[0] = 0;
        return 0;
    }
    // Decoding never lengthens the text, so its own size is enough for the loop to write
    // unchecked. The demand is not relaxed for escapes: "%41" needs 4 bytes although its result
    // takes 2.
    uint64_t len = strlen(text) + 1;
    uint64_t bsize = size;
    PL_ASSERT_RET("pal", len<=bsize, -1);
    // hi keeps the first digit's value while the second is awaited.
    int state = 0, hi = 0;
    char *o = out;
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        unsigned char c = *p;
        if (state == 0) {
            if (c == '%') {
                state = 1;
            } else {
                *o++ = (char)c;
                if (uri_mode && c == '?') break;
            }
        } else if (state == 1) {
            // A non-digit right after "%" drops the "%" and is kept itself: "%zz" gives "zz". It
            // is not examined as a new "%", so "%%41" gives "%41".
            int v = hex_val(c);
            if (v >= 0) {
                hi = v;
                state = 2;
            } else {
                *o++ = (char)c;
                state = 0;
            }
        } else {
            // A bad second digit drops all three characters, so "%4zb" gives "b".
            int v = hex_val(c);
            state = 0;
            if (v >= 0) {
                unsigned char b = (unsigned char)(hi << 4 | v);
                *o++ = (char)b;
                if (uri_mode && b == '?') break;
            }
        }
    }
    *o = 0;
    return 0;
}

int str_unescape_uri(const char *text, char *out, uint64_t size) { return uri_decode(text, out, size, 1); }
int str_unescape_url_args(const char *text, char *out, uint64_t size) { return uri_decode(text, out, size, 0); }
