// Table-driven CRCs.
#include <stddef.h>

#include "libpal/hash/hash.h"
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

}  // namespace

uint16_t hash_crc16(const void *data, uint64_t len, uint16_t crc) {
    PL_ASSERT_RET(TAG, data != NULL, crc);
    const uint8_t *p = (const uint8_t *)data;
    for (uint64_t i = 0; i < len; i++) crc = (uint16_t)(g_crc16_tab.v[(p[i] ^ crc) & 0xff] ^ (crc >> 8));
    return crc;
}
