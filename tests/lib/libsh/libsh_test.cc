/*
 * Drives the shell as a user would, through an in-memory session, redirected standard input and a
 * command string, and compares status and exact output bytes. Small test commands are registered
 * for this; cmd_say counts its runs in g_runs so a test can prove that nothing ran. Session output
 * carries a zero byte after a dispatched segment, and cmd_stop writes one of its own, so stopping
 * gives two. Shell state is global, and the fixture starts it anew for each test.
 */
#include "libsh/libsh.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "libpal/libpal.h"
#include "libsh/libsh_alias.h"
#include "libsh/libsh_imp.h"
#include "lib/libsh/mem_session.h"

namespace {

int g_runs;

int cmd_say(libsh_ctx *ctx, int, char **) {
    g_runs++;
    ctx->printf(ctx->io, "hello\n");
    return 0;
}

// Writes its arguments joined by "|".
int cmd_args(libsh_ctx *ctx, int argc, char **argv) {
    std::string s;
    for (int i = 0; i < argc; i++) s += std::string(argv[i]) + "|";
    ctx->write(ctx->io, s.c_str());
    return 0;
}

int cmd_fail(libsh_ctx *, int, char **) { return -5; }

// Ends the session, as "quit" does.
int cmd_stop(libsh_ctx *ctx, int, char **) {
    ctx->write_end(ctx->io);
    ctx->exit_flag = 1;
    return 0;
}

libsh_cmd g_test_cmds[] = {
    {"say", cmd_say, nullptr, "say hello"},
    {"args", cmd_args, nullptr, "print arguments"},
    {"fail", cmd_fail, nullptr, "fail"},
    {"stop", cmd_stop, nullptr, "end the session"},
    {nullptr, nullptr, nullptr, nullptr},
};

const std::string H = std::string("hello\r\n") + '\0';
const std::string NF_TAIL = "Type `help` to learn how to use prompt\r\n";


class LibshTest : public ::testing::Test {
protected:
    void SetUp() override {
        libsh_opt opt = {">"};
        libsh_init(&opt);
        libsh_set_app_cmds(g_test_cmds);
        // A direct command leaves its (empty) command string behind.
        pl_free(g_libsh.cmd_str);
        // g_libsh outlives the test, so a freed pointer left in it would still be there for later
        // code.
        g_libsh.cmd_str = nullptr;
        g_runs = 0;
    }
    void TearDown() override { libsh_exit(); }
};

TEST_F(LibshTest, SegmentsQuotesAndComments) {
    mem_session s;
    struct row {
        const char *line;
        int status;
        std::string out;
    } rows[] = {
        {"say;say", 0, H + H},
        {"  say ;  say;", 0, H + H},
        {"#say", 0, ""},
        {"say;#say;say", 0, H + H},
        {"args \"a;b\" 'c d';args x", 0, std::string("args|a;b|c d|") + '\0' + "args|x|" + '\0'},
        {"args \"x'", 0, std::string("args|x|") + '\0'},  // either quote closes the other
        {"fail;say", -5, std::string(1, '\0')},
        {"say;nosuch;say", -12, H + "command not found: [nosuch]\r\n" + NF_TAIL + '\0'},
        {"stop;say", 0, std::string(2, '\0')},  // nothing runs after a segment that ends the session
    };
    for (const auto &r : rows) {
        // A failing segment ends the line and gives its status: fail;say returns -5 after one end
        // byte, and say;nosuch;say prints one hello before -12. A segment starting with # is
        // skipped by itself, so the say behind it still runs.
        EXPECT_EQ(s.run(r.line), r.status) << r.line;
        EXPECT_EQ(s.take(), r.out) << r.line;
        s.ctx.exit_flag = 0;
    }
}

TEST_F(LibshTest, OddQuotesAreSyntaxErrorAndForgotten) {
    mem_session s;
    EXPECT_EQ(s.run("say"), 0);
    // One quote is left open, so the line is refused without output or end byte, and the say
    // before it is forgotten too.
    EXPECT_EQ(s.run("say it's"), -1);
    EXPECT_EQ(s.take(), H);
    EXPECT_EQ(s.run(" "), 0);  // nothing to repeat
    EXPECT_EQ(s.take(), std::string(1, '\0'));
}

TEST_F(LibshTest, BlankLineRepeatsButNotAfterNotFound) {
    mem_session s;
    EXPECT_EQ(s.run(" \t "), 0);
    EXPECT_EQ(s.take(), std::string(1, '\0'));
    EXPECT_EQ(s.run("say"), 0);
    EXPECT_EQ(s.run("   "), 0);
    EXPECT_EQ(s.take(), H + H);
    EXPECT_EQ(s.run("nosuch a b"), -12);
    EXPECT_EQ(s.take(), "command not found: [nosuch]\r\n" + NF_TAIL + '\0');
    EXPECT_EQ(s.run(""), 0);
    EXPECT_EQ(s.take(), std::string(1, '\0'));
}

TEST_F(LibshTest, OverLongLineIsRefusedAndNotRerun) {
    mem_session s;
    EXPECT_EQ(s.run("say"), 0);
    s.take();
    g_runs = 0;
    // The limit is 4095 characters, so this line is one too long. Unlike a syntax error, the
    // refusal keeps the remembered command, which is why the blank line below runs say again.
    EXPECT_EQ(s.run(std::string(4096, 'x')), -1);
    EXPECT_EQ(s.run("say " + std::string(5000, 'y')), -1);
    EXPECT_EQ(g_runs, 0);
    EXPECT_EQ(s.take(), "");
    EXPECT_EQ(s.run(std::string(4095, ' ')), 0);  // a blank line that fits still repeats
    EXPECT_EQ(s.take(), H);
}

TEST_F(LibshTest, AssignmentsAndAliases) {
    mem_session s;
    EXPECT_EQ(s.run("QV_T1=one two"), 0);
    EXPECT_EQ(s.take(), "");
    ASSERT_NE(envv_get("QV_T1"), nullptr);
    EXPECT_STREQ(envv_get("QV_T1"), "one two");
    EXPECT_EQ(s.run("QV_T1 = 1"), -12);  // not an assignment: runs the command QV_T1
    EXPECT_EQ(s.take(), "command not found: [QV_T1]\r\n" + NF_TAIL + '\0');

    ASSERT_EQ(alias_set("hi", "args via"), 0);
    // The alias value takes the place of the first word and the rest follows, so args gets via, x
    // and y.
    EXPECT_EQ(s.run("hi x y"), 0);
    EXPECT_EQ(s.take(), std::string("args|via|x|y|") + '\0');
    ASSERT_EQ(alias_set("loop", "loop2"), 0);
    ASSERT_EQ(alias_set("loop2", "say"), 0);
    EXPECT_EQ(s.run("loop"), -12);  // an alias value is not looked up again
    s.take();
    EXPECT_STREQ(alias_get_value("q"), "quit");
    EXPECT_STREQ(alias_get_value("sm"), "show memory");
}

TEST_F(LibshTest, SetVarRules) {
    // 254 characters is the longest name or value accepted; one more is refused. So are an empty
    // name or value, a blank in the name and a second equals sign.
    std::string n254(254, 'n'), v254(254, 'v');
    struct row {
        std::string text;
        int want;
    } rows[] = {
        {"A=1", 0},          {n254 + "=1", 0},   {"A=" + v254, 0},
        {n254 + "n=1", -1},  {"A=" + v254 + "v", -1},
        {"=1", -1},          {"A=", -1},         {"A B=1", -1},
        {"A\tB=1", -1},      {"A=b=c", -1},      {"plain", -1},
    };
    for (const auto &r : rows) EXPECT_EQ(libsh_set_var(r.text.c_str()), r.want) << r.text;
    EXPECT_STREQ(envv_get("A"), v254.c_str());  // replaced in place
}

TEST_F(LibshTest, AliasBuckets) {
    // With a as 97 and b as 98, ab gives 97 * 17 + 98 = 1747 and ba gives 98 * 17 + 97 = 1763.
    // Modulo 39 these are 31 and 8, the order that the alias listing test relies on.
    EXPECT_EQ(alias_hash("ab"), 1747u % 39);
    EXPECT_EQ(alias_hash("ba"), 1763u % 39);
    EXPECT_EQ(alias_hash("ab"), 31u);
    EXPECT_EQ(alias_hash("ba"), 8u);
}

TEST_F(LibshTest, OutputProcsConvertLineEndsAndDropTrailingBlanks) {
    mem_session s;
    struct row {
        const char *in, *out;
    } rows[] = {
        {"a\nb\n", "a\r\nb\r\n"},
        {"x \t\v\f", "x"},
        {"x  \n", "x  \r\n"},
        {"\r\n", "\r\r\n"},
        {"", ""},
    };
    for (const auto &r : rows) {
        // The result is the length after conversion: a\nb\n is 4 characters in and 6 out. A
        // carriage return already present gets another, and blanks before a newline stay because
        // only the end of the text is trimmed.
        EXPECT_EQ(libsh_write(&s.conn, r.in), (int)strlen(r.out)) << r.in;
        EXPECT_EQ(s.take(), r.out) << r.in;
    }
    std::string big(9000, 'z');
    libsh_printf(&s.conn, "%s", big.c_str());
    EXPECT_EQ(s.take().size(), 8191u);
}

TEST_F(LibshTest, ReinitialisesAfterExit) {
    libsh_exit();
    mem_session s;
    EXPECT_EQ(s.run("sc"), -12);  // the default aliases are back ("show config")
    // An unknown command gives -12 as well, so the text is what proves that sc was expanded to a
    // show command.
    EXPECT_EQ(s.take().rfind("error: The show variable 'config' does not exist", 0), 0u);
}

// Standard input and output of the process, redirected to files for one test.
class StdioRedirect {
public:
    StdioRedirect(const std::string &input) {
        // Text still buffered must go to the real output first, or it would land in the capture
        // file.
        fflush(stdout);
        const char *tmp = getenv("QV_TEST_TMP");
        std::string dir = tmp ? tmp : "/tmp";
        mkdir_p(dir);
        in_path_ = dir + "/libsh_in_" + std::to_string(getpid());
        out_path_ = dir + "/libsh_out_" + std::to_string(getpid());
        FILE *f = fopen(in_path_.c_str(), "w");
        fwrite(input.data(), 1, input.size(), f);
        fclose(f);
        saved_in_ = dup(0);
        saved_out_ = dup(1);
        int in = open(in_path_.c_str(), O_RDONLY);
        int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        close(in);
        close(out);
        // Descriptor 0 has changed under the stdio stream, so leftover buffered input and a sticky
        // end-of-file mark must be dropped before the loop reads.
        __fpurge(stdin);
        clearerr(stdin);
    }
    ~StdioRedirect() { restore(); }
    // Ends the redirection before reading, because restore() flushes the buffered tail into the
    // file while descriptor 1 still leads there. Nothing printed later is captured.
    std::string output() {
        restore();
        std::string s;
        FILE *f = fopen(out_path_.c_str(), "r");
        char buf[4096];
        size_t n;
        while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        if (f) fclose(f);
        return s;
    }

private:
    static void mkdir_p(const std::string &dir) { (void)!system(("mkdir -p '" + dir + "'").c_str()); }
    void restore() {
        // output() and the destructor both come here, and the negative descriptor makes the second
        // call do nothing.
        if (saved_in_ < 0) return;
        fflush(stdout);
        dup2(saved_in_, 0);
        dup2(saved_out_, 1);
        close(saved_in_);
        close(saved_out_);
        saved_in_ = saved_out_ = -1;
        __fpurge(stdin);
        clearerr(stdin);
        unlink(in_path_.c_str());
    }
    std::string in_path_, out_path_;
    int saved_in_ = -1, saved_out_ = -1;
};

const std::string HINT = "\nType `help` to learn how to use prompt\n";

TEST_F(LibshTest, StdioLoopReadsUntilEndOfInput) {
    // Empty lines are skipped, a blank line repeats, an over-long line is refused
    // whole (its tail never runs as a command of its own).
    std::string input = "say\n\n   \n" + std::string(9000, 'w') + "\nargs a\r\n" + "args b";
    // The carriage return of args a is stripped, and args b runs without a final newline. The
    // empty line leaves no end byte here, unlike an empty line passed straight to the session.
    StdioRedirect io(input);
    EXPECT_EQ(libsh_stdio_loop(), 0);
    std::string out = io.output();
    EXPECT_EQ(out, HINT + H + H + "args|a|" + '\0' + "args|b|" + '\0');
}

TEST_F(LibshTest, StdioLoopStopsAfterExitFlag) {
    StdioRedirect io("say\nstop\nsay\n");
    EXPECT_EQ(libsh_stdio_loop(), 0);
    EXPECT_EQ(io.output(), HINT + H + std::string(2, '\0'));
}

TEST_F(LibshTest, RunDirectCommand) {
    StdioRedirect io("");
    char a0[] = "args", a1[] = "x y", a2[] = "nosuch";
    char *argv1[] = {a0, a1, nullptr};
    char *argv2[] = {a2, nullptr};
    EXPECT_EQ(libsh_run(2, argv1), 0);
    EXPECT_EQ(libsh_run(1, argv2), -12);
    // No hint, no alias, no end-of-output byte.
    EXPECT_EQ(io.output(), "args|x y|command not found: [nosuch]\r\n" + NF_TAIL);
}

// Uses write() and not stdio so that the mark reaches the file at once, whatever happens to stdio
// buffers as the process ends.
void test_exit_proc(int status) {
    char buf[32];
    int n = snprintf(buf, sizeof buf, "[exit %d]", status);
    (void)!write(1, buf, (size_t)n);
}

TEST_F(LibshTest, CommandStringEndsProcess) {
    std::string path = std::string(getenv("QV_TEST_TMP") ? getenv("QV_TEST_TMP") : "/tmp") +
                       "/libsh_cmdstr_" + std::to_string(getpid());
    (void)!system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
    libsh_set_exit_proc(test_exit_proc);
    // The block runs in a child process, so moving descriptor 1 leaves the test's own output
    // alone, and the result has to be read back from the file.
    EXPECT_EXIT(
        {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            // "stop" ends only the session; the next session goes on with the string.
            libsh_stdio_loop_cmd("say;;stop;say;");
            (void)!write(1, "|", 1);
            libsh_stdio_loop();
        },
        ::testing::ExitedWithCode(0), "");
    libsh_set_exit_proc(nullptr);
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[256];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    unlink(path.c_str());
    // The first say and the stop come before the bar; the say left in the string runs in the next
    // session. Running out of commands then calls the exit proc with 0. The length n is needed
    // because the text holds zero bytes.
    EXPECT_EQ(std::string(buf, n), H + std::string(2, '\0') + "|" + H + "[exit 0]");
}

}  // namespace
