// Option table: named settings filled from key=value texts and then stored into
// the program's variables in one step.
#pragma once

#define OS_OPT_INT 22  // row type of a 32-bit integer target; any other type is a text

struct os_opt_kv {
    const char *key;  // null ends the table
    void *target;     // int32_t * for OS_OPT_INT, else char **
    int type;
    char *value;      // heap text, null until set
};

// "list" prints the keys and ends the process with status 0. Otherwise key=value:
// the row whose key matches (any case) keeps a copy of the value. 0 or -1.
int os_opt_kv_get(os_opt_kv *table, const char *text);
// Stores value into the matching row's target at once. 0 or -1.
int os_opt_kv_set2(os_opt_kv *table, const char *key, const char *value);
// Stores every set value into its target (a text target gets a new copy).
int os_opt_kv_apply(os_opt_kv *table);
// Frees every row's value.
int os_opt_kv_free(os_opt_kv *table);
