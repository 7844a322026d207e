// Binary record schemas: parsing, offsets, typed readers, byte order, strings read
// only within a record's length and the offsets of one record never used for another.
#include "libbsv/bsv_value.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/log_hook_capture.h"

namespace {

// A log record has five numbers at 0, 8, 12, 16 and 20, the last one byte wide, then six strings
// from 21 on.
TEST(BsvValue, LogSchemaItemsAndOffsets) {
    bsv_value *v = bsv_type_open_value(BSV_TYPE_LOG);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(bsv_value_get_count(v), 11);
    EXPECT_STREQ(bsv_value_get_name(v, 5), "tag");
    // str_idx is the index of the first string. Strings vary in length, so this is the last item
    // whose offset is the same in every record.
    EXPECT_EQ(v->str_idx, 5);
    EXPECT_EQ(v->val[5].offset, 21);
    EXPECT_STREQ(bsv_value_get_name(v, 8), "line");
    const int offs[] = {0, 8, 12, 16, 20};
    for (int i = 0; i < 5; i++) EXPECT_EQ(v->val[i].offset, offs[i]) << i;
    bsv_value_exit(v);

    bsv_value *e = bsv_type_open_value(BSV_TYPE_ENV);
    ASSERT_NE(e, nullptr);
    // These 34 bytes are the fixed part of the envelope that stands before the host name in a
    // packet.
    EXPECT_EQ(e->val[e->str_idx].offset, 34);
    bsv_value_exit(e);
}

TEST(BsvValue, NoPaddingAndMalformedTexts) {
    bsv_value *v = bsv_value_init("a-u8,b-u32", 0);
    ASSERT_NE(v, nullptr);
    // The u32 follows the single byte directly, so fields may lie at unaligned addresses.
    EXPECT_EQ(v->val[1].offset, 1);
    bsv_value_exit(v);

    // One text has a type that does not exist, the other an item without the dash between name and
    // type. The log quotes the item at fault.
    struct {
        const char *text;
        const char *msg;
    } bad[] = {
        {"a-u8,b-u24", "type=[u24] error\n"},
        {"a-u8,bu32", "buf=[bu32] info=[a-u8,bu32] error\n"},
    };
    for (auto &c : bad) {
        LogCapture cap;
        EXPECT_EQ(bsv_value_init(c.text, 0), nullptr) << c.text;
        EXPECT_TRUE(cap.has(c.msg)) << c.text;
    }
    // With a null target the items are only counted. Names joined by | share one type, so this
    // text has three: x, y and z.
    EXPECT_EQ(value_get_info(nullptr, "x-u16,y|z-str"), 3);
}

TEST(BsvValue, ByteOrderAndTypedReaders) {
    const unsigned char rec[] = {0x01, 0x02, 'h', 'i', 0};
    // Reads the same two bytes both ways: 01 02 is 0x0201 in little-endian and 0x0102 in
    // big-endian order.
    for (int be = 0; be < 2; be++) {
        bsv_value *v = bsv_value_init("n-u16,s-str", be);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(bsv_value_get_u16(v, rec, sizeof rec, 0), be ? 0x0102 : 0x0201);
        EXPECT_STREQ(bsv_value_get_str(v, rec, sizeof rec, 1), "hi");
        {
            // A reader of the wrong kind logs and gives a neutral value, 0 for a number and null
            // for a string.
            LogCapture cap;
            EXPECT_EQ(bsv_value_get_u32(v, rec, sizeof rec, 1), 0u);  // a string read as a number
            EXPECT_TRUE(cap.has("expr[ctx->val[idx].type!=VALUE_TYPE_STRING]: assert failed"));
            EXPECT_EQ(bsv_value_get_str(v, rec, sizeof rec, 0), nullptr);
            EXPECT_TRUE(cap.has("expr[ctx->val[idx].type==VALUE_TYPE_STRING]: assert failed"));
        }
        bsv_field f;
        ASSERT_EQ(bsv_value_get_by_name(v, rec, sizeof rec, "n", &f), 0);
        EXPECT_EQ(f.type, (uint32_t)BSV_T_U16);
        EXPECT_EQ(bsv_value_get_by_name(v, rec, sizeof rec, "nope", &f), -1);
        bsv_value_exit(v);
    }
}

TEST(BsvValue, IndexPastCountLogsAndGivesZero) {
    bsv_value *v = bsv_type_open_value(BSV_TYPE_LOG);
    unsigned char rec[64] = {1};
    LogCapture cap;
    // The items are 0 to 10, so 11 is the first index past the end.
    EXPECT_EQ(bsv_value_get(v, rec, sizeof rec, 11), 0u);
    EXPECT_TRUE(cap.has("expr[idx<ctx->count_idx]: assert failed"));
    bsv_value_exit(v);
}

TEST(BsvValue, StringsOnlyWithinLengthAndNoStaleOffsets) {
    bsv_value *v = bsv_value_init("k-u8,a|b|c-str", 0);
    ASSERT_NE(v, nullptr);
    unsigned char buf[32];
    // The strings start at 1, 8 and 10 here. In the next record they start at 1, 3 and 6, so
    // offsets remembered from this one would point into the wrong text.
    memcpy(buf, "\x07" "long-a\0b\0c", 12);
    EXPECT_STREQ(bsv_value_get_str(v, buf, 12, 3), "c");
    // The same buffer now holds another record with shorter strings.
    memcpy(buf, "\x07" "x\0yy\0zzz", 10);
    EXPECT_STREQ(bsv_value_get_str(v, buf, 10, 3), "zzz");
    EXPECT_STREQ(bsv_value_get_str(v, buf, 10, 2), "yy");
    // A record cut inside its strings: what it does not hold reads empty, nothing
    // past its length is read.
    EXPECT_STREQ(bsv_value_get_str(v, buf, 4, 2), "");
    // With 4 bytes the record ends after the first y of "yy", whose NUL is missing, so string 2
    // reads empty and string 3 after it as well.
    EXPECT_STREQ(bsv_value_get_str(v, buf, 4, 3), "");
    // Three bytes hold 07, x and the NUL: a string that ends exactly at the length still counts as
    // whole.
    EXPECT_STREQ(bsv_value_get_str(v, buf, 3, 1), "x");
    // The buffer does hold 7 at this place, but a length of 0 puts it outside the record.
    EXPECT_EQ(bsv_value_get_u8(v, buf, 0, 0), 0);  // a fixed field past the length
    bsv_value_exit(v);
}

TEST(BsvType, UnknownTypesAndByteOrder) {
    LogCapture cap;
    EXPECT_EQ(bsv_type_open_value(4), nullptr);
    EXPECT_TRUE(cap.has("type=4 error: not found\n"));
    EXPECT_EQ(bsv_type_get_os_endian(1), 0);
    EXPECT_EQ(bsv_type_get_os_endian(3), 0);
    EXPECT_EQ(bsv_type_get_os_endian(2), 1);
    // Type 5 gets the little-endian answer, 0, and not an error.
    EXPECT_EQ(bsv_type_get_os_endian(5), 0);
    bsv_value *be = bsv_type_open_value(BSV_TYPE_LOG_BE);
    ASSERT_NE(be, nullptr);
    EXPECT_EQ(be->big_endian, 1u);
    bsv_value_exit(be);
}

}  // namespace
