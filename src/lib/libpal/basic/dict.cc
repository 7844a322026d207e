// Open-addressing dictionary with a perturbed probe sequence.
#include "libpal/basic/dict.h"

#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"

#define TAG "pal"

// A deleted slot is skipped by lookups but does not end a probe sequence.
static inline bool slot_live(const dict_slot *s) { return s->key != nullptr && s->key != DICT_KEY_DELETED; }

uint32_t dict_hash(const char *key) {
    const uint32_t m = 0x5bd1e995;
    const int r = 24;
    uint64_t len = strlen(key);
    if (len == 0) return 0;
    uint32_t h = 0xbadcafeu ^ (uint32_t)len;
    const unsigned char *p = (const unsigned char *)key;
    while (len >= 4) {
        uint32_t k;
        memcpy(&k, p, 4);
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        p += 4;
        len -= 4;
    }
    switch (len) {
    case 3: h ^= (uint32_t)p[2] << 16; [[fallthrough]];
    case 2: h ^= (uint32_t)p[1] << 8; [[fallthrough]];
    case 1: h ^= p[0]; h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

static inline bool slot_match(const dict_slot *s, const char *key, uint32_t hash) {
    return s->key == key || (slot_live(s) && s->hash == hash && strcmp(s->key, key) == 0);
}

dict_slot *dict_lookup(dict *d, const char *key, uint32_t hash) {
    uint32_t mask = (uint32_t)d->size - 1;
    uint32_t i = hash & mask;
    dict_slot *s = &d->slots[i];
    if (s->key == nullptr || slot_match(s, key, hash)) return s;
    dict_slot *free_slot = s->key == DICT_KEY_DELETED ? s : nullptr;
    // Once perturb has been shifted to 0 (after 7 steps) the walk i = 5i + 1 has full
    // period over the mask, so size + 7 steps meet every slot.
    uint32_t perturb = hash;
    uint32_t limit = (uint32_t)d->size + 7;
    for (uint32_t n = 0; n < limit; n++) {
        i = (perturb + 5 * i + 1) & mask;
        s = &d->slots[i];
        if (s->key == nullptr) return free_slot ? free_slot : s;
        if (slot_match(s, key, hash)) return s;
        if (s->key == DICT_KEY_DELETED && !free_slot) free_slot = s;
        perturb >>= 5;
    }
    // No never-used slot on the way: a deleted one still takes a new key.
    return free_slot;
}

// Place a live entry into a table without deleted slots and without that key.
static void slot_reinsert(dict *d, const dict_slot *from) {
    dict_slot *s = dict_lookup(d, from->key, from->hash);
    PL_ASSERT_FATAL(TAG, s != NULL);
    *s = *from;
}

int dict_resize(dict *d) {
    int32_t cap = d->size > 64000 ? 2 * d->count : 4 * d->count;
    int32_t size = d->size;
    while (size <= cap) size *= 2;
    // The same size is rebuilt only to clear deleted slots.
    if (size == d->size && d->fill == d->count) return 0;
    dict_slot *slots = (dict_slot *)pl_calloc((uint64_t)size, sizeof(dict_slot));
    if (!slots) return -1;
    dict_slot *old = d->slots;
    int32_t old_size = d->size;
    d->slots = slots;
    d->size = size;
    d->count = 0;
    for (int32_t i = 0; i < old_size; i++) {
        if (!slot_live(&old[i])) continue;
        slot_reinsert(d, &old[i]);
        d->count++;
    }
    d->fill = d->count;
    pl_free(old);
    return 0;
}

dict *dict_init(uint32_t flags) {
    dict *d = (dict *)pl_zalloc(sizeof(dict));
    if (!d) return nullptr;
    d->slots = (dict_slot *)pl_calloc(DICT_INIT_SIZE, sizeof(dict_slot));
    if (!d->slots) {
        pl_free(d);
        return nullptr;
    }
    d->flags = flags;
    d->size = DICT_INIT_SIZE;
    return d;
}

static void value_release(dict *d, void *value) {
    if (value && (d->flags & (DICT_F_VAL_STR | DICT_F_VAL_OWN))) pl_free(value);
}

void dict_exit(dict *d) {
    PL_ASSERT_FATAL(TAG, d!=NULL);
    for (int32_t i = 0; i < d->size; i++) {
        dict_slot *s = &d->slots[i];
        if (!slot_live(s)) continue;
        if (d->flags & DICT_F_KEY_COPY) pl_free(s->key);
        value_release(d, s->value);
    }
    pl_free(d->slots);
    pl_free(d);
}

// The value as stored: a copy for string values (null stays null). Sets *failed.
static void *value_prepare(dict *d, void *value, bool *failed) {
    *failed = false;
    if (!(d->flags & DICT_F_VAL_STR) || !value) return value;
    char *copy = pl_strdup((const char *)value);
    if (!copy) *failed = true;
    return copy;
}

int dict_set(dict *d, const char *key, void *value) {
    PL_ASSERT_FATAL(TAG, d!=NULL);
    PL_ASSERT_FATAL(TAG, key!=NULL);
    uint32_t hash = dict_hash(key);
    dict_slot *s = dict_lookup(d, key, hash);
    if (!s) {
        LOG_DBG(TAG, "dict_lookup failed resize retry...");
        if (dict_resize(d) != 0) return -1;
        s = dict_lookup(d, key, hash);
        if (!s) return -1;
    }
    bool failed;
    if (slot_live(s)) {
        // An existing key keeps its old state when the new value cannot be copied.
        void *v = value_prepare(d, value, &failed);
        if (failed) return -1;
        if (s->value != v) value_release(d, s->value);
        s->value = v;
        return 0;
    }
    char *k = (char *)key;
    if (d->flags & DICT_F_KEY_COPY) {
        k = pl_strdup(key);
        if (!k) return -1;
    }
    void *v = value_prepare(d, value, &failed);
    if (failed) {
        if (k != key) pl_free(k);
        return -1;
    }
    s->hash = hash;
    s->key = k;
    s->value = v;
    d->count++;
    d->fill++;
    // The entry is stored; a table that cannot grow stays valid (lookups still end),
    // so a failed growth is not reported as a failed store.
    if ((int64_t)d->fill * 3 >= (int64_t)d->size * 2 && dict_resize(d) != 0)
        LOG_WARN(TAG, "dict resize failed: size=%d count=%d\n", d->size, d->count);
    return 0;
}

void *dict_get(dict *d, const char *key, void *def) {
    if (!d || !key) return def;
    dict_slot *s = dict_lookup(d, key, dict_hash(key));
    if (!s || !slot_live(s)) return def;
    return s->value;
}

int dict_del(dict *d, const char *key) {
    PL_ASSERT_FATAL(TAG, d!=NULL);
    PL_ASSERT_FATAL(TAG, key!=NULL);
    dict_slot *s = dict_lookup(d, key, dict_hash(key));
    if (!s || !slot_live(s)) return -1;
    if (d->flags & DICT_F_KEY_COPY) pl_free(s->key);
    value_release(d, s->value);
    s->key = DICT_KEY_DELETED;
    s->value = nullptr;
    d->count--;
    return 0;
}

int dict_iter(dict *d, int rank, const char **key_out, void **value_out) {
    if (!d || !key_out || !value_out || rank < 0) return -1;
    for (int32_t i = rank; i < d->size; i++) {
        if (!slot_live(&d->slots[i])) continue;
        *key_out = d->slots[i].key;
        *value_out = d->slots[i].value;
        return i + 1;
    }
    *key_out = nullptr;
    *value_out = nullptr;
    return -1;
}

void dict_dump(dict *d, FILE *stream) {
    if (!d || !stream) return;
    const char *k;
    void *v;
    for (int rank = dict_iter(d, 0, &k, &v); rank >= 0; rank = dict_iter(d, rank, &k, &v))
        fprintf(stream, "[rank=%d] %s: %s\n", rank, k, v ? (const char *)v : "UNDEF");
}

void dict_key_list_free(dict_key_node *list) {
    while (list) {
        dict_key_node *next = list->next;
        pl_free(list->key);
        pl_free(list);
        list = next;
    }
}

int dict_get_key_list(dict *d, dict_key_node **list_out) {
    PL_ASSERT_FATAL(TAG, d!=NULL);
    PL_ASSERT_FATAL(TAG, list_out!=NULL);
    dict_key_node *head = nullptr, **tail = &head;
    const char *k;
    void *v;
    int rank;
    for (rank = dict_iter(d, 0, &k, &v); rank >= 0; rank = dict_iter(d, rank, &k, &v)) {
        dict_key_node *n = (dict_key_node *)pl_malloc(sizeof(dict_key_node));
        char *copy = n ? pl_strdup(k) : nullptr;
        if (!copy) {
            // A partial list would look like a complete one: hand back none.
            pl_free(n);
            dict_key_list_free(head);
            *list_out = nullptr;
            LOG_ERR(TAG, "dict key list: out of memory\n");
            return -8;
        }
        n->key = copy;
        n->next = nullptr;
        *tail = n;
        tail = &n->next;
    }
    *list_out = head;
    return rank;
}
