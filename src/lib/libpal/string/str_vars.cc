// Variable expansion of $NAME, ${NAME} and %NAME%.
#include "libpal/string/str_vars.h"

#include <string.h>

#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/string/str_safe.h"

#define TAG "pal"
#define VARS_GATHER 4096

namespace {

// Collects a literal run or a variable name; a full literal run is flushed on. A name
// longer than 4095 characters is no variable: its reference is kept as literal text.
struct gather {
    char buf[VARS_GATHER];
    uint64_t len;
};

// The output builder and whether an append to it has failed: a failed append would
// leave a text with pieces missing, so the expansion then gives an empty text.
struct vars_out {
    sbuf *sb;
    int failed;
};

void out_n(vars_out *o, const char *bytes, uint64_t n) {
    if (n && sbuf_append_n(o->sb, bytes, n) != 0) o->failed = 1;
}

void out_str(vars_out *o, const char *text) { out_n(o, text, strlen(text)); }

void out_chr(vars_out *o, char c) { out_n(o, &c, 1); }

void gather_flush(gather *g, vars_out *o) {
    out_n(o, g->buf, g->len);
    g->len = 0;
}

void gather_lit_add(gather *g, vars_out *o, char c) {
    if (g->len == VARS_GATHER - 1) gather_flush(g, o);
    g->buf[g->len++] = c;
}

// Adds c to a name; false when the name is full, after the opening text and the name
// were written out as literal text and c gathered as the start of a literal run.
bool gather_name_add(gather *g, vars_out *o, const char *opening, char c) {
    if (g->len < VARS_GATHER - 1) {
        g->buf[g->len++] = c;
        return true;
    }
    out_str(o, opening);
    gather_flush(g, o);
    gather_lit_add(g, o, c);
    return false;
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

// 0 with the value appended, 1 for an unknown name ("${name}" appended, logged).
int var_get_imp(const char *text, vars_out *o, str_var_lookup lookup, const char *name, void *user) {
    char *v = lookup ? lookup(name, user) : nullptr;
    if (!v) {
        LOG_ERR(TAG, "[%s] var=[%s] get_failed", text, name);
        out_str(o, "${");
        out_str(o, name);
        out_chr(o, '}');
        return 1;
    }
    out_str(o, v);
    pl_free(v);
    return 0;
}

// The builder's text, or a new empty text when the builder is missing or an append failed.
char *out_finish(vars_out *o) {
    if (o->failed) {
        sbuf_free(o->sb);
        return pl_strdup("");
    }
    char *r = sbuf_detach_str(o->sb);
    return r ? r : pl_strdup("");
}

char *copy_to_buf(char *s, char *buf, uint64_t size) {
    if (!buf) {
        pl_free(s);
        return buf;
    }
    if (!s) {
        if (size) buf[0] = 0;
        return buf;
    }
    str_safecopy(buf, size, s);
    pl_free(s);
    return buf;
}

}  // namespace

int str_var_get(const char *text, sbuf *out, str_var_lookup lookup, const char *name, void *user) {
    vars_out o = {out, 0};
    int r = var_get_imp(text, &o, lookup, name, user);
    return r == 0 && !o.failed ? 0 : -1;
}

char *str_expand_vars_imp(const char *text, str_var_lookup lookup, void *user) {
    if (!text) return pl_strdup("");
    vars_out o = {sbuf_new(), 0};
    if (!o.sb) return pl_strdup("");
    gather *g = (gather *)pl_malloc(sizeof(gather));
    if (!g) {
        sbuf_free(o.sb);
        return pl_strdup("");
    }
    g->len = 0;
    enum { LIT, DOLLAR, BRACE } state = LIT;
    for (const char *p = text; *p; p++) {
        char c = *p;
        switch (state) {
        case LIT:
            if (c == '$') {
                gather_flush(g, &o);
                state = DOLLAR;
            } else {
                gather_lit_add(g, &o, c);
            }
            break;
        case DOLLAR:
            if (c == '{') {
                state = BRACE;  // what was gathered stays at the start of the name
            } else if (c == '$') {
                // "$$" is one "$"; "$A$B" looks A up and starts the next name
                if (g->len) {
                    var_get_imp(text, &o, lookup, gather_text(g), user);
                    g->len = 0;
                }
            } else if (is_name_end(c)) {
                if (g->len) var_get_imp(text, &o, lookup, gather_text(g), user);
                g->len = 0;
                out_chr(&o, c);
                state = LIT;
            } else if (!gather_name_add(g, &o, "$", c)) {
                state = LIT;
            }
            break;
        case BRACE:
            if (c == '}') {
                if (g->len) var_get_imp(text, &o, lookup, gather_text(g), user);
                g->len = 0;
                state = LIT;
            } else if (!gather_name_add(g, &o, "${", c)) {
                state = LIT;
            }
            break;
        }
    }
    if (state == DOLLAR) {
        if (g->len) var_get_imp(text, &o, lookup, gather_text(g), user);
    } else if (state == BRACE) {
        LOG_ERR(TAG, "[%s] syntax error", text);
        out_str(&o, "${");
        out_str(&o, gather_text(g));
    } else {
        gather_flush(g, &o);
    }
    pl_free(g);
    return out_finish(&o);
}

char *str_expand_env_vars(const char *text) { return str_expand_vars_imp(text, env_lookup, nullptr); }

char *str_expand_env_vars_buf(const char *text, char *buf, uint64_t size) {
    return copy_to_buf(str_expand_env_vars(text), buf, size);
}

char *str_vars_to_glob(const char *text) { return str_expand_vars_imp(text, glob_lookup, nullptr); }

char *str_vars_to_glob_buf(const char *text, char *buf, uint64_t size) {
    return copy_to_buf(str_vars_to_glob(text), buf, size);
}

char *str_expand_pct_vars_imp(const char *text, str_var_lookup lookup, void *user) {
    if (!text) return pl_strdup("");
    vars_out o = {sbuf_new(), 0};
    if (!o.sb) return pl_strdup("");
    gather *g = (gather *)pl_malloc(sizeof(gather));
    if (!g) {
        sbuf_free(o.sb);
        return pl_strdup("");
    }
    g->len = 0;
    bool inside = false;
    for (const char *p = text; *p; p++) {
        char c = *p;
        if (!inside) {
            if (c == '%') {
                gather_flush(g, &o);
                inside = true;
            } else {
                gather_lit_add(g, &o, c);
            }
        } else if (c == '%') {
            // "%%" gives nothing; an unknown name stays as it was written.
            if (g->len) {
                const char *name = gather_text(g);
                char *v = lookup ? lookup(name, user) : nullptr;
                if (v) {
                    out_str(&o, v);
                    pl_free(v);
                } else {
                    out_chr(&o, '%');
                    out_n(&o, g->buf, g->len);
                    out_chr(&o, '%');
                }
            }
            g->len = 0;
            inside = false;
        } else if (!gather_name_add(g, &o, "%", c)) {
            inside = false;
        }
    }
    if (inside) out_chr(&o, '%');
    gather_flush(g, &o);
    pl_free(g);
    return out_finish(&o);
}

char *str_expand_pct_env_vars(const char *text) { return str_expand_pct_vars_imp(text, env_lookup, nullptr); }

char *str_expand_pct_env_vars_buf(const char *text, char *buf, uint64_t size) {
    return copy_to_buf(str_expand_pct_env_vars(text), buf, size);
}
