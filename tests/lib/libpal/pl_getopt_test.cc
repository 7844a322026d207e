/*
 * Runs the reentrant option parser over small argument vectors and compares what it returns, how
 * it reorders the vector, where it stops and what it prints. Args supplies a vector the parser may
 * permute, and run calls one of three entry points until -1, folding the results into a Scan. The
 * large table feeds run one row at a time; the later tests deal with state that outlives a single
 * call or scan. Parsing state lives in a getopt_ctx record, which has to be initialised before its
 * first use. The fixture takes POSIXLY_CORRECT out of the environment because it changes both
 * ordering and message text.
 */
#include "libpal/utils/pl_getopt.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

using V = std::vector<std::string>;

// A mutable argument vector over stable strings.
struct Args {
    // Owns the characters that ptrs points into. Copying an Args would leave the copy's pointers
    // aimed at the original's strings, so it is built in place and not passed by value.
    std::vector<std::string> store;
    std::vector<char *> ptrs;
    explicit Args(const V &v) : store(v) {
        for (std::string &s : store) ptrs.push_back(s.data());
        // The vector ends in a null pointer, as main's argv does; argc does not count it.
        ptrs.push_back(nullptr);
    }
    int argc() const { return (int)store.size(); }
    char **argv() { return ptrs.data(); }
    // Follows the pointers and not store, since the parser reorders the pointers while store keeps
    // its order.
    V now() const {
        V r;
        for (int i = 0; i < argc(); i++) r.push_back(ptrs[i]);
        return r;
    }
};

enum Mode { SHORT, LONG, LONG_ONLY };

// Target of the "flagged" row. A row with a non-null flag pointer makes the parser store the row's
// value there and return 0 instead of the value.
int g_flag;

// "color" and "colour" agree in argument kind, flag and value, so the prefix --col may match both
// without being ambiguous. "debug" and "deep" differ in value, so --de is. The zero row ends the
// table.
const option k_long[] = {
    {"verbose", no_argument, nullptr, 'v'},
    {"file", required_argument, nullptr, 'f'},
    {"level", optional_argument, nullptr, 'l'},
    {"flagged", no_argument, &g_flag, 7},
    {"color", optional_argument, nullptr, 'c'},
    {"colour", optional_argument, nullptr, 'c'},
    {"debug", no_argument, nullptr, 'd'},
    {"deep", no_argument, nullptr, 'D'},
    {nullptr, 0, nullptr, 0},
};

struct Scan {
    V events;  // "c", "c=arg", "?", "1=arg", ...
    V argv;    // vector order after the scan
    int optind;
    std::string err;
};

// Calls the parser until -1 and records every result.
Scan run(const V &v, const char *optstring, Mode mode, getopt_ctx *ctx = nullptr) {
    // ctx->optarg may point into these strings, so run copies each argument into events before a
    // goes out of scope.
    Args a(v);
    getopt_ctx local;
    // A caller that passes its own record must have initialised it; run sets up just the local
    // one.
    if (!ctx) {
        getopt_ctx_init(&local);
        ctx = &local;
    }
    Scan r{};
    testing::internal::CaptureStderr();
    // The bound keeps a parser that never returns -1 from hanging the test.
    for (int guard = 0; guard < 64; guard++) {
        // Reset before each call, so a stale index from an earlier long option cannot reach the
        // event text.
        int idx = -1;
        int c = mode == SHORT  ? getopt_r(ctx, a.argc(), a.argv(), optstring)
                : mode == LONG ? getopt_long_r(ctx, a.argc(), a.argv(), optstring, k_long, &idx)
                               : getopt_long_only_r(ctx, a.argc(), a.argv(), optstring, k_long, &idx);
        if (c == -1) break;
        // Codes 1 and 0 are not printable, so they are written as digits. "0@3" means a return of
        // 0 with table row 3, which is "flagged".
        std::string e = c == 1 ? "1" : c == 0 ? "0" : std::string(1, (char)c);
        if (c == 0) e += "@" + std::to_string(idx);
        if (ctx->optarg) e += "=" + std::string(ctx->optarg);
        r.events.push_back(e);
    }
    r.err = testing::internal::GetCapturedStderr();
    r.argv = a.now();
    // Read after the scan, when permuting has finished, so it is the index of the first argument
    // left over.
    r.optind = ctx->optind;
    return r;
}

// Saves the variable as a copied string, because the pointer from getenv need not survive later
// changes to the environment, and puts it back after each test.
class GetoptTest : public testing::Test {
  protected:
    void SetUp() override {
        const char *p = getenv("POSIXLY_CORRECT");
        had_ = p != nullptr;
        if (p) saved_ = p;
        unsetenv("POSIXLY_CORRECT");
        g_flag = 0;
    }
    void TearDown() override {
        if (had_)
            setenv("POSIXLY_CORRECT", saved_.c_str(), 1);
        else
            unsetenv("POSIXLY_CORRECT");
    }
    bool had_ = false;
    std::string saved_;
};

// One table row: the input, then what the scan must leave behind. optind counts in the reordered
// vector, not in the original one.
struct Case {
    V argv;
    const char *optstring;
    Mode mode;
    V events;
    V after;  // empty: unchanged
    int optind;
    std::string err;
};

// Printed by the parser ahead of its "doesn't allow an argument" messages; the other messages
// start at the program name.
const char *const PAD = "\t\t\t\t\t\t\t\t\t\t\t  ";

TEST_F(GetoptTest, Table) {
    const std::string pad = PAD;
    // In the first row x, y and z drift behind -a and -b v, so the options fill places 1 to 3 and
    // optind 4 points at x. In the row of groups, the b in -ab ends its element and so takes the
    // next one, -c, as its argument despite the dash.
    const std::vector<Case> cases = {
        // Permutation: non-options move behind the options, optind at the first.
        {{"p", "x", "-a", "y", "-b", "v", "z"}, "ab:", SHORT, {"a", "b=v"},
         {"p", "-a", "-b", "v", "x", "y", "z"}, 4, ""},
        // "+" stops at the first non-option.
        {{"p", "x", "-a"}, "+ab:", SHORT, {}, {}, 1, ""},
        // "-" returns non-options in order as code 1.
        {{"p", "x", "-a", "y"}, "-ab:", SHORT, {"1=x", "a", "1=y"}, {}, 4, ""},
        // "--" ends the options and moves with them.
        {{"p", "x", "-a", "--", "-b", "y"}, "ab:", SHORT, {"a"},
         {"p", "-a", "--", "x", "-b", "y"}, 3, ""},
        {{"p", "-", "-a"}, "a", SHORT, {"a"}, {"p", "-a", "-"}, 2, ""},  // lone dash
        {{"p", "-ac", "-bval", "-b", "w", "-ab", "-c"}, "acb:", SHORT,
         {"a", "c", "b=val", "b=w", "a", "b=-c"}, {}, 7, ""},  // groups, attached and next-element arguments
        {{"p", "-cfoo", "-c", "bar"}, "c::", SHORT, {"c=foo", "c"}, {}, 3, ""},
        {{"p", "-\xe9"}, "\xe9", SHORT, {"\xe9"}, {}, 2, ""},  // high byte: positive code
        // Errors.
        {{"p", "-q"}, "ab:", SHORT, {"?"}, {}, 2, "p: invalid option -- q\n"},
        {{"p", "-:"}, "ab:", SHORT, {"?"}, {}, 2, "p: invalid option -- :\n"},
        {{"p", "-b"}, "ab:", SHORT, {"?"}, {}, 2, "p: option requires an argument -- b\n"},
        {{"p", "-b"}, ":ab:", SHORT, {":"}, {}, 2, ""},
        {{"p", "-q", "-b"}, "+:ab:", SHORT, {"?", ":"}, {}, 3, ""},
        {{"p", "-+"}, "+a", SHORT, {"?"}, {}, 2, "p: invalid option -- +\n"},
        // Long options.
        {{"p", "--verb"}, "", LONG, {"v"}, {}, 2, ""},
        {{"p", "--file=x", "--file", "y", "--level", "--level=3"}, "", LONG,
         {"f=x", "f=y", "l", "l=3"}, {}, 6, ""},
        {{"p", "--flagged"}, "", LONG, {"0@3"}, {}, 2, ""},
        {{"p", "--col=red"}, "", LONG, {"c=red"}, {}, 2, ""},  // both rows denote one option
        {{"p", "--de"}, "", LONG, {"?"}, {}, 2, "p: option `--de' is ambiguous\n"},
        {{"p", "--file"}, "", LONG, {"?"}, {}, 2, "p: option `--file' requires an argument\n"},
        {{"p", "--file"}, ":", LONG, {":"}, {}, 2, ""},
        {{"p", "--verbose=1"}, "", LONG, {"?"}, {}, 2,
         (pad + "p: option `--verbose' doesn't allow an argument\n")},
        {{"p", "--nope=3"}, "", LONG, {"?"}, {}, 2, "p: unrecognized option `--nope=3'\n"},
        {{"p", "x", "--verbose", "y"}, "", LONG, {"v"}, {"p", "--verbose", "x", "y"}, 2, ""},
        // Long-only mode.
        {{"p", "-verbose", "-file", "x"}, "", LONG_ONLY, {"v", "f=x"}, {}, 4, ""},
        {{"p", "-v"}, "v", LONG_ONLY, {"v"}, {}, 2, ""},     // a short option stays short
        {{"p", "-ab"}, "ab", LONG_ONLY, {"a", "b"}, {}, 2, ""},  // no long match: short options
        {{"p", "-col"}, "", LONG_ONLY, {"?"}, {}, 2, "p: option `-col' is ambiguous\n"},
        {{"p", "-x"}, "", LONG_ONLY, {"?"}, {}, 2, "p: unrecognized option `-x'\n"},
        {{"p", "-verbose=2"}, "", LONG_ONLY, {"?"}, {}, 2,
         (pad + "p: option `-verbose' doesn't allow an argument\n")},
        // -W word with "W;".
        {{"p", "-W", "verbose", "-Wfile=a"}, "W;", LONG, {"v", "f=a"}, {}, 4, ""},
        {{"p", "-W", "nope"}, "W;", LONG, {"W=nope"}, {}, 3, ""},
        {{"p", "-W", "de", "x"}, "W;", LONG, {"?"}, {}, 3, "p: option `-W de' is ambiguous\n"},
        {{"p", "-W", "verbose=1"}, "W;", LONG, {"?"}, {}, 3,
         (pad + "p: option `-W verbose' doesn't allow an argument\n")},
        {{"p", "-W"}, "W;", LONG, {"?"}, {}, 2, "p: option requires an argument -- W\n"},
        {{"p", "-W", "x"}, "W;", SHORT, {"W=x"}, {}, 3, ""},
    };
    for (const Case &c : cases) {
        std::string trace;
        for (const std::string &s : c.argv) trace += s + " ";
        // Names the failing row by its arguments and option string, as the rows have no other
        // label.
        SCOPED_TRACE(trace + "[" + c.optstring + "]");
        Scan r = run(c.argv, c.optstring, c.mode);
        EXPECT_EQ(c.events, r.events);
        // An empty after column stands for the input order, which spares rows without permutation
        // from repeating it.
        EXPECT_EQ(c.after.empty() ? c.argv : c.after, r.argv);
        EXPECT_EQ(c.optind, r.optind);
        EXPECT_EQ(c.err, r.err);
    }
}

TEST_F(GetoptTest, PosixlyCorrect) {
    setenv("POSIXLY_CORRECT", "1", 1);
    Scan r = run({"p", "x", "-a", "y", "-b", "v", "z"}, "ab:", SHORT);
    // The first non-option ends the scan here, so -a and -b are not seen and optind stays 1.
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(1, r.optind);
    EXPECT_EQ("", r.err);
    r = run({"p", "-q"}, "ab:", SHORT);
    EXPECT_EQ(V{"?"}, r.events);
    // The same mistake reads "invalid option" when the variable is not set.
    EXPECT_EQ("p: illegal option -- q\n", r.err);
}

TEST_F(GetoptTest, ErrorStateAndSilence) {
    getopt_ctx ctx;
    getopt_ctx_init(&ctx);
    EXPECT_EQ(1, ctx.optind);
    EXPECT_EQ(1, ctx.opterr);
    EXPECT_EQ('?', ctx.optopt);
    // opterr 0 silences the messages but not the error codes: both mistakes still return '?'.
    ctx.opterr = 0;
    Scan r = run({"p", "-q", "--file"}, "ab:", LONG, &ctx);
    EXPECT_EQ((V{"?", "?"}), r.events);
    EXPECT_EQ("", r.err);
    // For a long option without its argument, optopt holds the value from the table row, here 'f'
    // for --file.
    EXPECT_EQ('f', ctx.optopt);

    getopt_ctx_init(&ctx);
    r = run({"p", "-q"}, "ab:", SHORT, &ctx);
    EXPECT_EQ('q', ctx.optopt);
    EXPECT_EQ(0, run({"p"}, "a", SHORT).events.size());

    Args a({"p", "-a"});
    getopt_ctx_init(&ctx);
    // With a count of 0 there is nothing to scan, not even a program name.
    EXPECT_EQ(-1, getopt_r(&ctx, 0, a.argv(), "a"));
}

TEST_F(GetoptTest, ReuseAfterOptindZero) {
    getopt_ctx *ctx = getopt_ctx_new();
    ASSERT_NE(nullptr, ctx);
    // The record goes to run without a call to getopt_ctx_init, so getopt_ctx_new must return it
    // ready for use.
    Scan r = run({"p", "-a", "x"}, "ab", SHORT, ctx);
    EXPECT_EQ(V{"a"}, r.events);
    EXPECT_EQ(2, r.optind);
    // A new vector on the same record: optind 0 re-initialises it fully.
    ctx->optind = 0;
    // The first vector was destroyed when run returned, so no position inside it may survive. The
    // leftover y then moves behind -b, and optind is 2 again.
    r = run({"q", "y", "-b"}, "ab", SHORT, ctx);
    EXPECT_EQ(V{"b"}, r.events);
    EXPECT_EQ((V{"q", "-b", "y"}), r.argv);
    EXPECT_EQ(2, r.optind);
    getopt_ctx_free(ctx);
}

TEST_F(GetoptTest, IndependentRecordsInterleave) {
    // The calls alternate between two vectors. State kept outside the records would mix them up
    // and return a letter from the wrong one.
    Args a({"p", "-a", "-b"}), b({"q", "-x", "-y"});
    getopt_ctx ca, cb;
    getopt_ctx_init(&ca);
    getopt_ctx_init(&cb);
    EXPECT_EQ('a', getopt_r(&ca, a.argc(), a.argv(), "ab"));
    EXPECT_EQ('x', getopt_r(&cb, b.argc(), b.argv(), "xy"));
    EXPECT_EQ('b', getopt_r(&ca, a.argc(), a.argv(), "ab"));
    EXPECT_EQ('y', getopt_r(&cb, b.argc(), b.argv(), "xy"));
    EXPECT_EQ(-1, getopt_r(&ca, a.argc(), a.argv(), "ab"));
    EXPECT_EQ(-1, getopt_r(&cb, b.argc(), b.argv(), "xy"));
}

}  // namespace
