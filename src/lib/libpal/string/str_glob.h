// Shell-style wildcard matching: "*", "?", bracketed classes, backslash escapes,
// and "|"-separated pattern lists.
#pragma once

// 1 when the whole text matches the pattern, else 0.
int pl_glob_match(const char *pattern, const char *text, int icase, int debug);
// 1 when the text matches one of the "|"-separated patterns (first match wins).
int pl_glob_match_list_imp(const char *text, const char *patterns, int icase, int debug);
int pl_glob_match_list(const char *text, const char *patterns);
int pl_glob_match_list_icase(const char *text, const char *patterns);
// The same with the matcher's debug messages on.
int pl_glob_match_list_dbg(const char *text, const char *patterns);
int pl_glob_match_list_icase_dbg(const char *text, const char *patterns);
