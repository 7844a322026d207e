// String vectors, maps, arrays and NUL-separated lists.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "libpal/libpal.h"
#include "libpal/string/str_array.h"
#include "libpal/string/str_map.h"
#include "libpal/string/str_vector.h"
#include "libpal/string/str_zz.h"

static std::vector<std::string> items(const str_vector *v) {
    std::vector<std::string> r;
    for (int64_t i = 0; i < v->count; i++) r.push_back(v->items[i]);
    return r;
}

using SV = std::vector<std::string>;

TEST(StrVector, SplitEmptyFieldsByFlag) {
    str_vector v;
    str_vector_init(&v, STR_VEC_OWN | STR_VEC_SKIP_EMPTY);
    ASSERT_EQ(str_vector_split("a,,b,", ",", &v), 0);
    EXPECT_EQ(items(&v), (SV{"a", "b"}));
    EXPECT_EQ(v.items[v.count], nullptr);
    // A second split into the owning vector releases the first one's copies.
    ASSERT_EQ(str_vector_split(",x", ",", &v), 0);
    EXPECT_EQ(items(&v), (SV{"x"}));
    str_vector_clear(&v);

    str_vector *w = str_vector_new(STR_VEC_OWN);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(str_vector_split("a,,b,", ",", w), 0);
    EXPECT_EQ(items(w), (SV{"a", "", "b", ""}));
    EXPECT_EQ(w->items[w->count], nullptr);
    str_vector_free(w);
}

TEST(StrVector, SplitLimit) {
    struct {
        const char *text;
        int max;
        SV want;
    } cases[] = {
        {"a,b,c,d", 3, {"a", "b", "c,d"}},
        {"a,b", 3, {"a", "b"}},
        {"a,b,c", 1, {"a,b,c"}},
        {"a,b,c", 0, {"a", "b", "c"}},
        {"a,b,c", 2, {"a", "b,c"}},
        {"", 0, {""}},
    };
    for (auto &c : cases) {
        str_vector v;
        str_vector_init(&v, 0);
        ASSERT_EQ(str_vector_split(c.text, ",", c.max, &v), 0) << c.text;
        EXPECT_EQ(items(&v), c.want) << c.text << " max " << c.max;
        EXPECT_EQ(v.items[v.count], nullptr);
        str_vector_clear(&v);
    }
}

TEST(StrVector, ResplitFieldOfEarlierSplit) {
    // The text lies inside the vector's own split copy.
    str_vector v;
    str_vector_init(&v, STR_VEC_OWN);
    ASSERT_EQ(str_vector_split("k=a:b:c", "=", &v), 0);
    ASSERT_EQ(v.count, 2);
    ASSERT_EQ(str_vector_split(v.items[1], ":", &v), 0);
    EXPECT_EQ(items(&v), (SV{"a", "b", "c"}));
    str_vector_clear(&v);

    // In place on one of an owning vector's own strings.
    str_vector_init(&v, STR_VEC_OWN);
    str_vector_push_back(&v, "x");
    str_vector_push_back(&v, "p:q");
    ASSERT_EQ(str_vector_split_imp(v.items[1], ":", 0, &v), 0);
    EXPECT_EQ(items(&v), (SV{"p", "q"}));
    str_vector_clear(&v);

    str_vector r;
    str_vector_init(&r, 0);
    ASSERT_EQ(str_vector_split("k=a:b:c", "=", &r), 0);
    ASSERT_EQ(str_vector_split(r.items[1], ":", &r), 0);
    EXPECT_EQ(items(&r), (SV{"a", "b", "c"}));
    str_vector_clear(&r);
}

TEST(StrVector, UniqueAndCaseInsensitive) {
    str_vector v;
    str_vector_init(&v, STR_VEC_OWN | STR_VEC_UNIQUE);
    EXPECT_EQ(str_vector_push_back(&v, "Abc"), 0);
    EXPECT_EQ(str_vector_push_back(&v, "Abc"), 0);
    EXPECT_EQ(str_vector_push_back(&v, "abc"), 0);
    EXPECT_EQ(v.count, 2);
    str_vector_clear(&v);

    str_vector_init(&v, STR_VEC_OWN | STR_VEC_UNIQUE | STR_VEC_ICASE);
    str_vector_push_back(&v, "Abc");
    str_vector_push_back(&v, "aBC");
    EXPECT_EQ(v.count, 1);
    EXPECT_EQ(str_vector_find(&v, "ABC"), 0);
    EXPECT_EQ(str_vector_find_exact(&v, "ABC"), -1);
    EXPECT_EQ(str_vector_push_back(&v, nullptr), -1);
    str_vector_clear(&v);
}

TEST(StrVector, EraseFindSortUniq) {
    str_vector v;
    str_vector_init(&v, STR_VEC_OWN);
    for (const char *s : {"b", "a", "c", "a", "b", "a"}) str_vector_push_back(&v, s);
    EXPECT_EQ(str_vector_find(&v, "c"), 2);
    EXPECT_EQ(str_vector_erase(&v, "c"), 0);
    EXPECT_EQ(str_vector_erase(&v, "zz"), -1);
    EXPECT_EQ(items(&v), (SV{"b", "a", "a", "b", "a"}));
    EXPECT_EQ(str_vector_sort(&v), 0);
    EXPECT_EQ(items(&v), (SV{"a", "a", "a", "b", "b"}));
    EXPECT_EQ(str_vector_uniq(&v), 0);  // dropped copies are freed once (ASan)
    EXPECT_EQ(items(&v), (SV{"a", "b"}));
    str_vector_terminate(&v);
    EXPECT_EQ(v.items[2], nullptr);
    str_vector_reset(&v);
    EXPECT_EQ(v.count, 0);
    EXPECT_NE(v.items, nullptr);
    str_vector_clear(&v);
    EXPECT_EQ(v.items, nullptr);
}

TEST(StrVector, GrowthKeepsItems) {
    str_vector v;
    str_vector_init(&v, STR_VEC_OWN);
    char buf[16];
    for (int i = 0; i < 1000; i++) {
        snprintf(buf, sizeof buf, "%d", i);
        ASSERT_EQ(str_vector_push_back(&v, buf), 0);
    }
    str_vector_terminate(&v);
    EXPECT_EQ(v.count, 1000);
    EXPECT_STREQ(v.items[999], "999");
    EXPECT_EQ(v.items[1000], nullptr);
    str_vector_clear(&v);
}

TEST(StrVector, SplitWithQuotes) {
    str_vector v;
    str_vector_init(&v, 0);
    EXPECT_EQ(str_split_esape("a \"b \"c\"", " ", "\"", &v), -1);  // three quotes
    ASSERT_EQ(str_split_esape("x \"a b\" y", " ", "\"", &v), 0);
    EXPECT_EQ(items(&v), (SV{"x", "\"a b\"", "y"}));
    EXPECT_EQ(v.items[v.count], nullptr);
    // Single and double quotes count together; a trailing empty field is not stored.
    ASSERT_EQ(str_split_esape("'p;q';r;", ";", "'\"", &v), 0);
    EXPECT_EQ(items(&v), (SV{"'p;q'", "r"}));
    // No quotes: a plain split.
    ASSERT_EQ(str_split_esape("a;;b", ";", "\"", &v), 0);
    EXPECT_EQ(items(&v), (SV{"a", "", "b"}));
    str_vector_clear(&v);
}

TEST(StrVector, ImportZz) {
    static const char list[] = "one\0two\0three\0";  // plus the literal's NUL: the empty item
    str_vector v;
    str_vector_init(&v, 0);
    ASSERT_EQ(str_vector_import_zz(list, -1, &v), 0);
    EXPECT_EQ(items(&v), (SV{"one", "two", "three"}));
    ASSERT_EQ(str_vector_import_zz(list, 8, &v), 0);
    EXPECT_EQ(items(&v), (SV{"one", "two"}));
    // An item whose NUL lies past the bound is not read.
    ASSERT_EQ(str_vector_import_zz(list, 6, &v), 0);
    EXPECT_EQ(items(&v), (SV{"one"}));
    EXPECT_EQ(v.items[v.count], nullptr);
    str_vector_clear(&v);
}

TEST(StrVector, SepNormalize) {
    struct {
        const char *in, *seps, *want;
    } cases[] = {
        {"a b", " \t", "a b"},
        {"  a \t\t b  c ", " \t", "a b c"},
        {"a,,b", ",", "a,b"},
        {"", ",", ""},
    };
    for (auto &c : cases) {
        char buf[64];
        strcpy(buf, c.in);
        EXPECT_EQ(str_sep_normalize(buf, c.seps), 0);
        EXPECT_STREQ(buf, c.want) << c.in;
    }
}

TEST(StrMap, CopiedValueInPlaceOrNewBlock) {
    for (uint32_t key_flag : {0u, (uint32_t)STR_MAP_KEY_INLINE}) {
        str_map *m = str_map_create(STR_MAP_VAL_COPY | key_flag);
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(str_map_add(m, "k", "hello"), 0);
        ASSERT_EQ(str_map_add(m, "z", "1"), 0);
        void *block = m->items[0];
        EXPECT_EQ(str_map_set(m, "k", "hi"), 0);
        EXPECT_EQ(m->items[0], block);
        EXPECT_STREQ((char *)str_map_get(m, "k"), "hi");
        EXPECT_EQ(str_map_set(m, "k", "a longer value"), 0);
        EXPECT_STREQ((char *)str_map_get(m, "k"), "a longer value");
        EXPECT_STREQ(str_map_get_key(m, 0), "k");
        EXPECT_STREQ((char *)str_map_get_value(m, 1), "1");
        EXPECT_EQ(str_map_get_key(m, 2), nullptr);
        EXPECT_EQ(str_map_get_value(m, -1), nullptr);
        // A value taken from the map itself.
        EXPECT_EQ(str_map_set(m, "k", (char *)str_map_get(m, "k") + 2), 0);
        EXPECT_STREQ((char *)str_map_get(m, "k"), "longer value");
        str_map_free(m);
    }
}

TEST(StrMap, OwnedPointerValues) {
    for (uint32_t key_flag : {0u, (uint32_t)STR_MAP_KEY_INLINE}) {
        str_map *m = str_map_create(STR_MAP_VAL_OWN | key_flag);
        char *v1 = pl_strdup("one");
        ASSERT_EQ(str_map_set(m, "a", v1), 0);
        EXPECT_EQ(str_map_get(m, "a"), v1);
        ASSERT_EQ(str_map_set(m, "a", v1), 0);  // the same pointer is kept, not freed
        EXPECT_STREQ((char *)str_map_get(m, "a"), "one");
        ASSERT_EQ(str_map_set(m, "a", pl_strdup("two")), 0);  // "one" freed (leak check)
        EXPECT_STREQ((char *)str_map_get(m, "a"), "two");
        ASSERT_EQ(str_map_add(m, "b", pl_strdup("x")), 0);
        EXPECT_EQ(str_map_del(m, "a"), 0);
        EXPECT_EQ(str_map_del(m, "a"), -1);
        EXPECT_EQ(m->count, 1);
        EXPECT_STREQ(str_map_get_key(m, 0), "b");
        str_map_free(m);
    }
}

TEST(StrMap, SortedMapStaysInOrder) {
    for (uint32_t flags : {(uint32_t)STR_MAP_VAL_COPY, (uint32_t)(STR_MAP_VAL_COPY | STR_MAP_KEY_INLINE)}) {
        str_map m;
        str_map_init(&m, flags);
        ASSERT_EQ(str_map_add(&m, "m", "1"), 0);
        ASSERT_EQ(str_map_add(&m, "c", "2"), 0);
        ASSERT_EQ(str_map_sort(&m), 0);
        const char *keys[] = {"x", "a", "q", "b", "z", "e"};
        for (const char *k : keys) ASSERT_EQ(str_map_set(&m, k, k), 0);
        ASSERT_EQ(m.count, 8);
        for (int64_t i = 1; i < m.count; i++)
            EXPECT_LT(strcmp(str_map_get_key(&m, i - 1), str_map_get_key(&m, i)), 0);
        for (const char *k : keys) EXPECT_STREQ((char *)str_map_get(&m, k), k);
        EXPECT_STREQ((char *)str_map_get(&m, "m"), "1");
        EXPECT_EQ(str_map_find(&m, "nope"), -1);
        EXPECT_EQ(str_map_get(&m, "nope"), nullptr);
        str_map_exit(&m);
    }
}

TEST(StrMap, ManyKeysAndDeleteOrder) {
    str_map m;
    str_map_init(&m, STR_MAP_KEY_INLINE | STR_MAP_VAL_COPY);
    char k[16];
    for (int i = 0; i < 300; i++) {
        snprintf(k, sizeof k, "k%d", i);
        ASSERT_EQ(str_map_add(&m, k, k), 0);
    }
    EXPECT_EQ(str_map_del(&m, "k1"), 0);
    EXPECT_STREQ(str_map_get_key(&m, 1), "k2");
    EXPECT_EQ(str_map_find(&m, "k299"), 298);
    str_map_clear(&m);
    EXPECT_EQ(m.count, 0);
    str_map_exit(&m);
}

TEST(StrArray, SortModeAndUniq) {
    // Mode by pointer value: the order follows the addresses, not the text.
    char buf[] = "b\0a\0c";
    str_array *p = str_array_new(1, 0);
    ASSERT_NE(p, nullptr);
    str_array_push(p, buf + 4);
    str_array_push(p, buf);
    str_array_push(p, buf + 2);
    ASSERT_EQ(str_array_sort(p), 0);
    EXPECT_EQ(p->items[0], buf);
    EXPECT_EQ(p->items[2], buf + 4);
    EXPECT_EQ(p->items[3], nullptr);
    str_array_free(p);

    str_array *s = str_array_new(2, STR_ARR_OWN);
    for (const char *t : {"b", "a", "b", "c", "a"}) ASSERT_EQ(str_array_push(s, t), 0);
    ASSERT_EQ(str_array_sort(s), 0);
    ASSERT_EQ(str_array_uniq(s), 0);
    ASSERT_EQ(s->count, 3);
    EXPECT_STREQ(s->items[0], "a");
    EXPECT_STREQ(s->items[1], "b");
    EXPECT_STREQ(s->items[2], "c");
    EXPECT_EQ(s->items[3], nullptr);
    str_array_truncate(s, 1);
    EXPECT_EQ(s->count, 1);
    EXPECT_EQ(s->items[1], nullptr);
    str_array_free(s);
    EXPECT_EQ(str_array_new(0, 0), nullptr);
}

TEST(StrArray, SplitKeepsEmptyFields) {
    const char *text = "a::b:";
    str_array *a = str_array_split(text, ":");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->count, 4);
    EXPECT_STREQ(a->items[0], "a");
    EXPECT_STREQ(a->items[1], "");
    EXPECT_STREQ(a->items[2], "b");
    EXPECT_STREQ(a->items[3], "");
    EXPECT_STREQ(text, "a::b:");
    str_array_free(a);
}

TEST(StrArray, TypedSortAndSearch) {
    char bytes[] = {'\xc8', 'a', '\x10'};
    str_sort_chars(bytes, 3);
    EXPECT_EQ(bytes[0], '\x10');
    EXPECT_EQ(bytes[2], '\xc8');  // bytes compare unsigned

    const char *strs[] = {"pear", "apple", "fig"};
    str_sort_strs((char **)strs, 3);
    EXPECT_STREQ(strs[0], "apple");
    EXPECT_EQ(str_bsearch_strs((char *const *)strs, 3, "fig"), 1);
    EXPECT_EQ(str_bsearch_strs((char *const *)strs, 3, "kiwi"), -1);
    EXPECT_EQ(str_bsearch_strs((char *const *)strs, 0, "fig"), -1);

    struct blk {
        const char *name;
        int v;
    } b1{"m", 1}, b2{"c", 2}, b3{"x", 3};
    void *slots[] = {&b1, &b2, &b3};
    str_sort_pstrs(slots, 3);
    EXPECT_EQ(slots[0], &b2);
    EXPECT_EQ(slots[2], &b3);
    EXPECT_EQ(str_bsearch_pstrs(slots, 3, "m"), 1);
    EXPECT_EQ(str_bsearch_pstrs(slots, 3, "a"), -1);
}

TEST(StrZz, SplitMeasureDupFind) {
    static const char list[] = "a\0bc\0def\0";
    const char *arr[4] = {};
    uint64_t total = 0;
    EXPECT_EQ(str_split_zz(list, arr, 4, &total), 3);
    EXPECT_EQ(total, sizeof(list));  // the items plus the final NUL
    EXPECT_STREQ(arr[2], "def");
    EXPECT_EQ(str_split_zz(list, arr, 2, nullptr), -1);  // "more '0' sep"
    EXPECT_EQ(str_split_zz(list, nullptr, 0, &total), 3);  // measuring ignores max
    EXPECT_EQ(str_split_zz("", arr, 0, &total), 0);
    EXPECT_EQ(total, 1u);

    EXPECT_EQ(str_zz_len(list, sizeof(list)), 8);
    EXPECT_EQ(str_zz_len(list, 8), -1);
    EXPECT_EQ(str_zz_len(list, 0), 8);

    char *d = str_zz_dup(list, 8);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(memcmp(d, list, sizeof(list)), 0);
    EXPECT_EQ(str_zz_find(d, "bc"), 1);
    EXPECT_EQ(str_zz_find(d, "b"), -1);
    pl_free(d);
}
