// Block-buffered line input and output for the text applets.
#include "applets/applib/ap_textio.h"

#include <errno.h>

#include "applets/applib/ap_xfuncs.h"
#include "applets/applib/applib.h"
#include "libpal/os/os_fs.h"
#include "libpal/vfile/qvfile.h"

#define AP_LINE_BLOCK (256u * 1024)
#define AP_OBUF_SIZE (64u * 1024)

void ap_line_reader_init(ap_line_reader *r, qvfile_stream *f, char delim) {
    r->f = f;
    r->cap = AP_LINE_BLOCK;
    // The extra byte beyond cap leaves room for the NUL behind a last line that fills the whole
    // block.
    r->buf = (char *)xmalloc(r->cap + 1);
    r->pos = r->end = 0;
    r->eof = 0;
    r->delim = delim;
}

void ap_line_reader_free(ap_line_reader *r) {
    ap_free(r->buf);
    r->buf = nullptr;
}

// Moves the unread tail to the front, grows the block when it is full, and reads more.
static int refill(ap_line_reader *r) {
    if (r->eof) return 0;
    if (r->pos > 0) {
        memmove(r->buf, r->buf + r->pos, r->end - r->pos);
        r->end -= r->pos;
        r->pos = 0;
    }
    // The tail now starts at 0, so a full block means one unfinished line fills it and only a
    // larger block can take more.
    if (r->end == r->cap) {
        r->cap *= 2;
        r->buf = (char *)xrealloc(r->buf, r->cap + 1);
    }
    int64_t n = qvfread(r->buf + r->end, 1, r->cap - r->end, r->f);
    // A read error is treated like the end of input: the bytes already held still come out as the
    // last line.
    if (n <= 0) {
        r->eof = 1;
        return 0;
    }
    r->end += (size_t)n;
    return 1;
}

// The end byte is overwritten with NUL inside the block, so an empty line gives a non-null pointer
// and length 0.
char *ap_read_line(ap_line_reader *r, size_t *len) {
    size_t scanned = r->pos;
    for (;;) {
        char *start = r->buf + r->pos;
        char *hit = (char *)memchr(r->buf + scanned, r->delim, r->end - scanned);
        if (hit) {
            *hit = '\0';
            *len = (size_t)(hit - start);
            r->pos = (size_t)(hit - r->buf) + 1;
            return start;
        }
        // refill may move the data or the block, so the scanned part is kept as a distance from
        // pos. With pos 100 and end 300 it is 200, and after the move to 0 the search resumes at
        // 200 rather than rereading the line.
        size_t off = r->end - r->pos;
        if (!refill(r)) {
            if (r->end == r->pos) return nullptr;
            // The last line has no end byte.
            start = r->buf + r->pos;
            *len = r->end - r->pos;
            start[*len] = '\0';
            r->pos = r->end;
            return start;
        }
        scanned = r->pos + off;
    }
}

void ap_obuf_init(ap_obuf *o, qvfile_stream *f, const char *name) {
    o->f = f;
    o->name = name;
    o->cap = AP_OBUF_SIZE;
    o->buf = (char *)xmalloc(o->cap);
    o->len = 0;
}

static void obuf_out(ap_obuf *o, const void *p, size_t n) {
    if (n && qvfwrite(p, 1, n, o->f) != n) {
        // The message ends with the errno text, so a failure that set no errno is reported as an
        // I/O error.
        if (!errno) errno = EIO;
        ap_simple_perror_msg_and_die(o->name ? o->name : "standard output");
    }
}

void ap_obuf_flush(ap_obuf *o) {
    size_t n = o->len;
    // Cleared before the write, since a failed write does not return here and would leave the
    // bytes marked as pending.
    o->len = 0;
    obuf_out(o, o->buf, n);
}

void ap_obuf_free(ap_obuf *o) {
    if (!o->buf) return;
    ap_obuf_flush(o);
    ap_free(o->buf);
    o->buf = nullptr;
}

// Runs when the piece does not fit in the free space. The flush comes first to keep the output in
// order; a piece of at least cap bytes then goes straight to the stream.
void ap_obuf_write_slow(ap_obuf *o, const void *p, size_t n) {
    ap_obuf_flush(o);
    if (n >= o->cap) {
        obuf_out(o, p, n);
        return;
    }
    memcpy(o->buf, p, n);
    o->len = n;
}

void ap_stdout_flush_or_die(void) {
    // Clears an old errno so that the message cannot show an unrelated error.
    errno = 0;
    if (qvfflush(qv_stdout) != 0) {
        if (!errno) errno = EIO;
        ap_simple_perror_msg_and_die("standard output");
    }
}

/* ---- what a dying applet leaves open ---- */

static void close_stream_cb(void *arg) { qvfclose((qvfile_stream *)arg); }

static int is_std_stream(qvfile_stream *f) { return f == qv_stdin || f == qv_stdout || f == qv_stderr; }

void ap_track_stream(qvfile_stream *f) {
    if (f && !is_std_stream(f)) ap_cleanup_add(close_stream_cb, f);
}

int ap_close_stream(qvfile_stream *f) {
    if (!f || is_std_stream(f)) return 0;
    // Untracked before the close, so a later ap_die does not close the same stream again.
    ap_cleanup_remove(f);
    return qvfclose(f);
}

// Descriptors are kept as fd + 1 in the pointer, apart from any stream address.
static void close_fd_cb(void *arg) { pl_close((int)((intptr_t)arg - 1)); }

void ap_track_fd(int fd) {
    // Descriptor 3 is stored as pointer value 4; ap_close_fd must build the same value to find the
    // entry.
    if (fd > 2) ap_cleanup_add(close_fd_cb, (void *)(intptr_t)(fd + 1));
}

int ap_close_fd(int fd) {
    if (fd > 2) ap_cleanup_remove((void *)(intptr_t)(fd + 1));
    return fd > 2 ? pl_close(fd) : 0;
}
