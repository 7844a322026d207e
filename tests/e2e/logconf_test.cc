// Logger configuration from an ini file on the direct-command path: QV_LOG_CONF and
// QV_LOG_FILE, the log file's lines, level filtering and file modes.
#include <regex>

#include "e2e_util.h"

namespace {

// The file begins with the shell's exit line (later libraries may log their own exits after it).
const std::regex kDebugExitLine(
    R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} DEBUG (\d+) --- \[main_[0-9a-f]{4}_\1\] mish libsh_exit\(\): ==>\n[\s\S]*$)");

std::string write_ini(const std::string &dir, const std::string &body) {
    std::string ini = dir + "/x.ini";
    qv_write_file(ini, "[log]\n" + body);
    return ini;
}

TEST(LogConf, IniFileConfiguresLogFile) {
    std::string dir = qv_tmpdir("logconf_file");
    std::string ini = write_ini(dir, "file=" + dir + "/q.log\nlevel=dbg\nflags=func\n");
    auto r = qv_run({"nosuch"}, {.env = {{"QV_LOG_CONF", ini}}});
    EXPECT_EQ(r.status, 244);
    EXPECT_NE(r.out.find("command not found: [nosuch]"), std::string::npos) << r.out;
    std::string log = qv_read_file(dir + "/q.log");
    EXPECT_TRUE(std::regex_match(log, kDebugExitLine)) << log;
}

TEST(LogConf, LevelFiltersFileLines) {
    std::string dir = qv_tmpdir("logconf_level");
    std::string ini = write_ini(dir, "level=info\nfile=" + dir + "/q.log\n");
    auto r = qv_run({"nosuch"}, {.env = {{"QV_LOG_CONF", ini}}});
    EXPECT_EQ(r.status, 244);
    EXPECT_EQ(qv_read_file(dir + "/q.log"), "");  // opened, but no line passes "info"
}

TEST(LogConf, LogFileVariableTakesOverAfterIni) {
    std::string dir = qv_tmpdir("logconf_env");
    std::string ini = write_ini(dir, "level=dbg\nfile=" + dir + "/q.log\n");
    auto r = qv_run({"nosuch"}, {.env = {{"QV_LOG_CONF", ini}, {"QV_LOG_FILE", dir + "/o.log"}}});
    EXPECT_EQ(r.status, 244);
    std::string first = qv_read_file(dir + "/q.log");
    EXPECT_NE(first.find(" DEBUG "), std::string::npos);
    EXPECT_NE(first.find(" tag app_opt_get(): log_file=[" + dir + "/o.log]\n"), std::string::npos) << first;
    EXPECT_TRUE(std::regex_match(qv_read_file(dir + "/o.log"), kDebugExitLine));
}

TEST(LogConf, FileModeAppendKeepsEarlierRuns) {
    std::string dir = qv_tmpdir("logconf_mode");
    // A relative name is taken in the configured directory.
    std::string ini = write_ini(dir, "level=dbg\nfile_dir=" + dir + "\nfile_mode=a\nfile=q.log\n");
    qv_write_file(dir + "/q.log", "earlier\n");
    EXPECT_EQ(qv_run({"nosuch"}, {.env = {{"QV_LOG_CONF", ini}}}).status, 244);
    EXPECT_EQ(qv_run({"nosuch"}, {.env = {{"QV_LOG_CONF", ini}}}).status, 244);
    std::string log = qv_read_file(dir + "/q.log");
    ASSERT_EQ(log.rfind("earlier\n", 0), 0u) << log;
    size_t n = 0;
    for (size_t p = 0; (p = log.find("libsh_exit(): ==>\n", p)) != std::string::npos; p++) n++;
    EXPECT_EQ(n, 2u) << log;

    ini = write_ini(dir, "level=dbg\nfile_dir=" + dir + "\nfile=q.log\n");  // default mode "w"
    EXPECT_EQ(qv_run({"nosuch"}, {.env = {{"QV_LOG_CONF", ini}}}).status, 244);
    EXPECT_TRUE(std::regex_match(qv_read_file(dir + "/q.log"), kDebugExitLine));
}

}  // namespace
