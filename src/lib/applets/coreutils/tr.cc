// tr: translates, deletes or squeezes bytes from standard input to standard output.
#include "applets/coreutils/coreutils.h"

#include <ctype.h>
#include <string.h>

#include "applets/applib/libap.h"

// Expands the operand strings into byte lists, turns the lists into 256-entry tables, and then
// filters standard input block by block through those tables. The order of a list matters for
// translation, which pairs the two lists by position; deleting and squeezing need only membership.
// Complementing rewrites the first list before the tables are built from it, so they see only the
// result.
enum { TR_CC = 1, TR_C = 2, TR_D = 4, TR_S = 8 };

#define TR_BLOCK 65536

struct tr_list {
    unsigned char *b;
    size_t n, cap;
};

static void tr_add(tr_list *l, unsigned c) {
    if (l->n == l->cap) {
        l->cap = l->cap ? l->cap + 256 : 1024;
        l->b = (unsigned char *)xrealloc(l->b, l->cap);
    }
    l->b[l->n++] = (unsigned char)c;
}

// The case numbers are positions in tr_classes, so the two must keep the same order; an unknown
// number matches nothing.
static int in_class(int cls, int c) {
    switch (cls) {
    case 0: return isalpha(c);
    case 1: return isalnum(c);
    case 2: return isdigit(c);
    case 3: return islower(c);
    case 4: return isupper(c);
    case 5: return c == ' ' || (c >= '\t' && c <= '\r');
    case 6: return c == ' ' || c == '\t';
    case 7: return c > 32 && c < 127 && !isalnum(c);
    case 8: return c < 32 || c == 127;
    case 9: return isxdigit(c);
    }
    return 0;
}

static const char tr_classes[] = "alpha\0alnum\0digit\0lower\0upper\0space\0blank\0punct\0cntrl\0xdigit\0";

// One byte of the text at *p (an escape is decoded); *p moves past it.
static unsigned tr_byte(const char **p) {
    if (**p == '\\' && (*p)[1]) {
        (*p)++;
        return (unsigned char)ap_process_escape_sequence(p);
    }
    return (unsigned char)*(*p)++;
}

static void tr_expand(const char *s, tr_list *l) {
    while (*s) {
        if (s[0] == '[' && s[1] == ':') {
            const char *end = strstr(s + 2, ":]");
            if (end) {
                char name[16];
                size_t n = (size_t)(end - (s + 2));
                int cls = -1;
                if (n < sizeof name) {
                    memcpy(name, s + 2, n);
                    name[n] = '\0';
                    cls = index_in_strings(tr_classes, name);
                }
                if (cls >= 0) {
                    // Members are added in ascending byte order, so "[:lower:]" and "[:upper:]"
                    // pair a with A, b with B and so on.
                    for (int c = 0; c < 256; c++)
                        if (in_class(cls, c)) tr_add(l, (unsigned)c);
                    s = end + 2;
                    continue;
                }
            }
            tr_add(l, '[');  // not a class: "[" is itself
            s++;
            continue;
        }
        if (s[0] == '[' && s[1] == '=') {
            const char *q = s + 2;
            if (!*q) ap_show_usage();
            unsigned c = tr_byte(&q);
            if (q[0] != '=' || q[1] != ']') ap_show_usage();
            tr_add(l, c);
            s = q + 2;
            continue;
        }
        unsigned a = tr_byte(&s);
        // A "-" that ends the string makes no range and is added as itself on the next turn.
        if (s[0] == '-' && s[1]) {
            s++;
            unsigned b = tr_byte(&s);
            // Both ends are included, and "c-a" adds nothing. The counter is wider than a byte, so
            // a range up to 255 still ends.
            for (unsigned c = a; c <= b; c++) tr_add(l, c);
            continue;
        }
        tr_add(l, a);
    }
}

int tr_main(int argc, char **argv) {
    (void)argc;
    uint32_t opt = ap_getopt(argv, "^+Ccds\0-1:?2");
    argv += ap_optctx.optind;
    tr_list s1 = {nullptr, 0, 0}, s2 = {nullptr, 0, 0};
    tr_expand(argv[0], &s1);
    if (opt & (TR_C | TR_CC)) {
        unsigned char in[256] = {0};
        for (size_t i = 0; i < s1.n; i++) in[s1.b[i]] = 1;
        s1.n = 0;
        for (int c = 0; c < 256; c++)
            if (!in[c]) tr_add(&s1, (unsigned)c);
    }
    unsigned char map[256], del[256] = {0}, sq1[256] = {0}, sq2[256] = {0};
    for (int c = 0; c < 256; c++) map[c] = (unsigned char)c;
    for (size_t i = 0; i < s1.n; i++) del[s1.b[i]] = sq1[s1.b[i]] = 1;
    if (argv[1]) {
        tr_expand(argv[1], &s2);
        if (!s2.n) ap_simple_error_msg_and_die("STRING2 cannot be empty");
        for (size_t i = 0; i < s2.n; i++) sq2[s2.b[i]] = 1;
        // A shorter second list is padded with its last byte: "abc" and "xy" map a to x, and both
        // b and c to y. A byte repeated in the first list takes its last pairing. With -d the map
        // stays the identity.
        if (!(opt & TR_D))
            for (size_t i = 0; i < s1.n; i++) map[s1.b[i]] = s2.b[i < s2.n ? i : s2.n - 1];
    }
    int squeeze = (opt & TR_S) != 0;
    int deleting = (opt & TR_D) != 0;
    unsigned char *buf = (unsigned char *)xmalloc(TR_BLOCK);
    unsigned char *out = (unsigned char *)xmalloc(TR_BLOCK);
    // Kept across blocks so that a run split between two reads is still squeezed; -1 equals no
    // byte.
    int last = -1;
    for (;;) {
        ssize_t n = safe_read(0, buf, TR_BLOCK);
        if (n < 0) ap_simple_perror_msg_and_die("read error");
        if (n == 0) break;
        size_t k = 0;
        if (!deleting && !squeeze) {
            for (ssize_t i = 0; i < n; i++) out[i] = map[buf[i]];
            k = (size_t)n;
        } else {
            for (ssize_t i = 0; i < n; i++) {
                unsigned c = buf[i];
                // A deleted byte leaves last alone, so deleting b and squeezing a turns "aba" into
                // "a".
                if (deleting && del[c]) continue;
                unsigned m = map[c];
                // Runs are judged on output bytes: -s with "ab" and "x" turns "ab" into a single
                // "x".
                if (squeeze && (int)m == last && (sq1[c] || sq2[m]))
                    continue;
                out[k++] = (unsigned char)m;
                last = (int)m;
            }
        }
        if (k) xwrite(1, out, k);
    }
    ap_free(buf);
    ap_free(out);
    ap_free(s1.b);
    ap_free(s2.b);
    return 0;
}
