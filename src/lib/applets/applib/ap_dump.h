// The dump-format engine behind od: a small format language (iteration count, byte
// count and a printf-like text per unit) applied to the inputs read as one stream of
// blocks; repeated blocks fold into one "*" line, and the end address comes last.
//
// Format text: units separated by white space, each [ITER]["/"BYTES] "TEXT", where
// TEXT has backslash escapes and "%" conversions: d i o u x X (1, 2, 4 or 8 bytes),
// c, e E f g G (4 or 8 bytes), s (precision or byte count), _a and _A with d, o or x
// (the address; _A once after the data), _c (escaped character), _p (printable or
// "."), _u (character names). Bad formats end the applet with a message.
#pragma once

#include <stdint.h>

struct ap_dump_fu;
struct ap_dump_fs;

struct ap_dumper {
    int64_t skip;         // bytes still to skip
    int64_t length;       // bytes to dump, -1 for all
    int dup_mode;         // 0 show every block; 1 inside an announced run; 2 before the first; 3 printed
    ap_dump_fs *formats;  // the list of formats
    const char *eofstring;  // printed when the data ends inside a format line
    ap_dump_fu *endfu;    // the unit that carries the end address ("_A"), or null
    char **argv;          // files still to read (null: standard input)
    uint64_t address;
    uint64_t eaddress;    // address of the end of the data, once known
    int blocksize;
    unsigned char *curp, *savp;  // current and previous block
    int exitval;
    int reading;          // a file is being read
    int done;             // the inputs are exhausted
    void *in;             // the current input stream
    int stdin_bin_saved;  // standard input's binary flag before the run, plus 2 when changed
};

// A dumper with the length limit -1 and duplicate mode 2 (pool block).
ap_dumper *ap_dump_init(void);
void ap_dump_add(ap_dumper *d, const char *fmt);
// Dumps the files (null or empty: standard input). 1 when a file could not be read,
// else 0. Standard input's text mode is as before the call afterwards.
int ap_dump_dump(ap_dumper *d, char **argv);
