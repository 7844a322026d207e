// The ls applet: layouts, hidden names, sorting, the long form, quoting and colours.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "e2e_util.h"

namespace {

// Uses lutimes so that a symbolic link gets the time itself; a call that followed links would
// change the target and leave lnk with its creation time. Access and modification time are both
// set.
void set_mtime(const std::string &path, time_t t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(lutimes(path.c_str(), tv), 0) << path;
}

// The ages are 100 s for lnk, 200 for b, 300 for a and 400 for sub, so newest first is lnk, b, a,
// sub. That differs from name order, which lets the -t test tell the two sorts apart.
std::string make_dir(const std::string &name) {
    std::string d = qv_tmpdir(name);
    EXPECT_EQ(system(("cd " + d + " && mkdir sub && touch b a .hidden sub/x && ln -s a lnk").c_str()), 0);
    time_t now = time(nullptr);
    set_mtime(d + "/a", now - 300);
    set_mtime(d + "/b", now - 200);
    set_mtime(d + "/lnk", now - 100);
    set_mtime(d + "/sub", now - 400);
    return d;
}

}  // namespace

TEST(Ls, HiddenNamesAndOnePerLineWhenPiped) {
    std::string d = make_dir("ls_hidden");
    auto r = qv_run({"ls"}, {.cwd = d});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a\nb\nlnk\nsub\n");
    r = qv_run({"ls", "-a"}, {.cwd = d});
    EXPECT_EQ(r.out, ".\n..\n.hidden\na\nb\nlnk\nsub\n");
    r = qv_run({"ls", "-A"}, {.cwd = d});
    EXPECT_EQ(r.out, ".hidden\na\nb\nlnk\nsub\n");
    // Both layouts pad names to 5 cells, the longest name (3) plus a gap of 2, giving two columns
    // within width 10. -C fills down the columns, -x across the rows.
    r = qv_run({"ls", "-C", "-w", "10"}, {.cwd = d});
    EXPECT_EQ(r.out, "a    lnk\nb    sub\n");
    r = qv_run({"ls", "-x", "-w", "10"}, {.cwd = d});
    EXPECT_EQ(r.out, "a    b\nlnk  sub\n");
}

TEST(Ls, SortingAndTheLongForm) {
    std::string d = make_dir("ls_sort");
    auto r = qv_run({"ls", "-t"}, {.cwd = d});
    EXPECT_EQ(r.out, "lnk\nb\na\nsub\n");
    r = qv_run({"ls", "-tr"}, {.cwd = d});
    EXPECT_EQ(r.out, "sub\na\nb\nlnk\n");
    r = qv_run({"ls", "-F", "--group-directories-first"}, {.cwd = d});
    EXPECT_EQ(r.out, "sub/\na\nb\nlnk@\n");
    r = qv_run({"ls", "-ln", "lnk"}, {.cwd = d});
    std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
    ASSERT_GE(r.out.size(), 20u);
    EXPECT_EQ(r.out.substr(0, 5), "   1 ");
    EXPECT_NE(r.out.find(uid + std::string(8 - uid.size() + 1, ' ') + gid), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 10), " lnk -> a\n");
    set_mtime(d + "/a", 1577880000);  // 2020-01-01: the year instead of the time
    // TZ is pinned because the expected clock time and the +0000 offset of the next run would
    // otherwise follow the machine's zone.
    r = qv_run({"ls", "-l", "a"}, {.env = {{"TZ", "UTC"}}, .cwd = d});
    EXPECT_NE(r.out.find(" Jan  1  2020 a\n"), std::string::npos) << r.out;
    r = qv_run({"ls", "-l", "--full-time", "a"}, {.env = {{"TZ", "UTC"}}, .cwd = d});
    EXPECT_NE(r.out.find(" 2020-01-01 12:00:00 +0000 a\n"), std::string::npos) << r.out;
}

TEST(Ls, RecursionHeadersQuotingColoursAndErrors) {
    std::string d = make_dir("ls_rec");
    auto r = qv_run({"ls", "-R"}, {.cwd = d});
    EXPECT_EQ(r.out, ".:\na\nb\nlnk\nsub\n\n./sub:\nx\n");
    // A missing operand costs only the status and a line on stderr. The others are still listed,
    // plain files ahead of directories with their headers.
    r = qv_run({"ls", "a", "missing", "sub"}, {.cwd = d});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "a\n\nsub:\nx\n");
    EXPECT_EQ(r.err, "ls: missing: No such file or directory\n");
    // With -d a directory is an entry like any other, so sub sorts after a by name and its
    // contents stay out.
    r = qv_run({"ls", "-d", "sub", "a"}, {.cwd = d});
    EXPECT_EQ(r.out, "a\nsub\n");
    qv_write_file(d + "/q\"x", "");
    r = qv_run({"ls", "-Q", "q\"x"}, {.cwd = d});
    EXPECT_EQ(r.out, "\"q\\\"x\"\n");
    r = qv_run({"ls", "--color=always", "sub", "a"}, {.cwd = d});
    EXPECT_EQ(r.out, "\33[0;0ma\033[m\n\nsub:\n\33[0;0mx\033[m\n");
    r = qv_run({"ls", "--color=always", "-d", "sub"}, {.env = {{"LS_COLORS", "none"}}, .cwd = d});
    EXPECT_EQ(r.out, "\33[1;34msub\033[m\n");
    r = qv_run({"ls", "--color=never", "-d", "sub"}, {.cwd = d});
    EXPECT_EQ(r.out, "sub\n");
}
