// Block-buffered line input and output for the text applets.
//
// The line reader takes large blocks from a stream (qvfread, so a text-mode stream
// drops its CR bytes as usual) and hands out lines in place: no per-byte calls and no
// copy for a line that lies inside the block. The output buffer collects small pieces
// and hands them to a stream in large writes; a failed write ends the applet with
// "standard output" (or the stream's name) and the errno text.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

struct qvfile_stream;

struct ap_line_reader {
    qvfile_stream *f;
    char *buf;     // pool block
    size_t cap;
    size_t pos;    // start of the next line
    size_t end;    // end of the data in buf
    int eof;       // the stream has ended (or failed)
    char delim;    // line end: '\n', or '\0' for NUL-terminated records
};

void ap_line_reader_init(ap_line_reader *r, qvfile_stream *f, char delim);
void ap_line_reader_free(ap_line_reader *r);
// The next line without its end byte, NUL-terminated, valid until the next call; *len
// receives its length. Null at end of input. A last line without an end byte counts.
char *ap_read_line(ap_line_reader *r, size_t *len);

struct ap_obuf {
    qvfile_stream *f;
    const char *name;  // for the message ("standard output" when null)
    char *buf;         // pool block
    size_t len;
    size_t cap;
};

void ap_obuf_init(ap_obuf *o, qvfile_stream *f, const char *name);
void ap_obuf_flush(ap_obuf *o);  // into the stream (not the stream's own flush)
void ap_obuf_free(ap_obuf *o);   // flushes, then frees the block
void ap_obuf_write_slow(ap_obuf *o, const void *p, size_t n);

static inline void ap_obuf_write(ap_obuf *o, const void *p, size_t n) {
    if (o->cap - o->len >= n) {
        memcpy(o->buf + o->len, p, n);
        o->len += n;
        return;
    }
    ap_obuf_write_slow(o, p, n);
}

static inline void ap_obuf_putc(ap_obuf *o, char c) {
    if (o->len == o->cap) ap_obuf_flush(o);
    o->buf[o->len++] = c;
}

// Flushes the standard output stream; a failure ends the applet with "standard output".
void ap_stdout_flush_or_die(void);

// Streams and descriptors that ap_die closes when the applet dies with them open.
// The standard streams and descriptors 0..2 are never tracked.
void ap_track_stream(qvfile_stream *f);
int ap_close_stream(qvfile_stream *f);  // untracks and closes: qvfclose's result (0 for a standard one)
void ap_track_fd(int fd);
int ap_close_fd(int fd);                // untracks and closes: pl_close's result
