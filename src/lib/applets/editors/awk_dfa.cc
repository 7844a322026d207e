// A lazily built DFA that answers "does the expression match somewhere in the text"
// for the common extended expressions: characters, ".", bracket expressions with
// ranges and classes, groups, "|", "*", "+", "?", "^" and "$".
//
// The system library's matcher stays the reference: expressions with other syntax
// (intervals, back-references, GNU escapes, collating items) get no DFA, case folding
// uses the library, and a DFA that grows beyond its state limit gives up. Match
// positions (sub, gsub, match, split) come from the library; the DFA only tells
// quickly that there is no match, or that there is one.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "applets/editors/awk_imp.h"

#define DFA_MAX_STATES 1024
#define DFA_MAX_NFA 4096

enum { NS_SET, NS_SPLIT, NS_BOL, NS_EOL, NS_MATCH, NS_EPS };

struct awk_nstate {
    uint8_t type;
    int out, out1;
    int set;  // NS_SET: index of its byte class
};

struct awk_dstate {
    int *set;  // sorted NFA states (sets, end-of-line assertions, match)
    int n;
    uint32_t hash;
    int acc;      // the match state is in the set
    int acc_end;  // -1 unknown; 1 when the set matches at the end of the text
};

struct awk_dfa {
    awk_nstate *ns;
    int nn, capn;
    uint8_t (*sets)[32];
    int nsets, capsets;
    int start;
    awk_dstate **ds;
    int nds, capds;
    int32_t *trans;  // [state * 256 + byte]: the next state, -1 not yet known
    uint8_t *acc;    // [state]: the match state is in its set
    int *hash;  // open addressing over ds indexes (-1 empty), 2 * DFA_MAX_STATES slots
    int init[2];  // the first state: [0] at the beginning of the text, [1] not
    int failed;
    int reverse;  // built for the reversed text: the expression ends with "$"
    // scratch
    int *stack, *mark, *list;
    int gen;
};

/* ---- the expression to an NFA ---- */

struct dfa_frag {
    int start, end;  // end: an epsilon state whose out is patched later
};

struct dfa_prs {
    awk_state *st;
    awk_dfa *d;
    const char *p, *e;
    const char *b;  // the expression's first byte
    int bad;
    int rev;  // reversed: concatenations run backwards, "^" and "$" change roles
};

static int ns_new(dfa_prs *P, int type) {
    awk_dfa *d = P->d;
    if (d->nn >= DFA_MAX_NFA) {
        P->bad = 1;
        return 0;
    }
    if (d->nn >= d->capn) {
        int cap = d->capn ? d->capn * 2 : 64;
        awk_nstate *n = (awk_nstate *)awk_alloc(P->st, sizeof(awk_nstate) * (uint64_t)cap);
        if (d->nn) memcpy(n, d->ns, sizeof(awk_nstate) * (uint64_t)d->nn);
        awk_free(P->st, d->ns);
        d->ns = n;
        d->capn = cap;
    }
    awk_nstate *s = &d->ns[d->nn];
    s->type = (uint8_t)type;
    s->out = s->out1 = -1;
    s->set = -1;
    return d->nn++;
}

static int set_new(dfa_prs *P) {
    awk_dfa *d = P->d;
    if (d->nsets >= d->capsets) {
        int cap = d->capsets ? d->capsets * 2 : 16;
        uint8_t(*n)[32] = (uint8_t(*)[32])awk_alloc(P->st, 32 * (uint64_t)cap);
        if (d->nsets) memcpy(n, d->sets, 32 * (uint64_t)d->nsets);
        awk_free(P->st, d->sets);
        d->sets = n;
        d->capsets = cap;
    }
    memset(d->sets[d->nsets], 0, 32);
    return d->nsets++;
}

static inline void set_add(uint8_t *set, int c) { set[c >> 3] |= (uint8_t)(1u << (c & 7)); }

static dfa_frag frag_set(dfa_prs *P, int set) {
    int s = ns_new(P, NS_SET);
    int e = ns_new(P, NS_EPS);
    if (P->bad) return {0, 0};
    P->d->ns[s].set = set;
    P->d->ns[s].out = e;
    return {s, e};
}

static dfa_frag frag_node(dfa_prs *P, int type) {
    int s = ns_new(P, type);
    int e = ns_new(P, NS_EPS);
    if (P->bad) return {0, 0};
    P->d->ns[s].out = e;
    return {s, e};
}

static dfa_frag frag_empty(dfa_prs *P) {
    int e = ns_new(P, NS_EPS);
    return {e, e};
}

static dfa_frag parse_alt(dfa_prs *P);

struct dfa_class {
    const char *name;
    int (*fn)(int);
};

static const dfa_class g_classes[] = {
    {"alpha", isalpha}, {"digit", isdigit}, {"alnum", isalnum}, {"upper", isupper}, {"lower", islower},
    {"space", isspace}, {"blank", isblank}, {"punct", ispunct}, {"print", isprint}, {"graph", isgraph},
    {"cntrl", iscntrl}, {"xdigit", isxdigit}, {nullptr, nullptr},
};

// A bracket expression after its '['.
static dfa_frag parse_bracket(dfa_prs *P) {
    int set = set_new(P);
    uint8_t tmp[32];
    memset(tmp, 0, sizeof tmp);
    int neg = 0;
    if (P->p < P->e && *P->p == '^') {
        neg = 1;
        P->p++;
    }
    int first = 1;
    for (;;) {
        if (P->p >= P->e) {
            P->bad = 1;
            return {0, 0};
        }
        int c = (unsigned char)*P->p;
        if (c == ']' && !first) {
            P->p++;
            break;
        }
        first = 0;
        if (c == '[' && P->p + 1 < P->e && (P->p[1] == ':' || P->p[1] == '=' || P->p[1] == '.')) {
            if (P->p[1] != ':') {
                P->bad = 1;
                return {0, 0};
            }
            const char *q = P->p + 2;
            const char *end = q;
            while (end + 1 < P->e && !(end[0] == ':' && end[1] == ']')) end++;
            if (end + 1 >= P->e) {
                P->bad = 1;
                return {0, 0};
            }
            const dfa_class *k = g_classes;
            while (k->name && !(strlen(k->name) == (size_t)(end - q) && memcmp(k->name, q, (size_t)(end - q)) == 0)) k++;
            if (!k->name) {
                P->bad = 1;
                return {0, 0};
            }
            for (int b = 0; b < 256; b++)
                if (k->fn(b)) set_add(tmp, b);
            P->p = end + 2;
            continue;
        }
        P->p++;
        if (P->p + 1 < P->e && *P->p == '-' && P->p[1] != ']') {
            int hi = (unsigned char)P->p[1];
            if (hi == '[') {
                P->bad = 1;
                return {0, 0};
            }
            P->p += 2;
            if (hi < c) {
                P->bad = 1;
                return {0, 0};
            }
            for (int b = c; b <= hi; b++) set_add(tmp, b);
            continue;
        }
        set_add(tmp, c);
    }
    if (P->bad) return {0, 0};
    uint8_t *s = P->d->sets[set];
    for (int i = 0; i < 32; i++) s[i] = neg ? (uint8_t)~tmp[i] : tmp[i];
    return frag_set(P, set);
}

static dfa_frag parse_atom(dfa_prs *P) {
    int c = (unsigned char)*P->p;
    switch (c) {
    case '(': {
        P->p++;
        dfa_frag f;
        if (P->p < P->e && *P->p == ')') f = frag_empty(P);
        else f = parse_alt(P);
        if (P->bad || P->p >= P->e || *P->p != ')') {
            P->bad = 1;
            return {0, 0};
        }
        P->p++;
        return f;
    }
    case '[':
        P->p++;
        return parse_bracket(P);
    case '.': {
        P->p++;
        int set = set_new(P);
        memset(P->d->sets[set], 0xff, 32);
        P->d->sets[set][0] &= (uint8_t)~1u;
        return frag_set(P, set);
    }
    case '^':
    case '$':
        // Anchors inside the expression are left to the library.
        if ((c == '^' && P->p != P->b) || (c == '$' && P->p + 1 != P->e)) {
            P->bad = 1;
            return {0, 0};
        }
        P->p++;
        if (c == '^') return frag_node(P, P->rev ? NS_EOL : NS_BOL);
        return frag_node(P, P->rev ? NS_BOL : NS_EOL);
    case '\\': {
        if (P->p + 1 >= P->e) {
            P->bad = 1;
            return {0, 0};
        }
        int n = (unsigned char)P->p[1];
        // Letters and digits after a backslash are the library's own escapes.
        if (isalnum(n) || n == '`' || n == '\'' || n == '<' || n == '>') {
            P->bad = 1;
            return {0, 0};
        }
        P->p += 2;
        int set = set_new(P);
        set_add(P->d->sets[set], n);
        return frag_set(P, set);
    }
    case '*': case '+': case '?': case '{': case ')': case '|':
        P->bad = 1;
        return {0, 0};
    default: {
        P->p++;
        int set = set_new(P);
        set_add(P->d->sets[set], c);
        return frag_set(P, set);
    }
    }
}

static dfa_frag parse_repeat(dfa_prs *P) {
    dfa_frag f = parse_atom(P);
    while (!P->bad && P->p < P->e && (*P->p == '*' || *P->p == '+' || *P->p == '?' || *P->p == '{')) {
        int q = *P->p++;
        if (q == '{') {
            P->bad = 1;
            break;
        }
        int s = ns_new(P, NS_SPLIT);
        int e = ns_new(P, NS_EPS);
        if (P->bad) break;
        awk_nstate *ns = P->d->ns;
        if (q == '*') {
            ns[s].out = f.start;
            ns[s].out1 = e;
            ns[f.end].out = s;
            f = {s, e};
        } else if (q == '+') {
            ns[s].out = f.start;
            ns[s].out1 = e;
            ns[f.end].out = s;
            f = {f.start, e};
        } else {
            ns[s].out = f.start;
            ns[s].out1 = e;
            ns[f.end].out = e;
            f = {s, e};
        }
    }
    return f;
}

static dfa_frag parse_concat(dfa_prs *P) {
    if (P->p >= P->e || *P->p == '|' || *P->p == ')') return frag_empty(P);
    dfa_frag f = parse_repeat(P);
    while (!P->bad && P->p < P->e && *P->p != '|' && *P->p != ')') {
        dfa_frag g = parse_repeat(P);
        if (P->bad) break;
        if (P->rev) {
            P->d->ns[g.end].out = f.start;
            f.start = g.start;
        } else {
            P->d->ns[f.end].out = g.start;
            f.end = g.end;
        }
    }
    return f;
}

static dfa_frag parse_alt(dfa_prs *P) {
    dfa_frag f = parse_concat(P);
    while (!P->bad && P->p < P->e && *P->p == '|') {
        P->p++;
        dfa_frag g = parse_concat(P);
        int s = ns_new(P, NS_SPLIT);
        int e = ns_new(P, NS_EPS);
        if (P->bad) break;
        awk_nstate *ns = P->d->ns;
        ns[s].out = f.start;
        ns[s].out1 = g.start;
        ns[f.end].out = e;
        ns[g.end].out = e;
        f = {s, e};
    }
    return f;
}

/* ---- sets of NFA states ---- */

// Adds the closure of state i to list (bol/eol: the assertions hold here).
static void closure_add(awk_dfa *d, int i, int bol, int eol, int *n) {
    int sp = 0;
    d->stack[sp++] = i;
    while (sp) {
        int s = d->stack[--sp];
        if (s < 0 || d->mark[s] == d->gen) continue;
        d->mark[s] = d->gen;
        awk_nstate *x = &d->ns[s];
        switch (x->type) {
        case NS_SET:
        case NS_MATCH:
            d->list[(*n)++] = s;
            break;
        case NS_EOL:
            if (eol) d->stack[sp++] = x->out;
            else d->list[(*n)++] = s;  // kept: it may hold at the end of the text
            break;
        case NS_BOL:
            if (bol) d->stack[sp++] = x->out;
            break;
        case NS_SPLIT:
            d->stack[sp++] = x->out1;
            d->stack[sp++] = x->out;
            break;
        default:
            d->stack[sp++] = x->out;
            break;
        }
    }
}

static int cmp_int(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }

// The DFA state of list[0..n) (sorted here); -1 when the state limit is reached.
static int dstate_get(awk_state *st, awk_dfa *d, int n) {
    qsort(d->list, (size_t)n, sizeof(int), cmp_int);
    uint32_t h = 2166136261u;
    for (int i = 0; i < n; i++) h = (h ^ (uint32_t)d->list[i]) * 16777619u;
    uint32_t slots = 2 * DFA_MAX_STATES;
    uint32_t k = h % slots;
    while (d->hash[k] >= 0) {
        awk_dstate *x = d->ds[d->hash[k]];
        if (x->hash == h && x->n == n && memcmp(x->set, d->list, sizeof(int) * (uint64_t)n) == 0) return d->hash[k];
        k = (k + 1) % slots;
    }
    if (d->nds >= DFA_MAX_STATES) return -1;
    awk_dstate *x = (awk_dstate *)awk_alloc(st, sizeof(awk_dstate) + sizeof(int) * (uint64_t)(n ? n : 1));
    x->set = (int *)(x + 1);
    memcpy(x->set, d->list, sizeof(int) * (uint64_t)n);
    x->n = n;
    x->hash = h;
    x->acc = 0;
    x->acc_end = -1;
    for (int i = 0; i < n; i++)
        if (d->ns[x->set[i]].type == NS_MATCH) x->acc = 1;
    if (d->nds >= d->capds) {
        int cap = d->capds ? d->capds * 2 : 16;
        awk_dstate **nd = (awk_dstate **)awk_alloc(st, sizeof(awk_dstate *) * (uint64_t)cap);
        int32_t *nt = (int32_t *)awk_alloc(st, sizeof(int32_t) * 256 * (uint64_t)cap);
        uint8_t *na = (uint8_t *)awk_alloc(st, (uint64_t)cap);
        if (d->nds) {
            memcpy(nd, d->ds, sizeof(awk_dstate *) * (uint64_t)d->nds);
            memcpy(nt, d->trans, sizeof(int32_t) * 256 * (uint64_t)d->nds);
            memcpy(na, d->acc, (uint64_t)d->nds);
        }
        awk_free(st, d->ds);
        awk_free(st, d->trans);
        awk_free(st, d->acc);
        d->ds = nd;
        d->trans = nt;
        d->acc = na;
        d->capds = cap;
    }
    for (int i = 0; i < 256; i++) d->trans[(uint64_t)d->nds * 256 + (uint64_t)i] = -1;
    // 2: no state left, nothing can match any more (anchored expressions).
    d->acc[d->nds] = (uint8_t)(x->acc ? 1 : n == 0 ? 2 : 0);
    d->ds[d->nds] = x;
    d->hash[k] = d->nds;
    return d->nds++;
}

static int dstate_step(awk_state *st, awk_dfa *d, int from, int c) {
    awk_dstate *x = d->ds[from];
    d->gen++;
    int n = 0;
    for (int i = 0; i < x->n; i++) {
        awk_nstate *s = &d->ns[x->set[i]];
        if (s->type == NS_SET && (d->sets[s->set][c >> 3] >> (c & 7) & 1)) closure_add(d, s->out, 0, 0, &n);
    }
    // Unanchored: a match may start at every position.
    closure_add(d, d->start, 0, 0, &n);
    int to = dstate_get(st, d, n);
    if (to >= 0) d->trans[(uint64_t)from * 256 + (uint64_t)c] = to;
    return to;
}

// 1 when the set matches at the end of the scan (the end of the text, or its start for
// a reversed DFA, where a "^" holds unless notbol).
static int dstate_acc_end(awk_dfa *d, int i, int notbol) {
    awk_dstate *x = d->ds[i];
    if (x->acc) return 1;
    if (d->reverse && notbol) return 0;
    if (x->acc_end >= 0) return x->acc_end;
    d->gen++;
    int n = 0;
    for (int k = 0; k < x->n; k++) {
        awk_nstate *s = &d->ns[x->set[k]];
        if (s->type == NS_EOL || s->type == NS_MATCH) closure_add(d, x->set[k], 0, 1, &n);
    }
    x->acc_end = 0;
    for (int k = 0; k < n; k++)
        if (d->ns[d->list[k]].type == NS_MATCH) x->acc_end = 1;
    return x->acc_end;
}

awk_dfa *awk_dfa_new(awk_state *st, const char *re, uint32_t len) {
    awk_dfa *d = (awk_dfa *)awk_zalloc(st, sizeof(awk_dfa));
    dfa_prs P;
    P.st = st;
    P.d = d;
    P.p = re;
    P.b = re;
    P.e = re + len;
    P.bad = 0;
    // An expression that ends with "$" (and does not begin with "^") is run over the
    // reversed text, where it is anchored: most texts are decided by their last bytes.
    P.rev = len > 1 && re[len - 1] == '$' && re[len - 2] != '\\' && re[0] != '^';
    d->reverse = P.rev;
    // Bytes only: a multibyte locale leaves matching to the library.
    if (memchr(re, 0, len) || MB_CUR_MAX != 1) P.bad = 1;
    dfa_frag f = {0, 0};
    if (!P.bad) f = parse_alt(&P);
    if (!P.bad && P.p != P.e) P.bad = 1;
    int m = P.bad ? 0 : ns_new(&P, NS_MATCH);
    if (P.bad) {
        awk_free(st, d->ns);
        awk_free(st, d->sets);
        awk_free(st, d);
        return nullptr;
    }
    d->ns[f.end].out = m;
    d->start = f.start;
    d->stack = (int *)awk_alloc(st, sizeof(int) * (uint64_t)d->nn * 2 + 16);
    d->mark = (int *)awk_zalloc(st, sizeof(int) * (uint64_t)d->nn);
    d->list = (int *)awk_alloc(st, sizeof(int) * (uint64_t)d->nn + 16);
    d->hash = (int *)awk_alloc(st, sizeof(int) * 2 * DFA_MAX_STATES);
    for (int i = 0; i < 2 * DFA_MAX_STATES; i++) d->hash[i] = -1;
    for (int b = 0; b < 2; b++) {
        d->gen++;
        int n = 0;
        // Reversed, the scan starts at the text's end, where "$" holds.
        closure_add(d, d->start, d->reverse ? 1 : b == 0, 0, &n);
        d->init[b] = dstate_get(st, d, n);
    }
    return d;
}

int awk_dfa_test(awk_state *st, awk_dfa *d, const char *s, uint64_t len, int notbol) {
    if (d->failed) return -1;
    int cur = d->init[notbol && !d->reverse ? 1 : 0];
    if (cur < 0) return -1;
    const int32_t *T = d->trans;
    const uint8_t *A = d->acc;
    if (A[cur]) return A[cur] == 1;
    const unsigned char *b = (const unsigned char *)s, *e = b + len;
    if (!d->reverse) {
        for (const unsigned char *p = b; p < e; p++) {
            int nx = T[(uint64_t)cur * 256 + *p];
            if (nx < 0) {
                nx = dstate_step(st, d, cur, *p);
                if (nx < 0) {
                    d->failed = 1;
                    return -1;
                }
                T = d->trans;
                A = d->acc;
            }
            cur = nx;
            if (A[cur]) return A[cur] == 1;
        }
    } else {
        for (const unsigned char *p = e; p > b;) {
            p--;
            int nx = T[(uint64_t)cur * 256 + *p];
            if (nx < 0) {
                nx = dstate_step(st, d, cur, *p);
                if (nx < 0) {
                    d->failed = 1;
                    return -1;
                }
                T = d->trans;
                A = d->acc;
            }
            cur = nx;
            if (A[cur]) return A[cur] == 1;
        }
    }
    return dstate_acc_end(d, cur, notbol);
}

void awk_dfa_free(awk_state *st, awk_dfa *d) {
    if (!d) return;
    for (int i = 0; i < d->nds; i++) awk_free(st, d->ds[i]);
    awk_free(st, d->ds);
    awk_free(st, d->trans);
    awk_free(st, d->acc);
    awk_free(st, d->ns);
    awk_free(st, d->sets);
    awk_free(st, d->stack);
    awk_free(st, d->mark);
    awk_free(st, d->list);
    awk_free(st, d->hash);
    awk_free(st, d);
}
