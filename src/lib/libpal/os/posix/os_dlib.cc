// Shared libraries loaded when first needed (dlopen and dlsym).
#include "libpal/os/os_dlib.h"

#include <dlfcn.h>
#include <pthread.h>

#include "liblog/liblog.h"

// Loads a library on first use and remembers the outcome in its record: os_dlib_open tries the
// listed names in order under one process-wide lock, and os_dlib_sym goes through it for each
// lookup.
#define TAG "pal"

static pthread_mutex_t g_dlib_lock = PTHREAD_MUTEX_INITIALIZER;

void *os_dlib_open(os_dlib *lib) {
    void *h = __atomic_load_n(&lib->handle, __ATOMIC_ACQUIRE);
    if (h || lib->failed) return h;
    pthread_mutex_lock(&g_dlib_lock);
    // Checked again under the lock, since another thread may have finished the attempt while this
    // one waited.
    if (!lib->handle && !lib->failed) {
        const char *last_err = "";
        for (const char *const *n = lib->sonames; *n && !h; n++) {
            // Local binding: the library's symbols do not take part in later lookups.
            h = dlopen(*n, RTLD_LAZY | RTLD_LOCAL);
            if (!h) last_err = dlerror();
        }
        if (h) {
            // The hook runs before the handle is published, so a caller on the lock-free path
            // cannot use the library too early.
            if (lib->on_load) lib->on_load(h);
            __atomic_store_n(&lib->handle, h, __ATOMIC_RELEASE);
        } else {
            lib->failed = 1;
            LOG_ERR(TAG, "cannot load %s: %s\n", lib->sonames[0], last_err ? last_err : "");
        }
    }
    h = lib->handle;
    pthread_mutex_unlock(&g_dlib_lock);
    return h;
}

void *os_dlib_sym(os_dlib *lib, const char *name) {
    void *h = os_dlib_open(lib);
    if (!h) return nullptr;
    void *p = dlsym(h, name);
    if (!p) LOG_ERR(TAG, "%s: no symbol %s\n", lib->sonames[0], name);
    return p;
}
