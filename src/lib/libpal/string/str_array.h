// String array: a plain growable array of string pointers with sort, de-duplication
// and splitting, and the typed sort and search entries over string slots.
//
// str_array, str_vector and str_map begin with the same four fields (items, count,
// capacity, flags); the low four flag bits give the element mode of the sort:
// 1 or 2 each slot is a string (strcmp), 4 slots compare as pointer values,
// 8 each slot points to a block whose first field is a string pointer.
#pragma once

#include <stdint.h>

#define STR_ARR_OWN 0x01        // the array owns copies of its strings
#define STR_ARR_MODE_STR 0x02
#define STR_ARR_MODE_PTR 0x04   // default mode
#define STR_ARR_MODE_PSTR 0x08
#define STR_ARR_MODE_MASK 0x0f

struct str_array {
    char **items;       // capacity + 1 slots, so items[count] is always NULL
    int64_t count;
    int64_t capacity;
    uint32_t flags;
};

str_array *str_array_new(int64_t capacity, uint32_t flags);
int str_array_push(str_array *arr, const char *text);
void str_array_truncate(str_array *arr, int64_t start);
void str_array_free(str_array *arr);
// New owning array (flag 1) of the fields of text split by strsep at the characters
// of seps, empty fields included; text is not changed. Null when out of memory.
str_array *str_array_split(const char *text, const char *seps);

// Work on any of the three containers (str_array, str_vector, str_map): sort by the
// element mode of the flags; drop adjacent duplicates (owned copies freed once).
int str_array_sort(void *container);
int str_array_uniq(void *container);

// Typed sorts and searches over slot arrays.
void str_sort_chars(char *bytes, uint64_t n);
void str_sort_strs(char **slots, uint64_t n);            // by strcmp
void str_sort_pstrs(void **slots, uint64_t n);           // by the block's first-field string
void str_sort_ptrs(void **slots, uint64_t n);            // by pointer value
int64_t str_bsearch_strs(char *const *slots, uint64_t n, const char *key);
int64_t str_bsearch_pstrs(void *const *slots, uint64_t n, const char *key);
