// Growable NUL-terminated byte buffer.
#include "libpal/basic/mem_buf.h"

#include <string.h>

#include "libpal/libpal.h"

// Keeps a data pointer, a length and a capacity in step. Reserving is the one step that allocates,
// and init, append and resize all go through it. A buffer must be zeroed or initialised first,
// because growing hands the old pointer to pl_realloc and tests the old capacity.
void mem_buf_zero(mem_buf *mb) {
    mb->data = nullptr;
    mb->len = 0;
    mb->cap = 0;
}

int mem_buf_reserve(mem_buf *mb, uint64_t n) {
    if (n <= mb->cap) return 0;
    // The round-up adds 4095, so an n for which that sum would wrap is refused first.
    if (n > UINT64_MAX - (MEM_BUF_BLOCK - 1)) return -1;
    uint64_t cap = (n + MEM_BUF_BLOCK - 1) / MEM_BUF_BLOCK * MEM_BUF_BLOCK;
    char *d = (char *)pl_realloc(mb->data, cap);
    if (!d) return -1;
    mb->data = d;
    mb->cap = cap;
    return 0;
}

int mem_buf_init(mem_buf *mb, uint64_t n) {
    mem_buf_zero(mb);
    return mem_buf_reserve(mb, n);
}

int mem_buf_append(mem_buf *mb, const void *p, uint64_t n) {
    if (n && !p) return -1;
    if (mb->cap == 0 && mem_buf_reserve(mb, MEM_BUF_BLOCK) != 0) return -1;
    if (n > UINT64_MAX - 1 - mb->len) return -1;
    // With len 4000 and n 200, need is 4201; over a cap of 4096 this asks for 8402, which becomes
    // 12288.
    uint64_t need = mb->len + n + 1;
    if (need > mb->cap) {
        if (need > UINT64_MAX / 2 || mem_buf_reserve(mb, need * 2) != 0) return -1;
    }
    if (n) memcpy(mb->data + mb->len, p, n);
    mb->len += n;
    mb->data[mb->len] = 0;
    return 0;
}

int mem_buf_resize(mem_buf *mb, uint64_t n) {
    if (mem_buf_reserve(mb, n) != 0) return -1;
    mb->len = n;
    return 0;
}

void mem_buf_clear(mem_buf *mb) {
    mb->len = 0;
    if (mb->data) mb->data[0] = 0;
}

int mem_buf_free(mem_buf *mb) {
    pl_free(mb->data);
    mem_buf_zero(mb);
    return 0;
}
