// Command-line splitting and joining, first-word operations, quoting helpers
// and outer-quote removal.
//
// The splitter follows Windows-style command-line rules: double and single
// quotes both group (either one closes a section the other opened), and a
// backslash is special only in front of a quote. Nothing here allocates; every
// operation works on the caller's buffers.
#pragma once

#include <stdint.h>

// Splits text into an argument block: argv receives the slots (argv[0] the
// first word, ..., then a NULL slot), chars the NUL-terminated arguments.
// Either may be null to count only. *out_slots = argument count + 1 (the NULL
// slot included), *out_bytes = character bytes used, every NUL included.
// Two-pass use: count with null argv/chars, allocate
// out_slots * sizeof(char *) + out_bytes bytes, then call again with argv at
// the start of the block and chars right behind the slots; argc is
// out_slots - 1. A null text counts as empty. Returns 0, or -1 (both counts 0,
// nothing written) for a text too long for int counts.
int str_argv_split(const char *text, char **argv, char *chars, int *out_slots, int *out_bytes);

// Joins argc arguments into out: each argument, in double quotes when it holds a
// space, followed by one space (so the text ends with a space). Returns 0; on
// overflow out is left empty and 34 is returned (the strict-copy code, logged).
int str_argv_join(int argc, const char *const *argv, char *out, uint64_t size);

// The text up to its first space, cut silently to size-1 characters; a text
// without a space is copied whole with the strict copy. Returns buf.
char *str_get_first_word(const char *text, char *buf, uint64_t size);
// out = word + the text from its first space on (space included). Strict copy
// and append: on overflow out is empty. out may be the text's own buffer.
// Returns out.
char *str_replace_first_word(const char *text, const char *word, char *out, uint64_t size);
// In place: a text beginning with a double quote is cut behind its closing
// double quote, any other text at its first space. Returns the position of the
// written NUL, or null when nothing was cut.
char *str_cut_first_word(char *text);

// Writes text into out wrapped in quote when it contains one of the trigger
// characters and does not already begin with quote; a null or empty text gives
// two quote characters; any other text is copied. Strict: out is emptied on
// overflow. out may be the text's own buffer. Returns out.
char *str_quote_if_need(const char *text, const char *triggers, char quote, char *out,
                        uint64_t size);
char *str_dquote_if_need(const char *text, char *out, uint64_t size);       // " \t;" with "
char *str_squote_if_need(const char *text, char *out, uint64_t size);       // " \t;" with '
char *str_squote_if_need_vars(const char *text, char *out, uint64_t size);  // " \t$%;" with '
char *str_dquote_if_need_vars(const char *text, char *out, uint64_t size);  // " \t$%;" with "
char *str_dquote_if_comment(const char *text, char *out, uint64_t size);    // " #;" with "

// Quotes src for a POSIX shell (plain runs in single quotes, one single quote as
// \', several in double quotes). Returns dst, or null when the result and its
// NUL do not fit into size (dst then holds the runs that fitted, terminated).
char *str_shell_quote(const char *src, char *dst, uint64_t size);

// In place: trims white space and one pair of outer double and single quotes,
// repeatedly, until the length no longer changes. Returns text.
char *str_trim_space_quote(char *text);
// In place: removes a leading first and a trailing last character when the text
// has at least two characters and both are there. Returns text.
char *str_del_outer_pair(char *text, char first, char last);
// In place: removes the first and the last character; a text of two characters
// or fewer becomes empty. Returns text.
char *str_del_first_last(char *text);
