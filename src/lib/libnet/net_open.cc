// URL-driven opener of channel handles.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "libnet/libnet.h"
#include "libnet/net_sock.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_safe.h"
#include "liblog/liblog.h"

#define TAG "net"

// The parts of a URL the opener needs; the texts point into the caller's work
// buffer.
struct net_url_parts {
    char *protocol;
    char *host;
    int port;  // 0 when the URL gives none
    char *query;  // without the "?", or null
};

// Splits "protocol://[user[:pwd]@]host[:port][/path][?query][#hash]" in place; the
// host may be an IPv6 literal in brackets.
// Returns 0, or -1 on a syntax error.
static int net_url_split(char *work, net_url_parts *u) {
    // Port 0 and a null query are the "not given" values that callers test for.
    memset(u, 0, sizeof *u);
    char *sep = strstr(work, "://");
    if (!sep || sep == work) return -1;
    *sep = 0;
    u->protocol = work;
    for (char *p = work; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
              *p == '+' || *p == '-' || *p == '.'))
            return -1;
    char *auth = sep + 3;
    char *hash = strchr(auth, '#');
    if (hash) *hash = 0;
    char *q = strchr(auth, '?');
    if (q) {
        *q = 0;
        u->query = q + 1;
    }
    char *path = strchr(auth, '/');
    if (path) *path = 0;
    // The last "@" separates the user part, so "u:p@ss@h" gives host "h".
    char *at = strrchr(auth, '@');
    char *host = at ? at + 1 : auth;
    char *colon = strrchr(host, ':');
    if (*host == '[') {
        // An IPv6 literal: "[addr]" or "[addr]:port"; the host is the address alone.
        char *close = strchr(host, ']');
        if (!close || (close[1] && close[1] != ':')) return -1;
        *close = 0;
        // Replaces the colon found above, which may lie inside the address. "[::1]:80" gives host
        // "::1" and port 80; "[::1]" leaves the port at 0.
        colon = close[1] == ':' ? close + 1 : nullptr;
        host++;
    }
    if (colon) {
        *colon = 0;
        char *end = nullptr;
        long port = strtol(colon + 1, &end, 10);
        // Refuses "h:", "h:80x" and "h:0". A number too large for strtol comes back as LONG_MAX
        // and fails the upper bound.
        if (colon[1] == 0 || *end != 0 || port < 1 || port > 65535) return -1;
        u->port = (int)port;
    }
    if (!*host) return -1;
    u->host = host;
    return 0;
}

// Masks the user part of the first authority of url.
static void net_url_mask_one(const char *url, char *out, uint64_t size) {
    const char *sep = strstr(url, "://");
    const char *auth = sep ? sep + 3 : url;
    // The search for "@" stays inside the authority, so one in a path or query is not taken for a
    // user part.
    size_t alen = strcspn(auth, "/?#");
    const char *at = nullptr;
    for (size_t i = 0; i < alen; i++)
        if (auth[i] == '@') at = auth + i;
    if (!at) {
        str_safecopy2(out, size, url);
        return;
    }
    size_t ulen = strcspn(auth, ":@");
    if (auth + ulen > at) ulen = (size_t)(at - auth);
    snprintf(out, size, "%.*s%.*s:***%s", (int)(auth - url), url, (int)ulen, auth, at);
}

void net_url_mask(const char *url, char *out, uint64_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    if (!url) return;
    char head[8192];
    net_url_mask_one(url, head, sizeof head);
    // Query values that are URLs themselves (proxy_url) are masked the same way.
    const char *sep = strstr(head, "://");
    const char *q = strchr(sep ? sep + 3 : (const char *)head, '?');
    if (!q) {
        str_safecopy2(out, size, head);
        return;
    }
    const char *hash = strchr(q, '#');
    uint64_t o = (uint64_t)(q - head) + 1;
    if (o >= size) o = size - 1;
    memcpy(out, head, o);
    out[o] = 0;
    const char *end = hash ? hash : q + strlen(q);
    for (const char *p = q + 1; p < end;) {
        size_t n = strcspn(p, "&#");
        // The item is not NUL-terminated here, so the search is bounded by its length; strstr
        // would run on into later items.
        if (memmem(p, n, "://", 3)) {
            char item[2048], masked[2048];
            if (n < sizeof item) {
                memcpy(item, p, n);
                item[n] = 0;
                net_url_mask_one(item, masked, sizeof masked);
            } else {
                str_safecopy2(masked, sizeof masked, "***");  // too long to look at: hidden whole
            }
            str_safecat2(out, size, masked);
        } else {
            // Relies on out being terminated within size, which keeps have at or below size - 1
            // and the subtraction from wrapping.
            uint64_t have = strlen(out), room = size - 1 - have;
            uint64_t k = n < room ? n : room;
            memcpy(out + have, p, k);
            out[have + k] = 0;
        }
        p += n;
        if (p < end && *p == '&') {
            str_safecat2(out, size, "&");
            p++;
        }
    }
    if (hash) str_safecat2(out, size, hash);
}

// Looks a key up in a query text "k=v&k2=v2"; copies its value into out.
static int net_query_get(const char *query, const char *key, char *out, uint64_t size) {
    if (!query) return -1;
    size_t klen = strlen(key);
    const char *p = query;
    while (*p) {
        size_t n = strcspn(p, "&");
        // The "=" must follow the key directly, so "proxy" does not match "proxy_url=x", where an
        // underscore stands in that place.
        if (n > klen && strncmp(p, key, klen) == 0 && p[klen] == '=') {
            size_t vlen = n - klen - 1;
            if (vlen >= size) vlen = size - 1;
            memcpy(out, p + klen + 1, vlen);
            out[vlen] = 0;
            return 0;
        }
        p += n;
        if (*p) p++;
    }
    return -1;
}

static int net_query_int(const char *query, const char *key, int def, int min, int max) {
    char val[64];
    if (net_query_get(query, key, val, sizeof val) != 0) return def;
    // Text that is no number gives 0. A value out of range is replaced by the default, not by the
    // nearest bound: connect_timeout=700 with a maximum of 600 becomes 6.
    int v = atoi(val);
    if (v < min) {
        LOG_WARN(TAG, "[%s]=%d < min=%d fix=%d", key, v, min, def);
        return def;
    }
    if (v > max) {
        LOG_WARN(TAG, "[%s]=%d > max=%d fix=%d", key, v, max, def);
        return def;
    }
    return v;
}

// Whether word is one of the "|"-separated tokens of list, ignoring case.
static int net_word_in(const char *list, const char *word) {
    size_t wlen = strlen(word);
    const char *p = list;
    while (*p) {
        size_t n = strcspn(p, "|");
        // Comparing lengths first keeps "tcp" from matching "tcps".
        if (n == wlen && strncasecmp(p, word, n) == 0) return 1;
        p += n;
        if (*p) p++;
    }
    return 0;
}

int net_open2(net_conn *conn, const char *url, verr_info *errp) {
    PL_ASSERT_FATAL(TAG, errp!=NULL);
    char masked[1024];
    // Done before any check because the syntax error below logs it; a null url gives an empty
    // text.
    net_url_mask(url, masked, sizeof masked);

    char work[8192];
    net_url_parts u;
    if (!url || str_safecopy(work, sizeof work, url) != 0 || net_url_split(work, &u) != 0) {
        LOG_ERR(TAG, "url [%s] syntax error\n", masked);
        VERR_SET(errp, NET_ERR_PARAM, "url syntax error");
        return -1;
    }

    // Comes before the timeouts, so a memory handle keeps the caller's timeout_ms. The buffer then
    // belongs to the handle and net_close frees it.
    if (strcmp(u.protocol, "net") == 0 && strcmp(u.host, "mem") == 0) {
        net_mem *mem = net_mem_new();
        if (!mem) {
            VERR_SET(errp, NET_ERR_GENERAL, "malloc failed");
            return -1;
        }
        conn->type = NET_MEM_TYPE;
        conn->handle = mem;
        return 0;
    }

    int connect_timeout = net_query_int(u.query, "connect_timeout", 6, 1, 600);
    int read_timeout = net_query_int(u.query, "read_timeout", 15, 1, 600);
    // A timeout the caller has already set wins over the URL; a zeroed handle gets read_timeout,
    // 15000 ms by default.
    if (conn->timeout_ms == 0) conn->timeout_ms = read_timeout * 1000;

    if (!net_word_in("tcp|tcps|http|https|qvp|qvps", u.protocol)) {
        LOG_ERR(TAG, "unkouwn protocol [%s]\n", u.protocol);
        VERR_SET(errp, NET_ERR_NOT_SUPPORTED, "unkouwn protocol");
        return -1;
    }

    // The proxy: the URL's proxy_url, else the named entry, else http_proxy.
    char proxy_name[256] = "";
    char proxy_url[256] = "";
    // Absent keys leave the empty strings in place, and conf_proxy_get is called in either case.
    net_query_get(u.query, "proxy", proxy_name, sizeof proxy_name);
    net_query_get(u.query, "proxy_url", proxy_url, sizeof proxy_url);
    sock_conn_conf *cf = (sock_conn_conf *)pl_zalloc(sizeof *cf);
    if (!cf) {
        VERR_SET(errp, NET_ERR_GENERAL, "malloc failed");
        return -1;
    }
    cf->connect_timeout_ms = connect_timeout * 1000;
    cf->cancel_check = conn->cancel_check;
    // Cleared so that a code left from an earlier call is not taken for one set by conf_proxy_get.
    errp->code = 0;
    int pr = conf_proxy_get(proxy_url, proxy_name, &cf->proxy, errp);
    if (pr < 0) {
        LOG_ERR(TAG, "conf_proxy_get [%s] error: %s", proxy_name, errp->msg);
        if (errp->code == 0) VERR_SET(errp, NET_ERR_GENERAL, "proxy failed");
        pl_free(cf);
        return pr;
    }

    int port = u.port;
    if (!port && strcasecmp(u.protocol, "http") == 0) port = 80;
    if (!port && strcasecmp(u.protocol, "https") == 0) port = 443;
    if (!port) {
        LOG_ERR(TAG, "needs to specify the port");
        VERR_SET(errp, NET_ERR_PARAM, "needs to specify the port");
        pl_free(cf);
        return -1;
    }

    conn->type = NET_SOCK_TYPE;
    os_socket sock = sock_tcp_connect(u.host, port, cf, errp);
    memset(cf, 0, sizeof *cf);  // the proxy password
    pl_free(cf);
    if (!sock) {
        LOG_DBG(TAG, "tcp_connect %s error: %s\n", masked, errp->msg);
        return -1;
    }
    conn->handle = sock;
    if (net_word_in("tcps|https|qvps", u.protocol)) {
        LOG_ERR(TAG, "ssl support is not enabled");
        VERR_SET(errp, NET_ERR_NOT_SUPPORTED, "ssl support is not enabled");
        sock_close(sock);
        // Cleared along with the close, so a later net_close does not close the same socket again.
        conn->handle = nullptr;
        return -1;
    }
    return 0;
}

int net_open_timeout(net_conn *conn, const char *url, int connect_timeout_ms) {
    if (!url) return -1;
    char work[8192];
    if (str_safecopy(work, sizeof work, url) != 0) return -1;
    // Rebuild the URL with the query key connect_timeout replaced.
    char *hash = strchr(work, '#');
    char hash_text[2048] = "";
    if (hash) {
        // The fragment is set aside and put back at the end, since a key added after "#" would not
        // be read as part of the query.
        str_safecopy2(hash_text, sizeof hash_text, hash);
        *hash = 0;
    }
    char *q = strchr(work, '?');
    char out[8192];
    char query[8192] = "";
    if (q) {
        *q = 0;
        const char *p = q + 1;
        while (*p) {
            size_t n = strcspn(p, "&");
            // Drops the exact key, with or without a value, and keeps longer names such as
            // "connect_timeout2=5". Empty items vanish too: "a=1&&b=2" becomes "a=1&b=2".
            if (n && !(strncmp(p, "connect_timeout", 15) == 0 && (p[15] == '=' || n == 15))) {
                if (query[0]) str_safecat(query, sizeof query, "&");
                size_t l = strlen(query);
                // Counts the NUL as well; a query that does not fit fails the call instead of
                // losing settings.
                if (l + n + 1 > sizeof query) return -1;
                memcpy(query + l, p, n);
                query[l + n] = 0;
            }
            p += n;
            if (*p) p++;
        }
    }
    int r = snprintf(out, sizeof out, "%s?%s%sconnect_timeout=%d%s", work, query, query[0] ? "&" : "",
                     connect_timeout_ms / 1000, hash_text);
    if (r < 0 || r >= (int)sizeof out) return -1;
    // Local to this call, so the caller learns of a failure from the return value alone.
    verr_info err;
    memset(&err, 0, sizeof err);
    return net_open2(conn, out, &err);
}
