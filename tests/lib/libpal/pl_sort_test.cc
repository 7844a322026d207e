// Sorting, searching and the value-type comparators.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/log_hook_capture.h"
#include "libpal/basic/pl_sort.h"

namespace {

int cmp_int(const void *a, const void *b) {
    int x = *(const int *)a, y = *(const int *)b;
    return x < y ? -1 : x > y;
}

int cmp3_int(const void *a, const void *b, void *) { return cmp_int(a, b); }

struct Rec {
    int key;
    int seq;
};

int cmp3_rec(const void *a, const void *b, void *) {
    return cmp_int(&((const Rec *)a)->key, &((const Rec *)b)->key);
}

}  // namespace

TEST(PlSort, QuicksortsMatchReferenceOnAwkwardInputs) {
    std::mt19937 rng(7);
    std::vector<std::vector<int>> inputs;
    for (int n : {0, 1, 2, 9, 10, 11, 100, 5000}) {
        std::vector<int> r(n), few(n), asc(n), desc(n), organ(n);
        for (int i = 0; i < n; i++) {
            r[i] = (int)(rng() % 1000000) - 500000;
            few[i] = (int)(rng() % 3);
            asc[i] = i;
            desc[i] = n - i;
            organ[i] = i < n / 2 ? i : n - i;
        }
        for (auto *v : {&r, &few, &asc, &desc, &organ}) inputs.push_back(*v);
    }
    for (int type : {1, 2, 3}) {
        for (const auto &in : inputs) {
            std::vector<int> got = in, want = in;
            std::sort(want.begin(), want.end());
            EXPECT_EQ(pl_qsort_r(type, got.data(), got.size(), sizeof(int), cmp3_int, nullptr), 0);
            ASSERT_EQ(got, want) << "type " << type << " n " << in.size();
        }
    }
    std::vector<int> keep = {3, 1, 2};
    EXPECT_EQ(pl_qsort_r(0, keep.data(), keep.size(), sizeof(int), cmp3_int, nullptr), 0);
    EXPECT_EQ(keep, (std::vector<int>{3, 1, 2}));
}

TEST(PlSort, DeepRecursionStaysBounded) {
    // Many equal keys with a few distinct ones, in a large array: the
    // recursion goes into the shorter side, so this finishes without a deep stack.
    std::vector<int> v(200000);
    for (size_t i = 0; i < v.size(); i++) v[i] = (int)(i % 2 ? i : 0);
    pl_qsort(v.data(), v.size(), sizeof(int), cmp_int);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

TEST(PlSort, StableTypeKeepsInputOrderOfEquals) {
    std::mt19937 rng(3);
    std::vector<Rec> v(3000);
    for (size_t i = 0; i < v.size(); i++) v[i] = {(int)(rng() % 10), (int)i};
    ASSERT_EQ(pl_qsort_r(3, v.data(), v.size(), sizeof(Rec), cmp3_rec, nullptr), 0);
    for (size_t i = 1; i < v.size(); i++) {
        ASSERT_LE(v[i - 1].key, v[i].key);
        if (v[i - 1].key == v[i].key) {
            ASSERT_LT(v[i - 1].seq, v[i].seq);
        }
    }
}

TEST(PlSort, IsSortedUniqAndSearch) {
    struct Case {
        std::vector<int> in;
        int want;
    } sorted_cases[] = {{{1, 1, 2}, 2}, {{3, 2, 2}, 3}, {{1, 3, 2}, 0}, {{5, 5}, 1}, {{}, 1}, {{4}, 1}};
    for (const auto &c : sorted_cases) EXPECT_EQ(pl_is_sorted(c.in.data(), c.in.size(), sizeof(int), cmp_int), c.want);

    std::vector<int> u = {1, 1, 2, 3, 3};
    EXPECT_EQ(pl_uniq(u.data(), u.size(), sizeof(int), cmp_int), 3u);
    EXPECT_EQ(std::vector<int>(u.begin(), u.begin() + 3), (std::vector<int>{1, 2, 3}));
    std::vector<int> rest(u.begin() + 3, u.end());
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<int>{1, 3}));  // removed elements stay behind
    int one = 7;
    EXPECT_EQ(pl_uniq(&one, 1, sizeof(int), cmp_int), 1u);
    std::vector<int> dup = {4, 1, 4}, nodup = {4, 1, 5};
    EXPECT_EQ(pl_is_uniq(dup.data(), 3, sizeof(int), cmp_int), 0);
    EXPECT_EQ(pl_is_uniq(nodup.data(), 3, sizeof(int), cmp_int), 1);
    EXPECT_EQ(dup, (std::vector<int>{4, 1, 4}));

    std::vector<int> s = {1, 3, 5, 7, 9, 11};
    for (size_t i = 0; i < s.size(); i++) EXPECT_EQ(pl_bsearch(&s[i], s.data(), s.size(), sizeof(int), cmp_int), (int64_t)i);
    int miss = 4;
    EXPECT_EQ(pl_bsearch(&miss, s.data(), s.size(), sizeof(int), cmp_int), -1);
    EXPECT_EQ(pl_bsearch(&miss, s.data(), 0, sizeof(int), cmp_int), -1);
    std::vector<int> l = {2, 5, 2};
    int two = 2;
    EXPECT_EQ(pl_lfind(&two, l.data(), 3, sizeof(int), cmp_int), 0);
    EXPECT_EQ(pl_count(&two, l.data(), 3, sizeof(int), cmp_int), 2u);
}

TEST(PlSort, ValueTypeTables) {
    cmp_proc chr_desc = cmp_val_get_proc(16, 1);
    ASSERT_NE(chr_desc, nullptr);
    EXPECT_LT(chr_desc((const void *)(uintptr_t)200, (const void *)(uintptr_t)100), 0);
    cmp_proc str_p = cmp_val_get_proc(29, 0);
    const char *a = "abc", *b = "abd";
    EXPECT_LT(str_p(&a, &b), 0);
    EXPECT_EQ(cmp_val_get_proc(29, 1)(&a, &b), 1);
    {
        LogCapture cap;
        EXPECT_EQ(cmp_val_get_proc(11, 0), nullptr);
        EXPECT_TRUE(cap.has("val_type=11 not support\n"));
        EXPECT_EQ(cmp2_val_get_find_proc(14), nullptr);
        EXPECT_EQ(cmp_array_get_proc(0, nullptr, 0), nullptr);
        EXPECT_TRUE(cap.has("mode=0x0 not support\n"));
    }
    int32_t neg = -5;
    EXPECT_LT(cmp2_val_get_find_proc(23)((const void *)(intptr_t)-6, &neg), 0);
    EXPECT_EQ(cmp_array_get_proc(1, nullptr, 0), str_p);
    EXPECT_EQ(cmp_array_get_proc(8, cmp_int, 0), cmp_int);
    EXPECT_EQ(cmp_get_proc(1, nullptr)("a", "b") < 0, true);
}
