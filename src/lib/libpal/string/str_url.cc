// URL texts: parsing into components and reading query keys.
#include "libpal/string/str_url.h"

#include <ctype.h>
#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_argv.h"
#include "libpal/string/str_kv.h"
#include "libpal/string/str_safe.h"

#define TAG "pal"

char *url_normalize_text(char *text) {
    if (!text) return text;
    str_trim_space_quote(text);
    for (char *p = text; *p; p++)
        if (*p == '\\') *p = '/';
    return text;
}

// Appends component texts to the record's buffer, each NUL-terminated, never past its end.
struct url_writer {
    char *w;
    char *end;
};

static char *url_put(url_writer *uw, const char *s, uint64_t n) {
    char *start = uw->w;
    uint64_t room = (uint64_t)(uw->end - uw->w);
    if (room == 0) return uw->end - 1;  // the buffer's last byte is always a NUL
    if (n >= room) n = room - 1;
    memcpy(uw->w, s, n);
    uw->w[n] = 0;
    uw->w += n + 1;
    return start;
}

static int is_host_end(char c) {
    return c == 0 || (c >= '\t' && c <= '\r') || c == ' ' || c == '&' || c == '/' || c == ':' ||
           c == '?' || c == '\\';
}

int url_parser(str_url *rec, char *buffer, const char *text) {
    PL_ASSERT_RET(TAG, rec && buffer, -1);
    memset(rec, 0, sizeof *rec);
    memset(buffer, 0, URL_BUF_SIZE);
    rec->buffer = buffer;
    // Every text starts out as the empty text at the buffer's last byte.
    char *empty = buffer + URL_BUF_SIZE - 1;
    rec->protocol = rec->user = rec->passwd = rec->host = empty;
    rec->path = rec->query = rec->hash = empty;
    if (!text) return -1;
    char *copy = (char *)pl_malloc(URL_BUF_SIZE);
    if (!copy) return -1;
    str_safecopy(copy, URL_BUF_SIZE, text);
    url_normalize_text(copy);

    url_writer uw = {buffer, buffer + URL_BUF_SIZE - 1};
    const char *p = copy;
    int authority = 1;
    const char *sep = strstr(copy, "://");
    if (!strncmp(copy, "///", 3)) {
        rec->protocol = url_put(&uw, "name", 4);
        p = copy + 3;
    } else if (sep) {
        rec->protocol = url_put(&uw, copy, (uint64_t)(sep - copy));
        p = sep + 3;
    } else {
        rec->protocol = url_put(&uw, "file", 4);
        authority = 0;
    }

    int rc = 0;
    if (!authority) {
        const char *q = strchr(p, '?');
        if (q) {
            rec->path = url_put(&uw, p, (uint64_t)(q - p));
            rec->query = url_put(&uw, q + 1, strlen(q + 1));
        } else {
            rec->path = url_put(&uw, p, strlen(p));
        }
        pl_free(copy);
        return 0;
    }

    // Credentials: an at sign counts only inside the authority, before any "/", "?" or "#".
    uint64_t auth_len = strcspn(p, "/?#");
    const char *at = (const char *)memchr(p, '@', auth_len);
    if (at) {
        const char *colon = (const char *)memchr(p, ':', (uint64_t)(at - p));
        if (colon) {
            rec->user = url_put(&uw, p, (uint64_t)(colon - p));
            rec->passwd = url_put(&uw, colon + 1, (uint64_t)(at - colon - 1));
        } else {
            rec->user = url_put(&uw, p, (uint64_t)(at - p));
        }
        p = at + 1;
    }

    // Host.
    if (*p == '[') {
        const char *e = strchr(p + 1, ']');
        uint64_t n = e ? (uint64_t)(e - p - 1) : strlen(p + 1);
        rec->host = url_put(&uw, p + 1, n);
        p = e ? e + 1 : p + 1 + n;
    } else {
        const char *e = p;
        while (!is_host_end(*e)) e++;
        rec->host = url_put(&uw, p, (uint64_t)(e - p));
        p = e;
    }

    // Port: up to 12 digits; a value that does not fit 16 bits is refused.
    if (*p == ':') {
        p++;
        uint64_t v = 0;
        int digits = 0;
        while (digits < 12 && isdigit((unsigned char)*p)) {
            v = v * 10 + (uint64_t)(*p - '0');
            p++;
            digits++;
        }
        if (v > 65535) rc = -1;
        else rec->port = (uint16_t)v;
    }

    // Path.
    while (*p && isspace((unsigned char)*p)) p++;
    uint64_t plen = strcspn(p, "#?");
    rec->path = plen ? url_put(&uw, p, plen) : url_put(&uw, "/", 1);
    p += plen;
    if (*p == '?') {
        while (*p == '?' || (*p && isspace((unsigned char)*p))) p++;
        uint64_t qlen = strcspn(p, "#");
        rec->query = url_put(&uw, p, qlen);
        p += qlen;
    }
    if (*p == '#') rec->hash = url_put(&uw, p + 1, strlen(p + 1));
    pl_free(copy);
    if (rc) {
        rec->protocol = rec->user = rec->passwd = rec->host = empty;
        rec->path = rec->query = rec->hash = empty;
        rec->port = 0;
    }
    return rc;
}

int path_is_vol(const char *text) {
    return text && text[0] >= '0' && text[0] <= '9' && text[1] == ':';
}

int url_get_query(const char *text, const char *key, const char *def, char *buf, uint64_t size) {
    PL_ASSERT_RET(TAG, buf && size && key, -1);
    buf[0] = 0;
    const char *q = text ? strchr(text, '?') : nullptr;
    const char *query = q ? q + 1 : text;
    if (query && *query && str_get_val_by_key_url(query, key, buf, size) == 0) return 0;
    buf[0] = 0;
    if (!def) return 0;
    return str_safecopy(buf, size, def) == 0 ? 0 : -1;
}

char *url_get_query_buf(const char *text, const char *key, const char *def, char *buf,
                        uint64_t size) {
    url_get_query(text, key, def, buf, size);
    return buf;
}

int url_has_query_key2(const char *text, const char *key) {
    if (!text || !key) return 0;
    const char *q = strchr(text, '?');
    if (!q) return 0;
    uint64_t klen = strlen(key);
    for (const char *item = q + 1; *item;) {
        uint64_t n = strcspn(item, "&");
        const char *s = item;
        while (s < item + n && isspace((unsigned char)*s)) s++;
        if ((uint64_t)(item + n - s) >= klen && !strncmp(s, key, klen)) {
            const char *t = s + klen;
            while (t < item + n && isspace((unsigned char)*t)) t++;
            if (t < item + n && *t == '=') return 1;
        }
        item += n;
        if (*item == '&') item++;
    }
    return 0;
}

// Appends the query with the values of "alg" and "key" hidden.
static void hide_query(const char *query, char *out, uint64_t size) {
    int first = 1;
    for (const char *item = query; *item;) {
        uint64_t n = strcspn(item, "&");
        const char *eq = (const char *)memchr(item, '=', n);
        strcat_printf2(out, size, "%s", first ? "?" : "&");
        first = 0;
        uint64_t klen = eq ? (uint64_t)(eq - item) : n;
        if (eq && ((klen == 3 && !strncmp(item, "alg", 3)) || (klen == 3 && !strncmp(item, "key", 3))))
            strcat_printf2(out, size, "%.*s=_", (int)klen, item);
        else
            strcat_printf2(out, size, "%.*s", (int)n, item);
        item += n;
        if (*item == '&') item++;
    }
}

char *url_safe_hide_fmt(const char *text, char *out) {
    PL_ASSERT_FATAL(TAG, out!=NULL);
    out[0] = 0;
    char *buf = (char *)pl_malloc(URL_BUF_SIZE);
    str_url u;
    if (!buf || url_parser(&u, buf, text) != 0) {
        pl_free(buf);
        str_safecopy(out, URL_BUF_SIZE, "url parser error");
        return out;
    }
    if (!strcmp(u.protocol, "name")) strcat_printf2(out, URL_BUF_SIZE, "///");
    else if (strcmp(u.protocol, "file") != 0) strcat_printf2(out, URL_BUF_SIZE, "%s://", u.protocol);
    if (*u.user) strcat_printf2(out, URL_BUF_SIZE, *u.passwd ? "user:pwd@" : "user@");
    if (*u.host) strcat_printf2(out, URL_BUF_SIZE, "host");
    if (u.port) strcat_printf2(out, URL_BUF_SIZE, ":port");
    strcat_printf2(out, URL_BUF_SIZE, "%s", u.path);
    if (*u.query) hide_query(u.query, out, URL_BUF_SIZE);
    if (*u.hash) strcat_printf2(out, URL_BUF_SIZE, "#%s", u.hash);
    pl_free(buf);
    return out;
}
