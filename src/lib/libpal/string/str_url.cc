// URL texts: parsing into components and reading query keys.
//
// Map of this file:
//   parsing       url_parser: protocol, user, password, host, port, path, query, hash
//                 into one caller buffer; query reads (url_get_query) and masking for logs
//   building      url_build and questions about the scheme and the kind of name
//   query reading typed and whole-map reads of query keys
//   query editing set, delete and append keys and paths in an 8192-byte URL text
#include "libpal/string/str_url.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "liblog/liblog.h"
#include "libpal/comm/verr.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_argv.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_escape_uri.h"
#include "libpal/string/str_kv.h"
#include "libpal/string/str_map.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"
#include "libpal/string/str_vector.h"

// Splits URL texts into components, reads and edits their query keys, and writes log forms with
// secrets hidden. url_parser fills a record whose texts point into a caller buffer, so that buffer
// must outlive the record; helpers that need a parsed URL briefly put it on the heap and copy out
// what they return. Query reads and edits work on the URL text itself, without the parser. The
// typed setters and the deletion all end in url_set_query, which builds its parts aside before it
// changes the caller's URL. In-place edits count on the URL buffer holding URL_BUF_SIZE bytes.
#define TAG "pal"

// Edits the caller's text in place and accepts null. Backslashes change everywhere, the query
// included: "C:\a?p=x\y" becomes "C:/a?p=x/y".
char *url_normalize_text(char *text) {
    if (!text) return text;
    str_trim_space_quote(text);
    for (char *p = text; *p; p++)
        if (*p == '\\') *p = '/';
    return text;
}

// Appends component texts to the record's buffer, each NUL-terminated, never past its end.
struct url_writer {
    // Next free byte; it moves past the NUL of each component written.
    char *w;
    // One past the last byte that may be written. url_parser sets it to the buffer's final byte,
    // which therefore stays zero.
    char *end;
};

// Returns where the component starts, for storing in the record. Text that does not fit is cut
// without an error, so the caller cannot tell a shortened component from a whole one.
static char *url_put(url_writer *uw, const char *s, uint64_t n) {
    char *start = uw->w;
    uint64_t room = (uint64_t)(uw->end - uw->w);
    if (room == 0) return uw->end - 1;  // the buffer's last byte is always a NUL
    // One byte is held back for the NUL: with 5 bytes of room, a 9-byte component keeps its first
    // 4.
    if (n >= room) n = room - 1;
    memcpy(uw->w, s, n);
    uw->w[n] = 0;
    uw->w += n + 1;
    return start;
}

// The NUL counts as an end too, which is what stops the host scan in url_parser at the end of the
// text.
static int is_host_end(char c) {
    return c == 0 || (c >= '\t' && c <= '\r') || c == ' ' || c == '&' || c == '/' || c == ':' ||
           c == '?' || c == '\\';
}

// Works left to right with p as the read position: scheme, credentials, host, port, path, query,
// hash. Both rec and a buffer of URL_BUF_SIZE bytes are required. After a null text, a failed
// allocation or a refused port the result is -1, yet the record's texts are still readable empty
// texts, not null.
int url_parser(str_url *rec, char *buffer, const char *text) {
    PL_ASSERT_RET(TAG, rec && buffer, -1);
    memset(rec, 0, sizeof *rec);
    memset(buffer, 0, URL_BUF_SIZE);
    rec->buffer = buffer;
    // Every text starts out as the empty text at the buffer's last byte.
    char *empty = buffer + URL_BUF_SIZE - 1;
    // With this default no reader has to test for null; a component that never turns up simply
    // reads as "".
    rec->protocol = rec->user = rec->passwd = rec->host = empty;
    rec->path = rec->query = rec->hash = empty;
    if (!text) return -1;
    // Normalising edits in place and the caller's text is const, so the parsing runs on a private
    // copy. The components are copied on into buffer, which lets this copy go at the end.
    char *copy = (char *)pl_malloc(URL_BUF_SIZE);
    if (!copy) return -1;
    str_safecopy(copy, URL_BUF_SIZE, text);
    url_normalize_text(copy);

    // The writer stops one byte short, so the shared empty text at the last byte is never
    // overwritten.
    url_writer uw = {buffer, buffer + URL_BUF_SIZE - 1};
    const char *p = copy;
    int authority = 1;
    const char *sep = strstr(copy, "://");
    // Tested before the scheme, so "///vol/x" becomes protocol "name", host "vol" and path "/x".
    if (!strncmp(copy, "///", 3)) {
        rec->protocol = url_put(&uw, "name", 4);
        p = copy + 3;
    } else if (sep) {
        rec->protocol = url_put(&uw, copy, (uint64_t)(sep - copy));
        p = sep + 3;
    } else {
        // Without "://" the text is a plain file name and skips the authority steps; otherwise the
        // colon in "C:/a" would end a host "C".
        rec->protocol = url_put(&uw, "file", 4);
        authority = 0;
    }

    int rc = 0;
    if (!authority) {
        // A plain path is split only at its first "?", and a "#" stays where it is, as it can be
        // part of a file name: "C:/a#1?m=2" gives path "C:/a#1" and query "m=2".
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
        // Only a colon in front of the at sign separates the password; in "u@h:80" the colon
        // belongs to the port.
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
        // Brackets allow colons inside an IPv6 host and are not stored: "[::1]:80" gives host
        // "::1" and port 80. Without a closing bracket the rest of the text becomes the host.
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
        // A colon with no digits behind it leaves v at 0, which the record treats as no port.
        p++;
        uint64_t v = 0;
        int digits = 0;
        // Twelve digits give at most 999999999999, far below the 64-bit limit, so v cannot wrap
        // round to a value that looks valid.
        while (digits < 12 && isdigit((unsigned char)*p)) {
            v = v * 10 + (uint64_t)(*p - '0');
            p++;
            digits++;
        }
        // "h:70000" sets rc and lets the parsing run on, so the copy is freed in one place and the
        // record is emptied afterwards.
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
    // A refused port must not leave a half-valid record, so everything parsed so far is pointed
    // back at the empty text.
    if (rc) {
        rec->protocol = rec->user = rec->passwd = rec->host = empty;
        rec->path = rec->query = rec->hash = empty;
        rec->port = 0;
    }
    return rc;
}

// Matches a leading digit and colon, as in "0:/dir". For an empty text the first comparison fails,
// so text[1] is not read.
int path_is_vol(const char *text) {
    return text && text[0] >= '0' && text[0] <= '9' && text[1] == ':';
}

// Returns 0 with the value, with def, or with an empty buf when the key is missing and def is
// null. The result is -1 when a present value or the default does not fit.
int url_get_query(const char *text, const char *key, const char *def, char *buf, uint64_t size) {
    PL_ASSERT_RET(TAG, buf && size && key, -1);
    buf[0] = 0;
    const char *q = text ? strchr(text, '?') : nullptr;
    // A text without "?" is taken to be a bare query, so "a=1&b=2" can be searched directly.
    const char *query = q ? q + 1 : text;
    if (query && *query && str_get_val_by_key_url(query, key, buf, size) == 0) return 0;
    buf[0] = 0;
    // A key that is present but whose value does not fit is an error, not the default.
    if (query && *query && url_has_query_key(text, key)) return -1;
    if (!def) return 0;
    return str_safecopy(buf, size, def) == 0 ? 0 : -1;
}

char *url_get_query_buf(const char *text, const char *key, const char *def, char *buf,
                        uint64_t size) {
    // The status is dropped on purpose of a simpler call: a value that is too long and a missing
    // key with no default look the same to the caller.
    url_get_query(text, key, def, buf, size);
    return buf;
}

// Unlike url_has_query_key this needs a "?" in the text, allocates nothing, and accepts blanks
// around the key.
int url_has_query_key2(const char *text, const char *key) {
    if (!text || !key) return 0;
    const char *q = strchr(text, '?');
    if (!q) return 0;
    uint64_t klen = strlen(key);
    for (const char *item = q + 1; *item;) {
        uint64_t n = strcspn(item, "&");
        const char *s = item;
        while (s < item + n && isspace((unsigned char)*s)) s++;
        // The length test keeps the comparison inside the current item, so a key cannot match
        // across an "&".
        if ((uint64_t)(item + n - s) >= klen && !strncmp(s, key, klen)) {
            const char *t = s + klen;
            while (t < item + n && isspace((unsigned char)*t)) t++;
            // What follows the key must be "=", so for key "k" the items "kk=1" and "k" do not
            // count, while " k =1" does.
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
    // Restores the spelling the parser turned into a protocol: "///" for "name" and no scheme at
    // all for "file".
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

/* ---- building and questions about the scheme ---- */

int url_build(const str_url *rec, char *out) {
    PL_ASSERT_RET(TAG, rec && out, -1);
    out[0] = 0;
    if (!strcmp(rec->protocol, "file"))
        return str_sprintf_s(out, URL_BUF_SIZE, "%s://%s", rec->protocol, rec->path) < URL_BUF_SIZE
                   ? 0
                   : -1;
    // From here each append runs only while r is not negative, so the first one that fails stops
    // the chain and the partial URL is discarded below.
    int r = strcat_printf(out, URL_BUF_SIZE, "%s://", rec->protocol);
    if (r >= 0 && *rec->user) {
        r = strcat_printf(out, URL_BUF_SIZE, "%s", rec->user);
        if (r >= 0)
            r = *rec->passwd ? strcat_printf(out, URL_BUF_SIZE, ":%s@", rec->passwd)
                             : strcat_printf(out, URL_BUF_SIZE, "@");
    }
    if (r >= 0) r = strcat_printf(out, URL_BUF_SIZE, "%s", rec->host);
    if (r >= 0 && rec->port) r = strcat_printf(out, URL_BUF_SIZE, ":%d", rec->port);
    if (r >= 0) r = strcat_printf(out, URL_BUF_SIZE, "%s", rec->path);
    if (r >= 0 && *rec->query) r = strcat_printf(out, URL_BUF_SIZE, "?%s", rec->query);
    if (r >= 0 && *rec->hash) r = strcat_printf(out, URL_BUF_SIZE, "#%s", rec->hash);
    if (r < 0) {
        out[0] = 0;
        return -1;
    }
    return 0;
}

void url_print(const str_url *rec) {
    if (!rec) return;
    if (*rec->protocol) printf("protocol=%s\n", rec->protocol);
    if (*rec->user) printf("user=%s\n", rec->user);
    // The stars have a fixed number, so the output does not give away the password's length.
    if (*rec->passwd) printf("passwd=%s\n", "******");
    if (*rec->host) printf("host=%s\n", rec->host);
    if (rec->port) printf("port=%d\n", rec->port);
    if (*rec->path) printf("path=%s\n", rec->path);
    if (*rec->query) printf("query=%s\n", rec->query);
    if (*rec->hash) printf("hash=%s\n", rec->hash);
    fflush(stdout);
}

// An explicit port wins over the scheme's default. 0 means unknown, as for "tcp" without a port or
// a null record.
int url_get_port(const str_url *rec) {
    if (!rec) return 0;
    if (rec->port) return rec->port;
    if (!strcasecmp(rec->protocol, "http")) return 80;
    if (!strcasecmp(rec->protocol, "https")) return 443;
    return 0;
}

// 1 when word is one of the "|"-separated words of list (exact case).
static int word_in(const char *word, const char *list) {
    uint64_t n = strlen(word);
    for (const char *p = list; *p;) {
        uint64_t m = strcspn(p, "|");
        // Comparing lengths first keeps "tcp" from matching the front of "tcps".
        if (m == n && !strncmp(p, word, n)) return 1;
        p += m;
        if (*p == '|') p++;
    }
    return 0;
}

// The match is exact in case, so "HTTP" gives 0 here although url_get_class sorts it under the
// HTTP class.
int url_is_support_proto(const str_url *rec) {
    return rec && word_in(rec->protocol, "tcp|tcps|http|https|qvp|qvps");
}

int url_is_ssl_proto(const str_url *rec) { return rec && word_in(rec->protocol, "tcps|https|qvps"); }

// Parses text into a heap buffer: the record's texts live there until it is freed.
static char *url_parse_heap(const char *text, str_url *u) {
    char *buf = (char *)pl_malloc(URL_BUF_SIZE);
    if (!buf) return nullptr;
    if (url_parser(u, buf, text) != 0) {
        pl_free(buf);
        return nullptr;
    }
    return buf;
}

// Ignores case. A text without a scheme counts as a file and one starting with "///" as a name;
// schemes outside the table, such as "tcp", share URL_CLASS_OTHER with texts that cannot be
// parsed.
int url_get_class(const char *text) {
    str_url u;
    char *buf = url_parse_heap(text, &u);
    if (!buf) return URL_CLASS_OTHER;
    static const struct {
        const char *name;
        int cls;
    } rows[] = {{"file", URL_CLASS_FILE}, {"http", URL_CLASS_HTTP}, {"https", URL_CLASS_HTTP},
                {"qvp", URL_CLASS_QVP},   {"qvps", URL_CLASS_QVP},  {"ftp", URL_CLASS_FTP},
                {"ftps", URL_CLASS_FTP},  {"dev", URL_CLASS_DEV},   {"net", URL_CLASS_NET},
                {"name", URL_CLASS_NAME}};
    int cls = URL_CLASS_OTHER;
    for (auto &r : rows) {
        if (!strcasecmp(u.protocol, r.name)) {
            cls = r.cls;
            break;
        }
    }
    pl_free(buf);
    return cls;
}

// Copies one component (chosen by which) of text into buf (URL_PART_SIZE bytes); 0, or
// -1 when the text cannot be parsed or the component is empty.
static int url_get_part(const char *text, int which, char *buf) {
    PL_ASSERT_RET(TAG, buf != NULL, -1);
    buf[0] = 0;
    str_url u;
    char *heap = url_parse_heap(text, &u);
    if (!heap) return -1;
    const char *v = which == 0 ? u.protocol : which == 1 ? u.host : u.path;
    // An empty component fails as well, so url_get_host gives -1 for a plain path. The copy has to
    // happen before the heap buffer is freed, because v points into it.
    int r = str_safecopy(buf, URL_PART_SIZE, v) == 0 && *buf ? 0 : -1;
    pl_free(heap);
    return r;
}

// The result is 0 whatever happens; a failure shows only as an empty buf.
int url_get_proto(const char *text, char *buf) {
    url_get_part(text, 0, buf);
    return 0;
}

char *url_proto_prefix(const char *text, char *buf) {
    char proto[URL_PART_SIZE];
    url_get_part(text, 0, proto);
    str_sprintf_s(buf, URL_PART_SIZE, "%s://...", proto);
    return buf;
}

int url_get_host(const char *text, char *buf) { return url_get_part(text, 1, buf); }

int url_get_path(const char *text, char *buf) { return url_get_part(text, 2, buf); }

// Works on the parsed path alone, so a slash in the query cannot be mistaken for a directory. out
// stays empty when there is no usable path.
char *url_get_file_name(const char *text, char *out) {
    PL_ASSERT_RET(TAG, out != NULL, out);
    out[0] = 0;
    char path[URL_PART_SIZE];
    if (url_get_part(text, 2, path) == 0) str_safecopy(out, URL_PART_SIZE, path_basename(path));
    return out;
}

// A normalised heap copy of text, or null.
static char *url_norm_copy(const char *text) {
    if (!text) return nullptr;
    char *c = (char *)pl_malloc(URL_BUF_SIZE);
    if (!c) return nullptr;
    str_safecopy(c, URL_BUF_SIZE, text);
    url_normalize_text(c);
    return c;
}

// Normalising first makes "\\srv\x" count as absolute too. This is not the opposite of
// url_is_plain_path: "/a" gives 1 in both.
int url_is_url_or_abs(const char *text) {
    char *c = url_norm_copy(text);
    if (!c) return 0;
    int r = strstr(c, "://") != nullptr || c[0] == '/' || (c[0] && c[1] == ':');
    pl_free(c);
    return r;
}

int url_is_plain_path(const char *text) {
    char *c = url_norm_copy(text);
    if (!c) return 0;
    int r = strstr(c, "://") == nullptr;
    pl_free(c);
    return r;
}

// Splits "///vol/dir/f" into name "vol" and rest "/dir/f", or "dir/f" when keep_slash is 0. Both
// outputs must hold URL_BUF_SIZE bytes.
int url_split_name(const char *text, char *name, char *rest, int keep_slash) {
    PL_ASSERT_RET(TAG, name && rest, -1);
    name[0] = rest[0] = 0;
    char *c = url_norm_copy(text);
    if (!c) return -1;
    // A text with no name prefix is not an error: it goes whole into rest, normalised, and name
    // stays empty.
    if (strncmp(c, "///", 3) != 0) {
        str_safecopy(rest, URL_BUF_SIZE, c);
        pl_free(c);
        return 0;
    }
    char *after = c + 3;
    // The slash is overwritten for a moment so that the name can be copied as a text of its own,
    // then put back for rest.
    char *slash = strchr(after, '/');
    if (slash) {
        *slash = 0;
        str_safecopy(name, URL_BUF_SIZE, after);
        *slash = '/';
        str_safecopy(rest, URL_BUF_SIZE, keep_slash ? slash : slash + 1);
    } else {
        str_safecopy(name, URL_BUF_SIZE, after);
        str_safecopy(rest, URL_BUF_SIZE, keep_slash ? "" : "/");
    }
    pl_free(c);
    return 0;
}

// Writes the address as text without taking ownership or keeping the memory alive; the result
// means something only within the same process.
char *url_mem_build(char *buf, const void *address, size_t size) {
    PL_ASSERT_RET(TAG, buf != NULL, buf);
    snprintf(buf, URL_BUF_SIZE, "mem://%p_%zu", address, size);
    return buf;
}

int url_mem_parse(const char *text, void **address, size_t *size) {
    if (!text || !address || !size) return -1;
    void *a = nullptr;
    size_t n = 0;
    // Both conversions must succeed before the outputs are written, so on failure the caller's
    // address and size keep their old values.
    if (sscanf(text, "mem://%p_%zu", &a, &n) != 2) return -1;
    *address = a;
    *size = n;
    return 0;
}

char *url_hide_keys_fmt(const char *text, char *out) {
    PL_ASSERT_FATAL(TAG, out!=NULL);
    out[0] = 0;
    str_url u;
    char *buf = url_parse_heap(text, &u);
    if (!buf) {
        str_safecopy(out, URL_BUF_SIZE, "url parser error");
        return out;
    }
    if (!strcmp(u.protocol, "name")) strcat_printf2(out, URL_BUF_SIZE, "///");
    else if (strcmp(u.protocol, "file") != 0) strcat_printf2(out, URL_BUF_SIZE, "%s://", u.protocol);
    if (*u.user) strcat_printf2(out, URL_BUF_SIZE, "%s@", u.user);
    strcat_printf2(out, URL_BUF_SIZE, "%s", u.host);
    if (u.port) strcat_printf2(out, URL_BUF_SIZE, ":%d", u.port);
    strcat_printf2(out, URL_BUF_SIZE, "%s", u.path);
    if (*u.query) strcat_printf2(out, URL_BUF_SIZE, "?%s", u.query);
    if (*u.hash) strcat_printf2(out, URL_BUF_SIZE, "#%s", u.hash);
    pl_free(buf);
    // URL_Q_SET_EXIST masks a key only where it is present, so a URL without it does not gain one.
    url_set_query(out, "alg", "_", 1, URL_Q_SET_EXIST);
    url_set_query(out, "key", "_", 1, URL_Q_SET_EXIST);
    return out;
}

// text must have room for URL_BUF_SIZE bytes, since quoting can make it longer. A failed
// allocation or an empty result leaves it as it was.
static char *quote_inplace(char *text, int dq) {
    if (!text) return text;
    // The quoted text is longer than its source, so it is built aside instead of over the
    // characters still to be read.
    char *tmp = (char *)pl_malloc(URL_BUF_SIZE);
    if (!tmp) return text;
    tmp[0] = 0;
    if (dq) str_dquote_if_need(text, tmp, URL_BUF_SIZE);
    else str_squote_if_need(text, tmp, URL_BUF_SIZE);
    if (tmp[0]) str_safecopy(text, URL_BUF_SIZE, tmp);
    pl_free(tmp);
    return text;
}

char *str_dquote_if_need_inplace(char *text) { return quote_inplace(text, 1); }

char *str_squote_if_need_inplace(char *text) { return quote_inplace(text, 0); }

// The forbidden key characters other than "&" and "=".
#define URL_NAME_FORBIDDEN ";/\\\"'?:@# "

// Null and empty texts count as plain. "&" and "=" pass here; url_check_name tests those through
// flags of their own.
int url_is_plain_name(const char *text) { return !text || !strpbrk(text, URL_NAME_FORBIDDEN); }

// Returns 1 when the name passes, or 0 with the reason in msg, which needs URL_PART_SIZE bytes.
// The sets are tried in table order and the first hit is reported, so "a&b" under URL_CHK_NO_AMP
// gives "Can't Contain [&]".
int url_check_name(const char *text, int flags, char *msg) {
    PL_ASSERT_RET(TAG, msg != NULL, 0);
    msg[0] = 0;
    // Null is handled as an empty name, which passes unless URL_CHK_NOT_EMPTY is set.
    if (!text) text = "";
    if ((flags & URL_CHK_NOT_EMPTY) && !*text) {
        str_safecopy(msg, URL_PART_SIZE, "Can't be empty");
        return 0;
    }
    static const struct {
        int flag;
        const char *set;
    } sets[] = {{URL_CHK_PLAIN, URL_NAME_FORBIDDEN},
                {URL_CHK_NO_AMP_EQ, "&="},
                {URL_CHK_NO_AMP, "&"},
                {URL_CHK_NO_BRACKET, "[]"}};
    for (auto &s : sets) {
        if ((flags & s.flag) && strpbrk(text, s.set)) {
            str_sprintf_s(msg, URL_PART_SIZE, "Can't Contain [%s]", s.set);
            return 0;
        }
    }
    return 1;
}

/* ---- more query reading ---- */

char *url_get_query_dup(const char *text, const char *key, const char *def) {
    char buf[URL_PART_SIZE];
    // A value of URL_PART_SIZE bytes or more becomes an empty text, not def. The caller frees the
    // result with pl_free.
    if (url_get_query(text, key, def, buf, sizeof buf) != 0) buf[0] = 0;
    return pl_strdup(buf);
}

// The value of key read into 64 bytes; 0 when there is a non-empty value.
static int url_query_num_text(const char *text, const char *key, char *buf) {
    // The empty default makes a missing key look like "k=", and the next line turns both into -1.
    // Values too long for 64 bytes end there too, so the numeric readers fall back to their own
    // def in all three cases.
    if (url_get_query(text, key, "", buf, 64) != 0) return -1;
    return buf[0] ? 0 : -1;
}

int32_t url_get_query_int(const char *text, const char *key, int32_t def) {
    char buf[64];
    return url_query_num_text(text, key, buf) == 0 ? str_atoi(buf) : def;
}

int64_t url_get_query_ll(const char *text, const char *key, int64_t def) {
    char buf[64];
    return url_query_num_text(text, key, buf) == 0 ? str_atoll(buf) : def;
}

uint64_t url_get_query_size(const char *text, const char *key, uint64_t def) {
    char buf[64];
    return url_query_num_text(text, key, buf) == 0 ? str_size_parse(buf) : def;
}

int url_has_query_key(const char *text, const char *key) {
    if (!text || !key) return 0;
    const char *q = strchr(text, '?');
    const char *query = q ? q + 1 : text;
    char *val = (char *)pl_malloc(URL_BUF_SIZE);
    if (!val) return 0;
    // A full-size value buffer lets url_get_query tell a value too long for its caller's small
    // buffer from a missing key. A failed allocation reports the key as absent.
    int r = str_get_val_by_key(query, "&", key, val, URL_BUF_SIZE) == 0;
    pl_free(val);
    return r;
}

// The caller frees the map with str_map_free. Null stands for an unparsable text, an empty query
// and a lack of memory alike.
str_map *url_get_query_map(const char *text) {
    str_url u;
    char *buf = url_parse_heap(text, &u);
    if (!buf) return nullptr;
    if (!*u.query) {
        pl_free(buf);
        return nullptr;
    }
    // key and uval are reused for every item, so the map has to hold its own copies of them.
    str_map *map = str_map_create(STR_MAP_KEY_INLINE | STR_MAP_VAL_COPY);
    char *key = (char *)pl_malloc(URL_PART_SIZE);
    char *val = (char *)pl_malloc(URL_BUF_SIZE);
    char *uval = (char *)pl_malloc(URL_PART_SIZE);
    str_vector items;
    // Set up before the checks below, so the clear at the end is valid on each way through.
    str_vector_init(&items, STR_VEC_UNIQUE);
    if (!map || !key || !val || !uval || str_vector_split(u.query, "&", &items) != 0) {
        str_map_free(map);
        map = nullptr;
    } else {
        for (int64_t i = 0; i < items.count; i++) {
            const char *item = items.items[i];
            // An item that cannot be split ends the loop, but the map is still returned with the
            // items read before it.
            if (str_get_key_and_val(item, "=", key, URL_PART_SIZE, val, URL_BUF_SIZE) != 0) {
                LOG_ERR(TAG, "str_get_key_and_val [%s] failed\n", item);
                break;
            }
            // A value that cannot be unescaped is stored in its raw form, so the key is not lost.
            if (str_unescape_url_args(val, uval, URL_PART_SIZE) != 0)
                str_safecopy2(uval, URL_PART_SIZE, val);
            str_map_set(map, key, uval);
        }
    }
    str_vector_clear(&items);
    pl_free(key);
    pl_free(val);
    pl_free(uval);
    pl_free(buf);
    return map;
}

/* ---- query editing ---- */

static const code_name url_q_modes[] = {
    {URL_Q_SET_ALWAYS, "set_always"},
    {URL_Q_SET_NOT_EXIST, "set_not_exist"},
    {URL_Q_SET_EXIST, "set_exist"},
    {URL_Q_DEL_EXIST, "del_exist"},
};

// Logs and returns -1, so a caller can return its result directly. The URL goes through
// url_safe_hide_fmt first, and a failed allocation leaves it blank in the log.
static int url_set_query_fail(const char *url, const char *key, const char *value, int escape,
                              int mode, const char *reason) {
    char *hidden = (char *)pl_malloc(URL_BUF_SIZE);
    if (hidden) url_safe_hide_fmt(url, hidden);
    // The values of the cipher keys never reach the log.
    int secret = key && (!strcmp(key, "alg") || !strcmp(key, "key"));
    LOG_ERR(TAG, "url=[%s] key=[%s] val=[%s] escape=[%d] mode=[%s] error: %s\n",
            hidden ? hidden : "", key ? key : "", secret ? "_" : (value ? value : ""), escape,
            code_name_get(mode, url_q_modes, 4), reason);
    pl_free(hidden);
    return -1;
}

// Rebuilds the query of url (which has one) into out; 0, or -1 when it does not fit.
static int url_query_rebuild(const char *url, const char *q, const char *key, const char *val,
                             int mode, char *out) {
    uint64_t base = (uint64_t)(q - url);
    if (base >= URL_BUF_SIZE) return -1;
    memcpy(out, url, base);
    out[base] = 0;
    str_vector items;
    str_vector_init(&items, STR_VEC_UNIQUE);
    if (str_vector_split(q + 1, "&", &items) != 0) {
        str_vector_clear(&items);
        return -1;
    }
    uint64_t klen = strlen(key);
    char sep = '?';
    int matched = 0, r = 0;
    for (int64_t i = 0; i < items.count && r >= 0; i++) {
        const char *item = items.items[i];
        // When the key compares equal the item has at least klen characters, so item[klen] can be
        // read. An item without "=" is not a match and is copied through.
        int match = !strncmp(item, key, klen) && item[klen] == '=';
        matched |= match;
        // Skipping here also leaves sep alone, so the next item kept still starts with "?"; if the
        // only item goes, no "?" is left behind.
        if (match && mode == URL_Q_DEL_EXIST) continue;
        if (match && (mode == URL_Q_SET_ALWAYS || mode == URL_Q_SET_EXIST))
            r = strcat_printf(out, URL_BUF_SIZE, "%c%s=%s", sep, key, val);
        else
            r = strcat_printf(out, URL_BUF_SIZE, "%c%s", sep, item);
        sep = '&';
    }
    // A key not found among the items goes at the end. The other two modes add nothing.
    if (r >= 0 && !matched && (mode == URL_Q_SET_ALWAYS || mode == URL_Q_SET_NOT_EXIST))
        r = strcat_printf(out, URL_BUF_SIZE, "%c%s=%s", sep, key, val);
    str_vector_clear(&items);
    return r < 0 ? -1 : 0;
}

// Returns 0 when the edit is done or there was nothing to do, such as deleting an absent key, and
// -1 with a log entry otherwise. why holds the first reason for failure and, once set, blocks the
// steps after it.
int url_set_query(char *url, const char *key, const char *value, int escape, int mode) {
    PL_ASSERT_RET(TAG, url != NULL, -1);
    char reason[128];
    if (!key || !value) return url_set_query_fail(url, key, value, escape, mode, "key or val cannot be null");
    if (!*key) return url_set_query_fail(url, key, value, escape, mode, "key cannot be empty");
    if (strpbrk(key, URL_KEY_FORBIDDEN)) {
        snprintf(reason, sizeof reason, "key cannot contain [%s]", URL_KEY_FORBIDDEN);
        return url_set_query_fail(url, key, value, escape, mode, reason);
    }
    // The range test relies on the mode constants being consecutive from URL_Q_SET_ALWAYS to
    // URL_Q_DEL_EXIST.
    if (mode < URL_Q_SET_ALWAYS || mode > URL_Q_DEL_EXIST)
        return url_set_query_fail(url, key, value, escape, mode, "invalid mode");
    char *val = (char *)pl_malloc(URL_BUF_SIZE);
    char *out = (char *)pl_malloc(URL_BUF_SIZE);
    int r = 0;
    const char *why = nullptr;
    if (!val || !out) {
        why = "out of memory";
    } else if (escape) {
        if (str_escape_url_args(value, val, URL_BUF_SIZE) != 0) why = "val too long";
    } else if (strchr(value, '&')) {
        snprintf(reason, sizeof reason, "escape_val cannot contain [%s]", "&");
        why = reason;
    } else if (strlen(value) >= URL_BUF_SIZE) {
        why = "val too long";
    } else {
        str_safecopy2(val, URL_BUF_SIZE, value);
    }
    // Tested on the escaped form. Deletion is exempt because url_del_query passes an empty value.
    if (!why && !val[0] && mode != URL_Q_DEL_EXIST) why = "val cannot be empty";
    if (!why) {
        const char *q = strchr(url, '?');
        // A bare "?" at the end counts as no query, so "h?" goes to the branch below and its "?"
        // is written anew.
        if (q && q[1]) {
            if (url_query_rebuild(url, q, key, val, mode, out) != 0 ||
                str_safecopy(url, URL_BUF_SIZE, out) != 0)
                why = "url too long";
        } else if (mode == URL_Q_SET_ALWAYS || mode == URL_Q_SET_NOT_EXIST) {
            uint64_t base = q ? (uint64_t)(q - url) : strlen(url);
            // The two ones stand for "?" and "=", and ">=" leaves a byte for the NUL: "h", "k" and
            // "v" need 5 characters for "h?k=v". Checking first means url is cut only when the
            // result fits.
            if (base + 1 + strlen(key) + 1 + strlen(val) >= URL_BUF_SIZE) {
                why = "url too long";
            } else {
                url[base] = 0;
                snprintf(url + base, URL_BUF_SIZE - base, "?%s=%s", key, val);
            }
        }
    }
    if (why) r = url_set_query_fail(url, key, value, escape, mode, why);  // url unchanged
    pl_free(val);
    pl_free(out);
    return r;
}

int url_set_query_escaped(char *url, const char *key, const char *value, int mode) {
    return url_set_query(url, key, value, 1, mode);
}

int url_set_query_str(char *url, const char *key, const char *value) {
    return url_set_query(url, key, value, 1, URL_Q_SET_ALWAYS);
}

int url_set_query_raw(char *url, const char *key, const char *value) {
    return url_set_query(url, key, value, 0, URL_Q_SET_ALWAYS);
}

int url_set_query_int(char *url, const char *key, int32_t number, int mode) {
    char v[32];
    // The number becomes text so that it passes the same checks and modes as any other value.
    snprintf(v, sizeof v, "%d", number);
    return url_set_query(url, key, v, 1, mode);
}

int url_set_query_long(char *url, const char *key, int64_t number, int mode) {
    char v[64];
    snprintf(v, sizeof v, "%li", (long)number);
    return url_set_query(url, key, v, 1, mode);
}

static int url_set_query_b64(char *url, const char *key, const char *text, int urlsafe) {
    // Null is handed on so that url_set_query logs the refusal.
    if (!text) return url_set_query(url, key, nullptr, 1, URL_Q_SET_ALWAYS);
    char *enc = (char *)pl_malloc(URL_BUF_SIZE);
    if (!enc) return -1;
    str_base64_encode_buf_imp(text, enc, URL_BUF_SIZE, urlsafe);
    // Standard base64 can contain "+", "/" and "=", which have meanings of their own in a URL, so
    // the encoded text is escaped as well. An empty encoding gives -1 without touching url.
    int r = enc[0] ? url_set_query(url, key, enc, 1, URL_Q_SET_ALWAYS) : -1;
    pl_free(enc);
    return r;
}

int url_set_query_base64(char *url, const char *key, const char *text) {
    return url_set_query_b64(url, key, text, 0);
}

int url_set_query_base64url(char *url, const char *key, const char *text) {
    return url_set_query_b64(url, key, text, 1);
}

// Splits "k=v" and sets the key, replacing an existing one. A null text, or one that cannot be
// split into the two buffers, returns -1 before url is touched.
static int url_set_query_kv_imp(char *url, const char *text, int escape) {
    char key[URL_PART_SIZE];
    char *val = (char *)pl_malloc(URL_BUF_SIZE);
    if (!val) return -1;
    int r = -1;
    if (text && str_get_key_and_val(text, "=", key, sizeof key, val, URL_BUF_SIZE) == 0)
        r = url_set_query(url, key, val, escape, URL_Q_SET_ALWAYS);
    pl_free(val);
    return r;
}

int url_set_query_kv(char *url, const char *text) { return url_set_query_kv_imp(url, text, 1); }

int url_set_query_kv_raw(char *url, const char *text) { return url_set_query_kv_imp(url, text, 0); }

int url_del_query(char *url, const char *key) {
    return url_set_query(url, key, "", 1, URL_Q_DEL_EXIST);
}

// Adds text as it stands, with no escaping and no look at existing keys: "h?a=1" and "a=2" give
// "h?a=1&a=2".
int url_add_query_text(char *url, const char *text) {
    PL_ASSERT_RET(TAG, url && text, -1);
    int r = strchr(url, '?') ? strcat_printf(url, URL_BUF_SIZE, "&%s", text)
                             : strcat_printf(url, URL_BUF_SIZE, "?%s", text);
    return r < 0 ? -1 : 0;
}

// Inserts path in front of the query; a "/" goes between when neither side has one.
int url_append_path(char *url, const char *path) {
    PL_ASSERT_RET(TAG, url && path, -1);
    char *q = strchr(url, '?');
    char *query = nullptr;
    if (q) {
        // The query is set aside because the path is appended at the end of the shortened URL;
        // "h/a?x=1" with "b" becomes "h/a/b?x=1".
        query = pl_strdup(q);
        if (!query) return -1;
        *q = 0;
    }
    uint64_t len = strlen(url);
    // An empty URL gets no separator, so a relative path stays relative. A leading backslash in
    // path counts as a slash.
    int need_sep = len > 0 && url[len - 1] != '/' && path[0] != '/' && path[0] != '\\';
    int r = strcat_printf(url, URL_BUF_SIZE, "%s%s%s", need_sep ? "/" : "", path, query ? query : "");
    if (r < 0) {
        url[len] = 0;  // back to the URL as it was
        if (query) str_safecat(url, URL_BUF_SIZE, query);
    }
    pl_free(query);
    return r < 0 ? -1 : 0;
}
