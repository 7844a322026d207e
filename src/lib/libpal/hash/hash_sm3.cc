// SM3 cryptographic hash (GB/T 32905) with savable contexts.
#include <string.h>

#include "libpal/hash/hash.h"
#include "libpal/hash/hash_imp.h"
#include "libpal/os/os_panic.h"

// Computes SM3 over input given in pieces of any size. sm3_update keeps an unfinished block in the
// context and passes each full one to sm3_compress, which expands it to 68 words and runs 64
// rounds over the eight state words. sm3_final sends the padding and the length through sm3_update
// too, so the context has then moved past the message and needs sm3_init before another one.
#define TAG "pal"

namespace {

inline uint32_t rotl(uint32_t x, uint32_t n) {
    // Reduces the count and treats 0 apart, because x >> 32 would be undefined.
    n &= 31;
    return n ? (x << n) | (x >> (32 - n)) : x;
}
// p0 is applied to a new state word in each round, p1 only in the message expansion.
inline uint32_t p0(uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
inline uint32_t p1(uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }
inline uint32_t get_be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline void put_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// T_j rotated left by j (mod 32), computed once at compile time.
struct sm3_tj_table {
    uint32_t v[64];
    constexpr sm3_tj_table() : v() {
        for (uint32_t j = 0; j < 64; j++) {
            // The constant changes at round 16, the same point where sm3_compress changes from FF0
            // and GG0 to FF1 and GG1.
            uint32_t t = j < 16 ? 0x79cc4519u : 0x7a879d8au;
            // Rotations repeat after 32 rounds: round 33 rotates by 1.
            uint32_t n = j & 31;
            v[j] = n ? (t << n) | (t >> (32 - n)) : t;
        }
    }
};
constexpr sm3_tj_table k_sm3_tj;

#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
// Majority: each result bit is the value that at least two of the inputs have.
#define SM3_FF1(x, y, z) (((x) & (y)) | (((x) | (y)) & (z)))
#define SM3_GG0(x, y, z) ((x) ^ (y) ^ (z))
// Bit select: y where x has a 1 bit, z where it has a 0.
#define SM3_GG1(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))

// One round without moving the eight words: the caller rotates the names instead
// (b and f are rotated in place, d and h receive the new words).
#define SM3_EXPAND(j) \
    (w[j] = p1(w[(j) - 16] ^ w[(j) - 9] ^ rotl(w[(j) - 3], 15)) ^ rotl(w[(j) - 13], 7) ^ w[(j) - 6])

// Round j also reads w[j + 4], so from round 12 on that word is computed first: round 12 makes
// w[16] and round 63 makes w[67]. The old b, f, d and h go into tt1 and tt2, so they may be
// changed only after both are computed.
#define SM3_ROUND(FF, GG, a, b, c, d, e, f, g, h, j)                      \
    do {                                                                  \
        if ((j) >= 12) SM3_EXPAND((j) + 4);                               \
        uint32_t a12 = rotl(a, 12);                                       \
        uint32_t ss1 = rotl(a12 + e + k_sm3_tj.v[j], 7);                  \
        uint32_t ss2 = ss1 ^ a12;                                         \
        uint32_t tt1 = FF(a, b, c) + d + ss2 + (w[j] ^ w[(j) + 4]);       \
        uint32_t tt2 = GG(e, f, g) + h + ss1 + w[j];                      \
        b = rotl(b, 9);                                                   \
        f = rotl(f, 19);                                                  \
        d = tt1;                                                          \
        h = p0(tt2);                                                      \
    } while (0)

// Each round moves the names by one place, and after four they are home again, so eight rounds end
// with a to h in order.
#define SM3_ROUND8(FF, GG, j)                                   \
    SM3_ROUND(FF, GG, a, b, c, d, e, f, g, h, (j));             \
    SM3_ROUND(FF, GG, d, a, b, c, h, e, f, g, (j) + 1);         \
    SM3_ROUND(FF, GG, c, d, a, b, g, h, e, f, (j) + 2);         \
    SM3_ROUND(FF, GG, b, c, d, a, f, g, h, e, (j) + 3);         \
    SM3_ROUND(FF, GG, a, b, c, d, e, f, g, h, (j) + 4);         \
    SM3_ROUND(FF, GG, d, a, b, c, h, e, f, g, (j) + 5);         \
    SM3_ROUND(FF, GG, c, d, a, b, g, h, e, f, (j) + 6);         \
    SM3_ROUND(FF, GG, b, c, d, a, f, g, h, e, (j) + 7)

void sm3_compress(uint32_t v[8], const uint8_t block[64]) {
    uint32_t w[68];
    for (int j = 0; j < 16; j++) w[j] = get_be32(block + 4 * j);
    uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
    SM3_ROUND8(SM3_FF0, SM3_GG0, 0);
    SM3_ROUND8(SM3_FF0, SM3_GG0, 8);
    SM3_ROUND8(SM3_FF1, SM3_GG1, 16);
    SM3_ROUND8(SM3_FF1, SM3_GG1, 24);
    SM3_ROUND8(SM3_FF1, SM3_GG1, 32);
    SM3_ROUND8(SM3_FF1, SM3_GG1, 40);
    SM3_ROUND8(SM3_FF1, SM3_GG1, 48);
    SM3_ROUND8(SM3_FF1, SM3_GG1, 56);
    // The old state is combined by XOR, not by addition as in MD5.
    v[0] ^= a;
    v[1] ^= b;
    v[2] ^= c;
    v[3] ^= d;
    v[4] ^= e;
    v[5] ^= f;
    v[6] ^= g;
    v[7] ^= h;
}

}  // namespace

void sm3_init(sm3_ctx *ctx) {
    static const uint32_t iv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                   0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};
    memset(ctx, 0, sizeof *ctx);
    memcpy(ctx->state, iv, sizeof iv);
}

void sm3_update(sm3_ctx *ctx, const void *data, uint64_t len) {
    if (len == 0) return;
    PL_ASSERT_RET(TAG, data != NULL, );
    const uint8_t *p = (const uint8_t *)data;
    // total counts bytes, so no shift is needed: after 70 bytes idx is 6.
    uint32_t idx = ctx->total[0] & 63;
    uint64_t total = ((uint64_t)ctx->total[1] << 32 | ctx->total[0]) + len;
    ctx->total[0] = (uint32_t)total;
    ctx->total[1] = (uint32_t)(total >> 32);
    uint64_t room = 64 - idx;
    uint64_t i = 0;
    // With idx 10 and len 54, room is 54: the block is completed and hashed, and the copy below
    // moves 0 bytes.
    if (len >= room) {
        memcpy(ctx->buffer + idx, p, room);
        sm3_compress(ctx->state, ctx->buffer);
        for (i = room; i + 64 <= len; i += 64) sm3_compress(ctx->state, p + i);
        idx = 0;
    }
    memcpy(ctx->buffer + idx, p + i, len - i);
}

void sm3_final(sm3_ctx *ctx, uint8_t digest[SM3_DIGEST_SIZE]) {
    // The message length in bits, big-endian, after the 0x80 and zero padding.
    uint64_t bits = ((uint64_t)ctx->total[1] << 32 | ctx->total[0]) << 3;
    uint8_t len_be[8];
    // High word first. The length was taken before the padding because sm3_update advances total.
    put_be32(len_be, (uint32_t)(bits >> 32));
    put_be32(len_be + 4, (uint32_t)bits);
    static const uint8_t pad[64] = {0x80};
    uint32_t idx = ctx->total[0] & 63;
    // For a 3-byte message idx is 3: 53 bytes of padding and 8 of length fill the block to 64.
    // From idx 56 on the length no longer fits, and the padding runs into one more block.
    sm3_update(ctx, pad, idx < 56 ? 56 - idx : 120 - idx);
    sm3_update(ctx, len_be, 8);
    for (int i = 0; i < 8; i++) put_be32(digest + 4 * i, ctx->state[i]);
}

// A len of 0 gives the digest of the empty input, even with null data.
void sm3_hash(const void *data, uint64_t len, uint8_t digest[SM3_DIGEST_SIZE]) {
    sm3_ctx ctx;
    sm3_init(&ctx);
    sm3_update(&ctx, data, len);
    sm3_final(&ctx, digest);
}

int sm3_ctx_save(const sm3_ctx *ctx, char *out, uint64_t size) {
    // Ten words, with total before state, then the 64 buffer bytes make the 74 items; sm3_ctx_load
    // relies on this order.
    uint32_t w[10];
    memcpy(w, ctx->total, sizeof ctx->total);
    memcpy(w + 2, ctx->state, sizeof ctx->state);
    return hash_ctx_text_save(w, 10, ctx->buffer, 64, out, size);
}

int sm3_ctx_load(sm3_ctx *ctx, const char *text) {
    uint32_t w[10];
    uint8_t b[64];
    // The context is written only after the whole text has been accepted.
    if (hash_ctx_text_load(text, w, 10, b, 64) != 0) return -1;
    memcpy(ctx->total, w, sizeof ctx->total);
    memcpy(ctx->state, w + 2, sizeof ctx->state);
    memcpy(ctx->buffer, b, sizeof b);
    return 0;
}
