// Ini parser: reads ini text from a file, a string or a stream into a dictionary (keys
// "section<TAB>key"), keeping the comment lines before each entry, and writes it back.
#pragma once

#include <stdint.h>

#include "libconf/ini/dictionary.h"

struct qvfile_stream;

#define INI_LINE_SIZE 1024   // physical and joined lines
#define INI_KEY_SIZE 1025    // accessor keys are cut at 1024 characters

typedef int (*iniparser_err_fn)(const char *fmt, ...);

dictionary *iniparser_load_file(const char *path);
dictionary *iniparser_load_str(const char *text);
dictionary *iniparser_load_all(qvfile_stream *in);
void iniparser_free(dictionary *d);
void iniparser_set_error_callback(iniparser_err_fn fn);   // null: standard error

int iniparser_sec_count(const dictionary *d);
const char *iniparser_sec_name(const dictionary *d, int n);
int iniparser_sec_key_count(const dictionary *d, const char *section);
// Fills out (room for iniparser_sec_key_count entries) with the key names; returns out.
const char **iniparser_sec_keys(const dictionary *d, const char *section, const char **out);

const char *iniparser_get_str(const dictionary *d, const char *key, const char *def);
long iniparser_get_long(const dictionary *d, const char *key, long def);
int iniparser_get_int(const dictionary *d, const char *key, int def);
double iniparser_get_double(const dictionary *d, const char *key, double def);
int iniparser_get_bool(const dictionary *d, const char *key, int def);
int iniparser_has_entry(const dictionary *d, const char *key);

// -1 for a key or value with a line break, or a value that the writer cannot store so
// that it reads back the same (both quote kinds with ";", "#", edge blanks or a leading quote).
int iniparser_set_entry(dictionary *d, const char *key, const char *value);
int iniparser_unset_entry(dictionary *d, const char *key);
int iniparser_unset_sec(dictionary *d, const char *section);
int iniparser_rename_sec(dictionary *d, const char *section, const char *new_name);

void iniparser_dump_entries(const dictionary *d, qvfile_stream *out);
void iniparser_dump_ini(const dictionary *d, qvfile_stream *out);
void iniparser_dump_sec_ini(const dictionary *d, const char *section, int index, qvfile_stream *out);
