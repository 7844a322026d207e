// The shell's builtin commands through the built program.
#include <limits.h>
#include <stdlib.h>

#include "e2e_util.h"

namespace {

const std::string Z(1, '\0');
const std::string k_hint = "\nType `help` to learn how to use prompt\n";

// The output of an interactive session on standard input.
qv_result session(const std::string &input, const std::string &cwd = "") {
    qv_opts o;
    o.input = input;
    o.cwd = cwd;
    return qv_run({}, o);
}

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(Builtin, ExitInACommandStringEndsAtOnce) {
    auto r = qv_run({"-e", "echo hi;exit;echo no"});
    EXPECT_EQ(r.status, 0);
    // exit writes an end byte of its own, the dispatcher one more; nothing after it runs.
    EXPECT_EQ(r.out, "hi\r\n" + Z + Z + Z);
}

TEST(Builtin, QAndQuitEndTheSession) {
    for (const char *line : {"q\necho no\n", "quit\necho no\n", "e\necho no\n"}) {
        auto r = session(line);
        EXPECT_EQ(r.status, 0) << line;
        EXPECT_EQ(r.out, k_hint + Z + Z) << line;
    }
}

TEST(Builtin, BlankLineRepeatsEchoAndHelpExitEndsNothing) {
    auto r = session("echo -n a b\n   \nhelp exit\necho c\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, k_hint + "a b" + Z + "a b" + Z + "exit      \tExit the service program\r\n" + Z +
                         "c\r\n" + Z);
}

TEST(Builtin, AliasListsTheDefaultsAndDefinesNewOnes) {
    auto r = session("alias\nalias p=pwd\nalias p\n");
    EXPECT_EQ(r.status, 0);
    for (const char *a : {"a='alias'\r\n", "e='exit'\r\n", "q='quit'\r\n", "sm='show memory'\r\n",
                          "p='pwd'\r\n"})
        EXPECT_TRUE(has(r.out, a)) << a << " in " << r.out;
}

TEST(Builtin, AssignmentShowsInEnvAtTheEnd) {
    auto r = session("QV_E2E_X=42\nenv\n");
    EXPECT_EQ(r.status, 0);
    // The assignment writes no end byte; env lists the copy with the new name last.
    std::string tail = "QV_E2E_X=42\r\n" + Z;
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.out.rfind(k_hint, 0), 0u);
    EXPECT_EQ(r.out.find(Z), r.out.size() - 1);
}

TEST(Builtin, PwdShowsTheExecutablesDirectory) {
    // The frame changes to the executable's directory before the prompt.
    char real[PATH_MAX];
    ASSERT_NE(realpath(QVSH_BIN, real), nullptr);
    std::string dir(real);
    dir = dir.substr(0, dir.rfind('/'));
    auto r = session("pwd\n", "/");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, k_hint + dir + "\r\n" + Z);
}

TEST(Builtin, HelpListsApplicationRowsFirst) {
    auto r = session("help\n");
    EXPECT_EQ(r.status, 0);
    size_t lua = r.out.find("lua       \tlua shell\r\n");
    size_t show = r.out.find("show      \tShow the status of the program\r\n");
    size_t q = r.out.find("?         \tSynonym for `help'\r\n");
    ASSERT_NE(lua, std::string::npos) << r.out;
    EXPECT_LT(lua, show);
    EXPECT_LT(show, q);
    EXPECT_TRUE(has(r.out, "\r\nFor more information, type 'help command' for each command.\r\n"
                           "e.g. help pwd\r\n" + Z));
}

TEST(Builtin, SourceRunsTheLinesOfAFile) {
    std::string d = qv_tmpdir("builtin_source");
    qv_write_file(d + "/cmds", "echo one\n#echo skipped\necho two;quit\necho three\n");
    auto r = session("source " + d + "/cmds\necho after\n");
    EXPECT_EQ(r.status, 0);
    // "quit" in the file ends the file, the line and the session.
    EXPECT_EQ(r.out, k_hint + "one\r\n" + Z + "two\r\n" + Z + Z + Z + Z);
}

TEST(Builtin, System2RunsThePipelineThroughTheSystemShell) {
    // The builtin segment runs in a new instance of this program, cat through /bin/sh;
    // the captured output goes to standard output as it is.
    auto r = session("system2 \"echo x | cat\"\nsystem2 'printf e 1>&2'\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, k_hint + "x\r\n" + Z + Z);
    // Standard error holds the banner, then the captured error text.
    ASSERT_GE(r.err.size(), 2u);
    EXPECT_EQ(r.err.substr(r.err.size() - 2), "\ne");
}

TEST(Builtin, UnknownShowVariable) {
    auto r = qv_run({"show", "nosuch"});
    EXPECT_EQ(r.status, 244);  // -12
    EXPECT_EQ(r.out, "error: The show variable 'nosuch' does not exist\r\n");
    auto s = session("show nosuch\nshow memory\n");
    EXPECT_EQ(s.out, k_hint + "error: The show variable 'nosuch' does not exist\r\n" + Z + Z);
}
