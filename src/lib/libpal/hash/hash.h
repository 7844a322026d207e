// Checksums, digests and GUIDs of the platform library.
//
// CRCs take (data, length, running value) and return the new running value, so that a
// long input can be processed in pieces; the first piece starts from the initial value
// named with each function. All functions are re-entrant except hash_crc32_str (one
// shared buffer) and GUID generation (it reseeds the C library's generator).
#pragma once

#include <stdint.h>

// CRC-8, polynomial 0x07, not reflected, no final XOR; from 0 it is CRC-8/SMBUS
// ("123456789" gives 0xF4). A null data pointer is logged and gives 0.
uint8_t hash_crc8(const void *data, uint64_t len, uint8_t crc);

// CRC-16 with polynomial 0x8005, not reflected, no final XOR (CRC-16/UMTS), with the
// register kept byte-swapped: the result is the standard value with its two bytes
// exchanged ("123456789" gives 0xE8FE), and a running value is passed in the same form.
// Pieces chain by passing the previous result; the first piece starts from crc 0.
uint16_t hash_crc16(const void *data, uint64_t len, uint16_t crc);

// The standard CRC-32 (reflected 0xEDB88320, inverted on entry and exit), chained like
// zlib's crc32; the first piece starts from 0 ("123456789" gives 0xCBF43926).
uint32_t hash_crc32(const void *data, uint64_t len, uint32_t crc);

// Reflected CRC-64 with the Jones polynomial, no inversion; from 0 it is CRC-64/REDIS
// ("123456789" gives 0xE9C6D914C4B8D9CA).
uint64_t hash_crc64(const void *data, uint64_t len, uint64_t crc);

// "%x" of the CRC-32 (from 0) in one process-wide buffer, overwritten by the next call.
const char *hash_crc32_str(const void *data, uint64_t len);

// CRC-32 of a whole file read through the OS file objects in 2 MiB pieces: 0 or -1.
int hash_crc32_file(const char *path, uint32_t *crc_out);

// MD5 (RFC 1321). The context is cleared by md5_final.
#define MD5_DIGEST_SIZE 16
#define MD5_HEX_SIZE 33
struct md5_ctx {
    uint32_t state[4];
    uint32_t count[2];     // bits, low word first
    uint8_t buffer[64];
    uint32_t work[2];      // scratch of the final step
};

void md5_init(md5_ctx *ctx);
void md5_update(md5_ctx *ctx, const void *data, uint64_t len);
void md5_final(md5_ctx *ctx, uint8_t digest[MD5_DIGEST_SIZE]);
void md5_hash(const void *data, uint64_t len, uint8_t digest[MD5_DIGEST_SIZE]);
// The 32 lower-case hex digits of the MD5 of text (without its NUL) in out (33 bytes);
// an empty text gives an empty out. Returns out.
char *md5_str_hex(const char *text, char *out);
int md5_file(const char *path, uint8_t digest[MD5_DIGEST_SIZE]);  // 0 or -1
int md5_file_hex(const char *path, char *out);                   // 0 or -1, out 33 bytes
// Saved context text: 70 comma-separated lower-case hex items (state, count, buffer).
int md5_ctx_save(const md5_ctx *ctx, char *out, uint64_t size);  // 0
int md5_ctx_load(md5_ctx *ctx, const char *text);                // 0 or -1

// SM3 (GB/T 32905), big-endian output.
#define SM3_DIGEST_SIZE 32
struct sm3_ctx {
    uint32_t total[2];     // bytes, low word first
    uint32_t state[8];
    uint8_t buffer[64];
};

void sm3_init(sm3_ctx *ctx);
void sm3_update(sm3_ctx *ctx, const void *data, uint64_t len);
void sm3_final(sm3_ctx *ctx, uint8_t digest[SM3_DIGEST_SIZE]);
void sm3_hash(const void *data, uint64_t len, uint8_t digest[SM3_DIGEST_SIZE]);
// Saved context text: 74 comma-separated lower-case hex items (total, state, buffer).
int sm3_ctx_save(const sm3_ctx *ctx, char *out, uint64_t size);  // 0
int sm3_ctx_load(sm3_ctx *ctx, const char *text);                // 0 or -1

// GUIDs: 16 bytes; the text form is "{%08X-%04X-%04X-%04X-%04X%04X%04X}" (38
// characters) of the first four bytes as one u32 and six u16 pairs in host order.
// Generation reseeds rand() from the whole seconds: GUIDs of one second are equal.
#define PL_GUID_MAX_STR 40
void guid_get_buf(void *buf, uint64_t len);                  // len must be 16
char *guid_fmt_str(const void *guid, char *out, uint64_t len);  // len >= PL_GUID_MAX_STR
char *guid_get_str(char *out, uint64_t len);
