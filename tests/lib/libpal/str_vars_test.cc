// Variable expansion of $NAME, ${NAME} and %NAME%: environment values, unknown names, glob
// form, caller lookups and over-long names.
#include "libpal/string/str_vars.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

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
        {"$VARS_HOME x", "${VARS_HOME x}"},  {"${}x", "x"},  {"$VARS_HOME$VARS_HOME", "/root/root"},
        {"$VARS_{HOME}", "/root"},     {"a\\$VARS_HOME\\b", "a\\/root\\b"},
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

TEST(StrVars, PercentForm) {
    setenv("VARS_HOME", "/root", 1);
    unsetenv("VARS_NONE");
    struct {
        const char *text, *want;
    } cases[] = {
        {"%VARS_HOME%/x", "/root/x"}, {"100%%", "100"},         {"%VARS_NONE%", "%VARS_NONE%"},
        {"a%abc", "a%abc"},           {"%", "%"},               {"x%VARS_HOME%%VARS_HOME%", "x/root/root"},
        {"$VARS_HOME", "$VARS_HOME"}, {"", ""},
    };
    LogCapture cap;
    for (const auto &c : cases) EXPECT_EQ(take(str_expand_pct_env_vars(c.text)), c.want) << c.text;
    EXPECT_TRUE(LogCapture::lines().empty());  // unknown names are not logged in this form
    char buf[8];
    EXPECT_STREQ(str_expand_pct_env_vars_buf("%VARS_HOME%", buf, sizeof buf), "/root");
    EXPECT_STREQ(str_expand_pct_env_vars_buf("%VARS_HOME%/abc", buf, sizeof buf), "");
}

// A caller's lookup receives its user pointer and each name once.
TEST(StrVars, CallerLookup) {
    std::vector<std::string> asked;
    auto lookup = [](const char *name, void *user) -> char * {
        static_cast<std::vector<std::string> *>(user)->push_back(name);
        return std::string(name) == "k" ? pl_strdup("V") : nullptr;
    };
    LogCapture cap;
    EXPECT_EQ(take(str_expand_vars_imp("$k=${k}:$z", lookup, &asked)), "V=V:${z}");
    EXPECT_EQ(take(str_expand_pct_vars_imp("%k%-%z%", lookup, &asked)), "V-%z%");
    EXPECT_EQ(asked, (std::vector<std::string>{"k", "k", "z", "k", "z"}));
    EXPECT_EQ(take(str_expand_vars_imp(nullptr, lookup, &asked)), "");
}

// A name too long for the gather buffer is no variable: its text passes unchanged.
TEST(StrVars, OverlongNamesStayLiteral) {
    std::string name(5000, 'N');
    LogCapture cap;
    for (std::string text : {"a$" + name + "/b", "a${" + name + "}b", "a%" + name + "%b", "a%" + name})
        EXPECT_EQ(take(text[1] == '%' ? str_expand_pct_env_vars(text.c_str())
                                      : str_expand_env_vars(text.c_str())),
                  text);
    EXPECT_TRUE(LogCapture::lines().empty());
}

}  // namespace
