// The digest and cipher calls of the SQLite cipher layer, forwarded to the system's
// libcrypto, which is loaded on the first call instead of at every start of the
// program. Without the library each call fails as libcrypto itself reports failure
// (null or 0), so the database's keying fails with its usual error.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "libpal/os/os_dlib.h"

// The HMAC calls are deprecated in OpenSSL 3; the cipher layer still makes them.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

const char *const k_crypto_names[] = {"libcrypto.so.3", "libcrypto.so", nullptr};
os_dlib g_crypto = {k_crypto_names, nullptr, nullptr, 0};

}  // namespace

#define QV_CRYPTO_FWD(ret, name, params, args, fail) OS_DLIB_FWD(g_crypto, ret, name, params, args, fail)
#define QV_CRYPTO_FWD_VOID(name, params, args) OS_DLIB_FWD_VOID(g_crypto, name, params, args)

QV_CRYPTO_FWD(int, OPENSSL_init_crypto, (uint64_t opts, const OPENSSL_INIT_SETTINGS *s), (opts, s), 0)
QV_CRYPTO_FWD(EVP_CIPHER_CTX *, EVP_CIPHER_CTX_new, (void), (), nullptr)
QV_CRYPTO_FWD_VOID(EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c))
QV_CRYPTO_FWD(int, EVP_CIPHER_CTX_set_padding, (EVP_CIPHER_CTX * c, int pad), (c, pad), 0)
QV_CRYPTO_FWD(const char *, EVP_CIPHER_get0_name, (const EVP_CIPHER *c), (c), nullptr)
QV_CRYPTO_FWD(int, EVP_CIPHER_get_block_size, (const EVP_CIPHER *c), (c), 0)
QV_CRYPTO_FWD(int, EVP_CIPHER_get_iv_length, (const EVP_CIPHER *c), (c), 0)
QV_CRYPTO_FWD(int, EVP_CIPHER_get_key_length, (const EVP_CIPHER *c), (c), 0)
QV_CRYPTO_FWD(int, EVP_CipherInit_ex,
              (EVP_CIPHER_CTX * ctx, const EVP_CIPHER *cipher, ENGINE *impl, const unsigned char *key,
               const unsigned char *iv, int enc),
              (ctx, cipher, impl, key, iv, enc), 0)
QV_CRYPTO_FWD(int, EVP_CipherUpdate,
              (EVP_CIPHER_CTX * ctx, unsigned char *out, int *outl, const unsigned char *in, int inl),
              (ctx, out, outl, in, inl), 0)
QV_CRYPTO_FWD(int, EVP_CipherFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char *out, int *outl), (ctx, out, outl), 0)
QV_CRYPTO_FWD(int, EVP_MD_get_size, (const EVP_MD *md), (md), -1)
QV_CRYPTO_FWD(const EVP_CIPHER *, EVP_get_cipherbyname, (const char *name), (name), nullptr)
QV_CRYPTO_FWD(const EVP_MD *, EVP_sha1, (void), (), nullptr)
QV_CRYPTO_FWD(HMAC_CTX *, HMAC_CTX_new, (void), (), nullptr)
QV_CRYPTO_FWD_VOID(HMAC_CTX_free, (HMAC_CTX * ctx), (ctx))
QV_CRYPTO_FWD(int, HMAC_Init_ex, (HMAC_CTX * ctx, const void *key, int len, const EVP_MD *md, ENGINE *impl),
              (ctx, key, len, md, impl), 0)
QV_CRYPTO_FWD(int, HMAC_Update, (HMAC_CTX * ctx, const unsigned char *data, size_t len), (ctx, data, len), 0)
QV_CRYPTO_FWD(int, HMAC_Final, (HMAC_CTX * ctx, unsigned char *md, unsigned int *len), (ctx, md, len), 0)
QV_CRYPTO_FWD(int, PKCS5_PBKDF2_HMAC_SHA1,
              (const char *pass, int passlen, const unsigned char *salt, int saltlen, int iter, int keylen,
               unsigned char *out),
              (pass, passlen, salt, saltlen, iter, keylen, out), 0)
QV_CRYPTO_FWD(int, RAND_bytes, (unsigned char *buf, int num), (buf, num), 0)
QV_CRYPTO_FWD_VOID(RAND_add, (const void *buf, int num, double randomness), (buf, num, randomness))
