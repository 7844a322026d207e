// Number parsers, size texts, boolean words and number formatting.
#include "libpal/string/str_num.h"

#include <ctype.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "liblog/liblog.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_safe.h"
#include "libpal/value/value2.h"

// Converts text to numbers and numbers to text. The checked parsers accept nothing but digits (the
// signed ones also a sign) and report trouble only through the log, so a returned 0 can be a
// failure; the literal parser returns a status and a typed value that the str_parse_number_
// wrappers convert. Both kinds first narrow the text with trim_range and quote it in messages
// through num_text. Size texts and boolean words have small table-driven parsers of their own. The
// formatters write into a caller's buffer, except those that return a static one, whose text lasts
// only until the next call and is shared by all threads.
#define TAG "pal"

// The text between its leading and trailing white space, as [*b, *e). Parsing
// works on the caller's text in place, so a long text is never cut short into
// something that parses.
static void trim_range(const char *text, const char **b, const char **e) {
    // An all-blank text leaves both ends at the terminator, so callers test for b == e. The casts
    // matter because isspace is undefined for negative char values.
    const char *p = text, *q = text + strlen(text);
    while (p < q && isspace((unsigned char)*p)) p++;
    while (q > p && isspace((unsigned char)q[-1])) q--;
    *b = p;
    *e = q;
}

// A bounded, NUL-terminated copy of [b, e) for messages.
struct num_text {
    // Holds up to 1099 characters; longer ranges are cut. Used as a temporary, it lives until the
    // end of the logging statement, so s must not be kept beyond that.
    char s[1100];
    num_text(const char *b, const char *e) {
        size_t n = (size_t)(e - b);
        if (n > sizeof s - 1) n = sizeof s - 1;
        memcpy(s, b, n);
        s[n] = 0;
    }
};

// ---- checked decimal ---------------------------------------------------------------

// Signed decimal accumulated as a negative number so the most negative value is
// reachable; 0 with a log line on bad input or overflow.
static int64_t str_atoi_imp(const char *text, int64_t min) {
    if (!text) return 0;
    const char *b, *e;
    trim_range(text, &b, &e);
    if (b == e) {
        LOG_WARN(TAG, "null str [%s]", text);
        return 0;
    }
    const char *p = b;
    int neg = 0;
    if (*p == '+' || *p == '-') {
        neg = *p == '-';
        p++;
    }
    for (const char *q = p; q < e; q++) {
        if (!isdigit((unsigned char)*q)) {
            LOG_WARN(TAG, "illegal char [%s]", num_text(b, e).s);
            return 0;
        }
    }
    int64_t v = 0;
    for (; p < e; p++) {
        int d = *p - '0';
        // Tests v * 10 - d >= min without computing it; division toward zero rounds a negative
        // bound up, as needed. For 32 bits with v = -214748364, digit 8 gives the bound -214748364
        // and passes, while digit 9 gives -214748363 and is an overflow.
        if (v < (min + d) / 10) {
            LOG_ERR(TAG, "overflow [%s]", num_text(b, e).s);
            pl_dump_stack();
            return 0;
        }
        v = v * 10 - d;
    }
    if (neg) return v;
    // The most negative value has no positive counterpart, so "-2147483648" is accepted for 32
    // bits but "2147483648" is not. Negating it in 64 bits would also be undefined.
    if (v == min) {
        LOG_ERR(TAG, "overflow [%s]", num_text(b, e).s);
        pl_dump_stack();
        return 0;
    }
    return -v;
}

// The 32-bit minimum passed here bounds the result on both sides, so the cast loses nothing.
int32_t str_atoi(const char *text) { return (int32_t)str_atoi_imp(text, INT32_MIN); }

int64_t str_atoll(const char *text) { return str_atoi_imp(text, INT64_MIN); }

// ---- unsigned decimal and hexadecimal ------------------------------------------------

// Digits are taken from the last to the first, each adding its place value.
// hex selects base 16 (4 bits a place); max is the width's largest value.
static uint64_t str_atou_imp(const char *s, int hex, uint64_t max) {
    const char *b, *e;
    trim_range(s, &b, &e);
    if (b == e) {
        LOG_WARN(TAG, "null str [%s]", s);
        return 0;
    }
    // The whole range is checked before any arithmetic. Signs and a "0x" prefix count as illegal
    // characters here, so "+5" gives 0.
    for (const char *q = b; q < e; q++) {
        unsigned char c = (unsigned char)*q;
        if (hex ? !isxdigit(c) : !isdigit(c)) {
            LOG_WARN(TAG, "illegal char [%s]", num_text(b, e).s);
            return 0;
        }
    }
    uint64_t sum = 0, pow = 1;  // pow: 10^k while it fits
    int pow_over = 0;
    unsigned k = 0;
    for (const char *q = e; q > b; q--, k++) {
        unsigned c = (unsigned char)tolower((unsigned char)q[-1]);
        uint64_t d = c <= '9' ? c - '0' : c - 'a' + 10;
        // Zero digits skip the range checks, so leading zeros of any number do no harm even where
        // their place value is beyond 64 bits.
        if (d) {
            uint64_t place = 0;
            bool fits;
            if (hex) {
                // The k test must come first, since shifting a 64-bit value by 64 or more is
                // undefined.
                fits = 4 * k < 64 && (d << (4 * k)) >> (4 * k) == d;
                if (fits) place = d << (4 * k);
            } else {
                fits = !pow_over && !__builtin_mul_overflow(d, pow, &place);
            }
            // A single digit whose place value is beyond max ends the parse with the sum of the
            // lower digits, unlike a sum that grows too large, which gives 0. For 8 bits "1234"
            // returns 234, while "299" returns 0.
            if (!fits || place > max) {
                LOG_ERR(TAG, "overlimit [%s]", num_text(b, e).s);
                pl_dump_stack();
                return sum;
            }
            if (__builtin_add_overflow(sum, place, &sum) || sum > max) {
                LOG_ERR(TAG, "overflow [%s]", num_text(b, e).s);
                pl_dump_stack();
                return 0;
            }
        }
        // Prepares the next place. 10^19 is the last power of ten that fits in 64 bits; after it
        // only zero digits are acceptable.
        if (!hex && !pow_over && __builtin_mul_overflow(pow, (uint64_t)10, &pow)) pow_over = 1;
    }
    return sum;
}

// In this family a null text is a fatal assertion, whereas str_atoi and str_atoll return 0 for it.
uint64_t str_ato64u(const char *s) {
    PL_ASSERT_FATAL(TAG, s!=NULL);
    return str_atou_imp(s, 0, UINT64_MAX);
}
// Passing the width's maximum keeps the result within range, so the narrowing cast here and in its
// siblings drops no bits.
uint32_t str_ato32u(const char *s) {
    PL_ASSERT_FATAL(TAG, s!=NULL);
    return (uint32_t)str_atou_imp(s, 0, UINT32_MAX);
}
uint16_t str_ato16u(const char *s) {
    PL_ASSERT_FATAL(TAG, s!=NULL);
    return (uint16_t)str_atou_imp(s, 0, UINT16_MAX);
}
uint8_t str_ato8u(const char *s) {
    PL_ASSERT_FATAL(TAG, s!=NULL);
    return (uint8_t)str_atou_imp(s, 0, UINT8_MAX);
}
uint64_t str_ato64x(const char *s) {
    PL_ASSERT_FATAL(TAG, s!=NULL);
    return str_atou_imp(s, 1, UINT64_MAX);
}
uint32_t str_ato32x(const char *s) {
    PL_ASSERT_FATAL(TAG, s!=NULL);
    return (uint32_t)str_atou_imp(s, 1, UINT32_MAX);
}
uint16_t str_ato16x(const char *s) {
    PL_ASSERT_FATAL(TAG, s!=NULL);
    return (uint16_t)str_atou_imp(s, 1, UINT16_MAX);
}
uint8_t str_ato8x(const char *s) {
    PL_ASSERT_FATAL(TAG, s!=NULL);
    return (uint8_t)str_atou_imp(s, 1, UINT8_MAX);
}

// ---- number literals ------------------------------------------------------------------

#define NUM_TOKEN_MAX 1024

static int digit_value(char ch) {
    unsigned c = (unsigned char)ch;
    if (c >= '0' && c <= '9') return (int)(c - '0');
    // Folds upper case to lower case. No byte other than the letters A to F and a to f lands in
    // the tested range.
    c |= 0x20;
    if (c >= 'a' && c <= 'f') return (int)(c - 'a' + 10);
    return -1;
}

// Logs one parser message (err, with the stack) when verbose is set.
static void num_log(int verbose, const char *func, int line, const char *fmt, const char *b,
                    const char *e) {
    if (!verbose) return;
    log2_printf(nullptr, LOG2_ERR, TAG, __FILE__, line, func, fmt, num_text(b, e).s);
    pl_dump_stack();
}

// Relies on verbose, text_b, text_e and out being in scope where it is used. It is a macro so that
// the logged function and line are those of the failing check. The result is reset to an unsigned
// zero before returning -1.
#define NUM_FAIL(fmt)                                                \
    do {                                                             \
        num_log(verbose, __func__, __LINE__, fmt, text_b, text_e);   \
        out->type = VALUE2_U64;                                      \
        out->value.u64 = 0;                                          \
        return -1;                                                   \
    } while (0)

// Works in stages: an optional minus and a prefix settle the base, a digit token is measured, and
// what follows that token selects a decimal fraction, a binary floating literal or an integer with
// suffixes. Text after a complete number is not an error, so "12 kg" gives 12.
int str_parse_all_number_imp(value2 *out, const char *text, int base, int verbose) {
    value2 scratch;
    // With a null out the function still checks the text, and only the status is of use.
    if (!out) out = &scratch;
    // Set before any check, so a caller that ignores the status reads 0 after a failure.
    out->type = VALUE2_U64;
    out->value.u64 = 0;
    if (!text || base < 0 || base == 1 || base > 16) return -1;
    const char *text_b, *text_e;
    trim_range(text, &text_b, &text_e);
    const char *p = text_b, *e = text_e;

    int neg = 0;
    // Only a minus is taken; "+5" has no digits at this point and ends in -1.
    if (p < e && *p == '-') {
        neg = 1;
        p++;
    }
    // A leading "0" of base 0 is left to the decimal rules, which read an
    // integer with it as octal and still allow "0.5".
    if (e - p >= 2 && p[0] == '0' && (p[1] | 0x20) == 'x') {
        base = 16;
        p += 2;
    } else if (e - p >= 2 && p[0] == '0' && (p[1] | 0x20) == 'b') {
        // This wins over base 16 too, so "0b1" is binary 1 and not hexadecimal b1.
        base = 2;
        p += 2;
    } else if (base == 0) {
        base = 10;
    }

    // The digit token: decimal digits for bases up to 10 (a digit beyond the
    // base is reported below), hexadecimal digits above.
    const char *q = p;
    while (q < e) {
        int d = digit_value(*q);
        // Digits beyond a small base stay in the token, so "19" in base 8 fails as a whole instead
        // of being read as 1.
        if (d < 0 || (base <= 10 && d > 9)) break;
        q++;
    }

    if (base == 10 && q < e && (*q == '.' || (*q | 0x20) == 'e')) {
        const char *r = q;
        if (*r == '.') {
            r++;
            while (r < e && isdigit((unsigned char)*r)) r++;
        }
        if (r < e && (*r | 0x20) == 'e') {
            r++;
            if (r < e && (*r == '+' || *r == '-')) r++;
            const char *ds = r;
            while (r < e && isdigit((unsigned char)*r)) r++;
            // Once an "e" follows the digits it must be a full exponent: "12e" is an error, not 12
            // with trailing text.
            if (r == ds) NUM_FAIL("[%s] exponent digits\n");
        }
        // Keeps the copy below within tok, whose extra byte takes the NUL that strtod needs.
        if (r - p > NUM_TOKEN_MAX) NUM_FAIL("[%s] number too long\n");
        char tok[NUM_TOKEN_MAX + 1];
        memcpy(tok, p, (size_t)(r - p));
        tok[r - p] = 0;
        double d = strtod(tok, nullptr);
        out->type = VALUE2_DOUBLE;
        out->value.d = neg ? -d : d;
        return 0;
    }

    if ((base == 16 || base == 2) && q < e && (*q == '.' || (*q | 0x20) == 'p')) {
        // Binary floating literal: mantissa and fraction digits, then a
        // mandatory power-of-two exponent.
        double mant = 0;
        // Counts how many bits the fraction digits have scaled mant up. For "0x1.8p3" mant becomes
        // 1 * 16 + 8 = 24 with 4 fraction bits, so the shift is 3 - 4 = -1 and the result 12.
        int64_t frac_bits = 0;
        const char *r = p;
        for (; r < q; r++) {
            int d = digit_value(*r);
            if (d >= base) NUM_FAIL("[%s] invalid digit\n");
            mant = mant * base + d;
        }
        if (r < e && *r == '.') {
            for (r++; r < e; r++) {
                int d = digit_value(*r);
                // In binary a letter ends the fraction, while a digit from 2 to 9 is reported just
                // below.
                if (d < 0 || (base == 2 && d > 9)) break;
                if (d >= base) NUM_FAIL("[%s] invalid digit\n");
                mant = mant * base + d;
                frac_bits += base == 16 ? 4 : 1;
            }
        }
        if (r >= e || (*r | 0x20) != 'p') NUM_FAIL("[%s] exponent\n");
        r++;
        int exp_neg = 0;
        if (r < e && (*r == '+' || *r == '-')) exp_neg = *r++ == '-';
        const char *ds = r;
        int64_t ex = 0;
        while (r < e && isdigit((unsigned char)*r)) {
            // Growth stops once ex has reached 1000000, so it never exceeds 9999999 however many
            // digits follow.
            if (ex < 1000000) ex = ex * 10 + (*r - '0');  // far beyond any double
            r++;
        }
        if (r == ds) NUM_FAIL("[%s] exponent digits\n");
        if (r - p > NUM_TOKEN_MAX) NUM_FAIL("[%s] number too long\n");
        int64_t sh = (exp_neg ? -ex : ex) - frac_bits;
        // The clamp makes the shift fit an int, and both limits already lie far outside the
        // exponent range of a double.
        if (sh > 100000) sh = 100000;
        if (sh < -100000) sh = -100000;
        double d = ldexp(mant, (int)sh);
        out->type = VALUE2_DOUBLE;
        out->value.d = neg ? -d : d;
        return 0;
    }

    // Integer. In base 10 a leading "0" means octal.
    if (q - p > NUM_TOKEN_MAX) NUM_FAIL("[%s] number too long\n");
    // "017" gives 15 and "08" fails on its second digit. A lone "0" stays decimal, and an explicit
    // base other than 10 is not affected.
    if (base == 10 && q - p > 1 && *p == '0') base = 8;
    uint64_t v = 0;
    int wrapped = 0;
    for (const char *r = p; r < q; r++) {
        int d = digit_value(*r);
        if (d >= base) NUM_FAIL("[%s] invalid digit\n");
        // Overflow is noted but is no failure: the low 64 bits are kept and the status can still
        // be 0. "18446744073709551616" therefore gives 0 with a message when verbose is set.
        if (__builtin_mul_overflow(v, (uint64_t)base, &v)) wrapped = 1;
        if (__builtin_add_overflow(v, (uint64_t)d, &v)) wrapped = 1;
    }
    if (wrapped) num_log(verbose, __func__, __LINE__, "[%s] integer constant overflow", text_b, text_e);

    // The smallest type that holds the magnitude: 2147483647 is I32, 2147483648 is U32, 4294967296
    // is I64, and 2^63 or more is U64.
    int32_t type = v < (1ull << 31) ? VALUE2_I32 : v < (1ull << 32) ? VALUE2_U32
                                     : v < (1ull << 63) ? VALUE2_I64 : VALUE2_U64;
    int n_u = 0, n_l = 0;
    for (const char *r = q; r < e; r++) {
        char c = (char)(*r | 0x20);
        // The suffix letters may come in any order and case, as in "10ull" or "10LLU". The first
        // other character ends the scan without an error.
        if (c == 'u') {
            if (++n_u > 1) break;
        } else if (c == 'l') {
            if (++n_l > 2) break;
        } else {
            break;
        }
    }
    if (n_u > 1 || n_l > 2) {  // a second "u" or a third "l"
        out->type = VALUE2_U64;
        out->value.u64 = 0;
        return -1;
    }
    // The unsigned step must run before the widening one: "5ull" goes from I32 to U32 and then to
    // U64. A single "l" changes nothing.
    if (n_u) type = type == VALUE2_I32 ? VALUE2_U32 : type == VALUE2_I64 ? VALUE2_U64 : type;
    if (n_l == 2) type = type == VALUE2_I32 ? VALUE2_I64 : type == VALUE2_U32 ? VALUE2_U64 : type;

    if (neg && !n_u) {
        // The type follows the negative value: down to -2^31 stays 32-bit
        // (unless "ll" asked for 64), down to -2^63 is 64-bit, below is an overflow.
        if (v <= (1ull << 31) && n_l < 2) {
            type = VALUE2_I32;
        } else if (v <= (1ull << 63)) {
            type = VALUE2_I64;
        } else {
            num_log(verbose, "str_parse_all_number_s", __LINE__, "overflow [%s]", text_b, text_e);
            out->type = VALUE2_U64;
            out->value.u64 = 0;
            return -1;
        }
        v = 0 - v;  // two's complement: -2^31 and -2^63 included
    } else if (neg) {
        // For "-1u" all 64 bits are set here and the 32-bit store below keeps 4294967295.
        v = 0 - v;  // an unsigned literal wraps as in C
    }
    out->type = type;
    out->value.u64 = 0;
    switch (type) {
    case VALUE2_I32:
        out->value.i32 = (int32_t)(uint32_t)v;
        break;
    case VALUE2_U32:
        out->value.u32 = (uint32_t)v;
        break;
    default:
        out->value.u64 = v;
        break;
    }
    // Without a single digit, as in "", "-" or "0x", the zero already stored is returned with -1.
    return q > p ? 0 : -1;
}

uint64_t str_parse_number_u64(const char *text) {
    value2 v;
    // The status is dropped because a failure leaves 0 in v. Base 10 still honours prefixes and
    // the octal rule: "0x10" gives 16 and "010" gives 8.
    str_parse_all_number_imp(&v, text, 10, 0);
    return value2_get_u64(&v);
}

int64_t str_parse_number_i64(const char *text) {
    value2 v;
    str_parse_all_number_imp(&v, text, 10, 0);
    return value2_get_i64(&v);
}

double str_parse_number_double(const char *text) {
    value2 v;
    str_parse_all_number_imp(&v, text, 10, 0);
    return value2_get_double(&v);
}

uint64_t str_parse_number_hex_u64(const char *text) {
    value2 v;
    str_parse_all_number_imp(&v, text, 16, 0);
    return value2_get_u64(&v);
}

// ---- size texts -------------------------------------------------------------------------

const str_size_suffix str_size_suffix_tab[] = {
    {"c", 1ull},
    {"w", 2ull},
    {"b", 512ull},
    {"kB", 1000ull},
    {"kD", 1000ull},
    {"k", 1024ull},
    {"KB", 1000ull},
    {"KD", 1000ull},
    {"K", 1024ull},
    {"MB", 1000000ull},
    {"MD", 1000000ull},
    {"M", 1048576ull},
    {"GB", 1000000000ull},
    {"GD", 1000000000ull},
    {"G", 1073741824ull},
    {"TB", 1000000000000ull},
    {"T", 1ull << 40},
    {"PB", 1000000000000000ull},
    {"P", 1ull << 50},
    {nullptr, 0},
};

uint64_t str_size_parse_tab(const char *text, const str_size_suffix *table) {
    if (!text || !table) return 0;
    unsigned char c0 = (unsigned char)text[0];
    // strtod would accept leading white space and a sign, so both are refused beforehand.
    if (isspace(c0) || c0 == '+' || c0 == '-') return 0;
    size_t len = strlen(text);
    // Together with the NUL this bound keeps the number part within num.
    if (len > 256) return 0;
    size_t letters = 0;
    while (letters < len && letters < 3 && isalpha((unsigned char)text[len - 1 - letters])) letters++;
    // Counting stops at three, which is enough to know that there are more than the two letters
    // allowed.
    if (letters > 2) return 0;
    char num[260];
    memcpy(num, text, len - letters);
    num[len - letters] = 0;
    // The number part must be a number and nothing else ("1x5k" is not 1k).
    char *end = nullptr;
    double v = strtod(num, &end);
    if (end == num || *end) return 0;
    const char *suf = text + len - letters;
    size_t left = letters;
    // Two letters may be one suffix or two that multiply: "1KB" is 1000, while "1kk" is 1024 *
    // 1024.
    while (left > 0) {
        const str_size_suffix *row = table;
        for (; row->suffix; row++) {
            size_t sl = strlen(row->suffix);
            // The first row that begins the remaining letters wins, regardless of case, so a table
            // must list "MB" before "M"; otherwise the "B" would be left over and read as a suffix
            // of its own.
            if (sl <= left && strncasecmp(suf, row->suffix, sl) == 0) break;
        }
        if (!row->suffix) return 0;
        // The product stays a double, so fractions work: "1.5k" gives 1536.
        v *= (double)row->mult;
        size_t sl = strlen(row->suffix);
        suf += sl;
        left -= sl;
    }
    // Saturate rather than let the conversion wrap: a negative or NaN product
    // is 0, one beyond 64 bits the maximum.
    if (!(v > 0)) return 0;
    // The literal is 2^64, the first value whose conversion would not fit.
    if (v >= 18446744073709551616.0) return UINT64_MAX;
    return (uint64_t)v;
}

uint64_t str_size_parse(const char *text) { return str_size_parse_tab(text, str_size_suffix_tab); }

// ---- boolean words ------------------------------------------------------------------------

static const char str_bool_true_words[] = "true,t,yes,y,on,up,running,enabled,available";
// The words in both lists must be lower case and without blanks, since str_get_bool folds its
// input and then compares exactly.
static const char str_bool_false_words[] = "false,f,no,n,off,down,unused,disabled,unavailable";

// 1 when word is one of the comma-separated words of list.
static int word_in_list(const char *word, const char *list) {
    size_t n = strlen(word);
    for (const char *p = list; *p;) {
        const char *c = strchr(p, ',');
        size_t len = c ? (size_t)(c - p) : strlen(p);
        // Equal length is required, so "o" does not match "on". An empty word matches nothing as
        // long as the list has no empty element.
        if (len == n && memcmp(p, word, n) == 0) return 1;
        if (!c) break;
        p = c + 1;
    }
    return 0;
}

int str_get_bool(const char *text) {
    if (!text) return -1;
    // Must hold the longest listed word; "unavailable" needs 12 bytes with its NUL.
    char w[16];
    if (str_safecopy(w, sizeof w, text) != 0) return -1;  // too long: logged, emptied
    for (char *p = w; *p; p++) *p = (char)tolower((unsigned char)*p);
    if (word_in_list(w, str_bool_true_words)) return 1;
    if (word_in_list(w, str_bool_false_words)) return 0;
    return -1;
}

// ---- formatting ---------------------------------------------------------------------------

const char *str_itoa(int n) {
    static char buf[128];
    snprintf(buf, sizeof buf, "%d", n);
    return buf;
}

// Writes the decimal digits of text (an optional "-", then digits) into out
// with a "," between groups of three, counted from the right.
static size_t group_digits(const char *text, char *out) {
    size_t o = 0;
    if (*text == '-') out[o++] = *text++;
    size_t nd = strlen(text);
    for (size_t i = 0; i < nd; i++) {
        // Counting from the right, "1234567" gets a comma before index 1 (6 digits left) and index
        // 4 (3 left), giving "1,234,567". The test of i prevents a leading comma for "123456".
        if (i && (nd - i) % 3 == 0) out[o++] = ',';
        out[o++] = text[i];
    }
    out[o] = 0;
    return o;
}

char *str_num_sep(long n, char *buf, uint64_t len) {
    if (!buf || len == 0) return buf;
    char plain[32], grouped[48];
    snprintf(plain, sizeof plain, "%li", n);
    group_digits(plain, grouped);
    str_safecopy(buf, len, grouped);  // strict: a buffer that is too small is emptied (logged)
    return buf;
}

const char *str_num_sep_static(long n) {
    static char buf[128];
    return str_num_sep(n, buf, sizeof buf);
}

int str_u64_to_dec(uint64_t n, char *buf, uint64_t count, int group) {
    // Below 2 there is no room for a digit and its NUL; buf is then left unwritten.
    if (!buf || count < 2) return 0;
    char plain[24], grouped[40];
    snprintf(plain, sizeof plain, "%llu", (unsigned long long)n);
    const char *t = plain;
    size_t len = strlen(plain);
    if (group) {
        len = group_digits(plain, grouped);
        t = grouped;
    }
    if (len > count - 1) {  // keep the last count-1 characters
        // With 12345 and count 4 the start moves by 5 - 3 = 2 and "345" is written. Commas count
        // as characters when grouping is on.
        t += len - (count - 1);
        len = (size_t)(count - 1);
    }
    memcpy(buf, t, len);
    buf[len] = 0;
    return (int)len;
}

char *str_size_human_buf(uint64_t n, uint64_t unit, char *buf, uint64_t len) {
    if (!buf || len == 0) return buf;
    if (n == 0) {
        str_sprintf_s(buf, len, "0");
        return buf;
    }
    if (unit) {
        // n/unit rounded half up, without overflowing n + unit/2.
        uint64_t q = n / unit, r = n % unit;
        // Compares with unit - r because doubling r could overflow. 1536 in units of 1024 has r =
        // 512, exactly half, and rounds up to 2.
        if (r >= unit - r) q++;
        // Unsigned: a count above 2^63 must not print as a negative number.
        str_sprintf_s(buf, len, "%llu", (unsigned long long)q);
        return buf;
    }
    static const char letters[] = "KMGTPEZY";
    unsigned dec = 0;
    int steps = 0;
    while (n > 1023 && steps < 8) {
        // The remainder rounded to tenths; only the last step's value is printed. For 1536 it is
        // (5120 + 512) / 1024 = 5, giving "1.5K".
        dec = (unsigned)(((n % 1024) * 10 + 512) / 1024);
        n /= 1024;
        // Ten tenths carry into the whole part: 2047 becomes "2.0K". The carry can produce 1024,
        // as for 1048575, and the loop then takes one more step to "1.0M".
        if (dec == 10) {
            n++;
            dec = 0;
        }
        steps++;
    }
    if (steps == 0)
        str_sprintf_s(buf, len, "%lld", (long long)n);
    else
        str_sprintf_s(buf, len, "%llu.%u%c", (unsigned long long)n, dec, letters[steps - 1]);
    return buf;
}

const char *str_size_human(uint64_t n, uint64_t unit) {
    // Fits the longest result: the 20 digits of the largest 64-bit value with unit 1, plus the
    // NUL.
    static char buf[21];
    return str_size_human_buf(n, unit, buf, sizeof buf);
}

// Appends one formatted part strictly into the space that remains; -1 when
// it does not fit (the part is then left out, the earlier text kept).
static int fmt_part(char *buf, uint64_t len, uint64_t *used, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
static int fmt_part(char *buf, uint64_t len, uint64_t *used, const char *fmt, ...) {
    if (*used + 1 >= len) return -1;
    va_list ap;
    va_start(ap, fmt);
    int r = str_vsprintf_s(buf + *used, len - *used, fmt, ap);
    va_end(ap);
    if (r < 0 || (uint64_t)r >= len - *used) {
        // Restores the terminator at the old end, whatever the failed call wrote there.
        buf[*used] = 0;
        return -1;
    }
    *used += (uint64_t)r;
    return 0;
}

// Whole seconds of a double, saturated at the 64-bit range (NaN gives 0).
static int64_t whole_seconds(double seconds) {
    if (isnan(seconds)) return 0;
    // As a double this literal is 2^63, so each value that would overflow the cast, which is
    // undefined, is caught here.
    if (seconds >= 9223372036854775807.0) return INT64_MAX;
    if (seconds <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)seconds;
}

char *str_fmt_duration(double seconds, char *buf, uint64_t len) {
    if (!buf || len == 0) return buf;
    buf[0] = 0;
    uint64_t used = 0;
    int64_t s = whole_seconds(seconds);
    int64_t rest = s;
    if (rest >= 86400) {
        int64_t d = rest / 86400;
        // A part that does not fit ends the text, so the larger units already written remain.
        if (fmt_part(buf, len, &used, "%lld day%s ", (long long)d, d > 1 ? "s" : "") < 0) return buf;
        rest %= 86400;
    }
    if (rest >= 3600) {
        int64_t h = rest / 3600;
        if (fmt_part(buf, len, &used, "%lld hour%s ", (long long)h, h > 1 ? "s" : "") < 0) return buf;
        rest %= 3600;
    }
    if (rest >= 60) {
        int64_t m = rest / 60;
        fmt_part(buf, len, &used, "%lld minute%s", (long long)m, m > 1 ? "s" : "");
        // Seconds are left out once there are minutes: 90061.5 gives "1 day 1 hour 1 minute", but
        // 3605.25 gives "1 hour 5.250 seconds".
        return buf;
    }
    // Values of -1 and below match none of the branches and leave buf empty.
    if (rest >= 0) {
        // Infinity minus itself would be NaN, so such input gets no fraction.
        double frac = isnan(seconds) || isinf(seconds) ? 0.0 : seconds - trunc(seconds);
        double v = (double)rest + frac;
        fmt_part(buf, len, &used, "%0.3f second%s", v, v > 1 ? "s" : "");
    }
    return buf;
}

char *str_fmt_clock(double seconds, char *buf, uint64_t len) {
    if (!buf || len == 0) return buf;
    buf[0] = 0;
    int64_t s = whole_seconds(seconds);
    // The fraction is the part from the "." of the seconds printed with three decimals.
    char tmp[400];
    snprintf(tmp, sizeof tmp, "%.3f", isnan(seconds) || isinf(seconds) ? 0.0 : seconds);
    const char *frac = strchr(tmp, '.');
    // The search finds nothing in a locale whose decimal mark is not "."; the fraction is then
    // dropped.
    if (!frac) frac = "";
    // For 93784.5 this gives 1 day, 2 hours, 3 minutes and 4 seconds, printed as "1_02:03:04.500".
    // Leading days and hours are omitted when zero.
    long long days = s / 86400, h = s % 86400 / 3600, m = s % 3600 / 60, sec = s % 60;
    if (days)
        str_sprintf_s(buf, len, "%lld_%02lld:%02lld:%02lld%s", days, h, m, sec, frac);
    else if (h)
        str_sprintf_s(buf, len, "%02lld:%02lld:%02lld%s", h, m, sec, frac);
    else
        str_sprintf_s(buf, len, "%02lld:%02lld%s", m, sec, frac);
    return buf;
}

char *str_fmt_hours(int64_t hours, char *buf, uint64_t len) {
    if (!buf || len == 0) return buf;
    buf[0] = 0;
    uint64_t used = 0;
    int64_t rest = hours;
    // A year counts as 365 days (8760 hours) and a month as 30 days (720 hours). 9500 leaves 740
    // after the year and 20 after the month: "1 year 1 month 20 hours ".
    if (rest >= 8760) {
        int64_t y = rest / 8760;
        if (fmt_part(buf, len, &used, "%lld year%s ", (long long)y, y > 1 ? "s" : "") < 0) return buf;
        rest %= 8760;
    }
    if (rest > 719) {
        int64_t mo = rest / 720;
        if (fmt_part(buf, len, &used, "%lld month%s ", (long long)mo, mo > 1 ? "s" : "") < 0) return buf;
        rest %= 720;
    }
    if (rest >= 24) {
        int64_t d = rest / 24;
        if (fmt_part(buf, len, &used, "%lld day%s ", (long long)d, d > 1 ? "s" : "") < 0) return buf;
        rest %= 24;
    }
    // Written even when nothing is left, so 24 gives "1 day 0 hour ". Each part, this one
    // included, ends with a space.
    fmt_part(buf, len, &used, "%lld hour%s ", (long long)rest, rest > 1 ? "s" : "");
    return buf;
}
