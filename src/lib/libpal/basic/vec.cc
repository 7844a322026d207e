// Typed growable arrays, all from the one pattern of vec_tpl.h.
#include "libpal/basic/vec.h"

#include "libpal/basic/pl_sort.h"
#include "libpal/basic/vec_tpl.h"
#include "libpal/libpal.h"

namespace {

// Makes two allocations, the record and its element area; the area pointer lives in the record, so
// both must be released together through vec_free.
template <typename V>
V *vec_new(uint64_t capacity) {
    V *v = (V *)pl_zalloc(sizeof(V));
    if (!v) return nullptr;
    // A failed init leaves no element area behind, so the record is all there is to release.
    if (vec_tpl::init(v, capacity ? capacity : VEC_DEFAULT_CAPACITY) != 0) {
        pl_free(v);
        return nullptr;
    }
    return v;
}

// The element area goes first, because its address is read from the record. Null is accepted and
// ignored.
template <typename V>
void vec_free(V *v) {
    if (!v) return;
    pl_free(v->data);
    pl_free(v);
}

// Sorting and the sortedness test go through the comparator of the array's
// value type; a type without one is logged by the lookup and refused here.
template <typename V>
int vec_sort(V *v, int val_type, int desc) {
    // The direction is settled by choosing the comparator, not by reversing afterwards. Just count
    // elements are passed on, so the zero element behind them is not sorted into the data.
    cmp_proc cmp = cmp_val_get_proc(val_type, desc);
    if (!cmp) return -1;
    return pl_qsort(v->data, v->count, sizeof *v->data, cmp);
}

template <typename V>
int vec_is_sorted(const V *v, int val_type) {
    // Asks for the comparator with desc 0, so the result codes are relative to ascending order.
    cmp_proc cmp = cmp_val_get_proc(val_type, 0);
    if (!cmp) return -1;
    return pl_is_sorted(v->data, v->count, sizeof *v->data, cmp);
}

// The search comparator takes the key as a value in its pointer argument.
template <typename V>
int64_t vec_bsearch(const V *v, int val_type, const void *key) {
    // The lookup differs from the one used for sorting, since that one's comparators are not given
    // the key in this form. A result of -1 covers both a missing comparator and a key that was not
    // found.
    cmp_proc cmp = cmp2_val_get_find_proc(val_type);
    if (!cmp) return -1;
    return pl_bsearch(key, v->data, v->count, sizeof *v->data, cmp);
}

}  // namespace

// Value-type codes of the element types (sort, sortedness and search).
#define VT_U8 17
// By the contract in vec.h this code has no comparator, and neither has VT_U32; the sort,
// sortedness and search calls using them return -1.
#define VT_U16 7
#define VT_I32 23
#define VT_U32 11
#define VT_U64 15
#define VT_PTR 25

// vec_u8
vec_u8 *vec_u8_new(uint64_t capacity) { return vec_new<vec_u8>(capacity); }
// Appending is an insert at count, where nothing has to be shifted. A full array doubles first: at
// count 8 and capacity 8 it grows to 16, and x takes index 8. The spare element keeps a zero
// behind x even when count reaches capacity.
int vec_u8_push_back(vec_u8 *v, uint8_t x) { return vec_tpl::insert(v, v->count, x); }
// An index equal to count appends; a larger one is refused, so no gap can arise.
int vec_u8_insert(vec_u8 *v, uint64_t index, uint8_t x) { return vec_tpl::insert(v, index, x); }
// With three elements, index -1 removes element 2. An empty array gives 0 for every index, so 0
// does not prove a removal.
int vec_u8_erase(vec_u8 *v, int64_t index) { return vec_tpl::erase(v, index); }
// n is cut to what is left: with count 5, index 3 and n 10, two elements go. An n of 0 removes
// nothing.
int vec_u8_erase_range(vec_u8 *v, uint64_t index, int64_t n) { return vec_tpl::erase_range(v, index, n); }
// Takes out the first match only and closes the gap; the returned index is where x stood before.
int64_t vec_u8_remove(vec_u8 *v, uint8_t x) { return vec_tpl::remove(v, x); }
void vec_u8_free(vec_u8 *v) { vec_free(v); }
// Zeroes the used elements too, so the cleared array reads as an empty string at once.
void vec_u8_clear(vec_u8 *v) { vec_tpl::clear(v); }
int vec_u8_sort(vec_u8 *v, int desc) { return vec_sort(v, VT_U8, desc); }
int vec_u8_is_sorted(const vec_u8 *v) { return vec_is_sorted(v, VT_U8); }
// Compares each element with the last kept one, so {3,3,5,3} becomes {3,5,3}. Sort first to drop
// every duplicate.
void vec_u8_uniq(vec_u8 *v) { vec_tpl::uniq(v); }
// The key travels inside the pointer itself: 200 becomes the pointer value 200, which must not be
// dereferenced.
int64_t vec_u8_bsearch(const vec_u8 *v, uint8_t key) { return vec_bsearch(v, VT_U8, (const void *)(uintptr_t)key); }

// vec_u16
vec_u16 *vec_u16_new(uint64_t capacity) { return vec_new<vec_u16>(capacity); }
int vec_u16_push_back(vec_u16 *v, uint16_t x) { return vec_tpl::insert(v, v->count, x); }
int vec_u16_insert(vec_u16 *v, uint64_t index, uint16_t x) { return vec_tpl::insert(v, index, x); }
int vec_u16_erase(vec_u16 *v, int64_t index) { return vec_tpl::erase(v, index); }
int vec_u16_erase_range(vec_u16 *v, uint64_t index, int64_t n) { return vec_tpl::erase_range(v, index, n); }
int64_t vec_u16_remove(vec_u16 *v, uint16_t x) { return vec_tpl::remove(v, x); }
void vec_u16_free(vec_u16 *v) { vec_free(v); }
void vec_u16_clear(vec_u16 *v) { vec_tpl::clear(v); }
int vec_u16_sort(vec_u16 *v, int desc) { return vec_sort(v, VT_U16, desc); }
// The -1 for a missing comparator is nonzero, so a plain truth test would take it for sorted.
int vec_u16_is_sorted(const vec_u16 *v) { return vec_is_sorted(v, VT_U16); }
void vec_u16_uniq(vec_u16 *v) { vec_tpl::uniq(v); }
int64_t vec_u16_bsearch(const vec_u16 *v, uint16_t key) { return vec_bsearch(v, VT_U16, (const void *)(uintptr_t)key); }

// vec_i32
vec_i32 *vec_i32_new(uint64_t capacity) { return vec_new<vec_i32>(capacity); }
int vec_i32_push_back(vec_i32 *v, int32_t x) { return vec_tpl::insert(v, v->count, x); }
int vec_i32_insert(vec_i32 *v, uint64_t index, int32_t x) { return vec_tpl::insert(v, index, x); }
int vec_i32_erase(vec_i32 *v, int64_t index) { return vec_tpl::erase(v, index); }
int vec_i32_erase_range(vec_i32 *v, uint64_t index, int64_t n) { return vec_tpl::erase_range(v, index, n); }
int64_t vec_i32_remove(vec_i32 *v, int32_t x) { return vec_tpl::remove(v, x); }
void vec_i32_free(vec_i32 *v) { vec_free(v); }
void vec_i32_clear(vec_i32 *v) { vec_tpl::clear(v); }
int vec_i32_sort(vec_i32 *v, int desc) { return vec_sort(v, VT_I32, desc); }
int vec_i32_is_sorted(const vec_i32 *v) { return vec_is_sorted(v, VT_I32); }
void vec_i32_uniq(vec_i32 *v) { vec_tpl::uniq(v); }
// Going through intptr_t sign-extends the key, so -5 stays -5 at pointer width; uintptr_t would
// express the wrong intent for a signed type.
int64_t vec_i32_bsearch(const vec_i32 *v, int32_t key) { return vec_bsearch(v, VT_I32, (const void *)(intptr_t)key); }

// vec_u32
vec_u32 *vec_u32_new(uint64_t capacity) { return vec_new<vec_u32>(capacity); }
int vec_u32_push_back(vec_u32 *v, uint32_t x) { return vec_tpl::insert(v, v->count, x); }
int vec_u32_insert(vec_u32 *v, uint64_t index, uint32_t x) { return vec_tpl::insert(v, index, x); }
int vec_u32_erase(vec_u32 *v, int64_t index) { return vec_tpl::erase(v, index); }
int vec_u32_erase_range(vec_u32 *v, uint64_t index, int64_t n) { return vec_tpl::erase_range(v, index, n); }
int64_t vec_u32_remove(vec_u32 *v, uint32_t x) { return vec_tpl::remove(v, x); }
void vec_u32_free(vec_u32 *v) { vec_free(v); }
void vec_u32_clear(vec_u32 *v) { vec_tpl::clear(v); }
int vec_u32_sort(vec_u32 *v, int desc) { return vec_sort(v, VT_U32, desc); }
int vec_u32_is_sorted(const vec_u32 *v) { return vec_is_sorted(v, VT_U32); }
void vec_u32_uniq(vec_u32 *v) { vec_tpl::uniq(v); }
int64_t vec_u32_bsearch(const vec_u32 *v, uint32_t key) { return vec_bsearch(v, VT_U32, (const void *)(uintptr_t)key); }

// vec_u64
vec_u64 *vec_u64_new(uint64_t capacity) { return vec_new<vec_u64>(capacity); }
int vec_u64_push_back(vec_u64 *v, uint64_t x) { return vec_tpl::insert(v, v->count, x); }
int vec_u64_insert(vec_u64 *v, uint64_t index, uint64_t x) { return vec_tpl::insert(v, index, x); }
int vec_u64_erase(vec_u64 *v, int64_t index) { return vec_tpl::erase(v, index); }
int vec_u64_erase_range(vec_u64 *v, uint64_t index, int64_t n) { return vec_tpl::erase_range(v, index, n); }
int64_t vec_u64_remove(vec_u64 *v, uint64_t x) { return vec_tpl::remove(v, x); }
void vec_u64_free(vec_u64 *v) { vec_free(v); }
void vec_u64_clear(vec_u64 *v) { vec_tpl::clear(v); }
int vec_u64_sort(vec_u64 *v, int desc) { return vec_sort(v, VT_U64, desc); }
int vec_u64_is_sorted(const vec_u64 *v) { return vec_is_sorted(v, VT_U64); }
void vec_u64_uniq(vec_u64 *v) { vec_tpl::uniq(v); }
// The key survives whole only where pointers are 64 bits wide.
int64_t vec_u64_bsearch(const vec_u64 *v, uint64_t key) { return vec_bsearch(v, VT_U64, (const void *)(uintptr_t)key); }

// vec_ptr
vec_ptr *vec_ptr_new(uint64_t capacity) { return vec_new<vec_ptr>(capacity); }
int vec_ptr_push_back(vec_ptr *v, void *x) { return vec_tpl::insert(v, v->count, x); }
int vec_ptr_insert(vec_ptr *v, uint64_t index, void *x) { return vec_tpl::insert(v, index, x); }
int vec_ptr_erase(vec_ptr *v, int64_t index) { return vec_tpl::erase(v, index); }
int vec_ptr_erase_range(vec_ptr *v, uint64_t index, int64_t n) { return vec_tpl::erase_range(v, index, n); }
// Matches by address, not by the content pointed to, and does not free the removed item.
int64_t vec_ptr_remove(vec_ptr *v, void *x) { return vec_tpl::remove(v, x); }
void vec_ptr_free(vec_ptr *v) { vec_free(v); }
void vec_ptr_clear(vec_ptr *v) { vec_tpl::clear(v); }
int vec_ptr_sort(vec_ptr *v, int desc) { return vec_sort(v, VT_PTR, desc); }
int vec_ptr_is_sorted(const vec_ptr *v) { return vec_is_sorted(v, VT_PTR); }
// Neighbours with equal addresses are the same item, so dropping one loses no item; equal content
// at different addresses is kept.
void vec_ptr_uniq(vec_ptr *v) { vec_tpl::uniq(v); }
// The key is already a pointer value and needs no widening.
int64_t vec_ptr_bsearch(const vec_ptr *v, void *key) { return vec_bsearch(v, VT_PTR, key); }

int64_t vec_ptr_find(const vec_ptr *v, const void *p) { return vec_tpl::find(v, (void *)p); }
// A null p counts null items below count; the terminating null behind them is not included.
uint64_t vec_ptr_count(const vec_ptr *v, const void *p) { return vec_tpl::count_of(v, (void *)p); }
// Moves the pointers, not the items. After sorting in some other order than that of VT_PTR,
// vec_ptr_bsearch no longer applies, as it relies on its own comparator.
int vec_ptr_sort_by(vec_ptr *v, cmp_proc cmp) {
    if (!cmp) return -1;
    return pl_qsort(v->data, v->count, sizeof *v->data, cmp);
}
