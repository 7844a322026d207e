// The awk interpreter's run time: values, arrays, regular expressions, fields, the
// record reader, output, built-ins, evaluation, the run and the applet entry.
//
// Map: pool and errors; name tables; scratch arena; values; arrays; regular
// expressions; fields and separators; input; output; printf; built-ins; evaluation;
// statements; the run; the applet. The string service is in awk_api.cc.
//
// Every block comes from the run's pool ("awk_lbuf"); values produced while a statement
// runs live in a scratch arena released when the statement ends. Errors, exit, next and
// nextfile leave through longjmp: nothing here holds an object with a destructor.
#include "applets/editors/awk_imp.h"

#include <errno.h>
#include <locale.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "applets/applib/libap.h"
#include "libpal/libpal.h"
#include "libpal/memory/lbuf.h"
#include "libpal/os/os_proc.h"
#include "libpal/vfile/qvfile.h"
#include "liblog/liblog.h"

// Runs a parsed program by walking its tree: exec_stmt handles statements, eval computes an
// expression into an awk_val, and assign_to stores a value with its side effects. awk_run drives
// BEGIN, then the records through main_record, set_record and run_rules, then END; next, nextfile
// and exit jump back to its setjmp. Cells own their text in the pool, while values mostly borrow
// theirs from the arena and die when the mark is released. Fields are split on demand, so a reader
// of st->nf goes through split_upto or split_record first. init_vars must come before parsing and
// assignments, and bind_std before the run.
extern char **environ;

#define TAG "tag"
#define AWK_CHUNK (64 * 1024)
#define AWK_RDBUF (64 * 1024)
#define AWK_MAX_FIELDS 0xFFFFFF
#define AWK_MAX_DEPTH 100000
// Stack kept free below the deepest recursion of a run (sanitizer builds use far
// larger frames than release builds).
#define AWK_STACK_MARGIN (512 * 1024)
#define AWK_RECACHE_MAX 256
// The CTL codes are longjmp values. They must not be 0, because awk_run takes 0 from setjmp as the
// first pass.
#define CTL_NEXT 1
#define CTL_NEXTFILE 2
#define CTL_EXIT 3
// The X codes travel upwards as return values of exec_stmt and exec_list until a loop or call_func
// consumes them. They never go through longjmp, so the callers on the way can still release their
// marks.
#define X_NORMAL 0
#define X_BREAK 1
#define X_CONTINUE 2
#define X_RETURN 3
#define AV_AREF 0x80  // a parameter's array that belongs to the caller

/* ---- pool and errors ---- */

void *awk_alloc(awk_state *st, uint64_t size) {
    // A size of 0 asks for one byte, so a null result can only mean that memory ran out. Callers
    // need no null check because this function does not come back in that case.
    void *p = lbuf_malloc(st->pool, size ? size : 1);
    if (!p) ap_die_memory_exhausted();
    return p;
}

void *awk_zalloc(awk_state *st, uint64_t size) {
    void *p = lbuf_malloc0(st->pool, size ? size : 1);
    if (!p) ap_die_memory_exhausted();
    return p;
}

// The block may move, so pointers into it are stale afterwards. p may be null for a first
// allocation, which is how the globals, the fields and the build buffers start.
static void *awk_realloc(awk_state *st, void *p, uint64_t size) {
    void *q = lbuf_realloc(st->pool, p, size ? size : 1);
    if (!q) ap_die_memory_exhausted();
    return q;
}

// Copies exactly n bytes without looking for a NUL, so s need not be terminated at n. The result
// is terminated and belongs to the pool until awk_free or the end of the state.
char *awk_strndup(awk_state *st, const char *s, uint64_t n) {
    char *p = (char *)awk_alloc(st, n + 1);
    memcpy(p, s, n);
    p[n] = 0;
    return p;
}

void awk_free(awk_state *st, void *p) {
    if (p) lbuf_free(st->pool, p);
}

// Does not return; callers such as the default branches of eval depend on that. Run-time errors
// come here too, under the name awk_error, and st->lineno is then the line of the statement that
// exec_stmt last started.
void awk_syntax_error(awk_state *st, const char *fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    const char *name = st->progname ? st->progname : "cmd. line";
    // Under the service the message goes into the caller's error record before ap_die, since the
    // process's standard error is not where that caller looks.
    if (st->api) {
        verr_info *e = &st->api->err;
        e->file = "src/lib/applets/editors/awk";
        e->func = "syntax_error";
        e->line = (uint32_t)st->lineno;
        e->code = VERR_GENERAL_FAILURE;
        snprintf(e->msg, sizeof e->msg, "%s:%i: %s", name, st->lineno, text);
        LOG_ERR(TAG, "awk: %s\n", e->msg);
        ap_die();
    }
    ap_error_msg_and_die("%s:%i: %s", name, st->lineno, text);
}

#define awk_error awk_syntax_error

/* ---- name tables ---- */

// Beyond 65521 buckets the tables go on growing, so that very large arrays keep short
// chains.
static const uint32_t g_hsizes[] = {61, 251, 1021, 4093, 16381, 65521, 262139, 1048573, 4194301, 16777213};

// Multiplies by 63 and adds the byte, modulo 2^32. "ab" gives 97 * 63 + 98 = 6209, which is bucket
// 48 of 61. Bytes are taken as unsigned so that the result does not depend on the signedness of
// char.
static uint32_t awk_hash(const char *s, uint64_t n) {
    uint32_t h = 0;
    for (uint64_t i = 0; i < n; i++) h = h * 63 + (unsigned char)s[i];
    return h;
}

// The largest size returns itself, which hash_grow reads as a sign to stop growing. A size that is
// not in the table has the same effect.
static uint32_t next_hsize(uint32_t cur) {
    for (unsigned i = 0; i + 1 < sizeof g_hsizes / sizeof g_hsizes[0]; i++)
        if (g_hsizes[i] == cur) return g_hsizes[i + 1];
    return cur;
}

static awk_hitem *htab_find(awk_htab *t, const char *name, uint64_t n, uint32_t h) {
    // A table that has had no insertion has no buckets yet, and the modulo below would divide by
    // zero.
    if (!t->nb) return nullptr;
    for (awk_hitem *it = t->b[h % t->nb]; it; it = it->next)
        if (it->hash == h && strlen(it->name) == n && memcmp(it->name, name, n) == 0) return it;
    return nullptr;
}

// Grows a chained hash table to the next size once it holds more than eight items a
// bucket; the nodes move to their new buckets by their stored hash.
template <typename Node>
static void hash_grow(awk_state *st, Node **&b, uint32_t &nb, uint32_t count) {
    // count is the number before the insertion. With 61 buckets the limit is 488, so adding item
    // 489 moves the table to 251 buckets.
    if (count + 1 <= 8 * nb) return;
    uint32_t nn = next_hsize(nb);
    if (nn == nb) return;
    Node **nbk = (Node **)awk_zalloc(st, sizeof(Node *) * nn);
    for (uint32_t i = 0; i < nb; i++) {
        Node *x = b[i];
        while (x) {
            // The successor is saved first because relinking x overwrites its next pointer. Nodes
            // keep their addresses, so pointers to cells inside array nodes survive a growth.
            Node *nx = x->next;
            x->next = nbk[x->hash % nn];
            nbk[x->hash % nn] = x;
            x = nx;
        }
    }
    awk_free(st, b);
    b = nbk;
    nb = nn;
}

// Does not look for an equal name: callers search with htab_find first. The growth must come
// before the bucket is worked out, as it changes nb.
static void htab_insert(awk_state *st, awk_htab *t, awk_hitem *it) {
    if (!t->nb) {
        t->nb = g_hsizes[0];
        t->b = (awk_hitem **)awk_zalloc(st, sizeof(awk_hitem *) * t->nb);
    }
    hash_grow(st, t->b, t->nb, t->count);
    it->next = t->b[it->hash % t->nb];
    t->b[it->hash % t->nb] = it;
    t->count++;
}

// Finds the variable or creates it untyped. The index stays good for the whole run, but creating a
// variable may move st->globals and leave awk_cell pointers stale. init_vars relies on indexes
// being handed out from 0 upwards in call order.
int awk_var_index(awk_state *st, const char *name) {
    uint64_t n = strlen(name);
    uint32_t h = awk_hash(name, n);
    awk_hitem *it = htab_find(&st->gnames, name, n, h);
    if (it) return it->idx;
    if (st->nglobals >= st->capglobals) {
        int cap = st->capglobals ? st->capglobals * 2 : 64;
        st->globals = (awk_cell *)awk_realloc(st, st->globals, sizeof(awk_cell) * (uint64_t)cap);
        // Zeroed cells are untyped: they read as 0 or "" and can still become a scalar or an
        // array.
        memset(st->globals + st->capglobals, 0, sizeof(awk_cell) * (uint64_t)(cap - st->capglobals));
        st->capglobals = cap;
    }
    it = (awk_hitem *)awk_zalloc(st, sizeof *it);
    it->name = awk_strndup(st, name, n);
    it->hash = h;
    it->idx = st->nglobals++;
    htab_insert(st, &st->gnames, it);
    return it->idx;
}

// An unknown name gets an entry without a body, so a call can be parsed before the function's
// definition. call_func tests the defined flag when the call is made.
awk_func *awk_func_get(awk_state *st, const char *name) {
    for (awk_func *f = st->funcs; f; f = f->hnext)
        if (strcmp(f->name, name) == 0) return f;
    awk_func *f = (awk_func *)awk_zalloc(st, sizeof *f);
    f->name = awk_strndup(st, name, strlen(name));
    f->hnext = st->funcs;
    st->funcs = f;
    return f;
}

/* ---- scratch arena ---- */

static char *ar_alloc_slow(awk_state *st, uint64_t n) {
    // Chunks behind the current one are leftovers of released work and are used again. If the next
    // one is too small, a new chunk is put in front of it; a request of 100000 bytes thus gets a
    // chunk of its own size, while small ones share 64 KiB.
    awk_chunk *c = st->cur_chunk;
    awk_chunk *next = c ? c->next : st->chunks;
    if (!next || next->size < n) {
        uint64_t size = n > AWK_CHUNK ? n : AWK_CHUNK;
        awk_chunk *nc = (awk_chunk *)awk_alloc(st, sizeof(awk_chunk) + size);
        nc->data = (char *)(nc + 1);
        nc->size = size;
        nc->next = next;
        // With no current chunk the new one becomes the head of the list and the old head its
        // successor, so older chunks are kept for later use.
        if (c) c->next = nc;
        else st->chunks = nc;
        next = nc;
    }
    // Set, not added: whatever this chunk held before was released when the arena was rewound to
    // an earlier chunk.
    next->used = n;
    st->cur_chunk = next;
    return next->data;
}

static inline char *ar_alloc(awk_state *st, uint64_t n) {
    awk_chunk *c = st->cur_chunk;
    // Rounded up to a multiple of 8, so 13 becomes 16 and later blocks stay aligned for awk_val
    // arrays and pointers. The memory is not cleared.
    n = (n + 7) & ~(uint64_t)7;
    if (c && c->size - c->used >= n) {
        char *p = c->data + c->used;
        c->used += n;
        return p;
    }
    return ar_alloc_slow(st, n);
}

// Remembers the position in the arena. Marks nest like brackets: releasing an outer one also gives
// up what was allocated under the inner ones.
static inline awk_mark ar_mark(awk_state *st) {
    awk_mark m = {st->cur_chunk, st->cur_chunk ? st->cur_chunk->used : 0};
    return m;
}

// Gives back what was allocated since the mark without freeing chunks. Later chunks need no reset,
// because ar_alloc_slow sets their used count when it enters them. A mark taken before the first
// chunk existed makes the next allocation start at the head of the list.
static inline void ar_release(awk_state *st, awk_mark m) {
    st->cur_chunk = m.chunk;
    if (m.chunk) m.chunk->used = m.used;
}

static char *ar_strn(awk_state *st, const char *s, uint64_t n) {
    char *p = ar_alloc(st, n + 1);
    memcpy(p, s, n);
    p[n] = 0;
    return p;
}

/* ---- the shared build buffer (printf, record rebuild, substitutions) ---- */

static void sb_reserve(awk_state *st, awk_sb *b, uint64_t extra) {
    // One byte beyond the request is kept free, so a terminator can be written after len without a
    // further check. read_prog_file uses this with extra 0.
    if (b->len + extra + 1 <= b->cap) return;
    uint64_t cap = b->cap ? b->cap : 256;
    while (cap < b->len + extra + 1) cap = cap + cap / 2 + 64;
    // From an empty buffer, a request for 300 bytes starts at 256 and grows once to 256 + 128 + 64
    // = 448. The move makes earlier pointers into b->p stale, so text to be appended must not lie
    // in the same buffer.
    b->p = (char *)awk_realloc(st, b->p, cap);
    b->cap = cap;
}

static inline void sb_add(awk_state *st, awk_sb *b, const char *s, uint64_t n) {
    sb_reserve(st, b, n);
    memcpy(b->p + b->len, s, n);
    b->len += n;
}

static inline void sb_addc(awk_state *st, awk_sb *b, char c) {
    sb_reserve(st, b, 1);
    b->p[b->len++] = c;
}

/* ---- values ---- */

static double str2num(const char *s, uint64_t n) {
    uint64_t i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v')) i++;
    // Plain decimal integers without a sign need no strtod.
    uint64_t j = i;
    // At most 18 digits are gathered here, so v cannot overflow 64 bits.
    uint64_t v = 0;
    while (j < n && j - i < 18 && s[j] >= '0' && s[j] <= '9') v = v * 10 + (uint64_t)(s[j++] - '0');
    // The character behind the digits decides: "42abc" stops at "a" and gives 42 at once. "1.5",
    // "1e3", "0x1A" and a nineteenth digit need strtod, as does a text that does not start with a
    // digit.
    if (j > i && (j == n || !(s[j] == '.' || s[j] == 'e' || s[j] == 'E' || (s[j] >= '0' && s[j] <= '9') ||
                             s[j] == 'x' || s[j] == 'X')))
        return (double)v;
    // The rest through the C library's strtod (its hexadecimal, "inf" and "nan" forms
    // included).
    if (s[n] == 0) return strtod(s + i, nullptr);
    // Without a NUL at s[n], strtod could read digits that belong to the text behind. The copy
    // puts an end there and keeps at most 63 characters.
    char tmp[64];
    uint64_t m = n - i < sizeof tmp - 1 ? n - i : sizeof tmp - 1;
    memcpy(tmp, s + i, m);
    tmp[m] = 0;
    return strtod(tmp, nullptr);
}

// The whole text is a decimal number apart from surrounding blanks (the forms that only
// strtod reads, such as hexadecimal, make a string no number for comparisons).
static int looks_numeric(const char *s, uint64_t n) {
    uint64_t i = 0;
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) i++;
    while (n > i && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\n')) n--;
    // Empty and all-blank texts are no numbers, so an empty field compares as a string.
    if (i >= n) return 0;
    if (s[i] == '+' || s[i] == '-') i++;
    int digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') i++, digits++;
    if (i < n && s[i] == '.') {
        i++;
        while (i < n && s[i] >= '0' && s[i] <= '9') i++, digits++;
    }
    // Digits on either side of the point count: "5." and ".5" pass, while "." and "+" have none
    // and fail.
    if (!digits) return 0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < n && (s[i] == '+' || s[i] == '-')) i++;
        int ed = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9') i++, ed++;
        // An exponent mark needs digits of its own, so "1e" and "1e+" stay strings although strtod
        // would read a 1 from them.
        if (!ed) return 0;
    }
    return i == n;
}

// The number is cached beside the text, but AV_ISSTR is left alone: using a string in arithmetic
// does not make later comparisons numeric. An untyped value gives 0.
static inline double val_num(awk_val *v) {
    if (v->flags & AV_NUM) return v->num;
    if (v->flags & AV_STR) {
        v->num = str2num(v->s, v->len);
        v->flags |= AV_NUM;
        return v->num;
    }
    return 0;
}

// Writes backwards from end and returns the first character, so the length is end - 1 minus the
// result. The caller's buffer needs room for 19 digits, a sign and the NUL.
static char *fmt_int(char *end, int64_t x) {
    // Negated as unsigned, because the lowest int64_t has no positive counterpart in the signed
    // type.
    uint64_t u = x < 0 ? (uint64_t)0 - (uint64_t)x : (uint64_t)x;
    *--end = 0;
    // The body runs once even for 0, which would otherwise give an empty text.
    do {
        *--end = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    if (x < 0) *--end = '-';
    return end;
}

// The range test comes before the cast, since converting a double outside int64_t is undefined. d
// == d turns NaN away.
static int is_integral(double d) { return d == d && d > -9.2e18 && d < 9.2e18 && d == (double)(int64_t)d; }

// The conversion letter of a CONVFMT/OFMT text, or 0 when it is not a valid one.
static int fmt_conv(const char *fmt) {
    // Pairs of percent signs are text: in "%%%d" the search passes the first two and finds "d".
    // "%.6g" gives "g".
    const char *p = strchr(fmt, '%');
    while (p && p[1] == '%') p = strchr(p + 2, '%');
    if (!p) return 0;
    p++;
    while (*p && strchr("-+ #0123456789.lhqL", *p)) p++;
    if (*p && strchr("diouxXeEfFgGaA", *p)) return *p;
    return 0;
}

// NaN is mapped to the lowest value. The upper constant is 2^63 once it is a double, so >= catches
// the first value that no longer fits and the final cast stays defined.
static int64_t clamp_i64(double d) {
    if (d != d) return INT64_MIN;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)d;
}

// Negative numbers above -2^63 wrap as in two's complement, so -1 has every bit set in the awk bit
// functions. NaN and numbers at or below -2^63 give 0, and large ones stop at the maximum.
static uint64_t clamp_u64(double d) {
    if (d != d || d <= 0) return d < 0 && d > -9223372036854775808.0 ? (uint64_t)(int64_t)d : 0;
    if (d >= 18446744073709551615.0) return UINT64_MAX;
    return (uint64_t)d;
}

// A number as text (integral values as integers, others with fmt) in the arena.
static const char *num2str(awk_state *st, double d, const char *fmt, uint32_t *len) {
    // Integral values ignore the format: 1000000 is written out in full and not as the "1e+06"
    // that "%.6g" gives. This also makes a[1] and a["1"] the same element.
    if (is_integral(d)) {
        char buf[32];
        char *s = fmt_int(buf + sizeof buf, (int64_t)d);
        *len = (uint32_t)(buf + sizeof buf - 1 - s);
        return ar_strn(st, s, *len);
    }
    int c = fmt_conv(fmt);
    if (!c) awk_error(st, "Invalid format specifier");
    char buf[512];
    int n;
    // The format is cut at its letter and "ll" put in between, so "%5d" becomes "%5lld" and
    // matches the 64-bit argument passed below.
    if (strchr("diouxX", c)) {
        // Integer conversions of a fraction: through a clamped 64-bit value.
        char f2[64];
        const char *p = strchr(fmt, '%');
        while (p && p[1] == '%') p = strchr(p + 2, '%');
        snprintf(f2, sizeof f2, "%.*sll%s", (int)(strchr(p, c) - fmt), fmt, strchr(p, c));
        if (c == 'd' || c == 'i') n = snprintf(buf, sizeof buf, f2, (long long)clamp_i64(d));
        else n = snprintf(buf, sizeof buf, f2, (unsigned long long)clamp_u64(d));
    } else {
        n = snprintf(buf, sizeof buf, fmt, d);
    }
    if (n < 0) n = 0;
    if ((uint64_t)n >= sizeof buf) {
        char *big = ar_alloc(st, (uint64_t)n + 1);
        snprintf(big, (uint64_t)n + 1, fmt, d);
        *len = (uint32_t)n;
        return big;
    }
    *len = (uint32_t)n;
    return ar_strn(st, buf, (uint64_t)n);
}

// Borrows the cell's text without converting a number. An empty text as a format makes num2str
// fail once it has a fraction to print.
static inline const char *cell_text(awk_state *, awk_cell *c) {
    return c->flags & AV_STR ? c->s : "";
}

// The value's text (numbers through CONVFMT), NUL-terminated.
static const char *val_str(awk_state *st, awk_val *v, uint32_t *len) {
    if (v->flags & AV_STR) {
        *len = v->len;
        return v->s;
    }
    // An untyped value reads as "" and keeps its flags, so it still counts as numeric in a
    // comparison.
    if (!(v->flags & AV_NUM)) {
        *len = 0;
        return "";
    }
    const char *s = num2str(st, v->num, cell_text(st, &st->globals[V_CONVFMT]), len);
    v->s = s;
    v->len = *len;
    // The text is cached without AV_ISSTR: the value remains a number that also has a text, and
    // comparisons still go by the number.
    v->flags |= AV_STR;
    return s;
}

// The text that print writes: numbers through OFMT.
static const char *val_out(awk_state *st, awk_val *v, uint32_t *len) {
    // Tests AV_ISSTR and not AV_STR. A number may already carry its CONVFMT text from val_str, and
    // print must not show that one when OFMT differs.
    if (v->flags & AV_ISSTR || !(v->flags & AV_NUM)) return val_str(st, v, len);
    return num2str(st, v->num, cell_text(st, &st->globals[V_OFMT]), len);
}

// Clears the text fields too, because v is often an uninitialised local of the caller.
static inline void val_setnum(awk_val *v, double d) {
    v->flags = AV_NUM;
    v->num = d;
    v->s = nullptr;
    v->len = 0;
}

// Borrows s: the text must outlive the value. Results therefore point at arena text, at a literal
// or at a constant.
static inline void val_setstr(awk_val *v, const char *s, uint32_t len) {
    v->flags = AV_STR | AV_ISSTR;
    v->num = 0;
    v->s = s;
    v->len = len;
}

static inline int val_true(awk_val *v) {
    // A literal "0" is true because it is not empty, while a field that holds "0" or " 0 " is
    // false because input that looks like a number counts as one. AV_CHK records that the text was
    // examined, so the scan happens once per value.
    if (v->flags & AV_ISSTR) {
        if (v->flags & AV_USER) {
            if (!(v->flags & AV_CHK)) {
                v->flags |= AV_CHK;
                if (looks_numeric(v->s, v->len)) v->flags |= AV_LOOKNUM;
            }
            if (v->flags & AV_LOOKNUM) return val_num(v) != 0;
        }
        return v->len != 0;
    }
    return (v->flags & AV_NUM) ? v->num != 0 : 0;
}

static inline int val_is_numeric(awk_val *v) {
    // Numbers and untyped values pass, program strings do not, and input passes when it looks
    // numeric. The verdict is cached in AV_LOOKNUM, with AV_CHK telling a "no" from a text not yet
    // examined.
    if (!(v->flags & AV_ISSTR)) return 1;
    if (!(v->flags & AV_USER)) return 0;
    if (!(v->flags & AV_CHK)) {
        v->flags |= AV_CHK;
        if (looks_numeric(v->s, v->len)) v->flags |= AV_LOOKNUM;
    }
    return (v->flags & AV_LOOKNUM) != 0;
}

static int val_compare(awk_state *st, awk_val *a, awk_val *b) {
    // Two fields "10" and "9" compare as numbers, so 10 is greater. If one side is a string
    // literal, the texts are compared and "10" comes first.
    if (val_is_numeric(a) && val_is_numeric(b)) {
        double x = val_num(a), y = val_num(b);
        // With a NaN the result is never 0: it is 1 when the left side is NaN and -1 when only the
        // right side is.
        return x < y ? -1 : x > y ? 1 : x == y ? 0 : (x == x ? -1 : 1);
    }
    uint32_t la, lb;
    const char *sa = val_str(st, a, &la);
    const char *sb = val_str(st, b, &lb);
    // Bytes decide, not the locale's order. If one text is the beginning of the other, the shorter
    // one sorts first.
    int r = memcmp(sa, sb, la < lb ? la : lb);
    if (r) return r;
    return la < lb ? -1 : la > lb ? 1 : 0;
}

/* ---- cells ---- */

static void cell_setstr(awk_state *st, awk_cell *c, const char *s, uint32_t n) {
    // Copies the text and leaves the flags to the caller. When the text fits, the buffer stays
    // where it is.
    if (c->cap < n + 1) {
        uint32_t cap = c->cap ? c->cap : 16;
        while (cap < n + 1) cap = cap + cap / 2 + 16;
        char *nb = (char *)awk_alloc(st, cap);
        // The copy is made before the old buffer is freed, since s may point into the cell's own
        // text. memmove in the other branch covers the same overlap. For 20 bytes a new cell goes
        // from 16 to 16 + 8 + 16 = 40.
        memcpy(nb, s, n);
        if (c->cap) awk_free(st, c->s);
        c->s = nb;
        c->cap = cap;
    } else if (c->s != s) {
        memmove(c->s, s, n);
    }
    c->s[n] = 0;
    c->len = n;
}

static void cell_set(awk_state *st, awk_cell *c, awk_val *v) {
    // An array cannot be overwritten by a scalar. The check comes before the cell is touched.
    if (c->flags & AV_ARRAY) awk_error(st, "Possible syntax error");
    uint32_t f = v->flags & (AV_NUM | AV_STR | AV_ISSTR | AV_USER | AV_CHK | AV_LOOKNUM);
    if (!(f & AV_ISSTR)) f &= ~AV_STR;  // numbers are converted when their text is needed
    if (f & AV_STR) cell_setstr(st, c, v->s, v->len);
    c->flags = f;
    c->num = v->num;
}

// The text buffer and its capacity are kept for a later string; without AV_STR no reader looks at
// the old text.
static void cell_setnum(awk_state *st, awk_cell *c, double d) {
    if (c->flags & AV_ARRAY) awk_error(st, "Possible syntax error");
    c->flags = AV_NUM;
    c->num = d;
}

static void cell_setstr_user(awk_state *st, awk_cell *c, const char *s, uint32_t n) {
    cell_setstr(st, c, s, n);
    // Plain assignment drops AV_CHK and AV_LOOKNUM, so the verdict on the former text cannot be
    // applied to the new one.
    c->flags = AV_STR | AV_ISSTR | AV_USER;
}

// A copy of the cell's value whose text lives in the arena.
static void cell_get(awk_state *st, awk_cell *c, awk_val *v) {
    if (c->flags & AV_ARRAY) awk_error(st, "Possible syntax error");
    v->flags = c->flags;
    v->num = c->num;
    if (c->flags & AV_STR) {
        // The copy lets the cell change while the value is in use, as when a later operand of the
        // same expression assigns to the variable.
        v->s = ar_strn(st, c->s, c->len);
        v->len = c->len;
    } else {
        v->s = nullptr;
        v->len = 0;
    }
}

// Works as val_num does, but caches the number in the cell, so a variable used in many sums is
// parsed once. The cell's string nature is left unchanged.
static inline double cell_num(awk_cell *c) {
    if (c->flags & AV_NUM) return c->num;
    if (c->flags & AV_STR) {
        c->num = str2num(c->s, c->len);
        c->flags |= AV_NUM;
        return c->num;
    }
    return 0;
}

/* ---- arrays ---- */

static awk_array *array_new(awk_state *st) {
    awk_array *a = (awk_array *)awk_zalloc(st, sizeof *a);
    // The buckets exist from the start, so array_find and array_delete can take the modulo without
    // testing for an empty table.
    a->nb = g_hsizes[0];
    a->b = (awk_anode **)awk_zalloc(st, sizeof(awk_anode *) * a->nb);
    return a;
}

// Length and bytes are compared, not C strings, so keys with a NUL inside are told apart.
static awk_anode *array_find(awk_array *a, const char *k, uint32_t n, uint32_t h) {
    for (awk_anode *x = a->b[h % a->nb]; x; x = x->next)
        if (x->hash == h && x->klen == n && memcmp(x->key, k, n) == 0) return x;
    return nullptr;
}

// Without create a missing key gives null and the array stays as it is; with create it gets an
// untyped cell. The returned pointer stays good while the table grows and ends when the element is
// deleted.
static awk_cell *array_get(awk_state *st, awk_array *a, const char *k, uint32_t n, int create) {
    uint32_t h = awk_hash(k, n);
    awk_anode *x = array_find(a, k, n, h);
    if (x) return &x->c;
    if (!create) return nullptr;
    hash_grow(st, a->b, a->nb, a->count);
    // Node and key share one block, so a single free releases both.
    x = (awk_anode *)awk_alloc(st, sizeof(awk_anode) + n + 1);
    memset(x, 0, sizeof *x);
    x->key = (char *)(x + 1);
    memcpy(x->key, k, n);
    x->key[n] = 0;
    x->klen = n;
    x->hash = h;
    x->next = a->b[h % a->nb];
    a->b[h % a->nb] = x;
    a->count++;
    return &x->c;
}

// A capacity of 0 means that the cell owns no buffer. The flags are not touched, so this suits
// cells that are about to disappear or be cleared.
static void cell_release(awk_state *st, awk_cell *c) {
    if (c->cap) awk_free(st, c->s);
    c->s = nullptr;
    c->cap = 0;
    c->len = 0;
}

static void array_delete(awk_state *st, awk_array *a, const char *k, uint32_t n) {
    uint32_t h = awk_hash(k, n);
    // pp points at the link that leads to the node, so the first node of a bucket and a later one
    // are unlinked the same way. A missing key changes nothing.
    awk_anode **pp = &a->b[h % a->nb];
    while (*pp) {
        awk_anode *x = *pp;
        if (x->hash == h && x->klen == n && memcmp(x->key, k, n) == 0) {
            *pp = x->next;
            cell_release(st, &x->c);
            awk_free(st, x);
            a->count--;
            return;
        }
        pp = &x->next;
    }
}

static void array_clear(awk_state *st, awk_array *a) {
    for (uint32_t i = 0; i < a->nb; i++) {
        awk_anode *x = a->b[i];
        while (x) {
            awk_anode *nx = x->next;
            cell_release(st, &x->c);
            awk_free(st, x);
            x = nx;
        }
        a->b[i] = nullptr;
    }
    // The bucket table keeps its size for refilling. The awk_array itself also stays, so
    // parameters that share it see an empty array.
    a->count = 0;
}

static void array_set_str(awk_state *st, awk_array *a, const char *k, const char *v, uint32_t vn, int user) {
    awk_cell *c = array_get(st, a, k, (uint32_t)strlen(k), 1);
    cell_setstr(st, c, v, vn);
    // With user set, the element is treated as input: ARGV and ENVIRON values that look like
    // numbers compare as numbers.
    c->flags = AV_STR | AV_ISSTR | (user ? AV_USER : 0);
}

// The array a cell holds, made when the cell is still untyped.
static awk_array *cell_array(awk_state *st, awk_cell *c) {
    if (c->flags & AV_ARRAY) return c->arr;
    // The cell is a parameter that was passed an untyped variable. Its first use as an array makes
    // the caller's variable the array, through several levels of calls if need be, and both then
    // share it. The ref that remains tells call_func not to free it here.
    if (c->ref) {
        awk_cell *t = c->ref;
        awk_array *a = cell_array(st, t);
        c->flags = AV_ARRAY;
        c->arr = a;
        return a;
    }
    // A variable that has held a scalar cannot turn into an array.
    if (c->flags & (AV_NUM | AV_STR)) awk_error(st, "Not an array");
    c->flags = AV_ARRAY;
    c->arr = array_new(st);
    return c->arr;
}

/* ---- regular expressions ---- */

static int hexval(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One escape after a backslash at s[*i] (s[*i] is the character after the backslash):
// the byte, or -1 when it is no known escape (nothing consumed).
static int escape_char(const char *s, uint32_t len, uint32_t *i) {
    int c = (unsigned char)s[*i];
    switch (c) {
    case 'n': (*i)++; return '\n';
    case 't': (*i)++; return '\t';
    case 'r': (*i)++; return '\r';
    case 'f': (*i)++; return '\f';
    case 'v': (*i)++; return '\v';
    case 'a': (*i)++; return 7;
    case 'b': (*i)++; return 8;
    case '"': (*i)++; return '"';
    case '/': (*i)++; return '/';
    case '\\': (*i)++; return '\\';
    default: break;
    }
    // Up to three octal digits: "\101" gives 65. Larger values are cut to one byte, so "\400"
    // (256) gives 0.
    if (c >= '0' && c <= '7') {
        int v = 0, k = 0;
        while (k < 3 && *i < len && s[*i] >= '0' && s[*i] <= '7') {
            v = v * 8 + (s[*i] - '0');
            (*i)++;
            k++;
        }
        return v & 0xff;
    }
    // "\x" needs at least one hexadecimal digit; otherwise nothing is consumed and the caller
    // keeps the backslash. Two digits at most are read, so "\x414" is "A" followed by "4".
    if (c == 'x' && *i + 1 < len && hexval((unsigned char)s[*i + 1]) >= 0) {
        (*i)++;
        int v = 0, k = 0;
        while (k < 2 && *i < len && hexval((unsigned char)s[*i]) >= 0) {
            v = v * 16 + hexval((unsigned char)s[*i]);
            (*i)++;
            k++;
        }
        return v;
    }
    return -1;
}

char *awk_unescape(awk_state *st, const char *s, uint32_t len, uint32_t *outlen) {
    // An escape never grows: it takes at least two input bytes and yields at most two. The caller
    // owns the result.
    char *out = (char *)awk_alloc(st, (uint64_t)len + 1);
    uint32_t o = 0;
    for (uint32_t i = 0; i < len;) {
        // A backslash at the very end has nothing to escape and is copied as it is.
        if (s[i] != '\\' || i + 1 >= len) {
            out[o++] = s[i++];
            continue;
        }
        if (s[i + 1] == '\n') {  // a continued line inside a string
            i += 2;
            continue;
        }
        uint32_t j = i + 1;
        int c = escape_char(s, len, &j);
        if (c < 0) {
            // Unknown escapes keep their backslash ("\." stays a literal dot in a regex).
            out[o++] = '\\';
            out[o++] = s[i + 1];
            i += 2;
            continue;
        }
        out[o++] = (char)c;
        i = j;
    }
    out[o] = 0;
    *outlen = o;
    return out;
}

char *awk_regex_text(awk_state *st, const char *s, uint32_t len, uint32_t *outlen) {
    // No input byte yields more than two output bytes, so twice the length is enough. The result
    // belongs to the caller, who frees it once awk_regex_new has made its own copy.
    char *out = (char *)awk_alloc(st, (uint64_t)len * 2 + 1);
    uint32_t o = 0;
    for (uint32_t i = 0; i < len;) {
        if (s[i] != '\\' || i + 1 >= len) {
            out[o++] = s[i++];
            continue;
        }
        int n = (unsigned char)s[i + 1];
        // These are escaped only for the awk lexer's sake; the expression itself wants the bare
        // character.
        if (n == '/' || n == '"') {
            out[o++] = (char)n;
            i += 2;
            continue;
        }
        if (strchr("ntrfvab", n) || (n >= '0' && n <= '7') || n == 'x') {
            uint32_t j = i + 1;
            int c = escape_char(s, len, &j);
            if (c >= 0) {
                // A translated byte that is special in an expression stays literal.
                if (c && strchr("\\^$.[]|()*+?{}", c)) out[o++] = '\\';
                // "\x2e" names a full stop, so the output is a backslash and the stop; without the
                // backslash it would match any character.
                out[o++] = (char)c;
                i = j;
                continue;
            }
        }
        // Other escapes, such as "\." or a doubled backslash, are left for regcomp to interpret.
        out[o++] = '\\';
        out[o++] = (char)n;
        i += 2;
    }
    out[o] = 0;
    *outlen = o;
    return out;
}

awk_regex *awk_regex_new(awk_state *st, const char *src, uint32_t len) {
    awk_regex *r = (awk_regex *)awk_zalloc(st, sizeof *r);
    r->src = awk_strndup(st, src, len);
    // Looks for characters with a meaning in an expression. A "^" in first place is let through,
    // since an anchored plain text can still be compared directly.
    int special = 0;
    for (uint32_t i = 0; i < len; i++)
        if (strchr("\\^$.[]|()*+?{}", src[i]) && src[i]) {
            if (i == 0 && src[i] == '^') continue;
            special = 1;
            break;
        }
    // "^abc" becomes the literal "abc" with bol set and litlen 3. A NUL inside rules this out,
    // because r->src is handled as a C string elsewhere.
    if (!special && memchr(src, 0, len) == nullptr) {
        r->literal = 1;
        r->bol = len && src[0] == '^';
        r->litlen = r->bol ? len - 1 : len;
    }
    // Compiled even for a literal: gensub calls regexec directly, and IGNORECASE needs an
    // expression as well.
    int rc = regcomp(&r->re, r->src, REG_EXTENDED);
    if (rc != 0) {
        char eb[256];
        regerror(rc, &r->re, eb, sizeof eb);
        awk_error(st, "bad regex '%s': %s", r->src, eb);
    }
    // The list lets awk_state_free find each expression; regcomp's memory is outside the pool and
    // would not go away with it.
    r->next = st->all_re;
    if (st->all_re) st->all_re->prev = r;
    st->all_re = r;
    return r;
}

// Takes null, which is what the separators hold before their first expression. The caller must
// drop its own pointer, as the node itself is freed.
static void awk_regex_free(awk_state *st, awk_regex *r) {
    if (!r) return;
    if (r->prev) r->prev->next = r->next;
    else st->all_re = r->next;
    if (r->next) r->next->prev = r->prev;
    awk_dfa_free(st, r->dfa);
    regfree(&r->re);
    if (r->has_re_i) regfree(&r->re_i);
    awk_free(st, r->src);
    awk_free(st, r);
}

static regex_t *regex_form(awk_state *st, awk_regex *r) {
    if (!st->icase) return &r->re;
    // The case-insensitive form is compiled on first need and kept. If that compilation fails, the
    // ordinary form is used.
    if (!r->has_re_i) {
        if (regcomp(&r->re_i, r->src, REG_EXTENDED | REG_ICASE) != 0) return &r->re;
        r->has_re_i = 1;
    }
    return &r->re_i;
}

// First match at or after from: 1 with *so/*eo (offsets into s), 0 when none.
static int re_find(awk_state *st, awk_regex *r, const char *s, uint64_t len, uint64_t from, int notbol,
                   uint64_t *so, uint64_t *eo) {
    // Callers that step over an empty match at the end arrive here with from = len + 1.
    if (from > len) return 0;
    if (r->literal && !st->icase) {
        const char *lit = r->src + (r->bol ? 1 : 0);
        // An anchored literal can match only at the start of the text, so a later from or notbol
        // ends the search without looking.
        if (r->bol) {
            if (from != 0 || notbol || len < r->litlen || memcmp(s, lit, r->litlen) != 0) return 0;
            *so = 0;
            *eo = r->litlen;
            return 1;
        }
        // The empty expression matches right at from, with length 0. The loops in the callers must
        // step forward by themselves.
        if (!r->litlen) {
            *so = *eo = from;
            return 1;
        }
        const char *q = r->litlen == 1 ? (const char *)memchr(s + from, lit[0], len - from)
                                       : (const char *)memmem(s + from, len - from, lit, r->litlen);
        if (!q) return 0;
        *so = (uint64_t)(q - s);
        *eo = *so + r->litlen;
        return 1;
    }
    if (!st->icase) {
        // The DFA tells quickly when there is no match at all.
        if (!r->dfa_tried) {
            // Set before the attempt, so an expression for which no DFA can be made is not tried
            // again for each record.
            r->dfa_tried = 1;
            r->dfa = awk_dfa_new(st, r->src, (uint32_t)strlen(r->src));
        }
        // Only an answer of 0 is final here. A match still needs regexec for its offsets, and so
        // does an undecided answer.
        if (r->dfa && awk_dfa_test(st, r->dfa, s + from, len - from, notbol) == 0) return 0;
    }
    regmatch_t m[1];
    // REG_STARTEND takes the range to search from m[0], so the text needs no terminator at len and
    // matches keep their offsets in s.
    m[0].rm_so = (regoff_t)from;
    m[0].rm_eo = (regoff_t)len;
    if (regexec(regex_form(st, r), s, 1, m, REG_STARTEND | (notbol ? REG_NOTBOL : 0)) != 0) return 0;
    *so = (uint64_t)m[0].rm_so;
    *eo = (uint64_t)m[0].rm_eo;
    return 1;
}

static int re_test(awk_state *st, awk_regex *r, const char *s, uint64_t len) {
    // A yes or no is enough, so the DFA's answer can be final here. A negative answer means that
    // it could not decide, and re_find does the work.
    if (!r->literal && !st->icase) {
        if (!r->dfa_tried) {
            r->dfa_tried = 1;
            r->dfa = awk_dfa_new(st, r->src, (uint32_t)strlen(r->src));
        }
        if (r->dfa) {
            int m = awk_dfa_test(st, r->dfa, s, len, 0);
            if (m >= 0) return m;
        }
    }
    uint64_t so, eo;
    return re_find(st, r, s, len, 0, 0, &so, &eo);
}

// A compiled expression for a dynamic text, from a small cache.
static awk_regex *dyn_regex(awk_state *st, const char *s, uint32_t n) {
    uint32_t h = awk_hash(s, n);
    // The key is the text as the program wrote it, before awk_regex_text, so a hit saves the
    // translation too.
    awk_hitem *it = htab_find(&st->recache, s, n, h);
    if (it) return st->relist[it->idx];
    // At 256 entries the whole cache is emptied. A pointer from here is therefore good only until
    // the next dynamic expression is looked up, and callers fetch theirs after evaluating the
    // other operands.
    if (st->nrelist >= AWK_RECACHE_MAX) {
        for (int i = 0; i < st->nrelist; i++) awk_regex_free(st, st->relist[i]);
        for (uint32_t i = 0; i < st->recache.nb; i++) {
            awk_hitem *x = st->recache.b[i];
            while (x) {
                awk_hitem *nx = x->next;
                awk_free(st, x->name);
                awk_free(st, x);
                x = nx;
            }
            st->recache.b[i] = nullptr;
        }
        st->recache.count = 0;
        st->nrelist = 0;
    }
    uint32_t rl;
    char *rt = awk_regex_text(st, s, n, &rl);
    awk_regex *r = awk_regex_new(st, rt, rl);
    awk_free(st, rt);
    if (st->nrelist >= st->caprelist) {
        st->caprelist = st->caprelist ? st->caprelist * 2 : 16;
        st->relist = (awk_regex **)awk_realloc(st, st->relist, sizeof(awk_regex *) * (uint64_t)st->caprelist);
    }
    it = (awk_hitem *)awk_zalloc(st, sizeof *it);
    it->name = awk_strndup(st, s, n);
    it->hash = h;
    // The item stores the position in relist, which is why the list and the table are emptied
    // together.
    it->idx = st->nrelist;
    st->relist[st->nrelist++] = r;
    htab_insert(st, &st->recache, it);
    return r;
}

/* ---- evaluation entry points used below ---- */

static void eval(awk_state *st, awk_node *n, awk_val *v);
static int exec_list(awk_state *st, awk_node *s);

static awk_regex *node_regex(awk_state *st, awk_node *n) {
    // An expression written in the program has its own compiled form and skips the cache. Other
    // nodes are evaluated and their text is used as the expression.
    if (n->op == N_REGEX) return n->re;
    awk_val v;
    eval(st, n, &v);
    uint32_t len;
    const char *s = val_str(st, &v, &len);
    return dyn_regex(st, s, len);
}

/* ---- fields and separators ---- */

static void fields_reserve(awk_state *st, int n) {
    // n is an index, so capacity must exceed it. The array may move, but the texts do not, since
    // each cell's text is its own block.
    if (n < st->fcap) return;
    if (n > AWK_MAX_FIELDS) ap_die_memory_exhausted();
    int cap = n + 16;
    st->fields = (awk_cell *)awk_realloc(st, st->fields, sizeof(awk_cell) * (uint64_t)cap);
    // New cells must be zero, or cell_setstr would take garbage for a buffer it owns.
    memset(st->fields + st->fcap, 0, sizeof(awk_cell) * (uint64_t)(cap - st->fcap));
    st->fcap = cap;
}

static inline void field_put(awk_state *st, int i, const char *s, uint64_t n) {
    if (i >= st->fcap) fields_reserve(st, i);
    cell_setstr_user(st, &st->fields[i], s, (uint32_t)n);
}

static int is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

static void put_field(awk_state *st, int i, const char *s, uint64_t n, void *) { field_put(st, i, s, n); }

// Splits text into fields 1.. with the compiled separator (mode and char or regex).
static int split_text(awk_state *st, const char *s, uint64_t len, int mode, char ch, awk_regex *re,
                      void (*put)(awk_state *, int, const char *, uint64_t, void *), void *arg) {
    int n = 0;
    // An empty text has no fields in any mode, not one empty field.
    if (!len) return 0;
    // Modes: 0 is runs of blanks, 1 a single character, 2 one field per byte, and the rest a
    // regular expression. " a  b " has two fields in mode 0, while "a::b" split at ":" in mode 1
    // has three, the middle one empty.
    if (mode == 0) {
        uint64_t i = 0;
        for (;;) {
            while (i < len && is_blank(s[i])) i++;
            if (i >= len) break;
            uint64_t b = i;
            while (i < len && !is_blank(s[i])) i++;
            put(st, ++n, s + b, i - b, arg);
        }
    } else if (mode == 1) {
        uint64_t b = 0;
        // The comparison with put_field limits the newline rule to the record itself; split() into
        // an array goes by its separator alone.
        if (st->rs_mode == 1 && ch != '\n' && put == put_field) {
            // Paragraph records: a newline separates fields as well.
            for (uint64_t i = 0; i < len; i++) {
                if (s[i] == ch || s[i] == '\n' ||
                    (st->icase && (s[i] | 0x20) == (ch | 0x20) && (ch | 0x20) >= 'a' && (ch | 0x20) <= 'z')) {
                    put(st, ++n, s + b, i - b, arg);
                    b = i + 1;
                }
            }
        } else if (st->icase && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) {
            // Setting bit 0x20 folds ASCII case: "A" (0x41) and "a" (0x61) both become 0x61.
            char lc = (char)(ch | 0x20);
            for (uint64_t i = 0; i < len; i++) {
                if ((char)(s[i] | 0x20) == lc && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) {
                    put(st, ++n, s + b, i - b, arg);
                    b = i + 1;
                }
            }
        } else {
            const char *p = s, *e = s + len;
            for (;;) {
                const char *q = (const char *)memchr(p, ch, (uint64_t)(e - p));
                if (!q) break;
                put(st, ++n, p, (uint64_t)(q - p), arg);
                p = q + 1;
            }
            b = (uint64_t)(p - s);
        }
        // What is left behind the last separator is a field too, so "a:" gives "a" and an empty
        // one.
        put(st, ++n, s + b, len - b, arg);
    } else if (mode == 2) {
        for (uint64_t i = 0; i < len; i++) put(st, ++n, s + i, 1, arg);
    } else {
        uint64_t b = 0, from = 0, so, eo;
        // After the first step the text counts as not at its beginning, so "^" in a separator
        // cannot match at each new field.
        while (from <= len && re_find(st, re, s, len, from, from > 0, &so, &eo)) {
            if (eo == so) {
                // An empty match separates nothing: look one character further.
                from = so + 1;
                if (from > len) break;
                continue;
            }
            put(st, ++n, s + b, so - b, arg);
            // b is where the next field begins and from is where the search goes on. They part
            // only while empty matches are stepped over.
            b = from = eo;
        }
        put(st, ++n, s + b, len - b, arg);
    }
    return n;
}

static void split_upto(awk_state *st, int want);

// Splits the record so far that field want exists (or the record ends); want < 0
// splits it whole. Blank and one-character separators split step by step, so that a
// program that reads $1 does not pay for the other fields.
static void split_upto(awk_state *st, int want) {
    // split_done is 0 before the split, 2 while it is partial and 1 when complete. While partial,
    // nf counts only the fields made so far and split_pos is where work resumes, so nf is not yet
    // NF.
    if (st->split_done == 1) return;
    awk_cell *r = &st->fields[0];
    // The record may hold a number without text. It is converted and the text kept beside the
    // number, so the pointers below have something to refer to.
    if (!(r->flags & AV_STR)) {
        awk_mark m = ar_mark(st);
        awk_val v;
        cell_get(st, r, &v);
        uint32_t tl;
        const char *t = val_str(st, &v, &tl);
        cell_setstr(st, r, t, tl);
        r->flags |= AV_STR;
        ar_release(st, m);
    }
    // The record's buffer does not move while its fields are made.
    const char *s = r->s;
    uint64_t len = r->len;
    int mode = st->fs_mode;
    // Mode 4 exists only in this function and means "not step by step": memchr cannot fold case.
    // split_text still receives the real fs_mode.
    if (mode == 1 && st->icase && ((st->fs_char | 0x20) >= 'a' && (st->fs_char | 0x20) <= 'z')) mode = 4;
    if (mode == 1 && st->rs_mode == 1) mode = 4;  // paragraph records: newlines separate too
    if (mode != 0 && mode != 1) {
        st->split_done = 1;
        st->nf = split_text(st, s, len, st->fs_mode, st->fs_char, st->fs_re, put_field, nullptr);
        return;
    }
    if (st->split_done == 0) {
        st->split_done = 2;
        st->split_pos = 0;
        st->nf = 0;
        // An empty record is complete at once with nf 0; otherwise the loop for a single character
        // would make one empty field.
        if (!len) {
            st->split_done = 1;
            return;
        }
    }
    uint64_t i = st->split_pos;
    int n = st->nf;
    if (mode == 0) {
        for (;;) {
            // For "a b c" and want 1 this stops with nf 1 and split_pos 1. A later request for
            // field 3 goes on from there instead of starting over.
            if (want >= 0 && n >= want) break;
            while (i < len && is_blank(s[i])) i++;
            if (i >= len) {
                st->split_done = 1;
                break;
            }
            uint64_t b = i;
            while (i < len && !is_blank(s[i])) i++;
            field_put(st, ++n, s + b, i - b);
        }
    } else {
        char ch = st->fs_char;
        for (;;) {
            if (want >= 0 && n >= want) break;
            // After a trailing separator i equals len. The null result then makes the last, empty
            // field.
            const char *q = i < len ? (const char *)memchr(s + i, ch, len - i) : nullptr;
            if (!q) {
                field_put(st, ++n, s + i, len - i);
                st->split_done = 1;
                break;
            }
            field_put(st, ++n, s + i, (uint64_t)(q - s) - i);
            i = (uint64_t)(q - s) + 1;
        }
    }
    st->split_pos = i;
    st->nf = n;
}

// For code that needs the true NF or is about to change fields: the partial state must not survive
// either.
static inline void split_record(awk_state *st) {
    if (st->split_done != 1) split_upto(st, -1);
}

static void rebuild_record(awk_state *st) {
    // Needs a complete split. split_done stays 1, so the assigned fields are kept as they are:
    // after $2 = "x y" the record has a blank more, but field 2 is still one field.
    awk_mark m = ar_mark(st);
    awk_cell *ofs = &st->globals[V_OFS];
    const char *os = "";
    uint32_t ol = 0;
    if (ofs->flags & AV_STR) {
        os = ofs->s;
        ol = ofs->len;
    } else {
        // OFS was assigned a number. Its text is made in the arena and is good until the release
        // at the end.
        awk_val ov;
        cell_get(st, ofs, &ov);
        os = val_str(st, &ov, &ol);
    }
    // Numbers in fields are formatted first; then the record is joined in place.
    uint64_t total = 0;
    for (int i = 1; i <= st->nf; i++) {
        awk_cell *c = &st->fields[i];
        if (!(c->flags & AV_STR) && (c->flags & AV_NUM)) {
            awk_val v;
            cell_get(st, c, &v);
            uint32_t l;
            const char *t = val_str(st, &v, &l);
            cell_setstr(st, c, t, l);
            c->flags |= AV_STR;  // the number's text (CONVFMT) is kept beside it
        }
        // A separator is counted before each field but the first, exactly as they are written
        // below.
        total += (c->flags & AV_STR ? c->len : 0) + (i > 1 ? ol : 0);
    }
    // Lengths in cells are 32 bits wide.
    if (total > 0xFFFFFFF0u) ap_die_memory_exhausted();
    awk_cell *r = &st->fields[0];
    // The full length is known, so the buffer is replaced at most once and the loop below copies
    // without checks. The old text is not needed, as the fields have their own.
    if (r->cap < total + 1) {
        uint32_t cap = (uint32_t)(total + total / 2 + 16);
        char *nb = (char *)awk_alloc(st, cap);
        if (r->cap) awk_free(st, r->s);
        r->s = nb;
        r->cap = cap;
    }
    char *o = r->s;
    for (int i = 1; i <= st->nf; i++) {
        if (i > 1) {
            memcpy(o, os, ol);
            o += ol;
        }
        awk_cell *c = &st->fields[i];
        if (c->flags & AV_STR) {
            memcpy(o, c->s, c->len);
            o += c->len;
        }
    }
    *o = 0;
    r->len = (uint32_t)total;
    r->flags = AV_STR | AV_ISSTR | AV_USER;
    ar_release(st, m);
}

static void set_nf(awk_state *st, double d) {
    // The old fields must exist before nf changes, and a later split would undo the change.
    split_record(st);
    if (d < 0) awk_error(st, "NF set to negative value");
    if (d > AWK_MAX_FIELDS) ap_die_memory_exhausted();
    int n = (int)d;
    fields_reserve(st, n);
    // "a b c" with NF set to 5 becomes "a b c" and two blanks: two empty fields, each behind a
    // separator. With NF set to 2 the loop does nothing and the record becomes "a b".
    for (int i = st->nf + 1; i <= n; i++) {
        cell_setstr(st, &st->fields[i], "", 0);
        st->fields[i].flags = AV_STR | AV_ISSTR | AV_USER;
    }
    st->nf = n;
    rebuild_record(st);
}

static void set_record(awk_state *st, const char *s, uint64_t n) {
    // The text is copied, so the reader's buffer can move on. No field is made yet; old field
    // cells keep their buffers for reuse.
    cell_setstr_user(st, &st->fields[0], s, (uint32_t)n);
    st->split_done = 0;
    st->nf = 0;
}

static void compile_fs(awk_state *st) {
    awk_val v;
    awk_mark m = ar_mark(st);
    cell_get(st, &st->globals[V_FS], &v);
    uint32_t n;
    const char *s = val_str(st, &v, &n);
    // The old expression goes first, so changing FS for each record does not pile up compiled
    // forms.
    awk_regex_free(st, st->fs_re);
    st->fs_re = nullptr;
    // A single blank stands for runs of blanks. Other single characters are taken literally, so
    // "|" needs no escape, while longer texts are expressions.
    if (n == 1 && s[0] == ' ') {
        st->fs_mode = 0;
    } else if (n == 0) {
        st->fs_mode = 2;
    } else if (n == 1) {
        st->fs_mode = 1;
        st->fs_char = s[0];
    } else {
        st->fs_mode = 3;
        uint32_t rl;
        char *rt = awk_regex_text(st, s, n, &rl);
        if (st->rs_mode == 1) {
            // Paragraph records: a newline separates fields as well.
            char *alt = (char *)awk_alloc(st, (uint64_t)rl + 6);
            // ", *" turns into "(, *)|\n", four bytes longer. The brackets keep an alternation
            // inside FS from mixing with the added one, and the last of the four bytes copied at
            // the end is the NUL.
            memcpy(alt, "(", 1);
            memcpy(alt + 1, rt, rl);
            memcpy(alt + 1 + rl, ")|\n", 4);
            awk_free(st, rt);
            rt = alt;
            rl += 4;
        }
        st->fs_re = awk_regex_new(st, rt, rl);
        awk_free(st, rt);
    }
    // Comes last because s may still point into the arena.
    ar_release(st, m);
}

static void compile_rs(awk_state *st) {
    awk_val v;
    awk_mark m = ar_mark(st);
    cell_get(st, &st->globals[V_RS], &v);
    uint32_t n;
    const char *s = val_str(st, &v, &n);
    awk_regex_free(st, st->rs_re);
    st->rs_re = nullptr;
    // An empty RS selects paragraphs, one character is a plain separator and anything longer is an
    // expression. As with FS, the single character has no special meaning.
    if (n == 0) {
        st->rs_mode = 1;
    } else if (n == 1) {
        st->rs_mode = 0;
        st->rs_char = s[0];
    } else {
        st->rs_mode = 2;
        uint32_t rl;
        char *rt = awk_regex_text(st, s, n, &rl);
        st->rs_re = awk_regex_new(st, rt, rl);
        awk_free(st, rt);
    }
    ar_release(st, m);
}

// Called after an internal variable was assigned.
static void special_assigned(awk_state *st, int idx) {
    switch (idx) {
    case V_FS:
        compile_fs(st);
        break;
    case V_RS: {
        // Read before compile_rs overwrites the mode.
        int was_para = st->rs_mode == 1;
        compile_rs(st);
        // An expression separator depends on whether records are paragraphs.
        if (st->fs_mode == 3 && was_para != (st->rs_mode == 1)) compile_fs(st);
        break;
    }
    case V_NF:
        // Assigning NF changes the record at once: fields are added or dropped and $0 is joined
        // again.
        set_nf(st, cell_num(&st->globals[V_NF]));
        break;
    case V_IGNORECASE: {
        awk_val v;
        awk_mark m = ar_mark(st);
        cell_get(st, &st->globals[V_IGNORECASE], &v);
        // Goes through val_true, so IGNORECASE=0 from the command line switches it off although it
        // arrives as text.
        st->icase = val_true(&v);
        ar_release(st, m);
        break;
    }
    default:
        break;
    }
}

// Assigns a global variable and runs the internal variables' side effects; for FS the
// current record is split with the old separator first.
static void global_assign(awk_state *st, int idx, awk_val *v) {
    if (idx == V_FS) split_record(st);
    // The cell is set before the side effects, because they read the new value from it.
    cell_set(st, &st->globals[idx], v);
    if (idx < V_NSPECIAL) special_assigned(st, idx);
}

/* ---- input ---- */

static awk_reader *reader_new(awk_state *st) {
    awk_reader *rd = (awk_reader *)awk_zalloc(st, sizeof *rd);
    return rd;
}

static awk_reader *reader_text(awk_state *st, const char *text) {
    awk_reader *rd = reader_new(st);
    rd->text = text;
    // The caller's text is used in place and must outlive the reader. own_buf stays 0, so
    // reader_close does not free it, and eof is set because there is nothing more to fetch.
    rd->buf = (char *)text;
    rd->cap = rd->end = strlen(text);
    rd->eof = 1;
    return rd;
}

static awk_reader *reader_stream(awk_state *st, qvfile_stream *f, int close_f) {
    awk_reader *rd = reader_new(st);
    rd->f = f;
    // Standard input is passed with 0 here, so finishing with it does not close the process's
    // stream.
    rd->close_f = close_f;
    int fd = qvfileno(f);
    rd->tty = fd >= 0 && isatty(fd);
    return rd;
}

static void reader_close(awk_state *st, awk_reader *rd) {
    // Does not close a command: its handle belongs to the awk_file, and file_close ends it.
    if (!rd) return;
    if (rd->f && rd->close_f) qvfclose(rd->f);
    rd->f = nullptr;
    if (rd->own_buf) awk_free(st, rd->buf);
    awk_free(st, rd);
}

// Copies what a command wrote to its standard error to the standard-error stream.
static void forward_err(os_popen_handle *ph) {
    char block[4096];
    // Called when poll has reported the descriptor, or by file_close, where waiting for the next
    // bytes is intended.
    ssize_t r = read(ph->err_fd, block, sizeof block);
    if (r > 0) {
        if (qv_stderr) {
            qvfwrite(block, 1, (uint64_t)r, qv_stderr);
            qvfflush(qv_stderr);
        }
    } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        close(ph->err_fd);
        // -1 takes the descriptor out of the poll sets and ends the draining loop in file_close.
        // An interrupted read leaves it open for another try.
        ph->err_fd = -1;
    }
}

// Reads more bytes into the buffer: the count, 0 at the end, -1 on an error.
static int64_t reader_fill(awk_state *st, awk_reader *rd) {
    if (rd->text || rd->eof) return 0;
    // The unread part moves to the front, which is why a record returned earlier does not survive
    // the next read.
    if (rd->start > 0) {
        memmove(rd->buf, rd->buf + rd->start, rd->end - rd->start);
        rd->end -= rd->start;
        rd->start = 0;
    }
    if (rd->end == rd->cap) {
        // Grows only when a record fills the buffer: 65536 bytes first, then 65536 + 32768 + 80 =
        // 98384.
        uint64_t cap = rd->cap ? rd->cap + rd->cap / 2 + 80 : AWK_RDBUF;
        rd->buf = (char *)awk_realloc(st, rd->own_buf ? rd->buf : nullptr, cap + 1);
        rd->own_buf = 1;
        rd->cap = cap;
    }
    uint64_t room = rd->cap - rd->end;
    if (rd->ph) {
        for (;;) {
            // Output and standard error are watched together. If only the output were read, a
            // command blocked on a full error pipe would never produce more of it.
            struct pollfd pf[2];
            int n = 0;
            pf[n].fd = rd->ph->fd;
            pf[n].events = POLLIN;
            pf[n].revents = 0;
            n++;
            if (rd->ph->err_fd >= 0) {
                pf[n].fd = rd->ph->err_fd;
                pf[n].events = POLLIN;
                pf[n].revents = 0;
                n++;
            }
            if (poll(pf, (nfds_t)n, -1) < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            if (n > 1 && pf[1].revents) forward_err(rd->ph);
            // A hang-up without data counts as well: the read then returns 0 and marks the end.
            if (pf[0].revents) {
                ssize_t r = read(rd->ph->fd, rd->buf + rd->end, room);
                // Goes back to poll, so an interrupted read is neither an error nor the end.
                if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
                if (r < 0) return -1;
                if (r == 0) rd->eof = 1;
                rd->end += (uint64_t)r;
                return r;
            }
        }
    }
    if (rd->tty) {
        // A terminal: one line at a time, so that each answer is seen at once.
        uint64_t got = 0;
        while (got < room) {
            int c = qvfgetc(rd->f);
            if (c < 0) break;
            rd->buf[rd->end + got++] = (char)c;
            if (c == '\n') break;
        }
        // No character at all is either an error or the end. A last line without a newline is
        // returned first, and the end shows on the next call.
        if (!got) {
            if (qvferror(rd->f)) return -1;
            rd->eof = 1;
        }
        rd->end += got;
        return (int64_t)got;
    }
    int64_t r = qvfread(rd->buf + rd->end, 1, room, rd->f);
    if (r <= 0) {
        if (qvferror(rd->f)) return -1;
        rd->eof = 1;
        return 0;
    }
    rd->end += (uint64_t)r;
    return r;
}

// The next record: 1 with *rec/*len (valid until the next read) and RT set, 0 at the
// end, -1 on a read error.
static int reader_record(awk_state *st, awk_reader *rd, const char **rec, uint64_t *len) {
    const char *rt = "";
    uint64_t rtl = 0;
    // Each round looks for a complete record in the buffer and otherwise fetches more and looks
    // again from the record's start. d and avail are taken anew because reader_fill may move the
    // buffer.
    for (;;) {
        char *d = rd->buf + rd->start;
        uint64_t avail = rd->end - rd->start;
        if (st->rs_mode == 0) {
            const char *q = avail ? (const char *)memchr(d, st->rs_char, avail) : nullptr;
            if (q) {
                *rec = d;
                *len = (uint64_t)(q - d);
                // The next record begins behind the separator.
                rd->start += *len + 1;
                rt = q;
                rtl = 1;
                break;
            }
        } else if (st->rs_mode == 1) {
            uint64_t i = 0;
            while (i < avail && d[i] == '\n') i++;
            // Only newlines so far: they are dropped, and the paragraph must begin in bytes still
            // to come.
            if (i == avail && !rd->eof) {
                rd->start += i;
                int64_t r = reader_fill(st, rd);
                if (r < 0) return -1;
                continue;
            }
            rd->start += i;
            d += i;
            avail -= i;
            const char *q = avail >= 2 ? (const char *)memmem(d, avail, "\n\n", 2) : nullptr;
            if (q) {
                uint64_t e = (uint64_t)(q - d);
                uint64_t k = e;
                while (k < avail && d[k] == '\n') k++;
                // The run of newlines has to be seen to its end. If it touches the end of the
                // buffer, more may follow, and taking the paragraph now would leave them for the
                // next record and make RT too short.
                if (k < avail || rd->eof) {
                    *rec = d;
                    *len = e;
                    rt = q;
                    rtl = k - e;
                    rd->start += k;
                    break;
                }
            }
        } else {
            uint64_t so, eo, from = 0;
            int found = 0;
            while (avail && re_find(st, st->rs_re, d, avail, from, 0, &so, &eo)) {
                // An empty match separates nothing, so the search goes on one character further.
                if (eo == so) {
                    from = so + 1;
                    if (from > avail) break;
                    continue;
                }
                found = 1;
                break;
            }
            // A match that ends with the buffer might be longer with more input, as with "\n+". It
            // is accepted only when a byte follows it or the input has ended.
            if (found && (eo < avail || rd->eof)) {
                *rec = d;
                *len = so;
                rt = d + so;
                rtl = eo - so;
                rd->start += eo;
                break;
            }
        }
        if (rd->eof) {
            // Nothing is left, so input that ends with a separator gives no empty record at its
            // end.
            if (!avail) return 0;
            *rec = d;
            *len = avail;
            // The last record had no separator. RT stays "" except for paragraphs, where "a\nb\n"
            // gives the record "a\nb" and RT "\n".
            rd->start = rd->end;
            if (st->rs_mode == 1) {
                // The newlines that end the last paragraph are its separator.
                uint64_t k = avail;
                while (k > 0 && d[k - 1] == '\n') k--;
                rt = d + k;
                rtl = avail - k;
                *len = k;
            }
            break;
        }
        int64_t r = reader_fill(st, rd);
        if (r < 0) return -1;
    }
    // rt still points into the reader's buffer and is copied here, before another fill can move
    // it.
    cell_setstr(st, &st->globals[V_RT], rt, (uint32_t)rtl);
    st->globals[V_RT].flags = AV_STR | AV_ISSTR;
    return 1;
}

static int is_valid_name(const char *s, uint64_t n) {
    // A letter or underscore first, then digits too. This is what makes "./a=b" a file name and
    // not an assignment.
    if (!n || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z') || s[0] == '_')) return 0;
    for (uint64_t i = 1; i < n; i++)
        if (!((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z') || s[i] == '_' ||
              (s[i] >= '0' && s[i] <= '9')))
            return 0;
    return 1;
}

// name=value as an assignment (value escape-processed, a possible number): 1 when the
// text was one.
static int try_assignment(awk_state *st, const char *text) {
    const char *eq = strchr(text, '=');
    if (!eq || !is_valid_name(text, (uint64_t)(eq - text))) return 0;
    char *name = awk_strndup(st, text, (uint64_t)(eq - text));
    // Names of built-in functions are not variables: -v then reports a usage error, and an operand
    // is taken as a file name.
    if (awk_builtin_lookup(name, (uint32_t)strlen(name)) >= 0) {
        awk_free(st, name);
        return 0;
    }
    if (st->parsed) {
        // After parsing, a name the program never uses has no effect (and the
        // variables must not move while function parameters point at them).
        uint64_t nl = strlen(name);
        if (!htab_find(&st->gnames, name, nl, awk_hash(name, nl))) {
            awk_free(st, name);
            return 1;
        }
    }
    uint32_t vl;
    char *val = awk_unescape(st, eq + 1, (uint32_t)strlen(eq + 1), &vl);
    int idx = awk_var_index(st, name);
    awk_val v;
    // Marked as input, so "n=10" compares as the number 10 and "n=abc" as a string.
    v.flags = AV_STR | AV_ISSTR | AV_USER;
    v.s = val;
    v.len = vl;
    v.num = 0;
    awk_mark m = ar_mark(st);
    // Internal variables take effect from here on, so "FS=:" between two file operands changes how
    // the second file is split.
    global_assign(st, idx, &v);
    ar_release(st, m);
    awk_free(st, val);
    awk_free(st, name);
    return 1;
}

// Sets the cell without side effects, unlike global_assign. Counters such as NR take this way.
static void set_global_num(awk_state *st, int idx, double d) { cell_setnum(st, &st->globals[idx], d); }

// Setting FS or RS through here changes the variable but not the compiled separator; init_vars
// therefore calls compile_fs and compile_rs itself.
static void set_global_str(awk_state *st, int idx, const char *s) {
    cell_setstr(st, &st->globals[idx], s, (uint32_t)strlen(s));
    st->globals[idx].flags = AV_STR | AV_ISSTR;
}

// The next main input (ARGV operands, assignments done on the way), or null.
static awk_reader *next_main_input(awk_state *st) {
    if (st->api && st->api->text && !st->api->files) {
        // The service's text is the only input and is handed out once.
        if (st->text_used) return nullptr;
        st->text_used = 1;
        set_global_num(st, V_FNR, 0);
        return reader_text(st, st->api->text);
    }
    for (;;) {
        // ARGIND, ARGC and ARGV are read anew on each call, so a program can add or remove
        // operands while it runs.
        double argind = cell_num(&st->globals[V_ARGIND]) + 1;
        double argc = cell_num(&st->globals[V_ARGC]);
        if (argind >= argc) break;
        set_global_num(st, V_ARGIND, argind);
        awk_array *argv = cell_array(st, &st->globals[V_ARGV]);
        char key[32];
        snprintf(key, sizeof key, "%lld", (long long)argind);
        awk_cell *c = array_get(st, argv, key, (uint32_t)strlen(key), 0);
        // Deleted elements are passed over and, further down, empty ones too.
        if (!c || !(c->flags & (AV_STR | AV_NUM))) continue;
        awk_mark m = ar_mark(st);
        awk_val v;
        cell_get(st, c, &v);
        uint32_t len;
        const char *name = val_str(st, &v, &len);
        if (!len) {
            ar_release(st, m);
            continue;
        }
        // Assignments do not set seen_file: a program whose only operands are assignments still
        // reads standard input.
        if (try_assignment(st, name)) {
            ar_release(st, m);
            continue;
        }
        st->seen_file = 1;
        qvfile_stream *f;
        int own = 1;
        if (strcmp(name, "-") == 0 || strcmp(name, "/dev/stdin") == 0) {
            f = qv_stdin;
            own = 0;
        } else {
            f = xfopen(name, "r");
        }
        // Copies the name, which lies in the arena, before the mark is released.
        set_global_str(st, V_FILENAME, name);
        set_global_num(st, V_FNR, 0);
        ar_release(st, m);
        return reader_stream(st, f, own);
    }
    // No operand named a file, so standard input is read, once.
    if (!st->seen_file) {
        st->seen_file = 1;
        set_global_str(st, V_FILENAME, "-");
        set_global_num(st, V_FNR, 0);
        return reader_stream(st, qv_stdin, 0);
    }
    return nullptr;
}

// The next record of the main input: 1, 0 at the end of all input, -1 on a read error.
static int main_record(awk_state *st, const char **rec, uint64_t *len) {
    for (;;) {
        // Once all input has been used up this stays so, and a getline in END gets 0.
        if (st->main_done) return 0;
        if (!st->main_rd) {
            st->main_rd = next_main_input(st);
            if (!st->main_rd) {
                st->main_done = 1;
                return 0;
            }
        }
        int r = reader_record(st, st->main_rd, rec, len);
        // A record or an error goes to the caller. Only the end of one input continues the loop,
        // so empty files are passed over without a record.
        if (r != 0) return r;
        reader_close(st, st->main_rd);
        st->main_rd = nullptr;
    }
}

/* ---- output ---- */

static awk_file *file_find(awk_state *st, const char *name, int in) {
    // Reading and writing under the same name are separate entries. The name is compared as the
    // program gave it, so two spellings of one path are two files.
    for (awk_file *f = st->files; f; f = f->next)
        if ((f->kind == AF_IN) == (in != 0) && strcmp(f->name, name) == 0) return f;
    return nullptr;
}

// Does not look for an existing entry; callers use file_find first. New files go to the front of
// the list.
static awk_file *file_add(awk_state *st, const char *name, int kind) {
    awk_file *f = (awk_file *)awk_zalloc(st, sizeof *f);
    f->name = awk_strndup(st, name, strlen(name));
    f->kind = kind;
    f->next = st->files;
    st->files = f;
    return f;
}

// Writes all of a pipe's buffered bytes, draining the command's standard error meanwhile.
static int pipe_flush(awk_state *, awk_file *f) {
    // done counts what the command has taken. A short write goes round the loop again with the
    // remainder.
    uint64_t done = 0;
    int rc = 0;
    while (done < f->wlen && f->ph && f->ph->fd >= 0) {
        struct pollfd pf[2];
        int n = 0;
        pf[n].fd = f->ph->fd;
        pf[n].events = POLLOUT;
        pf[n].revents = 0;
        n++;
        // The error pipe is read while waiting to write: a command stuck on writing errors would
        // not read its input, and both sides would wait for ever.
        if (f->ph->err_fd >= 0) {
            pf[n].fd = f->ph->err_fd;
            pf[n].events = POLLIN;
            pf[n].revents = 0;
            n++;
        }
        if (poll(pf, (nfds_t)n, -1) < 0) {
            if (errno == EINTR) continue;
            rc = -1;
            break;
        }
        if (n > 1 && pf[1].revents) forward_err(f->ph);
        // The reading end has gone and no write is possible, so waiting longer would not help.
        if (pf[0].revents & (POLLERR | POLLHUP | POLLNVAL) && !(pf[0].revents & POLLOUT)) {
            rc = -1;
            break;
        }
        if (pf[0].revents & POLLOUT) {
            ssize_t w = write(f->ph->fd, f->wbuf + done, f->wlen - done);
            if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (w <= 0) {
                rc = -1;  // the command stopped reading: the rest is dropped
                break;
            }
            done += (uint64_t)w;
        }
    }
    // The buffer counts as empty even after a failure, so a later flush or close does not try the
    // same bytes again.
    f->wlen = 0;
    return rc;
}

static int file_flush(awk_state *st, awk_file *f) {
    // Files opened for input have nothing to flush and give 0.
    if (f->kind == AF_OUT_STREAM && f->f) return qvfflush(f->f) == 0 ? 0 : -1;
    if (f->kind == AF_OUT_PIPE) return pipe_flush(st, f);
    return 0;
}

// Used before a command is started, so what the program has printed so far comes before the
// command's own output.
static void flush_all(awk_state *st) {
    for (awk_file *f = st->files; f; f = f->next) file_flush(st, f);
    qvfflush(nullptr);
}

// The end of a run: its own files and pipes; the service leaves the process's streams
// alone.
static void flush_own(awk_state *st) {
    for (awk_file *f = st->files; f; f = f->next) {
        if (st->api && (f->is_stdout || f == st->f_stderr)) continue;
        // A failed file write ends the run. A failed pipe does not, since a command may rightly
        // stop reading before the end.
        if (file_flush(st, f) != 0 && f->kind == AF_OUT_STREAM) {
            // Without a reason in errno the message would claim success, so a general input/output
            // error is put there.
            if (!errno) errno = EIO;
            ap_perror_msg_and_die("write error");
        }
    }
    if (!st->api) qvfflush(nullptr);
}

// Closes and forgets a file or pipe: the close's result.
static int file_close(awk_state *st, awk_file *f) {
    int rc = 0;
    if (f->kind == AF_OUT_STREAM) {
        // Streams that the run did not open are flushed but left open for the rest of the process.
        if (f->f && f->own) rc = qvfclose(f->f);
        else if (f->f && !(st->api && f->is_stdout)) rc = qvfflush(f->f);
    } else if (f->kind == AF_OUT_PIPE) {
        // What is still buffered must reach the command before its input is closed below.
        pipe_flush(st, f);
    }
    if (f->ph) {
        // End the command's input, take the rest of its standard error, wait for it.
        if (f->ph->fd >= 0) {
            // Closing the descriptor is what tells the command that its input has ended. It must
            // come before the wait, or a command such as sort would never finish.
            close(f->ph->fd);
            f->ph->fd = -1;
        }
        while (f->ph->err_fd >= 0) forward_err(f->ph);
        // Checks for the end of the command every millisecond; the loop also ends if the handle
        // reports an error.
        while (!f->ph->done && os_perrno_get(f->ph) == 0) {
            struct timespec ts = {0, 1000000};
            nanosleep(&ts, nullptr);
        }
        // For a command the result is that of os_pclose, and it replaces the flush's.
        rc = os_pclose(f->ph);
        f->ph = nullptr;
    }
    if (f->rd) {
        reader_close(st, f->rd);
        f->rd = nullptr;
    }
    awk_file **pp = &st->files;
    while (*pp && *pp != f) pp = &(*pp)->next;
    if (*pp) *pp = f->next;
    // The shortcuts must not outlive the entry; exec_print and exec_printf treat a null f_stdout
    // as no destination.
    if (f == st->f_stdout) st->f_stdout = nullptr;
    if (f == st->f_stderr) st->f_stderr = nullptr;
    awk_free(st, f->wbuf);
    awk_free(st, f->name);
    awk_free(st, f);
    return rc;
}

static void out_write(awk_state *st, awk_file *f, const char *s, uint64_t n) {
    if (!n) return;
    if (f->is_stdout && st->api) {
        // Service mode: pieces for standard output go to the caller (NUL-terminated).
        if (st->api->callback && !st->cb_stopped) {
            // The text is handed over with length -1, so it has to be terminated. After a non-zero
            // answer the callback gets nothing more, but the program runs on.
            if (st->api->callback(s, -1, st->api->ctx) != 0) st->cb_stopped = 1;
        }
        return;
    }
    if (f->kind == AF_OUT_STREAM) {
        qvfwrite(s, 1, n, f->f);
        return;
    }
    if (f->kind == AF_OUT_PIPE) {
        // A piece that does not fit first sends off what is buffered. The buffer grows only if the
        // piece alone is larger, and starts at 65536 bytes, so small prints cost no write each.
        if (f->wlen + n > f->wcap) {
            if (f->wlen) pipe_flush(st, f);
            if (n > f->wcap) {
                uint64_t cap = n > 65536 ? n : 65536;
                f->wbuf = (char *)awk_realloc(st, f->wbuf, cap);
                f->wcap = cap;
            }
        }
        memcpy(f->wbuf + f->wlen, s, n);
        f->wlen += n;
    }
}

static awk_file *out_open(awk_state *st, int how, const char *name) {
    // An open file or command is used again, so ">" truncates on the first print only and later
    // ones append to it.
    awk_file *f = file_find(st, name, 0);
    if (f) return f;
    if (how == RD_PIPE) {
        // Comes before the command starts, as its output would otherwise overtake earlier prints.
        flush_all(st);
        os_popen_handle *ph = os_popen(name, "w");
        if (!ph) ap_perror_msg_and_die("popen");
        f = file_add(st, name, AF_OUT_PIPE);
        f->ph = ph;
        return f;
    }
    qvfile_stream *s = xfopen(name, how == RD_APPEND ? "a" : "w");
    f = file_add(st, name, AF_OUT_STREAM);
    f->f = s;
    f->own = 1;
    return f;
}

/* ---- printf ---- */



// Formats into b; args are the values in order (count n).
static void format_into(awk_state *st, awk_sb *b, const char *fmt, uint32_t flen, awk_val *args, int nargs) {
    int ai = 0;
    // i is the first byte not handled yet and ai the next argument. Missing arguments are taken
    // from empty, which prints as "" or 0.
    uint32_t i = 0;
    awk_val empty;
    memset(&empty, 0, sizeof empty);
    while (i < flen) {
        const char *pct = (const char *)memchr(fmt + i, '%', flen - i);
        if (!pct) {
            sb_add(st, b, fmt + i, flen - i);
            break;
        }
        uint32_t k = (uint32_t)(pct - fmt);
        sb_add(st, b, fmt + i, k - i);
        i = k;
        // A doubled percent sign is written once and uses no argument.
        if (i + 1 < flen && fmt[i + 1] == '%') {
            sb_addc(st, b, '%');
            i += 2;
            continue;
        }
        uint32_t j = i + 1;
        while (j < flen && (fmt[j] == '-' || fmt[j] == '+' || fmt[j] == ' ' || fmt[j] == '#' || fmt[j] == '0')) j++;
        while (j < flen && ((fmt[j] >= '0' && fmt[j] <= '9') || fmt[j] == '*')) {
            // A width or precision taken from the arguments is refused, since the code below
            // passes a single value to snprintf.
            if (fmt[j] == '*') awk_error(st, "%%*x formats are not supported");
            j++;
        }
        if (j < flen && fmt[j] == '.') {
            j++;
            while (j < flen && ((fmt[j] >= '0' && fmt[j] <= '9') || fmt[j] == '*')) {
                if (fmt[j] == '*') awk_error(st, "%%*x formats are not supported");
                j++;
            }
        }
        // The text ended inside a conversion; the unfinished part is copied as it is.
        if (j >= flen) {
            sb_add(st, b, fmt + i, flen - i);
            break;
        }
        char conv = fmt[j];
        char spec[80];
        // spec receives the conversion without its letter, for "%-5d" the three characters "%-5".
        // The letter is put back when a format for snprintf is needed.
        uint32_t sl = j - i;
        if (sl > 60) sl = 60;
        memcpy(spec, fmt + i, sl);
        spec[sl] = 0;
        // strchr also finds the terminator, so a NUL as the letter is ruled out separately. No
        // argument is used up.
        if (!strchr("cdiouxXeEfFgGaAs", conv) || !conv) {
            // No conversion: the text up to the letter is copied unchanged.
            sb_add(st, b, fmt + i, j + 1 - i);
            i = j + 1;
            continue;
        }
        awk_val *a = ai < nargs ? &args[ai] : &empty;
        ai++;
        if (conv == 's' || conv == 'd' || conv == 'i') {
            // "%s" and "%d" with the flags "-" and "0", a width and (for s) a precision
            // need no formatter.
            int left = 0, zero = 0, ok = 1;
            uint32_t q = 1;
            for (; q < sl && (spec[q] == '-' || spec[q] == '0'); q++) {
                if (spec[q] == '-') left = 1;
                else zero = 1;
            }
            uint64_t width = 0, prec = UINT64_MAX;
            for (; q < sl && spec[q] >= '0' && spec[q] <= '9' && width < 100000; q++)
                width = width * 10 + (uint64_t)(spec[q] - '0');
            if (q < sl && spec[q] == '.' && conv == 's') {
                prec = 0;
                for (q++; q < sl && spec[q] >= '0' && spec[q] <= '9' && prec < 100000; q++)
                    prec = prec * 10 + (uint64_t)(spec[q] - '0');
            }
            // Flags such as "+" and a precision with %d are not handled here; q then stops short
            // and snprintf does the work below.
            if (q != sl) ok = 0;
            if (ok) {
                const char *t;
                uint64_t tl;
                char nb[32];
                int neg = 0;
                if (conv == 's') {
                    uint32_t l;
                    t = val_str(st, a, &l);
                    // As in C, %s ends at a NUL inside the text.
                    tl = strnlen(t, l);
                    if (tl > prec) tl = prec;
                    zero = 0;
                } else {
                    int64_t x = clamp_i64(val_num(a));
                    t = fmt_int(nb + sizeof nb, x);
                    tl = (uint64_t)(nb + sizeof nb - 1 - t);
                    // Zeros go between sign and digits, so the sign is taken off first. "%05d"
                    // with -42 leaves "42", total 3, pad 2, and writes "-0042".
                    if (x < 0 && zero && !left) {
                        neg = 1;
                        t++;
                        tl--;
                    }
                }
                uint64_t total = tl + (uint64_t)neg;
                uint64_t pad = width > total ? width - total : 0;
                // Room for the whole piece is made at once, because the loops below write into
                // b->p without checking.
                sb_reserve(st, b, pad + total);
                if (!left && !zero)
                    for (uint64_t z = 0; z < pad; z++) b->p[b->len++] = ' ';
                if (neg) b->p[b->len++] = '-';
                if (!left && zero)
                    for (uint64_t z = 0; z < pad; z++) b->p[b->len++] = '0';
                memcpy(b->p + b->len, t, tl);
                b->len += tl;
                if (left)
                    for (uint64_t z = 0; z < pad; z++) b->p[b->len++] = ' ';
                i = j + 1;
                continue;
            }
        }
        if (conv == 'f' || conv == 'F') {
            // Fixed point with "-"/"0", a width and a precision up to 9: digits from the
            // rounded scaled value, unless it lies so near a half that only the exact
            // decimal expansion can tell (then the formatter below decides).
            static const double k_pow10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
            int left = 0, zero = 0;
            uint32_t q = 1;
            for (; q < sl && (spec[q] == '-' || spec[q] == '0'); q++) {
                if (spec[q] == '-') left = 1;
                else zero = 1;
            }
            uint64_t width = 0;
            int prec = 6;
            for (; q < sl && spec[q] >= '0' && spec[q] <= '9' && width < 100000; q++)
                width = width * 10 + (uint64_t)(spec[q] - '0');
            if (q < sl && spec[q] == '.') {
                prec = 0;
                for (q++; q < sl && spec[q] >= '0' && spec[q] <= '9' && prec < 100; q++) prec = prec * 10 + (spec[q] - '0');
            }
            double x = val_num(a);
            // The bound keeps the scaled value below 1e15, where a double still holds each whole
            // number exactly. NaN and larger values go to snprintf.
            if (q == sl && prec <= 9 && x == x && fabs(x) < 1e15 / k_pow10[prec]) {
                double scaled = fabs(x) * k_pow10[prec];
                // 3.14159 with "%.2f" scales to about 314.159 and rounds to 314. Three digits less
                // two decimals leave "3" before the point and "14" behind it.
                double r = nearbyint(scaled);
                double frac = fabs(scaled - r);
                if (fabs(frac - 0.5) > scaled * 1e-15 + 1e-300) {
                    char nb[48];
                    char *t = fmt_int(nb + sizeof nb, (int64_t)r);
                    uint64_t nd = (uint64_t)(nb + sizeof nb - 1 - t);
                    char out[64];
                    uint64_t o = 0;
                    // signbit also sees -0.0 and small negative values that round to zero, which
                    // print with a minus as in C.
                    if (signbit(x)) out[o++] = '-';
                    uint64_t ip = nd > (uint64_t)prec ? nd - (uint64_t)prec : 0;
                    if (!ip) out[o++] = '0';
                    else {
                        memcpy(out + o, t, ip);
                        o += ip;
                    }
                    if (prec) {
                        out[o++] = '.';
                        // When there are fewer digits than decimals, zeros fill the gap: 0.05 with
                        // "%.2f" scales to 5, so "0." is followed by one zero and the "5".
                        for (uint64_t z = nd; z < (uint64_t)prec; z++) out[o++] = '0';
                        uint64_t fd = nd > (uint64_t)prec ? (uint64_t)prec : nd;
                        memcpy(out + o, t + nd - fd, fd);
                        o += fd;
                    }
                    uint64_t pad = width > o ? width - o : 0;
                    sb_reserve(st, b, pad + o);
                    if (!left && !zero)
                        for (uint64_t z = 0; z < pad; z++) b->p[b->len++] = ' ';
                    uint64_t from = 0;
                    if (!left && zero && pad) {
                        // The minus goes in front of the zeros that pad the width.
                        if (out[0] == '-') b->p[b->len++] = out[from++];
                        for (uint64_t z = 0; z < pad; z++) b->p[b->len++] = '0';
                    }
                    memcpy(b->p + b->len, out + from, o - from);
                    b->len += o - from;
                    if (left)
                        for (uint64_t z = 0; z < pad; z++) b->p[b->len++] = ' ';
                    i = j + 1;
                    continue;
                }
            }
        }
        // The conversion's own text: the copied flags, width and precision, a length
        // modifier for the 64-bit integer conversions, the letter.
        char full[96];
        memcpy(full, spec, sl);
        uint32_t fl = sl;
        if (strchr("diouxX", conv)) {
            // Integer arguments are passed as 64-bit values, so the format must say so.
            full[fl++] = 'l';
            full[fl++] = 'l';
        }
        // %c with an empty string becomes %s with "": the width is still padded, but no NUL byte
        // is written.
        full[fl++] = conv == 'c' && (a->flags & AV_ISSTR) && !a->len ? 's' : conv;
        full[fl] = 0;
        for (;;) {
            // The first attempt writes into the room that is left, which may be none. If the
            // result does not fit, the buffer grows to the length that snprintf reported and the
            // loop runs again.
            uint64_t room = b->cap > b->len ? b->cap - b->len : 0;
            char *dst = b->p ? b->p + b->len : nullptr;
            int n;
            if (conv == 's') {
                uint32_t l;
                const char *t = val_str(st, a, &l);
                n = snprintf(dst, room, full, t);
            } else if (conv == 'c') {
                if (a->flags & AV_ISSTR) {
                    uint32_t l;
                    const char *t = val_str(st, a, &l);
                    // A string gives its first character only.
                    if (l) n = snprintf(dst, room, full, t[0]);
                    else n = snprintf(dst, room, full, "");
                } else {
                    // A number gives the byte with that code, modulo 256, so 65 prints "A" and so
                    // does 321.
                    n = snprintf(dst, room, full, (int)(unsigned char)(clamp_i64(val_num(a)) & 0xff));
                }
            } else if (conv == 'd' || conv == 'i') {
                n = snprintf(dst, room, full, (long long)clamp_i64(val_num(a)));
            } else if (strchr("ouxX", conv)) {
                n = snprintf(dst, room, full, (unsigned long long)clamp_u64(val_num(a)));
            } else {
                n = snprintf(dst, room, full, val_num(a));
            }
            if (n < 0) break;
            if ((uint64_t)n < room) {
                b->len += (uint64_t)n;
                break;
            }
            sb_reserve(st, b, (uint64_t)n + 1);
        }
        i = j + 1;
    }
}

// sprintf over evaluated argument nodes: the text in the arena.
static const char *do_sprintf(awk_state *st, awk_node *args, int nargs, uint32_t *len) {
    awk_val *v = (awk_val *)ar_alloc(st, sizeof(awk_val) * (uint64_t)(nargs ? nargs : 1));
    int k = 0;
    // Every argument is evaluated before the shared buffer is touched, since an argument may
    // itself call sprintf or sub and use that buffer.
    for (awk_node *a = args; a && k < nargs; a = a->next, k++) eval(st, a, &v[k]);
    uint32_t fl;
    const char *fmt = val_str(st, &v[0], &fl);
    awk_sb *b = &st->sb;
    b->len = 0;
    format_into(st, b, fmt, fl, v + 1, nargs - 1);
    *len = (uint32_t)b->len;
    // Copied out of the shared buffer, which the next sprintf or substitution overwrites.
    return ar_strn(st, b->p ? b->p : "", b->len);
}

/* ---- lvalues ---- */

static awk_cell *local_cell(awk_state *st, int idx) { return &st->frame[idx]; }

static int field_index(awk_state *st, awk_node *n) {
    awk_val v;
    eval(st, n->a, &v);
    double d = val_num(&v);
    if (d < 0) awk_error(st, "Access to negative field");
    // The limit keeps the cast to int defined and stops a single assignment from asking for an
    // enormous field array.
    if (d > AWK_MAX_FIELDS) ap_die_memory_exhausted();
    return (int)d;
}

// The subscript text of an index node.
static const char *subscript(awk_state *st, awk_node *idx, int cnt, uint32_t *len) {
    awk_val v;
    if (cnt == 1) {
        // A field or variable's text is used in place: the lookup follows at once.
        awk_cell *c = nullptr;
        if (idx->op == N_FIELD && idx->a->op == N_NUM) {
            int i = (int)idx->a->num;
            if (i > 0) {
                if (st->split_done != 1 && i > st->nf) split_upto(st, i);
                if (i <= st->nf) c = &st->fields[i];
            }
        } else if (idx->op == N_FIELD && (idx->a->op == N_VAR || idx->a->op == N_LOCAL)) {
            awk_cell *ic = idx->a->op == N_LOCAL ? &st->frame[idx->a->ival] : &st->globals[idx->a->ival];
            // NF is left out because its value is kept in st->nf and not in the variable's cell;
            // eval handles it.
            if (!(ic->flags & AV_ARRAY) && idx->a->ival != V_NF) {
                double d = cell_num(ic);
                if (d >= 1 && d <= AWK_MAX_FIELDS) {
                    int i = (int)d;
                    if (st->split_done != 1 && i > st->nf) split_upto(st, i);
                    if (i <= st->nf) c = &st->fields[i];
                }
            }
        } else if (idx->op == N_VAR && idx->ival >= V_NSPECIAL) {
            c = &st->globals[idx->ival];
        }
        // Only a cell that already has text can be borrowed. A number without one goes through
        // eval and val_str, which make its text without changing the cell.
        if (c && (c->flags & (AV_STR | AV_ARRAY)) == AV_STR) {
            *len = c->len;
            // The pointer leads into the cell itself, so it must be used before any assignment or
            // further split.
            return c->s;
        }
        eval(st, idx, &v);
        return val_str(st, &v, len);
    }
    awk_val *parts = (awk_val *)ar_alloc(st, sizeof(awk_val) * (uint64_t)cnt);
    int k = 0;
    uint64_t total = 0;
    for (awk_node *x = idx; x && k < cnt; x = x->next, k++) {
        eval(st, x, &parts[k]);
        uint32_t l;
        // Called for its effect: the text and its length are cached in parts[k], where the second
        // loop reads them.
        val_str(st, &parts[k], &l);
        total += l;
    }
    awk_val sv;
    cell_get(st, &st->globals[V_SUBSEP], &sv);
    uint32_t sl;
    const char *sep = val_str(st, &sv, &sl);
    // a[1,2] needs one byte for each subscript and the separator between them, 3 in all with the
    // default SUBSEP.
    total += (uint64_t)sl * (uint64_t)(cnt - 1);
    char *out = ar_alloc(st, total + 1);
    uint64_t o = 0;
    for (int i = 0; i < cnt; i++) {
        if (i) {
            memcpy(out + o, sep, sl);
            o += sl;
        }
        memcpy(out + o, parts[i].s, parts[i].len);
        o += parts[i].len;
    }
    out[o] = 0;
    *len = (uint32_t)o;
    return out;
}

static awk_cell *name_cell(awk_state *st, awk_node *n) {
    return n->op == N_LOCAL ? local_cell(st, n->ival) : &st->globals[n->ival];
}

static awk_array *node_array(awk_state *st, awk_node *n) { return cell_array(st, name_cell(st, n)); }

static awk_cell *index_cell(awk_state *st, awk_node *n) {
    // The key is worked out first, as its evaluation can change the array. Looking up the array
    // afterwards evaluates nothing, so a borrowed key is still good.
    uint32_t len;
    const char *k = subscript(st, n->b, n->ival, &len);
    awk_array *a = node_array(st, n->a);
    // Creates a missing element even for a plain read, as awk does; the in operator looks without
    // creating.
    return array_get(st, a, k, len, 1);
}

// Stores v into an lvalue node with the side effects of fields and internal variables.
static void assign_to(awk_state *st, awk_node *lv, awk_val *v) {
    switch (lv->op) {
    case N_VAR:
        // Internal variables have side effects, such as a new separator or a rebuilt record; other
        // globals are only stored.
        if (lv->ival < V_NSPECIAL) global_assign(st, lv->ival, v);
        else cell_set(st, &st->globals[lv->ival], v);
        return;
    case N_LOCAL:
        cell_set(st, local_cell(st, lv->ival), v);
        return;
    case N_INDEX:
        cell_set(st, index_cell(st, lv), v);
        return;
    case N_FIELD: {
        int i = field_index(st, lv);
        if (i == 0) {
            cell_set(st, &st->fields[0], v);
            // $0 was assigned a number. A record needs text for splitting and matching, so it is
            // made now.
            if (!(st->fields[0].flags & AV_STR)) {
                uint32_t l;
                const char *s = val_str(st, v, &l);
                cell_setstr(st, &st->fields[0], s, l);
                st->fields[0].flags |= AV_STR | AV_ISSTR;
            }
            // The fields belong to the old record; they are made anew when one is read.
            st->split_done = 0;
            st->nf = 0;
            return;
        }
        // The whole split has to happen before the store, since a later one would overwrite the
        // assigned field.
        split_record(st);
        fields_reserve(st, i);
        // Assigning $5 in "a b" makes fields 3 and 4 empty, and the record becomes "a b" with
        // three separators and the new text.
        for (int k = st->nf + 1; k < i; k++) {
            cell_setstr(st, &st->fields[k], "", 0);
            st->fields[k].flags = AV_STR | AV_ISSTR | AV_USER;
        }
        if (i > st->nf) st->nf = i;
        cell_set(st, &st->fields[i], v);
        rebuild_record(st);
        return;
    }
    default:
        awk_error(st, "Possible syntax error");
    }
}

// The current value of an lvalue node (for ++, --, op=).
static void lvalue_get(awk_state *st, awk_node *lv, awk_val *v) {
    eval(st, lv, v);
}

/* ---- getline ---- */

static void getline_store(awk_state *st, awk_node *var, const char *rec, uint64_t len) {
    // Without a variable the record is replaced and its fields are due for a new split; with one,
    // $0 is left alone. The counters are up to the caller.
    if (!var) {
        set_record(st, rec, len);
        return;
    }
    awk_val v;
    v.flags = AV_STR | AV_ISSTR | AV_USER;
    // rec lies in the reader's buffer, which an assignment with side effects should not depend on.
    v.s = ar_strn(st, rec, len);
    v.len = (uint32_t)len;
    v.num = 0;
    assign_to(st, var, &v);
}

static void bump(awk_state *st, int idx) { cell_setnum(st, &st->globals[idx], cell_num(&st->globals[idx]) + 1); }

static double do_getline(awk_state *st, awk_node *n) {
    const char *rec;
    uint64_t len;
    // Plain getline takes the next record of the main input, the same stream that the rule loop
    // reads, so that record is not seen by the rules again.
    if (n->ival == GL_PLAIN) {
        int r = main_record(st, &rec, &len);
        // Neither the variable nor the counters change at the end or on an error.
        if (r <= 0) return r;
        bump(st, V_NR);
        bump(st, V_FNR);
        getline_store(st, n->a, rec, len);
        return 1;
    }
    awk_val nv;
    eval(st, n->b, &nv);
    uint32_t nl;
    const char *name = val_str(st, &nv, &nl);
    // The stream stays open between calls, so a loop reads one record after another until close()
    // is called.
    awk_file *f = file_find(st, name, 1);
    if (!f) {
        if (n->ival == GL_FILE) {
            qvfile_stream *s;
            int own = 1;
            if (strcmp(name, "-") == 0 || strcmp(name, "/dev/stdin") == 0) {
                s = qv_stdin;
                own = 0;
            } else {
                s = qvfopen(name, "r");
            }
            if (!s) {
                // A file that cannot be opened is no fatal error here: the program sees -1 and the
                // reason in ERRNO.
                set_global_str(st, V_ERRNO, strerror(errno ? errno : ENOENT));
                return -1;
            }
            f = file_add(st, name, AF_IN);
            f->rd = reader_stream(st, s, own);
        } else {
            flush_all(st);
            os_popen_handle *ph = os_popen(name, "r");
            if (!ph) ap_perror_msg_and_die("popen");
            f = file_add(st, name, AF_IN);
            f->ph = ph;
            // This reader has no stream; reader_fill sees the handle and reads the command's pipe
            // directly.
            f->rd = reader_new(st);
            f->rd->ph = ph;
        }
    }
    int r = reader_record(st, f->rd, &rec, &len);
    if (r <= 0) return r;
    // A command's records count in NR, while those of a named file change no counter.
    if (n->ival == GL_CMD) bump(st, V_NR);
    getline_store(st, n->a, rec, len);
    return 1;
}

/* ---- built-ins ---- */

static void sub_replace(awk_state *st, awk_sb *b, const char *repl, uint32_t rl, const char *m, uint64_t ml) {
    // Most replacements have nothing special in them and are added in one go.
    if (!memchr(repl, '&', rl) && !memchr(repl, '\\', rl)) {
        sb_add(st, b, repl, rl);
        return;
    }
    for (uint32_t i = 0; i < rl; i++) {
        char c = repl[i];
        // A backslash protects "&" and itself and is dropped; before other characters it stays.
        // For the match "ab", "[&]" gives "[ab]" and "[\&]" gives "[&]".
        if (c == '\\' && i + 1 < rl && (repl[i + 1] == '&' || repl[i + 1] == '\\')) {
            sb_addc(st, b, repl[++i]);
        } else if (c == '&') {
            sb_add(st, b, m, ml);
        } else {
            sb_addc(st, b, c);
        }
    }
}

// sub and gsub: the number of replacements.
static double do_sub(awk_state *st, awk_node *n, int global) {
    awk_node *re_n = n->a, *repl_n = n->a->next, *tgt = repl_n->next;
    awk_val rv, tv;
    eval(st, repl_n, &rv);
    uint32_t rl, tl;
    const char *repl = val_str(st, &rv, &rl);
    awk_node field0;
    awk_node zero;
    if (!tgt) {
        // Without a target the call works on $0. A field node is put together on the stack so that
        // the code below has one kind of target.
        memset(&field0, 0, sizeof field0);
        memset(&zero, 0, sizeof zero);
        zero.op = N_NUM;
        field0.op = N_FIELD;
        field0.a = &zero;
        tgt = &field0;
    }
    const char *t;
    // Needs an expression that is written in the program: evaluating a dynamic one could replace
    // the record while t points into it.
    if (tgt == &field0 && re_n->op == N_REGEX && (st->fields[0].flags & AV_STR)) {
        // The record is read in place: nothing is evaluated before the result is stored.
        t = st->fields[0].s;
        tl = st->fields[0].len;
    } else {
        eval(st, tgt, &tv);
        t = val_str(st, &tv, &tl);
    }
    // Last: evaluating the other arguments may replace cached expressions.
    awk_regex *re = node_regex(st, re_n);
    awk_sb *b = &st->sb;
    b->len = 0;
    uint64_t pos = 0, so, eo;
    int64_t last_end = -1;
    int count = 0;
    while (pos <= tl) {
        // Beyond the first position the text is not at its beginning, so "^" replaces once even in
        // gsub.
        if (!re_find(st, re, t, tl, pos, pos > 0, &so, &eo)) break;
        if (so == eo && (int64_t)so == last_end) {
            // An empty match right behind the previous match: step over one character.
            sb_add(st, b, t + pos, so - pos);
            if (so < tl) sb_addc(st, b, t[so]);
            pos = so + 1;
            continue;
        }
        sb_add(st, b, t + pos, so - pos);
        sub_replace(st, b, repl, rl, t + so, eo - so);
        count++;
        last_end = (int64_t)eo;
        // After an empty match one character is copied and passed, or the same position would
        // match for ever.
        if (eo == so) {
            if (so < tl) sb_addc(st, b, t[so]);
            pos = so + 1;
        } else {
            pos = eo;
        }
        if (!global) break;
    }
    // Nothing is stored without a match, so a field keeps its record as it was written, separators
    // included.
    if (!count) return 0;
    if (pos < tl) sb_add(st, b, t + pos, tl - pos);
    if (tgt == &field0) {
        // The record takes the text at once (it is split again when a field is read).
        cell_setstr(st, &st->fields[0], b->p ? b->p : "", (uint32_t)b->len);
        st->fields[0].flags = AV_STR | AV_ISSTR;
        st->split_done = 0;
        st->nf = 0;
        return count;
    }
    awk_val out;
    out.flags = AV_STR | AV_ISSTR;
    out.len = (uint32_t)b->len;
    // Taken out of the shared buffer before the assignment.
    out.s = ar_strn(st, b->p ? b->p : "", b->len);
    out.num = 0;
    assign_to(st, tgt, &out);
    return count;
}

static const char *do_gensub(awk_state *st, awk_node *n, uint32_t *olen) {
    awk_node *re_n = n->a, *repl_n = re_n->next, *how_n = repl_n->next, *tgt_n = how_n->next;
    awk_val rv, hv, tv;
    eval(st, repl_n, &rv);
    eval(st, how_n, &hv);
    uint32_t rl, hl, tl;
    const char *repl = val_str(st, &rv, &rl);
    int global = 0;
    double which = 1;
    // A text that begins with "g" or "G" asks for all matches. Other values name the match to
    // replace, and those below 1 count as 1.
    if (hv.flags & AV_ISSTR) {
        const char *h = val_str(st, &hv, &hl);
        if (hl && (h[0] == 'g' || h[0] == 'G')) global = 1;
        else which = str2num(h, hl);
    } else {
        which = val_num(&hv);
    }
    if (which < 1) which = 1;
    if (tgt_n) eval(st, tgt_n, &tv);
    else cell_get(st, &st->fields[0], &tv);
    const char *t = val_str(st, &tv, &tl);
    awk_regex *re = node_regex(st, re_n);
    awk_sb *b = &st->sb;
    b->len = 0;
    uint64_t pos = 0;
    int64_t last_end = -1;
    double nth = 0;
    // regexec is called directly, as the groups are needed: ten slots hold the whole match and
    // "\1" to "\9". The expression is fetched last so that the cache cannot drop it.
    regex_t *rx = regex_form(st, re);
    while (pos <= tl) {
        regmatch_t m[10];
        m[0].rm_so = (regoff_t)pos;
        m[0].rm_eo = (regoff_t)tl;
        if (regexec(rx, t, 10, m, REG_STARTEND | (pos > 0 ? REG_NOTBOL : 0)) != 0) break;
        uint64_t so = (uint64_t)m[0].rm_so, eo = (uint64_t)m[0].rm_eo;
        if (so == eo && (int64_t)so == last_end) {
            sb_add(st, b, t + pos, so - pos);
            if (so < tl) sb_addc(st, b, t[so]);
            pos = so + 1;
            continue;
        }
        nth++;
        sb_add(st, b, t + pos, so - pos);
        // gensub(/a/, "b", 2, "aaa") copies the first match, replaces the second and stops, which
        // gives "aba".
        if (global || nth == which) {
            for (uint32_t i = 0; i < rl; i++) {
                char c = repl[i];
                if (c == '\\' && i + 1 < rl) {
                    char d = repl[i + 1];
                    if (d >= '0' && d <= '9') {
                        int g = d - '0';
                        // A group that took no part in the match has offset -1 and adds nothing.
                        if (m[g].rm_so >= 0) sb_add(st, b, t + m[g].rm_so, (uint64_t)(m[g].rm_eo - m[g].rm_so));
                        i++;
                        continue;
                    }
                    if (d == '&' || d == '\\') {
                        sb_addc(st, b, d);
                        i++;
                        continue;
                    }
                    // Before other characters the backslash is kept, and the character itself is
                    // handled in the next round.
                    sb_addc(st, b, c);
                } else if (c == '&') {
                    sb_add(st, b, t + so, eo - so);
                } else {
                    sb_addc(st, b, c);
                }
            }
        } else {
            // Matches other than the wanted one are copied unchanged.
            sb_add(st, b, t + so, eo - so);
        }
        last_end = (int64_t)eo;
        if (eo == so) {
            if (so < tl) sb_addc(st, b, t[so]);
            pos = so + 1;
        } else {
            pos = eo;
        }
        if (!global && nth >= which) break;
    }
    if (pos < tl) sb_add(st, b, t + pos, tl - pos);
    *olen = (uint32_t)b->len;
    return ar_strn(st, b->p ? b->p : "", b->len);
}

struct split_ctx {
    awk_array *a;
};

static void put_elem(awk_state *st, int i, const char *s, uint64_t n, void *arg) {
    split_ctx *c = (split_ctx *)arg;
    char key[16];
    snprintf(key, sizeof key, "%d", i);
    // Elements are numbered from "1" as text, the same keys that a[1] produces.
    awk_cell *cell = array_get(st, c->a, key, (uint32_t)strlen(key), 1);
    cell_setstr_user(st, cell, s, (uint32_t)n);
}

static double do_split(awk_state *st, awk_node *n) {
    awk_node *s_n = n->a, *a_n = s_n->next, *fs_n = a_n->next;
    awk_val sv;
    eval(st, s_n, &sv);
    uint32_t sl;
    // The text is a copy in the arena, or a cached conversion, so clearing the array below is
    // harmless even in split(a[1], a).
    const char *s = val_str(st, &sv, &sl);
    awk_array *a = node_array(st, a_n);
    // Without a third argument the compiled FS is used as it stands.
    int mode = st->fs_mode;
    char ch = st->fs_char;
    awk_regex *re = st->fs_re;
    if (fs_n) {
        if (fs_n->op == N_REGEX) {
            mode = 3;
            re = fs_n->re;
        } else {
            awk_val fv;
            eval(st, fs_n, &fv);
            uint32_t fl;
            const char *fs = val_str(st, &fv, &fl);
            // The same rules as for FS, applied to a text known only now: a blank, an empty text,
            // one character, or an expression.
            if (fl == 1 && fs[0] == ' ') mode = 0;
            else if (fl == 0) mode = 2;
            else if (fl == 1) {
                mode = 1;
                ch = fs[0];
            } else {
                mode = 3;
                re = dyn_regex(st, fs, fl);
            }
        }
    }
    // Cleared only after the separator is known, since that may also be an element of this array.
    array_clear(st, a);
    split_ctx c = {a};
    return split_text(st, s, sl, mode, ch, re, put_elem, &c);
}

static double do_substr(awk_state *st, awk_node *n, awk_val *out) {
    awk_val sv, mv, lv;
    eval(st, n->a, &sv);
    eval(st, n->a->next, &mv);
    uint32_t sl;
    const char *s = val_str(st, &sv, &sl);
    double m = val_num(&mv);
    // Positions are rounded, not cut, and NaN counts as 1.
    double start = m != m ? 1 : nearbyint(m);
    double len;
    if (n->a->next->next) {
        eval(st, n->a->next->next, &lv);
        double l = val_num(&lv);
        if (l != l) l = 0;
        len = nearbyint(l);
    } else {
        len = (double)sl + 1;
    }
    double end = start + len;  // exclusive, 1-based
    // The end was worked out from the unclipped start: substr("hello", 0, 3) covers positions 0 to
    // 2, and what exists of that is "he".
    if (start < 1) start = 1;
    if (end > (double)sl + 1) end = (double)sl + 1;
    if (end <= start) {
        val_setstr(out, "", 0);
        return 0;
    }
    // Turns 1-based positions into offsets. The clipping above keeps both within the text.
    uint64_t b = (uint64_t)start - 1, e = (uint64_t)end - 1;
    val_setstr(out, ar_strn(st, s + b, e - b), (uint32_t)(e - b));
    return 0;
}

// Folds ASCII letters only and leaves other bytes alone, so the length and positions stay the
// same.
static const char *lower_copy(awk_state *st, const char *s, uint32_t n) {
    char *o = ar_alloc(st, n + 1);
    for (uint32_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        o[i] = (char)(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    o[n] = 0;
    return o;
}

static double do_index(awk_state *st, awk_node *n) {
    awk_val a, b;
    eval(st, n->a, &a);
    eval(st, n->a->next, &b);
    uint32_t al, bl;
    const char *s = val_str(st, &a, &al);
    const char *t = val_str(st, &b, &bl);
    if (st->icase) {
        s = lower_copy(st, s, al);
        t = lower_copy(st, t, bl);
    }
    // An empty text to look for gives 0, not position 1.
    if (!bl) return 0;
    const char *q = (const char *)memmem(s, al, t, bl);
    return q ? (double)(q - s + 1) : 0;
}

static double do_close(awk_state *st, awk_node *n) {
    awk_val v;
    eval(st, n->a, &v);
    uint32_t l;
    const char *name = val_str(st, &v, &l);
    // One name can be open both for writing and for reading, and both are closed. A name that is
    // not open gives 0.
    awk_file *f = file_find(st, name, 0);
    awk_file *g = file_find(st, name, 1);
    if (!f && !g) return 0;
    int rc = 0;
    if (f) {
        // Standard output and standard error are only flushed, so the program can go on printing
        // to them.
        if (f == st->f_stdout || f == st->f_stderr) {
            rc = file_flush(st, f);
        } else {
            rc = file_close(st, f);
        }
    }
    if (g) rc = file_close(st, g);
    if (rc != 0) set_global_str(st, V_ERRNO, strerror(errno ? errno : EIO));
    return rc;
}

static double do_fflush(awk_state *st, awk_node *n) {
    // ival tells whether there is an argument. Without one only standard output is flushed; an
    // empty or unknown name flushes everything.
    if (!n->ival) {
        if (st->f_stdout && !st->api) return file_flush(st, st->f_stdout);
        return 0;
    }
    awk_val v;
    eval(st, n->a, &v);
    uint32_t l;
    const char *name = val_str(st, &v, &l);
    if (l) {
        awk_file *f = file_find(st, name, 0);
        if (f) return file_flush(st, f);
    }
    flush_all(st);
    return 0;
}

static double do_system(awk_state *st, awk_node *n) {
    awk_val v;
    eval(st, n->a, &v);
    uint32_t l;
    const char *cmd = val_str(st, &v, &l);
    // Earlier output must come before the command's. This happens for an empty command as well,
    // which makes system("") a way to flush.
    flush_all(st);
    if (!l) return 0;
    int r = os_system_run(cmd);
    if (r == -1) return -1;
    // A command killed by a signal must not read as success.
    if (WIFSIGNALED(r)) return 256 + WTERMSIG(r);
    if (WIFEXITED(r)) return WEXITSTATUS(r);
    return r >> 8;
}

static double do_rand(awk_state *) {
    uint64_t a = (uint64_t)random(), b = (uint64_t)random(), c = (uint64_t)random();
    // random() gives 31 bits a call. a and b are mixed into the low 32 bits and c fills the 31
    // above, so v has 63 bits, and the factor of 2^-63 scales it to the range from 0 to 1.
    uint64_t v = (((a << 16) ^ b) & 0xffffffffu) | (c << 32);
    return (double)v * (1.0 / 9223372036854775808.0);
}

static double do_srand(awk_state *st, awk_node *n) {
    // srand returns the seed that was in use before, so it is saved first.
    uint32_t prev = st->seed;
    if (n->ival) {
        awk_val v;
        eval(st, n->a, &v);
        double d = val_num(&v);
        // NaN, 0 and negative values give seed 0, and large ones stop at the 32-bit limit, which
        // keeps the cast defined.
        st->seed = d != d || d <= 0 ? 0 : d >= 4294967295.0 ? 4294967295u : (uint32_t)d;
    } else {
        st->seed = (uint32_t)time(nullptr);
    }
    srandom(st->seed);
    return prev;
}

static const char *do_strftime(awk_state *st, awk_node *n, uint32_t *len) {
    const char *fmt = "%a %b %d %H:%M:%S %Z %Y";
    time_t t = time(nullptr);
    awk_val v;
    if (n->ival >= 1) {
        eval(st, n->a, &v);
        uint32_t l;
        fmt = val_str(st, &v, &l);
    }
    if (n->ival >= 2) {
        awk_val tv;
        eval(st, n->a->next, &tv);
        // Clamped on the way, because a direct cast of a huge number would be undefined.
        t = (time_t)clamp_i64(val_num(&tv));
    }
    struct tm tm;
    char buf[240];
    size_t r = 0;
    // r stays 0 if the time cannot be converted, and strftime gives 0 for a result beyond 240
    // bytes; both end as an empty text.
    if (localtime_r(&t, &tm)) r = strftime(buf, sizeof buf, fmt, &tm);
    buf[r] = 0;
    *len = (uint32_t)r;
    return ar_strn(st, buf, r);
}

static double do_mktime(awk_state *st, awk_node *n) {
    awk_val v;
    eval(st, n->a, &v);
    uint32_t l;
    const char *s = val_str(st, &v, &l);
    unsigned y, mo, d, h, mi, se;
    int dst = -1;
    int k = sscanf(s, "%u %u %u %u %u %u %d", &y, &mo, &d, &h, &mi, &se, &dst);
    // Six numbers are required; the seventh, the daylight-saving flag, may be missing. Month 0 is
    // refused because tm_mon counts from 0.
    if (k < 6 || mo == 0 || y < 1900) return -1;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = (int)(y - 1900);
    tm.tm_mon = (int)mo - 1;
    tm.tm_mday = (int)d;
    tm.tm_hour = (int)h;
    tm.tm_min = (int)mi;
    tm.tm_sec = (int)se;
    // -1 leaves it to mktime to find out whether daylight saving applies.
    tm.tm_isdst = k >= 7 ? dst : -1;
    return (double)mktime(&tm);
}

static double arg_num(awk_state *st, awk_node *a) {
    awk_val v;
    eval(st, a, &v);
    return val_num(&v);
}

static void do_builtin(awk_state *st, awk_node *n, awk_val *out) {
    awk_node *a = n->a;
    uint32_t len;
    switch (n->sub) {
    case B_ATAN2: {
        // Separate declarators fix the order: the first argument is evaluated before the second,
        // which matters if both have side effects. Passing two calls to atan2 directly would leave
        // it open.
        double y = arg_num(st, a), x = arg_num(st, a->next);
        val_setnum(out, atan2(y, x));
        return;
    }
    case B_COS: val_setnum(out, cos(arg_num(st, a))); return;
    case B_EXP: val_setnum(out, exp(arg_num(st, a))); return;
    case B_INT: val_setnum(out, trunc(arg_num(st, a))); return;
    case B_LOG: val_setnum(out, log(arg_num(st, a))); return;
    case B_RAND: val_setnum(out, do_rand(st)); return;
    case B_SIN: val_setnum(out, sin(arg_num(st, a))); return;
    case B_SQRT: val_setnum(out, sqrt(arg_num(st, a))); return;
    case B_SRAND: val_setnum(out, do_srand(st, n)); return;
    case B_AND: {
        // Numbers become 64-bit patterns by clamp_u64, so and(-1, 5) is 5. Results above 2^53 lose
        // low bits when they turn back into a double.
        uint64_t x = clamp_u64(arg_num(st, a)), y = clamp_u64(arg_num(st, a->next));
        val_setnum(out, (double)(x & y));
        return;
    }
    case B_OR: {
        uint64_t x = clamp_u64(arg_num(st, a)), y = clamp_u64(arg_num(st, a->next));
        val_setnum(out, (double)(x | y));
        return;
    }
    case B_XOR: {
        uint64_t x = clamp_u64(arg_num(st, a)), y = clamp_u64(arg_num(st, a->next));
        val_setnum(out, (double)(x ^ y));
        return;
    }
    case B_COMPL: val_setnum(out, (double)~clamp_u64(arg_num(st, a))); return;
    case B_LSHIFT:
    case B_RSHIFT: {
        uint64_t x = clamp_u64(arg_num(st, a)), c = clamp_u64(arg_num(st, a->next));
        // Shifting a 64-bit value by 64 or more is undefined in C++, so such counts give 0.
        uint64_t r = c >= 64 ? 0 : n->sub == B_LSHIFT ? x << c : x >> c;
        val_setnum(out, (double)r);
        return;
    }
    case B_GENSUB: {
        const char *s = do_gensub(st, n, &len);
        val_setstr(out, s, len);
        return;
    }
    case B_GSUB: val_setnum(out, do_sub(st, n, 1)); return;
    case B_SUB: val_setnum(out, do_sub(st, n, 0)); return;
    case B_INDEX: val_setnum(out, do_index(st, n)); return;
    case B_LENGTH: {
        if (!a) {
            split_record(st);
            val_setnum(out, st->fields[0].flags & AV_STR ? st->fields[0].len : 0);
            if (!(st->fields[0].flags & AV_STR)) {
                awk_val v;
                cell_get(st, &st->fields[0], &v);
                val_str(st, &v, &len);
                val_setnum(out, len);
            }
            return;
        }
        if (a->op == N_VAR || a->op == N_LOCAL) {
            awk_cell *c = name_cell(st, a);
            // An array as the argument gives its number of elements. The second test covers a
            // parameter whose variable was untyped at the call and has become an array since.
            if (c->flags & AV_ARRAY || (c->ref && c->ref->flags & AV_ARRAY)) {
                val_setnum(out, cell_array(st, c)->count);
                return;
            }
        }
        awk_val v;
        eval(st, a, &v);
        val_str(st, &v, &len);
        val_setnum(out, len);
        return;
    }
    case B_MATCH: {
        awk_val sv;
        eval(st, a, &sv);
        awk_regex *re = node_regex(st, a->next);
        uint32_t sl;
        const char *s = val_str(st, &sv, &sl);
        uint64_t so, eo;
        double rstart = 0, rlength = -1;
        // match("foobar", /o+/) finds offsets 1 to 3, so RSTART is 2 and RLENGTH 2. Without a
        // match they are 0 and -1.
        if (re_find(st, re, s, sl, 0, 0, &so, &eo)) {
            rstart = (double)so + 1;
            rlength = (double)(eo - so);
        }
        set_global_num(st, V_RSTART, rstart);
        set_global_num(st, V_RLENGTH, rlength);
        val_setnum(out, rstart);
        return;
    }
    case B_SPLIT: val_setnum(out, do_split(st, n)); return;
    case B_SPRINTF: {
        const char *s = do_sprintf(st, a, n->ival, &len);
        val_setstr(out, s, len);
        return;
    }
    case B_SUBSTR: do_substr(st, n, out); return;
    case B_TOLOWER:
    case B_TOUPPER: {
        awk_val v;
        eval(st, a, &v);
        const char *s = val_str(st, &v, &len);
        char *o = ar_alloc(st, len + 1);
        for (uint32_t i = 0; i < len; i++) {
            unsigned char c = (unsigned char)s[i];
            if (n->sub == B_TOLOWER && c >= 'A' && c <= 'Z') c = (unsigned char)(c + 32);
            if (n->sub == B_TOUPPER && c >= 'a' && c <= 'z') c = (unsigned char)(c - 32);
            o[i] = (char)c;
        }
        o[len] = 0;
        val_setstr(out, o, len);
        return;
    }
    case B_SYSTIME: val_setnum(out, (double)time(nullptr)); return;
    case B_STRFTIME: {
        const char *s = do_strftime(st, n, &len);
        val_setstr(out, s, len);
        return;
    }
    case B_MKTIME: val_setnum(out, do_mktime(st, n)); return;
    case B_CLOSE: val_setnum(out, do_close(st, n)); return;
    case B_FFLUSH: val_setnum(out, do_fflush(st, n)); return;
    case B_SYSTEM: val_setnum(out, do_system(st, n)); return;
    default: awk_error(st, "Possible syntax error");
    }
}

/* ---- function calls ---- */

static awk_cell *frame_alloc(awk_state *st, int n) {
    // Takes the first block with enough cells left. Blocks never move, so a parameter's ref into a
    // caller's frame stays good during the call.
    awk_lblock *b = st->lblocks;
    while (b && b->cap - b->used < (uint32_t)n) b = b->next;
    if (!b) {
        // A function with more than 1024 parameters gets a block of its own size.
        uint32_t cap = n > 1024 ? (uint32_t)n : 1024;
        b = (awk_lblock *)awk_alloc(st, sizeof(awk_lblock) + sizeof(awk_cell) * cap);
        b->cells = (awk_cell *)(b + 1);
        b->cap = cap;
        b->used = 0;
        b->next = st->lblocks;
        st->lblocks = b;
    }
    awk_cell *c = b->cells + b->used;
    b->used += (uint32_t)n;
    // Zeroed cells are untyped; parameters without an argument serve as local variables and start
    // like this.
    memset(c, 0, sizeof(awk_cell) * (uint64_t)n);
    return c;
}

static void frame_free(awk_state *st, awk_cell *c, int n) {
    for (awk_lblock *b = st->lblocks; b; b = b->next) {
        if (c >= b->cells && c < b->cells + b->cap) {
            // Gives up this frame and everything behind it in the block, so frames must be freed
            // in the reverse order of their allocation.
            b->used = (uint32_t)(c - b->cells);
            return;
        }
    }
    (void)st;
    (void)n;
}

static void call_func(awk_state *st, awk_node *n, awk_val *out) {
    awk_func *f = n->fn;
    if (!f->defined) awk_error(st, "Call to undefined function");
    if (st->call_depth >= AWK_MAX_DEPTH) awk_error(st, "Function call nesting too deep");
    // The depth limit counts awk calls only. This check looks at the real stack, which deeply
    // nested expressions can use up much sooner.
    awk_stack_check(st);
    int np = f->nparams;
    // At least one cell, so that the frame has an address to be freed by.
    awk_cell *frame = frame_alloc(st, np ? np : 1);
    int i = 0;
    for (awk_node *a = n->a; a && i < np; a = a->next, i++) {
        if (a->op == N_VAR || a->op == N_LOCAL) {
            awk_cell *c = name_cell(st, a);
            if (c->flags & AV_ARRAY) {
                // An array is shared, not copied: changes in the function show in the caller.
                // AV_AREF keeps the clean-up below from freeing it.
                frame[i].flags = AV_ARRAY | AV_AREF;
                frame[i].arr = c->arr;
                continue;
            }
            if (!(c->flags & (AV_NUM | AV_STR))) {
                // Nobody knows yet whether an untyped variable will be an array. The link lets
                // cell_array make the caller's variable one when the function first uses it that
                // way.
                frame[i].ref = c;
                continue;
            }
        }
        awk_val v;
        eval(st, a, &v);
        cell_set(st, &frame[i], &v);
    }
    awk_cell *saved = st->frame;
    // Switched only now, because the arguments are evaluated in the caller's frame.
    st->frame = frame;
    st->call_depth++;
    st->ret.flags = 0;
    awk_mark m = ar_mark(st);
    int rc = exec_list(st, f->body->a);
    // The return value survives this release: st->ret is a cell with its own text in the pool. It
    // is copied into the arena afterwards.
    ar_release(st, m);
    st->call_depth--;
    st->frame = saved;
    if (rc == X_RETURN) {
        cell_get(st, &st->ret, out);
    } else {
        // A function that ends without return gives an untyped value, which reads as 0 or "".
        memset(out, 0, sizeof *out);
    }
    st->ret.flags = 0;
    for (int k = 0; k < np; k++) {
        // Only arrays created in this frame are freed. Those passed in carry AV_AREF, and those
        // reached through an untyped argument have a ref.
        if ((frame[k].flags & AV_ARRAY) && !(frame[k].flags & AV_AREF) && !frame[k].ref) {
            array_clear(st, frame[k].arr);
            awk_free(st, frame[k].arr->b);
            awk_free(st, frame[k].arr);
        }
        cell_release(st, &frame[k]);
    }
    frame_free(st, frame, np);
}

/* ---- evaluation ---- */

static double arith(awk_state *st, int op, double x, double y) {
    switch (op) {
    // Operator nodes carry an N_ code and assignments such as += the character, so both are
    // accepted.
    case N_ADD: case '+': return x + y;
    case N_SUB: case '-': return x - y;
    case N_MUL: case '*': return x * y;
    case N_DIV: case '/':
        if (y == 0) awk_error(st, "Division by zero");
        return x / y;
    case N_MOD: case '%':
        if (y == 0) awk_error(st, "Division by zero");
        return fmod(x, y);
    case N_POW: case '^': return pow(x, y);
    default: return 0;
    }
}

static int match_op(awk_state *st, awk_node *n) {
    awk_val l;
    eval(st, n->a, &l);
    uint32_t len;
    const char *s = val_str(st, &l, &len);
    // Fetched after the left side, whose evaluation may empty the expression cache.
    awk_regex *re = node_regex(st, n->b);
    return re_test(st, re, s, len);
}

// Writes the result into v, which need not be initialised. Its text is good until the enclosing
// mark is released.
static void eval(awk_state *st, awk_node *n, awk_val *v) {
    switch (n->op) {
    case N_NUM:
        val_setnum(v, n->num);
        return;
    // The literal is copied, so a number cached in v does not change the tree.
    case N_STR:
        *v = n->lit;
        return;
    case N_REGEX: {
        awk_cell *r = &st->fields[0];
        uint32_t len = 0;
        const char *s = "";
        if (r->flags & AV_STR) {
            s = r->s;
            len = r->len;
        }
        val_setnum(v, re_test(st, n->re, s, len));
        return;
    }
    case N_VAR:
        if (n->ival == V_NF) {
            // NF is the one variable that needs the whole record split; asking for it gives up the
            // saving of a partial split.
            split_record(st);
            val_setnum(v, st->nf);
            return;
        }
        cell_get(st, &st->globals[n->ival], v);
        return;
    case N_LOCAL:
        cell_get(st, local_cell(st, n->ival), v);
        return;
    case N_FIELD: {
        int i = field_index(st, n);
        if (i == 0) {
            cell_get(st, &st->fields[0], v);
            return;
        }
        // Splits just far enough for this field.
        if (st->split_done != 1 && i > st->nf) split_upto(st, i);
        if (i > st->nf) {
            // A field beyond the last reads as empty input and is not created, so NF stays the
            // same.
            val_setstr(v, "", 0);
            v->flags |= AV_USER;
            return;
        }
        cell_get(st, &st->fields[i], v);
        return;
    }
    case N_INDEX:
        cell_get(st, index_cell(st, n), v);
        return;
    case N_GROUP:
        // A list in brackets has a meaning only to the left of in, which reads the node without
        // coming here.
        if (n->ival != 1) awk_error(st, "Possible syntax error");
        eval(st, n->a, v);
        return;
    case N_ASSIGN: {
        // v stays filled as the value of the assignment, so a = b = 1 works from the inside out.
        eval(st, n->b, v);
        if (n->a->op == N_VAR && n->a->ival >= V_NSPECIAL) {
            cell_set(st, &st->globals[n->a->ival], v);
        } else {
            assign_to(st, n->a, v);
        }
        return;
    }
    case N_ASSIGN_OP: {
        awk_val r, l;
        eval(st, n->b, &r);
        // The right side is reduced to a number before the left one is read, so its side effects
        // are seen in the old value.
        double y = val_num(&r);
        lvalue_get(st, n->a, &l);
        val_setnum(v, arith(st, n->sub, val_num(&l), y));
        assign_to(st, n->a, v);
        return;
    }
    case N_PREINC:
    case N_PREDEC:
    case N_POSTINC:
    case N_POSTDEC: {
        awk_node *lv = n->a;
        if (lv->op == N_VAR && lv->ival >= V_NSPECIAL) {
            awk_cell *c = &st->globals[lv->ival];
            double old = cell_num(c);
            double nw = old + ((n->op == N_PREINC || n->op == N_POSTINC) ? 1 : -1);
            cell_setnum(st, c, nw);
            val_setnum(v, (n->op == N_PREINC || n->op == N_PREDEC) ? nw : old);
            return;
        }
        if (lv->op == N_INDEX) {
            // The subscript is evaluated once and the cell used for both reading and writing, so
            // a[i++]++ moves i by one.
            awk_cell *c = index_cell(st, lv);
            double old = cell_num(c);
            double nw = old + ((n->op == N_PREINC || n->op == N_POSTINC) ? 1 : -1);
            cell_setnum(st, c, nw);
            // The prefix forms give the new value and the postfix forms the old one.
            val_setnum(v, (n->op == N_PREINC || n->op == N_PREDEC) ? nw : old);
            return;
        }
        awk_val l;
        lvalue_get(st, lv, &l);
        double old = val_num(&l);
        double nw = old + ((n->op == N_PREINC || n->op == N_POSTINC) ? 1 : -1);
        awk_val nv;
        val_setnum(&nv, nw);
        assign_to(st, lv, &nv);
        val_setnum(v, (n->op == N_PREINC || n->op == N_PREDEC) ? nw : old);
        return;
    }
    case N_COND: {
        awk_val c;
        eval(st, n->a, &c);
        // Only the chosen branch is evaluated.
        eval(st, val_true(&c) ? n->b : n->c, v);
        return;
    }
    case N_OR: {
        awk_val c;
        eval(st, n->a, &c);
        // The right side is left out when the left one decides. The result is 1 or 0, not the
        // operand's value.
        if (val_true(&c)) {
            val_setnum(v, 1);
            return;
        }
        eval(st, n->b, &c);
        val_setnum(v, val_true(&c));
        return;
    }
    case N_AND: {
        awk_val c;
        eval(st, n->a, &c);
        if (!val_true(&c)) {
            val_setnum(v, 0);
            return;
        }
        eval(st, n->b, &c);
        val_setnum(v, val_true(&c));
        return;
    }
    case N_IN: {
        uint32_t len;
        const char *k;
        if (n->a->op == N_GROUP) k = subscript(st, n->a->a, n->a->ival, &len);
        else k = subscript(st, n->a, 1, &len);
        awk_array *a = node_array(st, n->b);
        // Looks without creating, so testing for a key does not add it.
        val_setnum(v, array_get(st, a, k, len, 0) != nullptr);
        return;
    }
    case N_MATCH:
        val_setnum(v, match_op(st, n));
        return;
    case N_NOMATCH:
        val_setnum(v, !match_op(st, n));
        return;
    case N_LT: case N_LE: case N_GT: case N_GE: case N_EQ: case N_NE: {
        awk_val a, b;
        eval(st, n->a, &a);
        eval(st, n->b, &b);
        int c = val_compare(st, &a, &b);
        int r;
        switch (n->op) {
        case N_LT: r = c < 0; break;
        case N_LE: r = c <= 0; break;
        case N_GT: r = c > 0; break;
        case N_GE: r = c >= 0; break;
        case N_EQ: r = c == 0; break;
        default: r = c != 0; break;
        }
        val_setnum(v, r);
        return;
    }
    case N_CONCAT: {
        awk_val a, b;
        eval(st, n->a, &a);
        eval(st, n->b, &b);
        uint32_t la, lb;
        // Both sides are evaluated before either is turned into text, so a CONVFMT changed on the
        // right applies to both.
        const char *sa = val_str(st, &a, &la);
        const char *sb = val_str(st, &b, &lb);
        char *o = ar_alloc(st, (uint64_t)la + lb + 1);
        memcpy(o, sa, la);
        memcpy(o + la, sb, lb);
        o[la + lb] = 0;
        val_setstr(v, o, la + lb);
        return;
    }
    case N_ADD: case N_SUB: case N_MUL: case N_DIV: case N_MOD: case N_POW: {
        awk_val a, b;
        eval(st, n->a, &a);
        eval(st, n->b, &b);
        val_setnum(v, arith(st, n->op, val_num(&a), val_num(&b)));
        return;
    }
    case N_NEG: {
        awk_val a;
        eval(st, n->a, &a);
        val_setnum(v, -val_num(&a));
        return;
    }
    case N_PLUS: {
        awk_val a;
        eval(st, n->a, &a);
        val_setnum(v, val_num(&a));
        return;
    }
    case N_NOT: {
        awk_val a;
        eval(st, n->a, &a);
        val_setnum(v, !val_true(&a));
        return;
    }
    case N_CALL:
        call_func(st, n, v);
        return;
    case N_BUILTIN:
        do_builtin(st, n, v);
        return;
    case N_GETLINE:
        val_setnum(v, do_getline(st, n));
        return;
    default:
        awk_error(st, "Possible syntax error");
    }
}

/* ---- statements ---- */

static awk_file *print_dest(awk_state *st, awk_node *s) {
    // A plain print uses standard output, which may be null once its entry has been closed.
    if (s->ival == RD_NONE) return st->f_stdout;
    awk_val v;
    eval(st, s->b, &v);
    uint32_t l;
    const char *name = val_str(st, &v, &l);
    return out_open(st, s->ival, name);
}

static void after_print(awk_state *st, awk_file *f) {
    // Interactive output and standard error appear statement by statement.
    if ((f == st->f_stdout && st->stdout_tty && !st->api) || f == st->f_stderr) file_flush(st, f);
    // A stream that failed (a full disk, a reader that went away) ends the run rather
    // than letting it finish as if the output had been written.
    if (f->kind == AF_OUT_STREAM && f->f && (f->f->flags & QVF_ERR) && !(st->api && f->is_stdout)) {
        if (!errno) errno = EIO;
        ap_perror_msg_and_die("write error");
    }
}

// One piece of a print: under the stream's lock taken once per statement, or through
// the output writer (pipes, the service's callback).
static inline void print_piece(awk_state *st, awk_file *f, int locked, const char *t, uint64_t n) {
    // qvfwrite_unlocked requires that the caller holds the stream's lock; exec_print takes and
    // gives it back around the whole statement.
    if (locked) {
        if (n) qvfwrite_unlocked(t, 1, n, f->f);
    } else {
        out_write(st, f, t, n);
    }
}

static void print_cell(awk_state *st, awk_file *f, int locked, awk_cell *c) {
    if (c->flags & AV_STR) {
        print_piece(st, f, locked, c->s, c->len);
        return;
    }
    // OFS or ORS may hold a number, which is then formatted like a printed one.
    awk_val v;
    cell_get(st, c, &v);
    uint32_t l;
    const char *t = val_out(st, &v, &l);
    print_piece(st, f, locked, t, l);
}

static void exec_print(awk_state *st, awk_node *s) {
    int n = s->sub;
    awk_val *vals = (awk_val *)ar_alloc(st, sizeof(awk_val) * (uint64_t)(n ? n : 1));
    int k = 0;
    // All arguments are evaluated before anything is written: a function called in one of them may
    // print, and its output comes first.
    for (awk_node *a = s->a; a && k < n; a = a->next, k++) eval(st, a, &vals[k]);
    awk_file *f = print_dest(st, s);
    if (!f) return;
    // Numbers are formatted before the lock is taken.
    for (int i = 0; i < n; i++) {
        uint32_t l;
        const char *t = val_out(st, &vals[i], &l);
        // The output text replaces the cached one, so the loop that writes needs no conversion.
        vals[i].s = t;
        vals[i].len = l;
    }
    // Pipes and the service's output have no stream to lock and go through out_write.
    int locked = f->kind == AF_OUT_STREAM && f->f && !(f->is_stdout && st->api);
    if (locked) QVLOCK(f->f);
    if (!n) {
        print_cell(st, f, locked, &st->fields[0]);
    } else {
        for (int i = 0; i < n; i++) {
            if (i) print_cell(st, f, locked, &st->globals[V_OFS]);
            print_piece(st, f, locked, vals[i].s, vals[i].len);
        }
    }
    print_cell(st, f, locked, &st->globals[V_ORS]);
    if (locked) QVUNLOCK(f->f);
    after_print(st, f);
}

static void exec_printf(awk_state *st, awk_node *s) {
    uint32_t len;
    // The text is finished before the destination is evaluated.
    const char *t = do_sprintf(st, s->a, s->sub, &len);
    awk_file *f = print_dest(st, s);
    if (!f) return;
    // (A printed NUL ends the piece that the service's caller sees.)
    if (len) out_write(st, f, t, len);
    after_print(st, f);
}

[[noreturn]] static void ctl_jump(awk_state *st, int code) {
    // Outside a run the jump buffer is not valid, so this is an error instead of a jump.
    if (!st->ctl_armed) awk_error(st, "Possible syntax error");
    // next and nextfile belong to the record actions (a function called from BEGIN
    // or END may not use them).
    if (code != CTL_EXIT && st->phase != 1) awk_error(st, "Unexpected token");
    // The C frames between here and awk_run disappear without their clean-up. awk_run therefore
    // releases the arena and calls reset_frames.
    longjmp(st->ctl_jump, code);
}

static int cond_true(awk_state *st, awk_node *c) {
    // The mark is released after each test, so a long loop does not collect the texts of its
    // condition.
    awk_mark m = ar_mark(st);
    awk_val v;
    eval(st, c, &v);
    int r = val_true(&v);
    ar_release(st, m);
    return r;
}

static int exec_stmt(awk_state *st, awk_node *s);

static int exec_list(awk_state *st, awk_node *s) {
    for (; s; s = s->next) {
        int r = exec_stmt(st, s);
        // break, continue and return end the list here and go up until a loop or a call handles
        // them.
        if (r != X_NORMAL) return r;
    }
    return X_NORMAL;
}

static int exec_forin(awk_state *st, awk_node *s) {
    awk_mark m = ar_mark(st);
    awk_array *a = node_array(st, s->b);
    uint32_t cnt = a->count;
    // The keys as they are now: the body may add and delete elements.
    const char **keys = (const char **)ar_alloc(st, sizeof(char *) * (uint64_t)(cnt ? cnt : 1));
    uint32_t *lens = (uint32_t *)ar_alloc(st, sizeof(uint32_t) * (uint64_t)(cnt ? cnt : 1));
    uint32_t k = 0;
    for (uint32_t i = 0; i < a->nb && k < cnt; i++)
        for (awk_anode *x = a->b[i]; x && k < cnt; x = x->next) {
            // Keys are copied, since deleting an element frees its node together with the key.
            keys[k] = ar_strn(st, x->key, x->klen);
            lens[k++] = x->klen;
        }
    int rc = X_NORMAL;
    for (uint32_t i = 0; i < k; i++) {
        // An element deleted by an earlier round is passed over. One that was added is not
        // visited, as its key is not in the list.
        if (!array_get(st, a, keys[i], lens[i], 0)) continue;
        awk_val kv;
        val_setstr(&kv, keys[i], lens[i]);
        // Keys such as "10" count as input, so the loop variable compares as a number.
        kv.flags |= AV_USER;
        awk_mark m2 = ar_mark(st);
        assign_to(st, s->a, &kv);
        // Releases only what the assignment used. The keys were allocated before this mark and
        // live until the loop ends.
        ar_release(st, m2);
        int r = exec_stmt(st, s->c);
        if (r == X_BREAK) break;
        if (r == X_RETURN) {
            rc = r;
            break;
        }
    }
    ar_release(st, m);
    return rc;
}

static int exec_stmt(awk_state *st, awk_node *s) {
    if (!s) return X_NORMAL;
    // Error messages name this line while the statement runs.
    st->lineno = s->line;
    switch (s->op) {
    case S_EXPR: {
        awk_mark m = ar_mark(st);
        awk_val v;
        eval(st, s->a, &v);
        ar_release(st, m);
        return X_NORMAL;
    }
    case S_PRINT:
    case S_PRINTF: {
        awk_mark m = ar_mark(st);
        if (s->op == S_PRINT) exec_print(st, s);
        else exec_printf(st, s);
        ar_release(st, m);
        return X_NORMAL;
    }
    case S_BLOCK:
        return exec_list(st, s->a);
    case S_IF:
        if (cond_true(st, s->a)) return exec_stmt(st, s->b);
        return s->c ? exec_stmt(st, s->c) : X_NORMAL;
    case S_WHILE:
        while (cond_true(st, s->a)) {
            int r = exec_stmt(st, s->b);
            // continue needs no test: it has ended the body already, and the loop goes on with its
            // condition.
            if (r == X_BREAK) break;
            if (r == X_RETURN) return r;
        }
        return X_NORMAL;
    case S_DO:
        do {
            int r = exec_stmt(st, s->b);
            if (r == X_BREAK) break;
            if (r == X_RETURN) return r;
        } while (cond_true(st, s->a));
        return X_NORMAL;
    case S_FOR:
        if (s->a) exec_stmt(st, s->a);
        while (!s->b || cond_true(st, s->b)) {
            int r = exec_stmt(st, s->d);
            if (r == X_BREAK) break;
            if (r == X_RETURN) return r;
            // Runs after continue as well, so the step of a for loop is not skipped.
            if (s->c) exec_stmt(st, s->c);
        }
        return X_NORMAL;
    case S_FORIN:
        return exec_forin(st, s);
    case S_BREAK:
        return X_BREAK;
    case S_CONTINUE:
        return X_CONTINUE;
    case S_NEXT:
        // ctl_jump does not return, so no break is needed before the next case.
        ctl_jump(st, CTL_NEXT);
    case S_NEXTFILE:
        ctl_jump(st, CTL_NEXTFILE);
    case S_EXIT: {
        // exit without a value keeps the code set earlier: after exit 3 in a rule, a plain exit in
        // END still ends with 3.
        if (s->a) {
            awk_mark m = ar_mark(st);
            awk_val v;
            eval(st, s->a, &v);
            st->exit_code = (int)clamp_i64(val_num(&v));
            ar_release(st, m);
        }
        ctl_jump(st, CTL_EXIT);
    }
    case S_RETURN: {
        awk_mark m = ar_mark(st);
        if (s->a) {
            awk_val v;
            // Evaluated completely before st->ret is written, since a function called in the
            // expression uses the same cell for its own result.
            eval(st, s->a, &v);
            st->ret.flags = 0;
            cell_set(st, &st->ret, &v);
        } else {
            st->ret.flags = 0;
        }
        ar_release(st, m);
        return X_RETURN;
    }
    case S_DELETE: {
        awk_mark m = ar_mark(st);
        uint32_t len;
        const char *k = subscript(st, s->b, s->ival, &len);
        array_delete(st, node_array(st, s->a), k, len);
        ar_release(st, m);
        return X_NORMAL;
    }
    case S_DELALL:
        // Removes the elements only; the variable is still an array, empty but not untyped.
        array_clear(st, node_array(st, s->a));
        return X_NORMAL;
    default:
        awk_error(st, "Possible syntax error");
    }
}

/* ---- the run ---- */

static void init_vars(awk_state *st) {
    // The order must be that of the V_ indexes, because the loop below creates the variables from
    // index 0 and the code addresses them by constant. No other variable may be created earlier.
    static const char *const names[V_NSPECIAL] = {
        "CONVFMT", "OFMT", "FS", "OFS", "ORS", "RS", "RT", "FILENAME", "SUBSEP",
        "ARGIND", "ARGC", "ARGV", "ERRNO", "FNR", "NR", "NF", "IGNORECASE", "ENVIRON",
        "RSTART", "RLENGTH"};
    for (int i = 0; i < V_NSPECIAL; i++) awk_var_index(st, names[i]);
    set_global_str(st, V_CONVFMT, "%.6g");
    set_global_str(st, V_OFMT, "%.6g");
    set_global_str(st, V_FS, " ");
    set_global_str(st, V_OFS, " ");
    set_global_str(st, V_ORS, "\n");
    set_global_str(st, V_RS, "\n");
    set_global_str(st, V_RT, "");
    set_global_str(st, V_FILENAME, "");
    set_global_str(st, V_SUBSEP, "\x1c");
    set_global_num(st, V_ARGIND, 0);
    set_global_num(st, V_ARGC, 0);
    cell_array(st, &st->globals[V_ARGV]);
    set_global_str(st, V_ERRNO, "");
    set_global_num(st, V_FNR, 0);
    set_global_num(st, V_NR, 0);
    set_global_num(st, V_NF, 0);
    set_global_num(st, V_IGNORECASE, 0);
    awk_array *env = cell_array(st, &st->globals[V_ENVIRON]);
    for (char **e = environ; e && *e; e++) {
        const char *eq = strchr(*e, '=');
        // An entry without "=" has no name to store it under.
        if (!eq) continue;
        char *name = awk_strndup(st, *e, (uint64_t)(eq - *e));
        array_set_str(st, env, name, eq + 1, (uint32_t)strlen(eq + 1), 1);
        awk_free(st, name);
    }
    // Makes the cell for $0, which set_record writes to and which END can read even if no record
    // was ever read.
    fields_reserve(st, 0);
    set_record(st, "", 0);
    // The setters above have no side effects, so the separators must be compiled before the first
    // record or assignment that depends on them.
    compile_fs(st);
    compile_rs(st);
}

static void bind_std(awk_state *st) {
    // Registered under their names, so print > "/dev/stderr" finds the process's stream through
    // file_find and does not open a second one. own stays 0, and file_close will not close them.
    awk_file *f = file_add(st, "/dev/stdout", AF_OUT_STREAM);
    f->f = qv_stdout;
    f->is_stdout = 1;
    st->f_stdout = f;
    f = file_add(st, "/dev/stderr", AF_OUT_STREAM);
    f->f = qv_stderr;
    st->f_stderr = f;
    if (qv_stdin) {
        f = file_add(st, "/dev/stdin", AF_IN);
        // Lets getline read "/dev/stdin" from the same stream as the main input.
        f->rd = reader_stream(st, qv_stdin, 0);
    }
    int fd = qv_stdout ? qvfileno(qv_stdout) : -1;
    st->stdout_tty = fd >= 0 && isatty(fd);
}

// The lowest stack address that a run may reach: recursion in the program (calls, or
// deeply nested expressions) ends with an error before the thread's stack runs out.
static uintptr_t stack_low_bound(void) {
    pthread_attr_t a;
    void *addr = nullptr;
    size_t size = 0;
    // A bound of 0 switches the check off, as no frame address lies below it.
    if (pthread_getattr_np(pthread_self(), &a) != 0) return 0;
    pthread_attr_getstack(&a, &addr, &size);
    pthread_attr_destroy(&a);
    uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    uintptr_t low = (uintptr_t)addr;
    // If the reported stack does not contain this frame, a megabyte below it is assumed to be
    // usable.
    if (!addr || here < low) return here > (1u << 20) ? here - (1u << 20) : 0;
    // Small thread stacks keep half of what is left free.
    uintptr_t margin = here - low < 2 * AWK_STACK_MARGIN ? (here - low) / 2 : AWK_STACK_MARGIN;
    // With 8 MiB left the margin is 512 KiB. With 600 KiB left, less than twice the margin, half
    // of it is kept free and 300 KiB can be used.
    return low + margin;
}

void awk_stack_check(awk_state *st) {
    // Relies on a stack that grows towards lower addresses.
    if ((uintptr_t)__builtin_frame_address(0) < st->stack_low) awk_error(st, "Function call nesting too deep");
}

awk_state *awk_state_new(awk_api *api) {
    lbuf_opt opt;
    memset(&opt, 0, sizeof opt);
    opt.name = "awk_lbuf";
    lbuf *pool = lbuf_init(&opt);
    if (!pool) return nullptr;
    // The state lives in its own pool, so a single lbuf_exit releases it with everything allocated
    // from it.
    awk_state *st = (awk_state *)lbuf_malloc0(pool, sizeof(awk_state));
    if (!st) {
        lbuf_exit(pool);
        return nullptr;
    }
    st->pool = pool;
    st->api = api;
    // The tails point at the list heads, so rules and blocks can be appended in program order
    // without a test for an empty list.
    st->begin_tail = &st->begin;
    st->end_tail = &st->end;
    st->rules_tail = &st->rules;
    // The seed that random() starts from without a call to srandom, so the first srand() reports
    // the right previous value.
    st->seed = 1;
    st->progname = "cmd. line";
    // Measured on the calling thread's stack, so the state must be run on the thread that created
    // it.
    st->stack_low = stack_low_bound();
    return st;
}

void awk_state_free(awk_state *st) {
    if (!st) return;
    // Files and pipes first: commands are waited for and streams closed.
    while (st->files) file_close(st, st->files);
    if (st->main_rd) reader_close(st, st->main_rd);
    st->main_rd = nullptr;
    for (awk_regex *r = st->all_re; r; r = r->next) {
        // What regcomp allocated is not in the pool and needs its own release. The nodes stay
        // until the pool goes, so r->next can still be read.
        regfree(&r->re);
        if (r->has_re_i) regfree(&r->re_i);
    }
    st->all_re = nullptr;
    // Read first, because st itself disappears with the pool.
    lbuf *pool = st->pool;
    lbuf_exit(pool);
}

// Runs the rules over one record.
static void run_rules(awk_state *st) {
    for (awk_rule *r = st->rules; r; r = r->next) {
        int hit;
        if (!r->pat1) {
            hit = 1;
        } else if (!r->pat2) {
            hit = cond_true(st, r->pat1);
        } else if (r->range_on) {
            hit = 1;
            // The record that matches the end pattern still belongs to the range.
            if (cond_true(st, r->pat2)) r->range_on = 0;
        } else if (cond_true(st, r->pat1)) {
            hit = 1;
            // The end pattern is tested on the first record too, so a range can begin and end with
            // the same one.
            r->range_on = !cond_true(st, r->pat2);
        } else {
            hit = 0;
        }
        if (!hit) continue;
        if (r->action) {
            exec_stmt(st, r->action);
        } else {
            awk_mark m = ar_mark(st);
            awk_val rv;
            cell_get(st, &st->fields[0], &rv);
            uint32_t l;
            const char *t = val_str(st, &rv, &l);
            // A rule without an action prints the record, followed by ORS.
            out_write(st, st->f_stdout, t, l);
            awk_cell *ors = &st->globals[V_ORS];
            if (ors->flags & AV_STR) out_write(st, st->f_stdout, ors->s, ors->len);
            after_print(st, st->f_stdout);
            ar_release(st, m);
        }
    }
}

static void reset_frames(awk_state *st) {
    // The frames that a jump left: their texts and own arrays go back to the pool.
    for (awk_lblock *b = st->lblocks; b; b = b->next) {
        for (uint32_t i = 0; i < b->used; i++) {
            awk_cell *c = &b->cells[i];
            // A jump skips the end of call_func, so its clean-up is repeated here under the same
            // rule: only arrays that the frame created are freed.
            if ((c->flags & AV_ARRAY) && !(c->flags & AV_AREF) && !c->ref) {
                array_clear(st, c->arr);
                awk_free(st, c->arr->b);
                awk_free(st, c->arr);
            }
            cell_release(st, c);
        }
        // Every frame in the block is given up at once; no function is active after a jump.
        b->used = 0;
    }
    st->frame = nullptr;
    st->call_depth = 0;
}

// Steps 3 to 6 of a run: BEGIN, the records, END; the exit code.
static int awk_run(awk_state *st) {
    // Not changed after setjmp, so its value is still defined when a jump returns there.
    awk_mark base = ar_mark(st);
    st->phase = 0;
    // next, nextfile and exit come back to this point with their code, and the function then runs
    // down again with st->phase to tell it where to go on. next needs nothing special: phase 1
    // reads the following record.
    int code = setjmp(st->ctl_jump);
    st->ctl_armed = 1;
    ar_release(st, base);
    // Only after a jump: the first pass has no frames to clean.
    if (code) reset_frames(st);
    if (code == CTL_EXIT) {
        // exit in BEGIN or in a rule goes on to END. In END the phase is 3 already, so exit
        // finishes the run.
        st->phase = st->phase >= 2 ? 3 : 2;
    } else if (code == CTL_NEXTFILE) {
        if (st->main_rd) reader_close(st, st->main_rd);
        // The rest of the file is dropped, and main_record opens the next operand.
        st->main_rd = nullptr;
    }
    // The phase lives in the state and not in a local, whose value would be undefined after a
    // longjmp.
    int &phase = st->phase;
    if (phase == 0) {
        for (awk_node *b = st->begin; b; b = b->next) exec_stmt(st, b);
        // Without rules and END there is no reason to read input, so a program with only BEGIN
        // does not wait for it.
        phase = (st->rules || st->end) ? 1 : 3;
    }
    if (phase == 1) {
        for (;;) {
            // Frees what a record left behind, such as the texts of a rule that ended with next.
            ar_release(st, base);
            const char *rec;
            uint64_t len;
            int r = main_record(st, &rec, &len);
            if (r < 0) ap_perror_msg_and_die("read error");
            if (r == 0) break;
            // The copy must come before the rules run, because a getline in them may move the
            // reader's buffer.
            set_record(st, rec, len);
            bump(st, V_NR);
            bump(st, V_FNR);
            run_rules(st);
        }
        phase = 2;
    }
    if (phase == 2) {
        // Set before the END actions, so that an exit inside them does not start them again.
        phase = 3;
        for (awk_node *e = st->end; e; e = e->next) exec_stmt(st, e);
    }
    // From here on the jump buffer is stale, and ctl_jump reports an error.
    st->ctl_armed = 0;
    ar_release(st, base);
    flush_own(st);
    return st->exit_code;
}

/* ---- the applet ---- */

static void awk_usage(void) { ap_show_usage(); }

// Reads a whole program file ("-" is standard input) into the pool.
static char *read_prog_file(awk_state *st, const char *name) {
    qvfile_stream *f = strcmp(name, "-") == 0 ? qv_stdin : qvfopen(name, "r");
    if (!f) ap_perror_msg_and_die("read error from '%s'", name);
    awk_sb b;
    memset(&b, 0, sizeof b);
    char block[8192];
    for (;;) {
        int64_t r = qvfread(block, 1, sizeof block, f);
        if (r <= 0) break;
        sb_add(st, &b, block, (uint64_t)r);
    }
    // Read before the stream is closed, and reported after.
    int err = qvferror(f);
    if (f != qv_stdin) qvfclose(f);
    if (err) ap_perror_msg_and_die("read error from '%s'", name);
    // Makes room for the terminator even if the file was empty and nothing had been allocated.
    sb_reserve(st, &b, 0);
    b.p[b.len] = 0;
    return b.p;
}

// The die hook takes no argument, so it finds the state here.
static awk_state *g_awk_applet_state;

static void awk_die_hook(void) {
    // A dying run still closes its files and waits for its commands.
    awk_state *st = g_awk_applet_state;
    // Cleared first: if closing a file fails and the process dies again, the hook must not free
    // the same state twice.
    g_awk_applet_state = nullptr;
    if (st) awk_state_free(st);
}

int awk_main(int argc, char **argv) {
    // Numbers are read and written with a decimal point whatever the user's locale, because strtod
    // and snprintf follow this setting.
    setlocale(LC_NUMERIC, "C");
    awk_state *st = awk_state_new(nullptr);
    if (!st) ap_die_memory_exhausted();
    g_awk_applet_state = st;
    ap_die_hook = awk_die_hook;
    // Comes before the options, as -F and -v assign to variables that must exist under their fixed
    // indexes.
    init_vars(st);
    bind_std(st);

    getopt_ctx go;
    getopt_ctx_init(&go);
    go.opterr = 0;
    int have_prog = 0;
    int opt;
    while ((opt = getopt_r(&go, argc, argv, "+F:v:f:e:E:W:")) != -1) {
        switch (opt) {
        case 'F': {
            uint32_t l;
            // -F goes through the escapes of a string, so a backslash and "t" mean a tab.
            char *fs = awk_unescape(st, go.optarg, (uint32_t)strlen(go.optarg), &l);
            awk_val v;
            val_setstr(&v, fs, l);
            global_assign(st, V_FS, &v);
            break;
        }
        case 'v':
            if (!try_assignment(st, go.optarg)) awk_usage();
            break;
        case 'f':
        case 'E': {
            char *text = read_prog_file(st, go.optarg);
            // Several -f options add to one program: each text is parsed into the same state. The
            // name is copied because error messages refer to it later.
            awk_parse(st, text, awk_strndup(st, go.optarg, strlen(go.optarg)));
            have_prog = 1;
            // -E ends the options; what follows are operands even if it begins with a dash.
            if (opt == 'E') goto options_done;
            break;
        }
        case 'W':
            ap_error_msg("warning: option -W is ignored");
            break;
        default:
            awk_usage();
        }
    }
options_done:
    {
        int i = go.optind;
        if (!have_prog) {
            // Without -f the first operand is the program, so there has to be one.
            if (i >= argc) awk_usage();
            awk_parse(st, argv[i], "cmd. line");
            i++;
        }
        awk_parse_check(st);
        // From now on an assignment to a name the program does not use is ignored. Options before
        // this point may still create variables.
        st->parsed = 1;
        awk_array *av = cell_array(st, &st->globals[V_ARGV]);
        array_set_str(st, av, "0", "awk", 3, 0);
        int n = 0;
        for (; i < argc; i++) {
            char key[16];
            snprintf(key, sizeof key, "%d", ++n);
            // Operands are stored as input, so ARGV values that look like numbers compare as such.
            array_set_str(st, av, key, argv[i], (uint32_t)strlen(argv[i]), 1);
        }
        // ARGC counts ARGV[0] too: two operands give 3, and reading stops when ARGIND would reach
        // it.
        set_global_num(st, V_ARGC, n + 1);
    }
    int rc = awk_run(st);
    // The hook is taken out before the state is freed here, or a late failure would free it again.
    ap_die_hook = nullptr;
    g_awk_applet_state = nullptr;
    awk_state_free(st);
    return rc;
}

/* ---- pieces used by the string service ---- */

void awk_api_setup(awk_state *st) {
    // As in awk_main, the variables must exist before anything is assigned or parsed.
    init_vars(st);
    awk_api *api = st->api;
    if (api->fs) {
        awk_val v;
        // The separator is used as given; unlike -F, it does not go through the string escapes.
        val_setstr(&v, api->fs, (uint32_t)strlen(api->fs));
        global_assign(st, V_FS, &v);
    }
    if (api->vars) {
        const char *p = api->vars;
        // The assignments are separated by tabs: "x=1", a tab and "y=2" set two variables. Empty
        // items are passed over.
        while (*p) {
            const char *e = strchr(p, '\t');
            uint64_t n = e ? (uint64_t)(e - p) : strlen(p);
            if (n) {
                char *item = awk_strndup(st, p, n);
                if (!try_assignment(st, item)) {
                    verr_info *e = &api->err;
                    e->file = "src/lib/applets/editors/awk";
                    e->func = "syntax_error";
                    e->code = VERR_GENERAL_FAILURE;
                    // The message is stored in the caller's error record before ap_show_usage ends
                    // the attempt.
                    snprintf(e->msg, sizeof e->msg, "invalid assignment '%s'", item);
                    ap_show_usage();
                }
                awk_free(st, item);
            }
            if (!e) break;
            p = e + 1;
        }
    }
    if (api->program) awk_parse(st, api->program, "cmd. line");
    awk_parse_check(st);
    // Set after all assignments of the caller, so a variable that the program never mentions does
    // not lead to an error there.
    st->parsed = 1;
}

int awk_api_run(awk_state *st) {
    awk_api *api = st->api;
    // Expects a state prepared by awk_api_setup, since the program must be parsed and the
    // variables present.
    bind_std(st);
    awk_array *av = cell_array(st, &st->globals[V_ARGV]);
    array_set_str(st, av, "0", "awk", 3, 0);
    int n = 0;
    if (api->files) {
        const char *p = api->files;
        // The paths are separated by tabs and become ARGV[1] onwards, so next_main_input treats
        // them like operands, assignments included.
        while (*p) {
            const char *e = strchr(p, '\t');
            uint64_t len = e ? (uint64_t)(e - p) : strlen(p);
            char key[16];
            snprintf(key, sizeof key, "%d", ++n);
            char *path = awk_strndup(st, p, len);
            array_set_str(st, av, key, path, (uint32_t)len, 1);
            awk_free(st, path);
            if (!e) break;
            p = e + 1;
        }
    }
    // Without files ARGC is 1. The input is then the caller's text if there is one, or else
    // standard input.
    set_global_num(st, V_ARGC, n + 1);
    return awk_run(st);
}
