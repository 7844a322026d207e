// Number parsers, size texts, boolean words and number formatting.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <string>

#include "common/log_hook_capture.h"
#include "libpal/string/str_num.h"
#include "libpal/value/value2.h"

// Checks conversions between text and numbers in both directions: sizes with suffixes, checked
// integers, literals with prefixes and suffixes, boolean words, grouped digits and durations. Many
// parsers answer bad input with 0, which is also a valid value, so the tests look at the log to
// tell the two apart. A LogCapture is created just before the calls whose messages matter. The
// formatting tests use small buffers to show whether a result is emptied, shortened or left alone.
TEST(StrNum, SizeTexts) {
    // The suffix sets the factor: c is 1, w is 2, B alone is 512, k is 1024, and a B or D after
    // the letter switches to powers of 1000, so 2m is 2097152 but 2MB is 2000000. Fractions are
    // cut, which makes 0.5 a 0. Malformed text gives 0, while a value too large for 64 bits
    // saturates.
    struct {
        const char *in;
        uint64_t want;
    } cases[] = {
        {"2m", 2097152},   {"1.5k", 1536},     {"10x", 0},     {"-5", 0},       {"4096", 4096},
        {"1K", 1024},      {"1kb", 1000},      {"1B", 512},    {"1kk", 1048576}, {" 1k", 0},
        {"+1", 0},         {"1abc", 0},        {"2MB", 2000000}, {"1G", 1073741824}, {"3c", 3},
        {"1P", 1ull << 50}, {"", 0},           {"99999P", UINT64_MAX},
        {"1x5k", 0},       {"k", 0},           {"1e400", UINT64_MAX}, {"2w", 4}, {"1KD", 1000},
        {"1TB", 1000000000000ull}, {"1T", 1ull << 40}, {"0.5", 0}, {"12 k", 0},
    };
    for (auto &c : cases) EXPECT_EQ(str_size_parse(c.in), c.want) << c.in;
    EXPECT_EQ(str_size_parse(nullptr), 0u);
    // At 257 digits the text gives 0, where the short 1e400 saturates, so length is judged apart
    // from value.
    EXPECT_EQ(str_size_parse(std::string(257, '1').c_str()), 0u);
}

TEST(StrNum, CheckedDecimal) {
    EXPECT_EQ(str_atoi("  +42 "), 42);
    EXPECT_EQ(str_atoi("2147483647"), 2147483647);
    EXPECT_EQ(str_atoi("-2147483648"), INT32_MIN);
    EXPECT_EQ(str_atoi("-"), 0);
    EXPECT_EQ(str_atoll("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(str_atoll("9223372036854775807"), INT64_MAX);
    LogCapture cap;
    // One above the largest int gives 0 rather than a clamped value; only the message sets it
    // apart from a real zero.
    EXPECT_EQ(str_atoi("2147483648"), 0);
    EXPECT_TRUE(cap.has("overflow [2147483648]"));
    EXPECT_EQ(str_atoi("12a"), 0);
    EXPECT_TRUE(cap.has("illegal char [12a]"));
    EXPECT_EQ(str_atoi("   "), 0);
    EXPECT_TRUE(cap.has("null str ["));
    EXPECT_EQ(str_atoll("9223372036854775808"), 0);
    // A long text is parsed whole, never cut down to a number.
    EXPECT_EQ(str_atoi(("1" + std::string(5000, ' ') + "x").c_str()), 0);
    EXPECT_EQ(str_atoi(("7" + std::string(5000, ' ')).c_str()), 7);
}

TEST(StrNum, UnsignedAndHex) {
    EXPECT_EQ(str_ato8u("255"), 255);
    EXPECT_EQ(str_ato16u(" 65535 "), 65535);
    EXPECT_EQ(str_ato32u("4294967295"), 4294967295u);
    EXPECT_EQ(str_ato64u("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(str_ato64u("000000000000000000000000042"), 42u);  // zero digits above the width are fine
    EXPECT_EQ(str_ato32x("ff"), 255u);
    EXPECT_EQ(str_ato64x("DeadBeef"), 0xdeadbeefu);
    EXPECT_EQ(str_ato8x("ff"), 255);
    {
        // A capture in its own block ends with it, so an earlier message cannot satisfy a later
        // check.
        LogCapture cap;
        EXPECT_EQ(str_ato8u("256"), 0);
        EXPECT_TRUE(cap.has("overflow [256]"));
    }
    {
        LogCapture cap;
        EXPECT_EQ(str_ato32x("123456789"), 0x23456789u);  // nine digits: the top one's place is too big
        EXPECT_TRUE(cap.has("overlimit [123456789]"));
        // The leading 1 stands in a place beyond the width, so it is dropped and 42 remains. The
        // next value has only permitted places but exceeds the maximum by 1, and that gives 0.
        EXPECT_EQ(str_ato64u("100000000000000000042"), 42u);
        EXPECT_EQ(str_ato64u("18446744073709551616"), 0u);
        EXPECT_TRUE(cap.has("overflow [18446744073709551616]"));
    }
    LogCapture cap;
    EXPECT_EQ(str_ato32u("-1"), 0u);
    // The hexadecimal parsers take bare digits; the x of a prefix is an illegal character to them.
    EXPECT_EQ(str_ato32x("0x10"), 0u);
    EXPECT_TRUE(cap.has("illegal char [0x10]"));
    EXPECT_EQ(str_ato16x(""), 0);
    EXPECT_TRUE(cap.has("null str []"));
}

TEST(StrNumDeathTest, NullTextIsFatalForUnsigned) {
    // Null ends the process, unlike empty text, which is logged and gives 0. The statement runs in
    // a child process, whose stderr must match the pattern.
    EXPECT_DEATH(str_ato32u(nullptr), "s!=NULL");
}

TEST(StrNum, NumberLiterals) {
    EXPECT_EQ(str_parse_number_u64("0x10"), 16u);
    EXPECT_EQ(str_parse_number_u64("010"), 8u);
    // The leading 0 selects octal, where 9 is not a digit, so the result is 0 and not 9.
    EXPECT_EQ(str_parse_number_u64("09"), 0u);
    EXPECT_EQ(str_parse_number_u64("12abc"), 12u);
    EXPECT_EQ(str_parse_number_u64("0b101"), 5u);
    EXPECT_EQ(str_parse_number_u64(" 42 "), 42u);
    EXPECT_EQ(str_parse_number_u64("18446744073709551615"), UINT64_MAX);
    EXPECT_DOUBLE_EQ(str_parse_number_double("1.5e3"), 1500.0);
    EXPECT_DOUBLE_EQ(str_parse_number_double("-0.25"), -0.25);
    // The p exponent is a power of two: hexadecimal 1.8 is 1.5, times 2 gives 3. In the next line
    // binary 1.1 is also 1.5, times 4 gives 6.
    EXPECT_DOUBLE_EQ(str_parse_number_double("0x1.8p1"), 3.0);
    EXPECT_DOUBLE_EQ(str_parse_number_double("0b1.1p2"), 6.0);
    EXPECT_DOUBLE_EQ(str_parse_number_double("7"), 7.0);
    EXPECT_EQ(str_parse_number_hex_u64("ff"), 255u);
    EXPECT_EQ(str_parse_number_hex_u64("0X1f"), 31u);
    EXPECT_EQ(str_parse_number_i64("-2147483648"), INT64_C(-2147483648));
    EXPECT_EQ(str_parse_number_i64("-3000000000"), INT64_C(-3000000000));
    EXPECT_EQ(str_parse_number_i64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(str_parse_number_u64("1e400"), UINT64_MAX);  // the double saturates
    EXPECT_EQ(str_parse_number_i64("-1e400"), INT64_MIN);

    // The type grows with the value: 5 gets 8, 2147483648 gets 10, 4294967296 gets 12 and 2^63
    // gets 14. A u or ll suffix raises the starting type, so 5u is 10 and 5ll is 12, while a
    // single l leaves 5 at 8.
    struct {
        const char *in;
        int base;
        int type;
        uint64_t bits;  // the value's 64 bits as stored
        int rc;
    } cases[] = {
        {"5", 10, 8, 5, 0},
        {"2147483648", 10, 10, 2147483648u, 0},
        {"4294967296", 10, 12, 4294967296u, 0},
        {"9223372036854775808", 10, 14, 1ull << 63, 0},
        {"5u", 10, 10, 5, 0},
        {"5ll", 10, 12, 5, 0},
        {"5l", 10, 8, 5, 0},
        {"5ull", 10, 14, 5, 0},
        {"5LU", 10, 10, 5, 0},
        {"5uu", 10, 14, 0, -1},
        {"5lll", 10, 14, 0, -1},
        {"-5", 10, 8, (uint32_t)-5, 0},
        {"-2147483649", 10, 12, (uint64_t)INT64_C(-2147483649), 0},
        {"-5ll", 10, 12, (uint64_t)INT64_C(-5), 0},
        {"-5u", 10, 10, (uint32_t)-5, 0},
        {"-9223372036854775809", 10, 14, 0, -1},
        {"017", 0, 8, 15, 0},
        {"0x1F", 0, 8, 31, 0},
        {"0b11", 0, 8, 3, 0},
        {"19", 0, 8, 19, 0},
        {"0b12", 10, 14, 0, -1},
        {"1.5e", 10, 14, 0, -1},
        {"0x1.8", 10, 14, 0, -1},
        {"0x1.8p", 10, 14, 0, -1},
        {"+5", 10, 8, 0, -1},
        {"", 10, 8, 0, -1},
    };
    for (auto &c : cases) {
        value2 v;
        // The preset -1 is no expected type, so a call that leaves the field alone fails the
        // comparison.
        v.type = -1;
        int rc = str_parse_all_number_imp(&v, c.in, c.base, 0);
        EXPECT_EQ(rc, c.rc) << c.in;
        EXPECT_EQ(v.type, c.type) << c.in;
        // For types 8 and 10 only 32 bits are compared, which is why the -5 row expects its 32-bit
        // pattern.
        uint64_t bits = v.type == 8 || v.type == 10 ? v.value.u32 : v.value.u64;
        EXPECT_EQ(bits, c.bits) << c.in;
    }
    value2 v;
    EXPECT_EQ(str_parse_all_number_imp(&v, "-2.5", 10, 0), 0);
    EXPECT_EQ(v.type, 26);
    EXPECT_DOUBLE_EQ(v.value.d, -2.5);
}

TEST(StrNum, NumberLiteralMessagesOnlyWhenVerbose) {
    value2 v;
    {
        LogCapture cap;
        str_parse_all_number_imp(&v, "09", 10, 0);
        str_parse_all_number_imp(&v, "1e+", 10, 0);
        EXPECT_TRUE(cap.lines().empty());
    }
    LogCapture cap;
    str_parse_all_number_imp(&v, "09", 10, 1);
    EXPECT_TRUE(cap.has("[09] invalid digit\n"));
    str_parse_all_number_imp(&v, "1e+", 10, 1);
    EXPECT_TRUE(cap.has("[1e+] exponent digits\n"));
    str_parse_all_number_imp(&v, "0x1.8", 10, 1);
    EXPECT_TRUE(cap.has("[0x1.8] exponent\n"));
    str_parse_all_number_imp(&v, std::string(1025, '1').c_str(), 10, 1);
    EXPECT_TRUE(cap.has("number too long\n"));
    // Overflow is logged but still returns 0. The value wraps modulo 2^64: taking away 5 * 2^64
    // leaves 7766279631452241919, which is below 2^63.
    EXPECT_EQ(str_parse_all_number_imp(&v, "99999999999999999999", 10, 1), 0);
    EXPECT_TRUE(cap.has("[99999999999999999999] integer constant overflow"));
    EXPECT_EQ(v.type, 12);  // the wrapped value is kept, and its type follows it
    EXPECT_EQ(v.value.u64, 7766279631452241919ull);
    str_parse_all_number_imp(&v, "-18446744073709551615", 10, 1);
    EXPECT_TRUE(cap.has("overflow [-18446744073709551615]"));
}

TEST(StrNum, BooleanWords) {
    // Whole words are compared without regard to case, so tru and a list such as yes,no give -1,
    // the answer for an unknown word.
    struct {
        const char *in;
        int want;
    } cases[] = {
        {"Enabled", 1}, {"OFF", 0}, {"maybe", -1}, {"true", 1}, {"t", 1}, {"Y", 1}, {"running", 1},
        {"available", 1}, {"unavailable", 0}, {"unused", 0}, {"down", 0}, {"n", 0}, {"", -1},
        {"tru", -1}, {"yes,no", -1}, {"a-very-long-word-indeed", -1},
    };
    LogCapture cap;  // the too-long copy is logged
    for (auto &c : cases) EXPECT_EQ(str_get_bool(c.in), c.want) << c.in;
    EXPECT_EQ(str_get_bool(nullptr), -1);
}

TEST(StrNum, Printing) {
    EXPECT_STREQ(str_itoa(-17), "-17");
    struct {
        long n;
        // The minus sign is not counted as a digit, so -100 gets no comma.
        const char *want;
    } seps[] = {{-123456, "-123,456"}, {0, "0"}, {999, "999"}, {1000, "1,000"}, {-1, "-1"},
                {1234567890, "1,234,567,890"}, {-100, "-100"}};
    for (auto &c : seps) EXPECT_STREQ(str_num_sep_static(c.n), c.want) << c.n;
    char small[6];
    {
        LogCapture cap;
        EXPECT_STREQ(str_num_sep(123456, small, sizeof small), "");  // "123,456" needs 8 bytes
    }
    char eight[8];
    EXPECT_STREQ(str_num_sep(123456, eight, sizeof eight), "123,456");

    char buf[32];
    EXPECT_EQ(str_u64_to_dec(1234567, buf, sizeof buf, 1), 9);
    EXPECT_STREQ(buf, "1,234,567");
    EXPECT_EQ(str_u64_to_dec(1234567, buf, sizeof buf, 0), 7);
    EXPECT_STREQ(buf, "1234567");
    // With room for three digits and the NUL, the low-order digits are kept: the number loses its
    // front, not its end.
    EXPECT_EQ(str_u64_to_dec(1234567, buf, 4, 0), 3);
    EXPECT_STREQ(buf, "567");
    buf[0] = 'x';
    // A single byte could hold the NUL, yet the call returns 0 and writes nothing.
    EXPECT_EQ(str_u64_to_dec(5, buf, 1, 0), 0);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(str_u64_to_dec(UINT64_MAX, buf, sizeof buf, 1), 26);
    EXPECT_STREQ(buf, "18,446,744,073,709,551,615");
}

TEST(StrNum, HumanSizes) {
    // Unit 0 picks the suffix by powers of 1024 and keeps one decimal; 1048575 rounds up into 1.0M
    // instead of showing 1024.0K. A nonzero unit divides and rounds halves up. For the largest
    // value and unit 2 that gives exactly 2^63, so the rounding must not wrap past 64 bits.
    struct {
        uint64_t n, unit;
        const char *want;
    } cases[] = {
        {1536, 0, "1.5K"}, {1023, 0, "1023"}, {2047, 0, "2.0K"}, {1000, 1000, "1"}, {0, 0, "0"},
        {1499, 1000, "1"}, {1500, 1000, "2"}, {1048576, 0, "1.0M"}, {1048575, 0, "1.0M"},
        {5ull << 30, 0, "5.0G"}, {UINT64_MAX, 0, "16.0E"}, {UINT64_MAX, 1, "18446744073709551615"},
        {UINT64_MAX, 2, "9223372036854775808"},
    };
    for (auto &c : cases) EXPECT_STREQ(str_size_human(c.n, c.unit), c.want) << c.n << "/" << c.unit;
}

TEST(StrNum, Durations) {
    char buf[128];
    EXPECT_STREQ(str_fmt_duration(86400 + 3600 + 60 + 0.5, buf, sizeof buf), "1 day 1 hour 1 minute");
    EXPECT_STREQ(str_fmt_duration(59.25, buf, sizeof buf), "59.250 seconds");
    EXPECT_STREQ(str_fmt_duration(0.5, buf, sizeof buf), "0.500 second");
    // The 125 seconds are 2 minutes and 5 seconds, and the 5 are left out beside the minutes. The
    // next line has no minutes, so its seconds are printed.
    EXPECT_STREQ(str_fmt_duration(2 * 86400 + 7200 + 125, buf, sizeof buf), "2 days 2 hours 2 minutes");
    EXPECT_STREQ(str_fmt_duration(86400 + 5, buf, sizeof buf), "1 day 5.000 seconds");
    EXPECT_STREQ(str_fmt_duration(-3, buf, sizeof buf), "");
    EXPECT_STREQ(str_fmt_duration(NAN, buf, sizeof buf), "0.000 second");
    {
        LogCapture cap;
        char tiny[10];
        // The first part takes 6 characters and the hour another 6, too many for 10 bytes with the
        // NUL. The part is left out whole, and the blank before it stays.
        EXPECT_STREQ(str_fmt_duration(86400 + 3600, tiny, sizeof tiny), "1 day ");  // the hour does not fit
    }

    EXPECT_STREQ(str_fmt_clock(65.5, buf, sizeof buf), "01:05.500");
    EXPECT_STREQ(str_fmt_clock(3723.25, buf, sizeof buf), "01:02:03.250");
    // 90061 is 86400 + 3600 + 60 + 1; the day count stands before an underscore.
    EXPECT_STREQ(str_fmt_clock(90061, buf, sizeof buf), "1_01:01:01.000");

    EXPECT_STREQ(str_fmt_hours(5, buf, sizeof buf), "5 hours ");
    EXPECT_STREQ(str_fmt_hours(1, buf, sizeof buf), "1 hour ");
    // A year counts as 8760 hours (365 days) and a month as 720 (30 days). Every part ends in a
    // blank, the last one included.
    EXPECT_STREQ(str_fmt_hours(8760 + 720 + 24 + 1, buf, sizeof buf), "1 year 1 month 1 day 1 hour ");
    EXPECT_STREQ(str_fmt_hours(2 * 8760 + 3 * 720 + 50, buf, sizeof buf), "2 years 3 months 2 days 2 hours ");
    EXPECT_STREQ(str_fmt_hours(719, buf, sizeof buf), "29 days 23 hours ");
    EXPECT_STREQ(str_fmt_hours(0, buf, sizeof buf), "0 hour ");
}
