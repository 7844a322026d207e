// Numbers and sizes from text: checked decimal parsers and size texts with unit
// suffixes ("2m" is 2097152, "1.5k" 1536, "1kB" 1000).
#pragma once

#include <stdint.h>

// Checked signed decimal: white space trimmed at both ends, an optional "+" or "-",
// then digits only. Bad input and overflow give 0 (logged).
int32_t str_atoi(const char *text);
int64_t str_atoll(const char *text);

// One row of a size suffix table; the table ends with a row whose suffix is null.
struct str_size_suffix {
    const char *suffix;
    uint64_t mult;
};

extern const str_size_suffix str_size_suffix_tab[];

// Size text: a number (fractions allowed) and at most two suffix letters, matched
// against the table in order without regard to case; suffixes chain ("1kk" is
// 1048576). Leading white space or sign, an unknown suffix or a null text give 0.
uint64_t str_size_parse(const char *text);
uint64_t str_size_parse_tab(const char *text, const str_size_suffix *table);
