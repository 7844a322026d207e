// Virtual-file streams: a stdio-like buffered stream layer over replaceable drivers.
//
// Every subsystem reads and writes files through these streams. A stream does its I/O
// through a driver table (host files, temporary files, in-memory texts, command output,
// raw descriptors, or the VFS table handed to the layer later). Names may carry URL
// queries ("alg", "key" for the crypt hook, "type" for a caller's driver), name a
// mounted VFS volume ("0:base/log.lua") or run through an archive ("a.zip/x.txt").
//
// Results: counts or 0 on success, -1 (or null) on failure, as each entry says. Every
// public entry takes the stream's own lock; the _unlocked forms expect the caller to
// hold it (QVLOCK/QVUNLOCK). A null stream or one that is not alive is a fatal error.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "libpal/comm/os_mutex.h"
#include "libpal/comm/verr.h"

struct os_file;

#define VFILE_MAGIC 0x5646494cu
#define QVFILE_UNGET 8              // push-back bytes before the buffer
#define QVFILE_DEF_BSIZE 262144     // buffer size for new streams until set

// Stream flags.
#define QVF_NORD 0x2        // no reading
#define QVF_NOWR 0x4        // no writing
#define QVF_APP 0x8         // append
#define QVF_BIN 0x10        // binary: no CR dropping on reads
#define QVF_CRLF 0x20       // LF becomes CR LF when writing (no opener sets it)
#define QVF_EOF 0x100
#define QVF_ERR 0x200
#define QVF_SVB 0x400       // buffering set by the caller
#define QVF_VOL 0x800       // opened by volume path: the volume stays mounted at close
#define QVF_WERR 0x1000     // a write failed that no flush or close has reported yet

// Open flags beyond the pal flags of os_file.h.
#define QVO_SHARE_READ 0x100
#define QVO_SHARE_WRITE 0x200
#define QVO_SHARE_DELETE 0x400
#define QVO_TYPE_QUERY 0x100000   // the name carries a "type" query for a caller's driver

// Buffering modes of qvsetvbuf.
#define QV_IOFBF 0
#define QV_IOLBF 1
#define QV_IONBF 2

// Driver ids of the built-in tables.
#define QVFILE_DRV_FILE 0
#define QVFILE_DRV_STR 1
#define QVFILE_DRV_TMPFILE 2
#define QVFILE_DRV_POPEN 3
#define QVFILE_DRV_FD 4

// Driver table. Handles are pointer-sized and never 0 for an open handle.
struct qvfile_drv {
    void *(*mount)(const char *url, verr_info *err);
    int (*umount)(void *ctx);
    void *(*open)(void *ctx, const char *name, uint32_t oflags);
    int (*close)(void *handle);                                  // 0 or non-zero
    int64_t (*seek)(void *handle, int64_t offset, int whence);   // position or negative
    int64_t (*read)(void *handle, void *buf, uint64_t n);        // 0 at end, negative error
    int64_t (*write)(void *handle, const void *buf, uint64_t n); // count or negative
    int (*flush)(void *handle);                                  // not called by the layer
    void *ctx;                                                   // passed to open
};

struct qvfile_drv_row {
    int id;
    qvfile_drv *drv;
};

// One allocation: the record, the push-back area, then the buffer.
struct qvfile_stream {
    uint32_t magic;
    uint32_t flags;
    qvfile_drv *drv;
    uint8_t *rpos, *rend;
    uint8_t *wend, *wpos, *wbase;
    uint8_t *buf;
    uint64_t buf_size;
    mutex lock;
    int32_t lbf;             // line character, -1 when not line buffered
    int32_t close_handle;    // 1: closing the stream closes the driver handle
    void *crypt;             // crypt context, null when none
    void *handle;
    void *mount;             // VFS volume mounted for this stream, null when none
    void *reserved;          // exchanged between the two streams by qvfreopen
    uint8_t *own_buf;        // the stream's own buffer (qvsetvbuf may lend another)
    uint64_t own_size;
    int32_t werr_errno;      // errno of the write failure that QVF_WERR stands for
};

// Crypt hooks: direction 1 for bytes about to be written, 0 for bytes just read; offset
// is the file offset of the first byte.
typedef void *(*qvfile_crypt_open_fn)(const char *alg, const char *key);
typedef void (*qvfile_crypt_close_fn)(void *ctx);
typedef void (*qvfile_crypt_process_fn)(void *ctx, int direction, void *buf, uint64_t len,
                                        int64_t offset);

extern qvfile_stream *qv_stdin;
extern qvfile_stream *qv_stdout;
extern qvfile_stream *qv_stderr;

/* ---- locking ---- */

void QVLOCK(qvfile_stream *f);
void QVUNLOCK(qvfile_stream *f);

/* ---- opening and closing ---- */

qvfile_stream *qvfopen(const char *name, const char *mode);
qvfile_stream *qvfsopen(const char *name, const char *mode, int share);
qvfile_stream *qvfopen_drv(const char *name, const char *mode, qvfile_drv *drv);
qvfile_stream *qvfopen_imp(const char *name, const char *mode, int share, qvfile_drv *drv);
qvfile_stream *qvfopen_drv_id(int id, const char *name, const char *mode, int share);
qvfile_stream *qvfopen_str(const char *text);   // the text must outlive the stream
qvfile_stream *qvtmpfile(void);
qvfile_stream *qvpopen(const char *command, const char *mode);
qvfile_stream *qvfopen_handle(void *handle, int id, int close_handle, const char *mode);
qvfile_stream *qvfdopen(int fd, const char *mode);
qvfile_stream *qvfreopen(const char *name, const char *mode, qvfile_stream *f);
qvfile_stream *qvmkstemp(char *tmpl);   // tmpl ends in "XXXXXX", rewritten in place
// Mode text -> open flags and stream flags; 0, or -1 for a bad mode or share value.
int qvfmodeflags(const char *mode, int share, uint32_t *oflags, uint32_t *sflags);

// 0, or non-zero when writing out or the driver close failed. For a command stream the
// result is the command's wait status (non-zero when it failed; -1 when it was not reaped).
int qvfclose(qvfile_stream *f);
int qvpclose(qvfile_stream *f);

/* ---- buffered I/O ---- */

uint64_t qvfwrite(const void *data, uint64_t size, uint64_t count, qvfile_stream *f);
uint64_t qvfwrite_unlocked(const void *data, uint64_t size, uint64_t count, qvfile_stream *f);
int qvfputc(int c, qvfile_stream *f);
int qvfputc_unlocked(int c, qvfile_stream *f);
int qvfputs(const char *text, qvfile_stream *f);       // 0 or -1 (no line end added)
int qvfputline(const char *text, qvfile_stream *f);    // text then "\n": 10, or -1
int qvfprintf(qvfile_stream *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int qvvfprintf(qvfile_stream *f, const char *fmt, va_list ap);
int qvprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int qvputs(const char *text);                          // text then "\n" on qv_stdout
int qvputchar(int c);

int64_t qvfread(void *buf, uint64_t size, uint64_t count, qvfile_stream *f);
int64_t qvfread_unlocked(void *buf, uint64_t size, uint64_t count, qvfile_stream *f);
int qvfgetc(qvfile_stream *f);
int qvfgetc_unlocked(qvfile_stream *f);
int qvgetchar(void);
char *qvfgets(char *buf, int n, qvfile_stream *f);
char *qvfgets_unlocked(char *buf, int n, qvfile_stream *f);
char *qvgets(char *buf, int n);                        // from qv_stdin, line end kept
int64_t qvgetline(char **buf, uint64_t *cap, qvfile_stream *f);
int qvungetc(int c, qvfile_stream *f);

int qvfflush(qvfile_stream *f);                        // null: every writing stream
int qvfflush_unlocked(qvfile_stream *f);
int qvfseek(qvfile_stream *f, int64_t offset, int whence);
int qvfseeko(qvfile_stream *f, int64_t offset, int whence);
int qvfsetpos(qvfile_stream *f, const int64_t *pos);
void qvrewind(qvfile_stream *f);
int64_t qvftell(qvfile_stream *f);
int64_t qvftello(qvfile_stream *f);
int qvfgetpos(qvfile_stream *f, int64_t *pos);
int qvfeof(qvfile_stream *f);
int qvferror(qvfile_stream *f);
void qvclearerr(qvfile_stream *f);
int qvfileno(qvfile_stream *f);                        // host descriptor, or -1
int qvfskip_bom(qvfile_stream *f);                     // 1 when a UTF-8 BOM was skipped
int qvsetvbuf(qvfile_stream *f, char *buf, int mode, uint64_t size);
int qvsetlinebuf(qvfile_stream *f);
int qvsetbuffer(qvfile_stream *f, char *buf, uint64_t size);
int qvsetbuf(qvfile_stream *f, char *buf);

/* ---- layer control ---- */

int qvfile_set_rw_bsize(int64_t bytes);
int64_t qvfile_get_rw_bsize(void);
qvfile_drv *qvfile_get_drv(int id);

int qvfile_init(void);
int qvfile_exit(void);
int qvfile_is_init(void);
void qvfile_init_std_env(void);
// The standard input's unread buffered bytes moved out of the stream (pl_free; null and
// *n 0 when there are none), and put back in front of its next read (frees bytes). The
// in-process pipelines bind standard input elsewhere for a while and keep the caller's
// input this way.
uint8_t *qvfile_stdin_take_unread(uint64_t *n);
void qvfile_stdin_put_unread(uint8_t *bytes, uint64_t n);
// Swaps the file object behind standard stream index (0, 1, 2); 0, or -1 for another index.
int qvfile_set_std_handle(int index, os_file *file);
qvfile_drv *qvfile_check_api(const char *name, const char *mode);

/* ---- stream drivers ---- */

qvfile_drv *drv_file_get_ops(void);
void drv_file_init_ops(void);
qvfile_drv *drv_file_set_ops(qvfile_drv *drv);
qvfile_drv *drv_cfile_get_ops(void);
qvfile_drv *drv_str_get_ops(void);
qvfile_drv *drv_popen_get_ops(void);
qvfile_drv *drv_fd_get_ops(void);

/* ---- crypt hook ---- */

void qvfile_set_crypt_func(qvfile_crypt_open_fn o, qvfile_crypt_close_fn c,
                           qvfile_crypt_process_fn d);
void qvfile_crypt_clear_func(void);   // back to no hooks
int qvfile_crypt_open(qvfile_stream *f, const char *alg, const char *key);
int qvfile_crypt_attach_url(qvfile_stream *f, const char *name);
int qvfile_crypt_close(qvfile_stream *f);
int qvfile_crypt_process(qvfile_stream *f, int direction, void *buf, uint64_t len,
                         int64_t offset);
int64_t qvfile_drv_write(qvfile_stream *f, const void *buf, uint64_t len);
int64_t qvfile_drv_read(qvfile_stream *f, void *buf, uint64_t len);

/* ---- VFS volumes ---- */

void qvfile_vfs_set_drv(qvfile_drv *drv);
qvfile_drv *qvfile_vfs_get_drv(void);
int qvfile_vfs_mount(const char *url, char *out_index);    // out: 4096 bytes
int qvfile_vfs_umount(const char *index_text);
void qvfile_vfs_umount_all(void);
int qvfile_vfs_count(void);
// 1 with *drv, *mount and *handle set when name is a VFS name that opened; 0 when the name
// is not a VFS name; -1 when it is one and failed. *is_vol is 1 for a volume path.
int qvfile_vfs_open(const char *name, uint32_t oflags, qvfile_drv **drv, void **mount,
                    void **handle, int *is_vol);
