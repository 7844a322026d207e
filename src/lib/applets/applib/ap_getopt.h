// Strict number parsing of the applets and the option scanner ap_getopt.
//
// The x-parsers end the applet with "invalid number '%s'" or a range message; the
// scanner turns an option string with its constraint grammar into a bit mask and
// stores the options' arguments. Both report through the runner (applib.h).
#pragma once

#include <stdint.h>

#include "applets/applib/applib.h"
#include "libpal/utils/pl_getopt.h"

struct llist_t;

// Suffix rows {suffix, multiplier}; a table ends with a multiplier of 0.
struct suffix_mult {
    char suffix[4];
    uint32_t mult;
};

typedef unsigned long long ap_ull;
typedef long long ap_ll;

ap_ull xstrtoull_range_sfx(const char *s, int base, ap_ull lower, ap_ull upper, const suffix_mult *sfx);
ap_ull xstrtoull_range(const char *s, int base, ap_ull lower, ap_ull upper);
ap_ull xstrtoull_sfx(const char *s, int base, const suffix_mult *sfx);
ap_ull xstrtoull(const char *s, int base);
ap_ull xatoull_range_sfx(const char *s, ap_ull lower, ap_ull upper, const suffix_mult *sfx);
ap_ull xatoull_range(const char *s, ap_ull lower, ap_ull upper);
ap_ull xatoull_sfx(const char *s, const suffix_mult *sfx);
ap_ull xatoull(const char *s);
ap_ll xstrtoll_range_sfx(const char *s, int base, ap_ll lower, ap_ll upper, const suffix_mult *sfx);
ap_ll xstrtoll_range(const char *s, int base, ap_ll lower, ap_ll upper);
ap_ll xstrtoll(const char *s, int base);
ap_ll xatoll_range_sfx(const char *s, ap_ll lower, ap_ll upper, const suffix_mult *sfx);
ap_ll xatoll_range(const char *s, ap_ll lower, ap_ll upper);
ap_ll xatoll_sfx(const char *s, const suffix_mult *sfx);
ap_ll xatoll(const char *s);

unsigned xstrtou_range_sfx(const char *s, int base, unsigned lower, unsigned upper, const suffix_mult *sfx);
unsigned xstrtou_range(const char *s, int base, unsigned lower, unsigned upper);
unsigned xstrtou_sfx(const char *s, int base, const suffix_mult *sfx);
unsigned xstrtou(const char *s, int base);
unsigned xatou_range_sfx(const char *s, unsigned lower, unsigned upper, const suffix_mult *sfx);
unsigned xatou_range(const char *s, unsigned lower, unsigned upper);
unsigned xatou_sfx(const char *s, const suffix_mult *sfx);
unsigned xatou(const char *s);
int xstrtoi_range_sfx(const char *s, int base, int lower, int upper, const suffix_mult *sfx);
int xstrtoi_range(const char *s, int base, int lower, int upper);
int xstrtoi(const char *s, int base);
int xatoi_range_sfx(const char *s, int lower, int upper, const suffix_mult *sfx);
int xatoi_range(const char *s, int lower, int upper);
int xatoi_sfx(const char *s, const suffix_mult *sfx);
int xatoi(const char *s);
int xatoi_positive(const char *s);  // 0..2147483647
uint16_t xatou16(const char *s);

// Tolerant parsers: errno 0 on success; EINVAL when text follows the number (the value
// is returned, *endp shows where); ERANGE when the text does not begin with a digit
// (the signed forms allow a "-" first), on overflow, or when the value does not fit
// the 32-bit forms, and the result is then -1.
ap_ull ap_strtoull(const char *s, char **endp, int base);
ap_ll ap_strtoll(const char *s, char **endp, int base);
unsigned ap_strtou(const char *s, char **endp, int base);
int ap_strtoi(const char *s, char **endp, int base);

// The mask of the last successful scan.
extern uint32_t option_mask32;
// The scanner's state, shared with applets that scan with getopt_r themselves; after
// ap_getopt its optind is the first operand.
extern getopt_ctx ap_optctx;

// Option string: an optional "^" (a constraint string follows behind the NUL), an
// optional "!" (give -1 instead of the usage on an error), an optional "+" or "-",
// then letters with ":" (argument), "::" (optional argument), ":*" (appended to an
// llist_t **) or ":+" (xatoi_positive into an int *). The pointers follow in the order
// of the letters that take an argument, then long-only options with an argument, then
// the counters (int *) named in the constraints.
uint32_t ap_getopt(char **argv, const char *opts, ...);
// Long options: entries "name\0" {has_arg byte} {letter or 253..255 for long-only},
// ended by an empty name.
uint32_t ap_getopt_long(char **argv, const char *opts, const char *longopts, ...);
