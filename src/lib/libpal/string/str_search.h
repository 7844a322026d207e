// Byte-pattern search in byte data: a skip-table search for exact byte strings and a
// masked search for patterns with wildcard bytes.
#pragma once

#include <stdint.h>

// First position of the needle in the data, or null; null also when needle_len is 0 or
// larger than hay_len.
void *mem_search_bmh(const void *hay, uint64_t hay_len, const void *needle, uint64_t needle_len);
// mem_search_bmh with the text's bytes (without its NUL).
void *mem_search_str(const void *hay, uint64_t hay_len, const char *text);
// First position where the pattern matches, a byte matching when it is equal or when the
// mask (a text) holds '?' at that place. Null when not found, when the mask is shorter
// than the pattern, when pattern_len or hay_len is 0, or when the data would wrap the
// address space. A null mask means exact bytes.
void *mem_search_mask(const void *hay, uint64_t hay_len, const void *pattern, uint64_t pattern_len,
                      const char *mask);
// Exact bytes (the mask search without a mask).
void *mem_search_exact(const void *hay, uint64_t hay_len, const void *pattern, uint64_t pattern_len);
// A hexadecimal pattern text: with "?" wildcards the masked search, else the skip-table
// search of the decoded bytes. Null when the pattern text is invalid or empty.
void *mem_search_hex(const void *hay, uint64_t hay_len, const char *hex_text);
