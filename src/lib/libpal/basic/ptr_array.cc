// Pointer list with an optional lock and no-duplicates rule.
#include "libpal/basic/ptr_array.h"

#include "libpal/basic/vec_tpl.h"
#include "libpal/comm/os_mutex.h"
#include "libpal/libpal.h"

// Explicit lock and unlock calls (no guard object), so that nothing with a
// destructor lies in the path of an allocator hook that leaves by longjmp.
static inline void pa_lock(ptr_array *pa) {
    // mtx is null for a list set up with locked 0, so such a list runs the same code without
    // locking.
    if (pa->mtx) mutex_lock(pa->mtx);
}
static inline void pa_unlock(ptr_array *pa) {
    if (pa->mtx) mutex_unlock(pa->mtx);
}

int ptr_array_init(ptr_array *pa) {
    pa->data = nullptr;
    pa->count = 0;
    pa->capacity = 0;
    // Cleared before locked is tested, because a null mtx is what tells the lock helpers to do
    // nothing.
    pa->mtx = nullptr;
    if (pa->locked) {
        pa->mtx = mutex_malloc();
        if (!pa->mtx) return -1;
    }
    // When the entries cannot be allocated the mutex is given back too, and mtx returns to null so
    // that no later lock call reaches a freed mutex.
    if (vec_tpl::init(pa, PTR_ARRAY_INIT_CAPACITY) != 0) {
        mutex_free(pa->mtx);
        pa->mtx = nullptr;
        return -1;
    }
    return 0;
}

int ptr_array_exit(ptr_array *pa) {
    pa_lock(pa);
    vec_tpl::release(pa);
    pa_unlock(pa);
    // The mutex can be freed only after it is unlocked. No other thread may still be using or
    // waiting for the list at this point.
    mutex_free(pa->mtx);
    pa->mtx = nullptr;
    return 0;
}

int ptr_array_reset(ptr_array *pa) {
    // The mutex is destroyed and made anew here, so a reset needs the list to itself, unlike a
    // clear, which runs under the lock.
    ptr_array_exit(pa);
    return ptr_array_init(pa);
}

int ptr_array_add2(ptr_array *pa, void *p, uint64_t *index) {
    int rc = 0;
    pa_lock(pa);
    // The search and the insert share one hold of the lock; otherwise two threads adding the same
    // pointer could both miss it and both insert.
    if ((pa->flags & PTR_ARRAY_F_UNIQUE) && vec_tpl::find(pa, p) >= 0) {
        pa_unlock(pa);
        return 0;
    }
    // The new entry goes to the end, so its index is the old count: a list of 3 stores it at index
    // 3.
    uint64_t at = pa->count;
    rc = vec_tpl::insert(pa, at, p);
    if (rc == 0 && index) *index = at;
    pa_unlock(pa);
    return rc;
}

int ptr_array_add(ptr_array *pa, void *p) { return ptr_array_add2(pa, p, nullptr); }

int ptr_array_del_at2(ptr_array *pa, uint64_t index, void **out) {
    pa_lock(pa);
    if (index >= pa->count) {
        pa_unlock(pa);
        return -1;
    }
    // Read out before the erase, while the slot still holds the removed pointer.
    if (out) *out = pa->data[index];
    vec_tpl::erase_n(pa, index, 1);
    pa_unlock(pa);
    return 0;
}

int ptr_array_del_at(ptr_array *pa, uint64_t index) { return ptr_array_del_at2(pa, index, nullptr); }

int64_t ptr_array_del(ptr_array *pa, const void *p) {
    pa_lock(pa);
    int64_t i = vec_tpl::remove(pa, (void *)p);
    pa_unlock(pa);
    return i;
}

int ptr_array_del_first(ptr_array *pa, int64_t n) {
    pa_lock(pa);
    vec_tpl::erase_range(pa, 0, n);
    pa_unlock(pa);
    return 0;
}

void *ptr_array_get(ptr_array *pa, uint64_t index) {
    pa_lock(pa);
    void *p = index < pa->count ? pa->data[index] : nullptr;
    pa_unlock(pa);
    return p;
}

int ptr_array_set(ptr_array *pa, uint64_t index, void *p) {
    int rc = -1;
    pa_lock(pa);
    // Replaces an existing entry only and never extends the list. The no-duplicates flag is not
    // consulted here.
    if (index < pa->count) {
        pa->data[index] = p;
        rc = 0;
    }
    pa_unlock(pa);
    return rc;
}

int64_t ptr_array_find(ptr_array *pa, const void *p) {
    pa_lock(pa);
    int64_t i = vec_tpl::find(pa, (void *)p);
    pa_unlock(pa);
    return i;
}

int ptr_array_clear(ptr_array *pa) {
    pa_lock(pa);
    vec_tpl::clear(pa);
    pa_unlock(pa);
    return 0;
}

int ptr_array_reserve(ptr_array *pa, uint64_t n) {
    int rc = -1;
    pa_lock(pa);
    if (pa->capacity < n) rc = vec_tpl::reserve(pa, n);
    pa_unlock(pa);
    return rc;
}
