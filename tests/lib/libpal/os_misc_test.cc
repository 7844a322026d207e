// Small OS wrappers: directory texts, links, record locks, colours, key wait.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/log_hook_capture.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_misc.h"
#include "common/file_io.h"
#include "common/tmp_dir.h"

namespace {

// Gives each test a temporary directory of its own and remembers where the process stood, because
// some tests really change the working directory.
class OsMisc : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = qv_test_mkdtemp("os_misc");
        ASSERT_FALSE(dir.empty());
        ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
    }
    void TearDown() override {
        // Leave the temporary directory before removing it; otherwise the process would stand in a
        // deleted directory and later getcwd calls would fail.
        EXPECT_EQ(chdir(saved_cwd), 0);
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string p(const std::string &name) const { return dir + "/" + name; }
    std::string dir;
    char saved_cwd[PL_MAX_PATH];
};

// Runs fn in a child process and returns its exit status.
template <class F>
int in_child(F fn) {
    pid_t pid = fork();
    // _exit skips the exit handlers and stdio buffers copied from the parent, so buffered test
    // output is not printed twice.
    if (pid == 0) _exit(fn());
    int st = 0;
    waitpid(pid, &st, 0);
    // -1 marks a child ended by a signal and cannot collide with an exit status, which is 0 to
    // 255.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace

TEST(OsMiscText, RealpathMt) {
    // The results are worked out on the text alone. For "\\data\\x" plus "y\\z", backslashes turn
    // into slashes and the parts are joined to "/data/x/y/z"; an absolute path replaces cwd
    // altogether.
    struct {
        const char *cwd, *path, *want;
    } cases[] = {
        {"/data", "sub", "/data/sub"},
        {"/data", "..", "/"},
        {"/data/sub", "..", "/data"},  // the parent has no trailing separator
        {"/data/sub/", "..", "/data"},
        {"/", "..", "/"},
        {"//", "..", "/"},
        {"/data", ".", "/data"},
        {"/data", "/abs/x", "/abs/x"},
        {"\\data\\x", "y\\z", "/data/x/y/z"},
        {"/data", "a/../b", "/data/a/../b"},  // only a whole "." or ".." is read
        {"/data/", "sub", "/data/sub"},
        {"data", "..", "."},
    };
    char out[PL_MAX_PATH];
    for (const auto &c : cases) {
        EXPECT_EQ(realpath_mt(c.cwd, c.path, out, sizeof out), out);
        EXPECT_STREQ(out, c.want) << c.cwd << " + " << c.path;
    }
    // A repeated ".." keeps climbing.
    char cwd[PL_MAX_PATH] = "/a/b/c";
    // Each result becomes the next cwd: /a/b/c, /a/b, /a, then /. The fourth round shows that
    // climbing from the root stays at the root.
    for (const char *want : {"/a/b", "/a", "/", "/"}) {
        realpath_mt(cwd, "..", out, sizeof out);
        EXPECT_STREQ(out, want);
        strcpy(cwd, out);
    }
    {
        LogCapture cap;
        char small[8];
        // "/data/longname" needs 14 characters plus the terminator, more than the 8 available. The
        // call must then return null and leave an empty string, not a shortened path that could
        // name something else.
        EXPECT_EQ(realpath_mt("/data", "longname", small, sizeof small), nullptr);
        EXPECT_STREQ(small, "");
    }
}

TEST_F(OsMisc, ChdirMtKeepsTheCallersDirectory) {
    ASSERT_EQ(mkdir(p("sub").c_str(), 0755), 0);
    ASSERT_TRUE(qv_test_write_file(p("file"), "x"));
    char cwd[PL_MAX_PATH];
    // cwd is the caller's own directory text. os_chdir_mt rewrites this buffer on success, and the
    // process directory stays put.
    snprintf(cwd, sizeof cwd, "%s", dir.c_str());

    EXPECT_EQ(os_chdir_mt(cwd, nullptr, "sub"), 0);
    EXPECT_EQ(std::string(cwd), p("sub"));
    EXPECT_EQ(os_chdir_mt(cwd, nullptr, ".."), 0);
    EXPECT_EQ(std::string(cwd), dir);

    // An existing regular file and a missing name both give ENOTDIR. errno is cleared first so
    // that an old value cannot satisfy the check, and cwd must survive the failure unchanged.
    for (const char *bad : {"file", "missing"}) {
        LogCapture cap;
        errno = 0;
        EXPECT_EQ(os_chdir_mt(cwd, nullptr, bad), -1);
        EXPECT_EQ(errno, ENOTDIR);
        EXPECT_TRUE(cap.has("dir [" + p(bad) + "] is_failed"));
        EXPECT_EQ(std::string(cwd), dir);
    }
    strcpy(cwd, "/tmp");
    EXPECT_EQ(os_chdir_mt(cwd, nullptr, "/"), 0);
    EXPECT_STREQ(cwd, "/");

    // The process's own directory never moved.
    char now[PL_MAX_PATH];
    EXPECT_STREQ(os_getcwd(now, sizeof now), saved_cwd);
    // Unlike the calls above, this one moves the whole process; TearDown moves it back.
    EXPECT_EQ(os_chdir(dir.c_str()), 0);
    EXPECT_EQ(std::string(os_getcwd(now, sizeof now)), dir);
    EXPECT_EQ(os_chdir(p("file").c_str()), -1);
}

TEST_F(OsMisc, ExecutableDirectoryAndConfPath) {
    char exe[PL_MAX_PATH];
    ASSERT_EQ(os_exe_get_dir(exe, sizeof exe), 0);
    std::string exe_dir = exe;  // ends in "/"
    ASSERT_EQ(exe_dir.back(), '/');

    EXPECT_EQ(os_chdir_exe_dir(), 0);
    char now[PL_MAX_PATH];
    EXPECT_EQ(std::string(os_getcwd(now, sizeof now)) + "/", exe_dir);

    char out[PL_MAX_PATH];
    std::string conf = exe_dir + "conf";
    struct stat st;
    // A conf directory may already sit beside the test binary. The fallback to the executable's
    // own directory can only be checked when it is absent, and only a directory made here is
    // removed again.
    bool had_conf = stat(conf.c_str(), &st) == 0;
    if (!had_conf) {
        EXPECT_STREQ(os_conf_path(out, "x.ini"), (exe_dir + "x.ini").c_str());
        ASSERT_EQ(mkdir(conf.c_str(), 0755), 0);
    }
    EXPECT_STREQ(os_conf_path(out, "x.ini"), (conf + "/x.ini").c_str());
    if (!had_conf) rmdir(conf.c_str());
}

TEST_F(OsMisc, Links) {
    ASSERT_EQ(symlink("abcdef", p("l").c_str()), 0);
    char buf[PL_MAX_PATH];
    // A size of 4 holds three characters and the terminator, so "abcdef" is cut to "abc" and 3 is
    // returned; a cut is not an error. A size of 0 is one.
    EXPECT_EQ(os_readlink(p("l").c_str(), buf, 4), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(os_readlink(p("l").c_str(), buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(os_readlink(p("l").c_str(), buf, 0), -1);
    EXPECT_EQ(os_readlink(dir.c_str(), buf, sizeof buf), -1);

    ASSERT_EQ(symlink("/etc/target", p("abs").c_str()), 0);
    EXPECT_EQ(os_readlink_full(p("abs").c_str(), buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "/etc/target");
    // The link text "abcdef" is relative, so it is joined to the directory holding the link,
    // whether or not the target exists.
    EXPECT_EQ(os_readlink_full(p("l").c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), p("abcdef"));
    // A bare link name: relative to the current directory, not to "/".
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(os_readlink_full("l", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(os_readlink_full("missing", buf, sizeof buf), -1);

    EXPECT_EQ(os_access(p("l").c_str(), F_OK), -1);  // its target does not exist
    EXPECT_EQ(os_access(dir.c_str(), F_OK), 0);
    FILE *f = os_fopen2(p("f").c_str(), "w", 0);
    ASSERT_NE(f, nullptr);
    fclose(f);
    f = os_fopen(p("f").c_str(), "r");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(os_fopen(p("none/x").c_str(), "r"), nullptr);
}

TEST_F(OsMisc, RecordLocks) {
    ASSERT_TRUE(qv_test_write_file(p("lock"), "0123456789"));
    int fd = open(p("lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Record locks belong to a process: the contender is a child.
    auto try_lock = [&](int flags, int64_t off, int64_t len) {
        return in_child([&] {
            int cfd = open(p("lock").c_str(), O_RDWR);
            return os_fd_lock(cfd, flags | OS_LOCK_NOWAIT, off, len) == 0 ? 0 : 1;
        });
    };
    ASSERT_EQ(os_fd_lock(fd, 0, 0, 4), 0);  // exclusive, bytes 0-3
    // Byte 2 lies inside the exclusive range 0-3, so even a shared request is refused.
    EXPECT_EQ(try_lock(OS_LOCK_SHARED, 2, 1), 1);
    // Length 0 means up to the end of the file, here from byte 4 on, just past the locked range.
    EXPECT_EQ(try_lock(0, 4, 0), 0);  // the rest of the file is free
    ASSERT_EQ(os_fd_unlock(fd, 0, 0, 4), 0);
    EXPECT_EQ(try_lock(0, 0, 0), 0);

    ASSERT_EQ(os_fd_lock(fd, OS_LOCK_SHARED, 0, 0), 0);  // shared, whole file
    EXPECT_EQ(try_lock(OS_LOCK_SHARED, 0, 0), 0);
    // Shared locks coexist, but an exclusive request for a single byte conflicts with the shared
    // lock on the whole file.
    EXPECT_EQ(try_lock(0, 5, 1), 1);
    ASSERT_EQ(os_fd_unlock(fd, 0, 0, 0), 0);
    close(fd);
    EXPECT_EQ(os_fd_lock(fd, 0, 0, 0), -1);  // closed descriptor
}

TEST(OsMiscText, Colours) {
    // Numbers without a colour of their own, such as 1 and 42, fall back to "\33[37m".
    struct {
        int color;
        const char *esc;
    } cases[] = {
        {2, "\33[07;37m"}, {3, "\033[32m"},    {4, "\33[37m"},       {5, "\33[36m"},
        {6, "\33[37m"},    {7, "\33[01;33m"},  {8, "\033[01;31m"},   {9, "\33[01;07;31m"},
        {1, "\33[37m"},    {42, "\33[37m"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(os_color_escape(c.color), c.esc) << c.color;
        char *mem = nullptr;
        size_t n = 0;
        FILE *f = open_memstream(&mem, &n);
        os_color_fputs(f, c.color, "hi");
        // fclose flushes the stream and makes mem final; the buffer then has to be freed here.
        fclose(f);
        EXPECT_EQ(std::string(mem), std::string(c.esc) + "hi\33[0m");
        free(mem);
    }
    char *mem = nullptr;
    size_t n = 0;
    FILE *f = open_memstream(&mem, &n);
    // Colour 0 writes the bare text, with neither an escape before it nor a reset after it.
    os_color_fputs(f, 0, "plain");
    os_color_fprintf(f, 0, "%s", std::string(10000, 'x').c_str());  // cut at 8191
    os_color_fprintf(f, 8, "%d", 7);
    fclose(f);
    EXPECT_EQ(std::string(mem), "plain" + std::string(8191, 'x') + "\033[01;31m7\33[0m");
    free(mem);
}

TEST(OsMiscText, WaitKeyLeavesTheKey) {
    int saved = dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "k\n", 2), 2);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    os_wait_key();  // not a terminal: waits for input only
    char c = 0;
    // Reading 'k' here proves that os_wait_key did not consume it. Exactly one byte is taken, so
    // the newline remains for os_stdin_gets.
    EXPECT_EQ(read(STDIN_FILENO, &c, 1), 1);
    EXPECT_EQ(c, 'k');
    char line[8];
    ASSERT_NE(os_stdin_gets(line, sizeof line), nullptr);
    EXPECT_STREQ(line, "\n");
    // This closes the last write end; without it the empty pipe would never report end of input.
    close(fds[1]);
    os_wait_key();  // end of input counts as readable: no endless wait
    // Later tests in this process need the real standard input back.
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(fds[0]);
}

static int cmp_with_ctx(const void *a, const void *b, void *ctx) {
    int sign = *(int *)ctx;
    return sign * (*(const int *)a - *(const int *)b);
}

TEST(OsMiscText, SortHelpers) {
    int x = 5;
    EXPECT_EQ(pl_identity(&x), &x);
    int sign = -1;
    // The binding keeps a pointer to sign, not its value. With -1 the result is -1 * (1 - 2) = 1;
    // setting sign to 1 afterwards turns it into -1 through the same binding.
    pl_cmp_binding b = {&sign, cmp_with_ctx};
    int one = 1, two = 2;
    EXPECT_GT(pl_bound_cmp_call(&b, &one, &two), 0);
    sign = 1;
    EXPECT_LT(pl_bound_cmp_call(&b, &one, &two), 0);
}
