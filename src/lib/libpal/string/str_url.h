// URL texts: parsing into components and reading query keys.
//
// Every name the system opens or mounts may carry URL decoration, for example a file
// name with settings in its query ("/tmp/x?key=..."). The parsed components are
// NUL-terminated texts stored one after another in a caller's 8192-byte buffer.
#pragma once

#include <stdint.h>

#define URL_BUF_SIZE 8192
#define URL_PART_SIZE 4096

struct str_url {
    char *protocol;  // the scheme as written; "file" without "://", "name" for "///"
    char *user;
    char *passwd;
    char *host;      // an IPv6 literal without its brackets
    uint16_t port;   // 0 when absent
    char *path;
    char *query;     // without the "?"
    char *hash;      // without the "#"
    char *buffer;    // the caller's URL_BUF_SIZE-byte buffer holding the texts
};

// In place: trims white space and outer quotes, then every backslash becomes "/".
char *url_normalize_text(char *text);
// Parses text into rec, its texts written into buffer (URL_BUF_SIZE bytes). 0, or -1 for
// a port above 65535 or a null argument (rec then holds empty texts).
int url_parser(str_url *rec, char *buffer, const char *text);

// 1 when the text begins with a digit followed by ":" (a volume number).
int path_is_vol(const char *text);

// Query reading: the query is the text after the first "?", or the whole text when
// there is none; items are separated by "&". The key's value, URL-unescaped, else the
// default, copied into buf. 0, or -1 when it does not fit (buf then empty).
int url_get_query(const char *text, const char *key, const char *def, char *buf, uint64_t size);
char *url_get_query_buf(const char *text, const char *key, const char *def, char *buf,
                        uint64_t size);
// 1 when the text has a "?" and the key is present after it.
int url_has_query_key2(const char *text, const char *key);

// A text for logs (URL_BUF_SIZE bytes): credentials, host and port as placeholders, the
// real path and query, the values of the keys "alg" and "key" replaced by "_". Returns
// out; an unparsable text gives "url parser error".
char *url_safe_hide_fmt(const char *text, char *out);
