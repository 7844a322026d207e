// Applet runner, die trap, messages, usage and the pool "applib".
#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include "applets/applib/applib.h"
#include "common/log_hook_capture.h"
#include "lib/liblog/log_capture.h"
#include "libpal/memory/lbuf.h"
#include "libpal/vfile/qvfile.h"

namespace {

// Help prints the long text and then the example. "triv" has neither, so its short text is printed
// instead.
const ap_usage kUsage[] = {
    {"full", "full [-x]", "full [-x] FILE\n\n\t-x\tdo x", "$ full -x f"},
    {"triv", "triv FILE", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

// Captures descriptor 2 and the log calls of one test.
class Applib : public ::testing::Test {
protected:
    void SetUp() override {
        qvfile_init();  // once-only
        ap_set_usage_table(kUsage);
    }
    void TearDown() override { applets_end(); }
    StderrCapture err;
    LogCapture log;
};

// The argument vector belongs to the caller of ap_run_applet. A die jumps back into the runner
// below this frame, so the vector is still destroyed normally on return.
int run(ap_main_fn fn, const char *name, std::vector<const char *> args = {}) {
    std::vector<char *> argv;
    argv.push_back((char *)name);
    for (const char *a : args) argv.push_back((char *)a);
    argv.push_back(nullptr);
    return ap_run_applet(fn, name, (int)argv.size() - 1, argv.data());
}

int g_main_calls;
// Message text for applet functions that can take no other input. As a global it is also not a
// local destructor that a die would jump over.
std::string g_text;

// No return statement is needed, since dying never comes back.
int die_main(int, char **) {
    ap_error_msg_and_die("bad value %d", 5);
}

int code2_main(int, char **) {
    // Sets the status that a later die of this run gives in place of 1.
    ap_exit_code = 2;
    ap_simple_error_msg_and_die("fatal");
}

int exit_main(int argc, char **argv) {
    ap_exit(argc > 1 ? atoi(argv[1]) : 0);
}

int counting_main(int argc, char **) {
    g_main_calls++;
    // The result shows both that main ran and the argc it saw: "full -a -h" has three arguments,
    // name included, and gives 43.
    return 40 + argc;
}

int text_main(int, char **) {
    ap_error_msg("%s", g_text.c_str());
    return 0;
}

}  // namespace

TEST_F(Applib, DieReturnsItsStatusAndReportsOnce) {
    EXPECT_EQ(run(die_main, "t1"), 1);
    EXPECT_EQ(err.take(), "t1: bad value 5\n");
    EXPECT_TRUE(log.has("bad value 5\n"));
    EXPECT_FALSE(log.has("t1: bad value"));  // the log line has no name prefix
    EXPECT_EQ(run(code2_main, "grep"), 2);
    EXPECT_EQ(err.take(), "grep: fatal\n");
    // The next run starts at 1 again.
    EXPECT_EQ(run(die_main, "t1"), 1);
    // The trap must be off after the run. A die outside a run would otherwise jump into a frame
    // that has already returned.
    EXPECT_EQ(ap_die_armed, 0);
}

TEST_F(Applib, ExitReturnsItsStatus) {
    // Like a process status, only the low eight bits count: 263 - 256 = 7.
    const struct {
        const char *arg;
        int rc;
    } cases[] = {{"0", 0}, {"3", 3}, {"255", 255}, {"263", 7}};
    for (const auto &c : cases) EXPECT_EQ(run(exit_main, "cut", {c.arg}), c.rc) << c.arg;
    EXPECT_EQ(err.take(), "");
}

TEST_F(Applib, HelpOnlyAsFirstArgument) {
    g_main_calls = 0;
    // The runner answers the help request itself with status 1, and main is not entered, as the
    // call count below confirms.
    EXPECT_EQ(run(counting_main, "full", {"-h"}), 1);
    EXPECT_EQ(err.take(), "full [-x] FILE\n\n\t-x\tdo x\n$ full -x f\n");
    EXPECT_EQ(run(counting_main, "triv", {"--help", "x"}), 1);
    EXPECT_EQ(err.take(), "triv FILE\n");
    EXPECT_EQ(g_main_calls, 0);
    // Anywhere else, and in other spellings, the applet gets it.
    EXPECT_EQ(run(counting_main, "full", {"-a", "-h"}), 43);
    // "-help" with one dash is not a help request. The applet gets it as its second argument,
    // hence 42.
    EXPECT_EQ(run(counting_main, "full", {"-help"}), 42);
    EXPECT_EQ(g_main_calls, 2);
    // No usage row: "no help" is logged, nothing printed, status 1.
    EXPECT_EQ(run(counting_main, "tree", {"--help"}), 1);
    EXPECT_EQ(err.take(), "");
    EXPECT_TRUE(log.has("no help"));
}

// Buffered stream output is flushed before a message and when the run ends.
TEST_F(Applib, StreamsAreFlushedAroundMessagesAndAtTheEnd) {
    EXPECT_EQ(run([](int, char **) {
                  qvfprintf(qv_stderr, "partial ");
                  ap_error_msg("msg");
                  qvfprintf(qv_stderr, "tail");
                  return 0;
              }, "ls"), 0);
    // The stream is buffered and the message is not. Without the flush before it, "partial " would
    // come out after the message.
    EXPECT_EQ(err.take(), "partial ls: msg\ntail");
    // The lambda has no return statement, so its type must be written out; it would otherwise be
    // void and not fit an applet main.
    EXPECT_EQ(run([](int, char **) -> int {
                  qvfprintf(qv_stderr, "before die;");
                  ap_die();
              }, "ls"), 1);
    EXPECT_EQ(err.take(), "before die;");
}

TEST_F(Applib, MessageForms) {
    // An errno of 0 adds no text, and an empty message leaves only the errno text. The simple
    // forms take their argument as plain text, so "100%d" and "50%s" come out unchanged.
    struct Case {
        void (*call)();
        const char *out;
    } cases[] = {
        {[] { errno = ENOENT; ap_perror_msg("can't open '%s'", "nope"); },
         "cat: can't open 'nope': No such file or directory\n"},
        {[] { errno = 0; ap_perror_msg("can't open '%s'", "nope"); }, "cat: can't open 'nope'\n"},
        {[] { errno = EACCES; ap_simple_perror_msg(""); }, "cat: Permission denied\n"},
        {[] { errno = EACCES; ap_simple_perror_msg("100%d"); }, "cat: 100%d: Permission denied\n"},
        {[] { ap_simple_error_msg("50%s"); }, "cat: 50%s\n"},
    };
    for (const Case &c : cases) {
        g_text.clear();
        // Static, because a lambda without captures can use it where it could not use a local
        // variable.
        static void (*call)();
        call = c.call;
        run([](int, char **) { call(); return 0; }, "cat");
        EXPECT_EQ(err.take(), c.out);
    }
    EXPECT_TRUE(log.has("can't open 'nope': No such file or directory\n"));
}

TEST_F(Applib, DyingPerrorFormsCarryTheErrnoText) {
    EXPECT_EQ(run([](int, char **) -> int {
                  errno = ENOTDIR;
                  ap_perror_msg_and_die("x%c", 'y');
              }, "ls"), 1);
    EXPECT_EQ(run([](int, char **) -> int {
                  errno = ENOTDIR;
                  ap_simple_perror_msg_and_die("z");
              }, "ls"), 1);
    // Running out of memory has its own fixed message. The other two forms append the text of the
    // errno set just before.
    EXPECT_EQ(run([](int, char **) -> int { ap_die_memory_exhausted(); }, "ls"), 1);
    EXPECT_EQ(err.take(), "ls: xy: Not a directory\nls: z: Not a directory\nls: out of memory\n");
}

// Every length around the stack buffer's limit and far beyond comes out whole.
TEST_F(Applib, MessagesOfAnyLengthComeOutWhole) {
    const std::string name40(40, 'n');
    const std::string name90(90, 'N');
    for (const std::string &name : {std::string("od"), name40, name90}) {
        // The steps of one from 72 to 81 cross the limit for the shortest name. The longer names
        // move the point where prefix and text together pass it.
        for (size_t n : {0, 1, 60, 70, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 200, 5000, 70000}) {
            g_text.assign(n, 'a');
            // A different letter every 97 bytes makes a lost, repeated or swapped part visible,
            // which a run of equal letters would hide. At i = 97 it is 'b' + 5, a 'g'.
            for (size_t i = 0; i < n; i += 97) g_text[i] = (char)('b' + i % 23);
            run(text_main, name.c_str());
            ASSERT_EQ(err.take(), name + ": " + g_text + "\n") << name.size() << "/" << n;
        }
    }
    // With an errno text too.
    g_text.assign(5000, 'q');
    run([](int, char **) {
        errno = EPERM;
        ap_perror_msg("%s", g_text.c_str());
        return 0;
    }, "rm");
    EXPECT_EQ(err.take(), "rm: " + g_text + ": Operation not permitted\n");
    EXPECT_TRUE(log.has(std::string(1000, 'q')));
}

TEST_F(Applib, LogModeAndDieHookAreResetEachRun) {
    static int hook_calls;
    hook_calls = 0;
    EXPECT_EQ(run([](int, char **) -> int {
                  // Takes only descriptor 2 out of the mode, so the message still reaches the log.
                  ap_log_mode &= ~AP_LOG_STDERR;
                  ap_die_hook = [] { hook_calls++; };
                  ap_error_msg_and_die("quiet");
              }, "cmp"), 1);
    // The hook runs once for the die. It stays at one after the second run, because the runner
    // clears the hook before each start.
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(err.take(), "");
    EXPECT_TRUE(log.has("quiet\n"));
    // The next run writes to descriptor 2 again and has no hook.
    EXPECT_EQ(run(die_main, "cmp"), 1);
    EXPECT_EQ(hook_calls, 1);
    EXPECT_EQ(err.take(), "cmp: bad value 5\n");
}

TEST_F(Applib, PoolIsFreedAndRecreated) {
    static int forgot;
    static lbuf *seen;
    applets_end();
    EXPECT_EQ(g_applib_pool, nullptr);
    ASSERT_EQ(ap_pool_add_forget([] { forgot++; }), 0);
    // Counting starts after the registration, so only the forget call of the later applets_end
    // shows.
    forgot = 0;
    run([](int, char **) {
        seen = g_applib_pool;
        lbuf_malloc(g_applib_pool, 100);  // left for the pool to free
        return 0;
    }, "sort");
    ASSERT_NE(seen, nullptr);
    EXPECT_STREQ(seen->name, "applib");
    // The block is still counted after the run has returned: the pool outlives a run and goes only
    // with applets_end.
    EXPECT_EQ(seen->count, 1u);
    lbuf *p = applets_begin();
    // Beginning again must not replace the pool, or the blocks in the old one would be lost.
    EXPECT_EQ(p, seen);  // an existing pool is kept
    applets_end();
    EXPECT_EQ(forgot, 1);
    EXPECT_EQ(g_applib_pool, nullptr);
    run([](int, char **) {
        seen = g_applib_pool;
        return 0;
    }, "sort");
    ASSERT_NE(seen, nullptr);
    // The run made its own pool because none existed. The address may be the old one again, so the
    // count is checked and not the pointer.
    EXPECT_EQ(seen->count, 0u);  // a fresh pool
    EXPECT_EQ(applets_init(), 0);
    EXPECT_EQ(applets_exit(), 0);
    EXPECT_EQ(g_applib_pool, nullptr);
}

TEST_F(Applib, ServiceRunnerNestedInAnApplet) {
    static int inner_rc, inner_plain;
    static std::string name_after;
    // The service runner: a die gives 255, no help check, ap_exit_code untouched.
    EXPECT_EQ(ap_run_applet2(die_main, "sed", 0, nullptr), 255);
    char *argv[] = {(char *)"awk", (char *)"-h", nullptr};
    // "-h" is an ordinary argument to a service run: main is entered with argc 2.
    EXPECT_EQ(ap_run_applet2(counting_main, "awk", 2, argv), 42);
    err.take();
    // A service run inside an applet hands the applet its trap and name back.
    EXPECT_EQ(run([](int, char **) -> int {
                  // Set before the inner run. The inner die gives 255 and leaves this value alone,
                  // so the outer die still ends with 2.
                  ap_exit_code = 2;
                  inner_rc = ap_run_applet2(die_main, "sed", 0, nullptr);
                  inner_plain = ap_run_applet2(counting_main, "sed", 0, nullptr);
                  // Copied while the applet is still running, to see that the inner "sed" has not
                  // stayed behind as the name in messages.
                  name_after = ap_applet_name;
                  ap_error_msg_and_die("after");
              }, "grep"), 2);
    EXPECT_EQ(inner_rc, 255);
    EXPECT_EQ(inner_plain, 40);
    EXPECT_EQ(name_after, "grep");
    EXPECT_EQ(err.take(), "sed: bad value 5\ngrep: after\n");
}

TEST(ApplibDeathTest, DieOutsideARunEndsTheProcess) {
    // This style starts the test program afresh for the child instead of only forking, which suits
    // a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With no trap armed there is nowhere to jump back to, so the die ends the process with
    // ap_exit_code.
    EXPECT_EXIT(
        {
            ap_exit_code = 3;
            ap_die();
        },
        ::testing::ExitedWithCode(3), "");
}
