// String vector: a growable array of strings kept NULL-terminated so that it can be
// handed on as an argument vector, with splitting of texts into it.
//
// The first four fields are shared with str_map and str_array (str_array.h), so that
// str_array_sort and str_array_uniq work on all three.
#pragma once

#include <stdint.h>

// Vector flags. The low four bits are the element mode of the sort routines.
#define STR_VEC_OWN 0x01        // push stores a copy; reset and clear free it
#define STR_VEC_PTR 0x04        // default mode: strings referenced, ordered by address
#define STR_VEC_ICASE 0x10      // str_vector_find ignores ASCII case
#define STR_VEC_SKIP_EMPTY 0x20 // push ignores empty strings
#define STR_VEC_UNIQUE 0x40     // push ignores a string already present

#define STR_VEC_ALLOCATED 0x01  // alloc_mark: the vector was made by str_vector_new

struct str_vector {
    char **items;       // items[count] is NULL after every split and import
    int64_t count;
    int64_t capacity;
    uint32_t flags;
    uint32_t alloc_mark;
    char *split_copy;   // heap text tokenised in place by the splits
    uint64_t split_size;
};

int str_vector_init(str_vector *vec, uint32_t flags);
str_vector *str_vector_new(uint32_t flags);
int str_vector_reset(str_vector *vec);
int str_vector_clear(str_vector *vec);
int str_vector_free(str_vector *vec);

int str_vector_push_back(str_vector *vec, const char *str);
int str_vector_terminate(str_vector *vec);
int64_t str_vector_find_exact(const str_vector *vec, const char *text);
int64_t str_vector_find(const str_vector *vec, const char *text);
int str_vector_erase(str_vector *vec, const char *text);
int str_vector_sort(str_vector *vec);
int str_vector_uniq(str_vector *vec);

// Tokenise text in place at any character of seps; max 0 is no limit, max 1 keeps the
// whole text, max k > 1 stores at most k items, the last holding the rest of the text.
// Owned strings of an earlier use are released.
int str_vector_split_imp(char *text, const char *seps, int max, str_vector *vec);
// The same on the vector's own copy of text.
int str_vector_split(const char *text, const char *seps, str_vector *vec);
int str_vector_split(const char *text, const char *seps, int max, str_vector *vec);
// Split outside quoted sections; the quote characters stay in the fields. An odd number
// of quote characters is a syntax error (-1).
int str_split_esape(const char *text, const char *seps, const char *quotes, str_vector *vec);
// Load the items of a NUL-separated list; len bounds the bytes read (-1: no bound).
int str_vector_import_zz(const char *list, int64_t len, str_vector *vec);

// Collapse the separators of text: the non-empty fields are written back joined by the
// first character of seps.
int str_sep_normalize(char *text, const char *seps);
