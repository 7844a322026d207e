// Shared pieces of the three variable registries (not public).
#pragma once

#include "libpal/basic/ptr_array.h"

struct sbuf;

// The first record in pa whose leading name field equals name, or null. Every
// record type of the registries begins with its name.
void *shvar_find(ptr_array *pa, const char *name);
// Creates a registry object of the given size whose first field is a ptr_array.
void *shvar_mgr_new(uint64_t size);
void shvar_mgr_free(ptr_array *pa);
// Adds rec unless a record of that name exists ("error: var=%s already exists\n",
// -1) or ok is 0 (fail_fmt logged with the name, -1). 0 on success.
int shvar_add(ptr_array *pa, void *rec, int ok, const char *fail_fmt);
// New non-owning str_array of the names.
struct str_array *shvar_names(ptr_array *pa);
