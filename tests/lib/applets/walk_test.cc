// The tree walk's cycle check and its type-only entries.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "applets/applib/libap.h"
#include "applets/applib/ap_ftree.h"
#include "lib/liblog/log_capture.h"
#include "common/tmp_dir.h"
#include "libpal/vfile/qvfile.h"

namespace {

// One visited entry. The path is relative to the root, so the start of the walk has an empty path.
struct seen_ent {
    std::string path;
    mode_t type;
    off_t size;
};

// The walk runs inside an applet main function, which has no place for a context argument, so its
// input and its results pass through these globals.
std::vector<seen_ent> g_seen;
std::string g_root;
unsigned g_flags;
int g_rc;

// Serves for files and directories alike. It returns 1, which counts as success, so a walk result
// of 0 can only come from the walk itself.
int note(ap_walk *, const char *path, const struct stat *st) {
    g_seen.push_back({path + g_root.size(), st->st_mode & S_IFMT, st->st_size});
    return 1;
}

// Runs as an applet so that messages carry the name given to ap_run_applet, which the tests look
// for.
int walk_main(int, char **) {
    g_rc = recursive_action(g_root.c_str(), g_flags, note, note, nullptr);
    return 0;
}

class Walk : public ::testing::Test {
protected:
    void SetUp() override {
        qvfile_init();
        g_root = qv_test_mkdtemp("walk");
        // Seen from d/e the link up leads to d, an ancestor of the link, which makes the cycle.
        // The 5 bytes in f are the size checked later.
        ASSERT_EQ(system(("cd " + g_root + " && mkdir -p d/e && printf 12345 > d/f && ln -s .. d/e/up").c_str()), 0);
        g_seen.clear();
    }
    void TearDown() override {
        applets_end();
        qv_test_rmtree(g_root);
    }
    void walk(unsigned flags) {
        g_flags = flags;
        char *argv[] = {(char *)"find", nullptr};
        ap_run_applet(walk_main, "find", 1, argv);
        // Directories are read in no fixed order. After sorting, the indexes 0 to 4 are the root,
        // d, d/e, d/e/up and d/f.
        std::sort(g_seen.begin(), g_seen.end(), [](const seen_ent &a, const seen_ent &b) { return a.path < b.path; });
    }
    StderrCapture err;
};

TEST_F(Walk, FollowedLinksSkipACycleWithAMessage) {
    walk(ACTION_RECURSE | ACTION_FOLLOWLINKS);
    // The cycle turns the result into a failure, yet the walk goes on and still visits the rest.
    EXPECT_EQ(g_rc, 0);
    std::vector<std::string> paths;
    for (auto &s : g_seen) paths.push_back(s.path);
    // The link to ".." is met once as a directory and not entered.
    EXPECT_EQ(paths, (std::vector<std::string>{"", "/d", "/d/e", "/d/e/up", "/d/f"}));
    std::string text = err.take();
    EXPECT_NE(text.find("find: recursive directory loop: '" + g_root + "/d/e/up'\n"), std::string::npos)
        << text;
}

TEST_F(Walk, TypeOnlyEntriesCarryTheirKind) {
    walk(ACTION_RECURSE | ACTION_TYPE_ONLY);
    EXPECT_EQ(g_rc, 1);
    ASSERT_EQ(g_seen.size(), 5u);
    EXPECT_EQ(g_seen[0].type, (mode_t)S_IFDIR);  // the start is examined in full
    EXPECT_GT(g_seen[0].size, 0);
    EXPECT_EQ(g_seen[1].type, (mode_t)S_IFDIR);
    // Links are not followed here, so up is reported as a link and no cycle arises.
    EXPECT_EQ(g_seen[3].type, (mode_t)S_IFLNK);
    EXPECT_EQ(g_seen[4].type, (mode_t)S_IFREG);
    EXPECT_EQ(g_seen[4].size, 0);  // no status call: the type only
    // walk() only appends to the list, so the first pass has to be cleared away.
    g_seen.clear();
    walk(ACTION_RECURSE);
    ASSERT_EQ(g_seen.size(), 5u);
    EXPECT_EQ(g_seen[4].size, 5);
}

}  // namespace

namespace {

int g_copy_rc;
// The copy goes next to d and not into it, so the link up is the only cycle it can meet.
int copy_main(int, char **) {
    g_copy_rc = copy_file((g_root + "/d").c_str(), (g_root + "/copy").c_str(),
                          FILEUTILS_RECUR | FILEUTILS_DEREFERENCE);
    return 0;
}

TEST_F(Walk, CopyFollowingLinksStopsAtACycle) {
    char *argv[] = {(char *)"cp", nullptr};
    ap_run_applet(copy_main, "cp", 1, argv);
    // The whole copy reports failure although only the looping directory was left out.
    EXPECT_EQ(g_copy_rc, -1);
    std::string text = err.take();
    EXPECT_NE(text.find("cp: recursion detected, omitting directory '" + g_root + "/d/e/up'\n"), std::string::npos)
        << text;
    struct stat st;
    EXPECT_EQ(stat((g_root + "/copy/e").c_str(), &st), 0);
    EXPECT_EQ(stat((g_root + "/copy/f").c_str(), &st), 0);
    // If the cycle had been entered, the copy would hold another e below up.
    EXPECT_NE(stat((g_root + "/copy/e/up/e").c_str(), &st), 0);
}

}  // namespace
