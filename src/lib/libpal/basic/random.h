// Non-cryptographic random generators of the platform library.
#pragma once

#include <stdint.h>

// The process-wide xorshift generator (not locked).
void rand_xorshift_seed(uint64_t seed);  // state = seed - 1
uint64_t rand_xorshift64(void);
uint32_t rand_xorshift32(void);
