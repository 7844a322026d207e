// Placeholder bounded strings (replaced by the real ones).
#include <stdio.h>
#include <string.h>

#include "libpal/string/str_safe.h"

int str_safecopy(char *dest, uint64_t size, const char *src) {
    if (dest == src) return 0;
    size_t n = strlen(src);
    if (n + 1 > size) { dest[0] = 0; return 34; }
    memcpy(dest, src, n + 1);
    return 0;
}
int str_safecopy2(char *dest, uint64_t size, const char *src) {
    if (dest == src) return 0;
    snprintf(dest, size, "%s", src);
    return 0;
}
int str_safecat(char *dest, uint64_t size, const char *src) {
    size_t l = strlen(dest);
    size_t n = strlen(src);
    if (l + n + 1 > size) { dest[0] = 0; return 34; }
    memcpy(dest + l, src, n + 1);
    return 0;
}
int str_safecat2(char *dest, uint64_t size, const char *src) {
    size_t l = strlen(dest);
    snprintf(dest + l, size - l, "%s", src);
    return 0;
}
int str_vsprintf_s(char *dest, uint64_t size, const char *fmt, va_list args) {
    int r = vsnprintf(dest, size, fmt, args);
    if (r >= (int)size) dest[0] = 0;
    return r;
}
int str_sprintf_s(char *dest, uint64_t size, const char *fmt, ...) {
    va_list ap; va_start(ap, fmt); int r = str_vsprintf_s(dest, size, fmt, ap); va_end(ap); return r;
}
int str_sprintf_s2(char *dest, uint64_t size, const char *fmt, ...) {
    va_list ap; va_start(ap, fmt); int r = vsnprintf(dest, size, fmt, ap); va_end(ap);
    return r >= (int)size ? (int)size - 1 : r;
}
