// The dump-format engine: format parsing, block reading with skip and length, the
// printing of each block through every format, and repeated-block folding.
#include "applets/applib/ap_dump.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "applets/applib/ap_misc.h"
#include "applets/applib/ap_textio.h"
#include "applets/applib/ap_xfuncs.h"
#include "applets/applib/applib.h"
#include "libpal/vfile/qvfile.h"

// Compiles format strings into lists of units and printing pieces, then reads the input in
// fixed-size blocks and runs each printed block through every format. The order of calls is
// ap_dump_init, ap_dump_add for each format, then ap_dump_dump, which fixes the block size before
// it reads. The dumper carries the state between the steps: the remaining skip and length, the
// running address, the current and previous block, and the folding mode. Standard input is
// switched to binary meanwhile, and a die hook restores it if the program ends early.
enum pr_kind {
    PR_ADDRESS, PR_TEXT, PR_ESCCHAR, PR_CHAR, PR_DBL, PR_INT, PR_PRINTABLE, PR_STRING, PR_NAMED, PR_UINT,
};

// A printing piece: one conversion and the literal text after it (or text only).
struct ap_dump_pr {
    ap_dump_pr *next;
    pr_kind kind;
    // Input bytes this piece consumes; 0 for text and addresses, which print without moving
    // through the block.
    int bcnt;
    int end_address;  // "_A"
    char *fmt;        // printf format: the text before the conversion and the conversion
    int width;        // field width of the character kinds
    // The plain forms, printed without printf: text, then a number or a text
    // right-aligned in width (zero-padded numbers with zero_pad).
    int fast;         // 0 printf; 'o', 'x', 'X', 'u', 'd' a number; 's' a text
    int zero_pad;
    size_t pre_len;   // the text before the conversion, at the start of fmt
};

// One unit of a format, a quoted text with optional counts: 8/2 "%04x " is repeated 8 times over 2
// bytes each, 16 bytes in all.
struct ap_dump_fu {
    ap_dump_fu *next;
    int reps;
    int bcnt;       // 0: the sum of the conversions' sizes
    // Set when the format states the repeat count; dump_setup stretches only a unit without one.
    int reps_given;
    char *text;     // decoded text
    ap_dump_pr *prs;
};

struct ap_dump_fs {
    ap_dump_fs *next;
    ap_dump_fu *fus;
    int bcnt;  // bytes of one line of this format
};

ap_dumper *ap_dump_init(void) {
    ap_dumper *d = (ap_dumper *)xzalloc(sizeof *d);
    // A negative length means no limit.
    d->length = -1;
    // Folding modes: 0 prints every block, 2 means no block has been printed yet, 3 that the last
    // one was printed, and 1 that the "*" for the current run is already out.
    d->dup_mode = 2;
    // Written in place of the first conversion that finds no data left, so a short last line still
    // ends with a newline.
    d->eofstring = "\n";
    return d;
}

/* ---- parsing ---- */

[[noreturn]] static void bad_format(const char *fmt) { ap_error_msg_and_die("bad format {%s}", fmt); }

// Links a zeroed piece at the end of the list and moves the caller's tail to its next field, so
// pieces keep the order of the text.
static ap_dump_pr *new_pr(ap_dump_fu *fu, ap_dump_pr ***tail) {
    ap_dump_pr *pr = (ap_dump_pr *)xzalloc(sizeof *pr);
    **tail = pr;
    *tail = &pr->next;
    (void)fu;
    return pr;
}

// Splits a unit's text into pieces, one conversion each.
static void parse_unit(ap_dump_fu *fu) {
    ap_dump_pr **tail = &fu->prs;
    const char *p = fu->text;
    int nconv = 0, sum = 0;
    for (;;) {
        // A piece is the literal text before a conversion and the conversion itself,
        // so that text belonging to data that never comes is not printed either.
        const char *pre = p;
        const char *pct = strchr(p, '%');
        if (!pct) {
            // Text after the last conversion becomes a piece of its own that consumes no bytes.
            if (*p) {
                ap_dump_pr *pr = new_pr(fu, &tail);
                pr->kind = PR_TEXT;
                pr->fmt = xstrdup(p);
            }
            break;
        }
        size_t pre_len = (size_t)(pct - pre);
        p = pct;
        const char *conv_start = p;
        p++;
        char spec[64];
        size_t sl = 0;
        spec[sl++] = '%';
        int width = 0, prec = -1;
        while (*p && strchr("#-+ 0123456789", *p)) {
            // Copying stops at 40 characters, which leaves room in spec for the precision, the
            // "ll" and the conversion letter added later.
            if (sl < 40) spec[sl++] = *p;
            if (isdigit((unsigned char)*p)) width = width * 10 + (*p - '0');
            if (*p == '0' && width == 0) width = 0;
            p++;
        }
        if (*p == '.') {
            prec = 0;
            if (sl < 40) spec[sl++] = '.';
            p++;
            while (isdigit((unsigned char)*p)) {
                if (sl < 40) spec[sl++] = *p;
                prec = prec * 10 + (*p - '0');
                p++;
            }
        }
        // The width counts only its digits after the flags.
        {
            width = 0;
            const char *w = conv_start + 1;
            while (*w && strchr("#-+ 0", *w)) w++;
            while (isdigit((unsigned char)*w)) width = width * 10 + (*w++ - '0');
        }
        // The 'l' is not copied to spec. It only selects the default size of 8 bytes, because
        // integers are passed to printf as long long whatever their size in the input.
        int is_long = 0;
        if (*p == 'l') {
            is_long = 1;
            p++;
            if (*p == 'l') p++;
        }
        ap_dump_pr *pr = new_pr(fu, &tail);
        pr->width = width;
        char conv = *p;
        int size = 0;
        const char *rest;
        if (conv == '_' && p[1]) {
            char c2 = p[1];
            rest = p + 2;
            if (c2 == 'a' || c2 == 'A') {
                // An address needs its radix as a third letter: "%08_ax" becomes "%08llx". Its
                // size stays 0, so it uses up no input.
                char r = p[2];
                if (r != 'd' && r != 'o' && r != 'x') ap_error_msg_and_die("bad conversion character %%%s", p);
                pr->kind = PR_ADDRESS;
                pr->end_address = c2 == 'A';
                spec[sl++] = 'l';
                spec[sl++] = 'l';
                spec[sl++] = r;
                rest = p + 3;
            } else if (c2 == 'c') {
                pr->kind = PR_ESCCHAR;
                size = 1;
                // A string conversion, because one byte may print as several characters, such as
                // "\n" or "200".
                spec[sl++] = 's';
            } else if (c2 == 'p') {
                pr->kind = PR_PRINTABLE;
                size = 1;
                spec[sl++] = 'c';
            } else if (c2 == 'u') {
                pr->kind = PR_NAMED;
                size = 1;
                spec[sl++] = 's';
            } else {
                ap_error_msg_and_die("bad conversion character %%%s", p);
            }
        } else {
            rest = p + 1;
            int ubc = fu->bcnt;
            switch (conv) {
            case 'd':
            case 'i':
            case 'o':
            case 'u':
            case 'x':
            case 'X':
                pr->kind = (conv == 'd' || conv == 'i') ? PR_INT : PR_UINT;
                // The unit's byte count wins over the length modifier: /2 "%x" reads 2 bytes, a
                // bare "%lx" 8 and a bare "%x" 4. Only the sizes that get_u and get_s can load
                // pass the check below.
                size = ubc ? ubc : is_long ? 8 : 4;
                if (size != 1 && size != 2 && size != 4 && size != 8)
                    ap_error_msg_and_die("bad byte count for conversion character %s", p);
                spec[sl++] = 'l';
                spec[sl++] = 'l';
                spec[sl++] = conv;
                break;
            case 'c':
                pr->kind = PR_CHAR;
                size = 1;
                if (ubc && ubc != 1) ap_error_msg_and_die("bad byte count for conversion character %s", p);
                spec[sl++] = 'c';
                break;
            case 'e':
            case 'E':
            case 'f':
            case 'g':
            case 'G':
                pr->kind = PR_DBL;
                // A count of 4 selects a float, 8 or no count a double.
                size = ubc ? ubc : 8;
                if (size != 4 && size != 8) ap_error_msg_and_die("bad byte count for conversion character %s", p);
                spec[sl++] = conv;
                break;
            case 's':
                pr->kind = PR_STRING;
                // Input bytes carry no terminator, so the size must come from the byte count or
                // the precision.
                size = ubc ? ubc : prec;
                if (size <= 0) ap_error_msg_and_die("%s needs precision or byte count", "%s");
                // Without a precision printf would read on until a zero byte; /16 "%s" becomes
                // "%.16s".
                if (prec < 0) {
                    sl += (size_t)snprintf(spec + sl, sizeof spec - sl, ".%d", size);
                }
                spec[sl++] = 's';
                break;
            default:
                ap_error_msg_and_die("bad conversion character %%%s", p);
            }
        }
        spec[sl] = '\0';
        pr->bcnt = size;
        sum += size;
        // Addresses consume nothing and are not counted, so they may share a unit with one sized
        // conversion and still have a byte count.
        if (size) nconv++;
        // Only blanks or a zero flag, a width and no precision: the plain form.
        {
            const char *q = conv_start + 1;
            int zero = 0, plain = 1;
            // Of the flags, only '0' keeps the piece plain; '#', '-', '+' and a space leave it to
            // printf.
            while (*q && strchr("#-+ 0", *q)) {
                if (*q == '0') zero = 1;
                else plain = 0;
                q++;
            }
            while (isdigit((unsigned char)*q)) q++;
            if (*q == 'l') q++;
            if (*q == 'l') q++;
            if (plain && prec < 0 && width < 64) {
                pr->pre_len = pre_len;
                pr->zero_pad = zero;
                if ((pr->kind == PR_UINT && strchr("ouxX", *q)) || (pr->kind == PR_INT && (*q == 'd' || *q == 'i')))
                    pr->fast = *q == 'i' ? 'd' : *q;
                else if ((pr->kind == PR_ESCCHAR || pr->kind == PR_NAMED) && !zero)
                    pr->fast = 's';
            }
        }
        char *f = (char *)xmalloc(pre_len + sl + 1);
        // The text before the conversion goes into the same printf string. It holds no '%', since
        // the search stopped at the first one: two blanks and "%02x" give "  %02llx".
        memcpy(f, pre, pre_len);
        memcpy(f + pre_len, spec, sl);
        f[pre_len + sl] = '\0';
        pr->fmt = f;
        p = rest;
    }
    // One byte count cannot be divided among several conversions that consume data.
    if (fu->bcnt && nconv > 1) ap_simple_error_msg_and_die("byte count with multiple conversion characters");
    // Without a count the unit covers what its pieces consume: "%x %c" gives 4 + 1 = 5 bytes.
    if (!fu->bcnt) fu->bcnt = sum;
}

// Parses units of the form [repeats][/bytes]"text" and ends the program on anything else. Formats
// are appended, so they print in the order they were added.
void ap_dump_add(ap_dumper *d, const char *fmt) {
    ap_dump_fs *fs = (ap_dump_fs *)xzalloc(sizeof *fs);
    ap_dump_fs **ft = &d->formats;
    while (*ft) ft = &(*ft)->next;
    *ft = fs;
    ap_dump_fu **tail = &fs->fus;
    const char *p = fmt;
    for (;;) {
        while (isspace((unsigned char)*p)) p++;
        if (!*p) break;
        ap_dump_fu *fu = (ap_dump_fu *)xzalloc(sizeof *fu);
        *tail = fu;
        tail = &fu->next;
        fu->reps = 1;
        if (isdigit((unsigned char)*p)) {
            // The default of 1 is cleared first, or it would become a leading digit of the count.
            fu->reps = 0;
            while (isdigit((unsigned char)*p)) fu->reps = fu->reps * 10 + (*p++ - '0');
            fu->reps_given = 1;
            while (isspace((unsigned char)*p)) p++;
        }
        if (*p == '/') {
            p++;
            while (isspace((unsigned char)*p)) p++;
            if (!isdigit((unsigned char)*p)) bad_format(fmt);
            while (isdigit((unsigned char)*p)) fu->bcnt = fu->bcnt * 10 + (*p++ - '0');
            while (isspace((unsigned char)*p)) p++;
        }
        if (*p != '"') bad_format(fmt);
        const char *q = strchr(p + 1, '"');
        if (!q) bad_format(fmt);
        char *raw = xstrndup(p + 1, (size_t)(q - p - 1));
        // The size relies on decoded escapes not being longer than their source text.
        fu->text = (char *)xmalloc(strlen(raw) + 1);
        strcpy_and_process_escape_sequences(fu->text, raw);
        ap_free(raw);
        p = q + 1;
        parse_unit(fu);
        for (ap_dump_pr *pr = fu->prs; pr; pr = pr->next)
            if (pr->end_address) d->endfu = fu;
    }
}

// Block size and the filling of the last unit of each format.
static void dump_setup(ap_dumper *d) {
    // The block is as long as the longest line among the formats. The end-address unit is left out
    // here and below because it prints once, after all the data.
    int bs = 0;
    for (ap_dump_fs *fs = d->formats; fs; fs = fs->next) {
        int sum = 0;
        for (ap_dump_fu *fu = fs->fus; fu; fu = fu->next)
            if (fu != d->endfu) sum += fu->reps * fu->bcnt;
        fs->bcnt = sum;
        if (sum > bs) bs = sum;
    }
    // A second pass is needed because the final block size is known only after every format has
    // been summed.
    for (ap_dump_fs *fs = d->formats; fs; fs = fs->next) {
        ap_dump_fu *last = nullptr;
        for (ap_dump_fu *fu = fs->fus; fu; fu = fu->next)
            if (fu != d->endfu) last = fu;
        // The test of bcnt also keeps the division below from dividing by zero.
        if (last && !last->reps_given && last->bcnt && fs->bcnt < bs) {
            // With a block of 16 bytes, a lone /1 "%02x " sums to 1 and gains 15 repeats, so its
            // line covers all 16.
            last->reps += (bs - fs->bcnt) / last->bcnt;
            fs->bcnt = bs;
        }
    }
    d->blocksize = bs;
}

/* ---- reading ---- */

static void restore_stdin(ap_dumper *d) {
    // Bit 2 says that a state was saved and bit 1 holds the old binary flag. Clearing both makes a
    // second call do nothing.
    if (d->stdin_bin_saved & 2) {
        qv_stdin->flags = (qv_stdin->flags & ~QVF_BIN) | ((d->stdin_bin_saved & 1) ? QVF_BIN : 0);
        d->stdin_bin_saved = 0;
    }
}

// The die hook takes no argument, so the running dumper is kept here for it. This allows one
// active dump at a time.
static ap_dumper *g_dump_active;
static void dump_die_hook(void) {
    if (g_dump_active) restore_stdin(g_dump_active);
    g_dump_active = nullptr;
}

// The null left in d->in tells get_block to open the next input.
static void close_input(ap_dumper *d) {
    qvfile_stream *f = (qvfile_stream *)d->in;
    ap_close_stream(f);
    d->in = nullptr;
}

// Opens the next input and consumes the skip; 0 when the inputs are exhausted.
static int next_input(ap_dumper *d) {
    // Repeats until an input has data left to offer: files that fail to open, and inputs used up
    // by the skip, are passed over.
    for (;;) {
        const char *name;
        if (!d->argv) {
            if (d->reading) return 0;  // standard input was the one input
            name = "-";
        } else {
            if (!*d->argv) return 0;
            name = *d->argv++;
        }
        d->reading = 1;
        qvfile_stream *f;
        if (strcmp(name, "-") == 0) {
            // Bytes as they are: CR is data here.
            if (!(d->stdin_bin_saved & 2)) d->stdin_bin_saved = 2 | ((qv_stdin->flags & QVF_BIN) ? 1 : 0);
            qv_stdin->flags |= QVF_BIN;
            f = qv_stdin;
        } else {
            f = qvfopen(name, "rb");
            if (!f) {
                ap_simple_perror_msg(name);
                // The failure shows in the final exit status, while the dump goes on with the next
                // file.
                d->exitval = 1;
                continue;
            }
            ap_track_stream(f);
        }
        d->in = f;
        // The skip runs across inputs. With a skip of 100 and files of 60 and 200 bytes, the first
        // is passed over whole, the second starts at offset 40, and the address stands at 100.
        if (d->skip > 0) {
            struct stat st;
            int fd = qvfileno(f);
            // Standard input is excluded here and from the seek below, because it may already
            // stand past its start, where the file size and an absolute offset would mislead.
            if (f != qv_stdin && fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= d->skip) {
                // Passed over whole.
                d->address += (uint64_t)st.st_size;
                d->skip -= st.st_size;
                close_input(d);
                continue;
            }
            if (f != qv_stdin && qvfseek(f, d->skip, SEEK_SET) == 0) {
                d->address += (uint64_t)d->skip;
                d->skip = 0;
            } else {
                // A stream that cannot seek is read over.
                char buf[4096];
                while (d->skip > 0) {
                    int64_t want = d->skip < (int64_t)sizeof buf ? d->skip : (int64_t)sizeof buf;
                    int64_t n = qvfread(buf, 1, (uint64_t)want, f);
                    if (n <= 0) break;
                    d->skip -= n;
                    d->address += (uint64_t)n;
                }
                // An error while skipping is fatal, since the address of the following data could
                // not be known.
                if (qvferror(f)) ap_perror_msg_and_die("%s", name);
                // The input ended before the skip was used up; the rest is taken from the next
                // one.
                if (d->skip > 0) {
                    close_input(d);
                    continue;
                }
            }
        }
        return 1;
    }
}

// Fills the current block; the byte count read (0 when the inputs are done).
static int get_block(ap_dumper *d) {
    // A block may span several inputs, so it comes back short only when the inputs or the length
    // limit are exhausted.
    int have = 0;
    while (have < d->blocksize && !d->done) {
        int want = d->blocksize - have;
        if (d->length >= 0 && d->length < want) want = (int)d->length;
        // The length is tested first, so no further input is opened once the limit is reached.
        if (want == 0 || (!d->in && !next_input(d))) {
            d->done = 1;
            break;
        }
        qvfile_stream *f = (qvfile_stream *)d->in;
        int64_t n = qvfread(d->curp + have, 1, (uint64_t)want, f);
        if (n > 0) {
            have += (int)n;
            if (d->length >= 0) d->length -= n;
        }
        // A short read means the end of this input or an error. The bytes already read stay in the
        // block, and the next turn of the loop continues with another input.
        if (n < want) {
            if (qvferror(f)) {
                ap_simple_perror_msg("read error");
                d->exitval = 1;
            }
            close_input(d);
        }
    }
    return have;
}

/* ---- printing ---- */

static const char k_names[][4] = {"nul", "soh", "stx", "etx", "eot", "enq", "ack", "bel", "bs",  "ht",  "lf",
                                  "vt",  "ff",  "cr",  "so",  "si",  "dle", "dc1", "dc2", "dc3", "dc4", "nak",
                                  "syn", "etb", "can", "em",  "sub", "esc", "fs",  "gs",  "rs",  "us"};

static void out_fmt(ap_obuf *o, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void out_fmt(ap_obuf *o, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have had; longer output is cut to the 511
    // bytes that are in buf.
    if ((size_t)n >= sizeof buf) n = (int)sizeof buf - 1;
    ap_obuf_write(o, buf, (size_t)n);
}

// Loads n bytes in the host's byte order: bytes 01 02 give 0x0201 on a little-endian machine. The
// memcpy is needed because a piece can start at an unaligned position.
static uint64_t get_u(const unsigned char *p, int n) {
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    switch (n) {
    case 1: memcpy(&u8, p, 1); return u8;
    case 2: memcpy(&u16, p, 2); return u16;
    case 4: memcpy(&u32, p, 4); return u32;
    default: memcpy(&u64, p, 8); return u64;
    }
}

// The cast to the narrow signed type extends the sign: the single byte 0xff becomes -1.
static int64_t get_s(const unsigned char *p, int n) {
    uint64_t v = get_u(p, n);
    switch (n) {
    case 1: return (int8_t)v;
    case 2: return (int16_t)v;
    case 4: return (int32_t)v;
    default: return (int64_t)v;
    }
}

// pre text, then text right-aligned in width with pad bytes.
static void out_aligned(ap_obuf *o, const ap_dump_pr *pr, const char *text, size_t n, char pad) {
    if (pr->pre_len) ap_obuf_write(o, pr->fmt, pr->pre_len);
    // A text longer than the width gets no padding and is printed whole, as printf does.
    for (size_t i = n; i < (size_t)pr->width; i++) ap_obuf_putc(o, pad);
    ap_obuf_write(o, text, n);
}

static void out_number(ap_obuf *o, const ap_dump_pr *pr, uint64_t v, int negative) {
    static const char lower[] = "0123456789abcdef", upper[] = "0123456789ABCDEF";
    // Ample for 64 bits: the longest form is 22 octal digits.
    char buf[72];
    char *e = buf + sizeof buf, *p = e;
    unsigned base = pr->fast == 'o' ? 8 : pr->fast == 'x' || pr->fast == 'X' ? 16 : 10;
    const char *digits = pr->fast == 'X' ? upper : lower;
    // Digits are produced from the lowest up, so they are stored backwards from the end. The loop
    // runs at least once, so zero prints as "0".
    do {
        *--p = digits[v % base];
        v /= base;
    } while (v);
    if (negative && !pr->zero_pad) *--p = '-';
    if (negative && pr->zero_pad) {
        // The sign goes before the zeros.
        if (pr->pre_len) ap_obuf_write(o, pr->fmt, pr->pre_len);
        ap_obuf_putc(o, '-');
        // The added 1 counts the sign: -42 in a width of 6 gets three zeros and prints as
        // "-00042".
        for (size_t i = (size_t)(e - p) + 1; i < (size_t)pr->width; i++) ap_obuf_putc(o, '0');
        ap_obuf_write(o, p, (size_t)(e - p));
        return;
    }
    out_aligned(o, pr, p, (size_t)(e - p), pr->zero_pad ? '0' : ' ');
}

static void print_piece(ap_obuf *o, const ap_dump_pr *pr, const unsigned char *bp, uint64_t addr) {
    if (pr->fast && pr->fast != 's') {
        if (pr->kind == PR_INT) {
            int64_t v = get_s(bp, pr->bcnt);
            // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose
            // magnitude does not fit in int64_t.
            out_number(o, pr, v < 0 ? (uint64_t)0 - (uint64_t)v : (uint64_t)v, v < 0);
        } else {
            out_number(o, pr, get_u(bp, pr->bcnt), 0);
        }
        return;
    }
    switch (pr->kind) {
    case PR_ADDRESS: out_fmt(o, pr->fmt, (unsigned long long)addr); break;
    case PR_TEXT: ap_obuf_write(o, pr->fmt, strlen(pr->fmt)); break;
    case PR_CHAR: out_fmt(o, pr->fmt, *bp); break;
    case PR_PRINTABLE: out_fmt(o, pr->fmt, isprint(*bp) ? *bp : '.'); break;
    case PR_INT: out_fmt(o, pr->fmt, (long long)get_s(bp, pr->bcnt)); break;
    case PR_UINT: out_fmt(o, pr->fmt, (unsigned long long)get_u(bp, pr->bcnt)); break;
    case PR_DBL:
        if (pr->bcnt == 4) {
            float f;
            memcpy(&f, bp, 4);
            out_fmt(o, pr->fmt, (double)f);
        } else {
            double v;
            memcpy(&v, bp, 8);
            out_fmt(o, pr->fmt, v);
        }
        break;
    case PR_STRING: out_fmt(o, pr->fmt, (const char *)bp); break;
    case PR_ESCCHAR: {
        static const char esc_from[] = "\0\a\b\f\n\r\t\v";
        static const char esc_to[] = "0abfnrtv";
        char text[8];
        // memchr with a length is used because the table itself begins with a zero byte; the 1
        // taken off leaves out the literal's own terminator. The tables run in parallel: a newline
        // is found at index 4, where esc_to has 'n'.
        const char *hit = (const char *)memchr(esc_from, *bp, sizeof esc_from - 1);
        if (hit) {
            text[0] = '\\';
            text[1] = esc_to[hit - esc_from];
            text[2] = '\0';
        } else if (isprint(*bp)) {
            text[0] = (char)*bp;
            text[1] = '\0';
        } else {
            // Three octal digits hold every byte value: 0x80 prints as "200".
            snprintf(text, sizeof text, "%03o", *bp);
        }
        if (pr->fast) out_aligned(o, pr, text, strlen(text), ' ');
        else out_fmt(o, pr->fmt, text);
        break;
    }
    case PR_NAMED: {
        char text[8];
        const char *t = text;
        if (*bp < 32) {
            t = k_names[*bp];
        } else if (*bp == 127) {
            t = "del";
        } else if (*bp > 126) {
            // Bytes above 127 have no name and print in hex, such as "e9".
            snprintf(text, sizeof text, "%x", *bp);
        } else {
            text[0] = (char)*bp;
            text[1] = '\0';
        }
        if (pr->fast) out_aligned(o, pr, t, strlen(t), ' ');
        else out_fmt(o, pr->fmt, t);
        break;
    }
    }
}

// One block through every format; len is the data in it (the rest is zero).
static void display_block(ap_dumper *d, ap_obuf *o, int len) {
    for (ap_dump_fs *fs = d->formats; fs; fs = fs->next) {
        // Each format starts again at the beginning of the block and at the block's address.
        const unsigned char *bp = d->curp;
        uint64_t addr = d->address;
        int ended = 0;
        for (ap_dump_fu *fu = fs->fus; fu && !ended; fu = fu->next) {
            if (fu == d->endfu) continue;
            for (int r = 0; r < fu->reps && !ended; r++) {
                for (ap_dump_pr *pr = fu->prs; pr; pr = pr->next) {
                    // Only pieces that consume bytes can run out. With 10 bytes of data and
                    // sixteen one-byte conversions, ten print and the eleventh writes eofstring
                    // and ends this format. A value that begins inside the data but reaches past
                    // it is printed with the zero filling.
                    if (pr->bcnt && bp - d->curp >= len) {
                        ap_obuf_write(o, d->eofstring, strlen(d->eofstring));
                        ended = 1;
                        break;
                    }
                    print_piece(o, pr, bp, addr);
                    bp += pr->bcnt;
                    addr += (uint64_t)pr->bcnt;
                }
            }
        }
    }
}

int ap_dump_dump(ap_dumper *d, char **argv) {
    // To be run once per dumper, as it raises repeat counts in the parsed formats.
    dump_setup(d);
    d->argv = argv && *argv ? argv : nullptr;
    // Formats that consume no data, or no formats at all, still need a positive block size for the
    // reading loop to advance.
    if (d->blocksize <= 0) d->blocksize = 16;
    d->curp = (unsigned char *)xzalloc((size_t)d->blocksize);
    d->savp = (unsigned char *)xzalloc((size_t)d->blocksize);
    // Set before the first read, so that a fatal error during the dump can restore standard input.
    g_dump_active = d;
    ap_die_hook = dump_die_hook;
    ap_obuf o;
    ap_obuf_init(&o, qv_stdout, nullptr);
    int any = 0;
    for (;;) {
        // Clears what an earlier block left in this buffer, so the tail of a short block is zero.
        memset(d->curp, 0, (size_t)d->blocksize);
        int n = get_block(d);
        if (n == 0) break;
        any = 1;
        // Only full blocks are folded. Mode 2 exempts the first one: savp starts zeroed, so a
        // leading block of zeros would otherwise pass for a repeat.
        if (d->dup_mode != 0 && d->dup_mode != 2 && n == d->blocksize &&
            memcmp(d->curp, d->savp, (size_t)d->blocksize) == 0) {
            // The first repeat prints the "*"; later ones in the same run print nothing. A
            // differing block sets mode 3 again, so the next run gets its own mark.
            if (d->dup_mode != 1) {
                ap_obuf_write(&o, "*\n", 2);
                d->dup_mode = 1;
            }
        } else {
            display_block(d, &o, n);
            if (d->dup_mode != 0) d->dup_mode = 3;
        }
        d->address += (uint64_t)n;
        // Swapping the buffers makes this block the one to compare with next, without copying it.
        unsigned char *t = d->curp;
        d->curp = d->savp;
        d->savp = t;
        if (n < d->blocksize) break;
    }
    // The end address, once some data was read or skipped.
    if (d->endfu && (any || d->address > 0)) {
        // By now the address has passed all the data, so it is the offset just after the last
        // byte: a skip of 16 and 10 bytes read give 26.
        for (ap_dump_pr *pr = d->endfu->prs; pr; pr = pr->next) {
            if (pr->kind == PR_ADDRESS)
                out_fmt(&o, pr->fmt, (unsigned long long)d->address);
            else if (pr->kind == PR_TEXT)
                ap_obuf_write(&o, pr->fmt, strlen(pr->fmt));
        }
    }
    ap_obuf_free(&o);
    close_input(d);
    restore_stdin(d);
    // The globals are cleared so that a later fatal error does not reach back into this finished
    // dump.
    g_dump_active = nullptr;
    ap_die_hook = nullptr;
    return d->exitval;
}
