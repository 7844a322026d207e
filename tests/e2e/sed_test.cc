// The sed applet: direct, in "-e" strings, in system3 pipelines, in-place edits.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "e2e_util.h"

// Runs the sed applet on small inputs and compares exact output, messages and exit statuses. Input
// comes from standard input or from files in a temporary directory made by the test. Most runs go
// straight to the applet; others pass through the shell's "-e" strings, a system3 pipeline or the
// system's own shell.
TEST(Sed, DirectRunsKeepTheTerminatorsAsRead) {
    auto r = qv_run({"sed", "-n", "$p"}, {.input = "a\nb\nlast"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "last");
    r = qv_run({"sed", "-e", "s/a/b/g", "-e", "2d"}, {.input = "aa\nx\na\n"});
    EXPECT_EQ(r.out, "bb\nb\n");
    // The w flag writes the changed line to standard output and the normal print writes it again,
    // so both lines come out twice, in order.
    r = qv_run({"sed", "s/o/0/w /dev/stdout"}, {.input = "one\ntwo\n"});
    EXPECT_EQ(r.out, "0ne\n0ne\ntw0\ntw0\n");
    r = qv_run({"sed", "--version"});
    EXPECT_EQ(r.out, "This is not GNU sed version 4.0\n");
}

TEST(Sed, FilesAreOneStreamAndAMissingOneGivesStatusOne) {
    std::string d = qv_tmpdir("sed_files");
    qv_write_file(d + "/a", "1\n2\n");
    qv_write_file(d + "/b", "3\n4\n");
    // Line numbers run on across the files: "1p" takes the first line of a and "$p" the last line
    // of b. The missing file between them changes only the status and standard error.
    auto r = qv_run({"sed", "-n", "1p;$p", d + "/a", d + "/missing", d + "/b"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1\n4\n");
    EXPECT_NE(r.err.find("sed: can't open '" + d + "/missing': No such file or directory\n"), std::string::npos);
    // A script file, one script line per line.
    qv_write_file(d + "/s", "s/1/one/\n$a\\\nend\n");
    r = qv_run({"sed", "-f", d + "/s", d + "/a"});
    EXPECT_EQ(r.out, "one\n2\nend\n");
}

TEST(Sed, ErrorsAndUsage) {
    auto r = qv_run({"sed", "b nowhere"}, {.input = "x\n"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sed: can't find label for jump to 'nowhere'\n");
    r = qv_run({"sed"});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 looks only at the start, so this tests for a prefix.
    EXPECT_EQ(r.err.rfind("sed [-i[SUFFIX]]", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\t-n\t\tprint only what the script prints"), std::string::npos);
    r = qv_run({"sed", "-i", "p"});
    EXPECT_EQ(r.err, "sed: -i requires an argument\n");
}

TEST(Sed, InPlaceKeepsTheModeAndTheBackup) {
    std::string d = qv_tmpdir("sed_inplace");
    std::string f = d + "/f";
    qv_write_file(f, "a1\na2\n");
    chmod(f.c_str(), 0640);
    qv_write_file(d + "/g", "a\n");
    auto r = qv_run({"sed", "-i.bak", "1s/a/b/", f, d + "/g"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qv_read_file(f), "b1\na2\n");
    EXPECT_EQ(qv_read_file(f + ".bak"), "a1\na2\n");
    EXPECT_EQ(qv_read_file(d + "/g"), "b\n");  // line numbers count per file
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(Sed, InTheShellAndInPipelines) {
    std::string d = qv_tmpdir("sed_shell");
    qv_write_file(d + "/in", "a\nb\n");
    auto r = qv_run({"-e", "sed -n 1p " + d + "/in;sed -n 2p " + d + "/in"});
    // The length is given because the text holds NUL bytes: from the bare literal the string would
    // stop after "a\n". Each of the two commands ends its output with one NUL, so 2 + 1 + 2 + 1 =
    // 6.
    EXPECT_EQ(r.out, std::string("a\n\0b\n\0", 6));
    r = qv_run({"-e", "system3 \"sed s/a/X/ " + d + "/in | sed s/X/Y/\""});
    EXPECT_NE(r.out.find("Y\nb\n"), std::string::npos);
}

TEST(Sed, WriteErrorsAreStatusesNotSuccess) {
    std::string d = qv_tmpdir("sed_full");
    qv_write_file(d + "/in", "a\n");
    struct full_case {
        std::string cmd;
        int status;
    };
    // Writes to /dev/full fail with "no space left", and the applets report that with different
    // statuses.
    const full_case cases[] = {{"sed p", 4}, {"grep a", 2}, {"ls", 1}, {"find", 1}};
    for (const full_case &c : cases) {
        std::string line = std::string(QVSH_BIN) + " " + c.cmd + " " + d + "/in > /dev/full 2> " + d + "/err";
        int rc = system(line.c_str());
        // WEXITSTATUS has a meaning only if the command ended by exiting, so this is checked
        // first.
        ASSERT_TRUE(WIFEXITED(rc)) << c.cmd;
        EXPECT_EQ(WEXITSTATUS(rc), c.status) << c.cmd;
        EXPECT_NE(qv_read_file(d + "/err").find("write error\n"), std::string::npos) << c.cmd;
    }
}
