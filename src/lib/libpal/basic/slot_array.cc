// Table of pointer slots whose indexes stay valid until removal.
#include "libpal/basic/slot_array.h"

#include <string.h>

#include "libpal/comm/os_mutex.h"
#include "libpal/libpal.h"

// Explicit lock and unlock calls, as in the pointer array.
static inline void sa_lock(slot_array *sa) {
    // mtx stays null in a table whose owner left locked at 0, so the same operations run there
    // without any locking.
    if (sa->mtx) mutex_lock(sa->mtx);
}
static inline void sa_unlock(slot_array *sa) {
    if (sa->mtx) mutex_unlock(sa->mtx);
}

// Raises the capacity to n > capacity and clears the new slots.
static int sa_grow_to(slot_array *sa, uint64_t n) {
    // Rejects any n for which n * sizeof(void *) could wrap and yield an area smaller than the
    // recorded capacity.
    if (n >= UINT64_MAX / sizeof(void *)) return -1;
    // The result goes to a local first: on failure the old area, its capacity and its contents
    // stay in use.
    void **d = (void **)pl_realloc(sa->data, n * sizeof(void *));
    if (!d) return -1;
    // A null slot means free, so uncleared memory would look like taken slots to the scan in
    // slot_array_add2.
    memset((void *)(d + sa->capacity), 0, (n - sa->capacity) * sizeof(void *));
    sa->data = d;
    sa->capacity = n;
    return 0;
}

int slot_array_init(slot_array *sa) {
    sa->data = nullptr;
    sa->count = 0;
    sa->capacity = 0;
    sa->free_hint = 0;
    sa->mtx = nullptr;
    if (sa->locked) {
        sa->mtx = mutex_malloc();
        if (!sa->mtx) return -1;
    }
    if (sa_grow_to(sa, SLOT_ARRAY_INIT_CAPACITY) != 0) {
        mutex_free(sa->mtx);
        sa->mtx = nullptr;
        return -1;
    }
    return 0;
}

// The mutex is released before it is freed, since a held mutex must not be destroyed. No other
// thread may still be using the table at this point.
int slot_array_exit(slot_array *sa) {
    sa_lock(sa);
    pl_free(sa->data);
    sa->data = nullptr;
    sa->count = 0;
    sa->capacity = 0;
    sa->free_hint = 0;
    sa_unlock(sa);
    mutex_free(sa->mtx);
    sa->mtx = nullptr;
    return 0;
}

int slot_array_add2(slot_array *sa, void *p, uint64_t *index) {
    if (!p) return -1;  // a null slot is a free one: it cannot hold null
    sa_lock(sa);
    // Lowest free slot. Slots below free_hint are all taken, so a table
    // filled in order is not rescanned from 0 on every add.
    uint64_t i = sa->free_hint;
    while (i < sa->capacity && sa->data[i]) i++;
    // With no free slot, the first new one is the old capacity: a full table of 16 grows to 32 and
    // p lands at index 16.
    if (i >= sa->capacity) {
        i = sa->capacity;
        uint64_t n = sa->capacity ? sa->capacity * 2 : SLOT_ARRAY_INIT_CAPACITY;
        // The first test catches a doubling that wrapped around.
        if (n < sa->capacity || sa_grow_to(sa, n) != 0) {
            sa_unlock(sa);
            return -1;
        }
    }
    sa->data[i] = p;
    // Everything below i was taken and i now is too, so the hint may move past it.
    sa->free_hint = i + 1;
    // Refilling a hole leaves count alone: with count 5 and slot 2 free, p goes to 2, the hint
    // becomes 3 and count stays 5.
    if (sa->count < i + 1) sa->count = i + 1;
    if (index) *index = i;
    sa_unlock(sa);
    return 0;
}

int slot_array_add(slot_array *sa, void *p) { return slot_array_add2(sa, p, nullptr); }

// Deleting an already free slot below count also succeeds and hands back null, so 0 does not prove
// that an item was there.
int slot_array_del_at2(slot_array *sa, uint64_t index, void **out) {
    sa_lock(sa);
    if (index >= sa->count) {
        sa_unlock(sa);
        return -1;
    }
    if (out) *out = sa->data[index];
    sa->data[index] = nullptr;
    // Keeps the rule that nothing below the hint is free: with hint 5, freeing slot 2 lowers it to
    // 2.
    if (index < sa->free_hint) sa->free_hint = index;
    sa_unlock(sa);
    return 0;
}

int slot_array_del_at(slot_array *sa, uint64_t index) { return slot_array_del_at2(sa, index, nullptr); }

// Clears just the first match; further copies of p stay. Null is refused because it would match a
// free slot.
int slot_array_del(slot_array *sa, const void *p) {
    int rc = -1;
    if (!p) return -1;
    sa_lock(sa);
    for (uint64_t i = 0; i < sa->count; i++) {
        if (sa->data[i] == p) {
            sa->data[i] = nullptr;
            if (i < sa->free_hint) sa->free_hint = i;
            rc = 0;
            break;
        }
    }
    sa_unlock(sa);
    return rc;
}

void *slot_array_get(slot_array *sa, uint64_t index) {
    sa_lock(sa);
    void *p = index < sa->count ? sa->data[index] : nullptr;
    sa_unlock(sa);
    return p;
}

// Cannot extend the table, as index must be below count. Filling a free slot leaves the hint
// alone, which is still a valid lower bound.
int slot_array_set(slot_array *sa, uint64_t index, void *p) {
    int rc = -1;
    sa_lock(sa);
    if (index < sa->count) {
        sa->data[index] = p;
        if (!p && index < sa->free_hint) sa->free_hint = index;
        rc = 0;
    }
    sa_unlock(sa);
    return rc;
}

// A null p finds the first free slot below count.
int64_t slot_array_find(slot_array *sa, const void *p) {
    int64_t r = -1;
    sa_lock(sa);
    for (uint64_t i = 0; i < sa->count; i++) {
        if (sa->data[i] == p) {
            r = (int64_t)i;
            break;
        }
    }
    sa_unlock(sa);
    return r;
}

int slot_array_reserve(slot_array *sa, uint64_t n) {
    int rc = -1;
    sa_lock(sa);
    if (sa->capacity < n) rc = sa_grow_to(sa, n);
    sa_unlock(sa);
    return rc;
}
