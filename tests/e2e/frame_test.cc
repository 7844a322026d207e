// Program entry: options, banner, usage and exit statuses.
#include <string.h>
#include <unistd.h>

#include "e2e_util.h"

static const std::string k_banner = std::string("qvsh-linux-") + QV_E2E_ARCH +
                                    " v1.0.2.0 (2025-7-12) - QUVAN Shell Tool\n";
static const std::string k_usage =
    "Usage: qvsh [opt] [arguments] ...\n"
    "\t-e [\"cmd;...\"] execute string 'cmd'\n"
    "\t-c [config_file]  set config file\n"
    "\t-o [log_file]     set output log file\n"
    "\t-l [log_level] set log level: verb, dbg, info, warn, err\n"
    "\t-v show version\n"
    "\t-h display this help\n";

TEST(Frame, VersionPrintsAndExitsZero) {
    auto r = qv_run({"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1.0.2.0\n");
}

TEST(Frame, HelpWritesBannerAndUsage) {
    auto r = qv_run({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, k_banner + k_usage);
}

TEST(Frame, BadOptionExitsOneWithUsage) {
    auto r = qv_run({"-x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The C library names the bad option first; banner and usage follow.
    ASSERT_GE(r.err.size(), k_banner.size() + k_usage.size());
    EXPECT_NE(r.err.find(k_banner + k_usage), std::string::npos);
}

TEST(Frame, MissingOptionArgumentExitsOne) {
    auto r = qv_run({"-c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(k_usage), std::string::npos);
}

TEST(Frame, StdinToItsEndExitsZero) {
    auto r = qv_run({}, {.input = ""});
    EXPECT_EQ(r.status, 0);
}

TEST(Frame, ConsoleLogOnlyWithShellDebugSet) {
    // "-l dbg" sets the level at once; the "-e" path logs its command at dbg.
    auto quiet = qv_run({"-l", "dbg", "-e", "nosuch"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    auto loud = qv_run({"-l", "dbg", "-e", "nosuch"}, {.env = {{"QV_SH_DBG", "1"}}});
    EXPECT_EQ(loud.status, 0);
    EXPECT_NE(loud.err.find("cmd=[nosuch]"), std::string::npos) << loud.err;
    // Not a number reads as 0: the console stays off.
    auto word = qv_run({"-l", "dbg", "-e", "nosuch"}, {.env = {{"QV_SH_DBG", "yes"}}});
    EXPECT_EQ(word.err, "");
}

TEST(Frame, LogLevelFromEnvironmentBeforeStartUp) {
    auto r = qv_run({"-v"}, {.env = {{"QV_SH_DBG", "1"}, {"QV_LOG_LEVEL", "verb"}}});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("pagesize="), std::string::npos) << r.err;
}
