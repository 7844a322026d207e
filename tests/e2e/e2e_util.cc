/*
 * Runs the built shell as a child process on three pipes and gathers everything it prints along
 * with how it ended. One poll loop both feeds standard input and drains the two outputs, so
 * neither side can block the other on a full pipe. The loop ends when both outputs reach their end
 * or the time limit passes, and only then is the child reaped. The remaining helpers prepare a
 * test's directory and pass file reads and writes on to the common test helpers.
 */
#include "e2e_util.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/file_io.h"

extern char **environ;

qv_result qv_run(const std::vector<std::string> &args, const qv_opts &opts) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) abort();
    std::vector<std::string> envs;
    // Inherited variables that the caller sets are dropped first, so no name appears twice. A name
    // in both unset and env still ends up set, because env is added afterwards.
    for (char **e = environ; *e; e++) {
        std::string kv = *e;
        std::string k = kv.substr(0, kv.find('='));
        bool drop = opts.env.count(k) > 0;
        for (auto &u : opts.unset) drop = drop || u == k;
        // Console log output stays off unless a test asks for it.
        drop = drop || k == "QV_SH_DBG" || k == "QV_LOG_LEVEL";
        if (!drop) envs.push_back(kv);
    }
    for (auto &[k, v] : opts.env) envs.push_back(k + "=" + v);
    // These arrays point into envs and args, so envs must be complete by now: a later push_back
    // could move its strings.
    std::vector<char *> envp, argv;
    for (auto &e : envs) envp.push_back((char *)e.c_str());
    envp.push_back(nullptr);
    argv.push_back((char *)QVSH_BIN);
    for (auto &a : args) argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child must not keep in[1], or its own standard input would never reach the end.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
        execve(QVSH_BIN, argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end of out or err, read could not return 0 and the loop would
    // run to the deadline.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A child that exits without reading its input then causes a failed write instead of a signal
    // that ends the test program.
    signal(SIGPIPE, SIG_IGN);

    qv_result r;
    size_t written = 0;
    int infd = in[1];
    if (opts.input.empty()) {
        close(infd);
        infd = -1;
    }
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    if (infd >= 0) fcntl(infd, F_SETFL, O_NONBLOCK);
    time_t deadline = time(nullptr) + opts.timeout_s;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        struct pollfd p[3];
        int n = 0;
        if (out_open) p[n++] = {out[0], POLLIN, 0};
        if (err_open) p[n++] = {err[0], POLLIN, 0};
        if (infd >= 0) p[n++] = {infd, POLLOUT, 0};
        // The one-second limit lets the deadline be checked even when the child is silent.
        int pr = poll(p, n, 1000);
        if (time(nullptr) > deadline) {
            // Output gathered so far is kept, and the status normally becomes 128 + 9 = 137.
            kill(pid, SIGKILL);
            break;
        }
        if (pr <= 0) continue;
        char buf[65536];
        for (int i = 0; i < n; i++) {
            if (!p[i].revents) continue;
            if (p[i].fd == infd) {
                ssize_t w = write(infd, opts.input.data() + written, opts.input.size() - written);
                if (w > 0) written += (size_t)w;
                // A real write error counts as all input written, so the pipe is closed and polled
                // no more.
                if (w < 0 && errno != EAGAIN) written = opts.input.size();
                if (written >= opts.input.size()) {
                    close(infd);
                    infd = -1;
                }
                continue;
            }
            ssize_t rd = read(p[i].fd, buf, sizeof buf);
            if (rd > 0) {
                (p[i].fd == out[0] ? r.out : r.err).append(buf, (size_t)rd);
            } else if (rd == 0 || errno != EAGAIN) {
                if (p[i].fd == out[0]) out_open = false;
                else err_open = false;
            }
        }
    }
    if (infd >= 0) close(infd);
    close(out[0]);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::string qv_tmpdir(const std::string &name) {
    const char *base = getenv("QV_TEST_TMP");
    // The process id keeps parallel test programs apart. Reusing a name within one process gives
    // the same path, emptied again.
    std::string dir = std::string(base ? base : "/tmp/qvsh-test") + "/e2e-" + name + "-" +
                      std::to_string(getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string qv_read_file(const std::string &path) { return qv_test_read_file(path); }

void qv_write_file(const std::string &path, const std::string &data) { qv_test_write_file(path, data); }
