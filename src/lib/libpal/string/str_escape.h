// Backslash escapes: decoding of C-style escapes in rule values and escaped file names.
#pragma once

#include <stdint.h>

// Decodes the next character at *cursor and advances it; -1 at the end of the text.
// After a backslash: quote, apostrophe, "?" and backslash stand for themselves; one to
// three octal digits (two when three would exceed 255); "x", "u" or "U" and any number
// of hexadecimal digits; the letters a b e f n r t v. Any other character is logged as
// an unknown escape and returned itself; a backslash at the very end is logged and
// ends the text (-1). Values above 255 come from "x", "u" and "U" only.
int str_unescape_get_chr(const char **cursor);
// With *cursor after a backslash: up to three octal digits, or one of the letters
// "abfnrtv\\" (consumed); any other character gives a backslash and is not consumed.
int str_get_escape_chr(const char **cursor);

// Decodes the whole text into buf and terminates it; *out_len (when given) receives
// the bytes written with the NUL. A value above 255 is written as its UTF-8 form.
// A null text gives an empty buf and 1. Too small a buf: logged, buf emptied,
// *out_len 1, -1. Otherwise 0.
int str_unescape_cstr_buf(const char *text, char *buf, uint64_t size, uint64_t *out_len);
// Into a new text; *out_len receives its length + 1. Null for a null text.
char *str_unescape_cstr_alloc(const char *text, uint64_t *out_len);
// Decoded over the text itself (the result is never longer than the text).
int str_unescape_cstr_inplace(char *text, uint64_t *out_len);
// str_unescape_cstr_alloc, then one pair of outer double quotes removed.
char *str_unescape_cstr_unquote(const char *text);
