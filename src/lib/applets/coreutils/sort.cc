// sort: reads every line of its inputs, sorts them with a key-aware comparison,
// optionally checks order or drops duplicates, and writes them out.
//
// Inputs are read in large chunks and split in place; each line gets a record with
// its keys worked out once (span, number, month or transformed copy), so comparing
// two lines touches no text twice for parsing.
#include "applets/coreutils/coreutils.h"

#include <ctype.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "applets/applib/ap_textio.h"
#include "applets/applib/libap.h"
#include "libpal/vfile/qvfile.h"

enum : uint32_t {
    FLAG_n = 1, FLAG_g = 2, FLAG_h = 4, FLAG_M = 8, FLAG_V = 16, FLAG_u = 32, FLAG_c = 64, FLAG_s = 128,
    FLAG_z = 256, FLAG_b = 512, FLAG_r = 1024, FLAG_d = 2048, FLAG_f = 4096, FLAG_i = 8192, FLAG_m = 16384,
    FLAG_S = 32768, FLAG_T = 65536, FLAG_o = 131072, FLAG_k = 262144, FLAG_t = 524288,
    FLAG_no_tie_break = 1u << 30,  // equal keys make equal lines (the -u pass)
    FLAG_bb = 1u << 31,            // blanks skipped at the end of a key too
};

#define SORT_TYPES (FLAG_n | FLAG_g | FLAG_h | FLAG_M | FLAG_V)
#define SORT_CHUNK (8u * 1024 * 1024)
#define SORT_ARENA (4u * 1024 * 1024)

struct sort_key {
    int sf, sc, ef, ec;  // start field and char, end field and char; 0: not given
    uint32_t flags;      // 0: the mode word
};

// A key of one line, worked out once.
struct skey {
    const char *p;   // the key's bytes (in the line or a transformed copy)
    uint32_t len;
    int8_t cls;      // numbers: 0 no number, 1 NaN, 2 a number; months: 0..12
    int8_t rank;     // -h unit rank
    double num;
};

struct srec {
    const char *s;
    uint32_t len;
    uint32_t idx;  // input order
    skey k[1];     // one per key (nkeys)
};

struct sort_state {
    uint32_t mode;
    int sep;  // -t byte, or -1
    sort_key *keys;
    int nkeys;
    size_t rec_size;
    // chunks of input text and the arena for records and key copies (pool blocks)
    char **blocks;
    int nblocks;
    char *arena;
    size_t arena_left;
    srec **recs;
    size_t nrecs, cap;
};

static sort_state *G;

/* ---- memory ---- */

static void keep_block(char *b) {
    G->blocks = xrealloc_vector(G->blocks, 4, G->nblocks);
    G->blocks[G->nblocks++] = b;
}

static void *arena_alloc(size_t n) {
    n = (n + 7) & ~(size_t)7;
    if (n > G->arena_left) {
        size_t size = n > SORT_ARENA ? n : SORT_ARENA;
        G->arena = (char *)xmalloc(size);
        keep_block(G->arena);
        G->arena_left = size;
    }
    void *p = G->arena;
    G->arena += n;
    G->arena_left -= n;
    return p;
}

/* ---- key extraction ---- */

static int is_blank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Offset of the start of field n (1-based) in s.
static size_t field_start(const char *s, size_t len, int n) {
    size_t p = 0;
    for (int f = 1; f < n && p < len; f++) {
        if (G->sep >= 0) {
            const char *q = (const char *)memchr(s + p, G->sep, len - p);
            p = q ? (size_t)(q - s) + 1 : len;
        } else {
            while (p < len && is_blank((unsigned char)s[p])) p++;
            while (p < len && !is_blank((unsigned char)s[p])) p++;
        }
    }
    return p;
}

// Offset of the end of the field that starts at p.
static size_t field_end(const char *s, size_t len, size_t p) {
    if (G->sep >= 0) {
        const char *q = (const char *)memchr(s + p, G->sep, len - p);
        return q ? (size_t)(q - s) : len;
    }
    while (p < len && is_blank((unsigned char)s[p])) p++;
    while (p < len && !is_blank((unsigned char)s[p])) p++;
    return p;
}

static const char *const k_months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};

static int month_of(const char *p, size_t len) {
    size_t i = 0;
    while (i < len && is_blank((unsigned char)p[i])) i++;
    if (len - i < 3) return 0;
    for (int m = 0; m < 12; m++)
        if (strncasecmp(p + i, k_months[m], 3) == 0) return m + 1;
    return 0;
}

static int unit_rank(char c) {
    static const char units[] = "KMGTPEZY";
    if (c == 'k') return 0;
    const char *u = c ? strchr(units, c) : nullptr;
    return u ? (int)(u - units) : -1;
}

// The number at the start of the key: strtod over a NUL-terminated copy.
static void key_number(skey *k, uint32_t flags, int line_end) {
    char small[64];
    char *text = small;
    char *big = nullptr;
    if (line_end) {
        text = (char *)k->p;  // the line's NUL ends the key
    } else if (k->len < sizeof small) {
        memcpy(small, k->p, k->len);
        small[k->len] = '\0';
    } else {
        text = big = xstrndup(k->p, k->len);
    }
    char *end;
    double v = strtod(text, &end);
    if (flags & FLAG_n) {
        // A text without a number reads as 0.
        k->cls = isnan(v) ? 1 : 2;
        k->num = end == text ? 0.0 : v;
    } else {
        k->cls = end == text ? 0 : isnan(v) ? 1 : 2;
        k->num = v;
        k->rank = (int8_t)((flags & FLAG_h) && end != text ? unit_rank(*end) : -1);
    }
    ap_free(big);
}

static void make_key(skey *k, const char *s, size_t len, const sort_key *key, uint32_t flags) {
    k->cls = 0;
    k->rank = -1;
    k->num = 0;
    size_t a, e;
    if (key->sf <= 1 && !key->sc && !key->ef && !key->ec &&
        !(flags & (FLAG_b | FLAG_d | FLAG_f | FLAG_i | FLAG_bb))) {
        a = 0;
        e = len;
    } else {
        a = field_start(s, len, key->sf ? key->sf : 1);
        if (flags & FLAG_b)
            while (a < len && is_blank((unsigned char)s[a])) a++;
        if (key->sc) {
            a += (size_t)key->sc - 1;
            if (a > len) a = len;
        }
        if (!key->ef) {
            e = len;
        } else {
            size_t fs = field_start(s, len, key->ef);
            if (key->ec) {
                if (flags & FLAG_bb)
                    while (fs < len && is_blank((unsigned char)s[fs])) fs++;
                e = fs + (size_t)key->ec;
                if (e > len) e = len;
            } else {
                e = field_end(s, len, fs);
            }
        }
        if ((flags & FLAG_bb) && !key->ec)
            while (e > a && is_blank((unsigned char)s[e - 1])) e--;
        if (e < a) e = a;
    }
    k->p = s + a;
    k->len = (uint32_t)(e - a);
    int line_end = e == len;
    if (flags & (FLAG_d | FLAG_i | FLAG_f | FLAG_V)) {
        char *copy = (char *)arena_alloc(k->len + 1);
        size_t n = 0;
        for (size_t i = 0; i < k->len; i++) {
            unsigned char c = (unsigned char)k->p[i];
            if ((flags & FLAG_d) && !is_blank(c) && !isalnum(c)) continue;
            if ((flags & FLAG_i) && (c < 32 || c > 126)) continue;
            if (flags & FLAG_f) c = (unsigned char)toupper(c);
            copy[n++] = (char)c;
        }
        copy[n] = '\0';
        k->p = copy;
        k->len = (uint32_t)n;
        line_end = 1;
    }
    if (flags & (FLAG_n | FLAG_g | FLAG_h)) key_number(k, flags, line_end);
    else if (flags & FLAG_M) k->cls = (int8_t)month_of(k->p, k->len);
}

/* ---- comparison ---- */

static int cmp_bytes(const char *a, size_t al, const char *b, size_t bl) {
    int r = memcmp(a, b, al < bl ? al : bl);
    if (r) return r;
    return al < bl ? -1 : al > bl;
}

// Numbers: no number first, then NaN, then the values (infinities at the ends).
static int cmp_num(const skey *x, const skey *y, uint32_t flags) {
    if ((flags & FLAG_h) && x->cls == 2 && y->cls == 2 && x->rank != y->rank) return x->rank < y->rank ? -1 : 1;
    if (x->cls != y->cls) return x->cls < y->cls ? -1 : 1;
    if (x->cls != 2) return 0;
    return x->num < y->num ? -1 : x->num > y->num;
}

static int cmp_one(const skey *x, const skey *y, uint32_t flags) {
    switch (flags & SORT_TYPES) {
    case 0: return cmp_bytes(x->p, x->len, y->p, y->len);
    case FLAG_n:
    case FLAG_g:
    case FLAG_h: return cmp_num(x, y, flags);
    case FLAG_M: return x->cls < y->cls ? -1 : x->cls > y->cls;
    default: return strverscmp(x->p, y->p);  // FLAG_V
    }
}

static int compare_recs(const srec *a, const srec *b) {
    uint32_t flags = G->mode;
    int r = 0;
    for (int i = 0; i < G->nkeys && !r; i++) {
        flags = G->keys[i].flags ? G->keys[i].flags : G->mode;
        r = cmp_one(&a->k[i], &b->k[i], flags);
        if (flags & FLAG_r) r = -r;
    }
    if (r) return r;
    if (G->mode & FLAG_s) return a->idx < b->idx ? -1 : a->idx > b->idx;
    if (G->mode & FLAG_no_tie_break) return 0;
    r = cmp_bytes(a->s, a->len, b->s, b->len);
    return (flags & FLAG_r) ? -r : r;
}

static int qsort_cmp(const void *a, const void *b) {
    return compare_recs(*(const srec *const *)a, *(const srec *const *)b);
}

/* ---- options ---- */

// One position of -k: F[.C] then option letters. Returns the end of the text.
static const char *parse_pos(const char *p, int *field, int *chr, uint32_t *flags, int is_end) {
    char *end;
    long f = strtol(p, &end, 10);
    if (end == p || f < 1 || f > 2147483647) ap_simple_error_msg_and_die("bad field specification");
    *field = (int)f;
    p = end;
    if (*p == '.') {
        long c = strtol(p + 1, &end, 10);
        if (end == p + 1 || c < 1 || c > 2147483647) ap_simple_error_msg_and_die("bad field specification");
        *chr = (int)c;
        p = end;
    }
    static const char opt_letters[] = "nghMVucszbrdfimSTokt";
    static const char key_letters[] = "bdfghiMnr";
    for (; *p && *p != ','; p++) {
        if (!strchr(opt_letters, *p)) ap_simple_error_msg_and_die("unknown key option");
        if (!strchr(key_letters, *p)) ap_simple_error_msg_and_die("unknown sort type");
        if (*p == 'b' && is_end) {
            *flags |= FLAG_bb;
            continue;
        }
        *flags |= 1u << (strchr(opt_letters, *p) - opt_letters);
    }
    return p;
}

static void check_type(uint32_t flags) {
    uint32_t t = flags & SORT_TYPES;
    if (t & (t - 1)) ap_simple_error_msg_and_die("unknown sort type");
}

/* ---- input ---- */

static void add_line(const char *s, size_t len) {
    if (G->nrecs == G->cap) {
        G->cap = G->cap ? G->cap * 2 : 1024;
        G->recs = (srec **)xrealloc(G->recs, G->cap * sizeof *G->recs);
    }
    srec *r = (srec *)arena_alloc(G->rec_size);
    r->s = s;
    r->len = (uint32_t)len;
    r->idx = (uint32_t)G->nrecs;
    G->recs[G->nrecs++] = r;
}

// Reads the whole stream in chunks and splits it into lines in place.
static void read_lines(qvfile_stream *f, char delim) {
    char *chunk = nullptr;
    size_t size = 0, used = 0, start = 0;
    for (;;) {
        if (used == size) {
            // Carry the unfinished line into a fresh chunk.
            size_t tail = used - start;
            size_t nsize = tail * 2 > SORT_CHUNK ? tail * 2 : SORT_CHUNK;
            char *n = (char *)xmalloc(nsize + 1);
            if (tail) memcpy(n, chunk + start, tail);
            if (chunk && start == 0 && tail) ap_free(chunk);  // nothing of it is used
            else if (chunk) keep_block(chunk);
            chunk = n;
            size = nsize;
            used = tail;
            start = 0;
        }
        int64_t got = qvfread(chunk + used, 1, size - used, f);
        if (got <= 0) break;
        size_t scan = used;
        used += (size_t)got;
        for (;;) {
            char *hit = (char *)memchr(chunk + scan, delim, used - scan);
            if (!hit) break;
            *hit = '\0';
            add_line(chunk + start, (size_t)(hit - (chunk + start)));
            start = scan = (size_t)(hit - chunk) + 1;
        }
    }
    if (chunk) {
        if (used > start) {
            chunk[used] = '\0';
            add_line(chunk + start, used - start);
        }
        keep_block(chunk);
    }
}

static void sort_free(void *arg) {
    sort_state *S = (sort_state *)arg;
    for (int i = 0; i < S->nblocks; i++) ap_free(S->blocks[i]);
    ap_free(S->blocks);
    ap_free(S->recs);
    ap_free(S->keys);
    ap_free(S);
    if (G == S) G = nullptr;
}

int sort_main(int argc, char **argv) {
    (void)argc;
    ap_exit_code = 2;
    G = (sort_state *)xzalloc(sizeof *G);
    G->sep = -1;
    ap_cleanup_add(sort_free, G);  // a dying sort gives its memory back at once
    llist_t *key_list = nullptr;
    const char *tsep = nullptr, *outname = nullptr, *ign_s = nullptr, *ign_t = nullptr;
    G->mode = ap_getopt(argv, "^nghMVucszbrdfimS:T:o:k:*t:\0o--o:t--t", &ign_s, &ign_t, &outname, &key_list, &tsep);
    if (G->mode & FLAG_b) G->mode |= FLAG_bb;
    if (tsep) {
        if (!tsep[0] || tsep[1]) ap_simple_error_msg_and_die("bad -t parameter");
        G->sep = (unsigned char)tsep[0];
    }
    check_type(G->mode);
    for (llist_t *l = key_list; l; l = l->link) {
        sort_key k = {0, 0, 0, 0, 0};
        const char *p = parse_pos(l->data, &k.sf, &k.sc, &k.flags, 0);
        if (*p == ',') p = parse_pos(p + 1, &k.ef, &k.ec, &k.flags, 1);
        check_type(k.flags);
        G->keys = xrealloc_vector(G->keys, 3, G->nkeys);
        G->keys[G->nkeys++] = k;
    }
    if (!G->nkeys) {
        G->keys = (sort_key *)xzalloc(sizeof *G->keys);
        G->keys[0].sf = 1;
        G->nkeys = 1;
    }
    G->rec_size = sizeof(srec) + sizeof(skey) * (size_t)(G->nkeys - 1);
    char delim = (G->mode & FLAG_z) ? '\0' : '\n';

    argv += ap_optctx.optind;
    static const char *const dash[] = {"-", nullptr};
    for (char **files = *argv ? argv : (char **)dash; *files; files++) {
        qvfile_stream *f = xfopen_stdin(*files);
        ap_track_stream(f);
        read_lines(f, delim);
        die_if_ferror(f, *files);
        ap_close_stream(f);
    }
    for (size_t i = 0; i < G->nrecs; i++) {
        srec *r = G->recs[i];
        for (int k = 0; k < G->nkeys; k++)
            make_key(&r->k[k], r->s, r->len, &G->keys[k], G->keys[k].flags ? G->keys[k].flags : G->mode);
    }

    if (G->mode & FLAG_c) {
        if (G->mode & FLAG_u) G->mode |= FLAG_no_tie_break;
        for (size_t i = 0; i + 1 < G->nrecs; i++) {
            int r = compare_recs(G->recs[i], G->recs[i + 1]);
            if (r > 0 || (r == 0 && (G->mode & FLAG_u))) {
                qvfprintf(qv_stderr, "Check line %u\n", (unsigned)(i + 1));
                ap_exit(1);
            }
        }
        ap_exit(0);
    }

    if (G->nrecs > 1) qsort(G->recs, G->nrecs, sizeof *G->recs, qsort_cmp);

    size_t nout = G->nrecs;
    if (G->mode & FLAG_u) {
        G->mode = (G->mode | FLAG_no_tie_break) & ~FLAG_s;
        size_t kept = 0;
        for (size_t i = 0; i < G->nrecs; i++)
            if (kept == 0 || compare_recs(G->recs[kept - 1], G->recs[i]) != 0) G->recs[kept++] = G->recs[i];
        nout = kept;
    }

    // -o: a stream of its own; the session's standard output is left as it is.
    qvfile_stream *out = qv_stdout;
    if (outname) {
        out = qvfopen(outname, "w");
        if (!out) ap_simple_perror_msg_and_die("can't freopen file");
        ap_track_stream(out);
    }
    ap_obuf ob;
    ap_obuf_init(&ob, out, outname);
    for (size_t i = 0; i < nout; i++) {
        ap_obuf_write(&ob, G->recs[i]->s, G->recs[i]->len);
        ap_obuf_putc(&ob, delim);
    }
    ap_obuf_free(&ob);
    if (ap_close_stream(out) != 0) ap_simple_perror_msg_and_die(outname);
    llist_free(key_list, nullptr);
    ap_cleanup_remove(G);
    sort_free(G);
    ap_exit(0);
}
