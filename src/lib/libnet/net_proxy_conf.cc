// Proxy lookup and the proxy configuration file: one ini section per proxy with
// "proto", "ip", "port", "user" and "pwd" (the password as lower-case hex).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libconf/libconf.h"
#include "liblog/liblog.h"
#include "libnet/net_sock.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_hex.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_url.h"
#include "libpal/string/str_vector.h"

// Decides which proxy a connection uses and keeps named proxy records in an ini file. A lookup
// takes an explicit URL first, then a record name, then the http_proxy variable, and fills one
// net_proxy whichever source won. The calls that list, index or rename records work on the path
// held in g_proxy_file, so that path has to be set first; the lookup by name takes its path from
// the environment instead. Passwords pass through in clear, so working buffers that held one are
// zeroed before release.
#define TAG "net"

// Shared by the list, index and save-by-name calls without a lock; an empty string means that no
// file is set.
static char g_proxy_file[4096];

void conf_proxy_set_file(const char *path) {
    str_safecopy2(g_proxy_file, sizeof g_proxy_file, path ? path : "");
}

// Returns the shared buffer itself, so a later conf_proxy_set_file changes the text behind a
// pointer obtained earlier.
const char *conf_proxy_file(void) {
    return g_proxy_file;
}

// The match is exact and case-sensitive: "socks5" is accepted, "SOCKS5" and a null name give -1.
// errp may be null here, because conf_proxy_load passes its own optional record on.
int conf_proxy_2_id(const char *name, verr_info *errp) {
    if (name) {
        if (strcmp(name, "http") == 0) return NET_PROXY_HTTP;
        if (strcmp(name, "socks4") == 0) return NET_PROXY_SOCKS4;
        if (strcmp(name, "socks5") == 0) return NET_PROXY_SOCKS5;
    }
    LOG_ERR(TAG, "proxy protocol [%s] Unsupported\n", name ? name : "");
    if (errp) VERR_SET(errp, NET_ERR_PARAM, "proxy protocol [%s] Unsupported\n", name ? name : "");
    return -1;
}

static const char *conf_proxy_id_2_name(int type) {
    switch (type) {
    case NET_PROXY_HTTP: return "http";
    case NET_PROXY_SOCKS4: return "socks4";
    case NET_PROXY_SOCKS5: return "socks5";
    default: return "unkown";
    }
}

// Copies src into dst of size bytes; -1 when it does not fit.
static int copy_fit(char *dst, size_t size, const char *src) {
    size_t n = strlen(src ? src : "");
    // The terminator needs a byte too: with size 4, "abc" fits and "abcd" is refused with dst left
    // untouched.
    if (n >= size) return -1;
    memcpy(dst, src ? src : "", n + 1);
    return 0;
}

// Returns 0 or -1. url_out is optional but must hold URL_BUF_SIZE bytes when given, and errp may
// be null. An empty "ip" or a port of 0 is accepted here; conf_proxy_get makes those checks for a
// proxy that is about to be used.
int conf_proxy_load(const char *file, const char *name, net_proxy *out, char *url_out,
                    verr_info *errp) {
    if (url_out) url_out[0] = 0;
    if (!file || !name || !out) return -1;
    memset(out, 0, sizeof *out);
    conf *c = conf_load(file);
    if (!c) {
        if (errp) VERR_SET(errp, NET_ERR_PARAM, "conf_load [%s] failed", file);
        return -1;
    }
    // Failure is the default: every early jump to done keeps -1, and the value turns to 0 after
    // the last field has been accepted.
    int rc = -1;
    if (!conf_has_section(c, name)) {
        if (errp) VERR_SET(errp, NET_ERR_PARAM, "proxy name [%s] does not exist", name);
        goto done;
    }
    {
        const char *proto = conf_get(c, name, "proto", "");
        if (copy_fit(out->proto, sizeof out->proto, proto) != 0) {
            if (errp) VERR_SET(errp, NET_ERR_PARAM, "proxy protocol [%.31s] Unsupported\n", proto);
            goto done;
        }
        out->type = conf_proxy_2_id(out->proto, errp);
        if (out->type < 0) goto done;
        if (copy_fit(out->host, sizeof out->host, conf_get(c, name, "ip", "")) != 0) {
            if (errp) VERR_SET(errp, NET_ERR_PARAM, "proxy ip is too long");
            goto done;
        }
        out->port = conf_get_int(c, name, "port", 0);
        if (copy_fit(out->user, sizeof out->user, conf_get(c, name, "user", "")) != 0) {
            if (errp) VERR_SET(errp, NET_ERR_PARAM, "proxy user is too long");
            goto done;
        }
        const char *hex = conf_get(c, name, "pwd", "");
        // The password is never shown, not even in its hex form.
        if (strlen(hex) > 255 || str_hex_decode_buf(hex, 1, out->pwd, 128) < 0) {
            out->pwd[0] = 0;
            if (errp) VERR_SET(errp, NET_ERR_PARAM, "proxy pwd [%s] invalid", "***");
            goto done;
        }
        if (url_out) {
            int n;
            if (out->user[0] && out->pwd[0])
                n = snprintf(url_out, URL_BUF_SIZE, "%s://%s:%s@%s:%d", out->proto, out->user,
                             out->pwd, out->host, out->port);
            else
                n = snprintf(url_out, URL_BUF_SIZE, "%s://%s:%d", out->proto, out->host, out->port);
            // snprintf returns the length it wanted, so a result of URL_BUF_SIZE or more means a
            // cut URL. It is emptied, yet the load still succeeds because the record itself is
            // complete.
            if (n < 0 || n >= URL_BUF_SIZE) url_out[0] = 0;
        }
        rc = 0;
    }
done:
    conf_close(c);
    // A failed load leaves no password behind, but other fields may stay filled and type may be
    // -1.
    if (rc != 0) memset(out->pwd, 0, sizeof out->pwd);
    return rc;
}

// The proxy file holds a password in clear text in effect: it is created, and kept,
// readable by its owner only. The ini backend saves through a temporary file that
// takes the existing file's mode, so setting the mode first covers the save too.
static int conf_proxy_secure_file(const char *file) {
    // Without O_TRUNC an existing file keeps its records. The 0600 given here applies only when
    // open creates the file, which is why os_chmod follows for one that was already there.
    int fd = open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    close(fd);
    return os_chmod(file, 0600);
}

// Loads the whole file, replaces the five keys of one section and writes it back, so the other
// records survive. The result is that of conf_save.
int conf_proxy_save(const char *file, const char *name, const net_proxy *proxy) {
    if (!file || !name || !proxy) return -1;
    if (conf_proxy_secure_file(file) != 0) {
        LOG_ERR(TAG, "conf_create_load %s failed\n", file);
        return -1;
    }
    conf *c = conf_create_load(file);
    if (!c) {
        LOG_ERR(TAG, "conf_create_load %s failed\n", file);
        return -1;
    }
    char hex[256];
    if (str_hex_encode_buf(proxy->pwd, (int64_t)strnlen(proxy->pwd, sizeof proxy->pwd), hex,
                           sizeof hex) < 0) {
        LOG_ERR(TAG, "encode data failed\n");
        conf_close(c);
        return -1;
    }
    // The protocol text is derived from type; proxy->proto is not consulted, so type must be set
    // by whoever fills the record.
    conf_set(c, name, "proto", conf_proxy_id_2_name(proxy->type));
    conf_set(c, name, "ip", proxy->host);
    conf_set_int(c, name, "port", proxy->port);
    conf_set(c, name, "user", proxy->user);
    conf_set(c, name, "pwd", hex);
    // The hex text reveals the password as readily as the clear text, so the stack copy is wiped.
    memset(hex, 0, sizeof hex);
    int r = conf_save(c);
    conf_close(c);
    return r;
}

// Copies the host, port, user and password of a parsed URL into the record.
static int conf_proxy_from_url(const str_url *u, net_proxy *out, verr_info *errp) {
    int type = conf_proxy_2_id(u->protocol, errp);
    if (type < 0) return -1;
    out->type = type;
    str_safecopy2(out->proto, sizeof out->proto, u->protocol);
    if (!u->host || !u->host[0]) {
        VERR_SET(errp, NET_ERR_PARAM, "proxy ip is empty");
        return -1;
    }
    if (copy_fit(out->host, sizeof out->host, u->host) != 0) {
        VERR_SET(errp, NET_ERR_PARAM, "proxy ip is too long");
        return -1;
    }
    out->port = u->port;
    // Port 0 is treated as missing.
    if (out->port == 0) {
        VERR_SET(errp, NET_ERR_PARAM, "proxy port is empty");
        return -1;
    }
    str_safecopy2(out->user, sizeof out->user, u->user ? u->user : "");
    str_safecopy2(out->pwd, sizeof out->pwd, u->passwd ? u->passwd : "");
    return 0;
}

// Returns 0 with out filled, -1 on error, or 1 when no source names a proxy; in the last two cases
// out is all zero. The first non-empty source decides: a malformed proxy_url is an error and does
// not fall through to the name or the environment.
int conf_proxy_get(const char *proxy_url, const char *proxy_name, net_proxy *out, verr_info *errp) {
    PL_ASSERT_RET(TAG, out != NULL && errp != NULL, -1);
    memset(out, 0, sizeof *out);
    char masked[1024];
    // One block in two halves: the first is working space for url_parser, the second receives the
    // URL built by conf_proxy_load, which can contain the password.
    char *buffer = (char *)pl_malloc(URL_BUF_SIZE * 2);
    if (!buffer) {
        VERR_SET(errp, NET_ERR_GENERAL, "malloc failed");
        return -1;
    }
    char *text = buffer + URL_BUF_SIZE;
    str_url u;
    int rc;
    if (proxy_url && proxy_url[0]) {
        // Masked before parsing, so that the error text for a bad URL never has to quote the
        // original.
        net_url_mask(proxy_url, masked, sizeof masked);
        if (url_parser(&u, buffer, proxy_url) != 0 || !u.protocol || !u.protocol[0]) {
            VERR_SET(errp, NET_ERR_PARAM, "proxy url [%s] invalid", masked);
            rc = -1;
            goto done;
        }
        rc = conf_proxy_from_url(&u, out, errp);
    } else if (proxy_name && proxy_name[0]) {
        const char *file = getenv(NET_PROXY_FILE_ENV);
        if (!file || !file[0]) {
            VERR_SET(errp, NET_ERR_PARAM, "%%QV_ENV_PROXY_FILE%% Is NULL");
            rc = -1;
            goto done;
        }
        rc = conf_proxy_load(file, proxy_name, out, text, errp);
        if (rc != 0) goto done;
        LOG_DBG(TAG, "use proxy=%s [%s://%s:%d]\n", proxy_name, out->proto, out->host, out->port);
        // The stored record may lack an address or port, which is tolerable in the file but not
        // for connecting.
        if (!out->host[0]) {
            VERR_SET(errp, NET_ERR_PARAM, "proxy ip is empty");
            rc = -1;
        } else if (out->port == 0) {
            VERR_SET(errp, NET_ERR_PARAM, "proxy port is empty");
            rc = -1;
        }
    } else {
        const char *env = getenv("http_proxy");
        if (!env) {
            rc = 1;
            goto done;
        }
        net_url_mask(env, masked, sizeof masked);
        if (url_parser(&u, buffer, env) != 0 || !u.protocol || !u.protocol[0]) {
            VERR_SET(errp, NET_ERR_PARAM, "env url [%s] invalid", masked);
            rc = -1;
            goto done;
        }
        LOG_DBG(TAG, "use http_proxy=%s\n", masked);
        rc = conf_proxy_from_url(&u, out, errp);
    }
done:
    // Both halves may hold credentials. The wipe waits until out has been filled, since the parsed
    // pieces may refer to this block.
    memset(buffer, 0, URL_BUF_SIZE * 2);
    pl_free(buffer);
    if (rc < 0) memset(out, 0, sizeof *out);
    return rc;
}

// Returns null when no file is set, the file does not load or there is no section list; otherwise
// the caller releases the result with str_vector_free.
str_vector *conf_proxy_list(void) {
    if (!g_proxy_file[0]) return nullptr;
    conf *c = conf_load(g_proxy_file);
    if (!c) return nullptr;
    str_vector *v = conf_get_sections(c);
    str_vector *out = nullptr;
    if (v) {
        out = str_vector_new(STR_VEC_OWN);
        for (int64_t i = 0; out && i < v->count; i++) str_vector_push_back(out, v->items[i]);
        str_vector_free(v);
    }
    conf_close(c);
    return out;
}

// name must hold 256 bytes. The index counts from 1: with three records, 1 to 3 select items 0 to
// 2, while 0 or 4 leaves name empty.
char *conf_proxy_get_name(int index, char *name) {
    name[0] = 0;
    str_vector *v = conf_proxy_list();
    if (!v) return name;
    if (index >= 1 && index <= v->count) str_safecopy2(name, 256, v->items[index - 1]);
    str_vector_free(v);
    return name;
}

// Gives the caller the URL alone; the full record lives briefly on the heap and is zeroed before
// it is freed because it holds the password.
int conf_proxy_load_name(const char *name, char *url_out) {
    net_proxy *p = (net_proxy *)pl_zalloc(sizeof *p);
    if (!p) return -1;
    int r = conf_proxy_load(g_proxy_file, name, p, url_out, nullptr);
    memset(p, 0, sizeof *p);
    pl_free(p);
    return r;
}

// Reads the file twice, once to turn the index into a name and once to load that record. name
// doubles as an output and needs 256 bytes.
int conf_proxy_load_index(int index, char *name, net_proxy *out) {
    conf_proxy_get_name(index, name);
    if (!name[0]) return -1;
    return conf_proxy_load(g_proxy_file, name, out, nullptr, nullptr);
}

// Renaming comes before saving so that the record moves to its new name instead of being added
// beside the old one. The rename's outcome is not returned; the result is that of the final save
// under new_name.
int conf_proxy_save_name(const char *old_name, const char *new_name, const net_proxy *proxy) {
    if (!new_name || !new_name[0] || !g_proxy_file[0]) return -1;
    // The permissions are tightened before the renamed file is saved, in the same order as
    // conf_proxy_save.
    if (old_name && old_name[0] && strcmp(old_name, new_name) != 0 &&
        conf_proxy_secure_file(g_proxy_file) == 0) {
        conf *c = conf_load(g_proxy_file);
        if (c) {
            if (conf_rename_section(c, old_name, new_name) == 0) conf_save(c);
            conf_close(c);
        }
    }
    return conf_proxy_save(g_proxy_file, new_name, proxy);
}
