// The grep applet: options, prefixes and statuses.
#include <stdlib.h>

#include <algorithm>

#include "e2e_util.h"

namespace {

// args follow the word grep, input goes to standard input, and out must match exactly, including
// line order.
struct grep_case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    int status;
};

}  // namespace

// Status 0 means a line was selected, 1 that none was, and 2, tested further down, an error. A
// count of 0 is still printed, together with status 1.
TEST(Grep, OptionsOverTheStandardInput) {
    // A last line without a newline gets one on output, as x2 shows in the first case. For -w the
    // underscore is a word character, so foo_x is refused while (foo) passes. -o prints each match
    // on its own line: xabbyab gives abb and ab. In "x{0}y" and "(ab)*c" the leading part may be
    // absent, so y and c alone must match.
    const grep_case cases[] = {
        {{"x"}, "x1\ny\nx2", "x1\nx2\n", 0},
        {{"-v", "x"}, "x1\ny\n", "y\n", 0},
        {{"-c", "x"}, "x1\ny\nx2\n", "2\n", 0},
        {{"-o", "ab*"}, "xabbyab\n", "abb\nab\n", 0},
        {{"-w", "foo"}, "a foo b\nfoobar\nfoo_x\n(foo)\n", "a foo b\n(foo)\n", 0},
        {{"-x", "ab"}, "ab\nabc\n", "ab\n", 0},
        {{"-i", "LOREM"}, "lorem\nLoReM x\nno\n", "lorem\nLoReM x\n", 0},
        {{"-n", "b"}, "a\nb\nc\nb\n", "2:b\n4:b\n", 0},
        {{"-m", "1", "b"}, "b1\nb2\n", "b1\n", 0},
        {{"-F", "a.c"}, "abc\na.c\n", "a.c\n", 0},
        {{"a.c"}, "abc\na.c\n", "abc\na.c\n", 0},
        {{"-E", "ab+c[0-9]"}, "abbc1\nabc\nac1\nxabc9y\n", "abbc1\nxabc9y\n", 0},
        {{"ab+c"}, "abbc\nab+c\n", "ab+c\n", 0},  // basic syntax: "+" is plain
        {{"-e", "a", "-e", "b"}, "a\nb\nc\n", "a\nb\n", 0},
        {{"-A", "2", "x"}, "x\ny\nz\n", "x\n", 0},
        {{"-H", "x"}, "x\n", "(standard input):x\n", 0},
        {{"z"}, "a\n", "", 1},
        {{"-q", "a"}, "a\n", "", 0},
        {{"-ci", "lo(rem)?"}, "LO\nlorem\nx\n", "0\n", 1},  // basic syntax: "(" and "?" plain
        {{"-ciE", "lo(rem)?"}, "LO\nlorem\nx\n", "2\n", 0},
        // Optional parts must not be taken for the literal that every match contains.
        {{"-E", "colou?r"}, "color\n", "color\n", 0},
        {{"-E", "(ab)*c"}, "c\n", "c\n", 0},
        {{"ab*c"}, "ac\n", "ac\n", 0},
        {{"a\\{0,1\\}b"}, "b\n", "b\n", 0},
        {{"-E", "x{0}y"}, "y\n", "y\n", 0},
        {{"-E", "zz|b"}, "b\n", "b\n", 0},
        {{"-E", "[ab]cd"}, "bcd\n", "bcd\n", 0},
        {{"a\\.b"}, "axb\na.b\n", "a.b\n", 0},
        {{"-iE", "ABC+"}, "xabccc\n", "xabccc\n", 0},
    };
    // No file operand is given, so grep reads standard input and adds no name prefix unless -H
    // asks for it.
    for (const grep_case &c : cases) {
        std::vector<std::string> args = {"grep"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = qv_run(args, {.input = c.input});
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(r.status, c.status) << c.args.back() << r.err;
    }
}

TEST(Grep, FilesNamesCountsAndErrors) {
    std::string d = qv_tmpdir("grep_files");
    qv_write_file(d + "/a", "x1\ny\nx2\n");
    qv_write_file(d + "/b", "x3\n");
    qv_write_file(d + "/empty", "");
    // With more than one file operand each count carries its file name; a has two lines with x and
    // b has one.
    auto r = qv_run({"grep", "-c", "x", d + "/a", d + "/b"});
    EXPECT_EQ(r.out, d + "/a:2\n" + d + "/b:1\n");
    r = qv_run({"grep", "-l", "y", d + "/a", d + "/b"});
    EXPECT_EQ(r.out, d + "/a\n");
    r = qv_run({"grep", "-L", "y", d + "/a", d + "/b"});
    EXPECT_EQ(r.out, d + "/b\n");
    // -h drops the name prefix that two operands would otherwise bring.
    r = qv_run({"grep", "-s", "-h", "x", d + "/a", d + "/b"});
    EXPECT_EQ(r.out, "x1\nx2\nx3\n");
    // An empty pattern file selects nothing, or everything with -v.
    r = qv_run({"grep", "-f", d + "/empty", d + "/a"});
    // A file without lines holds no pattern at all, unlike an empty pattern, which would match
    // every line.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    r = qv_run({"grep", "-v", "-f", d + "/empty", d + "/a"});
    EXPECT_EQ(r.out, "x1\ny\nx2\n");
    // An unreadable operand makes the status 2 even though b has a match. The prefix on b stays,
    // because it depends on the number of operands and not on how many could be opened.
    r = qv_run({"grep", "x", d + "/missing", d + "/b"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, d + "/b:x3\n");
    EXPECT_EQ(r.err, "grep: " + d + "/missing: No such file or directory\n");
    // -s silences the message only; the status still tells of the error.
    r = qv_run({"grep", "-s", "x", d + "/missing"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    r = qv_run({"grep", "-Z", "x"});
    EXPECT_EQ(r.status, 2);
    r = qv_run({"grep", "-E", "(", d + "/a"});
    EXPECT_EQ(r.status, 2);
    // The text after the colon is left unchecked, so only grep's own prefix has to match.
    EXPECT_EQ(r.err.rfind("grep: bad regex '(': ", 0), 0u) << r.err;
}

TEST(Grep, QuietMatchLetsTheShellGoOn) {
    auto r = qv_run({"-e", "grep -q root /etc/passwd;grep -c root /etc/passwd"});
    // The quiet grep contributes only its closing NUL, and the second command then prints its
    // count. The literal is split because "\01" would be read as one octal escape. The test needs
    // exactly one line of /etc/passwd to contain root.
    EXPECT_EQ(r.out, std::string("\0" "1\n\0", 4)) << r.out;
}

TEST(Grep, RecursiveWalksPrefixNamesAndSkipLinkCycles) {
    std::string d = qv_tmpdir("grep_tree");
    // t/e/up resolves to t, so following it would reach both files again. The doubled backslash
    // leaves \n for the shell's printf to expand.
    ASSERT_EQ(system(("mkdir -p " + d + "/t/e && printf 'x1\\n' > " + d + "/t/a && printf 'y\\nx2\\n' > " + d +
                      "/t/e/c && ln -s .. " + d + "/t/e/up")
                         .c_str()),
              0);
    // -r does not follow links met during the walk, so a and c give one line each. Names are
    // prefixed although there is a single operand. Matches are looked up separately because the
    // walk order is not fixed.
    auto r = qv_run({"grep", "-r", "x", "t"}, {.cwd = d});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out = r.out;
    EXPECT_NE(out.find("t/a:x1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("t/e/c:x2\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);  // the link to ".." is passed over
    // Following links everywhere meets the cycle once, reports it and goes on.
    r = qv_run({"grep", "-R", "-c", "x", "t"}, {.cwd = d});
    EXPECT_NE(r.out.find("t/e/c:1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("recursive directory loop: 't/e/up"), std::string::npos) << r.err;
    r = qv_run({"grep", "-rq", "x", "t"}, {.cwd = d});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // A bad pattern ends with status 2 in a recursive search too, with the same message as for a
    // plain file.
    r = qv_run({"grep", "-rE", "(", "t"}, {.cwd = d});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("grep: bad regex '(': ", 0), 0u) << r.err;
}

TEST(Grep, InProcessPipelinesOfTheFinders) {
    std::string d = qv_tmpdir("grep_pipes");
    ASSERT_EQ(system(("cd " + d + " && mkdir -p t/u && touch t/ab t/ac t/u/ab").c_str()), 0);
    // The quotes pass the whole pipeline to system3 as one argument. ls gives ab, ac and u; grep
    // -v c removes ac, and sed turns ab into Ab and leaves u alone. Searching for a substring
    // allows other text around the result.
    auto r = qv_run({"-e", "system3 \"ls t | grep -v c | sed s/a/A/\""}, {.cwd = d});
    EXPECT_NE(r.out.find("Ab\nu\n"), std::string::npos) << r.out;
    // Both t/ab and t/u/ab carry the name, hence 2.
    r = qv_run({"-e", "system3 \"find t -name ab | grep -c ab\""}, {.cwd = d});
    EXPECT_NE(r.out.find("2\n"), std::string::npos) << r.out;
    // u is the one directory below t, and the files are ab, ac and u/ab.
    r = qv_run({"-e", "system3 \"tree t | grep directories\""}, {.cwd = d});
    EXPECT_NE(r.out.find("1 directories, 3 files\n"), std::string::npos) << r.out;
    // du -s writes a single line ending in the name t, so the count is 1 whatever the size.
    r = qv_run({"-e", "system3 \"du -s t | grep -c t\""}, {.cwd = d});
    EXPECT_NE(r.out.find("1\n"), std::string::npos) << r.out;
}
