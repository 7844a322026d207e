// CRC-8/32/64, MD5, SM3, saved contexts, file hashing, GUID texts and RC4.
#include <gtest/gtest.h>

#include "common/tmp_dir.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libpal/hash/hash.h"
#include "libpal/hash/rc4.h"
#include "common/hex.h"

namespace {

// Compares checksums, digests, GUID texts and RC4 output with known answers, and checks how work
// done in pieces relates to work done in one call. The two digest helpers hash a whole string at
// once and return hex, which serves as the reference for the incremental and file tests. Digest
// contexts go through init, update and final in that order. The file test works in a temporary
// directory that its fixture creates beforehand and removes afterwards.
std::string md5_of(const std::string &s) {
    uint8_t d[MD5_DIGEST_SIZE];
    md5_hash(s.data(), s.size(), d);
    return qv_test_hex(d, sizeof d);
}

std::string sm3_of(const std::string &s) {
    uint8_t d[SM3_DIGEST_SIZE];
    sm3_hash(s.data(), s.size(), d);
    return qv_test_hex(d, sizeof d);
}

}  // namespace

TEST(HashCrc, KnownVectors) {
    struct {
        const char *text;
        uint8_t c8;
        uint32_t c32;
        uint64_t c64;
    } cases[] = {
        {"123456789", 0xF4, 0xCBF43926u, 0xE9C6D914C4B8D9CAull},
        {"abc", 0x5F, 0x352441C2u, 0x4431BB39B27363A7ull},
        {"", 0x00, 0x00000000u, 0x0ull},
    };
    for (auto &c : cases) {
        size_t n = strlen(c.text);
        EXPECT_EQ(hash_crc8(c.text, n, 0), c.c8) << c.text;
        EXPECT_EQ(hash_crc32(c.text, n, 0), c.c32) << c.text;
        EXPECT_EQ(hash_crc64(c.text, n, 0), c.c64) << c.text;
    }
    // Null data makes CRC-8 return 0 and drop the running value 0x55, whereas hash_crc16 hands its
    // running value back.
    EXPECT_EQ(hash_crc8(nullptr, 3, 0x55), 0);
}

TEST(HashCrc, PiecesChainAtEverySplit) {
    const char *s = "The quick brown fox jumps over the lazy dog";
    size_t n = strlen(s);
    uint32_t w32 = hash_crc32(s, n, 0);
    uint64_t w64 = hash_crc64(s, n, 0);
    uint8_t w8 = hash_crc8(s, n, 0);
    // Both ends are included: at cut 0 the first piece is empty and at cut n the second is, so an
    // empty piece must pass the running value through unchanged.
    for (size_t cut = 0; cut <= n; cut++) {
        EXPECT_EQ(hash_crc32(s + cut, n - cut, hash_crc32(s, cut, 0)), w32) << cut;
        EXPECT_EQ(hash_crc64(s + cut, n - cut, hash_crc64(s, cut, 0)), w64) << cut;
        EXPECT_EQ(hash_crc8(s + cut, n - cut, hash_crc8(s, cut, 0)), w8) << cut;
    }
    EXPECT_EQ(w32, 0x414FA339u);
    EXPECT_STREQ(hash_crc32_str("123456789", 9), "cbf43926");
    EXPECT_STREQ(hash_crc32_str("a", 1), "e8b7be43");
}

TEST(HashMd5, Rfc1321Suite) {
    struct {
        std::string text;
        const char *want;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // MD5 works on 64-byte blocks and needs at least nine bytes of padding. The 62-character text
    // therefore spills its padding into a second block, and the 80-character text fills one block
    // with data and starts another.
    for (auto &c : cases) EXPECT_EQ(md5_of(c.text), c.want) << c.text;
}

TEST(HashMd5, IncrementalAndHexText) {
    std::string msg(1000, 'x');
    // The cast wraps at 256, so the message runs through all byte values, zero included; code that
    // treated it as text would stop early.
    for (size_t i = 0; i < msg.size(); i++) msg[i] = (char)(i * 7);
    // The steps lie around 56, where the padding no longer fits into the block, and around 64, the
    // block size. A step of 999 leaves a last piece of one byte.
    for (size_t step : {1u, 55u, 56u, 63u, 64u, 65u, 999u}) {
        md5_ctx ctx;
        md5_init(&ctx);
        for (size_t i = 0; i < msg.size(); i += step) md5_update(&ctx, msg.data() + i, std::min(step, msg.size() - i));
        uint8_t d[MD5_DIGEST_SIZE];
        md5_final(&ctx, d);
        EXPECT_EQ(qv_test_hex(d, sizeof d), md5_of(msg)) << step;
        md5_ctx zero;
        memset(&zero, 0, sizeof zero);
        // md5_final wipes the whole context, so it has to go through md5_init before it is used
        // again.
        EXPECT_EQ(memcmp(&ctx, &zero, sizeof ctx), 0) << "context cleared";
    }
    char out[MD5_HEX_SIZE];
    EXPECT_STREQ(md5_str_hex("abc", out), "900150983cd24fb0d6963f7d28e17f72");
    // The filler shows that the function really writes a terminator. An empty input gives an empty
    // text here, not the digest of zero bytes that md5_hash produces.
    memset(out, 'z', sizeof out);
    EXPECT_STREQ(md5_str_hex("", out), "");
}

TEST(HashSm3, StandardVectors) {
    EXPECT_EQ(sm3_of("abc"), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
    std::string s64;
    // Sixteen times four characters make 64 bytes, exactly one block, so the padding takes up a
    // block of its own.
    for (int i = 0; i < 16; i++) s64 += "abcd";
    EXPECT_EQ(sm3_of(s64), "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732");
    // Pieces that straddle the block edge give the same digest.
    sm3_ctx ctx;
    sm3_init(&ctx);
    sm3_update(&ctx, s64.data(), 63);
    sm3_update(&ctx, s64.data() + 63, 1);
    uint8_t d[SM3_DIGEST_SIZE];
    sm3_final(&ctx, d);
    EXPECT_EQ(qv_test_hex(d, sizeof d), sm3_of(s64));
}

TEST(HashCtxText, SaveLoadResumes) {
    const char *rest = " and then some more text to cross a block edge..........................";
    {
        sm3_ctx a, b;
        sm3_init(&a);
        sm3_update(&a, "abc", 3);
        char text[1024];
        ASSERT_EQ(sm3_ctx_save(&a, text, sizeof text), 0);
        // 73 commas separate 74 items: two leading numbers, eight state words and 64 block bytes,
        // all written in hex.
        EXPECT_EQ(std::count(text, text + strlen(text), ','), 73);
        // Three bytes do not complete a block, so the first state word is still SM3's initial
        // value.
        EXPECT_EQ(strncmp(text, "3,0,7380166f,", 13), 0) << text;
        sm3_init(&b);
        ASSERT_EQ(sm3_ctx_load(&b, text), 0);
        uint8_t da[SM3_DIGEST_SIZE], db[SM3_DIGEST_SIZE];
        sm3_update(&a, rest, strlen(rest));
        sm3_update(&b, rest, strlen(rest));
        sm3_final(&a, da);
        sm3_final(&b, db);
        EXPECT_EQ(qv_test_hex(da, sizeof da), qv_test_hex(db, sizeof db));
        // 73 items, 75 items, a bad digit and an oversized byte are refused untouched.
        std::string t(text);
        // Removing the last item leaves 73. Adding ",g" or ",100" brings the count back to 74, so
        // those two texts can be refused only for the value; 100 is hex for 256, one more than a
        // byte holds.
        std::string short_text = t.substr(0, t.rfind(','));
        sm3_ctx c;
        sm3_init(&c);
        EXPECT_EQ(sm3_ctx_load(&c, short_text.c_str()), -1);
        EXPECT_EQ(sm3_ctx_load(&c, (t + ",0").c_str()), -1);
        EXPECT_EQ(sm3_ctx_load(&c, (short_text + ",g").c_str()), -1);
        EXPECT_EQ(sm3_ctx_load(&c, (short_text + ",100").c_str()), -1);
        // The context still has its initial state after four refusals, so a failed load does not
        // leave it partly overwritten.
        EXPECT_EQ(c.state[0], 0x7380166Fu);
    }
    {
        md5_ctx a, b;
        md5_init(&a);
        md5_update(&a, "abc", 3);
        char text[1024];
        ASSERT_EQ(md5_ctx_save(&a, text, sizeof text), 0);
        EXPECT_EQ(std::count(text, text + strlen(text), ','), 69);
        // Four state words come first, then the length in bits: 18 is hex for 24, three bytes of
        // eight bits. The bytes of "abc" follow as 61, 62, 63.
        EXPECT_EQ(strncmp(text, "67452301,efcdab89,98badcfe,10325476,18,0,61,62,63,0,", 52), 0) << text;
        md5_init(&b);
        ASSERT_EQ(md5_ctx_load(&b, text), 0);
        uint8_t da[MD5_DIGEST_SIZE], db[MD5_DIGEST_SIZE];
        md5_final(&a, da);
        md5_final(&b, db);
        EXPECT_EQ(qv_test_hex(db, sizeof db), "900150983cd24fb0d6963f7d28e17f72");
        EXPECT_EQ(qv_test_hex(da, sizeof da), qv_test_hex(db, sizeof db));
        EXPECT_EQ(md5_ctx_load(&b, "1,2,3"), -1);
        // Too small a buffer gives an empty text, never a cut one that might load.
        char small[40];
        md5_init(&a);
        // The call returns 0 even though nothing was saved, so a caller has to look for an empty
        // text to notice a buffer that is too small.
        EXPECT_EQ(md5_ctx_save(&a, small, sizeof small), 0);
        EXPECT_STREQ(small, "");
    }
}

class HashFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = qv_test_mkdtemp("hash");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { ASSERT_TRUE(qv_test_rmtree(dir)); }
    std::string write(const char *name, const std::string &data) {
        std::string p = dir + "/" + name;
        // The mode truncates, so the test can write the same name for each size without old bytes
        // remaining behind a shorter text.
        FILE *f = fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        return p;
    }
    std::string dir;
};

TEST_F(HashFile, WholeFilesAcrossThePieceSize) {
    const size_t piece = 2u << 20;
    // The sizes cover an empty file, one short piece, exactly one piece of 2097152 bytes, and a
    // full piece followed by five bytes.
    for (size_t size : {(size_t)0, (size_t)3, piece, piece + 5}) {
        std::string data(size, 0);
        // The first term repeats every 256 bytes. Adding i >> 12 changes the pattern from one
        // 4096-byte stretch to the next, so swapping two neighbouring stretches would alter the
        // result.
        for (size_t i = 0; i < size; i++) data[i] = (char)(i * 31 + (i >> 12));
        std::string p = write("f.bin", data);
        // The CRC of an empty file is 0, so starting from 1 shows that the function stores a
        // result in that case too.
        uint32_t crc = 1;
        ASSERT_EQ(hash_crc32_file(p.c_str(), &crc), 0) << size;
        EXPECT_EQ(crc, hash_crc32(data.data(), data.size(), 0)) << size;
        uint8_t d[MD5_DIGEST_SIZE];
        ASSERT_EQ(md5_file(p.c_str(), d), 0) << size;
        EXPECT_EQ(qv_test_hex(d, sizeof d), md5_of(data)) << size;
        char h[MD5_HEX_SIZE];
        ASSERT_EQ(md5_file_hex(p.c_str(), h), 0);
        EXPECT_EQ(std::string(h), md5_of(data));
    }
    std::string missing = dir + "/missing";
    uint32_t crc = 7;
    uint8_t d[MD5_DIGEST_SIZE];
    EXPECT_EQ(hash_crc32_file(missing.c_str(), &crc), -1);
    // A file that cannot be opened leaves the caller's value as it was.
    EXPECT_EQ(crc, 7u);
    EXPECT_EQ(md5_file(missing.c_str(), d), -1);
}

TEST(HashGuid, TextFormAndSameSecond) {
    // The first four bytes are read as one little-endian number, 78 56 34 12 giving 12345678. The
    // rest are taken in little-endian pairs right to the end, so cd ab becomes ABCD and 10 20
    // becomes 2010.
    const uint8_t g[16] = {0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x02, 0x00,
                           0xcd, 0xab, 0xff, 0xee, 0x10, 0x20, 0x30, 0x40};
    char out[PL_GUID_MAX_STR];
    EXPECT_STREQ(guid_fmt_str(g, out, sizeof out), "{12345678-0001-0002-ABCD-EEFF20104030}");
    char a[PL_GUID_MAX_STR], b[PL_GUID_MAX_STR];
    // Retry across a second boundary: within one second the texts are equal.
    for (int i = 0; i < 3; i++) {
        time_t t0 = time(nullptr);
        guid_get_str(a, sizeof a);
        guid_get_str(b, sizeof b);
        // Both texts were made within one second only if the clock still shows t0 afterwards;
        // otherwise the pair is made again, up to three times in all.
        if (time(nullptr) == t0) break;
    }
    EXPECT_STREQ(a, b);
    // 32 hex digits, four hyphens and two braces make 38 characters.
    EXPECT_EQ(strlen(a), 38u);
    EXPECT_EQ(a[0], '{');
    EXPECT_EQ(a[37], '}');
    // 39 bytes would hold the text and its terminator, yet the call stops: the required size is
    // the constant, not the length of the text.
    EXPECT_DEATH(guid_fmt_str(g, out, 39), "len>=PL_GUID_MAX_STR");
}

TEST(Rc4, PublishedVectors) {
    struct {
        const char *key, *plain, *want;
    } cases[] = {
        {"Key", "Plaintext", "bbf316e8d940af0ad3"},
        {"Wiki", "pedia", "1021bf0420"},
        {"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"},
    };
    for (auto &c : cases) {
        rc4_state st;
        size_t n = strlen(c.plain);
        std::vector<uint8_t> out(n);
        // Encryption changes the permutation in the state, so the key is set again before
        // decrypting. The same operation serves both ways because it XORs the data with the key
        // stream.
        rc4_set_key(&st, c.key, strlen(c.key));
        rc4_crypt(&st, c.plain, out.data(), n);
        EXPECT_EQ(qv_test_hex(out.data(), n), c.want) << c.key;
        // Same key again, in place: back to the plain text.
        rc4_set_key(&st, c.key, strlen(c.key));
        rc4_crypt(&st, out.data(), out.data(), n);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.plain);
    }
}

TEST(Rc4, SecondCallRestartsIndexes) {
    const char *msg = "Attack at dawn";
    size_t n = strlen(msg);
    rc4_state st;
    std::vector<uint8_t> one(n), two(n);
    rc4_set_key(&st, "Secret", 6);
    rc4_crypt(&st, msg, one.data(), n);
    rc4_set_key(&st, "Secret", 6);
    rc4_crypt(&st, msg, two.data(), 7);
    // The second call starts its indexes afresh on a permutation the first has already changed.
    // The first seven bytes agree with the single call and the rest do not, so a message split
    // over two calls does not give the single-call output.
    rc4_crypt(&st, msg + 7, two.data() + 7, n - 7);
    EXPECT_EQ(memcmp(one.data(), two.data(), 7), 0);
    EXPECT_NE(memcmp(one.data() + 7, two.data() + 7, n - 7), 0);
}

// Long inputs take a word-table path; it must give the same stream as the plain
// byte-by-byte algorithm, also in place and for lengths that are not a multiple of 4.
TEST(Rc4, LongInputsMatchTheByteAlgorithm) {
    // Lengths 1023 and 4099 leave three bytes after the last whole 4-byte word; 1024 and 65536
    // leave none.
    for (size_t n : {1023u, 1024u, 4099u, 65536u}) {
        std::vector<uint8_t> in(n), out(n), want(n);
        for (size_t i = 0; i < n; i++) in[i] = (uint8_t)(i * 7 + 1);
        uint8_t s[256];
        for (int i = 0; i < 256; i++) s[i] = (uint8_t)i;
        const char *key = "a longer key for the test";
        size_t kl = strlen(key);
        // This reference key schedule repeats the 25-byte key across all 256 entries, and j wraps
        // at 256 through the mask.
        for (int i = 0, j = 0; i < 256; i++) {
            j = (j + s[i] + (uint8_t)key[i % kl]) & 255;
            std::swap(s[i], s[j]);
        }
        for (size_t i = 0, x = 0, y = 0; i < n; i++) {
            // x is advanced before use, so the first byte is produced with entry 1, not entry 0.
            x = (x + 1) & 255;
            y = (y + s[x]) & 255;
            std::swap(s[x], s[y]);
            want[i] = in[i] ^ s[(s[x] + s[y]) & 255];
        }
        rc4_state st;
        rc4_set_key(&st, key, kl);
        rc4_crypt(&st, in.data(), out.data(), n);
        EXPECT_EQ(out, want) << n;
        // The permutation is left as the byte algorithm leaves it.
        EXPECT_EQ(memcmp(st.perm, s, 256), 0) << n;
        rc4_set_key(&st, key, kl);
        rc4_crypt(&st, in.data(), in.data(), n);
        // The buffer now holds the output in place of its input, so it is compared with want.
        EXPECT_EQ(in, want) << n;
    }
}
