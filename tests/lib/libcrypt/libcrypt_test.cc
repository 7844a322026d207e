// Cipher library: published vectors, the table, PKCS#7 padding and its refusals.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "libcrypt/libcrypt.h"
#include "libpal/libpal.h"
#include "common/hex.h"

namespace {

// The bytes count up from 0, so the first 16 are also the 128-bit key of the published example.
// One array can therefore serve each cipher here, whatever key length it reads.
const uint8_t k_key32[32] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                             16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};

}  // namespace

TEST(Aes, Fips197Vectors) {
    // Appendix C: plain text 00112233..ff with the keys 000102.. of 128, 192, 256 bits;
    // Appendix B: the 128-bit example.
    struct {
        const char *key, *plain, *cipher;
        // The key size may be given in bytes or in bits: 16 and 32 are bytes, 192 and 128 are
        // bits. The cases mix both forms to cover them.
        int size;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a", 16},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191", 192},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089", 32},
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32", 128},
    };
    for (auto &c : cases) {
        std::vector<uint8_t> key = qv_test_unhex(c.key), plain = qv_test_unhex(c.plain);
        // Encryption and decryption use separate key schedules made from the same key, so each
        // direction needs its own set call.
        aes_key enc, dec;
        ASSERT_EQ(aes_set_encrypt_key(&enc, key.data(), c.size), 0);
        ASSERT_EQ(aes_set_decrypt_key(&dec, key.data(), c.size), 0);
        uint8_t out[16], back[16];
        aes_encrypt(&enc, plain.data(), out);
        EXPECT_EQ(qv_test_hex(out, 16), c.cipher) << c.size;
        aes_decrypt(&dec, out, back);
        EXPECT_EQ(qv_test_hex(back, 16), c.plain) << c.size;
    }
    aes_key ks;
    // 20 and 64 are no AES key size, neither as bytes nor as bits, so both set calls refuse them.
    EXPECT_EQ(aes_set_encrypt_key(&ks, k_key32, 20), -1);
    EXPECT_EQ(aes_set_decrypt_key(&ks, k_key32, 64), -1);
}

TEST(Aes, CipherObjectsMeetVectors) {
    std::vector<uint8_t> plain = qv_test_unhex("00112233445566778899aabbccddeeff");
    struct {
        // The names are given in both cases because the lookup ignores case.
        const char *name;
        const char *cipher;
    } cases[] = {
        {"aes_128_ecb", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"AES_256_ECB", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (auto &c : cases) {
        cipher_ctx *ctx = cipher_init_by_name(c.name);
        ASSERT_NE(ctx, nullptr) << c.name;
        // The key schedule inside the context has to start on an 8-byte boundary.
        EXPECT_EQ((uintptr_t)ctx->ks % 8, 0u);
        // The context reads as much key as its cipher needs: aes_128_ecb uses the first 16 of
        // these 32 bytes, which is why the published 128-bit result is expected.
        ASSERT_EQ(cipher_set_key(ctx, k_key32), 0);
        uint8_t out[16], back[16];
        ASSERT_EQ(cipher_encrypt_block(ctx, plain.data(), out), 0);
        EXPECT_EQ(qv_test_hex(out, 16), c.cipher);
        ASSERT_EQ(cipher_decrypt_block(ctx, out, back), 0);
        EXPECT_EQ(memcmp(back, plain.data(), 16), 0);
        // In place over two blocks and a tail that is left alone.
        uint8_t buf[37];
        memcpy(buf, plain.data(), 16);
        memcpy(buf + 16, plain.data(), 16);
        memset(buf + 32, 0xab, 5);
        ASSERT_EQ(cipher_encrypt(ctx, buf, buf, sizeof buf), 0);
        // ECB enciphers each block on its own, so the second copy of the plain block gives the
        // same cipher text as the first.
        EXPECT_EQ(qv_test_hex(buf + 16, 16), c.cipher);
        // cipher_encrypt handles whole blocks only and adds no padding. The 5 bytes past the last
        // full block stay as they were, and the call still returns 0.
        EXPECT_EQ(qv_test_hex(buf + 32, 5), "ababababab");
        ASSERT_EQ(cipher_decrypt(ctx, buf, buf, sizeof buf), 0);
        EXPECT_EQ(memcmp(buf + 16, plain.data(), 16), 0);
        cipher_exit(ctx);
    }
    cipher_ctx *rc4 = cipher_init(CIPHER_RC4);
    uint8_t out[16];
    // RC4 is a stream cipher without a block operation, so the single-block call reports failure.
    EXPECT_EQ(cipher_encrypt_block(rc4, plain.data(), out), -1);
    cipher_exit(rc4);
}

TEST(Sm4, StandardVector) {
    std::vector<uint8_t> key = qv_test_unhex("0123456789abcdeffedcba9876543210");
    sm4_context enc, dec;
    sm4_setkey_enc(&enc, key.data());
    sm4_setkey_dec(&dec, key.data());
    uint8_t buf[16];
    // In this example the plain text and the key are the same 16 bytes, so the buffer is filled
    // from the key.
    memcpy(buf, key.data(), 16);
    sm4_crypt_ecb(&enc, 16, buf, buf);
    EXPECT_EQ(qv_test_hex(buf, 16), "681edf34d206965e86b3e94f536e4246");
    // The same function deciphers. It takes no direction argument; the direction lies in the
    // schedule that sm4_setkey_dec prepared.
    sm4_crypt_ecb(&dec, 16, buf, buf);
    EXPECT_EQ(qv_test_hex(buf, 16), "0123456789abcdeffedcba9876543210");
    // The standard's second example: the same block enciphered 1,000,000 times.
    memcpy(buf, key.data(), 16);
    // Each round works in place, so its output is the next round's input. A fault that shows only
    // for some inputs would spread through the rest of the chain and change the final block.
    for (int i = 0; i < 1000000; i++) sm4_crypt_ecb(&enc, 16, buf, buf);
    EXPECT_EQ(qv_test_hex(buf, 16), "595298c7c6fd271f0402f804c33d3f66");

    cipher_ctx *ctx = cipher_init_by_name("sm4");
    ASSERT_EQ(cipher_set_key(ctx, key.data()), 0);
    uint8_t out[16];
    ASSERT_EQ(cipher_encrypt(ctx, key.data(), out, 16), 0);
    EXPECT_EQ(qv_test_hex(out, 16), "681edf34d206965e86b3e94f536e4246");
    cipher_exit(ctx);
}

TEST(Sm4, CbcRoundTripChainsTheVector) {
    std::vector<uint8_t> key = qv_test_unhex("0123456789abcdeffedcba9876543210");
    sm4_context enc, dec;
    sm4_setkey_enc(&enc, key.data());
    sm4_setkey_dec(&dec, key.data());
    uint8_t plain[48], ct[48], back[48], iv[16], iv0[16];
    // The first block is 0 to 15 and each later byte copies the one 16 places before, which gives
    // three equal blocks.
    for (int i = 0; i < 48; i++) plain[i] = (uint8_t)(i < 16 ? i : plain[i - 16]);  // repeated blocks
    for (int i = 0; i < 16; i++) iv0[i] = (uint8_t)(0xf0 + i);
    // The call overwrites the IV it is given, so a working copy is passed and iv0 keeps the
    // original for the decryption.
    memcpy(iv, iv0, 16);
    sm4_crypt_cbc(&enc, SM4_ENCRYPT, 48, iv, plain, ct);
    // After the call iv holds the last cipher block, bytes 32 to 47, so that a further call could
    // carry on the chain.
    EXPECT_EQ(memcmp(iv, ct + 32, 16), 0);
    EXPECT_NE(memcmp(ct, ct + 16, 16), 0);  // equal plain blocks differ in CBC
    // Decryption has to start from the original IV. With the value left by the encryption, the
    // first plain block would come out wrong.
    memcpy(iv, iv0, 16);
    memcpy(back, ct, 48);
    // Source and destination are the same buffer, so each cipher block has to be saved as the next
    // chaining value before the plain text overwrites it.
    sm4_crypt_cbc(&dec, SM4_DECRYPT, 48, iv, back, back);
    EXPECT_EQ(memcmp(back, plain, 48), 0);
}

TEST(CipherTable, LookupsByIdAndName) {
    EXPECT_STREQ(cipher_type_name(1), "aes_256_ecb");
    EXPECT_STREQ(cipher_type_name(4), "sm4");
    // An unknown id gives an empty string and not null, so the result can be printed without a
    // check.
    EXPECT_STREQ(cipher_type_name(9), "");
    // RC4, id 3, has no block size and reports 0, the same as an unknown id. A size of 0 alone
    // does not say that the cipher is missing.
    EXPECT_EQ(cipher_type_bs(3), 0u);
    EXPECT_EQ(cipher_type_bs(2), 16u);
    EXPECT_EQ(cipher_type_bs(0), 0u);
    EXPECT_EQ(cipher_type_bs_by_name("SM4"), 16u);
    EXPECT_EQ(cipher_type_bs_by_name("des"), 0u);
    ASSERT_NE(cipher_type_find("Rc4"), nullptr);
    EXPECT_EQ(cipher_type_find("Rc4")->id, 3);
    // The whole name has to match; a common prefix of two entries is not enough.
    EXPECT_EQ(cipher_type_find("aes"), nullptr);
    EXPECT_EQ(cipher_type_get(0), nullptr);
    EXPECT_EQ(cipher_init(7), nullptr);
    EXPECT_EQ(cipher_init_by_name("none"), nullptr);
    EXPECT_EQ(cipher_init_by_name(nullptr), nullptr);
}

TEST(CipherAlloc, PaddingRoundTrips) {
    struct {
        const char *name;
        // Padding adds 1 to 16 bytes, so there is always some: 5 grows to 16, 31 to 32, and a full
        // block of 16 to 32. RC4 data is padded to 16 bytes too, although that cipher has no block
        // size.
        size_t in, out;
    } cases[] = {
        {"aes_128_ecb", 16, 32}, {"aes_256_ecb", 1, 16}, {"sm4", 5, 16},
        {"sm4", 31, 32},         {"rc4", 20, 32},        {"rc4", 16, 32},
    };
    for (auto &c : cases) {
        cipher_ctx *ctx = cipher_init_by_name(c.name);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(cipher_set_key(ctx, k_key32), 0);
        std::vector<uint8_t> data(c.in);
        for (size_t i = 0; i < c.in; i++) data[i] = (uint8_t)(i * 13 + 1);
        uint64_t olen = 0;
        uint8_t *enc = encipher_alloc(ctx, data.data(), data.size(), &olen);
        ASSERT_NE(enc, nullptr);
        EXPECT_EQ(olen, c.out) << c.name << " " << c.in;
        // RC4's key stream moves on with every byte, so the key is set again before each new pass;
        // without that, decryption would use a later part of the stream. The ECB ciphers carry no
        // state from call to call.
        if (strcmp(c.name, "rc4") == 0) {
            ASSERT_EQ(cipher_set_key(ctx, k_key32), 0);
        }
        // The raw plain text shows the PKCS#7 bytes.
        std::vector<uint8_t> raw(olen);
        ASSERT_EQ(cipher_decrypt(ctx, enc, raw.data(), olen), 0);
        // Each padding byte holds the number of padding bytes. With 5 bytes in and 16 out,
        // positions 5 to 15 all hold 11.
        for (size_t i = c.in; i < olen; i++) EXPECT_EQ(raw[i], olen - c.in) << c.name << " " << i;
        // The raw decryption above has used up key stream as well, so RC4 starts over once more.
        if (strcmp(c.name, "rc4") == 0) {
            ASSERT_EQ(cipher_set_key(ctx, k_key32), 0);
        }
        // Starts at a value that no case expects, so a length that was never written would be
        // noticed.
        uint64_t dlen = 99;
        uint8_t *dec = decipher_alloc(ctx, enc, olen, &dlen);
        ASSERT_NE(dec, nullptr);
        EXPECT_EQ(dlen, c.in);
        EXPECT_EQ(memcmp(dec, data.data(), c.in), 0);
        // Both buffers were allocated by the library for the caller, who releases them with
        // pl_free.
        pl_free(dec);
        pl_free(enc);
        cipher_exit(ctx);
    }
}

TEST(CipherAlloc, RefusesBadLengthsAndPadding) {
    cipher_ctx *ctx = cipher_init_by_name("aes_128_ecb");
    ASSERT_EQ(cipher_set_key(ctx, k_key32), 0);
    // Set to a nonzero value before each refusal, which shows that a failing call writes 0 and
    // does not leave the old length standing.
    uint64_t olen = 5;
    // Empty input is refused; it does not become a block made of padding alone.
    EXPECT_EQ(encipher_alloc(ctx, "x", 0, &olen), nullptr);
    EXPECT_EQ(olen, 0u);
    uint8_t buf[32] = {0};
    olen = 5;
    // 17 is not a multiple of the 16-byte block, so it is refused before the padding matters.
    EXPECT_EQ(decipher_alloc(ctx, buf, 17, &olen), nullptr);
    EXPECT_EQ(olen, 0u);
    olen = 5;
    EXPECT_EQ(decipher_alloc(ctx, buf, 0, &olen), nullptr);
    EXPECT_EQ(olen, 0u);

    // Plain blocks whose padding is wrong: last byte above 16, 0, or mismatched bytes.
    struct {
        // fill goes into bytes 13 to 15, then last replaces byte 15. In the case {3, 2} the last
        // byte claims three padding bytes of value 3, but the two before it hold 2.
        int last, fill;
    } bad[] = {{17, 17}, {0, 0}, {3, 2}};
    for (auto &b : bad) {
        uint8_t plain[16], ct[16];
        memset(plain, 'p', 16);
        memset(plain + 13, b.fill, 3);
        plain[15] = (uint8_t)b.last;
        // cipher_encrypt does not pad, so the malformed block is enciphered exactly as it stands
        // and its padding is first judged in decipher_alloc.
        ASSERT_EQ(cipher_encrypt(ctx, plain, ct, 16), 0);
        olen = 5;
        EXPECT_EQ(decipher_alloc(ctx, ct, 16, &olen), nullptr) << b.last;
        EXPECT_EQ(olen, 0u);
        // Without an out length the padding is not examined.
        uint8_t *raw = decipher_alloc(ctx, ct, 16, nullptr);
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(memcmp(raw, plain, 16), 0);
        pl_free(raw);
    }
    // A wrong key ends in a refusal (the padding check of every byte).
    uint64_t elen = 0;
    uint8_t *enc = encipher_alloc(ctx, "secret message", 14, &elen);
    ASSERT_NE(enc, nullptr);
    uint8_t other[16] = {9};
    ASSERT_EQ(cipher_set_key(ctx, other), 0);
    olen = 5;
    // Under the wrong key the block decrypts to noise. Noise can end in valid padding by chance,
    // for instance in a single 1 about once in 256 keys, so a refusal is not certain for every
    // wrong key. The fixed keys and text here give the same result on each run.
    EXPECT_EQ(decipher_alloc(ctx, enc, elen, &olen), nullptr);
    EXPECT_EQ(olen, 0u);
    pl_free(enc);
    cipher_exit(ctx);
}

// The processor's AES instructions (when present) and the table code agree for every
// key size and block count, both ways and in place.
TEST(Aes, AcceleratedAndPortablePathsAgree) {
    for (int bits : {128, 192, 256}) {
        aes_key enc, dec;
        ASSERT_EQ(aes_set_encrypt_key(&enc, k_key32, bits), 0);
        ASSERT_EQ(aes_set_decrypt_key(&dec, k_key32, bits), 0);
        // The counts lie on both sides of 8, so code that takes several blocks at a time also has
        // to deal with too few blocks, an exact fit and a remainder.
        for (uint64_t blocks : {1u, 7u, 8u, 9u, 17u, 64u}) {
            std::vector<uint8_t> in(16 * blocks), a(in.size()), b(in.size());
            // 29 is odd, so the byte pattern repeats only after 256 bytes. Within 16 blocks no two
            // are equal, and blocks written in the wrong order would show. Adding bits varies the
            // data between key sizes.
            for (size_t i = 0; i < in.size(); i++) in[i] = (uint8_t)(i * 29 + bits);
            aes_ecb_encrypt(&enc, in.data(), a.data(), blocks);
            aes_ecb_encrypt_portable(&enc, in.data(), b.data(), blocks);
            EXPECT_EQ(a, b) << bits << " " << blocks;
            // Runs in place. The comparison of a with b has to come first, because this overwrites
            // the cipher text in a.
            aes_ecb_decrypt(&dec, a.data(), a.data(), blocks);
            EXPECT_EQ(a, in) << bits << " " << blocks;
            aes_ecb_decrypt_portable(&dec, b.data(), b.data(), blocks);
            EXPECT_EQ(b, in) << bits << " " << blocks;
        }
    }
}
