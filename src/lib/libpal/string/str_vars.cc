// Variable expansion of $NAME and ${NAME}.
#include "libpal/string/str_vars.h"

#include <string.h>

#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/string/str_safe.h"

#define TAG "pal"
#define VARS_GATHER 4096

namespace {

// Collects a literal run or a variable name; a full literal run is flushed on, a name
// stops growing at 4095 characters.
struct gather {
    char buf[VARS_GATHER];
    uint64_t len;
};

void gather_flush(gather *g, sbuf *out) {
    if (g->len) sbuf_append_n(out, g->buf, g->len);
    g->len = 0;
}

void gather_name_add(gather *g, char c) {
    if (g->len < VARS_GATHER - 1) g->buf[g->len++] = c;
}

const char *gather_text(gather *g) {
    g->buf[g->len] = 0;
    return g->buf;
}

char *env_lookup(const char *name, void *) {
    const char *v = os_env_get(name);
    return v ? pl_strdup(v) : nullptr;
}

char *glob_lookup(const char *, void *) { return pl_strdup("?*"); }

bool is_name_end(char c) {
    return c == '\\' || c == '-' || c == '/' || c == ':' || c == '=' || c == '.';
}

}  // namespace

int str_var_get(const char *text, sbuf *out, str_var_lookup lookup, const char *name, void *user) {
    char *v = lookup ? lookup(name, user) : nullptr;
    if (!v) {
        LOG_ERR(TAG, "[%s] var=[%s] get_failed", text, name);
        sbuf_printf(out, "${%s}", name);
        return -1;
    }
    sbuf_append(out, v);
    pl_free(v);
    return 0;
}

char *str_expand_vars_imp(const char *text, str_var_lookup lookup, void *user) {
    if (!text) return pl_strdup("");
    sbuf *out = sbuf_new();
    if (!out) return pl_strdup("");
    gather *g = (gather *)pl_malloc(sizeof(gather));
    if (!g) {
        sbuf_free(out);
        return pl_strdup("");
    }
    g->len = 0;
    enum { LIT, DOLLAR, BRACE } state = LIT;
    for (const char *p = text; *p; p++) {
        char c = *p;
        switch (state) {
        case LIT:
            if (c == '$') {
                gather_flush(g, out);
                state = DOLLAR;
            } else {
                if (g->len == VARS_GATHER - 1) gather_flush(g, out);
                g->buf[g->len++] = c;
            }
            break;
        case DOLLAR:
            if (c == '{') {
                state = BRACE;
            } else if (c == '$') {
                if (g->len) {
                    str_var_get(text, out, lookup, gather_text(g), user);
                    g->len = 0;
                }
            } else if (is_name_end(c)) {
                if (g->len) str_var_get(text, out, lookup, gather_text(g), user);
                g->len = 0;
                sbuf_append_chr(out, c);
                state = LIT;
            } else {
                gather_name_add(g, c);
            }
            break;
        case BRACE:
            if (c == '}') {
                if (g->len) str_var_get(text, out, lookup, gather_text(g), user);
                g->len = 0;
                state = LIT;
            } else {
                gather_name_add(g, c);
            }
            break;
        }
    }
    if (state == DOLLAR) {
        if (g->len) str_var_get(text, out, lookup, gather_text(g), user);
    } else if (state == BRACE) {
        LOG_ERR(TAG, "[%s] syntax error", text);
        sbuf_append(out, "${");
        sbuf_append(out, gather_text(g));
    } else {
        gather_flush(g, out);
    }
    pl_free(g);
    char *r = sbuf_detach_str(out);
    return r ? r : pl_strdup("");
}

char *str_expand_env_vars(const char *text) { return str_expand_vars_imp(text, env_lookup, nullptr); }

char *str_expand_env_vars_buf(const char *text, char *buf, uint64_t size) {
    char *s = str_expand_env_vars(text);
    if (!s) {
        if (size) buf[0] = 0;
        return buf;
    }
    str_safecopy(buf, size, s);
    pl_free(s);
    return buf;
}

char *str_vars_to_glob(const char *text) { return str_expand_vars_imp(text, glob_lookup, nullptr); }

char *str_vars_to_glob_buf(const char *text, char *buf, uint64_t size) {
    char *s = str_vars_to_glob(text);
    if (!s) {
        if (size) buf[0] = 0;
        return buf;
    }
    str_safecopy(buf, size, s);
    pl_free(s);
    return buf;
}
