// Block line reader, output buffer, run clean-ups and the dump-format parser.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "applets/applib/ap_dump.h"
#include "applets/applib/ap_textio.h"
#include "applets/applib/libap.h"
#include "common/log_hook_capture.h"
#include "common/tmp_dir.h"
#include "lib/liblog/log_capture.h"
#include "libpal/vfile/qvfile.h"

namespace {

// Tests the text helpers that applets share: reading records from a stream, clean-ups that run
// when an applet dies, and the parser for dump formats. Code that may die goes through run, which
// gives it an applet run to end and returns the status; the line reader is called directly between
// applets_begin and applets_end. Inputs for the lambdas pass through globals or statics, because
// they can't capture.
class ApTextio : public ::testing::Test {
protected:
    void SetUp() override {
        qvfile_init();
        dir = qv_test_mkdtemp("aptextio");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        applets_end();
        qv_test_rmtree(dir);
    }
    StderrCapture err;
    LogCapture log;
    std::string dir;
};

int (*g_body)(void);
std::string g_path, g_fmt;
int trampoline(int, char **) { return g_body(); }
// The name is a parameter because it starts the messages: the dump cases expect "od: ".
int run(const char *name, int (*body)(void)) {
    g_body = body;
    char *argv[] = {(char *)name, nullptr};
    return ap_run_applet(trampoline, name, 1, argv);
}

std::vector<std::string> read_all(const std::string &path, char delim) {
    std::vector<std::string> out;
    // A file that can't be opened gives an empty list, the same as an empty file.
    qvfile_stream *f = qvfopen(path.c_str(), "rb");
    if (!f) return out;
    ap_line_reader rd;
    ap_line_reader_init(&rd, f, delim);
    char *line;
    size_t len;
    while ((line = ap_read_line(&rd, &len)) != nullptr) {
        // Shows that the line is NUL-terminated at len and has no NUL inside; the delimiter is not
        // part of it.
        EXPECT_EQ(strlen(line), len);
        out.emplace_back(line, len);
    }
    // The reader was set up on f, so it is released before the stream is closed.
    ap_line_reader_free(&rd);
    qvfclose(f);
    return out;
}

}  // namespace

// Lines that cross block ends, one longer than a block, and a last line without its end.
TEST_F(ApTextio, LineReaderAcrossBlocks) {
    std::string big(600 * 1024, 'x');
    std::string text;
    std::vector<std::string> want;
    for (int i = 0; i < 30000; i++) {
        want.push_back("line " + std::to_string(i));
        text += want.back() + "\n";
    }
    want.push_back(big);
    text += big + "\n";
    want.push_back("");
    text += "\n";
    want.push_back("tail");
    text += "tail";
    FILE *f = fopen((dir + "/in").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    // read_all is called outside run, so the applet state is started here; TearDown ends it.
    ASSERT_EQ(applets_begin() != nullptr, true);
    EXPECT_EQ(read_all(dir + "/in", '\n'), want);
    // NUL-terminated records.
    f = fopen((dir + "/z").c_str(), "w");
    // Five bytes are written, without the literal's own terminator. The last NUL ends "bc" and
    // must not produce a third, empty record.
    fwrite("a\0bc\0", 1, 5, f);
    fclose(f);
    EXPECT_EQ(read_all(dir + "/z", '\0'), (std::vector<std::string>{"a", "bc"}));
}

// A dying run closes what it tracked; a run that ends normally keeps nothing.
TEST_F(ApTextio, CleanupsRunOnDie) {
    static int closed;
    // A static is initialised once per process, so the count is set again in case the test is
    // repeated.
    closed = 0;
    EXPECT_EQ(run("t", []() -> int {
                  // The address of closed is both the argument handed to the clean-up and the key
                  // by which ap_cleanup_remove finds it.
                  ap_cleanup_add([](void *) { closed++; }, &closed);
                  ap_simple_error_msg_and_die("boom");
              }), 1);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(run("t", []() -> int {
                  ap_cleanup_add([](void *) { closed++; }, &closed);
                  ap_cleanup_remove(&closed);
                  ap_die();
              }), 1);
    EXPECT_EQ(closed, 1);
    // Left registered by a normal end: forgotten, not run by a later die.
    EXPECT_EQ(run("t", [] {
                  ap_cleanup_add([](void *) { closed++; }, &closed);
                  return 0;
              }), 0);
    EXPECT_EQ(run("t", [] () -> int { ap_die(); }), 1);
    EXPECT_EQ(closed, 1);
    // Drops the "boom" message, which this test doesn't compare.
    err.take();
}

TEST_F(ApTextio, DumpFormatErrors) {
    const struct {
        const char *fmt;
        const char *msg;
    } cases[] = {
        {"16/1 %x", "od: bad format {16/1 %x}\n"},
        {"\"%k\"", "od: bad conversion character %k\n"},
        {"1/3 \"%x\"", "od: bad byte count for conversion character x\n"},
        {"4/4 \"%x %x\"", "od: byte count with multiple conversion characters\n"},
        {"\"%s\"", "od: %s needs precision or byte count\n"},
        {"\"%_ay\"", "od: bad conversion character %_ay\n"},
    };
    for (const auto &c : cases) {
        g_fmt = c.fmt;
        // ap_dump_add reports the error and ends the run with 1. If it accepted the format, the
        // body would go on to return 0 and the check would fail.
        EXPECT_EQ(run("od", [] {
                      ap_dumper *d = ap_dump_init();
                      ap_dump_add(d, g_fmt.c_str());
                      return 0;
                  }), 1) << c.fmt;
        EXPECT_EQ(err.take(), c.msg) << c.fmt;
    }
    // Good formats parse.
    g_fmt = "8/2 \" %06o\" \"\\n\" \"%07.7_Ax\\n\" 4 \"%3_c\" 1/4 \"%f\" \"%5.3s\" \"%_p%_u\"";
    EXPECT_EQ(run("od", [] {
                  ap_dump_add(ap_dump_init(), g_fmt.c_str());
                  return 0;
              }), 0);
    EXPECT_EQ(err.take(), "");
}
