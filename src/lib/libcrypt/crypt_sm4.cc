// SM4 block cipher (GB/T 32907-2016): 32 rounds, ECB and CBC over whole blocks.
#include <string.h>

#include "libcrypt/libcrypt.h"

namespace {

// Turns a 16-byte key into 32 round keys and runs 16-byte blocks through 32 table-driven rounds. A
// caller first fills a context with sm4_setkey_enc or sm4_setkey_dec, then passes it to the ECB or
// CBC loop, which calls sm4_block block by block. Both directions share that one block function:
// deciphering differs only in the order of the round keys in the context. The lookup tables are
// constants built from the S-box, so the changing state is the caller's context, iv and buffers.
const uint8_t k_sm4_sbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

const uint32_t k_sm4_fk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

// n must stay within 1 to 31, because a shift of a 32-bit value by 32 is undefined.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t get_be32(const uint8_t *p) {
    // The casts come before the shifts: a plain byte would be promoted to signed int, and a byte
    // of 0x80 or more shifted by 24 would reach the sign bit.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline void put_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// The non-linear byte substitution tau.
inline uint32_t tau(uint32_t a) {
    return (uint32_t)k_sm4_sbox[a >> 24] << 24 | (uint32_t)k_sm4_sbox[(a >> 16) & 0xff] << 16 |
           (uint32_t)k_sm4_sbox[(a >> 8) & 0xff] << 8 | k_sm4_sbox[a & 0xff];
}
// The key-schedule transform T'.
inline uint32_t t_key(uint32_t a) {
    uint32_t b = tau(a);
    return b ^ rotl(b, 13) ^ rotl(b, 23);
}

// CK: byte j of word i is (4i + j) * 7 mod 256.
inline uint32_t ck(int i) {
    uint32_t v = 0;
    // For i = 1 the bytes are 28, 35, 42 and 49, which gives 0x1c232a31.
    for (int j = 0; j < 4; j++) v = v << 8 | (uint32_t)(((4 * i + j) * 7) & 0xff);
    return v;
}

// k is a sliding window over the last four schedule words. It starts as the key XORed with the FK
// constants, and each new word is both a round key and an input to the next steps.
void sm4_round_keys(uint32_t sk[32], const uint8_t key[16]) {
    uint32_t k[4];
    for (int i = 0; i < 4; i++) k[i] = get_be32(key + 4 * i) ^ k_sm4_fk[i];
    for (int i = 0; i < 32; i++) {
        uint32_t n = k[0] ^ t_key(k[1] ^ k[2] ^ k[3] ^ ck(i));
        sk[i] = n;
        // The comma operator runs left to right, so each word is read before it is overwritten.
        k[0] = k[1], k[1] = k[2], k[2] = k[3], k[3] = n;
    }
}

// The round transform T as four lookup tables: T is linear after the S-box, so
// T(a) = T0[a >> 24] ^ T1[a >> 16 & 255] ^ T2[a >> 8 & 255] ^ T3[a & 255], where
// Tk is the transform of one substituted byte in position k.
struct sm4_ttables {
    uint32_t t[4][256];
    constexpr sm4_ttables() : t() {
        for (int i = 0; i < 256; i++) {
            uint32_t b = (uint32_t)k_sm4_sbox[i] << 24;
            // XORs the byte with its rotations by 2, 10, 18 and 24. For i = 0 the S-box gives
            // 0xd6, b is 0xd6000000 and l becomes 0x8ed55b5b.
            uint32_t l = b ^ ((b << 2) | (b >> 30)) ^ ((b << 10) | (b >> 22)) ^ ((b << 18) | (b >> 14)) ^
                         ((b << 24) | (b >> 8));
            // Tables 1 to 3 are table 0 rotated right by 8, 16 and 24 bits, so t[1][0] is
            // 0x5b8ed55b. k = 0 is handled apart because it would shift by 32.
            for (int k = 0; k < 4; k++) t[k][i] = k ? (l >> (8 * k)) | (l << (32 - 8 * k)) : l;
        }
    }
};
constexpr sm4_ttables k_sm4_t;

inline uint32_t t_round_tab(uint32_t a) {
    return k_sm4_t.t[0][a >> 24] ^ k_sm4_t.t[1][(a >> 16) & 0xff] ^ k_sm4_t.t[2][(a >> 8) & 0xff] ^
           k_sm4_t.t[3][a & 0xff];
}

void sm4_block(const uint32_t sk[32], const uint8_t in[16], uint8_t out[16]) {
    // The whole block is loaded before anything is written, so in and out may be the same 16
    // bytes.
    uint32_t x0 = get_be32(in), x1 = get_be32(in + 4), x2 = get_be32(in + 8), x3 = get_be32(in + 12);
    // Four rounds a pass let each word be updated where it stands instead of moving the window.
    // The statements depend on each other: the second needs the x0 just made by the first.
    for (int i = 0; i < 32; i += 4) {
        x0 ^= t_round_tab(x1 ^ x2 ^ x3 ^ sk[i]);
        x1 ^= t_round_tab(x2 ^ x3 ^ x0 ^ sk[i + 1]);
        x2 ^= t_round_tab(x3 ^ x0 ^ x1 ^ sk[i + 2]);
        x3 ^= t_round_tab(x0 ^ x1 ^ x2 ^ sk[i + 3]);
    }
    // The reverse transform R: (X35, X34, X33, X32).
    put_be32(out, x3);
    put_be32(out + 4, x2);
    put_be32(out + 8, x1);
    put_be32(out + 12, x0);
}

}  // namespace

void sm4_setkey_enc(sm4_context *ctx, const uint8_t key[16]) {
    ctx->mode = SM4_ENCRYPT;
    sm4_round_keys(ctx->sk, key);
}

void sm4_setkey_dec(sm4_context *ctx, const uint8_t key[16]) {
    ctx->mode = SM4_DECRYPT;
    sm4_round_keys(ctx->sk, key);
    // Swaps 0 with 31 up to 15 with 16. Running to 32 would swap each pair back and leave the
    // enciphering order.
    for (int i = 0; i < 16; i++) {
        uint32_t t = ctx->sk[i];
        ctx->sk[i] = ctx->sk[31 - i];
        ctx->sk[31 - i] = t;
    }
}

void sm4_crypt_ecb(const sm4_context *ctx, uint64_t length, const uint8_t *in, uint8_t *out) {
    // ctx->mode is not looked at here; the direction follows from the order of the round keys
    // alone.
    for (uint64_t i = 0; i + 16 <= length; i += 16) sm4_block(ctx->sk, in + i, out + i);
}

void sm4_crypt_cbc(const sm4_context *ctx, int mode, uint64_t length, uint8_t iv[16],
                   const uint8_t *in, uint8_t *out) {
    uint8_t tmp[16];
    for (uint64_t i = 0; i + 16 <= length; i += 16) {
        // mode picks only the chaining, while the key order comes from ctx, so enciphering needs a
        // context from sm4_setkey_enc and deciphering one from sm4_setkey_dec.
        if (mode == SM4_ENCRYPT) {
            for (int j = 0; j < 16; j++) tmp[j] = in[i + j] ^ iv[j];
            sm4_block(ctx->sk, tmp, out + i);
            // The cipher block just written chains into the next one. After the last block iv
            // holds it, so a later call with the same iv continues the chain.
            memcpy(iv, out + i, 16);
        } else {
            // Keep the cipher block first: in and out may be the same buffer.
            memcpy(tmp, in + i, 16);
            sm4_block(ctx->sk, tmp, out + i);
            for (int j = 0; j < 16; j++) out[i + j] ^= iv[j];
            memcpy(iv, tmp, 16);
        }
    }
}
