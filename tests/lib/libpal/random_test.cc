// Random generators: seeded sequences, ranges, buffers and random texts.
#include "libpal/basic/random.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/log_hook_capture.h"

namespace {

// Seed 2 behaves like a state of 1 put through the shifts 13 left, 7 right and 17 left: 1 becomes
// 0x2001, then 0x2041, then 0x40822041. A state of 0 stays 0 under such shifts, which is what seed
// 1 runs into.
TEST(Random, XorshiftSeeds) {
    rand_xorshift_seed(1);  // state 0 is a fixed point
    for (int k = 0; k < 4; k++) EXPECT_EQ(rand_xorshift64(), 0u);
    rand_xorshift_seed(2);
    EXPECT_EQ(rand_xorshift64(), 0x40822041u);
    rand_xorshift_seed(2);
    rand_xorshift64();
    uint64_t next = rand_xorshift64();
    rand_xorshift_seed(2);
    rand_xorshift64();
    // The 32-bit draw must be the low half of the second 64-bit word, so both functions step the
    // same state and one draw of either width uses up one step.
    EXPECT_EQ(rand_xorshift32(), (uint32_t)next);
}

// A plain model of the additive generator: the words after seeding and the index walk,
// across more than one wrap of both indexes.
TEST(Random, AdditiveGeneratorSequence) {
    // Seeding runs a 64-bit linear congruential step per word and keeps the high 32 bits, so the
    // model starts s at the same 1 that is passed to rand_srandom below.
    uint32_t w[31];
    uint64_t s = 1;
    for (auto &x : w) {
        s = s * 6364136223846793005ull + 1;
        x = (uint32_t)(s >> 32);
    }
    // At least one word has to be odd. Sums of even words stay even, so the lowest bit of the
    // state would otherwise be 0 for good.
    w[0] |= 1;
    EXPECT_EQ(w[0], 0x5851F42Du);
    EXPECT_EQ(w[1], 0xC0B18CCFu);
    EXPECT_EQ(w[2], 0xCBB5F646u);
    rand_srandom(1);
    // With 31 words, i first wraps after 28 draws and j after 31, so 100 draws take both indexes
    // round three times.
    int i = 3, j = 0;
    for (int k = 0; k < 100; k++) {
        // The full 32-bit sum stays in the table and wraps on overflow. Only the returned value
        // loses its lowest bit, so storing the shifted value would break later draws.
        w[i] += w[j];
        uint32_t want = w[i] >> 1;
        i = (i + 1) % 31;
        j = (j + 1) % 31;
        ASSERT_EQ(rand_random(), want) << k;
    }
    // Reseeding restarts the same sequence.
    rand_srandom(77);
    // The two declarators are evaluated in order, so a is the first draw after seeding and b the
    // second.
    uint32_t a = rand_random(), b = rand_random();
    rand_srandom(77);
    EXPECT_EQ(rand_random(), a);
    EXPECT_EQ(rand_random(), b);
}

TEST(Random, RandHelpersComposeDraws) {
    srand(12345);
    uint32_t r[6];
    // Record the raw draws first; reseeding with the same number before each helper replays them,
    // because the helper before it has already used some up.
    for (auto &x : r) x = (uint32_t)rand();
    srand(12345);
    // The first draw gives the high half and only its low 16 bits survive the shift: 0x12345678
    // and 0xABCD would make 0x5678ABCD.
    EXPECT_EQ(rand_u32(), (r[0] << 16) | (r[1] & 0xffffu));
    srand(12345);
    // Four draws give 16 bits each, the earliest at the top. A helper that called rand() in
    // another order would fail here.
    uint64_t want = ((uint64_t)(r[0] & 0xffff) << 48) | ((uint64_t)(r[1] & 0xffff) << 32) |
                    ((uint64_t)(r[2] & 0xffff) << 16) | (r[3] & 0xffff);
    EXPECT_EQ(rand_u64(), want);
}

TEST(Random, RangeBoundsAndSpread) {
    // The ranges are half-open. They cover a single value, the top end of 32 bits, and with 3 to
    // 70000 a span of 69997 that 16 random bits could not reach.
    struct {
        uint32_t min, max;
    } cases[] = {{5, 6}, {0, 1}, {100000, 100003}, {0xfffffff0u, 0xffffffffu}, {3, 70000}};
    for (const auto &c : cases)
        for (int k = 0; k < 200; k++) {
            uint32_t v = rand_range(c.min, c.max);
            ASSERT_TRUE(v >= c.min && v < c.max) << c.min << " " << c.max << " " << v;
        }
    EXPECT_EQ(rand_range(5, 6), 5u);
    EXPECT_EQ(rand_range(7, 7), 7u);    // empty range: no endless drawing
    // A reversed range is handled like an empty one and gives min.
    EXPECT_EQ(rand_range(10, 3), 10u);
    // Every value of a small range turns up in roughly equal shares.
    srand(99);
    // Each bucket expects 2000 of the 20000 draws with a standard deviation of about 42, so the
    // limits of 1400 and 2600 catch a skewed range without failing on ordinary chance.
    int bucket[10] = {};
    for (int k = 0; k < 20000; k++) bucket[rand_range(0, 10)]++;
    for (int b : bucket) EXPECT_TRUE(b > 1400 && b < 2600) << b;
}

TEST(Random, MemoryRandomFillsWholeAndTail) {
    rand_xorshift_seed(42);
    uint64_t v1 = rand_xorshift64(), v2 = rand_xorshift64();
    // The expected bytes are two generator words in the machine's own byte order. A length of 13
    // takes all 8 bytes of the first and the leading 5 of the second.
    unsigned char want[16];
    memcpy(want, &v1, 8);
    memcpy(want + 8, &v2, 8);
    rand_xorshift_seed(42);
    unsigned char buf[16];
    // The 0xAA filling shows up a write of a whole second word where only 5 bytes were asked for.
    memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(memory_random(buf, 13), 13);
    EXPECT_EQ(memcmp(buf, want, 13), 0);
    for (int k = 13; k < 16; k++) EXPECT_EQ(buf[k], 0xAA);  // nothing past len
    EXPECT_EQ(memory_random(buf, 0), 0);

    memset(buf, 0, sizeof buf);
    EXPECT_EQ(memory_random2(buf, 11), 11);
    // The capture must exist before the null calls, or their assert lines would not be in it.
    LogCapture cap;
    EXPECT_EQ(memory_random(nullptr, 4), -1);
    EXPECT_EQ(memory_random2(nullptr, 4), -1);
    EXPECT_TRUE(cap.has("expr[buf]: assert failed"));
}

// strspn stops at the first character outside the set, so it equals the length only if all
// characters belong. An empty text passes too, hence the separate length checks.
bool all_in(const char *s, const char *set) { return strspn(s, set) == strlen(s); }

TEST(Random, AlnumAndHexTexts) {
    rand_xorshift_seed(7);
    char buf[64];
    // The size counts the terminator: 9 bytes hold 8 digits, and the return value is the text
    // length.
    EXPECT_EQ(rand_str_hex(buf, 9), 8);
    EXPECT_EQ(strlen(buf), 8u);
    EXPECT_TRUE(all_in(buf, "0123456789abcdef")) << buf;
    EXPECT_EQ(rand_str_alnum(buf, sizeof buf), 63);
    EXPECT_EQ(strlen(buf), 63u);
    EXPECT_TRUE(all_in(buf, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")) << buf;
    strcpy(buf, "keep");
    // With room for a terminator at most, the result is 0 and the buffer is not touched, not even
    // to end the text.
    EXPECT_EQ(rand_str_hex(buf, 1), 0);
    EXPECT_EQ(rand_str_alnum(buf, 0), 0);
    EXPECT_STREQ(buf, "keep");
}

TEST(Random, ClassTextsHoldEveryClass) {
    rand_xorshift_seed(1234);
    std::string wide(240, '#');
    // The length includes the terminator, so 5 with "@" leaves four characters for four classes.
    // Drawn evenly from 63 characters, only about one text in 97 holds all of them, so a single
    // try would rarely do.
    struct {
        const char *extra;
        uint32_t flags;
        uint64_t len;
        const char *set;
    } cases[] = {
        {nullptr, RAND_STR_DIGIT, 6, "0123456789"},
        {nullptr, RAND_STR_DIGIT | RAND_STR_LOWER | RAND_STR_UPPER, 4, nullptr},
        {"#!", RAND_STR_DIGIT | RAND_STR_UPPER, 4, "#!0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"@", RAND_STR_DIGIT | RAND_STR_LOWER | RAND_STR_UPPER, 5, nullptr},  // rare draws
        {"xy", 0, 10, "xy"},
        // A long extra text leaves four lower-case letters: nearly every draw misses one.
        {wide.c_str(), RAND_STR_DIGIT | RAND_STR_LOWER, 4, nullptr},
    };
    for (const auto &c : cases)
        for (int k = 0; k < 50; k++) {
            char buf[32];
            ASSERT_EQ(rand_str_class(buf, c.len, c.extra, c.flags), (int)c.len - 1);
            std::string s = buf;
            ASSERT_EQ(s.size(), c.len - 1);
            // A null set skips the alphabet check; those rows are judged only by the classes they
            // must contain.
            if (c.set) {
                EXPECT_TRUE(all_in(buf, c.set)) << s;
            }
            if (c.flags & RAND_STR_DIGIT) {
                EXPECT_NE(s.find_first_of("0123456789"), std::string::npos) << s;
            }
            if (c.flags & RAND_STR_LOWER) {
                EXPECT_NE(s.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << s;
            }
            if (c.flags & RAND_STR_UPPER) {
                EXPECT_NE(s.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << s;
            }
            // A non-null extra text counts as a required class even without a flag, as the "xy"
            // row with flags 0 shows.
            if (c.extra) {
                EXPECT_NE(s.find_first_of(c.extra), std::string::npos) << s;
            }
        }
}

TEST(Random, ClassTextsRefuseImpossibleRequests) {
    char buf[8];
    strcpy(buf, "keep");
    // Fewer characters than classes, no alphabet at all, and an empty extra text.
    EXPECT_EQ(rand_str_class(buf, 3, nullptr, RAND_STR_DIGIT | RAND_STR_LOWER | RAND_STR_UPPER), -1);
    EXPECT_EQ(rand_str_class(buf, 8, nullptr, 0), -1);
    EXPECT_EQ(rand_str_class(buf, 8, "", 0), -1);
    // The extra flag alone does not supply characters, so without a text it is refused as well.
    EXPECT_EQ(rand_str_class(buf, 8, nullptr, RAND_STR_EXTRA), -1);
    // An extra text that fills the whole alphabet leaves no room for the digits.
    std::string big(300, '#');
    EXPECT_EQ(rand_str_class(buf, 8, big.c_str(), RAND_STR_DIGIT), -1);
    // A size of 1 is not an error: there is room for no characters, so it returns 0 instead of -1.
    EXPECT_EQ(rand_str_class(buf, 1, "ab", 0), 0);
    // None of the calls above may write to the buffer, whether they refuse or return 0.
    EXPECT_STREQ(buf, "keep");
}

}  // namespace
