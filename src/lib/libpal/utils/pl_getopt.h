// Re-entrant option parser: GNU getopt, getopt_long and getopt_long_only with
// their whole state in a caller-owned record instead of process-wide variables.
#pragma once

#include <getopt.h>  // struct option {name, has_arg, flag, val} and its has_arg macros

struct getopt_ctx {
    char *optarg;         // argument of the current option, or null
    int optind;           // next element of the vector (1 after init; 0 forces re-initialisation)
    int opterr;           // 0 suppresses the messages
    int optopt;           // option character of the last error
    char *nextchar;       // position inside a group of short options
    const char *posixly_correct;  // POSIXLY_CORRECT at initialisation, or null
    int first_nonopt;     // span of skipped non-options waiting to move behind the options
    int last_nonopt;
    int initialized;
    int ordering;         // GETOPT_REQUIRE_ORDER, GETOPT_PERMUTE or GETOPT_RETURN_IN_ORDER
};

#define GETOPT_REQUIRE_ORDER 0   // stop at the first non-option
#define GETOPT_PERMUTE 1         // move non-options behind the options
#define GETOPT_RETURN_IN_ORDER 2 // return each non-option as the argument of code 1

// Zeroes the record, then optind 1, opterr 1, optopt '?'.
void getopt_ctx_init(getopt_ctx *ctx);
// A record from the system allocator, initialised (null when out of memory).
getopt_ctx *getopt_ctx_new(void);
void getopt_ctx_free(getopt_ctx *ctx);

// Each call returns the next option character, a long option's val (0 when its
// flag pointer was set instead), 1 for a non-option in return-in-order mode, '?'
// on an error, ':' for a missing argument when optstring begins with ':', 'W'
// for "-W word" that names no long option (with "W;" in optstring), and -1 at
// the end (with optind at the first non-option). argv is permuted in place.
// longind, when non-null, receives the row of a matched long option.
int getopt_r(getopt_ctx *ctx, int argc, char **argv, const char *optstring);
int getopt_long_r(getopt_ctx *ctx, int argc, char **argv, const char *optstring,
                  const struct option *longopts, int *longind);
int getopt_long_only_r(getopt_ctx *ctx, int argc, char **argv, const char *optstring,
                       const struct option *longopts, int *longind);
