// The program's additions to the TLS library: a default random generator for callers
// that pass none, raw RSA operations with PKCS#1 v1.5 padding for callers that hold an
// RSA context directly, and a log listing of the library's ciphersuites.
//
// The RSA operations take (rsa, output, output length in/out, input, input length).
// The output capacity (*olen on entry) must be at least the modulus length k. Encrypt
// takes at most k - 11 input bytes and writes k bytes; decrypt takes at most k bytes (a
// shorter input reads as the same number with leading zero bytes) and writes the
// message. Result: 0, an mbedTLS error of the RSA operation itself, or -1 when the
// sizes do not fit or the decrypted block is not padded as the operation expects.
#pragma once

#include <stddef.h>

#include <mbedtls/rsa.h>

extern "C" {

// The mbedTLS random-callback shape (ctx unused): fills out with len bytes from the
// kernel's cryptographically strong source. 0, or an mbedTLS entropy error when the
// source fails.
int mbedtls_default_rng(void *ctx, unsigned char *out, size_t len);

// Block type 2 (random non-zero padding), RSA public operation.
int mbedtls_rsa_pub_encrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen,
                            const unsigned char *in, size_t ilen);
// RSA public operation, then a block type 1 (0xFF padding) is unwrapped.
int mbedtls_rsa_pub_decrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen,
                            const unsigned char *in, size_t ilen);
// Block type 1 (0xFF padding), RSA private operation (blinded with the default
// generator).
int mbedtls_rsa_priv_encrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen,
                             const unsigned char *in, size_t ilen);
// RSA private operation (blinded), then a block type 2 is unwrapped.
int mbedtls_rsa_priv_decrypt(mbedtls_rsa_context *rsa, unsigned char *out, size_t *olen,
                             const unsigned char *in, size_t ilen);

// Logs the name of every ciphersuite the library offers, in the library's order, one
// debug line each under the tag "tag".
void mbedtls_ssl_ciphersuite_dump(void);
}
