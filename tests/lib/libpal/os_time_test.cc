// Time texts and conversions. The tests run in a fixed zone two hours east of UTC,
// so that local and UTC forms differ and the machine's own zone plays no part.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "common/log_hook_capture.h"
#include "libpal/comm/os_clock.h"
#include "libpal/os/os_time.h"

class OsTime : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz) old_tz_ = tz;
        setenv("TZ", "XST-2", 1);  // POSIX sign: two hours east, no daylight time
        tzset();
    }
    void TearDown() override {
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_tz_ = false;
    std::string old_tz_;
};

static struct tm sample_tm() {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 2;
    tm.tm_hour = 3;
    tm.tm_min = 4;
    tm.tm_sec = 5;
    return tm;
}

TEST_F(OsTime, Layouts) {
    const struct tm tm = sample_tm();
    const char *want[] = {
        "2024-01-02 03:04:05",           "2024-01-02 03:04:05.123",
        "2024-01-02 03:04:05.123456",    "2024-01-02 03:04:05.123456789",
        "03:04:05",                      "03:04:05.123",
        "20240102030405",                "20240102030405123",
        "20240102030405123456",
    };
    char buf[64];
    for (int type = 0; type <= 8; type++)
        EXPECT_STREQ(os_get_time_type2(&tm, 123456789u, type, buf, sizeof buf), want[type]) << type;

    {
        LogCapture cap;
        strcpy(buf, "keep");
        EXPECT_STREQ(os_get_time_type2(&tm, 0, 9, buf, sizeof buf), "keep");
        EXPECT_TRUE(cap.has("invalid type=9"));
    }
    {
        LogCapture cap;  // strict: a buffer too small is emptied
        char small[8];
        EXPECT_STREQ(os_get_time_type2(&tm, 0, 0, small, sizeof small), "");
    }
}

TEST_F(OsTime, LocalUtcAndSeconds) {
    const os_time t = {86400 + 3600, 5000000u};  // 1970-01-02 01:00:00.005 UTC
    char buf[64];
    EXPECT_STREQ(os_time_str_utc(&t, 1, buf, sizeof buf), "1970-01-02 01:00:00.005");
    EXPECT_STREQ(os_time_str_local(&t, 1, buf, sizeof buf), "1970-01-02 03:00:00.005");
    EXPECT_STREQ(os_time_str_local_static(&t, 4), "03:00:00");
    EXPECT_STREQ(os_time_sec_str(0, buf, sizeof buf), "1970-01-01 02:00:00");
    EXPECT_STREQ(os_time_sec_str_static(86400), "1970-01-02 02:00:00");
    {
        LogCapture cap;  // an unknown type leaves the emptied buffer empty
        strcpy(buf, "old");
        EXPECT_STREQ(os_time_str_local(&t, 12, buf, sizeof buf), "");
    }

    // Now, as text: compared with the clock read around the call.
    os_time before, after;
    os_get_time(&before);
    std::string now = os_time_now_str(0, buf, sizeof buf);
    os_get_time(&after);
    char lo[64], hi[64];
    os_time_sec_str(before.sec, lo, sizeof lo);
    os_time_sec_str(after.sec, hi, sizeof hi);
    EXPECT_TRUE(now == lo || now == hi) << now;
    EXPECT_EQ(strlen(os_time_now_str_static(3)), 29u);
}

TEST_F(OsTime, Parsing) {
    struct {
        const char *text;
        int kind;
        int64_t utc;
    } cases[] = {
        {"1970-01-02 00:00:00", 0, 86400},
        {"19700102000000", 6, 86400},
        {"20240102030405", 6, 1704164645},
        {"2024-1-2 3:4:5", 0, 1704164645},
        {"1970-01-02 00:00:00", 3, 0},
        {"1970010200000", 6, 0},  // thirteen digits: refused, never read past the end
    };
    for (const auto &c : cases) {
        EXPECT_EQ(os_str_to_time_utc(c.text, c.kind), c.utc) << c.text << " kind " << c.kind;
        // The local reading of the same text is two hours earlier in this zone.
        if (c.utc) {
            EXPECT_EQ(os_str_to_time_local(c.text, c.kind), c.utc - 7200) << c.text;
        }
    }
    EXPECT_EQ(os_str_to_time("1970-01-02 02:00:00"), 86400);

    // Unmatched fields keep the caller's values; year and month are then made relative.
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_mday = 17;
    tm.tm_hour = 9;
    EXPECT_EQ(os_str_to_tm("2024-05", 0, &tm), 0);
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 4);
    EXPECT_EQ(tm.tm_mday, 17);
    EXPECT_EQ(tm.tm_hour, 9);
    EXPECT_EQ(tm.tm_isdst, -1);
    EXPECT_EQ(os_str_to_tm("x", 1, &tm), -1);
    EXPECT_EQ(os_str_to_tm(nullptr, 0, &tm), -1);

    struct tm g = sample_tm();
    EXPECT_EQ(os_timegm(&g), 1704164645);
    struct tm l = sample_tm();
    l.tm_isdst = -1;
    EXPECT_EQ(os_mktime(&l), 1704164645 - 7200);
    struct tm *lt = os_localtime(0);
    ASSERT_NE(lt, nullptr);
    EXPECT_EQ(lt->tm_hour, 2);
}

TEST_F(OsTime, DateKeywords) {
    // 2024-03-01 12:00 local (10:00 UTC).
    const int64_t now = os_str_to_time_utc("2024-03-01 10:00:00", 0);
    struct {
        const char *word, *want;
    } cases[] = {
        {"today", "2024-03-01"},
        {"last_week", "2024-02-23"},
        {"last_mon", "2024-01-31"},
        {"last_year", "2023-03-02"},  // 365 days, not a calendar year
        {"yesterday", "unchanged"},
        {"Today", "unchanged"},
    };
    char buf[32];
    for (const auto &c : cases) {
        strcpy(buf, "unchanged");
        EXPECT_STREQ(os_date_keyword_to_str_at(c.word, now, buf, sizeof buf), c.want) << c.word;
    }
    char today[32];
    os_time t;
    os_get_time(&t);
    std::string want = std::string(os_time_sec_str(t.sec, today, sizeof today)).substr(0, 10);
    EXPECT_EQ(std::string(os_date_keyword_to_str("today", buf, sizeof buf)), want);
}

TEST_F(OsTime, ExtremeYearsAndSecondsDoNotOverflow) {
    // Under the undefined-behaviour sanitizer each of these was a signed overflow.
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = INT_MAX;
    tm.tm_mon = INT_MAX;
    tm.tm_mday = 1;
    char buf[64];
    EXPECT_STREQ(os_get_time_type2(&tm, 0, 6, buf, sizeof buf), "2147485547214748364801000000");

    memset(&tm, 0, sizeof tm);
    EXPECT_EQ(os_str_to_tm("-2147483648-01-01 00:00:00", 0, &tm), -1);
    memset(&tm, 0, sizeof tm);
    EXPECT_EQ(os_str_to_tm("2024--2147483648-01 00:00:00", 0, &tm), -1);

    strcpy(buf, "x");
    os_date_keyword_to_str_at("last_year", INT64_MIN, buf, sizeof buf);
    EXPECT_STREQ(buf, "0000-00-00");
}

TEST_F(OsTime, ElapsedDateCodeAndSystime) {
    char buf[32];
    uint64_t start = os_get_mono_us() - 1500000;
    std::string e = os_elapsed_str(start, buf, sizeof buf);
    EXPECT_EQ(e.substr(0, 3), "1.5") << e;
    EXPECT_EQ(e.size(), 8u);
    // A start in the future reads as no time rather than a wrapped count.
    EXPECT_STREQ(os_elapsed_str(os_get_mono_us() + 10000000, buf, sizeof buf), "0.000000");

    os_systime st;
    struct tm *tm = os_get_local_systime(&st);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(st.year, tm->tm_year + 1900);
    EXPECT_EQ(st.month, tm->tm_mon + 1);
    EXPECT_EQ(st.day, tm->tm_mday);
    EXPECT_EQ(st.wday, tm->tm_wday);
    EXPECT_LT(st.msec, 1000);
    uint32_t code = os_date_code();
    EXPECT_EQ(code >> 16, (uint32_t)st.year - 1900);
    EXPECT_EQ((code >> 8) & 0xff, (uint32_t)st.month - 1);
    EXPECT_EQ(code & 0xff, st.day);
}
