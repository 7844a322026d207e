// URL texts: parsing into components and reading query keys.
//
// Every name the system opens or mounts may carry URL decoration, for example a file
// name with settings in its query ("/tmp/x?key=..."). The parsed components are
// NUL-terminated texts stored one after another in a caller's 8192-byte buffer.
// Query edits work in place on a URL held in an 8192-byte buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct str_map;

#define URL_BUF_SIZE 8192
#define URL_PART_SIZE 4096

// Scheme classes of url_get_class.
#define URL_CLASS_OTHER 0
#define URL_CLASS_FILE 1
#define URL_CLASS_HTTP 3
#define URL_CLASS_QVP 4
#define URL_CLASS_FTP 5
#define URL_CLASS_DEV 8
#define URL_CLASS_NET 9
#define URL_CLASS_NAME 16

// Query edit modes of url_set_query.
#define URL_Q_SET_ALWAYS 1     // replace the key's value, or add the key when absent
#define URL_Q_SET_NOT_EXIST 2  // add the key only when absent
#define URL_Q_SET_EXIST 3      // replace only when present
#define URL_Q_DEL_EXIST 4      // remove the key when present

// Checks of url_check_name.
#define URL_CHK_NOT_EMPTY 0x01
#define URL_CHK_PLAIN 0x02     // none of the forbidden key characters but "&" and "="
#define URL_CHK_NO_AMP_EQ 0x04
#define URL_CHK_NO_AMP 0x08
#define URL_CHK_NO_BRACKET 0x10

// Characters a query key may not contain.
#define URL_KEY_FORBIDDEN ";/\\\"'?:@# &="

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

// Text form into out (URL_BUF_SIZE bytes): "%s://%s" for "file", else scheme, the
// credentials, host, ":port", path, "?query" and "#hash". 0, or non-zero when it does
// not fit (out then empty).
int url_build(const str_url *rec, char *out);
// One line per non-empty component on standard output; the password is masked.
void url_print(const str_url *rec);
// The port, or 80 for "http", 443 for "https" (case ignored), else 0.
int url_get_port(const str_url *rec);
int url_is_support_proto(const str_url *rec);  // "tcp|tcps|http|https|qvp|qvps"
int url_is_ssl_proto(const str_url *rec);      // "tcps|https|qvps"
int url_get_class(const char *text);
// Component getters into URL_PART_SIZE-byte buffers.
int url_get_proto(const char *text, char *buf);          // 0
char *url_proto_prefix(const char *text, char *buf);     // protocol + "://..."
int url_get_host(const char *text, char *buf);           // -1 when empty
int url_get_path(const char *text, char *buf);           // -1 when empty
char *url_get_file_name(const char *text, char *out);    // last path element, or empty
int url_is_url_or_abs(const char *text);
int url_is_plain_path(const char *text);
// For a text beginning with "///": name up to the next "/", rest from it (keep_slash 1)
// or after it (0). Other texts: empty name, the whole text as rest. URL_BUF_SIZE buffers.
int url_split_name(const char *text, char *name, char *rest, int keep_slash);
// "mem://%p_%zu" into buf (URL_BUF_SIZE bytes); returns buf.
char *url_mem_build(char *buf, const void *address, size_t size);
// 0 when both fields of "mem://%p_%zu" were read, else -1.
int url_mem_parse(const char *text, void **address, size_t *size);
// A text for logs (URL_BUF_SIZE bytes) with the user but never the password, and the
// values of the keys "alg" and "key" replaced by "_".
char *url_hide_keys_fmt(const char *text, char *out);
// Quotes an URL_BUF_SIZE-byte text in place when it needs it.
char *str_dquote_if_need_inplace(char *text);
char *str_squote_if_need_inplace(char *text);
// 1 when the text is null or holds none of the forbidden key characters but "&", "=".
int url_is_plain_name(const char *text);
// 1 when the text passes every check selected by flags, else 0 with the reason in msg
// (URL_PART_SIZE bytes).
int url_check_name(const char *text, int flags, char *msg);

// More query reading.
char *url_get_query_dup(const char *text, const char *key, const char *def);  // new text or null
int32_t url_get_query_int(const char *text, const char *key, int32_t def);
int64_t url_get_query_ll(const char *text, const char *key, int64_t def);
uint64_t url_get_query_size(const char *text, const char *key, uint64_t def);
int url_has_query_key(const char *text, const char *key);
// New map of key to unescaped value; null when the query is empty.
str_map *url_get_query_map(const char *text);

// Query editing in place (url is an URL_BUF_SIZE-byte buffer): 0, or -1 with the reason
// logged and the URL unchanged.
int url_set_query(char *url, const char *key, const char *value, int escape, int mode);
int url_set_query_escaped(char *url, const char *key, const char *value, int mode);
int url_set_query_str(char *url, const char *key, const char *value);
int url_set_query_raw(char *url, const char *key, const char *value);
int url_set_query_int(char *url, const char *key, int32_t number, int mode);
int url_set_query_long(char *url, const char *key, int64_t number, int mode);
int url_set_query_base64(char *url, const char *key, const char *text);
int url_set_query_base64url(char *url, const char *key, const char *text);
int url_set_query_kv(char *url, const char *text);
int url_set_query_kv_raw(char *url, const char *text);
int url_del_query(char *url, const char *key);
int url_add_query_text(char *url, const char *text);
int url_append_path(char *url, const char *path);
