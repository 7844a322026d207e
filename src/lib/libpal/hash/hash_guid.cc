// GUID generation and its text form.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "libpal/basic/random.h"
#include "libpal/hash/hash.h"
#include "libpal/os/os_panic.h"

// Draws four random words into 16 bytes and prints such bytes as braced upper-case hex;
// guid_get_str chains the two steps through a local buffer.
#define TAG "pal"

void guid_get_buf(void *buf, uint64_t len) {
    PL_ASSERT_FATAL(TAG, len==16);
    // Reseeded from the whole seconds: GUIDs of one second are equal.
    srand((unsigned)time(nullptr));
    uint32_t w[4];
    for (int i = 0; i < 4; i++) w[i] = rand_u32();
    memcpy(buf, w, sizeof w);
}

char *guid_fmt_str(const void *guid, char *out, uint64_t len) {
    PL_ASSERT_FATAL(TAG, len>=PL_GUID_MAX_STR);
    const unsigned char *g = (const unsigned char *)guid;
    uint32_t a;
    uint16_t p[6];
    // Copying instead of casting lets guid have any alignment; on a little-endian host the bytes
    // 01 02 03 04 print as 04030201.
    memcpy(&a, g, 4);
    memcpy(p, g + 4, 12);
    snprintf(out, (size_t)len, "{%08X-%04X-%04X-%04X-%04X%04X%04X}", a, p[0], p[1], p[2], p[3],
             p[4], p[5]);
    return out;
}

char *guid_get_str(char *out, uint64_t len) {
    unsigned char g[16];
    guid_get_buf(g, sizeof g);
    return guid_fmt_str(g, out, len);
}
