// Escapes and encodings: percent, backslash, JSON/CSV/tab, base64 and hexadecimal.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "libpal/libpal.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_escape2.h"
#include "libpal/string/str_escape_uri.h"
#include "libpal/string/str_hex.h"

namespace {

// Exercises the escape and encoding routines with literal inputs and compares return codes, output
// bytes and logged messages. Many tests walk a local table and send each row through several
// variants of one conversion, such as the buffer and allocating forms, which must agree. Allocated
// texts pass through take, which copies and then frees them, while messages written to stderr are
// gathered by captured and searched with contains. Tight destination sizes pin the exact point at
// which a result, with its NUL where it has one, still fits.
template <class F>
std::string captured(F fn) {
    // Capture has to start before fn and end after it. Google Test permits one stderr capture at a
    // time, so fn must not call captured itself. An EXPECT that fails inside fn still fails the
    // test.
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

bool contains(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

// Takes a pl_malloc'd text, frees it and returns its contents ("<null>" for null).
std::string take(char *s) {
    // A null becomes visible text, so a failed conversion shows up as a mismatch instead of a
    // crash, and a test can expect it outright.
    if (!s) return "<null>";
    // The copy must come before pl_free. It stops at the first NUL, so results with embedded zeros
    // need memcmp instead.
    std::string r(s);
    pl_free(s);
    return r;
}

}  // namespace

TEST(StrEscapeUri, ArgsAndUtf8) {
    char out[64];
    EXPECT_EQ(str_escape_url_args("a b&c=d", out, sizeof out), 0);
    EXPECT_STREQ(out, "a%20b%26c%3Dd");
    EXPECT_EQ(str_escape_url_args("\xc3\xa9", out, sizeof out), 0);  // each byte of a UTF-8 character
    EXPECT_STREQ(out, "%C3%A9");
    EXPECT_EQ(str_escape_url_args("ab", out, 3), 0);  // exactly fits with its NUL
    // A space expands to %20, so three characters plus the NUL need 4 bytes, one more than
    // offered.
    EXPECT_EQ(str_escape_url_args(" ", out, 3), -1);
    // Malformed escapes are dropped, not refused: the call still returns 0. With %4G the first
    // digit is valid and the second is not, and all three characters vanish; with %zz only the
    // percent sign goes.
    struct {
        const char *in, *args;
    } cases[] = {{"a%20b", "a b"}, {"100%", "100"}, {"x%4Gy", "xy"}, {"%zz", "zz"}};
    for (auto &c : cases) {
        EXPECT_EQ(str_unescape_url_args(c.in, out, sizeof out), 0);
        EXPECT_STREQ(out, c.args) << c.in;
    }
    // The URI form stops after the question mark it decodes from %3F, so q=1 does not reach the
    // output.
    EXPECT_EQ(str_unescape_uri("/p%3Fq=1", out, sizeof out), 0);
    EXPECT_STREQ(out, "/p?");
}

TEST(StrEscape, BackslashDecodingTable) {
    // The compiler removes one level of backslashes first: "a\\n\\x41" reaches the decoder as two
    // escapes after an a, and yields three characters plus the NUL, length 4. In the \400 row the
    // value would be 256, so \40 (32, a space) is taken and the last 0 stays as text.
    struct {
        const char *in;
        const char *want;
        uint64_t want_len;  // with the NUL
    } cases[] = {
        {"a\\n\\x41", "a\nA", 4},
        {"\\t\\a\\e\\\"\\'\\?\\\\", "\t\a\x1b\"'?\\", 8},
        {"\\101\\0618", "A18", 4},       // octal: three digits, then one then a plain digit
        {"\\400", " 0", 3},              // three digits would exceed 255: two used
        {"\\u00e9", "\xe9", 2},          // a value that fits a byte is that byte
        {"\\u263A", "\xe2\x98\xba", 4},  // beyond a byte: its UTF-8 form, not a cut byte
        {"\\xe9", "\xe9", 2},
        {"", "", 1},
    };
    char buf[64];
    for (auto &c : cases) {
        uint64_t n = 0;
        EXPECT_EQ(str_unescape_cstr_buf(c.in, buf, sizeof buf, &n), 0) << c.in;
        EXPECT_STREQ(buf, c.want) << c.in;
        EXPECT_EQ(n, c.want_len) << c.in;
        // The in-place form writes into its argument, so it gets a private copy, never the
        // literal. The string object keeps its old size afterwards, which is why the comparison
        // goes through c_str and ends at the new NUL.
        std::string copy = c.in;
        EXPECT_EQ(str_unescape_cstr_inplace(copy.data(), &n), 0);
        EXPECT_STREQ(copy.c_str(), c.want) << c.in;
        char *a = str_unescape_cstr_alloc(c.in, &n);
        EXPECT_EQ(n, c.want_len);
        EXPECT_EQ(take(a), c.want);
    }
    // "\0" puts a NUL inside the result; the length tells.
    uint64_t n = 0;
    EXPECT_EQ(str_unescape_cstr_buf("a\\0b", buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, 4u);
    // A string comparison would stop after the a; four bytes cover the embedded NUL, the b and the
    // terminator.
    EXPECT_EQ(memcmp(buf, "a\0b", 4), 0);
}

TEST(StrEscape, UnknownEscapesAndSmallBuffer) {
    char buf[8];
    uint64_t n = 0;
    // The backslash is dropped and the character after it is kept, so decoding goes on with a
    // message instead of failing.
    std::string log = captured([&] { str_unescape_cstr_buf("\\q", buf, sizeof buf, &n); });
    EXPECT_STREQ(buf, "q");
    EXPECT_TRUE(contains(log, "unknown escape sequence: '\\q'")) << log;
    // A backslash at the very end is reported and ends the text.
    log = captured([&] { str_unescape_cstr_buf("ab\\", buf, sizeof buf, &n); });
    EXPECT_STREQ(buf, "ab");
    EXPECT_TRUE(contains(log, "unknown escape sequence")) << log;
    // Eight characters need nine bytes with the NUL. On this failure the buffer is emptied and n
    // becomes 1, the size of the empty text, rather than keeping a partial result.
    log = captured([&] { EXPECT_EQ(str_unescape_cstr_buf("abcdefgh", buf, sizeof buf, &n), -1); });
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(n, 1u);
    EXPECT_TRUE(contains(log, "blen=8 error: too small")) << log;
    // Null input counts as empty text: success, with a length of 1 for the NUL.
    EXPECT_EQ(str_unescape_cstr_buf(nullptr, buf, sizeof buf, &n), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(take(str_unescape_cstr_unquote("\"a\\tb\"")), "a\tb");
    // Without a closing quote nothing is stripped, and the opening quote stays in the result.
    EXPECT_EQ(take(str_unescape_cstr_unquote("\"ab")), "\"ab");
    // Many hexadecimal digits do not overflow.
    EXPECT_EQ(take(str_unescape_cstr_alloc("\\x1234567890abcdef12", nullptr)), "\xef\xbf\xbd");
}

TEST(StrEscape, GetEscapeChr) {
    // The pointer starts just after the backslash, and used is how far it moves. For 777 the full
    // value is 511, too big for a byte, so 77 gives 7 * 8 + 7 = 63 and two characters are used. An
    // unknown letter returns the backslash itself and leaves the pointer in place, so the letter
    // is still there to be read next.
    struct {
        const char *in;
        int want;
        int used;
    } cases[] = {{"101", 'A', 3}, {"777", 63, 2}, {"n", '\n', 1}, {"\\", '\\', 1},
                 {"v", 11, 1},    {"q", '\\', 0}, {"", '\\', 0},  {"e", '\\', 0}};
    for (auto &c : cases) {
        const char *p = c.in;
        EXPECT_EQ(str_get_escape_chr(&p), c.want) << c.in;
        EXPECT_EQ(p - c.in, c.used) << c.in;
    }
    const char *p = "";
    EXPECT_EQ(str_unescape_get_chr(&p), -1);
}

TEST(StrEscape2, JsonCsvTab) {
    struct {
        const char *in, *json, *tab;
    } cases[] = {
        {"\t\x01", "\\t\\u0001", "\\t\\\x01"},
        {"a\"b\\c", "a\\\"b\\\\c", "a\"b\\\\c"},
        {"\b\f\n\r\x1f", "\\b\\f\\n\\r\\u001F", "\\b\\f\\n\\r\\\x1f"},
        {"\xe9x", "\xe9x", "\xe9x"},
        {"", "", ""},
    };
    char out[64];
    for (auto &c : cases) {
        EXPECT_EQ(str_escape_json(c.in, out, sizeof out), 0);
        EXPECT_STREQ(out, c.json) << c.in;
        EXPECT_EQ(take(str_escape_json_alloc(c.in)), c.json);
        EXPECT_EQ(str_escape_tab_buf(c.in, out, sizeof out), 0);
        EXPECT_STREQ(out, c.tab) << c.in;
        EXPECT_EQ(take(str_escape_tab_alloc(c.in)), c.tab);
    }
    EXPECT_EQ(take(str_escape_json_alloc(nullptr)), "");
    // A result that does not fit empties out and is logged.
    strcpy(out, "x");
    // Two control bytes become twelve characters plus the NUL, 13 bytes against 10. The first
    // escape alone would fit, yet no part of it is kept.
    std::string log = captured([&] { EXPECT_EQ(str_escape_json("\x01\x02", out, 10), -1); });
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(contains(log, "need_size=")) << log;
    EXPECT_EQ(str_escape_json("\x01", out, 7), 0);
    EXPECT_STREQ(out, "\\u0001");

    EXPECT_EQ(str_escape_csv("a,b", out, sizeof out), 0);
    EXPECT_STREQ(out, "\"a,b\"");
    EXPECT_EQ(str_escape_csv("ab", out, sizeof out), 0);
    EXPECT_STREQ(out, "ab");
    // The tab is escaped as well, and the comma is what brings the quotes.
    EXPECT_EQ(take(str_escape_csv_alloc("x\t,y")), "\"x\\t,y\"");
    EXPECT_EQ(str_escape_csv("a,b", out, 6), 0);  // escaped 3 + NUL + 2 quotes
    log = captured([&] { EXPECT_EQ(str_escape_csv("a,b", out, 5), -1); });
    EXPECT_STREQ(out, "");
    // The log carries the text of the failed condition, so rewording that check in the library
    // breaks this expectation.
    EXPECT_TRUE(contains(log, "dsize >= (nsize + 2)")) << log;
}

TEST(StrEscape2, TabZzList) {
    char out[64];
    // A zz list is a run of NUL-terminated texts closed by one more NUL. The 7 counts the
    // literal's implicit terminator, which serves as that closing NUL.
    EXPECT_EQ(str_escape_tab_zz_buf("a\tb\0c\0", 7, out, sizeof out), 0);
    EXPECT_STREQ(out, "a\\tb\\0c\\0\\0");
    EXPECT_EQ(str_escape_tab_zz_buf("", -1, out, sizeof out), 0);
    EXPECT_STREQ(out, "\\0\\0");
    std::string log;
    // The first four bytes are a, b, NUL and c, so the list does not end in NULs. The output is
    // then the text of an empty list, not an empty string.
    log = captured([&] { EXPECT_EQ(str_escape_tab_zz_buf("ab\0cd\0", 4, out, sizeof out), -1); });
    EXPECT_STREQ(out, "\\0\\0");
    EXPECT_TRUE(contains(log, "[ab] error: not zz end")) << log;
}

TEST(StrBase64, EncodeTable) {
    // The URL alphabet replaces + and / with - and _, and pads with commas. Bytes 0xfb 0xff split
    // into the 6-bit values 62, 63 and 60, which gives +/8 in one alphabet and -_8 in the other.
    struct {
        const char *in;
        uint64_t n;
        const char *std, *url;
    } cases[] = {
        {"", 0, "", ""},
        {"f", 1, "Zg==", "Zg,,"},
        {"fo", 2, "Zm8=", "Zm8,"},
        {"foo", 3, "Zm9v", "Zm9v"},
        {"\xfb\xff", 2, "+/8=", "-_8,"},
    };
    char out[32];
    for (auto &c : cases) {
        // The returned length leaves out the NUL, though the buffer must have room for it.
        EXPECT_EQ(str_base64_encode(c.in, c.n, out, sizeof out), (int64_t)strlen(c.std));
        EXPECT_STREQ(out, c.std);
        EXPECT_EQ(str_base64_encode_url(c.in, c.n, out, sizeof out), (int64_t)strlen(c.url));
        EXPECT_STREQ(out, c.url);
        EXPECT_EQ(take(str_base64_encode_alloc(c.in, c.n)), c.std);
        EXPECT_EQ(take(str_base64_encode_alloc_url(c.in, c.n)), c.url);
        // Both alphabets decode back.
        uint8_t bytes[8];
        EXPECT_EQ(str_base64_decode(c.url, bytes, sizeof bytes), (int64_t)c.n);
        EXPECT_EQ(memcmp(bytes, c.in, c.n), 0);
        EXPECT_EQ(str_base64_decode(c.std, bytes, sizeof bytes), (int64_t)c.n);
    }
    // The string forms encode the terminating NUL too: a, b, c and 0 are four bytes, hence the
    // AA== group.
    EXPECT_STREQ(str_base64_encode_str("abc", out, sizeof out), "YWJjAA==");
    EXPECT_STREQ(str_base64_encode_str_url("abc", out, sizeof out), "YWJjAA,,");
}

TEST(StrBase64, RefusalsAndDecodeErrors) {
    char out[16];
    std::string log = captured([&] { EXPECT_EQ(str_base64_encode("abc", 3, out, 4), -1); });
    EXPECT_TRUE(contains(log, "ib && ob && !(in >= UINT32_MAX / 4 || on < PL_BASE64_ENCODE_LEN(in))"));
    EXPECT_EQ(str_base64_encode("abc", 3, out, 5), 4);
    char one = 'x';
    // With a size of zero not even a terminator may be written, which the untouched character
    // proves.
    captured([&] { EXPECT_EQ(str_base64_encode("", 0, &one, 0), -1); });  // no room for the NUL
    EXPECT_EQ(one, 'x');
    // With its NUL the input is 7 bytes, so three groups make 12 characters plus a NUL, more than
    // 8. This form returns a pointer, so failure shows as an empty buffer.
    log = captured([&] { str_base64_encode_str("abcdef", out, 8); });
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(contains(log, "str_base64_encode ib=[abcdef] failed"));

    uint8_t b[8];
    log = captured([&] { EXPECT_EQ(str_base64_decode("YW Jj", b, sizeof b), -1); });
    EXPECT_TRUE(contains(log, "invalid chr=0x20 [ ]")) << log;
    log = captured([&] { EXPECT_EQ(str_base64_decode("YW\xe9", b, sizeof b), -1); });
    EXPECT_TRUE(contains(log, "invalid chr=0xe9")) << log;
    EXPECT_EQ(str_base64_decode("YWJj", b, 2), -1);  // beyond size
    EXPECT_EQ(str_base64_decode("YWJj", b, 3), 3);
    EXPECT_EQ(memcmp(b, "abc", 3), 0);
    // Padding is optional: the first four characters give three bytes, and the remaining two give
    // one more.
    EXPECT_EQ(str_base64_decode("YWJjZA", b, sizeof b), 4);  // partial group

    uint64_t n = 0;
    uint8_t *a = str_base64_decode_alloc("YWJjAA==", &n);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(memcmp(a, "abc", 4), 0);
    pl_free(a);
    captured([&] { EXPECT_EQ(str_base64_decode_alloc("a*", &n), nullptr); });

    EXPECT_EQ(str_base64_decode_buf("YWJj", out, sizeof out), 3);
    EXPECT_STREQ(out, "abc");
    // The text form adds a NUL, so three decoded bytes need 4 and a size of 3 fails, whereas the
    // raw decoder accepts it.
    log = captured([&] { EXPECT_EQ(str_base64_decode_buf("YWJj", out, 3), -1); });
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(contains(log, "str_base64_decode ib=[YWJj] failed"));
}

TEST(StrBase64, EncodeCat) {
    char out[16] = "k=";
    EXPECT_EQ(str_base64_encode_cat("abcd", out, sizeof out), 0);
    EXPECT_STREQ(out, "k=YWJjZA==");
    // The prefix, eight new characters and the NUL need 11 bytes. On failure the whole buffer is
    // cleared, the existing k= included.
    char small[10] = "k=";
    captured([&] { EXPECT_EQ(str_base64_encode_cat("abcd", small, sizeof small), -1); });
    EXPECT_STREQ(small, "");
}

TEST(StrHex, EncodeAndDecode) {
    char buf[16];
    // A null buffer asks for the needed size, 2 * 2 + 1 = 5 with the NUL; a real call returns the
    // 4 characters written.
    EXPECT_EQ(str_hex_encode_buf("\x0a\xff", 2, nullptr, 0), 5);
    EXPECT_EQ(str_hex_encode_buf("\x0a\xff", 2, buf, 4), -1);
    EXPECT_EQ(str_hex_encode_buf("\x0a\xff", 2, buf, 5), 4);
    EXPECT_STREQ(buf, "0aff");
    EXPECT_EQ(str_hex_encode_buf("AB", -1, buf, sizeof buf), 4);
    EXPECT_EQ(take(str_hex_encode_str("AB")), "4142");
    // The result counts input bytes converted, not characters. Two bytes cannot hold a digit pair
    // and its NUL, so nothing is converted.
    EXPECT_EQ(str_bin_to_hex("\x01", 1, buf, 2), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(str_bin_to_hex("\x01", 1, buf, 3), 1);
    EXPECT_STREQ(buf, "01");

    uint8_t b[8];
    EXPECT_EQ(str_hex_decode_buf("abc", 0, b, sizeof b), -1);
    EXPECT_EQ(str_hex_decode_buf("0A0b", 0, b, sizeof b), 2);
    EXPECT_EQ(b[0], 10);
    EXPECT_EQ(b[1], 11);
    // Setting the second argument to 1 counts one extra byte: 2 decoded bytes become 3, and a
    // buffer of 2 is refused.
    EXPECT_EQ(str_hex_decode_buf("0A0b", 1, nullptr, 0), 3);
    EXPECT_EQ(str_hex_decode_buf("0A0b", 1, b, 2), -1);
    EXPECT_EQ(str_hex_decode_buf("0g", 0, b, sizeof b), -1);
    uint64_t n = 0;
    uint8_t *d = str_hex_decode("4142", &n);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(n, 2u);
    pl_free(d);
    char ws[] = " 41\t42\r\n43 ";
    d = str_hex_decode_ws(ws, &n);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(memcmp(d, "ABC", 3), 0);
    pl_free(d);
    EXPECT_EQ(take(str_hex_decode_str("616263")), "abc");
    // The hexadecimal decodes to 1234, then each pair of digits changes places. A last argument of
    // 1 leaves the order alone, as the next line shows.
    EXPECT_EQ(take(str_hex_decode_swapped("31323334", 0)), "2143");
    EXPECT_EQ(take(str_hex_decode_swapped("3132", 1)), "12");
    EXPECT_EQ(take(str_hex_decode_swapped("313233", 0)), "<null>");  // odd decoded length
    EXPECT_EQ(take(str_hex_decode_swapped("3146", 0)), "<null>");    // not decimal digits
    EXPECT_EQ(take(str_hex_decode_swapped("", 0)), "<null>");
}

TEST(StrHex, SeparatedLooseAndValues) {
    uint8_t mac[6] = {};
    // Fewer groups than the output can hold is still a success.
    EXPECT_EQ(str_hex_sep_decode("00:1a:2B", ':', mac, sizeof mac), 0);
    EXPECT_EQ(mac[0], 0);
    EXPECT_EQ(mac[1], 26);
    EXPECT_EQ(mac[2], 43);
    uint64_t cnt = 0;
    EXPECT_EQ(str_hex_sep_decode_n("001a2b3c4d5e", 0, mac, sizeof mac, &cnt), 0);
    EXPECT_EQ(cnt, 6u);
    EXPECT_EQ(mac[5], 0x5e);
    // A separator of 0 means that digit pairs follow one another directly. On failure done counts
    // the bytes completed before the fault, so a trailing separator after 00 still reports 1.
    struct {
        const char *in;
        char sep;
        uint64_t done;
    } bad[] = {{"00:1a", 0, 1},       {"00-1a", ':', 1}, {"00:1", ':', 1}, {"00:", ':', 1},
               {"001a2b3c4d5e6f", 0, 6}};  // more than the 6 bytes of out
    for (auto &c : bad) {
        EXPECT_EQ(str_hex_sep_decode_n(c.in, c.sep, mac, sizeof mac, &cnt), 1) << c.in;
        EXPECT_EQ(cnt, c.done) << c.in;
    }
    EXPECT_EQ(str_hex_sep_decode(nullptr, ':', mac, sizeof mac), 1);

    uint8_t b[8];
    EXPECT_EQ(str_hex_decode_loose("00-1a.2b:3c_4d 5e", 17, b, sizeof b), 6);
    EXPECT_EQ(b[5], 0x5e);
    EXPECT_EQ(str_hex_decode_loose("0x11", 4, b, sizeof b), -1);
    EXPECT_EQ(str_hex_decode_loose("a", 1, b, sizeof b), -1);
    EXPECT_EQ(str_hex_decode_loose("abc", 3, b, sizeof b), -1);  // unpaired digit
    EXPECT_EQ(str_hex_decode_loose("aabbcc", 6, b, 2), -1);      // len / 3 not below size
    // Here 8 / 3 = 2 is below 3, so the length check passes and the fourth byte is what fails.
    EXPECT_EQ(str_hex_decode_loose("aabbccdd", 8, b, 3), -1);    // buf full

    // Casting to char makes values from 128 up negative where char is signed, so the loop also
    // covers negative arguments. The two lookups report a non-digit differently: -1 and 255.
    for (int c = 0; c < 256; c++) {
        int want = isxdigit(c) ? (isdigit(c) ? c - '0' : (tolower(c) - 'a' + 10)) : -1;
        EXPECT_EQ(str_hex_val_tab((char)c), want) << c;
        EXPECT_EQ(str_hex_val((char)c), want < 0 ? 255 : want) << c;
    }
}

TEST(StrHex, MaskPatterns) {
    uint8_t b[8];
    char m[9];
    // Each pattern byte yields one value and one mask character: an underscore for a fixed byte, a
    // question mark for a wildcard, whose value is stored as 0.
    EXPECT_EQ(str_hex_mask_parse("4d??5a", b, m, sizeof b), 3);
    EXPECT_EQ(b[0], 0x4d);
    EXPECT_EQ(b[1], 0);
    EXPECT_EQ(b[2], 0x5a);
    EXPECT_EQ(std::string(m, 3), "_?_");
    // A lone question mark stands for a whole byte just as a pair does, so 41?42 gives three
    // bytes. Blanks and unpaired digits are refused.
    struct {
        const char *in;
        int64_t want;
    } cases[] = {{"4d ?? 5a", -1}, {"4d5", -1}, {"4g", -1}, {"?", 1}, {"41?42", 3}, {"", 0},
                 {"0102030405060708", 8}, {"010203040506070809", -1}};  // beyond capacity
    for (auto &c : cases) EXPECT_EQ(str_hex_mask_parse(c.in, b, m, sizeof b), c.want) << c.in;
    uint8_t *pb = nullptr;
    char *pm = nullptr;
    uint64_t n = 0;
    EXPECT_EQ(str_hex_mask_parse_alloc("41????43", &pb, &n, &pm), 4);
    EXPECT_EQ(n, 4u);
    EXPECT_STREQ(pm, "_??_");
    pl_free(pb);
    pl_free(pm);
    // Both pointers still hold freed addresses here. The failing call resets pb to null, so a
    // caller who frees it afterwards does not free the old block twice.
    EXPECT_EQ(str_hex_mask_parse_alloc("4", &pb, &n, &pm), -1);
    EXPECT_EQ(pb, nullptr);
}
