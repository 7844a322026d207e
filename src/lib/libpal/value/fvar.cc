// Callable shell variables ("call").
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_safe.h"
#include "libpal/value/shvar.h"
#include "libpal/value/shvar_imp.h"
#include "liblog/liblog.h"

#define TAG "pal"

// The shared constructor sets up a ptr_array at the very start of the block it allocates, so vars
// must stay the first member of fvar_mgr.
fvar_mgr *fvar_mgr_new(void) {
    return (fvar_mgr *)shvar_mgr_new(sizeof(fvar_mgr));
}

// vars lies at offset 0, so its address is also that of the allocated registry, which
// shvar_mgr_free releases whole.
void fvar_mgr_free(fvar_mgr *mgr) {
    shvar_mgr_free(mgr ? &mgr->vars : nullptr);
}

int fvar_mgr_add(fvar_mgr *mgr, fvar *var) {
    PL_ASSERT_RET(TAG, mgr && var, -1);
    return shvar_add(&mgr->vars, var, var->func != nullptr, "var=%s init error\n");
}

fvar *fvar_mgr_find(fvar_mgr *mgr, const char *name) {
    return mgr ? (fvar *)shvar_find(&mgr->vars, name) : nullptr;
}

int fvar_mgr_exists(fvar_mgr *mgr, const char *name) {
    return fvar_mgr_find(mgr, name) ? 1 : 0;
}

char *fvar_mgr_list(fvar_mgr *mgr, const char *word) {
    if (!mgr || mgr->vars.count == 0) return nullptr;
    sbuf *sb = sbuf_new();
    if (!sb) return nullptr;
    for (uint64_t i = 0; i < mgr->vars.count; i++) {
        fvar *v = (fvar *)mgr->vars.data[i];
        sbuf_printf(sb, "%s %s -- %s\n", word ? word : "", v->name, v->desc ? v->desc : "");
    }
    return sbuf_detach(sb);
}

str_array *fvar_mgr_names(fvar_mgr *mgr) {
    return mgr ? shvar_names(&mgr->vars) : nullptr;
}

// The function's own result is passed through unchanged, so a -12 can also come from the called
// function and does not by itself prove that the name is unknown.
int fvar_mgr_call(fvar_mgr *mgr, const char *name, void *a, int b, char **c) {
    fvar *v = fvar_mgr_find(mgr, name);
    if (!v || !v->func) return -12;
    return v->func(a, b, c);
}
