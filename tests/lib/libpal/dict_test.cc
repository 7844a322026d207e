// Dictionary: growth, replacement, deletion inside probe chains, ownership flags,
// iteration; intrusive list: moves, pops and the consistency check.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "libpal/basic/dict.h"
#include "libpal/basic/list.h"
#include "libpal/libpal.h"

namespace {

// The first n keys "k<i>" whose home slot (hash & mask) is slot.
std::vector<std::string> keys_at(uint32_t slot, uint32_t mask, int n) {
    std::vector<std::string> out;
    for (int i = 0; (int)out.size() < n; i++) {
        std::string k = "k" + std::to_string(i);
        // With mask 7 only the low three hash bits count, so the search passes over keys until n
        // of them share the slot.
        if ((dict_hash(k.c_str()) & mask) == slot) out.push_back(k);
    }
    return out;
}

}  // namespace

TEST(Dict, HashIsMurmur2WithSeed) {
    EXPECT_EQ(dict_hash(""), 0u);
    // Distinct lengths exercise the tail bytes; equal keys hash equally.
    EXPECT_EQ(dict_hash("abcde"), dict_hash(std::string("abcde").c_str()));
    EXPECT_NE(dict_hash("a"), dict_hash("b"));
    EXPECT_NE(dict_hash("abcd"), dict_hash("abcde"));
}

TEST(Dict, GrowsOnTheSixthKeyAndKeepsCountOnReplace) {
    dict *d = dict_init(0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->size, 8);
    static const char *keys[] = {"a", "b", "c", "d", "e", "f"};
    // Values are the numbers 1 to 5 cast to pointers. Five keys still fit in the eight slots; the
    // sixth makes the table grow to 32.
    for (int i = 0; i < 5; i++) ASSERT_EQ(dict_set(d, keys[i], (void *)(intptr_t)(i + 1)), 0);
    EXPECT_EQ(d->size, 8);
    ASSERT_EQ(dict_set(d, keys[5], (void *)6), 0);
    EXPECT_EQ(d->size, 32);
    EXPECT_EQ(d->count, 6);
    EXPECT_EQ(d->fill, 6);
    // Replacing after the growth also shows that "c" is still found in the rebuilt table: a missed
    // lookup would add a second entry and raise the count to 7.
    ASSERT_EQ(dict_set(d, "c", (void *)33), 0);
    ASSERT_EQ(dict_set(d, "c", (void *)34), 0);
    EXPECT_EQ(d->count, 6);
    EXPECT_EQ(dict_get(d, "c", nullptr), (void *)34);
    // The default of -5 cannot be confused with a stored null. That matters for "nul" below, where
    // null must come back as the value and not be taken for a missing key.
    EXPECT_EQ(dict_get(d, "zz", (void *)-5), (void *)-5);
    EXPECT_EQ(dict_get(nullptr, "a", (void *)-5), (void *)-5);
    EXPECT_EQ(dict_get(d, nullptr, (void *)-5), (void *)-5);
    ASSERT_EQ(dict_set(d, "nul", nullptr), 0);
    EXPECT_EQ(dict_get(d, "nul", (void *)-5), nullptr);
    dict_exit(d);
}

TEST(Dict, DeletedSlotKeepsCollidingKeyReachable) {
    dict *d = dict_init(0);
    // All three keys have home slot 3 in a table of eight, so the second and third must be placed
    // by probing past the first.
    std::vector<std::string> k = keys_at(3, 7, 3);
    for (auto &s : k) ASSERT_EQ(dict_set(d, s.c_str(), (void *)s.c_str()), 0);
    ASSERT_EQ(d->size, 8);
    // The first key of the chain goes away. If its slot then counted as never used, lookups of the
    // other two would stop there and miss them.
    ASSERT_EQ(dict_del(d, k[0].c_str()), 0);
    EXPECT_EQ(dict_del(d, k[0].c_str()), -1);
    EXPECT_EQ(d->count, 2);
    // Distinct buffers: found by comparison, not by pointer.
    std::string k1 = k[1], k2 = k[2];
    EXPECT_EQ(dict_get(d, k1.c_str(), nullptr), (void *)k[1].c_str());
    EXPECT_EQ(dict_get(d, k2.c_str(), nullptr), (void *)k[2].c_str());
    EXPECT_EQ(dict_get(d, k[0].c_str(), (void *)1), (void *)1);
    // A re-added key takes the deleted slot back.
    ASSERT_EQ(dict_set(d, k[0].c_str(), (void *)9), 0);
    EXPECT_EQ(dict_get(d, k[0].c_str(), nullptr), (void *)9);
    EXPECT_EQ(dict_get(d, k2.c_str(), nullptr), (void *)k[2].c_str());
    dict_exit(d);
}

TEST(Dict, ChurnNeverFailsWithRoom) {
    // Insert/delete of ever new keys must not use up the table (deleted slots are reused
    // and cleared by same-size rebuilds).
    dict *d = dict_init(DICT_F_KEY_COPY | DICT_F_VAL_STR);
    std::map<std::string, std::string> ref;
    for (int i = 0; i < 20000; i++) {
        std::string k = "key" + std::to_string(i);
        ASSERT_EQ(dict_set(d, k.c_str(), (void *)k.c_str()), 0) << i;
        ref[k] = k;
        // From i = 3 on, each step deletes the key added three steps earlier: key0 goes after key3
        // arrives. At most four keys are live at once, and three remain at the end.
        if (i >= 3) {
            std::string old = "key" + std::to_string(i - 3);
            ASSERT_EQ(dict_del(d, old.c_str()), 0) << i;
            ref.erase(old);
        }
    }
    EXPECT_EQ(d->count, 3);
    // The bound ties the table size to the live keys; growth driven by all 20000 insertions would
    // go far past 64.
    EXPECT_LE(d->size, 64);
    for (auto &kv : ref) EXPECT_STREQ((const char *)dict_get(d, kv.first.c_str(), nullptr), kv.second.c_str());
    dict_exit(d);
}

TEST(Dict, OwnedCopiesAndValues) {
    // Copied keys and string values survive the caller's buffers; ASan checks the frees.
    dict *d = dict_init(DICT_F_KEY_COPY | DICT_F_VAL_STR);
    {
        char key[8] = "name", val[8] = "one";
        ASSERT_EQ(dict_set(d, key, val), 0);
        strcpy(key, "xxxx");
        strcpy(val, "zzz");
    }
    EXPECT_STREQ((const char *)dict_get(d, "name", nullptr), "one");
    ASSERT_EQ(dict_set(d, "name", (void *)"two"), 0);
    EXPECT_STREQ((const char *)dict_get(d, "name", nullptr), "two");
    ASSERT_EQ(dict_set(d, "name", nullptr), 0);
    // A null value is stored as null even with string copying on. The default 1 is not returned,
    // so the key itself still exists.
    EXPECT_EQ(dict_get(d, "name", (void *)1), nullptr);
    ASSERT_EQ(dict_set(d, "other", (void *)"v"), 0);
    ASSERT_EQ(dict_del(d, "other"), 0);
    dict_exit(d);

    dict *o = dict_init(DICT_F_VAL_OWN);
    void *v = pl_strdup("owned");
    ASSERT_EQ(dict_set(o, "k", v), 0);
    ASSERT_EQ(dict_set(o, "k", v), 0);  // the same pointer again is not released
    // Here "owned" is released because a different pointer replaces it. "j" is released by the
    // deletion and "next" by dict_exit, so the test frees none of them.
    ASSERT_EQ(dict_set(o, "k", pl_strdup("next")), 0);
    ASSERT_EQ(dict_set(o, "j", pl_strdup("j")), 0);
    ASSERT_EQ(dict_del(o, "j"), 0);
    dict_exit(o);
}

TEST(Dict, IterDumpAndKeyList) {
    dict *d = dict_init(0);
    std::string a = keys_at(2, 7, 1)[0], b = keys_at(5, 7, 1)[0];
    // The key for slot 5 goes in before the one for slot 2, so the order seen below comes from the
    // slots and not from insertion.
    ASSERT_EQ(dict_set(d, b.c_str(), nullptr), 0);
    ASSERT_EQ(dict_set(d, a.c_str(), (void *)"va"), 0);
    const char *k;
    void *v;
    int r = dict_iter(d, 0, &k, &v);
    // The result is the slot index plus one: slot 2 gives 3, slot 5 gives 6. Passing it back in
    // resumes behind the entry just returned.
    EXPECT_EQ(r, 3);
    EXPECT_EQ(std::string(k), a);
    r = dict_iter(d, r, &k, &v);
    EXPECT_EQ(r, 6);
    EXPECT_EQ(std::string(k), b);
    r = dict_iter(d, r, &k, &v);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(v, nullptr);
    // The end value -1 is also accepted as a position and gives -1 again, so a finished walk stays
    // finished.
    EXPECT_EQ(dict_iter(d, -1, &k, &v), -1);
    EXPECT_EQ(dict_iter(d, 0, nullptr, &v), -1);

    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    dict_dump(d, f);
    // The stream has to be closed before buf is read, since open_memstream sets the pointer and
    // length on flush or close. The buffer then belongs to the caller, who releases it with free.
    fclose(f);
    EXPECT_EQ(std::string(buf), "[rank=3] " + a + ": va\n[rank=6] " + b + ": UNDEF\n");
    free(buf);

    dict_key_node *list = nullptr;
    EXPECT_EQ(dict_get_key_list(d, &list), -1);
    // The call returns -1 although the list is filled, so success is judged by the list itself.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(list->key), a);
    ASSERT_NE(list->next, nullptr);
    EXPECT_EQ(std::string(list->next->key), b);
    EXPECT_EQ(list->next->next, nullptr);
    // The list holds its own copy of the key text, apart from the buffer given to dict_set, and is
    // released separately from the dictionary.
    EXPECT_NE(list->key, a.c_str());
    dict_key_list_free(list);
    dict_exit(d);
}

TEST(Dict, NullArgumentsStop) {
    // The second argument is a pattern searched for in the child's stderr, so the text of the
    // failed condition is part of what is tested.
    EXPECT_DEATH(dict_set(nullptr, "a", nullptr), "d!=NULL");
    dict *d = dict_init(0);
    EXPECT_DEATH(dict_del(d, nullptr), "key!=NULL");
    dict_exit(d);
}

namespace {

// The link follows v, so getting from a node back to its item takes a nonzero offset; a plain cast
// of the node pointer would read the wrong memory.
struct item {
    int v;
    list_node link;
};

std::vector<int> values(list_node *h) {
    std::vector<int> out;
    // The head is a node of the ring but belongs to no item, so the walk starts behind it and
    // stops on reaching it again.
    for (list_node *n = h->next; n != h; n = n->next) out.push_back(LIST_ENTRY(n, item, link)->v);
    return out;
}

}  // namespace

TEST(List, AddDeletePop) {
    list_node h;
    list_head_init(&h);
    EXPECT_TRUE(list_empty(&h));
    item it[5] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}};
    // The list grows as 2, then 1 2, then 1 2 4, then 1 2 3 4, then 1 2 3 4 5, so each insertion
    // function puts one node in its place.
    list_add_tail(&h, &it[1].link);
    list_add(&h, &it[0].link);
    list_add_tail(&h, &it[3].link);
    list_add_before(&h, &it[3].link, &it[2].link);
    list_add_after(&h, &it[3].link, &it[4].link);
    EXPECT_EQ(values(&h), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(list_check(&h, "t"), &h);
    list_del(&it[2].link);
    list_del_init(&it[4].link);
    // After list_del_init the node is a ring of its own, which is why list_empty holds for it. The
    // node removed with plain list_del is not examined again.
    EXPECT_TRUE(list_empty(&it[4].link));
    EXPECT_EQ(values(&h), (std::vector<int>{1, 2, 4}));
    list_del_from(&h, &it[1].link);
    item *p = (item *)list_pop(&h, offsetof(item, link));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->v, 1);
    p = (item *)list_pop(&h, offsetof(item, link));
    EXPECT_EQ(p->v, 4);
    EXPECT_EQ(list_pop(&h, offsetof(item, link)), nullptr);
    // Both remaining items have been popped, so the head is empty and the call must stop. The
    // parentheses are escaped because the pattern is a regular expression.
    EXPECT_DEATH(list_del_from(&h, &it[0].link), "!list_empty\\(h\\)");
}

TEST(List, AppendAndPrependLists) {
    list_node to, from;
    list_head_init(&to);
    list_head_init(&from);
    item it[5] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}};
    for (int i = 0; i < 3; i++) list_add_tail(&from, &it[i].link);
    list_append_list(&to, &from);
    EXPECT_TRUE(list_empty(&from));
    EXPECT_EQ(values(&to), (std::vector<int>{1, 2, 3}));
    list_append_list(&to, &from);  // an empty source changes nothing
    EXPECT_EQ(values(&to), (std::vector<int>{1, 2, 3}));
    // The append left the source as a valid empty head, so it can be filled again without another
    // list_head_init.
    list_add_tail(&from, &it[3].link);
    list_add_tail(&from, &it[4].link);
    list_prepend_list(&to, &from);
    EXPECT_TRUE(list_empty(&from));
    EXPECT_EQ(values(&to), (std::vector<int>{4, 5, 1, 2, 3}));
    EXPECT_EQ(list_check(&to, "t"), &to);
    EXPECT_EQ(list_check_node(&it[1].link, nullptr), &it[1].link);
}

TEST(List, CheckFindsBrokenPrev) {
    list_node h;
    list_head_init(&h);
    item it[3] = {{1, {}}, {2, {}}, {3, {}}};
    for (auto &i : it) list_add_tail(&h, &i.link);
    // The forward chain still reads 1, 2, 3. Only comparing each node's prev with its actual
    // predecessor can find this damage.
    it[1].link.prev = &h;
    EXPECT_EQ(list_check(&h, nullptr), nullptr);
    EXPECT_EQ(list_check_node(&it[0].link, nullptr), nullptr);
    // With a name the check ends the process and prints that name; with null, as above, it just
    // returns null.
    EXPECT_DEATH(list_check(&h, "pool"), "pool: prev corrupt in node 0x[0-9a-f]+ \\(2\\) of");
    it[1].link.prev = &it[0].link;
    // The second node is repaired first, so the only fault left is the head's prev, which should
    // point at the third item. The check must therefore cover the link that closes the ring.
    h.prev = &it[1].link;
    EXPECT_EQ(list_check(&h, nullptr), nullptr);
}
