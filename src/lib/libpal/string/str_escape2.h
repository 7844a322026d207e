// Dump escapes: JSON strings, CSV fields and tab-separated dumps.
#pragma once

#include <stdint.h>

// JSON string escaping: bytes 8, 9, 10, 12, 13 as \b \t \n \f \r, other bytes below 32
// as \u00XX, a backslash before '"' and '\\'; everything else copied. A null or empty
// text gives an empty out. A null out is fatal. A result that does not fit empties out
// (logged) and gives -1; size 0 is refused with -1. Otherwise 0.
int str_escape_json(const char *text, char *out, uint64_t size);
// Into a new text (empty for a null or empty text); null when out of memory.
char *str_escape_json_alloc(const char *text);
// JSON escaping, then the whole result in double quotes when it contains ',' and does
// not begin with '"'. size must be at least the escaped length with its NUL + 2, else
// logged, out empty, -1.
int str_escape_csv(const char *text, char *out, uint64_t size);
char *str_escape_csv_alloc(const char *text);
// Tab-dump escaping: bytes below 32 as a backslash and "0", "b", "t", "n", "f", "r" for
// 0, 8, 9, 10, 12, 13, or a backslash and the byte itself; a backslash doubled. Same
// size rules as the JSON form.
int str_escape_tab_buf(const char *text, char *out, uint64_t size);
char *str_escape_tab_alloc(const char *text);
// Tab-dump escaping of a NUL-separated list with its closing double NUL (written as
// "\0\0"), within len bytes (-1: no bound). An empty list, or one whose double NUL is
// not found within len, gives "\0\0" alone (the latter logged, and -1).
int str_escape_tab_zz_buf(const char *list, int64_t len, char *out, uint64_t size);
