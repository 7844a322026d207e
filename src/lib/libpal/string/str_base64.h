// Base64 in the standard alphabet and in a URL-safe one ("-", "_", padded with ",").
#pragma once

#include <stdint.h>

#define PL_BASE64_ENCODE_LEN(n) ((((uint64_t)(n) + 2) / 3) * 4)

// Encodes n bytes, padded to a multiple of four and terminated; the encoded length, or
// -1 (logged) for a null argument, n of 1073741823 or more, or out smaller than the
// encoded length + 1.
int64_t str_base64_encode_imp(const void *bytes, uint64_t n, char *out, uint64_t size, int urlsafe);
int64_t str_base64_encode(const void *bytes, uint64_t n, char *out, uint64_t size);
int64_t str_base64_encode_url(const void *bytes, uint64_t n, char *out, uint64_t size);
// The text's bytes including its terminating NUL; out empty on failure (logged).
char *str_base64_encode_buf_imp(const char *text, char *out, uint64_t size, int urlsafe);
char *str_base64_encode_str(const char *text, char *out, uint64_t size);
char *str_base64_encode_str_url(const char *text, char *out, uint64_t size);
// Into a new zero-filled text of the encoded length + 1; null on failure.
char *str_base64_encode_alloc(const void *bytes, uint64_t n);
char *str_base64_encode_alloc_url(const void *bytes, uint64_t n);
// Standard base64 of the text (without its NUL) appended to out with strict appends:
// a result that does not fit empties out (logged) and gives -1. Otherwise 0.
int str_base64_encode_cat(const char *text, char *out, uint64_t size);

// Decodes until the end of the text, a "=" or a ","; both alphabets are read ("-" as
// "+", "_" as "/"). Any other character is logged and gives -1 (white space is not
// skipped), so does writing beyond size. Returns the number of bytes; no NUL is added.
int64_t str_base64_decode(const char *text, void *out, uint64_t size);
// Into a new block of the text's length + 1 (a NUL follows the bytes); *out_len
// receives the byte count. Null on error; null arguments are fatal.
uint8_t *str_base64_decode_alloc(const char *text, uint64_t *out_len);
// Into out, emptied first; at most size - 1 bytes, then a NUL. The byte count, or -1
// (logged) on error with out empty.
int64_t str_base64_decode_buf(const char *text, char *out, uint64_t size);
