// The stream editor: compiler (add_cmd), interpreter (process_files) and the sed applet.
//
// Map: state and memory; errors; regular expressions; compiling a line; input with one
// line of lookahead (so "$" is known); output with the terminator kept as read; the
// commands; the applet with its in-place edit.
//
// The die path is a longjmp (ap_die): nothing here owns an object with a destructor.
#include "applets/editors/sed.h"

#include <errno.h>
#include <regex.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "applets/applib/libap.h"
#include "applets/editors/sed_api.h"
#include "libpal/libpal.h"
#include "libpal/memory/lbuf.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_stat.h"
#include "libpal/vfile/qvfile.h"
#include "liblog/liblog.h"

#define TAG "tag"
#define SED_ERR_FILE "src/lib/applets/editors/sed_help"
// Ten slots hold the whole match in slot 0 and the groups 1 to 9, which is what append_replacement
// needs to index the array directly with the digit of \0 to \9.
#define SED_NMATCH 10
#define SED_SEPS ";\n\r\t\v "

// Line terminators as read.
enum { TERM_NONE = -1, TERM_NL = '\n', TERM_NUL = 0, TERM_LAST_NUL = -2 };

// The struct lives in the state's pool, but regcomp allocates outside it. That is why each
// compiled expression is chained through next_all and given to regfree in sed_state_free.
struct sed_re {
    regex_t re;
    sed_re *next_all;  // every compiled expression, for freeing
    char *lit;         // the pattern as a plain byte string when it has no special
    size_t lit_len;    // characters and no case folding; null otherwise
    // Set only after regcomp succeeded, so sed_state_free never calls regfree on an expression
    // that failed to compile.
    int compiled;
};

// One output file of the w command or the w flag of s. open_wfile keeps one entry per name, so
// commands naming the same file share its stream and its open_end state.
struct sed_wfile {
    sed_wfile *next;
    char *name;
    qvfile_stream *f;
    int open_end;  // the last output ended without a terminator
    int borrowed;  // f is the standard output: not closed here
};

// One compiled command in script order. The script is a flat list: blocks and labels are ordinary
// entries that skip_block and find_label look up while running. A null sub_match on an s command
// means the last expression tested at run time.
struct sed_cmd {
    sed_cmd *next;
    sed_re *beg_match, *end_match, *sub_match;
    int beg_line, end_line;            // 0 none, -1 "$", < -1 relative end -(N+2)
    // The addresses as compiled. cmd_applies overwrites end_line of a relative range with an
    // absolute line number, and these copies let the range start afresh.
    int beg_line_orig, end_line_orig;
    sed_wfile *sw_file;
    char *string;                      // a/i/c text, r/w name, label, s replacement
    unsigned char *ytab;               // y: 256-byte translation
    // Counts matches from the left for s. For example, s/a/b/2 stores 2 and turns "aaa" into
    // "aba".
    int which_match;                   // 0 all, N the N-th
    // in_match is the range state carried from one input line to the next; it is 1 while the range
    // is open and already 0 again when its last line is being processed.
    char invert, in_match, sub_p;
    char cmd;
};

// Growable byte string. Once p is set, cap is larger than len and p[len] is 0, so the text can go
// to regexec as a C string while len still gives its length.
struct sed_buf {
    char *p;
    size_t len;
    size_t cap;
};

// The whole run hangs off this struct, which is itself allocated from its own pool. Streams,
// regcomp data and lb live outside the pool and need their own release in sed_state_free.
struct sed_state {
    lbuf *pool;
    int be_quiet;
    int regex_type;  // REG_EXTENDED, REG_ICASE
    qvfile_stream *out;
    int out_open_end;  // the last output ended without a terminator
    char *tmp_name;    // in-place temporary file, removed when the run dies
    qvfile_stream *tmp_f;
    sed_buf hold;
    int hold_set;
    int bad_input;
    int cur_file, last_file;
    char **files;
    int nfiles;
    qvfile_stream *in;  // open input stream (qv_stdin is never closed)
    int in_from_text;   // the text reader is the input
    char *lb;           // line buffer of the stream reader (platform allocator)
    uint64_t lb_cap;
    // More than one line may come out of one read: after "a", NUL, "b" the first call returns "a"
    // and leaves lb_pos on "b" for the next call.
    size_t lb_pos, lb_len;  // unread part of lb: one input line may hold NULs
    // Files are read in large blocks (the standard input line by line, so that a
    // pipe's lines are answered as they come).
    char *blk;
    size_t blk_pos, blk_len;
    int blk_eof, blk_nul;  // end of the stream seen; the block holds a NUL
    const char *text;
    size_t text_pos, text_len;
    // Tells process_files whether the first line of the text has been fetched into the lookahead;
    // cleared by sed_set_text_input.
    int text_used;
    sed_cmd *head, *tail;
    char **append;  // queued texts
    int n_append, cap_append;
    sed_wfile *wfiles;
    // Written by re_test and do_subst while the script runs, so an s with an empty pattern follows
    // the path actually taken. An empty address uses last_comp instead, which is fixed while
    // compiling.
    sed_re *prev_re;     // the last expression tested (run time)
    sed_re *last_comp;   // the last expression compiled (empty address)
    sed_re *all_re;
    sed_buf sub;         // substitution buffer
    char *pending;       // continuation text
    // lookahead
    sed_buf line, next;
    // have_next is 0 exactly when no further line could be read ahead, which is how cmd_applies
    // recognises the last line.
    int line_term, next_term, have_next;
    int linenum;
    int substituted;
    int quit;
    // service mode
    sed_api *api;
    sed_out_fn cb;
    void *cb_ctx;
};

// The state of the applet run, freed by the die hook when the run dies.
static sed_state *g_sed_applet_state;

/* ---- memory ---- */

[[noreturn]] static void sed_die_simple(sed_state *st, const char *text, int line);

// A zero size is raised to one byte so that a null result can only mean failure. Failure ends the
// run, so callers use the result without a check.
static void *sed_alloc(sed_state *st, size_t n) {
    void *p = lbuf_malloc(st->pool, n ? n : 1);
    if (!p) sed_die_simple(st, "out of memory", __LINE__);
    return p;
}

static void *sed_realloc(sed_state *st, void *old, size_t n) {
    void *p = lbuf_realloc(st->pool, old, n ? n : 1);
    if (!p) sed_die_simple(st, "out of memory", __LINE__);
    return p;
}

// Copies exactly n bytes and adds the terminating 0, so s need not be terminated itself;
// compile_line uses this to cut a label out of the script line.
static char *sed_strndup(sed_state *st, const char *s, size_t n) {
    char *p = (char *)sed_alloc(st, n + 1);
    memcpy(p, s, n);
    p[n] = 0;
    return p;
}

static char *sed_strdup(sed_state *st, const char *s) { return sed_strndup(st, s, strlen(s)); }

// Makes room for need bytes plus the terminating 0 and keeps the contents. The buffer may move, so
// pointers into b->p must be taken again after a call that can grow it.
static void buf_reserve(sed_state *st, sed_buf *b, size_t need) {
    if (need + 1 <= b->cap) return;
    // Starts at 64 and doubles up to 65536, then grows by half. A need of 100 gives 128; a need of
    // 70000 with 65536 in place gives 98304.
    size_t c = b->cap ? b->cap : 64;
    while (c < need + 1) c = c < 65536 ? c * 2 : c + c / 2;
    b->p = (char *)sed_realloc(st, b->p, c);
    b->cap = c;
}

static void buf_set(sed_state *st, sed_buf *b, const char *s, size_t n) {
    buf_reserve(st, b, n);
    // memmove is needed because s may point into b itself: D passes the tail of the current line.
    // The tail is shorter than what the buffer already holds, so buf_reserve returns at once and s
    // stays valid.
    memmove(b->p, s, n);
    b->len = n;
    b->p[n] = 0;
}

// Appends with memcpy after a possible move of the buffer, so s must not point into b.
static void buf_add(sed_state *st, sed_buf *b, const char *s, size_t n) {
    buf_reserve(st, b, b->len + n);
    memcpy(b->p + b->len, s, n);
    b->len += n;
    b->p[b->len] = 0;
}

static void buf_addc(sed_state *st, sed_buf *b, char c) {
    // Two bytes are needed beyond len, one for c and one for the 0; checking here first avoids a
    // call for nearly every character.
    if (b->len + 2 > b->cap) buf_reserve(st, b, b->len + 1);
    b->p[b->len++] = c;
    b->p[b->len] = 0;
}

// Exchanges pointers and sizes without copying text. Pointers taken from either buffer before the
// swap then belong to the other one.
static void buf_swap(sed_buf *a, sed_buf *b) {
    sed_buf t = *a;
    *a = *b;
    *b = t;
}

/* ---- errors ---- */

// Service mode: the message goes into the caller's record (at most 4095 characters)
// and the log; applet mode: an applet message. Both end the run.
[[noreturn]] static void sed_die_imp(sed_state *st, int simple, int line, const char *fmt, va_list ap) {
    // st may be null here, in which case the message takes the applet path. In service mode the
    // record is filled before ap_die, since control does not come back from it.
    if (st && st->api) {
        verr_info *e = &st->api->err;
        vsnprintf(e->msg, sizeof e->msg, fmt, ap);
        e->file = SED_ERR_FILE;
        e->func = simple ? "ap_simple_error_msg_and_die2" : "ap_error_msg_and_die2";
        // The line recorded is the one where the error was raised, passed down as __LINE__ by the
        // caller, not the line of this function.
        e->line = (uint32_t)line;
        e->code = VERR_GENERAL_FAILURE;
        LOG_ERR(TAG, "sed: %s\n", e->msg);
        ap_die();
    }
    ap_verror_msg(fmt, ap, nullptr);
    ap_die();
}

[[noreturn]] static void sed_die(sed_state *st, int line, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
[[noreturn]] static void sed_die(sed_state *st, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    sed_die_imp(st, 0, line, fmt, ap);
}

[[noreturn]] static void sed_die_simple_v(sed_state *st, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    sed_die_imp(st, 1, line, fmt, ap);
}

// Passes text through "%s", so a percent sign in it is printed and not taken as a format.
[[noreturn]] static void sed_die_simple(sed_state *st, const char *text, int line) {
    sed_die_simple_v(st, line, "%s", text);
}

/* ---- state ---- */

sed_state *sed_state_new(sed_api *api) {
    lbuf_opt opt;
    memset(&opt, 0, sizeof opt);
    opt.name = "sed_lbuf";
    lbuf *pool = lbuf_init(&opt);
    if (!pool) return nullptr;
    sed_state *st = (sed_state *)lbuf_malloc0(pool, sizeof(sed_state));
    if (!st) {
        lbuf_exit(pool);
        return nullptr;
    }
    st->pool = pool;
    st->regex_type = REG_EXTENDED;
    st->out = qv_stdout;
    st->api = api;
    if (api) {
        st->cb = api->callback;
        st->cb_ctx = api->ctx;
    }
    // With cur_file at 0, a last_file of -1 is an empty selection, so fill_next finds no input
    // until sed_set_files is called.
    st->last_file = -1;
    return st;
}

// Drops the stream together with the unread rest of lb and blk, so nothing of one file leaks into
// the next. The block memory itself stays allocated for reuse. The standard input is only let go,
// not closed.
static void close_input(sed_state *st) {
    if (st->in && st->in != qv_stdin) qvfclose(st->in);
    st->in = nullptr;
    st->lb_pos = st->lb_len = 0;
    st->blk_pos = st->blk_len = 0;
    st->blk_eof = st->blk_nul = 0;
}

// Releases everything the run holds, and accepts null. The lists, the temporary name and st itself
// lie in the pool, so the pool must go last; st is invalid afterwards.
void sed_state_free(sed_state *st) {
    if (!st) return;
    // Clears the global first so that the die hook cannot find a state that is being freed.
    if (g_sed_applet_state == st) g_sed_applet_state = nullptr;
    close_input(st);
    for (sed_wfile *w = st->wfiles; w; w = w->next)
        if (w->f && !w->borrowed) qvfclose(w->f);
    for (sed_re *r = st->all_re; r; r = r->next_all)
        if (r->compiled) regfree(&r->re);
    if (st->tmp_f) qvfclose(st->tmp_f);
    // tmp_name is still set only when an in-place edit did not reach its final rename, so the
    // leftover temporary file is removed here.
    if (st->tmp_name) pl_unlink(st->tmp_name);
    pl_free(st->lb);
    lbuf_exit(st->pool);
}

// Keeps the pointer without copying, so the text must stay valid for the whole run. A null text
// counts as empty input whatever len says.
void sed_set_text_input(sed_state *st, const char *text, size_t len) {
    st->text = text ? text : "";
    st->text_len = text ? len : 0;
    st->text_pos = 0;
    st->in_from_text = 1;
    st->text_used = 0;
}

// Takes a null-terminated array and keeps the pointer, so the array must outlive the run. All
// files are selected as one input; a null array leaves last_file at -1, which selects none.
void sed_set_files(sed_state *st, char **files) {
    st->files = files;
    st->nfiles = 0;
    while (files && files[st->nfiles]) st->nfiles++;
    st->cur_file = 0;
    st->last_file = st->nfiles - 1;
    st->in_from_text = 0;
}

int sed_file_count(const sed_state *st) { return st->nfiles; }

// Restricts input to the files first to last, both included. The line read ahead is discarded,
// otherwise the next run would begin with text from the former selection. Range states are left
// alone; sed_reset_ranges handles those.
void sed_select_files(sed_state *st, int first, int last) {
    close_input(st);
    st->cur_file = first;
    st->last_file = last;
    st->have_next = 0;
    st->linenum = 0;  // line numbers count within the selected files
}

void sed_set_output(sed_state *st, qvfile_stream *out) {
    st->out = out;
    // The open-end mark belongs to the previous stream; carried over, it would put a stray newline
    // at the start of the new one.
    st->out_open_end = 0;
}

int sed_bad_input(const sed_state *st) { return st->bad_input; }

// Closes open ranges and restores the compiled addresses, so that a range begun in one file does
// not continue in the next. A "+3" end turned into an absolute line number becomes relative again.
void sed_reset_ranges(sed_state *st) {
    for (sed_cmd *c = st->head; c; c = c->next) {
        c->in_match = 0;
        c->beg_line = c->beg_line_orig;
        c->end_line = c->end_line_orig;
    }
}

/* ---- regular expressions ---- */

// A pattern is matched as plain bytes when no character of it is special in an
// extended expression.
static int is_plain_pattern(const char *s) {
    for (; *s; s++)
        if (strchr(".[]()*+?{}|^$\\", *s)) return 0;
    return 1;
}

// Compiles a pattern, links it into the list of expressions to free, and makes it the one an empty
// address refers to. A bad pattern ends the run.
static sed_re *sed_regcomp(sed_state *st, const char *pattern, int flags) {
    sed_re *r = (sed_re *)sed_alloc(st, sizeof(sed_re));
    memset(r, 0, sizeof *r);
    int rc = regcomp(&r->re, pattern, flags);
    if (rc != 0) {
        char msg[256];
        regerror(rc, &r->re, msg, sizeof msg);
        regfree(&r->re);
        sed_die(st, __LINE__, "bad regex '%s': %s", pattern, msg);
    }
    r->compiled = 1;
    // Linked only after regcomp succeeded; the failure path above has already called regfree on
    // its own.
    r->next_all = st->all_re;
    st->all_re = r;
    // The literal search compares bytes exactly, so it cannot stand in for a pattern that ignores
    // case. Escapes are already resolved here: a pattern given as \n arrives as a real newline and
    // counts as plain.
    if (!(flags & REG_ICASE) && is_plain_pattern(pattern)) {
        r->lit = sed_strdup(st, pattern);
        r->lit_len = strlen(pattern);
    }
    st->last_comp = r;
    return r;
}

// Searches text (NUL-terminated, len bytes) for r; 1 on a match with m filled.
static int sed_match(sed_re *r, const char *text, size_t len, regmatch_t *m, int nm, int eflags) {
    // eflags can be ignored on this path because a plain pattern holds no anchor. memmem returns
    // the leftmost hit, the same place regexec would report.
    if (r->lit) {
        const char *hit = (const char *)memmem(text, len, r->lit, r->lit_len);
        if (!hit) return 0;
        if (nm > 0) {
            m[0].rm_so = (regoff_t)(hit - text);
            m[0].rm_eo = (regoff_t)(hit - text + (ptrdiff_t)r->lit_len);
            // A plain pattern has no groups, so \1 to \9 are marked as unset and add nothing to a
            // replacement.
            for (int i = 1; i < nm; i++) m[i].rm_so = m[i].rm_eo = -1;
        }
        return 1;
    }
    return regexec(&r->re, text, (size_t)nm, nm ? m : nullptr, eflags) == 0;
}

/* ---- compiling ---- */

static int is_sep(char c) { return c && strchr(SED_SEPS, c) != nullptr; }
static int is_blank(char c) { return c == ' ' || c == '\t'; }

// Index of the next unescaped delimiter in s (bracket expressions skipped when
// brackets is set), or -1.
static long find_delim(const char *s, char delim, int brackets) {
    for (long i = 0; s[i]; i++) {
        // The escaped character is stepped over unseen, so "a\/b/" gives 4 and not 2. A backslash
        // as the very last character leaves no delimiter to find.
        if (s[i] == '\\') {
            if (!s[i + 1]) return -1;
            i++;
            continue;
        }
        if (brackets && s[i] == '[' && delim != '[') {
            long j = i + 1;
            if (s[j] == '^') j++;
            // A "]" directly after "[" or "[^" is a member of the set and does not close it.
            if (s[j] == ']') j++;
            while (s[j] && s[j] != ']') j++;
            if (!s[j]) return -1;
            i = j;
            continue;
        }
        if (s[i] == delim) return i;
    }
    return -1;
}

// Copies n bytes of s turning "\n", "\t", "\r" into their characters and a backslash
// before the delimiter into the delimiter; other escapes stay for the next stage.
static char *copy_escapes(sed_state *st, const char *s, size_t n, char delim) {
    // Each escape yields at most as many bytes as it takes, so n + 1 bytes are enough.
    char *out = (char *)sed_alloc(st, n + 1);
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '\\' && i + 1 < n) {
            char c = s[i + 1];
            if (c == 'n') { out[o++] = '\n'; i++; continue; }
            if (c == 't') { out[o++] = '\t'; i++; continue; }
            if (c == 'r') { out[o++] = '\r'; i++; continue; }
            if (c == delim) { out[o++] = delim; i++; continue; }
            // Both characters of an unknown escape are copied in one step. Otherwise the second
            // backslash of an escaped backslash followed by "n" would be read as the start of a
            // newline escape.
            out[o++] = s[i++];
            out[o++] = s[i];
            continue;
        }
        out[o++] = s[i];
    }
    out[o] = 0;
    return out;
}

// Files are opened while the script is compiled, so a named file is created or emptied even if its
// command never runs. The name is looked up first because a second open in mode "w" would truncate
// what the first stream writes.
static sed_wfile *open_wfile(sed_state *st, const char *name) {
    for (sed_wfile *w = st->wfiles; w; w = w->next)
        if (strcmp(w->name, name) == 0) return w;
    // The standard output is the applet's own stream, so that the lines keep their order.
    int borrowed = !st->api && strcmp(name, "/dev/stdout") == 0;
    qvfile_stream *f = borrowed ? qv_stdout : qvfopen(name, "w");
    if (!f) sed_die(st, __LINE__, "can't open '%s'", name);
    sed_wfile *w = (sed_wfile *)sed_alloc(st, sizeof(sed_wfile));
    memset(w, 0, sizeof *w);
    w->borrowed = borrowed;
    w->name = sed_strdup(st, name);
    w->f = f;
    w->next = st->wfiles;
    st->wfiles = w;
    return w;
}

// A file name argument: blanks skipped, then the rest of the line.
static const char *parse_filename(sed_state *st, const char *p, char **out) {
    while (is_blank(*p)) p++;
    if (!*p) sed_die_simple(st, "empty filename", __LINE__);
    *out = sed_strdup(st, p);
    return p + strlen(p);
}

// An address at p: a line number, "$", or an expression. Returns the text after it.
static const char *parse_address(sed_state *st, const char *p, int *line, sed_re **re) {
    if (*p >= '0' && *p <= '9') {
        long v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (*p - '0');
            // Clamped at each digit so that v never overflows; longer numbers end up as the
            // largest int.
            if (v > 0x7fffffff) v = 0x7fffffff;
            p++;
        }
        *line = (int)v;
        return p;
    }
    if (*p == '$') {
        *line = -1;
        return p + 1;
    }
    if (*p == '/' || *p == '\\') {
        char delim = '/';
        // A backslash introduces a delimiter of choice, so \,usr/bin, matches "usr/bin" without
        // escaping its slash.
        if (*p == '\\') {
            p++;
            if (!*p) sed_die(st, __LINE__, "unmatched '%c'", '\\');
            delim = *p;
        }
        p++;
        long idx = find_delim(p, delim, 1);
        if (idx < 0) sed_die(st, __LINE__, "unmatched '%c'", delim);
        // An empty expression reuses the one most recently compiled, in script order. The struct
        // is shared, and it is freed once because only sed_regcomp adds to the list.
        if (idx == 0) {
            if (!st->last_comp) sed_die_simple(st, "no previous regexp", __LINE__);
            *re = st->last_comp;
        } else {
            char *pat = copy_escapes(st, p, (size_t)idx, delim);
            *re = sed_regcomp(st, pat, st->regex_type);
        }
        return p + idx + 1;
    }
    return p;
}

// Parses pattern, replacement and flags after the s; the first character is the delimiter. The
// replacement is kept with its & and \N marks, which append_replacement resolves per match.
// Returns the first character after the flags.
static const char *parse_subst(sed_state *st, sed_cmd *c, const char *p) {
    char delim = *p;
    if (!delim || delim == '\n' || delim == '\\') sed_die_simple(st, "bad format in substitution expression", __LINE__);
    p++;
    long i1 = find_delim(p, delim, 1);
    if (i1 < 0) sed_die(st, __LINE__, "unmatched '%c'", delim);
    char *pat = copy_escapes(st, p, (size_t)i1, delim);
    p += i1 + 1;
    // Brackets have no meaning in a replacement, so a "[" there must not hide the closing
    // delimiter.
    long i2 = find_delim(p, delim, 0);
    if (i2 < 0) sed_die(st, __LINE__, "unmatched '%c'", delim);
    c->string = copy_escapes(st, p, (size_t)i2, delim);
    p += i2 + 1;
    // Without a number or g only the first match is replaced; g stores 0, which stands for all
    // matches.
    c->which_match = 1;
    int cflags = st->regex_type;
    for (;;) {
        if (*p >= '0' && *p <= '9') {
            long v = 0;
            while (*p >= '0' && *p <= '9') {
                v = v * 10 + (*p - '0');
                if (v > 0x7fffffff) v = 0x7fffffff;
                p++;
            }
            c->which_match = (int)v;
            continue;
        }
        if (*p == 'g') { c->which_match = 0; p++; continue; }
        if (*p == 'p') { c->sub_p = 1; p++; continue; }
        if (*p == 'i' || *p == 'I') { cflags |= REG_ICASE; p++; continue; }
        if (is_blank(*p)) { p++; continue; }
        if (*p == 'w') {
            char *name;
            // The file name swallows the rest of the line, so w has to be the last flag and the
            // loop ends with it.
            p = parse_filename(st, p + 1, &name);
            c->sw_file = open_wfile(st, name);
            break;
        }
        // The ending character is left unread: compile_line skips a separator, handles the
        // comment, or compiles the "}" as the next command.
        if (!*p || *p == ';' || *p == '}' || *p == '#' || *p == '\n' || *p == '\r') break;
        sed_die_simple(st, "bad option in substitution expression", __LINE__);
    }
    // An empty pattern leaves sub_match null, and do_subst then takes the last expression tested.
    // In /foo/s//bar/ that is foo.
    if (pat[0]) {
        if (pat[0] == '^' && c->which_match > 1) c->which_match = 1;
        c->sub_match = sed_regcomp(st, pat, cflags);
    }
    return p;
}

// Builds a 256-entry table from the two strings, which must have equal length after unescaping. An
// escaped delimiter counts as one character.
static const char *parse_y(sed_state *st, sed_cmd *c, const char *p) {
    char delim = *p;
    if (!delim || delim == '\\' || delim == '\n') sed_die(st, __LINE__, "unmatched '%c'", 'y');
    p++;
    char *parts[2];
    size_t lens[2];
    for (int k = 0; k < 2; k++) {
        long idx = find_delim(p, delim, 0);
        if (idx < 0) sed_die(st, __LINE__, "unmatched '%c'", delim);
        char *s = (char *)sed_alloc(st, (size_t)idx + 1);
        size_t o = 0;
        for (long i = 0; i < idx; i++) {
            if (p[i] == '\\' && p[i + 1] == delim) i++;
            s[o++] = p[i];
        }
        s[o] = 0;
        parts[k] = s;
        lens[k] = o;
        p += idx + 1;
    }
    if (lens[0] != lens[1]) sed_die_simple(st, "strings for y command are different lengths", __LINE__);
    c->ytab = (unsigned char *)sed_alloc(st, 256);
    // Bytes not named map to themselves. With a table each byte is translated once, so y/ab/ba/
    // swaps the two letters; when a source byte is repeated, the last pair wins.
    for (int i = 0; i < 256; i++) c->ytab[i] = (unsigned char)i;
    for (size_t i = 0; i < lens[0]; i++) c->ytab[(unsigned char)parts[0][i]] = (unsigned char)parts[1][i];
    return p;
}

// The text of a, i and c: blanks, then one newline or backslash, then the rest with
// "\n", "\t", "\r" turned into their characters and other backslashes removed.
static const char *parse_text(sed_state *st, sed_cmd *c, const char *p) {
    while (is_blank(*p)) p++;
    if (*p == '\n' || *p == '\\') p++;
    size_t n = strlen(p);
    char *s = (char *)sed_alloc(st, n + 1);
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        if (p[i] == '\\' && i + 1 < n) {
            char ch = p[++i];
            s[o++] = ch == 'n' ? '\n' : ch == 't' ? '\t' : ch == 'r' ? '\r' : ch;
            continue;
        }
        if (p[i] == '\\') continue;
        s[o++] = p[i];
    }
    s[o] = 0;
    c->string = s;
    return p + n;
}

// Compiles all commands of one complete logical line and appends them to the list. Each turn skips
// separators, reads up to two addresses, any "!", the command letter and its argument; the
// argument parser returns where the next command starts. Any error ends the run.
static void compile_line(sed_state *st, const char *p) {
    while (*p) {
        while (is_sep(*p)) p++;
        if (!*p) break;
        if (*p == '#') {
            if (p[1] == 'n') st->be_quiet++;
            return;
        }
        sed_cmd *c = (sed_cmd *)sed_alloc(st, sizeof(sed_cmd));
        memset(c, 0, sizeof *c);
        // When no address is present, both fields stay 0 and the command applies to every line.
        p = parse_address(st, p, &c->beg_line, &c->beg_match);
        if (c->beg_line || c->beg_match) {
            if (*p == ',') {
                p++;
                if (*p == '+') {
                    p++;
                    if (!(*p >= '0' && *p <= '9')) sed_die_simple(st, "no address after comma", __LINE__);
                    int n = 0;
                    p = parse_address(st, p, &n, &c->end_match);
                    // The offset of 2 keeps relative ends clear of 0 for none and -1 for "$": "+0"
                    // becomes -2 and "+3" becomes -5. cmd_applies undoes it with -end_line - 2.
                    c->end_line = -(n + 2);
                } else {
                    const char *q = parse_address(st, p, &c->end_line, &c->end_match);
                    if (q == p) sed_die_simple(st, "no address after comma", __LINE__);
                    p = q;
                }
            }
        }
        while (is_blank(*p)) p++;
        while (*p == '!') {
            c->invert = 1;
            p++;
            while (is_blank(*p)) p++;
        }
        if (!*p) sed_die_simple(st, "missing command", __LINE__);
        char cmd = *p++;
        if (!strchr("saicrw:btTydDgGhHlnNpPqx={}", cmd) || !cmd) sed_die(st, __LINE__, "unsupported command %c", cmd);
        c->cmd = cmd;
        // Checked after both addresses are parsed; c is not in this group and accepts a range.
        if ((cmd == 'a' || cmd == 'i' || cmd == 'r') && (c->end_line || c->end_match))
            sed_die(st, __LINE__, "command '%c' uses only one address", cmd);
        switch (cmd) {
        case 'a':
        case 'i':
        case 'c':
            p = parse_text(st, c, p);
            break;
        case 'r':
            p = parse_filename(st, p, &c->string);
            break;
        case 'w':
            p = parse_filename(st, p, &c->string);
            c->sw_file = open_wfile(st, c->string);
            break;
        case ':':
        case 'b':
        case 't':
        case 'T': {
            while (is_blank(*p)) p++;
            // A label ends at the first separator, so "b end;p" jumps to "end" and p is a command
            // of its own. An empty label on b, t or T means the end of the script.
            const char *e = p;
            while (*e && !is_sep(*e)) e++;
            c->string = sed_strndup(st, p, (size_t)(e - p));
            p = e;
            break;
        }
        case 'y':
            p = parse_y(st, c, p);
            break;
        case 's':
            p = parse_subst(st, c, p);
            break;
        default:
            break;
        }
        c->beg_line_orig = c->beg_line;
        c->end_line_orig = c->end_line;
        // Appended only once the argument is parsed, so the list keeps script order and holds
        // complete commands.
        if (st->tail) st->tail->next = c;
        else st->head = c;
        st->tail = c;
    }
}

// Backslashes at the end of s: an odd count makes the line a continuation.
static int ends_odd_backslashes(const char *s, size_t n) {
    size_t k = 0;
    while (k < n && s[n - 1 - k] == '\\') k++;
    return k & 1;
}

// Takes one script line without its newline. A line ending in a continuation backslash is held in
// pending and joined with the next call; a complete line is compiled at once. After the last line
// the caller must pass an empty string, otherwise a pending rest is never compiled.
void add_cmd(sed_state *st, const char *line) {
    if (st->pending) {
        // The two extra bytes are for the newline between the parts and the terminating 0.
        char *joined = (char *)sed_alloc(st, strlen(st->pending) + strlen(line) + 2);
        sprintf(joined, "%s\n%s", st->pending, line);
        lbuf_free(st->pool, st->pending);
        st->pending = nullptr;
        // An empty line ends a continuation. The joined text ends in a newline here, so it cannot
        // be continued again and goes straight to the compiler.
        if (!line[0]) {
            compile_line(st, joined);
            return;
        }
        line = joined;
    } else if (!line[0]) {
        return;
    }
    size_t n = strlen(line);
    if (ends_odd_backslashes(line, n)) {
        // Only the final backslash is cut off; the next call puts a newline in its place.
        st->pending = sed_strndup(st, line, n - 1);
        return;
    }
    compile_line(st, line);
}

// Splits a script argument at newlines. Empty lines in the middle are passed on because they can
// end a pending continuation. A continuation left at the end stays pending and joins with whatever
// is added next.
void add_cmd_line(sed_state *st, const char *text) {
    const char *p = text;
    for (;;) {
        const char *nl = strchr(p, '\n');
        if (!nl) {
            if (*p) add_cmd(st, p);
            return;
        }
        char *one = sed_strndup(st, p, (size_t)(nl - p));
        add_cmd(st, one);
        // The piece can go because the parsers and the pending text keep their own copies.
        lbuf_free(st->pool, one);
        p = nl + 1;
    }
}

/* ---- input ---- */

// Reads the next raw line of the current stream into out (terminator removed);
// 0 at end of the stream.
#define SED_BLOCK (4u << 20)  // above the streams' 2 MiB buffer: reads go straight in

// Refills the block; 0 at the end of the stream.
static int fill_block(sed_state *st) {
    // Once the end is seen the stream is not read again until close_input clears the mark.
    if (st->blk_eof) return 0;
    // Allocated on first use and kept for all later files.
    if (!st->blk) st->blk = (char *)sed_alloc(st, SED_BLOCK);
    int64_t n = qvfread(st->blk, 1, SED_BLOCK, st->in);
    st->blk_pos = 0;
    st->blk_len = n > 0 ? (size_t)n : 0;
    if (n <= 0) {
        st->blk_eof = 1;
        if (qvferror(st->in)) {
            ap_perror_msg("read error");
            st->bad_input = 1;
        }
        return 0;
    }
    // One scan per block; blocks without a NUL spare read_block_line its second search on each
    // line.
    st->blk_nul = memchr(st->blk, 0, st->blk_len) != nullptr;
    return 1;
}

// Collects one line from the block into out, across as many refills as it takes, and stores how it
// ended. A newline or a NUL ends a line, whichever comes first: "a", NUL, "b", newline gives "a"
// with TERM_NUL and "b" with TERM_NL.
static int read_block_line(sed_state *st, sed_buf *out, int *term) {
    out->len = 0;
    int any = 0;
    for (;;) {
        if (st->blk_pos >= st->blk_len && !fill_block(st)) break;
        const char *s = st->blk + st->blk_pos;
        size_t rest = st->blk_len - st->blk_pos;
        const char *e = (const char *)memchr(s, '\n', rest);
        if (st->blk_nul) {
            // The search stops at the newline already found, so a hit is always the earlier
            // terminator.
            const char *z = (const char *)memchr(s, 0, e ? (size_t)(e - s) : rest);
            if (z) e = z;
        }
        any = 1;
        if (!e) {
            // No terminator in this block: the piece is saved before fill_block overwrites it, and
            // the next turn goes on with new data.
            buf_add(st, out, s, rest);
            st->blk_pos = st->blk_len;
            continue;
        }
        size_t k = (size_t)(e - s);
        if (out->len) buf_add(st, out, s, k);
        else buf_set(st, out, s, k);
        st->blk_pos += k + 1;
        *term = *e ? TERM_NL : TERM_NUL;
        // A NUL that ends the stream is remembered as such.
        if (*term == TERM_NUL && st->blk_pos >= st->blk_len && !fill_block(st)) *term = TERM_LAST_NUL;
        return 1;
    }
    // Nothing was read at all, which is the real end. With any set, the stream ended inside a
    // line, and that line is returned with TERM_NONE.
    if (!any) return 0;
    buf_reserve(st, out, out->len);
    out->p[out->len] = 0;
    *term = TERM_NONE;
    return 1;
}

// Files go through the block reader; the standard input is read one line at a time. A line from
// qvgetline may hold several NUL-terminated parts, which are handed out one per call before the
// next read.
static int read_stream_line(sed_state *st, sed_buf *out, int *term) {
    if (st->in != qv_stdin) return read_block_line(st, out, term);
    if (st->lb_pos >= st->lb_len) {
        int64_t n = qvgetline(&st->lb, &st->lb_cap, st->in);
        if (n < 0) {
            if (qvferror(st->in)) {
                ap_perror_msg("read error");
                st->bad_input = 1;
            }
            return 0;
        }
        st->lb_pos = 0;
        st->lb_len = (size_t)n;
    }
    const char *s = st->lb + st->lb_pos;
    size_t rest = st->lb_len - st->lb_pos;
    const char *z = (const char *)memchr(s, 0, rest);
    size_t k;
    if (z) {
        k = (size_t)(z - s);
        *term = TERM_NUL;
        st->lb_pos += k + 1;
        if (st->lb_pos >= st->lb_len) {
            // A NUL that ends the stream is remembered as such.
            int c = qvfgetc(st->in);
            if (c < 0) *term = TERM_LAST_NUL;
            else qvungetc(c, st->in);
        }
    } else if (s[rest - 1] == '\n') {
        k = rest - 1;
        *term = TERM_NL;
        st->lb_pos = st->lb_len;
    } else {
        k = rest;
        *term = TERM_NONE;
        st->lb_pos = st->lb_len;
    }
    buf_set(st, out, s, k);
    return 1;
}

// Splits only at newlines, unlike the stream readers, so a NUL in the text stays inside its line.
// Returns 0 when the text is used up; a final newline does not produce an extra empty line.
static int read_text_line(sed_state *st, sed_buf *out, int *term) {
    if (st->text_pos >= st->text_len) return 0;
    const char *s = st->text + st->text_pos;
    size_t rest = st->text_len - st->text_pos;
    const char *nl = (const char *)memchr(s, '\n', rest);
    size_t k = nl ? (size_t)(nl - s) : rest;
    buf_set(st, out, s, k);
    *term = nl ? TERM_NL : TERM_NONE;
    st->text_pos += k + (nl ? 1 : 0);
    return 1;
}

// Reads the line after the current one into st->next, moving through the file list.
static void fill_next(sed_state *st) {
    st->have_next = 0;
    if (st->in_from_text) {
        if (read_text_line(st, &st->next, &st->next_term)) st->have_next = 1;
        return;
    }
    for (;;) {
        if (!st->in) {
            if (st->cur_file > st->last_file || st->cur_file >= st->nfiles) return;
            const char *name = st->files[st->cur_file++];
            if (strcmp(name, "-") == 0 || strcmp(name, "standard input") == 0) {
                st->in = qv_stdin;
            } else {
                st->in = qvfopen(name, "r");
                if (!st->in) {
                    // A file that cannot be opened is reported and skipped; the run continues and
                    // bad_input becomes the exit status.
                    ap_perror_msg("can't open '%s'", name);
                    st->bad_input = 1;
                    continue;
                }
            }
            st->lb_pos = st->lb_len = 0;
        }
        if (read_stream_line(st, &st->next, &st->next_term)) {
            st->have_next = 1;
            return;
        }
        // End of this file: with in set to null, the next turn opens the following name.
        close_input(st);
    }
}

// Moves to the next input line; 0 at the end of input.
static int get_next_line(sed_state *st) {
    if (!st->have_next) return 0;
    // The swap must come before fill_next: it keeps the line read ahead and offers the old line's
    // memory for the next one.
    buf_swap(&st->line, &st->next);
    st->line_term = st->next_term;
    fill_next(st);
    st->linenum++;
    return 1;
}

/* ---- output ---- */

static void check_write(sed_state *st, qvfile_stream *f) {
    if (f && qvferror(f)) {
        ap_exit_code = 4;
        sed_die_simple(st, "write error", __LINE__);
    }
}

// Writes text and a terminator to f (or the callback): a newline first when the last
// output there ended open.
static void sed_puts_to(sed_state *st, qvfile_stream *f, int *open_end, const char *s, size_t n, int term) {
    if (st->cb) {
        // The callback gets a newline as its own call, and a NUL terminator as a call with length
        // 0.
        if (*open_end) st->cb("\n", 1, st->cb_ctx);
        if (n) st->cb(s, (int64_t)n, st->cb_ctx);
        if (term == TERM_NL) st->cb("\n", 1, st->cb_ctx);
        else if (term == TERM_NUL || term == TERM_LAST_NUL) st->cb("", 0, st->cb_ctx);
        *open_end = term == TERM_NONE || term == TERM_LAST_NUL;
        return;
    }
    // The lock spans text and terminator, so the unlocked calls form one unit for other users of
    // the stream.
    QVLOCK(f);
    if (*open_end) qvfputc_unlocked('\n', f);
    if (n) qvfwrite_unlocked(s, 1, n, f);
    if (term == TERM_NL) qvfputc_unlocked('\n', f);
    else if (term == TERM_NUL || term == TERM_LAST_NUL) qvfputc_unlocked(0, f);
    QVUNLOCK(f);
    *open_end = term == TERM_NONE || term == TERM_LAST_NUL;
    check_write(st, f);
}

static void sed_puts(sed_state *st, const char *s, size_t n, int term) {
    sed_puts_to(st, st->out, &st->out_open_end, s, n, term);
}

static void sed_write_w(sed_state *st, sed_wfile *w, const char *s, size_t n, int term) {
    // In service mode the file gets the line as well as the callback.
    if (st->cb) {
        sed_out_fn cb = st->cb;
        // sed_puts_to prefers the callback whenever one is set, so it is taken out for the moment
        // to make the text reach the file.
        st->cb = nullptr;
        sed_puts_to(st, w->f, &w->open_end, s, n, term);
        st->cb = cb;
        int dummy = w->open_end;
        sed_puts_to(st, nullptr, &dummy, s, n, term);
        return;
    }
    sed_puts_to(st, w->f, &w->open_end, s, n, term);
}

// Sends the texts queued by a and r, in the order queued, and empties the queue. Called at the end
// of a cycle and before n or N reads on, so the texts follow the line that queued them. Each one
// ends with a newline.
static void flush_append(sed_state *st) {
    for (int i = 0; i < st->n_append; i++) {
        sed_puts(st, st->append[i], strlen(st->append[i]), TERM_NL);
        lbuf_free(st->pool, st->append[i]);
    }
    st->n_append = 0;
}

static void queue_append(sed_state *st, const char *s, size_t n) {
    // Capacity starts at 8 and doubles; the array is kept for the whole run.
    if (st->n_append == st->cap_append) {
        int nc = st->cap_append ? st->cap_append * 2 : 8;
        st->append = (char **)sed_realloc(st, st->append, sizeof(char *) * (size_t)nc);
        st->cap_append = nc;
    }
    st->append[st->n_append++] = sed_strndup(st, s, n);
}

// Reads the file when the r command runs, line by line into the append queue, so it appears after
// the current line. A file that cannot be opened adds nothing and is no error. The last line gets
// a newline on output even if the file had none.
static void queue_file(sed_state *st, const char *name) {
    qvfile_stream *f = qvfopen(name, "r");
    if (!f) return;
    char *lb = nullptr;
    uint64_t cap = 0;
    int64_t n;
    while ((n = qvgetline(&lb, &cap, f)) > 0) {
        if (lb[n - 1] == '\n') n--;
        queue_append(st, lb, (size_t)n);
    }
    pl_free(lb);
    qvfclose(f);
}

/* ---- running ---- */

static int re_test(sed_state *st, sed_re *r) {
    // Recorded whether or not the expression matches, since an empty s pattern means the last one
    // tested.
    st->prev_re = r;
    return sed_match(r, st->line.p, st->line.len, nullptr, 0, 0);
}

// Whether the command applies to the current line (ranges carried between cycles).
static int cmd_applies(sed_state *st, sed_cmd *c) {
    int is_last = !st->have_next;
    int r;
    if (!c->beg_line && !c->beg_match) {
        r = 1;
    } else if (!c->end_line && !c->end_match) {
        if (c->beg_match) r = re_test(st, c->beg_match);
        else r = c->beg_line == -1 ? is_last : st->linenum == c->beg_line;
    } else if (!c->in_match) {
        if (c->beg_match) r = re_test(st, c->beg_match);
        else r = c->beg_line == -1 ? is_last : st->linenum == c->beg_line;
        // The end expression is not tried on the line that opens the range, so /a/,/a/ runs from
        // one "a" to the next.
        if (r) {
            c->in_match = 1;
            if (c->end_line < -1) {
                // Relative end: N more lines.
                int n = -c->end_line - 2;
                c->end_line = st->linenum + n;
                if (n == 0) c->in_match = 0;
            } else if (c->end_line > 0 && !c->end_match) {
                if (c->end_line <= st->linenum) c->in_match = 0;
            } else if (c->end_line == -1 && is_last) {
                c->in_match = 0;
            }
        }
    } else {
        // The closing line still belongs to the range: r stays 1 while in_match is cleared for the
        // next line.
        r = 1;
        if (c->end_match) {
            if (re_test(st, c->end_match)) c->in_match = 0;
        } else if (c->end_line == -1) {
            if (is_last) c->in_match = 0;
        } else if (st->linenum >= c->end_line) {
            c->in_match = 0;
        }
        // Puts the relative form back so that the range can open again with a fresh count.
        if (!c->in_match && c->end_line_orig < -1) c->end_line = c->end_line_orig;
    }
    return c->invert ? !r : r;
}

// Labels are resolved when a jump is taken, so an unknown one is reported only then. The first
// definition of a name is used.
static sed_cmd *find_label(sed_state *st, const char *label) {
    for (sed_cmd *c = st->head; c; c = c->next)
        if (c->cmd == ':' && strcmp(c->string, label) == 0) return c;
    sed_die(st, __LINE__, "can't find label for jump to '%s'", label);
}

// The command after the "}" that closes the block opened by c.
static sed_cmd *skip_block(sed_state *st, sed_cmd *c) {
    int depth = 1;
    for (sed_cmd *p = c->next; p; p = p->next) {
        if (p->cmd == '{') depth++;
        else if (p->cmd == '}' && --depth == 0) return p->next;
    }
    sed_die_simple(st, "unterminated {", __LINE__);
}

// Appends rep to sb with & and \0 as the whole match and \1 to \9 as groups. The offsets in m must
// count from the start of line, which do_subst arranges.
static void append_replacement(sed_state *st, sed_buf *sb, const char *rep, const char *line, const regmatch_t *m) {
    for (const char *r = rep; *r; r++) {
        if (*r == '&') {
            buf_add(st, sb, line + m[0].rm_so, (size_t)(m[0].rm_eo - m[0].rm_so));
        } else if (*r == '\\' && r[1]) {
            r++;
            if (*r >= '0' && *r <= '9') {
                int g = *r - '0';
                // A group that took no part in the match has offset -1 and contributes nothing.
                if (m[g].rm_so >= 0) buf_add(st, sb, line + m[g].rm_so, (size_t)(m[g].rm_eo - m[g].rm_so));
            } else {
                // Any other escaped character stands for itself, which is how \& yields a plain
                // ampersand.
                buf_addc(st, sb, *r);
            }
        } else {
            // Finds the whole run of ordinary characters up to the next & or backslash and copies
            // it at once.
            const char *e = r;
            while (e[1] && e[1] != '&' && e[1] != '\\') e++;
            buf_add(st, sb, r, (size_t)(e - r + 1));
            r = e;
        }
    }
}

// The s command; 1 when anything was replaced.
static int do_subst(sed_state *st, sed_cmd *c) {
    sed_re *re = c->sub_match ? c->sub_match : st->prev_re;
    if (!re) sed_die_simple(st, "no previous regexp", __LINE__);
    st->prev_re = re;
    const char *line = st->line.p;
    size_t len = st->line.len;
    regmatch_t m[SED_NMATCH];
    if (!sed_match(re, line, len, m, SED_NMATCH, 0)) return 0;
    sed_buf *sb = &st->sub;
    sb->len = 0;
    buf_reserve(st, sb, len);
    size_t pos = 0;
    int count = 0, replaced = 0;
    long prev_end = -1;  // end of the last non-empty match
    for (;;) {
        // Matching starts at line + pos, so the offsets in m are shifted to count from the start
        // of the line.
        size_t so = pos + (size_t)m[0].rm_so, eo = pos + (size_t)m[0].rm_eo;
        buf_add(st, sb, line + pos, so - pos);
        if (so == eo && (long)so == prev_end) {
            // An empty match right behind a match is no new match.
        } else {
            count++;
            // For s/a/b/2 on "aaa" the first match is copied back, the second replaced, and the
            // loop then stops with the last "a" copied as the tail.
            if (c->which_match == 0 || count == c->which_match) {
                regmatch_t mm[SED_NMATCH];
                for (int i = 0; i < SED_NMATCH; i++) {
                    mm[i].rm_so = m[i].rm_so < 0 ? -1 : m[i].rm_so + (regoff_t)pos;
                    mm[i].rm_eo = m[i].rm_eo < 0 ? -1 : m[i].rm_eo + (regoff_t)pos;
                }
                append_replacement(st, sb, c->string, line, mm);
                replaced = 1;
            } else {
                buf_add(st, sb, line + so, eo - so);
            }
        }
        if (so == eo) {
            if (eo >= len) {
                pos = len;
                break;
            }
            buf_addc(st, sb, line[eo]);
            pos = eo + 1;
        } else {
            pos = eo;
            prev_end = (long)eo;
        }
        if (c->which_match != 0 && count >= c->which_match) break;
        if (pos > len) break;
        // REG_NOTBOL keeps "^" from matching in the middle of the line, where the rest now begins.
        if (!sed_match(re, line + pos, len - pos, m, SED_NMATCH, REG_NOTBOL)) break;
    }
    if (pos < len) buf_add(st, sb, line + pos, len - pos);
    if (!replaced) return 0;
    buf_swap(&st->line, sb);
    return 1;
}

static void print_line(sed_state *st) { sed_puts(st, st->line.p, st->line.len, st->line_term); }

// One pass of the script over the current line. Returns 1 when the line is deleted.
static int run_script(sed_state *st, int *restart) {
    *restart = 0;
    sed_cmd *c = st->head;
    while (c) {
        if (!cmd_applies(st, c)) {
            // A block whose address does not apply is passed over as a whole; execution resumes
            // behind its closing brace.
            c = c->cmd == '{' ? skip_block(st, c) : c->next;
            continue;
        }
        // The default successor; the jump commands replace it, and null ends the script for this
        // line.
        sed_cmd *next = c->next;
        switch (c->cmd) {
        case '=': {
            char num[16];
            int n = snprintf(num, sizeof num, "%d", st->linenum);
            sed_puts(st, num, (size_t)n, TERM_NL);
            break;
        }
        case 'a':
            queue_append(st, c->string, strlen(c->string));
            break;
        case 'i':
            sed_puts(st, c->string, strlen(c->string), TERM_NL);
            break;
        case 'c':
            // For a range the text is printed once, on its last line, when cmd_applies has already
            // cleared in_match. An inverted command prints it for each line it applies to.
            if (!c->in_match || c->invert) sed_puts(st, c->string, strlen(c->string), TERM_NL);
            return 1;
        case 'd':
            return 1;
        case 'D': {
            char *nl = (char *)memchr(st->line.p, '\n', st->line.len);
            // Without a newline D acts like d.
            if (!nl) return 1;
            size_t k = (size_t)(nl - st->line.p) + 1;
            buf_set(st, &st->line, st->line.p + k, st->line.len - k);
            *restart = 1;
            return 1;
        }
        case 'g':
            buf_set(st, &st->line, st->hold.p ? st->hold.p : "", st->hold.len);
            break;
        case 'G':
            // An unset hold space counts as empty, so G then adds just a newline.
            buf_addc(st, &st->line, '\n');
            buf_add(st, &st->line, st->hold.p ? st->hold.p : "", st->hold.len);
            break;
        case 'h':
            buf_set(st, &st->hold, st->line.p, st->line.len);
            break;
        case 'H':
            buf_addc(st, &st->hold, '\n');
            buf_add(st, &st->hold, st->line.p, st->line.len);
            break;
        case 'x':
            // Gives the hold buffer real memory first, because the swap makes it the current line,
            // whose pointer other commands use without a check.
            if (!st->hold.p) buf_set(st, &st->hold, "", 0);
            buf_swap(&st->line, &st->hold);
            break;
        case 'n':
            if (!st->be_quiet) print_line(st);
            flush_append(st);
            // The line was printed just above, so 1 is returned at the end of input to keep
            // process_files from printing it again.
            if (!get_next_line(st)) {
                st->quit = 1;
                return 1;
            }
            st->substituted = 0;
            break;
        case 'N':
            // With no line to join, the script stops and the current text is still printed, unless
            // quiet, because 0 is returned.
            if (!st->have_next) {
                st->quit = 1;
                return 0;
            }
            flush_append(st);
            // The current text is saved first because get_next_line replaces st->line. The joined
            // text keeps the terminator of the line just read.
            buf_set(st, &st->sub, st->line.p, st->line.len);
            get_next_line(st);
            buf_addc(st, &st->sub, '\n');
            buf_add(st, &st->sub, st->line.p, st->line.len);
            buf_swap(&st->line, &st->sub);
            break;
        case 'p':
            print_line(st);
            break;
        case 'P': {
            char *nl = (char *)memchr(st->line.p, '\n', st->line.len);
            size_t k = nl ? (size_t)(nl - st->line.p) : st->line.len;
            // When the text has no newline the whole line is printed, with its own terminator and
            // not a forced newline.
            sed_puts(st, st->line.p, k, nl ? TERM_NL : st->line_term);
            break;
        }
        case 'q':
            st->quit = 1;
            return 0;
        case 'r':
            queue_file(st, c->string);
            break;
        case 'w':
            sed_write_w(st, c->sw_file, st->line.p, st->line.len, st->line_term);
            break;
        case 'y': {
            unsigned char *s = (unsigned char *)st->line.p;
            for (size_t i = 0; i < st->line.len; i++) s[i] = c->ytab[s[i]];
            break;
        }
        case 'b':
            next = c->string[0] ? find_label(st, c->string) : nullptr;
            break;
        case 't':
        case 'T': {
            int jump = c->cmd == 't' ? st->substituted : !st->substituted;
            // t clears the flag, so a second t jumps only after another successful s; T only looks
            // at it.
            if (c->cmd == 't') st->substituted = 0;
            if (jump) next = c->string[0] ? find_label(st, c->string) : nullptr;
            break;
        }
        case 's':
            if (do_subst(st, c)) {
                st->substituted = 1;
                if (c->sub_p) print_line(st);
                if (c->sw_file) sed_write_w(st, c->sw_file, st->line.p, st->line.len, st->line_term);
            }
            break;
        default:  // ':', '{', '}', 'l'
            break;
        }
        c = next;
    }
    return 0;
}

// Runs the script over the selected input until it ends or quit is set. The lookahead must be
// filled before the first get_next_line. quit is not cleared here, so a caller running again after
// q has to reset it.
void process_files(sed_state *st) {
    if (!st->in_from_text && !st->have_next) fill_next(st);
    if (st->in_from_text && !st->text_used) {
        st->text_used = 1;
        fill_next(st);
    }
    int restart = 0;
    while (!st->quit) {
        // After D with text left, the script runs again on that rest without reading a line, and
        // the flag tested by t keeps its value.
        if (!restart) {
            if (!get_next_line(st)) break;
            st->substituted = 0;
        }
        int deleted = run_script(st, &restart);
        // The order matters: the line goes out before the texts queued by a and r. After q both
        // steps still happen, and then the loop ends.
        if (!deleted && !st->be_quiet) print_line(st);
        flush_append(st);
    }
    // A write error may show only when the buffered output goes out.
    if (st->out && !st->cb) {
        qvfflush(st->out);
        check_write(st, st->out);
    }
}

/* ---- the applet ---- */

static void sed_applet_die_hook(void) {
    sed_state *st = g_sed_applet_state;
    g_sed_applet_state = nullptr;
    sed_state_free(st);
}

// Feeds a script file to add_cmd line by line without the newlines. A continuation left open by an
// earlier script part joins the first line here.
static void add_script_file(sed_state *st, const char *name) {
    qvfile_stream *f = xfopen_stdin(name);
    char *lb = nullptr;
    uint64_t cap = 0;
    int64_t n;
    while ((n = qvgetline(&lb, &cap, f)) > 0) {
        if (lb[n - 1] == '\n') lb[--n] = 0;
        add_cmd(st, lb);
    }
    pl_free(lb);
    fclose_if_not_stdin(f);
}

// Edits one file by writing the result to a temporary file beside it and renaming that over the
// original. idx is the position of name in the file list. Any failure after the temporary file
// exists ends the run, and sed_state_free then removes that file.
static void sed_in_place(sed_state *st, const char *name, int idx, const char *suffix) {
    os_stat_info info;
    if (os_stat(name, &info) != 0) {
        ap_perror_msg("can't stat '%s'", name);
        st->bad_input = 1;
        return;
    }
    // Seven bytes more: six for the XXXXXX that qvmkstemp fills in and one for the 0. Extending
    // the name itself keeps the file in the same directory, so the rename stays within it.
    st->tmp_name = (char *)sed_alloc(st, strlen(name) + 7);
    sprintf(st->tmp_name, "%sXXXXXX", name);
    st->tmp_f = qvmkstemp(st->tmp_name);
    if (!st->tmp_f) {
        lbuf_free(st->pool, st->tmp_name);
        st->tmp_name = nullptr;
        ap_perror_msg_and_die("can't create temp file '%s'", name);
    }
    int fd = qvfileno(st->tmp_f);
    if (fd >= 0) {
        // Owner first: changing it may clear the set-id bits that the mode then restores.
        if (fchown(fd, info.uid, info.gid) != 0) LOG_DBG(TAG, "fchown %s: %d\n", st->tmp_name, errno);
        if (fchmod(fd, info.mode & 07777) != 0) LOG_DBG(TAG, "fchmod %s: %d\n", st->tmp_name, errno);
    }
    sed_set_output(st, st->tmp_f);
    // Selecting a single file makes line numbers start at 1 and "$" mean the last line of this
    // file.
    sed_select_files(st, idx, idx);
    // A q in one file ends only that file's edit; the next one starts normally.
    st->quit = 0;
    process_files(st);
    // Buffered data may fail to be written as late as the flush or the close, so all results are
    // collected before the original is replaced.
    int bad = qvfflush(st->tmp_f) != 0 || qvferror(st->tmp_f);
    if (qvfclose(st->tmp_f) != 0) bad = 1;
    // Cleared at once so that a later die does not close the stream a second time.
    st->tmp_f = nullptr;
    sed_set_output(st, qv_stdout);
    if (bad) {
        ap_exit_code = 4;
        sed_die_simple(st, "write error", __LINE__);
    }
    // With a suffix the original is moved aside before the new file takes its name, so "f" with
    // ".bak" leaves the old text in "f.bak".
    if (suffix) {
        char *bak = xasprintf("%s%s", name, suffix);
        if (pl_rename(name, bak) != 0) ap_perror_msg_and_die("can't move '%s' to '%s'", name, bak);
        ap_free(bak);
    }
    if (pl_rename(st->tmp_name, name) != 0) ap_perror_msg_and_die("can't move '%s' to '%s'", st->tmp_name, name);
    lbuf_free(st->pool, st->tmp_name);
    // The temporary name no longer exists after the rename; clearing it keeps sed_state_free from
    // trying to unlink it.
    st->tmp_name = nullptr;
    sed_reset_ranges(st);
}

static const char sed_longopts[] =
    "in-place\0\2i"
    "regexp-extended\0\0r"
    "quiet\0\0n"
    "silent\0\0n"
    "expression\0\1e"
    "file\0\1f";

// One bit for each option letter, in the order in which the letters stand in the option string of
// sed_main: i, r, E, n, e, f.
enum { OPT_I = 1, OPT_R = 2, OPT_E = 4, OPT_N = 8, OPT_EXPR = 16, OPT_FILE = 32 };

int sed_main(int argc, char **argv) {
    (void)argc;
    if (argv[1] && strcmp(argv[1], "--version") == 0) {
        qvputs("This is not GNU sed version 4.0");
        return 0;
    }
    sed_state *st = sed_state_new(nullptr);
    if (!st) ap_die_memory_exhausted();
    // The die hook reaches the state only through this global, so it is set before the hook is
    // installed and before any script is compiled.
    g_sed_applet_state = st;
    ap_die_hook = sed_applet_die_hook;

    char *suffix = nullptr;
    llist_t *elist = nullptr, *flist = nullptr;
    int nquiet = 0;
    uint32_t opt = ap_getopt_long(argv, "^i::rEne:*f:*\0nn", sed_longopts, &suffix, &elist, &flist, &nquiet);
    // Assigned before the scripts are compiled, because a "#n" in them adds to it.
    st->be_quiet = nquiet;
    char **ops = argv + ap_optctx.optind;
    for (llist_t *l = elist; l; l = l->link) add_cmd_line(st, l->data);
    for (llist_t *l = flist; l; l = l->link) add_script_file(st, l->data);
    // Without -e or -f the first operand is the script and the remaining ones are files.
    if (!(opt & (OPT_EXPR | OPT_FILE))) {
        if (!*ops) ap_show_usage();
        add_cmd_line(st, *ops++);
    }
    // The empty line completes a continuation still pending at the end of the script.
    add_cmd(st, "");

    static char dash[] = "-";
    static char *std_list[] = {dash, nullptr};
    if (!*ops) {
        // Editing in place needs named files; otherwise no operand means reading the standard
        // input through "-".
        if (opt & OPT_I) ap_error_msg_and_die("%s requires an argument", "-i");
        ops = std_list;
    }
    sed_set_files(st, ops);
    if (opt & OPT_I) {
        for (int i = 0; ops[i]; i++) sed_in_place(st, ops[i], i, suffix);
    } else {
        process_files(st);
    }
    // Read before the state is freed, since the state lies in the pool that goes away with it.
    int rc = st->bad_input;
    ap_die_hook = nullptr;
    sed_state_free(st);
    return rc;
}
