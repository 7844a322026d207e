// Write-behind and read-ahead block caches over a positional function.
//
// A write cache gathers consecutive positional writes into one block and writes it
// with one call; a read cache reads one large block and serves following sequential
// reads from it. Each knows only an opaque handle and a function of the form
// (handle, buffer, length, offset) -> bytes or negative. Requests as large as the
// block bypass both caches without copying.
#pragma once

#include <stdint.h>

typedef int64_t (*cache_pwrite_fn)(void *handle, const void *buf, uint64_t n, int64_t offset);
typedef int64_t (*cache_pread_fn)(void *handle, void *buf, uint64_t n, int64_t offset);

#define CACHE_PREAD_DEF_SIZE 2097152u

struct cache_pwrite_arg {
    uint32_t size;          // block size in bytes
    void *handle;
    cache_pwrite_fn write;
};

struct cache_pwrite_ctx {
    uint8_t *buf;           // the block buffer
    uint32_t size;          // its size
    uint32_t pending_len;   // bytes waiting in the buffer, 0 when empty
    int64_t pending_off;    // file offset of the buffer's first byte
    void *handle;
    cache_pwrite_fn write;
};

struct cache_pread_arg {
    uint32_t size;          // block size; 0 means CACHE_PREAD_DEF_SIZE
    uint64_t file_size;     // 0 when not known
    void *handle;
    cache_pread_fn read;
};

struct cache_pread_ctx {
    uint32_t size;          // block size
    uint8_t *buf;           // the block buffer
    uint32_t pos;           // next byte of the block to serve
    uint32_t valid;         // bytes of the block still meaningful, 0 when empty
    uint64_t file_size;     // fixed at creation, 0 when not known
    int64_t block_off;      // file offset of the block
    void *handle;
    cache_pread_fn read;
};

// Null when the record or the buffer cannot be allocated (or arg is null).
cache_pwrite_ctx *cache_pwrite_new(const cache_pwrite_arg *arg);
// length; the write function's result for a direct write (length not below the block
// size); -1 when a needed flush fails.
int64_t cache_pwrite(cache_pwrite_ctx *ctx, const void *data, uint64_t length, int64_t offset);
// 0 when nothing was pending; else the bytes written. A short write goes on with the
// rest; a failing or stalled write gives -1 and the unwritten data stays pending.
int64_t cache_pwrite_fflush(cache_pwrite_ctx *ctx);
// Flushes (the result is not reported), frees the buffer and the record; 0.
int cache_pwrite_close(cache_pwrite_ctx *ctx);
// Forgets pending data without writing it and frees the cache; 0.
int cache_pwrite_discard(cache_pwrite_ctx *ctx);

cache_pread_ctx *cache_pread_new(const cache_pread_arg *arg);
// Bytes delivered (0 at or beyond the known file size), or -1 when the read function
// fails before anything was delivered.
int64_t cache_pread(cache_pread_ctx *ctx, void *buf, uint64_t length, int64_t offset);
void cache_pread_clear(cache_pread_ctx *ctx);
int cache_pread_close(cache_pread_ctx *ctx);
