// Read-only shell variables ("show"), and the lookup shared by the registries.
#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_array.h"
#include "libpal/string/str_safe.h"
#include "libpal/value/shvar.h"
#include "libpal/value/shvar_imp.h"
#include "liblog/liblog.h"

#define TAG "pal"

// Every record begins with its name.
struct shvar_head {
    const char *name;
};

// Linear scan in registration order that reads each record through shvar_head, whatever its real
// type. The pointer returned is the registered record itself, which the typed find functions cast
// back.
void *shvar_find(ptr_array *pa, const char *name) {
    if (!pa || !name) return nullptr;
    for (uint64_t i = 0; i < pa->count; i++) {
        shvar_head *h = (shvar_head *)pa->data[i];
        if (h && h->name && strcmp(h->name, name) == 0) return h;
    }
    return nullptr;
}

void *shvar_mgr_new(uint64_t size) {
    void *mgr = pl_zalloc(size);
    if (!mgr) return nullptr;
    // The cast relies on the ptr_array being the first member of the registry type; a member
    // placed before it would be overwritten here and would break the free as well.
    if (ptr_array_init((ptr_array *)mgr) != 0) {
        pl_free(mgr);
        return nullptr;
    }
    return mgr;
}

// pa is both the array and the start of the registry object, so the array is torn down first and
// the block that contains it is freed last.
void shvar_mgr_free(ptr_array *pa) {
    if (!pa) return;
    ptr_array_exit(pa);
    pl_free(pa);
}

// The duplicate test comes before the ok test, so a second record of a known name is reported as
// existing even if it also lacks its function. The name is the only argument given to fail_fmt,
// which must therefore hold a single %s.
int shvar_add(ptr_array *pa, void *rec, int ok, const char *fail_fmt) {
    PL_ASSERT_RET(TAG, pa && rec && ((shvar_head *)rec)->name, -1);
    const char *name = ((shvar_head *)rec)->name;
    if (shvar_find(pa, name)) {
        LOG_ERR(TAG, "error: var=%s already exists\n", name);
        return -1;
    }
    if (!ok) {
        LOG_ERR(TAG, fail_fmt, name);
        return -1;
    }
    return ptr_array_add(pa, rec) == 0 ? 0 : -1;
}

str_array *shvar_names(ptr_array *pa) {
    if (!pa) return nullptr;
    // An empty registry asks for room for one entry and yields an empty array, so a null result
    // means a null pa or a failed allocation, not "no names".
    str_array *arr = str_array_new(pa->count ? (int64_t)pa->count : 1, STR_ARR_MODE_STR);
    if (!arr) return nullptr;
    for (uint64_t i = 0; i < pa->count; i++) {
        if (str_array_push(arr, ((shvar_head *)pa->data[i])->name) != 0) {
            str_array_free(arr);
            return nullptr;
        }
    }
    return arr;
}

rvar_mgr *rvar_mgr_new(void) {
    return (rvar_mgr *)shvar_mgr_new(sizeof(rvar_mgr));
}

void rvar_mgr_free(rvar_mgr *mgr) {
    shvar_mgr_free(mgr ? &mgr->vars : nullptr);
}

int rvar_mgr_add(rvar_mgr *mgr, rvar *var) {
    PL_ASSERT_RET(TAG, mgr && var, -1);
    return shvar_add(&mgr->vars, var, var->show != nullptr, "var=%s init error\n");
}

rvar *rvar_mgr_find(rvar_mgr *mgr, const char *name) {
    return mgr ? (rvar *)shvar_find(&mgr->vars, name) : nullptr;
}

int rvar_mgr_exists(rvar_mgr *mgr, const char *name) {
    return rvar_mgr_find(mgr, name) ? 1 : 0;
}

char *rvar_mgr_list(rvar_mgr *mgr) {
    if (!mgr || mgr->vars.count == 0) return nullptr;
    sbuf *sb = sbuf_new();
    if (!sb) return nullptr;
    for (uint64_t i = 0; i < mgr->vars.count; i++) {
        rvar *v = (rvar *)mgr->vars.data[i];
        sbuf_printf(sb, "show %s -- %s\n", v->name, v->desc ? v->desc : "");
    }
    return sbuf_detach(sb);
}

str_array *rvar_mgr_names(rvar_mgr *mgr) {
    return mgr ? shvar_names(&mgr->vars) : nullptr;
}

char *rvar_mgr_show(rvar_mgr *mgr, const char *name) {
    rvar *v = rvar_mgr_find(mgr, name);
    // Null covers an unknown name, a record without a show function and a show that itself
    // returned null. The record is passed along, so one function can serve several variables and
    // tell them apart by name.
    return (v && v->show) ? v->show(v) : nullptr;
}
