// Strict number parsers with range messages and suffix tables, and the tolerant
// parsers that report through errno.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "applets/applib/ap_getopt.h"

// The rest of the text equals a row's suffix (a 4-byte field, NUL-padded).
static int suffix_is(const char *rest, const char suffix[4]) {
    size_t n = strnlen(suffix, 4);
    return strlen(rest) == n && memcmp(rest, suffix, n) == 0;
}

// The unsigned core: type_max is the largest value of the target type (values above
// it are invalid, as an overflow of the conversion is).
static ap_ull ucore(const char *s, int base, ap_ull lower, ap_ull upper, const suffix_mult *sfx,
                    ap_ull type_max) {
    unsigned char c0 = (unsigned char)s[0];
    char *end = nullptr;
    ap_ull r = 0;
    if (c0 == '-' || c0 == '+' || isspace(c0)) goto invalid;
    {
        int saved = errno;
        errno = 0;
        r = strtoull(s, &end, base);
        if (end == s || errno != 0 || r > type_max) goto invalid;
        errno = saved;
    }
    if (*end) {
        if (!sfx) goto invalid;
        for (; sfx->mult; sfx++) {
            if (!suffix_is(end, sfx->suffix)) continue;
            if (r > type_max / sfx->mult) goto range;
            r *= sfx->mult;
            goto check;
        }
        goto invalid;
    }
check:
    if (r >= lower && r <= upper) return r;
range:
    ap_error_msg_and_die("number %s is not in %llu..%llu range", s, lower, upper);
invalid:
    ap_error_msg_and_die("invalid number '%s'", s);
}

// The signed layer: one sign is stepped over, the magnitude may reach the type's
// bound (one more for "-", so the most negative value parses), then the sign applies.
static ap_ll score(const char *s, int base, ap_ll lower, ap_ll upper, const suffix_mult *sfx,
                   ap_ull type_max) {
    const char *p = s;
    int neg = 0;
    if (*p == '-') {
        neg = 1;
        p++;
    } else if (*p == '+') {
        p++;
    }
    ap_ull u = ucore(p, base, 0, type_max + (ap_ull)neg, sfx, type_max == (ap_ull)INT_MAX ? UINT_MAX : ULLONG_MAX);
    ap_ll r = neg ? (ap_ll)(0ull - u) : (ap_ll)u;
    if (r < lower || r > upper) ap_error_msg_and_die("number %s is not in %lld..%lld range", s, lower, upper);
    return r;
}

#define ULLMAX ULLONG_MAX
ap_ull xstrtoull_range_sfx(const char *s, int base, ap_ull lo, ap_ull hi, const suffix_mult *sfx) {
    return ucore(s, base, lo, hi, sfx, ULLMAX);
}
ap_ull xstrtoull_range(const char *s, int base, ap_ull lo, ap_ull hi) { return ucore(s, base, lo, hi, nullptr, ULLMAX); }
ap_ull xstrtoull_sfx(const char *s, int base, const suffix_mult *sfx) { return ucore(s, base, 0, ULLMAX, sfx, ULLMAX); }
ap_ull xstrtoull(const char *s, int base) { return ucore(s, base, 0, ULLMAX, nullptr, ULLMAX); }
ap_ull xatoull_range_sfx(const char *s, ap_ull lo, ap_ull hi, const suffix_mult *sfx) { return ucore(s, 10, lo, hi, sfx, ULLMAX); }
ap_ull xatoull_range(const char *s, ap_ull lo, ap_ull hi) { return ucore(s, 10, lo, hi, nullptr, ULLMAX); }
ap_ull xatoull_sfx(const char *s, const suffix_mult *sfx) { return ucore(s, 10, 0, ULLMAX, sfx, ULLMAX); }
ap_ull xatoull(const char *s) { return ucore(s, 10, 0, ULLMAX, nullptr, ULLMAX); }

ap_ll xstrtoll_range_sfx(const char *s, int base, ap_ll lo, ap_ll hi, const suffix_mult *sfx) {
    return score(s, base, lo, hi, sfx, LLONG_MAX);
}
ap_ll xstrtoll_range(const char *s, int base, ap_ll lo, ap_ll hi) { return score(s, base, lo, hi, nullptr, LLONG_MAX); }
ap_ll xstrtoll(const char *s, int base) { return score(s, base, LLONG_MIN, LLONG_MAX, nullptr, LLONG_MAX); }
ap_ll xatoll_range_sfx(const char *s, ap_ll lo, ap_ll hi, const suffix_mult *sfx) { return score(s, 10, lo, hi, sfx, LLONG_MAX); }
ap_ll xatoll_range(const char *s, ap_ll lo, ap_ll hi) { return score(s, 10, lo, hi, nullptr, LLONG_MAX); }
ap_ll xatoll_sfx(const char *s, const suffix_mult *sfx) { return score(s, 10, LLONG_MIN, LLONG_MAX, sfx, LLONG_MAX); }
ap_ll xatoll(const char *s) { return score(s, 10, LLONG_MIN, LLONG_MAX, nullptr, LLONG_MAX); }

unsigned xstrtou_range_sfx(const char *s, int base, unsigned lo, unsigned hi, const suffix_mult *sfx) {
    return (unsigned)ucore(s, base, lo, hi, sfx, UINT_MAX);
}
unsigned xstrtou_range(const char *s, int base, unsigned lo, unsigned hi) { return (unsigned)ucore(s, base, lo, hi, nullptr, UINT_MAX); }
unsigned xstrtou_sfx(const char *s, int base, const suffix_mult *sfx) { return (unsigned)ucore(s, base, 0, UINT_MAX, sfx, UINT_MAX); }
unsigned xstrtou(const char *s, int base) { return (unsigned)ucore(s, base, 0, UINT_MAX, nullptr, UINT_MAX); }
unsigned xatou_range_sfx(const char *s, unsigned lo, unsigned hi, const suffix_mult *sfx) { return (unsigned)ucore(s, 10, lo, hi, sfx, UINT_MAX); }
unsigned xatou_range(const char *s, unsigned lo, unsigned hi) { return (unsigned)ucore(s, 10, lo, hi, nullptr, UINT_MAX); }
unsigned xatou_sfx(const char *s, const suffix_mult *sfx) { return (unsigned)ucore(s, 10, 0, UINT_MAX, sfx, UINT_MAX); }
unsigned xatou(const char *s) { return (unsigned)ucore(s, 10, 0, UINT_MAX, nullptr, UINT_MAX); }

int xstrtoi_range_sfx(const char *s, int base, int lo, int hi, const suffix_mult *sfx) { return (int)score(s, base, lo, hi, sfx, INT_MAX); }
int xstrtoi_range(const char *s, int base, int lo, int hi) { return (int)score(s, base, lo, hi, nullptr, INT_MAX); }
int xstrtoi(const char *s, int base) { return (int)score(s, base, INT_MIN, INT_MAX, nullptr, INT_MAX); }
int xatoi_range_sfx(const char *s, int lo, int hi, const suffix_mult *sfx) { return (int)score(s, 10, lo, hi, sfx, INT_MAX); }
int xatoi_range(const char *s, int lo, int hi) { return (int)score(s, 10, lo, hi, nullptr, INT_MAX); }
int xatoi_sfx(const char *s, const suffix_mult *sfx) { return (int)score(s, 10, INT_MIN, INT_MAX, sfx, INT_MAX); }
int xatoi(const char *s) { return (int)score(s, 10, INT_MIN, INT_MAX, nullptr, INT_MAX); }
int xatoi_positive(const char *s) { return (int)ucore(s, 10, 0, INT_MAX, nullptr, UINT_MAX); }
uint16_t xatou16(const char *s) { return (uint16_t)ucore(s, 10, 0, 0xffff, nullptr, UINT_MAX); }

/* ---- tolerant parsers ---- */

// c is a digit of the base (base 0 lets the system library choose: starts with 0..9).
static int digit_of(unsigned char c, int base) {
    int v;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (isalpha(c))
        v = tolower(c) - 'a' + 10;
    else
        return 0;
    return base == 0 ? v < 10 : v < base;
}

ap_ull ap_strtoull(const char *s, char **endp, int base) {
    char *end;
    if (!endp) endp = &end;
    *endp = (char *)s;
    if (!digit_of((unsigned char)s[0], base)) {
        errno = ERANGE;
        return ULLONG_MAX;
    }
    errno = 0;
    ap_ull v = strtoull(s, endp, base);
    if (errno == ERANGE) return ULLONG_MAX;
    if (**endp) errno = EINVAL;
    return v;
}

ap_ll ap_strtoll(const char *s, char **endp, int base) {
    char *end;
    if (!endp) endp = &end;
    *endp = (char *)s;
    if (!digit_of((unsigned char)(s[0] == '-' ? s[1] : s[0]), base)) {
        errno = ERANGE;
        return -1;
    }
    errno = 0;
    ap_ll v = strtoll(s, endp, base);
    if (errno == ERANGE) return -1;
    if (**endp) errno = EINVAL;
    return v;
}

unsigned ap_strtou(const char *s, char **endp, int base) {
    ap_ull v = ap_strtoull(s, endp, base);
    if (errno != ERANGE && v > UINT_MAX) {
        errno = ERANGE;
        return UINT_MAX;
    }
    return errno == ERANGE ? UINT_MAX : (unsigned)v;
}

int ap_strtoi(const char *s, char **endp, int base) {
    ap_ll v = ap_strtoll(s, endp, base);
    if (errno != ERANGE && (v > INT_MAX || v < INT_MIN)) {
        errno = ERANGE;
        return -1;
    }
    return errno == ERANGE ? -1 : (int)v;
}
