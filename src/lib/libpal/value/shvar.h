// Shell variables: registries of read-only variables that produce a text
// (rvar, "show"), callable variables (fvar, "call") and settable variables
// with a type, a range and a getter/setter or a bound number (dvar, "set").
// Each registry keeps the caller's records (which must outlive it) in
// registration order; names are unique within a registry.
#pragma once

#include <stdint.h>

#include "libpal/basic/ptr_array.h"
#include "libpal/value/value2.h"

struct str_array;

#define DVAR_ERR_SIZE 4096  // error text of a set function
#define DVAR_VAL_SIZE 8192  // value text of a get function

// Read-only variable: show returns a new text (freed by the caller) or null.
struct rvar {
    const char *name;
    const char *desc;
    char *(*show)(rvar *var);
};

// Callable variable: gets the caller's three arguments unchanged (the shell
// passes its session, the argument count and the vector from the name on).
typedef int (*fvar_proc)(void *a, int b, char **c);

struct fvar {
    const char *name;
    const char *desc;
    fvar_proc func;
};

#define DVAR_TYPE_STRING 0
#define DVAR_TYPE_ENUM 1

// Settable variable.
typedef int (*dvar_set_proc)(const char *value, char *err);  // err: DVAR_ERR_SIZE bytes
typedef int (*dvar_get_proc)(char *buf, int size);           // size: DVAR_VAL_SIZE

struct dvar {
    const char *name;
    uint32_t type;      // DVAR_TYPE_STRING or DVAR_TYPE_ENUM
    const char *range;  // allowed values separated by "|"
    const char *desc;
    dvar_set_proc set;
    dvar_get_proc get;
    value2 val;  // bound number (type 22 or 23) used without set/get
};

struct rvar_mgr {
    ptr_array vars;
};
struct fvar_mgr {
    ptr_array vars;
};
struct dvar_mgr {
    ptr_array vars;
};

// Read-only variables.
rvar_mgr *rvar_mgr_new(void);
void rvar_mgr_free(rvar_mgr *mgr);
int rvar_mgr_add(rvar_mgr *mgr, rvar *var);
int rvar_mgr_exists(rvar_mgr *mgr, const char *name);
rvar *rvar_mgr_find(rvar_mgr *mgr, const char *name);
char *rvar_mgr_list(rvar_mgr *mgr);        // "show %s -- %s\n" lines, or null
str_array *rvar_mgr_names(rvar_mgr *mgr);  // non-owning
char *rvar_mgr_show(rvar_mgr *mgr, const char *name);

// Callable variables.
fvar_mgr *fvar_mgr_new(void);
void fvar_mgr_free(fvar_mgr *mgr);
int fvar_mgr_add(fvar_mgr *mgr, fvar *var);
int fvar_mgr_exists(fvar_mgr *mgr, const char *name);
fvar *fvar_mgr_find(fvar_mgr *mgr, const char *name);
char *fvar_mgr_list(fvar_mgr *mgr, const char *word);  // "%s %s -- %s\n" lines, or null
str_array *fvar_mgr_names(fvar_mgr *mgr);              // non-owning
// The function's result on (a, b, c); -12 for an unknown name.
int fvar_mgr_call(fvar_mgr *mgr, const char *name, void *a, int b, char **c);

// Settable variables.
dvar_mgr *dvar_mgr_new(void);
void dvar_mgr_free(dvar_mgr *mgr);
int dvar_mgr_add(dvar_mgr *mgr, dvar *var);
int dvar_mgr_exists(dvar_mgr *mgr, const char *name);
dvar *dvar_mgr_find(dvar_mgr *mgr, const char *name);
// Current value into buf (DVAR_VAL_SIZE bytes). 0, or -1 with
// buf = "error: not support" when the variable has neither getter nor bound value.
int dvar_mgr_get(dvar *var, char *buf);
// The setter's result (or the bound value's); -12 with
// "The set variable '%s' does not exist" in errbuf (DVAR_ERR_SIZE) for an unknown name.
int dvar_mgr_set(dvar_mgr *mgr, const char *name, const char *value, char *errbuf);
char *dvar_mgr_list(dvar_mgr *mgr);        // "set %s [%s] -- %s\n" lines, or null
str_array *dvar_mgr_names(dvar_mgr *mgr);  // non-owning
str_array *dvar_mgr_enum_values(dvar_mgr *mgr, const char *name);  // owning, null if unknown
char *dvar_mgr_dump(dvar_mgr *mgr);       // "%s=%s\n" lines (values shell-quoted if needed)
char *dvar_mgr_dump_json(dvar_mgr *mgr);  // JSON array of {desc,name,value,type[,range]}
