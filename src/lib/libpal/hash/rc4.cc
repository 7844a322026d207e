// RC4 key schedule and keystream.
#include "libpal/hash/rc4.h"

#include <stddef.h>

#include "libpal/os/os_panic.h"

#define TAG "pal"

void rc4_set_key(rc4_state *st, const void *key, uint64_t keylen) {
    PL_ASSERT_RET(TAG, key != NULL && keylen >= 1, );
    const uint8_t *k = (const uint8_t *)key;
    for (int i = 0; i < 256; i++) st->perm[i] = (uint8_t)i;
    uint8_t j = 0;
    for (int i = 0; i < 256; i++) {
        j = (uint8_t)(j + st->perm[i] + k[(uint64_t)i % keylen]);
        uint8_t t = st->perm[i];
        st->perm[i] = st->perm[j];
        st->perm[j] = t;
    }
    st->x = 0;
    st->y = 0;
}

void rc4_crypt(rc4_state *st, const void *in, void *out, uint64_t n) {
    const uint8_t *src = (const uint8_t *)in;
    uint8_t *dst = (uint8_t *)out;
    uint8_t *s = st->perm;
    // The indexes start at 0 on every call and are not stored back.
    uint8_t x = 0, y = 0;
    for (uint64_t i = 0; i < n; i++) {
        x = (uint8_t)(x + 1);
        y = (uint8_t)(y + s[x]);
        uint8_t t = s[x];
        s[x] = s[y];
        s[y] = t;
        dst[i] = src[i] ^ s[(uint8_t)(s[x] + s[y])];
    }
}
