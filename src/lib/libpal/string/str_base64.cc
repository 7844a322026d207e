// Base64 encoding.
#include "libpal/string/str_base64.h"

#include <string.h>

#include "liblog/liblog.h"
#include "libpal/os/os_panic.h"

#define TAG "pal"

static const char b64_std[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static const char b64_url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int64_t str_base64_encode_imp(const void *bytes, uint64_t n, char *out, uint64_t size, int urlsafe) {
    const uint8_t *ib = (const uint8_t *)bytes;
    char *ob = out;
    uint64_t in = n, on = size ? size - 1 : 0;
    if (!(ib && ob && !(in >= UINT32_MAX / 4 || on < PL_BASE64_ENCODE_LEN(in)))) {
        LOG_ERR(TAG, "expr[%s]: assert failed\n",
                "ib && ob && !(in >= UINT32_MAX / 4 || on < PL_BASE64_ENCODE_LEN(in))");
        pl_dump_stack();
        return -1;
    }
    const char *abc = urlsafe ? b64_url : b64_std;
    char pad = urlsafe ? ',' : '=';
    uint64_t o = 0;
    for (uint64_t i = 0; i < n; i += 3) {
        uint32_t v = (uint32_t)ib[i] << 16;
        if (i + 1 < n) v |= (uint32_t)ib[i + 1] << 8;
        if (i + 2 < n) v |= ib[i + 2];
        out[o++] = abc[(v >> 18) & 63];
        out[o++] = abc[(v >> 12) & 63];
        out[o++] = i + 1 < n ? abc[(v >> 6) & 63] : pad;
        out[o++] = i + 2 < n ? abc[v & 63] : pad;
    }
    out[o] = 0;
    return (int64_t)o;
}

int64_t str_base64_encode(const void *bytes, uint64_t n, char *out, uint64_t size) {
    return str_base64_encode_imp(bytes, n, out, size, 0);
}

int64_t str_base64_encode_url(const void *bytes, uint64_t n, char *out, uint64_t size) {
    return str_base64_encode_imp(bytes, n, out, size, 1);
}

char *str_base64_encode_buf_imp(const char *text, char *out, uint64_t size, int urlsafe) {
    if (out && size) out[0] = 0;
    if (!text || str_base64_encode_imp(text, strlen(text) + 1, out, size, urlsafe) < 0) {
        LOG_ERR(TAG, "str_base64_encode ib=[%s] failed", text ? text : "");
        pl_dump_stack();
        if (out && size) out[0] = 0;
    }
    return out;
}

char *str_base64_encode_str(const char *text, char *out, uint64_t size) {
    return str_base64_encode_buf_imp(text, out, size, 0);
}

char *str_base64_encode_str_url(const char *text, char *out, uint64_t size) {
    return str_base64_encode_buf_imp(text, out, size, 1);
}
