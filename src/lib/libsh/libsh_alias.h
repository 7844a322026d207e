// Aliases (command word -> replacement text) and the shell's own copy of the
// process environment, which holds the NAME=value assignments.
#pragma once

#define ALIAS_BUCKETS 39

struct libsh_ctx;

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
// Removes and frees the entry of name: 0, or -1 when there is none.
int alias_del(const char *name);
// Writes "%s=%s\n" with the name and the shell-quoted value through the
// session's printf. 0, or -1 for a null session or entry.
int alias_print(libsh_ctx *ctx, const libsh_alias *entry);
// alias_print for every entry, bucket by bucket, each chain in order; the count.
int alias_print_all(libsh_ctx *ctx);
// Head of chain i (0..ALIAS_BUCKETS-1), or null.
libsh_alias *alias_get_head(int i);

// Environment copy: a null-terminated array of owned "NAME=value" texts.
int init_envv(char **env);
int envv_find(const char *name);
const char *envv_get(const char *name);
int envv_set(const char *name, const char *value);
int envv_resize(int n);
void exit_envv(void);
char **envv_get_all(void);
int envv_count(void);
// Removes the entry of name, keeping the order of the others: 0 when removed,
// 1 when there was none, -1 when the array could not be shrunk (the entry is
// gone all the same).
int envv_del(const char *name);

// 0 when text is NAME=value and was stored, -1 when it is no assignment.
int libsh_set_var(const char *text);

// Changes the working directory and sets "OLDPWD" in the copy to the old one.
// 0, or -1 with "cd: %s err: [%s]\n" (or "getcwd err: [%s]\n") written.
int libsh_chdir(libsh_ctx *ctx, const char *dir);
