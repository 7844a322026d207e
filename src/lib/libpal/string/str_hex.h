// Hexadecimal forms: plain, with separators, loose, swapped digit pairs, and byte
// patterns with "??" wildcard bytes.
#pragma once

#include <stdint.h>

// Lower-case hexadecimal of n bytes (n = -1: strlen of bytes). With a null buf returns
// the size needed (2n + 1); -1 when size is smaller; else writes, terminates, returns 2n.
int64_t str_hex_encode_buf(const void *bytes, int64_t n, char *buf, uint64_t size);
// The same into a new text (null for a null argument or out of memory).
char *str_hex_encode(const void *bytes, int64_t n);
char *str_hex_encode_str(const char *text);
// Lower-case hexadecimal into buf when size >= 2n + 1 (returns 1), else empty buf, 0.
int str_bin_to_hex(const void *bytes, uint64_t n, char *buf, uint64_t size);

// Pairs of hexadecimal digits (either case) to bytes; returns the number of bytes.
// An odd, non-empty text gives -1. A null buf returns the size needed (length / 2,
// plus 1 with add_nul); -1 when size is smaller or a digit is invalid.
int64_t str_hex_decode_buf(const char *text, int add_nul, void *buf, uint64_t size);
// Into a new block (out_len, when given, receives the byte count); null on error.
// The _ws form first deletes every space, tab, CR and LF from text, in place.
uint8_t *str_hex_decode(const char *text, uint64_t *out_len);
uint8_t *str_hex_decode_ws(char *text, uint64_t *out_len);
// Into a new NUL-terminated text; null on error.
char *str_hex_decode_str(const char *text);
// str_hex_decode_str whose result must have a non-zero even length. With keep it is
// returned as it is; otherwise every pair of characters is swapped and every pair must
// be decimal digits. Null otherwise.
char *str_hex_decode_swapped(const char *text, int keep);

// Pairs of hexadecimal digits separated by sep, or directly following each other when
// sep is 0 (a hardware address). At most size bytes go to out. Returns 0 when the whole
// text follows the pattern, 1 at the first character that breaks it, on a null
// argument, or when out is full (bytes decoded before stay in out).
int str_hex_sep_decode(const char *text, char sep, uint8_t *out, uint64_t size);
// Like str_hex_sep_decode, and *count (when given) receives the bytes written.
int str_hex_sep_decode_n(const char *text, char sep, uint8_t *out, uint64_t size, uint64_t *count);
// Pairs of hexadecimal digits among which " -.:_" are skipped, within len bytes of text.
// The number of bytes, or -1 for a bad or unpaired digit, a full buf, len of 1 or less,
// len / 3 not below size, or a null argument.
int64_t str_hex_decode_loose(const char *text, int64_t len, uint8_t *buf, uint64_t size);

// Byte pattern: each pair of hexadecimal digits is one exact byte (mask '_'), "??" (or a
// lone "?") one wildcard byte (mask '?', byte 0). Anything else where an item should
// begin, an unpaired digit at the end, or more than size items gives -1. mask receives
// the mask characters and, when there is room (size + 1), a terminating NUL.
// Returns the number of pattern bytes.
int64_t str_hex_mask_parse(const char *text, uint8_t *bytes, char *mask, uint64_t size);
// The same into new arrays of that length; the mask is NUL-terminated, so strlen of it
// is the pattern length. Returns the length or -1 (nothing allocated).
int64_t str_hex_mask_parse_alloc(const char *text, uint8_t **bytes_out, uint64_t *len_out,
                                 char **mask_out);

// 0 to 15 for a hexadecimal digit, 255 otherwise.
uint8_t str_hex_val(char c);
// The same from a 256-entry table, -1 otherwise.
int str_hex_val_tab(char c);
