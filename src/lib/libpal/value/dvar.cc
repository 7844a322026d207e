// Settable shell variables ("set"): typed, with a range, a getter and setter
// or a bound number.
#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_argv.h"
#include "libpal/string/str_array.h"
#include "libpal/string/str_escape2.h"
#include "libpal/string/str_safe.h"
#include "libpal/value/shvar.h"
#include "libpal/value/shvar_imp.h"
#include "liblog/liblog.h"

// Variables are kept in the shared shvar registry, found by name, read and set as text, and
// exported as a listing, a name=value dump or JSON. Reading and setting follow one order: the
// variable's own callback comes first, and the bound value is used only when there is none. Both
// dumps fetch values through dvar_mgr_get and ignore its return code, so a variable that cannot be
// read still gets an entry.
#define TAG "pal"

// A bound value is usable when it holds its int itself (22) or its pointer
// word is set (23 and the other types, which value2 then refuses).
static int dvar_has_bound(const dvar *v) {
    return v->val.type == VALUE2_INT || v->val.value.p != nullptr;
}

dvar_mgr *dvar_mgr_new(void) {
    return (dvar_mgr *)shvar_mgr_new(sizeof(dvar_mgr));
}

void dvar_mgr_free(dvar_mgr *mgr) {
    // The test avoids forming a member address from a null manager.
    shvar_mgr_free(mgr ? &mgr->vars : nullptr);
}

int dvar_mgr_add(dvar_mgr *mgr, dvar *var) {
    PL_ASSERT_RET(TAG, mgr && var, -1);
    // A variable must be settable to qualify, by a setter or a bound value; a getter alone is not
    // enough.
    int ok = var->set != nullptr || dvar_has_bound(var);
    return shvar_add(&mgr->vars, var, ok, "var=%s set error\n");
}

dvar *dvar_mgr_find(dvar_mgr *mgr, const char *name) {
    return mgr ? (dvar *)shvar_find(&mgr->vars, name) : nullptr;
}

int dvar_mgr_exists(dvar_mgr *mgr, const char *name) {
    return dvar_mgr_find(mgr, name) ? 1 : 0;
}

// buf must hold DVAR_VAL_SIZE bytes, since that size is passed on whatever the caller really has.
int dvar_mgr_get(dvar *var, char *buf) {
    PL_ASSERT_RET(TAG, var && buf, -1);
    // The dumps reuse one buffer for all variables, so clearing it keeps a getter that writes
    // nothing from showing the previous variable's value.
    buf[0] = 0;
    if (var->get) return var->get(buf, DVAR_VAL_SIZE);
    if (dvar_has_bound(var)) return value2_get_str(&var->val, buf, DVAR_VAL_SIZE);
    // A variable with only a setter ends here, and the dumps print this text as its value.
    str_safecopy(buf, DVAR_VAL_SIZE, "error: not support");
    LOG_ERR(TAG, "error: var.name %s get=NULL error\n", var->name);
    return -1;
}

// A non-null errbuf must hold DVAR_ERR_SIZE bytes. An unknown name returns -12, apart from the -1
// for a variable with no way to be set.
int dvar_mgr_set(dvar_mgr *mgr, const char *name, const char *value, char *errbuf) {
    char local[DVAR_ERR_SIZE];
    if (!errbuf) errbuf = local;
    // The caller prints the text on failure: it must never be left unset.
    errbuf[0] = 0;
    dvar *v = dvar_mgr_find(mgr, name);
    if (!v) {
        str_sprintf_s2(errbuf, DVAR_ERR_SIZE, "The set variable '%s' does not exist", name ? name : "");
        return -12;
    }
    if (v->set) return v->set(value ? value : "", errbuf);
    // The bound path is not given errbuf, so the text stays empty and only the return code tells
    // of a failure.
    if (dvar_has_bound(v)) return value2_set_str(&v->val, value);
    return -1;
}

char *dvar_mgr_list(dvar_mgr *mgr) {
    if (!mgr || mgr->vars.count == 0) return nullptr;
    sbuf *sb = sbuf_new();
    if (!sb) return nullptr;
    for (uint64_t i = 0; i < mgr->vars.count; i++) {
        dvar *v = (dvar *)mgr->vars.data[i];
        sbuf_printf(sb, "set %s [%s] -- %s\n", v->name, v->range ? v->range : "", v->desc ? v->desc : "");
    }
    return sbuf_detach(sb);
}

str_array *dvar_mgr_names(dvar_mgr *mgr) {
    return mgr ? shvar_names(&mgr->vars) : nullptr;
}

str_array *dvar_mgr_enum_values(dvar_mgr *mgr, const char *name) {
    dvar *v = dvar_mgr_find(mgr, name);
    if (!v) return nullptr;
    // A range of "on|off" yields the entries "on" and "off". A null result from the check above
    // means the name is unknown, not that the range is missing.
    return str_array_split(v->range ? v->range : "", "|");
}

char *dvar_mgr_dump(dvar_mgr *mgr) {
    if (!mgr || mgr->vars.count == 0) return nullptr;
    sbuf *sb = sbuf_new();
    char *val = (char *)pl_malloc(DVAR_VAL_SIZE);
    // The two extra bytes leave room for a pair of quotes around the value.
    char *quoted = (char *)pl_malloc(DVAR_VAL_SIZE + 2);
    if (!sb || !val || !quoted) {
        sbuf_free(sb);
        pl_free(val);
        pl_free(quoted);
        return nullptr;
    }
    for (uint64_t i = 0; i < mgr->vars.count; i++) {
        dvar *v = (dvar *)mgr->vars.data[i];
        dvar_mgr_get(v, val);
        str_squote_if_need(val, quoted, DVAR_VAL_SIZE + 2);
        sbuf_printf(sb, "%s=%s\n", v->name, quoted);
    }
    pl_free(val);
    pl_free(quoted);
    return sbuf_detach(sb);
}

// Appends text with JSON string escaping, so that a quote, a backslash or a
// control byte in a value cannot break or extend the document.
static void dvar_json_append(sbuf *sb, const char *text) {
    char *esc = str_escape_json_alloc(text);
    // If no escaped text comes back, nothing is added and the field remains an empty string, so
    // the JSON stays well formed.
    if (esc) sbuf_append(sb, esc);
    pl_free(esc);
}

// Unlike the plain dump, a manager without variables gives "[]" here and not null.
char *dvar_mgr_dump_json(dvar_mgr *mgr) {
    if (!mgr) return nullptr;
    sbuf *sb = sbuf_new();
    char *val = (char *)pl_malloc(DVAR_VAL_SIZE);
    if (!sb || !val) {
        sbuf_free(sb);
        pl_free(val);
        return nullptr;
    }
    sbuf_append(sb, "[");
    for (uint64_t i = 0; i < mgr->vars.count; i++) {
        dvar *v = (dvar *)mgr->vars.data[i];
        dvar_mgr_get(v, val);
        sbuf_append(sb, "{\"desc\":\"");
        dvar_json_append(sb, v->desc);
        sbuf_append(sb, "\",\"name\":\"");
        dvar_json_append(sb, v->name);
        sbuf_append(sb, "\",\"value\":\"");
        dvar_json_append(sb, val);
        sbuf_append(sb, "\",\"type\":\"");
        sbuf_append(sb, v->type == DVAR_TYPE_ENUM ? "enum" : "string");
        sbuf_append(sb, "\"");
        if (v->type == DVAR_TYPE_ENUM) {
            // The range is shown with "/" in place of "|".
            sbuf_append(sb, ",\"range\":\"");
            // Remembering where the range begins limits the replacement to it, so a "|" in the
            // description, name or value is kept. The swap is byte for byte and leaves the length
            // unchanged.
            uint64_t start = sb->len;
            dvar_json_append(sb, v->range);
            for (uint64_t k = start; k < sb->len; k++)
                if (sb->text[k] == '|') sb->text[k] = '/';
            sbuf_append(sb, "\"");
        }
        sbuf_append(sb, "},");
    }
    pl_free(val);
    // Each entry ends in a comma, and JSON allows none before the bracket, so the last one becomes
    // a space: "[{...} ]".
    if (sb->len > 1 && sb->text[sb->len - 1] == ',') sb->text[sb->len - 1] = ' ';
    sbuf_append(sb, "]");
    return sbuf_detach(sb);
}
