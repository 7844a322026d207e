// od: dumps files in octal, decimal, hexadecimal, floating-point or character form
// through the dump-format engine.
#include "applets/coreutils/coreutils.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "applets/applib/ap_dump.h"
#include "applets/applib/libap.h"

static const char od_letters[] = "aBbcDdeFfHhIiLlOoXxs";

// The format of each option letter, as the engine's grammar wants it.
static const char *const od_formats[] = {
    "16/1 \" %3_u\" \"\\n\"",         // a
    "8/2 \" %06o\" \"\\n\"",          // B
    "16/1 \" %03o\" \"\\n\"",         // b
    "16/1 \" %3_c\" \"\\n\"",         // c
    "4/4 \" %10u\" \"\\n\"",          // D
    "8/2 \" %5u\" \"\\n\"",           // d
    "2/8 \" %24.14e\" \"\\n\"",       // e
    "2/8 \" %24.14e\" \"\\n\"",       // F
    "4/4 \" %15.7e\" \"\\n\"",        // f
    "4/4 \" %08x\" \"\\n\"",          // H
    "8/2 \" %04x\" \"\\n\"",          // h
    "2/8 \" %20lld\" \"\\n\"",        // I
    "4/4 \" %11d\" \"\\n\"",          // i
    "2/8 \" %20lld\" \"\\n\"",        // L
    "2/8 \" %20lld\" \"\\n\"",        // l
    "4/4 \" %011o\" \"\\n\"",         // O
    "8/2 \" %06o\" \"\\n\"",          // o
    "4/4 \" %08x\" \"\\n\"",          // X
    "8/2 \" %04x\" \"\\n\"",          // x
    "8/2 \" %6d\" \"\\n\"",           // s
};

// The traditional offset operand: 1 and *off when text is one, else 0. *radix gets
// 'x' for a hexadecimal offset, 'd' for a decimal one, 'o' otherwise.
static int parse_offset(const char *text, long long *off, char *radix) {
    const char *p = text;
    if (*p == '+') p++;
    int base = 8;
    *radix = 'o';
    if ((p[0] == '0' && p[1] == 'x') || p[0] == 'x') {
        p += p[0] == 'x' ? 1 : 2;
        if (!isxdigit((unsigned char)*p)) return 0;
        base = 16;
        *radix = 'x';
    } else if (!isdigit((unsigned char)*p)) {
        return 0;
    }
    char *end;
    unsigned long long v = strtoull(p, &end, base);
    if (base == 8) {
        // Digits followed by "." are decimal.
        const char *q = p;
        while (isdigit((unsigned char)*q)) q++;
        if (*q == '.') {
            v = strtoull(p, nullptr, 10);
            end = (char *)q + 1;
            *radix = 'd';
        }
    }
    if (*end == 'B') {
        v *= 1024;
        end++;
    } else if (*end == 'b') {
        v *= 512;
        end++;
    }
    if (*end) return 0;
    *off = (long long)v;
    return 1;
}

int od_main(int argc, char **argv) {
    (void)argc;
    // The letters in the order given: each adds its format.
    char order[64];
    int norder = 0;
    int verbose = 0;
    getopt_ctx_init(&ap_optctx);
    ap_optctx.optind = 0;
    int c;
    int nargs = (int)string_array_len(argv);
    while ((c = getopt_r(&ap_optctx, nargs, argv, "aBbcDdeFfHhIiLlOoXxsv")) != -1) {
        if (c == 'v') {
            verbose = 1;
            continue;
        }
        if (c == '?' || c == ':' || !strchr(od_letters, c)) ap_show_usage();
        if (norder < (int)sizeof order) order[norder++] = (char)c;
    }
    argv += ap_optctx.optind;
    int nops = (int)string_array_len(argv);
    long long offset = 0;
    char radix = 'o';
    if (nops > 0 && (argv[0][0] == '+' || (nops >= 2 && (isdigit((unsigned char)argv[0][0]) ||
                                                         (argv[0][0] == 'x' && isxdigit((unsigned char)argv[0][1])))))) {
        if (parse_offset(argv[0], &offset, &radix))
            argv++;
        else
            radix = 'o';
    }
    ap_dumper *d = ap_dump_init();
    if (verbose) d->dup_mode = 0;
    d->skip = offset;
    char endaddr[32], addr[32];
    snprintf(endaddr, sizeof endaddr, "\"%%07.7_A%c\\n\"", radix);
    snprintf(addr, sizeof addr, "\"%%07.7_a%c\"", radix);
    if (norder == 0) order[norder++] = 'o';
    for (int i = 0; i < norder; i++) {
        if (i == 0) {
            ap_dump_add(d, endaddr);
            ap_dump_add(d, addr);
        } else {
            ap_dump_add(d, "\"       \"");
        }
        ap_dump_add(d, od_formats[strchr(od_letters, order[i]) - od_letters]);
    }
    int status = ap_dump_dump(d, *argv ? argv : nullptr);
    ap_exit(status);
}
