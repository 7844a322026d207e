// Newest-lines buffer.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "libpal/string/str_tail.h"

TEST(StrTailBuf, DropsFewestWholeLines) {
    char buf[16];
    str_tail_buf tb;
    str_tail_buf_init(&tb, buf, sizeof buf);
    ASSERT_NE(str_tail_buf_add(&tb, "aaaaa\n"), nullptr);
    ASSERT_NE(str_tail_buf_add(&tb, "bbbbb\n"), nullptr);
    // 12 + 5 + 1 > 16: the first line (6 bytes, at least 5) goes, the second stays.
    EXPECT_STREQ(str_tail_buf_add(&tb, "ccccc"), "bbbbb\nccccc");
    EXPECT_EQ(tb.len, 11u);
}

TEST(StrTailBuf, DropsSeveralLinesWhenNeeded) {
    char buf[16];
    str_tail_buf tb;
    str_tail_buf_init(&tb, buf, sizeof buf);
    str_tail_buf_add(&tb, "a\nb\nc\nd\ne\n");
    // 10 bytes held; a 9-byte text needs the first five lines dropped (10 >= 9).
    EXPECT_STREQ(str_tail_buf_add(&tb, "12345678\n"), "12345678\n");
    EXPECT_STREQ(str_tail_buf_add(&tb, "x\n"), "12345678\nx\n");
}

TEST(StrTailBuf, RefusesWhatCannotFit) {
    char buf[16];
    str_tail_buf tb;
    str_tail_buf_init(&tb, buf, sizeof buf);
    std::string big(16, 'z');
    EXPECT_EQ(str_tail_buf_add(&tb, big.c_str()), nullptr);  // larger than the buffer
    EXPECT_STREQ(buf, "");
    EXPECT_NE(str_tail_buf_add(&tb, "0123456789abcd\n"), nullptr);  // exactly fills it
    EXPECT_EQ(tb.len, 15u);
    // A buffer of one line without a later line feed: nothing to drop up to the
    // needed length, so the text is refused and the buffer is unchanged.
    str_tail_buf_init(&tb, buf, sizeof buf);
    str_tail_buf_add(&tb, "abcdefghij");
    EXPECT_EQ(str_tail_buf_add(&tb, "klmno\n"), nullptr);
    EXPECT_STREQ(buf, "abcdefghij");
    // Fewer held bytes than the text's length: nothing can be freed up to it.
    str_tail_buf_init(&tb, buf, sizeof buf);
    str_tail_buf_add(&tb, "abc\n");
    EXPECT_EQ(str_tail_buf_add(&tb, "0123456789abcd"), nullptr);
    EXPECT_STREQ(buf, "abc\n");
}

TEST(StrTailBuf, NeverOverflowsUnderMany) {
    char buf[64];
    str_tail_buf tb;
    str_tail_buf_init(&tb, buf, sizeof buf);
    for (int i = 0; i < 1000; i++) {
        std::string line = "line-" + std::to_string(i) + "\n";
        ASSERT_NE(str_tail_buf_add(&tb, line.c_str()), nullptr);
        ASSERT_LT(tb.len, sizeof buf);
        ASSERT_EQ(strlen(buf), tb.len);
    }
    EXPECT_EQ(std::string(buf).substr(strlen(buf) - 9), "line-999\n");
}
