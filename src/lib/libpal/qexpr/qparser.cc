// Rule text parser: a single-pass character state machine. It reports the first error
// with its line and column and hands each complete statement to a callback.
#include <string.h>

#include "libpal/comm/verr.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/qexpr/qexpr.h"
#include "libpal/string/str_escape.h"
#include "libpal/string/str_escape2.h"
#include "libpal/string/str_safe.h"
#include "liblog/liblog.h"

// Turns rule text into statements and back into normalised text. qparser_parse walks the text once
// and collects name, operator and value in a single record, which expr_check completes by looking
// up the operator, unescaping the value and calling the caller's procedure. Checking is the same
// walk without a procedure, and dumping is the same walk with one that prints into a string
// buffer. The file variants load the text first and free it afterwards. Parsing keeps its state on
// the stack, so callers share nothing but the constant operator table.
#define TAG "pal"

static const code_name g_opcode_table[] = {
    {2, "=="},          {3, "!="},           {6, "<"},          {10, "<="},
    {7, ">"},           {11, ">="},          {14, "find"},      {15, "!find"},
    {18, "gfind"},      {19, "!gfind"},      {0, "findhex"},    {1, "!findhex"},
    {22, "startswith"}, {23, "!startswith"}, {26, "endswith"},  {27, "!endswith"},
    {30, "glob"},       {31, "!glob"},       {34, "match"},     {35, "!match"},
};
#define OPCODE_COUNT ((int)(sizeof g_opcode_table / sizeof g_opcode_table[0]))

// Exact, case-sensitive search through the table. Failure must be -1 and not 0, because 0 is the
// code of "findhex".
int qexpr_opcode_find(const char *name) {
    if (!name) return -1;
    for (int i = 0; i < OPCODE_COUNT; i++)
        if (strcmp(g_opcode_table[i].name, name) == 0) return g_opcode_table[i].code;
    return -1;
}

const char *qexpr_opcode_name(int code) { return code_name_get(code, g_opcode_table, OPCODE_COUNT); }

// Plain ASCII ranges on an unsigned byte, independent of the locale. Bytes from 0x80 up are
// neither letters nor digits, so UTF-8 text can stand in a value but not in a name.
static bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
static bool is_op_chr(unsigned char c) { return c == '=' || c == '!' || c == '<' || c == '>'; }

int expr_check(qparser_rec *rec) {
    // Commands keep 0, which is also the code of "findhex"; a callback has to look at kind before
    // it trusts the opcode.
    int opcode = 0;
    if (rec->kind != QEXPR_KIND_CMD) {
        opcode = qexpr_opcode_find(rec->op);
        if (opcode < 0) {
            str_sprintf_s2(rec->errbuf, QEXPR_ERRBUF_SIZE, "%d:0 opcode=[%s] Unsupported", rec->line, rec->op);
            return -1;
        }
    }
    // Escapes are decoded only now, after the state machine has found the end of the value. If
    // decoding gives null, the value stays as it was written.
    char *plain = str_unescape_cstr_alloc(rec->value, nullptr);
    if (plain) {
        // Decoding never lengthens the text, so the copy always fits.
        str_safecopy2(rec->value, sizeof rec->value, plain);
        pl_free(plain);
    } else {
        LOG_DBG(TAG, "avg2=%s escape fail\n", rec->value);
    }
    // Without a callback this is a pure check: the operator name has been verified and nothing is
    // stored.
    if (!rec->proc) return 0;
    // Single quotes switch off expansion of the value, and commands are passed on unexpanded
    // whatever their quoting.
    int expand = rec->kind != QEXPR_KIND_CMD && rec->quote != 2;
    int r = rec->proc(rec->user, rec->enabled, rec->name, opcode, rec->value, expand, rec->kind);
    // The callback reports only a number, so the message is made here: -2 is an unknown variable,
    // -3 a "match" expression that is too large, and any other negative result reads as an
    // allocation failure.
    if (r == -2)
        str_sprintf_s2(rec->errbuf, QEXPR_ERRBUF_SIZE, "var [%s] does not exist", rec->name);
    else if (r == -3)
        str_sprintf_s2(rec->errbuf, QEXPR_ERRBUF_SIZE, "%d:0 match [%s] too large", rec->line, rec->value);
    else if (r < 0)
        str_sprintf_s2(rec->errbuf, QEXPR_ERRBUF_SIZE, "expr malloc failed");
    return r;
}

// Appends c to a record field that holds at most size - 1 characters; false when full.
static bool field_add(char *field, uint64_t size, uint64_t *len, char c) {
    // One byte is kept for the terminator: with size 256 the 255th character is still stored and
    // the 256th is refused.
    if (*len + 1 >= size) return false;
    field[(*len)++] = c;
    field[*len] = 0;
    return true;
}

// States: 0 between statements, 1 after "!" or "@", 2 in a "#" comment, 3 in a single-quoted
// comment, 4 after "~", 5 in the name, 6 before the operator, 7 in the operator, 8 before the
// value, 9 in the value, 10 after it. For "level>=3" the path is 0, 5, 7, 9; with blanks around
// the operator it is 0, 5, 6, 7, 8, 9.
int qparser_parse(const char *text, qparser_proc proc, void *user, char *errbuf) {
    if (errbuf) errbuf[0] = 0;
    char scratch[QEXPR_ERRBUF_SIZE];
    // A local buffer stands in for a null errbuf, so the error paths here and in expr_check can
    // write without testing it.
    if (!errbuf) errbuf = scratch;
    if (!text) return 0;

    qparser_rec rec;
    memset(&rec, 0, sizeof rec);
    rec.proc = proc;
    rec.user = user;
    rec.errbuf = errbuf;
    uint64_t name_len = 0, value_len = 0;
    int state = 0, line = 1, col = 0;

#define PERR(fmt) \
    do { \
        str_sprintf_s2(errbuf, QEXPR_ERRBUF_SIZE, "%d:%d [%c-0x%2x] " fmt, line, col, (char)c, (unsigned)c); \
        return -1; \
    } while (0)
// The state moves on only when the statement was accepted. Each use needs its own break
// afterwards, since a break inside the macro would leave only its do loop.
#define FINISH(next) \
    do { \
        int r_ = expr_check(&rec); \
        if (r_ < 0) return r_; \
        state = (next); \
    } while (0)

    for (const char *p = text; *p; p++) {
        unsigned char c = (unsigned char)*p;
        // Columns count bytes from 1; a tab counts as one and a UTF-8 character as several.
        col++;
        switch (state) {
        case 0:
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') break;
            if (c == '#') { state = 2; break; }
            if (c == '\'') { state = 3; break; }
            // The one record is reused, so what the previous statement left must go first. The
            // operator in particular is built by appending and would otherwise grow onto the old
            // one.
            memset(rec.name, 0, sizeof rec.name);
            memset(rec.op, 0, sizeof rec.op);
            memset(rec.value, 0, sizeof rec.value);
            name_len = value_len = 0;
            rec.enabled = 1;
            rec.quote = 0;
            rec.kind = QEXPR_KIND_RULE;
            rec.line = line;
            rec.pos = (int32_t)(p - text);
            if (c == '!') { rec.kind = QEXPR_KIND_NOT; state = 1; break; }
            if (c == '@') { rec.kind = QEXPR_KIND_CMD; state = 1; break; }
            if (c == '~') { rec.enabled = 0; state = 4; break; }
            if (is_letter(c) || c == '_') {
                field_add(rec.name, sizeof rec.name, &name_len, (char)c);
                state = 5;
                break;
            }
            PERR("error: Var must start with letter or underscore");
        case 1:
            if (c == ' ' || c == '\t') break;
            if (is_letter(c) || c == '_') {
                field_add(rec.name, sizeof rec.name, &name_len, (char)c);
                state = 5;
                break;
            }
            PERR("error: Var must start with letter or underscore");
        case 2:
            // A semicolon ends a comment just as a newline does: in "# off; level >= 3" the rule
            // is active.
            if (c == '\n' || c == ';') state = 0;
            break;
        case 3:
            if (c == '\'') state = 0;
            break;
        case 4:
            if (c == ' ' || c == '\t') break;
            if (c == '!') { rec.kind = QEXPR_KIND_NOT; state = 1; break; }
            if (c == '@') { rec.kind = QEXPR_KIND_CMD; state = 1; break; }
            if (is_letter(c) || c == '_') {
                rec.kind = QEXPR_KIND_RULE;
                field_add(rec.name, sizeof rec.name, &name_len, (char)c);
                state = 5;
                break;
            }
            PERR("error:  ban_cmd character cannot appear");
        case 5:
            if (c == '\r') break;
            if (is_letter(c) || is_digit(c) || c == '.' || c == '@' || c == '_' || c == '-') {
                if (!field_add(rec.name, sizeof rec.name, &name_len, (char)c))
                    PERR("error: name longer than 255 characters");
                break;
            }
            // Commands have no operator and go straight to the value. Only a space is accepted
            // here; a tab after the name is a syntax error.
            if (c == ' ') { state = rec.kind == QEXPR_KIND_CMD ? 8 : 6; break; }
            if (is_op_chr(c)) {
                str_safecat_chr(rec.op, sizeof rec.op, (char)c);
                state = 7;
                break;
            }
            PERR("syntax error=2");
        case 6:
            if (c == ' ' || c == '\t') break;
            if (is_op_chr(c) || is_letter(c)) {
                str_safecat_chr(rec.op, sizeof rec.op, (char)c);
                state = 7;
                break;
            }
            PERR("syntax error=3");
        case 7:
            if (c == ' ' || c == '\t') { state = 8; break; }
            if (is_op_chr(c)) {
                str_safecat_chr(rec.op, sizeof rec.op, (char)c);
                break;
            }
            if (is_letter(c) || is_digit(c)) {
                // After "=", "<" or ">" a letter or digit starts the value, so "tag==net" needs no
                // blanks. After "!" or a letter it extends the operator, as "!find" requires, so
                // "!=" needs a blank before its value. A quoted value needs that blank after any
                // operator.
                if (rec.op[0] == '=' || rec.op[0] == '<' || rec.op[0] == '>') {
                    field_add(rec.value, sizeof rec.value, &value_len, (char)c);
                    state = 9;
                } else {
                    str_safecat_chr(rec.op, sizeof rec.op, (char)c);
                }
                break;
            }
            PERR("syntax error=4");
        case 8:
            if (c == '"') { rec.quote = 1; break; }
            if (c == '\'') { rec.quote = 2; break; }
            // Blanks before the value are skipped, except after an opening double quote, where
            // they belong to the value.
            if ((c == ' ' || c == '\t') && rec.quote != 1) break;
            if (c == '\r' || c == '\n') PERR("syntax error=5");
            field_add(rec.value, sizeof rec.value, &value_len, (char)c);
            state = 9;
            break;
        case 9:
            // Inside quotes, blanks, ";", "#" and newlines are ordinary characters; only the
            // matching quote ends the value.
            if (rec.quote) {
                if ((rec.quote == 1 && c == '"') || (rec.quote == 2 && c == '\'')) {
                    FINISH(10);
                    break;
                }
            } else if (c == '\t' || c == '\r' || c == ' ') {
                FINISH(10);
                break;
            } else if (c == ';' || c == '\n') {
                FINISH(0);
                break;
            } else if (c == '#') {
                FINISH(2);
                break;
            }
            if (!field_add(rec.value, sizeof rec.value, &value_len, (char)c))
                PERR("error: value longer than 255 characters");
            break;
        case 10:
            // The statement has already gone to the callback, so a failure here, as for the second
            // number in "level >= 3 4", comes after its rule was delivered.
            if (c == ' ' || c == '\t' || c == '\r') break;
            if (c == ';' || c == '\n') { state = 0; break; }
            if (c == '#') { state = 2; break; }
            PERR("syntax error=6");
        }
        // Counted after the switch, so that an error raised on the newline itself still names the
        // line it ends.
        if (c == '\n') {
            line++;
            col = 0;
        }
    }
#undef PERR
#undef FINISH

    // The last value may be ended by the end of the text instead of a newline, so its statement is
    // completed here. States 0, 2 and 10 have nothing pending; the rest stopped midway, as "level
    // >" does in state 7.
    if (state == 9) return expr_check(&rec);
    if (state == 0 || state == 2 || state == 10) return 0;
    str_sprintf_s2(errbuf, QEXPR_ERRBUF_SIZE, "%d:0 mode=%d Incomplete expression error", line, state);
    return -1;
}

int qparser_check(const char *text, char *errbuf) { return qparser_parse(text, nullptr, nullptr, errbuf); }

static bool has_space(const char *text) { return strchr(text, ' ') != nullptr; }

// Prints one statement in normal form: "~!tag==net" becomes "~ ! tag == net". A value containing a
// space is put in double quotes so that it reads back as one value.
static int dump_proc(void *user, int enabled, const char *name, int opcode, const char *value, int, int kind) {
    sbuf *sb = (sbuf *)user;
    const char *pre = enabled ? "" : "~ ";
    if (kind == QEXPR_KIND_CMD && has_space(value))
        return sbuf_printf(sb, "%s@ %s \"%s\"\n", pre, name, value) < 0 ? -1 : 0;
    char *esc = str_escape_tab_alloc(value);
    if (!esc) return -1;
    int r;
    if (kind == QEXPR_KIND_CMD)
        r = sbuf_printf(sb, "%s@ %s %s\n", pre, name, esc);
    else if (has_space(value))
        r = sbuf_printf(sb, "%s%s %s %s \"%s\"\n", pre, kind == QEXPR_KIND_NOT ? "!" : "", name,
                        qexpr_opcode_name(opcode), esc);
    else
        r = sbuf_printf(sb, "%s%s %s %s %s\n", pre, kind == QEXPR_KIND_NOT ? "!" : "", name,
                        qexpr_opcode_name(opcode), esc);
    pl_free(esc);
    return r < 0 ? -1 : 0;
}

// On success the buffer's string passes to the caller; on a parse error the partial output is
// discarded. When the buffer cannot be created, errbuf is left untouched.
char *qparser_dump(const char *text, char *errbuf) {
    sbuf *sb = sbuf_new();
    if (!sb) return nullptr;
    if (qparser_parse(text, dump_proc, sb, errbuf) < 0) {
        sbuf_free(sb);
        return nullptr;
    }
    return sbuf_detach_str(sb);
}

int qparser_check_file(const char *path, char *errbuf) {
    char *text = path ? os_file_load_str(path) : nullptr;
    if (!text) {
        if (errbuf) str_sprintf_s2(errbuf, QEXPR_ERRBUF_SIZE, "file open failed");
        return -1;
    }
    int r = qparser_check(text, errbuf);
    pl_free(text);
    return r;
}

// A null path is treated like an unreadable file. The dump is a separate string, so the loaded
// text can be freed before returning.
char *qparser_dump_file(const char *path, char *errbuf) {
    char *text = path ? os_file_load_str(path) : nullptr;
    if (!text) {
        if (errbuf) str_sprintf_s2(errbuf, QEXPR_ERRBUF_SIZE, "file open failed");
        return nullptr;
    }
    char *out = qparser_dump(text, errbuf);
    pl_free(text);
    return out;
}
