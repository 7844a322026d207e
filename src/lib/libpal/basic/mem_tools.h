// Byte tools: byte-order readers and writers, packing of strings and pieces
// into one buffer, hex dumps and the byte-array text form.
#pragma once

#include <stdint.h>

// The value at buf + offset (no alignment needed), byte-reversed when swap is
// non-zero. On a little-endian machine swap 1 reads big-endian (network order).
uint16_t mem_get_u16(int swap, const void *buf, uint64_t offset);
uint32_t mem_get_u32(int swap, const void *buf, uint64_t offset);
uint64_t mem_get_u64(int swap, const void *buf, uint64_t offset);
// Stores value at buf + offset, byte-reversed when swap is exactly 1.
void mem_set_u16(int swap, void *buf, uint64_t offset, uint16_t value);
void mem_set_u32(int swap, void *buf, uint64_t offset, uint32_t value);
void mem_set_u64(int swap, void *buf, uint64_t offset, uint64_t value);

// Piece of mem_add_iovs.
struct mem_iov {
    const void *base;
    uint64_t len;
};

// Packs the strings of the null-terminated list, each with its NUL, one after
// the other. Bytes written, or -1 (logged) when a string does not fit.
int64_t mem_add_strs(char *buf, uint64_t size, ...) __attribute__((sentinel));
// As mem_add_strs, but a string that does not fit is cut to the rest of the
// buffer, whose last byte is set to 0, and packing stops there.
int64_t mem_add_strs2(char *buf, uint64_t size, ...) __attribute__((sentinel));
// The same for n pieces (no NULs added).
int64_t mem_add_iovs(char *buf, uint64_t size, const mem_iov *pieces, uint64_t n);
int64_t mem_add_iovs2(char *buf, uint64_t size, const mem_iov *pieces, uint64_t n);

// Size of a buffer that holds any one hex-dump line with its NUL.
#define MEM_HEXDUMP_LINE_SIZE 256

// Formats the line of at most 16 bytes of data at offset into out (size
// bytes; a longer line is cut) and returns the offset of the next line, or 0
// when offset >= len. Line: "%08X " offset, " %02x" per byte (an extra blank
// after the eighth when more follow), blanks to column 60, "|", the bytes as
// characters (32..126, else "."), "|\n".
uint64_t mem_hexdump_line(const void *data, uint64_t len, uint64_t offset, char *out, uint64_t size);
// All lines as one new text (the caller frees it with pl_free); "" for len 0.
// Null only when an allocation fails.
char *mem_hexdump_str(const void *data, uint64_t len);
// "uint8_t NAME[LEN] = {\n    0x.., ...\n};\n", 16 bytes a line; a new text,
// or null for len 0.
char *mem_hexdump_c_array(const void *data, uint64_t len, const char *name);
