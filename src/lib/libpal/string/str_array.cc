// String array, the shared sort and de-duplication of the string containers, and the
// typed sort and search entries.
#include "libpal/string/str_array.h"

#include <string.h>

#include "libpal/basic/pl_sort.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"

// The four fields that str_array, str_vector and str_map begin with.
struct str_cont_head {
    // The containers are cast to this struct through void *, so the order and types of these four
    // fields must match theirs.
    void **items;
    int64_t count;
    int64_t capacity;
    // The low four bits choose the comparison for sorting and de-duplication; STR_ARR_OWN makes
    // truncation free the items.
    uint32_t flags;
};

// 16 grows to 64 and 64000 to 256000, but 64001 only to 128002.
static int64_t str_grow_capacity(int64_t cap) { return cap <= 64000 ? cap * 4 : cap * 2; }

str_array *str_array_new(int64_t capacity, uint32_t flags) {
    PL_ASSERT_RET("pal", capacity >= 1, nullptr);
    // STR_ARR_OWN lies inside the mode mask, so an array created with that flag alone does not get
    // the pointer mode.
    if (!(flags & STR_ARR_MODE_MASK)) flags |= STR_ARR_MODE_PTR;
    str_array *arr = (str_array *)pl_zalloc(sizeof(str_array));
    if (!arr) return nullptr;
    // The extra slot holds the closing NULL, and the zeroed block makes an empty array terminated
    // from the start.
    arr->items = (char **)pl_calloc((uint64_t)capacity + 1, sizeof(char *));
    if (!arr->items) {
        pl_free(arr);
        return nullptr;
    }
    arr->capacity = capacity;
    arr->flags = flags;
    return arr;
}

int str_array_push(str_array *arr, const char *text) {
    if (arr->count >= arr->capacity) {
        int64_t ncap = str_grow_capacity(arr->capacity);
        // The result is kept apart from items until it is known to be non-null, so a failed growth
        // changes nothing in the array.
        char **n = (char **)pl_realloc(arr->items, (uint64_t)(ncap + 1) * sizeof(char *));
        if (!n) return -1;
        // Clearing begins at the old terminator slot: growing from 16 to 64 clears slots 16 to 64.
        memset(n + arr->capacity, 0, (uint64_t)(ncap + 1 - arr->capacity) * sizeof(char *));
        arr->items = n;
        arr->capacity = ncap;
    }
    char *s = (char *)text;
    if (arr->flags & STR_ARR_OWN) {
        // An owning array stores an empty string for a null text, while a non-owning one stores
        // the null pointer itself.
        s = pl_strdup(text ? text : "");
        if (!s) return -1;
    }
    // count is below capacity here, so the NULL written next lands at most in the extra slot.
    arr->items[arr->count++] = s;
    arr->items[arr->count] = nullptr;
    return 0;
}

// Drops the items from start on, freeing owned ones, and clears their slots.
static void str_cont_truncate(str_cont_head *h, int64_t start) {
    if (start < 0) start = 0;
    if (start >= h->count) return;
    for (int64_t i = start; i < h->count; i++) {
        if (h->flags & STR_ARR_OWN) pl_free(h->items[i]);
        h->items[i] = nullptr;
    }
    h->count = start;
}

void str_array_truncate(str_array *arr, int64_t start) { str_cont_truncate((str_cont_head *)arr, start); }

void str_array_free(str_array *arr) {
    if (!arr) return;
    // Must run before the slot block is released, since it reads the slots to free owned strings.
    str_array_truncate(arr, 0);
    pl_free(arr->items);
    pl_free(arr);
}

// Splitting "a,,b" at "," gives a, an empty string and b; an empty text gives one empty field.
str_array *str_array_split(const char *text, const char *seps) {
    str_array *arr = str_array_new(16, STR_ARR_OWN);
    if (!arr) return nullptr;
    // strsep overwrites separators with NULs, so it works on a copy. The owning array duplicates
    // each field, which allows the copy to be freed at the end.
    char *copy = pl_strdup(text ? text : "");
    if (!copy) {
        str_array_free(arr);
        return nullptr;
    }
    char *cur = copy;
    char *tok;
    while ((tok = strsep(&cur, seps)) != nullptr) {
        if (str_array_push(arr, tok) != 0) {
            pl_free(copy);
            str_array_free(arr);
            return nullptr;
        }
    }
    pl_free(copy);
    return arr;
}

int str_array_sort(void *container) {
    str_cont_head *h = (str_cont_head *)container;
    cmp_proc cmp = cmp_array_get_proc(h->flags & STR_ARR_MODE_MASK, nullptr, 0);
    // The mode is checked before the count, so a mode without a comparison fails even for an empty
    // array.
    if (!cmp) return -1;
    if (h->count > 1) pl_qsort(h->items, (uint64_t)h->count, sizeof(void *), cmp);
    return 0;
}

// Uses the same comparison as str_array_sort, which should run first if equal items may be apart:
// a, b, a keeps all three items unsorted.
int str_array_uniq(void *container) {
    str_cont_head *h = (str_cont_head *)container;
    cmp_proc cmp = cmp_array_get_proc(h->flags & STR_ARR_MODE_MASK, nullptr, 0);
    if (!cmp) return -1;
    if (h->count < 2) return 0;
    // The dropped items end up behind the new count; the truncation frees them.
    uint64_t n = pl_uniq(h->items, (uint64_t)h->count, sizeof(void *), cmp);
    str_cont_truncate(h, (int64_t)n);
    return 0;
}

void str_sort_chars(char *bytes, uint64_t n) {
    if (n > 1) pl_qsort(bytes, n, 1, cmp_val_get_proc(17, 0));
}
void str_sort_strs(char **slots, uint64_t n) {
    if (n > 1) pl_qsort(slots, n, sizeof(char *), cmp_val_get_proc(29, 0));
}
void str_sort_pstrs(void **slots, uint64_t n) {
    if (n > 1) pl_qsort(slots, n, sizeof(void *), cmp_pstr_p);
}
void str_sort_ptrs(void **slots, uint64_t n) {
    if (n > 1) pl_qsort(slots, n, sizeof(void *), cmp_val_get_proc(25, 0));
}

// The slots must already be in the order str_sort_strs gives, since a binary search misses keys in
// unsorted data.
int64_t str_bsearch_strs(char *const *slots, uint64_t n, const char *key) {
    return pl_bsearch(key, slots, n, sizeof(char *), cmp2_val_get_find_proc(29));
}
// Needs the slots in the order of str_sort_pstrs; the key is the plain string, not a block.
int64_t str_bsearch_pstrs(void *const *slots, uint64_t n, const char *key) {
    return pl_bsearch(key, slots, n, sizeof(void *), cmp2_find_pstr);
}
