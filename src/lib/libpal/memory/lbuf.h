// Named allocation pools and the allocator objects over them.
//
// Every block that a pool hands out is linked into the pool's list, so destroying the
// pool frees everything still allocated. Allocation, free, check and the count are
// serialised by the pool's mutex; the init and fini callbacks run outside it.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

struct mutex;

// Link of the pool's circular block list; the head is a link of the same kind.
struct lbuf_link {
    lbuf_link *next;
    lbuf_link *prev;
};

typedef void (*lbuf_item_fn)(void *data, void *arg);

struct lbuf_opt {
    const char *name;   // copied; may be null
    lbuf_item_fn init;  // run on every new block
    lbuf_item_fn fini;  // run on every block before it is freed
    void *arg;          // handed to both callbacks
    uint64_t item_size; // block size of the slab allocation, 0 when unused
};

struct lbuf {
    lbuf_link head;
    char *name;
    void *arg;
    uint64_t item_size;
    lbuf_item_fn init;
    lbuf_item_fn fini;
    uint64_t count;  // blocks allocated and not yet freed through lbuf_free
    mutex *mtx;
    int locked;      // 1 while a caller holds the lock through lbuf_lock
};

// Not locked: the caller is the pool's only user while it iterates.
struct lbuf_iter {
    lbuf_link *cur;
    lbuf_link *end;
};

lbuf *lbuf_init(const lbuf_opt *opt);  // null opt: no name, no callbacks
void lbuf_exit(lbuf *B);
void lbuf_clear(lbuf *B);  // no lock: no other thread may use the pool meanwhile

void *lbuf_malloc(lbuf *B, uint64_t size);
void *lbuf_malloc0(lbuf *B, uint64_t size);
void *lbuf_slab_malloc(lbuf *B);
void *lbuf_slab_malloc0(lbuf *B);
void lbuf_free(lbuf *B, void *p);
void *lbuf_realloc(lbuf *B, void *p, uint64_t size);
char *lbuf_strdup(lbuf *B, const char *s);
char *lbuf_strndup(lbuf *B, const char *s, uint64_t n);
char *lbuf_asprintf(lbuf *B, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int lbuf_vasprintf(lbuf *B, char **out, const char *fmt, va_list ap);
uint64_t lbuf_size(const void *p);  // size recorded for a block (as last asked)

int lbuf_check(lbuf *B, const void *p);  // 1 when p is a live block of the pool
void lbuf_lock(lbuf *B);
void lbuf_unlock(lbuf *B);

void lbuf_iter_init(lbuf *B, lbuf_iter *iter);
void *lbuf_iter_next(lbuf_iter *iter);  // oldest first; null at the end

/* ---- allocator objects ---- */

#define MEM_ALLOC_LBUF 0

typedef void *(*mem_slab_alloc_fn)(lbuf *B);
typedef void *(*mem_pool_alloc_fn)(lbuf *B, uint64_t size);

struct mem_alloc_mgr {
    int32_t type;  // only MEM_ALLOC_LBUF exists
    lbuf *B;
    void *reserved;
    union {
        mem_slab_alloc_fn slab;  // slab manager: one item of the pool's item_size
        mem_pool_alloc_fn pool;  // pool manager: a block of the asked size
    } alloc;
    void (*free)(lbuf *B, void *p);
    void (*clear)(lbuf *B);
    void (*destroy)(lbuf *B);
};

mem_alloc_mgr *mem_slab_mgr_init(int32_t type, void *arg, uint64_t item_size);
mem_alloc_mgr *mem_pool_mgr_init(int32_t type, void *arg);
void mem_slab_mgr_exit(mem_alloc_mgr *m);
void mem_pool_mgr_exit(mem_alloc_mgr *m);
char *mem_pool_mgr_strdup(mem_alloc_mgr *m, const char *s);

// Calls through the table.
static inline void *mem_mgr_slab_alloc(mem_alloc_mgr *m) { return m->alloc.slab(m->B); }
static inline void *mem_mgr_pool_alloc(mem_alloc_mgr *m, uint64_t size) {
    return m->alloc.pool(m->B, size);
}
static inline void mem_mgr_free(mem_alloc_mgr *m, void *p) {
    if (m->free) m->free(m->B, p);
}
static inline void mem_mgr_clear(mem_alloc_mgr *m) {
    if (m->clear) m->clear(m->B);
}
