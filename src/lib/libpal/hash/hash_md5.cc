// MD5 message digest (RFC 1321) with savable contexts.
#include <string.h>

#include "libpal/hash/hash.h"
#include "libpal/hash/hash_imp.h"
#include "libpal/os/os_panic.h"

// Computes MD5 over input given in pieces of any size. md5_init sets the start state, md5_update
// collects bytes in the 64-byte buffer and runs md5_transform on each full block, and md5_final
// pads through md5_update, writes the digest and clears the context. A context must therefore pass
// through md5_init or md5_ctx_load before it is used again. The fill level of the buffer is not
// stored but derived from the bit count.
#define TAG "pal"

namespace {

// n must be 1 to 31, since a shift by 32 is undefined for a 32-bit value; the steps pass constants
// from 4 to 23.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Built byte by byte, so host byte order and the alignment of p do not matter: 01 02 03 04 gives
// 0x04030201.
inline uint32_t get_le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// One step: a = b + rotl(a + f(b, c, d) + x[k] + t, s). The 64 steps are written out
// with their constants so that the compiler keeps everything in registers.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The same bit select as MD5_F with z as the selector: x where z has a 1 bit, y where it has a 0.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
#define MD5_STEP(f, a, b, c, d, xk, t, s) (a) = (b) + rotl((a) + f((b), (c), (d)) + (xk) + (t), (s))

// Mixes one block into st. The words stay where they are and the argument names rotate: each step
// writes its first argument, which the next step reads as its second. After four steps the names
// are back in place, so the order of the lines must not change.
void md5_transform(uint32_t st[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) x[i] = get_le32(block + 4 * i);
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];

    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    // The second round takes the words in the order (1 + 5i) mod 16: 1, 6, 11, 0 and so on.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // The third round takes word (5 + 3i) mod 16: 5, 8, 11, 14, 1 and so on.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // The fourth round takes word 7i mod 16: 0, 7, 14, 5 and so on.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding the old state, modulo 2^32, keeps the block function from being run backwards.
    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
}

}  // namespace

void md5_init(md5_ctx *ctx) {
    memset(ctx, 0, sizeof *ctx);
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void md5_update(md5_ctx *ctx, const void *data, uint64_t len) {
    if (len == 0) return;
    PL_ASSERT_RET(TAG, data != NULL, );
    const uint8_t *p = (const uint8_t *)data;
    // Bits to bytes, then the position in the block: after 70 bytes the count is 560, and 70 & 63
    // gives 6. The low word is enough because the position needs only bits 3 to 8.
    uint32_t idx = (ctx->count[0] >> 3) & 63;
    // Added as one 64-bit number so that a carry out of the low word reaches the high one.
    uint64_t bits = ((uint64_t)ctx->count[1] << 32 | ctx->count[0]) + (len << 3);
    ctx->count[0] = (uint32_t)bits;
    ctx->count[1] = (uint32_t)(bits >> 32);
    uint64_t room = 64 - idx;
    uint64_t i = 0;
    // With idx 60 and len 200, 4 bytes complete the buffer, three blocks are hashed straight from
    // the input at 4, 68 and 132, and the 4 bytes from 196 on are kept.
    if (len >= room) {
        memcpy(ctx->buffer + idx, p, room);
        md5_transform(ctx->state, ctx->buffer);
        for (i = room; i + 64 <= len; i += 64) md5_transform(ctx->state, p + i);
        idx = 0;
    }
    // The rest always fits: it is shorter than room if no block was completed, and shorter than 64
    // otherwise.
    memcpy(ctx->buffer + idx, p + i, len - i);
}

void md5_final(md5_ctx *ctx, uint8_t digest[MD5_DIGEST_SIZE]) {
    uint8_t bits[8];
    // The bit count before padding, little-endian.
    ctx->work[0] = ctx->count[0];
    ctx->work[1] = ctx->count[1];
    for (int i = 0; i < 8; i++) bits[i] = (uint8_t)(ctx->work[i / 4] >> (8 * (i & 3)));
    static const uint8_t pad[64] = {0x80};
    uint32_t idx = (ctx->count[0] >> 3) & 63;
    // Pads to 56 mod 64, leaving 8 bytes for the length. idx 3 needs 53 bytes; idx 60 needs 60 and
    // runs into another block. The size is 1 to 64, so the 0x80 byte is always written and pad is
    // never overrun.
    md5_update(ctx, pad, idx < 56 ? 56 - idx : 120 - idx);
    // These 8 bytes complete the block, so the last transform runs here, before the state is read.
    md5_update(ctx, bits, 8);
    for (int i = 0; i < 16; i++) digest[i] = (uint8_t)(ctx->state[i / 4] >> (8 * (i & 3)));
    memset(ctx, 0, sizeof *ctx);
}

// A len of 0 gives the MD5 of the empty input, even with null data, because md5_update returns
// before its null check.
void md5_hash(const void *data, uint64_t len, uint8_t digest[MD5_DIGEST_SIZE]) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data, len);
    md5_final(&ctx, digest);
}

// out needs 2 * n + 1 bytes; the high half of each byte comes first, so 0x1f becomes "1f".
static void hex_lower(const uint8_t *d, int n, char *out) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < n; i++) {
        out[2 * i] = digits[d[i] >> 4];
        out[2 * i + 1] = digits[d[i] & 15];
    }
    out[2 * n] = 0;
}

char *md5_str_hex(const char *text, char *out) {
    PL_ASSERT_RET(TAG, out != NULL, out);
    // Set first so that a null text, like an empty one, leaves a terminated string.
    out[0] = 0;
    if (!text || !*text) return out;
    uint8_t d[MD5_DIGEST_SIZE];
    md5_hash(text, strlen(text), d);
    hex_lower(d, MD5_DIGEST_SIZE, out);
    return out;
}

static void md5_piece(void *arg, const void *data, uint64_t len) { md5_update((md5_ctx *)arg, data, len); }

int md5_file(const char *path, uint8_t digest[MD5_DIGEST_SIZE]) {
    PL_ASSERT_RET(TAG, digest != NULL, -1);
    md5_ctx ctx;
    md5_init(&ctx);
    // On failure digest is left untouched, since it is written only after the last piece.
    if (hash_file_pieces(path, md5_piece, &ctx) != 0) return -1;
    md5_final(&ctx, digest);
    return 0;
}

int md5_file_hex(const char *path, char *out) {
    PL_ASSERT_RET(TAG, out != NULL, -1);
    uint8_t d[MD5_DIGEST_SIZE];
    if (md5_file(path, d) != 0) return -1;
    hex_lower(d, MD5_DIGEST_SIZE, out);
    return 0;
}

// The order state, count, buffer is the text format and must match md5_ctx_load. All 64 buffer
// bytes are written, whatever the fill level.
int md5_ctx_save(const md5_ctx *ctx, char *out, uint64_t size) {
    uint32_t w[6];
    memcpy(w, ctx->state, sizeof ctx->state);
    memcpy(w + 4, ctx->count, sizeof ctx->count);
    return hash_ctx_text_save(w, 6, ctx->buffer, 64, out, size);
}

int md5_ctx_load(md5_ctx *ctx, const char *text) {
    uint32_t w[6];
    uint8_t b[64];
    // Parsed into locals first, so a rejected text leaves the context as it was.
    if (hash_ctx_text_load(text, w, 6, b, 64) != 0) return -1;
    memcpy(ctx->state, w, sizeof ctx->state);
    memcpy(ctx->count, w + 4, sizeof ctx->count);
    memcpy(ctx->buffer, b, sizeof b);
    ctx->work[0] = ctx->work[1] = 0;
    return 0;
}
