// VFS core: the driver registry, volumes, handles and their caches.
//
// Map of this file:
//   object checks   the guard word and kind every entry point checks first
//   library         init/exit and the driver registry ("file", "physfs")
//   volumes         mount by URL (driver chosen by "mount_fs"), umount, lookups
//   stream drivers  the tables the virtual-file layer uses for volume paths
//   errors          the volume's error record and its errno form
//   handles         open/close/read/write/seek through the read-ahead and write-behind caches
//   directories     opendir/readdir/closedir
//   path calls      stat, mkdir, rename, unlink and the other path ioctls
#include "libvfs/libvfs.h"

#include <string.h>
#include <time.h>

#include "liblog/liblog.h"
#include "libpal/comm/os_mutex.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_url.h"
#include "libpal/tframe/cache_pwrite.h"
#include "libpal/vfile/qvfile.h"

// Passes calls on volumes and handles to the driver chosen at mount time. An entry point checks
// its object, looks for the driver function and records an error in the volume when the driver
// lacks it. Open handles are kept in their volume's lists, guarded by its mutex, so that an
// unmount can close what is left. Positional reads and writes may go through caches made on first
// use, and calls that depend on the file's contents or size flush pending writes first. Path calls
// pack their arguments into a record and send it through the driver's ioctl.
#define TAG "vfs_loc"

// Filled by libvfs_init; vfs_mount2 searches it from the end.
static ptr_array g_vfs_drvs;
static int g_vfs_inited;

/* ---- object checks ---- */

static int vfs_is_kind(const void *h, uint32_t kind) {
    if (!h) return 0;
    // Reads the first two 32-bit words, so guard and kind must stay the first two fields of both
    // vfs_ctx and vfs_handle, in this order.
    const uint32_t *w = (const uint32_t *)h;
    return w[0] == VFS_GUARD && w[1] == kind;
}

// Gives the volume back without const, or null for a null pointer or an object of another kind.
// Most callers use the result just as a test.
static vfs_ctx *ctx_of(const vfs_ctx *ctx) {
    return vfs_is_kind(ctx, VFS_KIND_MOUNT) ? (vfs_ctx *)ctx : nullptr;
}

static vfs_handle *file_of(const vfs_handle *fh) {
    return vfs_is_kind(fh, VFS_KIND_FILE) ? (vfs_handle *)fh : nullptr;
}

static vfs_handle *dir_of(const vfs_handle *dh) {
    return vfs_is_kind(dh, VFS_KIND_DIR) ? (vfs_handle *)dh : nullptr;
}

// The volume of any VFS object, or null.
static vfs_ctx *any_ctx(void *h) {
    // A volume stands for itself. For a handle the volume it points to is checked as well, so the
    // error calls accept either.
    if (vfs_is_kind(h, VFS_KIND_MOUNT)) return (vfs_ctx *)h;
    if (vfs_is_kind(h, VFS_KIND_FILE) || vfs_is_kind(h, VFS_KIND_DIR))
        return ctx_of(((vfs_handle *)h)->ctx);
    return nullptr;
}

// Records the error only; the caller still returns its own failure value. The volume must have
// been checked before, as ctx is used at once.
#define VFS_NOT_SUPPORTED(ctx) VERR_SET(&(ctx)->err, -37, "%s", verr2str(VERR_NOT_SUPPORTED))

/* ---- library ---- */

int libvfs_init(void) {
    LOG_VERB(TAG, "==>");
    // Later calls return 0 without registering the drivers twice, so vfs_mount2 can call this on
    // demand.
    if (g_vfs_inited) return 0;
    g_vfs_drvs.flags = 0;
    g_vfs_drvs.locked = 0;
    if (ptr_array_init(&g_vfs_drvs) != 0) return -1;
    // The order decides who is asked first: vfs_mount2 goes backwards, so the second driver here
    // gets the first chance to accept a URL.
    const vfs_drv *drvs[2] = {vfs_file_get_drv(), vfs_phy_get_drv()};
    for (const vfs_drv *d : drvs) {
        // The init function is optional; a driver without one is registered straight away.
        if (d->init && d->init() != 0) {
            LOG2_AT(LOG2_CRIT | LOG2_F_NOEXIT, TAG, "drv [%s] init failed\n", d->name);
            ptr_array_exit(&g_vfs_drvs);
            return -1;
        }
        ptr_array_add(&g_vfs_drvs, (void *)d);
    }
    g_vfs_inited = 1;
    return 0;
}

int libvfs_exit(void *arg) {
    (void)arg;
    if (!g_vfs_inited) return 0;
    // Has to come before the exit functions, since unmounting a volume still calls into its
    // driver.
    qvfile_vfs_umount_all();
    for (uint64_t i = 0; i < g_vfs_drvs.count; i++) {
        const vfs_drv *d = (const vfs_drv *)ptr_array_get(&g_vfs_drvs, i);
        if (d && d->exit) d->exit();
    }
    ptr_array_exit(&g_vfs_drvs);
    g_vfs_inited = 0;
    return 0;
}

/* ---- volumes ---- */

static uint32_t query_size32(const char *url, const char *key) {
    // A missing key falls back to VFS_DEF_CACHE_SIZE. Values too large for 32 bits are clamped
    // instead of wrapped: 5 GiB becomes 4294967295, not 1 GiB.
    uint64_t v = url_get_query_size(url, key, str_size_parse(VFS_DEF_CACHE_SIZE));
    return v > UINT32_MAX ? UINT32_MAX : (uint32_t)v;
}

// Returns null on failure. err is filled when the driver's mount fails or the volume's lock and
// lists cannot be made; for a null URL, lack of memory before that, or no accepting driver it
// stays as it was.
vfs_ctx *vfs_mount2(const char *url, uint32_t flags, verr_info *err) {
    if (!g_vfs_inited && libvfs_init() != 0) return nullptr;
    if (!url) return nullptr;
    char *turl = (char *)pl_malloc(VFS_URL_SIZE);
    if (!turl) return nullptr;
    str_safecopy2(turl, VFS_URL_SIZE, url);
    // The cache sizes are taken from the URL now because turl is freed right after the mount.
    uint32_t rsize = query_size32(turl, "rcache_size");
    uint32_t wsize = query_size32(turl, "wcache_size");
    {
        char hidden[VFS_URL_SIZE];
        // The log gets the text made by url_safe_hide_fmt, not the URL as given.
        url_safe_hide_fmt(turl, hidden);
        LOG_VERB(TAG, "url=[%s] turl=[%s]\n", hidden, hidden);
    }
    vfs_ctx *ctx = (vfs_ctx *)pl_zalloc(sizeof *ctx);
    if (!ctx) {
        pl_free(turl);
        return nullptr;
    }
    ctx->guard = VFS_GUARD;
    ctx->kind = VFS_KIND_MOUNT;
    const vfs_drv *drv = nullptr;
    // Asks the newest registration first; a probe result of 0 means that the driver takes the URL.
    for (uint64_t i = g_vfs_drvs.count; i > 0; i--) {
        const vfs_drv *d = (const vfs_drv *)ptr_array_get(&g_vfs_drvs, i - 1);
        if (d && d->probe && d->probe(turl) == 0) {
            drv = d;
            break;
        }
    }
    if (!drv) {
        LOG_ERR(TAG, "find_drv failed");
        pl_free(ctx);
        pl_free(turl);
        return nullptr;
    }
    LOG_VERB(TAG, "drv=%s", drv->name);
    ctx->drv = drv;
    // The driver receives the volume with its guard and kind set, but its mutex and handle lists
    // do not exist yet, so it must not open handles through ctx while mounting.
    ctx->mnt = drv->mount(turl, flags, &ctx->err, ctx);
    pl_free(turl);
    if (!ctx->mnt) {
        // The driver wrote its error into the volume, which is about to be freed, so the caller's
        // copy is made first.
        if (err) verr_copy(err, &ctx->err);
        pl_free(ctx);
        return nullptr;
    }
    ctx->files.flags = ctx->dirs.flags = 0;
    ctx->files.locked = ctx->dirs.locked = 0;
    ctx->mtx = mutex_malloc();
    if (!ctx->mtx || ptr_array_init(&ctx->files) != 0 || ptr_array_init(&ctx->dirs) != 0) {
        ptr_array_exit(&ctx->files);
        ptr_array_exit(&ctx->dirs);
        if (ctx->mtx) mutex_free(ctx->mtx);
        // The driver's mount had succeeded by now and has to be undone as well.
        drv->umount(ctx->mnt);
        if (err) VERR_SET(err, VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        pl_free(ctx);
        return nullptr;
    }
    ctx->rcache_size = rsize;
    ctx->wcache_size = wsize;
    return ctx;
}

vfs_ctx *vfs_mount(const char *url, verr_info *err) { return vfs_mount2(url, 0, err); }

// Frees the handle with its path and caches, but neither closes the driver handle nor takes the
// handle off its volume's list. Callers must have dealt with pending writes, since the driver
// handle is closed by then.
static void handle_free(vfs_handle *h) {
    h->guard = 0;
    pl_free(h->path);
    if (h->rcache) cache_pread_close(h->rcache);
    if (h->wcache) cache_pwrite_close(h->wcache);
    pl_free(h);
}

// Closes the handles still open and then frees the volume. Afterwards neither the volume nor its
// handles may be used. The driver's result is returned, but a failure there does not keep the
// volume alive.
int vfs_umount(vfs_ctx *ctx) {
    if (!ctx_of(ctx)) return -1;
    const vfs_drv *drv = ctx->drv;
    // Held during the whole walk. The handles are closed here directly because vfs_close would
    // take this mutex again and change the list being walked.
    mutex_lock(ctx->mtx);
    for (uint64_t i = 0; i < ctx->files.count; i++) {
        vfs_handle *h = (vfs_handle *)ptr_array_get(&ctx->files, i);
        if (!h) continue;
        // Write pending data before the driver handle goes; data that cannot be
        // written is dropped rather than written later through a closed handle.
        if (h->wcache) {
            cache_pwrite_fflush(h->wcache);
            cache_pwrite_discard(h->wcache);
            // Keeps handle_free from closing the cache that was just discarded.
            h->wcache = nullptr;
        }
        if (drv->close) drv->close(h->dh);
        handle_free(h);
    }
    for (uint64_t i = 0; i < ctx->dirs.count; i++) {
        vfs_handle *h = (vfs_handle *)ptr_array_get(&ctx->dirs, i);
        if (!h) continue;
        if (drv->closedir) drv->closedir(h->dh);
        handle_free(h);
    }
    ptr_array_exit(&ctx->files);
    ptr_array_exit(&ctx->dirs);
    mutex_unlock(ctx->mtx);
    // Comes after the handles are closed, since they belong to the driver's volume.
    int r = drv->umount ? drv->umount(ctx->mnt) : 0;
    mutex_free(ctx->mtx);
    ctx->guard = 0;
    pl_free(ctx->mnt_dir);
    pl_free(ctx);
    return r;
}

int vfs_statfs(vfs_ctx *ctx, os_vol_info *out) {
    if (!ctx_of(ctx)) return -1;
    // A driver without statfs trips the assertion here, while other calls record a "not supported"
    // error and return.
    PL_ASSERT_FATAL(TAG, ctx->drv->statfs!=NULL);
    return ctx->drv->statfs(ctx->mnt, out);
}

int vfs_query(vfs_ctx *ctx, int64_t *out) {
    if (!ctx_of(ctx)) return -1;
    if (!ctx->drv->query) {
        VFS_NOT_SUPPORTED(ctx);
        return -1;
    }
    return ctx->drv->query(ctx->mnt, out);
}

int vfs_set_mnt_dir(vfs_ctx *ctx, const char *dir) {
    if (!ctx_of(ctx) || !dir) return -1;
    // The copy is made before the old directory is freed, so a failed allocation leaves the
    // earlier setting in place. vfs_symlink refuses to work until a directory is set.
    char *copy = pl_strdup(dir);
    if (!copy) return -1;
    pl_free(ctx->mnt_dir);
    ctx->mnt_dir = copy;
    ctx->mnt_dir_len = (uint32_t)strlen(copy);
    return 0;
}

char *vfs_dump_handles(vfs_ctx *ctx) {
    if (!ctx_of(ctx)) return nullptr;
    sbuf *sb = sbuf_new();
    if (!sb) return nullptr;
    // Keeps handles from being added or removed while the lists are printed.
    mutex_lock(ctx->mtx);
    for (uint64_t i = 0; i < ctx->files.count; i++) {
        vfs_handle *h = (vfs_handle *)ptr_array_get(&ctx->files, i);
        // Prints the low 32 bits of the address: a handle at 0x7f1234567890 shows as 34567890.
        sbuf_printf(sb, "file_name=%s h=%x\n", h->path, (unsigned)(uintptr_t)h);
    }
    for (uint64_t i = 0; i < ctx->dirs.count; i++) {
        vfs_handle *h = (vfs_handle *)ptr_array_get(&ctx->dirs, i);
        sbuf_printf(sb, "dir_name=%s h=%x\n", h->path, (unsigned)(uintptr_t)h);
    }
    mutex_unlock(ctx->mtx);
    return sbuf_detach_str(sb);
}

/* ---- stream driver tables ---- */

static void *rw_mount(const char *url, verr_info *err) { return vfs_mount(url, err); }
static int rw_umount(void *ctx) { return vfs_umount((vfs_ctx *)ctx); }
// These small functions turn the untyped pointers of the virtual-file tables back into volumes and
// handles. oflags goes on unchanged as the flags of vfs_open.
static void *rw_open(void *ctx, const char *name, uint32_t oflags) {
    return vfs_open((vfs_ctx *)ctx, name, oflags);
}
static int rw_close(void *h) { return vfs_close((vfs_handle *)h); }
static int64_t rw_seek(void *h, int64_t off, int whence) {
    return vfs_lseek((vfs_handle *)h, off, whence);
}
static int64_t rw_read(void *h, void *buf, uint64_t n) { return vfs_read((vfs_handle *)h, buf, n); }
static int64_t rw_write(void *h, const void *buf, uint64_t n) {
    return vfs_write((vfs_handle *)h, buf, n);
}
// A flush goes as far as vfs_fsync: the write cache is written out first, then the driver syncs.
static int rw_flush(void *h) { return vfs_fsync((vfs_handle *)h); }

// Fills the table for a volume that is already mounted: ctx is set, and the mount and umount
// entries keep what they held.
int vfs_get_rw_ops(vfs_ctx *ctx, qvfile_drv *drv) {
    if (!ctx_of(ctx) || !drv) return -1;
    drv->ctx = ctx;
    drv->open = rw_open;
    drv->close = rw_close;
    drv->read = rw_read;
    drv->write = rw_write;
    drv->seek = rw_seek;
    drv->flush = rw_flush;
    return 0;
}

int vfs_get_qvfile_drv(qvfile_drv *drv) {
    if (!drv) return -1;
    drv->mount = rw_mount;
    drv->umount = rw_umount;
    drv->open = rw_open;
    drv->close = rw_close;
    drv->seek = rw_seek;
    drv->read = rw_read;
    drv->write = rw_write;
    drv->flush = rw_flush;
    // No volume exists yet; it comes from calling the mount entry.
    drv->ctx = nullptr;
    return 0;
}

/* ---- errors ---- */

int vfs_get_errno(void *h) {
    // Errors are kept per volume, not per handle, so a later failure through another handle of the
    // same volume replaces this code.
    vfs_ctx *ctx = any_ctx(h);
    return ctx ? ctx->err.code : -1;
}

int vfs_get_posix_errno(void *h) {
    vfs_ctx *ctx = any_ctx(h);
    // An invalid object has no error record, so it is reported as a general failure.
    return ctx ? verr_2_posix(ctx->err.code) : verr_2_posix(VERR_GENERAL_FAILURE);
}

const char *vfs_get_errstr(void *h) {
    vfs_ctx *ctx = any_ctx(h);
    // The text comes from the volume's record; vfs_get_error takes a copy that outlives the
    // volume.
    return ctx ? ctx->err.msg : "invalid handle error";
}

int vfs_get_error(void *h, verr_info *err) {
    vfs_ctx *ctx = any_ctx(h);
    if (!ctx || !err) return -1;
    verr_copy(err, &ctx->err);
    return 0;
}

/* ---- handles ---- */

static vfs_handle *handle_new(vfs_ctx *ctx, uint32_t kind, uint32_t flags) {
    // Zeroed memory means no driver handle, no path and no caches yet. The handle is not in its
    // volume's list until handle_attach puts it there.
    vfs_handle *h = (vfs_handle *)pl_zalloc(sizeof *h);
    if (!h) return nullptr;
    h->guard = VFS_GUARD;
    h->kind = kind;
    h->ctx = ctx;
    // cache_start reads these flags later to choose the cache, so each way of opening has to
    // supply them in the OS_PF form.
    h->flags = flags;
    return h;
}

// Stores the driver handle and registers the handle with its volume; null (and the
// handle freed) when the driver gave nothing or the registration fails.
static vfs_handle *handle_attach(vfs_handle *h, void *dh, const char *path) {
    // Takes over h in each case: the caller gets it back registered or must forget it.
    vfs_ctx *ctx = h->ctx;
    if (!dh) {
        // A plain free is enough, since neither the path nor a cache exists yet.
        pl_free(h);
        return nullptr;
    }
    h->dh = dh;
    h->path = pl_strdup(path ? path : "");
    ptr_array *list = h->kind == VFS_KIND_FILE ? &ctx->files : &ctx->dirs;
    mutex_lock(ctx->mtx);
    // A failed path copy takes the same way out as a failed registration.
    int r = h->path ? ptr_array_add(list, h) : -1;
    mutex_unlock(ctx->mtx);
    if (r != 0) {
        // The driver handle is already open and nothing else refers to it, so it is closed with
        // the function for its kind before h is freed.
        if (h->kind == VFS_KIND_FILE) {
            if (ctx->drv->close) ctx->drv->close(dh);
        } else if (ctx->drv->closedir) {
            ctx->drv->closedir(dh);
        }
        pl_free(h->path);
        pl_free(h);
        return nullptr;
    }
    return h;
}

// Has to run before handle_free; otherwise vfs_umount or vfs_dump_handles could find a freed
// handle in the list.
static void handle_unregister(vfs_handle *h) {
    vfs_ctx *ctx = h->ctx;
    ptr_array *list = h->kind == VFS_KIND_FILE ? &ctx->files : &ctx->dirs;
    mutex_lock(ctx->mtx);
    ptr_array_del(list, h);
    mutex_unlock(ctx->mtx);
}

vfs_handle *vfs_open(vfs_ctx *ctx, const char *path, uint32_t pal_flags) {
    if (!ctx_of(ctx) || !path) return nullptr;
    if (!ctx->drv->open) {
        VFS_NOT_SUPPORTED(ctx);
        return nullptr;
    }
    // Allocated before the driver opens the file, so running out of memory here leaves no open
    // driver handle behind.
    vfs_handle *h = handle_new(ctx, VFS_KIND_FILE, pal_flags);
    if (!h) return nullptr;
    return handle_attach(h, ctx->drv->open(ctx->mnt, path, pal_flags), path);
}

vfs_handle *vfs_wopen(vfs_ctx *ctx, const char *path, uint32_t access, uint32_t share,
                      void *reserved1, uint32_t disposition, uint32_t attributes,
                      void *reserved2) {
    if (!ctx_of(ctx) || !path) return nullptr;
    if (!ctx->drv->wopen) {
        VFS_NOT_SUPPORTED(ctx);
        return nullptr;
    }
    // Access and disposition are translated for the handle's own flags, while the driver gets the
    // values as given.
    vfs_handle *h = handle_new(ctx, VFS_KIND_FILE, os_wflag2pf(access, disposition));
    if (!h) return nullptr;
    return handle_attach(h,
                         ctx->drv->wopen(ctx->mnt, path, access, share, reserved1, disposition,
                                         attributes, reserved2),
                         path);
}

vfs_handle *vfs_open2(vfs_ctx *ctx, const char *path, int portable_flags, int mode) {
    if (!ctx_of(ctx) || !path) return nullptr;
    if (!ctx->drv->open2) {
        VFS_NOT_SUPPORTED(ctx);
        return nullptr;
    }
    // The handle keeps the translated flags; the driver gets portable_flags and mode unchanged.
    vfs_handle *h = handle_new(ctx, VFS_KIND_FILE, os_oflag2pf(portable_flags));
    if (!h) return nullptr;
    return handle_attach(h, ctx->drv->open2(ctx->mnt, path, portable_flags, mode), path);
}

int64_t vfs_read(vfs_handle *fh, void *buf, uint64_t n) {
    if (!file_of(fh)) return -1;
    const vfs_drv *d = fh->ctx->drv;
    if (!d->read) {
        VFS_NOT_SUPPORTED(fh->ctx);
        return -1;
    }
    // Offset -1 asks for a read at the driver handle's own position. Sequential reads go past the
    // caches.
    return d->read(fh->dh, buf, n, -1);
}

int64_t vfs_write(vfs_handle *fh, const void *buf, uint64_t n) {
    if (!file_of(fh)) return -1;
    const vfs_drv *d = fh->ctx->drv;
    if (!d->write) {
        VFS_NOT_SUPPORTED(fh->ctx);
        return -1;
    }
    // As in vfs_read, -1 stands for the handle's own position, and the data goes straight to the
    // driver.
    return d->write(fh->dh, buf, n, -1);
}

// Positional functions handed to the caches.
static int64_t cache_drv_read(void *h, void *buf, uint64_t n, int64_t off) {
    // h is the vfs_handle named in the cache's argument record. The driver is called directly,
    // because going through vfs_pread would lead back into the cache.
    vfs_handle *fh = (vfs_handle *)h;
    return fh->ctx->drv->read(fh->dh, buf, n, off);
}

static int64_t cache_drv_write(void *h, const void *buf, uint64_t n, int64_t off) {
    vfs_handle *fh = (vfs_handle *)h;
    return fh->ctx->drv->write(fh->dh, buf, n, off);
}

// Makes the caches on the first positional access: a read-ahead cache for a handle
// opened read-only, a write-behind cache for one opened write-only.
static int cache_start(vfs_handle *fh) {
    // The choice is made once per handle. A failed fstat below leaves the mark unset, so the next
    // positional access tries again.
    if (fh->cache_started) return 0;
    vfs_ctx *ctx = fh->ctx;
    uint32_t access = fh->flags & OS_PF_ACCESS_MASK;
    if ((access & OS_PF_READ) && ctx->rcache_size > 0 && ctx->drv->read) {
        os_stat_info st;
        // The read cache is given the file size when it is made, so with this cache enabled a
        // driver without fstat makes positional reads fail.
        if (vfs_fstat(fh, &st) != 0) return -1;
        cache_pread_arg a = {ctx->rcache_size, st.size, fh, cache_drv_read};
        fh->rcache = cache_pread_new(&a);
    } else if (!(access & OS_PF_READ) && (access & OS_PF_WRITE) && ctx->wcache_size > 0 &&
               ctx->drv->write) {
        cache_pwrite_arg a = {ctx->wcache_size, fh, cache_drv_write};
        // Should no cache come back, the pointer stays null and vfs_pwrite goes directly to the
        // driver.
        fh->wcache = cache_pwrite_new(&a);
    }
    fh->cache_started = 1;
    return 0;
}

// Writes the write cache out; a flush that wrote something drops the read block.
static int wcache_flush(vfs_handle *fh) {
    if (!fh->wcache) return 0;
    int64_t r = cache_pwrite_fflush(fh->wcache);
    // Callers stop on this failure, so the driver does not act on a file that lacks earlier
    // writes.
    if (r < 0) return -1;
    if (r > 0 && fh->rcache) cache_pread_clear(fh->rcache);
    return 0;
}

int64_t vfs_pread(vfs_handle *fh, void *buf, uint64_t n, int64_t off) {
    if (!file_of(fh)) return -1;
    const vfs_drv *d = fh->ctx->drv;
    if (!d->read) {
        VFS_NOT_SUPPORTED(fh->ctx);
        return -1;
    }
    if (cache_start(fh) != 0) return -1;
    // Pending writes go out before the read, so that it sees them.
    if (wcache_flush(fh) != 0) return -1;
    // Offset -1 means the driver's own position, which the cache is not given, so such a read goes
    // directly to the driver.
    if (fh->rcache && off != -1) return cache_pread(fh->rcache, buf, n, off);
    return d->read(fh->dh, buf, n, off);
}

int64_t vfs_pwrite(vfs_handle *fh, const void *buf, uint64_t n, int64_t off) {
    if (!file_of(fh)) return -1;
    const vfs_drv *d = fh->ctx->drv;
    if (!d->write) {
        VFS_NOT_SUPPORTED(fh->ctx);
        return -1;
    }
    if (cache_start(fh) != 0) return -1;
    // With a write-behind cache, success may only mean that the data was taken in. A write error
    // can then show up later, in a call that flushes, such as vfs_fsync or vfs_close.
    if (fh->wcache && off != -1) return cache_pwrite(fh->wcache, buf, n, off);
    return d->write(fh->dh, buf, n, off);
}

int64_t vfs_lseek(vfs_handle *fh, int64_t off, int whence) {
    if (!file_of(fh)) return -1;
    if (!fh->ctx->drv->lseek) {
        VFS_NOT_SUPPORTED(fh->ctx);
        return -1;
    }
    // A seek relative to the end has to count data that is still pending.
    if (wcache_flush(fh) != 0) return -1;
    return fh->ctx->drv->lseek(fh->dh, off, whence);
}

int vfs_fsync(vfs_handle *fh) {
    if (!file_of(fh)) return -1;
    if (!fh->ctx->drv->fsync) {
        VFS_NOT_SUPPORTED(fh->ctx);
        return -1;
    }
    // The driver can sync only what it has been given, so the cache is emptied first.
    if (wcache_flush(fh) != 0) return -1;
    return fh->ctx->drv->fsync(fh->dh);
}

int vfs_ftruncate(vfs_handle *fh, int64_t size) {
    if (!file_of(fh)) return -1;
    if (!fh->ctx->drv->ftruncate) {
        VFS_NOT_SUPPORTED(fh->ctx);
        return -1;
    }
    // Pending data written after the cut could make the file grow again, so it goes out
    // beforehand.
    if (wcache_flush(fh) != 0) return -1;
    return fh->ctx->drv->ftruncate(fh->dh, size);
}

int vfs_fstat(vfs_handle *fh, os_stat_info *out) {
    if (!file_of(fh) || !out) return -1;
    if (!fh->ctx->drv->fstat) {
        VFS_NOT_SUPPORTED(fh->ctx);
        return -1;
    }
    // Flushing first makes the reported size include data still held in the write cache.
    if (wcache_flush(fh) != 0) return -1;
    return fh->ctx->drv->fstat(fh->dh, out);
}

static void times_now(vfs_times *t) {
    struct timespec ts;
    // One clock reading serves for the three times, so they are exactly equal.
    clock_gettime(CLOCK_REALTIME, &ts);
    t->atime.sec = t->mtime.sec = t->ctime.sec = ts.tv_sec;
    t->atime.nsec = t->mtime.nsec = t->ctime.nsec = ts.tv_nsec;
}

// Completes a times record: none means now; pairs with 0 seconds take the file's own.
// st_fn fills the stat; -1 when it is needed and fails.
static int times_complete(const vfs_times *in, vfs_times *out, int (*st_fn)(void *, void *, os_stat_info *),
                          void *a, void *b) {
    if (!in) {
        times_now(out);
        return 0;
    }
    *out = *in;
    // The stat is skipped only when the three times are given. With atime 1000 and the others 0,
    // the file is queried and just its access time changes.
    if (in->atime.sec && in->mtime.sec && in->ctime.sec) return 0;
    os_stat_info st;
    if (st_fn(a, b, &st) != 0) return -1;
    // The pair is replaced as a whole, so nanoseconds given with 0 seconds are lost.
    if (!out->atime.sec) out->atime = {st.atime_sec, st.atime_nsec};
    if (!out->mtime.sec) out->mtime = {st.mtime_sec, st.mtime_nsec};
    if (!out->ctime.sec) out->ctime = {st.ctime_sec, st.ctime_nsec};
    return 0;
}

// Fits vfs_fstat to the callback of times_complete; a handle needs no second argument.
static int fstat_fn(void *a, void *, os_stat_info *st) { return vfs_fstat((vfs_handle *)a, st); }

int vfs_futime(vfs_handle *fh, const vfs_times *times) {
    if (!file_of(fh)) return -1;
    if (!fh->ctx->drv->futime) {
        VFS_NOT_SUPPORTED(fh->ctx);
        return -1;
    }
    // Completed in a local record, so the caller's times stay untouched.
    vfs_times t;
    if (times_complete(times, &t, fstat_fn, fh, nullptr) != 0) return -1;
    return fh->ctx->drv->futime(fh->dh, &t);
}

int vfs_flock2(vfs_handle *fh, uint32_t type, int64_t off, int64_t len) {
    if (!file_of(fh)) return -1;
    if (!fh->ctx->drv->flock) {
        VFS_NOT_SUPPORTED(fh->ctx);
        return -1;
    }
    return fh->ctx->drv->flock(fh->dh, type, off, len);
}

// The whole file: length 0 reaches to the end (a length of -1 is refused by fcntl).
int vfs_flock(vfs_handle *fh, uint32_t type) { return vfs_flock2(fh, type, 0, 0); }

// Unlocking is a lock call with its own type, so the range has the same meaning as in vfs_flock2,
// and a length of 0 reaches to the end.
int vfs_funlock(vfs_handle *fh, int64_t off, int64_t len) {
    return vfs_flock2(fh, OS_LOCK_UNLOCK, off, len);
}

// Goes through vfs_fstat, so pending writes are flushed and counted. It returns -1 when the stat
// fails.
int64_t vfs_get_fsize(vfs_handle *fh) {
    os_stat_info st;
    if (vfs_fstat(fh, &st) != 0) return -1;
    return (int64_t)st.size;
}

int vfs_fioctl(vfs_handle *fh, int code, void *arg, int len) {
    if (!file_of(fh)) return -1;
    // Only the file codes go to a driver with a file handle as the target.
    if (code < VFS_IOC_F100) {
        VERR_SET(&fh->ctx->err, VERR_INVALID_PARAMETER, "%s", verr2str(VERR_INVALID_PARAMETER));
        return -1;
    }
    if (!fh->ctx->drv->ioctl) {
        VFS_NOT_SUPPORTED(fh->ctx);
        return -1;
    }
    // The target is the driver's file handle, whereas vol_ioctl passes the driver's volume.
    return fh->ctx->drv->ioctl(fh->dh, code, arg, len);
}

int vfs_fioctl100(vfs_handle *fh, void *data, uint8_t value) {
    // The record lives on this stack frame, so a driver must not keep its address after the call.
    // The same holds for the other ioctl records.
    vfs_ioc_f100 rec = {data, value};
    return vfs_fioctl(fh, VFS_IOC_F100, &rec, (int)sizeof rec);
}

int vfs_fchmod(vfs_handle *fh, uint32_t mode) {
    vfs_ioc_fchmod rec = {0, mode};
    return vfs_fioctl(fh, VFS_IOC_FCHMOD, &rec, (int)sizeof rec);
}

int vfs_fchown(vfs_handle *fh, uint32_t uid, uint32_t gid) {
    vfs_ioc_fchown rec = {0, uid, gid};
    return vfs_fioctl(fh, VFS_IOC_FCHOWN, &rec, (int)sizeof rec);
}

int vfs_fset_delete_on_close(vfs_handle *fh, uint8_t flag) {
    // The flag itself is the argument, a single byte instead of a record.
    return vfs_fioctl(fh, VFS_IOC_FDELETE_ON_CLOSE, &flag, 1);
}

int vfs_close(vfs_handle *fh) {
    if (!file_of(fh)) return -1;
    // When pending data cannot be written, the handle stays open and registered. The caller may
    // try again, or leave it to vfs_umount, which drops the data.
    if (wcache_flush(fh) != 0) return -1;
    const vfs_drv *d = fh->ctx->drv;
    // The driver's result is passed on, but the handle is freed even when the driver reports a
    // failure.
    int r = d->close ? d->close(fh->dh) : 0;
    handle_unregister(fh);
    handle_free(fh);
    return r;
}

/* ---- directories ---- */

vfs_handle *vfs_opendir2(vfs_ctx *ctx, const char *path, const char *pattern) {
    if (!ctx_of(ctx) || !path) return nullptr;
    if (!ctx->drv->opendir) {
        VFS_NOT_SUPPORTED(ctx);
        return nullptr;
    }
    // Directory handles carry no open flags, as the caches serve file handles only.
    vfs_handle *h = handle_new(ctx, VFS_KIND_DIR, 0);
    if (!h) return nullptr;
    return handle_attach(h, ctx->drv->opendir(ctx->mnt, path, pattern), path);
}

vfs_handle *vfs_opendir(vfs_ctx *ctx, const char *path) { return vfs_opendir2(ctx, path, nullptr); }

os_dirent *vfs_readdir(vfs_handle *dh) {
    if (!dir_of(dh)) return nullptr;
    if (!dh->ctx->drv->readdir) {
        VFS_NOT_SUPPORTED(dh->ctx);
        return nullptr;
    }
    // Null can mean the end of the directory as well as a failed check or a missing driver
    // function.
    return dh->ctx->drv->readdir(dh->dh);
}

int vfs_seekdir(vfs_handle *dh, int64_t pos) {
    if (!dir_of(dh)) return -1;
    if (!dh->ctx->drv->seekdir) {
        VFS_NOT_SUPPORTED(dh->ctx);
        return -1;
    }
    // pos goes to the driver unchanged; it is meant to be a value from vfs_telldir.
    return dh->ctx->drv->seekdir(dh->dh, pos);
}

int64_t vfs_telldir(vfs_handle *dh) {
    if (!dir_of(dh)) return -1;
    if (!dh->ctx->drv->telldir) {
        VFS_NOT_SUPPORTED(dh->ctx);
        return -1;
    }
    return dh->ctx->drv->telldir(dh->dh);
}

int vfs_closedir(vfs_handle *dh) {
    if (!dir_of(dh)) return -1;
    const vfs_drv *d = dh->ctx->drv;
    // As with files, the handle is gone after this call whatever the driver returns.
    int r = d->closedir ? d->closedir(dh->dh) : 0;
    handle_unregister(dh);
    handle_free(dh);
    return r;
}

int vfs_dir_is_empty(vfs_ctx *ctx, const char *path) {
    // Gives 1 for an empty directory, 0 otherwise and -1 when it cannot be opened.
    vfs_handle *dh = vfs_opendir(ctx, path);
    if (!dh) return -1;
    int empty = 1;
    os_dirent *e;
    while ((e = vfs_readdir(dh)) != nullptr) {
        // The entries for the directory itself and its parent do not count; the first other name
        // settles the answer.
        if (strcmp(e->name, ".") != 0 && strcmp(e->name, "..") != 0) {
            empty = 0;
            break;
        }
    }
    vfs_closedir(dh);
    return empty;
}

/* ---- path calls ---- */

static int vol_ioctl(vfs_ctx *ctx, int code, void *arg, int len) {
    // Common path of the volume calls. arg is the record for the code and len its size; calls
    // whose argument is a bare path pass -1 instead.
    if (!ctx_of(ctx)) return -1;
    if (!ctx->drv->ioctl) {
        VFS_NOT_SUPPORTED(ctx);
        return -1;
    }
    return ctx->drv->ioctl(ctx->mnt, code, arg, len);
}

int64_t vfs_get_ioctl1(vfs_ctx *ctx) {
    int64_t v = 0;
    // Failure gives 0, which the caller cannot tell from a stored value of 0.
    if (vol_ioctl(ctx, VFS_IOC_GET1, &v, (int)sizeof v) < 0) return 0;
    return v;
}

int32_t vfs_get_ioctl2(vfs_ctx *ctx) {
    int32_t v = 0;
    if (vol_ioctl(ctx, VFS_IOC_GET2, &v, (int)sizeof v) < 0) return 0;
    return v;
}

int vfs_statvfs(vfs_ctx *ctx, const char *path, vfs_statvfs_info *out) {
    // The driver writes its answer through the pointer in the record, so out has to stay valid
    // during the call.
    vfs_ioc_path_out rec = {path, out};
    return vol_ioctl(ctx, VFS_IOC_STATVFS, &rec, (int)sizeof rec);
}

// No record here: the buffer itself is the argument and its size is the length.
int vfs_getcwd(vfs_ctx *ctx, char *buf, int size) { return vol_ioctl(ctx, VFS_IOC_GETCWD, buf, size); }

int vfs_chdir(vfs_ctx *ctx, const char *path) {
    // The cast only fits the untyped argument of the ioctl; the path is meant to be read, not
    // changed.
    return vol_ioctl(ctx, VFS_IOC_CHDIR, (void *)path, -1);
}

int vfs_get_drv_type(vfs_ctx *ctx, int32_t *out) {
    return vol_ioctl(ctx, VFS_IOC_DRV_TYPE, out, (int)sizeof *out);
}

int vfs_get_vol_info(vfs_ctx *ctx, const char *path, os_vol_info *out) {
    vfs_ioc_path_out rec = {path, out};
    return vol_ioctl(ctx, VFS_IOC_VOL_INFO, &rec, (int)sizeof rec);
}

// The mask travels in the length argument, with no data pointer: octal 022 arrives as length 18.
int vfs_umask(vfs_ctx *ctx, uint32_t mask) { return vol_ioctl(ctx, VFS_IOC_UMASK, nullptr, (int)mask); }

// Shared by the calls that need just a path and a mode; the code tells the driver which one is
// meant.
static int path_mode_call(vfs_ctx *ctx, int code, const char *path, uint32_t mode) {
    vfs_ioc_path_mode rec = {path, mode};
    return vol_ioctl(ctx, code, &rec, (int)sizeof rec);
}

int vfs_access(vfs_ctx *ctx, const char *path, uint32_t mode) {
    return path_mode_call(ctx, VFS_IOC_ACCESS, path, mode);
}

int vfs_create_empty(vfs_ctx *ctx, const char *path) {
    return vol_ioctl(ctx, VFS_IOC_CREATE_EMPTY, (void *)path, -1);
}

int vfs_mkdir(vfs_ctx *ctx, const char *path) { return vol_ioctl(ctx, VFS_IOC_MKDIR, (void *)path, -1); }

int vfs_mkdir2(vfs_ctx *ctx, const char *path, uint32_t mode) {
    return path_mode_call(ctx, VFS_IOC_MKDIR2, path, mode);
}

int vfs_mknod(vfs_ctx *ctx, const char *path, uint32_t mode, uint64_t dev) {
    // Mode and device number are handed on as given, so their meaning is up to the driver.
    vfs_ioc_mknod rec = {path, mode, dev};
    return vol_ioctl(ctx, VFS_IOC_MKNOD, &rec, (int)sizeof rec);
}

int vfs_mkfifo(vfs_ctx *ctx, const char *path, uint32_t mode) {
    return path_mode_call(ctx, VFS_IOC_MKFIFO, path, mode);
}

int vfs_link(vfs_ctx *ctx, const char *old_path, const char *new_path) {
    // The existing path comes first in the record, the new one second.
    vfs_ioc_two_paths rec = {old_path, new_path};
    return vol_ioctl(ctx, VFS_IOC_LINK, &rec, (int)sizeof rec);
}

int vfs_symlink(vfs_ctx *ctx, const char *target, const char *link) {
    if (!ctx_of(ctx)) return -1;
    // Symbolic links need the directory set by vfs_set_mnt_dir; without it the driver is not asked
    // at all.
    if (!ctx->mnt_dir) {
        LOG_ERR(TAG, "error:mnt_dir not set\n");
        return -1;
    }
    vfs_ioc_two_paths rec = {target, link};
    return vol_ioctl(ctx, VFS_IOC_SYMLINK, &rec, (int)sizeof rec);
}

int vfs_rmdir(vfs_ctx *ctx, const char *path) { return vol_ioctl(ctx, VFS_IOC_RMDIR, (void *)path, -1); }

int vfs_unlink(vfs_ctx *ctx, const char *path) { return vol_ioctl(ctx, VFS_IOC_UNLINK, (void *)path, -1); }

int vfs_rename(vfs_ctx *ctx, const char *old_path, const char *new_path, int overwrite) {
    // Reduced to 0 or 1 before the narrowing, since a plain cast to one byte would turn 256 into
    // 0.
    vfs_ioc_rename rec = {old_path, new_path, (uint8_t)(overwrite ? 1 : 0)};
    return vol_ioctl(ctx, VFS_IOC_RENAME, &rec, (int)sizeof rec);
}

int vfs_readlink(vfs_ctx *ctx, const char *path, char *buf, uint64_t size) {
    // The buffer size is part of the record; the length argument describes the record itself.
    vfs_ioc_path_buf rec = {path, buf, size};
    return vol_ioctl(ctx, VFS_IOC_READLINK, &rec, (int)sizeof rec);
}

// Works by path, so data waiting in an open handle's write cache is not flushed first. The size
// may lag behind until vfs_fsync or vfs_close.
int vfs_stat(vfs_ctx *ctx, const char *path, os_stat_info *out) {
    vfs_ioc_path_out rec = {path, out};
    return vol_ioctl(ctx, VFS_IOC_STAT, &rec, (int)sizeof rec);
}

int vfs_lstat(vfs_ctx *ctx, const char *path, os_stat_info *out) {
    vfs_ioc_path_out rec = {path, out};
    return vol_ioctl(ctx, VFS_IOC_LSTAT, &rec, (int)sizeof rec);
}

int vfs_rmdir_flag(vfs_ctx *ctx, const char *path, int flag) {
    // The driver sees one byte of the flag, so values should stay within 0..255.
    vfs_ioc_path_flag rec = {path, (uint8_t)flag};
    return vol_ioctl(ctx, VFS_IOC_RMDIR_FLAG, &rec, (int)sizeof rec);
}

int vfs_remove_flag(vfs_ctx *ctx, const char *path, int flag) {
    vfs_ioc_path_flag rec = {path, (uint8_t)flag};
    return vol_ioctl(ctx, VFS_IOC_REMOVE_FLAG, &rec, (int)sizeof rec);
}

int vfs_ioctl50(vfs_ctx *ctx, const char *path, int64_t value) {
    vfs_ioc_path_value rec = {path, value};
    return vol_ioctl(ctx, VFS_IOC_50, &rec, (int)sizeof rec);
}

int vfs_truncate(vfs_ctx *ctx, const char *path, int64_t size) {
    // Uses the same record as vfs_ioctl50, with the new size as its value.
    vfs_ioc_path_value rec = {path, size};
    return vol_ioctl(ctx, VFS_IOC_TRUNCATE, &rec, (int)sizeof rec);
}

int vfs_chmod(vfs_ctx *ctx, const char *path, uint32_t mode) {
    return path_mode_call(ctx, VFS_IOC_CHMOD, path, mode);
}

int vfs_lchmod(vfs_ctx *ctx, const char *path, uint32_t mode) {
    return path_mode_call(ctx, VFS_IOC_LCHMOD, path, mode);
}

int vfs_chown(vfs_ctx *ctx, const char *path, uint32_t uid, uint32_t gid) {
    vfs_ioc_path_owner rec = {path, uid, gid};
    return vol_ioctl(ctx, VFS_IOC_CHOWN, &rec, (int)sizeof rec);
}

int vfs_lchown(vfs_ctx *ctx, const char *path, uint32_t uid, uint32_t gid) {
    vfs_ioc_path_owner rec = {path, uid, gid};
    return vol_ioctl(ctx, VFS_IOC_LCHOWN, &rec, (int)sizeof rec);
}

// Fits vfs_stat to the callback of times_complete: a is the volume, b the path.
static int path_stat_fn(void *a, void *b, os_stat_info *st) {
    return vfs_stat((vfs_ctx *)a, (const char *)b, st);
}

static int utime_call(vfs_ctx *ctx, int code, const char *path, const vfs_times *times) {
    // Checked here because completing the times comes before vol_ioctl makes its own check.
    if (!ctx_of(ctx)) return -1;
    vfs_ioc_path_times rec;
    rec.path = path;
    // Without times the current time is used and no stat is needed; a failed stat ends the call
    // before anything is changed.
    if (times_complete(times, &rec.times, path_stat_fn, ctx, (void *)path) != 0) return -1;
    return vol_ioctl(ctx, code, &rec, (int)sizeof rec);
}

int vfs_utime(vfs_ctx *ctx, const char *path, const vfs_times *times) {
    return utime_call(ctx, VFS_IOC_UTIME, path, times);
}

int vfs_lutime(vfs_ctx *ctx, const char *path, const vfs_times *times) {
    return utime_call(ctx, VFS_IOC_LUTIME, path, times);
}

int vfs_stat_dirent(vfs_ctx *ctx, const char *path, uint32_t flags, os_dirent *out) {
    vfs_ioc_stat_dirent rec = {path, flags, out};
    return vol_ioctl(ctx, VFS_IOC_STAT_DIRENT, &rec, (int)sizeof rec);
}

int vfs_chdir_mt(vfs_ctx *ctx, char *cwd, void *reserved, const char *path) {
    // cwd is passed without const, so the driver may write to it; reserved is handed on unread.
    vfs_ioc_chdir_mt rec = {cwd, reserved, path};
    return vol_ioctl(ctx, VFS_IOC_CHDIR_MT, &rec, (int)sizeof rec);
}

int vfs_realpath_mt(vfs_ctx *ctx, const char *dir, const char *path, char *out, uint64_t size) {
    vfs_ioc_realpath_mt rec = {dir, path, out, size};
    return vol_ioctl(ctx, VFS_IOC_REALPATH_MT, &rec, (int)sizeof rec);
}

int64_t vfs_lgetxattr(vfs_ctx *ctx, const char *path, const char *name, void *buf, uint64_t size) {
    vfs_ioc_xattr_get rec = {path, name, buf, size};
    // The driver's int result is widened to 64 bits, so a negative failure value stays negative.
    return vol_ioctl(ctx, VFS_IOC_LGETXATTR, &rec, (int)sizeof rec);
}

int vfs_lsetxattr(vfs_ctx *ctx, const char *path, const char *name, const void *value,
                  uint64_t size, int flags) {
    // The value is handed over by address, and size gives its length, so it need not be text.
    vfs_ioc_xattr_set rec = {path, name, value, size, flags};
    return vol_ioctl(ctx, VFS_IOC_LSETXATTR, &rec, (int)sizeof rec);
}

int vfs_lremovexattr(vfs_ctx *ctx, const char *path, const char *name) {
    vfs_ioc_xattr_name rec = {path, name};
    return vol_ioctl(ctx, VFS_IOC_LREMOVEXATTR, &rec, (int)sizeof rec);
}

int64_t vfs_llistxattr(vfs_ctx *ctx, const char *path, char *buf, uint64_t size) {
    // Shares its record type with vfs_readlink; the ioctl code tells the two apart.
    vfs_ioc_path_buf rec = {path, buf, size};
    return vol_ioctl(ctx, VFS_IOC_LLISTXATTR, &rec, (int)sizeof rec);
}

int vfs_get_ftype(vfs_ctx *ctx, const char *path, uint32_t *kind) {
    os_stat_info st;
    int r = vfs_stat(ctx, path, &st);
    // A failed stat sets the kind to 0, so the caller does not read an old value. kind may be null
    // when just the result matters.
    if (kind) *kind = r == 0 ? st.kind : 0;
    // Logged at debug level only. With an invalid volume vfs_get_errstr returns its fixed text, so
    // this line works for that failure too.
    if (r != 0) LOG_DBG(TAG, "stat(%s) error: %s\n", path ? path : "", vfs_get_errstr(ctx));
    return r;
}
