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

#include <utility>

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
    union {
        const char *p;  // the key's bytes (in the line or a transformed copy)
        double num;     // the number of a numeric key
    };
    uint32_t len;
    int8_t cls;      // numbers: 0 no number, 1 NaN, 2 a number; months: 0..12
    int8_t rank;     // -h unit rank
};

// What the sort moves: the first key condensed into 128 ordered bits, and the line.
// Equal bits leave the decision to the full comparison. The line's keys are at
// skeys[idx * nkeys].
struct sitem {
    uint64_t k, k2;  // the first 16 bytes of a byte key; the number of a numeric one
    const char *s;
    uint32_t len;
    uint32_t idx;  // input order
};

struct sort_state {
    uint32_t mode;
    int sep;  // -t byte, or -1
    sort_key *keys;
    int nkeys;
    skey *skeys;  // nkeys per line; null when the one key is the whole line
    // chunks of input text and the arena for records and key copies (pool blocks)
    char **blocks;
    int nblocks;
    char *arena;
    size_t arena_left;
    sitem *items;
    size_t nrecs, cap;
    int first_rev;   // -r on the first key
    int whole_line;  // the one key is the whole line, compared as bytes
    int exact_num;   // the one key is a plain number: equal bits are equal keys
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
    ap_free(big);
    if (flags & FLAG_n) {
        // A text without a number reads as 0.
        k->cls = isnan(v) ? 1 : 2;
        k->num = end == text ? 0.0 : v;
    } else {
        k->cls = end == text ? 0 : isnan(v) ? 1 : 2;
        k->num = v;
        k->rank = (int8_t)((flags & FLAG_h) && end != text ? unit_rank(*end) : -1);
    }
}

static void make_key(skey *k, const char *s, size_t len, const sort_key *key, uint32_t flags) {
    k->cls = 0;
    k->rank = -1;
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

static int compare_recs(const sitem *a, const sitem *b) {
    uint32_t flags = G->mode;
    int r = 0;
    if (G->whole_line) {
        // One key, the whole line compared as bytes: equal keys are equal lines. Equal
        // bits mean equal first 16 bytes.
        size_t off = a->len >= 16 && b->len >= 16 && a->k == b->k && a->k2 == b->k2 ? 16 : 0;
        r = cmp_bytes(a->s + off, a->len - off, b->s + off, b->len - off);
        if (!r && (G->mode & FLAG_s)) return a->idx < b->idx ? -1 : a->idx > b->idx;
        return (flags & FLAG_r) ? -r : r;
    }
    if (G->exact_num) {
        flags = G->keys[0].flags ? G->keys[0].flags : G->mode;
        if (a->k != b->k) return (a->k < b->k) != G->first_rev ? -1 : 1;
        goto tie;
    }
    {
    const skey *ka = G->skeys + (size_t)a->idx * (size_t)G->nkeys;
    const skey *kb = G->skeys + (size_t)b->idx * (size_t)G->nkeys;
    for (int i = 0; i < G->nkeys && !r; i++) {
        flags = G->keys[i].flags ? G->keys[i].flags : G->mode;
        r = cmp_one(&ka[i], &kb[i], flags);
        if (flags & FLAG_r) r = -r;
    }
    }
    if (r) return r;
tie:
    if (G->mode & FLAG_s) return a->idx < b->idx ? -1 : a->idx > b->idx;
    if (G->mode & FLAG_no_tie_break) return 0;
    r = cmp_bytes(a->s, a->len, b->s, b->len);
    return (flags & FLAG_r) ? -r : r;
}

static uint64_t be_bytes(const char *p, uint32_t len) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < 8; i++) v = (v << 8) | (i < len ? (unsigned char)p[i] : 0);
    return v;
}

// The ordered bits of the first key: its first 16 bytes (big-endian, zero-padded), or
// the number's rank and value; 0 for the kinds that have no such form.
static uint64_t item_bits(const skey *k, uint32_t flags, uint64_t *k2) {
    *k2 = 0;
    switch (flags & SORT_TYPES) {
    case 0:
        if (k->len > 8) *k2 = be_bytes(k->p + 8, k->len - 8);
        return be_bytes(k->p, k->len);
    case FLAG_n:
    case FLAG_g: {
        if (k->cls != 2) return k->cls;  // no number 0, NaN 1: below every value
        double d = k->num == 0 ? 0.0 : k->num;  // -0 and 0 are equal
        uint64_t u;
        memcpy(&u, &d, sizeof u);
        u = (u & (1ull << 63)) ? ~u : (u | (1ull << 63));
        return u < 2 ? 2 : u;
    }
    default: return 0;
    }
}

static inline int item_cmp(const sitem *a, const sitem *b) {
    if (a->k != b->k) return (a->k < b->k) != G->first_rev ? -1 : 1;
    if (a->k2 != b->k2) return (a->k2 < b->k2) != G->first_rev ? -1 : 1;
    return compare_recs(a, b);
}

// Merge sort over the items with a buffer of half their size: fewer comparisons than
// a quicksort, and stable.
static void insertion_sort(sitem *v, size_t n) {
    for (size_t i = 1; i < n; i++) {
        sitem t = v[i];
        size_t j = i;
        while (j > 0 && item_cmp(&t, &v[j - 1]) < 0) {
            v[j] = v[j - 1];
            j--;
        }
        v[j] = t;
    }
}

static void merge_sort(sitem *v, size_t n, sitem *tmp) {
    if (n <= 12) {
        insertion_sort(v, n);
        return;
    }
    size_t h = n / 2;
    merge_sort(v, h, tmp);
    merge_sort(v + h, n - h, tmp);
    if (item_cmp(&v[h - 1], &v[h]) <= 0) return;  // already in order
    memcpy(tmp, v, h * sizeof *v);
    size_t i = 0, j = h, k = 0;
    while (i < h && j < n) v[k++] = item_cmp(&v[j], &tmp[i]) < 0 ? v[j++] : tmp[i++];
    while (i < h) v[k++] = tmp[i++];
}

/* ---- options ---- */

// The message for a -k position that is not F[.C] with positive numbers.
static const char k_bad_field[] = "bad field spec" "ification";

// One position of -k: F[.C] then option letters. Returns the end of the text.
static const char *parse_pos(const char *p, int *field, int *chr, uint32_t *flags, int is_end) {
    char *end;
    long f = strtol(p, &end, 10);
    if (end == p || f < 1 || f > 2147483647) ap_simple_error_msg_and_die(k_bad_field);
    *field = (int)f;
    p = end;
    if (*p == '.') {
        long c = strtol(p + 1, &end, 10);
        if (end == p + 1 || c < 1 || c > 2147483647) ap_simple_error_msg_and_die(k_bad_field);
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
        G->cap = G->cap ? G->cap + G->cap / 2 : 1024;
        G->items = (sitem *)xrealloc(G->items, G->cap * sizeof *G->items);
    }
    sitem *it = &G->items[G->nrecs];
    it->k = it->k2 = 0;
    it->s = s;
    it->len = (uint32_t)len;
    it->idx = (uint32_t)G->nrecs;
    G->nrecs++;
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
    ap_free(S->items);
    ap_free(S->skeys);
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
    uint32_t first_flags = G->keys[0].flags ? G->keys[0].flags : G->mode;
    G->first_rev = (first_flags & FLAG_r) != 0;
    G->whole_line = G->nkeys == 1 && !(first_flags & (SORT_TYPES | FLAG_b | FLAG_d | FLAG_f | FLAG_i | FLAG_bb)) &&
                    G->keys[0].sf <= 1 && !G->keys[0].sc && !G->keys[0].ef && !G->keys[0].ec;
    G->exact_num = G->nkeys == 1 && ((first_flags & SORT_TYPES) == FLAG_n || (first_flags & SORT_TYPES) == FLAG_g);
    if (!G->whole_line && !G->exact_num) G->skeys = (skey *)xmalloc(sizeof(skey) * G->nrecs * (size_t)G->nkeys + 1);
    for (size_t i = 0; i < G->nrecs; i++) {
        sitem *it = &G->items[i];
        skey line_key;
        skey *ks = &line_key;
        if (G->whole_line) {
            line_key.p = it->s;
            line_key.len = it->len;
        } else if (G->exact_num) {
            make_key(&line_key, it->s, it->len, &G->keys[0], first_flags);
        } else {
            ks = G->skeys + i * (size_t)G->nkeys;
            for (int k = 0; k < G->nkeys; k++)
                make_key(&ks[k], it->s, it->len, &G->keys[k], G->keys[k].flags ? G->keys[k].flags : G->mode);
        }
        it->k = item_bits(&ks[0], first_flags, &it->k2);
    }

    if (G->mode & FLAG_c) {
        if (G->mode & FLAG_u) G->mode |= FLAG_no_tie_break;
        for (size_t i = 0; i + 1 < G->nrecs; i++) {
            int r = compare_recs(&G->items[i], &G->items[i + 1]);
            if (r > 0 || (r == 0 && (G->mode & FLAG_u))) {
                qvfprintf(qv_stderr, "Check line %u\n", (unsigned)(i + 1));
                ap_exit(1);
            }
        }
        ap_exit(0);
    }

    if (G->nrecs > 1) {
        sitem *tmp = (sitem *)xmalloc((G->nrecs / 2 + 1) * sizeof *tmp);
        merge_sort(G->items, G->nrecs, tmp);
        ap_free(tmp);
    }

    size_t nout = G->nrecs;
    if (G->mode & FLAG_u) {
        G->mode = (G->mode | FLAG_no_tie_break) & ~FLAG_s;
        size_t kept = 0;
        for (size_t i = 0; i < G->nrecs; i++)
            if (kept == 0 || compare_recs(&G->items[kept - 1], &G->items[i]) != 0) G->items[kept++] = G->items[i];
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
        ap_obuf_write(&ob, G->items[i].s, G->items[i].len);
        ap_obuf_putc(&ob, delim);
    }
    ap_obuf_free(&ob);
    if (ap_close_stream(out) != 0) ap_simple_perror_msg_and_die(outname);
    llist_free(key_list, nullptr);
    ap_cleanup_remove(G);
    sort_free(G);
    ap_exit(0);
}
