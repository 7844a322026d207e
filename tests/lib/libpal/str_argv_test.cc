/*
 * Checks how command lines are split into arguments and joined again, how the first word is read,
 * replaced or cut, and how texts are quoted and unquoted. The split helper calls str_argv_split
 * twice, first for the sizes and then to fill one block, and compares both passes, so each text
 * given to it also tests the memory layout. Most other tests compare results with tables or fixed
 * texts. Buffer sizes one byte too small or just large enough pin down the room needed for the
 * terminator, and several calls use the same buffer for input and output.
 */
#include "libpal/string/str_argv.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "libpal/libpal.h"

namespace {

struct Split {
    std::vector<std::string> args;
    // Counts the closing null pointer as well as the arguments.
    int slots;
    // Counts the characters of all arguments with their terminators.
    int bytes;
};

// Both passes, as the shell does: count, allocate one block, fill it.
Split split(const char *text) {
    Split r{};
    // Starting at -1 makes a count that was never set stand out.
    int slots = -1, bytes = -1;
    EXPECT_EQ(0, str_argv_split(text, nullptr, nullptr, &slots, &bytes));
    // The pointers come first, so they are aligned at the start of the block, and the characters
    // follow. For "cmd a" that is 3 pointers and 6 bytes.
    size_t block = (size_t)slots * sizeof(char *) + (size_t)bytes;
    char *mem = (char *)pl_malloc(block);
    char **argv = (char **)mem;
    char *chars = mem + (size_t)slots * sizeof(char *);
    int slots2 = -1, bytes2 = -1;
    EXPECT_EQ(0, str_argv_split(text, argv, chars, &slots2, &bytes2));
    EXPECT_EQ(slots, slots2);
    EXPECT_EQ(bytes, bytes2);
    EXPECT_EQ(nullptr, argv[slots - 1]);
    int used = 0;
    for (int i = 0; i < slots - 1; i++) {
        // Arguments lie in order, back to back, inside the character area.
        EXPECT_EQ(chars + used, argv[i]);
        // The text is copied here because the block is freed before the result is returned.
        r.args.push_back(argv[i]);
        used += (int)strlen(argv[i]) + 1;
    }
    EXPECT_EQ(bytes, used);
    pl_free(mem);
    r.slots = slots;
    r.bytes = bytes;
    return r;
}

using V = std::vector<std::string>;

TEST(StrArgvSplit, Cases) {
    // After the first word, backslashes matter only before a double quote. An even number is
    // halved and the quote toggles the section; an odd number is halved and the quote is literal.
    // So three backslashes and a quote give one backslash and a quote, no section opens, and the
    // blank before y still separates.
    struct Case {
        const char *text;
        V want;
    } cases[] = {
        {"cmd a \"b c\" d", {"cmd", "a", "b c", "d"}},
        {"cmd \"a b' c", {"cmd", "a b", "c"}},           // a double quote closed by a single one
        {"cmd 'x \"y' z", {"cmd", "x y z"}},            // "'" reopens after a closing "
        {"cmd \"a\"\"b\" c", {"cmd", "a\"b", "c"}},       // doubled quote inside a section
        {"cmd \"\"\"\"", {"cmd", "\""}},
        {"cmd \"\" x", {"cmd", "", "x"}},                 // empty quoted argument
        {"cmd a\\\\b", {"cmd", "a\\\\b"}},                // backslashes before no quote stay
        {"cmd \\\\\"x y\"", {"cmd", "\\x y"}},            // 2 backslashes + quote: one, toggles
        {"cmd \\\\\\\"x y", {"cmd", "\\\"x", "y"}},       // 3 backslashes + quote: one + literal
        {"cmd \\\"x", {"cmd", "\"x"}},
        {"cmd a\\", {"cmd", "a\\"}},                      // trailing backslash
        {"a\\\"b c", {"a\\b c"}},                         // first word: backslash kept, quote toggles
        {"\"my cmd\" x", {"my cmd", "x"}},
        {"cmd\ta\t\t b  ", {"cmd", "a", "b"}},
        {"cmd \"open end", {"cmd", "open end"}},          // open quote ends the last argument
        {" cmd", {"", "cmd"}},                             // leading blank: empty first word
        {"cmd", {"cmd"}},
        {"", {""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Split r = split(c.text);
        EXPECT_EQ(c.want, r.args);
        // One slot more than there are arguments, for the closing null pointer.
        EXPECT_EQ((int)c.want.size() + 1, r.slots);
    }
}

TEST(StrArgvSplit, CountsOfBlankText) {
    Split r = split("   \t ");
    // Blank text still yields one empty first word: one slot for it, one for the null pointer, and
    // one byte for its terminator.
    EXPECT_EQ(2, r.slots);
    EXPECT_EQ(1, r.bytes);
    EXPECT_EQ(V{""}, r.args);
    r = split("cmd a \"b c\" d");
    EXPECT_EQ(5, r.slots);
    EXPECT_EQ(4 + 2 + 4 + 2, r.bytes);
}

TEST(StrArgvJoin, QuotesBlanksAndEndsWithSpace) {
    char out[64];
    const char *argv[] = {"x", "y z", nullptr};
    // A space follows each argument, the last one too, so "y z" comes out quoted with a blank
    // behind it.
    EXPECT_EQ(0, str_argv_join(2, argv, out, sizeof out));
    EXPECT_STREQ("x \"y z\" ", out);
    EXPECT_EQ(0, str_argv_join(0, argv, out, sizeof out));
    EXPECT_STREQ("", out);
    // Overflow leaves nothing behind rather than a text with arguments missing.
    const char *three[] = {"aaaa", "bbbb", "c"};
    // "aaaa bbbb c " needs 13 bytes with its terminator and only 10 are offered.
    EXPECT_EQ(34, str_argv_join(3, three, out, 10));
    EXPECT_STREQ("", out);
    // The joined text splits back into the same arguments.
    EXPECT_EQ(0, str_argv_join(2, argv, out, sizeof out));
    // The blank at the end adds no empty argument when the text is split again.
    EXPECT_EQ((V{"x", "y z"}), split(out).args);
}

TEST(StrArgvJoin, OverlongArgumentFails) {
    std::string big(5000, 'a');
    const char *argv[] = {"x", big.c_str()};
    // The output has ample room for 5001 characters, so the failure comes from the length of the
    // single argument. Even "x", which would fit, is not left behind.
    std::vector<char> out(16384);
    EXPECT_EQ(34, str_argv_join(2, argv, out.data(), out.size()));
    EXPECT_STREQ("", out.data());
}

TEST(StrFirstWord, GetReplaceCut) {
    char buf[16];
    EXPECT_STREQ("ls", str_get_first_word("ls -l /", buf, sizeof buf));
    // With a space in the text, a word that is too long is shortened to what fits: two characters
    // and the terminator.
    EXPECT_STREQ("ab", str_get_first_word("abcdef gh", buf, 3));  // cut silently
    EXPECT_STREQ("abc", str_get_first_word("abc", buf, 4));
    EXPECT_STREQ("", str_get_first_word("abcdef", buf, 4));       // strict copy without a space

    EXPECT_STREQ("dir -l /", str_replace_first_word("ls -l /", "dir", buf, sizeof buf));
    EXPECT_STREQ("dir", str_replace_first_word("ls", "dir", buf, sizeof buf));
    strcpy(buf, "ls -l");
    // The new word is longer than the old one, so the rest of the text must be moved before it is
    // overwritten.
    EXPECT_STREQ("dir -l", str_replace_first_word(buf, "dir", buf, sizeof buf));  // in place
    // The result would need 21 bytes, 8 for the word, 12 for the rest and the terminator, but the
    // buffer has 16.
    EXPECT_STREQ("", str_replace_first_word("ls -l -a -r -t", "longname", buf, sizeof buf));

    char t1[] = "\"a b\" c";
    // The result points at the blank that was replaced by the terminator, not at the next word.
    // The quoted word takes 5 characters, so a caller has to step past that position.
    EXPECT_EQ(t1 + 5, str_cut_first_word(t1));
    EXPECT_STREQ("\"a b\"", t1);
    char t2[] = "ab cd";
    EXPECT_EQ(t2 + 2, str_cut_first_word(t2));
    EXPECT_STREQ("ab", t2);
    char t3[] = "abc";
    EXPECT_EQ(nullptr, str_cut_first_word(t3));
    EXPECT_STREQ("abc", t3);
    char t4[] = "\"ab c";
    // A quote that never closes means that there is no complete first word, so the text stays as
    // it was.
    EXPECT_EQ(nullptr, str_cut_first_word(t4));
    EXPECT_STREQ("\"ab c", t4);
}

TEST(StrQuoteIfNeed, Table) {
    // The quoting functions share one signature, so a single table can run them all. An empty or
    // null text becomes a pair of quotes, which keeps it visible as an argument.
    typedef char *(*fn)(const char *, char *, uint64_t);
    struct Case {
        fn f;
        const char *in;
        const char *want;
    } cases[] = {
        {str_dquote_if_need, "a b", "\"a b\""},
        {str_dquote_if_need, "a;b", "\"a;b\""},
        {str_dquote_if_need, "ab", "ab"},
        {str_dquote_if_need, "", "\"\""},
        {str_dquote_if_need, nullptr, "\"\""},
        {str_dquote_if_need, "\"a b", "\"a b"},   // already begins with the quote
        {str_dquote_if_need, "'a b", "\"'a b\""},  // the other quote does not count
        {str_squote_if_need, "", "''"},
        {str_squote_if_need, "a\tb", "'a\tb'"},
        {str_squote_if_need, "'a b", "'a b"},
        {str_squote_if_need, "$x", "$x"},
        {str_squote_if_need_vars, "$x", "'$x'"},
        {str_dquote_if_need_vars, "100%", "\"100%\""},
        {str_dquote_if_comment, "a#b", "\"a#b\""},
        {str_dquote_if_comment, "a\tb", "a\tb"},   // tab is no trigger here
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in ? c.in : "(null)");
        char out[32];
        EXPECT_EQ(out, c.f(c.in, out, sizeof out));
        EXPECT_STREQ(c.want, out);
    }
}

TEST(StrQuoteIfNeed, OverflowAndInPlace) {
    char out[8];
    str_dquote_if_need("a b c", out, 7);  // needs 8 bytes
    EXPECT_STREQ("", out);
    char buf[16] = "a b";
    // Input and output are the same buffer, so the text has to shift by one before the opening
    // quote is written.
    EXPECT_STREQ("\"a b\"", str_dquote_if_need(buf, buf, sizeof buf));
    char small[6] = "a b c";
    // The buffer holds "a b c" exactly, but the quoted form needs 8 bytes. On overflow in place
    // the original text is lost.
    EXPECT_STREQ("", str_squote_if_need(small, small, sizeof small));
}

TEST(StrShellQuote, Runs) {
    // Single quotes cannot stand inside a single-quoted section, so each run of them is written
    // outside: one as a backslash and quote, two between double quotes. Empty text stays empty
    // here, unlike in the functions above.
    struct Case {
        const char *in;
        const char *want;
    } cases[] = {
        {"it's", "'it'\\''s'"},
        {"a''b", "'a'\"''\"'b'"},
        {"'", "\\'"},
        {"''", "\"''\""},
        {"abc", "'abc'"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        char out[32];
        EXPECT_EQ(out, str_shell_quote(c.in, out, sizeof out));
        EXPECT_STREQ(c.want, out);
    }
    char out[8];
    EXPECT_EQ(nullptr, str_shell_quote("abc", out, 5));  // 'abc' + NUL needs 6
    EXPECT_EQ(out, str_shell_quote("abc", out, 6));
    // The pieces are 'ab' with 4 characters and the escaped quote with 2, plus the terminator.
    EXPECT_EQ(nullptr, str_shell_quote("ab'", out, 6));  // the pair 'ab'\' needs 7 with NUL
    EXPECT_STREQ("", out);
}

TEST(StrTrimQuote, Table) {
    struct Case {
        const char *in;
        const char *want;
    } cases[] = {
        {" \"'abc'\" ", "abc"},
        {"\"\"\"abc\"\"\"", "abc"},
        {"  ' a '  ", "a"},
        {"\"a'", "\"a'"},   // no matching pair
        {"\"\"", ""},
        {"\"", "\""},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        char buf[32];
        // The function works in place, so it gets a writable copy of the table text.
        strcpy(buf, c.in);
        // Blanks and matching quotes are peeled off in turn until neither is left: the first row
        // loses its outer blanks, then the double quotes, then the single ones.
        EXPECT_STREQ(c.want, str_trim_space_quote(buf));
    }
    char a[] = "(x)", b[] = "(", c[] = "()", d[] = "ab", e[] = "abc";
    EXPECT_STREQ("x", str_del_outer_pair(a, '(', ')'));
    // One character must not serve as both ends, even when the opening and closing signs are the
    // same.
    EXPECT_STREQ("(", str_del_outer_pair(b, '(', '('));
    EXPECT_STREQ("", str_del_outer_pair(c, '(', ')'));
    EXPECT_STREQ("", str_del_first_last(d));
    EXPECT_STREQ("b", str_del_first_last(e));
}

}  // namespace
