// Aliases (command word -> replacement text) and the shell's own copy of the
// process environment, which holds the NAME=value assignments.
#pragma once

#define ALIAS_BUCKETS 39

struct libsh_alias {
    libsh_alias *next;
    char *name;
    char *value;
};

// Alias table.
int alias_init(void);
libsh_alias **alias_lookup(const char *name);
const char *alias_get_value(const char *name);
int alias_set(const char *name, const char *value);
void alias_clear_all(void);
void alias_exit(void);
unsigned alias_hash(const char *name);

// Environment copy: a null-terminated array of owned "NAME=value" texts.
int init_envv(char **env);
int envv_find(const char *name);
const char *envv_get(const char *name);
int envv_set(const char *name, const char *value);
int envv_resize(int n);
void exit_envv(void);
char **envv_get_all(void);

// 0 when text is NAME=value and was stored, -1 when it is no assignment.
int libsh_set_var(const char *text);
