/*
 * Checks parsing of "key=value" options against a table that ties each key to a variable. Text
 * passes through two stages: get keeps a copy of the value in the matching row, and apply converts
 * the kept values and stores them in the variables. set2 does both in one call. Kept values belong
 * to the table until os_opt_kv_free clears them.
 */
#include "libpal/os/os_opt.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <string>

#include "common/log_hook_capture.h"
#include "libpal/libpal.h"

namespace {

struct opt_fixture : ::testing::Test {
    int32_t port = 0;
    char *name = nullptr;
    // The row with a null key ends the table.
    os_opt_kv table[3] = {
        {"port", &port, OS_OPT_INT, nullptr},
        {"name", &name, 0, nullptr},
        {nullptr, nullptr, 0, nullptr},
    };
    // The kept values and the applied string are separate allocations, so both are released.
    ~opt_fixture() override {
        os_opt_kv_free(table);
        pl_free(name);
    }
};

TEST_F(opt_fixture, GetThenApply) {
    // Keys match without regard to case: "Port" finds "port".
    EXPECT_EQ(os_opt_kv_get(table, "Port=8080"), 0);
    ASSERT_NE(table[0].value, nullptr);
    EXPECT_STREQ(table[0].value, "8080");
    EXPECT_EQ(port, 0);  // nothing is stored before apply
    EXPECT_EQ(os_opt_kv_get(table, "NAME=a=b"), 0);
    EXPECT_EQ(os_opt_kv_get(table, "name=last"), 0);  // the last value wins
    EXPECT_EQ(os_opt_kv_apply(table), 0);
    EXPECT_EQ(port, 8080);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "last");
    EXPECT_EQ(os_opt_kv_free(table), 0);
    EXPECT_EQ(table[0].value, nullptr);
    EXPECT_EQ(table[1].value, nullptr);
}

TEST_F(opt_fixture, GetErrors) {
    // The first row lacks "=", the second names an unknown key.
    struct row {
        const char *text;
        std::string log;
    } rows[] = {
        {"port", "port syntax error Example: k=v\n"},
        {"speed=1", "unsupported key [speed]\n"},
    };
    for (const row &r : rows) {
        LogCapture cap;
        EXPECT_EQ(os_opt_kv_get(table, r.text), -1) << r.text;
        EXPECT_TRUE(cap.has(r.log)) << r.log;
    }
    EXPECT_EQ(table[0].value, nullptr);
}

TEST_F(opt_fixture, LongValueIsCut) {
    std::string text = "name=" + std::string(1000, 'v');
    EXPECT_EQ(os_opt_kv_get(table, text.c_str()), 0);
    ASSERT_NE(table[1].value, nullptr);
    // Of 1000 characters, 255 are kept.
    EXPECT_EQ(std::string(table[1].value).size(), 255u);
}

TEST_F(opt_fixture, Set2StoresAtOnce) {
    EXPECT_EQ(os_opt_kv_set2(table, "PORT", "99"), 0);
    EXPECT_EQ(port, 99);
    EXPECT_EQ(os_opt_kv_set2(table, "name", "x"), 0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "x");
    LogCapture cap;
    EXPECT_EQ(os_opt_kv_set2(table, "speed", "1"), -1);
    EXPECT_TRUE(cap.has("unsupported key=[speed] val=[1]\n"));
}

TEST_F(opt_fixture, ListPrintsKeysAndExits) {
    // "list" ends the process, so it runs in a child.
    EXPECT_EXIT(os_opt_kv_get(table, "list"), ::testing::ExitedWithCode(0),
                "");
}

}  // namespace
