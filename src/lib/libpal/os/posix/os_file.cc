// File objects: opening through the driver picked from the name, dispatch through the
// driver table, control wrappers and time-outs.
#include "libpal/os/os_file.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/os/os_storage.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"

// Gives files, standard streams, pseudo-devices and extended attributes one interface. The open
// functions resolve the name, choose a driver table and store it in the object together with the
// driver's handle; after that, reads, writes, seeks and the like are forwarded to that table.
// Operations without an entry of their own, such as locking, times or owner, go through
// os_file_ioctl with a code and an argument record. The object owns its path text and lives until
// os_file_close.
#define TAG "pal"

/* ---- driver lookup ---- */

#define OS_FILE_DRV_SLOTS 4
// Filled from the front and never emptied, so additional drivers are asked in the order of their
// registration.
static os_file_drv_entry *g_extra_drv[OS_FILE_DRV_SLOTS];

int os_file_drv_register(os_file_drv_entry *entry) {
    for (int i = 0; i < OS_FILE_DRV_SLOTS; i++) {
        if (!g_extra_drv[i]) {
            // Only the pointer is kept, so the entry must stay alive as long as files are opened.
            // Registering the same entry twice uses up two slots.
            g_extra_drv[i] = entry;
            return 0;
        }
    }
    return -1;
}

os_file_ops *os_file_find_drv(const char *resolved) {
    for (int i = 0; i < OS_FILE_DRV_SLOTS; i++) {
        if (g_extra_drv[i] && g_extra_drv[i]->probe) {
            os_file_ops *ops = g_extra_drv[i]->probe(resolved);
            // The first probe that accepts wins. It runs ahead of the built-in choice, so a
            // registered driver can also take over names under /dev/.
            if (ops) return ops;
        }
    }
    if (strncmp(resolved, "/dev/", 5) != 0 && strncmp(resolved, "\\dev\\", 5) != 0)
        return os_local_file_get_ops();
    // Both prefixes are five characters long: "/dev/sda" leaves "sda", which is compared with the
    // name each built-in driver carries.
    const char *rest = resolved + 5;
    os_file_ops *list[] = {os_local_file_get_ops(),  os_file_stdin_get_ops(),
                           os_file_stdout_get_ops(), os_file_stderr_get_ops(),
                           os_file_null_get_ops(),   os_file_zero_get_ops(),
                           os_file_random_get_ops()};
    for (os_file_ops *ops : list)
        if (!strcmp(rest, ops->name)) return ops;
    // Disk devices and anything else under /dev are host files.
    return os_local_file_get_ops();
}

char *os_file_resolve_name(const char *name, char *out) {
    // out must have room for PL_MAX_PATH bytes, whatever the length of name.
    str_safecopy(out, PL_MAX_PATH, name);
    if (!strcmp(out, "\\\\.\\PhysicalMemory")) str_safecopy(out, PL_MAX_PATH, "/dev/pmem");
    path_normalize(out);
    if (!strncmp(out, "file://", 7)) {
        size_t skip = 7;
        if (!strncmp(out + 7, "/?/", 3)) skip += 3;
        // Source and target overlap, which rules out strcpy; the extra byte carries the
        // terminating zero along.
        memmove(out, out + skip, strlen(out + skip) + 1);
    }
    return out;
}

/* ---- attribute lists ---- */

int os_file_attr_kind(const char *letter) {
    if (!letter) return 0;
    if (!strcmp(letter, "S")) return OS_XKIND_S;
    if (!strcmp(letter, "A")) return OS_XKIND_A;
    if (!strcmp(letter, "X")) return OS_XKIND_X;
    return 0;
}

int os_file_attr_list_split(const char *list, const char **path, const char **kind,
                            const char **attr_name) {
    const char *items[3] = {nullptr, nullptr, nullptr};
    int n = 0;
    if (list) {
        // The list is a run of zero-terminated items closed by an empty one. "/a", "X", "user.k"
        // gives path, kind and attribute name and returns 3; items after the third are ignored.
        // The results point into list, so it must outlive them.
        for (const char *p = list; *p && n < 3; p += strlen(p) + 1) items[n++] = p;
    }
    if (path) *path = items[0];
    if (kind) *kind = items[1];
    // Unlike the other two, a missing attribute name becomes an empty text and not null.
    if (attr_name) *attr_name = items[2] ? items[2] : "";
    return n;
}

// Length of a whole list including the empty item that ends it.
static size_t attr_list_len(const char *list) {
    const char *p = list;
    while (*p) p += strlen(p) + 1;
    // For the items "/a" and "X" the loop advances 3 + 2 bytes, and the closing empty item makes
    // it 6.
    return (size_t)(p - list) + 1;
}

/* ---- opening ---- */

static os_file *file_new(void) { return (os_file *)pl_zalloc(sizeof(os_file)); }

static void file_free(os_file *f) {
    if (!f) return;
    pl_free(f->path);
    pl_free(f);
}

static os_file *open_attr_list(const char *list, uint32_t pal_flags) {
    const char *path, *kind, *attr;
    int n = os_file_attr_list_split(list, &path, &kind, &attr);
    if (n == 0) {
        os_set_verr(VERR_INVALID_PARAMETER);
        return nullptr;
    }
    // A lone item is an ordinary path. The flag has to be cleared, or os_file_open would send the
    // name straight back here without end.
    if (n == 1) return os_file_open(path, pal_flags & ~(uint32_t)OS_PF_XATTR);
    int k = os_file_attr_kind(kind);
    // The letters S and A are recognised by os_file_attr_kind but have no driver here, so they end
    // in the same error as an unknown letter.
    if (k != OS_XKIND_X) {
        os_set_verr(VERR_NOT_SUPPORTED);
        return nullptr;
    }
    os_file_ops *ops = os_file_xattr_get_ops();
    os_file *f = file_new();
    if (!f) return nullptr;
    f->ops = ops;
    // Copied by length, because a plain string copy would stop at the zero after the path and lose
    // the kind and the attribute name.
    f->path = (char *)pl_memdup(list, attr_list_len(list));
    if (!f->path) {
        file_free(f);
        return nullptr;
    }
    f->handle = ops->init_ext(path, k, attr, pal_flags);
    if (!f->handle) {
        file_free(f);
        return nullptr;
    }
    return f;
}

// The open steps the three entries share: resolve the name, pick the driver, make the
// object and let init_handle open the driver handle (null leaves errno set).
template <class InitHandle>
static os_file *file_open_with(const char *name, bool (*usable)(const os_file_ops *),
                               InitHandle init_handle) {
    char resolved[PL_MAX_PATH];
    os_file_resolve_name(name, resolved);
    os_file_ops *ops = os_file_find_drv(resolved);
    // Tested before anything is allocated. Each caller names the driver entries it can work with,
    // so init_handle does not call through a null pointer.
    if (!usable(ops)) {
        errno = ENOTSUP;
        return nullptr;
    }
    os_file *f = file_new();
    if (!f) return nullptr;
    f->ops = ops;
    // The name is kept as the caller gave it, not in resolved form; this is the text
    // os_file_get_path returns.
    f->path = pl_strdup(name);
    if (!f->path) {
        file_free(f);
        return nullptr;
    }
    f->handle = init_handle(ops, resolved);
    // Handle 0 is the failure value for every driver; see os_file_fileno for how descriptor 0
    // stays distinct from it.
    if (!f->handle) {
        // Freeing the object may change errno, and the caller needs the driver's reason.
        int eno = errno;
        file_free(f);
        errno = eno;
        return nullptr;
    }
    return f;
}

os_file *os_file_open(const char *name, uint32_t pal_flags) {
    PL_ASSERT_RET(TAG, name, nullptr);
    // With this flag name is an item list, not a single string, so it must not reach the name
    // resolution below.
    if (pal_flags & OS_PF_XATTR) return open_attr_list(name, pal_flags);
    return file_open_with(
        name, [](const os_file_ops *ops) { return ops->init != nullptr; },
        [&](os_file_ops *ops, const char *resolved) { return ops->init(resolved, pal_flags); });
}

os_file *os_file_open_win(const char *name, uint32_t access, uint32_t share, void *ignored1,
                          uint32_t disposition, uint32_t attributes, void *ignored2) {
    (void)ignored1;
    (void)ignored2;
    PL_ASSERT_RET(TAG, name, nullptr);
    return file_open_with(
        name, [](const os_file_ops *ops) { return ops->init_win || ops->init; },
        [&](os_file_ops *ops, const char *resolved) {
            if (ops->init_win) return ops->init_win(resolved, access, share, disposition, attributes);
            // A driver without its own Windows-style entry gets access and disposition translated
            // into the common flags; share and attributes are dropped.
            return ops->init(resolved, os_wflag2pf(access, disposition));
        });
}

os_file *os_file_open_posix(const char *name, int portable_flags, int mode) {
    PL_ASSERT_RET(TAG, name, nullptr);
    return file_open_with(
        name, [](const os_file_ops *ops) { return ops->init_posix || ops->init; },
        [&](os_file_ops *ops, const char *resolved) {
            // The portable flag values differ from the host's, so they are converted for a driver
            // that takes host flags. The fallback below uses the common flags and loses mode.
            if (ops->init_posix) return ops->init_posix(resolved, os_oflag2sys(portable_flags), mode);
            return ops->init(resolved, os_oflag2pf(portable_flags));
        });
}

/* ---- dispatch ---- */

int os_file_close(os_file *ctx) {
    PL_ASSERT_RET(TAG, ctx, 0);
    PL_ASSERT_RET(TAG, ctx->ops->exit, 0);
    int r = ctx->ops->exit(ctx->handle);
    // Removal comes after the driver has closed its handle and before file_free releases the path.
    if (ctx->delete_on_close && ctx->path) remove(ctx->path);
    file_free(ctx);
    return r;
}

int64_t os_file_read(os_file *ctx, void *buf, uint64_t n) {
    PL_ASSERT_RET(TAG, ctx, -1);
    // The forwarding functions share this pattern: a driver may leave an entry null, and the call
    // then yields the fallback value instead of jumping through it.
    PL_ASSERT_RET(TAG, ctx->ops->read, -1);
    return ctx->ops->read(ctx->handle, buf, n);
}

int64_t os_file_write(os_file *ctx, const void *buf, uint64_t n) {
    PL_ASSERT_RET(TAG, ctx, -1);
    PL_ASSERT_RET(TAG, ctx->ops->writ, -1);
    return ctx->ops->writ(ctx->handle, buf, n);
}

int64_t os_file_pread(os_file *ctx, void *buf, uint64_t n, int64_t offset) {
    PL_ASSERT_RET(TAG, ctx, -1);
    PL_ASSERT_RET(TAG, ctx->ops->pread, -1);
    return ctx->ops->pread(ctx->handle, buf, n, offset);
}

int64_t os_file_pwrit(os_file *ctx, const void *buf, uint64_t n, int64_t offset) {
    PL_ASSERT_RET(TAG, ctx, -1);
    PL_ASSERT_RET(TAG, ctx->ops->pwrit, -1);
    return ctx->ops->pwrit(ctx->handle, buf, n, offset);
}

int64_t os_file_readv(os_file *ctx, const struct iovec *iov, int count) {
    PL_ASSERT_RET(TAG, ctx, -1);
    PL_ASSERT_RET(TAG, ctx->ops->readv, -1);
    return ctx->ops->readv(ctx->handle, iov, count);
}

int64_t os_file_writv(os_file *ctx, const struct iovec *iov, int count) {
    PL_ASSERT_RET(TAG, ctx, -1);
    PL_ASSERT_RET(TAG, ctx->ops->writv, -1);
    return ctx->ops->writv(ctx->handle, iov, count);
}

int64_t os_file_preadv(os_file *ctx, const struct iovec *iov, int count, int64_t offset) {
    PL_ASSERT_RET(TAG, ctx, -1);
    PL_ASSERT_RET(TAG, ctx->ops->preadv, -1);
    return ctx->ops->preadv(ctx->handle, iov, count, offset);
}

int64_t os_file_pwritv(os_file *ctx, const struct iovec *iov, int count, int64_t offset) {
    PL_ASSERT_RET(TAG, ctx, -1);
    PL_ASSERT_RET(TAG, ctx->ops->pwritv, -1);
    return ctx->ops->pwritv(ctx->handle, iov, count, offset);
}

int os_file_fsync(os_file *ctx) {
    PL_ASSERT_RET(TAG, ctx, 0);
    // The fallback is 0 here and in os_file_ftruncate, not the -1 of the transfer functions, so
    // results cannot be tested alike.
    PL_ASSERT_RET(TAG, ctx->ops->sync, 0);
    return ctx->ops->sync(ctx->handle);
}

int os_file_ftruncate(os_file *ctx, int64_t size) {
    PL_ASSERT_RET(TAG, ctx, 0);
    PL_ASSERT_RET(TAG, ctx->ops->truncate, 0);
    return ctx->ops->truncate(ctx->handle, size);
}

int64_t os_file_seek(os_file *ctx, int64_t offset, int whence) {
    PL_ASSERT_RET(TAG, ctx, -1);
    PL_ASSERT_RET(TAG, ctx->ops->seek, -1);
    return ctx->ops->seek(ctx->handle, offset, whence);
}

int64_t os_file_offset(os_file *ctx) {
    PL_ASSERT_RET(TAG, ctx, -1);
    PL_ASSERT_RET(TAG, ctx->ops->offset, -1);
    return ctx->ops->offset(ctx->handle);
}

int64_t os_file_size(os_file *ctx) {
    PL_ASSERT_RET(TAG, ctx, -1);
    PL_ASSERT_RET(TAG, ctx->ops->size, -1);
    return ctx->ops->size(ctx->handle);
}

int os_file_ioctl(os_file *ctx, int code, void *arg, int arg_len) {
    // Control calls report success as nonzero, so 0 for a null object reads as failure.
    if (!ctx) return 0;
    PL_ASSERT_RET(TAG, ctx->ops->ioctl, 0);
    int r = ctx->ops->ioctl(ctx->handle, code, arg, arg_len);
    // The model text is added here for whichever driver answered, and only when the caller's
    // buffer is large enough for the whole record. It is emptied first, so a failed lookup does
    // not leave old bytes.
    if (code == OS_FILE_GET_INFO && r && arg && arg_len >= (int)sizeof(os_file_info)) {
        os_file_info *info = (os_file_info *)arg;
        info->model[0] = 0;
        os_dev_get_model(os_file_fileno(ctx), info->model, sizeof info->model, ctx->path);
    }
    return r;
}

/* ---- accessors ---- */

int os_file_fileno(os_file *ctx) {
    if (!ctx || !ctx->handle) return -1;
    // Pseudo-devices and attributes have no host descriptor behind their handle.
    os_file_ops *ops = ctx->ops;
    // Compared by table address, which identifies the driver exactly. Their handles are only
    // nonzero markers or private values, and subtracting 1 would invent a descriptor.
    if (ops == os_file_null_get_ops() || ops == os_file_zero_get_ops() ||
        ops == os_file_random_get_ops() || ops == os_file_xattr_get_ops())
        return -1;
    // Handles are the descriptor plus 1, which frees 0 to mean "not open": descriptor 0 travels as
    // 1, descriptor 3 as 4.
    return (int)(ctx->handle - 1);
}

os_fh os_file_get_handle(os_file *ctx) { return ctx ? ctx->handle : 0; }

const char *os_file_get_path(os_file *ctx) { return ctx ? ctx->path : nullptr; }

int os_file_set_delete_on_close(os_file *ctx, int flag) {
    // Only recorded here and acted on in os_file_close; a later call with 0 withdraws it.
    if (ctx) ctx->delete_on_close = flag;
    return 1;
}

const char *os_file_drv_name(os_file *ctx) {
    return ctx && ctx->ops ? ctx->ops->name : nullptr;
}

/* ---- errors ---- */

int os_file_error_class(int eno) {
    if (eno == 0) return OS_FILE_ERR_NONE;
    if (eno == EIO) return OS_FILE_ERR_IO;
    if (eno == ENXIO) return OS_FILE_ERR_NODEV;
    return OS_FILE_ERR_OTHER;
}

int os_file_error_class_win(int code) {
    if (code == 0) return OS_FILE_ERR_NONE;
    // These codes follow a different numbering from errno, so the two classifiers are not
    // interchangeable: 2 is NODEV here but OTHER in os_file_error_class.
    if (code == 23 || code == 1117) return OS_FILE_ERR_IO;
    if (code == 2 || code == 55) return OS_FILE_ERR_NODEV;
    return OS_FILE_ERR_OTHER;
}

int os_file_last_vperror(os_file *ctx, verr_info *err) {
    (void)ctx;
    // Read first and restored at the end, so that asking for the error does not disturb it. Since
    // ctx plays no part, the call must directly follow the failed operation on the same thread.
    int eno = errno;
    if (!err) return 0;
    err->file = "src/lib/libpal/os/os_file2";
    err->func = "os_file_last_vperror";
    err->line = __LINE__;
    err->code = os_verr_get(eno);
    str_safecopy2(err->msg, sizeof err->msg, strerror(eno));
    errno = eno;
    return 0;
}

int os_file_last_verror(verr_info *err) {
    int eno = errno;
    if (err) err->code = os_verr_get(eno);
    errno = eno;
    return 0;
}

/* ---- control wrappers ---- */

int os_file_stat(os_file *ctx, os_stat_info *st) {
    return os_file_ioctl(ctx, OS_FILE_GET_STAT, st, (int)sizeof *st);
}

int os_file_set_times(os_file *ctx, const os_file_times *times) {
    // The cast only fits the shared control signature, which takes one non-const pointer for input
    // and output alike.
    return os_file_ioctl(ctx, OS_FILE_SET_TIMES, (void *)times, (int)sizeof *times);
}

int os_file_lock(os_file *ctx, uint32_t type, int64_t offset, int64_t length) {
    // The record lives on this stack frame, so it is valid for the driver only during the call.
    os_file_lock_arg a = {type, offset, length};
    return os_file_ioctl(ctx, OS_FILE_LOCK, &a, (int)sizeof a);
}

int os_file_punch(os_file *ctx, int64_t ignored, int64_t offset, int64_t length) {
    os_file_punch_arg a = {ignored, offset, length};
    return os_file_ioctl(ctx, OS_FILE_PUNCH_HOLE, &a, (int)sizeof a);
}

int os_file_set_sparse(os_file *ctx) { return os_file_ioctl(ctx, OS_FILE_SET_SPARSE, nullptr, 0); }

int os_file_get_sparse_ranges(os_file *ctx, void *out) {
    return os_file_ioctl(ctx, OS_FILE_GET_SPARSE_RANGES, out, 0);
}

int os_file_ioctl10(os_file *ctx, void *data, int64_t value) {
    os_file_ioctl10_arg a = {data, value};
    return os_file_ioctl(ctx, OS_FILE_IOCTL10, &a, (int)sizeof a);
}

int os_file_ioctl11(os_file *ctx, void *arg) { return os_file_ioctl(ctx, OS_FILE_IOCTL11, arg, 0); }

int os_file_chmod(os_file *ctx, uint32_t mode) {
    // The mode travels as the pointer value itself, with length 0; the driver must convert it back
    // and not dereference it.
    return os_file_ioctl(ctx, OS_FILE_CHMOD, (void *)(uintptr_t)mode, 0);
}

int os_file_chown(os_file *ctx, uint32_t uid, uint32_t gid) {
    os_file_owner o = {uid, gid};
    return os_file_ioctl(ctx, OS_FILE_CHOWN, &o, (int)sizeof o);
}

int os_file_get_info(const char *name, os_file_info *info) {
    os_file *f = os_file_open(name, OS_PF_READ);
    // A file that cannot be opened gives the same 0 as a failed query.
    if (!f) return 0;
    int r = os_file_ioctl(f, OS_FILE_GET_INFO, info, (int)sizeof *info);
    os_file_close(f);
    return r;
}

int os_file_touch(const char *name) {
    os_file *f = os_file_open(name, OS_PF_READ);
    if (!f) return -1;
    int64_t now = (int64_t)time(nullptr);
    // All three time pairs get the same moment in whole seconds, with the second field 0.
    os_file_times t = {{now, 0}, {now, 0}, {now, 0}};
    int r = os_file_set_times(f, &t);
    os_file_close(f);
    // Turns the control convention, nonzero for success, into 0 for success and -1 for failure.
    return r ? 0 : -1;
}

/* ---- time-outs ---- */

int os_file_read_write_timeout(os_file *ctx, int is_read, int ms) {
    int32_t v = ms;
    // The driver receives 1000 to 600000 ms, and values outside are clamped with a warning instead
    // of refused: 500 becomes 1000, 700000 becomes 600000. Zero and negative values also become
    // one second, so they cannot be used to ask for an unlimited wait.
    if (ms < 1000) {
        LOG_WARN(TAG, "timeout=%ds fix=%ds error: too short\n", ms / 1000, 1);
        v = 1000;
    } else if (ms > 600000) {
        LOG_WARN(TAG, "timeout=%ds fix=%ds error: too long\n", ms / 1000, 600);
        v = 600000;
    }
    return os_file_ioctl(ctx, is_read ? OS_FILE_READ_TIMEOUT : OS_FILE_WRITE_TIMEOUT, &v,
                         (int)sizeof v);
}

int os_file_set_read_timeout(os_file *ctx, int ms) { return os_file_read_write_timeout(ctx, 1, ms); }

int os_file_set_write_timeout(os_file *ctx, int ms) {
    return os_file_read_write_timeout(ctx, 0, ms);
}
