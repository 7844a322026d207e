// MD5 message digest (RFC 1321) with savable contexts.
#include <string.h>

#include "libpal/hash/hash.h"
#include "libpal/hash/hash_imp.h"
#include "libpal/os/os_panic.h"

#define TAG "pal"

namespace {

const uint32_t k_md5_t[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee,
    0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
    0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa,
    0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c,
    0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05,
    0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039,
    0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1,
    0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Per-round left rotations.
const uint8_t k_md5_s[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void md5_transform(uint32_t st[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = (uint32_t)block[4 * i] | (uint32_t)block[4 * i + 1] << 8 | (uint32_t)block[4 * i + 2] << 16 |
               (uint32_t)block[4 * i + 3] << 24;
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g, round = i / 16;
        switch (round) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
        default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + k_md5_t[i] + x[g], k_md5_s[round][i & 3]);
        a = t;
    }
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
    uint32_t idx = (ctx->count[0] >> 3) & 63;
    uint64_t bits = ((uint64_t)ctx->count[1] << 32 | ctx->count[0]) + (len << 3);
    ctx->count[0] = (uint32_t)bits;
    ctx->count[1] = (uint32_t)(bits >> 32);
    uint64_t room = 64 - idx;
    uint64_t i = 0;
    if (len >= room) {
        memcpy(ctx->buffer + idx, p, room);
        md5_transform(ctx->state, ctx->buffer);
        for (i = room; i + 64 <= len; i += 64) md5_transform(ctx->state, p + i);
        idx = 0;
    }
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
    md5_update(ctx, pad, idx < 56 ? 56 - idx : 120 - idx);
    md5_update(ctx, bits, 8);
    for (int i = 0; i < 16; i++) digest[i] = (uint8_t)(ctx->state[i / 4] >> (8 * (i & 3)));
    memset(ctx, 0, sizeof *ctx);
}

void md5_hash(const void *data, uint64_t len, uint8_t digest[MD5_DIGEST_SIZE]) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data, len);
    md5_final(&ctx, digest);
}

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

int md5_ctx_save(const md5_ctx *ctx, char *out, uint64_t size) {
    uint32_t w[6];
    memcpy(w, ctx->state, sizeof ctx->state);
    memcpy(w + 4, ctx->count, sizeof ctx->count);
    return hash_ctx_text_save(w, 6, ctx->buffer, 64, out, size);
}

int md5_ctx_load(md5_ctx *ctx, const char *text) {
    uint32_t w[6];
    uint8_t b[64];
    if (hash_ctx_text_load(text, w, 6, b, 64) != 0) return -1;
    memcpy(ctx->state, w, sizeof ctx->state);
    memcpy(ctx->count, w + 4, sizeof ctx->count);
    memcpy(ctx->buffer, b, sizeof b);
    ctx->work[0] = ctx->work[1] = 0;
    return 0;
}
