// crond end to end: start-up failures before any detaching, background mode refused
// inside the shell, and one real run as root whose job starts within two minutes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e_util.h"

namespace {

TEST(CrondE2e, MissingDirectoryFailsBeforeDetaching) {
    qv_result r = qv_run({"crond", "-c", "/nonexistent/crontabs"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("crond: can't change directory to '/nonexistent/crontabs': No such file or directory"),
              std::string::npos)
        << r.err;
}

TEST(CrondE2e, BackgroundModeRefusedAtThePrompt) {
    std::string dir = qv_tmpdir("crond_prompt");
    qv_result r = qv_run({}, {.input = "crond -c " + dir + "\necho still here\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("crond: can't go to the background from the shell, use -f"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("still here"), std::string::npos) << r.out;
    std::filesystem::remove_all(dir);
}

TEST(CrondE2e, RootRunStartsAJobWithinTwoMinutes) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    std::string dir = qv_tmpdir("crond_root");
    std::string tabs = dir + "/tabs", out = dir + "/job.out", tmp = dir + "/job.tmp", log = dir + "/crond.log";
    mkdir(tabs.c_str(), 0700);
    // The job writes its output whole, so the file appears complete.
    qv_write_file(tabs + "/root", "* * * * * echo \"$LOGNAME $USER\" > " + tmp + " && mv " + tmp + " " + out + "\n");
    chmod((tabs + "/root").c_str(), 0600);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        setpgid(0, 0);
        execl(QVSH_BIN, QVSH_BIN, "crond", "-f", "-c", tabs.c_str(), (char *)nullptr);
        _exit(127);
    }
    // The job is due at the next whole minute: wait for its file, at most two minutes.
    struct timespec t0, now;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    bool seen = false;
    for (;;) {
        if (access(out.c_str(), F_OK) == 0) {
            seen = true;
            break;
        }
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid) break;  // crond ended early
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - t0.tv_sec > 125) break;
        usleep(100000);
    }
    kill(-pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    std::string text = qv_read_file(log);
    ASSERT_TRUE(seen) << text;
    EXPECT_EQ(qv_read_file(out), "root root\n");
    EXPECT_NE(text.find("crond (applets 1.0.0) started, log level 8"), std::string::npos) << text;
    std::filesystem::remove_all(dir);
}

}  // namespace
