// Pointer array and slot table.
#include <gtest/gtest.h>
#include <stdint.h>

#include <thread>
#include <vector>

#include "libpal/basic/ptr_array.h"
#include "libpal/basic/slot_array.h"

namespace {

// Gives every test a fresh unlocked array with no flags set. The elements are addresses inside v,
// so the tests can tell entries apart by pointer alone.
struct PtrArrayTest : ::testing::Test {
    ptr_array pa{};
    int v[8] = {};
    void SetUp() override { ASSERT_EQ(ptr_array_init(&pa), 0); }
    void TearDown() override { ptr_array_exit(&pa); }
    // An ASSERT here leaves only this helper, so a failed add ends the loop but not the calling
    // test. n may be at most 8, the size of v.
    void add_all(int n) {
        for (int i = 0; i < n; i++) ASSERT_EQ(ptr_array_add(&pa, &v[i]), 0);
    }
};

}  // namespace

TEST_F(PtrArrayTest, AddGetDelKeepsOrderAndNullTail) {
    EXPECT_EQ(pa.capacity, 16u);
    // The first add must report index 0, so starting from 99 shows that the index was really
    // written.
    uint64_t idx = 99;
    EXPECT_EQ(ptr_array_add2(&pa, &v[0], &idx), 0);
    EXPECT_EQ(idx, 0u);
    for (int i = 1; i < 5; i++) ptr_array_add(&pa, &v[i]);
    EXPECT_EQ(pa.count, 5u);
    EXPECT_EQ(ptr_array_get(&pa, 4), &v[4]);
    EXPECT_EQ(ptr_array_get(&pa, 5), nullptr);
    EXPECT_EQ(ptr_array_find(&pa, &v[3]), 3);

    void *out = nullptr;
    // Removal closes the gap: v0 v1 v2 v3 v4 becomes v0 v2 v3 v4 with count 4. Index 4 is then out
    // of range, and v3 is found at index 2.
    EXPECT_EQ(ptr_array_del_at2(&pa, 1, &out), 0);
    EXPECT_EQ(out, &v[1]);
    EXPECT_EQ(ptr_array_del_at(&pa, 4), -1);
    EXPECT_EQ(ptr_array_del(&pa, &v[3]), 2);
    EXPECT_EQ(ptr_array_del(&pa, &v[3]), -1);
    EXPECT_EQ(pa.count, 3u);
    EXPECT_EQ(pa.data[0], &v[0]);
    EXPECT_EQ(pa.data[1], &v[2]);
    EXPECT_EQ(pa.data[2], &v[4]);
    // The entry just past the last one stays null after removals, so a reader may walk data until
    // it meets null.
    EXPECT_EQ(pa.data[3], nullptr);

    EXPECT_EQ(ptr_array_set(&pa, 1, &v[7]), 0);
    // Set only replaces existing entries; index 3 equals count here, so it is refused rather than
    // appended.
    EXPECT_EQ(ptr_array_set(&pa, 3, &v[7]), -1);
    EXPECT_EQ(ptr_array_del_first(&pa, 2), 0);
    EXPECT_EQ(pa.count, 1u);
    EXPECT_EQ(pa.data[0], &v[4]);
    EXPECT_EQ(pa.data[1], nullptr);
    // One entry is left, so this brings the count to four, and the negative argument below removes
    // them all.
    add_all(3);
    EXPECT_EQ(ptr_array_del_first(&pa, -1), 0);
    EXPECT_EQ(pa.count, 0u);
}

TEST_F(PtrArrayTest, GrowthReserveClearAndReset) {
    // Forty adds outgrow the initial capacity of 16. The same eight addresses go in five times,
    // which works because the unique flag is off.
    for (int round = 0; round < 5; round++)
        for (int i = 0; i < 8; i++) ASSERT_EQ(ptr_array_add(&pa, &v[i]), 0);
    EXPECT_EQ(pa.count, 40u);
    EXPECT_GE(pa.capacity, 40u);
    EXPECT_EQ(pa.data[40], nullptr);
    EXPECT_EQ(ptr_array_get(&pa, 39), &v[7]);

    EXPECT_EQ(ptr_array_reserve(&pa, 10), -1);  // already large enough
    EXPECT_EQ(ptr_array_reserve(&pa, 100), 0);
    // Reserve takes the size as given and does not round it up: 100 stays 100.
    EXPECT_EQ(pa.capacity, 100u);
    EXPECT_EQ(ptr_array_get(&pa, 39), &v[7]);
    EXPECT_EQ(ptr_array_clear(&pa), 0);
    EXPECT_EQ(pa.count, 0u);
    EXPECT_EQ(pa.data[0], nullptr);

    pa.flags = PTR_ARRAY_F_UNIQUE;
    // Reset brings the capacity back from 100 to the initial 16, but leaves the flags as the user
    // set them.
    EXPECT_EQ(ptr_array_reset(&pa), 0);
    EXPECT_EQ(pa.capacity, 16u);
    EXPECT_EQ(pa.flags, (uint32_t)PTR_ARRAY_F_UNIQUE);
}

TEST_F(PtrArrayTest, UniqueFlagRefusesDuplicates) {
    pa.flags = PTR_ARRAY_F_UNIQUE;
    uint64_t idx = 77;
    EXPECT_EQ(ptr_array_add2(&pa, &v[0], &idx), 0);
    EXPECT_EQ(idx, 0u);
    // Put back to 77 so that a write by the refused add would show. The refusal itself still
    // returns 0, so callers can't detect a duplicate from the return code.
    idx = 77;
    EXPECT_EQ(ptr_array_add2(&pa, &v[0], &idx), 0);
    EXPECT_EQ(idx, 77u);  // not set when nothing was added
    EXPECT_EQ(pa.count, 1u);
    // The flag is consulted on each add, so clearing it lets the duplicate in at once.
    pa.flags = 0;
    EXPECT_EQ(ptr_array_add(&pa, &v[0]), 0);
    EXPECT_EQ(pa.count, 2u);
}

TEST(PtrArrayLocked, ThreadsAddAndRemoveConcurrently) {
    ptr_array pa{};
    // Must be set before init, which creates the mutex for a locked array.
    pa.locked = 1;
    ASSERT_EQ(ptr_array_init(&pa), 0);
    ASSERT_NE(pa.mtx, nullptr);

    const int kThreads = 8, kPer = 800;
    // Sized before the threads start, so no cell moves while its address is stored. Each address
    // belongs to one thread, so deleting by pointer can't remove another thread's entry.
    std::vector<std::vector<int>> cells(kThreads, std::vector<int>(kPer));
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++) {
        ts.emplace_back([&, t] {
            auto &mine = cells[t];
            for (int i = 0; i < kPer; i++) ASSERT_EQ(ptr_array_add(&pa, &mine[i]), 0);
            // Remove every odd one of our own again, looking each up first.
            for (int i = 1; i < kPer; i += 2) {
                // The index found may be out of date by the next call, because removals by other
                // threads shift entries. The delete therefore goes by pointer, and only the sign
                // is checked.
                ASSERT_GE(ptr_array_find(&pa, &mine[i]), 0);
                ASSERT_GE(ptr_array_del(&pa, &mine[i]), 0);
            }
            (void)ptr_array_get(&pa, 0);
        });
    }
    for (auto &th : ts) th.join();

    // Each thread leaves its 400 even cells, so 8 * 800 / 2 = 3200 remain.
    EXPECT_EQ(pa.count, (uint64_t)kThreads * kPer / 2);
    EXPECT_EQ(pa.data[pa.count], nullptr);
    for (int t = 0; t < kThreads; t++)
        for (int i = 0; i < kPer; i++)
            ASSERT_EQ(ptr_array_find(&pa, &cells[t][i]) >= 0, i % 2 == 0);
    EXPECT_EQ(ptr_array_exit(&pa), 0);
    EXPECT_EQ(pa.mtx, nullptr);
    EXPECT_EQ(pa.count, 0u);
}

TEST(SlotArray, FreedSlotIsReusedAndCountIsHighWater) {
    slot_array sa{};
    ASSERT_EQ(slot_array_init(&sa), 0);
    int a, b, c, d;
    uint64_t ia, ib, ic, id;
    ASSERT_EQ(slot_array_add2(&sa, &a, &ia), 0);
    ASSERT_EQ(slot_array_add2(&sa, &b, &ib), 0);
    ASSERT_EQ(slot_array_add2(&sa, &c, &ic), 0);
    EXPECT_EQ(ia, 0u);
    EXPECT_EQ(ib, 1u);
    EXPECT_EQ(ic, 2u);
    // Removal empties the slot without moving its neighbours, so c keeps index 2 and the next add
    // gets index 1 while the count stays 3.
    EXPECT_EQ(slot_array_del(&sa, &b), 0);
    EXPECT_EQ(slot_array_del(&sa, &b), -1);
    EXPECT_EQ(slot_array_get(&sa, 1), nullptr);
    ASSERT_EQ(slot_array_add2(&sa, &d, &id), 0);
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(sa.count, 3u);

    void *out = nullptr;
    EXPECT_EQ(slot_array_del_at2(&sa, 2, &out), 0);
    EXPECT_EQ(out, &c);
    EXPECT_EQ(sa.count, 3u);  // does not go down
    EXPECT_EQ(slot_array_del_at(&sa, 3), -1);
    EXPECT_EQ(slot_array_find(&sa, &d), 1);
    EXPECT_EQ(slot_array_find(&sa, &c), -1);
    // Slot 2 is free but below count, so set may fill it; slot 3 lies at count and is refused.
    EXPECT_EQ(slot_array_set(&sa, 2, &c), 0);
    EXPECT_EQ(slot_array_set(&sa, 3, &c), -1);
    EXPECT_EQ(slot_array_get(&sa, 2), &c);

    // Freeing a low slot after the table filled in order: the lowest free slot wins.
    EXPECT_EQ(slot_array_set(&sa, 0, nullptr), 0);
    ASSERT_EQ(slot_array_add2(&sa, &a, &ia), 0);
    EXPECT_EQ(ia, 0u);
    EXPECT_EQ(slot_array_add(&sa, nullptr), -1);  // a null slot is a free one
    slot_array_exit(&sa);
}

TEST(SlotArray, GrowthClearsNewSlots) {
    slot_array sa{};
    ASSERT_EQ(slot_array_init(&sa), 0);
    std::vector<int> cells(17);
    uint64_t idx = 0;
    // The seventeenth add ends with capacity 32, so slots 17 to 31 exist unfilled. They must be
    // null, because a null slot is what an add takes as free.
    for (int i = 0; i < 17; i++) ASSERT_EQ(slot_array_add2(&sa, &cells[i], &idx), 0);
    EXPECT_EQ(idx, 16u);
    EXPECT_EQ(sa.capacity, 32u);
    EXPECT_EQ(sa.count, 17u);
    EXPECT_EQ(slot_array_get(&sa, 16), &cells[16]);
    for (uint64_t i = 17; i < 32; i++) EXPECT_EQ(sa.data[i], nullptr);
    EXPECT_EQ(slot_array_get(&sa, 20), nullptr);

    // Asking for the present capacity is refused; only a larger size is accepted.
    EXPECT_EQ(slot_array_reserve(&sa, 32), -1);
    EXPECT_EQ(slot_array_reserve(&sa, 50), 0);
    EXPECT_EQ(sa.capacity, 50u);
    for (uint64_t i = 17; i < 50; i++) EXPECT_EQ(sa.data[i], nullptr);
    slot_array_exit(&sa);
}

TEST(SlotArray, LockedTableFromThreads) {
    slot_array sa{};
    sa.locked = 1;
    ASSERT_EQ(slot_array_init(&sa), 0);
    const int kThreads = 6, kPer = 500;
    std::vector<std::vector<int>> cells(kThreads, std::vector<int>(kPer));
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++) {
        ts.emplace_back([&, t] {
            for (int i = 0; i < kPer; i++) {
                uint64_t idx;
                ASSERT_EQ(slot_array_add2(&sa, &cells[t][i], &idx), 0);
                // Entries do not shift here, so the index stays valid while other threads add and
                // remove.
                ASSERT_EQ(slot_array_get(&sa, idx), &cells[t][i]);
                if (i % 3 == 0) {
                    ASSERT_EQ(slot_array_del_at(&sa, idx), 0);
                }
            }
        });
    }
    for (auto &th : ts) th.join();
    uint64_t used = 0;
    for (uint64_t i = 0; i < sa.count; i++) used += sa.data[i] != nullptr;
    // Each thread frees i = 0, 3, ... 498, which is (500 + 2) / 3 = 167 entries, and keeps 333;
    // six threads keep 1998. Free slots are counted in sa.count, hence the scan for non-null ones.
    EXPECT_EQ(used, (uint64_t)kThreads * (kPer - (kPer + 2) / 3));
    slot_array_exit(&sa);
}
