// Wildcard matching with one backtrack point, and pattern lists.
#include "libpal/string/str_glob.h"

#include <ctype.h>
#include <string.h>

#include "libpal/libpal.h"
#include "liblog/liblog.h"

// Matches by walking pattern and text side by side and remembering the latest "*". On a mismatch
// the walk resumes after that star with one more text character given to it, so there is no
// recursion. One remembered star is enough, because a later star can absorb whatever an earlier
// one might have taken. The list functions cut a copy of the pattern list at each "|" and run the
// matcher on the pieces.
#define TAG "pal"

static inline unsigned char fold(unsigned char c, int icase) {
    return icase ? (unsigned char)tolower(c) : c;
}

// Matches one bracketed class at *pp against c. Returns 1 matched, 0 not matched,
// -1 when the class is not closed (then "[" is an ordinary character).
static int class_match(const char **pp, unsigned char c, int icase) {
    const char *p = *pp;  // after "["
    int neg = 0;
    // "!" alone negates; "^" is an ordinary member, and so is a backslash.
    if (*p == '!') {
        neg = 1;
        p++;
    }
    int hit = 0;
    // A "]" in first place is a member, not the end: "[]a]" matches "]" or "a".
    int first = 1;
    c = fold(c, icase);
    while (*p && (*p != ']' || first)) {
        first = 0;
        unsigned char lo = (unsigned char)*p++;
        unsigned char hi = lo;
        // A "-" just before the closing bracket is literal, so "[a-]" matches "a" or "-".
        if (*p == '-' && p[1] && p[1] != ']') {
            hi = (unsigned char)p[1];
            p += 2;
        }
        lo = fold(lo, icase);
        hi = fold(hi, icase);
        if (c >= lo && c <= hi) hit = 1;
    }
    // *pp is left alone here, so the caller can go on from the "[".
    if (*p != ']') return -1;
    *pp = p + 1;
    return hit != neg;
}

int pl_glob_match(const char *pattern, const char *text, int icase, int debug) {
    const char *p = pattern, *t = text;
    const char *back_p = nullptr, *back_t = nullptr;
    for (;;) {
        unsigned char d = (unsigned char)*p;
        unsigned char c = (unsigned char)*t;
        if (d == '*') {
            if (!p[1]) return 1;
            back_p = ++p;
            // The star starts out empty. For "a*bc" on "abbc", "c" fails against the second "b";
            // the star then takes the first "b" and "bc" matches the rest.
            back_t = t;
            continue;
        }
        if (d == '?') {
            if (!c) {
                if (debug) LOG_DBG(TAG, "Wildcard: anything but nul");
                // No backtracking at the end of the text: a longer star would leave even less to
                // match.
                goto fail;
            }
            p++;
            t++;
            continue;
        }
        if (d == '[') {
            if (!c) {
                if (debug) LOG_DBG(TAG, "Character class: No possible match");
                goto fail;
            }
            const char *q = p + 1;
            int m = class_match(&q, c, icase);
            if (m >= 0) {
                if (!m) goto backtrack;
                p = q;
                t++;
                continue;
            }
            // Unclosed class: "[" matches itself below.
        }
        // Comes after the wildcard tests, so an escaped "*", "?" or "[" is compared literally. A
        // backslash ending the pattern stands for itself.
        if (d == '\\' && p[1]) d = (unsigned char)*++p;
        if (fold(d, icase) == fold(c, icase)) {
            // Equal and NUL means both strings ended together, which makes the match cover the
            // whole text.
            if (!c) return 1;
            p++;
            t++;
            continue;
        }
        if (!c) goto fail;
    backtrack:
        // The "*" takes one more character; it cannot pass the end of the text.
        if (!back_p || !*back_t) goto fail;
        p = back_p;
        t = ++back_t;
        continue;
    fail:
        if (debug)
            LOG_DBG(TAG, "d=[%c] c=[%c] back_pat=%d return false", *p ? *p : ' ', *t ? *t : ' ',
                    back_p ? 1 : 0);
        return 0;
    }
}

int pl_glob_match_list_imp(const char *text, const char *patterns, int icase, int debug) {
    if (!text || !patterns) return 0;
    char small[512];
    size_t n = strlen(patterns);
    char *buf = n < sizeof small ? small : (char *)pl_malloc(n + 1);
    // Running out of memory looks like no match to the caller.
    if (!buf) return 0;
    memcpy(buf, patterns, n + 1);
    int hit = 0;
    for (char *s = buf;;) {
        // The cut ignores brackets and backslashes: "[a|b]" becomes the patterns "[a" and "b]". An
        // empty piece matches just an empty text.
        char *bar = strchr(s, '|');
        if (bar) *bar = 0;
        if (pl_glob_match(s, text, icase, debug)) {
            hit = 1;
            break;
        }
        if (!bar) break;
        s = bar + 1;
    }
    if (buf != small) pl_free(buf);
    return hit;
}

int pl_glob_match_list(const char *text, const char *patterns) {
    return pl_glob_match_list_imp(text, patterns, 0, 0);
}

int pl_glob_match_list_icase(const char *text, const char *patterns) {
    return pl_glob_match_list_imp(text, patterns, 1, 0);
}

int pl_glob_match_list_dbg(const char *text, const char *patterns) {
    return pl_glob_match_list_imp(text, patterns, 0, 1);
}

int pl_glob_match_list_icase_dbg(const char *text, const char *patterns) {
    return pl_glob_match_list_imp(text, patterns, 1, 1);
}
