// The "xattr" driver (an extended attribute opened like a file through an attribute
// list) and the link-level extended-attribute calls.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/xattr.h>

#include "libpal/libpal.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_panic.h"
#include "libpal/os/os_storage.h"

// Presents one extended attribute as a small file held in memory, and wraps the host's attribute
// calls. Opening for reading loads the whole value; reads then copy from it at a position, while a
// write sets the attribute on the host first and renews the copy afterwards. The handle is the
// pointer to that state and is valid until the exit entry frees it. The functions after the driver
// table convert the create and replace flags and list a path's attributes, as text or on standard
// output.
#define TAG "pal"

// Owns its three buffers. value may be null while len is 0, and pos may lie beyond len, which
// reads treat as the end.
struct xattr_file {
    char *path;
    char *name;
    uint8_t *value;
    uint64_t len;
    uint64_t pos;
};

// Also used on half-built objects during opening, which works because the structure starts zeroed.
static void xattr_free(xattr_file *x) {
    if (!x) return;
    pl_free(x->path);
    pl_free(x->name);
    pl_free(x->value);
    pl_free(x);
}

static os_fh xattr_init_ext(const char *path, int kind, const char *attr_name, uint32_t pal_flags) {
    (void)kind;
    PL_ASSERT_RET(TAG, path && attr_name, 0);
    xattr_file *x = (xattr_file *)pl_zalloc(sizeof *x);
    if (!x) return 0;
    x->path = pl_strdup(path);
    x->name = pl_strdup(attr_name);
    if (!x->path || !x->name) {
        xattr_free(x);
        return 0;
    }
    // Without OS_PF_READ the attribute need not exist: nothing is loaded and len stays 0 until a
    // write.
    if (pal_flags & OS_PF_READ) {
        // A null buffer of size 0 asks for the length alone.
        int64_t n = os_lgetxattr(path, attr_name, nullptr, 0);
        if (n < 0) {
            xattr_free(x);
            return 0;
        }
        // The extra byte keeps the request above zero, so an empty value is not mistaken for a
        // failed allocation.
        x->value = (uint8_t *)pl_malloc((uint64_t)n + 1);
        if (!x->value) {
            xattr_free(x);
            return 0;
        }
        // An empty value is not fetched, since size 0 would be another length query. If the value
        // shrank in between, got is the true length; if it grew, the call fails and so does the
        // open.
        int64_t got = n ? os_lgetxattr(path, attr_name, x->value, (uint64_t)n) : 0;
        if (got < 0) {
            xattr_free(x);
            return 0;
        }
        x->len = (uint64_t)got;
    }
    return (os_fh)x;
}

static int xattr_exit(os_fh h) {
    PL_ASSERT_RET(TAG, h, 0);
    xattr_free((xattr_file *)h);
    return 1;
}

static int64_t xattr_read(os_fh h, void *buf, uint64_t n) {
    PL_ASSERT_RET(TAG, h && buf, -1);
    xattr_file *x = (xattr_file *)h;
    if (x->pos >= x->len) return 0;
    // With len 10 and pos 8, a request for 4 bytes copies 2 and moves pos to 10; the next read
    // returns 0.
    uint64_t k = x->len - x->pos;
    if (k > n) k = n;
    memcpy(buf, x->value + x->pos, k);
    x->pos += k;
    return (int64_t)k;
}

// Sets the position and reads from there, so a later plain read continues behind this block. A
// negative offset counts as 0.
static int64_t xattr_pread(os_fh h, void *buf, uint64_t n, int64_t off) {
    PL_ASSERT_RET(TAG, h && buf, -1);
    ((xattr_file *)h)->pos = off < 0 ? 0 : (uint64_t)off;
    return xattr_read(h, buf, n);
}

// One write replaces the whole value; the result is that of the set call (0 or -1).
static int64_t xattr_writ(os_fh h, const void *buf, uint64_t n) {
    PL_ASSERT_RET(TAG, h && buf, -1);
    xattr_file *x = (xattr_file *)h;
    // An empty write returns before the set call and leaves the attribute as it is.
    if (n == 0) return 0;
    int r = os_lsetxattr(x->path, x->name, buf, n, 0);
    if (r == 0) {
        // The new copy is made before the old one is freed, so value never points to freed memory.
        // The position does not move.
        uint8_t *v = (uint8_t *)pl_memdup(buf, n);
        if (v) {
            pl_free(x->value);
            x->value = v;
            x->len = n;
        }
    }
    return r;
}

// The offset only sets the position for later reads; the data still replaces the value from its
// first byte.
static int64_t xattr_pwrit(os_fh h, const void *buf, uint64_t n, int64_t off) {
    PL_ASSERT_RET(TAG, h && buf, -1);
    ((xattr_file *)h)->pos = off < 0 ? 0 : (uint64_t)off;
    return xattr_writ(h, buf, n);
}

static int xattr_sync(os_fh) { return 0; }
static int xattr_truncate(os_fh, int64_t) { return 0; }
static int64_t xattr_seek(os_fh, int64_t, int) { return -1; }
static int64_t xattr_offset(os_fh h) {
    PL_ASSERT_RET(TAG, h, -1);
    return (int64_t)((xattr_file *)h)->pos;
}
static int64_t xattr_size(os_fh h) {
    PL_ASSERT_RET(TAG, h, -1);
    return (int64_t)((xattr_file *)h)->len;
}

static int xattr_ioctl(os_fh h, int code, void *arg, int arg_len) {
    PL_ASSERT_RET(TAG, h, 0);
    xattr_file *x = (xattr_file *)h;
    if (code == OS_FILE_GET_INFO) {
        if (!arg || arg_len < (int)sizeof(os_file_info)) return 0;
        os_file_info *info = (os_file_info *)arg;
        info->kind = OS_FINFO_FILE;
        info->size = x->len;
        info->offset = x->pos;
        info->block_size = 512;
        return 1;
    }
    if (code == OS_FILE_GET_ERROR) {
        if (!arg) return 0;
        *(int64_t *)arg = os_file_error_class(errno);
        return 1;
    }
    return 0;
}

// Only the opener with an attribute name is set, because a path alone does not say which attribute
// to open.
static os_file_ops g_xattr_ops = {
    "xattr", nullptr, nullptr, nullptr, xattr_init_ext, xattr_exit, xattr_read, xattr_writ,
    xattr_pread, xattr_pwrit, nullptr, nullptr, nullptr, nullptr, xattr_sync, xattr_truncate,
    xattr_seek, xattr_offset, xattr_size, xattr_ioctl,
};

os_file_ops *os_file_xattr_get_ops(void) { return &g_xattr_ops; }

/* ---- link-level calls ---- */

int pl_setxattr_flag_2_os(int pl_flags) {
    switch (pl_flags) {
    case 0: return 0;
    case 1: return XATTR_CREATE;
    case 2: return XATTR_REPLACE;
    default: LOG_ERR(TAG, "flag=%d error: unspport\n", pl_flags); return 0;
    }
}

int os_setxattr_flag_2_pl(int os_flags) {
    switch (os_flags) {
    case 0: return 0;
    case XATTR_CREATE: return 1;
    case XATTR_REPLACE: return 2;
    default: LOG_ERR(TAG, "flag=%d error: unspport\n", os_flags); return 0;
    }
}

// Takes pal flag values, not host ones; the conversion happens here, so a caller must not convert
// first.
int os_lsetxattr(const char *path, const char *name, const void *value, uint64_t size, int flags) {
    return lsetxattr(path, name, value, size, pl_setxattr_flag_2_os(flags));
}

int os_lremovexattr(const char *path, const char *name) { return lremovexattr(path, name); }

// A size of 0 returns the space needed; a buffer that is too small gives -1 with ERANGE.
int64_t os_llistxattr(const char *path, char *buf, uint64_t size) {
    return llistxattr(path, buf, size);
}

// The attribute names of the link, as one heap block of NUL-terminated names.
static char *list_names(const char *path, int64_t *out_len) {
    *out_len = -1;
    // The list can grow between the length query and the fetch, so both are repeated, at most four
    // times. A null result comes with length 0 when there are no names and with -1 when listing
    // failed.
    for (int tries = 0; tries < 4; tries++) {
        ssize_t n = llistxattr(path, nullptr, 0);
        if (n < 0) return nullptr;
        *out_len = 0;
        if (n == 0) return nullptr;
        char *buf = (char *)pl_malloc((uint64_t)n + 1);
        if (!buf) return nullptr;
        ssize_t got = llistxattr(path, buf, (size_t)n);
        if (got >= 0) {
            buf[got] = 0;
            *out_len = got;
            return buf;
        }
        pl_free(buf);
        if (errno != ERANGE) {  // the list grew in between: ask again
            *out_len = -1;
            return nullptr;
        }
    }
    *out_len = -1;
    return nullptr;
}

// Builds one line per attribute with its name, a fixed "X" and its value length, separated by
// tabs. The caller owns the returned text; null is also the answer when there are no attributes.
char *os_get_file_xattr_info(const char *path) {
    int64_t len;
    char *names = list_names(path, &len);
    if (!names) return nullptr;
    char *text = nullptr;
    size_t used = 0, cap = 0;
    // Each step skips a name and its zero byte; the zero that list_names appends bounds the last
    // strlen.
    for (char *p = names; p < names + len; p += strlen(p) + 1) {
        if (!*p) continue;
        ssize_t vs = lgetxattr(path, p, nullptr, 0);
        if (vs < 0) {
            LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "getxattr");
            continue;
        }
        // 32 covers the tabs, the letter, up to 19 digits and the newline, so snprintf never cuts
        // a line and used stays exact. For a 9-character name need is 41; with 240 bytes used, 282
        // exceeds 256 and the buffer doubles to 512.
        size_t need = strlen(p) + 32;
        if (used + need + 1 > cap) {
            size_t ncap = cap ? cap * 2 : 256;
            while (ncap < used + need + 1) ncap *= 2;
            char *n = (char *)pl_realloc(text, ncap);
            // The old block survives a failed realloc, so the lines gathered so far are still
            // returned.
            if (!n) break;
            text = n;
            cap = ncap;
        }
        used += (size_t)snprintf(text + used, cap - used, "%s\t%s\t%lld\n", p, "X", (long long)vs);
    }
    pl_free(names);
    return text;
}

// Returns -1 only when the listing failed; a path without attributes gives 0. A value that cannot
// be read is logged and the loop goes on.
int os_llistxattr2(const char *path) {
    int64_t len;
    char *names = list_names(path, &len);
    // The length is tested before the pointer, because null alone does not tell a failure from an
    // empty list.
    if (len < 0) return -1;
    if (!names) return 0;
    for (char *p = names; p < names + len; p += strlen(p) + 1) {
        if (!*p) continue;
        printf("%s: ", p);
        ssize_t vs = getxattr(path, p, nullptr, 0);
        char *v = vs >= 0 ? (char *)pl_malloc((uint64_t)vs + 1) : nullptr;
        ssize_t got = v ? getxattr(path, p, v, (size_t)vs) : -1;
        if (got < 0) {
            LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "getxattr");
        } else {
            // The value has no closing zero, so the precision limits the print; a zero byte inside
            // the value ends it early.
            printf("%.*s", (int)got, v);
        }
        pl_free(v);
    }
    fflush(stdout);
    pl_free(names);
    return 0;
}
