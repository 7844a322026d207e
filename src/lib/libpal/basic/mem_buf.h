// Growable NUL-terminated byte buffer, embedded in its owner's structure.
// `cap` is always a multiple of 4096; after an append data[len] is 0.
// Not locked.
#pragma once

#include <stdint.h>

#define MEM_BUF_BLOCK 4096

struct mem_buf {
    char *data;
    uint64_t len;
    uint64_t cap;
};

// Empty, with at least n bytes reserved (none for n 0). 0 or -1.
int mem_buf_init(mem_buf *mb, uint64_t n);
// Sets the three fields to zero without allocating.
void mem_buf_zero(mem_buf *mb);
// Raises cap to n rounded up to a multiple of 4096; a request not above cap
// does nothing. 0 or -1 (the buffer is unchanged).
int mem_buf_reserve(mem_buf *mb, uint64_t n);
// Appends n bytes and writes a 0 after them. An empty buffer first reserves
// 4096 bytes; a buffer that is too small reserves twice the need. 0 or -1.
int mem_buf_append(mem_buf *mb, const void *p, uint64_t n);
// Reserves n bytes and sets len to n (contents kept, no 0 written). 0 or -1.
int mem_buf_resize(mem_buf *mb, uint64_t n);
// len 0, and data[0] 0 when there is data.
void mem_buf_clear(mem_buf *mb);
// Frees the data; all fields 0. Returns 0.
int mem_buf_free(mem_buf *mb);
