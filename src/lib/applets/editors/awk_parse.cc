// The awk lexer and parser: program text to rules, functions and parse trees.
//
// A recursive-descent parser over POSIX awk's grammar (plus "**", "**=", nextfile,
// func and the listed built-ins). A '/' starts a regular expression unless the token
// before it ends an operand; inside print arguments a '>' outside parentheses is a
// redirection; "for (k in a)" is recognised after its header parsed as an expression.
// Errors end the run through awk_syntax_error (a die; nothing here owns resources).
#include "applets/editors/awk_imp.h"

#include <stdlib.h>
#include <string.h>

// Turns program text into linked trees in a single pass, with lex called on demand through advance
// and peek_type. Precedence is encoded in the call chain: parse_expr calls down through tighter
// levels to parse_primary, and brackets climb back up to parse_expr. One awk_prs holds the context
// that changes how a token is read, such as last_operand for '/' and no_gt for '>'. Results are
// appended to lists in awk_state, so awk_parse can run over several sources in turn.
// awk_parse_check has to follow the last of them, because calls are only checked there.
enum {
    T_EOF = 0,
    T_NUMBER = 256, T_STRING, T_ERE, T_NAME, T_FUNC_NAME, T_BUILTIN, T_NL,
    T_BEGIN, T_END, T_FUNCTION, T_IF, T_ELSE, T_WHILE, T_DO, T_FOR, T_IN, T_BREAK,
    T_CONTINUE, T_NEXT, T_NEXTFILE, T_EXIT, T_RETURN, T_DELETE, T_GETLINE, T_PRINT, T_PRINTF,
    T_ADD_ASSIGN, T_SUB_ASSIGN, T_MUL_ASSIGN, T_DIV_ASSIGN, T_MOD_ASSIGN, T_POW_ASSIGN,
    T_EQ, T_LE, T_GE, T_NE, T_INCR, T_DECR, T_AND, T_OR, T_APPEND, T_NOMATCH
};

// The position of a row is the builtin's id: the lookup returns the index and parse_builtin
// compares it with names such as B_SPLIT. Rows must therefore stay in the order of the B_
// constants. The two numbers are the least and most arguments accepted.
const awk_builtin_row awk_builtins[B_COUNT] = {
    {"atan2", 2, 2}, {"cos", 1, 1}, {"exp", 1, 1}, {"int", 1, 1}, {"log", 1, 1},
    {"rand", 0, 0}, {"sin", 1, 1}, {"sqrt", 1, 1}, {"srand", 0, 1},
    {"and", 2, 2}, {"compl", 1, 1}, {"lshift", 2, 2}, {"or", 2, 2}, {"rshift", 2, 2}, {"xor", 2, 2},
    {"gensub", 3, 4}, {"gsub", 2, 3}, {"index", 2, 2}, {"length", 0, 1}, {"match", 2, 2},
    {"split", 2, 3}, {"sprintf", 1, 127}, {"sub", 2, 3}, {"substr", 2, 3},
    {"tolower", 1, 1}, {"toupper", 1, 1}, {"systime", 0, 0}, {"strftime", 0, 2}, {"mktime", 1, 1},
    {"close", 1, 1}, {"fflush", 0, 1}, {"system", 1, 1},
};

struct awk_keyword {
    const char *name;
    int tok;
};

// The null name ends the scan in lex. Keywords are tried before builtins and user names, so none
// of these words can name a variable or function.
static const awk_keyword g_keywords[] = {
    {"BEGIN", T_BEGIN}, {"END", T_END}, {"function", T_FUNCTION}, {"func", T_FUNCTION},
    {"if", T_IF}, {"else", T_ELSE}, {"while", T_WHILE}, {"do", T_DO}, {"for", T_FOR},
    {"in", T_IN}, {"break", T_BREAK}, {"continue", T_CONTINUE}, {"next", T_NEXT},
    {"nextfile", T_NEXTFILE}, {"exit", T_EXIT}, {"return", T_RETURN}, {"delete", T_DELETE},
    {"getline", T_GETLINE}, {"print", T_PRINT}, {"printf", T_PRINTF}, {nullptr, 0},
};

// The length is compared first, so memcmp stays inside both strings and "in" cannot match "int" or
// "index". The name needs no terminating NUL, which lets lex pass a pointer straight into the
// program text.
int awk_builtin_lookup(const char *name, uint32_t len) {
    for (int i = 0; i < B_COUNT; i++)
        if (strlen(awk_builtins[i].name) == len && memcmp(awk_builtins[i].name, name, len) == 0) return i;
    return -1;
}

struct awk_tok {
    // Either a T_ constant or the character itself, such as '+' or '{'. The named tokens start at
    // 256 so that the two ranges cannot collide.
    int type;
    // The line where the token starts; a string continued over several lines keeps its first one.
    int line;
    // Set for T_BUILTIN only. lex clears just s and len for each token, so bi and num may hold old
    // values under other types.
    int bi;          // builtin id
    double num;
    char *s;         // T_STRING, T_ERE, names (pool text)
    uint32_t len;
};

// All parser state for one source. Its lexer fields run ahead of cur by one token while has_peek
// is set.
struct awk_prs {
    awk_state *st;
    // The next unread character and the end of the text, one past the last character.
    const char *sp, *send;
    // The lexer's position, which may already be past cur.line.
    int line;
    awk_tok cur, peek;
    int has_peek;
    // Set by lex when the token just read can end an operand, making a following '/' a division:
    // in "a / b" the name sets it, while after "(" or "," it is 0 and '/' opens a regular
    // expression.
    int last_operand;
    // Nonzero while print arguments are parsed outside brackets. Code that enters brackets saves
    // it, clears it and restores it afterwards.
    int no_gt;
    // Counts the loops around the current statement, so break and continue can be refused when it
    // is 0.
    int loop_depth;
    int in_func;
    int in_begin_end;
    // Parameter names of the function being parsed; they decide whether a name becomes N_LOCAL or
    // N_VAR.
    char **params;
    int nparams;
    awk_node *calls;  // calls to check once every function is known (linked through d)
};

/* ---- lexer ---- */

[[noreturn]] static void perr(awk_prs *p, const char *msg) {
    p->st->lineno = p->cur.line;
    awk_syntax_error(p->st, "%s", msg);
}

[[noreturn]] static void perr_tok(awk_prs *p) {
    perr(p, p->cur.type == T_EOF ? "Unexpected end of string" : "Unexpected token");
}

// Plain ASCII ranges, independent of the locale. Bytes above 127 are not name characters.
static int is_name_start(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static int is_name_char(int c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

// Reads one token into t, which may be cur or peek. Tokens must be read strictly in order, because
// last_operand and line carry over from one call to the next.
static void lex(awk_prs *p, awk_tok *t) {
    awk_state *st = p->st;
    for (;;) {
        while (p->sp < p->send && (*p->sp == ' ' || *p->sp == '\t' || *p->sp == '\r')) p->sp++;
        // A backslash at the end of a line joins it to the next: two characters are skipped for
        // "\n" and three for "\r\n". No T_NL is produced, but the line count still goes up.
        if (p->sp < p->send && *p->sp == '\\' && p->sp + 1 < p->send &&
            (p->sp[1] == '\n' || (p->sp[1] == '\r' && p->sp + 2 < p->send && p->sp[2] == '\n'))) {
            p->sp += p->sp[1] == '\n' ? 2 : 3;
            p->line++;
            continue;
        }
        // Stops before the newline, so a comment at the end of a statement still leaves the T_NL
        // that terminates it.
        if (p->sp < p->send && *p->sp == '#') {
            while (p->sp < p->send && *p->sp != '\n') p->sp++;
            continue;
        }
        break;
    }
    t->line = p->line;
    t->s = nullptr;
    t->len = 0;
    if (p->sp >= p->send) {
        t->type = T_EOF;
        return;
    }
    const char *s = p->sp;
    int c = (unsigned char)*s;
    // The old flag is saved and then cleared, so a branch below only has to set it for tokens that
    // end an operand. Keywords leave it 0, which is why "return /x/" reads a regular expression.
    int operand_before = p->last_operand;
    p->last_operand = 0;
    if (c == '\n') {
        p->sp++;
        p->line++;
        t->type = T_NL;
        return;
    }
    if ((c >= '0' && c <= '9') || (c == '.' && s + 1 < p->send && s[1] >= '0' && s[1] <= '9')) {
        const char *e = s;
        while (e < p->send && *e >= '0' && *e <= '9') e++;
        if (e < p->send && *e == '.') {
            e++;
            while (e < p->send && *e >= '0' && *e <= '9') e++;
        }
        // The exponent is taken only if a digit follows it. "1e5" is one number, but in "1e+x" the
        // number ends after "1" and "e" becomes a name.
        if (e < p->send && (*e == 'e' || *e == 'E')) {
            const char *x = e + 1;
            if (x < p->send && (*x == '+' || *x == '-')) x++;
            if (x < p->send && *x >= '0' && *x <= '9') {
                while (x < p->send && *x >= '0' && *x <= '9') x++;
                e = x;
            }
        }
        char tmp[128];
        uint64_t n = (uint64_t)(e - s);
        // strtod gets a terminated copy so that it cannot read past the end found above. On the
        // raw text it would take "0x10" as hexadecimal 16; here the number is 0 and "x10" is a
        // separate name. Numbers of 128 characters or more are copied through awk_strndup instead
        // of tmp.
        char *buf = n < sizeof tmp ? tmp : awk_strndup(st, s, n);
        if (buf == tmp) {
            memcpy(tmp, s, n);
            tmp[n] = 0;
        }
        t->num = strtod(buf, nullptr);
        p->sp = e;
        t->type = T_NUMBER;
        p->last_operand = 1;
        return;
    }
    if (is_name_start(c)) {
        const char *e = s;
        while (e < p->send && is_name_char((unsigned char)*e)) e++;
        uint32_t n = (uint32_t)(e - s);
        p->sp = e;
        for (const awk_keyword *k = g_keywords; k->name; k++) {
            if (strlen(k->name) == n && memcmp(k->name, s, n) == 0) {
                t->type = k->tok;
                return;
            }
        }
        int bi = awk_builtin_lookup(s, n);
        if (bi >= 0) {
            t->type = T_BUILTIN;
            t->bi = bi;
            p->last_operand = 1;  // "length / 2"
            return;
        }
        t->s = awk_strndup(st, s, n);
        t->len = n;
        // A '(' directly after the name marks a call. With a blank between them it stays T_NAME,
        // and parse_primary decides whether it is a call or a concatenation such as "x (y)".
        t->type = (e < p->send && *e == '(') ? T_FUNC_NAME : T_NAME;
        // A called name is followed by '(', so it does not count as an operand; a plain name does.
        p->last_operand = t->type == T_NAME;
        return;
    }
    if (c == '"') {
        const char *e = s + 1;
        while (e < p->send && *e != '"') {
            if (*e == '\n') break;
            // Skips the escaped character as a pair, so \" does not close the string and a
            // backslash before a newline continues it. The escapes are decoded later by
            // awk_unescape.
            if (*e == '\\' && e + 1 < p->send) {
                if (e[1] == '\n') p->line++;
                e += 2;
                continue;
            }
            e++;
        }
        if (e >= p->send || *e != '"') {
            t->type = T_EOF;
            // cur still holds an earlier token here, so its line is replaced to make perr report
            // where the scan stopped.
            p->cur.line = p->line;
            perr(p, "Unexpected end of string");
        }
        t->s = awk_unescape(st, s + 1, (uint32_t)(e - s - 1), &t->len);
        p->sp = e + 1;
        t->type = T_STRING;
        p->last_operand = 1;
        return;
    }
    // Finds the closing '/' without interpreting the pattern; the text is kept with its
    // backslashes for regex_node.
    if (c == '/' && !operand_before) {
        const char *e = s + 1;
        int in_br = 0;
        while (e < p->send && *e != '\n') {
            if (*e == '\\' && e + 1 < p->send && e[1] != '\n') {
                e += 2;
                continue;
            }
            if (in_br) {
                // A ']' right after "[" or "[^" is a member of the set and does not close it. In
                // /[]/]/ the first ']' is literal, the '/' is inside the set, the second ']'
                // closes it and the last '/' ends the pattern.
                if (*e == ']' && !(in_br == 1 && (e[-1] == '[' || (e[-1] == '^' && e[-2] == '['))))
                    in_br = 0;
            } else if (*e == '[') {
                in_br = 1;
            } else if (*e == '/') {
                break;
            }
            e++;
        }
        if (e >= p->send || *e != '/') perr(p, "Unexpected end of string");
        t->s = awk_strndup(st, s + 1, (uint64_t)(e - s - 1));
        t->len = (uint32_t)(e - s - 1);
        p->sp = e + 1;
        t->type = T_ERE;
        p->last_operand = 1;
        return;
    }
    // Two characters of lookahead, 0 at the end of the text, so the operator cases need no bounds
    // checks of their own.
    int c2 = s + 1 < p->send ? (unsigned char)s[1] : 0;
    int c3 = s + 2 < p->send ? (unsigned char)s[2] : 0;
    // The first character is consumed here and is the default type; the cases add only the extra
    // characters of longer operators.
    p->sp++;
    t->type = c;
    switch (c) {
    case '+':
        // "++" and "--" count as operand ends, so "i++ / 2" divides.
        if (c2 == '+') { p->sp++; t->type = T_INCR; p->last_operand = 1; }
        else if (c2 == '=') { p->sp++; t->type = T_ADD_ASSIGN; }
        return;
    case '-':
        if (c2 == '-') { p->sp++; t->type = T_DECR; p->last_operand = 1; }
        else if (c2 == '=') { p->sp++; t->type = T_SUB_ASSIGN; }
        return;
    case '*':
        // The longest form is tested first, or "**=" would split into "**" and "=". "**" gets the
        // type of '^', so the parser knows only one power operator.
        if (c2 == '*' && c3 == '=') { p->sp += 2; t->type = T_POW_ASSIGN; }
        else if (c2 == '*') { p->sp++; t->type = '^'; }
        else if (c2 == '=') { p->sp++; t->type = T_MUL_ASSIGN; }
        return;
    case '/':
        if (c2 == '=') { p->sp++; t->type = T_DIV_ASSIGN; }
        return;
    case '%':
        if (c2 == '=') { p->sp++; t->type = T_MOD_ASSIGN; }
        return;
    case '^':
        if (c2 == '=') { p->sp++; t->type = T_POW_ASSIGN; }
        return;
    case '=':
        if (c2 == '=') { p->sp++; t->type = T_EQ; }
        return;
    case '<':
        if (c2 == '=') { p->sp++; t->type = T_LE; }
        return;
    case '>':
        if (c2 == '=') { p->sp++; t->type = T_GE; }
        else if (c2 == '>') { p->sp++; t->type = T_APPEND; }
        return;
    case '!':
        if (c2 == '=') { p->sp++; t->type = T_NE; }
        else if (c2 == '~') { p->sp++; t->type = T_NOMATCH; }
        return;
    // awk has no single '&' operator, so a lone one falls out of the switch to the error below.
    case '&':
        if (c2 == '&') { p->sp++; t->type = T_AND; return; }
        break;
    case '|':
        if (c2 == '|') { p->sp++; t->type = T_OR; }
        return;
    case ')': case ']':
        p->last_operand = 1;
        return;
    case '{': case '}': case '(': case '[': case ';': case ',': case '?': case ':': case '~': case '$':
        return;
    default:
        break;
    }
    p->cur.line = p->line;
    perr(p, "Unexpected token");
}

// Uses up the peeked token before lexing more; skipping that step would lose a token. The old cur
// is overwritten, so callers copy what they still need from it.
static void advance(awk_prs *p) {
    if (p->has_peek) {
        p->cur = p->peek;
        p->has_peek = 0;
        return;
    }
    lex(p, &p->cur);
}

static int peek_type(awk_prs *p) {
    if (!p->has_peek) {
        lex(p, &p->peek);
        p->has_peek = 1;
    }
    return p->peek.type;
}

static void opt_nl(awk_prs *p) {
    while (p->cur.type == T_NL) advance(p);
}

static void expect(awk_prs *p, int type) {
    if (p->cur.type != type) perr_tok(p);
    advance(p);
}

/* ---- nodes ---- */

static awk_node *mk(awk_prs *p, int op, awk_node *a = nullptr, awk_node *b = nullptr) {
    awk_node *n = (awk_node *)awk_zalloc(p->st, sizeof(awk_node));
    n->op = (uint16_t)op;
    n->line = p->cur.line;
    n->a = a;
    n->b = b;
    return n;
}

// Accepts null as "no". An N_GROUP is not an lvalue, even around a variable; parse_expr handles
// that case itself.
static int is_lvalue(const awk_node *n) {
    return n && (n->op == N_VAR || n->op == N_LOCAL || n->op == N_FIELD || n->op == N_INDEX);
}

static int local_index(awk_prs *p, const char *name) {
    for (int i = 0; i < p->nparams; i++)
        if (strcmp(p->params[i], name) == 0) return i;
    return -1;
}

// Parameters hide globals of the same name. ival is the parameter's position for N_LOCAL and the
// index from awk_var_index for N_VAR.
static awk_node *name_node(awk_prs *p, const char *name) {
    int li = p->in_func ? local_index(p, name) : -1;
    awk_node *n;
    if (li >= 0) {
        n = mk(p, N_LOCAL);
        n->ival = li;
    } else {
        n = mk(p, N_VAR);
        n->ival = awk_var_index(p->st, name);
    }
    return n;
}

/* ---- expressions ---- */

static awk_node *parse_expr(awk_prs *p);
static awk_node *parse_ternary(awk_prs *p);
static awk_node *parse_concat(awk_prs *p);
static awk_node *parse_primary(awk_prs *p);
static awk_node *parse_unary(awk_prs *p);
static awk_node *parse_stmt(awk_prs *p);

// expr { "," expr }: the first node, linked through next; *count receives the count.
static awk_node *parse_expr_list(awk_prs *p, int *count) {
    awk_node *first = parse_expr(p), *last = first;
    int n = 1;
    while (p->cur.type == ',') {
        advance(p);
        opt_nl(p);
        awk_node *e = parse_expr(p);
        last->next = e;
        last = e;
        n++;
    }
    if (count) *count = n;
    return first;
}

// NAME [ "[" list "]" ] or "$" operand: an lvalue for getline.
static awk_node *parse_simple_lvalue(awk_prs *p) {
    if (p->cur.type == '$') return parse_primary(p);
    if (p->cur.type != T_NAME) perr_tok(p);
    awk_node *n = name_node(p, p->cur.s);
    advance(p);
    if (p->cur.type == '[') {
        advance(p);
        int cnt;
        int save = p->no_gt;
        p->no_gt = 0;
        awk_node *idx = parse_expr_list(p, &cnt);
        p->no_gt = save;
        expect(p, ']');
        awk_node *x = mk(p, N_INDEX, n, idx);
        x->ival = cnt;
        return x;
    }
    return n;
}

// Null means that no variable was given, in which case awk's getline sets $0.
static awk_node *parse_getline_var(awk_prs *p) {
    if (p->cur.type == T_NAME || p->cur.type == '$') return parse_simple_lvalue(p);
    return nullptr;
}

// Operand of '$': a primary, or a pre-increment or sign in front of one.
static awk_node *parse_dollar_operand(awk_prs *p) {
    int t = p->cur.type;
    if (t == T_INCR || t == T_DECR) {
        advance(p);
        awk_node *lv = parse_dollar_operand(p);
        if (!is_lvalue(lv)) perr(p, "Unexpected token");
        return mk(p, t == T_INCR ? N_PREINC : N_PREDEC, lv);
    }
    if (t == '-' || t == '+' || t == '!') {
        advance(p);
        return mk(p, t == '-' ? N_NEG : t == '+' ? N_PLUS : N_NOT, parse_dollar_operand(p));
    }
    return parse_primary(p);
}

static awk_node *regex_node(awk_prs *p, const char *text, uint32_t len) {
    awk_node *n = mk(p, N_REGEX);
    uint32_t rlen;
    char *rt = awk_regex_text(p->st, text, len, &rlen);
    // Set before the pattern is built, so that lineno already refers to the pattern's own line.
    p->st->lineno = p->cur.line;
    n->re = awk_regex_new(p->st, rt, rlen);
    return n;
}

static awk_node *parse_builtin(awk_prs *p) {
    int bi = p->cur.bi;
    awk_node *n = mk(p, N_BUILTIN);
    n->sub = (uint16_t)bi;
    advance(p);
    int cnt = 0;
    if (p->cur.type == '(') {
        advance(p);
        opt_nl(p);
        int save = p->no_gt;
        p->no_gt = 0;
        if (p->cur.type != ')') n->a = parse_expr_list(p, &cnt);
        p->no_gt = save;
        opt_nl(p);
        expect(p, ')');
    } else if (bi != B_LENGTH) {
        perr_tok(p);
    }
    // These counts must be checked before the argument kinds: split has a minimum of 2, which
    // guarantees that args[1] is not null below.
    if (cnt < awk_builtins[bi].min_args) perr(p, "Too few arguments");
    if (cnt > awk_builtins[bi].max_args) perr(p, "Too many arguments");
    n->ival = cnt;
    // Arguments with a fixed kind.
    awk_node *args[4] = {nullptr, nullptr, nullptr, nullptr};
    awk_node *x = n->a;
    for (int i = 0; i < 4 && x; i++, x = x->next) args[i] = x;
    if (bi == B_SPLIT && args[1]->op != N_VAR && args[1]->op != N_LOCAL) perr(p, "Not an array");
    // The third argument receives the result of the substitution, so it has to be assignable. It
    // may be left out.
    if ((bi == B_SUB || bi == B_GSUB) && args[2] && !is_lvalue(args[2])) perr(p, "Unexpected token");
    return n;
}

static awk_node *parse_call(awk_prs *p) {
    // Made before the name is consumed, so awk_parse_check can report the line of the call itself.
    awk_node *n = mk(p, N_CALL);
    n->fn = awk_func_get(p->st, p->cur.s);
    // Keeps the line of the first call only.
    if (!n->fn->call_line) n->fn->call_line = p->cur.line;
    advance(p);
    expect(p, '(');
    opt_nl(p);
    int cnt = 0;
    int save = p->no_gt;
    p->no_gt = 0;
    if (p->cur.type != ')') n->a = parse_expr_list(p, &cnt);
    p->no_gt = save;
    opt_nl(p);
    expect(p, ')');
    n->ival = cnt;
    // The call may precede the definition, so it is queued with its argument count in ival. Field
    // d serves as the queue link for N_CALL nodes.
    n->d = p->calls;
    p->calls = n;
    return n;
}

// Parses the tightest level: constants, names, calls, fields and bracketed lists. Nested brackets
// recurse through here, hence the stack check, with lineno set beforehand.
static awk_node *parse_primary(awk_prs *p) {
    p->st->lineno = p->cur.line;
    awk_stack_check(p->st);
    // A copy, because advance overwrites cur while the cases still need the token's value.
    awk_tok t = p->cur;
    switch (t.type) {
    case T_NUMBER: {
        awk_node *n = mk(p, N_NUM);
        n->num = t.num;
        advance(p);
        return n;
    }
    case T_STRING: {
        awk_node *n = mk(p, N_STR);
        n->lit.flags = AV_STR | AV_ISSTR;
        n->lit.s = t.s;
        n->lit.len = t.len;
        advance(p);
        return n;
    }
    case T_ERE: {
        awk_node *n = regex_node(p, t.s, t.len);
        advance(p);
        return n;
    }
    case '$': {
        advance(p);
        awk_node *n = mk(p, N_FIELD, parse_dollar_operand(p));
        return n;
    }
    case '(': {
        advance(p);
        int save = p->no_gt;
        p->no_gt = 0;
        opt_nl(p);
        if (p->cur.type == ')') perr(p, "Empty sequence");
        int cnt;
        awk_node *e = parse_expr_list(p, &cnt);
        opt_nl(p);
        p->no_gt = save;
        expect(p, ')');
        // A list such as "(i, j)" stays together as one group with its length in ival. It serves
        // as a multi-part key before "in" or as the argument list of print.
        if (cnt > 1) {
            awk_node *g = mk(p, N_GROUP, e);
            g->ival = cnt;
            if (p->cur.type == T_IN) return g;  // (i, j) in a
            return g;                           // print (a, b): unwrapped by print
        }
        awk_node *g = mk(p, N_GROUP, e);  // a parenthesized expression (kept for print > f)
        g->ival = 1;
        return g;
    }
    case T_NAME: {
        // A function already known, called with a blank before the parenthesis.
        if (peek_type(p) == '(') {
            for (awk_func *f = p->st->funcs; f; f = f->hnext) {
                if (strcmp(f->name, t.s) == 0 && (!p->in_func || local_index(p, t.s) < 0)) {
                    return parse_call(p);
                }
            }
        }
        awk_node *n = name_node(p, t.s);
        advance(p);
        if (p->cur.type == '[') {
            advance(p);
            int save = p->no_gt;
            p->no_gt = 0;
            opt_nl(p);
            int cnt;
            awk_node *idx = parse_expr_list(p, &cnt);
            opt_nl(p);
            p->no_gt = save;
            expect(p, ']');
            awk_node *x = mk(p, N_INDEX, n, idx);
            x->ival = cnt;
            return x;
        }
        return n;
    }
    case T_FUNC_NAME:
        return parse_call(p);
    case T_BUILTIN:
        return parse_builtin(p);
    case T_GETLINE: {
        advance(p);
        awk_node *n = mk(p, N_GETLINE);
        n->a = parse_getline_var(p);
        n->ival = GL_PLAIN;
        if (p->cur.type == '<') {
            advance(p);
            n->ival = GL_FILE;
            // The file is a single operand, without concatenation: "getline x < "a" "b"" reads
            // from "a" and joins the result with "b".
            n->b = parse_dollar_operand(p);
        }
        return n;
    }
    case T_INCR:
    case T_DECR: {
        advance(p);
        awk_node *lv = parse_primary(p);
        if (!is_lvalue(lv)) perr(p, "Unexpected token");
        return mk(p, t.type == T_INCR ? N_PREINC : N_PREDEC, lv);
    }
    case '-':
    case '+':
    case '!': {
        advance(p);
        return mk(p, t.type == '-' ? N_NEG : t.type == '+' ? N_PLUS : N_NOT, parse_unary(p));
    }
    default:
        perr_tok(p);
    }
}

static awk_node *parse_postfix(awk_prs *p) {
    awk_node *n = parse_primary(p);
    // Only an lvalue takes a postfix operator. In "1 ++b" the number refuses it, so "++b" becomes
    // the next operand of a concatenation.
    if (is_lvalue(n) && (p->cur.type == T_INCR || p->cur.type == T_DECR)) {
        int t = p->cur.type;
        advance(p);
        return mk(p, t == T_INCR ? N_POSTINC : N_POSTDEC, n);
    }
    return n;
}

static awk_node *parse_pow(awk_prs *p);

// Allows a sign after '^', as in 2^-2, which gives 0.25. Going back through parse_pow makes the
// operator group to the right: 2^3^2 is 2^9, or 512.
static awk_node *parse_pow_rhs(awk_prs *p) {
    int t = p->cur.type;
    if (t == '-' || t == '+' || t == '!') {
        advance(p);
        return mk(p, t == '-' ? N_NEG : t == '+' ? N_PLUS : N_NOT, parse_pow_rhs(p));
    }
    return parse_pow(p);
}

static awk_node *parse_pow(awk_prs *p) {
    awk_node *n = parse_postfix(p);
    if (p->cur.type == '^') {
        advance(p);
        n = mk(p, N_POW, n, parse_pow_rhs(p));
    }
    return n;
}

// Sits above parse_pow, so -2^2 negates the finished power and gives -4. '!' binds just as
// tightly, so "!x ~ y" means (!x) ~ y.
static awk_node *parse_unary(awk_prs *p) {
    int t = p->cur.type;
    if (t == '!' || t == '-' || t == '+') {
        advance(p);
        return mk(p, t == '-' ? N_NEG : t == '+' ? N_PLUS : N_NOT, parse_unary(p));
    }
    return parse_pow(p);
}

// Looping with the previous result as left operand groups to the left: 8/4/2 is (8/4)/2, or 1.
// parse_add works the same way.
static awk_node *parse_mul(awk_prs *p) {
    awk_node *n = parse_unary(p);
    for (;;) {
        int t = p->cur.type;
        if (t != '*' && t != '/' && t != '%') return n;
        advance(p);
        n = mk(p, t == '*' ? N_MUL : t == '/' ? N_DIV : N_MOD, n, parse_unary(p));
    }
}

static awk_node *parse_add(awk_prs *p) {
    awk_node *n = parse_mul(p);
    for (;;) {
        int t = p->cur.type;
        if (t != '+' && t != '-') return n;
        advance(p);
        n = mk(p, t == '+' ? N_ADD : N_SUB, n, parse_mul(p));
    }
}

static int starts_operand(awk_prs *p) {
    switch (p->cur.type) {
    case T_NUMBER: case T_STRING: case T_ERE: case T_NAME: case T_FUNC_NAME: case T_BUILTIN:
    case '$': case '(': case '!': case '-': case '+': case T_INCR: case T_DECR:
        return 1;
    default:
        return 0;
    }
}

// Concatenation has no operator token, so it continues as long as the next token can start an
// operand. Signs are excluded because parse_add has first claim on them: in 1 " " -1 the second
// operand is " " - 1, which is -1, and the result is "1-1".
static awk_node *parse_concat(awk_prs *p) {
    awk_node *n = parse_add(p);
    // '-', '+' and '!' after an operand are binary (or not an operand start here).
    while (starts_operand(p) && p->cur.type != '-' && p->cur.type != '+' && p->cur.type != '!') {
        if (p->cur.type == T_IN) break;
        n = mk(p, N_CONCAT, n, parse_add(p));
    }
    return n;
}

static awk_node *parse_cmp(awk_prs *p) {
    awk_node *n = parse_concat(p);
    for (;;) {
        int t = p->cur.type;
        // The peek separates "cmd | getline" from the pipe of "print x | cmd", which must stay
        // unread for parse_print. The whole concatenation on the left becomes the command.
        if (t == '|' && peek_type(p) == T_GETLINE) {
            advance(p);
            advance(p);
            awk_node *g = mk(p, N_GETLINE);
            g->ival = GL_CMD;
            g->b = n;
            g->a = parse_getline_var(p);
            n = g;
            // Looping on lets the result be compared: in "cmd" | getline line > 0, line is the
            // variable and the getline node becomes the left side of N_GT.
            continue;
        }
        int op;
        switch (t) {
        case '<': op = N_LT; break;
        case T_LE: op = N_LE; break;
        case T_NE: op = N_NE; break;
        case T_EQ: op = N_EQ; break;
        case T_GE: op = N_GE; break;
        case '>':
            // Leaves '>' unread so that parse_print can take it as a redirection. ">=" is a
            // different token and still compares.
            if (p->no_gt) return n;
            op = N_GT;
            break;
        default:
            return n;
        }
        advance(p);
        n = mk(p, op, n, parse_concat(p));
    }
}

static awk_node *parse_match(awk_prs *p) {
    awk_node *n = parse_cmp(p);
    while (p->cur.type == '~' || p->cur.type == T_NOMATCH) {
        int t = p->cur.type;
        advance(p);
        n = mk(p, t == '~' ? N_MATCH : N_NOMATCH, n, parse_cmp(p));
    }
    return n;
}

// The right side must be a bare array name. The left side can be the group built for "(i, j)".
static awk_node *parse_in(awk_prs *p) {
    awk_node *n = parse_match(p);
    while (p->cur.type == T_IN) {
        advance(p);
        if (p->cur.type != T_NAME) perr_tok(p);
        awk_node *arr = name_node(p, p->cur.s);
        advance(p);
        n = mk(p, N_IN, n, arr);
    }
    return n;
}

static awk_node *parse_and(awk_prs *p) {
    awk_node *n = parse_in(p);
    while (p->cur.type == T_AND) {
        advance(p);
        opt_nl(p);
        n = mk(p, N_AND, n, parse_in(p));
    }
    return n;
}

static awk_node *parse_or(awk_prs *p) {
    awk_node *n = parse_and(p);
    while (p->cur.type == T_OR) {
        advance(p);
        opt_nl(p);
        n = mk(p, N_OR, n, parse_and(p));
    }
    return n;
}

// Both branches recurse at this level, so a ? b : c ? d : e groups to the right. An assignment
// inside a branch needs parentheses.
static awk_node *parse_ternary(awk_prs *p) {
    awk_node *n = parse_or(p);
    if (p->cur.type == '?') {
        advance(p);
        opt_nl(p);
        awk_node *a = parse_ternary(p);
        opt_nl(p);
        expect(p, ':');
        opt_nl(p);
        awk_node *b = parse_ternary(p);
        awk_node *c = mk(p, N_COND, n, a);
        c->c = b;
        return c;
    }
    return n;
}

// Returns the operator's character, or 0 if the token does not assign. parse_expr stores it in
// sub, so "+=" is N_ASSIGN_OP with '+'.
static int assign_op(int t) {
    switch (t) {
    case '=': return '=';
    case T_ADD_ASSIGN: return '+';
    case T_SUB_ASSIGN: return '-';
    case T_MUL_ASSIGN: return '*';
    case T_DIV_ASSIGN: return '/';
    case T_MOD_ASSIGN: return '%';
    case T_POW_ASSIGN: return '^';
    default: return 0;
    }
}

// The left side is parsed as a full ternary and accepted as a target only if it turns out to be an
// lvalue. Recursion on the right makes a = b = 3 assign b first. With any other left side the
// operator stays unread, and the caller then stops on it as an unexpected token.
static awk_node *parse_expr(awk_prs *p) {
    awk_node *n = parse_ternary(p);
    int op = assign_op(p->cur.type);
    if (op && is_lvalue(n)) {
        advance(p);
        opt_nl(p);
        awk_node *rhs = parse_expr(p);
        awk_node *a = mk(p, op == '=' ? N_ASSIGN : N_ASSIGN_OP, n, rhs);
        a->sub = (uint16_t)op;
        return a;
    }
    if (op && n->op == N_GROUP && n->ival == 1 && is_lvalue(n->a)) {
        // "(x) = 1"
        advance(p);
        opt_nl(p);
        awk_node *a = mk(p, op == '=' ? N_ASSIGN : N_ASSIGN_OP, n->a, parse_expr(p));
        a->sub = (uint16_t)op;
        return a;
    }
    return n;
}

/* ---- statements ---- */

static int is_term(int t) { return t == ';' || t == T_NL || t == '}' || t == T_EOF; }

// Consumes a whole run of separators but leaves '}' for parse_block, which is why the last
// statement of a block needs no semicolon.
static void end_simple(awk_prs *p) {
    if (p->cur.type == ';' || p->cur.type == T_NL) {
        advance(p);
        while (p->cur.type == T_NL || p->cur.type == ';') advance(p);
        return;
    }
    if (p->cur.type == '}' || p->cur.type == T_EOF) return;
    perr_tok(p);
}

static awk_node *parse_block(awk_prs *p) {
    awk_node *blk = mk(p, S_BLOCK);
    expect(p, '{');
    // tail points at the link to fill next, so statements are appended in source order without a
    // special case for the first.
    awk_node **tail = &blk->a;
    while (p->cur.type == T_NL || p->cur.type == ';') advance(p);
    while (p->cur.type != '}') {
        if (p->cur.type == T_EOF) perr(p, "Unexpected end of string");
        awk_node *s = parse_stmt(p);
        if (s) {
            *tail = s;
            tail = &s->next;
        }
        while (p->cur.type == T_NL || p->cur.type == ';') advance(p);
    }
    advance(p);
    return blk;
}

static awk_node *parse_print(awk_prs *p) {
    int printf_ = p->cur.type == T_PRINTF;
    awk_node *n = mk(p, printf_ ? S_PRINTF : S_PRINT);
    advance(p);
    int cnt = 0;
    if (!is_term(p->cur.type) && p->cur.type != '>' && p->cur.type != T_APPEND && p->cur.type != '|') {
        // Set and cleared without saving, since print is a statement and cannot occur inside
        // another print's arguments.
        p->no_gt = 1;
        n->a = parse_expr_list(p, &cnt);
        p->no_gt = 0;
        // print (a, b): the group is the argument list.
        if (cnt == 1 && n->a->op == N_GROUP && n->a->ival > 1) {
            cnt = n->a->ival;
            n->a = n->a->a;
        }
    }
    if (printf_ && cnt == 0) perr(p, "Too few arguments");
    // A count of 0 is a bare print, which in awk writes $0.
    n->sub = (uint16_t)cnt;
    int t = p->cur.type;
    if (t == '>' || t == T_APPEND || t == '|') {
        advance(p);
        n->ival = t == '>' ? RD_FILE : t == T_APPEND ? RD_APPEND : RD_PIPE;
        if (is_term(p->cur.type)) perr(p, "Empty sequence");
        p->no_gt = 1;
        // The target is a concatenation, so print "x" > "a" ".txt" writes to a.txt.
        n->b = parse_concat(p);
        p->no_gt = 0;
    }
    return n;
}

// The statements that may also stand in a for header. The terminator is left unread, because it
// differs: ';' or ')' there, end_simple elsewhere.
static awk_node *parse_simple(awk_prs *p) {
    awk_node *n;
    switch (p->cur.type) {
    case T_PRINT:
    case T_PRINTF:
        return parse_print(p);
    case T_DELETE: {
        advance(p);
        if (p->cur.type != T_NAME) perr_tok(p);
        awk_node *arr = name_node(p, p->cur.s);
        advance(p);
        if (p->cur.type == '[') {
            advance(p);
            int cnt;
            awk_node *idx = parse_expr_list(p, &cnt);
            expect(p, ']');
            n = mk(p, S_DELETE, arr, idx);
            n->ival = cnt;
            return n;
        }
        return mk(p, S_DELALL, arr);
    }
    default:
        n = mk(p, S_EXPR, parse_expr(p));
        return n;
    }
}

// A lone ';' yields an empty S_BLOCK, so the body is a node and not null.
static awk_node *parse_body(awk_prs *p) {
    opt_nl(p);
    if (p->cur.type == ';') {
        advance(p);
        return mk(p, S_BLOCK);
    }
    return parse_stmt(p);
}

// Parses one statement and, for simple ones, its terminator. Nested blocks and bodies recurse
// through here, hence the stack check.
static awk_node *parse_stmt(awk_prs *p) {
    p->st->lineno = p->cur.line;
    awk_stack_check(p->st);
    awk_node *n;
    switch (p->cur.type) {
    case '{':
        return parse_block(p);
    case ';':
        advance(p);
        return nullptr;
    case T_IF: {
        advance(p);
        expect(p, '(');
        awk_node *c = parse_expr(p);
        expect(p, ')');
        n = mk(p, S_IF, c);
        n->b = parse_body(p);
        // Separators before a possible "else" are only empty statements otherwise.
        while (p->cur.type == T_NL || p->cur.type == ';') advance(p);
        // The innermost open if looks for "else" first, so in "if (a) if (b) x; else y" the else
        // belongs to b.
        if (p->cur.type == T_ELSE) {
            advance(p);
            n->c = parse_body(p);
        }
        return n;
    }
    case T_WHILE: {
        advance(p);
        expect(p, '(');
        awk_node *c = parse_expr(p);
        expect(p, ')');
        n = mk(p, S_WHILE, c);
        if (p->cur.type == ';') {
            advance(p);
            n->b = mk(p, S_BLOCK);
            return n;
        }
        p->loop_depth++;
        n->b = parse_body(p);
        p->loop_depth--;
        return n;
    }
    case T_DO: {
        advance(p);
        p->loop_depth++;
        awk_node *body = parse_body(p);
        p->loop_depth--;
        while (p->cur.type == T_NL || p->cur.type == ';') advance(p);
        expect(p, T_WHILE);
        expect(p, '(');
        awk_node *c = parse_expr(p);
        expect(p, ')');
        n = mk(p, S_DO, c, body);
        end_simple(p);
        return n;
    }
    case T_FOR: {
        advance(p);
        expect(p, '(');
        awk_node *init = nullptr, *cond = nullptr, *incr = nullptr;
        if (p->cur.type != ';') init = parse_simple(p);
        // The header must have closed right after "k in a" with a plain variable on the left; then
        // the two operands of N_IN are reused as loop variable and array. With ';' next, the same
        // expression is just the initial part of an ordinary for.
        if (init && p->cur.type == ')' && init->op == S_EXPR && init->a->op == N_IN &&
            (init->a->a->op == N_VAR || init->a->a->op == N_LOCAL)) {
            advance(p);
            n = mk(p, S_FORIN, init->a->a, init->a->b);
            p->loop_depth++;
            n->c = parse_body(p);
            p->loop_depth--;
            return n;
        }
        expect(p, ';');
        opt_nl(p);
        // Each of the three parts can be missing and then stays null, as in "for (;;)".
        if (p->cur.type != ';') cond = parse_expr(p);
        expect(p, ';');
        opt_nl(p);
        if (p->cur.type != ')') incr = parse_simple(p);
        expect(p, ')');
        n = mk(p, S_FOR, init, cond);
        n->c = incr;
        if (p->cur.type == ';') {
            advance(p);
            n->d = mk(p, S_BLOCK);
            return n;
        }
        p->loop_depth++;
        n->d = parse_body(p);
        p->loop_depth--;
        return n;
    }
    case T_BREAK:
    case T_CONTINUE: {
        int t = p->cur.type;
        // Functions are parsed only at the top level, where the depth is 0, so a body cannot
        // inherit a loop from outside.
        if (!p->loop_depth) perr(p, t == T_BREAK ? "'break' not in a loop" : "'continue' not in a loop");
        n = mk(p, t == T_BREAK ? S_BREAK : S_CONTINUE);
        advance(p);
        end_simple(p);
        return n;
    }
    case T_NEXT:
    case T_NEXTFILE: {
        // BEGIN and END have no current record to skip. Function bodies are not refused here,
        // since the flag is set only around those two blocks.
        if (p->in_begin_end) perr(p, "Unexpected token");
        n = mk(p, p->cur.type == T_NEXT ? S_NEXT : S_NEXTFILE);
        advance(p);
        end_simple(p);
        return n;
    }
    case T_EXIT: {
        n = mk(p, S_EXIT);
        advance(p);
        if (!is_term(p->cur.type)) n->a = parse_expr(p);
        end_simple(p);
        return n;
    }
    case T_RETURN: {
        if (!p->in_func) perr(p, "Unexpected token");
        n = mk(p, S_RETURN);
        advance(p);
        if (!is_term(p->cur.type)) n->a = parse_expr(p);
        end_simple(p);
        return n;
    }
    default:
        n = parse_simple(p);
        end_simple(p);
        return n;
    }
}

/* ---- program ---- */

static void parse_function(awk_prs *p) {
    advance(p);
    // Both types occur: "f(" lexes as T_FUNC_NAME and "f (" as T_NAME. Keywords and builtins have
    // other types and are refused.
    if (p->cur.type != T_NAME && p->cur.type != T_FUNC_NAME) perr_tok(p);
    awk_func *f = awk_func_get(p->st, p->cur.s);
    if (f->defined) perr(p, "Duplicate function");
    f->defined = 1;
    advance(p);
    expect(p, '(');
    char *names[256];
    int n = 0;
    opt_nl(p);
    while (p->cur.type != ')') {
        if (p->cur.type != T_NAME) perr_tok(p);
        // Checked before the store, so 256 parameters fit and the next one is an error.
        if (n >= 256) perr(p, "Too many arguments");
        names[n++] = p->cur.s;
        advance(p);
        opt_nl(p);
        if (p->cur.type == ',') {
            advance(p);
            opt_nl(p);
        } else if (p->cur.type != ')') {
            perr_tok(p);
        }
    }
    advance(p);
    f->nparams = n;
    // At least one slot is requested, so a function without parameters does not ask for zero
    // bytes.
    f->pnames = (char **)awk_alloc(p->st, sizeof(char *) * (uint64_t)(n ? n : 1));
    memcpy(f->pnames, names, sizeof(char *) * (uint64_t)n);
    opt_nl(p);
    // Set only around the body, with the names in place first, because name_node looks them up
    // while the block is parsed.
    p->in_func = 1;
    p->params = f->pnames;
    p->nparams = n;
    f->body = parse_block(p);
    p->in_func = 0;
    p->params = nullptr;
    p->nparams = 0;
}

// Parses one NUL-terminated source and appends its rules and blocks after those already in st, so
// several sources behave like one program in call order.
void awk_parse(awk_state *st, const char *text, const char *name) {
    awk_prs P;
    // Zeroing also sets last_operand to 0, so a program may begin with a regular expression.
    memset(&P, 0, sizeof P);
    awk_prs *p = &P;
    p->st = st;
    p->sp = text;
    p->send = text + strlen(text);
    p->line = 1;
    st->progname = name;
    advance(p);
    for (;;) {
        while (p->cur.type == T_NL || p->cur.type == ';') advance(p);
        if (p->cur.type == T_EOF) break;
        if (p->cur.type == T_FUNCTION) {
            parse_function(p);
            continue;
        }
        if (p->cur.type == T_BEGIN || p->cur.type == T_END) {
            int is_begin = p->cur.type == T_BEGIN;
            advance(p);
            // The brace may follow BEGIN or END on a later line. An ordinary pattern has no such
            // allowance: a newline ends the rule, and a block on the next line is a rule of its
            // own.
            opt_nl(p);
            if (p->cur.type != '{') perr_tok(p);
            p->in_begin_end = 1;
            awk_node *blk = parse_block(p);
            p->in_begin_end = 0;
            if (is_begin) {
                *st->begin_tail = blk;
                st->begin_tail = &blk->next;
            } else {
                *st->end_tail = blk;
                st->end_tail = &blk->next;
            }
            continue;
        }
        awk_rule *r = (awk_rule *)awk_zalloc(st, sizeof(awk_rule));
        if (p->cur.type != '{') {
            r->pat1 = parse_expr(p);
            if (p->cur.type == ',') {
                advance(p);
                opt_nl(p);
                // A second pattern makes the rule a range; pat2 stays null otherwise.
                r->pat2 = parse_expr(p);
            }
        }
        // A pattern without a block leaves action null, which in awk means printing the record. A
        // block without a pattern leaves pat1 null.
        if (p->cur.type == '{') {
            r->action = parse_block(p);
        } else if (!is_term(p->cur.type)) {
            perr_tok(p);
        }
        *st->rules_tail = r;
        st->rules_tail = &r->next;
    }
    // Calls are checked once every source is parsed (a function may come later).
    while (p->calls) {
        awk_node *c = p->calls;
        p->calls = c->d;
        c->d = st->calls;
        st->calls = c;
    }
}

// Stops at the first bad call in the list. lineno is set from the node, since the parser's current
// token is gone by now.
void awk_parse_check(awk_state *st) {
    for (awk_node *c = st->calls; c; c = c->d) {
        if (!c->fn->defined) {
            st->lineno = c->line;
            awk_syntax_error(st, "Call to undefined function");
        }
        // Only an excess is an error: for a function with two parameters, three arguments fail,
        // while one is accepted because awk programs use spare parameters as local variables.
        if (c->ival > c->fn->nparams) {
            st->lineno = c->line;
            awk_syntax_error(st, "Too many arguments");
        }
    }
}
