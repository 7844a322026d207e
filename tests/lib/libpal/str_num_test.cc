// Decimal parsers and size texts.
#include <gtest/gtest.h>

#include "libpal/string/str_num.h"

TEST(StrNum, SizeTexts) {
    struct {
        const char *in;
        uint64_t want;
    } cases[] = {
        {"2m", 2097152},   {"1.5k", 1536},     {"10x", 0},     {"-5", 0},       {"4096", 4096},
        {"1K", 1024},      {"1kb", 1000},      {"1B", 512},    {"1kk", 1048576}, {" 1k", 0},
        {"+1", 0},         {"1abc", 0},        {"2MB", 2000000}, {"1G", 1073741824}, {"3c", 3},
        {"1P", 1ull << 50}, {"", 0},           {"99999P", UINT64_MAX},
    };
    for (auto &c : cases) EXPECT_EQ(str_size_parse(c.in), c.want) << c.in;
    EXPECT_EQ(str_size_parse(nullptr), 0u);
}

TEST(StrNum, CheckedDecimal) {
    EXPECT_EQ(str_atoi("  +42 "), 42);
    EXPECT_EQ(str_atoi("2147483647"), 2147483647);
    EXPECT_EQ(str_atoi("-2147483648"), INT32_MIN);
    EXPECT_EQ(str_atoi("2147483648"), 0);
    EXPECT_EQ(str_atoi("12a"), 0);
    EXPECT_EQ(str_atoi("-"), 0);
    EXPECT_EQ(str_atoll("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(str_atoll("9223372036854775808"), 0);
}
