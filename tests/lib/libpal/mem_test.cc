// Byte buffer, byte order, packing and hex dumps.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "common/log_hook_capture.h"
#include "libpal/basic/mem_buf.h"
#include "libpal/basic/mem_tools.h"
#include "libpal/libpal.h"

TEST(MemBuf, AppendReservesBlocksAndTerminates) {
    mem_buf mb;
    // The buffer starts as raw stack memory, and append relies on its pointer, length and
    // capacity, so it has to be zeroed first.
    mem_buf_zero(&mb);
    EXPECT_EQ(mb.data, nullptr);
    ASSERT_EQ(mem_buf_append(&mb, "hello", 5), 0);
    // Five bytes and the terminator round up to one block of 4096.
    EXPECT_EQ(mb.cap, 4096u);
    EXPECT_EQ(mb.len, 5u);
    EXPECT_EQ(mb.data[5], 0);
    EXPECT_STREQ(mb.data, "hello");

    // Filling past the block: twice the need, rounded to whole blocks.
    std::string big(5000, 'x');
    ASSERT_EQ(mem_buf_append(&mb, big.data(), big.size()), 0);
    EXPECT_EQ(mb.len, 5005u);
    EXPECT_EQ(mb.cap, 12288u);  // 2 * 5006 = 10012 -> 3 blocks
    EXPECT_EQ(mb.data[mb.len], 0);
    EXPECT_EQ(std::string(mb.data, mb.len), "hello" + big);
    // Null data with a non-zero length is refused, and the length stays as it was.
    EXPECT_EQ(mem_buf_append(&mb, nullptr, 3), -1);
    EXPECT_EQ(mb.len, 5005u);

    // Clearing only resets the length and terminates the text at its start; mem_buf_free is what
    // gives up the memory and the capacity.
    mem_buf_clear(&mb);
    EXPECT_EQ(mb.len, 0u);
    EXPECT_EQ(mb.data[0], 0);
    EXPECT_EQ(mem_buf_free(&mb), 0);
    EXPECT_EQ(mb.data, nullptr);
    EXPECT_EQ(mb.cap, 0u);
    mem_buf_clear(&mb);  // no data: nothing to touch
}

TEST(MemBuf, InitResizeAndReserve) {
    mem_buf mb;
    // A size of 0 allocates nothing, so the same object can be initialised again without a free in
    // between.
    ASSERT_EQ(mem_buf_init(&mb, 0), 0);
    EXPECT_EQ(mb.cap, 0u);
    EXPECT_EQ(mb.data, nullptr);
    ASSERT_EQ(mem_buf_init(&mb, 1), 0);
    EXPECT_EQ(mb.cap, 4096u);
    // The 4096 bytes already cover the request, so the capacity does not move.
    EXPECT_EQ(mem_buf_reserve(&mb, 100), 0);
    EXPECT_EQ(mb.cap, 4096u);
    ASSERT_EQ(mem_buf_resize(&mb, 8193), 0);
    EXPECT_EQ(mb.len, 8193u);
    // Resize rounds the need up without doubling it: 8193 bytes and a terminator take three
    // blocks, where doubling would have given five.
    EXPECT_EQ(mb.cap, 12288u);
    memset(mb.data, 'a', mb.len);
    // Append writes at the length that resize set, and the new byte and its terminator still fit
    // the three blocks.
    ASSERT_EQ(mem_buf_append(&mb, "b", 1), 0);
    EXPECT_EQ(mb.data[8193], 'b');
    EXPECT_EQ(mb.data[8194], 0);
    mem_buf_free(&mb);
}

TEST(MemTools, ByteOrder) {
    // The leading 0xff moves the values to offset 1, so the reads are unaligned and a wrong offset
    // would show at once.
    const uint8_t b[] = {0xff, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(mem_get_u32(1, b, 1), 0x01020304u);
    // With swap 0 the bytes are taken in host order; the expected value is that of a little-endian
    // machine.
    EXPECT_EQ(mem_get_u32(0, b, 1), 0x04030201u);
    EXPECT_EQ(mem_get_u16(1, b, 1), 0x0102u);
    EXPECT_EQ(mem_get_u16(7, b, 1), 0x0102u);  // any non-zero swap reads reversed
    EXPECT_EQ(mem_get_u64(1, b, 1), 0x0102030405060708ull);
    EXPECT_EQ(mem_get_u64(0, b, 1), 0x0807060504030201ull);

    uint8_t out[10] = {};
    mem_set_u32(1, out, 1, 0x0a0b0c0d);
    EXPECT_EQ(memcmp(out + 1, "\x0a\x0b\x0c\x0d", 4), 0);
    // Without a swap the low byte is stored first, at offset 5.
    mem_set_u16(0, out, 5, 0x1234);
    EXPECT_EQ(out[5], 0x34);
    EXPECT_EQ(out[6], 0x12);
    mem_set_u16(2, out, 5, 0x1234);  // only swap 1 reverses on store
    EXPECT_EQ(out[5], 0x34);
    mem_set_u64(1, out, 2, 0x1122334455667788ull);
    EXPECT_EQ(mem_get_u64(1, out, 2), 0x1122334455667788ull);
    EXPECT_EQ(out[2], 0x11);
}

TEST(MemTools, PackStrings) {
    char buf[12];
    // Each string is stored with its terminator: 3 + 1 + 4 = 8. The list ends at a null that is
    // cast, because a variadic call needs it passed as a pointer.
    EXPECT_EQ(mem_add_strs(buf, sizeof buf, "ab", "", "cde", (char *)nullptr), 8);
    EXPECT_EQ(memcmp(buf, "ab\0\0cde\0", 8), 0);
    EXPECT_EQ(mem_add_strs(buf, 8, "abc", "def", (char *)nullptr), 8);  // exact fit
    {
        LogCapture cap;
        // The strings need 6 + 7 = 13 bytes and the buffer has 12, so this variant refuses instead
        // of cutting.
        EXPECT_EQ(mem_add_strs(buf, sizeof buf, "hello", "world!", (char *)nullptr), -1);
        EXPECT_TRUE(cap.has("expr[slen <= blen]: assert failed\n"));
    }

    // Filling with a non-zero byte proves that the terminators checked below were written by the
    // calls.
    memset(buf, 'z', sizeof buf);
    // This variant cuts to fit. The first string takes 6 bytes, the second gets the other 6 as
    // five letters and a terminator, and nothing is left for the third.
    EXPECT_EQ(mem_add_strs2(buf, sizeof buf, "hello", "world!", "more", (char *)nullptr), 12);
    EXPECT_EQ(memcmp(buf, "hello\0world", 12), 0);
    EXPECT_EQ(buf[11], 0);
    EXPECT_EQ(mem_add_strs2(buf, sizeof buf, "a", (char *)nullptr), 2);

    mem_iov pieces[] = {{"abc", 3}, {"de", 2}, {"fghij", 5}};
    // Pieces are joined without terminators, so the result is 3 + 2 + 5 = 10.
    EXPECT_EQ(mem_add_iovs(buf, sizeof buf, pieces, 3), 10);
    EXPECT_EQ(memcmp(buf, "abcdefghij", 10), 0);
    {
        LogCapture cap;
        EXPECT_EQ(mem_add_iovs(buf, 9, pieces, 3), -1);
        EXPECT_TRUE(cap.has("slen <= blen"));
    }
    memset(buf, 'z', sizeof buf);
    // With room for 8, seven bytes are copied and the last one is the terminator, which the result
    // counts.
    EXPECT_EQ(mem_add_iovs2(buf, 8, pieces, 3), 8);
    EXPECT_EQ(memcmp(buf, "abcdefg\0", 8), 0);
    // The byte just past the given size must stay untouched.
    EXPECT_EQ(buf[8], 'z');
    // Nothing is cut here, so the result is 3 + 2, the bytes alone.
    EXPECT_EQ(mem_add_iovs2(buf, sizeof buf, pieces, 2), 5);
}

TEST(MemTools, HexdumpLine) {
    char line[MEM_HEXDUMP_LINE_SIZE];
    const char data[] = "0123456789abcdefAB\n";
    // The result is the offset to continue from, limited to the data length: 19 here and 16 for
    // the first line. An offset at the end gives 0.
    EXPECT_EQ(mem_hexdump_line(data, 19, 16, line, sizeof line), 19u);
    std::string want = "00000010  41 42 0a";
    // Short rows are padded so that the text column starts at 60, as in a full row of 58
    // characters and two spaces.
    want += std::string(60 - want.size(), ' ') + "|AB.|\n";
    EXPECT_EQ(std::string(line), want);

    EXPECT_EQ(mem_hexdump_line(data, 19, 0, line, sizeof line), 16u);
    std::string full = "00000000  30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66";
    EXPECT_EQ(full.size(), 58u);
    full += "  |0123456789abcdef|\n";
    EXPECT_EQ(std::string(line), full);

    EXPECT_EQ(mem_hexdump_line(data, 19, 19, line, sizeof line), 0u);
    // The values sit on both sides of the printable range: 0x20 and 0x7e appear as themselves,
    // while 0x1f, 0x7f and the high bytes become dots.
    const uint8_t hi[] = {0x00, 0x7f, 0x80, 0xff, 0x20, 0x7e, 0x1f, 0x09};
    mem_hexdump_line(hi, sizeof hi, 0, line, sizeof line);
    EXPECT_NE(std::string(line).find(" 00 7f 80 ff 20 7e 1f 09 "), std::string::npos);
    EXPECT_NE(std::string(line).find("|.... ~..|\n"), std::string::npos);

    // Eleven characters and a terminator fit. The returned offset is still 16, so a cut line does
    // not disturb a caller's loop.
    char small[12];
    EXPECT_EQ(mem_hexdump_line(data, 19, 0, small, sizeof small), 16u);
    EXPECT_EQ(std::string(small), "00000000  3");  // cut to the buffer
}

TEST(MemTools, HexdumpText) {
    std::string data;
    for (int i = 0; i < 40; i++) data += (char)('A' + i % 26);
    char *s = mem_hexdump_str(data.data(), data.size());
    ASSERT_NE(s, nullptr);
    std::string text(s);
    pl_free(s);
    std::string expect;
    char line[MEM_HEXDUMP_LINE_SIZE];
    // The whole dump must equal its lines joined: 40 bytes give rows at 0, 16 and 32.
    for (uint64_t off = 0; off < data.size(); off += 16) {
        mem_hexdump_line(data.data(), data.size(), off, line, sizeof line);
        expect += line;
    }
    EXPECT_EQ(text, expect);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);

    // No data gives an allocated empty string, not null, so it still has to be freed.
    s = mem_hexdump_str("", 0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    pl_free(s);
}

TEST(MemTools, CArrayText) {
    uint8_t b[17];
    for (int i = 0; i < 17; i++) b[i] = (uint8_t)i;
    char *s = mem_hexdump_c_array(b, 16, "tbl");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s,
                 "uint8_t tbl[16] = {\n"
                 "    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, "
                 "0x0c, 0x0d, 0x0e, 0x0f\n"
                 "};\n");
    pl_free(s);

    s = mem_hexdump_c_array(b, 17, "tbl");
    ASSERT_NE(s, nullptr);
    std::string t(s);
    pl_free(s);
    // The row breaks after sixteen values. The comma and space stay before the line break, and the
    // last value has neither.
    const std::string tail = "0x0f, \n    0x10\n};\n";
    EXPECT_EQ(t.rfind(tail), t.size() - tail.size());
    EXPECT_EQ(t.find("uint8_t tbl[17] = {\n    0x00, "), 0u);

    s = mem_hexdump_c_array("\xab", 1, "one");
    EXPECT_STREQ(s, "uint8_t one[1] = {\n    0xab\n};\n");
    pl_free(s);
    // Unlike the hex dump, an empty array gives null, so there is no text to free.
    EXPECT_EQ(mem_hexdump_c_array(b, 0, "none"), nullptr);
}
