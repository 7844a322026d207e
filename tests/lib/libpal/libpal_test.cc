// Allocation layer of the platform library.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "libpal/libpal.h"

TEST(PlAlloc, StrdupAndStrndup) {
    EXPECT_EQ(pl_strdup(nullptr), nullptr);
    // The result is a new terminated block that the caller releases with pl_free.
    char *s = pl_strndup("abcdef", 3);
    EXPECT_STREQ(s, "abc");
    pl_free(s);
    s = pl_strndup("abcdef", 100);
    EXPECT_STREQ(s, "abcdef");
    pl_free(s);
}

TEST(PlAlloc, AlignedBlocks) {
    void *p = pl_malloc_align(100, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 64, 0u);
    memset(p, 0xab, 100);
    // Aligned blocks go back through pl_free_align, which also accepts null.
    pl_free_align(p);
    pl_free_align(nullptr);
    uint8_t *z = (uint8_t *)pl_zalloc_align(33, 8);
    for (int i = 0; i < 33; i++) EXPECT_EQ(z[i], 0);
    pl_free_align(z);
}

TEST(PlAlloc, Asprintf) {
    char *out = nullptr;
    // The result is the length without the terminator, and the text arrives in a block the caller
    // frees.
    EXPECT_EQ(os_asprintf(&out, "%d", 123), 3);
    EXPECT_STREQ(out, "123");
    pl_free(out);
}

TEST(PlAlloc, CallocOverflowGivesNull) {
    // The product is larger than 64 bits can hold, so the request must fail rather than wrap to
    // another size.
    EXPECT_EQ(pl_calloc(UINT64_MAX / 2, 4), nullptr);
    uint8_t *p = (uint8_t *)pl_calloc(4, 8);
    for (int i = 0; i < 32; i++) EXPECT_EQ(p[i], 0);
    pl_free(p);
}

// pl_exit shuts the default logger down for good, so the cycle runs in a child.
static int pl_init_cycle(void) {
    // Each return value names the step that failed and becomes the child's exit status.
    if (pl_exit() != 0 || pl_is_init()) return 1;  // without init: nothing
    if (pl_init() != 0 || pl_is_init() != 1) return 2;
    // A second init succeeds without counting: the single exit below undoes both.
    if (pl_init() != 0 || pl_is_init() != 1) return 3;
    if (pl_exit() != 0 || pl_is_init() != 0) return 4;
    return 0;
}

TEST(PlInit, OnceOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit(pl_init_cycle()), testing::ExitedWithCode(0), "");
}
