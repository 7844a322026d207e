// POSIX extended regular expressions through the system library: matching, the first
// match span, and replacement of every match.
#pragma once

#include <stdint.h>

// 1 when the text matches the expression (extended syntax, newline-sensitive, case
// folded with icase); 0 otherwise. A pattern that does not compile is logged, 0.
int regmatch_imp(const char *pattern, const char *text, int icase);
int regmatch(const char *text, const char *pattern);
int regmatch_icase(const char *text, const char *pattern);

// First match span of cns_reg.
struct cns_reg_res {
    int status;     // 0 on a match, 1 on no match or error
    int64_t start;  // offset of the match, -1 without one
    int64_t end;    // offset after the match, -1 without one
};
cns_reg_res cns_reg(const char *text, const char *pattern);

// An upper estimate of the number of atoms the expression compiles to once its
// counted repetitions ("{m,n}") are unrolled; the system library's compiled form
// grows with it (faster than linearly), so callers that compile outside patterns
// bound it. Saturates at UINT32_MAX.
uint64_t regex_expanded_size(const char *pattern);

// A new text with every match of the pattern replaced by the literal replacement (no
// group references). "^" anchors only at the real start of the text; after an empty
// match the search goes on one character further. A copy of the text when nothing
// matches, when the pattern does not compile, or when pattern and replacement are the
// same text; null for a null text. Out of memory ends the process.
char *str_regex_replace_all(const char *text, const char *pattern, const char *replacement);
