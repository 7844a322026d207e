// POSIX regular expressions: matching, first span and replacement.
#include <gtest/gtest.h>

#include <string>

#include "libpal/libpal.h"
#include "libpal/regex/regex_ex.h"

namespace {

// Copies the result and frees it, so the table can compare plain strings. Null becomes a visible
// text, since a std::string cannot be built from a null pointer.
std::string take(char *s) {
    if (!s) return "<null>";
    std::string r(s);
    pl_free(s);
    return r;
}

// Collects what fn writes to standard error, so the messages for bad patterns can be examined and
// stay out of the test output.
template <class F>
std::string captured(F fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(Regex, Match) {
    // In the row "x\nabc", "^" also matches just after a line feed.
    struct {
        const char *text, *pat;
        int want, want_icase;
    } cases[] = {
        {"abc123", "[0-9]+$", 1, 1}, {"abc", "[0-9]+$", 0, 0},  {"ABC", "^abc", 0, 1},
        {"x\nabc", "^abc", 1, 1},    {"a|b", "^(a|c)\\|", 1, 1}, {"", "^$", 1, 1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(regmatch(c.text, c.pat), c.want) << c.pat;
        EXPECT_EQ(regmatch_icase(c.text, c.pat), c.want_icase) << c.pat;
    }
    // A pattern that does not compile returns 0 just like a plain mismatch; only the message tells
    // them apart.
    std::string log = captured([] { EXPECT_EQ(regmatch("abc", "a("), 0); });
    EXPECT_NE(log.find("regcomp"), std::string::npos) << log;
}

TEST(Regex, FirstSpan) {
    cns_reg_res r = cns_reg("abc123", "[0-9]+");
    // On a match the status is 0 and the end is one past the last character: "123" covers 3 to 6.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.start, 3);
    EXPECT_EQ(r.end, 6);
    r = cns_reg("abc", "[0-9]+");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.start, -1);
    EXPECT_EQ(r.end, -1);
    // A bad pattern shares status 1 with "not found", so again the log line makes the difference.
    std::string log = captured([&] { r = cns_reg("abc", "[z"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log.find(": regex '[z'"), std::string::npos) << log;
}

TEST(Regex, ReplaceAll) {
    struct {
        const char *text, *pat, *rep, *want;
    } cases[] = {
        {"aXbXc", "X", "--", "a--b--c"},
        {"aXbXc", "X", "X", "aXbXc"},
        {"aaa", "^a", "b", "baa"},        // "^" only at the real start
        {"ab", "x*", "-", "-a-b-"},       // empty matches step one character on
        {"ab", "$", "!", "ab!"},
        {"abc", "z", "y", "abc"},
        {"", "^", "s", "s"},
        {"a1b22c333", "[0-9]+", "#", "a#b#c#"},
        {"xx", "x", "xx", "xxxx"},        // the replacement is not searched again
    };
    for (auto &c : cases)
        EXPECT_EQ(take(str_regex_replace_all(c.text, c.pat, c.rep)), c.want) << c.text << " " << c.pat;
    // With a pattern that does not compile, the caller still gets a copy of the text to free.
    captured([] { EXPECT_EQ(take(str_regex_replace_all("a(b", "(", "x")), "a(b"); });
    EXPECT_EQ(str_regex_replace_all(nullptr, "a", "b"), nullptr);
    // Many matches in one text.
    std::string big(20000, 'a');
    // Each of the 20000 matches adds one character, so the output has to grow to twice the input.
    std::string out = take(str_regex_replace_all(big.c_str(), "a", "bc"));
    EXPECT_EQ(out.size(), 40000u);
    EXPECT_EQ(out.substr(0, 4), "bcbc");
}
