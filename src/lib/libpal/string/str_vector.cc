// String vector: push, find, erase, splits and NUL-separated list import.
#include "libpal/string/str_vector.h"

#include <string.h>
#include <strings.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_array.h"

// Keeps a growable array of strings and fills it by single pushes, by cutting a text at
// separators, or from a NUL-separated list. Strings enter through str_vector_push_back, where the
// flags decide whether an item is skipped, copied or only referenced. str_vector_split_imp cuts
// the caller's text in place, while the other splits cut split_copy, a private copy. Without
// STR_VEC_OWN the items point into the text that was cut, so items of split_copy last only until
// the next split, reset or clear. str_vector_init must come first; it overwrites the fields and
// frees nothing.
int str_vector_init(str_vector *vec, uint32_t flags) {
    memset(vec, 0, sizeof(*vec));
    // Empty low bits mean that no element mode was chosen: STR_VEC_ICASE alone (0x10) becomes
    // 0x14.
    if (!(flags & 0x0f)) flags |= STR_VEC_PTR;
    vec->flags = flags;
    return 0;
}

str_vector *str_vector_new(uint32_t flags) {
    str_vector *vec = (str_vector *)pl_malloc(sizeof(str_vector));
    if (!vec) return nullptr;
    str_vector_init(vec, flags);
    // Set after str_vector_init, whose memset would wipe it; str_vector_free reads it to tell
    // whether the struct itself must be freed.
    vec->alloc_mark = STR_VEC_ALLOCATED;
    return vec;
}

// Frees owned strings and sets the count to 0.
static void str_vector_drop_items(str_vector *vec) {
    if (vec->flags & STR_VEC_OWN) {
        for (int64_t i = 0; i < vec->count; i++) pl_free(vec->items[i]);
    }
    vec->count = 0;
    // An emptied vector stays a valid NULL-terminated array; items is null until the first growth.
    if (vec->items) vec->items[0] = nullptr;
}

// Items that are not owned may point into this block, so both callers drop the items first.
static void str_vector_drop_copy(str_vector *vec) {
    pl_free(vec->split_copy);
    vec->split_copy = nullptr;
    vec->split_size = 0;
}

// Keeps the items array, its capacity and the flags, so the vector can be refilled without growing
// from zero.
int str_vector_reset(str_vector *vec) {
    str_vector_drop_items(vec);
    str_vector_drop_copy(vec);
    return 0;
}

int str_vector_clear(str_vector *vec) {
    str_vector_drop_items(vec);
    str_vector_drop_copy(vec);
    pl_free(vec->items);
    vec->items = nullptr;
    vec->capacity = 0;
    return 0;
}

int str_vector_free(str_vector *vec) {
    if (!vec) return 0;
    str_vector_clear(vec);
    if (vec->alloc_mark & STR_VEC_ALLOCATED) pl_free(vec);
    return 0;
}

// Makes room for one more slot: the capacity doubles (16 from 0).
static int str_vector_grow(str_vector *vec) {
    if (vec->count < vec->capacity) return 0;
    int64_t ncap = vec->capacity ? vec->capacity * 2 : 16;
    // The result is checked before items is replaced, so a failure leaves the old array and
    // capacity in place.
    char **n = (char **)pl_realloc(vec->items, (uint64_t)ncap * sizeof(char *));
    if (!n) return -1;
    vec->items = n;
    vec->capacity = ncap;
    return 0;
}

// Returns 0 for an ignored string as well as a stored one, so only a change of count shows that it
// was added. Without STR_VEC_OWN just the pointer is kept, and the caller's text must outlive its
// use here. The array is not terminated by a push.
int str_vector_push_back(str_vector *vec, const char *str) {
    PL_ASSERT_RET("pal", str!=NULL, -1);
    if ((vec->flags & STR_VEC_SKIP_EMPTY) && !*str) return 0;
    if (str_vector_grow(vec) != 0) return -1;
    // The search follows STR_VEC_ICASE, so with both flags "Foo" is dropped when "foo" is present.
    // It scans the whole vector for each push.
    if ((vec->flags & STR_VEC_UNIQUE) && str_vector_find(vec, str) >= 0) return 0;
    char *s = (char *)str;
    if (vec->flags & STR_VEC_OWN) {
        s = pl_strdup(str);
        if (!s) return -1;
    }
    vec->items[vec->count++] = s;
    return 0;
}

// Writes NULL behind the last item without counting it. With 16 items in 16 slots the array first
// grows to 32.
int str_vector_terminate(str_vector *vec) {
    if (str_vector_grow(vec) != 0) return -1;
    vec->items[vec->count] = nullptr;
    return 0;
}

int64_t str_vector_find_exact(const str_vector *vec, const char *text) {
    for (int64_t i = 0; i < vec->count; i++) {
        if (strcmp(vec->items[i], text) == 0) return i;
    }
    return -1;
}

int64_t str_vector_find(const str_vector *vec, const char *text) {
    if (!(vec->flags & STR_VEC_ICASE)) return str_vector_find_exact(vec, text);
    for (int64_t i = 0; i < vec->count; i++) {
        if (strcasecmp(vec->items[i], text) == 0) return i;
    }
    return -1;
}

// Removes every match, not just the first, and keeps the order of the rest by moving them down
// over the gaps. Returns -1 when nothing matched.
int str_vector_erase(str_vector *vec, const char *text) {
    int icase = vec->flags & STR_VEC_ICASE;
    int64_t out = 0;
    for (int64_t i = 0; i < vec->count; i++) {
        char *s = vec->items[i];
        if ((icase ? strcasecmp(s, text) : strcmp(s, text)) == 0) {
            if (vec->flags & STR_VEC_OWN) pl_free(s);
            continue;
        }
        vec->items[out++] = s;
    }
    if (out == vec->count) return -1;
    // Clears the slots given up at the end, which also puts a NULL right behind the last remaining
    // item.
    for (int64_t i = out; i < vec->count; i++) vec->items[i] = nullptr;
    vec->count = out;
    return 0;
}

int str_vector_sort(str_vector *vec) { return str_array_sort(vec); }
int str_vector_uniq(str_vector *vec) { return str_array_uniq(vec); }

int str_vector_split_imp(char *text, const char *seps, int max, str_vector *vec) {
    PL_ASSERT_RET("pal", text!=NULL, -1);
    // A new split releases the owned strings of an earlier one instead of leaking them;
    // an owned string that holds the text itself is released after the split.
    char *holder = nullptr;
    if (vec->flags & STR_VEC_OWN) {
        for (int64_t i = 0; i < vec->count; i++) {
            char *s = vec->items[i];
            uintptr_t t = (uintptr_t)text, b = (uintptr_t)s;
            // text may lie inside an owned string, its closing NUL included. That string must live
            // until the loop below has copied the tokens out of it.
            if (!holder && t >= b && t <= b + strlen(s)) holder = s;
            else pl_free(s);
        }
    }
    vec->count = 0;
    int r = 0;
    if (max == 1) {
        r = str_vector_push_back(vec, text);
    } else {
        char *cur = text;
        while (cur && r == 0) {
            // Stored items are counted, not separators, so fields that push ignores do not use up
            // the limit. With max 2, "a,b,c" gives "a" and "b,c".
            if (max > 1 && vec->count == max - 1) {
                // The rest after the last separator taken is the final item.
                r = str_vector_push_back(vec, cur);
                break;
            }
            // strsep returns an empty token between adjacent separators, and sets cur to null
            // after the last token. An empty text thus yields one empty item, unless
            // STR_VEC_SKIP_EMPTY is set.
            char *tok = strsep(&cur, seps);
            r = str_vector_push_back(vec, tok);
        }
    }
    if (r == 0) r = str_vector_terminate(vec);
    pl_free(holder);
    return r;
}

// Copies text into the split copy, reusing the block when it is large enough. text may
// lie inside the current copy (a field of an earlier split).
static char *str_vector_set_copy(str_vector *vec, const char *text) {
    uint64_t need = strlen(text) + 1;
    if (vec->split_copy && vec->split_size >= need) {
        // memmove, because source and target overlap when text is a field of this same block.
        // split_size keeps the block's full size for later reuse.
        memmove(vec->split_copy, text, need);
        return vec->split_copy;
    }
    char *c = (char *)pl_malloc(need);
    if (!c) return nullptr;
    memcpy(c, text, need);
    // Freed only after the copy, since text may point into the old block.
    pl_free(vec->split_copy);
    vec->split_copy = c;
    vec->split_size = need;
    return c;
}

int str_vector_split(const char *text, const char *seps, int max, str_vector *vec) {
    PL_ASSERT_RET("pal", text!=NULL, -1);
    // Copying comes before str_vector_split_imp releases the owned strings, so text may also be
    // one of them.
    char *copy = str_vector_set_copy(vec, text);
    if (!copy) return -1;
    return str_vector_split_imp(copy, seps, max, vec);
}

int str_vector_split(const char *text, const char *seps, str_vector *vec) {
    return str_vector_split(text, seps, 0, vec);
}

int str_split_esape(const char *text, const char *seps, const char *quotes, str_vector *vec) {
    PL_ASSERT_RET("pal", text!=NULL, -1);
    // Always a fresh copy (made before the old one is freed: text may point into it).
    uint64_t need = strlen(text) + 1;
    char *copy = (char *)pl_malloc(need);
    if (!copy) return -1;
    memcpy(copy, text, need);
    pl_free(vec->split_copy);
    vec->split_copy = copy;
    vec->split_size = need;

    int64_t nq = 0;
    if (quotes) {
        // Only the total is counted, whichever quote character it is: with both quote kinds in
        // quotes, "it's" inside double quotes counts three and is refused.
        for (const char *p = copy; *p; p++) {
            if (strchr(quotes, *p)) nq++;
        }
    }
    if (nq % 2) {
        LOG_ERR("pal", "syntax error\n");
        return -1;
    }
    // Without quotes the plain split does the work, and there a trailing separator yields a final
    // empty item: "a,b," gives three.
    if (nq == 0) return str_vector_split_imp(copy, seps, 0, vec);

    str_vector_drop_items(vec);
    int inside = 0;
    char *start = copy;
    for (char *p = copy; *p; p++) {
        // Any quote character toggles the state, so one kind can close a section that another kind
        // opened.
        if (strchr(quotes, *p)) {
            inside = !inside;
        } else if (!inside && strchr(seps, *p)) {
            *p = 0;
            if (str_vector_push_back(vec, start) != 0) return -1;
            start = p + 1;
        }
    }
    // An empty rest is not stored, so here a trailing separator adds no item.
    if (*start && str_vector_push_back(vec, start) != 0) return -1;
    return str_vector_terminate(vec);
}

int str_vector_import_zz(const char *list, int64_t len, str_vector *vec) {
    PL_ASSERT_RET("pal", list!=NULL, -1);
    str_vector_drop_items(vec);
    const char *p = list;
    int64_t used = 0;
    while (len < 0 || used < len) {
        // An item whose NUL lies beyond len is not read.
        uint64_t room = len < 0 ? UINT64_MAX : (uint64_t)(len - used);
        uint64_t n = pl_strnlen(p, room);
        // Stops at the closing empty item, or at an item without a NUL within the bound. For "ab",
        // NUL, "c" with len 4, the second item has room 1 and length 1, so only "ab" is loaded.
        if (n == 0 || n == room) break;
        if (str_vector_push_back(vec, p) != 0) return -1;
        used += (int64_t)n + 1;
        p += n + 1;
    }
    return str_vector_terminate(vec);
}

// With "," as seps, ",,a,,b," becomes "a,b"; a text of separators alone becomes empty. Null or
// empty seps leave the text as it is.
int str_sep_normalize(char *text, const char *seps) {
    PL_ASSERT_RET("pal", text!=NULL, -1);
    if (!seps || !*seps) return 0;
    str_vector vec;
    str_vector_init(&vec, STR_VEC_SKIP_EMPTY);
    // The items point into the vector's copy, so text can be overwritten while they are read; the
    // vector is cleared only after the last one is joined.
    if (str_vector_split(text, seps, &vec) != 0) {
        str_vector_clear(&vec);
        return -1;
    }
    uint64_t len = strlen(text);
    uint64_t pos = 0;
    // Each pair of kept fields had at least one separator between them, so the joined
    // text is never longer than the original.
    for (int64_t i = 0; i < vec.count && pos < len; i++) {
        if (i > 0) text[pos++] = seps[0];
        uint64_t n = strlen(vec.items[i]);
        if (n > len - pos) n = len - pos;
        memcpy(text + pos, vec.items[i], n);
        pos += n;
    }
    text[pos] = 0;
    str_vector_clear(&vec);
    return 0;
}
