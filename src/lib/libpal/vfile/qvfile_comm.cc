// Buffered stream I/O: the buffer in one direction at a time, reading, writing, line
// input, formatted output, positioning, flushing, closing and buffering control.
//
// Bulk data never goes through per-byte calls: reads larger than the buffer go straight
// into the caller's memory, writes larger than the free space go out at once together
// with the buffered bytes, and line input scans the buffer with memchr.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "libpal/libpal.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_panic.h"
#include "libpal/vfile/qvfile_imp.h"

// Transfers of at least this size bypass the buffer when it holds nothing for them:
// the driver call goes straight to or from the caller's memory.
#define QVFILE_DIRECT_MIN 65536

/* ---- locking ---- */

void QVLOCK(qvfile_stream *f) {
    PL_ASSERT_FATAL(TAG, f!=NULL);
    // Tested before the mutex is touched; qvfile_stream_free sets magic to 0.
    PL_ASSERT_FATAL(TAG, f->magic==VFILE_MAGIC);
    mutex_lock(&f->lock);
}

void QVUNLOCK(qvfile_stream *f) { mutex_unlock(&f->lock); }

/* ---- stream records ---- */

qvfile_stream *qvfile_stream_new(qvfile_drv *drv, void *handle, uint32_t sflags,
                                 int close_handle, uint64_t buf_size) {
    // Rounds the record size up to a multiple of 16, so 200 would become 208. The buffer starts
    // QVFILE_UNGET bytes after that, and those bytes let rpos move in front of buf.
    uint64_t head = (sizeof(qvfile_stream) + 15) & ~(uint64_t)15;
    uint8_t *block = (uint8_t *)pl_malloc(head + QVFILE_UNGET + buf_size);
    if (!block) return nullptr;
    qvfile_stream *f = (qvfile_stream *)block;
    // Null pointers mean neither reading nor writing: the first operation picks the direction
    // through toread or towrite.
    memset(f, 0, sizeof *f);
    // pthread directly: the result convention of mutex_init is not settled yet.
    if (pthread_mutex_init(&f->lock.m, nullptr) != 0) {
        pl_free(block);
        return nullptr;
    }
    f->magic = VFILE_MAGIC;
    f->flags = sflags;
    f->drv = drv;
    f->buf = block + head + QVFILE_UNGET;
    f->buf_size = buf_size;
    f->own_buf = f->buf;
    f->own_size = buf_size;
    f->lbf = -1;
    f->close_handle = close_handle;
    f->handle = handle;
    // Streams that cannot write stay off the list, as there is nothing to flush. On failure the
    // driver handle is not closed, so it remains the caller's.
    if (!(sflags & QVF_NOWR) && qvfile_write_list_add(f) != 0) {
        pthread_mutex_destroy(&f->lock.m);
        pl_free(block);
        return nullptr;
    }
    return f;
}

// The stream must be unlocked by now, since destroying a held mutex is undefined. It leaves the
// write list and the standard globals before its memory is released, or qvfile_flush_all would
// follow a stale pointer.
void qvfile_stream_free(qvfile_stream *f) {
    pthread_mutex_destroy(&f->lock.m);
    f->magic = 0;
    qvfile_write_list_del(f);
    qvfile_std_forget(f);
    pl_free(f);
}

/* ---- writing ---- */

// LF -> CR LF through an 8192-byte block; the count excludes the added CR bytes.
static int64_t write_crlf(qvfile_stream *f, const uint8_t *data, uint64_t len) {
    uint8_t block[8192];
    uint64_t done = 0;
    while (done < len) {
        uint64_t o = 0, take = 0;
        // Stopping at sizeof block - 1 leaves room for a pair: with o at 8190, CR and LF still fit
        // at 8190 and 8191.
        while (done + take < len && o < sizeof block - 1) {
            uint8_t c = data[done + take];
            if (c == '\n') block[o++] = '\r';
            block[o++] = c;
            take++;
        }
        uint64_t sent = 0;
        while (sent < o) {
            int64_t r = qvfile_drv_write(f, block + sent, o - sent);
            // Reports the source bytes of the blocks completed before, or -1 when there were none,
            // so that the caller can go on counting in its own bytes.
            if (r <= 0) return done ? (int64_t)done : -1;
            sent += (uint64_t)r;
        }
        // Counts source bytes: "a\nb" sends 4 bytes but adds 3.
        done += take;
    }
    return (int64_t)done;
}

// Both ways return a count of source bytes, which lets write_out advance by it whether or not CR
// bytes were added.
static inline int64_t emit(qvfile_stream *f, const uint8_t *p, uint64_t n) {
    if (f->flags & QVF_CRLF) return write_crlf(f, p, n);
    return qvfile_drv_write(f, p, n);
}

// Sends the buffered bytes, then data, continuing partial writes. Returns the count of
// data bytes written (len when all went out).
static uint64_t write_out(qvfile_stream *f, const uint8_t *data, uint64_t len) {
    uint64_t done = 0;
    if (f->wbase) {
        const uint8_t *p = f->wbase;
        uint64_t pend = (uint64_t)(f->wpos - f->wbase);
        while (pend) {
            int64_t r = emit(f, p, pend);
            // A result of 0 counts as failure too; otherwise the loop would never end.
            if (r <= 0) goto fail;
            p += r;
            pend -= (uint64_t)r;
        }
    }
    while (done < len) {
        int64_t r = emit(f, data + done, len - done);
        if (r <= 0) goto fail;
        done += (uint64_t)r;
    }
    // The buffer is empty again and the stream stays in write mode. A non-null wpos is how callers
    // recognise success.
    f->wbase = f->wpos = f->buf;
    f->wend = f->buf + f->buf_size;
    return len;
fail:
    // Null pointers leave write mode and drop the pending bytes; qvfile_flush_out and
    // fseek_unlocked read the null wpos as failure.
    f->wbase = f->wpos = f->wend = nullptr;
    // Keeps the errno of the first unreported failure, with EIO standing in when errno is 0, so
    // that a later flush can restore it.
    if (!(f->flags & QVF_WERR)) f->werr_errno = errno ? errno : EIO;
    f->flags |= QVF_ERR | QVF_WERR;
    return done;
}

int qvfile_flush_out(qvfile_stream *f) {
    // Also true for a stream that is not in write mode, where both pointers are null.
    if (f->wpos == f->wbase) return 0;
    write_out(f, nullptr, 0);
    return f->wpos ? 0 : -1;
}

// Puts the stream into write mode. Unread input is given back first, so that writing
// after reading continues at the logical position.
static int towrite(qvfile_stream *f) {
    if (f->flags & QVF_NOWR) {
        f->flags |= QVF_ERR;
        return -1;
    }
    if (f->rpos) {
        // The driver stands at the end of what was read ahead: with 100 bytes read and 30 used, it
        // is moved back by 70.
        if (f->rpos < f->rend && f->drv->seek)
            f->drv->seek(f->handle, -(int64_t)(f->rend - f->rpos), SEEK_CUR);
        f->rpos = f->rend = nullptr;
    }
    // With a buffer size of 0, wend equals wpos, so there is no free space and writes go straight
    // to write_out.
    f->wbase = f->wpos = f->buf;
    f->wend = f->buf + f->buf_size;
    return 0;
}

// Returns how many of the l bytes were accepted, either buffered or sent. A result below l means a
// failure, already recorded in the flags.
static uint64_t fwritex(const uint8_t *s, uint64_t l, qvfile_stream *f) {
    if (!f->wend && towrite(f) != 0) return 0;
    // Large pieces skip the copy: they go out at once with the buffered bytes, as do
    // pieces larger than the free space.
    if (l > (uint64_t)(f->wend - f->wpos) || (l >= QVFILE_DIRECT_MIN && f->lbf < 0))
        return write_out(f, s, l);
    uint64_t done = 0;
    if (f->lbf >= 0) {
        // Line buffering sends everything up to the last line character and keeps the rest:
        // "ab\ncd" sends "ab\n" and buffers "cd".
        const uint8_t *nl = (const uint8_t *)memrchr(s, f->lbf, l);
        if (nl) {
            uint64_t i = (uint64_t)(nl - s) + 1;
            uint64_t n = write_out(f, s, i);
            if (n < i) return n;
            s += i;
            l -= i;
            done = i;
        }
    }
    // Fits without another test: l was no larger than the free space, and write_out can only have
    // emptied the buffer since.
    memcpy(f->wpos, s, l);
    f->wpos += l;
    return done + l;
}

uint64_t qvfwrite_unlocked(const void *data, uint64_t size, uint64_t count, qvfile_stream *f) {
    if (!size || !count) return 0;
    uint64_t len;
    // An overflowing product must not reach fwritex, where the wrapped length would look like a
    // small valid one.
    if (__builtin_mul_overflow(size, count, &len) || !data) {
        f->flags |= QVF_ERR;
        return 0;
    }
    uint64_t k = fwritex((const uint8_t *)data, len, f);
    // Counts whole items: with size 4 and 10 bytes accepted the result is 2.
    return k == len ? count : k / size;
}

uint64_t qvfwrite(const void *data, uint64_t size, uint64_t count, qvfile_stream *f) {
    QVLOCK(f);
    uint64_t r = qvfwrite_unlocked(data, size, count, f);
    QVUNLOCK(f);
    return r;
}

int qvfputc_unlocked(int c, qvfile_stream *f) {
    uint8_t ch = (uint8_t)c;
    // Outside write mode both pointers are null and thus equal, so this one test also covers a
    // stream that is not yet writing.
    if (f->wpos != f->wend && (int)ch != f->lbf) {
        *f->wpos++ = ch;
        return ch;
    }
    if (!f->wend && towrite(f) != 0) return -1;
    if (f->wpos != f->wend && (int)ch != f->lbf) {
        *f->wpos++ = ch;
        return ch;
    }
    // Reached for a full buffer, an unbuffered stream or the line character; the buffered bytes go
    // out first, then this one.
    return write_out(f, &ch, 1) == 1 ? ch : -1;
}

int qvfputc(int c, qvfile_stream *f) {
    QVLOCK(f);
    int r = qvfputc_unlocked(c, f);
    QVUNLOCK(f);
    return r;
}

int qvfputs(const char *text, qvfile_stream *f) {
    // A null text counts as an empty one.
    uint64_t n = text ? strlen(text) : 0;
    QVLOCK(f);
    int r = (n == 0 || fwritex((const uint8_t *)text, n, f) == n) ? 0 : -1;
    QVUNLOCK(f);
    return r;
}

int qvfputline(const char *text, qvfile_stream *f) {
    uint64_t n = text ? strlen(text) : 0;
    QVLOCK(f);
    int r = -1;
    // Text and line end are written under one lock, so output of another thread cannot come
    // between them.
    if ((n == 0 || fwritex((const uint8_t *)text, n, f) == n) && fwritex((const uint8_t *)"\n", 1, f) == 1)
        r = 10;
    QVUNLOCK(f);
    return r;
}

int qvvfprintf(qvfile_stream *f, const char *fmt, va_list ap) {
    char stack[1024];
    va_list aq;
    // The first pass uses up its argument list, and a long text needs a second pass over ap.
    va_copy(aq, ap);
    int n = vsnprintf(stack, sizeof stack, fmt, aq);
    va_end(aq);
    if (n < 0) return -1;
    char *text = stack;
    // vsnprintf returns the length without the terminator: 1023 fits the 1024 bytes, 1024 does
    // not.
    if ((uint64_t)n >= sizeof stack) {
        // Longer texts are formatted into a heap block.
        if (os_vasprintf(&text, fmt, ap) < 0 || !text) return -1;
    }
    // Formatting is finished by now, so the lock is held just for the write.
    QVLOCK(f);
    if (n) fwritex((const uint8_t *)text, (uint64_t)n, f);
    QVUNLOCK(f);
    if (text != stack) pl_free(text);
    return n;
}

int qvfprintf(qvfile_stream *f, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = qvvfprintf(f, fmt, ap);
    va_end(ap);
    return r;
}

// Sets the layer up on demand, so that qvprintf and its relatives work before pl_init.
static qvfile_stream *std_out(void) {
    if (!qv_stdout) qvfile_ensure_init();
    return qv_stdout;
}

int qvprintf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = qvvfprintf(std_out(), fmt, ap);
    va_end(ap);
    return r;
}

// qvfputline returns 10 on success, which becomes 0 here.
int qvputs(const char *text) { return qvfputline(text, std_out()) < 0 ? -1 : 0; }
int qvputchar(int c) { return qvfputc(c, std_out()); }

/* ---- reading ---- */

// Puts the stream into read mode (pending output written out first). -1 for a stream
// that cannot read or once end of file was seen.
static int toread(qvfile_stream *f) {
    // The driver has one position for both directions, so pending bytes must reach it before the
    // next read.
    if (f->wpos != f->wbase) write_out(f, nullptr, 0);
    f->wpos = f->wbase = f->wend = nullptr;
    if (f->flags & QVF_NORD) {
        f->flags |= QVF_ERR;
        return -1;
    }
    // Marks read mode with an empty buffer. Starting at buf also gives qvungetc its full push-back
    // area.
    if (!f->rpos) f->rpos = f->rend = f->buf;
    // End of file holds until a seek, qvungetc, qvclearerr or another step clears the flag.
    // Readers take buffered bytes before they call here, so those are not lost.
    return (f->flags & QVF_EOF) ? -1 : 0;
}

// One driver read into the buffer. The count; 0 sets end of file, negative the error flag.
static int64_t fill(qvfile_stream *f) {
    int64_t r = qvfile_drv_read(f, f->buf, f->buf_size);
    if (r <= 0) {
        f->flags |= r ? QVF_ERR : QVF_EOF;
        // The buffer is left empty but in read mode, so that qvungetc still works after end of
        // file.
        f->rpos = f->rend = f->buf;
        return r;
    }
    f->rpos = f->buf;
    f->rend = f->buf + r;
    return r;
}

// The next byte after the buffer ran empty, or -1.
static int uflow(qvfile_stream *f) {
    if (toread(f) != 0) return -1;
    // Without a buffer a single byte is read into a local. Calling fill would ask the driver for 0
    // bytes and take the answer for end of file.
    if (f->buf_size == 0) {
        uint8_t c;
        int64_t r = qvfile_drv_read(f, &c, 1);
        if (r <= 0) {
            f->flags |= r ? QVF_ERR : QVF_EOF;
            return -1;
        }
        return c;
    }
    if (fill(f) <= 0) return -1;
    return *f->rpos++;
}

// Copies n bytes dropping every CR; returns the count written.
static uint64_t copy_nocr(uint8_t *dst, const uint8_t *src, uint64_t n) {
    uint8_t *d = dst;
    while (n) {
        const uint8_t *cr = (const uint8_t *)memchr(src, '\r', n);
        uint64_t k = cr ? (uint64_t)(cr - src) : n;
        // memmove, because qvfread_unlocked passes the same memory as source and target; d never
        // gets ahead of src. "a\r\nb" becomes "a\nb" and the result is 3.
        memmove(d, src, k);
        d += k;
        if (!cr) break;
        src += k + 1;
        n -= k + 1;
    }
    return (uint64_t)(d - dst);
}

int64_t qvfread_unlocked(void *buf, uint64_t size, uint64_t count, qvfile_stream *f) {
    int text = !(f->flags & QVF_BIN);
    // A zero size is answered before any I/O, with -1 on a text stream and 0 on a binary one.
    if (!size) return text ? -1 : 0;
    if (!count) return 0;
    uint64_t len;
    if (__builtin_mul_overflow(size, count, &len) || !buf) {
        f->flags |= QVF_ERR;
        return 0;
    }
    uint8_t *dest = (uint8_t *)buf;
    uint64_t rem = len;
    while (rem) {
        if (f->rpos && f->rpos < f->rend) {
            uint64_t k = (uint64_t)(f->rend - f->rpos);
            if (k > rem) k = rem;
            uint64_t o = k;
            // Dropped CR bytes make o smaller than k. rem falls by o, so the loop reads on until
            // the caller's memory is full or input ends.
            if (text) o = copy_nocr(dest, f->rpos, k);
            else memcpy(dest, f->rpos, k);
            f->rpos += k;
            dest += o;
            rem -= o;
            continue;
        }
        if (toread(f) != 0) break;
        // Also true when buf_size is 0, which keeps fill from being called without a buffer.
        if (rem >= f->buf_size || rem >= QVFILE_DIRECT_MIN) {
            // Large reads go straight into the caller's memory.
            int64_t r = qvfile_drv_read(f, dest, rem);
            if (r <= 0) {
                f->flags |= r ? QVF_ERR : QVF_EOF;
                break;
            }
            // Removes the CR bytes in place, in the caller's memory.
            uint64_t o = text ? copy_nocr(dest, dest, (uint64_t)r) : (uint64_t)r;
            dest += o;
            rem -= o;
            continue;
        }
        if (fill(f) <= 0) break;
    }
    // Counts whole items: 10 bytes with size 4 give 2. The bytes of the partial item are consumed
    // and stored all the same.
    return (int64_t)((len - rem) / size);
}

int64_t qvfread(void *buf, uint64_t size, uint64_t count, qvfile_stream *f) {
    QVLOCK(f);
    int64_t r = qvfread_unlocked(buf, size, count, f);
    QVUNLOCK(f);
    return r;
}

// On a text stream CR bytes are skipped by going round again, so the caller gets the byte after
// them or -1.
int qvfgetc_unlocked(qvfile_stream *f) {
    for (;;) {
        int c;
        if (f->rpos && f->rpos < f->rend) c = *f->rpos++;
        else c = uflow(f);
        if (c < 0) return -1;
        if (c == '\r' && !(f->flags & QVF_BIN)) continue;
        return c;
    }
}

int qvfgetc(qvfile_stream *f) {
    QVLOCK(f);
    int c = qvfgetc_unlocked(f);
    QVUNLOCK(f);
    return c;
}

static qvfile_stream *std_in(void) {
    if (!qv_stdin) qvfile_ensure_init();
    return qv_stdin;
}

int qvgetchar(void) { return qvfgetc(std_in()); }

char *qvfgets_unlocked(char *buf, int n, qvfile_stream *f) {
    if (n <= 0 || !buf) return nullptr;
    // There is room for the terminator alone, so nothing is read from the stream.
    if (n == 1) {
        buf[0] = 0;
        return buf;
    }
    int text = !(f->flags & QVF_BIN);
    uint8_t *out = (uint8_t *)buf;
    // One byte is held back for the terminator.
    uint64_t len = 0, lim = (uint64_t)n - 1;
    int failed = 0;
    while (len < lim) {
        if (f->rpos && f->rpos < f->rend) {
            uint64_t k = (uint64_t)(f->rend - f->rpos);
            // The limit applies before CR bytes are dropped, so a text piece may come out shorter
            // and the loop continues with the room left.
            if (k > lim - len) k = lim - len;
            const uint8_t *nl = (const uint8_t *)memchr(f->rpos, '\n', k);
            if (nl) k = (uint64_t)(nl - f->rpos) + 1;
            uint64_t o = k;
            if (text) o = copy_nocr(out + len, f->rpos, k);
            else memcpy(out + len, f->rpos, k);
            f->rpos += k;
            len += o;
            if (nl) break;
            continue;
        }
        // Takes one byte and refills the buffer on the way; the next round copies the rest in
        // bulk.
        int c = uflow(f);
        if (c < 0) {
            failed = 1;
            break;
        }
        if (c == '\r' && text) continue;
        out[len++] = (uint8_t)c;
        if (c == '\n') break;
    }
    // End of file after some bytes still delivers the last line without its line end. With nothing
    // stored, or with the error flag set, the result is null.
    if (failed && (len == 0 || (f->flags & QVF_ERR))) return nullptr;
    out[len] = 0;
    return buf;
}

char *qvfgets(char *buf, int n, qvfile_stream *f) {
    QVLOCK(f);
    char *r = qvfgets_unlocked(buf, n, f);
    QVUNLOCK(f);
    return r;
}

char *qvgets(char *buf, int n) { return qvfgets(buf, n, std_in()); }

// Grows *buf to hold need bytes: cap + cap/4 + 64 per step.
static int grow_line(char **buf, uint64_t *cap, uint64_t need) {
    if (need <= *cap) return 0;
    // From a capacity of 0 the steps are 64, 144, 244, so a need of 100 allocates 144.
    uint64_t c = *cap;
    while (c < need) c = c + c / 4 + 64;
    char *n = (char *)pl_realloc(*buf, c);
    // *buf and *cap change just on success, so they still describe the caller's old block here.
    if (!n) return -1;
    *buf = n;
    *cap = c;
    return 0;
}

int64_t qvgetline(char **buf, uint64_t *cap, qvfile_stream *f) {
    if (!buf || !cap) return -1;
    // A null buffer has no capacity, whatever the caller left in *cap.
    if (!*buf) *cap = 0;
    QVLOCK(f);
    int text = !(f->flags & QVF_BIN);
    uint64_t len = 0;
    int oom = 0;
    for (;;) {
        if (f->rpos && f->rpos < f->rend) {
            uint64_t k = (uint64_t)(f->rend - f->rpos);
            const uint8_t *nl = (const uint8_t *)memchr(f->rpos, '\n', k);
            if (nl) k = (uint64_t)(nl - f->rpos) + 1;
            // Reserves the piece at its full length, before CR bytes are dropped, plus one byte
            // for the terminator.
            if (grow_line(buf, cap, len + k + 1) != 0) {
                oom = 1;
                break;
            }
            uint64_t o = k;
            if (text) o = copy_nocr((uint8_t *)*buf + len, f->rpos, k);
            else memcpy(*buf + len, f->rpos, k);
            f->rpos += k;
            len += o;
            if (nl) break;
            continue;
        }
        int c = uflow(f);
        if (c < 0) break;
        if (c == '\r' && text) continue;
        // One byte for c and one for the terminator.
        if (grow_line(buf, cap, len + 2) != 0) {
            oom = 1;
            break;
        }
        (*buf)[len++] = (char)c;
        if (c == '\n') break;
    }
    if (oom) f->flags |= QVF_ERR;
    QVUNLOCK(f);
    // The block belongs to the caller, so it can be finished without the lock. The test covers a
    // failed allocation that left no room.
    if (*buf && *cap > len) (*buf)[len] = 0;
    // The terminator is not counted. -1 means that nothing was stored, which is also the answer at
    // end of file.
    return len ? (int64_t)len : -1;
}

int qvungetc(int c, qvfile_stream *f) {
    if (c == -1) return -1;
    QVLOCK(f);
    // The result is ignored on purpose: after end of file toread returns -1 but still sets rpos,
    // and pushing back is allowed then. A stream that cannot read keeps a null rpos and fails
    // below.
    if (!f->rpos) toread(f);
    // With rpos at buf, 8 bytes can be pushed back; the next one would run into the stream record.
    if (!f->rpos || f->rpos <= f->buf - QVFILE_UNGET) {
        QVUNLOCK(f);
        return -1;
    }
    *--f->rpos = (uint8_t)c;
    // There is a byte to read again, so end of file no longer holds.
    f->flags &= ~QVF_EOF;
    QVUNLOCK(f);
    return (uint8_t)c;
}

/* ---- flushing and position ---- */

int qvfflush_unlocked(qvfile_stream *f) {
    if (f->wpos != f->wbase) write_out(f, nullptr, 0);
    if (f->flags & QVF_WERR) {
        // Lost output is an error until a flush or close of the caller reports it, also
        // when an implicit flush (of every stream) met it first.
        f->wpos = f->wbase = f->wend = nullptr;
        // Restores the errno of the failed write, which later calls may have changed.
        errno = f->werr_errno;
        return -1;
    }
    f->wpos = f->wbase = f->wend = nullptr;
    // Unread input is given back by moving the driver to the logical position, so that others
    // using the same file continue from there.
    if (f->rpos && f->rpos < f->rend &&
        (!f->drv->seek || f->drv->seek(f->handle, -(int64_t)(f->rend - f->rpos), SEEK_CUR) < 0)) {
        // A pipe or FIFO cannot take its input back: keep it for the next read.
        return 0;
    }
    f->rpos = f->rend = nullptr;
    return 0;
}

int qvfflush(qvfile_stream *f) {
    if (!f) {
        qvfile_flush_all(0);
        return 0;
    }
    QVLOCK(f);
    int r = qvfflush_unlocked(f);
    // Cleared after the result is taken, so a failure is reported once. qvfile_flush_all uses the
    // unlocked form and leaves the flag for this call.
    f->flags &= ~QVF_WERR;
    QVUNLOCK(f);
    return r;
}

static int fseek_unlocked(qvfile_stream *f, int64_t off, int whence) {
    // The driver is ahead of the caller by the unread bytes: at 100 with 30 unread, a move of +5
    // becomes -25 and lands at 75.
    if (whence == SEEK_CUR && f->rpos) off -= (int64_t)(f->rend - f->rpos);
    if (f->wpos != f->wbase) {
        // Pending bytes belong to the old position and must be out before the driver moves.
        write_out(f, nullptr, 0);
        if (!f->wpos) return -1;
    }
    f->wpos = f->wbase = f->wend = nullptr;
    if (!f->drv->seek || f->drv->seek(f->handle, off, whence) < 0) return -1;
    // Dropped after a successful seek; when the seek fails, unread input stays available.
    f->rpos = f->rend = nullptr;
    f->flags &= ~QVF_EOF;
    return 0;
}

int qvfseek(qvfile_stream *f, int64_t offset, int whence) {
    QVLOCK(f);
    int r = fseek_unlocked(f, offset, whence);
    QVUNLOCK(f);
    return r;
}

int qvfseeko(qvfile_stream *f, int64_t offset, int whence) { return qvfseek(f, offset, whence); }
int qvfsetpos(qvfile_stream *f, const int64_t *pos) {
    return pos ? qvfseek(f, *pos, SEEK_SET) : -1;
}

void qvrewind(qvfile_stream *f) {
    QVLOCK(f);
    fseek_unlocked(f, 0, SEEK_SET);
    // Happens whether or not the seek worked. QVF_WERR is kept, so lost output is still reported
    // by the next flush.
    f->flags &= ~QVF_ERR;
    QVUNLOCK(f);
}

static int64_t ftell_unlocked(qvfile_stream *f) {
    if (!f->drv->seek) return -1;
    // Pending output of an append stream will land at the end of the file, so its position is
    // counted from there.
    int whence = ((f->flags & QVF_APP) && f->wpos != f->wbase) ? SEEK_END : SEEK_CUR;
    int64_t pos = f->drv->seek(f->handle, 0, whence);
    if (pos < 0) return pos;
    // With the driver at 100, 30 unread bytes give 70, while 20 pending bytes give 120.
    if (f->rpos) pos -= (int64_t)(f->rend - f->rpos);
    else if (f->wbase) pos += (int64_t)(f->wpos - f->wbase);
    return pos;
}

int64_t qvftell(qvfile_stream *f) {
    QVLOCK(f);
    int64_t r = ftell_unlocked(f);
    QVUNLOCK(f);
    return r;
}

int64_t qvftello(qvfile_stream *f) { return qvftell(f); }

int qvfgetpos(qvfile_stream *f, int64_t *pos) {
    int64_t p = qvftell(f);
    if (p < 0 || !pos) return -1;
    *pos = p;
    return 0;
}

int qvfeof(qvfile_stream *f) {
    QVLOCK(f);
    int r = (f->flags & QVF_EOF) ? 1 : 0;
    QVUNLOCK(f);
    return r;
}

int qvferror(qvfile_stream *f) {
    QVLOCK(f);
    int r = (f->flags & QVF_ERR) ? 1 : 0;
    QVUNLOCK(f);
    return r;
}

void qvclearerr(qvfile_stream *f) {
    QVLOCK(f);
    // QVF_WERR stays set on purpose, so clearing the flags does not hide lost output from the next
    // flush or close.
    f->flags &= ~(QVF_EOF | QVF_ERR);
    QVUNLOCK(f);
}

int qvfileno(qvfile_stream *f) {
    QVLOCK(f);
    int fd = -1;
    // The handle type depends on the driver, so the table is compared before the cast. Descriptor
    // handles hold fd + 1, because 0 means no handle: descriptor 0 is stored as 1.
    if (f->drv == drv_file_get_ops() && f->handle) fd = os_file_fileno((os_file *)f->handle);
    else if (f->drv == drv_fd_get_ops() && f->handle) fd = (int)((intptr_t)f->handle - 1);
    QVUNLOCK(f);
    return fd;
}

int qvfskip_bom(qvfile_stream *f) {
    QVLOCK(f);
    uint32_t keep = f->flags & QVF_BIN;
    // Reads in binary mode for the moment, so that a CR among the first three bytes is not
    // dropped; the caller's setting is restored right after.
    f->flags |= QVF_BIN;
    uint8_t b[3];
    int64_t n = qvfread_unlocked(b, 1, 3, f);
    f->flags = (f->flags & ~QVF_BIN) | keep;
    int r = 0;
    // Without a BOM the stream is moved to offset 0, so this call belongs at the very start of a
    // stream.
    if (n == 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        r = 1;
    } else if (fseek_unlocked(f, 0, SEEK_SET) != 0) {
        // Not seekable: give the bytes back instead.
        f->flags &= ~QVF_EOF;
        // Goes from the last byte to the first, because pushing back reverses the order.
        for (int64_t i = n - 1; i >= 0; i--) {
            if (!f->rpos || f->rpos <= f->buf - QVFILE_UNGET) break;
            *--f->rpos = b[i];
        }
    }
    QVUNLOCK(f);
    return r;
}

int qvsetvbuf(qvfile_stream *f, char *buf, int mode, uint64_t size) {
    QVLOCK(f);
    if (mode < 0 || mode > 2) {
        QVUNLOCK(f);
        return -1;
    }
    // Any pending output goes out with the old buffer.
    qvfflush_unlocked(f);
    // Unread input that could not be given back to the driver stays in the stream;
    // it moves into a caller's buffer, which must hold it.
    uint64_t unread = f->rpos && f->rpos < f->rend ? (uint64_t)(f->rend - f->rpos) : 0;
    bool lent = mode != QV_IONBF && buf && size >= QVFILE_UNGET;
    // Refused before anything is switched, so the old buffer and the unread input stay in use.
    // With size 108, up to 100 unread bytes fit.
    if (unread && lent && unread > size - QVFILE_UNGET) {
        QVUNLOCK(f);
        return -1;
    }
    if (unread && lent) {
        // Starts 8 bytes in, so that push-back still has its area in front of the data.
        memmove((uint8_t *)buf + QVFILE_UNGET, f->rpos, unread);
        f->rpos = (uint8_t *)buf + QVFILE_UNGET;
        f->rend = f->rpos + unread;
    }
    f->lbf = -1;
    if (mode == QV_IONBF) {
        f->buf = f->own_buf;
        // A size of 0 is what makes a stream unbuffered. Unread bytes may remain, as rpos and rend
        // still point to them.
        f->buf_size = 0;
    } else if (buf && size >= QVFILE_UNGET) {
        // The caller's first 8 bytes are the push-back area.
        f->buf = (uint8_t *)buf + QVFILE_UNGET;
        f->buf_size = size - QVFILE_UNGET;
    } else {
        // Reached for a null buffer or one below 8 bytes: the stream's own buffer is used at its
        // full size.
        f->buf = f->own_buf;
        f->buf_size = f->own_size;
    }
    // Without a buffer there is nothing to hold back, so no line character is needed.
    if (mode == QV_IOLBF && f->buf_size) f->lbf = '\n';
    f->flags |= QVF_SVB;
    QVUNLOCK(f);
    return 0;
}

int qvsetlinebuf(qvfile_stream *f) { return qvsetvbuf(f, nullptr, QV_IOLBF, 0); }
int qvsetbuffer(qvfile_stream *f, char *buf, uint64_t size) {
    return qvsetvbuf(f, buf, buf ? QV_IOFBF : QV_IONBF, size);
}
int qvsetbuf(qvfile_stream *f, char *buf) {
    // No size is passed in, so buf must hold at least the current buffer size for new streams.
    return qvsetvbuf(f, buf, buf ? QV_IOFBF : QV_IONBF, (uint64_t)qvfile_get_rw_bsize());
}

/* ---- closing ---- */

int qvfclose(qvfile_stream *f) {
    QVLOCK(f);
    int r = 0;
    if (f->close_handle && f->handle && f->drv->close) {
        int fr = qvfflush_unlocked(f);
        // Closing the driver handle may change errno, so the value of a failed flush is saved
        // first.
        int eno = errno;
        int cr = f->drv->close(f->handle);
        f->handle = nullptr;
        // The result of the driver close comes first, as for a command stream it carries the wait
        // status; a failed flush shows when the close itself gave 0.
        r = cr ? cr : fr;
        if (!cr && fr) errno = eno;
    }
    // Runs after the handle is closed, since that handle came from this volume. A volume opened by
    // path stays mounted for other streams.
    if (f->mount && !(f->flags & QVF_VOL) && f->drv->umount) f->drv->umount(f->mount);
    f->mount = nullptr;
    // Comes after the flush, which may still have to pass pending bytes through the crypt hook.
    if (f->crypt) qvfile_crypt_close(f);
    // Must come before qvfile_stream_free, which destroys the mutex. After this call the pointer
    // is no longer valid, whatever the result.
    QVUNLOCK(f);
    qvfile_stream_free(f);
    return r;
}

int qvpclose(qvfile_stream *f) { return qvfclose(f); }
