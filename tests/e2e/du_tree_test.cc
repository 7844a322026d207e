// The du and tree applets.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e_util.h"

namespace {

// t/a/x, t/b and t/hard (a second link of t/b).
std::string make_tree(const std::string &name) {
    // The directory empty sits beside t, not in it, so it adds nothing to the du totals of t and
    // gives tree a root without entries.
    std::string d = qv_tmpdir(name);
    EXPECT_EQ(system(("cd " + d + " && mkdir -p t/a empty && echo hi > t/a/x && echo b > t/b && ln t/b t/hard")
                         .c_str()),
              0);
    return d;
}

// Expected sizes are read from the file system, because the space given to a small file or
// directory differs between file systems. st_blocks counts 512-byte units, so 8 blocks become 4
// KiB. lstat measures a symbolic link itself, not its target.
long long blocks_kib(const std::string &path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return (long long)st.st_blocks / 2;
}

}  // namespace

TEST(Du, UnitsDepthsAndHardLinks) {
    std::string d = make_tree("du_units");
    // Both totals include the directory's own blocks. If every entry took 4 KiB, a would be 4 + 4
    // = 8 and t would be 4 + 8 + 4 = 16; t/hard is left out because it shares its inode with t/b.
    long long a = blocks_kib(d + "/t/a") + blocks_kib(d + "/t/a/x");
    long long t = blocks_kib(d + "/t") + a + blocks_kib(d + "/t/b");
    // Without options only directories get a line, in KiB, and a child comes before its parent
    // because the parent's total needs it first.
    auto r = qv_run({"du", "t"}, {.cwd = d});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::to_string(a) + "\tt/a\n" + std::to_string(t) + "\tt\n");
    r = qv_run({"du", "-s", "t"}, {.cwd = d});
    EXPECT_EQ(r.out, std::to_string(t) + "\tt\n");
    r = qv_run({"du", "-d", "0", "t"}, {.cwd = d});
    EXPECT_EQ(r.out, std::to_string(t) + "\tt\n");
    // A file linked twice counts once, or twice with -l.
    r = qv_run({"du", "-s", "-l", "t"}, {.cwd = d});
    // With the 4 KiB figures above, -l gives 16 + 4 = 20.
    EXPECT_EQ(r.out, std::to_string(t + blocks_kib(d + "/t/b")) + "\tt\n");
    r = qv_run({"du", "-a", "t/a"}, {.cwd = d});
    EXPECT_EQ(r.out, std::to_string(blocks_kib(d + "/t/a/x")) + "\tt/a/x\n" + std::to_string(a) + "\tt/a\n");
    // POSIXLY_CORRECT switches the unit to 512 bytes, so the same tree shows twice the number, 32
    // instead of 16.
    r = qv_run({"du", "-s", "t"}, {.env = {{"POSIXLY_CORRECT", "1"}}, .cwd = d});
    EXPECT_EQ(r.out, std::to_string(2 * t) + "\tt\n");
    r = qv_run({"du", "-s", "-h", "t"}, {.cwd = d});
    // This form holds only while the total stays below 1024 KiB, where -h still prints K.
    EXPECT_EQ(r.out, std::to_string(t) + ".0K\tt\n");
    r = qv_run({"du", "-c", "-s", "t/a", "t/b"}, {.cwd = d});
    long long tb = blocks_kib(d + "/t/b");
    EXPECT_EQ(r.out, std::to_string(a) + "\tt/a\n" + std::to_string(tb) + "\tt/b\n" + std::to_string(a + tb) +
                         "\ttotal\n");
    // Direct runs start with an empty inode table each time (one process here, so
    // run twice in one shell line).
    r = qv_run({"-e", "du -s t/b;du -s t/b"}, {.cwd = d});
    // With -e, a NUL byte follows the output of each command. The length argument is needed
    // because a plain "\0" literal would make an empty string. t/b has two links, so an inode
    // remembered from the first du would change the second figure.
    EXPECT_EQ(r.out, std::to_string(tb) + "\tt/b\n" + std::string("\0", 1) + std::to_string(tb) + "\tt/b\n" +
                         std::string("\0", 1));
}

TEST(Du, ErrorsAndUsage) {
    std::string d = make_tree("du_err");
    // A missing operand sets status 1 but does not stop the run: t/a is still measured.
    auto r = qv_run({"du", "missing", "t/a"}, {.cwd = d});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "du: missing: No such file or directory\n");
    EXPECT_NE(r.out.find("\tt/a\n"), std::string::npos);
    // Here -h is the size format, not help; with no path beside it, du prints its usage and fails.
    // rfind with position 0 tests for a prefix.
    r = qv_run({"du", "-h"}, {.cwd = d});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("du [-aHLsxlcbhmk]", 0), 0u) << r.err;
    // t/a/up resolves to t, so a walk that follows links comes back to a directory it is still
    // inside.
    ASSERT_EQ(system(("ln -s .. " + d + "/t/a/up").c_str()), 0);
    r = qv_run({"du", "-L", "-l", "t"}, {.cwd = d});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "du: recursive directory loop: 't/a/up'\n");
}

TEST(Tree, DrawsBranchesAndCounts) {
    std::string d = make_tree("tree_draw");
    ASSERT_EQ(system(("ln -s b " + d + "/t/lnk && touch " + d + "/t/.hidden").c_str()), 0);
    auto r = qv_run({"tree", "t"}, {.cwd = d});
    EXPECT_EQ(r.status, 0);
    // .hidden is not drawn. The starting directory is not counted, which leaves a as the one
    // directory; the four files are x, b, hard and the link lnk, which is shown with its target.
    EXPECT_EQ(r.out,
              "t\n"
              "\u251c\u2500\u2500 a\n"
              "\u2502   \u2514\u2500\u2500 x\n"
              "\u251c\u2500\u2500 b\n"
              "\u251c\u2500\u2500 hard\n"
              "\u2514\u2500\u2500 lnk -> b\n"
              "\n1 directories, 4 files\n");
    r = qv_run({"tree", "empty"}, {.cwd = d});
    EXPECT_EQ(r.out, "empty\n\n0 directories, 0 files\n");
    // The working directory is the same afterwards.
    r = qv_run({"-e", "tree t/a;ls"}, {.cwd = d});
    // The leading NUL ends tree's output, so the match begins exactly where ls starts: 1 + 6 + 2 =
    // 9 bytes.
    EXPECT_NE(r.out.find(std::string("\0empty\nt\n", 9)), std::string::npos) << r.out;
    r = qv_run({"tree", "--help"});
    EXPECT_EQ(r.status, 1);
    r = qv_run({"tree", "missing"}, {.cwd = d});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tree: can't change directory to 'missing': No such file or directory\n");
}

TEST(Tree, ADirectoryThatCannotBeEnteredLeavesTheWorkingDirectoryAsItWas) {
    // Root enters any directory: the refusal needs an unprivileged user.
    if (getuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    // The order of the chmod calls matters: the recursive one opens the whole tree to the
    // unprivileged user, and locked is closed last, or it would be opened again.
    std::string d = qv_tmpdir("tree_locked");
    ASSERT_EQ(system(("cd " + d + " && mkdir -p t/a/locked t/b && chmod -R a+rX " + d + " && chmod 0 t/a/locked")
                         .c_str()),
              0);
    // The outer shell opens out and err while still root, so the unprivileged user needs no write
    // access to the directory. The single quotes keep the semicolon for qvsh.
    std::string line = "cd " + d + " && /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " +
                       QVSH_BIN + " -e 'tree t;ls' > out 2> err";
    int rc = system(line.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(qv_read_file(d + "/err"), "tree: can't change directory to 'locked': Permission denied\n");
    // ls after tree lists the starting directory, not t/a.
    std::string out = qv_read_file(d + "/out");
    // Both redirection targets exist before ls runs, so they belong in its listing; the NULs at
    // either end pin the whole listing.
    EXPECT_NE(out.find(std::string("\0err\nout\nt\n\0", 12)), std::string::npos) << out;
    chmod((d + "/t/a/locked").c_str(), 0755);
}
