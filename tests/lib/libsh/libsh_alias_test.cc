/*
 * Exercises the shell's alias table, its own copy of the environment, directory changes and the
 * variable registries through direct library calls rather than typed lines. Those stores are
 * global to the process, so the fixture starts the shell before a test and shuts it down after; a
 * test that calls libsh_exit itself starts it again before ending. Printed text gathers in a
 * mem_session until take() hands it over and empties it, so the order of printing and taking
 * matters.
 */
#include "libsh/libsh_alias.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/log_hook_capture.h"
#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libsh/libsh.h"
#include "libsh/libsh_imp.h"
#include "lib/libsh/mem_session.h"

namespace {


class AliasTest : public ::testing::Test {
protected:
    void SetUp() override {
        libsh_opt opt = {">"};
        libsh_init(&opt);
    }
    void TearDown() override { libsh_exit(); }
};

// Copies the list entry by entry up to its null end mark, giving an empty vector when there is no
// list, so that order and content can be compared in one step.
std::vector<std::string> envv_list() {
    std::vector<std::string> v;
    for (char **p = envv_get_all(); p && *p; p++) v.push_back(*p);
    return v;
}

TEST_F(AliasTest, PrintQuotesValue) {
    mem_session s;
    struct {
        const char *value, *out;
    } rows[] = {
        {"ls", "x='ls'\r\n"},
        {"ls -l /tmp", "x='ls -l /tmp'\r\n"},
        {"it's", "x='it'\\''s'\r\n"},
        {"a''b", "x='a'\"''\"'b'\r\n"},
    };
    for (const auto &r : rows) {
        // Setting the same name again replaces its value, so one alias serves the whole table. A
        // lone quote closes the quoting, adds \' and reopens it, while the pair in a''b is put
        // between double quotes as one run.
        ASSERT_EQ(alias_set("x", r.value), 0);
        libsh_alias **link = alias_lookup("x");
        ASSERT_TRUE(link && *link);
        EXPECT_EQ(alias_print(&s.ctx, *link), 0);
        EXPECT_EQ(s.take(), r.out) << r.value;
    }
    EXPECT_EQ(alias_print(nullptr, *alias_lookup("x")), -1);
    EXPECT_EQ(alias_print(&s.ctx, nullptr), -1);
    // A value longer than printf's buffer is written whole.
    std::string big(9000, 'v');
    ASSERT_EQ(alias_set("x", big.c_str()), 0);
    alias_print(&s.ctx, *alias_lookup("x"));
    EXPECT_EQ(s.take(), "x='" + big + "'\r\n");
}

TEST_F(AliasTest, DefaultsAndPrintAllOrder) {
    mem_session s;
    // A freshly started shell holds ten default aliases, and the print call returns how many it
    // wrote.
    EXPECT_EQ(alias_print_all(&s.ctx), 10);
    std::string all = s.take();
    EXPECT_NE(all.find("sm='show memory'\r\n"), std::string::npos);
    EXPECT_NE(all.find("e='exit'\r\n"), std::string::npos);

    // Bucket by bucket, each chain in insertion order.
    alias_clear_all();
    EXPECT_EQ(alias_get_value("a"), nullptr);
    std::vector<std::string> same;  // names that share the bucket of "ab"
    for (char c1 = 'a'; c1 <= 'z' && same.size() < 2; c1++)
        for (char c2 = 'a'; c2 <= 'z' && same.size() < 2; c2++) {
            // The third letter is fixed at x, so a match cannot be ab itself, and two matches
            // together with ab give a chain of three.
            std::string n{c1, c2, 'x'};
            if (alias_hash(n.c_str()) == alias_hash("ab")) same.push_back(n);
        }
    ASSERT_EQ(same.size(), 2u);
    ASSERT_EQ(alias_set("ab", "1"), 0);
    ASSERT_EQ(alias_set("ba", "2"), 0);  // bucket 8, before 31
    // same[1] goes in before same[0], the reverse of the order in which they were found, so a
    // chain sorted by name would fail the comparison below.
    ASSERT_EQ(alias_set(same[1].c_str(), "3"), 0);
    ASSERT_EQ(alias_set(same[0].c_str(), "4"), 0);
    EXPECT_EQ(alias_print_all(&s.ctx), 4);
    EXPECT_EQ(s.take(), "ba='2'\r\nab='1'\r\n" + same[1] + "='3'\r\n" + same[0] + "='4'\r\n");

    // Removal in the middle of a chain keeps the rest linked.
    EXPECT_EQ(alias_del(same[1].c_str()), 0);
    EXPECT_EQ(alias_del(same[1].c_str()), -1);
    EXPECT_EQ(alias_del("nope"), -1);
    EXPECT_STREQ(alias_get_value(same[0].c_str()), "4");
    EXPECT_STREQ(alias_get_value("ab"), "1");
    EXPECT_EQ(alias_print_all(&s.ctx), 3);
    s.take();
}

TEST_F(AliasTest, EnvCopyOrderReplaceAndRemove) {
    char e1[] = "A=1", e2[] = "B=2", e3[] = "C=3", e4[] = "AB=4";
    char *env[] = {e1, e2, e3, e4, nullptr};
    ASSERT_EQ(init_envv(env), 0);
    EXPECT_EQ(envv_count(), 4);
    EXPECT_STREQ(envv_get("AB"), "4");  // a prefix of a name is no match
    // For a missing name the result equals the count, 4, which is the index where the next new
    // entry goes.
    EXPECT_EQ(envv_find("X"), 4);
    ASSERT_EQ(envv_set("X", "new"), 0);
    ASSERT_EQ(envv_set("A", "again"), 0);
    ASSERT_EQ(envv_set("N", nullptr), 0);
    EXPECT_EQ(envv_list(), (std::vector<std::string>{"A=again", "B=2", "C=3", "AB=4", "X=new", "N="}));
    EXPECT_EQ(env[0], e1);  // the process environment is not touched
    EXPECT_STREQ(e1, "A=1");

    EXPECT_EQ(envv_del("B"), 0);
    EXPECT_EQ(envv_del("B"), 1);
    EXPECT_EQ(envv_del("N"), 0);  // the last one
    EXPECT_EQ(envv_list(), (std::vector<std::string>{"A=again", "C=3", "AB=4", "X=new"}));
    EXPECT_EQ(envv_count(), 4);
    // The end mark must move down with each removal, since readers such as envv_list stop at it
    // and not at the count.
    EXPECT_EQ(envv_get_all()[4], nullptr);
    for (const char *n : {"A", "C", "AB", "X"}) EXPECT_EQ(envv_del(n), 0);
    EXPECT_EQ(envv_count(), 0);
    EXPECT_EQ(envv_get_all()[0], nullptr);

    // Without a copy nothing is found, and setting starts a new one.
    exit_envv();
    EXPECT_EQ(envv_get("A"), nullptr);
    EXPECT_EQ(envv_del("A"), 1);
    ASSERT_EQ(envv_set("A", "x"), 0);
    EXPECT_EQ(envv_list(), std::vector<std::string>{"A=x"});
}

TEST_F(AliasTest, ChdirSetsOldPwd) {
    mem_session s;
    char old[PATH_MAX];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    const char *tmp = getenv("QV_TEST_TMP");
    std::string dir = std::string(tmp ? tmp : "/tmp") + "/alias_cd_" + std::to_string(getpid());
    mkdir(tmp ? tmp : "/tmp", 0755);
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    char want[PATH_MAX];
    // getcwd reports a path with symbolic links resolved, so the expected path must be resolved
    // too, or a linked /tmp would fail the comparison.
    ASSERT_NE(realpath(dir.c_str(), want), nullptr);

    EXPECT_EQ(libsh_chdir(&s.ctx, dir.c_str()), 0);
    char now[PATH_MAX];
    ASSERT_NE(getcwd(now, sizeof now), nullptr);
    EXPECT_STREQ(now, want);
    ASSERT_NE(envv_get("OLDPWD"), nullptr);
    EXPECT_STREQ(envv_get("OLDPWD"), old);
    EXPECT_EQ(s.take(), "");

    // A failed change keeps the directory and OLDPWD.
    EXPECT_EQ(libsh_chdir(&s.ctx, "/no/such/dir"), -1);
    EXPECT_EQ(s.take(), "cd: /no/such/dir err: [No such file or directory]\r\n");
    EXPECT_STREQ(envv_get("OLDPWD"), old);

    // The working directory belongs to the whole process, so it is put back for later tests before
    // the temporary directory is removed.
    EXPECT_EQ(libsh_chdir(&s.ctx, old), 0);
    EXPECT_STREQ(envv_get("OLDPWD"), want);
    rmdir(dir.c_str());
}

// ---- variable registries of the shell ---------------------------------------

char *show_x(rvar *) { return pl_strdup("x"); }
// Returning argc shows that both the count and the result pass through the registry: 3 goes in and
// 3 comes back.
int call_x(void *, int argc, char **) { return argc; }

TEST_F(AliasTest, RegistriesAreCreatedAndFreed) {
    ASSERT_NE(libsh_dvar_mgr(), nullptr);
    ASSERT_NE(libsh_rvar_mgr(), nullptr);
    ASSERT_NE(libsh_fvar_mgr(), nullptr);
    EXPECT_EQ(dvar_mgr_exists(libsh_dvar_mgr(), "log.level"), 1);

    static rvar r{"qv_test_show", "test", show_x};
    static fvar f{"qv_test_call", "test", call_x};
    EXPECT_EQ(libsh_rvar_add(&r), 0);
    EXPECT_EQ(libsh_rvar_add(&r), -1);
    EXPECT_EQ(libsh_fvar_add(&f), 0);
    EXPECT_EQ(fvar_mgr_call(libsh_fvar_mgr(), "qv_test_call", nullptr, 3, nullptr), 3);

    libsh_exit();
    EXPECT_EQ(libsh_dvar_mgr(), nullptr);
    EXPECT_EQ(libsh_rvar_add(&r), -1);
    char err[DVAR_ERR_SIZE];
    // A missing registry gives -12, the same answer that an unknown variable name gets in
    // LogLevelVariable.
    EXPECT_EQ(libsh_dvar_set("log.level", "info", err), -12);
    EXPECT_EQ(libsh_dvar_dump_json(), nullptr);

    // A new start registers the logger's variable again; user records are gone.
    libsh_init(nullptr);
    EXPECT_EQ(dvar_mgr_exists(libsh_dvar_mgr(), "log.level"), 1);
    EXPECT_EQ(rvar_mgr_exists(libsh_rvar_mgr(), "qv_test_show"), 0);
}

TEST_F(AliasTest, LogLevelVariable) {
    // The level belongs to the logger and not to the fixture, so it is saved here and put back at
    // the end.
    int saved = log2_get_level(nullptr);
    char err[DVAR_ERR_SIZE];
    EXPECT_EQ(libsh_dvar_set("log.level", "info", err), 0);
    EXPECT_EQ(log2_get_level(nullptr), 6);
    int con = 0;
    EXPECT_EQ(log2_ioctl(nullptr, LOG2_IOC_GET_LEVEL, &con, sizeof con), 0);
    EXPECT_EQ(con, 6);

    char val[DVAR_VAL_SIZE];
    EXPECT_EQ(dvar_mgr_get(dvar_mgr_find(libsh_dvar_mgr(), "log.level"), val), 0);
    EXPECT_STREQ(val, "info");
    {
        LogCapture cap;  // the invalid word is also reported on standard error
        EXPECT_EQ(libsh_dvar_set("log.level", "loud", err), -1);
    }
    EXPECT_STREQ(err, "invalid param [loud]\n");
    EXPECT_EQ(log2_get_level(nullptr), 6);
    EXPECT_EQ(libsh_dvar_set("no.such", "1", err), -12);
    EXPECT_STREQ(err, "The set variable 'no.such' does not exist");

    char *json = libsh_dvar_dump_json();
    ASSERT_NE(json, nullptr);
    // The two listings spell the same range differently: slashes here, bars in dvar_mgr_list. Both
    // return text that the caller must release with pl_free.
    EXPECT_STREQ(json,
                 "[{\"desc\":\"Set log output level\",\"name\":\"log.level\",\"value\":\"info\","
                 "\"type\":\"enum\",\"range\":\"verb/dbg/info/noti/warn/err/crit\"} ]");
    pl_free(json);
    char *list = dvar_mgr_list(libsh_dvar_mgr());
    EXPECT_STREQ(list, "set log.level [verb|dbg|info|noti|warn|err|crit] -- Set log output level\n");
    pl_free(list);
    log2_set_level(nullptr, saved);
}

}  // namespace
