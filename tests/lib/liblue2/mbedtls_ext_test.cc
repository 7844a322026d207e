// The program's additions to the TLS library: the default random generator, the raw
// RSA PKCS#1 v1.5 operations (sizes, round trips, padding checks) and the ciphersuite
// log listing; and the compatibility layer's key generation without a generator.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <mbedtls/ssl_ciphersuites.h>

#include <string>
#include <vector>

#include "liblog/liblog.h"
#include "liblue2/luambedtls/mbedtls_compat.h"
#include "liblue2/luambedtls/mbedtls_ext.h"

namespace {

class MbedtlsExtRsa : public ::testing::Test {
protected:
    static mbedtls_rsa_context rsa;
    static size_t k;

    // One 1024-bit key for the suite, made with the library's generator and no
    // caller-supplied random source.
    static void SetUpTestSuite() {
        mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
        ASSERT_EQ(0, mbedtls_compat_rsa_gen_key(&rsa, nullptr, nullptr, 1024, 65537));
        k = mbedtls_rsa_get_len(&rsa);
        ASSERT_EQ(128u, k);
    }
    static void TearDownTestSuite() { mbedtls_rsa_free(&rsa); }

    using op_fn = int (*)(mbedtls_rsa_context *, unsigned char *, size_t *, const unsigned char *,
                          size_t);
};

mbedtls_rsa_context MbedtlsExtRsa::rsa;
size_t MbedtlsExtRsa::k;

TEST(MbedtlsExt, DefaultRngFillsTheBuffer) {
    unsigned char a[64], b[64];
    memset(a, 0, sizeof a);
    memset(b, 0, sizeof b);
    EXPECT_EQ(0, mbedtls_default_rng(nullptr, a, sizeof a));
    EXPECT_EQ(0, mbedtls_default_rng(nullptr, b, sizeof b));
    EXPECT_NE(0, memcmp(a, b, sizeof a));
    EXPECT_EQ(0, mbedtls_default_rng(nullptr, a, 0));
}

TEST_F(MbedtlsExtRsa, RoundTrips) {
    struct {
        op_fn enc, dec;
    } pairs[] = {
        {mbedtls_rsa_pub_encrypt, mbedtls_rsa_priv_decrypt},
        {mbedtls_rsa_priv_encrypt, mbedtls_rsa_pub_decrypt},
    };
    for (const auto &p : pairs) {
        for (size_t m : {size_t(0), size_t(1), size_t(20), k - 11}) {
            std::vector<unsigned char> in(m + 1), ct(k), out(k);
            for (size_t i = 0; i < m; i++) in[i] = (unsigned char)(i * 7 + 1);
            size_t clen = k, olen = k;
            ASSERT_EQ(0, p.enc(&rsa, ct.data(), &clen, in.data(), m)) << m;
            EXPECT_EQ(k, clen);
            ASSERT_EQ(0, p.dec(&rsa, out.data(), &olen, ct.data(), clen)) << m;
            ASSERT_EQ(m, olen);
            EXPECT_EQ(0, memcmp(in.data(), out.data(), m));
        }
    }
    // Block type 1 is deterministic: the same input gives the same output.
    unsigned char a[128], b[128];
    size_t la = k, lb = k;
    ASSERT_EQ(0, mbedtls_rsa_priv_encrypt(&rsa, a, &la, (const unsigned char *)"abc", 3));
    ASSERT_EQ(0, mbedtls_rsa_priv_encrypt(&rsa, b, &lb, (const unsigned char *)"abc", 3));
    EXPECT_EQ(0, memcmp(a, b, k));
}

TEST_F(MbedtlsExtRsa, SizeLimits) {
    std::vector<unsigned char> in(k + 1, 0x41), out(k + 1);
    op_fn all[] = {mbedtls_rsa_pub_encrypt, mbedtls_rsa_priv_encrypt, mbedtls_rsa_pub_decrypt,
                   mbedtls_rsa_priv_decrypt};
    size_t olen = k;
    EXPECT_EQ(-1, mbedtls_rsa_pub_encrypt(&rsa, out.data(), &olen, in.data(), k - 10));
    EXPECT_EQ(-1, mbedtls_rsa_priv_encrypt(&rsa, out.data(), &olen, in.data(), k - 10));
    EXPECT_EQ(-1, mbedtls_rsa_pub_decrypt(&rsa, out.data(), &olen, in.data(), k + 1));
    EXPECT_EQ(-1, mbedtls_rsa_priv_decrypt(&rsa, out.data(), &olen, in.data(), k + 1));
    // An output capacity below the modulus length is refused by every operation.
    for (op_fn op : all) {
        olen = k - 1;
        EXPECT_EQ(-1, op(&rsa, out.data(), &olen, in.data(), 5));
        EXPECT_EQ(k - 1, olen);
    }
}

TEST_F(MbedtlsExtRsa, PaddingChecks) {
    // Raw blocks put through the private operation, then unwrapped by public decrypt.
    struct {
        int ffs;          // 0xFF bytes before the separator
        unsigned char type;
        int result;
    } cases[] = {
        {8, 0x01, 0},
        {7, 0x01, -1},
        {8, 0x02, -1},
    };
    for (const auto &c : cases) {
        std::vector<unsigned char> block(k, 0x55), ct(k), out(k);
        block[0] = 0x00;
        block[1] = c.type;
        size_t sep = 2 + (size_t)c.ffs;
        memset(&block[2], 0xFF, (size_t)c.ffs);
        block[sep] = 0x00;
        ASSERT_EQ(0, mbedtls_rsa_private(&rsa, mbedtls_default_rng, nullptr, block.data(), ct.data()));
        size_t olen = k;
        EXPECT_EQ(c.result, mbedtls_rsa_pub_decrypt(&rsa, out.data(), &olen, ct.data(), k))
            << c.ffs << " " << int(c.type);
        if (c.result == 0) {
            EXPECT_EQ(k - sep - 1, olen);
        }
    }
    // A type-1 block given to private decrypt is refused.
    unsigned char ct[128], out[128];
    size_t clen = k, olen = k;
    ASSERT_EQ(0, mbedtls_rsa_priv_encrypt(&rsa, ct, &clen, (const unsigned char *)"x", 1));
    EXPECT_EQ(-1, mbedtls_rsa_priv_decrypt(&rsa, out, &olen, ct, clen));
}

std::vector<std::string> g_lines;
std::string g_file, g_func, g_tag;
int g_level;

int capture(int level, const char *tag, const char *file, int, const char *func, int,
            const char *fmt, va_list args) {
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, args);
    g_lines.push_back(buf);
    g_file = file ? file : "";
    g_func = func ? func : "";
    g_tag = tag ? tag : "";
    g_level = level;
    return 0;
}

TEST(MbedtlsExt, CiphersuiteDump) {
    g_lines.clear();
    log2_set_hook(nullptr, capture);
    mbedtls_ssl_ciphersuite_dump();
    log2_set_hook(nullptr, nullptr);
    std::vector<std::string> want;
    for (const int *id = mbedtls_ssl_list_ciphersuites(); *id; id++)
        want.push_back(std::string("[") + mbedtls_ssl_get_ciphersuite_name(*id) + "]");
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(want, g_lines);
    EXPECT_EQ("src/lib/mbedtls/library/ssl_ciphersuites", g_file);
    EXPECT_EQ("mbedtls_ssl_ciphersuite_dump", g_func);
    EXPECT_EQ("tag", g_tag);
    EXPECT_EQ(LOG2_DBG, g_level & 0xff);
}

}  // namespace
