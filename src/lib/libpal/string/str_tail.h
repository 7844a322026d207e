// Newest-lines buffer: a text kept in a caller's buffer that drops its oldest
// whole lines to make room for new ones (the logger's ring of recent lines).
#pragma once

#include <stdint.h>

struct str_tail_buf {
    char *buf;      // caller's buffer, always a NUL-terminated text of whole lines
    uint64_t size;  // bytes of the buffer, the NUL included
    uint64_t len;   // bytes in use, without the NUL
};

// Attaches the caller's buffer and empties it.
void str_tail_buf_init(str_tail_buf *tb, char *buffer, uint64_t size);
// Appends text, first dropping the fewest whole leading lines whose length (line
// feeds included) is at least the text's length when it does not fit. Returns the
// buffer's text, or null when the text could not be added (the buffer is unchanged).
char *str_tail_buf_add(str_tail_buf *tb, const char *text);
// The same for n bytes of text.
char *str_tail_buf_add_n(str_tail_buf *tb, const char *text, uint64_t n);
