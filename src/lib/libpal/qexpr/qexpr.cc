// Rule filter: rule lists, commands (rule_mode, include), the atomic swap of a parsed
// rule set, evaluation of items and the rule text dump.
#include "libpal/qexpr/qexpr.h"

#include <errno.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "libpal/basic/dict.h"
#include "libpal/basic/ptr_array.h"
#include "libpal/comm/os_mutex.h"
#include "libpal/comm/verr.h"
#include "libpal/hash/hash.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_panic.h"
#include "libpal/os/os_time.h"
#include "libpal/regex/regex_ex.h"
#include "libpal/string/str_escape2.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_map.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_search.h"
#include "libpal/string/str_tool.h"
#include "libpal/string/str_vars.h"
#include "liblog/liblog.h"

// Decides whether an item passes a list of rules, each comparing a variable with a value. Rule
// text goes through the parser, whose callback add_proc collects statements in pending lists;
// run_commands then carries out the commands among them, and commit_pending puts the lists in
// force. qexpr_filter_drop walks the main list and then the include list, fetches each variable
// with get_item and compares it in expr_operate. The mutex guards the active lists and the rule
// mode. The pending lists and in_include are used without it, so only one thread at a time may add
// or parse rules on a handle.
#define TAG "pal"

/* ---- rules and rule lists ---- */

static bool is_match_op(int opcode) { return opcode == QEXPR_OP_MATCH || opcode == QEXPR_OP_NMATCH; }

// Copies both texts, with null taken as empty, so the caller keeps its own. An expression that
// does not compile is logged and leaves its slot null, but the rule is still created.
qexpr_rule *qexpr_rule_new(int enabled, const char *var, int opcode, const char *value, int kind) {
    qexpr_rule *r = (qexpr_rule *)pl_zalloc(sizeof *r);
    if (!r) return nullptr;
    r->enabled = (uint8_t)enabled;
    r->var = pl_strdup(var ? var : "");
    r->value = pl_strdup(value ? value : "");
    r->opcode = opcode;
    r->kind = kind;
    // The record was allocated zeroed, so qexpr_rule_free can take it half built.
    if (!r->var || !r->value) {
        qexpr_rule_free(r);
        return nullptr;
    }
    if (kind != QEXPR_KIND_CMD && is_match_op(opcode)) {
        // Compiled once here, not for every item evaluated.
        for (int icase = 0; icase < 2; icase++) {
            regex_t *re = (regex_t *)pl_malloc(sizeof *re);
            if (!re) {
                qexpr_rule_free(r);
                return nullptr;
            }
            // REG_NOSUB because only hit or miss is wanted. REG_NEWLINE lets ^ and $ match at
            // every line of a text and keeps a dot from matching a line break.
            int flags = REG_EXTENDED | REG_NEWLINE | REG_NOSUB | (icase ? REG_ICASE : 0);
            if (regcomp(re, r->value, flags) != 0) {
                LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "regcomp");
                pl_free(re);
                re = nullptr;
            }
            // Slot 0 respects case and slot 1 ignores it; the filter chooses between them at
            // evaluation time.
            r->re[icase] = re;
        }
    }
    return r;
}

void qexpr_rule_free(qexpr_rule *r) {
    if (!r) return;
    for (void *re : r->re) {
        if (!re) continue;
        regfree((regex_t *)re);
        pl_free(re);
    }
    pl_free(r->var);
    pl_free(r->value);
    pl_free(r);
}

static ptr_array *rules_list_new(void) {
    ptr_array *pa = (ptr_array *)pl_zalloc(sizeof *pa);
    if (!pa) return nullptr;
    if (ptr_array_init(pa) != 0) {
        pl_free(pa);
        return nullptr;
    }
    return pa;
}

// The list owns its rules, so they go with it. Null is accepted, which lets callers pass lists
// that were never created.
void qexpr_rules_free(ptr_array *list) {
    if (!list) return;
    for (uint64_t i = 0; i < list->count; i++) qexpr_rule_free((qexpr_rule *)list->data[i]);
    ptr_array_exit(list);
    pl_free(list);
}

// Builds every rule anew, compiling its expressions again, so that the two lists can be freed
// independently. Null comes back for a null list as well as for a failure; the caller has to tell
// them apart.
ptr_array *qexpr_rules_dup(ptr_array *list) {
    if (!list) return nullptr;
    ptr_array *out = rules_list_new();
    if (!out) return nullptr;
    for (uint64_t i = 0; i < list->count; i++) {
        qexpr_rule *r = (qexpr_rule *)list->data[i];
        qexpr_rule *c = qexpr_rule_new(r->enabled, r->var, r->opcode, r->value, r->kind);
        if (!c || ptr_array_add(out, c) != 0) {
            // The rule is not in the new list at this point, so freeing that list would not reach
            // it.
            qexpr_rule_free(c);
            qexpr_rules_free(out);
            return nullptr;
        }
    }
    return out;
}

/* ---- handle ---- */

qexpr *qexpr_new(qexpr_var_source *src) {
    qexpr *h = (qexpr *)pl_zalloc(sizeof *h);
    if (!h) return nullptr;
    // Only the pointer is kept and qexpr_free does not release it: the source must outlive the use
    // of the handle.
    h->src = src;
    h->rule_mode = QEXPR_MODE_OR;
    h->mtx = mutex_malloc();
    if (!h->mtx) {
        pl_free(h);
        return nullptr;
    }
    return h;
}

// Leaves the active lists alone, which is why rules already in force survive a failed parse.
void qexpr_clear_pending(qexpr *h) {
    if (!h) return;
    qexpr_rules_free(h->pend_main);
    qexpr_rules_free(h->pend_inc);
    h->pend_main = h->pend_inc = nullptr;
    h->in_include = 0;
}

void qexpr_free(qexpr *h) {
    if (!h) return;
    qexpr_clear_pending(h);
    qexpr_rules_free(h->main_rules);
    qexpr_rules_free(h->inc_rules);
    mutex_free(h->mtx);
    pl_free(h);
}

static void set_rule_mode(qexpr *h, int mode) {
    mutex_lock(h->mtx);
    h->rule_mode = mode;
    mutex_unlock(h->mtx);
}

/* ---- adding statements ---- */

// ${NAME} values: the source's expansion values, or the date keywords and then the
// process environment.
static char *expand_lookup(const char *name, void *user) {
    // The result is an allocated copy, or null for an unknown name. A handle with a source looks
    // only in that source's expansion values and never falls back to dates or the environment.
    qexpr *h = (qexpr *)user;
    if (h->src) {
        if (!h->src->expand) return nullptr;
        const char *v = (const char *)dict_get(h->src->expand, name, nullptr);
        return v ? pl_strdup(v) : nullptr;
    }
    // Must start empty: an unknown keyword leaves it untouched, and the test below reads that as
    // no match. A date keyword thus wins over an environment variable of the same name.
    char date[32] = "";
    os_date_keyword_to_str(name, date, sizeof date);
    if (date[0]) return pl_strdup(date);
    const char *env = getenv(name);
    return env ? pl_strdup(env) : nullptr;
}

static bool source_knows(qexpr_var_source *src, const char *var) {
    return (src->typed && str_map_find(src->typed, var) >= 0) || (src->text && str_map_find(src->text, var) >= 0);
}

// Appends one statement to a pending list. Returns -2 when the handle has a source that lacks the
// variable, -3 for an expression that is too large and -1 for other failures. Commands skip the
// variable check, since their name is not a variable.
static int add_rule(qexpr *h, int enabled, const char *var, int opcode, const char *value, int expand, int kind) {
    if (h->src && kind != QEXPR_KIND_CMD && !source_knows(h->src, var)) return -2;
    char *expanded = nullptr;
    if (expand) {
        expanded = str_expand_vars_imp(value, expand_lookup, h);
        if (!expanded) return -1;
        value = expanded;
    }
    // Measured after expansion, because that is the text to be compiled, and before
    // qexpr_rule_new, which runs regcomp.
    if (kind != QEXPR_KIND_CMD && is_match_op(opcode) && regex_expanded_size(value) > QEXPR_MATCH_MAX_SIZE) {
        LOG_ERR(TAG, "match [%s] too large", value);
        pl_free(expanded);
        return -3;
    }
    // parse_level sets in_include while it reads an included text, and that alone decides which
    // list a statement joins. The list is created with its first statement.
    ptr_array **slot = h->in_include ? &h->pend_inc : &h->pend_main;
    if (!*slot) *slot = rules_list_new();
    qexpr_rule *r = *slot ? qexpr_rule_new(enabled, var, opcode, value, kind) : nullptr;
    // The rule holds its own copy of the value by now.
    pl_free(expanded);
    if (!r) return -1;
    if (ptr_array_add(*slot, r) != 0) {
        qexpr_rule_free(r);
        return -1;
    }
    return 0;
}

static int add_proc(void *user, int enabled, const char *name, int opcode, const char *value, int expand, int kind) {
    return add_rule((qexpr *)user, enabled, name, opcode, value, expand, kind);
}

// The statement only becomes pending; qexpr_commit_main or the next successful qexpr_parse_str
// puts it in force. For a command the operator name is ignored and the value is stored unexpanded.
int qexpr_add_rules(qexpr *h, int enabled, const char *var, const char *opcode_name, const char *value, int kind) {
    PL_ASSERT_RET(TAG, h!=NULL, -1);
    if (!var || !value) return -1;
    if (kind == QEXPR_KIND_CMD) return add_rule(h, enabled, var, 0, value, 0, kind);
    int opcode = qexpr_opcode_find(opcode_name);
    if (opcode < 0) {
        LOG_ERR(TAG, "opcode=[%s] Unsupported", opcode_name ? opcode_name : "");
        return -1;
    }
    return add_rule(h, enabled, var, opcode, value, 1, kind);
}

/* ---- parsing and committing ---- */

static int parse_level(qexpr *h, const char *text, char *errbuf, int level);

// Runs the enabled commands of the list from index start on; 0, or -1 with errbuf set.
static int run_commands(qexpr *h, ptr_array *list, uint64_t start, int level, char *errbuf) {
    for (uint64_t i = start; list && i < list->count; i++) {
        qexpr_rule *r = (qexpr_rule *)list->data[i];
        if (!r->enabled || r->kind != QEXPR_KIND_CMD) continue;
        if (strcmp(r->var, "rule_mode") == 0) {
            if (strcmp(r->value, "or") == 0) {
                set_rule_mode(h, QEXPR_MODE_OR);
            } else if (strcmp(r->value, "and") == 0) {
                set_rule_mode(h, QEXPR_MODE_AND);
            } else {
                str_sprintf_s2(errbuf, QEXPR_ERRBUF_SIZE, "rule_mode = %s error, [or and]", r->value);
                return -1;
            }
        } else if (strcmp(r->var, "include") == 0) {
            // Level is 1 while the commands of an included text run, so an include found there is
            // refused and the recursion ends after one step.
            if (level) {
                str_sprintf_s2(errbuf, QEXPR_ERRBUF_SIZE, "Only one level of include is supported");
                return -1;
            }
            char *path = str_expand_env_vars(r->value);
            if (!path) {
                str_sprintf_s2(errbuf, QEXPR_ERRBUF_SIZE, "expr malloc failed");
                return -1;
            }
            // Cleared so that the value saved after the read can only come from this attempt; a
            // failure that sets nothing is reported as ENOENT.
            errno = 0;
            char *text = os_cat(path);
            int eno = errno;
            // An empty file reads as no text at all: it holds no rules, it is no error.
            if (!text && os_is_file(path) == 1 && access(path, R_OK) == 0) text = pl_strdup("");
            if (!text) {
                str_sprintf_s2(errbuf, QEXPR_ERRBUF_SIZE, "include [%s][%s] error: %s", r->value, path,
                               os_errno_str(eno ? eno : ENOENT));
                pl_free(path);
                return -1;
            }
            pl_free(path);
            int rc = parse_level(h, text, errbuf, 1);
            pl_free(text);
            // On failure parse_level has already freed both pending lists, including the one
            // walked here, so neither r nor list may be touched again.
            if (rc < 0) return -1;
        } else {
            str_sprintf_s2(errbuf, QEXPR_ERRBUF_SIZE, "unsupprot cmd [%s] error", r->var);
            return -1;
        }
    }
    return 0;
}

// Parses the whole text first and runs its commands afterwards. With 5 statements left by a first
// include, start is 5 for the second, so the first file's commands are not repeated. Any failure
// throws away everything pending, at both levels.
static int parse_level(qexpr *h, const char *text, char *errbuf, int level) {
    h->in_include = level;
    // A second include file adds to the include list: only its own commands run.
    uint64_t start = level && h->pend_inc ? h->pend_inc->count : 0;
    int r = qparser_parse(text, add_proc, h, errbuf);
    // Reset before anything else is added, so that later statements go to the main list again.
    h->in_include = 0;
    if (r < 0 || run_commands(h, level ? h->pend_inc : h->pend_main, start, level, errbuf) < 0) {
        qexpr_clear_pending(h);
        return -1;
    }
    return 0;
}

// Replaces both lists together, so a text without an include also drops the old included rules.
// The old lists are freed after unlocking: readers hold the mutex for their whole walk, so nobody
// can still be using them.
static void commit_pending(qexpr *h) {
    mutex_lock(h->mtx);
    ptr_array *old_main = h->main_rules, *old_inc = h->inc_rules;
    h->main_rules = h->pend_main;
    h->inc_rules = h->pend_inc;
    mutex_unlock(h->mtx);
    h->pend_main = h->pend_inc = nullptr;
    qexpr_rules_free(old_main);
    qexpr_rules_free(old_inc);
}

int qexpr_parse_str(qexpr *h, const char *text, char *errbuf) {
    PL_ASSERT_RET(TAG, h!=NULL, -1);
    char scratch[QEXPR_ERRBUF_SIZE];
    if (!errbuf) errbuf = scratch;
    errbuf[0] = 0;
    // Pending rules left by qexpr_add_rules belong to the text that is parsed now.
    if (parse_level(h, text ? text : "", errbuf, 0) < 0) return -1;
    commit_pending(h);
    return 0;
}

// Puts rules gathered by qexpr_add_rules in force without any text. Their commands run first, and
// an include among them is parsed into the pending include list.
int qexpr_commit_main(qexpr *h, char *errbuf) {
    PL_ASSERT_RET(TAG, h!=NULL, -1);
    char scratch[QEXPR_ERRBUF_SIZE];
    if (!errbuf) errbuf = scratch;
    errbuf[0] = 0;
    h->in_include = 0;
    if (run_commands(h, h->pend_main, 0, 0, errbuf) < 0) {
        qexpr_clear_pending(h);
        return -1;
    }
    commit_pending(h);
    return 0;
}

int qexpr_load_file(qexpr *h, const char *path, char *errbuf) {
    PL_ASSERT_RET(TAG, h!=NULL, -1);
    char *text = path ? os_cat(path) : nullptr;
    // A null path, or a file that yields no text, counts as success and keeps the current rules.
    if (!text) return 0;
    int r = qparser_check(text, errbuf);
    // Parsed only when the check returns exactly 0; a positive check result goes back to the
    // caller unchanged.
    if (r == 0) r = qexpr_parse_str(h, text, errbuf);
    pl_free(text);
    return r < 0 ? -1 : r;
}

/* ---- copying, walking, dumping ---- */

int qexpr_copy(qexpr *dst, qexpr *src) {
    PL_ASSERT_RET(TAG, dst!=NULL && src!=NULL, -1);
    if (dst == src) return 0;
    // The two mutexes are held one after the other, never together, so copies running in opposite
    // directions cannot deadlock.
    mutex_lock(src->mtx);
    int mode = src->rule_mode;
    ptr_array *m = qexpr_rules_dup(src->main_rules);
    ptr_array *i = qexpr_rules_dup(src->inc_rules);
    // A null copy means failure only where there was a list to copy.
    bool failed = (src->main_rules && !m) || (src->inc_rules && !i);
    mutex_unlock(src->mtx);
    if (failed) {
        qexpr_rules_free(m);
        qexpr_rules_free(i);
        return -1;
    }
    mutex_lock(dst->mtx);
    ptr_array *old_m = dst->main_rules, *old_i = dst->inc_rules;
    dst->main_rules = m;
    dst->inc_rules = i;
    dst->rule_mode = mode;
    mutex_unlock(dst->mtx);
    qexpr_rules_free(old_m);
    qexpr_rules_free(old_i);
    return 0;
}

// Visits the main list alone, disabled rules included. A command is reported with opcode 0 and
// kind 0, so fn must look at the cmd argument first. fn runs with the mutex held, and the rule it
// gets may be freed by a later commit, so it must not keep the pointer.
int qexpr_foreach(qexpr *h, qexpr_foreach_proc fn, void *arg) {
    PL_ASSERT_RET(TAG, h!=NULL, -1);
    if (!fn) return -1;
    mutex_lock(h->mtx);
    for (uint64_t i = 0; h->main_rules && i < h->main_rules->count; i++) {
        qexpr_rule *r = (qexpr_rule *)h->main_rules->data[i];
        int cmd = r->kind == QEXPR_KIND_CMD;
        fn(r->enabled, cmd, r->var, cmd ? 0 : r->opcode, r->value, cmd ? 0 : r->kind, arg, r);
    }
    mutex_unlock(h->mtx);
    return 0;
}

static bool list_has_rules(ptr_array *list) {
    for (uint64_t i = 0; list && i < list->count; i++) {
        qexpr_rule *r = (qexpr_rule *)list->data[i];
        if (r->enabled && r->kind != QEXPR_KIND_CMD) return true;
    }
    return false;
}

int qexpr_has_rules(qexpr *h) {
    if (!h) return 0;
    mutex_lock(h->mtx);
    int r = list_has_rules(h->main_rules) || list_has_rules(h->inc_rules);
    mutex_unlock(h->mtx);
    return r;
}

// Writes one statement per line: "~ " marks a disabled one, "@" a command and "!" a negated rule.
// The value is quoted only when it contains a space.
static int dump_list(sbuf *sb, ptr_array *list) {
    for (uint64_t i = 0; list && i < list->count; i++) {
        qexpr_rule *r = (qexpr_rule *)list->data[i];
        char *esc = str_escape_tab_alloc(r->value);
        if (!esc) return -1;
        const char *pre = r->enabled ? "" : "~ ";
        bool space = strchr(r->value, ' ') != nullptr;
        int rc;
        if (r->kind == QEXPR_KIND_CMD)
            rc = sbuf_printf(sb, space ? "%s@ %s '%s'\n" : "%s@ %s %s\n", pre, r->var, esc);
        else
            rc = sbuf_printf(sb, space ? "%s%s %s %s \"%s\"\n" : "%s%s %s %s %s\n", pre,
                             r->kind == QEXPR_KIND_NOT ? "!" : "", r->var, qexpr_opcode_name(r->opcode), esc);
        pl_free(esc);
        if (rc < 0) return -1;
    }
    return 0;
}

static char *dump_rules(qexpr *h, bool full) {
    PL_ASSERT_RET(TAG, h!=NULL, nullptr);
    sbuf *sb = sbuf_new();
    if (!sb) return nullptr;
    // Held over the whole dump so that the mode and both lists come from one state of the handle.
    mutex_lock(h->mtx);
    int rc = sbuf_printf(sb, "# rule_mode=%s\n", h->rule_mode == QEXPR_MODE_AND ? "and" : "or") < 0 ? -1 : 0;
    if (rc == 0) rc = sbuf_append(sb, "#main----------------------\n");
    if (rc == 0) rc = dump_list(sb, h->main_rules);
    if (rc == 0 && full) {
        rc = sbuf_append(sb, "#include-------------------\n");
        if (rc == 0) rc = dump_list(sb, h->inc_rules);
    }
    if (rc == 0) rc = sbuf_append(sb, "#end-----------------------\n");
    mutex_unlock(h->mtx);
    if (rc != 0) {
        sbuf_free(sb);
        return nullptr;
    }
    return sbuf_detach(sb);
}

char *qexpr_dump_main_rules(qexpr *h) { return dump_rules(h, false); }
char *qexpr_dump_rules_str(qexpr *h) { return dump_rules(h, true); }

// Hashes the dump text, so the mode, the order of rules and disabled rules all count, as do the
// included ones. 0 is returned when the dump fails.
uint64_t qexpr_rules_crc(qexpr *h) {
    char *text = qexpr_dump_rules_str(h);
    if (!text) return 0;
    uint64_t crc = hash_crc64(text, strlen(text), 0);
    pl_free(text);
    return crc;
}

/* ---- evaluation ---- */

static bool is_number_type(int type) {
    return type == QEXPR_T_U8 || type == QEXPR_T_U16 || type == QEXPR_T_U32 || type == QEXPR_T_U64;
}

static uint64_t item_number(const qexpr_value *item) {
    switch (item->type) {
    case QEXPR_T_U8: return item->v.u8;
    case QEXPR_T_U16: return item->v.u16;
    case QEXPR_T_U32: return item->v.u32;
    default: return item->v.u64;
    }
}

static int item_width(int type) {
    switch (type) {
    case QEXPR_T_U8: return 1;
    case QEXPR_T_U16: return 2;
    case QEXPR_T_U32: return 4;
    default: return 8;
    }
}

static void format_number(const qexpr_value *item, char *buf, uint64_t size) {
    if (item->type == QEXPR_T_U64)
        str_sprintf_s2(buf, size, "%lu", (unsigned long)item->v.u64);
    else
        str_sprintf_s2(buf, size, "%u", (unsigned)item_number(item));
}

// Maps the sign of a comparison to opcodes 2 to 13. Both numbers in a case mean the same test;
// whether letter case mattered was settled by the function that produced cmp.
static bool text_cmp_holds(int cmp, int op) {
    switch (op) {
    case 2: case 4: return cmp == 0;
    case 3: case 5: return cmp != 0;
    case 6: case 8: return cmp < 0;
    case 7: case 9: return cmp > 0;
    case 10: case 12: return cmp <= 0;
    default: return cmp >= 0;  // 11, 13
    }
}

// A "match" operator with a compiled expression; a missing one never matches.
static int re_operate(const char *text, const qexpr_operand *op, int opcode) {
    bool hit = op->re && regexec((const regex_t *)op->re, text, 0, nullptr, 0) == 0;
    // An odd opcode is the negated form: without a compiled expression hit is false, so the odd
    // one holds.
    return (opcode & 1) ? !hit : hit;
}

// From 2 on the opcodes come in groups of four: adding 2 gives the same test without regard to
// letter case, so 14 becomes 16. Opcodes 0 and 1 have no such variant. The filter and
// expr_operate_str rely on this layout, so a new operator has to keep it.
static int text_operate(const char *text, const char *value, int opcode) {
    switch (opcode) {
    case 0: case 1: {
        bool found = mem_search_hex(text, strlen(text), value) != nullptr;
        return opcode == 0 ? found : !found;
    }
    case 2: case 3: case 6: case 7: case 10: case 11:
        return text_cmp_holds(strcmp(text, value), opcode);
    case 4: case 5: case 8: case 9: case 12: case 13:
        return text_cmp_holds(strcasecmp(text, value), opcode);
    case 14: return strstr(text, value) != nullptr;
    case 15: return strstr(text, value) == nullptr;
    case 16: return str_istr(text, value) != nullptr;
    case 17: return str_istr(text, value) == nullptr;
    case 18: return str_find_word(text, value) != nullptr;
    case 19: return str_find_word(text, value) == nullptr;
    case 20: return str_ifind_word(text, value) != nullptr;
    case 21: return str_ifind_word(text, value) == nullptr;
    case 22: return str_starts_with(text, value);
    case 23: return !str_starts_with(text, value);
    // An empty value compares zero characters and so matches every text.
    case 24: return strncasecmp(text, value, strlen(value)) == 0;
    case 25: return strncasecmp(text, value, strlen(value)) != 0;
    case 26: return str_ends_with(text, value);
    case 27: return !str_ends_with(text, value);
    case 28: return str_iends_with(text, value);
    case 29: return !str_iends_with(text, value);
    // Only 1 is a match; any other result counts as none, and then the negated opcode holds.
    case 30: return pl_glob_match_list_imp(text, value, 0, 0) == 1;
    case 31: return pl_glob_match_list_imp(text, value, 0, 0) != 1;
    case 32: return pl_glob_match_list_imp(text, value, 1, 0) == 1;
    case 33: return pl_glob_match_list_imp(text, value, 1, 0) != 1;
    case 34: return regmatch(text, value) == 1;
    case 35: return regmatch(text, value) != 1;
    case 36: return regmatch_icase(text, value) == 1;
    case 37: return regmatch_icase(text, value) != 1;
    default: return 0;
    }
}

// Numbers are compared as numbers for opcodes 0 to 3, 6, 7, 10 and 11, and as text for the rest.
// Strings always take the text path, and an item of another type gives 0.
int expr_operate(const qexpr_value *item, const qexpr_operand *operand, int opcode) {
    if (!item || !operand || opcode < 0) return 0;
    const char *value = operand->text ? operand->text : "";
    if (is_number_type(item->type)) {
        uint64_t n = item_number(item);
        int width = item_width(item->type);
        uint64_t rn = operand->num;
        // The operand is cut to the item's width, so 257 compared with a one-byte item counts as
        // 1. Eight-byte items are left out because shifting by 64 is undefined.
        if (width < 8) rn &= (UINT64_C(1) << (width * 8)) - 1;
        switch (opcode) {
        case 0: case 1: {
            unsigned char bytes[8];
            // Lowest byte first whatever the machine, so a two-byte 0x1234 is searched as 34 12.
            for (int i = 0; i < width; i++) bytes[i] = (unsigned char)(n >> (8 * i));
            bool found = mem_search_hex(bytes, (uint64_t)width, value) != nullptr;
            return opcode == 0 ? found : !found;
        }
        case 2: return n == rn;
        case 3: return n != rn;
        case 6: return n < rn;
        case 7: return n > rn;
        case 10: return n <= rn;
        case 11: return n >= rn;
        default: break;
        }
        char buf[128];
        // A text supplied with the number takes precedence over its decimal form.
        const char *text = item->text;
        if (!text) {
            format_number(item, buf, sizeof buf);
            text = buf;
        }
        // Tested through re_given and not re, since a null re here means that the expression did
        // not compile; text_operate would otherwise be handed the raw expression.
        if (operand->re_given && opcode >= QEXPR_OP_MATCH && opcode <= QEXPR_OP_MATCH + 3)
            return re_operate(text, operand, opcode);
        return text_operate(text, value, opcode);
    }
    if (item->type == QEXPR_T_STR) {
        const char *text = item->v.str ? item->v.str : "";
        if (operand->re_given && opcode >= QEXPR_OP_MATCH && opcode <= QEXPR_OP_MATCH + 3)
            return re_operate(text, operand, opcode);
        return text_operate(text, value, opcode);
    }
    return 0;
}

int expr_operate_str(const char *text, const char *value, int opcode, int icase, int debug) {
    if (!text || !value) return 0;
    // Expects the case-sensitive opcode, such as 2, which becomes 4; the variant must not be
    // passed together with icase.
    if (icase && opcode > 1) opcode += 2;
    if (debug) LOG_DBG(TAG, "%s [%s] [%s]\n", qexpr_opcode_name(opcode), text, value);
    qexpr_value item;
    memset(&item, 0, sizeof item);
    item.type = QEXPR_T_STR;
    item.v.str = text;
    item.text = text;
    qexpr_operand op = {value, str_parse_number_u64(value), nullptr, 0};
    return expr_operate(&item, &op, opcode);
}

// The item's value of the rule's variable; false when the rule is to be skipped, with
// *stop set when no list can be evaluated at all.
static bool get_item(qexpr *h, const char *var, qexpr_lookup_proc lookup, void *user, qexpr_value *out,
                     bool *stop) {
    // A lookup function, when given, replaces the source entirely, and its failure skips just this
    // rule. Otherwise typed values come before text values. With neither lookup nor source no rule
    // can get a value, so the whole walk stops.
    memset(out, 0, sizeof *out);
    if (lookup) {
        if (lookup(var, out, user) < 0) {
            LOG_ERR(TAG, "var_proc get_arg1 [%s] failed\n", var);
            return false;
        }
        return true;
    }
    if (!h->src) {
        *stop = true;
        return false;
    }
    const qexpr_value *tv = h->src->typed ? (const qexpr_value *)str_map_get(h->src->typed, var) : nullptr;
    if (tv) {
        *out = *tv;
        return true;
    }
    if (h->src->text && str_map_find(h->src->text, var) >= 0) {
        out->type = QEXPR_T_STR;
        out->v.str = (const char *)str_map_get(h->src->text, var);
        // A known variable without a value is compared as empty text, not skipped.
        if (!out->v.str) out->v.str = "";
        out->text = out->v.str;
        return true;
    }
    return false;
}

// Returns 1 when the item is to be dropped. In "or" mode with plain rules, a miss sets the verdict
// to 1 and the first hit sets it to 0 and ends the walk; in "and" mode the first miss ends it with
// 1. For a negated rule a hit gives 1.
int qexpr_filter_drop(qexpr *h, qexpr_lookup_proc lookup, void *user) {
    PL_ASSERT_RET(TAG, h!=NULL, 0);
    // Without a source, letter case is ignored.
    int icase = h->src ? h->src->icase : 1;
    int debug = h->src ? h->src->debug : 0;
    // Stays locked until the walk ends, also while lookup runs, so that no commit can free a rule
    // in use.
    mutex_lock(h->mtx);
    int mode = h->rule_mode;
    int64_t counted = 0;
    int verdict = 0;
    bool stop = false, done = false;
    ptr_array *lists[2] = {h->main_rules, h->inc_rules};
    for (int li = 0; li < 2 && !stop && !done; li++) {
        ptr_array *list = lists[li];
        for (uint64_t i = 0; list && i < list->count && !stop && !done; i++) {
            qexpr_rule *r = (qexpr_rule *)list->data[i];
            if (!r->enabled || r->kind == QEXPR_KIND_CMD) continue;
            // Counted before the value is fetched: a list whose rules were all skipped is not
            // treated as empty and leaves the verdict at 0.
            counted++;
            qexpr_value item;
            if (!get_item(h, r->var, lookup, user, &item, &stop)) continue;
            // item.text may point here, so the item must not be used beyond this round.
            char buf[128];
            bool number = is_number_type(item.type);
            if (number && !item.text) {
                format_number(&item, buf, sizeof buf);
                item.text = buf;
            }
            if (item.type == QEXPR_T_STR && !item.v.str) item.v.str = "";
            int opcode = r->opcode;
            // Text shifts from opcode 2 on, numbers only from 14 on. Shifting a number's 2 to 4
            // would turn a numeric comparison into one of texts.
            if (icase && ((item.type == QEXPR_T_STR && opcode >= 2) || (number && opcode >= 14))) opcode += 2;
            qexpr_operand op = {r->value, str_parse_number_u64(r->value), nullptr, 0};
            if (is_match_op(r->opcode)) {
                // An opcode above QEXPR_OP_NMATCH has been shifted, which calls for the expression
                // that ignores case.
                op.re = r->re[opcode > QEXPR_OP_NMATCH ? 1 : 0];
                op.re_given = 1;
            }
            int res = expr_operate(&item, &op, opcode) ? 1 : 0;
            if (debug) {
                const char *shown = item.type == QEXPR_T_STR ? item.v.str : item.text ? item.text : "";
                LOG_DBG(TAG, "%s%s %s[%s] [%s] = %d\n", r->kind == QEXPR_KIND_NOT ? "!" : "",
                        qexpr_opcode_name(opcode), r->var, shown, r->value, res);
            }
            verdict = r->kind == QEXPR_KIND_NOT ? res : !res;
            if ((mode == QEXPR_MODE_OR && res) || (mode == QEXPR_MODE_AND && !res)) done = true;
        }
    }
    mutex_unlock(h->mtx);
    // With no enabled rule at all, "or" mode drops the item and "and" mode keeps it.
    if (!counted) return mode == QEXPR_MODE_OR ? 1 : 0;
    return verdict;
}
