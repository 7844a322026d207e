// Random generators: xorshift, the additive generator, rand() helpers, random buffers and
// random texts.
#include "libpal/basic/random.h"

#include <stdlib.h>
#include <string.h>

#include "libpal/comm/os_clock.h"
#include "libpal/os/os_panic.h"

// Produces pseudo-random numbers from three separate sources and builds buffers and texts on top
// of them. The xorshift state feeds the text functions and memory_random, the additive table feeds
// only rand_random, and the C library's rand() feeds rand_u32, rand_u64, rand_range and
// memory_random2. Each source keeps process-wide state that every draw advances, so one caller's
// draws shift what the next caller gets. Nothing here takes a lock, so threads that share a source
// must coordinate themselves.
#define TAG "pal"

/* ---- xorshift ---- */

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

// Keeps the low 32 bits of a full step, so it advances the same state as the 64-bit call.
uint32_t rand_xorshift32(void) { return (uint32_t)rand_xorshift64(); }

/* ---- additive generator ---- */

#define RAND_ADD_WORDS 31

static uint32_t g_rand_add[RAND_ADD_WORDS];
// The two positions start 3 apart and advance together, wrapping at 31, so each new word is the
// sum of the word made 31 draws ago and the one made 3 draws ago.
static int g_rand_add_i = 3, g_rand_add_j = 0;
static bool g_rand_add_seeded;

// Resets both positions along with the table, so the same seed always replays the same sequence.
// Each word takes the upper half of a 64-bit linear congruential step, whose low bits have short
// periods.
void rand_srandom(uint64_t seed) {
    g_rand_add_i = 3;
    g_rand_add_j = 0;
    for (int k = 0; k < RAND_ADD_WORDS; k++) {
        seed = seed * 6364136223846793005ull + 1;
        g_rand_add[k] = (uint32_t)(seed >> 32);
    }
    // At least one word must be odd: sums of even words stay even, and the lowest bit of the table
    // would never change.
    g_rand_add[0] |= 1;
    g_rand_add_seeded = true;
}

uint32_t rand_random(void) {
    // The unseeded table is the one that seed 1 makes.
    if (!g_rand_add_seeded) rand_srandom(1);
    g_rand_add[g_rand_add_i] += g_rand_add[g_rand_add_j];
    // The lowest bit is the weakest of an additive generator and is dropped, so results lie in 0
    // to 0x7fffffff.
    uint32_t r = g_rand_add[g_rand_add_i] >> 1;
    if (++g_rand_add_i == RAND_ADD_WORDS) g_rand_add_i = 0;
    if (++g_rand_add_j == RAND_ADD_WORDS) g_rand_add_j = 0;
    return r;
}

/* ---- rand() helpers ---- */

uint32_t rand_u32(void) {
    // Only 16 bits are used from each draw because rand() may return fewer than 32. Separate
    // statements fix which draw becomes the upper half.
    uint32_t hi = (uint32_t)rand();
    uint32_t lo = (uint32_t)rand();
    return (hi << 16) | (lo & 0xffffu);
}

uint64_t rand_u64(void) {
    uint64_t v = 0;
    for (int k = 0; k < 4; k++) v = (v << 16) | ((uint64_t)rand() & 0xffffu);
    return v;
}

// The result lies in min to max - 1, or is min when the range is empty. For 10 to 20, a draw of
// 65551 is too large but its low 16 bits give 15, which is returned; for 65566 the low bits give
// 30, so the fold returns 10 + 65566 % 10 = 16.
uint32_t rand_range(uint32_t min, uint32_t max) {
    if (min >= max) return min;
    uint32_t r = rand_u32();
    if (r >= min && r < max) return r;
    uint32_t lo = r & 0xffffu;
    if (lo >= min && lo < max) return lo;
    // Neither fits: fold the draw into the range instead of drawing until one does.
    return min + r % (max - min);
}

/* ---- random buffers ---- */

static int64_t memory_fill(void *buf, uint64_t len, uint64_t (*next)(void)) {
    PL_ASSERT_RET(TAG, buf, -1);
    unsigned char *p = (unsigned char *)buf;
    uint64_t whole = len / 8;
    for (uint64_t k = 0; k < whole; k++) {
        uint64_t v = next();
        memcpy(p + k * 8, &v, 8);
    }
    uint64_t rest = len % 8;
    if (rest) {
        uint64_t v = next();
        memcpy(p + whole * 8, &v, rest);
    }
    return (int64_t)len;
}

int64_t memory_random(void *buf, uint64_t len) { return memory_fill(buf, len, rand_xorshift64); }

int64_t memory_random2(void *buf, uint64_t len) {
    // Checked here as well as in memory_fill, so that a rejected call does not reseed rand(). The
    // reseeding below also restarts the sequence that rand_u32, rand_u64 and rand_range draw from.
    PL_ASSERT_RET(TAG, buf, -1);
    srand((unsigned)(uint32_t)os_get_mono_ms());
    return memory_fill(buf, len, rand_u64);
}

/* ---- random texts ---- */

static const char g_digits[] = "0123456789";
static const char g_lower[] = "abcdefghijklmnopqrstuvwxyz";
static const char g_upper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Writes count + 1 bytes including the terminator, and n must not be 0 because it is the divisor.
static void rand_text_fill(char *buf, uint64_t count, const char *alpha, uint32_t n) {
    for (uint64_t k = 0; k < count; k++) buf[k] = alpha[rand_xorshift32() % n];
    buf[count] = 0;
}

int rand_str_alnum(char *buf, uint64_t len) {
    PL_ASSERT_RET(TAG, buf, -1);
    // len includes the terminator: 8 gives 7 characters and returns 7, while 0 or 1 returns 0 with
    // buf untouched.
    if (len < 2) return 0;
    static const char alpha[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    rand_text_fill(buf, len - 1, alpha, (uint32_t)(sizeof alpha - 1));
    return (int)(len - 1 > 0x7fffffff ? 0x7fffffff : len - 1);
}

int rand_str_hex(char *buf, uint64_t len) {
    PL_ASSERT_RET(TAG, buf, -1);
    if (len < 2) return 0;
    static const char alpha[] = "0123456789abcdef";
    rand_text_fill(buf, len - 1, alpha, (uint32_t)(sizeof alpha - 1));
    return (int)(len - 1 > 0x7fffffff ? 0x7fffffff : len - 1);
}

#define RAND_CLASS_MAX 254
#define RAND_CLASS_TRIES 1000

int rand_str_class(char *buf, uint64_t len, const char *extra, uint32_t flags) {
    PL_ASSERT_RET(TAG, buf, -1);
    if (len < 2) return 0;
    // The caller's extra bit is discarded and set again only for a non-empty extra text, so flags
    // names just the classes that have characters.
    flags &= RAND_STR_DIGIT | RAND_STR_LOWER | RAND_STR_UPPER;
    if (extra && *extra) flags |= RAND_STR_EXTRA;

    // The alphabet in order extra, digits, lower, upper; each class keeps its span.
    struct span {
        uint32_t bit, start, n;
        const char *src;
    } spans[4] = {{RAND_STR_EXTRA, 0, 0, extra},
                  {RAND_STR_DIGIT, 0, 0, g_digits},
                  {RAND_STR_LOWER, 0, 0, g_lower},
                  {RAND_STR_UPPER, 0, 0, g_upper}};
    char alpha[RAND_CLASS_MAX + 1];
    uint32_t n = 0, classes = 0;
    // Maps each character to the classes containing it; a digit that also occurs in extra counts
    // for both. Class bits must fit in 8 bits, or seen could never equal flags.
    uint8_t mask[256];
    memset(mask, 0, sizeof mask);
    for (span &s : spans) {
        if (!(flags & s.bit)) continue;
        classes++;
        s.start = n;
        for (const char *c = s.src; *c && n < RAND_CLASS_MAX; c++) {
            alpha[n++] = *c;
            mask[(unsigned char)*c] |= (uint8_t)s.bit;
        }
        s.n = n - s.start;
        // A class cut off the alphabet could never occur: refuse instead of looping.
        if (!s.n) return -1;
    }
    // Each class needs a place of its own, so three classes require len of at least 4. The
    // placement step below relies on this to stay inside buf.
    if (!n || len - 1 < classes) return -1;
    alpha[n] = 0;

    uint64_t count = len - 1;
    // Redraws the whole text until every class occurs. For 3 characters from digits, lower and
    // upper case, about 17 in 100 draws succeed, so the limit is rarely reached.
    for (int t = 0; t < RAND_CLASS_TRIES; t++) {
        rand_text_fill(buf, count, alpha, n);
        uint32_t seen = 0;
        for (uint64_t k = 0; k < count && seen != flags; k++) seen |= mask[(unsigned char)buf[k]];
        if (seen == flags) return (int)(count > 0x7fffffff ? 0x7fffffff : count);
    }
    // Unlikely draws keep missing a class: place one character of each asked class, fill
    // the rest at random and shuffle, so that the call always ends.
    uint64_t k = 0;
    for (const span &s : spans)
        if (flags & s.bit) buf[k++] = alpha[s.start + rand_xorshift32() % s.n];
    for (; k < count; k++) buf[k] = alpha[rand_xorshift32() % n];
    buf[count] = 0;
    // Swaps each position with a random one at or below it, so the guaranteed characters do not
    // stay at the front in class order.
    for (uint64_t a = count - 1; a > 0; a--) {
        uint64_t b = rand_xorshift64() % (a + 1);
        char c = buf[a];
        buf[a] = buf[b];
        buf[b] = c;
    }
    return (int)(count > 0x7fffffff ? 0x7fffffff : count);
}
