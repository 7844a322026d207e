// Allocation wrappers whose failure is fatal: each logs at crit level, which
// ends the process. When the logger lets the call return, the allocator's null
// (or -1) is passed on without touching memory.
#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include "libpal/comm/verr.h"
#include "libpal/libpal.h"
#include "libpal/string/str_safe.h"
#include "liblog/liblog.h"

// Puts the pl_ allocators and os_vasprintf behind wrappers that share one failure pattern: call,
// test the result, copy errno, log at crit level. The copy into eno comes first because the calls
// made while logging may change errno. Results belong to the caller. safe_asprintf only opens the
// argument list and leaves the work and the failure check to safe_vasprintf.
#define TAG "pal"

void *safe_malloc(uint64_t size) {
    void *p = pl_malloc(size);
    if (!p) {
        int eno = errno;
        LOG_CRIT(TAG, "Failed to malloc %d bytes of memory: %s. Bailing out", (int)size,
                 os_errno_str(eno));
        return nullptr;
    }
    // Callers may count on zeroed memory here; safe_realloc clears nothing itself, so bytes gained
    // by growing need their own initialization.
    memset(p, 0, size);
    return p;
}

void *safe_calloc(uint64_t n, uint64_t size) {
    void *p = pl_calloc(n, size);
    if (!p) {
        int eno = errno;
        LOG_CRIT(TAG, "Failed to calloc %d-%d bytes of memory: %s. Bailing out", (int)n, (int)size,
                 os_errno_str(eno));
    }
    return p;
}

void *safe_realloc(void *block, uint64_t size) {
    void *p = pl_realloc(block, size);
    if (!p) {
        int eno = errno;
        LOG_CRIT(TAG, "Failed to realloc buffer to %d bytes of memory: %s. Bailing out", (int)size,
                 os_errno_str(eno));
    }
    return p;
}

char *safe_strdup(const char *text) {
    // Tested apart from the allocation failure below: no call has failed yet, so errno would say
    // nothing useful.
    if (!text) {
        LOG_CRIT(TAG, "safe_strdup called with NULL which would have crashed strdup. Bailing out");
        return nullptr;
    }
    char *p = pl_strdup(text);
    if (!p) {
        int eno = errno;
        LOG_CRIT(TAG, "Failed to duplicate a string: %s. Bailing out", os_errno_str(eno));
    }
    return p;
}

// args is used up by the formatting, so the caller must not read it again and still owes the
// va_end.
int safe_vasprintf(char **out, const char *fmt, va_list args) {
    int r = os_vasprintf(out, fmt, args);
    if (r == -1) {
        int eno = errno;
        LOG_CRIT(TAG, "Failed to vasprintf: %s. Bailing out", os_errno_str(eno));
    }
    return r;
}

int safe_asprintf(char **out, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = safe_vasprintf(out, fmt, ap);
    va_end(ap);
    return r;
}
