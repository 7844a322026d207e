/*
 * Checks a tagged value type and the three kinds of registry that work on named records: text
 * providers, callable functions and settable variables. The value tests build inputs with the
 * small v_ helpers and run them through conversion, negation and text forms. The registry tests
 * create a manager, add records that live on the test's stack, reach them by name and free the
 * manager at the end. Getters, setters and the call counter communicate through globals, so a test
 * that changes one has to restore or reset it for those that follow.
 */
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "common/log_hook_capture.h"
#include "libpal/libpal.h"
#include "libpal/string/str_array.h"
#include "libpal/value/shvar.h"
#include "libpal/value/value2.h"

namespace {

// Storing a 32-bit member writes four bytes of the union, so a comparison through u64 has to mask
// off the rest, as the Minus test does.
value2 v_i32(int32_t x) { value2 v{}; v.type = VALUE2_I32; v.value.i32 = x; return v; }
value2 v_u32(uint32_t x) { value2 v{}; v.type = VALUE2_U32; v.value.u32 = x; return v; }
value2 v_i64(int64_t x) { value2 v{}; v.type = VALUE2_I64; v.value.i64 = x; return v; }
value2 v_u64(uint64_t x) { value2 v{}; v.type = VALUE2_U64; v.value.u64 = x; return v; }
value2 v_dbl(double x) { value2 v{}; v.type = VALUE2_DOUBLE; v.value.d = x; return v; }

// Takes a new text and frees it.
std::string take(char *s) {
    // Null is mapped to a marker because std::string cannot be built from it, and so that a null
    // result stays distinct from an empty text. The copy must be made before s is freed.
    std::string r = s ? s : "<null>";
    pl_free(s);
    return r;
}

// Integers convert by two's complement: -5 read as u64 is 2^64 - 5, while the u32 0xffffffff
// widens without sign to 4294967295. Doubles are cut toward zero, so -2.9 gives -2 as i64, but 0
// as u64 because the unsigned range ends there.
TEST(Value2, Conversions) {
    struct {
        value2 v;
        uint64_t u64;
        int64_t i64;
        double d;
    } cases[] = {
        {v_i32(-5), (uint64_t)-5, -5, -5.0},
        {v_u32(0xffffffffu), 0xffffffffull, 0xffffffffll, 4294967295.0},
        {v_i64(-3000000000ll), (uint64_t)-3000000000ll, -3000000000ll, -3000000000.0},
        {v_u64(UINT64_MAX), UINT64_MAX, -1, 18446744073709551615.0},
        {v_dbl(2.9), 2, 2, 2.9},
        {v_dbl(-2.9), 0, -2, -2.9},
        // Out-of-range doubles saturate instead of wrapping.
        {v_dbl(1e30), UINT64_MAX, INT64_MAX, 1e30},
        {v_dbl(-1e30), 0, INT64_MIN, -1e30},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.v.type);
        EXPECT_EQ(value2_get_u64(&c.v), c.u64);
        EXPECT_EQ(value2_get_i64(&c.v), c.i64);
        // UINT64_MAX has no exact double. It rounds to 2^64, and so does the literal in the table,
        // which is why the two match.
        EXPECT_DOUBLE_EQ(value2_get_double(&c.v), c.d);
    }
    // NaN fails every ordered comparison, so range checks alone would not catch it, and casting it
    // to an integer is undefined. The readers give it fixed results instead: 0 unsigned, INT64_MIN
    // signed.
    value2 nan = v_dbl(NAN);
    EXPECT_EQ(value2_get_u64(&nan), 0u);
    EXPECT_EQ(value2_get_i64(&nan), INT64_MIN);
}

TEST(Value2, UnsupportedTypesAreLogged) {
    LogCapture cap;
    value2 v{};
    v.type = VALUE2_INT;
    v.value.i = 7;
    // The error result equals a stored UINT64_MAX, so the log line is what identifies a refusal.
    EXPECT_EQ(value2_get_u64(&v), (uint64_t)-1);
    EXPECT_TRUE(cap.has("unsupport type=22\n"));
    EXPECT_EQ(value2_get_i64(&v), -1);
    EXPECT_EQ(value2_get_double(&v), -1.0);
    EXPECT_EQ(value2_minus(&v), -1);
    // A refused negation must leave the stored number as it was.
    EXPECT_EQ(v.value.i, 7);
    // The text forms take only the int types.
    value2 d = v_dbl(1.5);
    char buf[16];
    EXPECT_EQ(value2_set_str(&d, "3"), -1);
    EXPECT_EQ(value2_get_str(&d, buf, sizeof buf), -1);
    EXPECT_TRUE(cap.has("unsupport type=26\n"));
}

// Negation happens in place, and the return code tells the sign before it: -2 for a negative
// input, 0 otherwise. Unsigned values wrap, so u32 1 becomes 0xffffffff and u64 2 becomes
// UINT64_MAX - 1.
TEST(Value2, Minus) {
    struct {
        value2 v;
        int ret;
        value2 want;
    } cases[] = {
        {v_i32(-5), -2, v_i32(5)},
        {v_i32(5), 0, v_i32(-5)},
        {v_i32(INT32_MIN), -2, v_i32(INT32_MIN)},  // no overflow trap
        {v_i64(7), 0, v_i64(-7)},
        {v_i64(-7), -2, v_i64(7)},
        {v_u32(1), 0, v_u32(0xffffffffu)},
        {v_u64(2), 0, v_u64(UINT64_MAX - 1)},
        {v_dbl(2.5), 0, v_dbl(-2.5)},
        {v_dbl(-2.5), -2, v_dbl(2.5)},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.v.type);
        EXPECT_EQ(value2_minus(&c.v), c.ret);
        // Comparing raw bits through u64 covers integers and doubles with one expression. Narrow
        // types keep just the low 32 bits, which hold their value on a little-endian machine. The
        // choice relies on tag order, so moving VALUE2_U32 within its enum affects this test.
        EXPECT_EQ(c.v.value.u64 & (c.v.type <= VALUE2_U32 ? 0xffffffffull : UINT64_MAX),
                  c.want.value.u64 & (c.v.type <= VALUE2_U32 ? 0xffffffffull : UINT64_MAX));
    }
}

TEST(Value2, IntText) {
    int target = 0;
    value2 p{};
    p.type = VALUE2_INT_PTR;
    p.value.pi = &target;
    // The parsed number is written through the pointer into target, whereas VALUE2_INT below keeps
    // it inside the value.
    EXPECT_EQ(value2_set_str(&p, "-42"), 0);
    EXPECT_EQ(target, -42);
    char buf[8];
    EXPECT_EQ(value2_get_str(&p, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "-42");
    target = 12345678;  // does not fit 8 bytes with its NUL: strict, emptied
    EXPECT_EQ(value2_get_str(&p, buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "");
    value2 held{};
    held.type = VALUE2_INT;
    EXPECT_EQ(value2_set_str(&held, "9"), 0);
    EXPECT_EQ(held.value.i, 9);
}

// ---- registries --------------------------------------------------------------

char *show_hello(rvar *) { return pl_strdup("hello"); }
// Returning the record's own name reveals which record the manager passed to the callback.
char *show_name(rvar *v) { return pl_strdup(v->name); }

TEST(Rvar, AddListShow) {
    LogCapture cap;
    rvar_mgr *m = rvar_mgr_new();
    ASSERT_NE(m, nullptr);
    // An empty registry lists as null, not as an empty string.
    EXPECT_EQ(take(rvar_mgr_list(m)), "<null>");
    rvar a{"info", "Info text", show_hello};
    rvar b{"self", "Own name", show_name};
    // The duplicate has a different callback on purpose: had it replaced the first record, showing
    // "info" would give "info" and not "hello".
    rvar dup{"info", "again", show_name};
    rvar nofn{"bad", "no show", nullptr};
    EXPECT_EQ(rvar_mgr_add(m, &a), 0);
    EXPECT_EQ(rvar_mgr_add(m, &b), 0);
    EXPECT_EQ(rvar_mgr_add(m, &dup), -1);
    EXPECT_TRUE(cap.has("error: var=info already exists\n"));
    EXPECT_EQ(rvar_mgr_add(m, &nofn), -1);
    EXPECT_TRUE(cap.has("var=bad init error\n"));
    EXPECT_EQ(rvar_mgr_exists(m, "self"), 1);
    EXPECT_EQ(rvar_mgr_exists(m, "bad"), 0);
    EXPECT_EQ(take(rvar_mgr_list(m)), "show info -- Info text\nshow self -- Own name\n");
    EXPECT_EQ(take(rvar_mgr_show(m, "info")), "hello");  // the first record, not the refused one
    EXPECT_EQ(take(rvar_mgr_show(m, "self")), "self");
    EXPECT_EQ(take(rvar_mgr_show(m, "none")), "<null>");
    str_array *names = rvar_mgr_names(m);
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(names->count, 2);
    EXPECT_STREQ(names->items[0], "info");
    EXPECT_EQ(names->items[1], b.name);  // non-owning
    str_array_free(names);
    rvar_mgr_free(m);
}

int g_calls;
// The result mixes the three arguments so that a lost or altered one changes the sum. For a
// non-null a, b = 1 and "tlog" it is 100 + 1 + 4 = 105.
int call_count(void *a, int b, char **c) {
    g_calls++;
    return (a ? 100 : 0) + b + (c && c[0] ? (int)strlen(c[0]) : 0);
}

TEST(Fvar, CallAndList) {
    fvar_mgr *m = fvar_mgr_new();
    ASSERT_NE(m, nullptr);
    fvar f{"tlog", "Test log", call_count};
    fvar nofn{"x", "none", nullptr};
    EXPECT_EQ(fvar_mgr_add(m, &f), 0);
    EXPECT_EQ(fvar_mgr_add(m, &f), -1);
    EXPECT_EQ(fvar_mgr_add(m, &nofn), -1);
    g_calls = 0;
    char arg0[] = "tlog";
    char *argv[] = {arg0, nullptr};
    int dummy;
    EXPECT_EQ(fvar_mgr_call(m, "tlog", &dummy, 1, argv), 105);  // arguments passed unchanged
    EXPECT_EQ(fvar_mgr_call(m, "nope", &dummy, 1, argv), -12);
    // The record without a function was refused by add, so its name is as unknown as "nope" and
    // gives the same -12.
    EXPECT_EQ(fvar_mgr_call(m, "x", &dummy, 1, argv), -12);
    // One call reached the function; the two misses did not.
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(take(fvar_mgr_list(m, "call")), "call tlog -- Test log\n");
    EXPECT_EQ(fvar_mgr_exists(m, "tlog"), 1);
    str_array *names = fvar_mgr_names(m);
    ASSERT_EQ(names->count, 1);
    str_array_free(names);
    fvar_mgr_free(m);
}

// A settable text variable with getter and setter.
char g_mode[64] = "on";
// On refusal g_mode keeps its old value and err receives the reason, so err needs room for
// DVAR_ERR_SIZE bytes. On success err is not written.
int mode_set(const char *value, char *err) {
    if (strcmp(value, "on") && strcmp(value, "off")) {
        snprintf(err, DVAR_ERR_SIZE, "bad [%s]", value);
        return -1;
    }
    snprintf(g_mode, sizeof g_mode, "%s", value);
    return 0;
}
int mode_get(char *buf, int size) {
    snprintf(buf, (size_t)size, "%s", g_mode);
    return 0;
}

// Gives each test a fresh manager. Records declared in a test body are already out of scope when
// TearDown runs, so dvar_mgr_free must not depend on them.
struct DvarTest : ::testing::Test {
    dvar_mgr *m = nullptr;
    void SetUp() override {
        m = dvar_mgr_new();
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override { dvar_mgr_free(m); }
};

TEST_F(DvarTest, BoundIntAndGetterSetter) {
    LogCapture cap;
    int level = 3;
    dvar bound{"n", DVAR_TYPE_STRING, "", "a number", nullptr, nullptr, {}};
    bound.val.type = VALUE2_INT_PTR;
    bound.val.value.pi = &level;
    dvar held{"h", DVAR_TYPE_STRING, "", "held int", nullptr, nullptr, {}};
    held.val.type = VALUE2_INT;  // holds 0: still a bound value
    dvar mode{"mode", DVAR_TYPE_ENUM, "on|off", "switch", mode_set, mode_get, {}};
    dvar none{"none", DVAR_TYPE_STRING, "", "nothing", nullptr, nullptr, {}};
    dvar none_ptr{"np", DVAR_TYPE_STRING, "", "null pointer", nullptr, nullptr, {}};
    // The tag alone does not make a bound value: with a null pointer behind it, add refuses the
    // record.
    none_ptr.val.type = VALUE2_INT_PTR;
    EXPECT_EQ(dvar_mgr_add(m, &bound), 0);
    EXPECT_EQ(dvar_mgr_add(m, &held), 0);
    EXPECT_EQ(dvar_mgr_add(m, &mode), 0);
    EXPECT_EQ(dvar_mgr_add(m, &none), -1);
    EXPECT_TRUE(cap.has("var=none set error\n"));
    EXPECT_EQ(dvar_mgr_add(m, &none_ptr), -1);
    EXPECT_EQ(dvar_mgr_add(m, &bound), -1);
    EXPECT_TRUE(cap.has("error: var=n already exists\n"));

    char err[DVAR_ERR_SIZE];
    char buf[DVAR_VAL_SIZE];
    EXPECT_EQ(dvar_mgr_set(m, "n", "12", err), 0);
    EXPECT_EQ(level, 12);
    EXPECT_EQ(dvar_mgr_get(&bound, buf), 0);
    EXPECT_STREQ(buf, "12");
    EXPECT_EQ(dvar_mgr_set(m, "h", "-4", err), 0);
    // The held number lives inside the value itself, so it is read back through the record the
    // manager finds.
    EXPECT_EQ(dvar_mgr_get(dvar_mgr_find(m, "h"), buf), 0);
    EXPECT_STREQ(buf, "-4");

    EXPECT_EQ(dvar_mgr_set(m, "mode", "off", err), 0);
    EXPECT_STREQ(g_mode, "off");
    EXPECT_EQ(dvar_mgr_set(m, "mode", "maybe", err), -1);
    // The text comes from mode_set, which shows that the manager passes the setter's message
    // through to the caller.
    EXPECT_STREQ(err, "bad [maybe]");
    EXPECT_EQ(dvar_mgr_set(m, "zzz", "1", err), -12);
    EXPECT_STREQ(err, "The set variable 'zzz' does not exist");

    // A record without getter and bound value reads as not supported.
    EXPECT_EQ(dvar_mgr_get(&none, buf), -1);
    EXPECT_STREQ(buf, "error: not support");
    EXPECT_TRUE(cap.has("error: var.name none get=NULL error\n"));
    // The next test expects mode_get to report "on".
    snprintf(g_mode, sizeof g_mode, "on");
}

// The range text is split at '|' for the value list, and its bars become slashes in the JSON. The
// current value "on" is outside that range and is still reported as the getter gives it.
TEST_F(DvarTest, ListsAndEnumValues) {
    EXPECT_EQ(take(dvar_mgr_list(m)), "<null>");
    // Unlike the plain list, the JSON dump of an empty registry is a valid empty array.
    EXPECT_EQ(take(dvar_mgr_dump_json(m)), "[]");
    dvar lvl{"log.level", DVAR_TYPE_ENUM, "debug|info|warn", "Level", mode_set, mode_get, {}};
    ASSERT_EQ(dvar_mgr_add(m, &lvl), 0);
    EXPECT_EQ(take(dvar_mgr_list(m)), "set log.level [debug|info|warn] -- Level\n");
    EXPECT_EQ(take(dvar_mgr_dump_json(m)),
              "[{\"desc\":\"Level\",\"name\":\"log.level\",\"value\":\"on\",\"type\":\"enum\","
              "\"range\":\"debug/info/warn\"} ]");
    str_array *vals = dvar_mgr_enum_values(m, "log.level");
    ASSERT_NE(vals, nullptr);
    ASSERT_EQ(vals->count, 3);
    EXPECT_STREQ(vals->items[2], "warn");
    str_array_free(vals);
    EXPECT_EQ(dvar_mgr_enum_values(m, "nope"), nullptr);
    str_array *names = dvar_mgr_names(m);
    ASSERT_EQ(names->count, 1);
    EXPECT_STREQ(names->items[0], "log.level");
    str_array_free(names);
}

char g_text[128];
int text_set(const char *value, char *) {
    snprintf(g_text, sizeof g_text, "%s", value);
    return 0;
}
int text_get(char *buf, int size) {
    snprintf(buf, (size_t)size, "%s", g_text);
    return 0;
}

TEST_F(DvarTest, DumpQuotingAndJsonEscaping) {
    dvar t{"t", DVAR_TYPE_STRING, "", "say \"hi\"", text_set, text_get, {}};
    ASSERT_EQ(dvar_mgr_add(m, &t), 0);
    struct {
        const char *value;
        const char *dump;
        const char *json_value;
    } cases[] = {
        {"plain", "t=plain\n", "plain"},
        {"a b", "t='a b'\n", "a b"},
        {"x;y", "t='x;y'\n", "x;y"},
        {"", "t=''\n", ""},
        {"q\"\\\t\x01", "t='q\"\\\t\x01'\n", "q\\\"\\\\\\t\\u0001"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.value);
        char err[DVAR_ERR_SIZE];
        ASSERT_EQ(dvar_mgr_set(m, "t", c.value, err), 0);
        EXPECT_EQ(take(dvar_mgr_dump(m)), c.dump);
        EXPECT_EQ(take(dvar_mgr_dump_json(m)),
                  std::string("[{\"desc\":\"say \\\"hi\\\"\",\"name\":\"t\",\"value\":\"") + c.json_value +
                      "\",\"type\":\"string\"} ]");
    }
}

}  // namespace
