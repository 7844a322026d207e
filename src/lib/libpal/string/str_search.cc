// Byte-pattern search.
#include "libpal/string/str_search.h"

#include <string.h>

#include "libpal/libpal.h"
#include "libpal/string/str_hex.h"

// Skip-table search: on a mismatch the window moves by the table entry of the byte that
// follows it. The last window ends at the data's end, and the byte after it is never read.
void *mem_search_bmh(const void *hay, uint64_t hay_len, const void *needle, uint64_t needle_len) {
    // Rejecting a needle longer than the data also keeps the subtraction for last from wrapping.
    if (!hay || !needle || needle_len == 0 || needle_len > hay_len) return nullptr;
    const uint8_t *h = (const uint8_t *)hay, *nd = (const uint8_t *)needle;
    uint64_t shift[256];
    // A byte that does not occur in the needle lets the window jump right past it, hence
    // needle_len + 1.
    for (int i = 0; i < 256; i++) shift[i] = needle_len + 1;
    // Later positions overwrite earlier ones, so the rightmost occurrence sets the shift. For
    // "abca": a is 1, b is 3, c is 2, others are 5. In "xxabca" the window at 0 fails, the byte
    // after it is c, and a step of 2 lands on the match.
    for (uint64_t p = 0; p < needle_len; p++) shift[nd[p]] = needle_len - p;
    uint64_t last = hay_len - needle_len;
    for (uint64_t pos = 0;;) {
        if (h[pos] == nd[0] && memcmp(h + pos, nd, needle_len) == 0) return (void *)(h + pos);
        // Must come before the table lookup, which at the last window would index h[hay_len].
        if (pos == last) return nullptr;
        uint64_t step = shift[h[pos + needle_len]];
        // Compared with the distance left rather than by adding first, so pos stays at or below
        // last.
        if (step > last - pos) return nullptr;
        pos += step;
    }
}

void *mem_search_str(const void *hay, uint64_t hay_len, const char *text) {
    if (!text) return nullptr;
    return mem_search_bmh(hay, hay_len, text, strlen(text));
}

void *mem_search_mask(const void *hay, uint64_t hay_len, const void *pattern, uint64_t pattern_len,
                      const char *mask) {
    if (!hay || !pattern || hay_len == 0 || pattern_len == 0 || pattern_len > hay_len) return nullptr;
    if ((uintptr_t)hay + hay_len < (uintptr_t)hay) return nullptr;
    // strnlen looks at no more than pattern_len bytes, so a mask of at least that length needs no
    // NUL.
    if (mask && strnlen(mask, pattern_len) < pattern_len) return nullptr;
    const uint8_t *h = (const uint8_t *)hay, *pt = (const uint8_t *)pattern;
    for (uint64_t s = 0; s + pattern_len <= hay_len; s++) {
        uint64_t i = 0;
        while (i < pattern_len && (h[s + i] == pt[i] || (mask && mask[i] == '?'))) i++;
        if (i == pattern_len) return (void *)(h + s);
    }
    return nullptr;
}

void *mem_search_exact(const void *hay, uint64_t hay_len, const void *pattern, uint64_t pattern_len) {
    if ((uintptr_t)hay + hay_len < (uintptr_t)hay) return nullptr;
    // Same result as the plain scan without a mask, in sub-linear steps.
    return mem_search_bmh(hay, hay_len, pattern, pattern_len);
}

void *mem_search_hex(const void *hay, uint64_t hay_len, const char *hex_text) {
    if (!hex_text || !*hex_text) return nullptr;
    void *hit = nullptr;
    if (strchr(hex_text, '?')) {
        uint8_t *bytes = nullptr;
        char *mask = nullptr;
        uint64_t n = 0;
        // After a failed parse either output may already be set, so each is freed on its own.
        if (str_hex_mask_parse_alloc(hex_text, &bytes, &n, &mask) <= 0) {
            if (bytes) pl_free(bytes);
            if (mask) pl_free(mask);
            return nullptr;
        }
        hit = mem_search_mask(hay, hay_len, bytes, n, mask);
        pl_free(bytes);
        pl_free(mask);
    } else {
        uint64_t n = 0;
        uint8_t *bytes = str_hex_decode(hex_text, &n);
        if (!bytes) return nullptr;
        // The hit points into hay, not into the decoded bytes, so it stays valid after they are
        // freed.
        hit = mem_search_bmh(hay, hay_len, bytes, n);
        pl_free(bytes);
    }
    return hit;
}
