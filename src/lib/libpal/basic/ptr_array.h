// Pointer list embedded in its owner's structure, with an optional lock and an
// optional no-duplicates rule. The first three fields are those of vec_ptr:
// the entry area holds capacity + 1 pointers and the used part is always
// followed by a null entry. The list never owns the pointed-to items.
//
// The owner sets `flags` and `locked` before ptr_array_init; with `locked`
// set every operation runs under the array's mutex. A pointer returned by a
// get may be removed by another thread at once: owners keep their own
// references.
#pragma once

#include <stdint.h>

struct mutex;

#define PTR_ARRAY_INIT_CAPACITY 16
#define PTR_ARRAY_F_UNIQUE 0x40  // refuse a pointer that is already in the list

struct ptr_array {
    void **data;
    uint64_t count;
    uint64_t capacity;
    uint32_t flags;
    int32_t locked;
    mutex *mtx;
};

// 0, or -1 when the first 16 entries (or the mutex) cannot be allocated.
int ptr_array_init(ptr_array *pa);
// Frees the entries and the mutex (not the items); count 0. Returns 0.
int ptr_array_exit(ptr_array *pa);
// exit then init; flags and locked are kept.
int ptr_array_reset(ptr_array *pa);

// 0, or -1 when growth fails. With PTR_ARRAY_F_UNIQUE and p already present:
// 0 without adding and without setting *index.
int ptr_array_add2(ptr_array *pa, void *p, uint64_t *index);
int ptr_array_add(ptr_array *pa, void *p);
// 0 with the removed pointer in *out (out may be null), or -1 when index is
// not below count.
int ptr_array_del_at2(ptr_array *pa, uint64_t index, void **out);
int ptr_array_del_at(ptr_array *pa, uint64_t index);
// Index of the removed first occurrence of p, or -1.
int64_t ptr_array_del(ptr_array *pa, const void *p);
// Removes the first n entries (n -1 or more than count: all). Returns 0.
int ptr_array_del_first(ptr_array *pa, int64_t n);

// The entry, or null when index is not below count.
void *ptr_array_get(ptr_array *pa, uint64_t index);
// 0, or -1 when index is not below count.
int ptr_array_set(ptr_array *pa, uint64_t index, void *p);
// Index of the first entry equal to p, or -1.
int64_t ptr_array_find(ptr_array *pa, const void *p);
// count 0 (the capacity stays). Returns 0.
int ptr_array_clear(ptr_array *pa);
// 0 when the capacity was below n and is now exactly n; -1 otherwise
// (already large enough, or allocation failure).
int ptr_array_reserve(ptr_array *pa, uint64_t n);
