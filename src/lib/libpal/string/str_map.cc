// String map over an array of entry blocks.
#include "libpal/string/str_map.h"

#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_array.h"

// Keeps string keys and their values as an array of heap blocks, one block per entry, whose layout
// the flags choose. Blocks are read back by the same flags, so 0x001 and 0x100 must not change
// while entries exist. Setting, getting and deleting by key find the row through str_map_find,
// which scans linearly or, with STR_MAP_SORTED, bisects. str_map_add appends without looking for
// duplicates or restoring the order, so on a sorted map str_map_sort must follow before the next
// lookup; str_map_set does this itself.
int str_map_init(str_map *map, uint32_t flags) {
    memset(map, 0, sizeof(*map));
    // Some element mode must be set in the low four bits: flags 0x100 become 0x108, while 0x101
    // stays as it is.
    if (!(flags & 0x0f)) flags |= STR_MAP_MODE_PSTR;
    map->flags = flags;
    return 0;
}

str_map *str_map_create(uint32_t flags) {
    str_map *map = (str_map *)pl_malloc(sizeof(str_map));
    if (!map) return nullptr;
    str_map_init(map, flags);
    return map;
}

static const char *entry_key(const str_map *map, const void *e) {
    if (map->flags & STR_MAP_KEY_INLINE) return (const char *)e;
    const char *k;
    memcpy(&k, e, sizeof(k));
    return k;
}

// Address of the value part of an entry (pointer slot or inline text).
static char *entry_val_at(const str_map *map, void *e) {
    if (map->flags & STR_MAP_KEY_INLINE) return (char *)e + strlen((char *)e) + 1;
    return (char *)e + sizeof(char *);
}

static void *entry_value(const str_map *map, void *e) {
    char *v = entry_val_at(map, e);
    // A copied value is returned as an address inside the block, so it goes stale when the entry
    // is replaced or removed.
    if (map->flags & STR_MAP_VAL_COPY) return v;
    void *p;
    // Pointer slots are read and written with memcpy because a value pointer after an inline key
    // can lie at an unaligned address.
    memcpy(&p, v, sizeof(p));
    return p;
}

// Builds an entry block in the layout of the flags.
static void *entry_new(const str_map *map, const char *key, const void *value) {
    uint64_t vsize = sizeof(void *);
    const char *vtext = nullptr;
    if (map->flags & STR_MAP_VAL_COPY) {
        vtext = value ? (const char *)value : "";
        vsize = strlen(vtext) + 1;
    }
    uint64_t ksize = (map->flags & STR_MAP_KEY_INLINE) ? strlen(key) + 1 : sizeof(char *);
    // Key and value share one allocation: inline key "ab" with copied value "xyz" takes 3 + 4 = 7
    // bytes.
    char *e = (char *)pl_malloc(ksize + vsize);
    if (!e) return nullptr;
    if (map->flags & STR_MAP_KEY_INLINE) memcpy(e, key, ksize);
    else memcpy(e, &key, sizeof(key));
    if (vtext) memcpy(e + ksize, vtext, vsize);
    else memcpy(e + ksize, &value, sizeof(value));
    return e;
}

static void entry_free(const str_map *map, void *e) {
    if (!e) return;
    // A copied value lies inside the block and goes with it; only a separate pointer may be passed
    // to pl_free.
    if ((map->flags & STR_MAP_VAL_OWN) && !(map->flags & STR_MAP_VAL_COPY)) pl_free(entry_value(map, e));
    pl_free(e);
}

int str_map_clear(str_map *map) {
    for (int64_t i = 0; i < map->count; i++) {
        entry_free(map, map->items[i]);
        map->items[i] = nullptr;
    }
    map->count = 0;
    return 0;
}

int str_map_exit(str_map *map) {
    str_map_clear(map);
    pl_free(map->items);
    map->items = nullptr;
    map->capacity = 0;
    return 0;
}

int str_map_free(str_map *map) {
    if (!map) return 0;
    str_map_exit(map);
    pl_free(map);
    return 0;
}

int str_map_add(str_map *map, const char *key, const void *value) {
    PL_ASSERT_RET("pal", key!=NULL, -1);
    if (map->count >= map->capacity) {
        // Capacity runs 16, 64, 256 and so on by fours up to 65536, then doubles.
        int64_t ncap = map->capacity == 0 ? 16 : map->capacity <= 64000 ? map->capacity * 4 : map->capacity * 2;
        void **n = (void **)pl_realloc(map->items, (uint64_t)ncap * sizeof(void *));
        if (!n) return -1;
        memset(n + map->capacity, 0, (uint64_t)(ncap - map->capacity) * sizeof(void *));
        map->items = n;
        map->capacity = ncap;
    }
    void *p = entry_new(map, key, value);
    PL_ASSERT_RET("pal", p, -1);
    map->items[map->count++] = p;
    return 0;
}

int64_t str_map_find(const str_map *map, const char *key) {
    if (map->flags & STR_MAP_SORTED) {
        // An inline block begins with the key text, so the array serves as a list of strings;
        // otherwise each block begins with a pointer to the key.
        if (map->flags & STR_MAP_KEY_INLINE)
            return str_bsearch_strs((char *const *)map->items, (uint64_t)map->count, key);
        return str_bsearch_pstrs(map->items, (uint64_t)map->count, key);
    }
    for (int64_t i = 0; i < map->count; i++) {
        if (strcmp(entry_key(map, map->items[i]), key) == 0) return i;
    }
    return -1;
}

void *str_map_get(const str_map *map, const char *key) {
    int64_t row = str_map_find(map, key);
    // Null can mean a missing key or a stored null pointer; str_map_find tells them apart.
    return row < 0 ? nullptr : entry_value(map, map->items[row]);
}

const char *str_map_get_key(const str_map *map, int64_t row) {
    if (row < 0 || row >= map->count) return nullptr;
    return entry_key(map, map->items[row]);
}

void *str_map_get_value(const str_map *map, int64_t row) {
    if (row < 0 || row >= map->count) return nullptr;
    return entry_value(map, map->items[row]);
}

int str_map_set(str_map *map, const char *key, const void *value) {
    PL_ASSERT_RET("pal", key!=NULL, -1);
    int64_t row = str_map_find(map, key);
    if (row < 0) {
        if (str_map_add(map, key, value) != 0) return -1;
        if (map->flags & STR_MAP_SORTED) str_map_sort(map);
        return 0;
    }
    void *e = map->items[row];
    char *slot = entry_val_at(map, e);
    if (!(map->flags & STR_MAP_VAL_COPY)) {
        void *old;
        memcpy(&old, slot, sizeof(old));
        if (old == value) return 0;  // freeing it would leave the map a dangling pointer
        if (map->flags & STR_MAP_VAL_OWN) pl_free(old);
        memcpy(slot, &value, sizeof(value));
        return 0;
    }
    const char *nv = value ? (const char *)value : "";
    uint64_t nlen = strlen(nv);
    // Fit is judged by the current text, not by the block's size: after "abcdef" is replaced by
    // "ab", setting "abc" builds a new block.
    if (nlen <= strlen(slot)) {
        memmove(slot, nv, nlen + 1);  // the new value may be a part of the old one
        return 0;
    }
    // The key is taken from the old block, which stays valid until the new one is built.
    void *nval = entry_new(map, entry_key(map, e), nv);
    PL_ASSERT_RET("pal", nval, -1);
    map->items[row] = nval;
    pl_free(e);
    return 0;
}

int str_map_del(str_map *map, const char *key) {
    int64_t row = str_map_find(map, key);
    if (row < 0) return -1;
    entry_free(map, map->items[row]);
    // Closing the gap keeps the order, so a sorted map needs no new sort. With count 5 and row 1,
    // three pointers move down.
    memmove(map->items + row, map->items + row + 1, (uint64_t)(map->count - row - 1) * sizeof(void *));
    map->count--;
    map->items[map->count] = nullptr;
    return 0;
}

int str_map_sort(str_map *map) {
    // Also turns a map created unsorted into a bisected one, after which str_map_set sorts again
    // for each new key.
    map->flags |= STR_MAP_SORTED;
    return str_array_sort(map);
}
