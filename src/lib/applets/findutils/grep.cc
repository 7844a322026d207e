// The grep applet.
//
// Files are read in large blocks and searched block-wise: with one pattern, a literal
// that every match must contain (the pattern itself for fixed strings, else the
// longest run of plain characters the expression requires) is searched across the
// block first, and only the lines that contain it are tried in full. The standard
// input is read line by line, so a pipe's lines are answered as they come.
//
// The state lives in ap_globals; compiled expressions are freed on every way out
// (the die hook covers -q, -m and errors).
#include "applets/findutils/grep.h"

#include <ctype.h>
#include <errno.h>
#include <regex.h>
#include <string.h>

#include "applets/applib/ap_ftree.h"
#include "applets/applib/libap.h"
#include "libpal/libpal.h"
#include "libpal/vfile/qvfile.h"

enum {
    OPT_l = 1 << 0, OPT_n = 1 << 1, OPT_q = 1 << 2, OPT_v = 1 << 3, OPT_s = 1 << 4,
    OPT_c = 1 << 5, OPT_F = 1 << 6, OPT_i = 1 << 7, OPT_H = 1 << 8, OPT_h = 1 << 9,
    OPT_e = 1 << 10, OPT_f = 1 << 11, OPT_L = 1 << 12, OPT_o = 1 << 13, OPT_r = 1 << 14,
    OPT_R = 1 << 15, OPT_m = 1 << 16, OPT_w = 1 << 17, OPT_x = 1 << 18, OPT_A = 1 << 19,
    OPT_B = 1 << 20, OPT_C = 1 << 21, OPT_E = 1 << 22, OPT_z = 1 << 23, OPT_a = 1 << 24,
    OPT_I = 1 << 25,
};

#define PAT_OWNED 1
#define PAT_COMPILED 2
#define GREP_BLOCK (4u << 20)  // above the streams' 2 MiB buffer: reads go straight in

struct grep_pat {
    grep_pat *next;
    char *text;
    size_t len;
    regex_t re;
    int flags;
};

struct grep_globals {
    uint32_t opt;
    int invert;
    int print_names;
    int open_errors;
    int any_selected;
    int max_count;
    int reflags;
    const char *cur_name;
    grep_pat *pats;
    int npats;
    // the literal every match contains, when there is one pattern
    char *pre;
    size_t pre_len;
    int pre_icase;
    int pre_exact;  // the literal is the whole pattern: finding it is matching
    int rare_set;   // rare_pos chosen
    size_t rare_pos;  // the literal's byte that is rarest in the text: searched first
    char *buf;  // block buffer
    size_t cap;
    qvfile_stream *cur_f;  // the open input file, closed on every way out
    int in_walk;           // a tree walk is running: -q ends it after the walk
    int quit;
    char *lb;   // line buffer of the standard input (platform allocator)
    uint64_t lb_cap;
    char *fbuf;  // case-folded copy of the block
    size_t fcap;
};
static_assert(sizeof(grep_globals) <= AP_GLOBALS_SIZE, "grep state fits the applet block");
#define G (*(grep_globals *)ap_globals)

static void free_patterns(void) {
    if (G.cur_f) qvfclose(G.cur_f);
    G.cur_f = nullptr;
    pl_free(G.lb);
    G.lb = nullptr;
    for (grep_pat *p = G.pats; p; p = p->next) {
        if (p->flags & PAT_COMPILED) regfree(&p->re);
        p->flags &= ~PAT_COMPILED;
    }
}

/* ---- literal search ---- */

static inline unsigned char fold_ascii(unsigned char c) { return (unsigned char)((unsigned)(c - 'A') < 26u ? c + 32 : c); }

// With -i the block is folded once into a scratch copy, and the literal is searched
// there at the same offsets.
static const char *fold_block(const char *buf, size_t len) {
    if (G.fcap < len) {
        ap_free(G.fbuf);
        G.fcap = len;
        G.fbuf = (char *)xmalloc(len + 1);
    }
    const unsigned char *src = (const unsigned char *)buf;
    unsigned char *dst = (unsigned char *)G.fbuf;
    // Eight bytes at a time: the high bit of each byte of "upper" marks an ASCII
    // capital, and moving it down to 0x20 makes the small letter.
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t x;
        memcpy(&x, src + i, 8);
        uint64_t low7 = x & ~highs;
        uint64_t above_z = low7 + ones * (0x7f - 'Z');
        uint64_t from_a = low7 + ones * (0x80 - 'A');
        uint64_t upper = (from_a ^ above_z) & ~x & highs;
        x |= upper >> 2;
        memcpy(dst + i, &x, 8);
    }
    for (; i < len; i++) dst[i] = fold_ascii(src[i]);
    return G.fbuf;
}

static void prepare_pre(const char *lit, size_t len, int icase) {
    G.pre = xstrndup(lit, len);
    G.pre_len = len;
    G.pre_icase = icase;
    if (!icase) return;
    for (size_t i = 0; i < len; i++) G.pre[i] = (char)fold_ascii((unsigned char)G.pre[i]);
}

// The longest run of plain characters that every match of the expression contains;
// 0 when none can be told (alternation, or nothing plain).
static size_t required_literal(const char *re, int extended, char *out) {
    char run[256], best[256];
    size_t rl = 0, bl = 0;
    int last_lit = 0;  // the last atom was a plain character in run
#define END_RUN()                                   \
    do {                                            \
        if (rl > bl) {                              \
            memcpy(best, run, rl);                  \
            bl = rl;                                \
        }                                           \
        rl = 0;                                     \
        last_lit = 0;                               \
    } while (0)
    for (size_t i = 0; re[i];) {
        char c = re[i];
        if (c == '\\') {
            char d = re[i + 1];
            if (!d) return 0;
            if (!extended && d == '(') {
                // a group: skipped whole
                int depth = 1;
                i += 2;
                while (re[i] && depth) {
                    if (re[i] == '\\' && re[i + 1] == '(') depth++, i++;
                    else if (re[i] == '\\' && re[i + 1] == ')') depth--, i++;
                    else if (re[i] == '\\' && re[i + 1] == '|') return 0;
                    else if (re[i] == '\\' && re[i + 1]) i++;
                    i++;
                }
                END_RUN();
                continue;
            }
            if (!extended && (d == '{' || d == '?')) {
                if (last_lit) rl--;
                END_RUN();
                if (d == '{') {
                    while (re[i] && !(re[i] == '\\' && re[i + 1] == '}')) i++;
                    if (re[i]) i += 2;
                } else {
                    i += 2;
                }
                continue;
            }
            if (!extended && d == '|') return 0;
            if (!extended && d == '+') {
                END_RUN();
                i += 2;
                continue;
            }
            if (isalnum((unsigned char)d) || d == '<' || d == '>' || d == '`' || d == '\'') {
                END_RUN();
                i += 2;
                continue;
            }
            if (rl < sizeof run) run[rl++] = d, last_lit = 1;
            i += 2;
            continue;
        }
        if (c == '[') {
            size_t j = i + 1;
            if (re[j] == '^') j++;
            if (re[j] == ']') j++;
            while (re[j] && re[j] != ']') {
                if (re[j] == '[' && (re[j + 1] == ':' || re[j + 1] == '=' || re[j + 1] == '.')) {
                    char k = re[j + 1];
                    j += 2;
                    while (re[j] && !(re[j] == k && re[j + 1] == ']')) j++;
                    if (re[j]) j += 2;
                    continue;
                }
                j++;
            }
            if (!re[j]) return 0;
            END_RUN();
            i = j + 1;
            continue;
        }
        if (extended && c == '(') {
            int depth = 1;
            i++;
            while (re[i] && depth) {
                if (re[i] == '\\' && re[i + 1]) i++;
                else if (re[i] == '(') depth++;
                else if (re[i] == ')') depth--;
                else if (re[i] == '|') return 0;
                i++;
            }
            END_RUN();
            continue;
        }
        if (extended && (c == '|' || c == ')')) return 0;
        if (c == '*' || (extended && (c == '?' || c == '{'))) {
            if (last_lit) rl--;
            END_RUN();
            if (c == '{') {
                while (re[i] && re[i] != '}') i++;
                if (re[i]) i++;
            } else {
                i++;
            }
            continue;
        }
        if (c == '.' || c == '^' || c == '$' || (extended && c == '+')) {
            END_RUN();
            i++;
            continue;
        }
        if (rl < sizeof run) run[rl++] = c, last_lit = 1;
        else END_RUN();
        i++;
    }
    END_RUN();
#undef END_RUN
    memcpy(out, best, bl);
    return bl;
}

// Picks the byte of the literal that is rarest in a sample of the text.
static void choose_rare(const char *text, size_t len) {
    size_t count[256] = {0};
    const unsigned char *t = (const unsigned char *)text;
    size_t n = len < (1u << 20) ? len : (1u << 20);
    for (size_t i = 0; i < n; i++) count[t[i]]++;
    size_t best = 0;
    for (size_t i = 1; i < G.pre_len; i++)
        if (count[(unsigned char)G.pre[i]] < count[(unsigned char)G.pre[best]]) best = i;
    G.rare_pos = best;
    G.rare_set = 1;
}

// The literal in [h, h + n): the rare byte is found with memchr, then the rest compared.
static const char *find_lit(const char *h, size_t n) {
    size_t m = G.pre_len, r = G.rare_pos;
    if (n < m) return nullptr;
    unsigned char c = (unsigned char)G.pre[r];
    const char *p = h + r, *last = h + (n - m) + r;  // the rare byte's last possible place
    while (p <= last) {
        const char *q = (const char *)memchr(p, c, (size_t)(last - p) + 1);
        if (!q) return nullptr;
        const char *start = q - r;
        if (memcmp(start, G.pre, m) == 0) return start;
        p = q + 1;
    }
    return nullptr;
}

/* ---- matching ---- */

static int is_word(int c) { return isalnum(c) || c == '_'; }

static void compile_pat(grep_pat *p) {
    if (p->flags & PAT_COMPILED) return;
    xregcomp(&p->re, p->text, G.reflags);
    p->flags |= PAT_COMPILED;
}

// Fixed string search inside one line (NUL at line[len]).
static const char *find_fixed(grep_pat *p, const char *s, size_t n) {
    if (!(G.opt & OPT_i)) return (const char *)memmem(s, n, p->text, p->len);
    for (size_t i = 0; i + p->len <= n; i++)
        if (strncasecmp(s + i, p->text, p->len) == 0) return s + i;
    return nullptr;
}

// One pattern against one line; 1 on a match with *so, *eo set.
static int pat_match(grep_pat *p, const char *line, size_t len, size_t *so, size_t *eo) {
    if (G.opt & OPT_F) {
        const char *s = line, *end = line + len;
        for (;;) {
            if (s > end) return 0;
            const char *hit = find_fixed(p, s, (size_t)(end - s));
            if (!hit) return 0;
            size_t a = (size_t)(hit - line), b = a + p->len;
            if (G.opt & OPT_x) {
                if (a != 0 || b != len) return 0;
            } else if (G.opt & OPT_w) {
                int before = a > 0 && is_word((unsigned char)line[a - 1]);
                int after = b < len && is_word((unsigned char)line[b]);
                if (before || after) {
                    s = hit + 1;
                    continue;
                }
            }
            *so = a;
            *eo = b;
            return 1;
        }
    }
    compile_pat(p);
    if (!(G.opt & (OPT_w | OPT_x | OPT_o))) {
        if (regexec(&p->re, line, 0, nullptr, 0) != 0) return 0;
        *so = *eo = 0;
        return 1;
    }
    size_t off = 0;
    int eflags = 0;
    for (;;) {
        regmatch_t m;
        if (off > len || regexec(&p->re, line + off, 1, &m, eflags) != 0) return 0;
        size_t a = off + (size_t)m.rm_so, b = off + (size_t)m.rm_eo;
        if (G.opt & OPT_x) {
            if (a != 0 || b != len) return 0;
        } else if (G.opt & OPT_w) {
            int before = a > 0 && is_word((unsigned char)line[a - 1]);
            int after = b < len && is_word((unsigned char)line[b]);
            if (before || after) {
                if (a == b) return 0;
                off = b;
                eflags = REG_NOTBOL;
                continue;
            }
        }
        *so = a;
        *eo = b;
        return 1;
    }
}

/* ---- output ---- */

static void put_prefix(unsigned long linenum) {
    if (G.print_names) {
        qvfputs(G.cur_name, qv_stdout);
        qvfputc(':', qv_stdout);
    }
    if (G.opt & OPT_n) qvfprintf(qv_stdout, "%lu%c", linenum, ':');
}

static void put_piece(const char *s, size_t n, unsigned long linenum) {
    put_prefix(linenum);
    QVLOCK(qv_stdout);
    qvfwrite_unlocked(s, 1, n, qv_stdout);
    qvfputc_unlocked('\n', qv_stdout);
    QVUNLOCK(qv_stdout);
}

// -o: every match of pattern p in the line (a fixed string once).
static void put_matches(grep_pat *p, const char *line, size_t len, unsigned long linenum) {
    if (G.invert) {
        put_prefix(linenum);
        qvfputc('\n', qv_stdout);
        return;
    }
    if (G.opt & OPT_F) {
        put_piece(p->text, p->len, linenum);
        return;
    }
    size_t off = 0;
    while (off <= len) {
        size_t so, eo;
        if (!pat_match(p, line + off, len - off, &so, &eo)) break;
        if (eo == so) {
            off += so + 1;
            continue;
        }
        put_piece(line + off + so, eo - so, linenum);
        off += eo;
        if (G.opt & OPT_x) break;
    }
}

/* ---- one file ---- */

struct grep_file_state {
    unsigned long linenum;
    int count;
    int done;
};

// A selected line; sets fs->done when the file needs no more lines.
static void line_selected(grep_file_state *fs, grep_pat *p, const char *line, size_t len) {
    G.any_selected = 1;
    if (G.opt & OPT_q) {
        // Inside a walk the open directories must be closed first: the walk ends,
        // then the applet.
        if (!G.in_walk) ap_exit(0);
        G.quit = 1;
        fs->done = 1;
        return;
    }
    if (G.opt & OPT_l) {
        qvfputline(G.cur_name, qv_stdout);
        fs->done = 1;
        return;
    }
    if (G.opt & OPT_L) {
        fs->count++;
        fs->done = 1;
        return;
    }
    fs->count++;
    if (!(G.opt & OPT_c)) {
        if (G.opt & OPT_o) put_matches(p, line, len, fs->linenum);
        else put_piece(line, len, fs->linenum);
    }
    if ((G.opt & OPT_m) && fs->count >= G.max_count) fs->done = 1;
}

// One line [line, line + len) with a writable byte at line[len].
// matched: the line is known to match (the literal is the whole pattern and was found).
static void do_line(grep_file_state *fs, char *line, size_t len, int matched) {
    fs->linenum++;
    char keep = line[len];
    line[len] = 0;
    grep_pat *hit = matched ? G.pats : nullptr;
    for (grep_pat *p = G.pats; p && !hit; p = p->next) {
        size_t so, eo;
        if (pat_match(p, line, len, &so, &eo)) {
            hit = p;
            break;
        }
    }
    if ((hit != nullptr) != G.invert) line_selected(fs, hit ? hit : G.pats, line, len);
    line[len] = keep;
}

// Lines known not to match: selected only under -v; else only counted.
static void skip_lines(grep_file_state *fs, char *s, char *end) {
    if (!G.invert) {
        if (G.opt & OPT_n) {
            for (char *q = s; q < end && (q = (char *)memchr(q, '\n', (size_t)(end - q))); q++) fs->linenum++;
        }
        return;
    }
    while (s < end && !fs->done) {
        char *nl = (char *)memchr(s, '\n', (size_t)(end - s));
        size_t len = nl ? (size_t)(nl - s) : (size_t)(end - s);
        fs->linenum++;
        line_selected(fs, G.pats, s, len);
        s += len + 1;
    }
}

// A block of whole lines (the last may lack its newline); buf[len] is writable.
static void do_block(grep_file_state *fs, char *buf, size_t len) {
    char *s = buf, *end = buf + len;
    int found = 0;  // the block search found a literal in the line at s
    const char *folded = G.pre && G.pre_icase ? fold_block(buf, len) : nullptr;
    while (s < end && !fs->done) {
        if (G.pre) {
            const char *hit;
            if (!G.rare_set) choose_rare(folded ? folded : buf, len);
            if (folded) {
                hit = find_lit(folded + (s - buf), (size_t)(end - s));
                if (hit) hit = buf + (hit - folded);
            } else {
                hit = find_lit(s, (size_t)(end - s));
            }
            if (!hit) {
                skip_lines(fs, s, end);
                return;
            }
            char *ls = (char *)hit;
            while (ls > s && ls[-1] != '\n') ls--;
            if (ls > s) {
                skip_lines(fs, s, ls);
                if (fs->done) return;
                s = ls;
            }
            found = 1;
        }
        char *nl = (char *)memchr(s, '\n', (size_t)(end - s));
        size_t n = nl ? (size_t)(nl - s) : (size_t)(end - s);
        do_line(fs, s, n, found && G.pre_exact);
        found = 0;
        s += n + 1;
    }
}

static void grep_stream(qvfile_stream *f, const char *name) {
    grep_file_state fs = {0, 0, 0};
    G.cur_name = name;
    if (f == qv_stdin) {
        int64_t n;
        while (!fs.done && (n = qvgetline(&G.lb, &G.lb_cap, f)) > 0) {
            do_block(&fs, G.lb, (size_t)n);
        }
    } else {
        if (!G.buf) {
            G.cap = GREP_BLOCK;
            G.buf = (char *)xmalloc(G.cap + 1);
        }
        size_t have = 0;
        for (;;) {
            int64_t n = qvfread(G.buf + have, 1, G.cap - have, f);
            if (n <= 0) {
                if (qvferror(f)) {
                    if (!(G.opt & OPT_s)) ap_perror_msg("%s", name);
                    G.open_errors = 1;
                }
                if (have) do_block(&fs, G.buf, have);
                break;
            }
            have += (size_t)n;
            char *last = (char *)memrchr(G.buf, '\n', have);
            if (!last) {
                if (have == G.cap) {
                    G.cap *= 2;
                    G.buf = (char *)xrealloc(G.buf, G.cap + 1);
                }
                continue;
            }
            size_t whole = (size_t)(last - G.buf) + 1;
            do_block(&fs, G.buf, whole);
            if (fs.done) break;
            memmove(G.buf, G.buf + whole, have - whole);
            have -= whole;
        }
    }
    if (G.opt & OPT_c) {
        if (G.print_names) qvfprintf(qv_stdout, "%s:", name);
        qvfprintf(qv_stdout, "%d\n", fs.count);
    }
    if ((G.opt & OPT_L) && fs.count == 0) qvfputline(name, qv_stdout);
}

static void grep_path(const char *name) {
    if (strcmp(name, "-") == 0) {
        grep_stream(qv_stdin, "(standard input)");
        return;
    }
    qvfile_stream *f = qvfopen(name, "r");
    if (!f) {
        if (!(G.opt & OPT_s)) ap_perror_msg("%s", name);
        G.open_errors = 1;
        return;
    }
    G.cur_f = f;
    grep_stream(f, name);
    G.cur_f = nullptr;
    qvfclose(f);
}

/* ---- patterns ---- */

static void add_pattern(char *text, int owned) {
    grep_pat *p = (grep_pat *)xzalloc(sizeof(grep_pat));
    p->text = text;
    p->len = strlen(text);
    p->flags = owned ? PAT_OWNED : 0;
    grep_pat **tail = &G.pats;
    while (*tail) tail = &(*tail)->next;
    *tail = p;
    G.npats++;
}

// Splits text at newlines into patterns.
static void add_pattern_lines(const char *text) {
    for (;;) {
        const char *nl = strchr(text, '\n');
        if (!nl) {
            add_pattern(xstrdup(text), 1);
            return;
        }
        add_pattern(xstrndup(text, (size_t)(nl - text)), 1);
        text = nl + 1;
    }
}

static void grep_die_hook(void) { free_patterns(); }

// A file met in a -r walk: links to directories are passed over.
static int grep_walk_file(ap_walk *w, const char *path, const struct stat *st) {
    (void)w;
    if (G.quit) return 1;
    if (S_ISLNK(st->st_mode)) {
        struct stat t;
        if (stat(path, &t) != 0) {
            if (!(G.opt & OPT_s)) ap_perror_msg("%s", path);
            G.open_errors = 1;
            return 1;
        }
        if (S_ISDIR(t.st_mode)) return 1;
    }
    grep_path(path);
    return 1;
}

static void grep_tree(const char *path) {
    // A bad expression must end the applet before the walk holds directories open.
    if (!(G.opt & OPT_F))
        for (grep_pat *p = G.pats; p; p = p->next) compile_pat(p);
    // The file action looks at the type only (links to directories are passed over).
    unsigned flags = ACTION_RECURSE | ACTION_FOLLOWLINKS_L0 | ACTION_DEPTHFIRST | ACTION_TYPE_ONLY;
    if (G.opt & OPT_R) flags |= ACTION_FOLLOWLINKS;
    if (G.opt & OPT_s) flags |= ACTION_QUIET;
    G.in_walk = 1;
    if (!recursive_action(path, flags, grep_walk_file, nullptr, nullptr)) G.open_errors = 1;
    G.in_walk = 0;
    if (G.quit) ap_exit(0);
}

int grep_main(int argc, char **argv) {
    (void)argc;
    ap_globals_clear();
    ap_exit_code = 2;
    ap_die_hook = grep_die_hook;
    llist_t *elist = nullptr, *flist = nullptr;
    int nA = 0, nB = 0, nC = 0;
    G.opt = ap_getopt(argv, "^lnqvscFiHhe:*f:*LorRm:+wxA:+B:+C:+EzaI\0H-h:h-H:c-n:q-n:l-n", &elist, &flist,
                      &G.max_count, &nA, &nB, &nC);
    char **ops = argv + ap_optctx.optind;
    G.invert = (G.opt & OPT_v) != 0;

    for (llist_t *l = elist; l; l = l->link) add_pattern_lines(l->data);
    for (llist_t *l = flist; l; l = l->link) {
        qvfile_stream *f = xfopen_stdin(l->data);
        char *line;
        while ((line = xmalloc_fgetline(f)) != nullptr) add_pattern(line, 1);
        fclose_if_not_stdin(f);
    }
    if ((G.opt & OPT_f) && !G.pats) {
        add_pattern(xstrdup((G.opt & OPT_x) ? ".*" : ""), 1);
        G.invert = !G.invert;
    }
    if (!(G.opt & (OPT_e | OPT_f))) {
        if (!*ops) ap_show_usage();
        add_pattern_lines(*ops++);
    }

    G.reflags = REG_NOSUB;
    if (G.opt & (OPT_o | OPT_w | OPT_x)) G.reflags = 0;
    if (G.opt & OPT_E) G.reflags |= REG_EXTENDED;
    if (G.opt & OPT_i) G.reflags |= REG_ICASE;

    // One pattern: search its required literal across whole blocks first.
    if (G.npats == 1) {
        char lit[256];
        size_t n;
        if (G.opt & OPT_F) {
            n = G.pats->len < sizeof lit ? G.pats->len : 0;
            memcpy(lit, G.pats->text, n);
        } else {
            n = required_literal(G.pats->text, (G.opt & OPT_E) != 0, lit);
        }
        if (n) {
            prepare_pre(lit, n, (G.opt & OPT_i) != 0);
            G.pre_exact = !(G.opt & (OPT_w | OPT_x)) && n == G.pats->len &&
                          ((G.opt & OPT_F) || strcspn(G.pats->text, (G.opt & OPT_E) ? ".[]()*+?{}|^$\\" : ".[]*^$\\") == n);
        }
    }

    int nops = (int)string_array_len(ops);
    if (nops >= 2 || (G.opt & OPT_H)) G.print_names = 1;
    if (G.opt & OPT_h) G.print_names = 0;
    static char dash[] = "-";
    static char *std_list[] = {dash, nullptr};
    if (!*ops) ops = std_list;
    for (; *ops; ops++) {
        const char *name = *ops;
        if ((G.opt & (OPT_r | OPT_R)) && strcmp(name, "-") != 0 && is_directory(name, 1)) {
            if (!(G.opt & OPT_h)) G.print_names = 1;
            grep_tree(name);
            continue;
        }
        grep_path(name);
    }
    free_patterns();
    ap_die_hook = nullptr;
    ap_finish_stdout();
    if (G.open_errors) return 2;
    return G.any_selected ? 0 : 1;
}
