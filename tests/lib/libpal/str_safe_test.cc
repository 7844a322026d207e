// Bounded strings, allocation wrappers and the string builder.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "libpal/libpal.h"
#include "libpal/string/str_safe.h"

namespace {

// Runs fn with stderr captured and returns what was written there.
template <class F>
std::string captured(F fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

bool contains(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST(StrSafe, CopyStrictAndTruncating) {
    char buf[10];
    EXPECT_EQ(str_safecopy(buf, sizeof buf, "123456789"), 0);
    EXPECT_STREQ(buf, "123456789");

    errno = 0;
    int r = -1;
    std::string log = captured([&] { r = str_safecopy(buf, sizeof buf, "1234567890"); });
    EXPECT_EQ(r, 34);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(contains(log, "need_size=11 buf_size=10 head=[1234567890]")) << log;

    EXPECT_EQ(str_safecopy2(buf, sizeof buf, "1234567890"), 0);
    EXPECT_STREQ(buf, "123456789");

    // The logged head: the first 31 characters of the source, then CR and LF deleted.
    std::string src = "ab\r\ncd" + std::string(40, 'x');
    log = captured([&] { str_safecopy(buf, sizeof buf, src.c_str()); });
    EXPECT_TRUE(contains(log, ("head=[abcd" + std::string(25, 'x') + "]").c_str())) << log;

    EXPECT_EQ(str_safecopy(buf, sizeof buf, buf), 0);  // onto itself: nothing
}

TEST(StrSafe, OverflowHeadHidesWhatMayBeSecret) {
    struct {
        const char *src, *head;
    } cases[] = {
        {"tcp://user:secret@host:1/p?key=abc", "head=[tcp://***]"},
        {"/p?alg=aes&key=0123456789abcdef", "head=[/p?alg***]"},
        {"user@proxy.example:3128", "head=[user***]"},
        {"http_proxy=socks5://u:p@h:1", "head=[http_proxy***]"},
        {"/a/long/path/to/some/file.txt", "head=[/a/long/path/to/some/file.txt]"},
    };
    char buf[8];
    for (const auto &c : cases) {
        std::string log = captured([&] { str_safecopy(buf, sizeof buf, c.src); });
        EXPECT_TRUE(contains(log, c.head)) << log;
        EXPECT_FALSE(contains(log, "secret")) << log;
        EXPECT_FALSE(contains(log, "0123")) << log;
    }
}

TEST(StrSafe, AppendStrictEmptiesWholeBuffer) {
    char buf[8] = "12345";
    int r = -1;
    std::string log = captured([&] { r = str_safecat(buf, sizeof buf, "abc"); });
    EXPECT_EQ(r, 34);
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(contains(log, "need_size=9 buf_size=8 head=[abc]")) << log;

    strcpy(buf, "12345");
    EXPECT_EQ(str_safecat2(buf, sizeof buf, "abc"), 0);
    EXPECT_STREQ(buf, "12345ab");

    strcpy(buf, "12");
    EXPECT_EQ(str_safecat(buf, sizeof buf, "34567"), 0);  // exactly fills
    EXPECT_STREQ(buf, "1234567");
    EXPECT_EQ(str_safecat(buf, sizeof buf, ""), 0);

    strcpy(buf, "ab");
    EXPECT_EQ(str_safecat_chr(buf, sizeof buf, 'c'), 0);
    EXPECT_STREQ(buf, "abc");
}

TEST(StrSafe, AppendOwnText) {
    char buf[16] = "abc";
    EXPECT_EQ(str_safecat(buf, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "abcabc");
    EXPECT_EQ(str_safecat(buf, sizeof buf, buf + 4), 0);  // a tail of the text
    EXPECT_STREQ(buf, "abcabcbc");
    EXPECT_EQ(str_safecat2(buf, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "abcabcbcabcabcb");
    int r = -1;
    captured([&] { r = str_safecat(buf, sizeof buf, buf); });
    EXPECT_EQ(r, 34);
    EXPECT_STREQ(buf, "");
}

TEST(StrSafe, Format) {
    char buf[4];
    int r = 0;
    std::string log = captured([&] { r = str_sprintf_s(buf, sizeof buf, "%d", 12345); });
    EXPECT_EQ(r, 5);
    EXPECT_STREQ(buf, "");
    EXPECT_TRUE(contains(log, "need_size=6 buf_size=4 fmt=[%d]")) << log;

    EXPECT_EQ(str_sprintf_s2(buf, sizeof buf, "%d", 12345), 3);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(str_sprintf_s(buf, sizeof buf, "%s", "ab"), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(str_sprintf_s(buf, sizeof buf, "%s", "abc"), 3);  // exactly fits
}

TEST(StrSafe, FormatAndAppend) {
    char buf[8] = "ab";
    EXPECT_EQ(strcat_printf(buf, sizeof buf, "%d", 12), 4);
    EXPECT_STREQ(buf, "ab12");

    int r = 0;
    captured([&] { r = strcat_printf(buf, sizeof buf, "%s", "xyzw"); });
    EXPECT_EQ(r, -1);
    EXPECT_STREQ(buf, "ab12");  // the earlier text stays

    EXPECT_EQ(strcat_printf2(buf, sizeof buf, "%s", "xyzw"), 7);
    EXPECT_STREQ(buf, "ab12xyz");

    // Full: the strict form fails and keeps the text, the truncating one keeps it too.
    captured([&] { r = strcat_printf(buf, sizeof buf, "%s", "q"); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(strcat_printf2(buf, sizeof buf, "%s", "q"), 7);
    EXPECT_STREQ(buf, "ab12xyz");

    // No terminator inside the size: -1 at once, nothing formatted or written.
    char raw[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(strcat_printf(raw, sizeof raw, "%s", "q"), -1);
    EXPECT_EQ(strcat_printf2(raw, sizeof raw, "%s", "q"), -1);
    EXPECT_EQ(memcmp(raw, "abcd", 4), 0);
}

TEST(StrSafe, SmallBoundedOperations) {
    char buf[6];
    EXPECT_EQ(str_strlcpy(buf, "abcdefgh", sizeof buf), 5u);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(str_strlcpy(buf, "ab", sizeof buf), 2u);
    EXPECT_STREQ(buf, "ab");

    char head[8];
    EXPECT_STREQ(str_get_head("a\r\nbcdefghij", head, sizeof head), "abcde");
    EXPECT_STREQ(str_get_head("\n\n", head, sizeof head), "");

    struct {
        const char *in;
        uint64_t size;
        const char *out;
    } cases[] = {
        {"", 8, "\n"},
        {"ab", 8, "ab\n"},
        {"ab\n", 8, "ab\n"},
        {"abcdef", 8, "abcdef\n"},
        {"abcdefg", 8, "abcdef\n"},  // full: the last character gives way
    };
    for (const auto &c : cases) {
        char b[8];
        strcpy(b, c.in);
        EXPECT_EQ(str_add_chr_not_exist_tail(b, c.size, '\n'), 0) << c.in;
        EXPECT_STREQ(b, c.out) << c.in;
    }

    // The logger's full 8192-byte line.
    std::string line(8191, 'x');
    char big[8192];
    memcpy(big, line.c_str(), 8192);
    EXPECT_EQ(str_add_chr_not_exist_tail(big, sizeof big, '\n'), 0);
    EXPECT_EQ(strlen(big), 8191u);
    EXPECT_EQ(big[8190], '\n');

    char one[1] = {0};
    int r = 0;
    std::string log = captured([&] { r = str_add_chr_not_exist_tail(one, 1, '\n'); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(one[0], 0);
    EXPECT_TRUE(contains(log, "len+1 <= slen || slen >= 2")) << log;
}

TEST(StrSafeDeathTest, BrokenPreconditionsStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(str_safecopy(nullptr, 4, "x"), "_Expr_val");
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_DEATH(str_safecat(unterminated, sizeof unterminated, "x"),
                 "String is not null terminated");
}

TEST(SafeAlloc, WrappersAllocate) {
    uint8_t *p = (uint8_t *)safe_malloc(64);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; i++) EXPECT_EQ(p[i], 0);
    p = (uint8_t *)safe_realloc(p, 128);
    ASSERT_NE(p, nullptr);
    pl_free(p);
    p = (uint8_t *)safe_calloc(4, 8);
    ASSERT_NE(p, nullptr);
    pl_free(p);
    char *s = safe_strdup("text");
    EXPECT_STREQ(s, "text");
    pl_free(s);
    char *out = nullptr;
    EXPECT_EQ(safe_asprintf(&out, "%s-%d", "a", 7), 3);
    EXPECT_STREQ(out, "a-7");
    pl_free(out);
}

TEST(SafeAllocDeathTest, NullStrdupIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(safe_strdup(nullptr), testing::ExitedWithCode(1),
                "safe_strdup called with NULL which would have crashed strdup");
}

namespace {

// True when the bytes behind the text up to the capacity are all zero.
bool tail_is_zero(const sbuf *sb) {
    for (uint64_t i = sb->len; i < sb->cap; i++)
        if (sb->text[i]) return false;
    return true;
}

}  // namespace

TEST(Sbuf, FreshBuilder) {
    sbuf *sb = sbuf_new();
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->cap, 4096u);
    EXPECT_EQ(sb->len, 0u);
    EXPECT_EQ(sbuf_get(sb), nullptr);
    EXPECT_EQ(sbuf_detach(sb), nullptr);

    sb = sbuf_new();
    char *s = sbuf_detach_str(sb);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    pl_free(s);
}

TEST(Sbuf, GrowthSteps) {
    sbuf *sb = sbuf_new();
    std::string chunk(4095, 'a');
    EXPECT_EQ(sbuf_append_n(sb, chunk.data(), chunk.size()), 0);
    EXPECT_EQ(sb->cap, 4096u);
    EXPECT_EQ(sbuf_append_chr(sb, 'b'), 0);
    EXPECT_EQ(sb->cap, 16384u);
    EXPECT_TRUE(tail_is_zero(sb));

    std::string expect = chunk + "b";
    // Filled to capacity - 1 the block stays; one byte more grows it.
    struct {
        uint64_t cap, next;
    } steps[] = {{16384, 65536}, {65536, 131072}, {131072, 262144}};
    for (const auto &st : steps) {
        std::string more(st.cap - 1 - sb->len, 'c');
        ASSERT_EQ(sbuf_append(sb, more.c_str()), 0);
        expect += more;
        EXPECT_EQ(sb->cap, st.cap);
        ASSERT_EQ(sbuf_append_chr(sb, 'd'), 0);
        expect += 'd';
        EXPECT_EQ(sb->cap, st.next);
    }
    EXPECT_EQ(sb->len, expect.size());
    EXPECT_EQ(std::string(sbuf_get(sb)), expect);
    EXPECT_TRUE(tail_is_zero(sb));
    EXPECT_EQ(sbuf_append_n(sb, "x", 0), 0);
    EXPECT_EQ(sb->len, expect.size());
    sbuf_free(sb);
}

TEST(Sbuf, AppendOwnTextWhileGrowing) {
    sbuf *sb = sbuf_new();
    std::string s(3000, 'q');
    sbuf_append(sb, s.c_str());
    ASSERT_EQ(sbuf_append(sb, sbuf_get(sb)), 0);  // the block moves during the append
    EXPECT_EQ(std::string(sbuf_get(sb)), s + s);
    sbuf_free(sb);
}

TEST(Sbuf, EditingOperations) {
    sbuf *sb = sbuf_new();
    EXPECT_EQ(sbuf_append_chr_not_tail(sb, '\n'), 0);
    EXPECT_STREQ(sbuf_get(sb), "\n");
    EXPECT_EQ(sbuf_append(sb, "line\n"), 0);
    EXPECT_EQ(sbuf_append_chr_not_tail(sb, '\n'), 0);
    EXPECT_STREQ(sbuf_get(sb), "\nline\n");

    EXPECT_EQ(sbuf_printf(sb, "%d-%s", 42, "x"), 4);
    EXPECT_STREQ(sbuf_get(sb), "\nline\n42-x");
    EXPECT_EQ(sbuf_printf(sb, "%s", ""), 0);
    EXPECT_EQ(sb->len, 10u);

    sbuf_chop(sb);
    EXPECT_STREQ(sbuf_get(sb), "\nline\n42-");
    sbuf_del_tail(sb, 3);
    EXPECT_STREQ(sbuf_get(sb), "\nline\n");
    EXPECT_TRUE(tail_is_zero(sb));
    sbuf_del_tail(sb, 100);
    EXPECT_EQ(sb->len, 0u);
    EXPECT_EQ(sbuf_get(sb), nullptr);
    sbuf_chop(sb);
    EXPECT_EQ(sb->len, 0u);

    sbuf_append(sb, "some text");
    sbuf_reset(sb);
    EXPECT_EQ(sbuf_get(sb), nullptr);
    EXPECT_TRUE(tail_is_zero(sb));
    sbuf_append(sb, "kept");
    char *t = sbuf_detach_str(sb);
    EXPECT_STREQ(t, "kept");
    pl_free(t);
}

TEST(Sbuf, Replace) {
    struct {
        const char *in, *from, *to, *out;
    } cases[] = {
        {"a-b-c", "-", "--", "a--b--c"},
        {"a--b--c", "--", "+", "a+b+c"},
        {"aaaa", "aa", "b", "bb"},
        {"abc", "x", "y", "abc"},
        {"abc", "abc", "", ""},
        {"abc", "", "y", "abc"},
    };
    for (const auto &c : cases) {
        sbuf *sb = sbuf_new();
        sbuf_append(sb, c.in);
        EXPECT_EQ(sbuf_replace(sb, c.from, c.to), 0) << c.in;
        EXPECT_EQ(sb->len, strlen(c.out)) << c.in;
        EXPECT_STREQ(sb->text, c.out) << c.in;
        EXPECT_TRUE(tail_is_zero(sb));
        sbuf_free(sb);
    }

    // Growing past the first capacity.
    sbuf *sb = sbuf_new();
    sbuf_append(sb, std::string(3000, 'x').c_str());
    EXPECT_EQ(sbuf_replace(sb, "x", "yy"), 0);
    EXPECT_EQ(std::string(sbuf_get(sb)), std::string(6000, 'y'));
    EXPECT_GT(sb->cap, 6000u);
    EXPECT_EQ(sbuf_append(sb, "z"), 0);
    EXPECT_EQ(sb->len, 6001u);
    sbuf_free(sb);
}

namespace {

void *fail_malloc(uint64_t) { return nullptr; }
void *fail_realloc(void *, uint64_t) { return nullptr; }

// Makes every platform allocation fail while it lives.
struct FailingAllocator {
    pl_malloc_hooks saved = g_pl_malloc_hooks;
    FailingAllocator() { pl_malloc_init(fail_malloc, fail_realloc, saved.free_fn); }
    ~FailingAllocator() { g_pl_malloc_hooks = saved; }
};

}  // namespace

TEST(Sbuf, AllocationFailureLeavesBuilderUsable) {
    sbuf *sb = sbuf_new();
    sbuf_append(sb, "abc");
    std::string big(5000, 'b');
    {
        FailingAllocator fail;
        EXPECT_EQ(sbuf_new(), nullptr);
        EXPECT_EQ(sbuf_append(sb, big.c_str()), -1);
        EXPECT_EQ(sbuf_printf(sb, "%s", "x"), -1);
        EXPECT_EQ(sbuf_replace(sb, "b", "bb"), -1);
        EXPECT_EQ(sbuf_append(sb, "de"), 0);  // fits: no allocation needed
    }
    EXPECT_STREQ(sbuf_get(sb), "abcde");
    EXPECT_EQ(sb->cap, 4096u);
    EXPECT_EQ(sbuf_append(sb, big.c_str()), 0);
    EXPECT_EQ(sb->len, 5005u);
    sbuf_free(sb);
}
