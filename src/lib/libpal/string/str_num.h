// Numbers, sizes, durations and boolean words: checked decimal and hexadecimal
// parsers, a number-literal parser producing a typed value, size texts with
// unit suffixes ("2m" is 2097152, "1.5k" 1536, "1kB" 1000), boolean words, and
// the reverse direction (thousands separators, binary-unit sizes, durations).
//
// The functions returning a static buffer (str_itoa, str_num_sep_static,
// str_size_human) are not re-entrant.
#pragma once

#include <stdint.h>

struct value2;

// ---- checked parsers ----------------------------------------------------------
// White space is trimmed at both ends. Failures give 0: an empty text logs
// "null str [%s]", a character outside the accepted set "illegal char [%s]"
// (both warn); a value beyond the width logs "overflow [%s]" (err, stack).

// Signed decimal: an optional "+" or "-", then digits only. A lone sign is 0.
int32_t str_atoi(const char *text);
int64_t str_atoll(const char *text);

// Unsigned decimal (digits only) and hexadecimal (hex digits of either case,
// no "0x"). A non-zero digit whose place value alone does not fit the width
// logs "overlimit [%s]" (err, stack) and gives the value of the digits below
// that place. A null text is a fatal assertion.
uint64_t str_ato64u(const char *s);
uint32_t str_ato32u(const char *s);
uint16_t str_ato16u(const char *s);
uint8_t str_ato8u(const char *s);
uint64_t str_ato64x(const char *s);
uint32_t str_ato32x(const char *s);
uint16_t str_ato16x(const char *s);
uint8_t str_ato8x(const char *s);

// Number literal into a typed value: base 0 picks the base from the text
// ("0x" 16, "0b" 2, a leading "0" 8, else 10); a "0x"/"0b" prefix always
// switches. Decimal "." or exponent, and hexadecimal/binary "." or "p" exponent,
// give a double (type 26); integers get type 8, 10, 12 or 14 by value, changed by
// "u" and "ll" suffixes; a leading "-" negates (type chosen from the negative
// value). Parsing stops at the first other character. Errors leave type 14
// value 0 and are logged (err, stack) only when verbose is set. 0, or -1 on an
// error or when no digit was read.
int str_parse_all_number_imp(value2 *out, const char *text, int base, int verbose);
// Base 10 (16 for the hex one), silent on failure.
uint64_t str_parse_number_u64(const char *text);
int64_t str_parse_number_i64(const char *text);
double str_parse_number_double(const char *text);
uint64_t str_parse_number_hex_u64(const char *text);

// ---- sizes and words -----------------------------------------------------------

// One row of a size suffix table; the table ends with a row whose suffix is null.
struct str_size_suffix {
    const char *suffix;
    uint64_t mult;
};

// c 1, w 2, b 512, kB/kD 1000, k 1024, KB/KD 1000, K 1024, MB/MD, M, GB/GD, G,
// TB, T, PB, P; tried in this order.
extern const str_size_suffix str_size_suffix_tab[];

// Size text: a number (fractions allowed) and at most two suffix letters, matched
// against the table in order without regard to case; suffixes chain ("1kk" is
// 1048576). Leading white space or sign, an unknown suffix, a number part with
// anything after the number, or a null text give 0. The product saturates at
// the 64-bit maximum.
uint64_t str_size_parse(const char *text);
uint64_t str_size_parse_tab(const char *text, const str_size_suffix *table);

// Boolean words: 1 for "true,t,yes,y,on,up,running,enabled,available", 0 for
// "false,f,no,n,off,down,unused,disabled,unavailable" (case ignored), else -1.
int str_get_bool(const char *text);

// ---- formatting ------------------------------------------------------------------

// "%d" in a static 128-byte buffer.
const char *str_itoa(int n);
// "%li" with a "," between groups of three digits ("-123,456"). len must hold
// the separators too; a buffer that is too small is left empty. Returns buf.
char *str_num_sep(long n, char *buf, uint64_t len);
// The same in a static 128-byte buffer.
const char *str_num_sep_static(long n);
// Unsigned decimal, "," every three digits when group is set. A text longer
// than count-1 characters keeps its last count-1. Returns the length written,
// 0 (nothing written) when count is below 2.
int str_u64_to_dec(uint64_t n, char *buf, uint64_t count, int group);

// Human size: with a unit, n/unit rounded half up; with unit 0, binary units
// with one decimal ("1.5K", "2.0K"; below 1024 the plain number). Returns buf.
char *str_size_human_buf(uint64_t n, uint64_t unit, char *buf, uint64_t len);
// The same in a static 21-byte buffer.
const char *str_size_human(uint64_t n, uint64_t unit);

// Durations. In words: "1 day 2 hours 5 minutes" (no seconds once minutes
// show), or "59.250 seconds"; clock form: "1_02:03:04.500", "02:03:04.500",
// "03:04.500"; hours in words: "1 year 2 months 3 days 4 hours ". Each returns buf.
char *str_fmt_duration(double seconds, char *buf, uint64_t len);
char *str_fmt_clock(double seconds, char *buf, uint64_t len);
char *str_fmt_hours(int64_t hours, char *buf, uint64_t len);
