// The option scanner: an option string with its constraint grammar becomes a bit mask,
// and the options' arguments are stored through the caller's pointers. Scanning runs
// on the re-entrant parser with state that is reset at every scan.
#include <stdarg.h>
#include <string.h>

#include "applets/applib/ap_getopt.h"
#include "applets/applib/ap_misc.h"
#include "applets/applib/ap_xfuncs.h"

uint32_t option_mask32;
getopt_ctx ap_optctx;

#define AP_OPT_MAX 32
#define AP_OPTSTR_MAX 256

enum { ARG_PLAIN = 0, ARG_LIST = 1, ARG_NUM = 2 };

struct ap_opt_rec {
    unsigned char opt;     // letter, or the long-only value
    signed char has_arg;   // 0 none, 1 required, 2 optional
    char kind;             // ARG_*
    uint32_t bit;
    uint32_t off;          // bits switched off when given
    uint32_t excl;         // bits that may not be set with it
    uint32_t needs;        // at least one of these must be set too
    void **arg;            // where the argument goes
    int *counter;
};

struct ap_scan {
    ap_opt_rec rec[AP_OPT_MAX];
    int n;
    char optstr[AP_OPTSTR_MAX];
    struct option longs[AP_OPT_MAX + 1];
    int nlong;
};

static ap_opt_rec *find_rec(ap_scan *S, unsigned char c) {
    for (int i = 0; i < S->n; i++)
        if (S->rec[i].opt == c) return &S->rec[i];
    return nullptr;
}

static ap_opt_rec *need_rec(ap_scan *S, unsigned char c) {
    ap_opt_rec *r = find_rec(S, c);
    if (!r) ap_error_msg_and_die("NO OPT %c!", c);
    return r;
}

static ap_opt_rec *add_rec(ap_scan *S, unsigned char c) {
    if (S->n >= AP_OPT_MAX) ap_simple_error_msg_and_die("too many options");
    ap_opt_rec *r = &S->rec[S->n];
    memset(r, 0, sizeof *r);
    r->opt = c;
    r->bit = 1u << S->n;
    S->n++;
    return r;
}

// Bits of the letters of text up to the end of the group.
static uint32_t group_bits(ap_scan *S, const char *text, const char *end) {
    uint32_t bits = 0;
    for (; text < end; text++) bits |= need_rec(S, (unsigned char)*text)->bit;
    return bits;
}

static uint32_t ap_getopt_imp(char **argv, const char *opts, const char *longopts, va_list ap) {
    ap_scan S;
    memset(&S, 0, sizeof S);
    const char *constraints = nullptr;
    int ret_on_error = 0;
    if (*opts == '^') {
        opts++;
        constraints = opts + strlen(opts) + 1;
    }
    if (*opts == '!') {
        ret_on_error = 1;
        opts++;
    }

    // The short options; the "*" and "+" markers do not reach the parser.
    size_t o = 0;
    const char *p = opts;
    if (*p == '+' || *p == '-') S.optstr[o++] = *p++;
    while (*p && o + 3 < sizeof S.optstr) {
        unsigned char c = (unsigned char)*p++;
        S.optstr[o++] = (char)c;
        ap_opt_rec *r = add_rec(&S, c);
        if (*p == ':') {
            S.optstr[o++] = *p++;
            r->has_arg = 1;
            if (*p == ':') {
                S.optstr[o++] = *p++;
                r->has_arg = 2;
            } else if (*p == '*') {
                p++;
                r->kind = ARG_LIST;
            } else if (*p == '+') {
                p++;
                r->kind = ARG_NUM;
            }
        }
    }
    S.optstr[o] = '\0';

    // Long options: a letter of the string, or a record of its own.
    for (const char *l = longopts; l && *l && S.nlong < AP_OPT_MAX; S.nlong++) {
        const char *name = l;
        l += strlen(l) + 1;
        unsigned char has = (unsigned char)l[0];
        unsigned char val = (unsigned char)l[1];
        l += 2;
        ap_opt_rec *r = find_rec(&S, val);
        if (!r) {
            r = add_rec(&S, val);
            r->has_arg = (signed char)has;
        }
        S.longs[S.nlong].name = name;
        S.longs[S.nlong].has_arg = has;
        S.longs[S.nlong].flag = nullptr;
        S.longs[S.nlong].val = val;
    }

    // Argument pointers: letters with an argument in order (long-only ones follow,
    // being later in the table).
    for (int i = 0; i < S.n; i++)
        if (S.rec[i].has_arg) S.rec[i].arg = va_arg(ap, void **);

    // Constraints.
    int min_ops = 0, max_ops = -1;
    uint32_t required = 0;
    for (const char *g = constraints; g && *g;) {
        const char *end = strchr(g, ':');
        if (!end) end = g + strlen(g);
        size_t len = (size_t)(end - g);
        if ((g[0] == '-' || g[0] == '?' || g[0] == '=') && len >= 2 && g[1] >= '0' && g[1] <= '9') {
            int n = g[1] - '0';
            if (g[0] != '?') min_ops = n;
            if (g[0] != '-') max_ops = n;
        } else if (len) {
            ap_opt_rec *r = need_rec(&S, (unsigned char)g[0]);
            const char *q = g + 1;
            if (q < end && *q == g[0]) {
                r->counter = va_arg(ap, int *);
                q++;
            }
            if (q == end) {
                if (len == 1) required |= r->bit;
            } else if (*q == '+' && q + 1 == end) {
                r->kind = ARG_NUM;
            } else if (*q == '-' && q + 1 < end && q[1] == '-') {
                uint32_t others = group_bits(&S, q + 2, end);
                r->excl |= others;
                for (int i = 0; i < S.n; i++)
                    if (others & S.rec[i].bit) S.rec[i].excl |= r->bit;
            } else if (*q == '-') {
                r->off |= group_bits(&S, q + 1, end);
            } else if (*q == '?') {
                r->needs |= group_bits(&S, q + 1, end);
            } else {
                need_rec(&S, (unsigned char)*q);
            }
        }
        g = *end ? end + 1 : end;
    }

    // A full reset, so every scan starts at the first argument.
    getopt_ctx_init(&ap_optctx);
    ap_optctx.optind = 0;
    int argc = (int)string_array_len(argv);
    uint32_t mask = 0;
    int bad = 0;
    int c;
    while ((c = getopt_long_r(&ap_optctx, argc, argv, S.optstr, S.nlong ? S.longs : nullptr, nullptr)) != -1) {
        ap_opt_rec *r = c == '?' || c == ':' ? nullptr : find_rec(&S, (unsigned char)c);
        if (!r || (r->excl & mask)) {
            bad = 1;
            break;
        }
        uint32_t trigger = r->off & r->bit;  // a letter that switches itself off toggles
        mask &= ~(r->off ^ trigger);
        mask |= r->bit ^ trigger;
        mask ^= trigger;
        if (r->counter) (*r->counter)++;
        if (ap_optctx.optarg && r->arg) {
            if (r->kind == ARG_LIST)
                llist_add_to_end((llist_t **)r->arg, ap_optctx.optarg);
            else if (r->kind == ARG_NUM)
                *(int *)r->arg = xatoi_positive(ap_optctx.optarg);
            else
                *(char **)r->arg = ap_optctx.optarg;
        }
    }
    if (!bad) {
        for (int i = 0; i < S.n; i++)
            if ((mask & S.rec[i].bit) && S.rec[i].needs && !(mask & S.rec[i].needs)) bad = 1;
        if ((mask & required) != required) bad = 1;
        int operands = argc - ap_optctx.optind;
        if (operands < min_ops || (max_ops >= 0 && operands > max_ops)) bad = 1;
    }
    if (bad) {
        if (ret_on_error) return (uint32_t)-1;
        ap_show_usage();
    }
    option_mask32 = mask;
    return mask;
}

uint32_t ap_getopt(char **argv, const char *opts, ...) {
    va_list ap;
    va_start(ap, opts);
    uint32_t r = ap_getopt_imp(argv, opts, nullptr, ap);
    va_end(ap);
    return r;
}

uint32_t ap_getopt_long(char **argv, const char *opts, const char *longopts, ...) {
    va_list ap;
    va_start(ap, longopts);
    uint32_t r = ap_getopt_imp(argv, opts, longopts, ap);
    va_end(ap);
    return r;
}
