// Non-cryptographic random generators of the platform library: a process-wide xorshift
// generator, helpers over the C library's rand(), an additive lagged-Fibonacci generator,
// random buffers and random texts. No generator is locked: concurrent callers may get
// equal or interleaved values.
#pragma once

#include <stdint.h>

// The process-wide xorshift generator (state 0x811C9DC5 before the first seeding).
void rand_xorshift_seed(uint64_t seed);  // state = seed - 1
uint64_t rand_xorshift64(void);
uint32_t rand_xorshift32(void);           // low 32 bits of rand_xorshift64

// The additive generator: 31 words, indexes i = 3 and j = 0. Before the first seeding it
// holds the table that rand_srandom(1) makes.
void rand_srandom(uint64_t seed);
uint32_t rand_random(void);

// Over the C library's rand(): (first << 16) | low 16 bits of the second; rand_u64 takes
// the low 16 bits of four draws, first to last from the top.
uint32_t rand_u32(void);
uint64_t rand_u64(void);
// A value in [min, max); min when the range is empty (min >= max).
uint32_t rand_range(uint32_t min, uint32_t max);

// Fill buf with rand_xorshift64 values (machine byte order; a short tail takes the first
// bytes of one more value). Returns len, or -1 for a null buf (logged).
int64_t memory_random(void *buf, uint64_t len);
// The same with rand_u64, after seeding rand() with the monotonic milliseconds.
int64_t memory_random2(void *buf, uint64_t len);

// Random texts of len - 1 characters and a NUL; return len - 1, or 0 with buf untouched
// when len is below 2, or -1 for a null buf.
int rand_str_alnum(char *buf, uint64_t len);  // 0-9 a-z A-Z
int rand_str_hex(char *buf, uint64_t len);    // 0-9 a-f

#define RAND_STR_DIGIT 1
#define RAND_STR_LOWER 2
#define RAND_STR_UPPER 4
#define RAND_STR_EXTRA 8  // set by a non-empty extra text
// Alphabet (at most 254 characters): extra, then the classes asked for in flags; every
// asked class and the extra set occur at least once. -1 (buf untouched) when that cannot
// be met: no alphabet, fewer characters than classes, or a class cut off the alphabet.
int rand_str_class(char *buf, uint64_t len, const char *extra, uint32_t flags);
