// Sorting, searching and comparators over untyped element arrays
// (base pointer, element count, element width in bytes).
//
// Comparators follow one convention: negative when a sorts before b, 0 when
// equal, positive after. Comparator tables are keyed by a value-type code: an
// even code compares the values themselves (passed in the pointer argument),
// the next odd code compares elements reached through pointers, as a sort
// passes them.
#pragma once

#include <stdint.h>

typedef int (*cmp_proc)(const void *a, const void *b);
typedef int (*cmp3_proc)(const void *a, const void *b, void *arg);

// One row of a value-type to comparator table.
struct cmp_val_proc_row {
    int32_t val_type;
    cmp_proc proc;
};

// Ascending and descending rows, in the order 28, 29, 16, 17, 22, 23, 14, 15, 24, 25.
extern const cmp_val_proc_row cmp_val_proc_table[10];
extern const cmp_val_proc_row cmp_val_proc_table_desc[10];
// Key-against-element rows for searching: 29, 17, 23, 15, 25.
extern const cmp_val_proc_row cmp2_find_proc_table[5];

// Adapts a two-argument comparator, passed as arg, to the three-argument form.
int pl_cmp_proc_call(const void *a, const void *b, void *arg);

// Sorts in place. type 0 leaves the array as it is, 1 three-way quicksort,
// 2 quicksort with an explicit stack, 3 TimSort. Returns 0, or -1 when
// TimSort's buffer cannot be allocated. Any other type is a critical error.
int pl_qsort_r(int type, void *base, uint64_t count, uint64_t width, cmp3_proc cmp, void *arg);
// Three-way quicksort with a two-argument comparator.
int pl_qsort(void *base, uint64_t count, uint64_t width, cmp_proc cmp);
// The algorithms behind pl_qsort_r. pl_sort_quick3 (type 1) and
// pl_sort_quick (type 2) need no memory; pl_sort_tim (type 3) is stable and
// linear on presorted input, and returns -1 when its merge buffer (at most
// count/2 elements) cannot be allocated, leaving every element in the array.
void pl_sort_quick3(void *base, uint64_t count, uint64_t width, cmp3_proc cmp, void *arg);
void pl_sort_quick(void *base, uint64_t count, uint64_t width, cmp3_proc cmp, void *arg);
int pl_sort_tim(void *base, uint64_t count, uint64_t width, cmp3_proc cmp, void *arg);

// 1 when no neighbouring pair differs (also for 0 or 1 elements), 2 when
// non-decreasing with an increase, 3 when non-increasing with a decrease, else 0.
int pl_is_sorted(const void *base, uint64_t count, uint64_t width, cmp_proc cmp);

// Index of an element for which cmp(key, element) is 0 in an array sorted by
// the same comparator, or -1.
int64_t pl_bsearch_r(const void *key, const void *base, uint64_t count, uint64_t width,
                     cmp3_proc cmp, void *arg);
int64_t pl_bsearch(const void *key, const void *base, uint64_t count, uint64_t width,
                   cmp_proc cmp);

// The ascending (desc 0) or descending comparator of a value type; a type
// with no comparator is logged ("val_type=%d not support") and gives null.
cmp_proc cmp_val_get_proc(int val_type, int desc);
// The key-against-element search comparator of a value type, or null (logged).
cmp_proc cmp2_val_get_find_proc(int val_type);

// Linear search: index of the first element with cmp(key, element) == 0, or -1.
int64_t pl_lfind_r(const void *key, const void *base, uint64_t count, uint64_t width,
                   cmp3_proc cmp, void *arg);
int64_t pl_lfind(const void *key, const void *base, uint64_t count, uint64_t width, cmp_proc cmp);
// Number of elements with cmp(key, element) == 0.
uint64_t pl_count_r(const void *key, const void *base, uint64_t count, uint64_t width,
                    cmp3_proc cmp, void *arg);
uint64_t pl_count(const void *key, const void *base, uint64_t count, uint64_t width, cmp_proc cmp);

// Removes every element equal to the element kept before it; the removed ones
// end up, in some order, behind the returned new count.
uint64_t pl_uniq(void *base, uint64_t count, uint64_t width, cmp_proc cmp);
// 1 when no two elements compare equal (a sorted copy is checked), else 0;
// -1 when the copy cannot be allocated.
int pl_is_uniq(const void *base, uint64_t count, uint64_t width, cmp_proc cmp);

// Comparators outside the tables: signed 64-bit values by value and through
// pointers, strings through pointers to string pointers; and the matching
// key-against-element search comparators.
int cmp_i64(const void *a, const void *b);
int cmp_i64_p(const void *a, const void *b);
int cmp_i64_desc(const void *a, const void *b);
int cmp_i64_p_desc(const void *a, const void *b);
int cmp_pstr_p(const void *a, const void *b);
int cmp_pstr_p_desc(const void *a, const void *b);
int cmp2_find_i64(const void *key, const void *elem);
int cmp2_find_pstr(const void *key, const void *elem);

// Mode bits of the string arrays: any of bits 0-1 strings through pointers,
// bit 2 pointers through pointers, bit 3 strings through pointers to string
// pointers. cmp wins when given; an unknown mode is logged and gives null.
cmp_proc cmp_array_get_proc(uint32_t mode, cmp_proc cmp, int desc);
// cmp when given; else strcmp when any of bits 0-1 of mode is set, else
// pointer-value comparison.
cmp_proc cmp_get_proc(uint32_t mode, cmp_proc cmp);
