// Checked decimal parsers and size texts.
#include "libpal/string/str_num.h"

#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "liblog/liblog.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"

#define TAG "pal"

// Signed decimal accumulated as a negative number so the most negative value is
// reachable; 0 with a log line on bad input or overflow.
static int64_t str_atoi_imp(const char *text, int64_t min) {
    if (!text) return 0;
    char buf[4096];
    str_safecopy2(buf, sizeof buf, text);
    str_trim(buf);
    if (!buf[0]) {
        LOG_WARN(TAG, "null str [%s]", text);
        return 0;
    }
    const char *p = buf;
    int neg = 0;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        p++;
    }
    int64_t v = 0;
    for (const char *q = p; *q; q++) {
        if (!isdigit((unsigned char)*q)) {
            LOG_WARN(TAG, "illegal char [%s]", text);
            return 0;
        }
    }
    for (; *p; p++) {
        int d = *p - '0';
        if (v < (min + d) / 10) {
            LOG_ERR(TAG, "overflow [%s]", text);
            pl_dump_stack();
            return 0;
        }
        v = v * 10 - d;
    }
    if (neg) return v;
    if (v == min) {
        LOG_ERR(TAG, "overflow [%s]", text);
        pl_dump_stack();
        return 0;
    }
    return -v;
}

int32_t str_atoi(const char *text) { return (int32_t)str_atoi_imp(text, INT32_MIN); }

int64_t str_atoll(const char *text) { return str_atoi_imp(text, INT64_MIN); }

const str_size_suffix str_size_suffix_tab[] = {
    {"c", 1ull},
    {"w", 2ull},
    {"b", 512ull},
    {"kB", 1000ull},
    {"kD", 1000ull},
    {"k", 1024ull},
    {"KB", 1000ull},
    {"KD", 1000ull},
    {"K", 1024ull},
    {"MB", 1000000ull},
    {"MD", 1000000ull},
    {"M", 1048576ull},
    {"GB", 1000000000ull},
    {"GD", 1000000000ull},
    {"G", 1073741824ull},
    {"TB", 1000000000000ull},
    {"T", 1ull << 40},
    {"PB", 1000000000000000ull},
    {"P", 1ull << 50},
    {nullptr, 0},
};

uint64_t str_size_parse_tab(const char *text, const str_size_suffix *table) {
    if (!text || !table) return 0;
    unsigned char c0 = (unsigned char)text[0];
    if (isspace(c0) || c0 == '+' || c0 == '-') return 0;
    size_t len = strlen(text);
    if (len > 256) return 0;
    size_t letters = 0;
    while (letters < len && letters < 3 && isalpha((unsigned char)text[len - 1 - letters])) letters++;
    if (letters > 2) return 0;
    char num[260];
    memcpy(num, text, len - letters);
    num[len - letters] = 0;
    double v = strtod(num, nullptr);
    const char *suf = text + len - letters;
    size_t left = letters;
    while (left > 0) {
        const str_size_suffix *row = table;
        for (; row->suffix; row++) {
            size_t sl = strlen(row->suffix);
            if (sl <= left && strncasecmp(suf, row->suffix, sl) == 0) break;
        }
        if (!row->suffix) return 0;
        v *= (double)row->mult;
        size_t sl = strlen(row->suffix);
        suf += sl;
        left -= sl;
    }
    // Saturate: a negative or NaN product is 0, one beyond 64 bits the maximum.
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return (uint64_t)v;
}

uint64_t str_size_parse(const char *text) { return str_size_parse_tab(text, str_size_suffix_tab); }
