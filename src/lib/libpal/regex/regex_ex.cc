// Regular expressions over regcomp and regexec; each expression is compiled per call.
#include "libpal/regex/regex_ex.h"

#include <errno.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>

#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/string/str_safe.h"

#define TAG "pal"

int regmatch_imp(const char *pattern, const char *text, int icase) {
    if (!pattern || !text) return 0;
    regex_t re;
    int flags = REG_EXTENDED | REG_NEWLINE | REG_NOSUB | (icase ? REG_ICASE : 0);
    if (regcomp(&re, pattern, flags) != 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "regcomp");
        return 0;
    }
    int hit = regexec(&re, text, 0, nullptr, 0) == 0;
    regfree(&re);
    return hit;
}

int regmatch(const char *text, const char *pattern) { return regmatch_imp(pattern, text, 0); }
int regmatch_icase(const char *text, const char *pattern) { return regmatch_imp(pattern, text, 1); }

static int reg_compile(regex_t *re, const char *pattern) {
    int rc = regcomp(re, pattern, REG_EXTENDED);
    if (rc != 0) {
        char msg[256];
        regerror(rc, re, msg, sizeof msg);
        LOG_ERR(TAG, "%s: regex '%s'\n", msg, pattern);
        return -1;
    }
    return 0;
}

// First match in text; 0 with the span, 1 without a match, -1 on an execution error.
static int reg_exec(const regex_t *re, const char *text, int eflags, regmatch_t *m) {
    int rc = regexec(re, text, 1, m, eflags);
    if (rc == 0) return 0;
    if (rc == REG_NOMATCH) return 1;
    char msg[256];
    regerror(rc, re, msg, sizeof msg);
    LOG_ERR(TAG, "%s: regcomp('%s')\n", msg, text);
    return -1;
}

cns_reg_res cns_reg(const char *text, const char *pattern) {
    cns_reg_res res = {1, -1, -1};
    if (!text || !pattern) return res;
    regex_t re;
    if (reg_compile(&re, pattern) != 0) return res;
    regmatch_t m;
    if (reg_exec(&re, text, 0, &m) == 0) res = {0, (int64_t)m.rm_so, (int64_t)m.rm_eo};
    regfree(&re);
    return res;
}

uint64_t regex_expanded_size(const char *pattern) {
    const uint64_t cap = UINT32_MAX;
    uint64_t stack[64];  // running size of each open group
    int depth = 0;
    uint64_t cur = 0, last = 0;  // size of the current sequence and of its last atom
    auto add = [&](uint64_t n) {
        cur = cur + n > cap ? cap : cur + n;
        last = n;
    };
    for (const char *p = pattern ? pattern : ""; *p; p++) {
        switch (*p) {
        case '\\':
            if (p[1]) p++;
            add(1);
            break;
        case '[': {
            // A bracket expression is one atom; "]" right after "[" or "[^" is a member.
            const char *q = p + 1;
            if (*q == '^') q++;
            if (*q == ']') q++;
            while (*q && *q != ']') {
                if (*q == '[' && (q[1] == ':' || q[1] == '.' || q[1] == '=')) {
                    const char *e = strchr(q + 2, q[1]);
                    if (e && e[1] == ']') q = e + 1;
                }
                q++;
            }
            p = *q ? q : q - 1;
            add(1);
            break;
        }
        case '(':
            if (depth == 64) return cap;
            stack[depth++] = cur;
            cur = 0;
            last = 0;
            break;
        case ')': {
            uint64_t g = cur + 1;
            cur = depth ? stack[--depth] : 0;
            add(g);
            break;
        }
        case '|':
            last = 0;
            break;
        case '{': {
            char *e;
            unsigned long m = strtoul(p + 1, &e, 10), n = m;
            if (e == p + 1) {  // not a bound: a plain character
                add(1);
                break;
            }
            if (*e == ',') {
                const char *f = e + 1;
                n = strtoul(f, &e, 10);
                if (e == f) n = m + 1;  // "{m,}": m copies and a star
            }
            if (*e != '}') return cap;
            uint64_t k = (m > n ? m : n);
            if (k > cap) k = cap;
            uint64_t grown = last && k > cap / last ? cap : last * k;
            cur = cur - last + grown > cap ? cap : cur - last + grown;
            last = grown;
            p = e;
            break;
        }
        default:
            add(1);
            break;
        }
    }
    while (depth) {
        uint64_t g = cur;
        cur = stack[--depth];
        cur = cur + g > cap ? cap : cur + g;
    }
    return cur;
}

// Growable output whose allocation failure is fatal.
struct re_out {
    char *buf;
    uint64_t len, cap;
};

static void out_add(re_out *o, const char *s, uint64_t n) {
    if (o->len + n + 1 > o->cap) {
        uint64_t cap = o->cap ? o->cap : 64;
        while (cap < o->len + n + 1) cap *= 2;
        o->buf = (char *)safe_realloc(o->buf, cap);
        o->cap = cap;
    }
    memcpy(o->buf + o->len, s, n);
    o->len += n;
    o->buf[o->len] = 0;
}

char *str_regex_replace_all(const char *text, const char *pattern, const char *replacement) {
    if (!text) return nullptr;
    if (!pattern || !replacement || strcmp(pattern, replacement) == 0) return safe_strdup(text);
    regex_t re;
    if (reg_compile(&re, pattern) != 0) return safe_strdup(text);
    // One pass over the text, so that many matches cost linear copying. Each search runs
    // on the whole text from the current position (REG_STARTEND), so that "^" anchors only
    // at the real start and no search measures the rest of the text again.
    re_out o = {nullptr, 0, 0};
    uint64_t rlen = strlen(replacement), tlen = strlen(text), pos = 0;
    out_add(&o, "", 0);
    while (pos <= tlen) {
        regmatch_t m;
        m.rm_so = (regoff_t)pos;
        m.rm_eo = (regoff_t)tlen;
        if (reg_exec(&re, text, REG_STARTEND, &m) != 0) break;
        uint64_t so = (uint64_t)m.rm_so, eo = (uint64_t)m.rm_eo;
        out_add(&o, text + pos, so - pos);
        out_add(&o, replacement, rlen);
        pos = eo;
        if (so == eo) {
            // An empty match: the next character stays and the search moves past it.
            if (pos >= tlen) {
                pos = tlen + 1;
                break;
            }
            out_add(&o, text + pos, 1);
            pos++;
        }
    }
    if (pos < tlen) out_add(&o, text + pos, tlen - pos);
    regfree(&re);
    return o.buf;
}
