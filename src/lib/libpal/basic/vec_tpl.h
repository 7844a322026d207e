// Internal: the one pattern behind the typed arrays and the pointer array.
// V is any record with the fields {T *data; uint64_t count; uint64_t capacity;}
// whose element area holds capacity + 1 elements, zero from count on.
#pragma once

#include <stdint.h>
#include <string.h>

#include <type_traits>

#include "libpal/libpal.h"

namespace vec_tpl {

// Allocates a zeroed element area of capacity + 1 elements.
template <typename V>
int init(V *v, uint64_t capacity) {
    using T = std::remove_reference_t<decltype(*v->data)>;
    if (capacity >= UINT64_MAX / sizeof(T)) return -1;
    T *d = (T *)pl_calloc(capacity + 1, sizeof(T));
    if (!d) return -1;
    v->data = d;
    v->count = 0;
    v->capacity = capacity;
    return 0;
}

template <typename V>
void release(V *v) {
    pl_free(v->data);
    v->data = nullptr;
    v->count = 0;
    v->capacity = 0;
}

// Raises the capacity to n (n > capacity) and zeroes the new elements.
template <typename V>
int reserve(V *v, uint64_t n) {
    using T = std::remove_reference_t<decltype(*v->data)>;
    if (n >= UINT64_MAX / sizeof(T)) return -1;
    T *d = (T *)pl_realloc(v->data, (n + 1) * sizeof(T));
    if (!d) return -1;
    memset((void *)(d + v->count), 0, (n + 1 - v->count) * sizeof(T));
    v->data = d;
    v->capacity = n;
    return 0;
}

// Doubles the capacity (an area never allocated starts with 8 elements).
template <typename V>
int grow(V *v) {
    uint64_t cap = v->capacity ? v->capacity * 2 : 8;
    if (cap < v->capacity) return -1;
    return reserve(v, cap);
}

template <typename V, typename T>
int insert(V *v, uint64_t index, T x) {
    if (index > v->count) return -1;
    if (v->count >= v->capacity && grow(v) != 0) return -1;
    memmove((void *)(v->data + index + 1), (const void *)(v->data + index),
            (v->count - index) * sizeof(T));
    v->data[index] = x;
    v->count++;
    return 0;
}

// Removes n elements from index (both checked by the caller) and zeroes the
// vacated tail so that the zero element follows the used part.
template <typename V>
void erase_n(V *v, uint64_t index, uint64_t n) {
    using T = std::remove_reference_t<decltype(*v->data)>;
    if (n == 0) return;
    memmove((void *)(v->data + index), (const void *)(v->data + index + n),
            (v->count - index - n) * sizeof(T));
    v->count -= n;
    memset((void *)(v->data + v->count), 0, n * sizeof(T));
}

// erase (v, index): index -1 is the last element.
template <typename V>
int erase(V *v, int64_t index) {
    if (v->count == 0) return 0;
    if (index == -1) index = (int64_t)v->count - 1;
    if (index < 0 || (uint64_t)index >= v->count) return -1;
    erase_n(v, (uint64_t)index, 1);
    return 0;
}

// erase_range (v, index, n): a negative n or one past the end means up to the end.
template <typename V>
int erase_range(V *v, uint64_t index, int64_t n) {
    if (v->count == 0) return 0;
    if (index >= v->count) return -1;
    uint64_t left = v->count - index;
    uint64_t k = (n < 0 || (uint64_t)n > left) ? left : (uint64_t)n;
    erase_n(v, index, k);
    return 0;
}

template <typename V, typename T>
int64_t find(const V *v, T x) {
    for (uint64_t i = 0; i < v->count; i++)
        if (v->data[i] == x) return (int64_t)i;
    return -1;
}

template <typename V, typename T>
uint64_t count_of(const V *v, T x) {
    uint64_t n = 0;
    for (uint64_t i = 0; i < v->count; i++)
        if (v->data[i] == x) n++;
    return n;
}

template <typename V, typename T>
int64_t remove(V *v, T x) {
    int64_t i = find(v, x);
    if (i >= 0) erase_n(v, (uint64_t)i, 1);
    return i;
}

template <typename V>
void clear(V *v) {
    using T = std::remove_reference_t<decltype(*v->data)>;
    if (v->data) memset((void *)v->data, 0, v->count * sizeof(T));
    v->count = 0;
}

// Drops elements equal (by value) to the last kept one.
template <typename V>
void uniq(V *v) {
    using T = std::remove_reference_t<decltype(*v->data)>;
    if (v->count < 2) return;
    uint64_t kept = 1;
    for (uint64_t i = 1; i < v->count; i++)
        if (v->data[i] != v->data[kept - 1]) v->data[kept++] = v->data[i];
    memset((void *)(v->data + kept), 0, (v->count - kept) * sizeof(T));
    v->count = kept;
}

}  // namespace vec_tpl
