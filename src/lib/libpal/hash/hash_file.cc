// File hashing and saved-context texts shared by the CRC and digest functions.
#include <stdio.h>
#include <string.h>

#include "libpal/hash/hash_imp.h"
#include "libpal/libpal.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_safe.h"

#define TAG "pal"

int hash_file_pieces(const char *path, hash_piece_fn fn, void *arg) {
    PL_ASSERT_RET(TAG, path != NULL, -1);
    os_file *f = os_file_open(path, OS_PF_READ);
    if (!f) return -1;
    uint8_t *buf = (uint8_t *)pl_malloc(HASH_FILE_PIECE);
    int rc = buf ? 0 : -1;
    while (buf) {
        int64_t n = os_file_read(f, buf, HASH_FILE_PIECE);
        if (n < 0) {
            rc = -1;
            break;
        }
        if (n > 0) fn(arg, buf, (uint64_t)n);
        if ((uint64_t)n < HASH_FILE_PIECE) break;
    }
    pl_free(buf);
    os_file_close(f);
    return rc;
}

int hash_ctx_text_save(const uint32_t *words, int nwords, const uint8_t *bytes, int nbytes,
                       char *out, uint64_t size) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    uint64_t pos = 0;
    for (int i = 0; i < nwords + nbytes; i++) {
        char item[16];
        int n = snprintf(item, sizeof item, "%x,", i < nwords ? words[i] : (uint32_t)bytes[i - nwords]);
        // Appended at the end already reached, so the whole save stays linear. The strict
        // append empties the text on overflow; stop there rather than start again.
        if (str_safecat(out + pos, size - pos, item) != 0) {
            out[0] = 0;
            return 0;
        }
        pos += (uint64_t)n;
    }
    if (pos > 0) out[pos - 1] = 0;
    return 0;
}

// One hex item of at most max: its value in *out and its end in *end, or false.
static bool parse_hex_item(const char *s, const char **end, uint32_t max, uint32_t *out) {
    uint64_t v = 0;
    const char *p = s;
    for (; *p && *p != ','; p++) {
        unsigned char c = (unsigned char)*p;
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v * 16 + (uint64_t)d;
        if (v > max) return false;
    }
    if (p == s) return false;
    *end = p;
    *out = (uint32_t)v;
    return true;
}

int hash_ctx_text_load(const char *text, uint32_t *words, int nwords, uint8_t *bytes, int nbytes) {
    PL_ASSERT_RET(TAG, text != NULL, -1);
    int items = 1;
    for (const char *p = text; *p; p++) items += *p == ',';
    if (items != nwords + nbytes) return -1;
    uint32_t w[16];
    uint8_t b[64];
    if (nwords > 16 || nbytes > 64) return -1;
    const char *p = text;
    for (int i = 0; i < items; i++) {
        const char *end;
        bool is_word = i < nwords;
        uint32_t v;
        if (!parse_hex_item(p, &end, is_word ? 0xffffffffu : 0xffu, &v)) return -1;
        if (is_word) w[i] = v;
        else b[i - nwords] = (uint8_t)v;
        p = *end ? end + 1 : end;
    }
    memcpy(words, w, (size_t)nwords * sizeof(uint32_t));
    memcpy(bytes, b, (size_t)nbytes);
    return 0;
}
