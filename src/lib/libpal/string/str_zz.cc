// NUL-separated string lists.
#include "libpal/string/str_zz.h"

#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"

// Walks, measures, copies and searches lists of NUL-terminated items by stepping from each item to
// the byte after its NUL until an empty item ends the list.
int str_split_zz(const char *str, const char **array, int max, uint64_t *out_total) {
    PL_ASSERT_FATAL("pal", str!=NULL);
    const char *p = str;
    int n = 0;
    while (*p) {
        if (array) {
            if (n >= max) {
                LOG_ERR("pal", "[%s] error: more '0' sep, max_sep=%d\n", str, max);
                pl_dump_stack();
                return -1;
            }
            array[n] = p;
        }
        n++;
        p += strlen(p) + 1;
    }
    // p stands on the final NUL: "ab" and "c" take 5 bytes with their NULs, so the total is 6, and
    // an empty list gives 1.
    if (out_total) *out_total = (uint64_t)(p - str) + 1;
    return n;
}

int64_t str_zz_len(const void *data, int64_t len) {
    if (!data) return -1;
    if (len == 0) len = 65536;
    const unsigned char *b = (const unsigned char *)data;
    // Testing i + 1 keeps the second byte of the pair within len.
    for (int64_t i = 0; i + 1 < len; i++) {
        if (b[i] == 0 && b[i + 1] == 0) return i;
    }
    return -1;
}

char *str_zz_dup(const char *list, int max) {
    uint64_t total = 0;
    // A null array makes this a pure measurement, so max has no effect.
    if (str_split_zz(list, nullptr, max, &total) < 0) return nullptr;
    return (char *)pl_memdup(list, total);
}

int str_zz_find(const char *list, const char *text) {
    if (!list || !text) return -1;
    int i = 0;
    // The empty item ends the loop before any comparison, so an empty text is never found.
    for (const char *p = list; *p; p += strlen(p) + 1, i++) {
        if (strcmp(p, text) == 0) return i;
    }
    return -1;
}
