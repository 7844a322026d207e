// RC4 stream cipher: the published key schedule and keystream.
//
// Every rc4_crypt call starts the keystream indexes at 0 and works on the permutation
// as the previous call left it: one call right after rc4_set_key gives the published
// RC4 output for that key; a further call without a new key does not continue that
// keystream. Users set the key before each message.
#pragma once

#include <stdint.h>

struct rc4_state {
    uint8_t perm[256];
    int32_t x;
    int32_t y;
};

void rc4_set_key(rc4_state *st, const void *key, uint64_t keylen);  // keylen >= 1
// XORs n bytes of in with the keystream into out; in and out may be the same buffer.
void rc4_crypt(rc4_state *st, const void *in, void *out, uint64_t n);
