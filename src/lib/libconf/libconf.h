// Configuration layer: sections holding keys with text values, read and written through
// a backend chosen by the file name (the ini backend takes "*.ini|*.qvi|*.inf|*.cfg|*.dat").
//
// Values come back as texts owned by the backend, valid until the key changes or the
// configuration is closed. Missing sections and keys give the caller's default.
#pragma once

#include <stdint.h>

struct str_vector;
struct str_map;

#define CONF_TYPE_INI 0
#define CONF_BACKEND_SLOTS 4
#define CONF_NOT_FOUND "NOT_FOUND"      // marker default of the integer getters
#define CONF_ERROR_VAL "ERROR VAL!!!"   // value of a listed key that has none

// A backend's operation table.
struct conf_ops {
    int type;
    int (*probe)(const char *path);                          // 0 when the backend takes it
    void *(*open)(const char *path, int create);
    void *(*open_str)(const char *text, int type);
    void (*close)(void *h);
    const char *(*get)(void *h, const char *section, const char *key, const char *def);
    int (*set)(void *h, const char *section, const char *key, const char *value);
    str_vector *(*get_sections)(void *h);
    str_vector *(*get_keys)(void *h, const char *section);
    int (*unset_section)(void *h, const char *section);
    int (*unset_key)(void *h, const char *section, const char *key);
    int (*rename_section)(void *h, const char *section, const char *new_name);
    int (*rename_key)(void *h, const char *section, const char *key, const char *new_key);
    int (*dump)(void *h);
    int (*save)(void *h);
};

// The handle: the backend's handle and its table.
struct conf {
    void *h;
    const conf_ops *ops;
};

// Decode hook for "*.dat" files: deciphers the whole file in place.
typedef int (*conf_dec_fn)(void *data, int64_t len);
extern conf_dec_fn g_conf_dec_proc;

conf *conf_load_imp(const char *path, int create);
conf *conf_load(const char *path);
conf *conf_create_load(const char *path);   // creates an empty file when missing
conf *conf_load_str(const char *text, int type);
void conf_close(conf *c);

const char *conf_get(conf *c, const char *section, const char *key, const char *def);
int conf_set(conf *c, const char *section, const char *key, const char *value);
str_vector *conf_get_sections(conf *c);
str_vector *conf_find_sections(conf *c, const char *patterns);
str_vector *conf_get_keys(conf *c, const char *section);
int conf_unset_section(conf *c, const char *section);
int conf_unset_key(conf *c, const char *section, const char *key);
int conf_rename_section(conf *c, const char *section, const char *new_name);
int conf_rename_key(conf *c, const char *section, const char *key, const char *new_key);
int conf_dump(conf *c);
int conf_save(conf *c);

// Sections as arrays: keys "0", "1", ...
str_vector *conf_get_values(conf *c, const char *section);
str_map *conf_get_map(conf *c, const char *section);
int conf_array_add(conf *c, const char *section, const char *value);
int conf_array_del(conf *c, const char *section, const char *value);
int conf_clear_section(conf *c, const char *section);

// Paths: "section<TAB>key", or "section:key" when there is no TAB.
const char *conf_get_path(conf *c, const char *path, const char *def);
int conf_set_path(conf *c, const char *path, const char *value);
int conf_get_int(conf *c, const char *section, const char *key, int def);
int conf_get_path_int(conf *c, const char *path, int def);
int64_t conf_get_path_size(conf *c, const char *path, int64_t def);
int conf_set_int(conf *c, const char *section, const char *key, int n);
int conf_set_path_int(conf *c, const char *path, int n);
int conf_has_section(conf *c, const char *section);
int conf_has_key(conf *c, const char *section, const char *key);

// One-shot reads of a file.
char *conf_file_get_path(const char *file, const char *path, const char *def, char *out, uint64_t size);
int conf_file_get_path_int(const char *file, const char *path, int def);
// Values of the second file's keys that the first file also holds go into the first.
int conf_merge(const char *file, const char *other);
