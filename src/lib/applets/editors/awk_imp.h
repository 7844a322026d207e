// Internals of the awk interpreter shared by its source files: values, the parse tree,
// the run state. Nothing here is part of the public API (awk.h).
//
// Map: awk.cc holds values, arrays, regular expressions, the record reader, the
// output writer, built-ins and the run; awk_parse.cc the lexer and the parser;
// awk_dfa.cc the quick matcher; awk_api.cc the string service.
#pragma once

#include <regex.h>
#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>

#include "applets/editors/awk.h"

struct lbuf;
struct qvfile_stream;
struct os_popen_handle;

/* ---- values ---- */

#define AV_NUM 0x01     // num is valid
#define AV_STR 0x02     // s is valid
#define AV_ISSTR 0x04   // the value is a string (else a number, or uninitialised)
#define AV_USER 0x08    // came from input: compares as a number when it looks like one
#define AV_CHK 0x10     // AV_LOOKNUM is known
#define AV_LOOKNUM 0x20 // the text is a number apart from surrounding blanks
#define AV_ARRAY 0x40   // the cell holds an array

// A value handed around during evaluation. s, when set, is NUL-terminated and lives in
// the statement's scratch arena or in the program text: it is never written through.
struct awk_val {
    uint32_t flags;
    uint32_t len;
    double num;
    const char *s;
};

struct awk_array;

// A variable, field or array element: owns its text buffer (cap bytes, 0 when none).
struct awk_cell {
    uint32_t flags;
    uint32_t len;
    uint32_t cap;
    double num;
    char *s;
    awk_array *arr;
    awk_cell *ref;  // a parameter standing for the caller's untyped variable
};

struct awk_anode {
    awk_anode *next;
    uint32_t hash;
    uint32_t klen;
    char *key;
    awk_cell c;
};

struct awk_array {
    awk_anode **b;
    uint32_t nb;
    uint32_t count;
};

/* ---- regular expressions ---- */

struct awk_dfa;

struct awk_regex {
    awk_regex *next, *prev;  // every compiled expression of the run (freed with it)
    awk_dfa *dfa;            // fast yes/no matcher, or null
    int dfa_tried;
    char *src;     // the expression as written (escapes translated)
    regex_t re;
    regex_t re_i;  // case-insensitive form, compiled when IGNORECASE first needs it
    int has_re_i;
    int literal;   // no special characters: matched by a byte search
    uint32_t litlen;
    int bol;       // literal anchored at the start ("^text")
};

/* ---- parse tree ---- */

enum awk_op {
    N_NUM, N_STR, N_REGEX, N_VAR, N_LOCAL, N_FIELD, N_INDEX, N_GROUP,
    N_ASSIGN, N_ASSIGN_OP, N_PREINC, N_PREDEC, N_POSTINC, N_POSTDEC,
    N_COND, N_OR, N_AND, N_IN, N_MATCH, N_NOMATCH,
    N_LT, N_LE, N_GT, N_GE, N_EQ, N_NE,
    N_CONCAT, N_ADD, N_SUB, N_MUL, N_DIV, N_MOD, N_POW, N_NEG, N_PLUS, N_NOT,
    N_CALL, N_BUILTIN, N_GETLINE,
    // statements
    S_EXPR, S_PRINT, S_PRINTF, S_IF, S_WHILE, S_DO, S_FOR, S_FORIN, S_BLOCK,
    S_BREAK, S_CONTINUE, S_NEXT, S_NEXTFILE, S_EXIT, S_RETURN, S_DELETE, S_DELALL
};

// getline kinds (node ival)
#define GL_PLAIN 0  // getline [var]
#define GL_FILE 1   // getline [var] < file
#define GL_CMD 2    // cmd | getline [var]

// print redirections (node ival)
#define RD_NONE 0
#define RD_FILE 1
#define RD_APPEND 2
#define RD_PIPE 3

struct awk_func;

struct awk_node {
    uint16_t op;
    uint16_t sub;   // assignment operator, builtin id, ...
    int32_t line;
    int32_t ival;   // variable or local index, getline kind, redirection, argument count
    double num;
    awk_node *a, *b, *c, *d;
    awk_node *next;  // next in a statement or expression list
    awk_val lit;     // N_STR: the constant
    awk_regex *re;   // N_REGEX
    awk_func *fn;    // N_CALL
};

struct awk_func {
    awk_func *hnext;
    char *name;
    int nparams;
    char **pnames;
    awk_node *body;
    int defined;
    int call_line;  // first call's line, for an undefined function
};

struct awk_rule {
    awk_rule *next;
    awk_node *pat1;    // null: every record
    awk_node *pat2;    // range end, or null
    awk_node *action;  // null: print $0
    int range_on;
};

/* ---- name tables (h := h * 63 + byte; buckets grow through a fixed size list) ---- */

struct awk_hitem {
    awk_hitem *next;
    uint32_t hash;
    char *name;
    int idx;
};

struct awk_htab {
    awk_hitem **b;
    uint32_t nb;
    uint32_t count;
};

/* ---- input and output ---- */

struct awk_reader {
    qvfile_stream *f;      // stream input, or null
    os_popen_handle *ph;   // command input, or null
    const char *text;      // text input (service mode), or null
    char *buf;
    uint64_t cap, start, end;
    int eof;
    int tty;
    int own_buf;           // buf is the reader's (not the text)
    int close_f;           // the stream is the reader's to close
};

#define AF_OUT_STREAM 1
#define AF_OUT_PIPE 2
#define AF_IN 3

struct awk_file {
    awk_file *next;
    char *name;
    int kind;
    int is_stdout;
    int own;               // the stream is closed with the file
    qvfile_stream *f;
    os_popen_handle *ph;
    char *wbuf;            // pipe output buffer
    uint64_t wlen, wcap;
    awk_reader *rd;        // AF_IN
};

/* ---- scratch arena for the values of one statement ---- */

struct awk_chunk {
    awk_chunk *next;
    uint64_t size, used;
    char *data;
};

struct awk_mark {
    awk_chunk *chunk;
    uint64_t used;
};

/* ---- a growable build buffer ---- */

struct awk_sb {
    char *p;
    uint64_t len, cap;
};

/* ---- frames of function calls ---- */

struct awk_lblock {
    awk_lblock *next;
    uint32_t cap, used;
    awk_cell *cells;
};

// Internal variables, in their order.
enum {
    V_CONVFMT, V_OFMT, V_FS, V_OFS, V_ORS, V_RS, V_RT, V_FILENAME, V_SUBSEP,
    V_ARGIND, V_ARGC, V_ARGV, V_ERRNO, V_FNR, V_NR, V_NF, V_IGNORECASE, V_ENVIRON,
    V_RSTART, V_RLENGTH, V_NSPECIAL
};

struct awk_state {
    lbuf *pool;
    awk_api *api;

    // names
    awk_htab gnames;   // global variables -> index in globals
    awk_func *funcs;   // every function named so far (defined or only called)
    awk_cell *globals;
    int nglobals, capglobals;

    // program
    awk_node *begin, **begin_tail;
    awk_node *end, **end_tail;
    awk_rule *rules, **rules_tail;
    const char *progname;  // "cmd. line" or the -f file
    awk_node *calls;       // user function calls, checked after parsing
    int lineno;

    // fields
    awk_cell *fields;   // [0] is the record
    int nf;
    int fcap;
    int split_done;     // 0 not split, 1 split whole, 2 split up to split_pos
    uint64_t split_pos;

    // separators
    int fs_mode;        // 0 blanks, 1 one char, 2 every char, 3 regex
    char fs_char;
    awk_regex *fs_re;
    int rs_mode;        // 0 one char, 1 paragraph, 2 regex
    char rs_char;
    awk_regex *rs_re;
    int icase;

    // regex cache for dynamic expressions
    awk_htab recache;
    awk_regex **relist;
    int nrelist, caprelist;

    // input
    awk_reader *main_rd;
    int seen_file;
    int main_done;
    awk_file *files;    // open files and pipes
    awk_file *f_stdout;
    awk_file *f_stderr;
    int stdout_tty;

    // run
    awk_chunk *chunks, *cur_chunk;
    awk_lblock *lblocks;
    awk_cell *frame;    // current function's locals
    int call_depth;
    jmp_buf ctl_jump;   // next, nextfile and exit land here
    int ctl_armed;
    int exit_code;
    uint32_t seed;       // srand's seed (1 at the start)
    awk_cell ret;        // return value of the function call being finished

    awk_sb sb;           // build buffer of printf, record rebuilds, substitutions
    awk_regex *all_re;   // every compiled expression
    int phase;           // 0 BEGIN, 1 records, 2 END, 3 done
    int parsed;          // the program is parsed: no new variables from here on
    uintptr_t stack_low; // recursion below this stack address is refused

    // service mode
    int text_used;
    int cb_stopped;      // the callback asked for no more pieces
};

/* ---- shared between the files ---- */

[[noreturn]] void awk_syntax_error(awk_state *st, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Ends the run with an error when the stack nears its end (deep recursion).
void awk_stack_check(awk_state *st);
void *awk_alloc(awk_state *st, uint64_t size);
void *awk_zalloc(awk_state *st, uint64_t size);
char *awk_strndup(awk_state *st, const char *s, uint64_t n);
void awk_free(awk_state *st, void *p);
int awk_var_index(awk_state *st, const char *name);  // global, made on first use
awk_func *awk_func_get(awk_state *st, const char *name);
awk_regex *awk_regex_new(awk_state *st, const char *src, uint32_t len);
// Translates the escapes of a regular-expression literal into the expression text.
char *awk_regex_text(awk_state *st, const char *s, uint32_t len, uint32_t *outlen);
// Processes backslash escapes of a string literal or an assignment value.
char *awk_unescape(awk_state *st, const char *s, uint32_t len, uint32_t *outlen);
// Parses program text (name names it in messages) into st's rules and functions.
void awk_parse(awk_state *st, const char *text, const char *name);
// A DFA for the expression text, or null when its syntax is beyond the DFA's.
awk_dfa *awk_dfa_new(awk_state *st, const char *re, uint32_t len);
// 1 when the expression matches somewhere in s, 0 when not, -1 when the DFA gave up.
int awk_dfa_test(awk_state *st, awk_dfa *d, const char *s, uint64_t len, int notbol);
void awk_dfa_free(awk_state *st, awk_dfa *d);
// After every source: each called function is defined and takes the arguments given.
void awk_parse_check(awk_state *st);
int awk_builtin_lookup(const char *name, uint32_t len);

// The string service's two steps (each under the runner's trap): internal variables,
// fs, vars and the program; then the run over the text or the files.
void awk_api_setup(awk_state *st);
int awk_api_run(awk_state *st);

/* ---- built-in functions ---- */

enum awk_builtin {
    B_ATAN2, B_COS, B_EXP, B_INT, B_LOG, B_RAND, B_SIN, B_SQRT, B_SRAND,
    B_AND, B_COMPL, B_LSHIFT, B_OR, B_RSHIFT, B_XOR,
    B_GENSUB, B_GSUB, B_INDEX, B_LENGTH, B_MATCH, B_SPLIT, B_SPRINTF, B_SUB, B_SUBSTR,
    B_TOLOWER, B_TOUPPER, B_SYSTIME, B_STRFTIME, B_MKTIME, B_CLOSE, B_FFLUSH, B_SYSTEM,
    B_COUNT
};

struct awk_builtin_row {
    const char *name;
    int8_t min_args;
    int8_t max_args;
};

extern const awk_builtin_row awk_builtins[B_COUNT];
