// Logger control: control codes, level and flag words, status texts, initialiser.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "liblog/liblog.h"
#include "lib/liblog/log_capture.h"
#include "libpal/libpal.h"
#include "libpal/vfile/qvfile.h"

namespace {

// Drives a fresh logger per test through control codes, level words and info calls, and checks
// results, stored state and the exact text on standard error. SetUp makes the logger and TearDown
// ends it, so no level or switch carries over from one of these tests to the next. The word and
// name tables are checked without a logger. Where messages are compared, the StderrCapture has to
// exist before the call that prints. The start of the default logger is checked in a child
// process.
class LogCtlTest : public ::testing::Test {
protected:
    void SetUp() override { ctx = log2_ctx_new(); }
    void TearDown() override { log2_exit(ctx); }
    log2_ctx *ctx = nullptr;
};

TEST_F(LogCtlTest, ControlCodes) {
    StderrCapture cap;  // the refused words are reported there
    int level = 0;
    // The rows run in order on one logger, so want_level is the level left by all rows so far. arg
    // carries either a pointer or a plain number cast to a pointer, depending on the code.
    struct Case {
        int code;
        void *arg;
        int size;
        int result;
        int want_level;  // -1: not checked
    } cases[] = {
        {LOG2_IOC_LEVEL, (void *)5, 0, 0, 5},
        {LOG2_IOC_LEVEL_STR, (void *)"verb", 0, 0, 8},
        {LOG2_IOC_LEVEL_STR, (void *)"loud", 0, -1, 8},  // unknown word: no change
        {LOG2_IOC_LEVEL_STR, nullptr, 0, -1, 8},
        {LOG2_IOC_CON_LEVEL_STR, (void *)"warn", 0, 0, 8},
        {LOG2_IOC_CON_LEVEL_STR, (void *)"bad", 0, -1, 8},
        {LOG2_IOC_GET_LEVEL, &level, 2, -1, -1},
        {LOG2_IOC_GET_LEVEL, &level, 4, 0, -1},
        {LOG2_IOC_FILE_SIZE, (void *)100, 0, 0, -1},
        {LOG2_IOC_FILE_OPEN, (void *)"/dev/null/dir/x.log", 0, -1, -1},
        {LOG2_IOC_CONSOLE, (void *)0, 0, 0, -1},
        {LOG2_IOC_FILE, (void *)1, 0, 0, -1},
        {LOG2_IOC_SYSLOG, (void *)1, 0, 0, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(log2_ioctl(ctx, c.code, c.arg, c.size), c.result) << "code " << c.code;
        if (c.want_level >= 0) {
            EXPECT_EQ(log2_get_level(ctx), c.want_level) << "code " << c.code;
        }
    }
    // Written by the GET_LEVEL row of size 4. The row of size 2 is refused because an int does not
    // fit.
    EXPECT_EQ(level, 8);
    log2_info info;
    ASSERT_EQ(log2_get_info(ctx, &info), 0);
    EXPECT_EQ(info.console_on, 0);
    // The file switch is on although the open above failed; switch and open file are separate,
    // which is why the path is empty and the descriptor is -1.
    EXPECT_EQ(info.file_on, 1);
    EXPECT_EQ(info.syslog_on, 1);
    EXPECT_EQ(info.file_size, 1024);  // code 22 raises 100 to the minimum
    EXPECT_STREQ(info.file_path, "");
    EXPECT_EQ(log2_get_file_fd(ctx), -1);
}

TEST_F(LogCtlTest, InvalidCodesAndWordsReported) {
    StderrCapture cap;
    for (int code : {0, -1, 9, 19, 25, 29, 32, 39, 41, 44}) {
        EXPECT_EQ(log2_ioctl(ctx, code, nullptr, 0), -1);
        // take() empties the capture in each round, so the comparison covers exactly one message.
        EXPECT_EQ(cap.take(), "Invalid command code=" + std::to_string(code) + "\n");
    }
    EXPECT_EQ(log2_ioctl(ctx, LOG2_IOC_LEVEL_STR, (void *)"loud", 0), -1);
    EXPECT_EQ(cap.take(), "error: invalid level [loud]\n");
    // This lookup takes the upper-case words of the log file, such as DEBUG, and not their
    // lower-case forms.
    EXPECT_EQ(log_level_file_2_int("debug"), -1);
    EXPECT_EQ(cap.take(), "error: invalid prefix [debug]\n");
}

// The words apply from left to right on a base of 0x20. time adds 0x02, while time_ms adds 0x40
// and clears 0x02, so "time|time_ms" gives 0x60 but the reverse order gives 0x62. no_colour clears
// the base bit, and the empty word in "tid_name||func" is skipped.
TEST(LogWords, FlagWords) {
    struct Case {
        const char *words;
        int flags;
    } cases[] = {
        {"", 0x20},           {"time|time_ms", 0x60}, {"time_ms|time", 0x62},
        {"tid|file", 0x39},   {"no_colour", 0x00},    {"time|tid|func", 0x27},
        {"tid_name||func", 0xa4},
    };
    for (const Case &c : cases) EXPECT_EQ(log_flags_2_int(c.words), c.flags) << c.words;
    StderrCapture cap;
    // An unknown word is reported and skipped and the rest still count: 0x20 plus 0x01 for tid.
    EXPECT_EQ(log_flags_2_int("bogus|tid"), 0x21);
    EXPECT_EQ(cap.take(), "Invalid tags: [bogus]\n");
}

TEST(LogWords, LevelNames) {
    const char *shorts[] = {"crit", "err", "warn", "noti", "info", "dbg", "verb"};
    const char *files[] = {"CRIT", "ERROR", "WARN", "NOTI", "INFO", "DEBUG", "VERB"};
    const char *sys[] = {"error", "error", "warning", "warning", "info", "debug", "debug"};
    // Level 2 is index 0 of each table. The short and file words are unique and are also converted
    // back; the syslog words repeat, as "error" stands for both 2 and 3, so they are checked one
    // way only.
    for (int level = 2; level <= 8; level++) {
        EXPECT_STREQ(log_level_2_str(level), shorts[level - 2]);
        EXPECT_EQ(log_level_2_int(shorts[level - 2]), level);
        EXPECT_STREQ(log_level_2_file_str(level), files[level - 2]);
        EXPECT_EQ(log_level_file_2_int(files[level - 2]), level);
        EXPECT_STREQ(log_level_2_sys_str(level), sys[level - 2]);
    }
    EXPECT_STREQ(log_level_2_str(9), "unkown(9)");
    EXPECT_STREQ(log2_level_names, "verb|dbg|info|noti|warn|err|crit");
    EXPECT_STREQ(log2_level_help(),
                 "log.verb=8\nlog.dbg=7\nlog.info=6\nlog.noti=5\nlog.warn=4\nlog.err=3\nlog.crit=2");
}

TEST_F(LogCtlTest, SetLevelWords) {
    EXPECT_EQ(log2_set_level(ctx, 4), 4);
    // Setting the level by word moves the console level too, here to 6. LOG2_IOC_LEVEL below moves
    // only the logger's level.
    EXPECT_EQ(log2_set_level_str(ctx, "info"), 0);
    int level = 0;
    log2_ioctl(ctx, LOG2_IOC_GET_LEVEL, &level, sizeof level);
    EXPECT_EQ(level, 6);
    EXPECT_STREQ(log2_get_level_str(ctx), "info");
    StderrCapture cap;
    EXPECT_EQ(log2_set_level_str(ctx, "nope"), -1);
    EXPECT_EQ(log2_get_level(ctx), 6);
    // The console level followed the level: a dbg line stays off the console.
    log2_ioctl(ctx, LOG2_IOC_LEVEL, (void *)7, 0);
    // Drops the message about "nope". The line that follows has level 7: it passes the logger's
    // level but not the console's 6.
    cap.take();
    log2_printf(ctx, LOG2_DBG, "t", nullptr, 0, nullptr, "dbg line\n");
    EXPECT_EQ(cap.take(), "");
}

TEST_F(LogCtlTest, SetFileTurnsSwitchOnEvenWhenOpenFails) {
    // /dev/null is not a directory, so this open cannot succeed. The call still returns 0, while
    // LOG2_IOC_FILE_OPEN gives -1 for the same path.
    EXPECT_EQ(log2_set_file(ctx, "/dev/null/dir/x.log"), 0);
    log2_info info;
    log2_get_info(ctx, &info);
    EXPECT_EQ(info.file_on, 1);
    EXPECT_STREQ(log2_get_file_name(ctx), "");
}

TEST_F(LogCtlTest, DumpInfo) {
    // The text belongs to the caller and is freed with pl_free. Its values are the defaults of an
    // untouched logger.
    char *text = log2_dump_info(ctx);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text,
                 "log_level=dbg\nlog_shell_enale_out=1\nlog_file_enale_out=0\nlog_file_name=\n"
                 "log_file_max_size=2097152\nlog_syslog_enale_out=0\nlog_syslog_url=\nlog_bsvlog_url=\n");
    pl_free(text);
}

TEST(LogInit, InitialiserChoosesLogger) {
    // The threadsafe style runs the test binary again for the child, so earlier tests have not
    // configured the default logger there. The first initialisation must then return the logger
    // that already exists and set it to level 3. The later ones make new loggers even for a
    // missing file, an unknown type or null text. Exit code 3 tells a wrong logger state from a
    // crash.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child: the default logger's state is process-wide.
    EXPECT_EXIT(
        {
            qvfile_init();  // the ini reads go through the streams
            setenv("QV_LOG_DBG", "1", 1);
            log2_ctx *def = log2_ctx_get(nullptr);  // made by a log call
            log2_ioctl(def, LOG2_IOC_LEVEL, (void *)4, 0);
            log2_ctx *a = log2_init_str("[log]\nlevel=err\n", nullptr);
            log2_ctx *b = log2_init_file("/nonexistent.ini", "x");
            log2_ctx *c = log2_init_imp("json", "{}", nullptr);
            log2_ctx *d = log2_init_imp("ini_str", nullptr, nullptr);
            int ok = a == def && b && b != def && c && c != def && d && d != def;
            ok &= log2_get_level(def) == 3 && log2_get_level(b) == 7;
            ok &= log_dbg_get() == 1;
            log2_exit(b);
            log2_exit(c);
            log2_exit(d);
            exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0),
        "conf=\\[\\[log\\]\nlevel=err\n\\]\nlog.debug=\nlog.level=err\nlog.flags=\nlog.syslog=\n"
        "log.bsvlog=\nlog.file_dir=\nlog.file=\nlog.max_num_file=\nlog.file_size=\n"
        "conf=\\[/nonexistent.ini\\]\nconf_load \\[/nonexistent.ini\\] failed\n"
        "conf=\\[\\{\\}\\]\ntype \\[json\\] error\nconf=\\[\\(null\\)\\]\n");
}

}  // namespace
