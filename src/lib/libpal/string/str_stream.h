// In-memory byte reader and writer: the standard input and output of commands that
// the shell runs inside its own process (one command's output is the next one's input).
#pragma once

#include <stdint.h>

#include "libpal/basic/mem_buf.h"

struct str_reader {
    char *bytes;    // own copy, NUL-terminated
    uint64_t pos;   // read position
    uint64_t len;
};

struct str_writer {
    mem_buf buf;    // collected bytes, kept NUL-terminated
};

str_reader *str_reader_new(const void *bytes, uint64_t n);
void str_reader_free(str_reader *r);
// Copies up to n bytes from the read position on; the count, 0 at the end.
int64_t str_reader_read(str_reader *r, void *buf, uint64_t n);
// The reader takes over the writer's collected bytes (position 0); the writer is left
// empty. 0.
int str_reader_load(str_reader *r, str_writer *w);

str_writer *str_writer_new(void);
void str_writer_free(str_writer *w);
// Appends; n, or -1 when the buffer cannot grow.
int64_t str_writer_write(str_writer *w, const void *bytes, uint64_t n);
// Hands the collected text to the caller (null, and the buffer freed, when empty) and
// leaves the writer empty. 0.
int str_writer_detach(str_writer *w, char **out);
void str_writer_clear(str_writer *w);
