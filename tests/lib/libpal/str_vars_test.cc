// Variable expansion of $NAME and ${NAME}: environment values, unknown names, glob form.
#include "libpal/string/str_vars.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "common/log_hook_capture.h"
#include "libpal/libpal.h"

namespace {

std::string take(char *s) {
    std::string r = s ? s : "<null>";
    pl_free(s);
    return r;
}

TEST(StrVars, EnvironmentForms) {
    setenv("VARS_HOME", "/root", 1);
    unsetenv("VARS_NONE");
    struct {
        const char *text, *want;
    } cases[] = {
        {"$VARS_HOME/x", "/root/x"},   {"${VARS_HOME}x", "/rootx"},   {"a$$VARS_HOME", "a/root"},
        {"end$", "end"},               {"$-x", "-x"},                 {"$:", ":"},
        {"app_$VARS_HOME.log", "app_/root.log"},                    {"$VARS_NONE/x", "${VARS_NONE}/x"},
        {"plain", "plain"},            {"", ""},
    };
    LogCapture cap;
    for (const auto &c : cases) EXPECT_EQ(take(str_expand_env_vars(c.text)), c.want) << c.text;
    EXPECT_TRUE(cap.has("[$VARS_NONE/x] var=[VARS_NONE] get_failed"));
    EXPECT_EQ(take(str_expand_env_vars("${VARS_HOME")), "${VARS_HOME");
    EXPECT_TRUE(cap.has("[${VARS_HOME] syntax error"));
}

TEST(StrVars, GlobFormAndBuffers) {
    EXPECT_EQ(take(str_vars_to_glob("log_$DATE.txt")), "log_?*.txt");
    EXPECT_EQ(take(str_vars_to_glob("app_${USER}_$N")), "app_?*_?*");
    char buf[8];
    EXPECT_STREQ(str_vars_to_glob_buf("a_$X", buf, sizeof buf), "a_?*");
    setenv("VARS_LONG", "0123456789", 1);
    LogCapture cap;  // the strict copy reports the overflow
    EXPECT_STREQ(str_expand_env_vars_buf("$VARS_LONG", buf, sizeof buf), "");
    std::string lit(10000, 'q');
    EXPECT_EQ(take(str_expand_env_vars(lit.c_str())), lit);  // long literal runs pass whole
}

}  // namespace
