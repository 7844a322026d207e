// String map: a string-keyed map stored as an array of entry blocks (not a hash
// table), optionally kept sorted by key for bisection. Meant for small key sets.
//
// Entry block layouts by flags:
//   neither 1 nor 0x100: key pointer, value pointer
//   0x100 only:          key pointer, then the value text with its NUL
//   1 only:              key text with its NUL, then the value pointer (8 bytes, unaligned)
//   1 and 0x100:         key text with its NUL, then the value text with its NUL
// Keys are not copied unless flag 1 is set: the caller keeps them alive otherwise.
#pragma once

#include <stdint.h>

#define STR_MAP_KEY_INLINE 0x001  // key text stored in the entry block
#define STR_MAP_MODE_PSTR 0x008   // default element mode: block starts with a key pointer
#define STR_MAP_SORTED 0x080      // kept in key order, found by bisection
#define STR_MAP_VAL_COPY 0x100    // value text copied into the entry block
#define STR_MAP_VAL_OWN 0x200     // the map frees value pointers when replaced or removed

struct str_map {
    void **items;  // entry blocks
    int64_t count;
    int64_t capacity;
    uint32_t flags;
};

int str_map_init(str_map *map, uint32_t flags);
str_map *str_map_create(uint32_t flags);
int str_map_clear(str_map *map);
int str_map_exit(str_map *map);
int str_map_free(str_map *map);

// value is a text with flag 0x100 (null reads as empty), else any pointer.
int str_map_add(str_map *map, const char *key, const void *value);
int str_map_set(str_map *map, const char *key, const void *value);
int64_t str_map_find(const str_map *map, const char *key);
void *str_map_get(const str_map *map, const char *key);
const char *str_map_get_key(const str_map *map, int64_t row);
void *str_map_get_value(const str_map *map, int64_t row);
int str_map_del(str_map *map, const char *key);
int str_map_sort(str_map *map);
