// Rule filter: a small rule language ("level >= 3", "!tag == net", "@rule_mode and",
// "@include FILE") parsed into rule lists, and the evaluation that decides whether an
// item passing a channel is dropped. Rule sets are swapped under the handle's mutex, so
// evaluation on one thread may run while another thread reloads the rules.
#pragma once

#include <stdint.h>

struct ptr_array;
struct str_map;
struct dict;
struct mutex;

#define QEXPR_ERRBUF_SIZE 4096
#define QEXPR_NAME_SIZE 256   // name: at most 255 characters
#define QEXPR_OP_SIZE 64      // operator: at most 63 characters
#define QEXPR_VALUE_SIZE 256  // value: at most 255 characters after unescaping

// Statement kinds.
#define QEXPR_KIND_RULE 0
#define QEXPR_KIND_NOT 1  // rule written with a leading "!"
#define QEXPR_KIND_CMD 2  // command written with a leading at sign

// rule_mode values.
#define QEXPR_MODE_OR 0
#define QEXPR_MODE_AND 1

// Item value types.
#define QEXPR_T_U8 2
#define QEXPR_T_U16 6
#define QEXPR_T_U32 10
#define QEXPR_T_U64 14
#define QEXPR_T_STR 28

// Operator codes; bit 0 marks the negated form, code + 2 is the case-insensitive
// string form.
#define QEXPR_OP_FINDHEX 0
#define QEXPR_OP_NFINDHEX 1
#define QEXPR_OP_EQ 2
#define QEXPR_OP_NE 3
#define QEXPR_OP_LT 6
#define QEXPR_OP_GT 7
#define QEXPR_OP_LE 10
#define QEXPR_OP_GE 11
#define QEXPR_OP_FIND 14
#define QEXPR_OP_NFIND 15
#define QEXPR_OP_GFIND 18
#define QEXPR_OP_NGFIND 19
#define QEXPR_OP_STARTSWITH 22
#define QEXPR_OP_NSTARTSWITH 23
#define QEXPR_OP_ENDSWITH 26
#define QEXPR_OP_NENDSWITH 27
#define QEXPR_OP_GLOB 30
#define QEXPR_OP_NGLOB 31
#define QEXPR_OP_MATCH 34
#define QEXPR_OP_NMATCH 35

/* ---- rule text parser ---- */

// Called once per complete statement. opcode is 0 for commands; expand is 1 for rules
// whose value was not single-quoted. -2: the variable does not exist; another negative
// result: the rule could not be stored. A negative result stops the parse.
typedef int (*qparser_proc)(void *user, int enabled, const char *name, int opcode,
                            const char *value, int expand, int kind);

// One statement while it is parsed; reset at the start of every statement.
struct qparser_rec {
    uint8_t enabled;
    char name[QEXPR_NAME_SIZE];
    char op[QEXPR_OP_SIZE];
    char value[QEXPR_VALUE_SIZE];
    int32_t quote;  // 0 unquoted, 1 double-quoted, 2 single-quoted
    int32_t kind;
    int32_t line;   // line on which the statement began
    int32_t pos;    // its offset in the text
    qparser_proc proc;
    void *user;
    char *errbuf;   // QEXPR_ERRBUF_SIZE bytes
};

// 0, or -1 (or the callback's negative result) with the first error in errbuf.
// Statements before the error have already been passed on.
int qparser_parse(const char *text, qparser_proc proc, void *user, char *errbuf);
// Syntax and operator names only.
int qparser_check(const char *text, char *errbuf);
// The text in normal form, one line per statement (pl_free), or null on error.
char *qparser_dump(const char *text, char *errbuf);
// The whole file checked or dumped; "file open failed" when it cannot be read.
int qparser_check_file(const char *path, char *errbuf);
char *qparser_dump_file(const char *path, char *errbuf);
// Operator code of a name, or -1.
int qexpr_opcode_find(const char *name);
// Operator name of a code; an unknown code reads "unkown(%d)" (shared static buffer).
const char *qexpr_opcode_name(int code);
// Finishes one statement: operator lookup, unescaping, callback. 0 or negative.
int expr_check(qparser_rec *rec);

/* ---- rules and evaluation ---- */

struct qexpr_rule {
    uint8_t enabled;  // 0 for rules written with "~"
    char *var;
    int32_t opcode;   // 0 for commands
    char *value;
    int32_t kind;
    // "match" rules: the expression compiled when the rule is made, exact case [0] and
    // ignoring case [1]; null when it does not compile (the rule then never matches).
    void *re[2];
};

// A value of an item, filled by the lookup callback: the number in its width or the
// text, and its decimal text (null until needed; the filter formats it).
struct qexpr_value {
    int32_t type;  // QEXPR_T_*; any other type never matches
    union {
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
        const char *str;
    } v;
    const char *text;
};

// The rule's value as text and read as an unsigned 64-bit number (0 when not a number).
struct qexpr_operand {
    const char *text;
    uint64_t num;
    // For the "match" operators: the compiled expression to use (a regex_t), when
    // re_given is set; null then means that the expression did not compile. Without
    // re_given the text is compiled for the call.
    const void *re;
    int32_t re_given;
};

// Longest accepted "match" expression, counted by regex_expanded_size: larger ones
// are refused when the rule is made, as their compiled form needs too much memory.
#define QEXPR_MATCH_MAX_SIZE 1024

// Optional source of the item variables. typed maps a name to a qexpr_value pointer,
// text a name to a text value; expand gives the ${NAME} values (text values). When a
// source is given, rules may only name variables of its two maps.
struct qexpr_var_source {
    str_map *typed;
    str_map *text;
    dict *expand;
    int32_t debug;
    int32_t icase;
};

struct qexpr {
    qexpr_var_source *src;
    int32_t rule_mode;
    mutex *mtx;
    ptr_array *main_rules;
    ptr_array *inc_rules;
    ptr_array *pend_main;
    ptr_array *pend_inc;
    int32_t in_include;
};

// Item lookup of qexpr_filter_drop: negative when the item has no such variable.
typedef int (*qexpr_lookup_proc)(const char *var, qexpr_value *out, void *user);
// Rule walk of qexpr_foreach; for commands opcode and kind are 0. The result is ignored.
typedef int (*qexpr_foreach_proc)(int enabled, int is_command, const char *var, int opcode,
                                  const char *value, int kind, void *arg, qexpr_rule *rule);

qexpr *qexpr_new(qexpr_var_source *src);  // null when out of memory
void qexpr_free(qexpr *h);
// Parses the text and replaces the active rules; 0, or -1 with the reason in errbuf
// (QEXPR_ERRBUF_SIZE bytes), leaving the active rules as they were.
int qexpr_parse_str(qexpr *h, const char *text, char *errbuf);
// A file that cannot be read (or is empty) gives 0 and changes nothing.
int qexpr_load_file(qexpr *h, const char *path, char *errbuf);
// One rule into the pending list (commands as they are). 0 or negative.
int qexpr_add_rules(qexpr *h, int enabled, const char *var, const char *opcode_name,
                    const char *value, int kind);
// Runs the pending main list's commands and makes the pending lists active. 0 or -1.
int qexpr_commit_main(qexpr *h, char *errbuf);
void qexpr_clear_pending(qexpr *h);
// Deep copy of src's active lists and rule_mode into dst; -1 when out of memory.
int qexpr_copy(qexpr *dst, qexpr *src);
int qexpr_foreach(qexpr *h, qexpr_foreach_proc fn, void *arg);
// 1 when an active list holds an enabled rule that is not a command.
int qexpr_has_rules(qexpr *h);
// Rule text dumps (pl_free): main rules only, or main and include rules.
char *qexpr_dump_main_rules(qexpr *h);
char *qexpr_dump_rules_str(qexpr *h);
// CRC-64 of the full dump; 0 when there is none.
uint64_t qexpr_rules_crc(qexpr *h);
// 1 when the item is to be dropped, else 0.
int qexpr_filter_drop(qexpr *h, qexpr_lookup_proc lookup, void *user);

// 1 when the operator holds between the item value (left) and the operand (right).
int expr_operate(const qexpr_value *item, const qexpr_operand *operand, int opcode);
int expr_operate_str(const char *text, const char *value, int opcode, int icase, int debug);

void qexpr_rules_free(ptr_array *list);
qexpr_rule *qexpr_rule_new(int enabled, const char *var, int opcode, const char *value,
                           int kind);
void qexpr_rule_free(qexpr_rule *r);
ptr_array *qexpr_rules_dup(ptr_array *list);  // null when out of memory
