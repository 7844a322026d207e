// The file and text utilities through the built program: direct commands, "-e" lists,
// system3 pipelines, messages and exit statuses.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e_util.h"

namespace {

// Runs the file and text utilities as child processes and checks their exact output, messages and
// exit status, and for the file commands also what is left on disk. run_cases() drives tables of
// direct commands inside one directory, while other tests chain commands in a single "-e" process
// or use the system shell for redirections. Z is the end byte that each command in an "-e" list
// adds to standard output. Each test makes its own directory, and inode() tells hard links from
// copies and shows whether a path is gone.
const std::string Z(1, '\0');

std::string enoent() { return strerror(ENOENT); }

// lstat looks at a symbolic link itself, not at its target. A path that cannot be examined gives
// 0, which tests use to check removal, so equal results mean a shared file only when they are not
// 0.
ino_t inode(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// One command line with its standard input and everything expected from it; out and err are
// compared whole, so an empty string means nothing may be printed.
struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out;
    std::string err;
    int status;
};

// Cases run in order in the same directory, so a later one can depend on files an earlier one
// made. A failed check does not stop the table, and the joined arguments in its message tell which
// case it was.
void run_cases(const std::string &dir, const std::vector<Case> &cases) {
    for (const auto &c : cases) {
        auto r = qv_run(c.args, {.input = c.input, .cwd = dir});
        std::string what;
        for (const auto &a : c.args) what += a + " ";
        EXPECT_EQ(r.status, c.status) << what << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
    }
}

}  // namespace

// Several sort cases turn on how ties and non-numbers are ordered. With -n, "x" counts as 0 and
// precedes 9. With -k2,2, "b:2" and "a:2" tie on the key and the whole line decides, whereas -s
// keeps input order, so "a 1" stays before "a 0". With -g, text that is no number comes first,
// then nan, then -inf.
TEST(Coreutils, TextFiltersDirect) {
    std::string d = qv_tmpdir("cu_text");
    qv_write_file(d + "/f", "b\na\nc\na\n");
    qv_write_file(d + "/n", "10\n9\nx\n");
    run_cases(d, {
        {{"cat", "f", "missing", "f"}, "", "b\na\nc\na\nb\na\nc\na\n",
         "cat: can't open 'missing': " + enoent() + "\n", 1},
        {{"cat"}, "in\n", "in\n", "", 0},
        {{"sort", "f"}, "", "a\na\nb\nc\n", "", 0},
        {{"sort", "-n", "n"}, "", "x\n9\n10\n", "", 0},
        {{"sort", "-r", "-u", "f"}, "", "c\nb\na\n", "", 0},
        {{"sort", "-k2,2", "-t:"}, "b:2\na:2\nc:1\n", "c:1\na:2\nb:2\n", "", 0},
        {{"sort", "-s", "-k1,1"}, "b 2\na 1\nb 1\na 0\n", "a 1\na 0\nb 2\nb 1\n", "", 0},
        {{"sort", "-g"}, "1\nnan\nx\n-inf\n", "x\nnan\n-inf\n1\n", "", 0},
        {{"sort", "-k1h"}, "1K\n2M\n3k\n512\n", "512\n1K\n3k\n2M\n", "", 0},
        {{"sort", "-M"}, "Feb\njan\nxyz\nDEC\n", "xyz\njan\nFeb\nDEC\n", "", 0},
        {{"sort", "-V"}, "a10\na9\na1\n", "a1\na9\na10\n", "", 0},
        {{"sort", "-z"}, std::string("b\0a\0", 4), std::string("a\0b\0", 4), "", 0},
        {{"sort", "-f", "-k1,1", "-k2r"}, "a b\nA c\n", "A c\na b\n", "", 0},
        {{"sort", "-d", "-b"}, "  ,b\n-a\n", "-a\n  ,b\n", "", 0},
        {{"sort", "-n", "-g"}, "", "", "sort: unknown sort type\n", 2},
        {{"sort", "-c", "f"}, "", "", "Check line 1\n", 1},
        {{"sort", "-c", "-u"}, "a\na\n", "", "Check line 1\n", 1},
        {{"sort", "-t", "ab"}, "", "", "sort: bad -t parameter\n", 2},
        {{"sort", "-k", "0"}, "", "", "sort: bad field spec" "ification\n", 2},
        {{"sort", "missing"}, "", "", "sort: can't open 'missing': " + enoent() + "\n", 2},
        {{"uniq", "-c"}, "a\na\nb\n", "      2 a\n      1 b\n", "", 0},
        {{"uniq", "-d"}, "a\na\nb\n", "a\n", "", 0},
        {{"uniq", "-u", "-f1"}, "x a\ny a\nz b\n", "z b\n", "", 0},
        {{"cut", "-d:", "-f2"}, "a:b:c\nxyz\n", "b\nxyz\n", "", 0},
        {{"cut", "-d:", "-s", "-f2"}, "a:b:c\nxyz\n", "b\n", "", 0},
        {{"cut", "-c3-1"}, "", "", "cut: 1<2\n", 1},
        {{"cut", "-c", "2,4-5,1"}, "abcdef\n", "abde\n", "", 0},
        {{"cut", "f"}, "", "", "cut: expected a list of bytes, characters, or fields\n", 1},
        {{"tr", "-s", " "}, "aa  bb   c\n", "aa bb c\n", "", 0},
        {{"tr", "-d", "[:digit:]"}, "a1b22c\n", "abc\n", "", 0},
        {{"tr", "a-c", "xy"}, "abcd\n", "xyyd\n", "", 0},
        {{"tr", "a", ""}, "", "", "tr: STRING2 cannot be empty\n", 1},
        {{"cmp", "f", "f"}, "", "", "", 0},
        {{"cmp", "f", "-"}, "b\na\nX\n", "f - differ: char 5, line 3\n", "", 1},
        {{"cmp", "f", "-"}, "b\na\n", "", "cmp: EOF on -\n", 1},
        {{"cmp", "-s", "f", "missing"}, "", "", "", 2},
        {{"cmp", "f", "missing"}, "", "", "cmp: can't open 'missing': " + enoent() + "\n", 2},
        {{"sleep", "1s"}, "", "", "sleep: invalid number '1s'\n", 1},
        {{"sleep", "0"}, "", "", "", 0},
    });
}

TEST(Coreutils, CmpReadsCarriageReturnsAsData) {
    std::string d = qv_tmpdir("cu_cmp_cr");
    qv_write_file(d + "/dos", "a\r\nb\n");
    qv_write_file(d + "/unix", "a\nb\n");
    run_cases(d, {{{"cmp", "dos", "unix"}, "", "dos unix differ: char 2, line 1\n", "", 1},
                  {{"od", "-c", "dos"}, "", "0000000   a  \\r  \\n   b  \\n\n0000005\n", "", 0}});
}

TEST(Coreutils, OdFormatsOffsetsAndRepeats) {
    std::string d = qv_tmpdir("cu_od");
    // 32 zero bytes make two equal rows of 16: the second is folded into "*" unless -v is given,
    // and the final offset is 32 in octal, 40.
    qv_write_file(d + "/z", std::string(32, '\0'));
    std::string seq;
    // Each byte equals its own offset, so a dump shows directly where it began. "+0x1c" and the
    // octal "34" both mean byte 28, and "+30." is decimal 30. The offsets are printed in the base
    // of the operand, so the end at 32 appears as 20, 40 or 32.
    for (int i = 0; i < 32; i++) seq += (char)i;
    qv_write_file(d + "/seq", seq);
    qv_write_file(d + "/e", "");
    run_cases(d, {
        {{"od", "z"}, "", "0000000 000000 000000 000000 000000 000000 000000 000000 000000\n*\n0000040\n", "", 0},
        {{"od", "-v", "-b", "z"}, "",
         "0000000 000 000 000 000 000 000 000 000 000 000 000 000 000 000 000 000\n"
         "0000020 000 000 000 000 000 000 000 000 000 000 000 000 000 000 000 000\n0000040\n", "", 0},
        {{"od", "-c"}, "a\tb\n", "0000000   a  \\t   b  \\n\n0000004\n", "", 0},
        {{"od", "e"}, "", "", "", 0},
        {{"od", "-x", "+0x1c", "seq"}, "", "000001c 1d1c 1f1e\n0000020\n", "", 0},
        {{"od", "-b", "34", "seq"}, "", "0000034 034 035 036 037\n0000040\n", "", 0},
        {{"od", "-a", "+30.", "seq"}, "", "0000030  rs  us\n0000032\n", "", 0},
        {{"od", "-d", "missing", "e"}, "", "", "od: missing: " + enoent() + "\n", 1},
    });
}

TEST(Coreutils, SplitPiecesAndLimits) {
    std::string d = qv_tmpdir("cu_split");
    // 2500 bytes in pieces of 1024 leave 452 for the third.
    qv_write_file(d + "/in", std::string(2500, 'x'));
    auto r = qv_run({"split", "-b", "1k", "in"}, {.cwd = d});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qv_read_file(d + "/xaa").size(), 1024u);
    EXPECT_EQ(qv_read_file(d + "/xab").size(), 1024u);
    EXPECT_EQ(qv_read_file(d + "/xac").size(), 452u);
    std::string lines;
    for (int i = 0; i < 27; i++) lines += "l\n";
    r = qv_run({"split", "-a", "1", "-l", "1", "-", "p"}, {.input = lines, .cwd = d});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "split: suffixes exhausted\n");
    EXPECT_EQ(qv_read_file(d + "/pz"), "l\n");
    // A piece of nothing is refused with the usage.
    r = qv_run({"split", "-l", "0", "in"}, {.cwd = d});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("split [-l LINES", 0), 0u) << r.err;
}

TEST(Coreutils, FileAppletsDirect) {
    std::string d = qv_tmpdir("cu_files");
    qv_write_file(d + "/f", "data\n");
    mkdir((d + "/dir").c_str(), 0755);
    // The order matters: the first cp puts f into dir, while -T makes dir itself the target and so
    // fails. ln -s with one operand names the link after its last component, lnk. The second link
    // call fails because the first made "hard", which mv then renames.
    run_cases(d, {
        {{"cp", "f", "dir"}, "", "", "", 0},
        {{"cp", "-T", "f", "dir"}, "", "", "cp: 'dir' is a directory\n", 1},
        {{"cp", "dir", "x"}, "", "", "cp: omitting directory 'dir'\n", 1},
        {{"cp", "f", "f"}, "", "", "cp: 'f' and 'f' are the same file\n", 1},
        {{"rm", "-f"}, "", "", "", 0},
        {{"rm", "."}, "", "", "rm: can't remove '.' or '..'\n", 1},
        {{"rm", "dir"}, "", "", "rm: 'dir' is a directory\n", 1},
        {{"rm", "missing"}, "", "", "rm: can't remove 'missing': " + enoent() + "\n", 1},
        {{"ln", "-s", "nowhere/lnk"}, "", "", "", 0},
        {{"ln", "-T", "f", "dir"}, "", "", "ln: 'dir' is a directory\n", 1},
        {{"link", "f", "hard"}, "", "", "", 0},
        {{"link", "f", "hard"}, "", "", "link: can't create hardlink 'hard' to 'f': File exists\n", 1},
        {{"mv", "-v", "hard", "moved"}, "", "'hard' -> 'moved'\n", "", 0},
        {{"rmdir", "missing"}, "", "", "rmdir: 'missing': " + enoent() + "\n", 1},
    });
    EXPECT_EQ(qv_read_file(d + "/dir/f"), "data\n");
    char target[64] = {0};
    // readlink adds no terminating zero; the zeroed array and the size reduced by one leave room
    // for it.
    ASSERT_GT(readlink((d + "/lnk").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "nowhere/lnk");
    // The moved name still shares its inode with f, so the hard link was renamed and not copied.
    EXPECT_EQ(inode(d + "/moved"), inode(d + "/f"));
    auto bad = qv_run({"od", "-q"}, {.cwd = d});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err.rfind("od: invalid option -- q\nod [", 0), 0u) << bad.err;

    mkdir((d + "/a").c_str(), 0755);
    mkdir((d + "/a/b").c_str(), 0755);
    mkdir((d + "/a/b/c").c_str(), 0755);
    // With -p the parents go too, deepest first, since each directory is empty only once its child
    // is gone.
    auto r = qv_run({"rmdir", "-p", "-v", "a/b/c"}, {.cwd = d});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "rmdir: removing directory, 'a/b/c'\nrmdir: removing directory, 'a/b'\n"
              "rmdir: removing directory, 'a'\n");
    EXPECT_EQ(inode(d + "/a"), 0u);
}

// Many runs in one process: fresh inode tables, messages on standard error, the streams
// and the working directory as they were.
TEST(Coreutils, ManyRunsInOneProcessLeaveNothingBehind) {
    std::string d = qv_tmpdir("cu_many");
    mkdir((d + "/s").c_str(), 0755);
    qv_write_file(d + "/s/one", "1\n");
    // The source needs a pair of hard links, so that each copy can be checked for a pair of its
    // own.
    ASSERT_EQ(link((d + "/s/one").c_str(), (d + "/s/two").c_str()), 0);
    qv_write_file(d + "/f", "b\na\n");
    auto r = qv_run({"-e",
                     "cp -R s t1; cp -R s t2; cmp -s /nonexistent x; cat /nonexistent; sort -o o f; od f;"
                     "cat o; cat /nonexistent2; cp -R t1 t3"},
                    {.cwd = d});
    EXPECT_EQ(r.status, 0);
    // The nine commands give nine end bytes, five of them before od prints. od shows little-endian
    // words in octal: "b" and a newline are 62 and 0a in hex, so 0a62, which is 005142.
    EXPECT_EQ(r.out, Z + Z + Z + Z + Z + "0000000 005142 005141\n0000004\n" + Z + "a\nb\n" + Z + Z + Z);
    // cmp -s says nothing about its missing file, so only the two cat commands leave messages.
    EXPECT_EQ(r.err, "cat: can't open '/nonexistent': " + enoent() +
                         "\ncat: can't open '/nonexistent2': " + enoent() + "\n");
    // Each copy keeps its own pair of hard links, shared with no other copy.
    EXPECT_EQ(inode(d + "/t1/one"), inode(d + "/t1/two"));
    EXPECT_EQ(inode(d + "/t2/one"), inode(d + "/t2/two"));
    EXPECT_NE(inode(d + "/t1/one"), inode(d + "/t2/one"));
    EXPECT_NE(inode(d + "/t3/one"), inode(d + "/t1/one"));
    EXPECT_EQ(qv_read_file(d + "/o"), "a\nb\n");
}

TEST(Coreutils, System3Pipelines) {
    std::string d = qv_tmpdir("cu_sys3");
    qv_write_file(d + "/f", "b\na\nc\na\n");
    // Both pipelines start from the same four lines: the first counts a twice and b and c once,
    // the second sorts, reverses and turns to upper case.
    auto r = qv_run({"-e", "system3 \"cat f | sort | uniq -c\";system3 \"sort f | sort -r | tr a-z A-Z\""},
                    {.cwd = d});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("      2 a\n      1 b\n      1 c\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("C\nB\nA\nA\n"), std::string::npos) << r.out;
}

// A full disk is an error with the applet's message and status, never silence.
TEST(Coreutils, FullDiskIsReported) {
    std::string d = qv_tmpdir("cu_full");
    qv_write_file(d + "/f", "b\na\n");
    const struct {
        const char *cmd;
        int status;
        const char *err;
    } cases[] = {
        {"cat f", 1, "cat: write error: "},
        {"sort f", 2, "sort: standard output: "},
        {"sort -o /dev/full f", 2, "sort: /dev/full: "},
        {"uniq f", 1, "uniq: standard output: "},
        {"cut -c1 f", 1, "cut: standard output: "},
        {"tr a b <f", 1, "tr: write error: "},
        {"od f", 1, "od: standard output: "},
    };
    for (const auto &c : cases) {
        // The shell is needed for the redirections: each write to /dev/full fails with ENOSPC, and
        // the message lands in a file. The tr case brings its own input redirection inside cmd.
        // With "sort -o /dev/full" the message names that file in place of standard output.
        std::string line = std::string("cd ") + d + " && " + QVSH_BIN + " " + c.cmd + " >/dev/full 2>err";
        int rc = system(line.c_str());
        ASSERT_TRUE(WIFEXITED(rc)) << c.cmd;
        EXPECT_EQ(WEXITSTATUS(rc), c.status) << c.cmd;
        EXPECT_EQ(qv_read_file(d + "/err"), std::string(c.err) + strerror(ENOSPC) + "\n") << c.cmd;
    }
}

TEST(Coreutils, PromptsReadTheAnswerFromStandardInput) {
    std::string d = qv_tmpdir("cu_prompt");
    qv_write_file(d + "/a", "a\n");
    qv_write_file(d + "/b", "b\n");
    // A refusal is not an error: the status is 0 and the file stays, which the cp and mv steps
    // below rely on.
    auto r = qv_run({"rm", "-i", "a"}, {.input = "n\n", .cwd = d});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "rm: remove 'a'? ");
    EXPECT_EQ(qv_read_file(d + "/a"), "a\n");
    r = qv_run({"cp", "-i", "a", "b"}, {.input = "no\n", .cwd = d});
    EXPECT_EQ(r.err, "cp: overwrite 'b'? ");
    EXPECT_EQ(qv_read_file(d + "/b"), "b\n");
    // The answer may have a blank before the y. After this move b holds the text of a, and the
    // last step removes it.
    r = qv_run({"mv", "-i", "a", "b"}, {.input = " y\n", .cwd = d});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "mv: overwrite 'b'? ");
    EXPECT_EQ(qv_read_file(d + "/b"), "a\n");
    r = qv_run({"rm", "-i", "b"}, {.input = "y\n", .cwd = d});
    EXPECT_EQ(inode(d + "/b"), 0u);
}

TEST(Coreutils, CopyPreservesAndMakesParents) {
    std::string d = qv_tmpdir("cu_cp_a");
    mkdir((d + "/s").c_str(), 0755);
    mkdir((d + "/s/in").c_str(), 0700);
    qv_write_file(d + "/s/in/f", "f\n");
    chmod((d + "/s/in/f").c_str(), 0640);
    // A fixed time long past cannot be confused with the time of the copy. It is set after the
    // file has been written, because writing would change it again.
    struct timespec ts[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, (d + "/s/in/f").c_str(), ts, 0);
    mkdir((d + "/p").c_str(), 0755);
    auto r = qv_run({"-e", "cp -a s t;cp --parents s/in/f p"}, {.cwd = d});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    struct stat st;
    ASSERT_EQ(stat((d + "/t/in/f").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. 0640 here and 0700 for the
    // directory differ from the usual defaults for new files, so they show that the modes were
    // copied.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    ASSERT_EQ(stat((d + "/t/in").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(qv_read_file(d + "/p/s/in/f"), "f\n");
}

// A move to another file system copies the whole tree first, then removes the source.
TEST(Coreutils, MoveAcrossFileSystems) {
    std::string d = qv_tmpdir("cu_mv_xdev");
    struct stat a, b;
    // Within one file system a move can be a plain rename, so the test makes sense only when the
    // two device numbers differ.
    if (stat("/dev/shm", &b) != 0 || stat(d.c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    char tmpl[] = "/dev/shm/cu_mv_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string other = tmpl;
    mkdir((d + "/tree").c_str(), 0755);
    qv_write_file(d + "/tree/f", "f\n");
    // Two names for one file must arrive as two names for one file, not as two separate copies.
    ASSERT_EQ(link((d + "/tree/f").c_str(), (d + "/tree/g").c_str()), 0);
    qv_write_file(other + "/file", "x");
    // The first move must be refused, as a directory cannot replace a file, and must leave the
    // tree intact for the second. The list still ends with status 0.
    auto r = qv_run({"-e", "mv tree " + other + "/file;mv tree " + other + "/moved"}, {.cwd = d});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "mv: can't overwrite non-directory with directory\n");
    EXPECT_EQ(qv_read_file(other + "/moved/f"), "f\n");
    EXPECT_EQ(inode(other + "/moved/f"), inode(other + "/moved/g"));
    EXPECT_EQ(inode(d + "/tree"), 0u);
    // The directory lies outside the test's own one, so it is removed here.
    r = qv_run({"rm", "-r", other});
    EXPECT_EQ(r.status, 0);
}

TEST(Coreutils, BrokenPipeIsReported) {
    std::string d = qv_tmpdir("cu_pipe");
    std::string lines;
    // The output must be larger than a pipe can hold, or the writer could finish before the reader
    // leaves. The file has about 1.3 million bytes, and even cut -c1 still writes two bytes a
    // line, 400000 in all.
    for (int i = 0; i < 200000; i++) lines += std::to_string(i) + "\n";
    qv_write_file(d + "/big", lines);
    const struct {
        const char *cmd;
        int status;
        const char *err;
    } cases[] = {
        {"cat big", 1, "cat: write error: "},
        {"sort big", 2, "sort: standard output: "},
        {"cut -c1 big", 1, "cut: standard output: "},
    };
    for (const auto &c : cases) {
        // head leaves after one byte, so later writes fail with EPIPE. The pipeline's own status
        // is that of head, so the program's status is saved to rc inside the braces. A program
        // killed by SIGPIPE would show 141 there and leave no message.
        std::string line = std::string("cd ") + d + " && { " + QVSH_BIN + " " + c.cmd +
                           " 2>err; echo $? >rc; } | head -c 1 >/dev/null";
        ASSERT_EQ(system(line.c_str()), 0) << c.cmd;
        EXPECT_EQ(qv_read_file(d + "/rc"), std::to_string(c.status) + "\n") << c.cmd;
        EXPECT_EQ(qv_read_file(d + "/err"), std::string(c.err) + strerror(EPIPE) + "\n") << c.cmd;
    }
}
