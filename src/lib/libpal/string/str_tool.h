// Everyday text operations on NUL-terminated texts, in place or into caller buffers:
// trimming and deletion, case, tests and searches, substrings, tokens and fields, and
// replacement. Bytes from 0x80 up are ordinary non-space, non-letter bytes.
#pragma once

#include <stdint.h>

// Trimming, deletion and case: in place, returning the text.
char *str_trim(char *text);                        // space, \t, \n, \v, \f, \r at both ends
char *str_trim_quote(char *text);                  // every ' and " at both ends
char *str_trim_chr(char *text, char c);
char *str_rtrim(char *text);                       // trailing space, \t, \v, \f (CR/LF stay)
char *str_rtrim_set(char *text, const char *set);
char *str_rtrim_chr(char *text, char c);
char *str_del_chr(char *text, char c);
char *str_del_chrs(char *text, const char *set);
char *str_strip_chrs(char *text, const char *set);
char *str_rdelchar(char *str, char c);             // deletes the last occurrence of c
char *str_squeeze_chr(char *text, char c);
char *str_del_tail_str(char *text, const char *tail);
char *str_del_range(char *text, uint64_t pos, uint64_t n);
char *str_copy_del_range(char *dst, const char *src, uint64_t pos, uint64_t n);
int str_del_str(char *text, const char *sub);      // 1 deleted (or empty sub), 0 not found
char *str_reverse(char *text);
char *str_lower(char *text);
char *str_upper(char *text);
char *str_clear(char *text);
// buf becomes prefix + old text; 0, or the strict append's 34 (buffer emptied) when it
// does not fit, -1 when out of memory.
int str_prepend(char *buf, uint64_t size, const char *prefix);
char *str_set_last_chr(char *text, char c);
char *str_replace_chr(char *text, char from, char to);
uint32_t *str_replace_wchr(uint32_t *text, uint32_t from, uint32_t to);

// Tests and search.
int str_starts_with(const char *text, const char *prefix);
int str_istarts_with(const char *text, const char *prefix);
int str_ends_with(const char *text, const char *suffix);
int str_iends_with(const char *text, const char *suffix);
int str_is_wrapped(const char *text, char first, char last);
int str_is_all_chr(const char *text, char c);
char *str_istr(const char *pstr, const char *psubstr);
char *str_rstr(const char *dst, const char *src);
char *str_find_word(const char *text, const char *word);
char *str_ifind_word(const char *text, const char *word);
char *str_pbrk(const char *text, const char *set);
char *str_rpbrk(const char *text, const char *set);
int64_t str_count_chr(const char *text, char c);
int64_t str_count_chrs(const char *text, const char *set);
int str_in_list(const char *text, const char *list, char sep);         // 0 found, -1 not
int str_in_token_list(const char *text, const char *seps, const char *word);
int str_is_digits(const char *text);
int str_is_ipv6(const char *text);
#define STR_CLASS_ALPHA 1
#define STR_CLASS_DIGIT 2
#define STR_CLASS_XDIGIT 4
int str_is_chr_class(const char *text, int flags);
const char *str_skip_utf8_bom(const char *text);
int str_cmp_show_dbg(const char *a, const char *b);
uint64_t str_spn(const char *text, const char *set);
uint64_t str_cspn(const char *text, const char *set);
char *str_chrnul(const char *text, char c);
char *str_tok_r(char *text, const char *seps, char **cursor);
// strsep with a whole-text separator: starts at text (or *cursor when text is null),
// cuts at the first occurrence of sep and moves the cursor past it (null when none).
char *str_sep_str(char *text, const char *sep, char **cursor);

// Copies, substrings and tokens. New texts are freed by the caller with pl_free.
char *str_concat_dup(const char *a, const char *b);
char *str_dup_add_chr(const char *text, char c);
// Copies text up to its first character of delims into out and returns a pointer to that
// character (or the end); null (logged) when out is too small.
const char *str_ctok(const char *text, const char *delims, char *out, uint64_t size);
char *str_substr_buf(const char *srcstr, uint64_t start, uint64_t length, char *buf, uint64_t size);
char *str_substr(const char *srcstr, uint64_t start, uint64_t length);
// Copies up to blen - 1 characters and cuts the copy before its last c.
char *str_get_sep_max_substr_buf(const char *text, char c, char *buf, uint64_t blen);
char *str_get_token_n(char *text, const char *seps, int n);
char *str_get_token_n_dup(const char *text, const char *seps, int n);
char *str_get_field_n(const char *text, const char *seps, int n, char *out, uint64_t size);
int str_get_key_and_val(const char *text, const char *seps, char *key, uint64_t key_size, char *val,
                        uint64_t val_size);
char *str_lines_get_field(const char *text, const char *seps, const char *key, int a, int b);
char *str_lines_find_field(const char *text, const char *needle, const char *seps, int a);

// Replacement (non-overlapping, left to right; an empty from replaces nothing).
char *str_replace(const char *text, const char *from, const char *to);
char *str_replace_buf(const char *text, const char *from, const char *to, char *out, uint64_t size);
// At most count replacements (0: all); a null out gives a new text.
char *str_replace_n_imp(const char *text, const char *from, const char *to, int64_t count, char *out,
                        uint64_t size);
