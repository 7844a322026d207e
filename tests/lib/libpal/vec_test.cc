// Typed growable arrays.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "common/log_hook_capture.h"
#include "libpal/basic/vec.h"

namespace {

// Widens the elements to one type so that a single kind of expected list serves the different
// vectors. A negative int32_t would appear as a huge number, for example -3 as 2^64 - 3.
template <typename V>
std::vector<uint64_t> items(const V *v) {
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < v->count; i++) out.push_back((uint64_t)v->data[i]);
    return out;
}

// Every element from count up to index capacity must be zero.
template <typename V>
bool tail_is_zero(const V *v) {
    // The upper bound is inclusive because the buffer holds one element more than its capacity.
    // That extra zero keeps a full byte vector readable as a string and a full pointer vector
    // null-terminated.
    for (uint64_t i = v->count; i <= v->capacity; i++)
        if (v->data[i] != 0) return false;
    return true;
}

// The caller owns the result and frees it. EXPECT is used here because ASSERT returns without a
// value and would not compile in this function.
vec_i32 *make_i32(std::initializer_list<int32_t> xs) {
    vec_i32 *v = vec_i32_new(0);
    for (int32_t x : xs) EXPECT_EQ(vec_i32_push_back(v, x), 0);
    return v;
}

}  // namespace

TEST(Vec, GrowthDoublesAfterDefaultCapacity) {
    vec_u64 *v = vec_u64_new(0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->capacity, 8u);
    // Eight elements fit without growth since the terminator slot is not counted in capacity. The
    // ninth push doubles it from 8 to 16.
    for (uint64_t i = 0; i < 8; i++) ASSERT_EQ(vec_u64_push_back(v, i + 1), 0);
    EXPECT_EQ(v->capacity, 8u);
    ASSERT_EQ(vec_u64_push_back(v, 9), 0);
    EXPECT_EQ(v->capacity, 16u);
    EXPECT_EQ(items(v), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(tail_is_zero(v));
    // Many pushes keep the order and the zero tail.
    for (uint64_t i = 10; i <= 1000; i++) ASSERT_EQ(vec_u64_push_back(v, i), 0);
    EXPECT_EQ(v->count, 1000u);
    for (uint64_t i = 0; i < 1000; i++) ASSERT_EQ(v->data[i], i + 1);
    EXPECT_TRUE(tail_is_zero(v));
    vec_u64_free(v);
    vec_u64_free(nullptr);
}

TEST(Vec, BytesReadAsText) {
    // Starting at 2 forces the buffer to grow while the 12 characters are pushed, so the
    // terminator has to survive reallocation.
    vec_u8 *v = vec_u8_new(2);
    const char *text = "hello, world";
    for (const char *p = text; *p; p++) ASSERT_EQ(vec_u8_push_back(v, (uint8_t)*p), 0);
    EXPECT_STREQ((const char *)v->data, text);
    // Index -1 stands for the last element.
    EXPECT_EQ(vec_u8_erase(v, -1), 0);
    EXPECT_STREQ((const char *)v->data, "hello, worl");
    // Clearing has to zero the old bytes as well as the count; otherwise "hello, worl" would still
    // be readable.
    vec_u8_clear(v);
    EXPECT_EQ(v->count, 0u);
    EXPECT_STREQ((const char *)v->data, "");
    EXPECT_TRUE(tail_is_zero(v));
    vec_u8_free(v);
}

TEST(Vec, InsertAndErase) {
    vec_i32 *v = make_i32({4, 5, 6});
    EXPECT_EQ(vec_i32_erase(v, -1), 0);
    EXPECT_EQ(items(v), (std::vector<uint64_t>{4, 5}));
    // The vacated slot is zeroed, which keeps the tail rule after a removal.
    EXPECT_EQ(v->data[2], 0);

    EXPECT_EQ(vec_i32_insert(v, 2, 7), 0);  // index count appends
    EXPECT_EQ(vec_i32_insert(v, 0, 3), 0);
    EXPECT_EQ(vec_i32_insert(v, 5, 9), -1);  // count + 1
    EXPECT_EQ(items(v), (std::vector<uint64_t>{3, 4, 5, 7}));
    EXPECT_EQ(vec_i32_erase(v, 1), 0);
    // Three elements are left, so index 3 is just past the end. Of the negative indexes tried, -1
    // is accepted and -2 is refused.
    EXPECT_EQ(vec_i32_erase(v, 3), -1);
    EXPECT_EQ(vec_i32_erase(v, -2), -1);
    EXPECT_EQ(items(v), (std::vector<uint64_t>{3, 5, 7}));
    EXPECT_TRUE(tail_is_zero(v));
    vec_i32_free(v);

    vec_i32 *e = vec_i32_new(0);
    EXPECT_EQ(vec_i32_erase(e, 0), 0);  // empty: nothing to do
    EXPECT_EQ(vec_i32_erase(e, -1), 0);
    // An empty vector reports success even for an index past its end, while the table below shows
    // index 4 of a four-element vector being refused.
    EXPECT_EQ(vec_i32_erase_range(e, 3, 1), 0);
    vec_i32_free(e);
}

// A count of -1 erases to the end, and one that is too large is cut to what remains: from index 1
// of {1, 2, 3, 4}, both -1 and 100 leave {1}. A count of 0 changes nothing.
TEST(Vec, EraseRange) {
    struct Case {
        uint64_t index;
        int64_t n;
        int rc;
        std::vector<uint64_t> left;
    } cases[] = {
        {1, -1, 0, {1}},         {1, 2, 0, {1, 4}}, {1, 100, 0, {1}},
        {0, 4, 0, {}},           {3, 1, 0, {1, 2, 3}}, {4, 1, -1, {1, 2, 3, 4}},
        {2, 0, 0, {1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        vec_i32 *v = make_i32({1, 2, 3, 4});
        EXPECT_EQ(vec_i32_erase_range(v, c.index, c.n), c.rc) << c.index << " " << c.n;
        EXPECT_EQ(items(v), c.left) << c.index << " " << c.n;
        EXPECT_TRUE(tail_is_zero(v));
        vec_i32_free(v);
    }
}

TEST(Vec, RemoveTakesFirstOccurrence) {
    vec_i32 *v = make_i32({1, 2, 3, 2});
    // The result is the index of the removed element, not a status: the first 2 sits at index 1.
    EXPECT_EQ(vec_i32_remove(v, 2), 1);
    EXPECT_EQ(items(v), (std::vector<uint64_t>{1, 3, 2}));
    EXPECT_EQ(vec_i32_remove(v, 8), -1);
    EXPECT_TRUE(tail_is_zero(v));
    vec_i32_free(v);
}

// Just neighbouring duplicates are merged, so {1, 2, 1} stays as it is. To get distinct values
// from arbitrary input, sort first.
TEST(Vec, Uniq) {
    struct Case {
        std::initializer_list<int32_t> in;
        std::vector<uint64_t> out;
    } cases[] = {
        {{1, 1, 2, 3, 3}, {1, 2, 3}}, {{1, 2}, {1, 2}}, {{7}, {7}}, {{}, {}},
        {{5, 5, 5, 5}, {5}},          {{1, 2, 1}, {1, 2, 1}},
    };
    for (const Case &c : cases) {
        vec_i32 *v = make_i32(c.in);
        vec_i32_uniq(v);
        EXPECT_EQ(items(v), c.out);
        EXPECT_TRUE(tail_is_zero(v));
        vec_i32_free(v);
    }
}

// The sort flag is 0 for ascending and 1 for descending. The sorted check answers 0 for unordered,
// 2 for ascending and 3 for descending.
TEST(Vec, SortIsSortedAndSearch) {
    vec_i32 *v = make_i32({5, -3, 9, 0, -3, 12, 7, 1, 2, 8, 4, -100, 6});
    EXPECT_EQ(vec_i32_is_sorted(v), 0);
    EXPECT_EQ(vec_i32_sort(v, 0), 0);
    for (uint64_t i = 1; i < v->count; i++) ASSERT_LE(v->data[i - 1], v->data[i]);
    EXPECT_EQ(vec_i32_is_sorted(v), 2);
    EXPECT_EQ(v->data[0], -100);  // signed order
    // The searches run while the vector is ascending. The maximum, 12, is at the last index, and
    // the absent 10 gives -1.
    EXPECT_EQ(vec_i32_bsearch(v, 12), (int64_t)v->count - 1);
    EXPECT_EQ(vec_i32_bsearch(v, -100), 0);
    EXPECT_EQ(vec_i32_bsearch(v, 10), -1);
    EXPECT_EQ(vec_i32_sort(v, 1), 0);
    EXPECT_EQ(vec_i32_is_sorted(v), 3);
    EXPECT_EQ(v->data[0], 12);
    vec_i32_free(v);

    // Bytes compare unsigned; u64 beyond 2^63 too.
    vec_u8 *b = vec_u8_new(0);
    // Read as a signed byte, 200 would be -56 and sort below 1, so these values expose a signed
    // comparison.
    for (uint8_t x : {200, 100, 1, 255}) vec_u8_push_back(b, x);
    vec_u8_sort(b, 1);
    EXPECT_EQ(items(b), (std::vector<uint64_t>{255, 200, 100, 1}));
    // Back to ascending order before the search: 1, 100, 200, 255 puts 200 at index 2.
    vec_u8_sort(b, 0);
    EXPECT_EQ(vec_u8_bsearch(b, 200), 2);
    vec_u8_free(b);

    vec_u64 *u = vec_u64_new(0);
    // A signed comparison would order these as 2^63, UINT64_MAX, 1, because the first two have the
    // top bit set.
    for (uint64_t x : {UINT64_MAX, (uint64_t)1, (uint64_t)1 << 63}) vec_u64_push_back(u, x);
    vec_u64_sort(u, 0);
    EXPECT_EQ(items(u), (std::vector<uint64_t>{1, (uint64_t)1 << 63, UINT64_MAX}));
    EXPECT_EQ(vec_u64_bsearch(u, UINT64_MAX), 2);
    vec_u64_free(u);
}

TEST(Vec, TypesWithoutComparatorAreRefused) {
    vec_u16 *v = vec_u16_new(0);
    for (uint16_t x : {3, 1, 2}) vec_u16_push_back(v, x);
    {
        // The block limits the capture to this sort, so the later check for type 11 sees its own
        // log line.
        LogCapture cap;
        EXPECT_EQ(vec_u16_sort(v, 0), -1);
        EXPECT_TRUE(cap.has("val_type=7 not support\n"));
    }
    // A refused sort leaves the elements in their original order.
    EXPECT_EQ(items(v), (std::vector<uint64_t>{3, 1, 2}));
    EXPECT_EQ(vec_u16_is_sorted(v), -1);
    EXPECT_EQ(vec_u16_bsearch(v, 1), -1);
    vec_u16_free(v);

    vec_u32 *w = vec_u32_new(0);
    vec_u32_push_back(w, 2);
    vec_u32_push_back(w, 1);
    {
        LogCapture cap;
        EXPECT_EQ(vec_u32_sort(w, 1), -1);
        EXPECT_TRUE(cap.has("val_type=11 not support\n"));
    }
    EXPECT_EQ(items(w), (std::vector<uint64_t>{2, 1}));
    vec_u32_free(w);
}

TEST(Vec, PointerExtras) {
    int a, b, c;
    vec_ptr *v = vec_ptr_new(1);
    for (void *p : {(void *)&b, (void *)&a, (void *)&b, (void *)&c}) ASSERT_EQ(vec_ptr_push_back(v, p), 0);
    EXPECT_EQ(v->data[v->count], nullptr);  // null-terminated list
    EXPECT_EQ(vec_ptr_find(v, &b), 0);
    // The null terminator lies past count and is not found as an element.
    EXPECT_EQ(vec_ptr_find(v, nullptr), -1);
    EXPECT_EQ(vec_ptr_count(v, &b), 2u);
    EXPECT_EQ(vec_ptr_count(v, &c), 1u);
    vec_ptr_sort(v, 0);
    // The address order of the three locals is unspecified, so the test compares neighbours and
    // does not expect fixed positions.
    for (uint64_t i = 1; i < v->count; i++) ASSERT_LE((uintptr_t)v->data[i - 1], (uintptr_t)v->data[i]);
    EXPECT_GE(vec_ptr_bsearch(v, &c), 0);
    EXPECT_EQ(v->data[vec_ptr_bsearch(v, &c)], &c);
    // Sorting has brought the two copies of &b together, so four entries shrink to three and slot
    // 3 becomes the null terminator.
    vec_ptr_uniq(v);
    EXPECT_EQ(v->count, 3u);
    EXPECT_EQ(v->data[3], nullptr);

    // A caller comparator: strings by content.
    vec_ptr *s = vec_ptr_new(0);
    for (const char *t : {"pear", "apple", "fig"}) vec_ptr_push_back(s, (void *)t);
    // As with qsort, the comparator receives pointers to the elements, not the elements, hence the
    // extra dereference to reach each string.
    vec_ptr_sort_by(s, [](const void *x, const void *y) {
        return strcmp(*(const char *const *)x, *(const char *const *)y);
    });
    EXPECT_STREQ((const char *)s->data[0], "apple");
    EXPECT_STREQ((const char *)s->data[2], "pear");
    vec_ptr_free(s);
    vec_ptr_free(v);
}
