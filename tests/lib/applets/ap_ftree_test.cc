// File-tree engines: walk, remove, copy and make directory.
#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "applets/applib/libap.h"
#include "common/log_hook_capture.h"
#include "common/tmp_dir.h"
#include "lib/liblog/log_capture.h"
#include "libpal/vfile/qvfile.h"

namespace {

// Builds small trees in a temporary directory, runs the file-tree engines on them, and checks the
// return value, the messages and what is left on disk. The engine calls sit in lambdas without
// captures, so a test sets g_a, g_b and g_flags before it calls run. run passes the lambda through
// ap_run_applet under the name "cp", which is why the messages start with "cp: ". The fixture
// gives each test its own directory and clears the inode table afterwards.
void put(const std::string &path, const std::string &text) {
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// The marker keeps a file that can't be opened apart from an empty one in a comparison.
std::string get(const std::string &path) {
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return "<missing>";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// lstat, so a symbolic link counts even when its target is missing.
bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Equal numbers within one file system mean two names of one file. A symbolic link gives its own
// inode, not its target's; 0 means the path is not there.
ino_t inode(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Engine calls run inside an applet run, as the applets make them.
int (*g_body)(void);
std::string g_a, g_b;
int g_flags;
// Adapts a body without arguments to the main-like signature ap_run_applet takes. The body travels
// in g_body, as a plain function pointer can't carry captures.
int trampoline(int, char **) { return g_body(); }
int run(int (*body)(void)) {
    g_body = body;
    char *argv[] = {(char *)"cp", nullptr};
    return ap_run_applet(trampoline, "cp", 1, argv);
}

std::vector<std::string> g_seen;
// Records type, depth and path, such as "f1:" and the path for a file directly in the start
// directory. The 1 reports success to the walk.
int note_file(ap_walk *w, const char *path, const struct stat *) {
    g_seen.push_back("f" + std::to_string(w->depth) + ":" + path);
    return 1;
}
// Returning 2 leaves out the contents of this directory, while the walk goes on with its
// neighbours and still succeeds.
int note_dir(ap_walk *w, const char *path, const struct stat *) {
    g_seen.push_back("d" + std::to_string(w->depth) + ":" + path);
    return strstr(path, "skip") ? 2 : 1;
}

class ApFtree : public ::testing::Test {
protected:
    void SetUp() override {
        qvfile_init();
        dir = qv_test_mkdtemp("apftree");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        // The table outlives a copy. Entries left in it could match a file of the next test if the
        // file system uses an inode number again.
        reset_ino_dev_hashtable();
        applets_end();
        qv_test_rmtree(dir);
    }
    // take returns what was written since the last take, so one test can check several messages in
    // turn.
    StderrCapture err;
    LogCapture log;
    std::string dir;
};

}  // namespace

TEST_F(ApFtree, WalkOrderDepthAndSkip) {
    mkdir((dir + "/t").c_str(), 0755);
    mkdir((dir + "/t/skip").c_str(), 0755);
    put(dir + "/t/skip/hidden", "x");
    put(dir + "/t/f", "x");
    g_seen.clear();
    g_a = dir + "/t";
    EXPECT_EQ(run([] { return recursive_action(g_a.c_str(), ACTION_RECURSE, note_file, note_dir, nullptr); }), 1);
    std::vector<std::string> sorted = g_seen;
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0], "d0:" + g_a);  // the directory before its contents
    // A directory's entries come in no fixed order, so all but the first record are sorted before
    // the comparison. The first stays in place because its position is what is being tested.
    std::sort(sorted.begin() + 1, sorted.end());
    EXPECT_EQ(sorted[1], "d1:" + g_a + "/skip");  // 2: its contents are not walked
    EXPECT_EQ(sorted[2], "f1:" + g_a + "/f");

    g_seen.clear();
    // With no directory action nothing returns 2, so the file under skip is visited as well.
    EXPECT_EQ(run([] { return recursive_action(g_a.c_str(), ACTION_RECURSE | ACTION_DEPTHFIRST, note_file,
                                                nullptr, nullptr); }), 1);
    EXPECT_EQ(g_seen.size(), 2u);  // both files, the skipping action is not there

    // A missing start path is reported with its errno text.
    g_a = dir + "/none";
    EXPECT_EQ(run([] { return recursive_action(g_a.c_str(), ACTION_RECURSE, nullptr, nullptr, nullptr); }), 0);
    EXPECT_EQ(err.take(), "cp: " + g_a + ": " + strerror(ENOENT) + "\n");
}

TEST_F(ApFtree, RemoveFileAndTree) {
    g_a = dir + "/missing";
    g_flags = FILEUTILS_FORCE;
    // remove_file gives 0 or -1. Adding 10 makes that 10 or 9, which can't be confused with the
    // plain 0 or 1 a run itself may end with.
    EXPECT_EQ(run([] { return remove_file(g_a.c_str(), g_flags) + 10; }), 10);
    EXPECT_EQ(err.take(), "");
    g_flags = 0;
    EXPECT_EQ(run([] { return remove_file(g_a.c_str(), g_flags) + 10; }), 9);
    EXPECT_EQ(err.take(), "cp: can't remove '" + g_a + "': " + strerror(ENOENT) + "\n");

    mkdir((dir + "/t").c_str(), 0755);
    mkdir((dir + "/t/sub").c_str(), 0755);
    put(dir + "/t/sub/a", "a");
    // The target doesn't exist, so the tree can go only if the link itself is removed and not
    // followed.
    symlink("/nonexistent", (dir + "/t/link").c_str());
    g_a = dir + "/t";
    g_flags = 0;
    // Without FILEUTILS_RECUR the directory is refused and left as it is; the next call removes
    // the same tree.
    EXPECT_EQ(run([] { return remove_file(g_a.c_str(), g_flags) + 10; }), 9);
    EXPECT_EQ(err.take(), "cp: '" + g_a + "' is a directory\n");
    g_flags = FILEUTILS_RECUR;
    EXPECT_EQ(run([] { return remove_file(g_a.c_str(), g_flags) + 10; }), 10);
    EXPECT_FALSE(exists(g_a));
}

TEST_F(ApFtree, CopyTreeKeepsLinksAndHardLinks) {
    std::string s = dir + "/s";
    mkdir(s.c_str(), 0750);
    mkdir((s + "/d").c_str(), 0700);
    put(s + "/d/one", "data");
    // Whichever of the two names is copied first, the other must become a hard link to that copy,
    // not a second file.
    link((s + "/d/one").c_str(), (s + "/two").c_str());
    symlink("d/one", (s + "/ln").c_str());
    // Opening a FIFO to read its data would block without a writer, so the copy has to make a new
    // FIFO instead.
    mkfifo((s + "/fifo").c_str(), 0600);
    g_a = s;
    g_b = dir + "/t";
    g_flags = FILEUTILS_RECUR;
    EXPECT_EQ(run([] { return copy_file(g_a.c_str(), g_b.c_str(), g_flags) + 10; }), 10);
    EXPECT_EQ(err.take(), "");
    EXPECT_EQ(get(g_b + "/d/one"), "data");
    EXPECT_EQ(inode(g_b + "/d/one"), inode(g_b + "/two"));  // still one file with two names
    EXPECT_NE(inode(g_b + "/d/one"), inode(s + "/d/one"));
    char target[64] = {0};
    // readlink adds no terminator. The zeroed array supplies it, and one byte is held back for it.
    ASSERT_GT(readlink((g_b + "/ln").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "d/one");
    struct stat st;
    ASSERT_EQ(lstat((g_b + "/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(stat(g_b.c_str(), &st), 0);
    // umask can be read only by setting it, so the second call puts the old value back. A mask of
    // 077 would turn the expected 0750 into 0700.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0750u & ~(unsigned)mask);
    // A second copy after a reset of the inode table is independent of the first.
    reset_ino_dev_hashtable();
    g_b = dir + "/t2";
    EXPECT_EQ(run([] { return copy_file(g_a.c_str(), g_b.c_str(), g_flags) + 10; }), 10);
    // Without the reset the table would still know the first copy, and the new names could be
    // linked to files under /t.
    EXPECT_NE(inode(g_b + "/two"), inode(dir + "/t/two"));
    EXPECT_EQ(inode(g_b + "/two"), inode(g_b + "/d/one"));
}

TEST_F(ApFtree, CopyRefusals) {
    std::string s = dir + "/s";
    mkdir(s.c_str(), 0755);
    put(s + "/f", "new");
    g_a = s;
    g_b = s + "/inner";
    g_flags = FILEUTILS_RECUR;
    // The target lies inside the source, so the walk meets its own output. It leaves that
    // directory out and returns -1, yet the other entries are still copied.
    EXPECT_EQ(run([] { return copy_file(g_a.c_str(), g_b.c_str(), g_flags) + 10; }), 9);
    EXPECT_EQ(err.take(), "cp: recursion detected, omitting directory '" + s + "/inner'\n");
    EXPECT_EQ(get(s + "/inner/f"), "new");
    reset_ino_dev_hashtable();

    g_flags = 0;
    EXPECT_EQ(run([] { return copy_file(g_a.c_str(), g_b.c_str(), g_flags) + 10; }), 9);
    EXPECT_EQ(err.take(), "cp: omitting directory '" + s + "'\n");

    g_a = s + "/f";
    g_b = s + "/f";
    EXPECT_EQ(run([] { return copy_file(g_a.c_str(), g_b.c_str(), g_flags) + 10; }), 9);
    EXPECT_EQ(err.take(), "cp: '" + g_a + "' and '" + g_a + "' are the same file\n");
    // The refusal has to come before the target is opened for writing, since truncating it would
    // also empty the source.
    EXPECT_EQ(get(g_a), "new");

    put(dir + "/old", "old");
    g_b = dir + "/old";
    g_flags = FILEUTILS_NO_OVERWRITE;
    // Keeping an existing target counts as success and prints nothing; the same call with no flags
    // replaces the text.
    EXPECT_EQ(run([] { return copy_file(g_a.c_str(), g_b.c_str(), g_flags) + 10; }), 10);
    EXPECT_EQ(get(g_b), "old");
    g_flags = 0;
    EXPECT_EQ(run([] { return copy_file(g_a.c_str(), g_b.c_str(), g_flags) + 10; }), 10);
    EXPECT_EQ(get(g_b), "new");
    EXPECT_EQ(err.take(), "");
}

TEST_F(ApFtree, MakeDirectoryWithParents) {
    // Repeated slashes must not count as directories with empty names: the result is the same as
    // a/b/c.
    g_a = dir + "/a//b///c";
    g_flags = MKDIR_PARENTS;
    EXPECT_EQ(run([] { return ap_make_directory(g_a.c_str(), -1, (unsigned)g_flags) + 10; }), 10);
    EXPECT_TRUE(is_directory((dir + "/a/b/c").c_str(), 0));
    // Again: existing directories are fine with parents, an error without.
    EXPECT_EQ(run([] { return ap_make_directory(g_a.c_str(), 0700, (unsigned)g_flags) + 10; }), 10);
    g_flags = 0;
    EXPECT_EQ(run([] { return ap_make_directory(g_a.c_str(), -1, (unsigned)g_flags) + 10; }), 9);
    EXPECT_EQ(err.take(), "cp: can't create directory '" + g_a + "': " + strerror(EEXIST) + "\n");
    g_a = dir + "/m";
    EXPECT_EQ(run([] { return ap_make_directory(g_a.c_str(), 0701, 0) + 10; }), 10);
    struct stat st;
    ASSERT_EQ(stat(g_a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0701u);
    // "." succeeds even without MKDIR_PARENTS, unlike the existing directory above. No message is
    // due, so the call needs no applet run.
    EXPECT_EQ(ap_make_directory(".", -1, 0), 0);
}
