// Path texts: separators, Windows forms, parts, tests, joins and the canonical path.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "common/log_hook_capture.h"
#include "libpal/libpal.h"
#include "libpal/string/str_path.h"

// Runs an in-place operation on a PL_MAX_PATH copy of in.
static std::string inplace(const char *in, char *(*fn)(char *)) {
    static char buf[PL_MAX_PATH];
    strcpy(buf, in);
    return fn(buf);
}

TEST(StrPath, InPlaceRewrites) {
    struct {
        char *(*fn)(char *);
        const char *in;
        const char *want;
    } cases[] = {
        {path_normalize, "file://C:\\a\\\\b", "C:/a/b"},
        {path_normalize, "///", "/"},
        {path_normalize, "a//b\\/c", "a/b/c"},
        {path_normalize, "x/file://y", "x/file:/y"},  // only a leading prefix goes
        {path_collapse_slashes, "\\\\srv\\\\x//y", "/srv/x/y"},
        {path_win_to_unix, "C:\\dir\\", "/C_/dir"},
        {path_win_to_unix, "/c:/x", "/c_/x"},
        {path_win_to_unix, "/", "/"},
        {path_win_to_unix, "d:", "/d_"},
        {path_win_to_unix, "a\\\\b//", "a/b"},
        {path_dirname, "a/b", "a"},
        {path_dirname, "b", "b"},
        {path_dirname, "a\\b/c", "a\\b"},
        {path_dirname_sep, "a/b", "a/"},
        {path_dirname_sep, "b", ""},
        {path_del_ext, "/x.y/name.tar.gz", "/x.y/name.tar"},
        {path_del_ext, "/x.y/name", "/x.y/name"},
        {path_del_sep_tail, "/a//", "/a/"},
        {path_del_sep_tail, "/", "/"},
        {path_add_sep_not_exist_tail, "", "/"},
        {path_add_sep_not_exist_tail, "a", "a/"},
        {path_add_sep_not_exist_tail, "a\\", "a\\"},
    };
    for (const auto &c : cases) EXPECT_EQ(inplace(c.in, c.fn), c.want) << c.in;

    char buf[16];
    strcpy(buf, "/a\\b//c");
    EXPECT_STREQ(path_unify_sep(buf, '\\'), "\\a\\b\\c");
    strcpy(buf, "a\\\\b\\c");
    EXPECT_STREQ(path_unify_sep(buf, '/'), "a/b/c");

    wchar_t w[16];
    wcscpy(w, L"/a//b\\c");
    EXPECT_EQ(std::wstring(path_wide_to_win(w)), L"\\a\\b\\c");
}

TEST(StrPath, ConversionsRespectTheBuffer) {
    // The drive form grows by one byte: it must fit with its NUL.
    char dst[5];
    {
        LogCapture cap;
        EXPECT_EQ(path_win_to_unix_copy("c:ab", dst, sizeof dst), -1);
        EXPECT_STREQ(dst, "");
        EXPECT_TRUE(cap.has("path=[c:ab] error: too long!!"));
    }
    char ok[6];
    EXPECT_EQ(path_win_to_unix_copy("c:ab", ok, sizeof ok), 0);
    EXPECT_STREQ(ok, "/c_ab");
    char norm[16];
    EXPECT_EQ(path_normalize_copy("file://a//b", norm, sizeof norm), 0);
    EXPECT_STREQ(norm, "a/b");
    {
        LogCapture cap;
        EXPECT_NE(path_normalize_copy("/very/long", ok, sizeof ok), 0);
        EXPECT_STREQ(ok, "");
    }

    // A full buffer gets no separator.
    std::string full(PL_MAX_PATH - 2, 'a');  // room for the "/" and the NUL
    char big[PL_MAX_PATH];
    strcpy(big, full.c_str());
    EXPECT_EQ(strlen(path_add_sep_not_exist_tail(big)), (size_t)PL_MAX_PATH - 1);
    big[PL_MAX_PATH - 2] = 'a';  // 4095 characters without a separator: no room
    {
        LogCapture cap;
        EXPECT_EQ(strlen(path_add_sep_not_exist_tail(big)), (size_t)PL_MAX_PATH - 1);
        EXPECT_TRUE(cap.has("expr[len+2<=PL_MAX_PATH]: assert failed"));
    }
}

TEST(StrPath, PartsAndTests) {
    EXPECT_STREQ(path_basename("a/b\\c"), "c");
    EXPECT_STREQ(path_basename("name"), "name");
    EXPECT_STREQ(path_basename("dir/"), "");
    EXPECT_STREQ(path_dirname_static("/x/y/z"), "/x/y/");
    EXPECT_EQ(path_count_sep("/a\\b/c"), 3);
    EXPECT_EQ(path_has_sep_tail(""), 0);
    EXPECT_EQ(path_has_sep_head(""), 0);
    EXPECT_EQ(path_has_sep_head("\\x"), 1);
    EXPECT_EQ(path_has_no_sep("abc"), 1);
    EXPECT_EQ(path_has_no_sep("a\\c"), 0);

    struct {
        const char *path;
        int absolute;
    } abs_cases[] = {
        {"/a", 1},        {"\\a", 1},   {"C:x", 1},    {"http://h/x", 1}, {"srv:\\\\share", 1},
        {"rel/name", 0},  {"1:x", 0},   {"", 0},       {"a:b", 1},
    };
    for (const auto &c : abs_cases) EXPECT_EQ(path_is_absolute(c.path), c.absolute) << c.path;
    {
        LogCapture cap;
        EXPECT_EQ(path_is_absolute(nullptr), 0);
        EXPECT_TRUE(cap.has("expr[path]: assert failed"));
    }

    for (const char *dev : {"\\\\.\\", "//?/", "\\\\\\", "//", "/"}) EXPECT_EQ(path_is_device(dev), 1) << dev;
    for (const char *dev : {"\\\\.\\x", "", "////", "\\\\.", "a"}) EXPECT_EQ(path_is_device(dev), 0) << dev;

    EXPECT_EQ(path_equal("file://a\\\\b", "a/b"), 1);
    EXPECT_EQ(path_equal("a/b", "a/c"), 0);
    EXPECT_EQ(path_same_dir("/x//y\\f1", "/x/y/f2"), 1);
    EXPECT_EQ(path_same_dir("/x/f1", "/x/y/f2"), 0);
    // Texts longer than a path buffer are compared in full, not cut.
    std::string l1(PL_MAX_PATH + 10, 'a'), l2 = l1;
    l2.back() = 'b';
    EXPECT_EQ(path_equal(l1.c_str(), l1.c_str()), 1);
    EXPECT_EQ(path_equal(l1.c_str(), l2.c_str()), 0);
}

TEST(StrPath, Joins) {
    char out[PL_MAX_PATH];
    struct {
        const char *dir, *name, *want;
    } cases[] = {
        {"/a/", "/b", "/a/b"}, {"/a", "b", "/a/b"}, {"/a\\", "\\b", "/a\\b"},
        {"", "b", "/b"},       {"/a", "//b", "/a//b"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(path_build_max(out, c.dir, c.name), 0);
        EXPECT_STREQ(out, c.want) << c.dir << " + " << c.name;
        strcpy(out, c.dir);
        EXPECT_EQ(path_cat(out, c.name), 0);
        EXPECT_STREQ(out, c.want);
    }
    char small[6];
    {
        LogCapture cap;
        EXPECT_NE(path_build2(small, sizeof small, "/abc", "def"), 0);
        EXPECT_STREQ(small, "");
    }

    EXPECT_EQ(path_build_unescape_name(out, "/d", "a\\tb\\x41"), 0);
    EXPECT_STREQ(out, "/d/a\tbA");
    EXPECT_EQ(path_build_unescape_name(out, "/d/", "n"), 0);
    EXPECT_STREQ(out, "/d/n");
    {
        // Escapes shrink the text: a long escaped name that decodes short still fits.
        std::string name;
        for (int i = 0; i < 1500; i++) name += "\\101";
        EXPECT_EQ(path_build_unescape_name(out, "/d", name.c_str()), 0);
        EXPECT_EQ(strlen(out), 3u + 1500u);
    }
    {
        LogCapture cap;
        std::string dir(PL_MAX_PATH - 4, 'd');
        EXPECT_EQ(path_build_unescape_name(out, dir.c_str(), "abcd"), -1);
        EXPECT_STREQ(out, "");
        EXPECT_TRUE(cap.has("path=[dddd"));  // the line is longer than the capture keeps
    }
}

TEST(StrPath, CanonicalAbsolute) {
    char out[PL_MAX_PATH];
    struct {
        const char *path, *base, *want;
    } cases[] = {
        {"/a/./b/../c", nullptr, "/a/c"},
        {"../../x", "/a", "/x"},
        {"a/..", ".", "./"},
        {"/a/b/", nullptr, "/a/b/"},
        {"/..", nullptr, "/"},
        {"../x", "y", "x"},
        {"../x", "", "/x"},
        {"../../x", ".", "../../x"},
        {"C:\\a\\..\\b", nullptr, "C:/b"},
        {"file:///a//./b", nullptr, "/a/b"},
        {".", "/a/b", "/a/b/"},
        {"x/.../y", "/r", "/r/x/.../y"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(path_get_absolute(c.path, c.base, out), 0) << c.path;
        EXPECT_STREQ(out, c.want) << c.path << " base " << (c.base ? c.base : "(cwd)");
    }

    // Without a base the working directory is used.
    char cwd[PL_MAX_PATH];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(path_get_absolute("sub", nullptr, out), 0);
    EXPECT_EQ(std::string(out), std::string(cwd) + (strcmp(cwd, "/") ? "/sub" : "sub"));

    // A join that does not fit gives -1 and an empty result.
    std::string longrel(PL_MAX_PATH - 1, 'r');
    {
        LogCapture cap;
        strcpy(out, "junk");
        EXPECT_EQ(path_get_absolute(longrel.c_str(), "/base", out), -1);
        EXPECT_STREQ(out, "");
    }
}

TEST(StrPath, QuotingTempNamesAndRealpath) {
    char out[PL_MAX_PATH];
    EXPECT_STREQ(path_dquote_if_need("a b", out), "\"a b\"");
    EXPECT_STREQ(path_dquote_if_need("ab", out), "ab");
    char in[PL_MAX_PATH] = "x y";
    EXPECT_STREQ(path_dquote_if_need_inplace(in), "\"x y\"");

    ASSERT_EQ(path_make_temp_name("/tmp/base.txt", out), 0);
    ASSERT_EQ(strlen(out), strlen("/tmp/base") + 38);
    EXPECT_EQ(strncmp(out, "/tmp/base{", 10), 0);
    EXPECT_EQ(out[strlen(out) - 1], '}');

    EXPECT_STREQ(path_realpath("/", out), "/");
    EXPECT_EQ(path_realpath("/no/such/dir/qv", out), nullptr);
    EXPECT_STREQ(out, "");
}
