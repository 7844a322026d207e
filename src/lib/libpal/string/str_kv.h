// Key-value texts: tokens separated by any of a set of separator characters, each
// "key" + a key-value character (usually '=') + "value"; keys and values are trimmed.
// Lookups return 0 with the value in out, or -1.
#pragma once

#include <stdint.h>

// The first token whose key equals key gives its value. Empty tokens are skipped; a token
// without kvc ends the walk; tokens hold at most 8191 characters. -1 also when the value
// does not fit into out (out is then emptied).
int str_get_val_by_key_sep(const char *text, const char *seps, char kvc, const char *key, char *out,
                           uint64_t size);
int str_get_val_by_key(const char *text, const char *seps, const char *key, char *out, uint64_t size);
int str_get_val_by_key_lines(const char *text, const char *key, char *out, uint64_t size);   // "\r\n"
int str_get_val_by_key_url(const char *text, const char *key, char *out, uint64_t size);     // "&", decoded
// Reverse lookup: the key of the first token whose value equals value (tokens without kvc
// are skipped).
int str_get_key_by_val_sep(const char *text, const char *seps, char kvc, const char *value, char *out,
                           uint64_t size);
// Lookups that remove one pair of enclosing '...', "..." or [...] from the value.
int str_get_val_by_key_unquote(const char *text, const char *seps, char kvc, const char *key, char *out,
                               uint64_t size);
int str_get_val_by_key_lines_unquote(const char *text, const char *key, char *out, uint64_t size);
// The part between the first "[" and the last "]" of the value of key in "\n" lines.
int str_get_val_bracket(const char *text, const char *key, char *out, uint64_t size);

// Appends "&" (when out is not empty) and key=value with the value percent-encoded;
// 0, or -1 with the earlier text kept when it does not fit.
int str_kv_append_url(char *out, uint64_t size, const char *key, const char *value);

// Edit modes of str_kv_set (the same as the URL query editor's).
#define STR_KV_SET_ALWAYS 1     // replace the key's value, or add it when absent
#define STR_KV_SET_NOT_EXIST 2  // add the key only when absent
#define STR_KV_SET_EXIST 3      // replace only when present
#define STR_KV_DEL_EXIST 4      // remove the key when present
// Edits a list of key=value items each ended by the separator text sep; empty items are
// dropped. 0, or -1 with the text unchanged when the result does not fit into size.
int str_kv_set(char *text, uint64_t size, const char *sep, int mode, const char *key, const char *value);
