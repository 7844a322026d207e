// Date-and-time texts: nine layouts of a broken-down time with a sub-second part,
// local and UTC forms, the current time, parsing two layouts back into seconds, the
// date keywords of the rule language, an elapsed-time text and small conversions.
//
// The local conversions use the system library's shared broken-down record, and the
// _static forms share process-wide buffers: neither is re-entrant.
#pragma once

#include <stdint.h>
#include <time.h>

#include "libpal/comm/os_clock.h"

// Layouts of os_get_time_type2 (year in full, month 1-12):
#define OS_TIME_FMT_SEC 0     // "%04d-%02d-%02d %02d:%02d:%02d"
#define OS_TIME_FMT_MS 1      // ... ".%03d" milliseconds
#define OS_TIME_FMT_US 2      // ... ".%06d" microseconds
#define OS_TIME_FMT_NS 3      // ... ".%09d" nanoseconds
#define OS_TIME_FMT_HMS 4     // "%02d:%02d:%02d"
#define OS_TIME_FMT_HMS_MS 5  // "%02d:%02d:%02d.%03d"
#define OS_TIME_FMT_DIGITS 6  // "%04d%02d%02d%02d%02d%02d"
#define OS_TIME_FMT_DIGITS_MS 7
#define OS_TIME_FMT_DIGITS_US 8

// Local time of now, field by field (month 1-12, week day 0 for Sunday).
struct os_systime {
    uint16_t year;
    uint16_t month;
    uint16_t wday;
    uint16_t day;
    uint16_t hour;
    uint16_t minute;
    uint16_t second;
    uint16_t msec;
};

// Formats tm with the sub-second part taken from nsec (strict: buf emptied on
// overflow); another type is logged and buf returned unchanged.
char *os_get_time_type2(const struct tm *tm, uint32_t nsec, int type, char *buf, uint64_t len);
// Empties buf, converts the seconds to local (UTC) time and formats them; a failed
// conversion leaves buf empty.
char *os_time_str_local(const os_time *time, int type, char *buf, uint64_t len);
char *os_time_str_utc(const os_time *time, int type, char *buf, uint64_t len);
// The current wall-clock time as local text.
char *os_time_now_str(int type, char *buf, uint64_t len);
// The same into process-wide 64-byte buffers, overwritten by each call.
const char *os_time_str_local_static(const os_time *time, int type);
const char *os_time_now_str_static(int type);
// Layout 0 of the local time of seconds; "0000-00-00 00:00:00" when that fails.
char *os_time_sec_str(int64_t seconds, char *buf, uint64_t len);
const char *os_time_sec_str_static(int64_t seconds);  // one 24-byte buffer

// Kind 0 reads "%d-%d-%d %d:%d:%d" (fields that do not match keep tm's values);
// kind 6 reads a fourteen-digit text (YYYYMMDDhhmmss; a shorter text gives -1).
// Then year and month are made relative to 1900 and 0 and the daylight flag is -1.
// 0, or -1 for another kind.
int os_str_to_tm(const char *text, int kind, struct tm *tm);
// Seconds of the text read as UTC (timegm) or local time (mktime); 0 for a kind
// other than 0 and 6.
int64_t os_str_to_time_utc(const char *text, int kind);
int64_t os_str_to_time_local(const char *text, int kind);
int64_t os_str_to_time(const char *text);  // local, kind 0

// "today", "last_week" (7 days), "last_mon" (30 days), "last_year" (365 days) before
// now, as the local date "%04d-%02d-%02d" ("0000-00-00" when the conversion fails);
// any other word leaves buf unchanged.
char *os_date_keyword_to_str(const char *word, char *buf, uint64_t len);
// The same counted back from the given moment instead of now.
char *os_date_keyword_to_str_at(const char *word, int64_t now, char *buf, uint64_t len);
// Monotonic microseconds since start_us as "%d.%06u" (a start in the future reads 0).
char *os_elapsed_str(uint64_t start_us, char *buf, uint64_t len);

// The system library's static local broken-down time of seconds (null on failure).
struct tm *os_localtime(int64_t seconds);
int64_t os_mktime(struct tm *tm);
int64_t os_timegm(struct tm *tm);
// Today's local date as (year - 1900) << 16 | month (0-11) << 8 | day.
uint32_t os_date_code(void);
// Fills out with the local time of now (milliseconds from the nanoseconds) and
// returns the system library's static record (null, out zeroed, on failure).
struct tm *os_get_local_systime(os_systime *out);
