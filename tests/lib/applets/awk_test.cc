// The awk string service through its API: texts, files, buffers, errors and the state
// that must not survive a call.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "applets/applib/applib.h"
#include "applets/editors/awk.h"
#include "common/tmp_dir.h"
#include "lib/liblog/log_capture.h"
#include "libpal/libpal.h"
#include "libpal/vfile/qvfile.h"

namespace {

class AwkApi : public ::testing::Test {
protected:
    void SetUp() override { qvfile_init(); }
    // Frees the pool after each test, so that a program can't find blocks of an earlier one.
    void TearDown() override { applets_end(); }
};

// awk_run_str with a fresh record: the output text and, through err, the record's state.
std::string run(const char *text, const char *prog, awk_api *out_api = nullptr) {
    awk_api api;
    // The service reads its options from the record, so unset ones must be null and not leftovers
    // from the stack.
    memset(&api, 0, sizeof api);
    char *r = awk_run_str(text, prog, &api);
    // A null result gets its own text, since a string can't be built from null and an empty output
    // must stay distinct from it. The copy is made before the buffer is freed.
    std::string s = r ? r : "<null>";
    pl_free(r);
    if (out_api) *out_api = api;
    return s;
}

TEST_F(AwkApi, ProgramsOverATextGiveTheirOutput) {
    // With RS empty, blank lines separate the records and a newline separates fields besides FS:
    // "a,b" and "c,d" on two lines make four fields with c as the third. RT holds the text that
    // ended the record, empty for the last one. Powers group from the right and bind tighter than
    // the minus sign, so 2 ^ 3 ^ 2 is 2 ^ 9 = 512 and -2 ^ 2 is -4. The year of time 0 may be
    // 1969, west of Greenwich.
    struct {
        const char *text, *prog, *want;
    } cases[] = {
        {"a b\nc d\n", "{print $2}", "b\nd\n"},
        {"1\n2\n3\n", "{s += $1} END {print s}", "6\n"},
        {"x y\n", "{print $1, $2}", "x y\n"},
        {"p1\n\n\np2 a\n\n\np3\n", "BEGIN {RS = \"\"} {n++} END {print n}", "3\n"},
        {"a|b|c\n", "BEGIN {FS = \"|\"} {print $2}", "b\n"},
        {"a,b;c\n", "BEGIN {FS = \"[,;]\"} {print $3}", "c\n"},
        {"", "BEGIN {printf \"%c %5.2f\\n\", 65, 3.14159}", "A  3.14\n"},
        {"no final newline", "{print NF}", "3\n"},
        {"", "BEGIN {print system(\"\")}", "0\n"},
        {"", "BEGIN {exit 3} END {print \"end\"}", "end\n"},
        {"", "BEGIN {print length(\"abc\"), substr(\"hello\", 2, 3), index(\"abc\", \"c\")}", "3 ell 3\n"},
        {"aaa\n", "{n = gsub(/a/, \"bb\"); print n, $0}", "3 bbbbbb\n"},
        {"k v\nk w\n", "{c[$1]++} END {for (k in c) print k, c[k]}", "k 2\n"},
        {"", "function f(n) {return n <= 1 ? 1 : n * f(n - 1)} BEGIN {print f(10)}", "3628800\n"},
        {"", "BEGIN {print mktime(\"1899 1 1 0 0 0\")}", "-1\n"},
        // the extensions
        {"a,b\nc,d\n\ne,f\n", "BEGIN {RS = \"\"; FS = \",\"} {print NF, $3}", "4 c\n2 \n"},
        {"a,b\nc;d\n\ne\n", "BEGIN {FS = \"[,;]\"; RS = \"\"} {print NF, $3}", "4 c\n1 \n"},
        {"a1b22c", "BEGIN {RS = \"[0-9]+\"} {print $0, RT}", "a 1\nb 22\nc \n"},
        {"", "BEGIN {IGNORECASE = 1; print (\"ABC\" ~ /b/), index(\"ABC\", \"b\")}", "1 2\n"},
        {"aXbxc\n", "BEGIN {IGNORECASE = 1; FS = \"x\"} {print NF}", "3\n"},
        {"", "BEGIN {print gensub(/(a)(b)/, \"\\\\2\\\\1\", \"g\", \"abab\"), gensub(/o/, \"0\", 2, \"foo\")}",
         "baba fo0\n"},
        {"", "BEGIN {print and(12, 10), or(12, 10), xor(12, 10), lshift(1, 4), rshift(16, 2), (compl(0) > 0)}",
         "8 14 6 16 4 1\n"},
        {"", "BEGIN {print 2 ** 10, 2 ^ 3 ^ 2, -2 ^ 2; x = 3; x **= 2; print x}", "1024 512 -4\n9\n"},
        {"", "BEGIN {srand(7); a = rand(); srand(7); b = rand(); print (a == b), (a >= 0 && a < 1), srand()}",
         "1 1 7\n"},
        {"", "BEGIN {print (strftime(\"%Y\", 0) >= 1969), (length(strftime()) > 0), (systime() > 0)}", "1 1 1\n"},
        {"l1\nl2\n", "{nextfile} END {print NR}", "1\n"},
        {"", "BEGIN {print (length(ENVIRON) > 0), ARGV[0], ARGC}", "1 awk 1\n"},
    };
    for (auto &c : cases) {
        awk_api api;
        EXPECT_EQ(run(c.text, c.prog, &api), c.want) << c.prog;
        // The error code must be 0 also for the program that ends with exit 3: a chosen exit
        // status is not an error of the service.
        EXPECT_EQ(api.err.code, 0) << c.prog << ": " << api.err.msg;
    }
}

TEST_F(AwkApi, MktimeReadsLocalTime) {
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    // The C library counts years from 1900, and the cleared month 0 is January, so this is the
    // first of January 2020.
    tm.tm_year = 120;
    tm.tm_mday = 1;
    // Leaves it to the library whether daylight saving time applies. The expected value comes from
    // the same local time zone, so the test does not depend on where it runs.
    tm.tm_isdst = -1;
    EXPECT_EQ(run("", "BEGIN {print mktime(\"2020 1 1 0 0 0\")}"), std::to_string((long long)mktime(&tm)) + "\n");
}

TEST_F(AwkApi, BadProgramsFillTheErrorRecord) {
    struct {
        const char *prog, *msg;
    } cases[] = {
        {"BEGIN { x = 1 +* 2 }", "Unexpected token"},
        {"BEGIN { x = \"abc", "Unexpected end of string"},
        {"BEGIN { break }", "'break' not in a loop"},
        {"function f(){} function f(){}", "Duplicate function"},
        {"BEGIN { f() }", "Call to undefined function"},
        {"BEGIN { substr(\"a\") }", "Too few arguments"},
    };
    for (auto &c : cases) {
        StderrCapture err;
        awk_api api;
        // A program that does not compile gives an empty text and not null, so callers have to
        // look at the error code.
        EXPECT_EQ(run("x\n", c.prog, &api), "") << c.prog;
        EXPECT_EQ(api.err.code, -1) << c.prog;
        EXPECT_NE(strstr(api.err.msg, c.msg), nullptr) << c.prog << ": " << api.err.msg;
        EXPECT_STREQ(api.err.func, "syntax_error");
        // Service errors are logged, not written as applet messages.
        std::string e = "\n" + err.take();
        EXPECT_EQ(e.find("\nawk: "), std::string::npos) << c.prog << ": " << e;
    }
    awk_api api;
    memset(&api, 0, sizeof api);
    api.program = "BEGIN {";
    // The two entry points report the same unclosed brace differently: a status of -1 from one, a
    // null program from the other.
    EXPECT_EQ(awk_exec(&api), -1);
    EXPECT_EQ(awk_compile(&api), nullptr);
}

TEST_F(AwkApi, RunErrorsKeepWhatWasPrintedAndGive255) {
    awk_api api;
    EXPECT_EQ(run("", "BEGIN {print \"before\"; x = 1 / 0; print \"after\"}", &api), "before\n");
    // The record holds -1 for errors of either kind. The status of awk_exec tells them apart: -1
    // when the program does not compile, 255 when it fails while running.
    EXPECT_EQ(api.err.code, -1);
    EXPECT_NE(strstr(api.err.msg, "Division by zero"), nullptr);
    memset(&api, 0, sizeof api);
    api.program = "BEGIN { $(-1) = 1 }";
    EXPECT_EQ(awk_exec(&api), 255);
    EXPECT_NE(strstr(api.err.msg, "Access to negative field"), nullptr);
}

TEST_F(AwkApi, FsAndVarsApplyBeforeTheProgram) {
    awk_api api;
    memset(&api, 0, sizeof api);
    api.fs = ":";
    // Assignments are separated by tabs. They are made before BEGIN, which can already print them.
    api.vars = "a=1\tb=two";
    char *r = awk_run_str("x:y\n", "BEGIN {print a, b} {print $2}", &api);
    EXPECT_STREQ(r, "1 two\ny\n");
    pl_free(r);
    memset(&api, 0, sizeof api);
    // A variable name can't start with a digit. The bad assignment stops the call before the
    // program prints anything.
    api.vars = "1bad=x";
    StderrCapture err;
    r = awk_run_str("", "BEGIN {print 1}", &api);
    EXPECT_STREQ(r, "");
    EXPECT_LT(api.err.code, 0);
    pl_free(r);
}

TEST_F(AwkApi, TheSameCallTwiceGivesTheSameResult) {
    const char *prog = "{n++; s = s $1} END {print n, s, x}";
    std::string a = run("a\nb\n", prog);
    std::string b = run("a\nb\n", prog);
    // x is never assigned and prints as nothing, which leaves the blank at the end. If n and s
    // survived the first call, the second would give 4 and "abab".
    EXPECT_EQ(a, "2 ab \n");
    EXPECT_EQ(a, b);
}

TEST_F(AwkApi, StandardErrorAndExitDoNotReachTheCaller) {
    StderrCapture err;
    // exit ends the awk program and not the process, and "no" is not printed. The line for
    // standard error goes to descriptor 2 and stays out of the returned text.
    EXPECT_EQ(run("", "BEGIN {print \"e\" > \"/dev/stderr\"; print \"o\"; exit 1; print \"no\"}"), "o\n");
    EXPECT_EQ(err.take(), "e\n");
    // "/dev/stdout" is the caller's output too.
    EXPECT_EQ(run("", "BEGIN {print \"s\" > \"/dev/stdout\"}"), "s\n");
}

TEST_F(AwkApi, PiecesArriveSeparately) {
    struct collect {
        std::string all;
        int pieces = 0;
    } c;
    awk_api api;
    memset(&api, 0, sizeof api);
    api.program = "BEGIN {OFS = \"-\"; print \"a\", \"b\"; printf \"%s!\", \"c\"}";
    api.text = "";
    api.ctx = &c;
    api.callback = [](const char *t, int64_t len, void *ctx) {
        collect *k = (collect *)ctx;
        // The length is passed as -1, so the end of a piece is its nul.
        EXPECT_EQ(len, -1);
        k->all += t;
        k->pieces++;
        return 0;
    };
    EXPECT_EQ(awk_exec(&api), 0);
    EXPECT_EQ(c.all, "a-b\nc!");
    // The pieces are not joined into lines, so a callback must not take one call for one line.
    EXPECT_EQ(c.pieces, 5);  // a, OFS, b, ORS, the printf text
}

TEST_F(AwkApi, FilesAreReadInOrderWithAssignments) {
    std::string dir = qv_test_mkdtemp("awk_api");
    ASSERT_FALSE(dir.empty());
    std::string f1 = dir + "/one", f2 = dir + "/two";
    FILE *f = fopen(f1.c_str(), "w");
    fputs("l1\nl2\n", f);
    fclose(f);
    f = fopen(f2.c_str(), "w");
    fputs("m1\n", f);
    fclose(f);
    // The entries are separated by tabs, and one of the form name=value is an assignment made when
    // its turn comes. So v is still empty for the first file and 2 for the second, where FNR
    // starts again at 1.
    std::string files = f1 + "\tv=2\t" + f2;
    awk_api api;
    memset(&api, 0, sizeof api);
    api.files = files.c_str();
    // The text is not read when files are given.
    char *r = awk_run_str("ignored\n", "{print v, FNR, $0}", &api);
    EXPECT_STREQ(r, " 1 l1\n 2 l2\n2 1 m1\n");
    pl_free(r);
    qv_test_rmtree(dir);
}

TEST_F(AwkApi, RunBufStopsAtTheFirstPieceThatDoesNotFit) {
    char out[8];
    awk_api api;
    memset(&api, 0, sizeof api);
    EXPECT_EQ(awk_run_buf("", out, sizeof out, "BEGIN {print \"abc\"}", &api), 0);
    EXPECT_STREQ(out, "abc\n");
    memset(&api, 0, sizeof api);
    // "abc" and its newline take four of the eight bytes. "defgh" and a nul need six more, so the
    // piece is left out whole. The run stops there: "i" would still have fitted but is not added.
    EXPECT_EQ(awk_run_buf("", out, sizeof out, "BEGIN {print \"abc\"; print \"defgh\"; print \"i\"}", &api), -1);
    EXPECT_STREQ(out, "abc\n");
}

TEST_F(AwkApi, PrintfIntegersGoThroughA64BitValue) {
    // 2147483648 * 4 does not fit 32 bits, and -3.9 is cut towards zero.
    EXPECT_EQ(run("", "BEGIN {printf \"%d %d %x\\n\", 2147483648 * 4, -3.9, 255}"), "8589934592 -3 ff\n");
    // Huge and NaN values are clamped, not converted undefinedly.
    EXPECT_EQ(run("", "BEGIN {printf \"%d %d\\n\", 1e300, -1e300}"), "9223372036854775807 -9223372036854775808\n");
    // The logarithm of -1 is NaN, which compares with neither limit and is given the smallest
    // value.
    EXPECT_EQ(run("", "BEGIN {printf \"%d\\n\", log(-1)}"), "-9223372036854775808\n");
}

TEST_F(AwkApi, PrintfFixedPointRoundsLikeTheCLibrary) {
    // Exact halves go to the even digit: 0.125 gives 0.12, and both 1.5 and 2.5 give 2. The others
    // follow the stored binary value, which is just above 0.135 but just below 1.005. Zero keeps
    // its minus sign.
    EXPECT_EQ(run("", "BEGIN {printf \"%.2f %.2f %.2f %.1f %.0f %.0f %.0f %.3f\\n\", 0.125, 0.135, 1.005, 0.25, 0.5, 1.5,"
                      " 2.5, -0.0}"),
              "0.12 0.14 1.00 0.2 0 2 2 -0.000\n");
    // Width pads on the left, or on the right with a minus flag, and zeros go between sign and
    // digits. A value wider than its field, like 1e20 in five columns, is printed in full.
    EXPECT_EQ(run("", "BEGIN {printf \"[%8.3f][%-8.1f][%08.2f][%f][%.9f][%5.2f]\\n\", 3.14159, -2.25, -3.14159, 1e6 / 3,"
                      " 1 / 3, 1e20}"),
              "[   3.142][-2.2    ][-0003.14][333333.333333][0.333333333][100000000000000000000.00]\n");
}

TEST_F(AwkApi, DeepRecursionEndsWithAnError) {
    awk_api api;
    EXPECT_EQ(run("", "function f(n) { return f(n + 1) } BEGIN { print \"a\"; f(1) }", &api), "a\n");
    EXPECT_NE(strstr(api.err.msg, "Function call nesting too deep"), nullptr) << api.err.msg;
    // Nested parentheses make the parser recurse instead of the running program. The same limit
    // has to stop it before the stack runs out, and as nothing has run yet the output is empty.
    std::string deep = "BEGIN { x = " + std::string(50000, '(') + "1" + std::string(50000, ')') + " }";
    EXPECT_EQ(run("", deep.c_str(), &api), "");
    EXPECT_NE(strstr(api.err.msg, "Function call nesting too deep"), nullptr) << api.err.msg;
    // The limit must leave room for ordinary recursion: 300 levels still finish.
    EXPECT_EQ(run("", "function f(n) { return n == 0 ? 0 : 1 + f(n - 1) } BEGIN { print f(300) }"), "300\n");
}

TEST_F(AwkApi, FastMatchingAgreesWithTheLibrary) {
    // Letter-free expressions: with IGNORECASE every match goes to the system library's
    // matcher, without it the quick paths decide first; both must agree.
    const char *pats =
        "1\n12\n^1\n2$\n^12$\n1*2\n(1|2)+3\n[^1]+$\n^[0-9]+\\.[0-9]*$\n.\n^$\n(12|3)?4$\n[]1]2\n"
        "[[:digit:]][[:punct:]]\n3(1|2)*$\n^(1|23)*$\n1|2$\n^1|2\n(^1|2)3\n1{2}\n";
    // NR equals FNR only in the first file, which loads the expressions; each line of the second
    // is tried against all of them. The joined text in a and b holds whether the line matches, how
    // many replacements were made, and where the first match starts and how long it is. The
    // replaced lines s and t are compared as well.
    const char *prog =
        "NR == FNR {p[NR] = $0; np = NR; next}"
        "{for (i = 1; i <= np; i++) {s = t = $0; IGNORECASE = 0; a = ($0 ~ p[i]) gsub(p[i], \"<&>\", s)"
        " match($0, p[i]) RLENGTH; IGNORECASE = 1; b = ($0 ~ p[i]) gsub(p[i], \"<&>\", t) match($0, p[i]) RLENGTH;"
        " if (a != b || s != t) print \"differ\", p[i], $0; n++}} END {print n}";
    std::string dir = qv_test_mkdtemp("awk_dfa");
    ASSERT_FALSE(dir.empty());
    std::string pf = dir + "/p", tf = dir + "/t";
    FILE *f = fopen(pf.c_str(), "w");
    fputs(pats, f);
    fclose(f);
    f = fopen(tf.c_str(), "w");
    fputs("\n1\n12\n212\n3.\n1.5\n]2\n4\n1234\n31212\n5;\n 12 \n", f);
    fclose(f);
    std::string files = pf + "\t" + tf;
    awk_api api;
    memset(&api, 0, sizeof api);
    api.files = files.c_str();
    char *r = awk_run_str(nullptr, prog, &api);
    // 20 expressions times 12 lines make 240 pairs. A pair that disagrees prints its own line
    // first, so the output would no longer be this number alone.
    EXPECT_STREQ(r, "240\n");
    pl_free(r);
    qv_test_rmtree(dir);
}

TEST_F(AwkApi, SystemOfAKilledCommandIsNotSuccess) {
    // A normal exit gives the command's own status. A command ended by a signal gives 256 plus its
    // number, here 256 + 9 = 265, which no exit status can equal.
    EXPECT_EQ(run("", "BEGIN {print system(\"exit 3\"), system(\"kill -9 $$\")}"), "3 265\n");
}

TEST_F(AwkApi, GetlineFormsAndPipes) {
    EXPECT_EQ(run("1\n2\n3\n", "NR == 1 {while ((getline x) > 0) s = s x; print s, NR}"), "23 3\n");
    // Without a variable the line from the command replaces $0 and sets NF; with one it only fills
    // the variable. NR goes up in both cases.
    EXPECT_EQ(run("", "BEGIN {\"echo a b\" | getline; print $2, NF, NR; \"echo c\" | getline v; print v, NR}"),
              "b 2 1\nc 2\n");
    // The backslashes pass through two string readers, C and awk, before the shell's printf gets
    // its own escape.
    EXPECT_EQ(run("", "BEGIN {while ((\"printf 'x\\\\ny\\\\n'\" | getline l) > 0) print \"got\", l}"),
              "got x\ngot y\n");
    // A file that can't be opened gives -1 and not 0. A loop that tests for anything but zero
    // would never end, hence the "> 0" in the loops above.
    EXPECT_EQ(run("", "BEGIN {print (getline l < \"/nonexistent/file\")}"), "-1\n");
}

}  // namespace
