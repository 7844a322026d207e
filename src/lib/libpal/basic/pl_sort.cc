// Sorting, searching and the value-type comparator tables.
//
// Map of this file:
//   comparators          by value type, ascending and descending, and the find forms
//   three-way quicksort  the library-wide sort (a heapsort takes over when partitions
//                        degrade, so every input stays O(n log n))
//   explicit-stack quicksort, TimSort (the stable one), the sort entry by algorithm,
//   binary searches
#include "libpal/basic/pl_sort.h"

#include <stddef.h>
#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "liblog/liblog.h"

#define TAG "pal"

// ---- comparators ----------------------------------------------------------

template <typename T>
static inline int cmp_sign(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Values passed in the pointer argument (even codes).
static int cmp_str(const void *a, const void *b) {
    int r = strcmp((const char *)a, (const char *)b);
    return cmp_sign(r, 0);
}
static int cmp_chr(const void *a, const void *b) {
    return cmp_sign((uint8_t)(uintptr_t)a, (uint8_t)(uintptr_t)b);
}
static int cmp_i32(const void *a, const void *b) {
    return cmp_sign((int32_t)(intptr_t)a, (int32_t)(intptr_t)b);
}
static int cmp_u64(const void *a, const void *b) {
    return cmp_sign((uint64_t)(uintptr_t)a, (uint64_t)(uintptr_t)b);
}
static int cmp_ptr(const void *a, const void *b) { return cmp_sign((uintptr_t)a, (uintptr_t)b); }

// Elements reached through pointers (odd codes).
static int cmp_str_p(const void *a, const void *b) {
    return cmp_str(*(const char *const *)a, *(const char *const *)b);
}
static int cmp_chr_p(const void *a, const void *b) {
    return cmp_sign(*(const uint8_t *)a, *(const uint8_t *)b);
}
static int cmp_i32_p(const void *a, const void *b) {
    int32_t x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return cmp_sign(x, y);
}
static int cmp_u64_p(const void *a, const void *b) {
    uint64_t x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return cmp_sign(x, y);
}
static int cmp_ptr_p(const void *a, const void *b) {
    uintptr_t x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return cmp_sign(x, y);
}

static int cmp_str_d(const void *a, const void *b) { return -cmp_str(a, b); }
static int cmp_str_p_d(const void *a, const void *b) { return -cmp_str_p(a, b); }
static int cmp_chr_d(const void *a, const void *b) { return -cmp_chr(a, b); }
static int cmp_chr_p_d(const void *a, const void *b) { return -cmp_chr_p(a, b); }
static int cmp_i32_d(const void *a, const void *b) { return -cmp_i32(a, b); }
static int cmp_i32_p_d(const void *a, const void *b) { return -cmp_i32_p(a, b); }
static int cmp_u64_d(const void *a, const void *b) { return -cmp_u64(a, b); }
static int cmp_u64_p_d(const void *a, const void *b) { return -cmp_u64_p(a, b); }
static int cmp_ptr_d(const void *a, const void *b) { return -cmp_ptr(a, b); }
static int cmp_ptr_p_d(const void *a, const void *b) { return -cmp_ptr_p(a, b); }

// Search comparators: the key is a value, the element is reached through a pointer.
static int cmp2_find_str(const void *key, const void *elem) {
    return cmp_str(key, *(const char *const *)elem);
}
static int cmp2_find_chr(const void *key, const void *elem) {
    return cmp_sign((uint8_t)(uintptr_t)key, *(const uint8_t *)elem);
}
static int cmp2_find_i32(const void *key, const void *elem) {
    int32_t y;
    memcpy(&y, elem, sizeof y);
    return cmp_sign((int32_t)(intptr_t)key, y);
}
static int cmp2_find_u64(const void *key, const void *elem) {
    uint64_t x = (uint64_t)(uintptr_t)key, y;
    memcpy(&y, elem, sizeof y);
    LOG_DBG(TAG, "a=%llu b=%llu", (unsigned long long)x, (unsigned long long)y);
    return cmp_sign(x, y);
}
static int cmp2_find_ptr(const void *key, const void *elem) {
    uintptr_t y;
    memcpy(&y, elem, sizeof y);
    return cmp_sign((uintptr_t)key, y);
}

int cmp_i64(const void *a, const void *b) {
    return cmp_sign((int64_t)(intptr_t)a, (int64_t)(intptr_t)b);
}
int cmp_i64_p(const void *a, const void *b) {
    int64_t x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return cmp_sign(x, y);
}
int cmp_i64_desc(const void *a, const void *b) { return -cmp_i64(a, b); }
int cmp_i64_p_desc(const void *a, const void *b) { return -cmp_i64_p(a, b); }
int cmp_pstr_p(const void *a, const void *b) {
    return cmp_str(**(const char *const *const *)a, **(const char *const *const *)b);
}
int cmp_pstr_p_desc(const void *a, const void *b) { return -cmp_pstr_p(a, b); }
int cmp2_find_i64(const void *key, const void *elem) {
    int64_t y;
    memcpy(&y, elem, sizeof y);
    return cmp_sign((int64_t)(intptr_t)key, y);
}
int cmp2_find_pstr(const void *key, const void *elem) {
    return cmp_str(key, **(const char *const *const *)elem);
}
static int cmp_strcmp(const void *a, const void *b) {
    return strcmp((const char *)a, (const char *)b);
}

const cmp_val_proc_row cmp_val_proc_table[10] = {
    {28, cmp_str}, {29, cmp_str_p}, {16, cmp_chr}, {17, cmp_chr_p}, {22, cmp_i32},
    {23, cmp_i32_p}, {14, cmp_u64}, {15, cmp_u64_p}, {24, cmp_ptr}, {25, cmp_ptr_p},
};

const cmp_val_proc_row cmp_val_proc_table_desc[10] = {
    {28, cmp_str_d}, {29, cmp_str_p_d}, {16, cmp_chr_d}, {17, cmp_chr_p_d}, {22, cmp_i32_d},
    {23, cmp_i32_p_d}, {14, cmp_u64_d}, {15, cmp_u64_p_d}, {24, cmp_ptr_d}, {25, cmp_ptr_p_d},
};

const cmp_val_proc_row cmp2_find_proc_table[5] = {
    {29, cmp2_find_str}, {17, cmp2_find_chr}, {23, cmp2_find_i32},
    {15, cmp2_find_u64}, {25, cmp2_find_ptr},
};

static cmp_proc cmp_table_get(const cmp_val_proc_row *rows, int n, int val_type) {
    for (int i = 0; i < n; i++)
        if (rows[i].val_type == val_type) return rows[i].proc;
    LOG_ERR(TAG, "val_type=%d not support\n", val_type);
    pl_dump_stack();
    return nullptr;
}

cmp_proc cmp_val_get_proc(int val_type, int desc) {
    return cmp_table_get(desc ? cmp_val_proc_table_desc : cmp_val_proc_table, 10, val_type);
}

cmp_proc cmp2_val_get_find_proc(int val_type) {
    return cmp_table_get(cmp2_find_proc_table, 5, val_type);
}

cmp_proc cmp_array_get_proc(uint32_t mode, cmp_proc cmp, int desc) {
    if (cmp) return cmp;
    if (mode & 0x3) return desc ? cmp_str_p_d : cmp_str_p;
    if (mode & 0x4) return desc ? cmp_ptr_p_d : cmp_ptr_p;
    if (mode & 0x8) return desc ? cmp_pstr_p_desc : cmp_pstr_p;
    LOG_ERR(TAG, "mode=0x%x not support\n", mode);
    pl_dump_stack();
    return nullptr;
}

cmp_proc cmp_get_proc(uint32_t mode, cmp_proc cmp) {
    if (cmp) return cmp;
    return (mode & 0x3) ? cmp_strcmp : cmp_ptr;
}

int pl_cmp_proc_call(const void *a, const void *b, void *arg) {
    return ((cmp_proc)arg)(a, b);
}

// ---- three-way quicksort ----------------------------------------------------

static inline void swap_bytes(char *a, char *b, uint64_t width) {
    if (a == b) return;
    for (uint64_t i = 0; i < width; i++) {
        char t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Exchanges n elements starting at a with n elements starting at b.
static inline void swap_block(char *a, char *b, uint64_t n, uint64_t width) {
    if (n) swap_bytes(a, b, n * width);
}

static void insertion_sort(char *base, uint64_t n, uint64_t w, cmp3_proc cmp, void *arg) {
    for (uint64_t i = 1; i < n; i++)
        for (uint64_t j = i; j > 0 && cmp(base + (j - 1) * w, base + j * w, arg) > 0; j--)
            swap_bytes(base + (j - 1) * w, base + j * w, w);
}

// Heapsort of a[0, n): the fallback when quicksort partitions keep degrading,
// so that any input (or comparator) is sorted in O(n log n) comparisons.
static void heap_sift(char *a, uint64_t i, uint64_t n, uint64_t w, cmp3_proc cmp, void *arg) {
    for (;;) {
        uint64_t c = 2 * i + 1;
        if (c >= n) return;
        if (c + 1 < n && cmp(a + c * w, a + (c + 1) * w, arg) < 0) c++;
        if (cmp(a + i * w, a + c * w, arg) >= 0) return;
        swap_bytes(a + i * w, a + c * w, w);
        i = c;
    }
}

static void heap_sort(char *a, uint64_t n, uint64_t w, cmp3_proc cmp, void *arg) {
    for (uint64_t i = n / 2; i-- > 0;) heap_sift(a, i, n, w, cmp, arg);
    for (uint64_t end = n; end-- > 1;) {
        swap_bytes(a, a + end * w, w);
        heap_sift(a, 0, end, w, cmp, arg);
    }
}

static void sort_quick3(char *a, uint64_t n, uint64_t w, cmp3_proc cmp, void *arg, int budget) {
    while (n > 9) {
        // Too many unbalanced partitions: finish this range by heapsort.
        if (budget-- <= 0) {
            heap_sort(a, n, w, cmp, arg);
            return;
        }
        // Median of the elements at 1, n/2 and n-2 becomes the pivot at n-1.
        char *p1 = a + 1 * w, *p2 = a + (n / 2) * w, *p3 = a + (n - 2) * w;
        char *lo = p1, *hi = p2;
        if (cmp(p1, p2, arg) > 0) {
            lo = p2;
            hi = p1;
        }
        char *med;
        if (cmp(hi, p3, arg) <= 0)
            med = hi;
        else if (cmp(lo, p3, arg) <= 0)
            med = p3;
        else
            med = lo;
        char *pivot = a + (n - 1) * w;
        swap_bytes(med, pivot, w);

        // Partition; keys equal to the pivot gather at both ends.
        int64_t pa = 0, pb = 0, pc = (int64_t)n - 2, pd = (int64_t)n - 2;
        for (;;) {
            int r;
            while (pb <= pc && (r = cmp(a + pb * w, pivot, arg)) <= 0) {
                if (r == 0) swap_bytes(a + pa++ * w, a + pb * w, w);
                pb++;
            }
            while (pb <= pc && (r = cmp(a + pc * w, pivot, arg)) >= 0) {
                if (r == 0) swap_bytes(a + pc * w, a + pd-- * w, w);
                pc--;
            }
            if (pb > pc) break;
            swap_bytes(a + pb * w, a + pc * w, w);
            pb++;
            pc--;
        }

        // Move both equal blocks (the back one with the pivot) to the middle.
        uint64_t nless = (uint64_t)(pb - pa), ngreat = (uint64_t)(pd - pc);
        uint64_t s = (uint64_t)pa < nless ? (uint64_t)pa : nless;
        swap_block(a, a + (uint64_t)(pb - (int64_t)s) * w, s, w);
        uint64_t back = n - 1 - (uint64_t)pd;  // back equals plus the pivot
        s = ngreat < back ? ngreat : back;
        swap_block(a + (uint64_t)pb * w, a + (n - s) * w, s, w);

        // Recurse into the shorter block and loop on the longer one, which
        // keeps the stack depth logarithmic.
        char *great = a + (n - ngreat) * w;
        if (nless <= ngreat) {
            sort_quick3(a, nless, w, cmp, arg, budget);
            a = great;
            n = ngreat;
        } else {
            sort_quick3(great, ngreat, w, cmp, arg, budget);
            n = nless;
        }
    }
    insertion_sort(a, n, w, cmp, arg);
}

void pl_sort_quick3(void *base_, uint64_t n, uint64_t w, cmp3_proc cmp, void *arg) {
    int budget = 0;
    for (uint64_t k = n; k > 1; k >>= 1) budget += 2;  // twice log2(n) partitions deep
    sort_quick3((char *)base_, n, w, cmp, arg, budget);
}

// Moves the element at `to` down to `from`, shifting [from, to) up by one
// element. No allocation: small widths go through a stack copy, larger ones
// are rotated byte by byte.
static inline void rotate_in(char *from, char *to, uint64_t w) {
    if (from == to) return;
    if (w <= 256) {
        char tmp[256];
        memcpy(tmp, to, w);
        memmove(from + w, from, (size_t)(to - from));
        memcpy(from, tmp, w);
        return;
    }
    for (uint64_t i = 0; i < w; i++) {
        char c = to[i];
        char *p = to + i;
        while (p - w >= from) {
            *p = *(p - w);
            p -= w;
        }
        *p = c;
    }
}

// ---- quicksort with an explicit stack -----------------------------------------

void pl_sort_quick(void *base_, uint64_t n, uint64_t w, cmp3_proc cmp, void *arg) {
    if (n < 2 || w == 0) return;
    char *b = (char *)base_;
    const uint64_t thresh = 4 * w;  // partitions of at most 4 elements' worth wait for the final pass
    if (n > 4) {
        struct part {
            char *lo, *hi;
        } stack[64];  // the larger side is pushed, so the depth stays below log2(n)
        int top = 0;
        char *lo = b, *hi = b + (n - 1) * w;
        for (;;) {
            char *mid = lo + w * (((uint64_t)(hi - lo) / w) >> 1);
            if (cmp(mid, lo, arg) < 0) swap_bytes(mid, lo, w);
            if (cmp(hi, mid, arg) < 0) {
                swap_bytes(mid, hi, w);
                if (cmp(mid, lo, arg) < 0) swap_bytes(mid, lo, w);
            }
            char *l = lo + w, *r = hi - w;
            do {
                // Bounded scans: an inconsistent comparator must not walk off the range.
                while (l < hi && cmp(l, mid, arg) < 0) l += w;
                while (r > lo && cmp(mid, r, arg) < 0) r -= w;
                if (l < r) {
                    swap_bytes(l, r, w);
                    // The pivot travels with the swap.
                    if (mid == l)
                        mid = r;
                    else if (mid == r)
                        mid = l;
                    l += w;
                    r -= w;
                } else if (l == r) {
                    l += w;
                    r -= w;
                    break;
                }
            } while (l <= r);

            // Now lo..r and l..hi remain; small ones are left for the final pass.
            uint64_t left = (uint64_t)(r - lo), right = (uint64_t)(hi - l);
            if (left <= thresh) {
                if (right <= thresh) {
                    if (top == 0) break;
                    top--;
                    lo = stack[top].lo;
                    hi = stack[top].hi;
                } else {
                    lo = l;
                }
            } else if (right <= thresh) {
                hi = r;
            } else if (left > right) {
                stack[top].lo = lo;
                stack[top].hi = r;
                top++;
                lo = l;
            } else {
                stack[top].lo = l;
                stack[top].hi = hi;
                top++;
                hi = r;
            }
        }
    }

    // Final insertion sort. The smallest of the first elements goes to the
    // front as a sentinel; the scan still stops at the front in case the
    // comparator is inconsistent.
    char *end = b + (n - 1) * w;
    char *lim = n - 1 < 4 ? end : b + thresh;
    char *min = b;
    for (char *p = b + w; p <= lim; p += w)
        if (cmp(p, min, arg) < 0) min = p;
    swap_bytes(min, b, w);
    for (char *run = b + 2 * w; run <= end; run += w) {
        char *t = run;
        while (t > b && cmp(run, t - w, arg) < 0) t -= w;
        rotate_in(t, run, w);
    }
}

// ---- TimSort --------------------------------------------------------------------

namespace {

constexpr uint64_t TIM_MIN_MERGE = 32;
constexpr uint64_t TIM_MIN_GALLOP = 7;
constexpr int TIM_MAX_RUNS = 85;

// W is the element width when it is one of the specialised ones (4, 8, 16),
// or 0 for any width known only at run time.
template <uint64_t W>
struct tim_ctx {
    char *a;
    uint64_t n;
    uint64_t wr;  // run-time width
    cmp3_proc cmp;
    void *arg;
    char *buf;
    uint64_t cap;  // buffer size in elements
    uint64_t min_gallop;
    int nruns;
    uint64_t run_base[TIM_MAX_RUNS];
    uint64_t run_len[TIM_MAX_RUNS];

    inline uint64_t w() const { return W ? W : wr; }
    inline char *at(char *p, uint64_t i) const { return p + i * w(); }
    inline int lt(const char *x, const char *y) const { return cmp(x, y, arg) < 0; }
    inline void copy1(char *d, const char *s) const { memcpy(d, s, W ? W : wr); }
    inline void copyn(char *d, const char *s, uint64_t k) const { memcpy(d, s, k * w()); }
    inline void moven(char *d, const char *s, uint64_t k) const { memmove(d, s, k * w()); }
};

template <uint64_t W>
static void tim_reverse(tim_ctx<W> &t, char *lo, char *hi) {
    while (lo < hi) {
        swap_bytes(lo, hi, t.w());
        lo += t.w();
        hi -= t.w();
    }
}

// Length of the run at p (at most n elements); a strictly descending run is
// reversed, so the result is always non-decreasing.
template <uint64_t W>
static uint64_t tim_count_run(tim_ctx<W> &t, char *p, uint64_t n) {
    if (n < 2) return n;
    uint64_t i = 2;
    if (t.lt(t.at(p, 1), p)) {
        while (i < n && t.lt(t.at(p, i), t.at(p, i - 1))) i++;
        tim_reverse(t, p, t.at(p, i - 1));
    } else {
        while (i < n && !t.lt(t.at(p, i), t.at(p, i - 1))) i++;
    }
    return i;
}

// Binary insertion sort of p[0, n) whose first `start` elements are sorted.
// Equal elements keep their order (insertion goes right of equals).
template <uint64_t W>
static void tim_binary_insertion(tim_ctx<W> &t, char *p, uint64_t n, uint64_t start) {
    if (start == 0) start = 1;
    for (uint64_t i = start; i < n; i++) {
        char *pivot = t.at(p, i);
        uint64_t l = 0, r = i;
        while (l < r) {
            uint64_t m = l + (r - l) / 2;
            if (t.lt(pivot, t.at(p, m)))
                r = m;
            else
                l = m + 1;
        }
        rotate_in(t.at(p, l), pivot, t.w());
    }
}

static uint64_t tim_min_run(uint64_t n) {
    uint64_t r = 0;
    while (n >= TIM_MIN_MERGE) {
        r |= n & 1;
        n >>= 1;
    }
    return n + r;
}

// Leftmost position k in p[0, len) with p[k-1] < key <= p[k], starting the
// gallop at hint.
template <uint64_t W>
static uint64_t tim_gallop_left(tim_ctx<W> &t, const char *key, char *p, uint64_t len, uint64_t hint) {
    int64_t last = 0, ofs = 1;
    int64_t h = (int64_t)hint, L = (int64_t)len;
    if (t.lt(t.at(p, hint), key)) {
        int64_t max = L - h;
        while (ofs < max && t.lt(t.at(p, (uint64_t)(h + ofs)), key)) {
            last = ofs;
            ofs = (ofs << 1) + 1;
            if (ofs <= 0) ofs = max;
        }
        if (ofs > max) ofs = max;
        last += h;
        ofs += h;
    } else {
        int64_t max = h + 1;
        while (ofs < max && !t.lt(t.at(p, (uint64_t)(h - ofs)), key)) {
            last = ofs;
            ofs = (ofs << 1) + 1;
            if (ofs <= 0) ofs = max;
        }
        if (ofs > max) ofs = max;
        int64_t tmp = last;
        last = h - ofs;
        ofs = h - tmp;
    }
    last++;
    while (last < ofs) {
        int64_t m = last + ((ofs - last) >> 1);
        if (t.lt(t.at(p, (uint64_t)m), key))
            last = m + 1;
        else
            ofs = m;
    }
    return (uint64_t)ofs;
}

// Rightmost position k in p[0, len) with p[k-1] <= key < p[k].
template <uint64_t W>
static uint64_t tim_gallop_right(tim_ctx<W> &t, const char *key, char *p, uint64_t len, uint64_t hint) {
    int64_t last = 0, ofs = 1;
    int64_t h = (int64_t)hint, L = (int64_t)len;
    if (t.lt(key, t.at(p, hint))) {
        int64_t max = h + 1;
        while (ofs < max && t.lt(key, t.at(p, (uint64_t)(h - ofs)))) {
            last = ofs;
            ofs = (ofs << 1) + 1;
            if (ofs <= 0) ofs = max;
        }
        if (ofs > max) ofs = max;
        int64_t tmp = last;
        last = h - ofs;
        ofs = h - tmp;
    } else {
        int64_t max = L - h;
        while (ofs < max && !t.lt(key, t.at(p, (uint64_t)(h + ofs)))) {
            last = ofs;
            ofs = (ofs << 1) + 1;
            if (ofs <= 0) ofs = max;
        }
        if (ofs > max) ofs = max;
        last += h;
        ofs += h;
    }
    last++;
    while (last < ofs) {
        int64_t m = last + ((ofs - last) >> 1);
        if (t.lt(key, t.at(p, (uint64_t)m)))
            ofs = m;
        else
            last = m + 1;
    }
    return (uint64_t)ofs;
}

// Makes room for `need` elements in the merge buffer: the next power of two
// above the need, at most n/2. 0, or -1 when it cannot be allocated.
template <uint64_t W>
static int tim_ensure(tim_ctx<W> &t, uint64_t need) {
    if (need <= t.cap) return 0;
    uint64_t cap = need;
    cap |= cap >> 1;
    cap |= cap >> 2;
    cap |= cap >> 4;
    cap |= cap >> 8;
    cap |= cap >> 16;
    cap |= cap >> 32;
    cap++;
    if (cap == 0 || cap > t.n / 2) cap = t.n / 2;
    if (cap < need) cap = need;
    pl_free(t.buf);
    t.buf = (char *)pl_malloc(cap * t.w());
    t.cap = t.buf ? cap : 0;
    return t.buf ? 0 : -1;
}

// Merges the adjacent sorted runs pa[0, na) and pb[0, nb) (pb right behind
// pa) with na <= nb: A goes to the buffer, the merge fills from the left.
template <uint64_t W>
static void tim_merge_lo(tim_ctx<W> &t, char *pa_, uint64_t na, char *pb, uint64_t nb) {
    const uint64_t w = t.w();
    t.copyn(t.buf, pa_, na);
    char *dest = pa_, *ca = t.buf;
    uint64_t min_gallop = t.min_gallop;

    t.copy1(dest, pb);
    dest += w;
    pb += w;
    if (--nb == 0) goto succeed;
    if (na == 1) goto copy_b;

    for (;;) {
        uint64_t acount = 0, bcount = 0;
        // Straight merge until one side wins often enough.
        do {
            if (t.lt(pb, ca)) {
                t.copy1(dest, pb);
                dest += w;
                pb += w;
                bcount++;
                acount = 0;
                if (--nb == 0) goto succeed;
            } else {
                t.copy1(dest, ca);
                dest += w;
                ca += w;
                acount++;
                bcount = 0;
                if (--na == 1) goto copy_b;
            }
        } while ((acount | bcount) < min_gallop);

        // Galloping until neither side wins a long stretch.
        min_gallop++;
        do {
            min_gallop -= min_gallop > 1;
            uint64_t k = tim_gallop_right(t, pb, ca, na, 0);
            acount = k;
            if (k) {
                t.copyn(dest, ca, k);
                dest += k * w;
                ca += k * w;
                na -= k;
                if (na == 1) goto copy_b;
                if (na == 0) goto succeed;  // only with an inconsistent comparator
            }
            t.copy1(dest, pb);
            dest += w;
            pb += w;
            if (--nb == 0) goto succeed;

            k = tim_gallop_left(t, ca, pb, nb, 0);
            bcount = k;
            if (k) {
                t.moven(dest, pb, k);
                dest += k * w;
                pb += k * w;
                nb -= k;
                if (nb == 0) goto succeed;
            }
            t.copy1(dest, ca);
            dest += w;
            ca += w;
            if (--na == 1) goto copy_b;
        } while (acount >= TIM_MIN_GALLOP || bcount >= TIM_MIN_GALLOP);
        min_gallop++;
    }
succeed:
    if (na) t.copyn(dest, ca, na);
    t.min_gallop = min_gallop < 1 ? 1 : min_gallop;
    return;
copy_b:
    // One A element is left: it belongs behind the rest of B.
    t.moven(dest, pb, nb);
    t.copy1(dest + nb * w, ca);
    t.min_gallop = min_gallop < 1 ? 1 : min_gallop;
}

// The mirror of tim_merge_lo for na >= nb: B goes to the buffer, the merge
// fills from the right. The unmerged elements always occupy
// pa[0, na + nb), so positions follow from the two counts.
template <uint64_t W>
static void tim_merge_hi(tim_ctx<W> &t, char *pa, uint64_t na, char *pb_, uint64_t nb) {
    t.copyn(t.buf, pb_, nb);
    char *bb = t.buf;
    uint64_t min_gallop = t.min_gallop;
#define DEST() t.at(pa, na + nb - 1)
#define LAST_A() t.at(pa, na - 1)
#define LAST_B() t.at(bb, nb - 1)

    t.copy1(DEST(), LAST_A());
    na--;
    if (na == 0) goto succeed;
    if (nb == 1) goto copy_a;

    for (;;) {
        uint64_t acount = 0, bcount = 0;
        do {
            if (t.lt(LAST_B(), LAST_A())) {
                t.copy1(DEST(), LAST_A());
                na--;
                acount++;
                bcount = 0;
                if (na == 0) goto succeed;
            } else {
                t.copy1(DEST(), LAST_B());
                nb--;
                bcount++;
                acount = 0;
                if (nb == 1) goto copy_a;
            }
        } while ((acount | bcount) < min_gallop);

        min_gallop++;
        do {
            min_gallop -= min_gallop > 1;
            uint64_t k = na - tim_gallop_right(t, LAST_B(), pa, na, na - 1);
            acount = k;
            if (k) {
                // The last k elements of A are greater than B's last one.
                t.moven(t.at(pa, na + nb - k), t.at(pa, na - k), k);
                na -= k;
                if (na == 0) goto succeed;
            }
            t.copy1(DEST(), LAST_B());
            nb--;
            if (nb == 1) goto copy_a;

            k = nb - tim_gallop_left(t, LAST_A(), bb, nb, nb - 1);
            bcount = k;
            if (k) {
                t.copyn(t.at(pa, na + nb - k), t.at(bb, nb - k), k);
                nb -= k;
                if (nb == 1) goto copy_a;
                if (nb == 0) goto succeed;  // only with an inconsistent comparator
            }
            t.copy1(DEST(), LAST_A());
            na--;
            if (na == 0) goto succeed;
        } while (acount >= TIM_MIN_GALLOP || bcount >= TIM_MIN_GALLOP);
        min_gallop++;
    }
succeed:
    if (nb) t.copyn(pa, bb, nb);
    t.min_gallop = min_gallop < 1 ? 1 : min_gallop;
    return;
copy_a:
    // One B element is left: it belongs in front of the rest of A.
    t.moven(t.at(pa, 1), pa, na);
    t.copy1(pa, bb);
    t.min_gallop = min_gallop < 1 ? 1 : min_gallop;
#undef DEST
#undef LAST_A
#undef LAST_B
}

// Merges runs i and i+1 of the stack. 0, or -1 when the buffer is missing.
template <uint64_t W>
static int tim_merge_at(tim_ctx<W> &t, int i) {
    char *pa = t.at(t.a, t.run_base[i]);
    uint64_t na = t.run_len[i];
    char *pb = t.at(t.a, t.run_base[i + 1]);
    uint64_t nb = t.run_len[i + 1];

    t.run_len[i] = na + nb;
    if (i == t.nruns - 3) {
        t.run_base[i + 1] = t.run_base[i + 2];
        t.run_len[i + 1] = t.run_len[i + 2];
    }
    t.nruns--;

    // Elements of A already in place, and of B already in place at the end.
    uint64_t k = tim_gallop_right(t, pb, pa, na, 0);
    pa = t.at(pa, k);
    na -= k;
    if (na == 0) return 0;
    nb = tim_gallop_left(t, t.at(pa, na - 1), pb, nb, nb - 1);
    if (nb == 0) return 0;

    if (tim_ensure(t, na <= nb ? na : nb) < 0) return -1;
    if (na <= nb)
        tim_merge_lo(t, pa, na, pb, nb);
    else
        tim_merge_hi(t, pa, na, pb, nb);
    return 0;
}

// Restores the run-length invariants after a push.
template <uint64_t W>
static int tim_merge_collapse(tim_ctx<W> &t) {
    while (t.nruns > 1) {
        int i = t.nruns - 2;  // B is run i, C run i+1, A run i-1, D run i-2
        if ((i > 0 && t.run_len[i - 1] <= t.run_len[i] + t.run_len[i + 1]) ||
            (i > 1 && t.run_len[i - 2] <= t.run_len[i - 1] + t.run_len[i])) {
            if (t.run_len[i - 1] < t.run_len[i + 1]) i--;
        } else if (t.run_len[i] > t.run_len[i + 1]) {
            break;
        }
        if (tim_merge_at(t, i) < 0) return -1;
    }
    return 0;
}

template <uint64_t W>
static int tim_merge_force(tim_ctx<W> &t) {
    while (t.nruns > 1) {
        int i = t.nruns - 2;
        if (i > 0 && t.run_len[i - 1] < t.run_len[i + 1]) i--;
        if (tim_merge_at(t, i) < 0) return -1;
    }
    return 0;
}

template <uint64_t W>
static int tim_sort(char *a, uint64_t n, uint64_t w, cmp3_proc cmp, void *arg) {
    tim_ctx<W> t;
    t.a = a;
    t.n = n;
    t.wr = w;
    t.cmp = cmp;
    t.arg = arg;
    t.buf = nullptr;
    t.cap = 0;
    t.min_gallop = TIM_MIN_GALLOP;
    t.nruns = 0;

    if (n < TIM_MIN_MERGE) {
        uint64_t run = tim_count_run(t, a, n);
        tim_binary_insertion(t, a, n, run);
        return 0;
    }
    if (n / 2 > UINT64_MAX / w) return -1;
    if (tim_ensure(t, n < 512 ? n / 2 : 256) < 0) return -1;

    uint64_t min_run = tim_min_run(n), lo = 0, left = n;
    int rc = 0;
    while (left > 0) {
        char *p = t.at(a, lo);
        uint64_t run = tim_count_run(t, p, left);
        if (run < min_run) {
            uint64_t force = left < min_run ? left : min_run;
            tim_binary_insertion(t, p, force, run);
            run = force;
        }
        PL_ASSERT_FATAL(TAG, t.nruns < TIM_MAX_RUNS);
        t.run_base[t.nruns] = lo;
        t.run_len[t.nruns] = run;
        t.nruns++;
        if ((rc = tim_merge_collapse(t)) < 0) break;
        lo += run;
        left -= run;
    }
    if (rc == 0) rc = tim_merge_force(t);
    pl_free(t.buf);
    return rc;
}

}  // namespace

int pl_sort_tim(void *base, uint64_t count, uint64_t width, cmp3_proc cmp, void *arg) {
    if (count < 2 || width == 0) return 0;
    char *a = (char *)base;
    switch (width) {
    case 4:
        return tim_sort<4>(a, count, width, cmp, arg);
    case 8:
        return tim_sort<8>(a, count, width, cmp, arg);
    case 16:
        return tim_sort<16>(a, count, width, cmp, arg);
    default:
        return tim_sort<0>(a, count, width, cmp, arg);
    }
}

int pl_qsort_r(int type, void *base, uint64_t count, uint64_t width, cmp3_proc cmp, void *arg) {
    switch (type) {
    case 0:
        return 0;
    case 1:
        if (count > 1 && width) pl_sort_quick3(base, count, width, cmp, arg);
        return 0;
    case 2:
        pl_sort_quick(base, count, width, cmp, arg);
        return 0;
    case 3:
        return pl_sort_tim(base, count, width, cmp, arg);
    default:
        LOG_CRIT(TAG, "type=%d invalid type", type);
        return -1;
    }
}

int pl_qsort(void *base, uint64_t count, uint64_t width, cmp_proc cmp) {
    return pl_qsort_r(1, base, count, width, pl_cmp_proc_call, (void *)cmp);
}

// ---- tests and searches ------------------------------------------------------

int pl_is_sorted(const void *base, uint64_t count, uint64_t width, cmp_proc cmp) {
    const char *a = (const char *)base;
    int state = 1;
    for (uint64_t i = 1; i < count; i++) {
        int r = cmp(a + (i - 1) * width, a + i * width);
        if (r < 0) {
            if (state == 3) return 0;
            state = 2;
        } else if (r > 0) {
            if (state == 2) return 0;
            state = 3;
        }
    }
    return state;
}

int64_t pl_bsearch_r(const void *key, const void *base, uint64_t count, uint64_t width,
                     cmp3_proc cmp, void *arg) {
    const char *a = (const char *)base;
    uint64_t lo = 0, n = count;
    while (n > 0) {
        uint64_t mid = lo + n / 2;
        int r = cmp(key, a + mid * width, arg);
        if (r == 0) return (int64_t)mid;
        if (r < 0) {
            n = n / 2;
        } else {
            lo = mid + 1;
            n = n - n / 2 - 1;
        }
    }
    return -1;
}

int64_t pl_bsearch(const void *key, const void *base, uint64_t count, uint64_t width,
                   cmp_proc cmp) {
    return pl_bsearch_r(key, base, count, width, pl_cmp_proc_call, (void *)cmp);
}

int64_t pl_lfind_r(const void *key, const void *base, uint64_t count, uint64_t width,
                   cmp3_proc cmp, void *arg) {
    const char *a = (const char *)base;
    for (uint64_t i = 0; i < count; i++)
        if (cmp(key, a + i * width, arg) == 0) return (int64_t)i;
    return -1;
}

int64_t pl_lfind(const void *key, const void *base, uint64_t count, uint64_t width, cmp_proc cmp) {
    return pl_lfind_r(key, base, count, width, pl_cmp_proc_call, (void *)cmp);
}

uint64_t pl_count_r(const void *key, const void *base, uint64_t count, uint64_t width,
                    cmp3_proc cmp, void *arg) {
    const char *a = (const char *)base;
    uint64_t n = 0;
    for (uint64_t i = 0; i < count; i++)
        if (cmp(key, a + i * width, arg) == 0) n++;
    return n;
}

uint64_t pl_count(const void *key, const void *base, uint64_t count, uint64_t width,
                  cmp_proc cmp) {
    return pl_count_r(key, base, count, width, pl_cmp_proc_call, (void *)cmp);
}

uint64_t pl_uniq(void *base, uint64_t count, uint64_t width, cmp_proc cmp) {
    if (count < 2) return count;
    char *a = (char *)base;
    uint64_t kept = 0;
    for (uint64_t i = 1; i < count; i++) {
        if (cmp(a + kept * width, a + i * width) != 0) {
            kept++;
            swap_bytes(a + kept * width, a + i * width, width);
        }
    }
    return kept + 1;
}

int pl_is_uniq(const void *base, uint64_t count, uint64_t width, cmp_proc cmp) {
    if (count <= 1) return 1;
    if (width == 0 || count > UINT64_MAX / width) return -1;
    char *copy = (char *)pl_memdup(base, count * width);
    if (!copy) return -1;
    pl_qsort(copy, count, width, cmp);
    int r = 1;
    for (uint64_t i = 1; i < count && r; i++)
        if (cmp(copy + (i - 1) * width, copy + i * width) == 0) r = 0;
    pl_free(copy);
    return r;
}
