/*
 * Checks a small rule language from its text to the verdict on an item. The parser tests collect
 * statements through a callback, or dump them in normal form, and compare error texts exactly. The
 * filter tests parse rules into a handle and run them against values that come from a lookup
 * callback or from a variable source; a result of 0 keeps the item and 1 drops it. A new rule set
 * replaces the old one only when all of it was accepted, so several tests provoke a failure and
 * then check that the earlier rules still answer. The last test swaps rule sets while another
 * thread is filtering.
 */
#include "libpal/qexpr/qexpr.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/log_hook_capture.h"
#include "libpal/basic/dict.h"
#include "libpal/libpal.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_map.h"
#include "common/tmp_dir.h"

namespace {

// One parser callback, with its strings copied so they can be compared after the parse. A leading
// ~ gives enabled 0, a leading ! gives kind 1 and @ gives kind 2; expand is 0 for commands and
// single-quoted values.
struct Stmt {
    int enabled;
    std::string name;
    int opcode;
    std::string value;
    int expand;
    int kind;
    bool operator==(const Stmt &o) const {
        return enabled == o.enabled && name == o.name && opcode == o.opcode && value == o.value &&
               expand == o.expand && kind == o.kind;
    }
};

// Lets gtest print a readable statement on a mismatch; the brackets make blanks at either end of
// the value visible.
std::ostream &operator<<(std::ostream &os, const Stmt &s) {
    return os << "{" << s.enabled << "," << s.name << "," << s.opcode << ",[" << s.value << "]," << s.expand
              << "," << s.kind << "}";
}

int collect(void *user, int enabled, const char *name, int opcode, const char *value, int expand, int kind) {
    ((std::vector<Stmt> *)user)->push_back({enabled, name, opcode, value, expand, kind});
    return 0;
}

// The statements are expected for failing texts too, because those completed before the error have
// already reached the callback.
struct ParseCase {
    const char *text;
    int rc;
    const char *err;  // exact error text when rc < 0
    std::vector<Stmt> stmts;
};

TEST(QParser, StatementsAndErrors) {
    // One character over the limit of 255. The name fails at column 256; the value fails at 261,
    // since "a == " takes up the first five columns.
    const std::string long_name(256, 'n'), long_value(256, 'v');
    const std::string name_text = long_name + " == 1", value_text = "a == " + long_value;
    const std::vector<ParseCase> cases = {
        {"level >= 3\n# note\n@rule_mode and", 0, "",
         {{1, "level", 11, "3", 1, 0}, {1, "rule_mode", 0, "and", 0, 2}}},
        {"name==x", 0, "", {{1, "name", 2, "x", 1, 0}}},
        {"a<9;b>=0x10 # c", 0, "", {{1, "a", 6, "9", 1, 0}, {1, "b", 11, "0x10", 1, 0}}},
        {"~ !tag != net ; @ include f.rules", 0, "",
         {{0, "tag", 3, "net", 1, 1}, {1, "include", 0, "f.rules", 0, 2}}},
        {"msg find \"a #b; c\"", 0, "", {{1, "msg", 14, "a #b; c", 1, 0}}},
        {"msg == ' ${HOME}'", 0, "", {{1, "msg", 2, "${HOME}", 0, 0}}},
        {"msg == \" x\"", 0, "", {{1, "msg", 2, " x", 1, 0}}},
        {"msg == \"a\\tb\\x41\"", 0, "", {{1, "msg", 2, "a\tbA", 1, 0}}},
        {"msg == \"open", 0, "", {{1, "msg", 2, "open", 1, 0}}},
        {"f.x-y@z endswith 1", 0, "", {{1, "f.x-y@z", 26, "1", 1, 0}}},
        {"", 0, "", {}},
        {"  # one\n'quoted\ncomment; still'\n#two", 0, "", {}},
        {"1abc == 2", -1, "1:1 [1-0x31] error: Var must start with letter or underscore", {}},
        {"\xe9 == 2", -1, "1:1 [\xe9-0xe9] error: Var must start with letter or underscore", {}},
        {"!!a == 1", -1, "1:2 [!-0x21] error: Var must start with letter or underscore", {}},
        {"~5", -1, "1:2 [5-0x35] error:  ban_cmd character cannot appear", {}},
        {"a\t== 1", -1, "1:2 [\t-0x 9] syntax error=2", {}},
        {"a (", -1, "1:3 [(-0x28] syntax error=3", {}},
        {"a =\"x\"", -1, "1:4 [\"-0x22] syntax error=4", {}},
        {"a == \n", -1, "1:6 [\n-0x a] syntax error=5", {}},
        {"a == 1\n\nb == 2 3", -1, "3:8 [3-0x33] syntax error=6",
         {{1, "a", 2, "1", 1, 0}, {1, "b", 2, "2", 1, 0}}},
        {"a ==", -1, "1:0 mode=7 Incomplete expression error", {}},
        {"a\n== ", -1, "1:2 [\n-0x a] syntax error=2", {}},
        {"a == ", -1, "1:0 mode=8 Incomplete expression error", {}},
        {"'open comment", -1, "1:0 mode=3 Incomplete expression error", {}},
        {"a contains x", -1, "1:0 opcode=[contains] Unsupported", {}},
        {"a !=b 1", -1, "1:0 opcode=[!=b] Unsupported", {}},
        {name_text.c_str(), -1, "1:256 [n-0x6e] error: name longer than 255 characters", {}},
        {value_text.c_str(), -1, "1:261 [v-0x76] error: value longer than 255 characters", {}},
    };
    for (const auto &c : cases) {
        std::vector<Stmt> got;
        // Filled beforehand so that the success cases prove the parser empties the buffer.
        char err[QEXPR_ERRBUF_SIZE] = "stale";
        int rc = qparser_parse(c.text, collect, &got, err);
        EXPECT_EQ(rc, c.rc) << c.text;
        if (c.rc < 0) {
            EXPECT_STREQ(err, c.err) << c.text;
        } else {
            EXPECT_STREQ(err, "") << c.text;
        }
        EXPECT_EQ(got, c.stmts) << c.text;
        // The check without a callback must reach the same result code as the full parse.
        char err2[QEXPR_ERRBUF_SIZE];
        EXPECT_EQ(qparser_check(c.text, err2), c.rc) << c.text;
    }
}

TEST(QParser, CallbackFailureStopsTheParse) {
    // Returns two different failure codes: the parser passes each through as its own result and
    // words the message by it, -2 for an unknown variable and -1 for a failed allocation.
    auto refuse = [](void *user, int, const char *name, int, const char *, int, int) -> int {
        ++*(int *)user;
        return strcmp(name, "bad") == 0 ? -2 : strcmp(name, "oom") == 0 ? -1 : 0;
    };
    char err[QEXPR_ERRBUF_SIZE];
    int calls = 0;
    EXPECT_EQ(qparser_parse("ok == 1; bad == 2; ok == 3", refuse, &calls, err), -2);
    EXPECT_STREQ(err, "var [bad] does not exist");
    // The third statement is never delivered once "bad" has been refused.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(qparser_parse("oom == 1", refuse, &calls, err), -1);
    EXPECT_STREQ(err, "expr malloc failed");
}

TEST(QParser, OperatorTable) {
    EXPECT_EQ(qexpr_opcode_find("!findhex"), 1);
    EXPECT_EQ(qexpr_opcode_find("match"), 34);
    EXPECT_EQ(qexpr_opcode_find("contains"), -1);
    // A negated operator has the number after its plain form: endswith is 26 in the parser cases
    // above and !endswith is 27.
    EXPECT_STREQ(qexpr_opcode_name(27), "!endswith");
    EXPECT_STREQ(qexpr_opcode_name(99), "unkown(99)");
}

TEST(QParser, DumpNormalForm) {
    char err[QEXPR_ERRBUF_SIZE];
    // The normal form puts each statement on its own line, with a blank in front when it has no
    // marker, and single blanks between the parts. A value containing a blank is written in double
    // quotes, even if it came in single ones.
    char *out = qparser_dump("level>=3;~ !tag == net\n@rule_mode and\nmsg == \"a b\\\\\"; ~@include 'x y'\n"
                             "m == 'a\\tb'",
                             err);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out,
                 " level >= 3\n~ ! tag == net\n@ rule_mode and\n msg == \"a b\\\\\"\n~ @ include \"x y\"\n"
                 " m == a\\tb\n");
    // The dump belongs to the caller and has to be released with pl_free.
    pl_free(out);
    // The normal form parses back to itself.
    char *again = qparser_dump(" level >= 3\n~ ! tag == net\n@ rule_mode and\n", err);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again, " level >= 3\n~ ! tag == net\n@ rule_mode and\n");
    pl_free(again);
    EXPECT_EQ(qparser_dump("a ==", err), nullptr);
    EXPECT_EQ(qparser_dump_file("/nonexistent/rules", err), nullptr);
    EXPECT_STREQ(err, "file open failed");
    EXPECT_EQ(qparser_check_file("/nonexistent/rules", err), -1);
}

/* ---- filter ---- */

struct Item {
    // Keyed by variable name. A rule on a name that is absent here is skipped, not treated as
    // false.
    std::map<std::string, qexpr_value> vars;
    // Writes the member that belongs to the type, cutting v to that width; any type not listed
    // takes the full 64 bits.
    void num(const char *name, int type, uint64_t v) {
        qexpr_value q{};
        q.type = type;
        q.v.u64 = 0;
        switch (type) {
        case QEXPR_T_U8: q.v.u8 = (uint8_t)v; break;
        case QEXPR_T_U16: q.v.u16 = (uint16_t)v; break;
        case QEXPR_T_U32: q.v.u32 = (uint32_t)v; break;
        default: q.v.u64 = v;
        }
        vars[name] = q;
    }
    // Setting a name again replaces its value, which the Include test uses to turn a dropped item
    // into a kept one.
    void str(const char *name, const char *text) {
        qexpr_value q{};
        q.type = QEXPR_T_STR;
        q.v.str = text;
        vars[name] = q;
    }
};

// The filter passes its user pointer through, so the Item arrives here as user. Returning -1
// reports the variable as unknown.
int item_lookup(const char *var, qexpr_value *out, void *user) {
    auto *it = (Item *)user;
    auto f = it->vars.find(var);
    if (f == it->vars.end()) return -1;
    *out = f->second;
    return 0;
}

// Holds a handle made without a variable source, so names are not checked while parsing and values
// come from item_lookup during filtering. It also owns a temporary directory for rule files.
class QExpr : public ::testing::Test {
protected:
    void SetUp() override {
        h = qexpr_new(nullptr);
        ASSERT_NE(h, nullptr);
        dir = qv_test_mkdtemp("qexpr");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        qexpr_free(h);
        // The files must go first, because rmdir only removes an empty directory.
        for (const auto &f : files) unlink(f.c_str());
        rmdir(dir.c_str());
    }
    // Records the path so that TearDown can delete the file; the returned path is what the tests
    // put into rules or pass to the loader.
    std::string write(const char *name, const std::string &text) {
        std::string path = dir + "/" + name;
        FILE *fp = fopen(path.c_str(), "w");
        fputs(text.c_str(), fp);
        fclose(fp);
        files.push_back(path);
        return path;
    }
    int parse(const std::string &text) { return qexpr_parse_str(h, text.c_str(), err); }
    int drop(Item &it) { return qexpr_filter_drop(h, item_lookup, &it); }
    // Copies the dump so that the original can be freed at once. A null dump becomes an empty
    // string, so a failed dump and an empty one look alike to the tests.
    std::string dump() {
        char *d = qexpr_dump_rules_str(h);
        std::string s = d ? d : "";
        pl_free(d);
        return s;
    }
    qexpr *h = nullptr;
    char err[QEXPR_ERRBUF_SIZE] = "";
    std::string dir;
    std::vector<std::string> files;
};

TEST_F(QExpr, ModesAndVerdicts) {
    Item lv3net, lv5net, lv3udp;
    lv3net.num("level", QEXPR_T_U8, 3), lv3net.str("tag", "NET");
    lv5net.num("level", QEXPR_T_U8, 5), lv5net.str("tag", "net");
    lv3udp.num("level", QEXPR_T_U8, 3), lv3udp.str("tag", "udp");

    // No mode is given, so one true rule is enough: level 3 fails the first rule, but the tag
    // satisfies the second.
    ASSERT_EQ(parse("level >= 4\ntag == net"), 0);
    EXPECT_EQ(drop(lv3net), 0);  // the second rule holds (case ignored without a source)
    EXPECT_EQ(drop(lv3udp), 1);
    ASSERT_EQ(parse("@rule_mode and\nlevel >= 4\ntag == net"), 0);
    EXPECT_EQ(drop(lv3net), 1);  // the first rule fails
    EXPECT_EQ(drop(lv5net), 0);

    ASSERT_EQ(parse("!tag == net"), 0);
    EXPECT_EQ(h->rule_mode, QEXPR_MODE_AND);  // a parse without a rule_mode command keeps the mode
    // The mode has to be set back explicitly, as it was still "and". The leading ! negates the
    // whole comparison, so now the net item is dropped and the udp item kept.
    ASSERT_EQ(parse("@rule_mode or; !tag == net"), 0);
    EXPECT_EQ(drop(lv3net), 1);
    EXPECT_EQ(drop(lv3udp), 0);
}

TEST_F(QExpr, SkippedRulesAndEmptyFilters) {
    Item it;
    it.str("tag", "net");
    LogCapture logs;
    // Skipped rules still make the set non-empty, which is why the item is kept here although a
    // set without rules in "or" mode drops it.
    ASSERT_EQ(parse("missing == 1; other find x"), 0);
    EXPECT_EQ(drop(it), 0);  // every rule skipped: kept
    EXPECT_TRUE(logs.has("var_proc get_arg1 [missing] failed"));
    ASSERT_EQ(parse("missing == 1; tag == udp"), 0);
    EXPECT_EQ(drop(it), 1);  // the counted rule with a verdict decides

    // Disabled rules and commands don't count as rules. With none left, "or" has nothing that
    // could be true and drops the item, while "and" has nothing that fails and keeps it.
    struct Empty {
        const char *text;
        int mode;
    } empties[] = {{"", 0}, {"# nothing", 0}, {"~tag == net", 0}, {"@rule_mode and", 1}, {"@rule_mode and; ~tag == x", 1}};
    for (const auto &e : empties) {
        // Needed before each case, because a text without a rule_mode command would inherit the
        // mode of the case before.
        ASSERT_EQ(parse("@rule_mode or"), 0);
        ASSERT_EQ(parse(e.text), 0) << e.text;
        EXPECT_EQ(qexpr_has_rules(h), 0) << e.text;
        EXPECT_EQ(drop(it), e.mode == 0 ? 1 : 0) << e.text;
    }
    // Neither lookup nor source: nothing can be evaluated, the rules are all counted.
    ASSERT_EQ(parse("tag == net"), 0);
    EXPECT_EQ(qexpr_filter_drop(h, nullptr, nullptr), 0);
}

TEST_F(QExpr, OperatorsOnItems) {
    // A single rule against a single value, so dropped is 1 exactly when the rule is false. 0x1FF
    // cut to eight bits is 255 and equals the item, but at sixteen bits it stays 511. A leading 0
    // means octal: 010 is 8. For findhex, the 16-bit value 0x1234 is the byte sequence 34 12.
    // gfind wants a whole word, so it finds net in "sub-net up" but not in "subnet up".
    struct Case {
        const char *rule;
        int type;
        uint64_t num;
        const char *text;
        int dropped;
    } cases[] = {
        {"v == 0x1FF", QEXPR_T_U8, 255, nullptr, 0},       // operand cut to the item's width
        {"v == 0x1FF", QEXPR_T_U16, 255, nullptr, 1},
        {"v == 010", QEXPR_T_U32, 8, nullptr, 0},
        {"v < 10", QEXPR_T_U64, 9, nullptr, 0},
        {"v > 18446744073709551614", QEXPR_T_U64, UINT64_MAX, nullptr, 0},
        {"v != 7", QEXPR_T_U16, 7, nullptr, 1},
        {"v findhex 3412", QEXPR_T_U16, 0x1234, nullptr, 0},  // value bytes least significant first
        {"v findhex 1234", QEXPR_T_U32, 0x00003412, nullptr, 0},
        {"v !findhex 1234", QEXPR_T_U16, 0x1234, nullptr, 0},
        {"v startswith 12", QEXPR_T_U32, 123, nullptr, 0},  // text operators on the decimal text
        {"v glob 1?3", QEXPR_T_U8, 123, nullptr, 0},
        {"v match ^[0-9]+$", QEXPR_T_U64, 42, nullptr, 0},
        {"s == ABC", QEXPR_T_STR, 0, "abc", 0},
        {"s < b", QEXPR_T_STR, 0, "A", 0},
        {"s >= b", QEXPR_T_STR, 0, "A", 1},
        {"s find LOW", QEXPR_T_STR, 0, "hello world", 1},
        {"s find \"LO W\"", QEXPR_T_STR, 0, "hello world", 0},
        {"s !find xyz", QEXPR_T_STR, 0, "hello", 0},
        {"s gfind net", QEXPR_T_STR, 0, "sub-net up", 0},
        {"s gfind net", QEXPR_T_STR, 0, "subnet up", 1},
        {"s !gfind net", QEXPR_T_STR, 0, "subnet up", 0},
        {"s startswith HEL", QEXPR_T_STR, 0, "hello", 0},
        {"s !startswith he", QEXPR_T_STR, 0, "hello", 1},
        {"s endswith LLO", QEXPR_T_STR, 0, "hello", 0},
        {"s endswith \"o w\"", QEXPR_T_STR, 0, "hello w", 1},  // case-insensitive tail with a space
        {"s !endswith x", QEXPR_T_STR, 0, "hello", 0},
        {"s glob \"*.log|*.TXT\"", QEXPR_T_STR, 0, "a.txt", 0},
        {"s !glob *.log", QEXPR_T_STR, 0, "a.txt", 0},
        {"s match ^h.*O$", QEXPR_T_STR, 0, "hello", 0},
        {"s !match ^x", QEXPR_T_STR, 0, "hello", 0},
        {"s findhex 6c6c", QEXPR_T_STR, 0, "hello", 0},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(parse(c.rule), 0) << c.rule << ": " << err;
        Item it;
        // Only the variable the rule names is set, v for numbers and s for text; with the wrong
        // one the rule would be skipped and the item kept.
        if (c.type == QEXPR_T_STR)
            it.str("s", c.text);
        else
            it.num("v", c.type, c.num);
        EXPECT_EQ(drop(it), c.dropped) << c.rule;
    }
    Item other;
    qexpr_value odd{};
    // The rule uses != on purpose: a value of unknown type must not pass merely because it can't
    // be equal to 1.
    odd.type = 26;
    other.vars["v"] = odd;
    ASSERT_EQ(parse("v != 1"), 0);
    EXPECT_EQ(drop(other), 1);  // an unknown type never matches
}

TEST_F(QExpr, MatchIsCompiledOnceAndBounded) {
    // Compiled when the rule is parsed, in both case forms.
    ASSERT_EQ(parse("s match ^h.*O$"), 0) << err;
    int compiled = 0;
    // The callback has no captures, so the counter travels through arg. Each rule has room for two
    // compiled forms, and both must be there right after the parse.
    qexpr_foreach(
        h,
        [](int, int, const char *, int, const char *, int, void *arg, qexpr_rule *r) {
            *(int *)arg += (r->re[0] != nullptr) + (r->re[1] != nullptr);
            return 0;
        },
        &compiled);
    EXPECT_EQ(compiled, 2);

    // A short rule whose compiled form would need hundreds of megabytes is refused,
    // and the rules in force stay.
    EXPECT_EQ(parse("s match \"(a{0,255}){0,255}\""), -1);
    EXPECT_STREQ(err, "1:0 match [(a{0,255}){0,255}] too large");
    // Each count is small, but nested they multiply to 30 * 30 * 30 = 27000 copies of a, so the
    // bound has to consider the nesting as a whole.
    EXPECT_EQ(parse("s match \"((a{0,30}){0,30}){0,30}\""), -1);
    Item it;
    it.str("s", "hello");
    // Still answered by ^h.*O$ from the first parse, since both later ones were refused.
    EXPECT_EQ(drop(it), 0);

    // An expression that does not compile never matches.
    ASSERT_EQ(parse("s match \"(\""), 0) << err;
    EXPECT_EQ(drop(it), 1);
    ASSERT_EQ(parse("s !match \"(\""), 0) << err;
    // The negated operator turns the missing match into true, so a broken expression keeps items
    // here.
    EXPECT_EQ(drop(it), 0);
    // Ordinary counted repetitions stay well inside the bound.
    ASSERT_EQ(parse("s match \"^[a-z]{1,16}(-[0-9]{2,4})?$\""), 0) << err;
    EXPECT_EQ(drop(it), 0);
}

TEST(QExprOperate, CaseAndDebug) {
    // The first number after the operator is the ignore-case switch; the same pair differs with 0
    // and matches with 1.
    EXPECT_EQ(expr_operate_str("Hello", "hello", QEXPR_OP_EQ, 0, 0), 0);
    EXPECT_EQ(expr_operate_str("Hello", "hello", QEXPR_OP_EQ, 1, 0), 1);
    EXPECT_EQ(expr_operate_str("Hello", "ELL", QEXPR_OP_FIND, 1, 0), 1);
    // 6c6c are the bytes of "ll", which stand in the middle of "Hello".
    EXPECT_EQ(expr_operate_str("Hello", "6c6c", QEXPR_OP_FINDHEX, 1, 0), 1);
    EXPECT_EQ(expr_operate_str("Hello", "x", 38, 0, 0), 0);
    qexpr_value v{};
    v.type = QEXPR_T_U32;
    v.v.u32 = 300;
    // The operand carries its text and its number side by side: find looks for "30" within "300",
    // while the greater-than test compares 300 with 30.
    qexpr_operand op = {"30", 30, nullptr, 0};
    EXPECT_EQ(expr_operate(&v, &op, QEXPR_OP_FIND), 1);  // decimal text made when missing
    EXPECT_EQ(expr_operate(&v, &op, QEXPR_OP_GT), 1);
}

TEST_F(QExpr, ValueExpansion) {
    char today[32] = "";
    os_date_keyword_to_str("today", today, sizeof today);
    // Set before the parse, so that the reference can be replaced by net.
    setenv("QEXPR_TEST_TAG", "net", 1);
    // Bare and double-quoted values are expanded, whereas single quotes keep the reference as
    // literal text.
    ASSERT_EQ(parse("date == ${today}; tag == \"${QEXPR_TEST_TAG}\"; raw == '${QEXPR_TEST_TAG}'"), 0);
    Item it;
    // Only date can match, so in "or" mode the verdict of 0 further down proves that the expanded
    // date was compared.
    it.str("date", today), it.str("tag", "x"), it.str("raw", "x");
    std::string d = dump();
    EXPECT_NE(d.find(std::string(" date == ") + today + "\n"), std::string::npos) << d;
    EXPECT_NE(d.find(" tag == net\n"), std::string::npos) << d;
    EXPECT_NE(d.find(" raw == ${QEXPR_TEST_TAG}\n"), std::string::npos) << d;
    EXPECT_EQ(drop(it), 0);
    unsetenv("QEXPR_TEST_TAG");
}

TEST_F(QExpr, Include) {
    // inc.rules also switches the mode, and nested.rules includes inc.rules, so including
    // nested.rules would make a second level.
    std::string inc = write("inc.rules", "tag == net\n@rule_mode and\n");
    std::string nested = write("nested.rules", "a == 1\n@include " + inc + "\n");
    std::string empty = write("empty.rules", "");
    setenv("QEXPR_TEST_DIR", dir.c_str(), 1);

    ASSERT_EQ(parse("level >= 3\n@include ${QEXPR_TEST_DIR}/inc.rules"), 0) << err;
    // The command stands in the included file, yet it sets the mode of the whole handle.
    EXPECT_EQ(h->rule_mode, QEXPR_MODE_AND);
    // Kept as the reference for the failing parses below, each of which must leave exactly this
    // dump. The include line shows the path as written, not expanded.
    const std::string good = dump();
    EXPECT_EQ(good,
              "# rule_mode=and\n#main----------------------\n level >= 3\n@ include ${QEXPR_TEST_DIR}/inc.rules\n"
              "#include-------------------\n tag == net\n@ rule_mode and\n#end-----------------------\n");
    // This variant leaves out the section with the included rules but still prints the mode they
    // set.
    char *main_only = qexpr_dump_main_rules(h);
    EXPECT_STREQ(main_only, "# rule_mode=and\n#main----------------------\n level >= 3\n"
                            "@ include ${QEXPR_TEST_DIR}/inc.rules\n#end-----------------------\n");
    pl_free(main_only);
    Item it;
    // Level 4 satisfies the main rule, so the tag alone decides between the two verdicts that
    // follow.
    it.num("level", QEXPR_T_U8, 4), it.str("tag", "udp");
    EXPECT_EQ(drop(it), 1);  // the include rule fails in "and" mode
    it.str("tag", "net");
    EXPECT_EQ(drop(it), 0);

    // These fail at different points: while including, while running a command, and while reading
    // the syntax.
    struct Bad {
        std::string text;
        std::string err;
    } bads[] = {
        {"x == 1\n@include " + nested, "Only one level of include is supported"},
        {"@include ${QEXPR_TEST_DIR}/none.rules",
         "include [${QEXPR_TEST_DIR}/none.rules][" + dir + "/none.rules] error: No such file or directory"},
        {"@rule_mode xor", "rule_mode = xor error, [or and]"},
        {"@reload now", "unsupprot cmd [reload] error"},
        {"x == 1; y ==", "1:0 mode=7 Incomplete expression error"},
    };
    for (const auto &b : bads) {
        EXPECT_EQ(parse(b.text), -1) << b.text;
        EXPECT_EQ(err, b.err) << b.text;
        EXPECT_EQ(dump(), good) << b.text;  // the old rules stay active
        // A failed parse must also drop its half-built lists, or the next commit could pick up
        // leftover rules.
        EXPECT_EQ(h->pend_main, nullptr);
        EXPECT_EQ(h->pend_inc, nullptr);
    }
    // A disabled command is not run; an empty include file holds no rules.
    ASSERT_EQ(parse("@rule_mode or\n~@include /nonexistent\n@include " + empty + "\nlevel == 4"), 0) << err;
    // The text was accepted, so the disabled include of a path that does not exist was never
    // opened. The level rule alone then keeps the item.
    EXPECT_EQ(h->rule_mode, QEXPR_MODE_OR);
    EXPECT_EQ(drop(it), 0);
    unsetenv("QEXPR_TEST_DIR");
}

TEST_F(QExpr, LoadFileAndCrc) {
    ASSERT_EQ(parse("level >= 3; tag == net"), 0);
    uint64_t crc = qexpr_rules_crc(h);
    EXPECT_NE(crc, 0u);
    // Layout and comments don't enter the checksum, and a semicolon counts the same as a line
    // break; changing 3 to 4 below does alter it.
    ASSERT_EQ(parse("\n  level   >=   3\n\n\ttag == net  # comment\n"), 0);
    EXPECT_EQ(qexpr_rules_crc(h), crc);
    ASSERT_EQ(parse("level >= 4; tag == net"), 0);
    EXPECT_NE(qexpr_rules_crc(h), crc);

    std::string before = dump();
    // A missing file is not an error: the call returns 0 and the present rules stay. A file that
    // exists but doesn't parse returns -1, and it too leaves the rules alone.
    EXPECT_EQ(qexpr_load_file(h, (dir + "/missing.rules").c_str(), err), 0);
    EXPECT_EQ(dump(), before);
    std::string bad = write("bad.rules", "level >= 3\n1x == 2\n");
    EXPECT_EQ(qexpr_load_file(h, bad.c_str(), err), -1);
    EXPECT_STREQ(err, "2:1 [1-0x31] error: Var must start with letter or underscore");
    EXPECT_EQ(dump(), before);
    std::string okf = write("ok.rules", "msg find \"two words\"\n");
    EXPECT_EQ(qexpr_load_file(h, okf.c_str(), err), 0);
    // A successful load replaces the whole set, so neither of the earlier level and tag rules
    // remains.
    EXPECT_EQ(dump(), "# rule_mode=or\n#main----------------------\n msg find \"two words\"\n"
                      "#include-------------------\n#end-----------------------\n");
    EXPECT_EQ(qparser_check_file(bad.c_str(), err), -1);

    LogCapture logs;
    // A null handle is logged as a failed assertion and answered with null here, and with 0 for
    // the checksum.
    EXPECT_EQ(qexpr_dump_rules_str(nullptr), nullptr);
    EXPECT_TRUE(logs.has("expr[h!=NULL]: assert failed"));
    EXPECT_EQ(qexpr_rules_crc(nullptr), 0u);
}

TEST_F(QExpr, AddCopyForeach) {
    LogCapture logs;
    EXPECT_EQ(qexpr_add_rules(h, 1, "level", "contains", "3", 0), -1);
    EXPECT_TRUE(logs.has("opcode=[contains] Unsupported"));
    // Added rules gather in a pending list; the commit runs the commands among them and puts the
    // list in force. Until then the mode and the active rules are unchanged.
    ASSERT_EQ(qexpr_add_rules(h, 1, "rule_mode", nullptr, "and", QEXPR_KIND_CMD), 0);
    ASSERT_EQ(qexpr_add_rules(h, 1, "level", ">=", "3", 0), 0);
    ASSERT_EQ(qexpr_add_rules(h, 0, "tag", "==", "net", 1), 0);
    EXPECT_EQ(qexpr_has_rules(h), 0);  // still pending
    ASSERT_EQ(qexpr_commit_main(h, err), 0);
    EXPECT_EQ(h->rule_mode, QEXPR_MODE_AND);
    EXPECT_EQ(qexpr_has_rules(h), 1);

    qexpr *c = qexpr_new(nullptr);
    ASSERT_EQ(qexpr_copy(c, h), 0);
    // Replaces the rules in h only, so the dump of c must still show the "and" mode and the three
    // statements added above.
    ASSERT_EQ(parse("@rule_mode or; x == 1"), 0);  // the copy is independent
    char *cd = qexpr_dump_rules_str(c);
    EXPECT_STREQ(cd, "# rule_mode=and\n#main----------------------\n@ rule_mode and\n level >= 3\n~ ! tag == net\n"
                     "#include-------------------\n#end-----------------------\n");
    pl_free(cd);

    std::vector<std::string> seen;
    // Joins the fields without separators: "10level1130" is enabled 1, command 0, level, opcode
    // 11, value 3, kind 0.
    auto fn = [](int enabled, int is_cmd, const char *var, int opcode, const char *value, int kind, void *arg,
                 qexpr_rule *) -> int {
        ((std::vector<std::string> *)arg)->push_back(std::to_string(enabled) + std::to_string(is_cmd) + var +
                                                     std::to_string(opcode) + value + std::to_string(kind));
        return 0;
    };
    qexpr_foreach(c, fn, &seen);
    // Here the command is marked by the second digit and its kind is passed as 0. The negated rule
    // keeps opcode 2, the plain ==, and carries the negation in kind 1.
    EXPECT_EQ(seen, (std::vector<std::string>{"11rule_mode0and0", "10level1130", "00tag2net1"}));
    qexpr_free(c);

    qexpr_add_rules(h, 1, "junk", "==", "1", 0);
    // Discards rules that were added but never committed.
    qexpr_clear_pending(h);
    EXPECT_EQ(h->pend_main, nullptr);
}

TEST(QExprSource, VariablesFromTheSource) {
    str_map *typed = str_map_create(STR_MAP_KEY_INLINE);
    str_map *text = str_map_create(STR_MAP_KEY_INLINE | STR_MAP_VAL_COPY);
    dict *exp = dict_init(DICT_F_KEY_COPY | DICT_F_VAL_STR);
    ASSERT_TRUE(typed && text && exp);
    qexpr_value level{};
    level.type = QEXPR_T_U8;
    level.v.u8 = 5;
    str_map_set(typed, "level", &level);
    str_map_set(text, "tag", "Net");
    dict_set(exp, "want", (void *)"Net");
    // The handle keeps using this struct, as the changes to icase and debug below take effect
    // without a new parse. It must therefore outlive h.
    qexpr_var_source src = {typed, text, exp, 0, 0};
    qexpr *h = qexpr_new(&src);
    char err[QEXPR_ERRBUF_SIZE];

    // With a source, an unknown variable fails the parse; the fixture's handle has none, and there
    // such a rule is merely skipped during filtering.
    EXPECT_EQ(qexpr_parse_str(h, "level > 1; nope == 2", err), -1);
    EXPECT_STREQ(err, "var [nope] does not exist");
    // ${want} is taken from exp and becomes "Net", which equals the tag in the text map.
    ASSERT_EQ(qexpr_parse_str(h, "@rule_mode and; level > 4; tag == ${want}", err), 0) << err;
    // No lookup is passed, so both values are read from the source's maps.
    EXPECT_EQ(qexpr_filter_drop(h, nullptr, nullptr), 0);
    str_map_set(text, "tag", "net");  // the source's case flag is clear: case counts
    EXPECT_EQ(qexpr_filter_drop(h, nullptr, nullptr), 1);
    src.icase = 1;
    EXPECT_EQ(qexpr_filter_drop(h, nullptr, nullptr), 0);

    src.debug = 1;
    LogCapture logs;
    qexpr_filter_drop(h, nullptr, nullptr);
    // The trace shows the item's value in the first brackets, the operand in the second, and the
    // result at the end.
    EXPECT_TRUE(logs.has("> level[5] [4] = 1"));
    EXPECT_TRUE(logs.has("unkown(4) tag[net] [Net] = 1"));
    // The handle goes first because its source still points at the dictionary and both maps.
    qexpr_free(h);
    dict_exit(exp);
    str_map_free(typed);
    str_map_free(text);
}

TEST_F(QExpr, ReloadWhileFiltering) {
    std::atomic<bool> stop{false};
    std::thread t([&] {
        Item it;
        it.num("level", QEXPR_T_U8, 3), it.str("tag", "net");
        while (!stop) {
            int d = qexpr_filter_drop(h, item_lookup, &it);
            // Either verdict is right, depending on the set in force: "level >= 4; tag == net"
            // keeps the item through its tag, and "tag == udp" drops it.
            ASSERT_TRUE(d == 0 || d == 1);
        }
    });
    char e[QEXPR_ERRBUF_SIZE];
    for (int i = 0; i < 300; i++)
        ASSERT_EQ(qexpr_parse_str(h, i % 2 ? "level >= 4; tag == net" : "tag == udp", e), 0);
    // Has to come before the join, since the thread filters until it sees the flag.
    stop = true;
    t.join();
}

}  // namespace
