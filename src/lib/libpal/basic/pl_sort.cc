// Sorting, searching and the value-type comparator tables.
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

void pl_sort_quick3(void *base_, uint64_t n, uint64_t w, cmp3_proc cmp, void *arg) {
    char *a = (char *)base_;
    while (n > 9) {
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
            pl_sort_quick3(a, nless, w, cmp, arg);
            a = great;
            n = ngreat;
        } else {
            pl_sort_quick3(great, ngreat, w, cmp, arg);
            n = nless;
        }
    }
    insertion_sort(a, n, w, cmp, arg);
}

// ---- stable sort -------------------------------------------------------------

// Stable bottom-up merge sort through a buffer of the whole array; small
// arrays by insertion, which is stable too. -1 when the buffer is missing
// (the array then still holds all its elements).
static int sort_stable(char *a, uint64_t n, uint64_t w, cmp3_proc cmp, void *arg) {
    if (n < 32) {
        insertion_sort(a, n, w, cmp, arg);
        return 0;
    }
    if (n > UINT64_MAX / w) return -1;
    char *buf = (char *)pl_malloc(n * w);
    if (!buf) return -1;
    const uint64_t run = 16;
    for (uint64_t i = 0; i < n; i += run) insertion_sort(a + i * w, n - i < run ? n - i : run, w, cmp, arg);
    char *src = a, *dst = buf;
    for (uint64_t width = run; width < n; width *= 2) {
        for (uint64_t lo = 0; lo < n; lo += 2 * width) {
            uint64_t mid = lo + width < n ? lo + width : n;
            uint64_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            uint64_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                if (cmp(src + j * w, src + i * w, arg) < 0)
                    memcpy(dst + k++ * w, src + j++ * w, w);
                else
                    memcpy(dst + k++ * w, src + i++ * w, w);
            }
            if (i < mid) memcpy(dst + k * w, src + i * w, (mid - i) * w), k += mid - i;
            if (j < hi) memcpy(dst + k * w, src + j * w, (hi - j) * w);
        }
        char *t = src;
        src = dst;
        dst = t;
    }
    if (src != a) memcpy(a, src, n * w);
    pl_free(buf);
    return 0;
}

int pl_qsort_r(int type, void *base, uint64_t count, uint64_t width, cmp3_proc cmp, void *arg) {
    switch (type) {
    case 0:
        return 0;
    case 1:
    case 2:  // the explicit-stack quicksort shares the three-way one for now
        if (count > 1 && width) pl_sort_quick3(base, count, width, cmp, arg);
        return 0;
    case 3:  // stable order, a buffer of the array's size
        if (count > 1 && width) return sort_stable((char *)base, count, width, cmp, arg);
        return 0;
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
