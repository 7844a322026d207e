// AVL tree: balance, replacement, copies, deletion and iteration.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "libpal/basic/avl.h"
#include "libpal/libpal.h"

// Exercises the AVL tree with small integers cast to pointers, with strings, and against std::set
// as a reference model. The integers stand for keys and values that the tests compare but never
// dereference. avl_check confirms the structure after changes, while keys_of walks the tree with
// an iterator so that its order can be compared with a sorted vector.
static void *K(uintptr_t v) { return (void *)v; }

static std::vector<uintptr_t> keys_of(avl *t, uint32_t dir) {
    std::vector<uintptr_t> out;
    avl_iter it;
    // The iterator ends with a null node, so an empty tree gives an empty vector; dir 0 walks
    // upwards and 1 downwards.
    for (avl_iter_init(&it, t, dir); it.node; avl_iter_next(&it)) out.push_back((uintptr_t)it.key);
    return out;
}

TEST(Avl, SequentialInsertStaysBalanced) {
    avl *t = avl_new(nullptr);
    ASSERT_NE(t, nullptr);
    for (uintptr_t i = 1; i <= 1000; i++) ASSERT_EQ(avl_insert(t, K(i), K(i * 10)), 1);
    EXPECT_EQ(avl_count(t), 1000u);
    EXPECT_EQ(avl_check(t), 1);
    // A tree without rebalancing would keep key 1 at the root when fed ascending keys; a root near
    // the middle shows that rotations took place.
    uintptr_t root = (uintptr_t)t->root->key;
    EXPECT_GT(root, 400u);
    EXPECT_LT(root, 600u);
    EXPECT_EQ(avl_get(t, K(777)), K(7770));
    EXPECT_EQ(avl_get(t, K(1001)), nullptr);
    avl_free(t);
}

TEST(Avl, ExistingKeyIsReplaced) {
    avl *t = avl_new(nullptr);
    EXPECT_EQ(avl_insert(t, K(5), K(50)), 1);
    EXPECT_EQ(avl_insert(t, K(5), K(51)), 0);
    EXPECT_EQ(avl_count(t), 1u);
    EXPECT_EQ(avl_get(t, K(5)), K(51));
    avl_free(t);
}

TEST(Avl, StringCopiesAreTheTreesOwn) {
    avl_opt opt = {};
    opt.flags = AVL_F_KEY_STR | AVL_F_VAL_STR;
    avl *t = avl_new(&opt);
    char key[8] = "k1", val[8] = "v1";
    EXPECT_EQ(avl_insert(t, key, val), 1);
    // Both buffers change after the insert, so a tree that had kept the caller's pointers would
    // now find "k9" and return "xx".
    strcpy(val, "xx");
    strcpy(key, "k9");
    EXPECT_STREQ((const char *)avl_get(t, "k1"), "v1");
    EXPECT_EQ(avl_get(t, "k9"), nullptr);
    // Re-storing the stored value itself must survive the release of the old copy.
    EXPECT_EQ(avl_insert(t, "k1", avl_get(t, "k1")), 0);
    EXPECT_STREQ((const char *)avl_get(t, "k1"), "v1");
    EXPECT_EQ(avl_delete(t, "k1"), 1);
    EXPECT_EQ(avl_count(t), 0u);
    avl_free(t);
}

static int g_freed;
static void count_free(void *) { g_freed++; }

TEST(Avl, ValueReleaseFlags) {
    // 0x200: pl_free of replaced and deleted values (ASan reports a leak or double free).
    avl_opt opt = {};
    opt.flags = AVL_F_VAL_PL_FREE;
    avl *t = avl_new(&opt);
    avl_insert(t, K(1), pl_strdup("a"));
    avl_insert(t, K(1), pl_strdup("b"));
    char *same = (char *)avl_get(t, K(1));
    avl_insert(t, K(1), same);  // the same value again is not released
    EXPECT_STREQ((const char *)avl_get(t, K(1)), "b");
    avl_delete(t, K(1));
    avl_free(t);

    g_freed = 0;
    opt.flags = AVL_F_VAL_FREE_PROC;
    opt.free_value = count_free;
    t = avl_new(&opt);
    avl_insert(t, K(1), K(11));
    avl_insert(t, K(1), K(12));
    avl_insert(t, K(2), K(21));
    avl_delete(t, K(2));
    // One release is for 11, replaced by 12, and one for 21, deleted with key 2. Value 12 is still
    // stored.
    EXPECT_EQ(g_freed, 2);
    avl_free(t);  // values that are not copies stay with the caller
    EXPECT_EQ(g_freed, 2);
}

TEST(Avl, DeleteKeepsBalanceAndNodes) {
    avl *t = avl_new(nullptr);
    for (uintptr_t i = 1; i <= 15; i++) avl_insert(t, K(i), K(i * 100));
    // Node addresses are recorded before the deletion. Deleting by copying a neighbour's key into
    // the removed node would leave some key at another address and fail the comparison below, so
    // pointers to surviving nodes stay valid.
    std::vector<avl_node *> nodes;
    for (uintptr_t i = 1; i <= 15; i++) nodes.push_back(avl_find(t, K(i)));
    // The root of a full tree of 15 keys has two children.
    uintptr_t root = (uintptr_t)t->root->key;
    ASSERT_TRUE(t->root->left && t->root->right);
    EXPECT_EQ(avl_delete(t, K(root)), 1);
    EXPECT_EQ(avl_check(t), 1);
    EXPECT_EQ(avl_count(t), 14u);
    for (uintptr_t i = 1; i <= 15; i++) {
        if (i == root) continue;
        EXPECT_EQ(avl_find(t, K(i)), nodes[i - 1]) << i;
        EXPECT_EQ(avl_get(t, K(i)), K(i * 100));
    }
    EXPECT_EQ(avl_delete(t, K(root)), 0);
    EXPECT_EQ(avl_delete(t, K(999)), 0);
    avl_free(t);
}

TEST(Avl, RandomInsertDeleteAgainstSet) {
    std::mt19937 rng(12345);
    avl *t = avl_new(nullptr);
    std::set<uintptr_t> ref;
    for (int step = 0; step < 20000; step++) {
        // With only 500 possible keys in 20000 steps, many inserts hit an existing key and many
        // deletes miss. Two of three steps insert on average, and the fixed seed makes a failing
        // step repeatable.
        uintptr_t k = 1 + rng() % 500;
        if (rng() % 3) {
            // The set's answer predicts the return value: 1 for a new key, 0 for a replacement.
            // For deletes, erase gives the same 1 or 0.
            EXPECT_EQ(avl_insert(t, K(k), K(k)), ref.insert(k).second ? 1 : 0);
        } else {
            EXPECT_EQ(avl_delete(t, K(k)), (int)ref.erase(k));
        }
        if (step % 997 == 0) {
            ASSERT_EQ(avl_check(t), 1) << step;
        }
    }
    EXPECT_EQ(avl_check(t), 1);
    std::vector<uintptr_t> want(ref.begin(), ref.end());
    EXPECT_EQ(keys_of(t, 0), want);
    std::reverse(want.begin(), want.end());
    EXPECT_EQ(keys_of(t, 1), want);
    avl_free(t);
}

TEST(Avl, IterationOrder) {
    avl *t = avl_new(nullptr);
    avl_iter it;
    avl_iter_init(&it, t, 0);
    EXPECT_EQ(it.node, nullptr);
    EXPECT_EQ(it.key, nullptr);
    for (uintptr_t k : {3, 1, 2}) avl_insert(t, K(k), K(k));
    EXPECT_EQ(keys_of(t, 0), (std::vector<uintptr_t>{1, 2, 3}));
    EXPECT_EQ(keys_of(t, 1), (std::vector<uintptr_t>{3, 2, 1}));
    avl_free(t);
}

TEST(Avl, StringKeysCompareAsText) {
    avl_opt opt = {};
    opt.flags = AVL_F_KEY_STR;
    avl *t = avl_new(&opt);
    for (const char *k : {"pear", "apple", "fig"}) avl_insert(t, k, K(1));
    avl_iter it;
    std::vector<std::string> got;
    for (avl_iter_init(&it, t, 0); it.node; avl_iter_next(&it)) got.push_back((const char *)it.key);
    // The insertion order was pear, apple, fig, so this result needs comparison of the characters;
    // comparing pointers would follow the addresses of the literals.
    EXPECT_EQ(got, (std::vector<std::string>{"apple", "fig", "pear"}));
    EXPECT_EQ(avl_check(t), 1);
    avl_free(t);
}
