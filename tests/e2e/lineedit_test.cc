// The interactive prompt on a pseudo-terminal: qvsh reads typed keys through its
// line editor, runs the edited line, and ends on "quit" or Ctrl-C.
#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

using clk = std::chrono::steady_clock;

// qvsh on its own terminal.
class Term {
  public:
    explicit Term(std::vector<std::string> args = {}) {
        struct winsize ws = {};
        ws.ws_col = 80;
        ws.ws_row = 24;
        std::vector<char *> argv = {(char *)QVSH_BIN};
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            setenv("TERM", "xterm", 1);
            unsetenv("QV_SH_DBG");
            setenv("LSAN_OPTIONS", "suppressions=" QV_E2E_DIR "/lsan_physfs.supp", 1);
            execv(QVSH_BIN, argv.data());
            _exit(127);
        }
        deadline_ = clk::now() + std::chrono::seconds(20);
    }
    ~Term() {
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    bool ok() const { return pid_ > 0; }
    // Reads until the output (from `from` on) holds text; false at the deadline.
    bool wait_for(const std::string &text, size_t from = 0) {
        while (out_.find(text, from) == std::string::npos) {
            if (!pump(50)) return out_.find(text, from) != std::string::npos;
        }
        return true;
    }
    // Types once the line editor waits for a key: it turns the terminal's line mode and
    // signal keys off only while a read waits, and keys that arrive before that are
    // taken by the terminal itself (Ctrl-C would be a signal, text an echo). A read in
    // line mode (a script's io.read) types at once.
    void type(const std::string &keys, bool to_editor = true) {
        struct termios tio;
        while (to_editor && tcgetattr(master_, &tio) == 0 && (tio.c_lflag & ICANON) && clk::now() < deadline_)
            pump(1);
        ASSERT_EQ(write(master_, keys.data(), keys.size()), (ssize_t)keys.size());
    }
    // Exit status once the process has ended (-1 at the deadline).
    int wait_exit() {
        int st = 0;
        while (waitpid(pid_, &st, WNOHANG) == 0) {
            if (clk::now() > deadline_) return -1;
            pump(20);
        }
        pump(20);
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
    }
    const std::string &out() const { return out_; }

  private:
    bool pump(int ms) {
        if (clk::now() > deadline_) return false;
        struct pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, ms) > 0) {
            char buf[4096];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n > 0) out_.append(buf, (size_t)n);
            else if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
        }
        return true;
    }
    int master_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    clk::time_point deadline_;
    std::string out_;
};

const std::string k_hint = "Type `help` to learn how to use prompt";

TEST(LineEditE2E, EditedLineRunsAndQuitEnds) {
    Term t;
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait_for(k_hint)) << t.out();
    ASSERT_TRUE(t.wait_for(">", t.out().find(k_hint))) << t.out();
    // "eho hi", five times Left, "c": the line reads "echo hi".
    t.type("eho hi\x1b[D\x1b[D\x1b[D\x1b[D\x1b[Dc\r");
    size_t mark = t.out().size();
    ASSERT_TRUE(t.wait_for("hi\r", mark + 1)) << t.out();
    EXPECT_EQ(t.out().find("command not found"), std::string::npos) << t.out();
    ASSERT_TRUE(t.wait_for(">", t.out().find("hi\r", mark + 1))) << t.out();
    // Ctrl-D on an empty line reads nothing and the prompt comes again.
    mark = t.out().size();
    t.type("\x04");
    ASSERT_TRUE(t.wait_for(">", mark)) << t.out();
    t.type("quit\r");
    EXPECT_EQ(t.wait_exit(), 0) << t.out();
}

TEST(LineEditE2E, CtrlSSearchesAndUtf8IsKept) {
    Term t;
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait_for(k_hint)) << t.out();
    ASSERT_TRUE(t.wait_for(">", t.out().find(k_hint))) << t.out();
    // Ctrl-S reaches the editor (flow control is off) and opens the search.
    t.type("\x13");
    ASSERT_TRUE(t.wait_for("Input Patterns")) << t.out();
    t.type("\r");
    size_t mark = t.out().size();
    ASSERT_TRUE(t.wait_for(">", mark)) << t.out();
    mark = t.out().size();
    t.type("echo caf\xc3\xa9\x1b[17~!\r");
    ASSERT_TRUE(t.wait_for("\ncaf\xc3\xa9!", mark)) << t.out();
    t.type("quit\r");
    EXPECT_EQ(t.wait_exit(), 0) << t.out();
}

TEST(LineEditE2E, CtrlCEndsWithStatus1) {
    Term t;
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.wait_for(k_hint)) << t.out();
    ASSERT_TRUE(t.wait_for(">", t.out().find(k_hint))) << t.out();
    t.type("abc\x03");
    EXPECT_EQ(t.wait_exit(), 1) << t.out();
}

TEST(LineEditE2E, ScriptPromptShowsBeforeTheReadAndStderrBeforeTheError) {
    Term t({"lua", "-e",
            "io.write('name? ') local l = io.read('l') io.stderr:write('E1 ', l, '\\n') error('boom')"});
    ASSERT_TRUE(t.ok());
    // The prompt shows while the read waits.
    ASSERT_TRUE(t.wait_for("name? ")) << t.out();
    t.type("bob\r", false);
    EXPECT_EQ(t.wait_exit(), 1) << t.out();
    size_t e1 = t.out().find("E1 bob"), boom = t.out().find("boom");
    ASSERT_NE(e1, std::string::npos) << t.out();
    ASSERT_NE(boom, std::string::npos) << t.out();
    EXPECT_LT(e1, boom) << t.out();
}

}  // namespace
