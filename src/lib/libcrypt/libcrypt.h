// Cipher library: whole buffers enciphered and deciphered with a symmetric cipher chosen
// by name (AES-256 and AES-128 in ECB mode, SM4 in ECB mode, the RC4 stream cipher),
// with PKCS#7 padding. A cipher object is used by one thread; the table is constant.
#pragma once

#include <stdint.h>

#include "libpal/hash/rc4.h"

#define CIPHER_AES_256_ECB 1
#define CIPHER_AES_128_ECB 2
#define CIPHER_RC4 3
#define CIPHER_SM4 4

// AES (FIPS-197), table-driven; round keys as big-endian words.
#define AES_BLOCK_SIZE 16
struct aes_key {
    uint32_t rk[60];
    int32_t rounds;  // 10, 12 or 14
};
// Key sizes in bytes or bits: 16 or 128, 24 or 192, 32 or 256. 0, or -1 for another size.
int aes_set_encrypt_key(aes_key *ks, const uint8_t *key, int size);
int aes_set_decrypt_key(aes_key *ks, const uint8_t *key, int size);
void aes_encrypt(const aes_key *ks, const uint8_t in[16], uint8_t out[16]);
void aes_decrypt(const aes_key *ks, const uint8_t in[16], uint8_t out[16]);
// ECB over whole blocks; in and out may be the same buffer. The processor's AES
// instructions are used when present; the results are the same either way.
void aes_ecb_encrypt(const aes_key *ks, const uint8_t *in, uint8_t *out, uint64_t blocks);
void aes_ecb_decrypt(const aes_key *ks, const uint8_t *in, uint8_t *out, uint64_t blocks);
// The portable table code only, for tests that compare both paths.
void aes_ecb_encrypt_portable(const aes_key *ks, const uint8_t *in, uint8_t *out, uint64_t blocks);
void aes_ecb_decrypt_portable(const aes_key *ks, const uint8_t *in, uint8_t *out, uint64_t blocks);

// SM4 (GB/T 32907-2016): 32 round keys and the mode they were made for.
#define SM4_ENCRYPT 1
#define SM4_DECRYPT 0
struct sm4_context {
    int32_t mode;
    uint32_t sk[32];
};
void sm4_setkey_enc(sm4_context *ctx, const uint8_t key[16]);
void sm4_setkey_dec(sm4_context *ctx, const uint8_t key[16]);  // round keys reversed
// ECB over the whole 16-byte blocks of length (a shorter tail is left alone).
void sm4_crypt_ecb(const sm4_context *ctx, uint64_t length, const uint8_t *in, uint8_t *out);
// CBC over whole blocks; mode 1 enciphers, any other deciphers; iv is updated in place.
void sm4_crypt_cbc(const sm4_context *ctx, int mode, uint64_t length, uint8_t iv[16],
                   const uint8_t *in, uint8_t *out);

// The cipher table; searched in order, ended by a row with id 0.
struct cipher_type {
    int id;
    const char *name;
    uint32_t block_size;  // 0 for the stream cipher
    uint32_t key_size;    // bytes
    uint32_t ks_size;     // bytes of the key schedule
};

struct cipher_ctx {
    int id;
    void *ks;                 // key schedule, 8-byte aligned, owned
    const cipher_type *type;
};

const cipher_type *cipher_type_get(int id);
const cipher_type *cipher_type_find(const char *name);  // without regard to case
const char *cipher_type_name(int id);                   // "" when unknown
uint32_t cipher_type_bs(int id);                        // 0 when unknown
uint32_t cipher_type_bs_by_name(const char *name);

cipher_ctx *cipher_init(int id);  // null for an unknown id or no memory
cipher_ctx *cipher_init_by_name(const char *name);
void cipher_exit(cipher_ctx *ctx);
// key holds the cipher's key size in bytes. 0, or -1 for an unknown id or a refused key.
int cipher_set_key(cipher_ctx *ctx, const uint8_t *key);

// RC4 over the length; block ciphers over its whole 16-byte blocks (a shorter tail is
// left alone). in and out may be the same buffer. 0, or -1 for an unknown cipher.
int cipher_encrypt(cipher_ctx *ctx, const void *in, void *out, uint64_t length);
int cipher_decrypt(cipher_ctx *ctx, const void *in, void *out, uint64_t length);
// One 16-byte AES block: 0, or -1 for a cipher that is not AES.
int cipher_encrypt_block(cipher_ctx *ctx, const void *in, void *out);
int cipher_decrypt_block(cipher_ctx *ctx, const void *in, void *out);

// A new PKCS#7-padded enciphered buffer (1 to b bytes of padding, b = block size or 16
// for the stream cipher), owned by the caller; null for length 0 or no memory.
uint8_t *encipher_alloc(cipher_ctx *ctx, const void *data, uint64_t length, uint64_t *out_len);
// A new deciphered buffer (the padding stays behind *out_len); null with *out_len 0 for a
// length that is not a multiple of b or, when out_len is given, a bad padding.
uint8_t *decipher_alloc(cipher_ctx *ctx, const void *data, uint64_t length, uint64_t *out_len);
