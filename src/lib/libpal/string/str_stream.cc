// In-memory byte reader and writer.
#include "libpal/string/str_stream.h"

#include <string.h>

#include "libpal/libpal.h"

// Holds bytes in memory and moves them from a producer to a consumer. str_writer_write collects
// them in a mem_buf, str_reader_load passes that block to a reader without copying, and
// str_reader_read hands it out in pieces from pos. Ownership travels with the block, so the writer
// has to forget it after a load or a detach. str_reader_new instead copies the caller's bytes and
// adds a NUL that len does not count.
str_reader *str_reader_new(const void *bytes, uint64_t n) {
    str_reader *r = (str_reader *)pl_zalloc(sizeof(str_reader));
    if (!r) return nullptr;
    r->bytes = (char *)pl_malloc(n + 1);
    if (!r->bytes) {
        pl_free(r);
        return nullptr;
    }
    if (n) memcpy(r->bytes, bytes, n);
    r->bytes[n] = 0;
    r->len = n;
    return r;
}

void str_reader_free(str_reader *r) {
    if (!r) return;
    pl_free(r->bytes);
    pl_free(r);
}

int64_t str_reader_read(str_reader *r, void *buf, uint64_t n) {
    // The position test also keeps the subtraction below from wrapping.
    if (!r || !buf || r->pos >= r->len) return 0;
    uint64_t left = r->len - r->pos;
    if (n > left) n = left;
    memcpy(buf, r->bytes + r->pos, n);
    r->pos += n;
    return (int64_t)n;
}

int str_reader_load(str_reader *r, str_writer *w) {
    // Unread bytes of the earlier content are dropped here.
    pl_free(r->bytes);
    // A writer that never wrote has no block: the reader then holds an empty text.
    r->bytes = w->buf.data ? w->buf.data : pl_strdup_empty();
    r->len = w->buf.data ? w->buf.len : 0;
    r->pos = 0;
    // Without this, freeing the writer would release the block the reader now owns.
    mem_buf_zero(&w->buf);
    return 0;
}

str_writer *str_writer_new(void) {
    str_writer *w = (str_writer *)pl_zalloc(sizeof(str_writer));
    if (!w) return nullptr;
    if (mem_buf_init(&w->buf, 4096) != 0) {
        pl_free(w);
        return nullptr;
    }
    return w;
}

void str_writer_free(str_writer *w) {
    if (!w) return;
    mem_buf_free(&w->buf);
    pl_free(w);
}

int64_t str_writer_write(str_writer *w, const void *bytes, uint64_t n) {
    if (n == 0) return 0;
    if (mem_buf_append(&w->buf, bytes, n) != 0) return -1;
    return (int64_t)n;
}

int str_writer_detach(str_writer *w, char **out) {
    // An empty writer can still own its initial block, which is freed because the caller receives
    // null.
    if (w->buf.len == 0) {
        mem_buf_free(&w->buf);
        *out = nullptr;
    } else {
        *out = w->buf.data;
    }
    mem_buf_zero(&w->buf);
    return 0;
}

void str_writer_clear(str_writer *w) { mem_buf_clear(&w->buf); }
