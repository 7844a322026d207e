// Alias table and environment copy of the shell.
#include "libsh/libsh_alias.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "libpal/comm/verr.h"
#include "libpal/libpal.h"
#include "libpal/string/str_argv.h"
#include "libpal/string/str_safe.h"
#include "libsh/libsh.h"
#include "liblog/liblog.h"

#define TAG "mish"

static libsh_alias **g_alias_heads;
static char **g_envv;
static int g_envv_count;

// Default aliases, in creation order.
static const char *const k_alias_defaults[][2] = {
    {"a", "alias"},       {"c", "call"},      {"e", "exit"},      {"s", "show"},
    {"q", "quit"},        {"sc", "show config"}, {"sd", "show dvar"}, {"si", "show info"},
    {"sl", "show llog"},  {"sm", "show memory"},
};

unsigned alias_hash(const char *name) {
    const unsigned char *p = (const unsigned char *)name;
    uint32_t h = 16u * p[0];
    for (; *p; p++) h += *p;
    return h % ALIAS_BUCKETS;
}

int alias_init(void) {
    if (!g_alias_heads) {
        g_alias_heads = (libsh_alias **)pl_calloc(ALIAS_BUCKETS, sizeof(libsh_alias *));
        if (!g_alias_heads) {
            LOG_CRIT(TAG, "malloc failed");
            return -1;
        }
    }
    for (const auto &row : k_alias_defaults) alias_set(row[0], row[1]);
    return 0;
}

libsh_alias **alias_lookup(const char *name) {
    if (!g_alias_heads || !name) return nullptr;
    libsh_alias **link = &g_alias_heads[alias_hash(name)];
    while (*link && strcmp((*link)->name, name) != 0) link = &(*link)->next;
    return link;
}

const char *alias_get_value(const char *name) {
    libsh_alias **link = alias_lookup(name);
    return (link && *link) ? (*link)->value : nullptr;
}

int alias_set(const char *name, const char *value) {
    libsh_alias **link = alias_lookup(name);
    if (!link || !value) return -1;
    char *v = pl_strdup(value);
    if (!v) return -1;
    if (*link) {
        pl_free((*link)->value);
        (*link)->value = v;
        return 0;
    }
    libsh_alias *e = (libsh_alias *)pl_zalloc(sizeof(libsh_alias));
    char *n = pl_strdup(name);
    if (!e || !n) {
        pl_free(e);
        pl_free(n);
        pl_free(v);
        return -1;
    }
    e->name = n;
    e->value = v;
    *link = e;  // the null link at the end of the chain
    return 0;
}

void alias_clear_all(void) {
    if (!g_alias_heads) return;
    for (int i = 0; i < ALIAS_BUCKETS; i++) {
        libsh_alias *e = g_alias_heads[i];
        while (e) {
            libsh_alias *next = e->next;
            pl_free(e->name);
            pl_free(e->value);
            pl_free(e);
            e = next;
        }
        g_alias_heads[i] = nullptr;
    }
}

void alias_exit(void) {
    alias_clear_all();
    pl_free(g_alias_heads);
    g_alias_heads = nullptr;
}

int alias_del(const char *name) {
    libsh_alias **link = alias_lookup(name);
    if (!link || !*link) return -1;
    libsh_alias *e = *link;
    *link = e->next;
    pl_free(e->name);
    pl_free(e->value);
    pl_free(e);
    return 0;
}

libsh_alias *alias_get_head(int i) {
    if (!g_alias_heads || i < 0 || i >= ALIAS_BUCKETS) return nullptr;
    return g_alias_heads[i];
}

int alias_print(libsh_ctx *ctx, const libsh_alias *entry) {
    if (!ctx || !entry) return -1;
    // Shell quoting at most triples the text (a run of one character and one
    // single quote gives five characters for two).
    uint64_t size = strlen(entry->value) * 3 + 3;
    char *quoted = (char *)pl_malloc(size);
    if (!quoted) return -1;
    str_shell_quote(entry->value, quoted, size);
    // printf formats into 8192 bytes; a longer line goes out whole through write.
    if (strlen(entry->name) + strlen(quoted) + 2 < 8192) {
        ctx->printf(ctx->io, "%s=%s\n", entry->name, quoted);
    } else {
        sbuf *sb = sbuf_new();
        if (sb && sbuf_printf(sb, "%s=%s\n", entry->name, quoted) >= 0) ctx->write(ctx->io, sbuf_get(sb));
        sbuf_free(sb);
    }
    pl_free(quoted);
    return 0;
}

int alias_print_all(libsh_ctx *ctx) {
    int n = 0;
    for (int i = 0; i < ALIAS_BUCKETS; i++)
        for (libsh_alias *e = alias_get_head(i); e; e = e->next)
            if (alias_print(ctx, e) == 0) n++;
    return n;
}

// Environment copy.

int init_envv(char **env) {
    exit_envv();
    if (!env) return 0;
    int n = 0;
    while (env[n]) n++;
    g_envv = (char **)pl_calloc((uint64_t)n + 1, sizeof(char *));
    if (!g_envv) return -1;
    g_envv_count = 0;
    for (int i = 0; i < n; i++) {
        char *s = pl_strdup(env[i]);
        if (!s) {
            LOG_ERR(TAG, "strdup error\n");
            break;
        }
        g_envv[g_envv_count++] = s;
    }
    return 0;
}

int envv_find(const char *name) {
    if (!g_envv || !name) return g_envv_count;
    size_t n = strlen(name);
    for (int i = 0; i < g_envv_count; i++)
        if (strncmp(g_envv[i], name, n) == 0 && g_envv[i][n] == '=') return i;
    return g_envv_count;
}

const char *envv_get(const char *name) {
    int i = envv_find(name);
    if (i >= g_envv_count) return nullptr;
    return strchr(g_envv[i], '=') + 1;
}

// A new zeroed array of n + 1 slots holding the first n entries; entries past n
// are freed.
int envv_resize(int n) {
    char **arr = (char **)pl_calloc((uint64_t)n + 1, sizeof(char *));
    if (!arr) return -1;
    int keep = n < g_envv_count ? n : g_envv_count;
    for (int i = 0; i < keep; i++) arr[i] = g_envv[i];
    for (int i = keep; i < g_envv_count; i++) pl_free(g_envv[i]);
    pl_free(g_envv);
    g_envv = arr;
    g_envv_count = keep;
    return 0;
}

int envv_set(const char *name, const char *value) {
    if (!name) return -1;
    size_t nlen = strlen(name), vlen = value ? strlen(value) : 0;
    char *text = (char *)pl_malloc(nlen + vlen + 2);
    if (!text) return -1;
    memcpy(text, name, nlen);
    text[nlen] = '=';
    if (vlen) memcpy(text + nlen + 1, value, vlen);
    text[nlen + 1 + vlen] = 0;
    int i = envv_find(name);
    if (i < g_envv_count) {
        pl_free(g_envv[i]);
        g_envv[i] = text;
        return 0;
    }
    int n = g_envv_count;
    if (envv_resize(n + 1) != 0) {
        pl_free(text);
        return -1;
    }
    g_envv[n] = text;
    g_envv_count = n + 1;
    return 0;
}

void exit_envv(void) {
    if (g_envv)
        for (int i = 0; i < g_envv_count; i++) pl_free(g_envv[i]);
    pl_free(g_envv);
    g_envv = nullptr;
    g_envv_count = 0;
}

char **envv_get_all(void) {
    return g_envv;
}

int envv_count(void) {
    return g_envv_count;
}

int envv_del(const char *name) {
    int i = envv_find(name);
    if (!g_envv || i >= g_envv_count) return 1;
    pl_free(g_envv[i]);
    // Later entries move down one place: the order of the others stays.
    memmove(&g_envv[i], &g_envv[i + 1], (size_t)(g_envv_count - i - 1) * sizeof(char *));
    g_envv[--g_envv_count] = nullptr;
    return envv_resize(g_envv_count);
}

int libsh_set_var(const char *text) {
    if (!text) return -1;
    const char *eq = strchr(text, '=');
    if (!eq) return -1;
    size_t nlen = (size_t)(eq - text);
    const char *value = eq + 1;
    size_t vlen = strlen(value);
    if (nlen < 1 || nlen > 254 || vlen < 1 || vlen > 254) return -1;
    if (memchr(text, ' ', nlen) || memchr(text, '\t', nlen)) return -1;
    if (strchr(value, '=')) return -1;
    char name[256];
    memcpy(name, text, nlen);
    name[nlen] = 0;
    return envv_set(name, value) == 0 ? 0 : -1;
}

int libsh_chdir(libsh_ctx *ctx, const char *dir) {
    char old[4096];
    if (!getcwd(old, sizeof old)) {
        int eno = errno;
        if (ctx) ctx->printf(ctx->io, "getcwd err: [%s]\n", os_errno_str(eno));
        return -1;
    }
    if (!dir || chdir(dir) != 0) {
        int eno = dir ? errno : EINVAL;
        if (ctx) ctx->printf(ctx->io, "cd: %s err: [%s]\n", dir ? dir : "", os_errno_str(eno));
        return -1;
    }
    envv_set("OLDPWD", old);
    return 0;
}
