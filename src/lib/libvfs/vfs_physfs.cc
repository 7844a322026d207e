// VFS driver "physfs": an archive (a host file or a block of memory) as a read-only
// volume through PhysicsFS.
//
// Each mount gets its own mount point "/n" from a counter that only grows. PhysicsFS
// can unmount only by archive name, so the driver keeps its own table from mount point
// to mounted source; an archive path that is already mounted is shared (reference
// counted) instead of being mounted twice, which PhysicsFS would report as success
// without adding a mount point.
#include <physfs.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_url.h"
#include "libvfs/libvfs.h"

// Reads archives through PhysicsFS, whose state is shared by the whole process. phy_mount places
// an archive file or a registered memory block at "/n" and notes it in g_phy_srcs; phy_open puts
// that number before each name, so a volume reaches only its own archive; phy_umount goes through
// unmount2, which finds the archive's name again. A memory block has to be registered before it is
// mounted, and files have to be closed before their volume is unmounted. The counter, the table
// and the block list are plain globals without a lock, so callers have to keep changes to them
// apart.
#define TAG "vfs_loc"
#define SRC "src/lib/libvfs/physfs"

struct phy_src {
    char mount_point[24];   // the form PhysicsFS stores: "n/"
    char *source;           // the name PhysicsFS knows the archive by
    // Number of mounts that share this archive: 1 from src_add, one more for each further mount of
    // the same path. Only the last unmount reaches PhysicsFS.
    uint32_t refs;
    uint32_t n;
    phy_src *next;
};

// One per mount call, even when the archive is shared; n is then the number of the first mount, so
// that both build the same names.
struct phy_mnt {
    verr_info *err;
    uint32_t n;
};

struct phy_fh {
    phy_mnt *mnt;
    PHYSFS_File *f;
};

// Notes only address and size. The bytes stay the program's, which has to keep them in place while
// an archive over them is mounted.
struct phy_mem_block {
    const void *addr;
    size_t size;
    phy_mem_block *next;
};

// Moves on only after a new archive is mounted and in the table, so a failed attempt leaves its
// number for the next one.
static uint32_t g_phy_mount_count;
static phy_src *g_phy_srcs;
static phy_mem_block *g_phy_mem_blocks;

static const char *phy_errstr(void) {
    // PhysicsFS resets the error code when it is read, so the text can be fetched only once per
    // failure.
    const char *s = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    return s ? s : "";
}

static void phy_err(verr_info *err, const char *func) {
    verr_set(err, SRC, __LINE__, func, VERR_GENERAL_FAILURE, "%s", phy_errstr());
}

static void phy_err_unsupported(verr_info *err, const char *func) {
    verr_set(err, SRC, __LINE__, func, VERR_NOT_SUPPORTED, "%s", verr2str(VERR_NOT_SUPPORTED));
}

/* ---- registered memory blocks ---- */

int vfs_mem_register(const void *addr, size_t size) {
    if (!addr || !size) return -1;
    // The same pair again counts as success without a second entry, so one unregister undoes any
    // number of equal calls. The same address with another size does get its own entry.
    for (phy_mem_block *b = g_phy_mem_blocks; b; b = b->next)
        if (b->addr == addr && b->size == size) return 0;
    phy_mem_block *b = (phy_mem_block *)pl_zalloc(sizeof *b);
    if (!b) return -1;
    b->addr = addr;
    b->size = size;
    b->next = g_phy_mem_blocks;
    g_phy_mem_blocks = b;
    return 0;
}

// Matches by address alone and removes one entry, the newest with that address. Archives already
// mounted from the block stay mounted and still need its memory.
int vfs_mem_unregister(const void *addr) {
    // pp points to the link that leads to the entry, so the head of the list needs no case of its
    // own.
    for (phy_mem_block **pp = &g_phy_mem_blocks; *pp; pp = &(*pp)->next) {
        if ((*pp)->addr == addr) {
            phy_mem_block *b = *pp;
            *pp = b->next;
            pl_free(b);
            return 0;
        }
    }
    return -1;
}

// The block lies inside one that the program registered.
static int mem_is_registered(const void *addr, size_t size) {
    uintptr_t a = (uintptr_t)addr;
    for (phy_mem_block *b = g_phy_mem_blocks; b; b = b->next) {
        uintptr_t s = (uintptr_t)b->addr;
        // Compares distances instead of end addresses, since a + size could wrap. For a block at
        // 1000 with 100 bytes, a request at 1040 has distance 40 and may span up to 60 bytes; 61
        // is refused.
        if (a >= s && a - s <= b->size && size <= b->size - (a - s)) return 1;
    }
    return 0;
}

/* ---- memory archives ---- */

// A read-only PhysicsFS stream over a caller's block; every duplicate is independent,
// so each one is freed by its own destroy.
struct phy_mem_io {
    // Borrowed from the caller; mem_io_destroy frees the stream but not these bytes.
    const uint8_t *buf;
    uint64_t len;
    // Never above len: reading stops at the end and seeking refuses to pass it. The subtraction in
    // mem_io_read depends on that.
    uint64_t pos;
};

static PHYSFS_Io *mem_io_new(const void *buf, uint64_t len);

static PHYSFS_sint64 mem_io_read(PHYSFS_Io *io, void *out, PHYSFS_uint64 n) {
    phy_mem_io *m = (phy_mem_io *)io->opaque;
    uint64_t left = m->len - m->pos;
    // A request past the end is cut to what is left: with len 10 and pos 8, asking for 5 gives 2,
    // and the next read gives 0.
    if (n > left) n = left;
    memcpy(out, m->buf + m->pos, n);
    m->pos += n;
    return (PHYSFS_sint64)n;
}

static PHYSFS_sint64 mem_io_write(PHYSFS_Io *, const void *, PHYSFS_uint64) {
    PHYSFS_setErrorCode(PHYSFS_ERR_READ_ONLY);
    return -1;
}

static int mem_io_seek(PHYSFS_Io *io, PHYSFS_uint64 off) {
    phy_mem_io *m = (phy_mem_io *)io->opaque;
    // A position equal to len is allowed; reads from there return 0.
    if (off > m->len) {
        PHYSFS_setErrorCode(PHYSFS_ERR_PAST_EOF);
        return 0;
    }
    m->pos = off;
    return 1;
}

static PHYSFS_sint64 mem_io_tell(PHYSFS_Io *io) { return (PHYSFS_sint64)((phy_mem_io *)io->opaque)->pos; }

static PHYSFS_sint64 mem_io_length(PHYSFS_Io *io) {
    return (PHYSFS_sint64)((phy_mem_io *)io->opaque)->len;
}

static PHYSFS_Io *mem_io_duplicate(PHYSFS_Io *io) {
    phy_mem_io *m = (phy_mem_io *)io->opaque;
    // The copy shares the bytes but has its own position, which starts at 0 and not at that of the
    // original.
    PHYSFS_Io *d = mem_io_new(m->buf, m->len);
    if (!d) PHYSFS_setErrorCode(PHYSFS_ERR_OUT_OF_MEMORY);
    return d;
}

static int mem_io_flush(PHYSFS_Io *) { return 1; }

// Called by PhysicsFS once it has taken over the stream, and by phy_mount when the mount failed.
static void mem_io_destroy(PHYSFS_Io *io) {
    pl_free(io->opaque);
    pl_free(io);
}

static PHYSFS_Io *mem_io_new(const void *buf, uint64_t len) {
    PHYSFS_Io *io = (PHYSFS_Io *)pl_zalloc(sizeof *io);
    phy_mem_io *m = (phy_mem_io *)pl_zalloc(sizeof *m);
    // Either allocation may be the one that failed; the other is released so that it does not
    // leak.
    if (!io || !m) {
        pl_free(io);
        pl_free(m);
        return nullptr;
    }
    m->buf = (const uint8_t *)buf;
    m->len = len;
    // PhysicsFS requires 0 here as the version of this struct.
    io->version = 0;
    io->opaque = m;
    io->read = mem_io_read;
    io->write = mem_io_write;
    io->seek = mem_io_seek;
    io->tell = mem_io_tell;
    io->length = mem_io_length;
    io->duplicate = mem_io_duplicate;
    io->flush = mem_io_flush;
    io->destroy = mem_io_destroy;
    return io;
}

/* ---- mount-point table ---- */

static phy_src *src_find_mp(const char *mount_point) {
    for (phy_src *s = g_phy_srcs; s; s = s->next)
        if (strcmp(s->mount_point, mount_point) == 0) return s;
    return nullptr;
}

// Compares the text exactly, so two spellings of one path count as two archives.
static phy_src *src_find_source(const char *source) {
    for (phy_src *s = g_phy_srcs; s; s = s->next)
        if (strcmp(s->source, source) == 0) return s;
    return nullptr;
}

// Copies source, so callers can pass a local buffer. Returns null when memory runs out, and the
// caller then has to undo its PhysicsFS mount.
static phy_src *src_add(uint32_t n, const char *source) {
    phy_src *s = (phy_src *)pl_zalloc(sizeof *s);
    if (!s) return nullptr;
    s->source = pl_strdup(source);
    if (!s->source) {
        pl_free(s);
        return nullptr;
    }
    // Mounted as "/7", stored as "7/". Code that looks an entry up through unmount2 has to print
    // the number in this second form.
    snprintf(s->mount_point, sizeof s->mount_point, "%u/", n);
    s->n = n;
    s->refs = 1;
    s->next = g_phy_srcs;
    g_phy_srcs = s;
    return s;
}

// Touches only the table and frees the entry; PhysicsFS has to have let go of the archive already,
// or be about to shut down.
static void src_remove(phy_src *s) {
    for (phy_src **pp = &g_phy_srcs; *pp; pp = &(*pp)->next) {
        if (*pp == s) {
            *pp = s->next;
            break;
        }
    }
    pl_free(s->source);
    pl_free(s);
}

static void src_clear(void) {
    while (g_phy_srcs) src_remove(g_phy_srcs);
}

// Unmounts by mount point (the stored "n/" form): 1, or 0 with PhysicsFS's error
// code set ("invalid argument", "not mounted", or why the archive could not go, for
// example files of it still open, in which case it stays mounted).
int unmount2(const char *mount_point) {
    if (!mount_point) {
        PHYSFS_setErrorCode(PHYSFS_ERR_INVALID_ARGUMENT);
        return 0;
    }
    phy_src *s = src_find_mp(mount_point);
    if (!s) {
        PHYSFS_setErrorCode(PHYSFS_ERR_NOT_MOUNTED);
        return 0;
    }
    // With two mounts of one archive, the first unmount lowers refs from 2 to 1 and leaves the
    // archive in place; the second one goes on to PhysicsFS.
    if (s->refs > 1) {
        s->refs--;
        return 1;
    }
    // The entry is removed only after PhysicsFS agreed, so after a refusal the table still matches
    // what is mounted.
    if (!PHYSFS_unmount(s->source)) return 0;
    src_remove(s);
    return 1;
}

/* ---- driver entries ---- */

// PhysicsFS is loaded and set up by the first probe or mount that needs it, not by the
// library's start (most runs mount nothing through it).
static int g_phy_ready;

static int phy_ready(void) {
    if (g_phy_ready) return 0;
    // PHYSFS_init fails when the library is already set up, hence the question first. A failure is
    // not remembered, so the next probe or mount tries again.
    if (!PHYSFS_isInit() && !PHYSFS_init(nullptr)) {
        LOG_ERR(TAG, "error: %s", phy_errstr());
        return -1;
    }
    g_phy_ready = 1;
    return 0;
}

static int vfs_phy_init(void) { return 0; }

static int vfs_phy_exit(void) {
    src_clear();
    // Tested before any PhysicsFS call, so a run that never used an archive does not load the
    // library just to shut it down. PHYSFS_deinit drops the archives that src_clear only forgot.
    if (g_phy_ready) {
        g_phy_ready = 0;
        if (PHYSFS_isInit()) PHYSFS_deinit();
    }
    return 0;
}

// Path part of a URL into out; -1 when it cannot be parsed.
static int url_path_of(const char *url, char *out, uint64_t size) {
    char *buf = (char *)pl_malloc(URL_BUF_SIZE);
    if (!buf) return -1;
    str_url u;
    int r = url_parser(&u, buf, url);
    // The path is copied before the parser's buffer is released, and a copy that fails counts as a
    // failed parse.
    if (r == 0) r = str_safecopy(out, size, u.path) == 0 ? 0 : -1;
    pl_free(buf);
    return r;
}

static int phy_probe(const char *url) {
    char fs[64];
    // An explicit mount_fs=physfs is accepted at once, without a look at the extension and without
    // loading the library.
    if (url_get_query(url, "mount_fs", "", fs, sizeof fs) == 0 && strcmp(fs, "physfs") == 0) return 0;
    char path[PL_MAX_PATH];
    if (url_path_of(url, path, sizeof path) != 0) return -1;
    const char *dot = strrchr(path, '.');
    // The last dot may belong to a directory: in "/data.d/file" the rest ".d/file" holds a slash,
    // so there is no extension and the driver declines.
    if (!dot || strchr(dot, '/')) return -1;
    // Comes after the plain text checks, so a URL without an extension does not load PhysicsFS.
    if (phy_ready() != 0) return -1;
    const PHYSFS_ArchiveInfo **types = PHYSFS_supportedArchiveTypes();
    for (; types && *types; types++) {
        if ((*types)->extension && strcasecmp(dot + 1, (*types)->extension) == 0) return 0;
    }
    return -1;
}

// Finds or creates the table entry for the archive, then wraps its number in a mount. Each failure
// after PhysicsFS accepted the archive has to undo that mount before it returns.
static void *phy_mount(const char *url, uint32_t flags, verr_info *err, vfs_ctx *ctx) {
    (void)flags;
    (void)ctx;
    if (phy_ready() != 0) {
        verr_set(err, SRC, __LINE__, "phy_mount", VERR_GENERAL_FAILURE, "PhysicsFS cannot be set up");
        return nullptr;
    }
    // Provisional: a shared archive replaces it with the number it already has.
    uint32_t n = g_phy_mount_count;
    char mp[24];
    snprintf(mp, sizeof mp, "/%u", n);
    char proto[16] = "";
    {
        const char *sep = strstr(url, "://");
        // A scheme of 16 characters or more does not fit with its terminator; proto then stays
        // empty and the URL is handled as a file path.
        if (sep && (size_t)(sep - url) < sizeof proto) {
            memcpy(proto, url, (size_t)(sep - url));
            proto[sep - url] = 0;
        }
    }
    phy_src *src = nullptr;
    if (strcmp(proto, "mem") != 0) {
        char path[PL_MAX_PATH];
        if (url_path_of(url, path, sizeof path) != 0 || !path[0]) {
            verr_set(err, SRC, __LINE__, "phy_mount", VERR_INVALID_PARAMETER, "url [%s] invalid", url);
            return nullptr;
        }
        src = src_find_source(path);
        if (src) {
            src->refs++;
            n = src->n;
        } else if (PHYSFS_getMountPoint(path)) {
            // PhysicsFS knows the archive but the table does not, so it was mounted outside this
            // driver. There is no entry to count and no "/n" to open files under.
            verr_set(err, SRC, __LINE__, "phy_mount", VERR_GENERAL_FAILURE, "archive [%s] already mounted", path);
            return nullptr;
        } else {
            if (!PHYSFS_mount(path, mp, 1)) {
                phy_err(err, "phy_mount");
                return nullptr;
            }
            src = src_add(n, path);
            if (!src) {
                PHYSFS_unmount(path);
                verr_set(err, SRC, __LINE__, "phy_mount", VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
                return nullptr;
            }
            g_phy_mount_count++;
        }
    } else {
        void *addr = nullptr;
        size_t size = 0;
        if (url_mem_parse(url, &addr, &size) != 0 || !addr || !size) {
            verr_set(err, SRC, __LINE__, "phy_mount", VERR_INVALID_PARAMETER, "url [%s] invalid", url);
            return nullptr;
        }
        // Only blocks the program registered itself are read: a name from outside
        // must not make the library parse arbitrary memory.
        if (!mem_is_registered(addr, size)) {
            LOG_ERR(TAG, "mem block [%p_%zu] not registered", addr, size);
            verr_set(err, SRC, __LINE__, "phy_mount", VERR_INVALID_PARAMETER, "url [%s] invalid", url);
            return nullptr;
        }
        char ftype[32];
        url_get_query(url, "ftype", "zip", ftype, sizeof ftype);
        // Covers a query that names ftype but gives it no value; the default above applies when it
        // is absent.
        if (!ftype[0]) str_safecopy(ftype, sizeof ftype, "zip");
        char fname[64];
        // PhysicsFS needs a name to unmount by, and a block has none. The number makes it unique,
        // and the extension, as in "4.zip", hints at the archive format to try.
        snprintf(fname, sizeof fname, "%u.%s", n, ftype);
        // The archive stays the caller's memory; no release function.
        PHYSFS_Io *io = mem_io_new(addr, size);
        if (!io) {
            verr_set(err, SRC, __LINE__, "phy_mount", VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
            return nullptr;
        }
        if (!PHYSFS_mountIo(io, fname, mp, 1)) {
            phy_err(err, "phy_mount");
            // After a failed mount the stream still belongs to this function. After a successful
            // one PhysicsFS owns it, so the failure branch below only unmounts and must not
            // destroy it again.
            mem_io_destroy(io);
            return nullptr;
        }
        src = src_add(n, fname);
        if (!src) {
            PHYSFS_unmount(fname);
            verr_set(err, SRC, __LINE__, "phy_mount", VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
            return nullptr;
        }
        g_phy_mount_count++;
    }
    phy_mnt *m = (phy_mnt *)pl_zalloc(sizeof *m);
    if (!m) {
        char smp[24];
        snprintf(smp, sizeof smp, "%u/", n);
        // Drops exactly one reference, which is right both for an archive mounted just now and for
        // one that was shared.
        unmount2(smp);
        verr_set(err, SRC, __LINE__, "phy_mount", VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    m->err = err;
    m->n = n;
    return m;
}

static int phy_umount(void *mnt) {
    phy_mnt *m = (phy_mnt *)mnt;
    if (!m) return -1;
    char mp[24];
    snprintf(mp, sizeof mp, "%u/", m->n);
    // A refusal, for example because files are still open, is only logged. The mount record is
    // freed all the same, while the archive keeps its table entry.
    if (!unmount2(mp)) LOG_ERR(TAG, "unmount2 [%s] error: %s", mp, phy_errstr());
    pl_free(m);
    return 0;
}

static int phy_query(void *mnt, int64_t *out) {
    (void)mnt;
    if (out) *out = 0;
    return 0;
}

static void *phy_open(void *mnt, const char *name, uint32_t pal_flags) {
    (void)pal_flags;
    phy_mnt *m = (phy_mnt *)mnt;
    char path[PL_MAX_PATH];
    if (url_path_of(name, path, sizeof path) != 0) {
        verr_set(m->err, SRC, __LINE__, "phy_open", VERR_INVALID_PARAMETER, "name [%s] invalid", name);
        return nullptr;
    }
    // PhysicsFS names use "/" only. In volume 3, a parsed path "\dir\a.txt" turns into
    // "/dir/a.txt", loses its leading slash and is opened as "/3/dir/a.txt".
    for (char *c = path; *c; c++)
        if (*c == '\\') *c = '/';
    const char *p = path;
    while (*p == '/') p++;
    // The 32 extra bytes hold the prefix, at most "/4294967295/" with 12 characters.
    char full[PL_MAX_PATH + 32];
    snprintf(full, sizeof full, "/%u/%s", m->n, p);
    PHYSFS_File *f = PHYSFS_openRead(full);
    if (!f) {
        phy_err(m->err, "phy_open");
        return nullptr;
    }
    phy_fh *fh = (phy_fh *)pl_zalloc(sizeof *fh);
    if (!fh) {
        PHYSFS_close(f);
        verr_set(m->err, SRC, __LINE__, "phy_open", VERR_NO_MEMORY, "%s", verr2str(VERR_NO_MEMORY));
        return nullptr;
    }
    fh->mnt = m;
    fh->f = f;
    return fh;
}

static int phy_close(void *h) {
    phy_fh *fh = (phy_fh *)h;
    PHYSFS_close(fh->f);
    pl_free(fh);
    return 0;
}

static int64_t phy_read(void *h, void *buf, uint64_t n, int64_t offset) {
    phy_fh *fh = (phy_fh *)h;
    // An offset other than -1 moves the handle's own position, so a later read with -1 goes on
    // behind these bytes.
    if (offset != -1 && (offset < 0 || !PHYSFS_seek(fh->f, (PHYSFS_uint64)offset))) {
        phy_err(fh->mnt->err, "phy_read");
        return -1;
    }
    PHYSFS_sint64 r = PHYSFS_readBytes(fh->f, buf, n);
    if (r < 0) {
        phy_err(fh->mnt->err, "phy_read");
        return -1;
    }
    return r;
}

static int64_t phy_write(void *h, const void *buf, uint64_t n, int64_t offset) {
    phy_fh *fh = (phy_fh *)h;
    if (offset != -1 && (offset < 0 || !PHYSFS_seek(fh->f, (PHYSFS_uint64)offset))) {
        phy_err(fh->mnt->err, "phy_write");
        return -1;
    }
    // The handle was opened for reading, so PhysicsFS refuses this and its reason is recorded.
    PHYSFS_sint64 r = PHYSFS_writeBytes(fh->f, buf, n);
    if (r < 0) {
        phy_err(fh->mnt->err, "phy_write");
        return -1;
    }
    return r;
}

// PhysicsFS seeks only to absolute positions, so the start, current position or length is taken as
// a base and added first. Returns the new absolute position.
static int64_t phy_lseek(void *h, int64_t offset, int whence) {
    phy_fh *fh = (phy_fh *)h;
    // From the current position and from the end as well: a member is a file to its
    // reader (Lua's seek("cur") and seek("end"), a stream's position).
    int64_t base = 0;
    if (whence == SEEK_CUR || whence == SEEK_END) {
        base = whence == SEEK_CUR ? (int64_t)PHYSFS_tell(fh->f) : (int64_t)PHYSFS_fileLength(fh->f);
        if (base < 0) {
            phy_err(fh->mnt->err, "phy_lseek");
            return -1;
        }
    } else if (whence != SEEK_SET) {
        verr_set(fh->mnt->err, SRC, __LINE__, "phy_lseek", VERR_GENERAL_FAILURE, "ony support whence==0");
        return -1;
    }
    // Checked before the sum is formed. From the end of a 100-byte member, -20 gives 80, while
    // -120 would land before the start and is refused.
    if ((offset < 0 && base < -offset) || (offset > 0 && base > INT64_MAX - offset)) {
        verr_set(fh->mnt->err, SRC, __LINE__, "phy_lseek", VERR_GENERAL_FAILURE, "invalid offset");
        return -1;
    }
    offset += base;
    if (!PHYSFS_seek(fh->f, (PHYSFS_uint64)offset)) {
        phy_err(fh->mnt->err, "phy_lseek");
        return -1;
    }
    return offset;
}

// out is left untouched, so its content means nothing after this call.
static int phy_fstat(void *h, os_stat_info *out) {
    (void)out;
    phy_err_unsupported(((phy_fh *)h)->mnt->err, "phy_fstat");
    return -1;
}

// Never hands out a directory handle, which is why the readdir and closedir entries below have
// nothing to work on.
static void *phy_opendir(void *mnt, const char *path, const char *pattern) {
    (void)path;
    (void)pattern;
    phy_err_unsupported(((phy_mnt *)mnt)->err, "phy_opendir");
    return nullptr;
}

static os_dirent *phy_readdir(void *dh) {
    (void)dh;
    return nullptr;
}

static int phy_closedir(void *dh) {
    (void)dh;
    return -1;
}

static int phy_ioctl(void *target, int code, void *arg, int arg_len) {
    (void)arg_len;
    if (!target) return -1;
    // Answered before target is looked at, so it works with a mount and a file handle alike.
    if (code == VFS_IOC_DRV_TYPE) {
        if (arg) *(int32_t *)arg = 1;
        return 0;
    }
    // Codes from 100 up come with a file handle, lower ones with the mount; the error record is
    // reached differently in each.
    verr_info *err = code >= 100 ? ((phy_fh *)target)->mnt->err : ((phy_mnt *)target)->err;
    phy_err_unsupported(err, "phy_ioctl");
    return -1;
}

// Filled by position in the order of vfs_drv. A null slot is an operation this driver does not
// offer, so a slot has to be tested before it is called.
static const vfs_drv g_vfs_phy_drv = {
    VFS_DRV_PHYSFS,
    "physfs",
    vfs_phy_init,
    vfs_phy_exit,
    phy_probe,
    phy_mount,
    phy_umount,
    nullptr,        // statfs
    phy_query,
    phy_open,
    nullptr,        // wopen
    nullptr,        // open2
    phy_close,
    phy_read,
    phy_write,
    nullptr,        // fsync
    phy_lseek,
    phy_fstat,
    nullptr,        // ftruncate
    nullptr,        // futime
    nullptr,        // flock
    phy_opendir,
    phy_readdir,
    nullptr,        // seekdir
    nullptr,        // telldir
    phy_closedir,
    phy_ioctl,
};

const vfs_drv *vfs_phy_get_drv(void) { return &g_vfs_phy_drv; }
