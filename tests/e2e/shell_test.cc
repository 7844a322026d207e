// The shell session through the built program: stdin commands, -e strings, direct commands.
#include "e2e_util.h"

static const std::string k_hint = "Type `help` to learn how to use prompt";

static std::string not_found(const std::string &name) {
    return "command not found: [" + name + "]\r\n" + k_hint + "\r\n";
}

TEST(Shell, DirectUnknownCommandExits244) {
    auto r = qv_run({"nosuch", "a", "b"});
    EXPECT_EQ(r.status, 244);
    // Direct mode: no banner, no prompt hint, no end-of-output byte.
    EXPECT_EQ(r.out, not_found("nosuch"));
    EXPECT_EQ(r.err, "");
}

TEST(Shell, ExecStringRunsEverySegmentAndExitsZero) {
    auto r = qv_run({"-e", "nosuch1;nosuch2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, not_found("nosuch1") + std::string(1, '\0') + not_found("nosuch2") +
                         std::string(1, '\0'));
}

TEST(Shell, StdinLinesSplitRepeatAndSkip) {
    // A line of blanks would repeat the previous command, but a command that was not
    // found is forgotten, so it writes only the end byte; an empty line is skipped;
    // "#" segments are skipped and ";" splits outside quotes.
    auto r = qv_run({}, {.input = "aa\n   \n\n#x;bb 'c;d'\n"});
    EXPECT_EQ(r.status, 0);
    std::string nul(1, '\0');
    std::string want = "\n" + k_hint + "\n" + not_found("aa") + nul + nul + not_found("bb") + nul;
    EXPECT_EQ(r.out, want);
}

TEST(Shell, OddQuotesAreASyntaxErrorAndRunNothing) {
    auto r = qv_run({}, {.input = "aa 'b;cc\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("command not found"), std::string::npos);
}

TEST(Shell, OverlongLineIsRefusedAndNotRepeated) {
    std::string line(5000, 'x');
    auto r = qv_run({}, {.input = "aa\n" + line + "\n"});
    EXPECT_EQ(r.status, 0);
    // Only the first command ran; the long line neither ran nor repeated it.
    std::string nul(1, '\0');
    EXPECT_EQ(r.out, "\n" + k_hint + "\n" + not_found("aa") + nul);
}
