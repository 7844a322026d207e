// Sorting, searching and the value-type comparators.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "common/log_hook_capture.h"
#include "libpal/basic/pl_sort.h"
#include "libpal/libpal.h"

namespace {

// Compares instead of subtracting, because x - y can overflow for values far apart. The second
// part yields 1 or 0.
int cmp_int(const void *a, const void *b) {
    int x = *(const int *)a, y = *(const int *)b;
    return x < y ? -1 : x > y;
}

// Fits the two-argument comparison to the sorts that also hand over a caller value, which is
// ignored here.
int cmp3_int(const void *a, const void *b, void *) { return cmp_int(a, b); }

// seq holds the input position and takes no part in comparisons, so it shows afterwards whether
// equal keys kept their order.
struct Rec {
    int key;
    int seq;
};

int cmp3_rec(const void *a, const void *b, void *) {
    return cmp_int(&((const Rec *)a)->key, &((const Rec *)b)->key);
}

// Counts its calls through the caller value.
int cmp3_int_count(const void *a, const void *b, void *arg) {
    // The caller value must point to a uint64_t that the test has set to 0.
    ++*(uint64_t *)arg;
    return cmp_int(a, b);
}

// Records of several widths: the key first, then the input position, then
// padding that must travel with its record.
template <size_t W>
struct Wide {
    int32_t key;
    int32_t seq;
    // W has to be larger than 8. The widths used here, 12, 16 and 300, are multiples of 4, so the
    // struct gets no extra tail bytes and its size is exactly W.
    char pad[W - 8];
};

template <typename R>
int cmp3_key(const void *a, const void *b, void *) {
    return cmp_int(&((const R *)a)->key, &((const R *)b)->key);
}

// Sorts records of type R with TimSort and checks order, stability and the
// padding.
template <typename R>
void check_tim_records(const std::vector<int> &keys) {
    std::vector<R> v(keys.size());
    for (size_t i = 0; i < keys.size(); i++) {
        v[i].key = keys[i];
        v[i].seq = (int32_t)i;
        // Rec is 8 bytes and has no pad member, so this has to be dropped at compile time. The
        // fill is the position modulo 128: record 200 gets 72.
        if constexpr (sizeof(R) > 8) memset(v[i].pad, (int)(i & 0x7f), sizeof v[i].pad);
    }
    ASSERT_EQ(pl_qsort_r(3, v.data(), v.size(), sizeof(R), cmp3_key<R>, nullptr), 0);
    for (size_t i = 0; i < v.size(); i++) {
        if constexpr (sizeof(R) > 8) {
            // The fill is worked out again from seq, so a record whose tail was left behind or
            // mixed with another's shows up.
            ASSERT_EQ((unsigned char)v[i].pad[sizeof v[i].pad - 1], (unsigned)(v[i].seq & 0x7f))
                << "width " << sizeof(R);
        }
        if (i == 0) continue;
        ASSERT_LE(v[i - 1].key, v[i].key) << "width " << sizeof(R) << " at " << i;
        // Among equal keys the input positions must rise strictly, which is what a stable sort
        // promises.
        if (v[i - 1].key == v[i].key) {
            ASSERT_LT(v[i - 1].seq, v[i].seq) << "width " << sizeof(R);
        }
    }
}

// Allocations fail once `left` reaches 0.
int g_allocs_left;
// The failing functions call through this copy, so it must be filled before they are installed.
pl_malloc_hooks g_saved_hooks;
// The counter is tested before it is lowered and is shared with failing_realloc: starting from 1,
// one call of either kind succeeds and the next returns null.
void *failing_malloc(uint64_t n) { return g_allocs_left-- > 0 ? g_saved_hooks.malloc_fn(n) : nullptr; }
void *failing_realloc(void *p, uint64_t n) {
    return g_allocs_left-- > 0 ? g_saved_hooks.realloc_fn(p, n) : nullptr;
}
// Swaps the library's allocation hooks for as long as the object lives. Saved hooks and counter
// are globals, so two of these must not overlap: the second would save the failing hooks as if
// they were the real ones.
struct FailAfter {
    explicit FailAfter(int n) {
        g_saved_hooks = g_pl_malloc_hooks;
        g_allocs_left = n;
        pl_malloc_init(failing_malloc, failing_realloc, g_saved_hooks.free_fn);
    }
    ~FailAfter() { g_pl_malloc_hooks = g_saved_hooks; }
};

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
            // Rises, then falls: for n = 10 this is 0 1 2 3 4 5 4 3 2 1.
            organ[i] = i < n / 2 ? i : n - i;
        }
        for (auto *v : {&r, &few, &asc, &desc, &organ}) inputs.push_back(*v);
    }
    for (int type : {1, 2, 3}) {
        for (const auto &in : inputs) {
            std::vector<int> got = in, want = in;
            // Equal ints cannot be told apart, so the result of std::sort is the one right answer
            // even for sorts that are not stable.
            std::sort(want.begin(), want.end());
            EXPECT_EQ(pl_qsort_r(type, got.data(), got.size(), sizeof(int), cmp3_int, nullptr), 0);
            ASSERT_EQ(got, want) << "type " << type << " n " << in.size();
        }
    }
    std::vector<int> keep = {3, 1, 2};
    // Type 0 reports success and leaves the array in its input order.
    EXPECT_EQ(pl_qsort_r(0, keep.data(), keep.size(), sizeof(int), cmp3_int, nullptr), 0);
    EXPECT_EQ(keep, (std::vector<int>{3, 1, 2}));
}

TEST(PlSort, DeepRecursionStaysBounded) {
    // Many equal keys with a few distinct ones, in a large array: the
    // recursion goes into the shorter side, so this finishes without a deep stack.
    std::vector<int> v(200000);
    // Even places hold 0 and odd places their own index, so half of the 200000 elements are equal
    // and the rest differ.
    for (size_t i = 0; i < v.size(); i++) v[i] = (int)(i % 2 ? i : 0);
    pl_qsort(v.data(), v.size(), sizeof(int), cmp_int);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}

// McIlroy's adversary: values are fixed lazily so that every pivot choice
// turns out to be nearly the smallest element. It drives a plain quicksort
// to quadratic work; the library sort must stay near n log n.
struct Adversary {
    // An element's value is n, the gas value, until it is fixed. Fixed values count up from 0 and
    // so stay below gas.
    std::vector<int> val;
    int gas, nsolid = 0, candidate = 0;
    uint64_t ncmp = 0;
    explicit Adversary(int n) : val(n, n), gas(n) {}
    int cmp(int x, int y) {
        ncmp++;
        // When two open elements meet, one has to be fixed, preferably the candidate, which is the
        // open element compared last and so likely the pivot. With n = 3, cmp(0, 1) first fixes
        // element 0 at 0, makes 1 the candidate and returns -1. Later answers agree with earlier
        // ones because a fixed value does not change again.
        if (val[x] == gas && val[y] == gas) val[x == candidate ? x : y] = nsolid++;
        if (val[x] == gas)
            candidate = x;
        else if (val[y] == gas)
            candidate = y;
        return val[x] < val[y] ? -1 : val[x] > val[y];
    }
};

int cmp3_adversary(const void *a, const void *b, void *arg) {
    // The array holds indexes into val and not values, so an element keeps its identity while the
    // sort moves it.
    return ((Adversary *)arg)->cmp(*(const int *)a, *(const int *)b);
}

TEST(PlSort, LibrarySortStaysNLogNOnAdversarialInput) {
    const int n = 20000;
    Adversary adv(n);
    std::vector<int> idx(n);
    for (int i = 0; i < n; i++) idx[i] = i;
    ASSERT_EQ(pl_qsort_r(1, idx.data(), n, sizeof(int), cmp3_adversary, &adv), 0);
    // 20000 * log2(20000) is about 286000; a quadratic run needs 10^8.
    EXPECT_LT(adv.ncmp, 20u * 286000u);
    // The final values must also agree with the order the sort arrived at. Elements still at gas
    // tie with each other.
    for (int i = 1; i < n; i++) ASSERT_LE(adv.val[idx[i - 1]], adv.val[idx[i]]);
}

int cmp3_random(const void *, const void *, void *arg) {
    // Ignores the elements and returns -1, 0 or 1 at random, so answers may contradict each other.
    return (int)((*(std::mt19937 *)arg)() % 3) - 1;
}

TEST(PlSort, InconsistentComparatorStaysInsideTheArray) {
    // Under the address sanitizer any read outside the array fails the test;
    // the elements are only permuted.
    for (int type = 1; type <= 3; type++) {
        for (size_t n : {5u, 12u, 100u, 5000u}) {
            // The seed depends on type and size, so a failure can be repeated: type 2 with 100
            // elements uses 2100.
            std::mt19937 rng((unsigned)(type * 1000 + n));
            std::vector<int> v(n);
            for (size_t i = 0; i < n; i++) v[i] = (int)i;
            pl_qsort_r(type, v.data(), n, sizeof(int), cmp3_random, &rng);
            // The order after such a sort means nothing. Sorting again must give 0 to n - 1, so a
            // lost or doubled element is noticed.
            std::sort(v.begin(), v.end());
            for (size_t i = 0; i < n; i++) ASSERT_EQ(v[i], (int)i) << "type " << type << " n " << n;
        }
    }
}

TEST(PlSort, StableTypeKeepsInputOrderOfEquals) {
    std::mt19937 rng(3);
    std::vector<Rec> v(3000);
    // Ten keys over 3000 records give long groups of equals, where a sort that is not stable would
    // soon be caught.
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
    // The result tells the kinds of order apart: 0 unsorted, 1 when no two neighbours differ (also
    // for empty and single arrays), 2 ascending, 3 descending. Repeats are allowed in both
    // directions.
    struct Case {
        std::vector<int> in;
        int want;
    } sorted_cases[] = {{{1, 1, 2}, 2}, {{3, 2, 2}, 3}, {{1, 3, 2}, 0}, {{5, 5}, 1}, {{}, 1}, {{4}, 1}};
    for (const auto &c : sorted_cases) EXPECT_EQ(pl_is_sorted(c.in.data(), c.in.size(), sizeof(int), cmp_int), c.want);

    std::vector<int> u = {1, 1, 2, 3, 3};
    // Returns the number of distinct elements, which now stand at the front in order.
    EXPECT_EQ(pl_uniq(u.data(), u.size(), sizeof(int), cmp_int), 3u);
    EXPECT_EQ(std::vector<int>(u.begin(), u.begin() + 3), (std::vector<int>{1, 2, 3}));
    std::vector<int> rest(u.begin() + 3, u.end());
    // Sorted first, so the check does not depend on the order in which the removed elements were
    // left.
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<int>{1, 3}));  // removed elements stay behind
    int one = 7;
    EXPECT_EQ(pl_uniq(&one, 1, sizeof(int), cmp_int), 1u);
    std::vector<int> dup = {4, 1, 4}, nodup = {4, 1, 5};
    // The two 4s are not neighbours, so the check must look beyond adjacent pairs, and the later
    // comparison shows the caller's array in its old order.
    EXPECT_EQ(pl_is_uniq(dup.data(), 3, sizeof(int), cmp_int), 0);
    EXPECT_EQ(pl_is_uniq(nodup.data(), 3, sizeof(int), cmp_int), 1);
    EXPECT_EQ(dup, (std::vector<int>{4, 1, 4}));

    std::vector<int> s = {1, 3, 5, 7, 9, 11};
    // Searching for each element covers both ends of the array as well as the middle.
    for (size_t i = 0; i < s.size(); i++) EXPECT_EQ(pl_bsearch(&s[i], s.data(), s.size(), sizeof(int), cmp_int), (int64_t)i);
    int miss = 4;
    EXPECT_EQ(pl_bsearch(&miss, s.data(), s.size(), sizeof(int), cmp_int), -1);
    EXPECT_EQ(pl_bsearch(&miss, s.data(), 0, sizeof(int), cmp_int), -1);
    std::vector<int> l = {2, 5, 2};
    int two = 2;
    // The value stands at 0 and 2; the search reports the first place and the count reports both.
    EXPECT_EQ(pl_lfind(&two, l.data(), 3, sizeof(int), cmp_int), 0);
    EXPECT_EQ(pl_count(&two, l.data(), 3, sizeof(int), cmp_int), 2u);
}

TEST(PlSort, ValueTypeTables) {
    cmp_proc chr_desc = cmp_val_get_proc(16, 1);
    ASSERT_NE(chr_desc, nullptr);
    // The values travel in the pointers themselves and are not addresses. Descending order puts
    // 200 before 100; read as a signed 8-bit number, 200 would be -56 and the sign would flip.
    EXPECT_LT(chr_desc((const void *)(uintptr_t)200, (const void *)(uintptr_t)100), 0);
    cmp_proc str_p = cmp_val_get_proc(29, 0);
    const char *a = "abc", *b = "abd";
    // Takes the address of each string pointer, as a sort over an array of char pointers would
    // pass it.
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
    // Find comparators are lopsided: the key comes by value in the first pointer, the second is
    // the address of an element. Here -6 is compared with -5.
    EXPECT_LT(cmp2_val_get_find_proc(23)((const void *)(intptr_t)-6, &neg), 0);
    EXPECT_EQ(cmp_array_get_proc(1, nullptr, 0), str_p);
    // Mode 8 hands back the caller's own comparator when one is given; with null it falls back to
    // a built-in one, as a later test checks.
    EXPECT_EQ(cmp_array_get_proc(8, cmp_int, 0), cmp_int);
    EXPECT_EQ(cmp_get_proc(1, nullptr)("a", "b") < 0, true);
}

TEST(PlSort, TimSortRunsGallopsAndWidths) {
    // Inputs that exercise run detection, forced runs, galloping and the
    // run-stack invariants: random with few keys, interleaved sorted blocks,
    // runs of random lengths, descending runs, and "sawtooth" data.
    std::mt19937 rng(11);
    std::vector<std::vector<int>> inputs;
    // The sizes sit just below, at and above 32 and 512, with larger ones for many runs.
    for (int n : {31, 32, 33, 64, 511, 512, 513, 3000, 40000}) {
        std::vector<int> few(n), blocks(n), saw(n), runs;
        for (int i = 0; i < n; i++) {
            few[i] = (int)(rng() % 4);
            // For n = 6 this gives 6 1 8 3 10 5, so the direction changes at each step and natural
            // runs stay very short.
            blocks[i] = i % 2 ? i : n + i;  // two interleaved ascending sequences
            saw[i] = i % 97;
        }
        while ((int)runs.size() < n) {
            int len = 1 + (int)(rng() % 300), start = (int)(rng() % 1000);
            bool down = rng() % 2;
            // Runs go up or down by one from a random start. The size check inside the loop cuts
            // the last run so that the array has exactly n elements.
            for (int k = 0; k < len && (int)runs.size() < n; k++) runs.push_back(down ? start - k : start + k);
        }
        std::vector<int> halves(n);  // two sorted halves: one merge with long gallops
        for (int i = 0; i < n; i++) halves[i] = i < n / 2 ? 2 * i : 2 * (i - n / 2) + 1;
        for (auto *v : {&few, &blocks, &saw, &runs, &halves}) inputs.push_back(*v);
    }
    for (const auto &in : inputs) {
        std::vector<int> got = in, want = in;
        std::sort(want.begin(), want.end());
        ASSERT_EQ(pl_qsort_r(3, got.data(), got.size(), sizeof(int), cmp3_int, nullptr), 0);
        ASSERT_EQ(got, want) << "n " << in.size();
        // The same keys again in records of 8, 16, 12 and 300 bytes, since the width may decide
        // how elements are moved.
        check_tim_records<Rec>(in);
        check_tim_records<Wide<16>>(in);
        check_tim_records<Wide<12>>(in);   // byte-wise moves
        check_tim_records<Wide<300>>(in);  // wider than the stack copy of the insertion step
    }
}

TEST(PlSort, TimSortIsLinearOnPresortedInput) {
    const int n = 100000;
    std::vector<int> asc(n), desc(n);
    for (int i = 0; i < n; i++) {
        asc[i] = i;
        desc[i] = n - i;
    }
    uint64_t calls = 0;
    ASSERT_EQ(pl_qsort_r(3, asc.data(), n, sizeof(int), cmp3_int_count, &calls), 0);
    // One comparison for each neighbouring pair, 99999 here, is the least that can prove an array
    // sorted, so nothing is left over for merging.
    EXPECT_EQ(calls, (uint64_t)n - 1);
    calls = 0;
    // The values fall strictly. That matters because reversing a run with equal elements in it
    // would break stability.
    ASSERT_EQ(pl_qsort_r(3, desc.data(), n, sizeof(int), cmp3_int_count, &calls), 0);
    EXPECT_EQ(calls, (uint64_t)n - 1);  // one strictly descending run, reversed
    EXPECT_TRUE(std::is_sorted(desc.begin(), desc.end()));
}

TEST(PlSort, TimSortBufferFailureKeepsEveryElement) {
    std::mt19937 rng(5);
    std::vector<int> in(5000);
    for (auto &x : in) x = (int)(rng() % 100000);
    std::vector<int> want = in;
    std::sort(want.begin(), want.end());
    for (int allowed : {0, 1}) {  // the first buffer, then its growth
        std::vector<int> got = in;
        int rc;
        {
            // The inner scope puts the real hooks back before the checks run, which is why rc is
            // declared outside it.
            FailAfter fail(allowed);
            rc = pl_qsort_r(3, got.data(), got.size(), sizeof(int), cmp3_int, nullptr);
        }
        EXPECT_EQ(rc, -1) << allowed;
        // After a failed sort the order is open, but the elements must be the same ones. Sorting
        // both sides compares just that.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, want) << allowed;
    }
    // Small arrays need no buffer at all.
    std::vector<int> small = {5, 4, 3, 9, 1};
    {
        // No allocation can succeed here, so a return of 0 shows that the sort worked in place.
        FailAfter fail(0);
        EXPECT_EQ(pl_qsort_r(3, small.data(), small.size(), sizeof(int), cmp3_int, nullptr), 0);
    }
    EXPECT_EQ(small, (std::vector<int>{1, 3, 4, 5, 9}));
}

TEST(PlSort, EqualElementsAndOddWidths) {
    // Ten equal elements: the quicksorts finish and leave the values as they
    // are; TimSort also keeps equal records in their input order.
    for (int type : {1, 2, 3}) {
        std::vector<int> v(10, 42);
        ASSERT_EQ(pl_qsort_r(type, v.data(), v.size(), sizeof(int), cmp3_int, nullptr), 0);
        EXPECT_EQ(v, std::vector<int>(10, 42)) << "type " << type;
    }
    // Same key throughout, so seq alone shows whether records changed places.
    std::vector<Rec> r(10);
    for (int i = 0; i < 10; i++) r[i] = {42, i};
    ASSERT_EQ(pl_qsort_r(3, r.data(), r.size(), sizeof(Rec), cmp3_rec, nullptr), 0);
    for (int i = 0; i < 10; i++) EXPECT_EQ(r[i].seq, i);
    // A width wider than the insertion step's stack copy, and width 3,
    // through the explicit-stack quicksort.
    std::mt19937 rng(9);
    std::vector<Wide<300>> w(700);
    for (size_t i = 0; i < w.size(); i++) {
        w[i].key = (int)(rng() % 50);
        w[i].seq = (int)i;
        // Keys are below 50 and fit in a char, so the padding repeats the key and can be checked
        // against it after the sort.
        memset(w[i].pad, w[i].key, sizeof w[i].pad);
    }
    // Type 2 does not promise to keep equal records in order, so seq is not checked here.
    pl_qsort_r(2, w.data(), w.size(), sizeof w[0], cmp3_key<Wide<300>>, nullptr);
    for (size_t i = 0; i < w.size(); i++) {
        if (i) {
            ASSERT_LE(w[i - 1].key, w[i].key);
        }
        ASSERT_EQ(w[i].pad[0], (char)w[i].key);
        // pad has 300 - 8 = 292 bytes, so 291 is the last one; first and last together show that
        // the record moved whole.
        ASSERT_EQ(w[i].pad[291], (char)w[i].key);
    }
    unsigned char b3[40 * 3];
    // The three bytes of a record are equal, so a move that splits a record leaves unequal bytes
    // behind.
    for (int i = 0; i < 40; i++) b3[i * 3] = b3[i * 3 + 1] = b3[i * 3 + 2] = (unsigned char)(rng() % 256);
    pl_qsort_r(2, b3, 40, 3, [](const void *a, const void *b, void *) {
        // Subtracting works here because both bytes lie in 0 to 255 and the difference fits in an
        // int.
        return (int)*(const unsigned char *)a - (int)*(const unsigned char *)b;
    }, nullptr);
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(b3[i * 3], b3[i * 3 + 2]);
        if (i) {
            ASSERT_LE(b3[i * 3 - 3], b3[i * 3]);
        }
    }
}

TEST(PlSort, InvalidTypeIsCritical) {
    LogCapture cap;  // the hook keeps the critical line from ending the test
    std::vector<int> v = {2, 1};
    // An unknown type gives -1 before any element moves.
    EXPECT_EQ(pl_qsort_r(4, v.data(), v.size(), sizeof(int), cmp3_int, nullptr), -1);
    EXPECT_TRUE(cap.has("type=4 invalid type"));
    EXPECT_EQ(v, (std::vector<int>{2, 1}));
}

TEST(PlSort, ComparatorsOutsideTheTables) {
    int64_t lo = -5, hi = 3;
    EXPECT_LT(cmp_i64_p(&lo, &hi), 0);
    EXPECT_GT(cmp_i64_p_desc(&lo, &hi), 0);
    EXPECT_LT(cmp_i64((const void *)(intptr_t)-5, (const void *)(intptr_t)3), 0);
    EXPECT_LT(cmp2_find_i64((const void *)(intptr_t)-6, &lo), 0);
    const char *x = "apple", *y = "pear";
    const char **px = &x, **py = &y;
    // One level deeper than the string comparator: elements are pointers to string pointers, and
    // the comparator gets the addresses of those elements. The find variant takes the plain text
    // as its key.
    EXPECT_LT(cmp_pstr_p(&px, &py), 0);
    EXPECT_GT(cmp_pstr_p_desc(&px, &py), 0);
    EXPECT_EQ(cmp2_find_pstr("pear", &py), 0);
    EXPECT_EQ(cmp_array_get_proc(8, nullptr, 1), cmp_pstr_p_desc);
    // Every descending row is the negated sign of its ascending twin, in the
    // same order of types.
    uint64_t u1 = 1, u2 = UINT64_MAX;
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(cmp_val_proc_table[i].val_type, cmp_val_proc_table_desc[i].val_type);
        int t = cmp_val_proc_table[i].val_type;
        if (t == 15) {
            // UINT64_MAX read as signed would be -1 and sort below 1, so the sign proves an
            // unsigned comparison.
            EXPECT_LT(cmp_val_proc_table[i].proc(&u1, &u2), 0);  // unsigned
            EXPECT_GT(cmp_val_proc_table_desc[i].proc(&u1, &u2), 0);
        }
    }
    // Set up before the call because this find comparator also logs the two values it compares.
    LogCapture cap;
    EXPECT_EQ(cmp2_val_get_find_proc(15)((const void *)(uintptr_t)7, &u1), 1);
    EXPECT_TRUE(cap.has("a=7 b=1"));
}
