// URL parsing, building, query reading and query editing.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/log_hook_capture.h"
#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/string/str_map.h"
#include "libpal/string/str_url.h"

namespace {


struct Parsed {
    const char *in;
    int rc;
    const char *protocol, *user, *passwd, *host;
    int port;
    const char *path, *query, *hash;
};

}  // namespace

TEST(StrUrl, ParsesComponents) {
    const Parsed cases[] = {
        {"tcp://u:p@h:8080/a/b?x=1&y=2#f", 0, "tcp", "u", "p", "h", 8080, "/a/b", "x=1&y=2", "f"},
        {"tcp://[::1]:99", 0, "tcp", "", "", "::1", 99, "/", "", ""},
        {"/tmp/x?mode=1", 0, "file", "", "", "", 0, "/tmp/x", "mode=1", ""},
        {"http://h/p#frag", 0, "http", "", "", "h", 0, "/p", "", "frag"},
        {"http://good.example/p?mail=a@evil.example", 0, "http", "", "", "good.example", 0, "/p",
         "mail=a@evil.example", ""},
        {"ftp://user@host/d", 0, "ftp", "user", "", "host", 0, "/d", "", ""},
        {"///vol/a/b", 0, "name", "", "", "vol", 0, "/a/b", "", ""},
        {" 'c:\\dir\\f.txt' ", 0, "file", "", "", "", 0, "c:/dir/f.txt", "", ""},
        {"mem://0x1234_99?mount_fs=physfs", 0, "mem", "", "", "0x1234_99", 0, "/",
         "mount_fs=physfs", ""},
        {"tcp://h:80ab/x", 0, "tcp", "", "", "h", 80, "ab/x", "", ""},
        {"tcp://h:70000/", -1, "", "", "", "", 0, "", "", ""},
    };
    char buf[URL_BUF_SIZE];
    for (const auto &c : cases) {
        str_url u;
        ASSERT_EQ(url_parser(&u, buf, c.in), c.rc) << c.in;
        EXPECT_STREQ(u.protocol, c.protocol) << c.in;
        EXPECT_STREQ(u.user, c.user) << c.in;
        EXPECT_STREQ(u.passwd, c.passwd) << c.in;
        EXPECT_STREQ(u.host, c.host) << c.in;
        EXPECT_EQ(u.port, c.port) << c.in;
        EXPECT_STREQ(u.path, c.path) << c.in;
        EXPECT_STREQ(u.query, c.query) << c.in;
        EXPECT_STREQ(u.hash, c.hash) << c.in;
    }
}

TEST(StrUrl, BuildsAndClassifies) {
    char buf[URL_BUF_SIZE], out[URL_BUF_SIZE];
    str_url u;
    ASSERT_EQ(url_parser(&u, buf, "tcp://u:p@h:8080/a/b?x=1#f"), 0);
    ASSERT_EQ(url_build(&u, out), 0);
    EXPECT_STREQ(out, "tcp://u:p@h:8080/a/b?x=1#f");
    ASSERT_EQ(url_parser(&u, buf, "/tmp/x?q=1"), 0);
    ASSERT_EQ(url_build(&u, out), 0);
    EXPECT_STREQ(out, "file:///tmp/x");
    ASSERT_EQ(url_parser(&u, buf, "https://h/"), 0);
    EXPECT_EQ(url_get_port(&u), 443);
    EXPECT_EQ(url_is_ssl_proto(&u), 1);
    EXPECT_EQ(url_is_support_proto(&u), 1);
    ASSERT_EQ(url_parser(&u, buf, "HTTP://h/"), 0);
    EXPECT_EQ(url_get_port(&u), 80);
    EXPECT_EQ(url_is_support_proto(&u), 0);  // exact case

    struct {
        const char *in;
        int cls;
    } classes[] = {{"HTTPS://h/", 3}, {"/plain/path", 1}, {"qvps://h", 4}, {"ftp://h", 5},
                   {"dev://x", 8},    {"net://x", 9},     {"///n/x", 16},   {"tcp://h", 0}};
    for (auto &c : classes) EXPECT_EQ(url_get_class(c.in), c.cls) << c.in;

    char part[URL_PART_SIZE];
    EXPECT_EQ(url_get_host("tcp://h:1/p", part), 0);
    EXPECT_STREQ(part, "h");
    EXPECT_EQ(url_get_host("/p", part), -1);
    EXPECT_EQ(url_get_path("tcp://h/a/b.lua?x", part), 0);
    EXPECT_STREQ(part, "/a/b.lua");
    EXPECT_STREQ(url_get_file_name("tcp://h/a/b.lua?x", part), "b.lua");
    EXPECT_EQ(url_get_proto("x/y", part), 0);
    EXPECT_STREQ(part, "file");
    EXPECT_EQ(url_is_url_or_abs("c:\\x"), 1);
    EXPECT_EQ(url_is_url_or_abs("rel/x"), 0);
    EXPECT_EQ(url_is_plain_path("a://b"), 0);
    EXPECT_EQ(path_is_vol("0:base/log.lua"), 1);
    EXPECT_EQ(path_is_vol("a:b"), 0);

    char name[URL_BUF_SIZE], rest[URL_BUF_SIZE];
    EXPECT_EQ(url_split_name("///vol/a/b", name, rest, 1), 0);
    EXPECT_STREQ(name, "vol");
    EXPECT_STREQ(rest, "/a/b");
    EXPECT_EQ(url_split_name("///vol", name, rest, 0), 0);
    EXPECT_STREQ(rest, "/");
    EXPECT_EQ(url_split_name("plain/x", name, rest, 1), 0);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(rest, "plain/x");

    int block = 0;
    void *addr = nullptr;
    size_t size = 0;
    url_mem_build(out, &block, 1234);
    EXPECT_EQ(url_mem_parse(out, &addr, &size), 0);
    EXPECT_EQ(addr, (void *)&block);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(url_mem_parse("mem://zz", &addr, &size), -1);
}

TEST(StrUrl, HidesSecretsInLogForms) {
    char out[URL_BUF_SIZE];
    EXPECT_STREQ(url_safe_hide_fmt("ftp://u:p@h:21/dir?x=1", out), "ftp://user:pwd@host:port/dir?x=1");
    EXPECT_STREQ(url_safe_hide_fmt("/f?alg=aes&key=secret&x=2", out), "/f?alg=_&key=_&x=2");
    EXPECT_STREQ(url_safe_hide_fmt("tcp://h:99999/", out), "url parser error");
    EXPECT_STREQ(url_hide_keys_fmt("tcp://u:p@h:1/p?key=s&a=1#x", out), "tcp://u@h:1/p?key=_&a=1#x");
}

TEST(StrUrl, ReadsQueryValues) {
    char buf[64];
    const char *url = "/f?a=1&size=1.5k&name=a%20b&neg=-4";
    EXPECT_EQ(url_get_query(url, "name", "", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "a b");
    EXPECT_EQ(url_get_query(url, "none", "dflt", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "dflt");
    EXPECT_EQ(url_get_query_int(url, "a", 7), 1);
    EXPECT_EQ(url_get_query_int(url, "none", 7), 7);
    EXPECT_EQ(url_get_query_ll(url, "neg", 0), -4);
    EXPECT_EQ(url_get_query_size(url, "size", 0), 1536u);
    EXPECT_EQ(url_get_query_size(url, "none", 2097152), 2097152u);
    EXPECT_EQ(url_has_query_key(url, "size"), 1);
    EXPECT_EQ(url_has_query_key(url, "siz"), 0);
    EXPECT_EQ(url_has_query_key2("a=1", "a"), 0);  // needs a "?"
    char *dup = url_get_query_dup(url, "name", "");
    EXPECT_STREQ(dup, "a b");
    pl_free(dup);

    // A value too long for the buffer is an error, never the default.
    char small[8];
    EXPECT_EQ(url_get_query("/f?key=0123456789&x=1", "key", "dflt", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(url_get_query("/f?key=012&x=1", "key", "dflt", small, sizeof small), 0);
    EXPECT_STREQ(small, "012");

    str_map *m = url_get_query_map("tcp://h/p?x=1&y=a%26b&x=2");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ((const char *)str_map_get(m, "x"), "2");  // a later key replaces
    EXPECT_STREQ((const char *)str_map_get(m, "y"), "a&b");
    str_map_free(m);
    EXPECT_EQ(url_get_query_map("tcp://h/p"), nullptr);
}

TEST(StrUrl, EditsQueriesInPlace) {
    struct {
        const char *url;
        const char *key;
        const char *val;
        int mode;
        int rc;
        const char *want;
    } cases[] = {
        {"x?a=1&b=2", "b", "3", 1, 0, "x?a=1&b=3"},
        {"x?a=1&b=2", "b", "3", 2, 0, "x?a=1&b=2"},
        {"x?a=1&b=2", "a", "", 4, 0, "x?b=2"},
        {"x?a=1&b=2", "c", "3", 3, 0, "x?a=1&b=2"},
        {"x?a=1&b=2", "c", "3", 1, 0, "x?a=1&b=2&c=3"},
        {"x?", "k", "v", 1, 0, "x?k=v"},
        {"x", "k", "v w", 1, 0, "x?k=v%20w"},
        {"x", "k", "v", 3, 0, "x"},
        {"x?a=1&a=1&b=2", "a", "9", 1, 0, "x?a=9&b=2"},  // exact duplicates dropped
        {"x?a=1", "k=", "v", 1, -1, "x?a=1"},
        {"x?a=1", "", "v", 1, -1, "x?a=1"},
        {"x?a=1", "k", "", 1, -1, "x?a=1"},
    };
    for (auto &c : cases) {
        char url[URL_BUF_SIZE];
        snprintf(url, sizeof url, "%s", c.url);
        LogCapture log;
        EXPECT_EQ(url_set_query(url, c.key, c.val, 1, c.mode), c.rc) << c.url << " " << c.key;
        EXPECT_STREQ(url, c.want) << c.url << " " << c.key;
    }
    {
        char url[URL_BUF_SIZE] = "x?a=1";
        LogCapture log;
        EXPECT_EQ(url_set_query(url, "k=", "v", 1, 1), -1);
        EXPECT_TRUE(log.has("key cannot contain [;/\\\"'?:@# &=]"));
        EXPECT_TRUE(log.has("mode=[set_always]"));
    }
    {
        // The value of a cipher key never reaches the log.
        char url[URL_BUF_SIZE] = "x?a=1";
        LogCapture log;
        EXPECT_EQ(url_set_query(url, "key", "s3cret&x", 0, 1), -1);
        EXPECT_TRUE(log.has("val=[_]"));
        EXPECT_TRUE(log.has("escape_val cannot contain [&]"));
        for (auto &l : LogCapture::lines()) EXPECT_EQ(l.find("s3cret"), std::string::npos);
    }
    {
        char url[URL_BUF_SIZE] = "x";
        LogCapture log;
        EXPECT_EQ(url_set_query(url, "k", "v", 1, 9), -1);
        EXPECT_TRUE(log.has("mode=[unkown(9)]"));
    }
    char url[URL_BUF_SIZE] = "/p?a=1";
    EXPECT_EQ(url_set_query_raw(url, "b", "x%y"), 0);
    EXPECT_EQ(url_set_query_int(url, "n", -5, 1), 0);
    EXPECT_EQ(url_set_query_kv(url, "c=1 2"), 0);
    EXPECT_EQ(url_del_query(url, "a"), 0);
    EXPECT_STREQ(url, "/p?b=x%y&n=-5&c=1%202");
    EXPECT_EQ(url_set_query_base64(url, "d", "abc"), 0);
    EXPECT_NE(strstr(url, "&d=YWJjAA%3D%3D"), nullptr);
    EXPECT_EQ(url_add_query_text(url, "z=1"), 0);
    EXPECT_NE(strstr(url, "&z=1"), nullptr);

    char p[URL_BUF_SIZE] = "tcp://h/dir?q=1";
    EXPECT_EQ(url_append_path(p, "f.txt"), 0);
    EXPECT_STREQ(p, "tcp://h/dir/f.txt?q=1");
}

TEST(StrUrl, ChecksNames) {
    char msg[URL_PART_SIZE];
    EXPECT_EQ(url_check_name("", 1, msg), 0);
    EXPECT_STREQ(msg, "Can't be empty");
    EXPECT_EQ(url_check_name("a/b", 2, msg), 0);
    EXPECT_STREQ(msg, "Can't Contain [;/\\\"'?:@# ]");
    EXPECT_EQ(url_check_name("a=b", 2, msg), 1);
    EXPECT_EQ(url_check_name("a=b", 4, msg), 0);
    EXPECT_EQ(url_check_name("a[0]", 0x10, msg), 0);
    EXPECT_EQ(url_is_plain_name(nullptr), 1);
    EXPECT_EQ(url_is_plain_name("a&b=c"), 1);
    EXPECT_EQ(url_is_plain_name("a b"), 0);
    char q[URL_BUF_SIZE] = "a b";
    EXPECT_STREQ(str_dquote_if_need_inplace(q), "\"a b\"");
}
