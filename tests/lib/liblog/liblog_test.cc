// Logger core: the log call, prefixes, colours, targets, ring, guard and crit exit.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "liblog/liblog.h"
#include "liblog/liblog_ctx.h"
#include "lib/liblog/log_capture.h"

namespace {

// A private logger without prefixes or colour, so that lines are plain messages.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own logger, so levels, hooks and ring contents set by one test do not
        // reach the next.
        ctx = log2_ctx_new();
        ASSERT_NE(ctx, nullptr);
        // log2_ioctl takes its argument as a pointer. For integer settings the number itself is
        // cast to a pointer and nothing is pointed at.
        log2_ioctl(ctx, LOG2_IOC_FLAGS, (void *)0, 0);
    }
    void TearDown() override { log2_exit(ctx); }
    // Passes the variable arguments on to log2_vprintf with the test's logger. In the format
    // attribute the hidden "this" counts as argument 1, which makes fmt number 7 and the first
    // variable argument number 8.
    int logf(int level_arg, const char *tag, const char *file, int line, const char *func,
             const char *fmt, ...) __attribute__((format(printf, 7, 8))) {
        va_list ap;
        va_start(ap, fmt);
        int r = log2_vprintf(ctx, level_arg, tag, file, line, func, fmt, ap);
        va_end(ap);
        return r;
    }
    log2_ctx *ctx = nullptr;
};

TEST_F(LogTest, LevelFilterAndPlainLine) {
    // Has to exist before the first log call. Each take() returns what was written since the
    // previous one, so a test can check call by call.
    StderrCapture cap;
    // A filtered message also returns 0, so the return value does not say whether anything was
    // written.
    EXPECT_EQ(logf(LOG2_VERB, "t", nullptr, 0, nullptr, "hidden\n"), 0);
    EXPECT_EQ(cap.take(), "");
    EXPECT_EQ(logf(LOG2_DBG, "t", nullptr, 0, nullptr, "shown %d", 7), 0);
    EXPECT_EQ(cap.take(), "shown 7\n");  // a missing newline is added
    log2_set_level(ctx, LOG2_VERB);
    EXPECT_EQ(logf(LOG2_VERB, "t", nullptr, 0, nullptr, "now\n"), 0);
    EXPECT_EQ(cap.take(), "now\n");
    // The console level limits the console only.
    EXPECT_EQ(log2_ioctl(ctx, LOG2_IOC_CON_LEVEL_STR, (void *)"err", 0), 0);
    logf(LOG2_WARN, "t", nullptr, 0, nullptr, "not on console\n");
    EXPECT_EQ(cap.take(), "");
    // The ring still receives a line that the console level held back.
    EXPECT_NE(strstr(log2_get_llog(ctx), "not on console\n"), nullptr);
    // Console switched off.
    log2_ioctl(ctx, LOG2_IOC_CONSOLE, (void *)0, 0);
    logf(LOG2_ERR, "t", nullptr, 0, nullptr, "quiet\n");
    EXPECT_EQ(cap.take(), "");
}

TEST_F(LogTest, Prefixes) {
    struct Case {
        int flags;
        const char *file;
        const char *func;
        // The pattern has to match the whole output, so an extra prefix fails the case. The table
        // also covers the odd inputs: a null function name adds no prefix, the base name is cut
        // after "/" and "\" alike, and plain time wins when both time flags are set.
        const char *pattern;
    } cases[] = {
        {LOG2_FLAG_FUNC, nullptr, "fn", "fn\\(\\): m\n"},
        {LOG2_FLAG_FUNC, nullptr, nullptr, "m\n"},
        {LOG2_FLAG_FILE, "src/lib/liblog/liblog", nullptr, "\\[src/lib/liblog/liblog:328\\] m\n"},
        {LOG2_FLAG_FILE | LOG2_FLAG_BASENAME, "src/lib/liblog/liblog", nullptr, "\\[liblog:328\\] m\n"},
        {LOG2_FLAG_FILE | LOG2_FLAG_BASENAME, "a\\b\\c.cc", nullptr, "\\[c.cc:328\\] m\n"},
        {LOG2_FLAG_TID, nullptr, nullptr, "\\[[0-9]+\\] m\n"},
        {LOG2_FLAG_TIME, nullptr, nullptr, "[0-9]{2}:[0-9]{2}:[0-9]{2} m\n"},
        {LOG2_FLAG_TIME_MS, nullptr, nullptr, "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} m\n"},
        {LOG2_FLAG_TIME | LOG2_FLAG_TIME_MS, nullptr, nullptr, "[0-9]{2}:[0-9]{2}:[0-9]{2} m\n"},
        {LOG2_FLAG_TID_NAME, nullptr, nullptr, "\\[[0-9A-Za-z_]+\\] m\n"},
        // Order: time, tid, thread name, file, function.
        {0x9f, "x/y.cc", "fn", "[0-9:]{8} \\[[0-9]+\\] \\[[0-9A-Za-z_]+\\] \\[y.cc:328\\] fn\\(\\): m\n"},
    };
    StderrCapture cap;
    for (const Case &c : cases) {
        // The cast through intptr_t widens the int to pointer size before it becomes a pointer.
        log2_ioctl(ctx, LOG2_IOC_FLAGS, (void *)(intptr_t)c.flags, 0);
        // The line number is fixed at 328 because the patterns with a file prefix contain it.
        logf(LOG2_ERR, "t", c.file, 328, c.func, "m\n");
        std::string out = cap.take();
        EXPECT_TRUE(std::regex_match(out, std::regex(c.pattern)))
            << "flags=0x" << std::hex << c.flags << " got [" << out << "]";
    }
}

TEST_F(LogTest, ConsoleColours) {
    // Indexed by level. The loop starts at 2, so the first two slots are not read; the empty
    // string at 6 stands for a level without colour.
    const char *colours[9] = {nullptr, nullptr, "\033[01;07;31m", "\033[01;31m", "\033[01;33m",
                              "\033[07;37m", "", "\033[36m", "\033[32m"};
    log2_set_level(ctx, LOG2_VERB);
    log2_ioctl(ctx, LOG2_IOC_FLAGS, (void *)LOG2_FLAG_COLOUR, 0);
    StderrCapture cap;
    for (int level = 2; level <= 8; level++) {
        // A crit message would normally end the process, and LOG2_F_NOEXIT lets the loop go
        // through the levels without that.
        logf(level | LOG2_F_NOEXIT, "t", nullptr, 0, nullptr, "x\n");
        // The reset code follows the newline. A level without colour gets no reset code either,
        // only the plain line.
        std::string want = *colours[level] ? std::string(colours[level]) + "x\n\033[0m" : "x\n";
        EXPECT_EQ(cap.take(), want) << "level " << level;
    }
    // The text form can clear a single flag by name, here with the prefix "no_".
    log2_ioctl(ctx, LOG2_IOC_FLAGS_STR, (void *)"no_colour", 0);
    logf(LOG2_ERR, "t", nullptr, 0, nullptr, "x\n");
    EXPECT_EQ(cap.take(), "x\n");
}

// Collects what the output hooks receive. It is used through a global because the hooks are plain
// functions with no argument for a test's own data.
struct HookLog {
    std::vector<std::string> upper, lower;
    std::string last_tag;
};
HookLog g_hooks;
log2_ctx *g_reenter_ctx;
int g_busy_seen;

// Copies exactly len bytes of the line and turns a null tag into "(null)", since a std::string
// must not be assigned from a null pointer.
void hook_upper(int, const char *tag, const char *line, int len) {
    g_hooks.upper.emplace_back(line, (size_t)len);
    g_hooks.last_tag = tag ? tag : "(null)";
}
void hook_lower(int, const char *tag, const char *line, int len) {
    g_hooks.lower.emplace_back(line, (size_t)len);
    g_hooks.last_tag = tag ? tag : "(null)";
}
// Logs to the same logger from inside its own output hook, after noting whether that logger
// reports itself busy at that moment.
void hook_reenter(int, const char *, const char *, int) {
    g_busy_seen = log2_get_busy(g_reenter_ctx);
    log2_printf(g_reenter_ctx, LOG2_ERR, "t", nullptr, 0, nullptr, "from inside\n");
}

TEST_F(LogTest, OutputHooksAndTags) {
    // The globals outlive a single test, so whatever earlier hooks stored is cleared first.
    g_hooks = HookLog();
    StderrCapture cap;
    // Only the lower hook: neither is called.
    log2_ioctl(ctx, LOG2_IOC_HOOK_LOWER, (void *)hook_lower, 0);
    logf(LOG2_ERR, "t", nullptr, 0, nullptr, "a\n");
    EXPECT_TRUE(g_hooks.lower.empty());
    log2_ioctl(ctx, LOG2_IOC_HOOK_UPPER, (void *)hook_upper, 0);
    logf(LOG2_WARN, "", nullptr, 0, nullptr, "w\n");
    EXPECT_EQ(g_hooks.last_tag, "tag");  // an empty tag becomes "tag"
    logf(LOG2_INFO, nullptr, nullptr, 0, nullptr, "i\n");
    EXPECT_EQ(g_hooks.last_tag, "(null)");  // a null tag stays null
    std::string long_tag(300, 'x');
    logf(LOG2_INFO, long_tag.c_str(), nullptr, 0, nullptr, "j\n");
    EXPECT_EQ(g_hooks.last_tag, "");  // too long for 256 bytes: passed on empty
    // With both hooks set, the warning goes to the lower one and the two info lines to the upper
    // one. The first line "a" is in neither list because it was logged before both were set.
    EXPECT_EQ(g_hooks.lower, std::vector<std::string>{"w\n"});
    EXPECT_EQ(g_hooks.upper, (std::vector<std::string>{"i\n", "j\n"}));
}

TEST_F(LogTest, ErrnoTextAndErrnoKept) {
    StderrCapture cap;
    errno = ENOENT;
    logf(LOG2_ERR | LOG2_F_ERRNO, "t", nullptr, 0, nullptr, "open x: ");
    // Logging must leave errno as it found it, so that callers can still examine it after
    // reporting an error.
    EXPECT_EQ(errno, ENOENT);
    // The error text follows the message directly, and the newline comes last.
    EXPECT_EQ(cap.take(), std::string("open x: ") + strerror(ENOENT) + "\n");
    errno = EACCES;
    logf(LOG2_ERR | LOG2_F_ERRNO, "t", nullptr, 0, nullptr, "msg\n");
    // When the message already ends in a newline, the error text goes on a line of its own.
    EXPECT_EQ(cap.take(), std::string("msg\n") + strerror(EACCES) + "\n");
    // The same promise holds for a call that the level filter drops.
    errno = EINTR;
    logf(LOG2_VERB, "t", nullptr, 0, nullptr, "filtered\n");
    EXPECT_EQ(errno, EINTR);
}

TEST_F(LogTest, LongMessageCutAndNotKeptInRing) {
    // The function prefix is switched on to show that it counts towards the length limit.
    log2_ioctl(ctx, LOG2_IOC_FLAGS, (void *)LOG2_FLAG_FUNC, 0);
    StderrCapture cap;
    logf(LOG2_ERR, "t", nullptr, 0, nullptr, "small\n");
    std::string ring_before = log2_get_llog(ctx);
    std::string big(10000, 'a');
    logf(LOG2_ERR, "t", nullptr, 0, "fn", "%s\n", big.c_str());
    cap.take();
    logf(LOG2_ERR, "t", nullptr, 0, "fn", "%s", big.c_str());
    std::string out = cap.take();
    // The whole line is cut to 8191 bytes: 6 for "fn(): ", 8184 letters and the final newline,
    // which is present even though the message was cut.
    EXPECT_EQ(out.size(), 8191u);
    EXPECT_EQ(out.substr(0, 6), "fn(): ");
    EXPECT_EQ(out.back(), '\n');
    // A line this long is left out of the ring entirely, so neither a piece of it nor the loss of
    // older lines shows there.
    EXPECT_EQ(log2_get_llog(ctx), ring_before);
}

TEST_F(LogTest, RingKeepsNewestWholeLines) {
    log2_ioctl(ctx, LOG2_IOC_CONSOLE, (void *)0, 0);
    for (int i = 0; i < 500; i++) logf(LOG2_ERR, "t", nullptr, 0, nullptr, "line %03d\n", i);
    std::string ring = log2_get_llog(ctx);
    EXPECT_LE(ring.size(), 1023u);
    EXPECT_GT(ring.size(), 900u);
    // Old lines are dropped whole, so the text starts at the beginning of a line and not in the
    // middle of one.
    EXPECT_EQ(ring.substr(0, 5), "line ");
    EXPECT_EQ(ring.substr(ring.size() - 9), "line 499\n");
    // Lines are consecutive and whole.
    int first = atoi(ring.c_str() + 5);
    std::string want;
    for (int i = first; i < 500; i++) want += "line " + std::string(i < 100 ? (i < 10 ? "00" : "0") : "") + std::to_string(i) + "\n";
    EXPECT_EQ(ring, want);
}

TEST_F(LogTest, RecordOnlyWritesNothing) {
    StderrCapture cap;
    log2_ioctl(ctx, LOG2_IOC_HOOK_LOWER, (void *)hook_lower, 0);
    log2_ioctl(ctx, LOG2_IOC_HOOK_UPPER, (void *)hook_upper, 0);
    g_hooks = HookLog();
    // With LOG2_F_RECORD the call succeeds, yet the checks below find nothing on the console, in
    // the lower hook or in the ring.
    EXPECT_EQ(logf(LOG2_ERR | LOG2_F_RECORD, "t", nullptr, 0, nullptr, "rec\n"), 0);
    EXPECT_EQ(cap.take(), "");
    EXPECT_TRUE(g_hooks.lower.empty());
    EXPECT_STREQ(log2_get_llog(ctx), "");
}

TEST_F(LogTest, ReentryOnSameThreadIsDropped) {
    g_reenter_ctx = ctx;
    // Starts at -1, so that the 1 expected later proves that the hook really ran.
    g_busy_seen = -1;
    // Both hooks are set because one alone is not called, as OutputHooksAndTags shows.
    log2_ioctl(ctx, LOG2_IOC_HOOK_LOWER, (void *)hook_reenter, 0);
    log2_ioctl(ctx, LOG2_IOC_HOOK_UPPER, (void *)hook_reenter, 0);
    StderrCapture cap;
    EXPECT_EQ(logf(LOG2_ERR, "t", nullptr, 0, nullptr, "outer\n"), 0);
    // The message sent from inside the hook is dropped. The outer line is written once, and the
    // nested call neither recurses nor blocks.
    EXPECT_EQ(cap.take(), "outer\n");
    EXPECT_EQ(g_busy_seen, 1);
    // The busy mark is cleared once the outer call is done; otherwise this thread's later messages
    // would be dropped too.
    EXPECT_EQ(log2_get_busy(ctx), 0);
}

TEST_F(LogTest, ThreadsWriteWholeLines) {
    log2_ioctl(ctx, LOG2_IOC_FLAGS, (void *)LOG2_FLAG_TID, 0);
    StderrCapture cap;
    std::vector<std::thread> threads;
    // Each thread gets its own copy of t, because the loop variable changes while the threads are
    // running.
    for (int t = 0; t < 4; t++)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 300; i++) logf(LOG2_ERR, "t", nullptr, 0, nullptr, "thread %d line %d\n", t, i);
        });
    // All writers have to finish before the output is taken, or late lines would be missing from
    // the count.
    for (auto &th : threads) th.join();
    std::string out = cap.take();
    std::regex line_re("\\[[0-9]+\\] thread [0-3] line [0-9]+");
    size_t count = 0, pos = 0;
    // Cuts the output at the newlines and checks each piece. Two messages mixed into one line
    // would fail the pattern.
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        EXPECT_TRUE(std::regex_match(out.substr(pos, nl - pos), line_re)) << out.substr(pos, nl - pos);
        count++;
        pos = nl + 1;
    }
    // 4 threads with 300 lines each: none may be lost or split.
    EXPECT_EQ(count, 1200u);
}

std::string g_hook_text;
int g_hook_eno;
// Receives the format and arguments before any formatting, together with the errno value of the
// call, and stores both for the test to compare.
int override_hook(int, const char *, const char *, int, const char *, int eno, const char *fmt, va_list args) {
    char buf[256];
    vsnprintf(buf, sizeof buf, fmt, args);
    g_hook_text = buf;
    g_hook_eno = eno;
    return 0;
}

TEST_F(LogTest, OverrideHookTakesEveryCall) {
    StderrCapture cap;
    log2_set_hook(ctx, override_hook);
    errno = EPERM;
    logf(LOG2_VERB, "t", nullptr, 0, nullptr, "v=%d", 5);  // even above the level
    EXPECT_EQ(g_hook_text, "v=5");
    EXPECT_EQ(g_hook_eno, EPERM);
    // log2_write takes finished text, not a format. The "%" has to reach the hook's formatting
    // step in such a way that it comes out unchanged.
    log2_write(ctx, LOG2_ERR, "t", nullptr, 0, nullptr, "100% text");
    EXPECT_EQ(g_hook_text, "100% text");
    EXPECT_EQ(cap.take(), "");
    // Setting a null hook brings back normal output, including the added newline.
    log2_set_hook(ctx, nullptr);
    log2_write(ctx, LOG2_ERR, "t", nullptr, 0, nullptr, "100% text");
    EXPECT_EQ(cap.take(), "100% text\n");
}

TEST_F(LogTest, ForwardingHookReachesDefaultLogger) {
    log2_ctx *def = log2_ctx_get(nullptr);
    ASSERT_NE(def, nullptr);
    // A null logger means the default one, which the whole process shares. Its flags are saved
    // here and restored at the end of the test.
    int saved_flags = def->flags;
    log2_ioctl(nullptr, LOG2_IOC_FLAGS, (void *)LOG2_FLAG_FUNC, 0);
    // Calls on ctx are now passed on to the default logger. The "fn(): " prefix below proves it,
    // since ctx itself has its flags set to 0.
    log2_set_hook(ctx, log2_hook_vprintf);
    StderrCapture cap;
    errno = ENOENT;
    logf(LOG2_ERR | LOG2_F_ERRNO, "t", nullptr, 0, "fn", "fwd: ");
    EXPECT_EQ(cap.take(), std::string("fn(): fwd: ") + strerror(ENOENT) + "\n");
    // The 0 before the format is the errno argument; with it no error text is added.
    log2_hook_printf(LOG2_ERR, "t", nullptr, 0, nullptr, 0, "direct %s\n", "x");
    EXPECT_EQ(cap.take(), "direct x\n");
    log2_ioctl(nullptr, LOG2_IOC_FLAGS, (void *)(intptr_t)saved_flags, 0);
}

TEST_F(LogTest, DebugPrint) {
    StderrCapture cap;
    // The switch takes no logger argument, so the test sets it to a known state first and turns it
    // off again at the end.
    log_dbg_set(0);
    log_dbg_printf("dbg %d\n", 1);
    EXPECT_EQ(cap.take(), "");
    log_dbg_set(1);
    log_dbg_printf("dbg %d\n", 2);
    EXPECT_EQ(cap.take(), "dbg 2\n");
    log_dbg_set(0);
}

TEST_F(LogTest, OutputLineDirect) {
    StderrCapture cap;
    // Writes just the 3 bytes asked for. Unlike a log call, it does not add the missing newline.
    log2_output_line(ctx, LOG2_ERR, "t", "abcdef", 3);
    EXPECT_EQ(cap.take(), "abc");
    // The level filter applies to direct lines too.
    log2_output_line(ctx, LOG2_VERB, "t", "no", -1);
    EXPECT_EQ(cap.take(), "");
}

TEST(LogCrit, CritEndsProcessWithStatusOne) {
    // In this style the child runs the test program afresh instead of continuing from a plain
    // fork, which matters in a binary whose other tests start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    log2_ctx *ctx = log2_ctx_new();
    log2_ioctl(ctx, LOG2_IOC_FLAGS, (void *)0, 0);
    // The message is written before the process ends, so its text can be matched in the child's
    // output along with the exit status.
    EXPECT_EXIT(log2_printf(ctx, LOG2_CRIT, "t", nullptr, 0, nullptr, "fatal thing\n"),
                ::testing::ExitedWithCode(1), "fatal thing");
    StderrCapture cap;
    EXPECT_EQ(log2_printf(ctx, LOG2_CRIT | LOG2_F_NOEXIT, "t", nullptr, 0, nullptr, "survived\n"), 0);
    EXPECT_EQ(cap.take(), "survived\n");
    log2_exit(ctx);
}

TEST(LogExit, DefaultLoggerExitIsFinal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in a child process because closing the default logger cannot be undone, and the other
    // tests still need it. A second exit returns 0, but later calls give -1 or null. Each result
    // is folded into ok, so exit status 3 means that at least one of them was wrong.
    EXPECT_EXIT(
        {
            int ok = log2_printf(nullptr, LOG2_ERR, "t", nullptr, 0, nullptr, "before\n") == 0;
            ok &= log2_exit(nullptr) == 0;
            ok &= log2_exit(nullptr) == 0;
            ok &= log2_printf(nullptr, LOG2_ERR, "t", nullptr, 0, nullptr, "after\n") == -1;
            ok &= log2_write(nullptr, LOG2_ERR, "t", nullptr, 0, nullptr, "after") == -1;
            ok &= log2_get_llog(nullptr) == nullptr;
            ok &= log2_ioctl(nullptr, LOG2_IOC_LEVEL, (void *)3, 0) == -1;
            exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "before");
}

}  // namespace

TEST(LogHexdump, LinesReachTheHookAndErrnoIsKept) {
    // Static so that the lambda below can use it without a capture; only a lambda without captures
    // converts to the plain function pointer that the hook needs.
    static std::string seen;
    seen.clear();
    log2_set_hook(nullptr, [](int, const char *, const char *, int, const char *, int,
                              const char *fmt, va_list ap) -> int {
        char buf[512];
        vsnprintf(buf, sizeof buf, fmt, ap);
        seen += buf;
        return 0;
    });
    // Set after the hook is installed, so that nothing but the dump itself runs between this line
    // and the check.
    errno = 7;
    // The length of -1 makes the dump go by the string's own length: "AB\n" is the three bytes 41
    // 42 0a.
    log2_hexdump(nullptr, LOG2_ERR, "tag", "f", 1, "fn", "AB\n", -1, "pre:");
    EXPECT_EQ(errno, 7);
    // The default logger is shared, so the hook is removed before the checks and does not stay on
    // for later tests.
    log2_set_hook(nullptr, nullptr);
    // rfind with start position 0 can only match at the very beginning, so this checks that the
    // output starts with the given prefix.
    EXPECT_EQ(seen.rfind("pre:", 0), 0u) << seen;
    EXPECT_NE(seen.find("41 42 0a"), std::string::npos) << seen;
}
