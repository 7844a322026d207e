// Named allocation pools: every block is linked into the pool's list behind a small
// header, so that the pool can free whatever is still allocated when it goes away.
#include "libpal/memory/lbuf.h"

#include <stddef.h>
#include <string.h>

#include "libpal/comm/os_mutex.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"

// Keeps each block of a pool on a circular doubly linked list, with the links and the size stored
// just in front of the caller's data. Allocation goes through lbuf_malloc_imp, which takes memory
// from the platform hooks, runs the init callback and then links the block; lbuf_free runs fini,
// unlinks and releases. Because the list reaches the live blocks, lbuf_exit can release them
// without the caller's help. The allocator objects at the end wrap one pool in a table of function
// pointers, so their users need not name the pool functions.
#define TAG "pal"

// Header in front of the caller's data; its size keeps the data aligned for any type.
struct alignas(alignof(max_align_t)) lbuf_hdr {
    // Must stay the first member: data_of and lbuf_clear treat a link's address as the address of
    // the whole header.
    lbuf_link link;
    uint64_t size;  // size as asked
};

// On a 64-bit target with 16-byte maximum alignment, the 24 bytes of fields are padded to 32, so
// the data starts 32 bytes after the header. A pointer into the middle of a block gives a wrong
// header.
static inline lbuf_hdr *hdr_of(const void *p) { return (lbuf_hdr *)((uint8_t *)p - sizeof(lbuf_hdr)); }
static inline void *data_of(lbuf_link *l) { return (uint8_t *)l + sizeof(lbuf_hdr); }

static inline void link_add_tail(lbuf_link *head, lbuf_link *n) {
    // Works unchanged on an empty list, where head->prev is the head itself. Adding at the tail is
    // what makes iteration run from the oldest block.
    n->prev = head->prev;
    n->next = head;
    head->prev->next = n;
    head->prev = n;
}

static inline void link_del(lbuf_link *n) {
    n->prev->next = n->next;
    n->next->prev = n->prev;
}

lbuf *lbuf_init(const lbuf_opt *opt) {
    lbuf *B = (lbuf *)pl_zalloc(sizeof *B);
    if (!B) return nullptr;
    // A head that points at itself is the empty list; the link functions and loops rely on it and
    // never test for null.
    B->head.next = B->head.prev = &B->head;
    if (opt) {
        if (opt->name) {
            B->name = pl_strdup(opt->name);
            if (!B->name) {
                pl_free(B);
                return nullptr;
            }
        }
        B->arg = opt->arg;
        B->item_size = opt->item_size;
        B->init = opt->init;
        B->fini = opt->fini;
    }
    B->mtx = mutex_malloc();
    if (!B->mtx) {
        // The name is null for an unnamed pool, so a replacement free hook has to accept null as
        // free does.
        pl_free(B->name);
        pl_free(B);
        return nullptr;
    }
    return B;
}

void lbuf_clear(lbuf *B) {
    if (!B) return;
    lbuf_link *l = B->head.next;
    while (l != &B->head) {
        // Read before the block is released, since the link lies inside it. For the same reason
        // fini must not free other blocks of this pool: the saved next could be one of them.
        lbuf_link *next = l->next;
        if (B->fini) B->fini(data_of(l), B->arg);
        pl_free(l);
        l = next;
    }
    B->head.next = B->head.prev = &B->head;
    B->count = 0;
}

void lbuf_exit(lbuf *B) {
    if (!B) return;
    lbuf_clear(B);
    mutex_free(B->mtx);
    pl_free(B->name);
    pl_free(B);
}

static void *lbuf_malloc_imp(lbuf *B, uint64_t size, int zero) {
    if (!B) return nullptr;
    // Without this check a size near the 64-bit limit would wrap when the header is added and
    // yield a tiny block.
    if (size > UINT64_MAX - sizeof(lbuf_hdr)) return nullptr;
    uint64_t total = sizeof(lbuf_hdr) + size;
    lbuf_hdr *h = (lbuf_hdr *)(zero ? pl_zalloc(total) : pl_malloc(total));
    if (!h) return nullptr;
    h->size = size;
    void *data = data_of(&h->link);
    // Runs before the block is linked, so lbuf_check and iterators cannot meet a block that is not
    // yet initialised. The mutex is not held here, and the callback may itself allocate from the
    // pool.
    if (B->init) B->init(data, B->arg);
    mutex_lock(B->mtx);
    link_add_tail(&B->head, &h->link);
    B->count++;
    mutex_unlock(B->mtx);
    return data;
}

void *lbuf_malloc(lbuf *B, uint64_t size) { return lbuf_malloc_imp(B, size, 0); }

void *lbuf_malloc0(lbuf *B, uint64_t size) { return lbuf_malloc_imp(B, size, 1); }

void *lbuf_slab_malloc(lbuf *B) {
    PL_ASSERT_RET(TAG, B->item_size != 0, nullptr);
    return lbuf_malloc_imp(B, B->item_size, 0);
}

void *lbuf_slab_malloc0(lbuf *B) {
    PL_ASSERT_RET(TAG, B->item_size != 0, nullptr);
    return lbuf_malloc_imp(B, B->item_size, 1);
}

void lbuf_free(lbuf *B, void *p) {
    if (!B || !p) return;
    // The callback sees the block while it is still linked and its contents are intact.
    if (B->fini) B->fini(p, B->arg);
    // A caller holding the pool's lock (lbuf_lock) may free blocks meanwhile.
    int take = B->locked != 1;
    if (take) mutex_lock(B->mtx);
    lbuf_hdr *h = hdr_of(p);
    link_del(&h->link);
    B->count--;
    if (take) mutex_unlock(B->mtx);
    // The allocation began at the header, so that address, not p, goes back to the hook.
    pl_free(h);
}

uint64_t lbuf_size(const void *p) { return p ? hdr_of(p)->size : 0; }

void *lbuf_realloc(lbuf *B, void *p, uint64_t size) {
    if (!p) return lbuf_malloc(B, size);
    uint64_t old = hdr_of(p)->size;
    // Only growth moves the data. Shrinking from 100 to 40 returns the same pointer and leaves 100
    // recorded, so a later request for 80 also stays in place. A move runs init on the new block
    // and fini on the old one; if it fails, the old block is untouched.
    if (old < size) {
        void *n = lbuf_malloc(B, size);
        if (!n) return nullptr;
        memcpy(n, p, old);
        lbuf_free(B, p);
        return n;
    }
    // Null here means the block was freed, unlike the null of a failed growth, after which p is
    // still live.
    if (size == 0) {
        lbuf_free(B, p);
        return nullptr;
    }
    return p;
}

char *lbuf_strdup(lbuf *B, const char *s) {
    if (!s) return nullptr;
    uint64_t n = strlen(s);
    char *d = (char *)lbuf_malloc(B, n + 1);
    if (d) memcpy(d, s, n + 1);
    return d;
}

char *lbuf_strndup(lbuf *B, const char *s, uint64_t n) {
    if (!s) return nullptr;
    uint64_t len = pl_strnlen(s, n);
    char *d = (char *)lbuf_malloc(B, len + 1);
    if (!d) return nullptr;
    memcpy(d, s, len);
    d[len] = '\0';
    return d;
}

// The pool as the allocator argument of os_vasprintf_imp.
static void *lbuf_alloc_arg(void *arg, uint64_t size) { return lbuf_malloc((lbuf *)arg, size); }

int lbuf_vasprintf(lbuf *B, char **out, const char *fmt, va_list ap) {
    *out = nullptr;
    // A null pool has to stop here: os_vasprintf_imp takes a null argument to mean a one-parameter
    // allocator and would call lbuf_alloc_arg with the wrong signature.
    if (!B) return -1;
    return os_vasprintf_imp(out, fmt, ap, (void *)lbuf_alloc_arg, B);
}

char *lbuf_asprintf(lbuf *B, const char *fmt, ...) {
    char *out = nullptr;
    va_list ap;
    va_start(ap, fmt);
    // The text is a block of the pool: release it with lbuf_free or leave it to lbuf_exit, but
    // never pass it to pl_free.
    int r = lbuf_vasprintf(B, &out, fmt, ap);
    va_end(ap);
    return r < 0 ? nullptr : out;
}

int lbuf_check(lbuf *B, const void *p) {
    if (!B || !p) return 0;
    int found = 0;
    mutex_lock(B->mtx);
    // Compares addresses without reading through p, so a foreign or already freed pointer can be
    // asked about. The walk takes time in proportion to the number of blocks.
    for (lbuf_link *l = B->head.next; l != &B->head; l = l->next) {
        if (data_of(l) == p) {
            found = 1;
            break;
        }
    }
    mutex_unlock(B->mtx);
    return found;
}

void lbuf_lock(lbuf *B) {
    mutex_lock(B->mtx);
    // Set after the mutex is taken and cleared before it is released, so the flag changes only in
    // the holder's hands.
    B->locked = 1;
}

void lbuf_unlock(lbuf *B) {
    B->locked = 0;
    mutex_unlock(B->mtx);
}

void lbuf_iter_init(lbuf *B, lbuf_iter *iter) {
    PL_ASSERT_FATAL(TAG, iter != NULL);
    iter->cur = B->head.next;
    iter->end = &B->head;
}

void *lbuf_iter_next(lbuf_iter *iter) {
    PL_ASSERT_FATAL(TAG, iter != NULL);
    // An empty pool ends at once, because its first link is the head. Only the block just returned
    // may be freed during the walk; freeing the one after it would leave cur pointing at released
    // memory.
    if (iter->cur == iter->end) return nullptr;
    lbuf_link *l = iter->cur;
    // Step on first, so that the block handed out may be freed before the next call.
    iter->cur = l->next;
    return data_of(l);
}

/* ---- allocator objects ---- */

static mem_alloc_mgr *mem_mgr_make(int32_t type, void *arg, uint64_t item_size) {
    // Only the pool-backed allocator exists; any other type is a programming error.
    if (type != MEM_ALLOC_LBUF) PL_ASSERT_FATAL(TAG, 0);
    mem_alloc_mgr *m = (mem_alloc_mgr *)pl_zalloc(sizeof *m);
    if (!m) return nullptr;
    lbuf_opt opt;
    // Name and callbacks stay null, so blocks of a manager's pool get no init or fini, and arg is
    // merely stored.
    memset(&opt, 0, sizeof opt);
    opt.arg = arg;
    opt.item_size = item_size;
    m->B = lbuf_init(&opt);
    if (!m->B) {
        pl_free(m);
        return nullptr;
    }
    m->type = type;
    m->free = lbuf_free;
    m->clear = lbuf_clear;
    m->destroy = lbuf_exit;
    return m;
}

mem_alloc_mgr *mem_slab_mgr_init(int32_t type, void *arg, uint64_t item_size) {
    mem_alloc_mgr *m = mem_mgr_make(type, arg, item_size);
    // The union holds one entry, and nothing records which one was set: a slab manager must be
    // used through mem_mgr_slab_alloc, a pool manager through mem_mgr_pool_alloc.
    if (m) m->alloc.slab = lbuf_slab_malloc;
    return m;
}

mem_alloc_mgr *mem_pool_mgr_init(int32_t type, void *arg) {
    mem_alloc_mgr *m = mem_mgr_make(type, arg, 0);
    if (m) m->alloc.pool = lbuf_malloc;
    return m;
}

static void mem_mgr_exit(mem_alloc_mgr *m) {
    if (!m) return;
    // Releases the pool with its remaining blocks. The manager was allocated outside that pool and
    // is freed separately.
    if (m->destroy) m->destroy(m->B);
    pl_free(m);
}

void mem_slab_mgr_exit(mem_alloc_mgr *m) { mem_mgr_exit(m); }

void mem_pool_mgr_exit(mem_alloc_mgr *m) { mem_mgr_exit(m); }

char *mem_pool_mgr_strdup(mem_alloc_mgr *m, const char *s) {
    if (!m || !s) return nullptr;
    uint64_t n = strlen(s);
    // Needs a manager from mem_pool_mgr_init, since this calls the two-parameter entry of the
    // union.
    char *d = (char *)m->alloc.pool(m->B, n + 1);
    if (d) memcpy(d, s, n + 1);
    return d;
}
