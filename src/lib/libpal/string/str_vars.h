// Variable expansion: $NAME and ${NAME} (and, in a second form, %NAME%) replaced by the
// values a lookup function gives (the process environment, or "?*" to turn a name
// template into a glob pattern).
#pragma once

#include <stdint.h>

struct sbuf;

// Returns a new text (freed by the expander with pl_free), or null when the name has
// no value.
typedef char *(*str_var_lookup)(const char *name, void *user);

// Expands $NAME and ${NAME}; a name ends at backslash, "-", "/", ":", "=" or ".", and an
// unknown name reappears as "${NAME}". New text (never null unless out of memory).
char *str_expand_vars_imp(const char *text, str_var_lookup lookup, void *user);
char *str_expand_env_vars(const char *text);
// Strict copy into buf (an overflow empties it); returns buf.
char *str_expand_env_vars_buf(const char *text, char *buf, uint64_t size);
// Every name becomes "?*".
char *str_vars_to_glob(const char *text);
char *str_vars_to_glob_buf(const char *text, char *buf, uint64_t size);
// Expands %NAME%: "%%" gives nothing, an unknown name stays "%NAME%" (not logged), an
// unclosed "%abc" is kept. New text.
char *str_expand_pct_vars_imp(const char *text, str_var_lookup lookup, void *user);
char *str_expand_pct_env_vars(const char *text);
// Strict copy into buf (an overflow empties it); returns buf.
char *str_expand_pct_env_vars_buf(const char *text, char *buf, uint64_t size);
// Appends the value of name to out, or "${name}" (logged) when the lookup has none.
int str_var_get(const char *text, sbuf *out, str_var_lookup lookup, const char *name, void *user);
