// Path texts (the operations the OS layer needs).
#include "libpal/string/str_path.h"

#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_safe.h"

#define TAG "pal"

static inline int is_sep(char c) { return c == '/' || c == '\\'; }

char *path_normalize(char *path) {
    if (!path) return path;
    for (char *p = path; *p; p++)
        if (*p == '\\') *p = '/';
    if (strncmp(path, "file://", 7) == 0) memmove(path, path + 7, strlen(path + 7) + 1);
    // Collapse runs of "/" in one pass; a text of only "/" ends as "/".
    char *w = path;
    for (const char *r = path; *r; r++) {
        if (*r == '/' && w > path && w[-1] == '/') continue;
        *w++ = *r;
    }
    *w = 0;
    return path;
}

const char *path_basename(const char *path) {
    const char *b = path;
    for (const char *p = path; *p; p++)
        if (is_sep(*p)) b = p + 1;
    return b;
}

char *path_dirname(char *path) {
    char *last = nullptr;
    for (char *p = path; *p; p++)
        if (is_sep(*p)) last = p;
    if (last) *last = 0;
    return path;
}

char *path_dirname_sep(char *path) {
    char *last = nullptr;
    for (char *p = path; *p; p++)
        if (is_sep(*p)) last = p;
    if (last) last[1] = 0;
    else path[0] = 0;
    return path;
}

char *path_del_sep_tail(char *path) {
    size_t n = strlen(path);
    if (n > 1 && path[n - 1] == '/') path[n - 1] = 0;
    return path;
}

int path_has_sep_tail(const char *path) {
    size_t n = strlen(path);
    return n > 0 && is_sep(path[n - 1]);
}

int path_build2(char *opath, uint64_t size, const char *path, const char *file) {
    PL_ASSERT_FATAL(TAG, opath!=NULL);
    PL_ASSERT_FATAL(TAG, path!=NULL);
    PL_ASSERT_FATAL(TAG, file!=NULL);
    if (opath != path) {
        int r = str_safecopy(opath, size, path);
        if (r) return r;
    }
    if (!path_has_sep_tail(opath)) {
        int r = str_safecat(opath, size, "/");
        if (r) return r;
    }
    if (is_sep(file[0])) file++;
    return str_safecat(opath, size, file);
}

int path_build_max(char *out, const char *dir, const char *name) {
    return path_build2(out, PL_MAX_PATH, dir, name);
}
