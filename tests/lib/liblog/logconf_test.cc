// Logger initialisation from ini text and files, and the log file target.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "common/log_hook_capture.h"
#include "lib/liblog/log_capture.h"
#include "liblog/liblog.h"
#include "liblog/liblog_ctx.h"
#include "liblog/logfile.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "common/file_io.h"
#include "common/tmp_dir.h"

namespace {

// Builds loggers from ini text or an ini file and checks their settings, warnings and output, then
// drives the log file part on its own without a logger. The first group gets its loggers from
// init_own or log2_init_file and gives them back with log2_exit. The LogFileTest group opens files
// in a temporary directory, writes through line() and reads the result back from disk. The default
// logger, the debug switch and the environment variables belong to the whole process, so each is
// set before the call that depends on it.
bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A logger of the test's own: once the default logger is configured, every further
// initialisation makes a new one.
void configure_default() {
    // State 2 means the default logger is already configured. Without this step the first init_own
    // of the process would configure and return the default logger, and the test's log2_exit would
    // then be given a logger it does not own.
    if (g_log2_state != 2) log2_init_str(nullptr, nullptr);
}

// The caller owns the result and ends it with log2_exit. The check against log2_ctx_get(nullptr)
// proves that a new logger was made.
log2_ctx *init_own(const std::string &text, const char *name = nullptr) {
    configure_default();
    log2_ctx *ctx = log2_init_str(text.c_str(), name);
    EXPECT_NE(ctx, log2_ctx_get(nullptr));
    return ctx;
}

// Groups: 1 is the level padded with spaces, 2 the process id, 3 the bracketed field, 4 the tag.
// The match ends after the space behind the tag, so the suffix is the message itself.
const std::regex kLineHead(
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} ([A-Z]+ *) (\d+) --- \[([^\]]*)\] (\S*) )");

TEST(LogConf, LevelAndFlagWords) {
    // The words add to a base of 0x20: tid gives 0x01 and file gives 0x18, together 0x39.
    log2_ctx *ctx = init_own("[log]\nlevel=warn\nflags=tid|file\n");
    EXPECT_EQ(log2_get_level(ctx), 4);
    EXPECT_EQ((int)ctx->flags, 0x39);
    EXPECT_EQ(ctx->console_level, 7);  // only the level moves
    log2_exit(ctx);

    // A name picks the section "log_<name>"; empty values change nothing.
    ctx = init_own("[log]\nlevel=verb\n[log_x]\nlevel=err\nflags=\n", "x");
    // Level 3 is err from [log_x]; the verb of [log] would have given 8.
    EXPECT_EQ(log2_get_level(ctx), 3);
    EXPECT_EQ((int)ctx->flags, LOG2_DEF_FLAGS);
    log2_exit(ctx);
}

TEST(LogConf, FileSizeMinimumAndDebugPrints) {
    // The debug switch has to be on before the loggers are made, because the prints checked below
    // come out while the ini keys are applied.
    log_dbg_set(1);
    StderrCapture err;
    LogCapture warn;
    // 1k is 1024, below the 2048 that the ini key demands, so the value is dropped with a warning
    // and the default size stays. 4k is 4096 and is taken.
    log2_ctx *ctx = init_own("[log]\nfile_size=1k\n");
    EXPECT_EQ(log_file_get_size(&ctx->file), LOG_FILE_DEF_SIZE);
    EXPECT_TRUE(warn.has("log2_ioctl log.file_size=1024 (must>=2048 error)\n"));
    log2_exit(ctx);
    ctx = init_own("[log]\nfile_size=4k\nkey=secret\n");
    EXPECT_EQ(log_file_get_size(&ctx->file), 4096);
    // This is the first take, so the text holds the prints of both initialisations.
    std::string text = err.take();
    log_dbg_set(0);
    EXPECT_NE(text.find("log.file_size=4k\nlog2_ioctl log.file_size=4096\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("log.key"), std::string::npos);  // the key has no print of its own
    log2_exit(ctx);
}

TEST(LogConf, FileKeysFromIniFile) {
    std::string dir = qv_test_mkdtemp("logconf");
    // The file key below contains $USER, so a fixed value makes the name predictable:
    // app_$USER.log opens app_ops.log. In the clean-up pattern the reference becomes ?*, which
    // stands for one or more characters.
    setenv("USER", "ops", 1);
    for (const char *old : {"app_a.log", "app_b.log", "app_c.log", "other.txt"}) qv_test_write_file(dir + "/" + old, "x\n");
    ASSERT_TRUE(qv_test_write_file(dir + "/app_ops.log", "earlier line\n"));
    std::string ini = dir + "/qv.ini";
    ASSERT_TRUE(qv_test_write_file(ini, "[log]\nlevel=dbg\nfile_dir=" + dir + "\nfile_mode=a\nfile=app_$USER.log\nmax_num_file=2\n"));

    configure_default();
    log2_ctx *ctx = log2_init_file(ini.c_str(), nullptr);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(std::string(log2_get_file_name(ctx)), dir + "/app_ops.log");
    EXPECT_EQ(std::string(ctx->file.pattern), "app_?*.log");
    EXPECT_GE(log2_get_file_fd(ctx), 0);
    log2_info info;
    log2_get_info(ctx, &info);
    EXPECT_EQ(info.file_on, 1);
    // The two newest names of the pattern stay; other names are not touched.
    EXPECT_FALSE(exists(dir + "/app_a.log"));
    // By name the order is app_a, app_b, app_c, app_ops. With max_num_file=2 the last two stay,
    // and app_ops.log is also the open file.
    EXPECT_FALSE(exists(dir + "/app_b.log"));
    EXPECT_TRUE(exists(dir + "/app_c.log"));
    EXPECT_TRUE(exists(dir + "/other.txt"));

    log2_ioctl(ctx, LOG2_IOC_CONSOLE, nullptr, 0);
    log2_printf(ctx, LOG2_WARN, "conf", "x.cc", 1, "fn", "hello %d\n", 5);
    // The ini level dbg is 7. WARN is 4 and passes, VERB is 8 and is dropped; the exact suffix
    // compared at the end shows that nothing follows the first line.
    log2_printf(ctx, LOG2_VERB, "conf", "x.cc", 1, "fn", "too verbose\n");
    std::string text = qv_test_read_file(dir + "/app_ops.log");
    ASSERT_EQ(text.rfind("earlier line\n", 0), 0u) << text;  // mode "a" continues the file
    // 13 is the length of "earlier line" plus its newline, so the rest starts at the first line
    // written by this logger.
    std::string line = text.substr(13);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, kLineHead)) << line;
    EXPECT_EQ(m.position(0), 0);
    EXPECT_EQ(m[1].str(), "WARN ");
    EXPECT_EQ(m[2].str(), std::to_string(getpid()));
    EXPECT_EQ(m[4].str(), "conf");
    EXPECT_EQ(m.suffix().str(), "fn(): hello 5\n");
    log2_exit(ctx);
}

// Works on a bare log_file. log_file_init has to run before any other call on it, and TearDown
// closes whichever file the test left open.
class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = qv_test_mkdtemp("logconf");
        log_file_init(&part);
    }
    void TearDown() override { log_file_close(&part); }
    // The body brings its own newline, since the tests pass complete lines. The result is that of
    // log_file_write, 0 on success.
    int line(const std::string &body) {
        return log_file_write(&part, LOG2_INFO, "t", body.c_str(), (int)body.size());
    }
    std::string dir;
    log_file part;
};

TEST_F(LogFileTest, ModesDirAndRecreation) {
    ASSERT_TRUE(qv_test_write_file(dir + "/w.log", "old\n"));
    log_file_set_dir(&part, dir.c_str());
    ASSERT_EQ(log_file_open(&part, "w.log"), 0);  // default mode "w" empties the file
    EXPECT_EQ(std::string(log_file_get_name(&part)), dir + "/w.log");
    EXPECT_EQ(qv_test_read_file(dir + "/w.log"), "");
    ASSERT_EQ(line("one\n"), 0);
    // The file is removed while it is open. A write that went on using the old descriptor would
    // succeed but leave nothing at the path, so the read below proves that the path was created
    // anew.
    unlink((dir + "/w.log").c_str());
    ASSERT_EQ(line("two\n"), 0);  // recreated
    std::string text = qv_test_read_file(dir + "/w.log");
    EXPECT_EQ(text.find("one"), std::string::npos);
    EXPECT_NE(text.find(" t two\n"), std::string::npos) << text;

    log_dbg_set(1);
    StderrCapture err;
    // A refused mode leaves the stored one alone, so the earlier 'w' is still there.
    EXPECT_EQ(log_file_set_mode(&part, "x"), -1);
    EXPECT_EQ(part.mode[0], 'w');
    // A capture file that cannot be created.
    EXPECT_EQ(log_file_open(&part, (dir + "/none/cap.pcap").c_str()), -1);
    std::string dbg = err.take();
    log_dbg_set(0);
    EXPECT_NE(dbg.find("mode x err\n"), std::string::npos);
    EXPECT_NE(dbg.find("bsvf_pcap_file " + dir + "/none/cap.pcap err\n"), std::string::npos);
    // The earlier file's path stays: lines go on reopening it.
    EXPECT_EQ(std::string(log_file_get_name(&part)), dir + "/w.log");
    ASSERT_EQ(line("three\n"), 0);
    EXPECT_NE(qv_test_read_file(dir + "/w.log").find(" t three\n"), std::string::npos);
    EXPECT_EQ(log_file_set_key(&part, "k"), -1);  // no crypt hook in this build
}

TEST_F(LogFileTest, SizeLimitKeepsNewestWholeLines) {
    log_file_set_size(&part, 100);
    // The setter raises a small value to 1024, unlike the ini key, which rejects anything below
    // 2048 and keeps the default.
    EXPECT_EQ(log_file_get_size(&part), 1024);
    log_file_set_size(&part, 4096);
    ASSERT_EQ(log_file_open(&part, (dir + "/s.log").c_str()), 0);
    int64_t prev = 0;
    int cuts = 0;
    for (int i = 0; i < 200; i++) {
        // The padding of 0 to 36 characters varies the line length, so the cuts fall at different
        // places within a line.
        ASSERT_EQ(line("body " + std::to_string(i) + " " + std::string(i % 37, 'x') + "\n"), 0);
        std::string text = qv_test_read_file(dir + "/s.log");
        ASSERT_LT(text.size(), 4096u);
        // A file that got shorter has just been cut. It keeps at most half the limit, 2048 of 4096
        // bytes, and the 150 bytes of slack allow for the partial line dropped at the front.
        if ((int64_t)text.size() < prev) {
            cuts++;
            EXPECT_LE(text.size(), 2048u);
            EXPECT_GT(text.size(), 2048u - 150u);
            std::smatch m;
            ASSERT_TRUE(std::regex_search(text, m, kLineHead));
            EXPECT_EQ(m.position(0), 0) << "starts with a whole line";
            EXPECT_EQ(text.back(), '\n');
            EXPECT_NE(text.rfind("body " + std::to_string(i) + " "), std::string::npos);
        }
        prev = (int64_t)text.size();
    }
    // Without this the test could pass with no cut at all, as the checks above run only after one.
    EXPECT_GE(cuts, 3);
}

TEST_F(LogFileTest, RelativeDirFollowsExecutableAndOldFiles) {
    char exe[4096];
    ASSERT_EQ(os_exe_get_dir(exe, sizeof exe), 0);
    std::string rel = "logconf_test_dir_" + std::to_string(getpid());
    log_file_set_dir(&part, rel.c_str());
    // The two parts are joined without a slash, so os_exe_get_dir has to return a path that ends
    // in one.
    std::string want = std::string(exe) + rel;
    EXPECT_EQ(std::string(part.dir), want);
    EXPECT_TRUE(exists(want));
    // Moves the part back to the temporary directory before the one beside the executable is
    // removed.
    log_file_set_dir(&part, dir.c_str());
    rmdir(want.c_str());

    ASSERT_TRUE(qv_test_write_file(dir + "/r_1.log", ""));
    ASSERT_TRUE(qv_test_write_file(dir + "/r_2.log", ""));
    setenv("LOGCONF_N", "3", 1);
    ASSERT_EQ(log_file_open(&part, "r_${LOGCONF_N}.log"), 0);
    EXPECT_EQ(std::string(part.pattern), "r_?*.log");
    log_file_del_old(&part, 1);  // a count of 1 or less does nothing
    EXPECT_TRUE(exists(dir + "/r_1.log"));
    // The candidates are r_1, r_2 and the open r_3; keeping two removes r_1.
    log_file_del_old(&part, 2);
    EXPECT_FALSE(exists(dir + "/r_1.log"));
    EXPECT_TRUE(exists(dir + "/r_2.log"));
    EXPECT_TRUE(exists(dir + "/r_3.log"));
}

TEST_F(LogFileTest, OverlongKeyIsNotLogged) {
    ASSERT_EQ(log_file_open(&part, (dir + "/k.log").c_str()), 0);
    // The key is 216 characters long. It must be refused as a whole, leaving the key field empty,
    // and its first digits must not show up in the captured log lines.
    std::string key = "0123456789abcdef" + std::string(200, 'f');
    LogCapture cap;
    log_file_set_key(&part, key.c_str());
    EXPECT_STREQ(part.key, "");
    EXPECT_FALSE(cap.has("0123456789")) << (cap.lines().empty() ? "" : cap.lines()[0]);
}

TEST_F(LogFileTest, OldFileCleanUpKeepsToItsOwnNames) {
    log_file_set_dir(&part, dir.c_str());
    // Literal wildcard characters of the name match only themselves.
    for (const char *f : {"r1_a.log", "r[1]_a.log", "r[1]_b.log", "r[1]_c.log"}) qv_test_write_file(dir + "/" + f, "");
    setenv("LOGCONF_N", "d", 1);
    ASSERT_EQ(log_file_open(&part, "r[1]_$LOGCONF_N.log"), 0);
    // The class [[] matches one literal '[', and the lone ']' needs no escape. Left as r[1]_, the
    // pattern would match r1_a.log instead of the logger's own files.
    EXPECT_STREQ(part.pattern, "r[[]1]_?*.log");
    // The matches are a, b, c and the open d, so keeping two removes a and b.
    log_file_del_old(&part, 2);
    EXPECT_TRUE(exists(dir + "/r1_a.log"));
    EXPECT_FALSE(exists(dir + "/r[1]_a.log"));
    EXPECT_FALSE(exists(dir + "/r[1]_b.log"));
    EXPECT_TRUE(exists(dir + "/r[1]_c.log"));
    EXPECT_TRUE(exists(dir + "/r[1]_d.log"));

    // The open file stays even when its name sorts first.
    for (const char *f : {"a_1.log", "a_2.log", "a_3.log"}) qv_test_write_file(dir + "/" + f, "");
    setenv("LOGCONF_N", "0", 1);
    ASSERT_EQ(log_file_open(&part, "a_$LOGCONF_N.log"), 0);
    // Going by name alone, a_0 would be the first of the four to be removed.
    log_file_del_old(&part, 2);
    EXPECT_TRUE(exists(dir + "/a_0.log"));
    EXPECT_FALSE(exists(dir + "/a_1.log"));
    EXPECT_TRUE(exists(dir + "/a_3.log"));

    // A name that is all reference would match every file of the directory: refused.
    ASSERT_EQ(log_file_open(&part, "$LOGCONF_N"), 0);
    // The directory holds more than two files by now, so a clean-up with a match-all pattern would
    // delete some of those checked below.
    log_file_del_old(&part, 2);
    EXPECT_TRUE(exists(dir + "/r1_a.log"));
    EXPECT_TRUE(exists(dir + "/a_0.log"));
    EXPECT_TRUE(exists(dir + "/r[1]_c.log"));
}

}  // namespace
