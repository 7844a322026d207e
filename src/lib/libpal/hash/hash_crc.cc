// Table-driven CRCs.
#include <stddef.h>

#include <stdio.h>
#include <zlib.h>

#include "libpal/hash/hash.h"
#include "libpal/hash/hash_imp.h"
#include "libpal/os/os_panic.h"

#define TAG "pal"

namespace {

// The standard MSB-first table of polynomial 0x8005 with every entry byte-swapped, so that
// one step is a lookup, a shift right and an XOR on the swapped register.
struct crc16_table {
    uint16_t v[256];
    constexpr crc16_table() : v() {
        for (int i = 0; i < 256; i++) {
            uint16_t c = (uint16_t)(i << 8);
            for (int b = 0; b < 8; b++) c = (uint16_t)((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
            v[i] = (uint16_t)((c >> 8) | (c << 8));
        }
    }
};

constexpr crc16_table g_crc16_tab;

// MSB-first table of polynomial 0x07.
struct crc8_table {
    uint8_t v[256];
    constexpr crc8_table() : v() {
        for (int i = 0; i < 256; i++) {
            uint8_t c = (uint8_t)i;
            for (int b = 0; b < 8; b++) c = (uint8_t)((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
            v[i] = c;
        }
    }
};

constexpr crc8_table g_crc8_tab;

// LSB-first table of the reflected polynomial.
struct crc64_table {
    uint64_t v[256];
    constexpr crc64_table() : v() {
        for (uint64_t i = 0; i < 256; i++) {
            uint64_t c = i;
            for (int b = 0; b < 8; b++) c = (c & 1) ? (c >> 1) ^ 0x95AC9329AC4BC9B5ull : c >> 1;
            v[i] = c;
        }
    }
};

constexpr crc64_table g_crc64_tab;

}  // namespace

uint16_t hash_crc16(const void *data, uint64_t len, uint16_t crc) {
    PL_ASSERT_RET(TAG, data != NULL, crc);
    const uint8_t *p = (const uint8_t *)data;
    for (uint64_t i = 0; i < len; i++) crc = (uint16_t)(g_crc16_tab.v[(p[i] ^ crc) & 0xff] ^ (crc >> 8));
    return crc;
}

uint8_t hash_crc8(const void *data, uint64_t len, uint8_t crc) {
    PL_ASSERT_RET(TAG, data, 0);
    const uint8_t *p = (const uint8_t *)data;
    for (uint64_t i = 0; i < len; i++) crc = g_crc8_tab.v[crc ^ p[i]];
    return crc;
}

// zlib's routine: the same function as a byte-wise table walk, several times faster.
uint32_t hash_crc32(const void *data, uint64_t len, uint32_t crc) {
    PL_ASSERT_RET(TAG, data != NULL, crc);
    return (uint32_t)crc32_z(crc, (const Bytef *)data, (z_size_t)len);
}

uint64_t hash_crc64(const void *data, uint64_t len, uint64_t crc) {
    PL_ASSERT_RET(TAG, data != NULL, crc);
    const uint8_t *p = (const uint8_t *)data;
    for (uint64_t i = 0; i < len; i++) crc = g_crc64_tab.v[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
    return crc;
}

const char *hash_crc32_str(const void *data, uint64_t len) {
    static char text[9];
    snprintf(text, sizeof text, "%x", hash_crc32(data, len, 0));
    return text;
}

static void crc32_piece(void *arg, const void *data, uint64_t len) {
    uint32_t *crc = (uint32_t *)arg;
    *crc = hash_crc32(data, len, *crc);
}

int hash_crc32_file(const char *path, uint32_t *crc_out) {
    PL_ASSERT_RET(TAG, crc_out != NULL, -1);
    uint32_t crc = 0;
    if (hash_file_pieces(path, crc32_piece, &crc) != 0) return -1;
    *crc_out = crc;
    return 0;
}
