// Typed growable arrays: vec_u8, vec_u16, vec_i32, vec_u32, vec_u64, vec_ptr.
//
// Each is a heap record {data, count, capacity}. The element area always holds
// capacity + 1 elements and every element from count up to index capacity is
// zero, so the used part is followed by a zero element: a vec_u8 reads as a
// NUL-terminated byte string and a vec_ptr as a null-terminated pointer list.
// Not locked: callers serialise access.
//
// Indexes in: uint64_t, with -1 meaning "the last" / "up to the end" where
// told. Index results: the index, or -1.
#pragma once

#include <stdint.h>

#include "libpal/basic/pl_sort.h"

#define VEC_DEFAULT_CAPACITY 8

struct vec_u8 {
    uint8_t *data;
    uint64_t count;
    uint64_t capacity;
};

struct vec_u16 {
    uint16_t *data;
    uint64_t count;
    uint64_t capacity;
};

struct vec_i32 {
    int32_t *data;
    uint64_t count;
    uint64_t capacity;
};

struct vec_u32 {
    uint32_t *data;
    uint64_t count;
    uint64_t capacity;
};

struct vec_u64 {
    uint64_t *data;
    uint64_t count;
    uint64_t capacity;
};

struct vec_ptr {
    void **data;
    uint64_t count;
    uint64_t capacity;
};

// Every array has the same operations:
//   new (capacity; 0 means 8) -> array, or null when an allocation fails
//   push_back (v, x) -> 0, or -1 when growth fails (the array is unchanged)
//   insert (v, index, x) -> 0; -1 when index > count or growth fails
//   erase (v, index) -> 0; index -1 is the last; empty array 0; index >= count -1
//   erase_range (v, index, n) -> 0; n -1 (or too many) up to the end; index >= count -1
//   remove (v, x) -> index of the first element equal to x (removed), or -1
//   free (v); clear (v): count 0, capacity kept
//   sort (v, desc) -> 0, or -1 when the element type has no comparator
//   is_sorted (v) -> 1 all equal, 2 ascending, 3 descending, 0 unsorted;
//                    -1 when the element type has no comparator
//   uniq (v): removes neighbouring duplicates
//   bsearch (v, key) -> index or -1; the array must be sorted ascending
// vec_u16 and vec_u32 have no comparator: their sort, is_sorted and bsearch
// log "val_type=%d not support" and leave the array unchanged.
vec_u8 *vec_u8_new(uint64_t capacity);
int vec_u8_push_back(vec_u8 *v, uint8_t x);
int vec_u8_insert(vec_u8 *v, uint64_t index, uint8_t x);
int vec_u8_erase(vec_u8 *v, int64_t index);
int vec_u8_erase_range(vec_u8 *v, uint64_t index, int64_t n);
int64_t vec_u8_remove(vec_u8 *v, uint8_t x);
void vec_u8_free(vec_u8 *v);
void vec_u8_clear(vec_u8 *v);
int vec_u8_sort(vec_u8 *v, int desc);
int vec_u8_is_sorted(const vec_u8 *v);
void vec_u8_uniq(vec_u8 *v);
int64_t vec_u8_bsearch(const vec_u8 *v, uint8_t key);

vec_u16 *vec_u16_new(uint64_t capacity);
int vec_u16_push_back(vec_u16 *v, uint16_t x);
int vec_u16_insert(vec_u16 *v, uint64_t index, uint16_t x);
int vec_u16_erase(vec_u16 *v, int64_t index);
int vec_u16_erase_range(vec_u16 *v, uint64_t index, int64_t n);
int64_t vec_u16_remove(vec_u16 *v, uint16_t x);
void vec_u16_free(vec_u16 *v);
void vec_u16_clear(vec_u16 *v);
int vec_u16_sort(vec_u16 *v, int desc);
int vec_u16_is_sorted(const vec_u16 *v);
void vec_u16_uniq(vec_u16 *v);
int64_t vec_u16_bsearch(const vec_u16 *v, uint16_t key);

vec_i32 *vec_i32_new(uint64_t capacity);
int vec_i32_push_back(vec_i32 *v, int32_t x);
int vec_i32_insert(vec_i32 *v, uint64_t index, int32_t x);
int vec_i32_erase(vec_i32 *v, int64_t index);
int vec_i32_erase_range(vec_i32 *v, uint64_t index, int64_t n);
int64_t vec_i32_remove(vec_i32 *v, int32_t x);
void vec_i32_free(vec_i32 *v);
void vec_i32_clear(vec_i32 *v);
int vec_i32_sort(vec_i32 *v, int desc);
int vec_i32_is_sorted(const vec_i32 *v);
void vec_i32_uniq(vec_i32 *v);
int64_t vec_i32_bsearch(const vec_i32 *v, int32_t key);

vec_u32 *vec_u32_new(uint64_t capacity);
int vec_u32_push_back(vec_u32 *v, uint32_t x);
int vec_u32_insert(vec_u32 *v, uint64_t index, uint32_t x);
int vec_u32_erase(vec_u32 *v, int64_t index);
int vec_u32_erase_range(vec_u32 *v, uint64_t index, int64_t n);
int64_t vec_u32_remove(vec_u32 *v, uint32_t x);
void vec_u32_free(vec_u32 *v);
void vec_u32_clear(vec_u32 *v);
int vec_u32_sort(vec_u32 *v, int desc);
int vec_u32_is_sorted(const vec_u32 *v);
void vec_u32_uniq(vec_u32 *v);
int64_t vec_u32_bsearch(const vec_u32 *v, uint32_t key);

vec_u64 *vec_u64_new(uint64_t capacity);
int vec_u64_push_back(vec_u64 *v, uint64_t x);
int vec_u64_insert(vec_u64 *v, uint64_t index, uint64_t x);
int vec_u64_erase(vec_u64 *v, int64_t index);
int vec_u64_erase_range(vec_u64 *v, uint64_t index, int64_t n);
int64_t vec_u64_remove(vec_u64 *v, uint64_t x);
void vec_u64_free(vec_u64 *v);
void vec_u64_clear(vec_u64 *v);
int vec_u64_sort(vec_u64 *v, int desc);
int vec_u64_is_sorted(const vec_u64 *v);
void vec_u64_uniq(vec_u64 *v);
int64_t vec_u64_bsearch(const vec_u64 *v, uint64_t key);

vec_ptr *vec_ptr_new(uint64_t capacity);
int vec_ptr_push_back(vec_ptr *v, void *x);
int vec_ptr_insert(vec_ptr *v, uint64_t index, void *x);
int vec_ptr_erase(vec_ptr *v, int64_t index);
int vec_ptr_erase_range(vec_ptr *v, uint64_t index, int64_t n);
int64_t vec_ptr_remove(vec_ptr *v, void *x);
void vec_ptr_free(vec_ptr *v);
void vec_ptr_clear(vec_ptr *v);
int vec_ptr_sort(vec_ptr *v, int desc);
int vec_ptr_is_sorted(const vec_ptr *v);
void vec_ptr_uniq(vec_ptr *v);
int64_t vec_ptr_bsearch(const vec_ptr *v, void *key);

// vec_ptr only. vec_ptr_free does not free the pointed-to items.
int64_t vec_ptr_find(const vec_ptr *v, const void *p);
uint64_t vec_ptr_count(const vec_ptr *v, const void *p);
int vec_ptr_sort_by(vec_ptr *v, cmp_proc cmp);
