// Dictionary: an open-addressing hash table from NUL-terminated string keys to pointer
// values. Keys and values are not owned unless the flags say so. Not locked.
#pragma once

#include <stdint.h>
#include <stdio.h>

#define DICT_F_KEY_COPY 0x1    // keys are copied; the copies belong to the table
#define DICT_F_VAL_STR 0x100   // values are strings copied by the table
#define DICT_F_VAL_OWN 0x200   // values belong to the table and are released with pl_free

#define DICT_INIT_SIZE 8

struct dict_slot {
    char *key;       // null: never used; DICT_KEY_DELETED: deleted
    void *value;
    uint32_t hash;
};

struct dict {
    uint32_t flags;
    int32_t fill;    // slots taken since the last resize (deleted ones included)
    int32_t count;   // live keys
    int32_t size;    // number of slots, a power of two
    dict_slot *slots;
};

// The node of the list that dict_get_key_list builds; the caller frees nodes and keys.
struct dict_key_node {
    char *key;
    dict_key_node *next;
};

#define DICT_KEY_DELETED ((char *)~(uintptr_t)0)

dict *dict_init(uint32_t flags);             // null when an allocation fails
void dict_exit(dict *d);
int dict_set(dict *d, const char *key, void *value);  // 0 or -1
void *dict_get(dict *d, const char *key, void *def);
int dict_del(dict *d, const char *key);      // 0, or -1 when absent
// Next rank after the first live slot at index rank or later, or -1 at the end (key null,
// value null) or for bad arguments.
int dict_iter(dict *d, int rank, const char **key_out, void **value_out);
void dict_dump(dict *d, FILE *stream);
// -1 (the end of the iteration) with a new list of key copies in slot order; -8 with a
// null list when a node or copy cannot be allocated.
int dict_get_key_list(dict *d, dict_key_node **list_out);
void dict_key_list_free(dict_key_node *list);

// Internals, exposed for tests and for callers that hash once.
uint32_t dict_hash(const char *key);         // MurmurHash2, seed 0xbadcafe; "" gives 0
dict_slot *dict_lookup(dict *d, const char *key, uint32_t hash);
int dict_resize(dict *d);                    // 0 or -1
