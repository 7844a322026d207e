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
