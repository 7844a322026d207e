// NUL-separated string lists: a sequence of NUL-terminated items ended by an empty item
// (so the list ends with two NUL bytes, or one for the empty list).
#pragma once

#include <stdint.h>

// Stores a pointer to each item in array, in order, and returns the number of items;
// out_total (when given) receives the bytes of the whole list including the final NUL.
// A null array only measures (max does not apply). More than max items: logged, -1.
int str_split_zz(const char *str, const char **array, int max, uint64_t *out_total);
// Index of the first of two consecutive NUL bytes within len bytes (0 means 65536), or -1.
int64_t str_zz_len(const void *data, int64_t len);
// A new copy of the whole list; null on failure.
char *str_zz_dup(const char *list, int max);
// Index of text among the list's items, or -1.
int str_zz_find(const char *list, const char *text);
