// Table of pointer slots embedded in its owner's structure: an added pointer
// takes the lowest free (null) slot, so its index stays valid until it is
// removed. `count` is one past the highest slot ever filled (a high-water
// mark; it does not go down). The table never owns the pointed-to items.
//
// The owner sets `locked` before slot_array_init; with it set every operation
// runs under the table's mutex.
#pragma once

#include <stdint.h>

struct mutex;

#define SLOT_ARRAY_INIT_CAPACITY 16

struct slot_array {
    void **data;
    uint64_t count;
    uint64_t capacity;
    int32_t locked;
    mutex *mtx;
    uint64_t free_hint;  // no free slot below this index
};

// 0, or -1 when the first 16 slots (or the mutex) cannot be allocated.
int slot_array_init(slot_array *sa);
// Frees the slots and the mutex (not the items). Returns 0.
int slot_array_exit(slot_array *sa);

// Stores p (not null) in the lowest free slot; when every slot is taken the
// table doubles and p takes the first new slot. 0 with the slot in *index
// (index may be null), or -1 (p null, or growth failed).
int slot_array_add2(slot_array *sa, void *p, uint64_t *index);
int slot_array_add(slot_array *sa, void *p);
// 0 with the slot's pointer in *out (out may be null) and the slot cleared, or
// -1 when index is not below count.
int slot_array_del_at2(slot_array *sa, uint64_t index, void **out);
int slot_array_del_at(slot_array *sa, uint64_t index);
// 0 when a slot holding p was cleared, else -1.
int slot_array_del(slot_array *sa, const void *p);

// The slot's pointer, or null (free slot, or index not below count).
void *slot_array_get(slot_array *sa, uint64_t index);
// 0, or -1 when index is not below count. A null p frees the slot.
int slot_array_set(slot_array *sa, uint64_t index, void *p);
// Index of the first slot holding p, or -1.
int64_t slot_array_find(slot_array *sa, const void *p);
// 0 when the capacity was below n and is now n (new slots cleared); -1
// otherwise (already large enough, or allocation failure).
int slot_array_reserve(slot_array *sa, uint64_t n);
