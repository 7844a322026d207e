// Compatibility layer: the mbedTLS 3.x calls this program is written against, on top
// of the 2.28 library that Debian ships. Where 3.x takes a random generator that 2.28
// does not (key parsing, key-pair checks) the generator is accepted and not needed;
// where 2.28 insists on one (key generation) the program's default generator stands in
// for a missing one.
#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <mbedtls/ssl.h>
#include <mbedtls/version.h>

#include "liblue2/luambedtls/mbedtls_ext.h"

#if MBEDTLS_VERSION_MAJOR != 2
#error "mbedtls_compat.h maps the 3.x calls onto mbedTLS 2.x"
#endif

typedef int (*mbedtls_compat_rng)(void *ctx, unsigned char *out, size_t len);

// The lowest protocol version this program speaks: TLS 1.2 (and DTLS 1.2), whatever
// older versions the library has compiled in.
#define MBEDTLS_COMPAT_MIN_MAJOR MBEDTLS_SSL_MAJOR_VERSION_3
#define MBEDTLS_COMPAT_MIN_MINOR MBEDTLS_SSL_MINOR_VERSION_3

static inline int mbedtls_compat_pk_parse_key(mbedtls_pk_context *pk, const unsigned char *key,
                                              size_t keylen, const unsigned char *pwd,
                                              size_t pwdlen, mbedtls_compat_rng f_rng,
                                              void *p_rng) {
    (void)f_rng;
    (void)p_rng;
    return mbedtls_pk_parse_key(pk, key, keylen, pwd, pwdlen);
}

static inline int mbedtls_compat_pk_parse_keyfile(mbedtls_pk_context *pk, const char *path,
                                                  const char *pwd, mbedtls_compat_rng f_rng,
                                                  void *p_rng) {
    (void)f_rng;
    (void)p_rng;
    return mbedtls_pk_parse_keyfile(pk, path, pwd);
}

static inline int mbedtls_compat_pk_check_pair(const mbedtls_pk_context *pub,
                                               const mbedtls_pk_context *prv,
                                               mbedtls_compat_rng f_rng, void *p_rng) {
    (void)f_rng;
    (void)p_rng;
    return mbedtls_pk_check_pair(pub, prv);
}

// 2.28 refuses a key generation without a generator: the default one takes its place.
static inline int mbedtls_compat_rsa_gen_key(mbedtls_rsa_context *rsa, mbedtls_compat_rng f_rng,
                                             void *p_rng, unsigned int nbits, int exponent) {
    if (!f_rng) {
        f_rng = mbedtls_default_rng;
        p_rng = nullptr;
    }
    return mbedtls_rsa_gen_key(rsa, f_rng, p_rng, nbits, exponent);
}

// 2.28 keeps the handshake state as a public field (3.x: mbedtls_ssl_is_handshake_over).
static inline int mbedtls_compat_ssl_state(const mbedtls_ssl_context *ssl) { return ssl->state; }

// Sets the protocol floor of a configuration to TLS 1.2 / DTLS 1.2.
static inline void mbedtls_compat_conf_min_tls12(mbedtls_ssl_config *conf) {
    mbedtls_ssl_conf_min_version(conf, MBEDTLS_COMPAT_MIN_MAJOR, MBEDTLS_COMPAT_MIN_MINOR);
}
