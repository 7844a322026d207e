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

// Long inputs run on a word-sized copy of the permutation: byte-sized table updates
// stall on x86, word-sized ones do not. The permutation is written back at the end.
void rc4_crypt(rc4_state *st, const void *in, void *out, uint64_t n) {
    const uint8_t *src = (const uint8_t *)in;
    uint8_t *dst = (uint8_t *)out;
    // The indexes start at 0 on every call and are not stored back.
    uint32_t x = 0, y = 0;
    if (n < 1024) {
        uint8_t *s = st->perm;
        for (uint64_t i = 0; i < n; i++) {
            x = (x + 1) & 0xff;
            y = (y + s[x]) & 0xff;
            uint8_t t = s[x];
            s[x] = s[y];
            s[y] = t;
            dst[i] = src[i] ^ s[(uint8_t)(s[x] + s[y])];
        }
        return;
    }
    uint32_t s[256];
    for (int i = 0; i < 256; i++) s[i] = st->perm[i];
    uint64_t i = 0;
#define RC4_STEP(k)                                                   \
    do {                                                              \
        x = (x + 1) & 0xff;                                           \
        uint32_t tx = s[x];                                           \
        y = (y + tx) & 0xff;                                          \
        uint32_t ty = s[y];                                           \
        s[x] = ty;                                                    \
        s[y] = tx;                                                    \
        dst[i + (k)] = (uint8_t)(src[i + (k)] ^ s[(tx + ty) & 0xff]); \
    } while (0)
    for (; i + 8 <= n; i += 8) {
        RC4_STEP(0);
        RC4_STEP(1);
        RC4_STEP(2);
        RC4_STEP(3);
        RC4_STEP(4);
        RC4_STEP(5);
        RC4_STEP(6);
        RC4_STEP(7);
    }
    for (; i < n; i++) RC4_STEP(0);
#undef RC4_STEP
    for (int k = 0; k < 256; k++) st->perm[k] = (uint8_t)s[k];
}
