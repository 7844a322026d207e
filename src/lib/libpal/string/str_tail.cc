// Newest-lines buffer.
#include "libpal/string/str_tail.h"

#include <string.h>

void str_tail_buf_init(str_tail_buf *tb, char *buffer, uint64_t size) {
    tb->buf = buffer;
    tb->size = buffer ? size : 0;
    tb->len = 0;
    if (tb->size > 0) tb->buf[0] = 0;
}

char *str_tail_buf_add_n(str_tail_buf *tb, const char *text, uint64_t n) {
    if (!tb || !tb->buf || tb->size == 0 || !text) return nullptr;
    if (tb->len + n + 1 > tb->size) {
        // The first line feed with at least n bytes up to and including it ends the
        // dropped part; searching from byte n-1 on finds it in one pass.
        if (n == 0 || n > tb->len) return nullptr;
        const char *lf = (const char *)memchr(tb->buf + n - 1, '\n', tb->len - (n - 1));
        if (!lf) return nullptr;
        uint64_t drop = (uint64_t)(lf - tb->buf) + 1;
        memmove(tb->buf, tb->buf + drop, tb->len - drop);
        tb->len -= drop;
    }
    memcpy(tb->buf + tb->len, text, n);
    tb->len += n;
    tb->buf[tb->len] = 0;
    return tb->buf;
}

char *str_tail_buf_add(str_tail_buf *tb, const char *text) {
    if (!text) return nullptr;
    return str_tail_buf_add_n(tb, text, strlen(text));
}
