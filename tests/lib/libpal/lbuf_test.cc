// Named allocation pools and the allocator objects over them.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "common/log_hook_capture.h"
#include "libpal/memory/lbuf.h"

namespace {

// Counters reached through the arg pointer of lbuf_opt. Closing a pool still runs fini on its live
// blocks, so the object has to outlive the pool.
struct CallCount {
    int init = 0;
    int fini = 0;
};

void count_init(void *, void *arg) { ((CallCount *)arg)->init++; }
void count_fini(void *, void *arg) { ((CallCount *)arg)->fini++; }

// Zeroing the options first leaves the callbacks null and item_size 0, so a pool from here runs no
// hooks and has no slab size. The name may be null. The caller closes the pool with lbuf_exit.
lbuf *named_pool(const char *name) {
    lbuf_opt o;
    memset(&o, 0, sizeof o);
    o.name = name;
    return lbuf_init(&o);
}

}  // namespace

TEST(Lbuf, BlocksAreAlignedTrackedAndZeroed) {
    lbuf *B = named_pool("applib");
    ASSERT_NE(B, nullptr);
    EXPECT_STREQ(B->name, "applib");
    void *blocks[5];
    for (int i = 0; i < 5; i++) {
        // The sizes are 1, 8, 15, 22 and 29, so the alignment check does not depend on round
        // request sizes.
        blocks[i] = lbuf_malloc(B, (uint64_t)i * 7 + 1);
        ASSERT_NE(blocks[i], nullptr);
        EXPECT_EQ((uintptr_t)blocks[i] % alignof(max_align_t), 0u);
    }
    uint8_t *z = (uint8_t *)lbuf_malloc0(B, 100);
    for (int i = 0; i < 100; i++) ASSERT_EQ(z[i], 0);
    // Five blocks from the loop plus the zeroed one.
    EXPECT_EQ(B->count, 6u);
    EXPECT_EQ(lbuf_check(B, blocks[2]), 1);
    // Only the exact start of a block counts as known to the pool; a pointer one byte inside it
    // does not.
    EXPECT_EQ(lbuf_check(B, (uint8_t *)blocks[2] + 1), 0);
    lbuf_free(B, blocks[2]);
    // Freeing null is accepted and does not change the count, which drops from 6 to 5 through the
    // one real free.
    lbuf_free(B, nullptr);
    // Nothing may be allocated between the free and this check, because a reused address could be
    // reported as live again.
    EXPECT_EQ(lbuf_check(B, blocks[2]), 0);
    EXPECT_EQ(B->count, 5u);
    lbuf_exit(B);  // the five live blocks go with the pool (ASan checks for leaks)
}

TEST(Lbuf, Realloc) {
    lbuf *B = named_pool(nullptr);
    EXPECT_EQ(B->name, nullptr);
    // A null block makes realloc act as a plain allocation.
    char *p = (char *)lbuf_realloc(B, nullptr, 8);
    ASSERT_NE(p, nullptr);
    // The 8 bytes include the terminator, so the text can still be compared as a string after the
    // move.
    memcpy(p, "abcdefg", 8);
    // Growing copies the recorded size and frees the old block.
    char *q = (char *)lbuf_realloc(B, p, 4000);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q, "abcdefg");
    EXPECT_EQ(lbuf_check(B, q), 1);
    EXPECT_EQ(B->count, 1u);
    // Shrinking keeps the block; size 0 frees it.
    EXPECT_EQ(lbuf_realloc(B, q, 10), q);
    // The recorded size stays 4000 after the request for 10, so lbuf_size tells the room in the
    // block and not the last size asked for.
    EXPECT_EQ(lbuf_size(q), 4000u);
    EXPECT_EQ(lbuf_realloc(B, q, 0), nullptr);
    EXPECT_EQ(lbuf_check(B, q), 0);
    EXPECT_EQ(B->count, 0u);
    lbuf_exit(B);
}

TEST(Lbuf, Texts) {
    lbuf *B = named_pool("t");
    EXPECT_STREQ(lbuf_strdup(B, "hello"), "hello");
    EXPECT_EQ(lbuf_strdup(B, nullptr), nullptr);
    // The copy is cut to 3 characters and terminated. A limit of 30 on a two-letter text stops at
    // the text's own end.
    EXPECT_STREQ(lbuf_strndup(B, "hello", 3), "hel");
    EXPECT_STREQ(lbuf_strndup(B, "hi", 30), "hi");
    char *s = lbuf_asprintf(B, "%s-%d", "x", 42);
    EXPECT_STREQ(s, "x-42");
    EXPECT_EQ(lbuf_check(B, s), 1);
    // A long argument shows that the formatted text is sized to its result: 10000 characters plus
    // the exclamation mark.
    std::string big(10000, 'q');
    s = lbuf_asprintf(B, "%s!", big.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(strlen(s), 10001u);
    // Three string copies and two formatted texts; the strdup of null added no block.
    EXPECT_EQ(B->count, 5u);
    lbuf_exit(B);
}

TEST(Lbuf, CallbacksRunOnEveryBlockIncludingAtExit) {
    CallCount cc;
    lbuf_opt o;
    memset(&o, 0, sizeof o);
    o.init = count_init;
    o.fini = count_fini;
    o.arg = &cc;
    // The slab calls take their size from here, while lbuf_malloc keeps using its own argument.
    o.item_size = 24;
    lbuf *B = lbuf_init(&o);
    void *a = lbuf_slab_malloc(B);
    lbuf_slab_malloc0(B);
    lbuf_malloc(B, 3);
    EXPECT_EQ(lbuf_size(a), 24u);
    // The slab, zeroed slab and plain allocations each ran init once.
    EXPECT_EQ(cc.init, 3);
    lbuf_free(B, a);
    EXPECT_EQ(cc.fini, 1);
    lbuf_exit(B);
    // One fini came from the explicit free and two from the blocks still live at exit.
    EXPECT_EQ(cc.fini, 3);
}

TEST(Lbuf, SlabWithoutItemSizeIsRefused) {
    lbuf *B = named_pool("x");
    // The capture has to exist before the calls, since it collects the assertion text they log.
    // The failed assertion returns null here and the process goes on.
    LogCapture cap;
    EXPECT_EQ(lbuf_slab_malloc(B), nullptr);
    EXPECT_EQ(lbuf_slab_malloc0(B), nullptr);
    EXPECT_TRUE(cap.has("expr[B->item_size != 0]: assert failed\n"));
    EXPECT_EQ(B->count, 0u);
    lbuf_exit(B);
}

TEST(Lbuf, IteratorOldestFirstAndFreeUnderLock) {
    lbuf *B = named_pool("it");
    std::vector<int *> v;
    for (int i = 0; i < 6; i++) {
        int *p = (int *)lbuf_malloc(B, sizeof(int));
        *p = i;
        v.push_back(p);
    }
    // Removing a block from the middle checks that the walk passes over the gap and keeps its
    // order.
    lbuf_free(B, v[3]);
    lbuf_iter it;
    lbuf_iter_init(B, &it);
    std::vector<int> seen;
    // The lock is held for the whole walk, and lbuf_free is called inside it, so freeing must work
    // while this thread already holds the lock.
    lbuf_lock(B);
    EXPECT_EQ(B->locked, 1);
    for (void *p; (p = lbuf_iter_next(&it)) != nullptr;) {
        seen.push_back(*(int *)p);
        if (*(int *)p % 2 == 0) lbuf_free(B, p);  // freeing the current block is allowed
    }
    lbuf_unlock(B);
    EXPECT_EQ(B->locked, 0);
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 4, 5}));
    // The walk freed 0, 2 and 4, and 3 was gone before it, which leaves 1 and 5.
    EXPECT_EQ(B->count, 2u);
    EXPECT_EQ(lbuf_check(B, v[1]), 1);
    EXPECT_EQ(lbuf_check(B, v[5]), 1);
    lbuf_clear(B);
    EXPECT_EQ(B->count, 0u);
    lbuf_iter_init(B, &it);
    EXPECT_EQ(lbuf_iter_next(&it), nullptr);
    lbuf_exit(B);
}

TEST(LbufDeathTest, NullIteratorStops) {
    // The threadsafe style runs the test binary again for the child instead of continuing from a
    // plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    lbuf *B = named_pool("d");
    // The empty pattern matches any output, so only the death itself is checked.
    EXPECT_DEATH(lbuf_iter_init(B, nullptr), "");
    lbuf_exit(B);
}

TEST(Lbuf, ThreadsAllocateAndFreeFromOnePool) {
    lbuf *B = named_pool("mt");
    const int kThreads = 8, kRounds = 2000;
    std::vector<std::thread> th;
    for (int t = 0; t < kThreads; t++) {
        th.emplace_back([B, t] {
            // Each thread keeps a ring of 16 blocks: what round i stores is checked and freed in
            // round i + 16.
            void *keep[16] = {};
            for (int i = 0; i < kRounds; i++) {
                int slot = i % 16;
                if (keep[slot]) {
                    // The value names its thread and round. Thread 2 in round 20 looks at slot 4
                    // and expects 200004, so a block shared with another thread would show.
                    ASSERT_EQ(*(int *)keep[slot], t * 100000 + i - 16);
                    lbuf_free(B, keep[slot]);
                }
                // Sizes cycle through 64, 96, 128, 160 and 192. Five does not divide 16, so a slot
                // gets a different size each time round.
                int *p = (int *)lbuf_malloc(B, 64 + (uint64_t)(i % 5) * 32);
                ASSERT_NE(p, nullptr);
                *p = t * 100000 + i;
                keep[slot] = p;
            }
            // Half of the last blocks are left for the pool to free.
            for (int s = 0; s < 8; s++) lbuf_free(B, keep[s]);
        });
    }
    // The count and the iterator are read without the lock below, so all threads must have ended
    // first.
    for (auto &x : th) x.join();
    EXPECT_EQ(B->count, (uint64_t)kThreads * 8);
    int n = 0;
    lbuf_iter it;
    lbuf_iter_init(B, &it);
    while (lbuf_iter_next(&it)) n++;
    EXPECT_EQ(n, kThreads * 8);
    lbuf_exit(B);
}

TEST(MemAllocMgr, SlabAndPoolManagers) {
    mem_alloc_mgr *s = mem_slab_mgr_init(MEM_ALLOC_LBUF, nullptr, 40);
    ASSERT_NE(s, nullptr);
    void *a = mem_mgr_slab_alloc(s);
    void *b = mem_mgr_slab_alloc(s);
    ASSERT_NE(a, nullptr);
    // The size given to the manager becomes the size of each slab block.
    EXPECT_EQ(lbuf_size(b), 40u);
    mem_mgr_free(s, a);
    EXPECT_EQ(s->B->count, 1u);
    mem_slab_mgr_exit(s);  // b goes with the pool

    mem_alloc_mgr *p = mem_pool_mgr_init(MEM_ALLOC_LBUF, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->B->item_size, 0u);
    EXPECT_NE(mem_mgr_pool_alloc(p, 1000), nullptr);
    EXPECT_STREQ(mem_pool_mgr_strdup(p, "node"), "node");
    EXPECT_EQ(p->B->count, 2u);
    // Clearing frees the blocks but keeps the pool, which is still read on the next line; only the
    // exit call ends it.
    mem_mgr_clear(p);
    EXPECT_EQ(p->B->count, 0u);
    mem_pool_mgr_exit(p);
}

TEST(MemAllocMgrDeathTest, OtherTypeStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An unsupported allocator type ends the process instead of returning null.
    EXPECT_DEATH(mem_pool_mgr_init(1, nullptr), "");
}
