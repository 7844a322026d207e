// Test helpers: bytes to lower-case hex text and back.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

inline std::string qv_test_hex(const void *data, size_t n) {
    static const char digits[] = "0123456789abcdef";
    const uint8_t *p = (const uint8_t *)data;
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Pairs of hex digits; a trailing odd digit is ignored.
inline std::vector<uint8_t> qv_test_unhex(const char *text) {
    std::vector<uint8_t> out;
    for (; text[0] && text[1]; text += 2) {
        char b[3] = {text[0], text[1], 0};
        out.push_back((uint8_t)strtoul(b, nullptr, 16));
    }
    return out;
}
