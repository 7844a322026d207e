// Byte order, packing, hex dumps and the byte-array text.
#include "libpal/basic/mem_tools.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_safe.h"
#include "liblog/liblog.h"

// Reads and writes integers at any byte offset, packs pieces into a fixed buffer, and turns bytes
// into text. The four packers share one copy step, which either refuses a piece that does not fit
// or cuts it and raises a flag that ends the caller's loop. Both hex dump functions share one line
// formatter that works in a stack buffer, while the whole-text forms collect their output in an
// sbuf and free it on failure.
#define TAG "pal"

// ---- byte order ----------------------------------------------------------------

uint16_t mem_get_u16(int swap, const void *buf, uint64_t offset) {
    uint16_t v;
    memcpy(&v, (const char *)buf + offset, sizeof v);
    // On a little-endian machine the bytes 12 34 load as 0x3412, and the swap gives 0x1234.
    return swap ? __builtin_bswap16(v) : v;
}

uint32_t mem_get_u32(int swap, const void *buf, uint64_t offset) {
    uint32_t v;
    memcpy(&v, (const char *)buf + offset, sizeof v);
    return swap ? __builtin_bswap32(v) : v;
}

uint64_t mem_get_u64(int swap, const void *buf, uint64_t offset) {
    uint64_t v;
    memcpy(&v, (const char *)buf + offset, sizeof v);
    return swap ? __builtin_bswap64(v) : v;
}

void mem_set_u16(int swap, void *buf, uint64_t offset, uint16_t value) {
    if (swap == 1) value = __builtin_bswap16(value);
    memcpy((char *)buf + offset, &value, sizeof value);
}

void mem_set_u32(int swap, void *buf, uint64_t offset, uint32_t value) {
    if (swap == 1) value = __builtin_bswap32(value);
    memcpy((char *)buf + offset, &value, sizeof value);
}

void mem_set_u64(int swap, void *buf, uint64_t offset, uint64_t value) {
    if (swap == 1) value = __builtin_bswap64(value);
    memcpy((char *)buf + offset, &value, sizeof value);
}

// ---- packing ---------------------------------------------------------------------

static void pack_no_room(void) {
    // Logging and the stack dump do not end the process, so the caller still has to return its own
    // error.
    LOG_ERR(TAG, "expr[%s]: assert failed\n", "slen <= blen");
    pl_dump_stack();
}

// Copies one piece at used. Strict: -1 when it does not fit. Cutting: a piece
// that reaches the end is cut there, the last byte becomes 0 and *full is set.
static int pack_one(char *buf, uint64_t size, uint64_t *used, const void *p, uint64_t slen,
                    int cut, int *full) {
    // used never passes size, so this cannot wrap.
    uint64_t blen = size - *used;
    if (!cut) {
        if (slen > blen) {
            pack_no_room();
            return -1;
        }
        if (slen) memcpy(buf + *used, p, slen);
        *used += slen;
        return 0;
    }
    // The test is strict, so a piece that exactly fills the rest takes the cut path below. For
    // "abc" with its NUL in 4 bytes the final 0 changes nothing, but a raw piece of 4 bytes loses
    // its last one.
    if (slen < blen) {
        if (slen) memcpy(buf + *used, p, slen);
        *used += slen;
        return 0;
    }
    // blen is 0 here only for a buffer of size 0, since reaching the end sets full and the callers
    // then stop. In that case nothing is written.
    if (blen) memcpy(buf + *used, p, blen);
    *used = size;
    if (size) buf[size - 1] = 0;
    *full = 1;
    return 0;
}

static int64_t pack_strs(char *buf, uint64_t size, int cut, va_list ap) {
    uint64_t used = 0;
    int full = 0;
    const char *s;
    // full is tested before the next argument is fetched, so a cut ends the walk without reading
    // the rest of the list.
    while (!full && (s = va_arg(ap, const char *)) != nullptr) {
        uint64_t slen = strlen(s) + 1;
        if (pack_one(buf, size, &used, s, slen, cut, &full) != 0) return -1;
    }
    return (int64_t)used;
}

int64_t mem_add_strs(char *buf, uint64_t size, ...) {
    va_list ap;
    va_start(ap, size);
    int64_t r = pack_strs(buf, size, 0, ap);
    va_end(ap);
    return r;
}

int64_t mem_add_strs2(char *buf, uint64_t size, ...) {
    va_list ap;
    va_start(ap, size);
    int64_t r = pack_strs(buf, size, 1, ap);
    va_end(ap);
    return r;
}

int64_t mem_add_iovs(char *buf, uint64_t size, const mem_iov *pieces, uint64_t n) {
    uint64_t used = 0;
    int full = 0;
    // On -1 the pieces copied before the failing one stay in buf.
    for (uint64_t i = 0; i < n; i++)
        if (pack_one(buf, size, &used, pieces[i].base, pieces[i].len, 0, &full) != 0) return -1;
    return (int64_t)used;
}

int64_t mem_add_iovs2(char *buf, uint64_t size, const mem_iov *pieces, uint64_t n) {
    uint64_t used = 0;
    int full = 0;
    for (uint64_t i = 0; i < n && !full; i++)
        pack_one(buf, size, &used, pieces[i].base, pieces[i].len, 1, &full);
    return (int64_t)used;
}

// ---- hex dumps ---------------------------------------------------------------------

static const char hex_lower[] = "0123456789abcdef";

// Formats the line at offset into line (MEM_HEXDUMP_LINE_SIZE bytes); returns its length.
static int hexdump_format(const uint8_t *d, uint64_t len, uint64_t offset, char *line) {
    // Gives 9 characters for offsets of up to 8 hex digits, and 17 for a 16-digit one, which still
    // leaves ample room in the line.
    int pos = snprintf(line, MEM_HEXDUMP_LINE_SIZE, "%08llX ", (unsigned long long)offset);
    // Needs offset < len, or the subtraction would wrap; both callers ensure it.
    uint64_t n = len - offset < 16 ? len - offset : 16;
    for (uint64_t i = 0; i < n; i++) {
        uint8_t b = d[offset + i];
        line[pos++] = ' ';
        line[pos++] = hex_lower[b >> 4];
        line[pos++] = hex_lower[b & 15];
        // A full line ends at 9 + 16 * 3 + 1 = 58, so the padding below adds two blanks and the
        // bar lands at column 60. Shorter lines are padded to the same column.
        if (i == 7 && n > 8) line[pos++] = ' ';
    }
    while (pos < 60) line[pos++] = ' ';
    line[pos++] = '|';
    for (uint64_t i = 0; i < n; i++) {
        uint8_t b = d[offset + i];
        line[pos++] = (b >= 32 && b <= 126) ? (char)b : '.';
    }
    line[pos++] = '|';
    line[pos++] = '\n';
    line[pos] = 0;
    return pos;
}

uint64_t mem_hexdump_line(const void *data, uint64_t len, uint64_t offset, char *out, uint64_t size) {
    if (offset >= len) {
        if (out && size) out[0] = 0;
        return 0;
    }
    char line[MEM_HEXDUMP_LINE_SIZE];
    hexdump_format((const uint8_t *)data, len, offset, line);
    if (out && size) str_safecopy2(out, size, line);
    // For len 20, successive calls return 16, then 20, then 0, so a caller can loop until 0. The
    // result does not depend on whether out was given or the text was cut.
    uint64_t next = offset + 16;
    return next < len ? next : len;
}

char *mem_hexdump_str(const void *data, uint64_t len) {
    sbuf *sb = sbuf_new();
    if (!sb) return nullptr;
    char line[MEM_HEXDUMP_LINE_SIZE];
    for (uint64_t off = 0; off < len; off += 16) {
        int n = hexdump_format((const uint8_t *)data, len, off, line);
        // The formatter's length is passed on, so the line is not measured again. A failed append
        // drops the whole text rather than returning part of it.
        if (sbuf_append_n(sb, line, (uint64_t)n) != 0) {
            sbuf_free(sb);
            return nullptr;
        }
    }
    return sbuf_detach_str(sb);
}

char *mem_hexdump_c_array(const void *data, uint64_t len, const char *name) {
    if (len == 0) return nullptr;
    if (!name) name = "data";
    sbuf *sb = sbuf_new();
    if (!sb) return nullptr;
    const uint8_t *d = (const uint8_t *)data;
    // A positive result is mapped to 0 so that rc has one meaning for the loop and the closing
    // steps: non-zero skips the remaining output and frees the builder.
    int rc = sbuf_printf(sb, "uint8_t %s[%llu] = {\n    ", name, (unsigned long long)len) > 0 ? 0 : -1;
    // One source line (16 bytes, 6 characters each, then the break) at a time.
    char chunk[16 * 6 + 8];
    for (uint64_t i = 0; i < len && rc == 0; i += 16) {
        uint64_t n = len - i < 16 ? len - i : 16;
        // pos reaches at most 16 * 6 + 5 = 101, within the 104 bytes of chunk.
        int pos = 0;
        for (uint64_t k = 0; k < n; k++) {
            uint8_t b = d[i + k];
            memcpy(chunk + pos, "0x", 2);
            chunk[pos + 2] = hex_lower[b >> 4];
            chunk[pos + 3] = hex_lower[b & 15];
            chunk[pos + 4] = ',';
            chunk[pos + 5] = ' ';
            pos += 6;
        }
        // The break is added even when this full line is the last one; the trim after the loop
        // removes it.
        if (n == 16) {
            memcpy(chunk + pos, "\n    ", 5);
            pos += 5;
        }
        rc = sbuf_append_n(sb, chunk, (uint64_t)pos);
    }
    if (rc == 0) {
        // For len 20 the last line holds 4 bytes and ends in ", ", so 2 characters go; for len 32
        // it is full, so 2 + 5 = 7 go.
        sbuf_del_tail(sb, len % 16 == 0 ? 7 : 2);  // ", " and, after a full line, "\n    "
        rc = sbuf_append(sb, "\n};\n");
    }
    if (rc != 0) {
        sbuf_free(sb);
        return nullptr;
    }
    return sbuf_detach(sb);
}
