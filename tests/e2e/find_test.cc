// The find applet: expressions, depths, actions and walk errors.
#include <stdlib.h>

#include <algorithm>

#include "e2e_util.h"

namespace {

// Directory order is not fixed, so output is compared as sorted lines. "b\na" becomes "a\nb\n": a
// missing final newline is added, which means this comparison can't detect one.
std::string sorted_lines(std::string text) {
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < text.size()) {
        size_t nl = text.find('\n', p);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(p, nl - p));
        p = nl + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (auto &l : lines) out += l + "\n";
    return out;
}

// Only k1 (1024 bytes) and small (100 bytes) have content; the -size and -empty cases depend on
// that.
std::string make_tree(const std::string &name) {
    std::string d = qv_tmpdir(name);
    std::string cmd = "cd " + d + " && mkdir -p d/e && touch a.c b.h c.o d/x.c a.TXT b.txt && "
                      "head -c 1024 /dev/zero > k1 && head -c 100 /dev/zero > small";
    EXPECT_EQ(system(cmd.c_str()), 0);
    return d;
}

struct find_case {
    std::vector<std::string> args;
    std::string out;  // sorted
};

}  // namespace

TEST(Find, ExpressionsOverATree) {
    std::string d = make_tree("find_expr");
    // A bare -size number counts 512-byte blocks, so 2 selects the 1024 bytes of k1. -1k takes
    // small at 100 bytes but not k1 at exactly 1024, and +100c leaves out small because 100 is not
    // more than 100. -empty accepts both the empty directory d/e and the empty file d/x.c. The
    // time cases rely on the tree having just been made.
    const find_case cases[] = {
        {{}, ".\n./a.TXT\n./a.c\n./b.h\n./b.txt\n./c.o\n./d\n./d/e\n./d/x.c\n./k1\n./small\n"},
        {{".", "-name", "*.c", "-o", "-name", "*.h"}, "./a.c\n./b.h\n./d/x.c\n"},
        {{".", "-maxdepth", "1", "!", "-name", "*.o"}, ".\n./a.TXT\n./a.c\n./b.h\n./b.txt\n./d\n./k1\n./small\n"},
        {{".", "-mindepth", "2"}, "./d/e\n./d/x.c\n"},
        {{".", "-iname", "*.txt"}, "./a.TXT\n./b.txt\n"},
        {{".", "-size", "2"}, "./k1\n"},
        {{".", "-size", "-1k", "-name", "[ks]*"}, "./small\n"},
        {{".", "-size", "+100c"}, ".\n./d\n./d/e\n./k1\n"},
        {{".", "(", "-name", "a.c", "-o", "-name", "b.h", ")", "-print"}, "./a.c\n./b.h\n"},
        {{".", "-regex", ".*/x\\.c"}, "./d/x.c\n"},
        {{".", "-path", "./d/*"}, "./d/e\n./d/x.c\n"},
        {{"d", "-empty"}, "d/e\nd/x.c\n"},
        {{"d", "-links", "1"}, "d/x.c\n"},
        {{"d", "-mtime", "-1", "-name", "x*"}, "d/x.c\n"},
        {{"d", "-mmin", "+5"}, ""},
        {{"d", "-samefile", "d/x.c"}, "d/x.c\n"},
        {{"d", "-newer", "d/x.c", "-name", "nothing"}, ""},
    };
    // The first case passes no path at all and must search the working directory. A failed
    // comparison is labelled with the case's last argument.
    for (const find_case &c : cases) {
        std::vector<std::string> args = {"find"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = qv_run(args, {.cwd = d});
        EXPECT_EQ(sorted_lines(r.out), sorted_lines(c.out)) << (c.args.empty() ? "" : c.args.back());
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

TEST(Find, UnsupportedWordsAndErrors) {
    std::string d = make_tree("find_err");
    // An unknown word is named first and the usage follows, so only the start of the message is
    // compared.
    auto r = qv_run({"find", ".", "-type", "f"}, {.cwd = d});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("find: unrecognized: -type\nfind [-HLP]", 0), 0u) << r.err;
    r = qv_run({"find", ".", "(", "-name", "a.c"}, {.cwd = d});
    EXPECT_EQ(r.err, "find: unpaired '('\n");
    r = qv_run({"find", ".", "-name"}, {.cwd = d});
    EXPECT_EQ(r.err, "find: -name requires an argument\n");
    // The reference file of -newer must exist, even though it is not part of the walk.
    r = qv_run({"find", ".", "-newer", "missing"}, {.cwd = d});
    EXPECT_EQ(r.err, "find: can't stat 'missing'\n");
    // A missing starting path sets status 1, yet the next path is still searched.
    r = qv_run({"find", "missing", "a.c"}, {.cwd = d});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "a.c\n");
    EXPECT_EQ(r.err, "find: missing: No such file or directory\n");
}

TEST(Find, DeleteEmptiesTheTreeButKeepsDot) {
    std::string d = make_tree("find_delete");
    // -delete replaces the default printing, so the output is empty. d can only be removed once
    // d/x.c and d/e are gone, so contents have to go before their directory. Keeping "." is not an
    // error: the status stays 0.
    auto r = qv_run({"find", ".", "-delete"}, {.cwd = d});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = qv_run({"find", "."}, {.cwd = d});
    EXPECT_EQ(r.out, ".\n");
}

TEST(Find, FollowingLinksSkipsACycle) {
    std::string d = make_tree("find_loop");
    // The link resolves to d, the starting point. With -L its path is still printed, but the walk
    // does not go down into it, and the loop makes the status 1.
    ASSERT_EQ(system(("ln -s .. " + d + "/d/e/up").c_str()), 0);
    auto r = qv_run({"find", "-L", "d"}, {.cwd = d});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(sorted_lines(r.out), sorted_lines("d\nd/e\nd/e/up\nd/x.c\n"));
    EXPECT_EQ(r.err, "find: recursive directory loop: 'd/e/up'\n");
    // Without -L the link is an ordinary entry, so there is no loop to report.
    r = qv_run({"find", "d", "-name", "up"}, {.cwd = d});
    EXPECT_EQ(r.out, "d/e/up\n");
    EXPECT_EQ(r.status, 0);
}
