// cut: selected bytes, characters or fields of each line.
#include "applets/coreutils/coreutils.h"

#include <limits.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>

#include "applets/applib/ap_textio.h"
#include "applets/applib/libap.h"
#include "libpal/vfile/qvfile.h"

// Prints selected bytes, fields or whole lines of each input. cut_main puts the options into one
// cut_state, parse_list turns the list into ranges, and each line then goes to cut_bytes,
// cut_fields or cut_regex, or is taken whole when the delimiter is a newline. The selection is
// held twice: merged is a sorted set, while ranges keeps the order and repeats of the list for -D.
// Only cut_bytes and cut_fields look at ranges when printing; the other two modes ask selected,
// which uses merged.
enum { CUT_B = 1, CUT_C = 2, CUT_F = 4, CUT_D = 8, CUT_O = 16, CUT_S = 32, CUT_DD = 64, CUT_FF = 128 };

// A range of positions, 0-based, end exclusive (INT_MAX: to the end of the line).
struct cut_range {
    int start;
    int end;
};

struct cut_state {
    cut_range *ranges;  // as given (sorted unless -D)
    int nranges;
    cut_range *merged;  // sorted, disjoint: the selection as a set
    int nmerged;
    uint32_t opt;
    char delim;
    const char *odelim;
    size_t odelim_len;
    regex_t re;
    ap_obuf out;
};

static int range_cmp(const void *a, const void *b) {
    const cut_range *x = (const cut_range *)a, *y = (const cut_range *)b;
    // Ranges with the same start may land in either order; the merge in parse_list takes the
    // larger end.
    return x->start < y->start ? -1 : x->start > y->start;
}

// Turns 1-based inclusive positions into 0-based ranges with an exclusive end: "3" gives 2 to 3,
// "2-4" gives 1 to 4, "-4" gives 0 to 4 and "5-" gives 4 to INT_MAX. The list text is cut up in
// place by strtok and by the NUL written over the dash.
static void parse_list(cut_state *S, char *list) {
    for (char *item = strtok(list, ","); item; item = strtok(nullptr, ",")) {
        if (!*item) continue;
        int s = 0, e;
        char *dash = strchr(item, '-');
        if (dash) *dash = '\0';
        if (*item) {
            s = xatoi_positive(item);
            // Position 0 is taken as position 1. The decrement also keeps s below INT_MAX, so s +
            // 1 cannot overflow.
            if (s > 0) s--;
        }
        if (!dash) {
            e = s + 1;
        } else if (!dash[1]) {
            e = INT_MAX;
        } else {
            int m = xatoi_positive(dash + 1);
            if (m < s + 1) ap_error_msg_and_die("%d<%d", m, s);
            // No adjustment is needed: the last 1-based position is also the 0-based position just
            // after it.
            e = m;
        }
        S->ranges = xrealloc_vector(S->ranges, 4, S->nranges);
        S->ranges[S->nranges].start = s;
        S->ranges[S->nranges].end = e;
        S->nranges++;
    }
    if (!S->nranges) ap_simple_error_msg_and_die("missing list of positions");
    if (!(S->opt & CUT_DD)) qsort(S->ranges, (size_t)S->nranges, sizeof *S->ranges, range_cmp);
    // The merged set, whatever the order of the list.
    S->merged = (cut_range *)xmemdup(S->ranges, sizeof *S->ranges * (size_t)S->nranges);
    qsort(S->merged, (size_t)S->nranges, sizeof *S->merged, range_cmp);
    int n = 0;
    for (int i = 0; i < S->nranges; i++) {
        // Overlapping and touching ranges join: "1-3,2-5,7" becomes 0 to 5 and 6 to 7. The write
        // index n never passes i, so merging in place loses no unread range.
        if (n && S->merged[i].start <= S->merged[n - 1].end) {
            if (S->merged[i].end > S->merged[n - 1].end) S->merged[n - 1].end = S->merged[i].end;
        } else {
            S->merged[n++] = S->merged[i];
        }
    }
    S->nmerged = n;
}

static int selected(const cut_state *S, int pos) {
    // Relies on the sort: the first range that starts after pos ends the search.
    for (int i = 0; i < S->nmerged && S->merged[i].start <= pos; i++)
        if (pos < S->merged[i].end) return 1;
    return 0;
}

static void cut_bytes(cut_state *S, const char *line, size_t len) {
    const cut_range *r = (S->opt & CUT_DD) ? S->ranges : S->merged;
    int n = (S->opt & CUT_DD) ? S->nranges : S->nmerged;
    for (int i = 0; i < n; i++) {
        if ((size_t)r[i].start >= len) {
            // Sorted ranges after this one start past the end too, but under -D a later one may
            // start earlier in the line.
            if (!(S->opt & CUT_DD)) break;
            continue;
        }
        // Clips open ranges and long ends to the line. For "abcdef", 2-4 writes 3 bytes from
        // offset 1, "bcd".
        size_t e = (size_t)r[i].end < len ? (size_t)r[i].end : len;
        ap_obuf_write(&S->out, line + r[i].start, e - (size_t)r[i].start);
    }
    ap_obuf_putc(&S->out, '\n');
}

// Fields split at the delimiter byte.
static void cut_fields(cut_state *S, const char *line, size_t len) {
    const char *end = line + len;
    const char *first = (const char *)memchr(line, S->delim, len);
    // A line without the delimiter is printed whole whatever the list says, or dropped with its
    // newline under -s.
    if (!first) {
        if (!(S->opt & CUT_S)) {
            ap_obuf_write(&S->out, line, len);
            ap_obuf_putc(&S->out, '\n');
        }
        return;
    }
    int printed = 0;
    if (!(S->opt & CUT_DD)) {
        const cut_range *r = S->merged;
        int ri = 0;
        const char *p = line;
        // p may equal end, which yields the empty last field of a line such as "a:b:". The loop
        // also stops once the ranges are used up.
        for (int field = 0; p <= end && ri < S->nmerged; field++) {
            const char *q = field == 0 ? first : (const char *)memchr(p, S->delim, (size_t)(end - p));
            if (!q) q = end;
            while (ri < S->nmerged && field >= r[ri].end) ri++;
            if (ri < S->nmerged && field >= r[ri].start) {
                // The separator goes before each printed field but the first, so "a:b:c:d" with
                // 1,3-4 gives "a:c:d".
                if (printed++) ap_obuf_write(&S->out, S->odelim, S->odelim_len);
                ap_obuf_write(&S->out, p, (size_t)(q - p));
            }
            p = q + 1;
        }
    } else {
        // Each range scans the line again: fields in the list's order, repeats kept.
        for (int i = 0; i < S->nranges; i++) {
            const char *p = line;
            // For "a:b:c" the list 3,1 gives "c:a".
            for (int field = 0; p <= end && field < S->ranges[i].end; field++) {
                const char *q = (const char *)memchr(p, S->delim, (size_t)(end - p));
                if (!q) q = end;
                if (field >= S->ranges[i].start) {
                    if (printed++) ap_obuf_write(&S->out, S->odelim, S->odelim_len);
                    ap_obuf_write(&S->out, p, (size_t)(q - p));
                }
                p = q + 1;
            }
        }
    }
    ap_obuf_putc(&S->out, '\n');
}

// Fields split at the matches of a regular expression.
static void cut_regex(cut_state *S, const char *line, size_t len) {
    const char *end = line + len;
    regmatch_t m[1];
    // regexec gets no length, so line must end in a NUL byte. Without a match the line is field 0
    // as a whole, and an empty line comes out when that field is not selected.
    if (regexec(&S->re, line, 1, m, 0) != 0) {
        if (selected(S, 0)) ap_obuf_write(&S->out, line, len);
        ap_obuf_putc(&S->out, '\n');
        return;
    }
    int printed = 0;
    const char *p = line;
    int eflags = 0;
    for (int field = 0; p <= end; field++) {
        // These defaults make the rest of the line the last field and end the loop after it.
        const char *q = end, *next = end + 1;
        if (p < end || field == 0) {
            if (regexec(&S->re, p, 1, m, eflags) == 0 && p + m[0].rm_so < end) {
                q = p + m[0].rm_so;
                // An empty match has rm_eo equal to rm_so; the step of one byte keeps p moving, or
                // the loop would not end.
                next = p + (m[0].rm_eo > m[0].rm_so ? m[0].rm_eo : m[0].rm_so + 1);
            }
        }
        // Later searches start inside the line, where "^" must not match.
        eflags = REG_NOTBOL;
        if (selected(S, field)) {
            if (printed++) ap_obuf_write(&S->out, S->odelim, S->odelim_len);
            ap_obuf_write(&S->out, p, (size_t)(q - p));
        }
        p = next;
    }
    ap_obuf_putc(&S->out, '\n');
}

static void cut_regfree(void *re) { regfree((regex_t *)re); }

int cut_main(int argc, char **argv) {
    (void)argc;
    // parse_list needs the zeroed block: it starts from a null vector and a count of 0.
    cut_state *S = (cut_state *)xzalloc(sizeof *S);
    char *blist = nullptr, *clist = nullptr, *flist = nullptr, *Flist = nullptr;
    const char *delim = nullptr, *odelim = nullptr;
    S->opt = ap_getopt(argv, "^b:c:f:d:O:sDF:n\0b--bcfF:c--bcfF:f--bcfF:F--bcfF", &blist, &clist, &flist,
                       &delim, &odelim, &Flist);
    char *list = blist ? blist : clist ? clist : flist ? flist : Flist;
    // An empty -d counts as not given, so the defaults below apply.
    if (delim && !*delim) {
        delim = nullptr;
        S->opt &= ~CUT_D;
    }
    if (!list) ap_simple_error_msg_and_die("expected a list of bytes, characters, or fields");
    if (!(S->opt & (CUT_F | CUT_FF))) {
        if (S->opt & CUT_S)
            ap_error_msg_and_die("suppressing non-delimited lines makes sense%s", " only when operating on fields");
        if (S->opt & CUT_D)
            ap_error_msg_and_die("a delimiter may be specified%s", " only when operating on fields");
    }
    if (S->opt & CUT_FF) {
        xregcomp(&S->re, delim ? delim : "[[:space:]]+", REG_EXTENDED);
        // Registered before parse_list, which can die on a bad list, so that the compiled
        // expression is freed on that path too.
        ap_cleanup_add(cut_regfree, &S->re);
        if (!odelim) odelim = " ";
    } else {
        if (!delim) delim = "\t";
        if (!odelim) odelim = delim;
    }
    S->delim = delim ? delim[0] : '\t';
    S->odelim = odelim;
    S->odelim_len = strlen(odelim);
    // Needs the final S->opt, as CUT_DD decides whether ranges is sorted.
    parse_list(S, list);

    argv += ap_optctx.optind;
    static const char *const dash[] = {"-", nullptr};
    char **files = *argv ? argv : (char **)dash;
    int status = 0;
    ap_obuf_init(&S->out, qv_stdout, nullptr);
    for (; *files; files++) {
        qvfile_stream *f = fopen_or_warn_stdin(*files);
        if (!f) {
            status = 1;
            continue;
        }
        ap_track_stream(f);
        ap_line_reader rd;
        ap_line_reader_init(&rd, f, '\n');
        char *line;
        size_t len;
        int lineno = 0;
        while ((line = ap_read_line(&rd, &len)) != nullptr) {
            if (S->opt & (CUT_B | CUT_C))
                cut_bytes(S, line, len);
            else if (S->opt & CUT_FF)
                cut_regex(S, line, len);
            else if (S->delim == '\n') {
                // Here the lines themselves are the fields. lineno restarts for each file, so the
                // list 2 prints the second line of every file.
                if (selected(S, lineno)) {
                    ap_obuf_write(&S->out, line, len);
                    ap_obuf_putc(&S->out, '\n');
                }
            } else
                cut_fields(S, line, len);
            lineno++;
        }
        ap_line_reader_free(&rd);
        // The read loop stops on a null line, so an error is told from the end of the file only
        // here.
        if (qvferror(f)) {
            ap_error_msg("%s: I/O error", *files);
            status = 1;
        }
        ap_close_stream(f);
    }
    ap_obuf_free(&S->out);
    if (S->opt & CUT_FF) {
        // The entry goes before the expression is freed by hand: ap_exit ends in ap_die, which
        // runs the clean-ups still registered and would free it a second time.
        ap_cleanup_remove(&S->re);
        regfree(&S->re);
    }
    ap_exit(status);
}
