// Cipher objects over the cipher table, and PKCS#7-padded whole-buffer ciphering.
#include "libcrypt/libcrypt.h"

#include <string.h>
#include <strings.h>

#include "liblog/liblog.h"
#include "libpal/libpal.h"

// Looks up a cipher by id or name in a constant table, creates an object with room for its key
// schedule, and sends data to the AES, SM4 or RC4 code. The order of calls is cipher_init,
// cipher_set_key, any number of cipher calls, then cipher_exit. Encrypting and decrypting meet in
// crypt_buf, which switches on the id. encipher_alloc and decipher_alloc build on it, adding the
// padding before and checking it after, and return new buffers.
#define TAG "tag"

namespace {

// AES objects keep the encryption and the decryption schedule side by side.
struct aes_pair {
    aes_key enc;
    aes_key dec;
};

// Both key orders are kept, so one object can encipher and decipher without setting the key again.
struct sm4_pair {
    sm4_context enc;
    sm4_context dec;
};

// ks_size sets how much cipher_init allocates and how much cipher_exit clears, so it must match
// the type that ks is cast to for that id. The lookups stop at the row with id 0, so new rows go
// before it.
const cipher_type k_cipher_types[] = {
    {CIPHER_AES_256_ECB, "aes_256_ecb", 16, 32, sizeof(aes_pair)},
    {CIPHER_AES_128_ECB, "aes_128_ecb", 16, 16, sizeof(aes_pair)},
    {CIPHER_SM4, "sm4", 16, 16, sizeof(sm4_pair)},
    {CIPHER_RC4, "rc4", 0, 16, sizeof(rc4_state)},
    {0, nullptr, 0, 0, 0},
};

bool is_aes(int id) { return id == CIPHER_AES_256_ECB || id == CIPHER_AES_128_ECB; }

// Block size for padding: the cipher's, or 16 for the stream cipher.
uint64_t pad_block(const cipher_ctx *ctx) { return ctx->type->block_size ? ctx->type->block_size : 16; }

int crypt_buf(cipher_ctx *ctx, const void *in, void *out, uint64_t length, bool enc) {
    // Null buffers are accepted only with length 0.
    if (!ctx || !ctx->type || (length && (!in || !out))) return -1;
    const uint8_t *src = (const uint8_t *)in;
    uint8_t *dst = (uint8_t *)out;
    switch (ctx->id) {
    case CIPHER_AES_256_ECB:
    case CIPHER_AES_128_ECB: {
        aes_pair *ks = (aes_pair *)ctx->ks;
        // The division drops a tail shorter than 16 bytes; the call still returns 0.
        if (enc) aes_ecb_encrypt(&ks->enc, src, dst, length / 16);
        else aes_ecb_decrypt(&ks->dec, src, dst, length / 16);
        return 0;
    }
    case CIPHER_SM4: {
        sm4_pair *ks = (sm4_pair *)ctx->ks;
        sm4_crypt_ecb(enc ? &ks->enc : &ks->dec, length, src, dst);
        return 0;
    }
    case CIPHER_RC4:
        // RC4 XORs the data with a key stream, so the same call serves both directions and enc is
        // not used.
        if (length) rc4_crypt((rc4_state *)ctx->ks, src, dst, length);
        return 0;
    default:
        return -1;
    }
}

}  // namespace

const cipher_type *cipher_type_get(int id) {
    // The end row is tested before the ids are compared, so asking for id 0 gives null.
    for (const cipher_type *t = k_cipher_types; t->id; t++)
        if (t->id == id) return t;
    return nullptr;
}

const cipher_type *cipher_type_find(const char *name) {
    if (!name) return nullptr;
    for (const cipher_type *t = k_cipher_types; t->id; t++)
        if (strcasecmp(t->name, name) == 0) return t;
    return nullptr;
}

const char *cipher_type_name(int id) {
    const cipher_type *t = cipher_type_get(id);
    return t ? t->name : "";
}

uint32_t cipher_type_bs(int id) {
    const cipher_type *t = cipher_type_get(id);
    // 0 also stands for the stream cipher, so this result alone does not tell RC4 from an unknown
    // id.
    return t ? t->block_size : 0;
}

uint32_t cipher_type_bs_by_name(const char *name) {
    const cipher_type *t = cipher_type_find(name);
    return t ? t->block_size : 0;
}

// The schedule starts zeroed and holds no key yet: cipher_set_key must succeed before the object
// is used on data.
cipher_ctx *cipher_init(int id) {
    const cipher_type *t = cipher_type_get(id);
    if (!t) return nullptr;
    cipher_ctx *ctx = (cipher_ctx *)pl_zalloc(sizeof(cipher_ctx));
    if (!ctx) return nullptr;
    // This block comes from the aligned allocator and must go back through pl_free_align, while
    // ctx itself goes through pl_free.
    ctx->ks = pl_zalloc_align(t->ks_size, 8);
    if (!ctx->ks) {
        pl_free(ctx);
        return nullptr;
    }
    ctx->id = id;
    ctx->type = t;
    return ctx;
}

cipher_ctx *cipher_init_by_name(const char *name) {
    const cipher_type *t = cipher_type_find(name);
    return t ? cipher_init(t->id) : nullptr;
}

void cipher_exit(cipher_ctx *ctx) {
    if (!ctx) return;
    if (ctx->ks) {
        // The schedule is key material: clear it before it goes back to the allocator.
        volatile uint8_t *p = (volatile uint8_t *)ctx->ks;
        // Writing through a volatile pointer keeps the compiler from dropping stores to memory
        // that is about to be freed. Without a type the size is unknown and nothing is cleared.
        for (uint32_t i = 0; ctx->type && i < ctx->type->ks_size; i++) p[i] = 0;
        pl_free_align(ctx->ks);
    }
    pl_free(ctx);
}

// key must hold at least key_size bytes, since no length is passed to check against. For AES and
// SM4 both directions are prepared here.
int cipher_set_key(cipher_ctx *ctx, const uint8_t *key) {
    if (!ctx || !ctx->type || !key) return -1;
    switch (ctx->id) {
    case CIPHER_AES_256_ECB:
    case CIPHER_AES_128_ECB: {
        aes_pair *ks = (aes_pair *)ctx->ks;
        int size = (int)ctx->type->key_size;
        if (aes_set_encrypt_key(&ks->enc, key, size) != 0) return -1;
        return aes_set_decrypt_key(&ks->dec, key, size);
    }
    case CIPHER_RC4:
        rc4_set_key((rc4_state *)ctx->ks, key, ctx->type->key_size);
        return 0;
    case CIPHER_SM4: {
        sm4_pair *ks = (sm4_pair *)ctx->ks;
        sm4_setkey_enc(&ks->enc, key);
        sm4_setkey_dec(&ks->dec, key);
        return 0;
    }
    default:
        return -1;
    }
}

int cipher_encrypt(cipher_ctx *ctx, const void *in, void *out, uint64_t length) {
    return crypt_buf(ctx, in, out, length, true);
}

int cipher_decrypt(cipher_ctx *ctx, const void *in, void *out, uint64_t length) {
    return crypt_buf(ctx, in, out, length, false);
}

int cipher_encrypt_block(cipher_ctx *ctx, const void *in, void *out) {
    // The id is checked because ks is cast to aes_pair below, and another cipher's schedule has a
    // different layout.
    if (!ctx || !is_aes(ctx->id) || !in || !out) return -1;
    aes_encrypt(&((aes_pair *)ctx->ks)->enc, (const uint8_t *)in, (uint8_t *)out);
    return 0;
}

int cipher_decrypt_block(cipher_ctx *ctx, const void *in, void *out) {
    if (!ctx || !is_aes(ctx->id) || !in || !out) return -1;
    aes_decrypt(&((aes_pair *)ctx->ks)->dec, (const uint8_t *)in, (uint8_t *)out);
    return 0;
}

uint8_t *encipher_alloc(cipher_ctx *ctx, const void *data, uint64_t length, uint64_t *out_len) {
    if (out_len) *out_len = 0;
    if (length == 0 || !ctx || !ctx->type || !data) return nullptr;
    uint64_t bs = pad_block(ctx);
    uint64_t padded = (length / bs + 1) * bs;  // 1 to bs bytes of padding
    // Catches wrap-around: with a length of 2^64 - 1 and bs 16 the product wraps to 0, which is
    // less than length.
    if (padded < length) return nullptr;
    uint8_t *plain = (uint8_t *)pl_malloc(padded);
    if (!plain) return nullptr;
    memcpy(plain, data, length);
    // Every padding byte holds the padding length. 20 bytes with bs 16 grow to 32 with twelve
    // bytes of 0x0c; 32 bytes grow to 48 with sixteen of 0x10.
    memset(plain + length, (int)(padded - length), padded - length);
    uint8_t *out = (uint8_t *)pl_malloc(padded);
    if (out && cipher_encrypt(ctx, plain, out, padded) != 0) {
        pl_free(out);
        out = nullptr;
    }
    memset(plain, 0, padded);
    pl_free(plain);
    if (out && out_len) *out_len = padded;
    return out;
}

// Without out_len the padding is neither checked nor reported, and the caller gets the whole
// deciphered text with its padding.
uint8_t *decipher_alloc(cipher_ctx *ctx, const void *data, uint64_t length, uint64_t *out_len) {
    if (out_len) *out_len = 0;
    if (!ctx || !ctx->type || !data) return nullptr;
    uint64_t ilen = length, bs = pad_block(ctx);
    // This holds for RC4 too, since encipher_alloc pads its text to 16 bytes.
    if (ilen % bs != 0) {
        LOG_ERR(TAG, "expr[%s]: assert failed\n", "pl_is_align(ilen, bs)");
        return nullptr;
    }
    // An empty text holds no padding byte to read.
    if (ilen == 0) return nullptr;
    uint8_t *out = (uint8_t *)pl_malloc(ilen);
    if (!out) return nullptr;
    if (cipher_decrypt(ctx, data, out, ilen) != 0) {
        pl_free(out);
        return nullptr;
    }
    if (out_len) {
        // PKCS#7: p in 1..bs and the last p bytes all equal to p; anything else is a wrong
        // key or damaged data.
        uint64_t last_bs = out[ilen - 1];
        bool ok = last_bs >= 1 && last_bs <= bs;
        // Walks back from the end. With ilen 32 and a last byte of 12 it compares out[31] down to
        // out[20], and the reported length is 20. last_bs is at most bs, and ilen is at least bs,
        // so the index stays inside the buffer.
        for (uint64_t i = 1; ok && i <= last_bs; i++) ok = out[ilen - i] == last_bs;
        if (!ok) {
            LOG_ERR(TAG, "expr[%s]: assert failed\n", "last_bs<=bs");
            pl_free(out);
            return nullptr;
        }
        *out_len = ilen - last_bs;
    }
    return out;
}
