// Date-and-time texts and conversions.
#include "libpal/os/os_time.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "liblog/liblog.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"

// Turns clock readings and second counts into date texts, and date texts back into seconds.
// Formatting ends in os_get_time_type2, where a type number picks the layout; parsing goes through
// os_str_to_tm, whose broken-down result the callers hand to timegm or mktime. The local-time
// paths use localtime, whose result lives in one record shared by the whole process, so each
// caller reads it before another call can overwrite it. The UTC text path fills a record of its
// own instead. The functions with a static buffer return a text that lasts only until their next
// call.
#define TAG "pal"

// Types 0 to 3 are dashed date and time with 0, 3, 6 or 9 decimals, 4 and 5 the time alone, 6 to 8
// digits without separators. An unknown type is logged and leaves buf as it was, so callers that
// want an empty text then must clear it first.
char *os_get_time_type2(const struct tm *tm, uint32_t nsec, int type, char *buf, uint64_t len) {
    if (!tm || !buf) return buf;
    // Year and month in 64 bits: a calendar record may hold any int there.
    const long long y = (long long)tm->tm_year + 1900, mo = (long long)tm->tm_mon + 1;
    const int d = tm->tm_mday;
    const int h = tm->tm_hour, mi = tm->tm_min, s = tm->tm_sec;
    // Each value is the whole fraction cut down to its unit, not the remainder below the previous
    // one: nsec 1999999 gives ms 1, us 1999 and ns 1999999.
    const int ms = (int)(nsec / 1000000u), us = (int)(nsec / 1000u), ns = (int)nsec;
    switch (type) {
    case 0: str_sprintf_s(buf, len, "%04lld-%02lld-%02d %02d:%02d:%02d", y, mo, d, h, mi, s); break;
    case 1:
        str_sprintf_s(buf, len, "%04lld-%02lld-%02d %02d:%02d:%02d.%03d", y, mo, d, h, mi, s, ms);
        break;
    case 2:
        str_sprintf_s(buf, len, "%04lld-%02lld-%02d %02d:%02d:%02d.%06d", y, mo, d, h, mi, s, us);
        break;
    case 3:
        str_sprintf_s(buf, len, "%04lld-%02lld-%02d %02d:%02d:%02d.%09d", y, mo, d, h, mi, s, ns);
        break;
    case 4: str_sprintf_s(buf, len, "%02d:%02d:%02d", h, mi, s); break;
    case 5: str_sprintf_s(buf, len, "%02d:%02d:%02d.%03d", h, mi, s, ms); break;
    case 6: str_sprintf_s(buf, len, "%04lld%02lld%02d%02d%02d%02d", y, mo, d, h, mi, s); break;
    case 7: str_sprintf_s(buf, len, "%04lld%02lld%02d%02d%02d%02d%03d", y, mo, d, h, mi, s, ms); break;
    case 8: str_sprintf_s(buf, len, "%04lld%02lld%02d%02d%02d%02d%06d", y, mo, d, h, mi, s, us); break;
    default: LOG_ERR(TAG, "invalid type=%d", type); break;
    }
    return buf;
}

char *os_time_str_local(const os_time *time, int type, char *buf, uint64_t len) {
    if (!buf || len == 0) return buf;
    // Emptied first, so a null time, a failed conversion or an unknown type all give an empty
    // text.
    buf[0] = 0;
    if (!time) return buf;
    time_t t = (time_t)time->sec;
    struct tm *tm = localtime(&t);
    if (!tm) return buf;
    return os_get_time_type2(tm, time->nsec, type, buf, len);
}

char *os_time_str_utc(const os_time *time, int type, char *buf, uint64_t len) {
    if (!buf || len == 0) return buf;
    buf[0] = 0;
    if (!time) return buf;
    time_t t = (time_t)time->sec;
    struct tm tm;
    if (!gmtime_r(&t, &tm)) return buf;
    return os_get_time_type2(&tm, time->nsec, type, buf, len);
}

char *os_time_now_str(int type, char *buf, uint64_t len) {
    os_time now;
    os_get_time(&now);
    return os_time_str_local(&now, type, buf, len);
}

const char *os_time_str_local_static(const os_time *time, int type) {
    static char buf[64];
    return os_time_str_local(time, type, buf, sizeof buf);
}

const char *os_time_now_str_static(int type) {
    static char buf[64];
    return os_time_now_str(type, buf, sizeof buf);
}

char *os_time_sec_str(int64_t seconds, char *buf, uint64_t len) {
    time_t t = (time_t)seconds;
    struct tm *tm = localtime(&t);
    if (!tm) {
        str_safecopy(buf, len, "0000-00-00 00:00:00");
        return buf;
    }
    return os_get_time_type2(tm, 0, 0, buf, len);
}

const char *os_time_sec_str_static(int64_t seconds) {
    // A four-digit year takes 19 characters and the terminator.
    static char buf[24];
    return os_time_sec_str(seconds, buf, sizeof buf);
}

// One fixed-width decimal field of a digit text through the checked parser.
static int digits_field(const char *text, int width) {
    // Room for at most 7 digits and the terminator; the callers use widths 4 and 2.
    char f[8];
    memcpy(f, text, (size_t)width);
    f[width] = 0;
    return (int)str_atoi(f);
}

// Kind 0 reads separated fields, kind 6 exactly fourteen digits: "20240305070809" becomes tm_year
// 124, tm_mon 2, tm_mday 5 and 07:08:09. The record may already be partly overwritten when -1 is
// returned.
int os_str_to_tm(const char *text, int kind, struct tm *tm) {
    if (!text || !tm) return -1;
    if (kind == 0) {
        // Fields that do not match keep the caller's values.
        sscanf(text, "%d-%d-%d %d:%d:%d", &tm->tm_year, &tm->tm_mon, &tm->tm_mday, &tm->tm_hour,
               &tm->tm_min, &tm->tm_sec);
    } else if (kind == 6) {
        // Fixed positions: never read past the end of a short text.
        if (strnlen(text, 14) < 14) return -1;
        tm->tm_year = digits_field(text, 4);
        tm->tm_mon = digits_field(text + 4, 2);
        tm->tm_mday = digits_field(text + 6, 2);
        tm->tm_hour = digits_field(text + 8, 2);
        tm->tm_min = digits_field(text + 10, 2);
        tm->tm_sec = digits_field(text + 12, 2);
    } else {
        return -1;
    }
    // A year or month that cannot be made relative without overflow is no date.
    if (tm->tm_year < INT_MIN + 1900 || tm->tm_mon == INT_MIN) return -1;
    tm->tm_year -= 1900;
    tm->tm_mon -= 1;
    // Lets mktime work out whether daylight saving applies on that date.
    tm->tm_isdst = -1;
    return 0;
}

int64_t os_str_to_time_utc(const char *text, int kind) {
    struct tm tm;
    // Kind 0 leaves unmatched fields alone, so zeroes make "2024-03-05" mean midnight.
    memset(&tm, 0, sizeof tm);
    if (os_str_to_tm(text, kind, &tm) != 0) return 0;
    return (int64_t)timegm(&tm);
}

int64_t os_str_to_time_local(const char *text, int kind) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    if (os_str_to_tm(text, kind, &tm) != 0) return 0;
    return (int64_t)mktime(&tm);
}

int64_t os_str_to_time(const char *text) { return os_str_to_time_local(text, 0); }

// A word that is not in the table leaves buf untouched; a caller can clear buf beforehand to tell
// whether the word was known.
char *os_date_keyword_to_str_at(const char *word, int64_t now, char *buf, uint64_t len) {
    static const struct {
        const char *word;
        // Seconds to go back, in fixed spans of 7, 30 and 365 days, not calendar units: last_mon
        // asked on 31 March gives 1 March.
        int64_t back;
    } rows[] = {
        {"today", 0},
        {"last_week", 604800},
        {"last_mon", 2592000},
        {"last_year", 31536000},
    };
    if (!word || !buf) return buf;
    for (const auto &r : rows) {
        if (strcmp(word, r.word) != 0) continue;
        // Clamped because the subtraction would overflow for times near the lowest value.
        time_t t = (time_t)(now < INT64_MIN + r.back ? INT64_MIN : now - r.back);
        struct tm *tm = localtime(&t);
        if (!tm)
            str_safecopy(buf, len, "0000-00-00");
        else
            str_sprintf_s(buf, len, "%04lld-%02d-%02d", (long long)tm->tm_year + 1900,
                          tm->tm_mon + 1, tm->tm_mday);
        return buf;
    }
    return buf;
}

char *os_date_keyword_to_str(const char *word, char *buf, uint64_t len) {
    os_time now;
    os_get_time(&now);
    return os_date_keyword_to_str_at(word, now.sec, buf, len);
}

char *os_elapsed_str(uint64_t start_us, char *buf, uint64_t len) {
    uint64_t now = os_get_mono_us();
    // A start that lies ahead of the clock counts as no time passed instead of wrapping to a huge
    // value.
    uint64_t d = now > start_us ? now - start_us : 0;
    str_sprintf_s(buf, len, "%d.%06u", (int)(d / 1000000u), (unsigned)(d % 1000000u));
    return buf;
}

struct tm *os_localtime(int64_t seconds) {
    time_t t = (time_t)seconds;
    return localtime(&t);
}

int64_t os_mktime(struct tm *tm) { return (int64_t)mktime(tm); }

int64_t os_timegm(struct tm *tm) { return (int64_t)timegm(tm); }

// Packs the local date as tm fields, year since 1900 and month from 0, so 5 March 2024 is 124, 2
// and 5, or 8126981. Later dates give larger codes; 0 means the conversion failed.
uint32_t os_date_code(void) {
    os_time now;
    os_get_time(&now);
    struct tm *tm = os_localtime(now.sec);
    if (!tm) return 0;
    return ((uint32_t)tm->tm_year << 16) | ((uint32_t)tm->tm_mon << 8) | (uint32_t)tm->tm_mday;
}

// Returns localtime's shared record, and also copies it to out when given; on failure out is
// zeroed and the result is null.
struct tm *os_get_local_systime(os_systime *out) {
    os_time now;
    os_get_time(&now);
    struct tm *tm = os_localtime(now.sec);
    if (!out) return tm;
    if (!tm) {
        memset(out, 0, sizeof *out);
        return nullptr;
    }
    out->year = (uint16_t)(tm->tm_year + 1900);
    out->month = (uint16_t)(tm->tm_mon + 1);
    out->wday = (uint16_t)tm->tm_wday;
    out->day = (uint16_t)tm->tm_mday;
    out->hour = (uint16_t)tm->tm_hour;
    out->minute = (uint16_t)tm->tm_min;
    out->second = (uint16_t)tm->tm_sec;
    // Taken from the same clock reading as the other fields, so it belongs to that second.
    out->msec = (uint16_t)(now.nsec / 1000000u);
    return tm;
}
