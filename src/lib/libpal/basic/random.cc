// The process-wide xorshift generator.
#include "libpal/basic/random.h"

static uint64_t g_rand_xorshift_state = 0x811C9DC5u;

void rand_xorshift_seed(uint64_t seed) { g_rand_xorshift_state = seed - 1; }

uint64_t rand_xorshift64(void) {
    uint64_t x = g_rand_xorshift_state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    g_rand_xorshift_state = x;
    return x;
}

uint32_t rand_xorshift32(void) { return (uint32_t)rand_xorshift64(); }
