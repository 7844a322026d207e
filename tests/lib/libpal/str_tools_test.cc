// String tools, key-value texts, percent-encoding and the in-memory streams.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "libpal/libpal.h"
#include "libpal/string/str_escape_uri.h"
#include "libpal/string/str_kv.h"
#include "libpal/string/str_stream.h"
#include "libpal/string/str_tool.h"

// Runs an in-place operation on a copy of in.
template <class F>
static std::string inplace(const char *in, F f) {
    char buf[256];
    strcpy(buf, in);
    f(buf);
    return buf;
}

TEST(StrTool, TrimsAndDeletes) {
    struct {
        const char *in;
        char *(*fn)(char *);
        const char *want;
    } cases[] = {
        {" \t \t", str_trim, ""},
        {"\r\n  a b \v\f", str_trim, "a b"},
        {"x \t\r", str_rtrim, "x \t\r"},  // carriage return stays
        {"x \t\v", str_rtrim, "x"},
        {"\"'ab'\"", str_trim_quote, "ab"},
        {" \xa0x\xa0 ", str_trim, "\xa0x\xa0"},  // bytes from 0x80 up stop the trim
        {"abc", str_reverse, "cba"},
        {"", str_reverse, ""},
        {"aB1z\xc9", str_upper, "AB1Z\xc9"},
        {"aB1Z", str_lower, "ab1z"},
    };
    for (auto &c : cases) EXPECT_EQ(inplace(c.in, c.fn), c.want) << c.in;

    EXPECT_EQ(inplace("--a-b--", [](char *s) { str_trim_chr(s, '-'); }), "a-b");
    EXPECT_EQ(inplace("a//b//", [](char *s) { str_rtrim_chr(s, '/'); }), "a//b");
    EXPECT_EQ(inplace("ab;,", [](char *s) { str_rtrim_set(s, ",;"); }), "ab");
    EXPECT_EQ(inplace("a-b-c", [](char *s) { str_del_chr(s, '-'); }), "abc");
    EXPECT_EQ(inplace("a-b_c.d", [](char *s) { str_del_chrs(s, "-_"); }), "abc.d");
    EXPECT_EQ(inplace("a-b_c.d", [](char *s) { str_strip_chrs(s, "-_."); }), "abcd");
    EXPECT_EQ(inplace("a.b.c", [](char *s) { str_rdelchar(s, '.'); }), "a.bc");
    EXPECT_EQ(inplace("a  b   c", [](char *s) { str_squeeze_chr(s, ' '); }), "a b c");
    EXPECT_EQ(inplace("name.tar.gz", [](char *s) { str_del_tail_str(s, ".gz"); }), "name.tar");
    EXPECT_EQ(inplace("name.tar.gz", [](char *s) { str_del_tail_str(s, ".zip"); }), "name.tar.gz");
    EXPECT_EQ(inplace("abcdef", [](char *s) { str_del_range(s, 1, 2); }), "adef");
    EXPECT_EQ(inplace("abcdef", [](char *s) { str_del_range(s, 4, 100); }), "abcd");
    EXPECT_EQ(inplace("abc", [](char *s) { str_del_range(s, 3, 1); }), "abc");
    EXPECT_EQ(inplace("abc", [](char *s) { str_set_last_chr(s, 'X'); }), "abX");
    EXPECT_EQ(inplace("a/b/c", [](char *s) { str_replace_chr(s, '/', '\\'); }), "a\\b\\c");

    char dst[16];
    EXPECT_STREQ(str_copy_del_range(dst, "abcdef", 2, 3), "abf");
    char t[] = "one two one";
    EXPECT_EQ(str_del_str(t, "one "), 1);
    EXPECT_STREQ(t, "two one");
    EXPECT_EQ(str_del_str(t, "xyz"), 0);
    EXPECT_EQ(str_del_str(t, ""), 1);
    char z[] = "abc";
    str_clear(z);
    EXPECT_EQ(z[0] | z[1] | z[2], 0);
    EXPECT_EQ(str_clear(nullptr), nullptr);

    uint32_t w[] = {'a', 'b', 'a', 0};
    str_replace_wchr(w, 'a', 'z');
    EXPECT_EQ(w[0], (uint32_t)'z');
    EXPECT_EQ(w[2], (uint32_t)'z');
}

TEST(StrTool, Prepend) {
    char buf[8] = "def";
    EXPECT_EQ(str_prepend(buf, sizeof buf, "abc"), 0);
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(str_prepend(buf, sizeof buf, "xy"), 34);  // strict: the buffer is emptied
    EXPECT_STREQ(buf, "");
}

TEST(StrTool, PrefixSuffixTests) {
    EXPECT_EQ(str_starts_with("hello", "he"), 1);
    EXPECT_EQ(str_starts_with("hello", ""), 1);
    EXPECT_EQ(str_starts_with("he", "hello"), 0);
    EXPECT_EQ(str_istarts_with("HeLLo", "hel"), 1);
    EXPECT_EQ(str_istarts_with("a b", "a b"), 0);  // a space in the compared part
    EXPECT_EQ(str_istarts_with("x", ""), 1);
    EXPECT_EQ(str_ends_with("file.TXT", ".TXT"), 1);
    EXPECT_EQ(str_ends_with("t", ".txt"), 0);
    EXPECT_EQ(str_iends_with("file.TXT", ".txt"), 1);
    EXPECT_EQ(str_iends_with("a b", " b"), 0);
    EXPECT_EQ(str_is_wrapped("[x]", '[', ']'), 1);
    EXPECT_EQ(str_is_wrapped("\"", '"', '"'), 0);
    EXPECT_EQ(str_is_all_chr("---", '-'), 1);
    EXPECT_EQ(str_is_all_chr("", '-'), 0);
    EXPECT_EQ(str_is_digits(""), 1);
    EXPECT_EQ(str_is_digits("0123"), 1);
    EXPECT_EQ(str_is_digits("12a"), 0);
    EXPECT_EQ(str_is_ipv6("fe80::1"), 1);
    EXPECT_EQ(str_is_ipv6("1.2.3.4:80"), 0);
    EXPECT_EQ(str_is_chr_class("ab12", STR_CLASS_ALPHA | STR_CLASS_DIGIT), 1);
    EXPECT_EQ(str_is_chr_class("ab12", STR_CLASS_ALPHA), 0);
    EXPECT_EQ(str_is_chr_class("dead", STR_CLASS_XDIGIT), 1);
    EXPECT_EQ(str_is_chr_class("\xe9", STR_CLASS_ALPHA), 0);
    EXPECT_EQ(str_is_chr_class("", 0), 1);
    const char bom[] = "\xEF\xBB\xBFtext";
    EXPECT_STREQ(str_skip_utf8_bom(bom), "text");
    EXPECT_STREQ(str_skip_utf8_bom("text"), "text");
}

TEST(StrTool, Searches) {
    const char *t = "concat cat";
    EXPECT_EQ(str_find_word(t, "cat"), t + 7);
    EXPECT_EQ(str_find_word("concat", "cat"), nullptr);
    const char *d = "cat.";
    EXPECT_EQ(str_find_word(d, "cat"), d);
    const char *u = "Concat CAT";
    EXPECT_EQ(str_ifind_word(u, "cat"), u + 7);
    const char *h = "Hello World";
    EXPECT_EQ(str_istr(h, "WORLD"), h + 6);
    EXPECT_EQ(str_istr(h, ""), h);
    EXPECT_EQ(str_istr("ab", "abc"), nullptr);
    const char *r = "a-b-a-b";
    EXPECT_EQ(str_rstr(r, "a-b"), r + 4);
    EXPECT_EQ(str_rstr(r, "x"), nullptr);
    EXPECT_EQ(str_pbrk(r, "-"), r + 1);
    EXPECT_EQ(str_rpbrk(r, "-a"), r + 5);
    EXPECT_EQ(str_rpbrk(r, "z"), nullptr);
    EXPECT_EQ(str_count_chr(r, '-'), 3);
    EXPECT_EQ(str_count_chrs(r, "ab"), 4);
    EXPECT_EQ(str_in_list("b", "a|b|c", '|'), 0);
    EXPECT_EQ(str_in_list("ab", "a|b|c", '|'), -1);
    EXPECT_EQ(str_in_list("", "a||c", '|'), 0);
    EXPECT_EQ(str_in_token_list(" a , b ;c", ",;", "b"), 0);
    EXPECT_EQ(str_in_token_list(" a , b ;c", ",;", "d"), -1);
    EXPECT_EQ(str_cmp_show_dbg("abc", "abd"), 0);
}

TEST(StrTool, SepStrAndTokens) {
    char s[] = "a::b::::c";
    char *cur = nullptr;
    EXPECT_STREQ(str_sep_str(s, "::", &cur), "a");
    EXPECT_STREQ(str_sep_str(nullptr, "::", &cur), "b");
    EXPECT_STREQ(str_sep_str(nullptr, "::", &cur), "");
    EXPECT_STREQ(str_sep_str(nullptr, "::", &cur), "c");
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(str_sep_str(nullptr, "::", &cur), nullptr);

    char t[] = "  x  y z";
    EXPECT_STREQ(str_get_token_n(t, " ", 1), "y");
    char *d = str_get_token_n_dup("  x  y z", " ", 2);
    EXPECT_STREQ(d, "z");
    pl_free(d);
    EXPECT_EQ(str_get_token_n_dup("x y", " ", 2), nullptr);

    char out[8];
    EXPECT_STREQ(str_get_field_n("a,,c", ",", 1, out, sizeof out), "");
    EXPECT_STREQ(str_get_field_n("a,,c", ",", 2, out, sizeof out), "c");
    EXPECT_EQ(str_get_field_n("a,,c", ",", 3, out, sizeof out), nullptr);
    EXPECT_EQ(str_get_field_n("abcdefgh,", ",", 0, out, sizeof out), nullptr);  // does not fit
    char k[8], v[8];
    EXPECT_EQ(str_get_key_and_val("key:val:more", ":", k, sizeof k, v, sizeof v), 0);
    EXPECT_STREQ(k, "key");
    EXPECT_STREQ(v, "val");
    EXPECT_EQ(str_get_key_and_val("single", ":", k, sizeof k, v, sizeof v), -1);

    const char *text = "abc;def";
    EXPECT_EQ(str_ctok(text, ";", out, sizeof out), text + 3);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(str_ctok("abcdefghij", ";", out, sizeof out), nullptr);  // logged
    EXPECT_EQ(*str_ctok("end", ";", out, sizeof out), 0);
}

TEST(StrTool, CopiesAndSubstrings) {
    char *s = str_concat_dup("ab", "cd");
    EXPECT_STREQ(s, "abcd");
    pl_free(s);
    s = str_concat_dup("ab", nullptr);
    EXPECT_STREQ(s, "ab");
    pl_free(s);
    EXPECT_EQ(str_concat_dup(nullptr, "x"), nullptr);
    s = str_dup_add_chr("ab", 'c');
    EXPECT_STREQ(s, "abc");
    pl_free(s);
    EXPECT_EQ(str_dup_add_chr("ab", 0), nullptr);

    char buf[4];
    EXPECT_STREQ(str_substr_buf("abcdef", 1, 10, buf, sizeof buf), "bcd");
    EXPECT_STREQ(str_substr_buf("abcdef", 6, 2, buf, sizeof buf), "");
    s = str_substr("abcdef", 2, 3);
    EXPECT_STREQ(s, "cde");
    pl_free(s);
    EXPECT_EQ(str_substr("abc", 3, 1), nullptr);

    char b2[8];
    EXPECT_STREQ(str_get_sep_max_substr_buf("aa,bb,cc,dd", ',', b2, sizeof b2), "aa,bb");
    EXPECT_STREQ(str_get_sep_max_substr_buf("abcdefghij", ',', b2, sizeof b2), "abcdefg");
}

TEST(StrTool, LineFields) {
    const char *text = "eth0 up 10\r\nlo  down 20\nwlan0 up 30";
    char *f = str_lines_get_field(text, " ", "lo", 0, 2);
    EXPECT_STREQ(f, "20");
    pl_free(f);
    f = str_lines_get_field(text, " ", "eth0", 0, 2);
    EXPECT_STREQ(f, "10");  // trimmed of the carriage return
    pl_free(f);
    EXPECT_EQ(str_lines_get_field(text, " ", "nope", 0, 1), nullptr);
    f = str_lines_find_field(text, "wlan", " ", 1);
    EXPECT_STREQ(f, "up");
    pl_free(f);
    EXPECT_EQ(str_lines_find_field(text, "ppp", " ", 1), nullptr);
}

TEST(StrTool, Replace) {
    struct {
        const char *text, *from, *to;
        int64_t count;
        const char *want;
    } cases[] = {
        {"aaa", "aa", "b", 0, "ba"},
        {"a.b.c", ".", "::", 0, "a::b::c"},
        {"a.b.c", ".", "", 0, "abc"},
        {"a.b.c", ".", "-", 1, "a-b.c"},
        {"abc", "", "x", 0, "abc"},
        {"", "a", "b", 0, ""},
    };
    for (auto &c : cases) {
        char *r = str_replace_n_imp(c.text, c.from, c.to, c.count, nullptr, 0);
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r, c.want) << c.text;
        pl_free(r);
    }
    char *r = str_replace("x-y", "-", "+");
    EXPECT_STREQ(r, "x+y");
    pl_free(r);
    char out[6];
    EXPECT_STREQ(str_replace_buf("a.b", ".", "..", out, sizeof out), "a..b");
    EXPECT_EQ(str_replace_buf("a.b.c", ".", "..", out, sizeof out), nullptr);  // 8 bytes needed
}

TEST(StrKv, Lookups) {
    char out[32];
    EXPECT_EQ(str_get_val_by_key(" a = 1 & b=2", "&", "a", out, sizeof out), 0);
    EXPECT_STREQ(out, "1");
    EXPECT_EQ(str_get_val_by_key("a=1&&b=2", "&", "b", out, sizeof out), 0);  // empty token skipped
    EXPECT_STREQ(out, "2");
    EXPECT_EQ(str_get_val_by_key("x&b=2", "&", "b", out, sizeof out), -1);  // x has no "="
    EXPECT_EQ(str_get_val_by_key("a=1", "&", "c", out, sizeof out), -1);
    EXPECT_EQ(str_get_val_by_key("a=1=2", "&", "a", out, sizeof out), 0);
    EXPECT_STREQ(out, "1=2");
    EXPECT_EQ(str_get_val_by_key_sep("a:1;b:2", ";", ':', "b", out, sizeof out), 0);
    EXPECT_STREQ(out, "2");
    // A value that does not fit is a failure, not an empty success.
    char small[4];
    EXPECT_EQ(str_get_val_by_key("a=12345", "&", "a", small, sizeof small), -1);
    EXPECT_STREQ(small, "");

    EXPECT_EQ(str_get_val_by_key_lines("x=1\r\ny = two \r\n", "y", out, sizeof out), 0);
    EXPECT_STREQ(out, "two");
    EXPECT_EQ(str_get_val_by_key_url("a=1&q=a%20b%26c+d", "q", out, sizeof out), 0);
    EXPECT_STREQ(out, "a b&c+d");
    EXPECT_EQ(str_get_key_by_val_sep("x&a=1&b=2", "&", '=', "2", out, sizeof out), 0);
    EXPECT_STREQ(out, "b");
    EXPECT_EQ(str_get_key_by_val_sep("a=1", "&", '=', "3", out, sizeof out), -1);

    struct {
        const char *text, *want;
    } uq[] = {{"k='v'", "v"}, {"k=\"v w\"", "v w"}, {"k=[v]", "v"}, {"k='v", "'v"}, {"k='", "'"}};
    for (auto &c : uq) {
        EXPECT_EQ(str_get_val_by_key_unquote(c.text, "&", '=', "k", out, sizeof out), 0) << c.text;
        EXPECT_STREQ(out, c.want) << c.text;
    }
    EXPECT_EQ(str_get_val_by_key_lines_unquote("a=1\nk = \"q\"\n", "k", out, sizeof out), 0);
    EXPECT_STREQ(out, "q");

    const char *br = "name=x\nlist = pre[1,[2],3]post\nbad=[a\n";
    EXPECT_EQ(str_get_val_bracket(br, "list", out, sizeof out), 0);
    EXPECT_STREQ(out, "1,[2],3");
    EXPECT_EQ(str_get_val_bracket(br, "bad", out, sizeof out), -1);
    EXPECT_EQ(str_get_val_bracket(br, "none", out, sizeof out), -1);
    EXPECT_EQ(str_get_val_bracket(br, "list", small, sizeof small), -1);
}

TEST(StrKv, AppendUrl) {
    char out[32] = "";
    EXPECT_EQ(str_kv_append_url(out, sizeof out, "a", "1 2"), 0);
    EXPECT_EQ(str_kv_append_url(out, sizeof out, "b", "x&y=z"), 0);
    EXPECT_STREQ(out, "a=1%202&b=x%26y%3Dz");
    EXPECT_EQ(str_kv_append_url(out, sizeof out, "c", "0123456789"), -1);  // earlier text kept
    EXPECT_STREQ(out, "a=1%202&b=x%26y%3Dz");
}

TEST(StrKv, SetModes) {
    struct {
        const char *text;
        int mode;
        const char *key, *value, *want;
    } cases[] = {
        {"a=1&b=2", STR_KV_SET_ALWAYS, "a", "9", "a=9&b=2"},
        {"a=1&b=2", STR_KV_SET_ALWAYS, "c", "3", "a=1&b=2&c=3"},
        {"a=1&b=2", STR_KV_SET_NOT_EXIST, "a", "9", "a=1&b=2"},
        {"a=1&&b=2&", STR_KV_SET_NOT_EXIST, "c", "3", "a=1&b=2&c=3"},
        {"a=1&b=2", STR_KV_SET_EXIST, "c", "3", "a=1&b=2"},
        {"ab=1&a=2", STR_KV_SET_EXIST, "a", "3", "ab=1&a=3"},
        {"a=1&b=2&a=3", STR_KV_DEL_EXIST, "a", "", "b=2"},
        {"", STR_KV_SET_ALWAYS, "k", "v", "k=v"},
    };
    for (auto &c : cases) {
        char buf[64];
        strcpy(buf, c.text);
        EXPECT_EQ(str_kv_set(buf, sizeof buf, "&", c.mode, c.key, c.value), 0) << c.text;
        EXPECT_STREQ(buf, c.want) << c.text << " mode " << c.mode;
    }
    char lines[64] = "x=1\ny=2\n";
    EXPECT_EQ(str_kv_set(lines, sizeof lines, "\n", STR_KV_SET_ALWAYS, "y", "3"), 0);
    EXPECT_STREQ(lines, "x=1\ny=3");
    // A result that does not fit leaves the text as it was.
    char small[8] = "a=1";
    EXPECT_EQ(str_kv_set(small, sizeof small, "&", STR_KV_SET_ALWAYS, "b", "22"), -1);
    EXPECT_STREQ(small, "a=1");
    EXPECT_EQ(str_kv_set(small, sizeof small, "&", STR_KV_SET_ALWAYS, "b", "2"), 0);
    EXPECT_STREQ(small, "a=1&b=2");
}

TEST(StrEscapeUri, EncodeDecode) {
    char out[40];
    EXPECT_EQ(str_escape_url_args("a b#%&+;=?\x7f\xe9z", out, sizeof out), 0);
    EXPECT_STREQ(out, "a%20b%23%25%26%2B%3B%3D%3F%7F%E9z");
    EXPECT_EQ(str_escape_url_args("          ", out, 30), -1);  // 31 bytes needed
    EXPECT_STREQ(out, "");
    char *a = str_escape_uri_alloc("x y");
    EXPECT_STREQ(a, "x%20y");
    pl_free(a);

    struct {
        const char *in, *args, *uri;
    } cases[] = {
        {"a%20b+c", "a b+c", "a b+c"},
        {"p?q%3Fr", "p?q?r", "p?"},
        {"x%3Fy", "x?y", "x?"},
        {"%zq", "zq", "zq"},       // "%" then a non-digit: the character stays
        {"a%4zb", "ab", "ab"},     // "%" and one digit, then a non-digit: all three dropped
        {"abc%4", "abc", "abc"},   // ends inside an escape: still terminated
        {"abc%", "abc", "abc"},
    };
    for (auto &c : cases) {
        memset(out, 'X', sizeof out);
        EXPECT_EQ(str_unescape_url_args(c.in, out, sizeof out), 0);
        EXPECT_STREQ(out, c.args) << c.in;
        memset(out, 'X', sizeof out);
        EXPECT_EQ(str_unescape_uri(c.in, out, sizeof out), 0);
        EXPECT_STREQ(out, c.uri) << c.in;
    }
    EXPECT_EQ(str_unescape_url_args("abcd", out, 4), -1);
}

TEST(StrStream, WriterToReader) {
    str_writer *w = str_writer_new();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(str_writer_write(w, "hello ", 6), 6);
    std::string big(10000, 'x');
    EXPECT_EQ(str_writer_write(w, big.data(), big.size()), (int64_t)big.size());
    str_reader *r = str_reader_new("old", 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(str_reader_load(r, w), 0);
    EXPECT_EQ(w->buf.len, 0u);
    std::string got;
    char buf[4096];
    int64_t n;
    while ((n = str_reader_read(r, buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, "hello " + big);
    EXPECT_EQ(str_reader_read(r, buf, sizeof buf), 0);

    // The emptied writer collects again; detach hands the text over.
    EXPECT_EQ(str_writer_write(w, "abc", 3), 3);
    char *text = nullptr;
    EXPECT_EQ(str_writer_detach(w, &text), 0);
    EXPECT_STREQ(text, "abc");
    pl_free(text);
    EXPECT_EQ(str_writer_detach(w, &text), 0);
    EXPECT_EQ(text, nullptr);
    str_writer_write(w, "zz", 2);
    str_writer_clear(w);
    EXPECT_EQ(w->buf.len, 0u);
    // Loading a writer that holds nothing gives an empty reader.
    str_writer *e = str_writer_new();
    str_writer_detach(e, &text);
    EXPECT_EQ(str_reader_load(r, e), 0);
    EXPECT_EQ(str_reader_read(r, buf, sizeof buf), 0);
    str_writer_free(e);
    str_reader_free(r);
    str_writer_free(w);
}

TEST(StrStream, ReaderPartialReads) {
    str_reader *r = str_reader_new("abcde", 5);
    char buf[3];
    EXPECT_EQ(str_reader_read(r, buf, 3), 3);
    EXPECT_EQ(memcmp(buf, "abc", 3), 0);
    EXPECT_EQ(str_reader_read(r, buf, 3), 2);
    EXPECT_EQ(memcmp(buf, "de", 2), 0);
    EXPECT_EQ(str_reader_read(r, buf, 3), 0);
    str_reader_free(r);
    r = str_reader_new(nullptr, 0);
    EXPECT_EQ(str_reader_read(r, buf, 3), 0);
    str_reader_free(r);
}
