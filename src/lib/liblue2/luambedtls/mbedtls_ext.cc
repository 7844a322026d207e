// The program's additions to the TLS library: default random generator, raw RSA
// PKCS#1 v1.5 operations and the ciphersuite listing.
#include "liblue2/luambedtls/mbedtls_ext.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <mbedtls/bignum.h>
#include <mbedtls/entropy.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/ssl.h>
#include <mbedtls/ssl_ciphersuites.h>

#include "liblog/liblog.h"

/* ---- default random generator ---- */

extern "C" int mbedtls_default_rng(void *, unsigned char *out, size_t len) {
    size_t done = 0;
    while (done < len) {
        ssize_t r = getrandom(out + done, len - done, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
        }
        done += (size_t)r;
    }
    return 0;
}

/* ---- raw RSA with PKCS#1 v1.5 padding ---- */

namespace {

// At least 8 padding bytes precede the separator (RFC 8017, 7.2.2).
constexpr size_t k_min_pad = 8;
constexpr size_t k_overhead = 3 + k_min_pad;

// Modulus length of a usable context, 0 when it cannot be worked with here.
size_t rsa_len(const mbedtls_rsa_context *rsa) {
    if (!rsa) return 0;
    size_t k = mbedtls_rsa_get_len(rsa);
    return k <= MBEDTLS_MPI_MAX_SIZE ? k : 0;
}

// Builds 0x00, type, padding, 0x00, input in block (k bytes).
int pad_block(unsigned char *block, size_t k, int type, const unsigned char *in, size_t ilen) {
    size_t pad = k - ilen - 3;
    block[0] = 0x00;
    block[1] = (unsigned char)type;
    unsigned char *p = block + 2;
    if (type == 1) {
        memset(p, 0xFF, pad);
    } else {
        for (size_t i = 0; i < pad; i++) {
            do {
                int rc = mbedtls_default_rng(nullptr, p + i, 1);
                if (rc != 0) return rc;
            } while (p[i] == 0);
        }
    }
    p[pad] = 0x00;
    if (ilen) memcpy(p + pad + 1, in, ilen);
    return 0;
}

// Checks the padding of a decrypted block of the given type and copies the message
// out; -1 when the block is not of that form.
int unpad_block(const unsigned char *block, size_t k, int type, unsigned char *out,
                size_t *olen) {
    if (k < k_overhead || block[0] != 0x00 || block[1] != (unsigned char)type) return -1;
    size_t i = 2;
    for (; i < k; i++) {
        if (block[i] == 0x00) break;
        if (type == 1 && block[i] != 0xFF) return -1;
    }
    if (i == k || i - 2 < k_min_pad) return -1;
    size_t n = k - i - 1;
    if (n) memcpy(out, block + i + 1, n);
    *olen = n;
    return 0;
}

int rsa_encrypt(mbedtls_rsa_context *rsa, int type, unsigned char *out, size_t *olen,
                const unsigned char *in, size_t ilen) {
    size_t k = rsa_len(rsa);
    if (!k || !out || !olen || (!in && ilen) || k < k_overhead || ilen > k - k_overhead ||
        *olen < k)
        return -1;
    unsigned char block[MBEDTLS_MPI_MAX_SIZE];
    int rc = pad_block(block, k, type, in, ilen);
    if (rc == 0)
        rc = type == 2 ? mbedtls_rsa_public(rsa, block, out)
                       : mbedtls_rsa_private(rsa, mbedtls_default_rng, nullptr, block, out);
    mbedtls_platform_zeroize(block, sizeof block);
    if (rc == 0) *olen = k;
    return rc;
}

int rsa_decrypt(mbedtls_rsa_context *rsa, int type, unsigned char *out, size_t *olen,
                const unsigned char *in, size_t ilen) {
    size_t k = rsa_len(rsa);
    if (!k || !out || !olen || (!in && ilen) || ilen > k || *olen < k) return -1;
    // The RSA operations read exactly k bytes: a shorter input is the same number
    // with its leading zero bytes left off.
    unsigned char src[MBEDTLS_MPI_MAX_SIZE];
    unsigned char block[MBEDTLS_MPI_MAX_SIZE];
    memset(src, 0, k - ilen);
    if (ilen) memcpy(src + (k - ilen), in, ilen);
    int rc = type == 1 ? mbedtls_rsa_public(rsa, src, block)
                       : mbedtls_rsa_private(rsa, mbedtls_default_rng, nullptr, src, block);
    if (rc == 0) rc = unpad_block(block, k, type, out, olen);
    mbedtls_platform_zeroize(block, sizeof block);
    return rc;
}

}  // namespace

extern "C" int mbedtls_rsa_pub_encrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen,
                                       const unsigned char *in, size_t ilen) {
    return rsa_encrypt(rsa, 2, out, olen, in, ilen);
}

extern "C" int mbedtls_rsa_pub_decrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen,
                                       const unsigned char *in, size_t ilen) {
    return rsa_decrypt(rsa, 1, out, olen, in, ilen);
}

extern "C" int mbedtls_rsa_priv_encrypt(mbedtls_rsa_context *rsa, unsigned char *out,
                                        size_t *olen, const unsigned char *in, size_t ilen) {
    return rsa_encrypt(rsa, 1, out, olen, in, ilen);
}

extern "C" int mbedtls_rsa_priv_decrypt(mbedtls_rsa_context *rsa, unsigned char *out,
                                        size_t *olen, const unsigned char *in, size_t ilen) {
    return rsa_decrypt(rsa, 2, out, olen, in, ilen);
}

/* ---- ciphersuite listing ---- */

extern "C" void mbedtls_ssl_ciphersuite_dump(void) {
    // The library keeps its definition table private; its public list holds every
    // compiled-in suite in the library's order.
    for (const int *id = mbedtls_ssl_list_ciphersuites(); id && *id; id++) {
        const char *name = mbedtls_ssl_get_ciphersuite_name(*id);
        log2_printf(nullptr, LOG2_DBG, "tag", "src/lib/mbedtls/library/ssl_ciphersuites", __LINE__,
                    "mbedtls_ssl_ciphersuite_dump", "[%s]", name);
    }
}
