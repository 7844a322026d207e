// Ini dictionary: a flat table of entries, one per section (name, no value) and one per
// key ("section", TAB, "key" -> value), each with the comment lines that preceded it.
#pragma once

#include <stdint.h>

struct qvfile_stream;

#define DICT_MIN_SIZE 128

struct dictionary {
    int32_t n;          // entries in use
    int64_t size;       // slots
    char **val;         // values (null for section entries)
    char **key;         // keys (null: free slot)
    char **comment;     // comment and blank lines before the entry, or null
    uint32_t *hash;
    char *tail;         // comment and blank lines after the last entry, or null
};

dictionary *dictionary_new(int64_t size);
void dictionary_del(dictionary *d);
uint32_t dictionary_hash(const char *key);
const char *dictionary_get(const dictionary *d, const char *key, const char *def);
const char *dictionary_get_comment(const dictionary *d, const char *key);
int dictionary_set(dictionary *d, const char *key, const char *val, const char *comment);
int dictionary_set_tail(dictionary *d, const char *text);
int dictionary_unset(dictionary *d, const char *key);
int dictionary_unset_section(dictionary *d, const char *section);
int dictionary_secrename(dictionary *d, const char *section, const char *new_name);
void dictionary_print(const dictionary *d, qvfile_stream *out);
// Slot of a key, or -1.
int64_t dictionary_find(const dictionary *d, const char *key);
