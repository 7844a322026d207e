// AES block cipher (FIPS-197): the processor's AES instructions when it has them,
// else 32-bit lookup tables built at compile time. Both use one key schedule.
#include <string.h>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "libcrypt/libcrypt.h"

namespace {

// Encrypts and decrypts 16-byte blocks with a key schedule that the caller prepares first. Field
// arithmetic builds the substitution and round tables at compile time; key expansion and the
// portable block functions read them. The ECB entry points choose between the processor's
// instructions and the portable loop on each call, and both paths take the same schedule of
// big-endian words. Encryption needs a schedule from aes_set_encrypt_key and decryption one from
// aes_set_decrypt_key; they are not interchangeable.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    // Shift-and-add multiplication: each set bit of b adds, by XOR, the matching doubling of a.
    while (b) {
        if (b & 1) r ^= a;
        // Doubling drops the top bit and folds it back with the field polynomial's low byte, so
        // 0x80 doubled gives 0x1b and 0x57 doubled gives 0xae.
        a = (uint8_t)((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
        b >>= 1;
    }
    return r;
}

// The multiplicative inverse in GF(2^8) as a^254 (0 maps to 0).
constexpr uint8_t gf_inv(uint8_t a) {
    // Square and multiply: p runs through a, a^2, a^4 and so on. The lowest bit of 254 is clear
    // and the next seven are set, so r collects a^2 up to a^128, whose exponents sum to 254.
    uint8_t r = 1, p = a;
    for (int e = 254; e; e >>= 1) {
        if (e & 1) r = gf_mul(r, p);
        p = gf_mul(p, p);
    }
    return a ? r : 0;
}

constexpr uint8_t rotl8(uint8_t x, int n) { return (uint8_t)((x << n) | (x >> (8 - n))); }
// n must be 1 to 31, since n = 0 would shift by 32, which is undefined for a 32-bit value.
constexpr uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Each te entry joins the S-box with one column of MixColumns, and each td entry joins the inverse
// S-box with one column of InvMixColumns. A round then needs only four lookups and XORs per word.
struct aes_tables {
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    uint32_t te[4][256];
    uint32_t td[4][256];
    constexpr aes_tables() : sbox(), inv_sbox(), te(), td() {
        for (int i = 0; i < 256; i++) {
            uint8_t b = gf_inv((uint8_t)i);
            // The affine step of the S-box. For i = 0 the inverse is 0 and s is 0x63; for i = 1
            // the rotations XOR to 0x1f and s is 0x7c.
            uint8_t s = (uint8_t)(b ^ rotl8(b, 1) ^ rotl8(b, 2) ^ rotl8(b, 3) ^ rotl8(b, 4) ^ 0x63);
            sbox[i] = s;
            inv_sbox[s] = (uint8_t)i;
        }
        // This needs a second loop because inv_sbox is filled in the order of s, so entry i is
        // only certain to be set once the first loop has finished.
        for (int i = 0; i < 256; i++) {
            uint8_t s = sbox[i], si = inv_sbox[i];
            // From the top byte down the entry holds 2s, s, s, 3s. For i = 0, s is 0x63, doubled
            // 0xc6 and tripled 0xa5, giving 0xc66363a5.
            uint32_t e = (uint32_t)gf_mul(s, 2) << 24 | (uint32_t)s << 16 | (uint32_t)s << 8 | gf_mul(s, 3);
            uint32_t d = (uint32_t)gf_mul(si, 14) << 24 | (uint32_t)gf_mul(si, 9) << 16 |
                         (uint32_t)gf_mul(si, 13) << 8 | gf_mul(si, 11);
            for (int k = 0; k < 4; k++) {
                // Table k serves the byte in row k, whose column is the same one rotated down by k
                // bytes: te[1][0] is 0xa5c66363. k = 0 is handled apart because rotr32 cannot
                // rotate by 0.
                te[k][i] = k ? rotr32(e, 8 * k) : e;
                td[k][i] = k ? rotr32(d, 8 * k) : d;
            }
        }
    }
};

// Being constexpr, the tables are ready before any run-time initialisation, so other static
// initialisers may use the cipher.
constexpr aes_tables T;

// Puts the first byte in the top bits whatever the host's byte order; the shifts in the round code
// and the table layout depend on this.
inline uint32_t get_be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
inline void put_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
inline uint32_t sub_word(uint32_t w) {
    return (uint32_t)T.sbox[w >> 24] << 24 | (uint32_t)T.sbox[(w >> 16) & 0xff] << 16 |
           (uint32_t)T.sbox[(w >> 8) & 0xff] << 8 | T.sbox[w & 0xff];
}

// Key length in 32-bit words for a size in bytes or bits, or 0.
int key_words(int size) {
    switch (size) {
    // Bytes and bits can share one parameter because the two sets of accepted sizes do not
    // overlap.
    case 16: case 128: return 4;
    case 24: case 192: return 6;
    case 32: case 256: return 8;
    default: return 0;
    }
}

}  // namespace

// Returns -1 for a null pointer or an unsupported size, leaving ks untouched; otherwise fills the
// schedule and the round count.
int aes_set_encrypt_key(aes_key *ks, const uint8_t *key, int size) {
    int nk = key_words(size);
    if (!ks || !key || !nk) return -1;
    // One four-word round key is needed per round plus one before the first: 4, 6 and 8 key words
    // give 10, 12 and 14 rounds and 44, 52 and 60 schedule words.
    int nr = nk + 6, total = 4 * (nr + 1);
    uint32_t *w = ks->rk;
    for (int i = 0; i < nk; i++) w[i] = get_be32(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < total; i++) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            // The first word of each key-length group is rotated by one byte, substituted and
            // mixed with the round constant in its top byte.
            t = sub_word((t << 8) | (t >> 24)) ^ (uint32_t)rcon << 24;
            // The constant doubles in the field, not as an integer. A 16-byte key uses ten of
            // them: 0x01 up to 0x80, then 0x1b and 0x36.
            rcon = gf_mul(rcon, 2);
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys get this extra substitution halfway through each group of eight
            // words, at i = 12, 20 and so on.
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    ks->rounds = nr;
    return 0;
}

// The equivalent inverse cipher: round keys in reverse order, the middle ones passed
// through InvMixColumns.
int aes_set_decrypt_key(aes_key *ks, const uint8_t *key, int size) {
    // Expanding into a local copy leaves ks unchanged on failure and lets the keys be read back to
    // front while ks is filled.
    aes_key enc;
    if (aes_set_encrypt_key(&enc, key, size) != 0) return -1;
    int nr = enc.rounds;
    for (int r = 0; r <= nr; r++)
        for (int c = 0; c < 4; c++) {
            // With 10 rounds, r = 0 takes words 40 to 43 and r = 10 takes words 0 to 3. For the
            // middle keys the sbox lookup cancels the inverse S-box built into td, so only
            // InvMixColumns remains.
            uint32_t v = enc.rk[4 * (nr - r) + c];
            if (r > 0 && r < nr)
                v = T.td[0][T.sbox[v >> 24]] ^ T.td[1][T.sbox[(v >> 16) & 0xff]] ^
                    T.td[2][T.sbox[(v >> 8) & 0xff]] ^ T.td[3][T.sbox[v & 0xff]];
            ks->rk[4 * r + c] = v;
        }
    ks->rounds = nr;
    memset(&enc, 0, sizeof enc);
    return 0;
}

// ks must come from aes_set_encrypt_key. The whole input is read into s0 to s3 before anything is
// written, so in and out may be the same buffer.
void aes_encrypt(const aes_key *ks, const uint8_t in[16], uint8_t out[16]) {
    const uint32_t *rk = ks->rk;
    uint32_t s0 = get_be32(in) ^ rk[0], s1 = get_be32(in + 4) ^ rk[1];
    uint32_t s2 = get_be32(in + 8) ^ rk[2], s3 = get_be32(in + 12) ^ rk[3];
    for (int r = 1; r < ks->rounds; r++) {
        rk += 4;
        // Taking the four bytes from s0, s1, s2 and s3 in turn is ShiftRows: row k comes from the
        // column k places to the right. The tables do the substitution and mixing, and the round
        // key goes in last.
        uint32_t t0 = T.te[0][s0 >> 24] ^ T.te[1][(s1 >> 16) & 0xff] ^ T.te[2][(s2 >> 8) & 0xff] ^ T.te[3][s3 & 0xff] ^ rk[0];
        uint32_t t1 = T.te[0][s1 >> 24] ^ T.te[1][(s2 >> 16) & 0xff] ^ T.te[2][(s3 >> 8) & 0xff] ^ T.te[3][s0 & 0xff] ^ rk[1];
        uint32_t t2 = T.te[0][s2 >> 24] ^ T.te[1][(s3 >> 16) & 0xff] ^ T.te[2][(s0 >> 8) & 0xff] ^ T.te[3][s1 & 0xff] ^ rk[2];
        uint32_t t3 = T.te[0][s3 >> 24] ^ T.te[1][(s0 >> 16) & 0xff] ^ T.te[2][(s1 >> 8) & 0xff] ^ T.te[3][s2 & 0xff] ^ rk[3];
        // The state is replaced only after all four words are computed, since each one reads all
        // four old words.
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    // The last round has no MixColumns, so it uses the plain S-box instead of te.
    const uint8_t *S = T.sbox;
    put_be32(out, ((uint32_t)S[s0 >> 24] << 24 | (uint32_t)S[(s1 >> 16) & 0xff] << 16 | (uint32_t)S[(s2 >> 8) & 0xff] << 8 | S[s3 & 0xff]) ^ rk[0]);
    put_be32(out + 4, ((uint32_t)S[s1 >> 24] << 24 | (uint32_t)S[(s2 >> 16) & 0xff] << 16 | (uint32_t)S[(s3 >> 8) & 0xff] << 8 | S[s0 & 0xff]) ^ rk[1]);
    put_be32(out + 8, ((uint32_t)S[s2 >> 24] << 24 | (uint32_t)S[(s3 >> 16) & 0xff] << 16 | (uint32_t)S[(s0 >> 8) & 0xff] << 8 | S[s1 & 0xff]) ^ rk[2]);
    put_be32(out + 12, ((uint32_t)S[s3 >> 24] << 24 | (uint32_t)S[(s0 >> 16) & 0xff] << 16 | (uint32_t)S[(s1 >> 8) & 0xff] << 8 | S[s2 & 0xff]) ^ rk[3]);
}

// ks must come from aes_set_decrypt_key: the td tables apply InvMixColumns before the round key is
// added, which is correct only with transformed middle keys. in and out may be the same buffer.
void aes_decrypt(const aes_key *ks, const uint8_t in[16], uint8_t out[16]) {
    const uint32_t *rk = ks->rk;
    uint32_t s0 = get_be32(in) ^ rk[0], s1 = get_be32(in + 4) ^ rk[1];
    uint32_t s2 = get_be32(in + 8) ^ rk[2], s3 = get_be32(in + 12) ^ rk[3];
    for (int r = 1; r < ks->rounds; r++) {
        rk += 4;
        // Rows shift the opposite way from encryption, so t0 draws on s0, s3, s2 and s1.
        uint32_t t0 = T.td[0][s0 >> 24] ^ T.td[1][(s3 >> 16) & 0xff] ^ T.td[2][(s2 >> 8) & 0xff] ^ T.td[3][s1 & 0xff] ^ rk[0];
        uint32_t t1 = T.td[0][s1 >> 24] ^ T.td[1][(s0 >> 16) & 0xff] ^ T.td[2][(s3 >> 8) & 0xff] ^ T.td[3][s2 & 0xff] ^ rk[1];
        uint32_t t2 = T.td[0][s2 >> 24] ^ T.td[1][(s1 >> 16) & 0xff] ^ T.td[2][(s0 >> 8) & 0xff] ^ T.td[3][s3 & 0xff] ^ rk[2];
        uint32_t t3 = T.td[0][s3 >> 24] ^ T.td[1][(s2 >> 16) & 0xff] ^ T.td[2][(s1 >> 8) & 0xff] ^ T.td[3][s0 & 0xff] ^ rk[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    rk += 4;
    // The last round skips InvMixColumns, as encryption does with its forward step, so the plain
    // inverse S-box is enough.
    const uint8_t *S = T.inv_sbox;
    put_be32(out, ((uint32_t)S[s0 >> 24] << 24 | (uint32_t)S[(s3 >> 16) & 0xff] << 16 | (uint32_t)S[(s2 >> 8) & 0xff] << 8 | S[s1 & 0xff]) ^ rk[0]);
    put_be32(out + 4, ((uint32_t)S[s1 >> 24] << 24 | (uint32_t)S[(s0 >> 16) & 0xff] << 16 | (uint32_t)S[(s3 >> 8) & 0xff] << 8 | S[s2 & 0xff]) ^ rk[1]);
    put_be32(out + 8, ((uint32_t)S[s2 >> 24] << 24 | (uint32_t)S[(s1 >> 16) & 0xff] << 16 | (uint32_t)S[(s0 >> 8) & 0xff] << 8 | S[s3 & 0xff]) ^ rk[2]);
    put_be32(out + 12, ((uint32_t)S[s3 >> 24] << 24 | (uint32_t)S[(s2 >> 16) & 0xff] << 16 | (uint32_t)S[(s1 >> 8) & 0xff] << 8 | S[s0 & 0xff]) ^ rk[3]);
}

/* ---- ECB over many blocks ---- */

#if defined(__x86_64__)
namespace {

// Asked of the processor at the first use (__builtin_cpu_supports would link libgcc's
// feature probe, which runs at every start of the program).
bool have_aesni(void) {
    static const bool yes = [] {
        unsigned a, b, c, d;
        // CPUID leaf 1 reports both features in ecx. SSSE3 is required too because load_keys uses
        // its byte shuffle; when the leaf is unavailable the answer is false.
        return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_AES) && (c & bit_SSSE3);
    }();
    return yes;
}

// The round keys as the instructions take them: each big-endian word in memory order.
__attribute__((target("aes,ssse3"))) void load_keys(const aes_key *ks, __m128i *k) {
    // The arguments run from byte 15 down to byte 0, so each group of four is reversed: the word
    // 0x2b7e1516, stored as 16 15 7e 2b, becomes 2b 7e 15 16.
    const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    for (int r = 0; r <= ks->rounds; r++)
        k[r] = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(ks->rk + 4 * r)), swap);
}

// Eight blocks at a time keep the AES unit's pipeline full.
template <bool Enc>
__attribute__((target("aes,ssse3"))) void ecb_aesni(const aes_key *ks, const uint8_t *in, uint8_t *out,
                                                    uint64_t blocks) {
    // Room for the largest schedule: 14 rounds plus the initial key.
    __m128i k[15];
    load_keys(ks, k);
    const int nr = ks->rounds;
    uint64_t b = 0;
    // Runs only while a full group of eight remains: 19 blocks take two passes here and leave
    // three for the loop below.
    for (; b + 8 <= blocks; b += 8) {
        const __m128i *src = (const __m128i *)(in + 16 * b);
        // Unaligned loads are used, so neither buffer needs 16-byte alignment. XOR with key 0 is
        // the step before the first round.
        __m128i x0 = _mm_xor_si128(_mm_loadu_si128(src), k[0]);
        __m128i x1 = _mm_xor_si128(_mm_loadu_si128(src + 1), k[0]);
        __m128i x2 = _mm_xor_si128(_mm_loadu_si128(src + 2), k[0]);
        __m128i x3 = _mm_xor_si128(_mm_loadu_si128(src + 3), k[0]);
        __m128i x4 = _mm_xor_si128(_mm_loadu_si128(src + 4), k[0]);
        __m128i x5 = _mm_xor_si128(_mm_loadu_si128(src + 5), k[0]);
        __m128i x6 = _mm_xor_si128(_mm_loadu_si128(src + 6), k[0]);
        __m128i x7 = _mm_xor_si128(_mm_loadu_si128(src + 7), k[0]);
        for (int r = 1; r < nr; r++) {
            __m128i kr = k[r];
            // Enc is a template constant, so each instantiation always takes the same branch.
            if (Enc) {
                x0 = _mm_aesenc_si128(x0, kr), x1 = _mm_aesenc_si128(x1, kr);
                x2 = _mm_aesenc_si128(x2, kr), x3 = _mm_aesenc_si128(x3, kr);
                x4 = _mm_aesenc_si128(x4, kr), x5 = _mm_aesenc_si128(x5, kr);
                x6 = _mm_aesenc_si128(x6, kr), x7 = _mm_aesenc_si128(x7, kr);
            } else {
                // This instruction follows the equivalent inverse cipher, so it accepts the same
                // transformed keys that aes_decrypt uses.
                x0 = _mm_aesdec_si128(x0, kr), x1 = _mm_aesdec_si128(x1, kr);
                x2 = _mm_aesdec_si128(x2, kr), x3 = _mm_aesdec_si128(x3, kr);
                x4 = _mm_aesdec_si128(x4, kr), x5 = _mm_aesdec_si128(x5, kr);
                x6 = _mm_aesdec_si128(x6, kr), x7 = _mm_aesdec_si128(x7, kr);
            }
        }
        __m128i kl = k[nr];
        __m128i *dst = (__m128i *)(out + 16 * b);
        if (Enc) {
            x0 = _mm_aesenclast_si128(x0, kl), x1 = _mm_aesenclast_si128(x1, kl);
            x2 = _mm_aesenclast_si128(x2, kl), x3 = _mm_aesenclast_si128(x3, kl);
            x4 = _mm_aesenclast_si128(x4, kl), x5 = _mm_aesenclast_si128(x5, kl);
            x6 = _mm_aesenclast_si128(x6, kl), x7 = _mm_aesenclast_si128(x7, kl);
        } else {
            x0 = _mm_aesdeclast_si128(x0, kl), x1 = _mm_aesdeclast_si128(x1, kl);
            x2 = _mm_aesdeclast_si128(x2, kl), x3 = _mm_aesdeclast_si128(x3, kl);
            x4 = _mm_aesdeclast_si128(x4, kl), x5 = _mm_aesdeclast_si128(x5, kl);
            x6 = _mm_aesdeclast_si128(x6, kl), x7 = _mm_aesdeclast_si128(x7, kl);
        }
        // Stores come after all eight loads, so working in place with in equal to out is fine;
        // buffers offset by part of a group could overwrite input not yet read.
        _mm_storeu_si128(dst, x0), _mm_storeu_si128(dst + 1, x1);
        _mm_storeu_si128(dst + 2, x2), _mm_storeu_si128(dst + 3, x3);
        _mm_storeu_si128(dst + 4, x4), _mm_storeu_si128(dst + 5, x5);
        _mm_storeu_si128(dst + 6, x6), _mm_storeu_si128(dst + 7, x7);
    }
    // The remaining zero to seven blocks go one at a time, with the same rounds.
    for (; b < blocks; b++) {
        __m128i x = _mm_xor_si128(_mm_loadu_si128((const __m128i *)(in + 16 * b)), k[0]);
        for (int r = 1; r < nr; r++) x = Enc ? _mm_aesenc_si128(x, k[r]) : _mm_aesdec_si128(x, k[r]);
        x = Enc ? _mm_aesenclast_si128(x, k[nr]) : _mm_aesdeclast_si128(x, k[nr]);
        _mm_storeu_si128((__m128i *)(out + 16 * b), x);
    }
}

}  // namespace
#endif

// blocks counts 16-byte units, not bytes, and zero does nothing. Blocks are independent, with no
// chaining and no padding, so equal input blocks give equal output blocks.
void aes_ecb_encrypt(const aes_key *ks, const uint8_t *in, uint8_t *out, uint64_t blocks) {
#if defined(__x86_64__)
    if (have_aesni()) return ecb_aesni<true>(ks, in, out, blocks);
#endif
    aes_ecb_encrypt_portable(ks, in, out, blocks);
}

void aes_ecb_decrypt(const aes_key *ks, const uint8_t *in, uint8_t *out, uint64_t blocks) {
#if defined(__x86_64__)
    // The false argument selects the decrypting instantiation, so ks must be a decryption schedule
    // on either path.
    if (have_aesni()) return ecb_aesni<false>(ks, in, out, blocks);
#endif
    aes_ecb_decrypt_portable(ks, in, out, blocks);
}

// Gives the same output as the instruction path and can be called directly, whatever the processor
// supports.
void aes_ecb_encrypt_portable(const aes_key *ks, const uint8_t *in, uint8_t *out, uint64_t blocks) {
    for (uint64_t b = 0; b < blocks; b++) aes_encrypt(ks, in + 16 * b, out + 16 * b);
}

// Takes a decryption schedule, and works in place because aes_decrypt reads each block fully
// before writing it.
void aes_ecb_decrypt_portable(const aes_key *ks, const uint8_t *in, uint8_t *out, uint64_t blocks) {
    for (uint64_t b = 0; b < blocks; b++) aes_decrypt(ks, in + 16 * b, out + 16 * b);
}
