// Re-entrant option parser with GNU getopt semantics and messages.
//
// In permute mode the non-options met so far are kept as one span
// [first_nonopt, last_nonopt); when options follow that span it is exchanged
// with them as a block, so that at the end every non-option stands behind the
// options and optind points at the first of them.
#include "libpal/utils/pl_getopt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void getopt_ctx_init(getopt_ctx *ctx) {
    if (!ctx) return;
    memset(ctx, 0, sizeof *ctx);
    ctx->optind = 1;
    ctx->opterr = 1;
    ctx->optopt = '?';
}

// The record comes from the system allocator so that a parser can be made and
// dropped independently of the platform allocation hooks.
getopt_ctx *getopt_ctx_new(void) {
    getopt_ctx *ctx = (getopt_ctx *)calloc(1, sizeof *ctx);
    if (ctx) getopt_ctx_init(ctx);
    return ctx;
}

void getopt_ctx_free(getopt_ctx *ctx) { free(ctx); }

static inline bool is_nonoption(const char *arg) { return !arg || arg[0] != '-' || arg[1] == 0; }

static inline const char *prog_name(char **argv) { return argv[0] ? argv[0] : ""; }

// Swaps the non-option span [first_nonopt, last_nonopt) with the options
// [last_nonopt, optind) behind it, by repeated block swaps of the shorter side.
static void exchange(getopt_ctx *d, char **argv) {
    int bottom = d->first_nonopt;
    int middle = d->last_nonopt;
    int top = d->optind;
    while (top > middle && middle > bottom) {
        if (top - middle > middle - bottom) {
            // The lower span is shorter: swap it with the top end of the upper span.
            int len = middle - bottom;
            for (int i = 0; i < len; i++) {
                char *t = argv[bottom + i];
                argv[bottom + i] = argv[top - len + i];
                argv[top - len + i] = t;
            }
            top -= len;
        } else {
            // The upper span is shorter: swap it with the bottom of the lower span.
            int len = top - middle;
            for (int i = 0; i < len; i++) {
                char *t = argv[bottom + i];
                argv[bottom + i] = argv[middle + i];
                argv[middle + i] = t;
            }
            bottom += len;
        }
    }
    d->first_nonopt += d->optind - d->last_nonopt;
    d->last_nonopt = d->optind;
}

static void initialize(getopt_ctx *d, const char *optstring) {
    d->first_nonopt = d->last_nonopt = d->optind;
    d->nextchar = nullptr;
    d->posixly_correct = getenv("POSIXLY_CORRECT");
    if (optstring[0] == '-')
        d->ordering = GETOPT_RETURN_IN_ORDER;
    else if (optstring[0] == '+')
        d->ordering = GETOPT_REQUIRE_ORDER;
    else
        d->ordering = d->posixly_correct ? GETOPT_REQUIRE_ORDER : GETOPT_PERMUTE;
    d->initialized = 1;
}

// Looks the name [name, name+len) up among the long options: an exact match
// wins; several prefix matches are ambiguous unless they all denote the same
// option (never in long-only mode). Returns the row or null.
static const option *find_long(const option *longopts, const char *name, size_t len,
                               int long_only, int *ind, bool *ambig) {
    const option *found = nullptr;
    *ambig = false;
    for (int i = 0; longopts[i].name; i++) {
        const option *p = &longopts[i];
        if (strncmp(p->name, name, len) != 0) continue;
        if (strlen(p->name) == len) {
            *ind = i;
            *ambig = false;
            return p;
        }
        if (!found) {
            found = p;
            *ind = i;
        } else if (long_only || found->has_arg != p->has_arg || found->flag != p->flag ||
                   found->val != p->val) {
            *ambig = true;
        }
    }
    return found;
}

// A long option at d->nextchar (the name behind "--" or, in long-only mode,
// behind "-"). Returns the option's code, or -1 when a long-only word matches
// nothing but may be read as short options.
static int long_option(getopt_ctx *d, int argc, char **argv, const char *optstring,
                       const option *longopts, int *longind, int long_only, int print_errors) {
    char *nameend = d->nextchar;
    while (*nameend && *nameend != '=') nameend++;
    int ind = 0;
    bool ambig = false;
    const option *pfound =
        find_long(longopts, d->nextchar, (size_t)(nameend - d->nextchar), long_only, &ind, &ambig);

    if (ambig) {
        if (print_errors)
            fprintf(stderr, "%s: option `%s' is ambiguous\n", prog_name(argv), argv[d->optind]);
        d->nextchar = nullptr;
        d->optind++;
        d->optopt = 0;
        return '?';
    }
    if (pfound) {
        d->optind++;
        if (*nameend) {
            if (pfound->has_arg) {
                d->optarg = nameend + 1;
            } else {
                if (print_errors) {
                    const char *elem = argv[d->optind - 1];
                    if (elem[1] == '-')
                        fprintf(stderr,
                                "\t\t\t\t\t\t\t\t\t\t\t  %s: option `--%s' doesn't allow an argument\n",
                                prog_name(argv), pfound->name);
                    else
                        fprintf(stderr,
                                "\t\t\t\t\t\t\t\t\t\t\t  %s: option `%c%s' doesn't allow an argument\n",
                                prog_name(argv), elem[0], pfound->name);
                }
                d->nextchar = nullptr;
                d->optopt = pfound->val;
                return '?';
            }
        } else if (pfound->has_arg == 1) {
            if (d->optind < argc) {
                d->optarg = argv[d->optind++];
            } else {
                if (print_errors)
                    fprintf(stderr, "%s: option `%s' requires an argument\n", prog_name(argv),
                            argv[d->optind - 1]);
                d->nextchar = nullptr;
                d->optopt = pfound->val;
                return optstring[0] == ':' ? ':' : '?';
            }
        }
        d->nextchar = nullptr;
        if (longind) *longind = ind;
        if (pfound->flag) {
            *pfound->flag = pfound->val;
            return 0;
        }
        return pfound->val;
    }

    const char *elem = argv[d->optind];
    if (!long_only || elem[1] == '-' || !strchr(optstring, *d->nextchar)) {
        if (print_errors) {
            if (elem[1] == '-')
                fprintf(stderr, "%s: unrecognized option `--%s'\n", prog_name(argv), d->nextchar);
            else
                fprintf(stderr, "%s: unrecognized option `%c%s'\n", prog_name(argv), elem[0],
                        d->nextchar);
        }
        d->nextchar = nullptr;
        d->optind++;
        d->optopt = 0;
        return '?';
    }
    return -1;
}

// "-W word" with "W;" in the option string: the word is read as a long option.
// d->optarg holds the word; optind already stands behind it.
static int w_option(getopt_ctx *d, int argc, char **argv, const char *optstring,
                    const option *longopts, int *longind, int long_only, int print_errors) {
    d->nextchar = nullptr;
    if (!longopts) return 'W';
    char *word = d->optarg;
    char *nameend = word;
    while (*nameend && *nameend != '=') nameend++;
    int ind = 0;
    bool ambig = false;
    const option *pfound =
        find_long(longopts, word, (size_t)(nameend - word), long_only, &ind, &ambig);

    if (ambig) {
        // The word itself is named (optind already points past it).
        if (print_errors)
            fprintf(stderr, "%s: option `-W %s' is ambiguous\n", prog_name(argv), word);
        d->optarg = nullptr;
        return '?';
    }
    if (!pfound) return 'W';  // left to the application, optarg = the word
    if (*nameend) {
        if (!pfound->has_arg) {
            if (print_errors)
                fprintf(stderr,
                        "\t\t\t\t\t\t\t\t\t\t\t  %s: option `-W %s' doesn't allow an argument\n",
                        prog_name(argv), pfound->name);
            d->optarg = nullptr;
            return '?';
        }
        d->optarg = nameend + 1;
    } else if (pfound->has_arg == 1) {
        if (d->optind < argc) {
            d->optarg = argv[d->optind++];
        } else {
            if (print_errors)
                fprintf(stderr, "%s: option `%s' requires an argument\n", prog_name(argv),
                        argv[d->optind - 1]);
            d->optarg = nullptr;
            return optstring[0] == ':' ? ':' : '?';
        }
    } else {
        d->optarg = nullptr;  // the word was the option's name, not its argument
    }
    if (longind) *longind = ind;
    if (pfound->flag) {
        *pfound->flag = pfound->val;
        return 0;
    }
    return pfound->val;
}

static int getopt_internal(getopt_ctx *d, int argc, char **argv, const char *optstring,
                           const option *longopts, int *longind, int long_only) {
    if (!d || !argv || !optstring || argc < 1) return -1;
    d->optarg = nullptr;
    if (d->optind == 0 || !d->initialized) {
        if (d->optind == 0) d->optind = 1;
        initialize(d, optstring);
    }
    // The ordering prefix is no option letter, on every call.
    if (optstring[0] == '-' || optstring[0] == '+') optstring++;
    int print_errors = d->opterr && optstring[0] != ':';

    if (!d->nextchar || !*d->nextchar) {
        // Advance to the next element. Keep the span sane if the caller moved optind back.
        if (d->last_nonopt > d->optind) d->last_nonopt = d->optind;
        if (d->first_nonopt > d->optind) d->first_nonopt = d->optind;

        if (d->ordering == GETOPT_PERMUTE) {
            if (d->first_nonopt != d->last_nonopt && d->last_nonopt != d->optind)
                exchange(d, argv);
            else if (d->last_nonopt != d->optind)
                d->first_nonopt = d->optind;
            while (d->optind < argc && is_nonoption(argv[d->optind])) d->optind++;
            d->last_nonopt = d->optind;
        }

        // "--" ends the options: it moves with them, everything behind it is a non-option.
        if (d->optind < argc && argv[d->optind] && strcmp(argv[d->optind], "--") == 0) {
            d->optind++;
            if (d->first_nonopt != d->last_nonopt && d->last_nonopt != d->optind)
                exchange(d, argv);
            else if (d->first_nonopt == d->last_nonopt)
                d->first_nonopt = d->optind;
            d->last_nonopt = argc;
            d->optind = argc;
        }

        if (d->optind >= argc) {
            // Point at the non-options that were skipped and moved behind the options.
            if (d->first_nonopt != d->last_nonopt) d->optind = d->first_nonopt;
            return -1;
        }

        if (is_nonoption(argv[d->optind])) {
            if (d->ordering == GETOPT_REQUIRE_ORDER) return -1;
            d->optarg = argv[d->optind++];
            return 1;
        }

        char *elem = argv[d->optind];
        if (longopts) {
            if (elem[1] == '-') {
                d->nextchar = elem + 2;
                return long_option(d, argc, argv, optstring, longopts, longind, long_only,
                                   print_errors);
            }
            // In long-only mode "-f" with f a short option stays the short option;
            // longer words are tried as long options first.
            if (long_only && (elem[2] || !strchr(optstring, elem[1]))) {
                d->nextchar = elem + 1;
                int code = long_option(d, argc, argv, optstring, longopts, longind, long_only,
                                       print_errors);
                if (code != -1) return code;
            }
        }
        d->nextchar = elem + 1;
    }

    // The next short option of the current group.
    char c = *d->nextchar++;
    const char *temp = strchr(optstring, c);
    if (*d->nextchar == 0) d->optind++;  // its last character: the element is done

    if (!temp || c == ':' || c == ';') {
        if (print_errors) {
            if (d->posixly_correct)
                fprintf(stderr, "%s: illegal option -- %c\n", prog_name(argv), c);
            else
                fprintf(stderr, "%s: invalid option -- %c\n", prog_name(argv), c);
        }
        d->optopt = (unsigned char)c;
        return '?';
    }

    if (temp[1] == ':' || (temp[0] == 'W' && temp[1] == ';')) {
        bool optional = temp[1] == ':' && temp[2] == ':';
        if (*d->nextchar) {
            d->optarg = d->nextchar;  // the rest of the element
            d->optind++;
        } else if (optional) {
            d->optarg = nullptr;
        } else if (d->optind >= argc) {
            if (print_errors)
                fprintf(stderr, "%s: option requires an argument -- %c\n", prog_name(argv), c);
            d->optopt = (unsigned char)c;
            d->nextchar = nullptr;
            return optstring[0] == ':' ? ':' : '?';
        } else {
            d->optarg = argv[d->optind++];
        }
        d->nextchar = nullptr;
        if (temp[1] == ';')
            return w_option(d, argc, argv, optstring, longopts, longind, long_only, print_errors);
    }
    return (unsigned char)c;
}

int getopt_r(getopt_ctx *ctx, int argc, char **argv, const char *optstring) {
    return getopt_internal(ctx, argc, argv, optstring, nullptr, nullptr, 0);
}

int getopt_long_r(getopt_ctx *ctx, int argc, char **argv, const char *optstring,
                  const struct option *longopts, int *longind) {
    return getopt_internal(ctx, argc, argv, optstring, longopts, longind, 0);
}

int getopt_long_only_r(getopt_ctx *ctx, int argc, char **argv, const char *optstring,
                       const struct option *longopts, int *longind) {
    return getopt_internal(ctx, argc, argv, optstring, longopts, longind, 1);
}
