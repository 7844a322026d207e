// Allocation from the pool "applib" that dies on exhaustion, the environment setters
// and the ring of auto strings.
#include <stdlib.h>
#include <string.h>

#include "applets/applib/ap_xfuncs.h"
#include "libpal/memory/lbuf.h"

// The pool exists whenever an applet runs; outside a run it is made on demand.
static lbuf *ap_pool(void) {
    if (!g_applib_pool) ap_pool_init();
    return g_applib_pool;
}

void *malloc_or_warn(size_t size) {
    lbuf *B = ap_pool();
    // Size 0 may give null without a report, so null alone does not prove a failure to the caller.
    void *p = B ? lbuf_malloc(B, size) : nullptr;
    if (!p && size) ap_simple_error_msg("out of memory");
    return p;
}

void *xmalloc(size_t size) {
    lbuf *B = ap_pool();
    void *p = B ? lbuf_malloc(B, size) : nullptr;
    if (!p && size) ap_die_memory_exhausted();
    return p;
}

void *xzalloc(size_t size) {
    lbuf *B = ap_pool();
    void *p = B ? lbuf_malloc0(B, size) : nullptr;
    if (!p && size) ap_die_memory_exhausted();
    return p;
}

void *xrealloc(void *p, size_t size) {
    // Size 0 is handled here, so every null from the pool below is a real failure.
    if (size == 0) {
        ap_free(p);
        return nullptr;
    }
    lbuf *B = ap_pool();
    void *q = B ? lbuf_realloc(B, p, size) : nullptr;
    if (!q) ap_die_memory_exhausted();
    return q;
}

void ap_free(void *p) {
    // Without a pool the call does nothing, and no pool is made just to free a block.
    if (p && g_applib_pool) lbuf_free(g_applib_pool, p);
}

char *xstrdup(const char *s) {
    if (!s) return nullptr;
    lbuf *B = ap_pool();
    char *p = B ? lbuf_strdup(B, s) : nullptr;
    if (!p) ap_die_memory_exhausted();
    return p;
}

char *xstrndup(const char *s, size_t n) {
    if (!s) return nullptr;
    lbuf *B = ap_pool();
    char *p = B ? lbuf_strndup(B, s, n) : nullptr;
    if (!p) ap_die_memory_exhausted();
    return p;
}

void *xmemdup(const void *p, size_t n) {
    void *q = xmalloc(n);
    // For size 0 xmalloc may return null, which must not reach memcpy.
    if (n) memcpy(q, p, n);
    return q;
}

char *xasprintf(const char *fmt, ...) {
    lbuf *B = ap_pool();
    char *out = nullptr;
    va_list ap;
    va_start(ap, fmt);
    int n = B ? lbuf_vasprintf(B, &out, fmt, ap) : -1;
    va_end(ap);
    if (n < 0 || !out) ap_die_memory_exhausted();
    return out;
}

void *xrealloc_vector_helper(void *vector, unsigned sizeof_and_shift, int idx) {
    int mask = 1 << (uint8_t)sizeof_and_shift;
    // Only an idx that is a multiple of the step grows the vector, so callers must pass each index
    // in turn, before storing to it: the zeroing starts at element idx. With 4-byte elements, k =
    // 3 and idx 8, the step is 8, total is (8 + 8 + 1) * 4 = 68 bytes, and bytes 32 to 67 are
    // cleared. The block may move, so the returned pointer replaces the old one.
    if (!(idx & (mask - 1))) {
        size_t elem = sizeof_and_shift >> 8;
        size_t old = (size_t)idx * elem;
        size_t total = ((size_t)idx + (size_t)mask + 1) * elem;
        vector = xrealloc(vector, total);
        memset((char *)vector + old, 0, total - old);
    }
    return vector;
}

void xsetenv(const char *key, const char *value) {
    if (setenv(key, value, 1) != 0) ap_die_memory_exhausted();
}

void ap_unsetenv(const char *var) {
    // unsetenv rejects a name that contains "=", so for "A=1" only the first n = 1 byte is passed
    // on, as a copy that leaves var unchanged.
    size_t n = strcspn(var, "=");
    if (!var[n]) {
        unsetenv(var);
        return;
    }
    char small[112];
    // Names of up to 111 bytes fit the stack buffer with their NUL; longer ones take a pool block
    // that is freed afterwards.
    if (n < sizeof small) {
        memcpy(small, var, n);
        small[n] = '\0';
        unsetenv(small);
        return;
    }
    char *name = xstrndup(var, n);
    unsetenv(name);
    ap_free(name);
}

/* ---- auto strings ---- */

#define AP_AUTO_SLOTS 4
static char *g_auto_ring[AP_AUTO_SLOTS];
// Next slot to fill, which is also the one holding the oldest text once the ring is full.
static unsigned g_auto_next;

// The pool frees the slots' blocks itself; the ring must not free them again.
static void auto_string_forget(void) {
    memset(g_auto_ring, 0, sizeof g_auto_ring);
    g_auto_next = 0;
}

char *auto_string(char *str) {
    static int registered;
    if (!registered) registered = ap_pool_add_forget(auto_string_forget) == 0;
    // The ring takes ownership of str, so the caller must not free it. The fifth store returns to
    // slot 0 and frees the first text; an unused slot holds null, which ap_free ignores.
    ap_free(g_auto_ring[g_auto_next]);
    g_auto_ring[g_auto_next] = str;
    g_auto_next = (g_auto_next + 1) % AP_AUTO_SLOTS;
    return str;
}
