// Applet support library: allocation and wrappers, I/O helpers, number parsing, the
// option scanner, config lines, accounts, Unicode widths and small tables.
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "applets/applib/libap.h"
#include "common/log_hook_capture.h"
#include "lib/liblog/log_capture.h"
#include "libpal/os/os_fs.h"
#include "libpal/vfile/qvfile.h"
#include "common/file_io.h"
#include "common/tmp_dir.h"

namespace {

// Usage errors in the scanner tests print the "opt" text, which those tests look for in the
// captured output. The row of null pointers ends the table.
const ap_usage kUsage[] = {
    {"opt", "opt [-fi] FILE", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

class ApSupport : public ::testing::Test {
protected:
    void SetUp() override {
        qvfile_init();
        ap_set_usage_table(kUsage);
        dir = qv_test_mkdtemp("apsup");
    }
    // The account tests point these two globals at the characters of local strings, which are gone
    // once the test body returns, so they are set back to the system files here. Ending the
    // applets frees the pool, so no block or cache passes from one test to the next.
    void TearDown() override {
        applets_end();
        ap_passwd_file = "/etc/passwd";
        ap_group_file = "/etc/group";
    }
    StderrCapture err;
    LogCapture log;
    std::string dir;
};

// The body of a run: a plain function reading its inputs from globals, so that a die
// jumps over no frame with a destructor.
int (*g_body)(void);
// The lambdas given to run_body become plain function pointers and so can capture nothing; their
// input comes through here.
const char *g_text;
// Wide enough for the results of every parser under test, from -2147483648 of xatoi to 4294967295
// of xatou.
long long g_ll;
// Fits a body without arguments to the main signature that ap_run_applet calls.
int trampoline(int, char **) { return g_body(); }

// Runs the body as an applet with argc 1 and returns the run's status: the body's own return
// value, or 1 in the tests where it dies.
int run_body(const char *name, int (*body)(void)) {
    g_body = body;
    char *argv[] = {(char *)name, nullptr};
    return ap_run_applet(trampoline, name, 1, argv);
}

// Global because it is read after the run too: g_first_operand is an index into it.
std::vector<char *> g_argv;
// The null pointer at the end is not counted in argc: "opt" with -f, -i and x makes five entries
// and an argc of 4. Only pointers are stored, so the argument strings must outlive the run.
int run_argv(int (*fn)(int, char **), const char *name, std::vector<const char *> args) {
    g_argv.clear();
    g_argv.push_back((char *)name);
    for (const char *a : args) g_argv.push_back((char *)a);
    g_argv.push_back(nullptr);
    return ap_run_applet(fn, name, (int)g_argv.size() - 1, g_argv.data());
}

}  // namespace

/* ---- streams and wrappers ---- */

TEST_F(ApSupport, StdinNamesAndOpenFailure) {
    // Both spellings give the shared stdin stream, while the descriptor form below gives number 0.
    EXPECT_EQ(fopen_or_warn_stdin("-"), qv_stdin);
    EXPECT_EQ(fopen_or_warn_stdin("standard input"), qv_stdin);
    EXPECT_EQ(open_or_warn_stdin("-"), 0);
    g_text = "/nonexistent/apsup";
    // The x form dies with status 1 where the warn forms return to the caller. The message on
    // descriptor 2 carries the applet name and the errno text.
    EXPECT_EQ(run_body("cat", [] { xfopen_stdin(g_text); return 0; }), 1);
    EXPECT_EQ(err.take(), std::string("cat: can't open '/nonexistent/apsup': ") + strerror(ENOENT) + "\n");
    EXPECT_TRUE(log.has("can't open '/nonexistent/apsup'"));
}

// The file may grow to 4096 bytes. The first call gets that much of its 10000 bytes out before a
// write fails and returns the partial count; the second fails with nothing written, so it can only
// return -1.
TEST_F(ApSupport, FullWriteReportsBytesBeforeAnError) {
    std::string path = dir + "/limited";
    int fd = pl_open(path.c_str(), OS_O_WRONLY | OS_O_CREAT | OS_O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit lim = old;
    // Only the soft limit goes down. The hard limit stays, so the old value can be put back
    // without privileges.
    lim.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &lim);
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write past the limit
    // fail with an errno instead.
    sighandler_t prev = signal(SIGXFSZ, SIG_IGN);
    std::vector<char> buf(10000, 'x');
    ssize_t n = full_write(fd, buf.data(), buf.size());
    ssize_t n2 = full_write(fd, buf.data(), 10);  // nothing fits any more
    // The limit holds for the whole process, so it is lifted before the checks, whose own output
    // could otherwise be cut.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, prev);
    pl_close(fd);
    EXPECT_EQ(n, 4096);
    EXPECT_EQ(n2, -1);
}

TEST_F(ApSupport, WholeFileReadsAndLines) {
    std::string path = dir + "/data";
    std::string text(5000, 'a');
    text += "\nsecond\n";
    ASSERT_TRUE(qv_test_write_file(path, text));
    // The length goes in as a bound and comes back as the size read. Zero on entry does not bound
    // the read: all 5008 bytes arrive.
    size_t len = 0;
    char *all = (char *)xmalloc_open_read_close(path.c_str(), &len);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(len, text.size());
    EXPECT_EQ(std::string(all), text);
    len = 10;  // the bound
    char *head = (char *)xmalloc_open_read_close(path.c_str(), &len);
    EXPECT_EQ(len, 10u);
    // Building a string from the pointer needs a final nul, so the buffer must be terminated even
    // when the bound cuts the file short.
    EXPECT_EQ(std::string(head), "aaaaaaaaaa");
    // A file that can't be opened gives null and does not end the run.
    EXPECT_EQ(xmalloc_open_read_close((dir + "/none").c_str(), nullptr), nullptr);

    qvfile_stream *f = qvfopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    // The long line must come back in one piece. This call drops the newline while xmalloc_fgets
    // keeps it, and at end of file the result is null rather than an empty string.
    char *l1 = xmalloc_fgetline(f);
    char *l2 = xmalloc_fgets(f);
    EXPECT_EQ(strlen(l1), 5000u);
    EXPECT_STREQ(l2, "second\n");
    EXPECT_EQ(xmalloc_fgetline(f), nullptr);
    qvfclose(f);
}

TEST_F(ApSupport, ConcatPathFile) {
    // Exactly one slash joins the two parts, whichever of them brings its own. A null or empty
    // directory adds none, so "b" stays relative and does not turn into "/b".
    struct {
        const char *dir, *name, *want;
    } cases[] = {
        {"a/", "/b", "a/b"}, {"a", "b", "a/b"}, {nullptr, "b", "b"}, {"/", "b", "/b"}, {"", "b", "b"},
    };
    for (auto &c : cases) EXPECT_STREQ(concat_path_file(c.dir, c.name), c.want) << c.want;
    // The subpath form refuses ".." with null where the plain form would build "a/..".
    EXPECT_EQ(concat_subpath_file("a", ".."), nullptr);
    char p1[] = "/usr/lib//";
    EXPECT_STREQ(ap_get_last_path_component_strip(p1), "lib");
    // The root keeps its only slash; stripping it like the trailing ones above would leave an
    // empty name.
    char p2[] = "/";
    EXPECT_STREQ(ap_get_last_path_component_strip(p2), "/");
}

TEST_F(ApSupport, TerminalSizeFromEnvironmentIsBounded) {
    unsigned w = 0, h = 0;
    setenv("LINES", "1", 1);
    setenv("COLUMNS", "30000", 1);
    // Descriptor -1 is no terminal to ask, so the environment decides. One line and 30000 columns
    // are both out of the accepted range and fall back to 24 and 80, each on its own variable.
    get_terminal_width_height(-1, &w, &h);
    EXPECT_EQ(h, 24u);
    EXPECT_EQ(w, 80u);
    setenv("LINES", "50", 1);
    setenv("COLUMNS", "132", 1);
    get_terminal_width_height(-1, &w, &h);
    EXPECT_EQ(h, 50u);
    EXPECT_EQ(w, 132u);
    // The environment outlives the test, and a size left in it would reach later callers in this
    // process.
    unsetenv("LINES");
    unsetenv("COLUMNS");
}

TEST_F(ApSupport, HexAndDecimalTexts) {
    // bin2hex returns the end of its digits without terminating them, so the caller stores the nul
    // there. Three bytes need six digits and that nul.
    char hex[16];
    *bin2hex(hex, "\x01\xab\xff", 3) = '\0';
    EXPECT_STREQ(hex, "01abff");
    char bin[4];
    // Colons between bytes are skipped, and success returns the place after the last byte stored.
    EXPECT_EQ(hex2bin(bin, "01:ab:ff", 3), bin + 3);
    EXPECT_EQ((unsigned char)bin[1], 0xab);
    // The two failures both return null and differ in errno: a character that is no hex digit
    // gives EINVAL, more digits than the count has room for give ERANGE.
    EXPECT_EQ(hex2bin(bin, "0g", 1), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(hex2bin(bin, "0102", 1), nullptr);
    EXPECT_EQ(errno, ERANGE);
    // The smallest int has no positive counterpart in an int, so a conversion that simply negates
    // its argument would overflow here. It is spelled as a subtraction because the literal
    // 2147483648 does not fit an int.
    EXPECT_STREQ(itoa(-2147483647 - 1), "-2147483648");
    EXPECT_STREQ(utoa(4294967295u), "4294967295");
    EXPECT_EQ(index_in_substrings("list\0load\0lower\0", "lo"), -1);  // ambiguous
    // The names are separated by nuls and an empty one ends the list. "lo" begins both "load" and
    // "lower" and is refused, while "low" fits only the third name, index 2.
    EXPECT_EQ(index_in_substrings("list\0load\0lower\0", "low"), 2);
}

TEST_F(ApSupport, WriteErrorDiesWithShortReadOrWriteText) {
    // /dev/null is at end of file at once, so the read gets no byte. That is not an errno failure,
    // and the message has no errno text.
    EXPECT_EQ(run_body("t", [] { xread_char(pl_open("/dev/null", OS_O_RDONLY, 0)); return 0; }), 1);
    EXPECT_EQ(err.take(), "t: short read\n");
}

/* ---- numbers ---- */

namespace {
// Suffixes are matched with their case: "2k" is 2 * 1024 = 2048, but "2K" is an invalid number.
// The row with the empty suffix comes last and ends the table.
const suffix_mult kSplitSfx[] = {{"b", 512}, {"k", 1024}, {"m", 1048576}, {"g", 1073741824}, {"", 0}};

struct NumCase {
    int kind;  // 0 xatou, 1 xatoull_sfx, 2 xatoi
    const char *text;
    int status;             // 0: parsed, 1: died
    long long value;
    // Null for a case that dies means that only the word "range" is looked for in the message.
    const char *message;    // expected message after "num: "
};
int g_kind;
// The result is stored only if the parser returns. When it dies, control leaves from inside the
// call and g_ll keeps its old value.
int num_body(void) {
    if (g_kind == 0) g_ll = xatou(g_text);
    if (g_kind == 1) g_ll = (long long)xatoull_sfx(g_text, kSplitSfx);
    if (g_kind == 2) g_ll = xatoi(g_text);
    return 0;
}
}  // namespace

TEST_F(ApSupport, NumberParsersRangesAndSuffixes) {
    // xatou takes digits only, so a blank on either side or a plus sign is an error, while xatoi
    // accepts "+7". Each 32-bit limit is tried together with its next neighbour. 20000000000g has
    // valid digits and a valid suffix, but 20000000000 * 1073741824 is about 2.1e19 and passes the
    // 64-bit maximum of about 1.8e19, so it is reported as out of range and not as invalid.
    const NumCase cases[] = {
        {0, "42", 0, 42, nullptr},
        {0, " 42", 1, 0, "invalid number ' 42'"},
        {0, "+42", 1, 0, "invalid number '+42'"},
        {0, "42 ", 1, 0, "invalid number '42 '"},
        {0, "4294967295", 0, 4294967295LL, nullptr},
        {0, "4294967296", 1, 0, "invalid number '4294967296'"},
        {1, "2k", 0, 2048, nullptr},
        {1, "2K", 1, 0, "invalid number '2K'"},
        {1, "20000000000g", 1, 0, "number 20000000000g is not in 0..18446744073709551615 range"},
        {2, "-2147483648", 0, -2147483647LL - 1, nullptr},
        {2, "-2147483649", 1, 0, nullptr},
        {2, "+7", 0, 7, nullptr},
    };
    for (const NumCase &c : cases) {
        g_kind = c.kind;
        g_text = c.text;
        // No case expects -99, so a parser that returned without a stored result would show up.
        g_ll = -99;
        EXPECT_EQ(run_body("num", num_body), c.status) << c.text;
        std::string out = err.take();
        if (c.status == 0) {
            EXPECT_EQ(g_ll, c.value) << c.text;
            EXPECT_EQ(out, "");
        } else if (c.message) {
            EXPECT_EQ(out, std::string("num: ") + c.message + "\n");
        } else {
            EXPECT_NE(out.find("range"), std::string::npos) << out;
        }
    }
}

TEST_F(ApSupport, TolerantParsersSetErrno) {
    char *end = nullptr;
    // These parsers never end the run here. They return a value together with errno and the place
    // where they stopped: "12x" still gives 12, with EINVAL for the rest.
    EXPECT_EQ(ap_strtou("12x", &end, 10), 12u);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_STREQ(end, "x");
    EXPECT_EQ(ap_strtou("5000000000", nullptr, 10), (unsigned)-1);
    EXPECT_EQ(errno, ERANGE);
    // A minus sign is refused and not wrapped. The value returned equals a valid 4294967295, so
    // only errno tells the two apart.
    EXPECT_EQ(ap_strtou("-1", nullptr, 10), (unsigned)-1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(ap_strtoi("-5", nullptr, 10), -5);
    // The calls before left ERANGE behind and the test does not clear it, so success must set
    // errno to 0 itself.
    EXPECT_EQ(errno, 0);
}

/* ---- option scanner ---- */

namespace {
uint32_t g_mask;
char *g_a;
llist_t *g_list;
// Results of the scanner runs, kept global so that they can be checked after the applet has ended,
// even by a die.
int g_num, g_verbose, g_first_operand;

int opt_main(int, char **argv) {
    // Cleared for each run, because an option that is not given leaves its variable alone and a
    // list would grow on from the previous run.
    g_a = nullptr;
    g_list = nullptr;
    g_num = g_verbose = 0;
    // The letters take mask bits in order: f 1, i 2, a 4, l 8, n 16, v 32. The caret announces the
    // constraints after the nul: f and i clear each other, v is counted, a needs l, and at most
    // two operands may follow. The pointers go in the order of the letters that take an argument,
    // with the counter last.
    g_mask = ap_getopt(argv, "^fia:l:*n:+v\0f-i:i-f:vv:a?l:?2", &g_a, &g_list, &g_num, &g_verbose);
    g_first_operand = ap_optctx.optind;
    return 0;
}

int opt_quiet_main(int, char **argv) {
    // With "!" a scanning error is returned as a mask of all ones and does not end the run. The
    // constraints make a and b exclude each other and ask for at least one operand.
    g_mask = ap_getopt(argv, "^!ab\0a--b:-1");
    return 0;
}

int opt_long_main(int, char **argv) {
    // "force" shares the letter f and so its bit. "level" takes an argument and has no short
    // letter, so it gets the bit after f and q, which is 4.
    static const char longs[] = "force\0\0f" "level\0\1\xfd";
    g_a = nullptr;
    g_mask = ap_getopt_long(argv, "fq", longs, &g_a);
    return 0;
}
}  // namespace

TEST_F(ApSupport, OptionScannerMaskArgumentsAndConstraints) {
    // f and i switch each other off: the last one wins.
    EXPECT_EQ(run_argv(opt_main, "opt", {"-f", "-i", "x"}), 0);
    // -f sets bit 1, then -i clears it and sets bit 2.
    EXPECT_EQ(g_mask, 2u);
    EXPECT_EQ(option_mask32, 2u);
    // The same string again starts from the first argument.
    EXPECT_EQ(run_argv(opt_main, "opt", {"-i", "-f", "-a", "A", "-l", "1", "-l", "2", "-n", "7", "-vv", "x", "y"}), 0);
    // Here -f comes last, so bit 2 is missing. The list keeps command line order, and -vv sets one
    // bit while its counter reaches 2.
    EXPECT_EQ(g_mask, 1u | 4u | 8u | 16u | 32u);
    EXPECT_STREQ(g_a, "A");
    ASSERT_NE(g_list, nullptr);
    EXPECT_STREQ(g_list->data, "1");
    ASSERT_NE(g_list->link, nullptr);
    EXPECT_STREQ(g_list->link->data, "2");
    EXPECT_EQ(g_num, 7);
    EXPECT_EQ(g_verbose, 2);
    EXPECT_STREQ(g_argv[g_first_operand], "x");
    err.take();

    // Too many operands, an unknown letter, a needed option missing, a bad number: usage.
    std::vector<std::vector<const char *>> bad = {
        {"a", "b", "c"}, {"-z", "x"}, {"-a", "A", "x"}, {"-n", "x1", "x"}};
    for (auto &args : bad) {
        g_mask = 12345;
        option_mask32 = 777;
        EXPECT_EQ(run_argv(opt_main, "opt", args), 1) << args[0];
        // The global mask is stored only when a scan succeeds. After each of these failures it
        // still holds the value from before the run.
        EXPECT_EQ(option_mask32, 777u);
        std::string out = err.take();
        EXPECT_TRUE(out.find("opt [-fi] FILE") != std::string::npos || out.find("invalid number") != std::string::npos)
            << out;
    }
}

TEST_F(ApSupport, OptionScannerQuietErrorsAndLongOptions) {
    EXPECT_EQ(run_argv(opt_quiet_main, "q", {"-a", "x"}), 0);
    EXPECT_EQ(g_mask, 1u);
    EXPECT_EQ(run_argv(opt_quiet_main, "q", {"-a", "-b", "x"}), 0);  // mutually exclusive
    EXPECT_EQ(g_mask, 0xffffffffu);
    // The exclusion is written once, as "a--b", yet holds in both orders.
    EXPECT_EQ(run_argv(opt_quiet_main, "q", {"-b", "-a", "x"}), 0);
    EXPECT_EQ(g_mask, 0xffffffffu);
    EXPECT_EQ(run_argv(opt_quiet_main, "q", {"-a"}), 0);  // an operand is needed
    EXPECT_EQ(g_mask, 0xffffffffu);

    EXPECT_EQ(run_argv(opt_long_main, "l", {"--force", "--level", "3"}), 0);
    EXPECT_EQ(g_mask, 1u | 4u);
    EXPECT_STREQ(g_a, "3");
    err.take();
}

TEST_F(ApSupport, ConstraintNamingAnUnknownLetterDies) {
    // The constraint names z, which is not among the letters. No arguments are given, so the
    // mistake is found while the option string itself is read.
    EXPECT_EQ(run_argv([](int, char **argv) { ap_getopt(argv, "^a\0a-z"); return 0; }, "n", {}), 1);
    EXPECT_EQ(err.take(), "n: NO OPT z!\n");
}

/* ---- config lines ---- */

TEST_F(ApSupport, ConfigLinesContinuationsCommentsAndMinimum) {
    std::string path = dir + "/crontab";
    ASSERT_TRUE(qv_test_write_file(path, "# comment\n\n  a\\\nb  c d e\nx y # tail\nshort\n"));
    parser_t *p = config_open(path.c_str());
    ASSERT_NE(p, nullptr);
    char *tok[3];
    // The first character starts a comment, the others separate tokens.
    const char *delims = "# \t";
    // At most three tokens with at least two needed. The normal mode joins runs of separators,
    // trims the line and lets the last token take the rest.
    unsigned flags = config_read_flags(3, 2, PARSE_NORMAL);
    ASSERT_EQ(config_read(p, tok, flags, delims), 3);
    EXPECT_STREQ(tok[0], "ab");
    EXPECT_STREQ(tok[1], "c");
    EXPECT_STREQ(tok[2], "d e");  // greedy
    EXPECT_EQ(p->lineno, 4);      // the continued line counts twice
    ASSERT_EQ(config_read(p, tok, flags, delims), 2);
    EXPECT_STREQ(tok[0], "x");
    EXPECT_STREQ(tok[1], "y");
    EXPECT_EQ(tok[2], nullptr);
    // The line has one token of the two needed. The reader reports it and goes on, meets the end
    // of the file and returns 0.
    EXPECT_EQ(config_read(p, tok, flags, delims), 0);  // "short" is skipped with a report
    EXPECT_EQ(err.take(), std::string(ap_applet_name) + ": bad line 6: 1 tokens found, 2 needed\n");
    config_close(p);
}

/* ---- accounts ---- */

TEST_F(ApSupport, AccountFilesLookupsAndBadRecords) {
    // "broken" has six fields where seven are needed, and "badid" has a user id that is no number.
    // The blanks around the fields of alice are to be trimmed.
    std::string pw = dir + "/passwd", gr = dir + "/group";
    ASSERT_TRUE(qv_test_write_file(pw, "# users\nroot:x:0:0:root:/root:/bin/sh\nbroken:x:1:1:/home:/bin/sh\n"
                                       " alice : x : 1000 : 100 : Alice : /home/alice : /bin/ash \n"
                                       "badid:x:1x:1::/:/bin/sh\n"));
    ASSERT_TRUE(qv_test_write_file(gr, "wheel:x:10:root, alice\nusers:x:100:\nstaff:x:50:bob,alice\n"));
    ap_passwd_file = pw.c_str();
    ap_group_file = gr.c_str();

    struct passwd *a = ap_getpwnam("alice");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->pw_uid, 1000u);
    EXPECT_STREQ(a->pw_shell, "/bin/ash");
    // The scan passes "broken" on its way to alice and stops there, hence a single report.
    EXPECT_EQ(err.take(), std::string(ap_applet_name) + ": " + pw + ": bad record\n");
    EXPECT_EQ(ap_getpwnam("broken"), nullptr);
    EXPECT_EQ(ap_getpwnam("badid"), nullptr);
    ASSERT_NE(ap_getpwuid(0), nullptr);
    EXPECT_STREQ(ap_getpwuid(0)->pw_name, "root");

    struct group *g = ap_getgrnam("wheel");
    ASSERT_NE(g, nullptr);
    // The blank after the comma in "root, alice" is not part of the name. A null pointer ends the
    // members, and a group without any starts with it.
    EXPECT_STREQ(g->gr_mem[1], "alice");
    EXPECT_EQ(g->gr_mem[2], nullptr);
    EXPECT_EQ(ap_getgrgid(100)->gr_mem[0], nullptr);

    gid_t groups[8];
    int n = 8;
    // The group passed in comes first, then those that list alice in file order, 10 and 50. With
    // room for one only, the call below returns -1 and sets n to the 3 it needs.
    EXPECT_EQ(ap_getgrouplist("alice", 100, groups, &n), 3);
    EXPECT_EQ(groups[0], 100u);
    EXPECT_EQ(groups[1], 10u);
    EXPECT_EQ(groups[2], 50u);
    n = 1;
    EXPECT_EQ(ap_getgrouplist("alice", 100, groups, &n), -1);
    EXPECT_EQ(n, 3);

    char buf[16];
    struct passwd rec, *res = nullptr;
    // The strings of alice's record need more than 16 bytes, and that is reported as ERANGE rather
    // than cut.
    EXPECT_EQ(ap_getpwnam_r("alice", &rec, buf, sizeof buf, &res), ERANGE);

    EXPECT_STREQ(get_cached_username(1000), "alice");
    // An id without a record is shown as its digits.
    EXPECT_STREQ(get_cached_username(4242), "4242");
    EXPECT_STREQ(get_cached_groupname(10), "wheel");
    err.take();

    g_text = "nobody_here";
    EXPECT_EQ(run_body("id", [] { xgetpwnam(g_text); return 0; }), 1);
    // The scan reports the broken record again on its way through the file.
    EXPECT_EQ(err.take(), "id: " + pw + ": bad record\nid: unknown user nobody_here\n");
}

TEST_F(ApSupport, CachesAreForgottenWhenThePoolGoes) {
    std::string pw = dir + "/passwd";
    ASSERT_TRUE(qv_test_write_file(pw, "root:x:0:0:root:/root:/bin/sh\n"));
    ap_passwd_file = pw.c_str();
    for (int round = 0; round < 3; round++) {
        // Blocks of the pool in every cache, then the pool goes as after a pipeline.
        applets_begin();
        auto_string(xstrdup("one"));
        EXPECT_STREQ(get_cached_username(0), "root");
        // The file has one record. If the reading position outlived the pool, the second round
        // would start at the end of the file and get null.
        EXPECT_NE(ap_getpwent(), nullptr);
        struct stat st;
        ASSERT_EQ(stat(pw.c_str(), &st), 0);
        add_to_ino_dev_hashtable(&st, "x");
        EXPECT_STREQ(is_in_ino_dev_hashtable(&st), "x");
        EXPECT_NE(make_human_readable_str(5000, 1, 0), nullptr);
        applets_end();
        // The same file must be unknown again. A stale table would still hand out a name that
        // lived in the freed pool.
        EXPECT_EQ(is_in_ino_dev_hashtable(&st), nullptr);
    }
}

/* ---- Unicode, sizes, escapes ---- */

TEST_F(ApSupport, WidthsAndPrintableTexts) {
    // Controls, surrogates and noncharacters give -1, combining marks and the nul give 0. U+303F
    // lies among wide characters but is itself one column.
    struct {
        uint32_t c;
        int w;
    } cases[] = {{0x3000, 2}, {0x301, 0}, {7, -1}, {0, 0}, {'a', 1}, {0x9f, -1}, {0xAC00, 2}, {0xD800, -1},
                 {0xFFFE, -1}, {0x1FFFF, -1}, {0x20000, 2}, {0x30000, -1}, {0x303F, 1}};
    for (auto &c : cases) EXPECT_EQ(ap_wcwidth(c.c), c.w) << std::hex << c.c;

    uni_stat_t st;
    const char *s = printable_string2(&st, "plain");
    EXPECT_STREQ(s, "plain");
    EXPECT_EQ(st.unicode_width, 5u);
    s = printable_string2(&st, "a\x01\xe4\xb8\xad\xff");
    EXPECT_STREQ(s, "a\xef\xbf\xbd\xe4\xb8\xad\xef\xbf\xbd");
    // Four characters: the letter, the control, the wide one and the invalid byte. The control and
    // the byte each become U+FFFD of one column, so the width is 1 + 1 + 2 + 1 = 5.
    EXPECT_EQ(st.unicode_count, 4u);
    EXPECT_EQ(st.unicode_width, 5u);
    // The first character fills two of the three columns and a space pads the last.
    char *fixed = unicode_conv_to_printable_fixedwidth("\xe4\xb8\xad\xe4\xb8\xad", 3);
    EXPECT_STREQ(fixed, "\xe4\xb8\xad ");  // the second wide one would pass the limit
    EXPECT_EQ(unicode_strlen("\xe4\xb8\xad" "a"), 2u);
    // The literal is split because the letter a is a hex digit and would be taken into the escape
    // before it.
    EXPECT_EQ(unicode_strlen("\xff" "a"), 2u);  // not UTF-8: bytes
    uint32_t wc[4];
    EXPECT_EQ(ap_mbstowcs(wc, "a\xc3\xa9", 4), 2u);
    EXPECT_EQ(wc[1], 0xe9u);
    // The text ends inside a two-byte sequence, and the whole conversion fails.
    EXPECT_EQ(ap_mbstowcs(wc, "a\xc3", 4), (size_t)-1);
}

TEST_F(ApSupport, HumanReadableSizes) {
    // A unit of 0 picks the suffix by size. 1048575 is still below one M, so it stays in K and
    // rounds to 1024.0. A block size of 0 counts bytes but drops the fraction, which turns 1.5K
    // into 2K. With a fixed unit the result is a plain count: 5000 / 1000 = 5.
    struct {
        unsigned long long v;
        unsigned long bs, unit;
        const char *want;
    } cases[] = {
        {0, 1, 0, "0"},          {1536, 1, 0, "1.5K"},       {1023, 1, 0, "1023"},
        {1048575, 1, 0, "1024.0K"}, {3, 1024, 0, "3.0K"},     {1536, 0, 0, "2K"},
        {5000, 1, 1000, "5"},    {1073741824, 1, 0, "1.0G"},
    };
    for (auto &c : cases) EXPECT_STREQ(make_human_readable_str(c.v, c.bs, c.unit), c.want) << c.want;
}

TEST_F(ApSupport, EscapeSequences) {
    // Hex takes up to two digits. Octal stops before the value leaves a byte: "\400" would be 256,
    // so it is read as "\40", a space, and a plain 0. Unknown sequences stay as written, and "\0"
    // ends the text.
    struct {
        const char *in, *out;
    } cases[] = {
        {"a\\tb", "a\tb"}, {"\\x41\\x4", "A\x04"}, {"\\101\\0", "A"}, {"\\q", "\\q"},
        {"\\xg", "\\xg"},  {"\\400", "\x20" "0"},   {"\\e\\\\", "\033\\"},
    };
    for (auto &c : cases) {
        char buf[32];
        strcpy_and_process_escape_sequences(buf, c.in);
        EXPECT_STREQ(buf, c.out) << c.in;
    }
}

TEST_F(ApSupport, ListsAndVectors) {
    llist_t *l = nullptr;
    llist_add_to_end(&l, (void *)"b");
    llist_add_to(&l, (void *)"a");
    llist_add_to_end(&l, (void *)"c");
    EXPECT_NE(llist_find_str(l, "c"), nullptr);
    EXPECT_STREQ((char *)llist_pop(&l), "a");
    // The data are literals, so no function to free them is passed, only the nodes go.
    llist_free(l, nullptr);

    int *v = nullptr;
    for (int i = 0; i < 10; i++) {
        v = xrealloc_vector(v, 2, i);
        v[i] = i;
    }
    EXPECT_EQ(v[9], 9);
    // The loop writes no further than v[9]. The vector grows ahead of the index and clears the new
    // part, so the next element can already be read as 0.
    EXPECT_EQ(v[10], 0);  // zeroed ahead
}
