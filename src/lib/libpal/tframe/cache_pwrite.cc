// Write-behind and read-ahead block caches.
#include "libpal/tframe/cache_pwrite.h"

#include <string.h>

#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"

// Cuts down the number of calls to a positional read or write function by passing small sequential
// requests through one memory block. Writes collect in the block until one does not fit or follow
// on, and then go out through cache_pwrite_fflush. Reads are served from a block fetched in
// advance and refilled when it runs out. The two caches share no state, so a read cache does not
// see writes and must be cleared by hand when its data has changed.
#define TAG "pal"

/* ---- write-behind ---- */

cache_pwrite_ctx *cache_pwrite_new(const cache_pwrite_arg *arg) {
    if (!arg || !arg->write) return nullptr;
    cache_pwrite_ctx *ctx = (cache_pwrite_ctx *)pl_zalloc(sizeof *ctx);
    if (!ctx) return nullptr;
    // A size of 0 still gets a real buffer, so null can only mean failure; every write then goes
    // straight through.
    ctx->buf = (uint8_t *)pl_malloc(arg->size ? arg->size : 1);
    if (!ctx->buf) {
        pl_free(ctx);
        return nullptr;
    }
    ctx->size = arg->size;
    ctx->handle = arg->handle;
    ctx->write = arg->write;
    return ctx;
}

int64_t cache_pwrite_fflush(cache_pwrite_ctx *ctx) {
    PL_ASSERT_RET(TAG, ctx != NULL, -1);
    if (ctx->pending_len == 0) return 0;
    uint64_t done = 0;
    while (done < ctx->pending_len) {
        int64_t r = ctx->write(ctx->handle, ctx->buf + done, ctx->pending_len - done,
                               ctx->pending_off + (int64_t)done);
        // Zero counts as failure too, since the loop would otherwise never end. If 60 of 100 bytes
        // at offset 1000 were written, 40 stay pending at offset 1060.
        if (r <= 0) {
            // Keep what was not written pending, at the front of the block.
            if (done > 0) {
                memmove(ctx->buf, ctx->buf + done, ctx->pending_len - done);
                ctx->pending_len -= (uint32_t)done;
                ctx->pending_off += (int64_t)done;
            }
            return -1;
        }
        done += (uint64_t)r;
    }
    ctx->pending_len = 0;
    return (int64_t)done;
}

int64_t cache_pwrite(cache_pwrite_ctx *ctx, const void *data, uint64_t length, int64_t offset) {
    PL_ASSERT_RET(TAG, ctx != NULL, -1);
    if (length >= ctx->size) {
        // Older pending data goes out first, so that it cannot later overwrite this newer write
        // where they overlap.
        if (cache_pwrite_fflush(ctx) < 0) return -1;
        return ctx->write(ctx->handle, data, length, offset);
    }
    // Data joins the block only if it starts exactly where the pending bytes end and still fits.
    // With 100 bytes pending from offset 0, a write at 100 is appended and one at 200 forces a
    // flush.
    if (ctx->pending_len > 0 &&
        (offset != ctx->pending_off + (int64_t)ctx->pending_len ||
         (uint64_t)ctx->pending_len + length > ctx->size)) {
        if (cache_pwrite_fflush(ctx) < 0) return -1;
    }
    if (ctx->pending_len == 0) ctx->pending_off = offset;
    memcpy(ctx->buf + ctx->pending_len, data, length);
    ctx->pending_len += (uint32_t)length;
    // Means accepted, not yet written; a write error shows up in a later call that flushes.
    return (int64_t)length;
}

int cache_pwrite_close(cache_pwrite_ctx *ctx) {
    PL_ASSERT_RET(TAG, ctx != NULL, -1);
    // A caller that needs to know whether the last data was written must call cache_pwrite_fflush
    // itself before closing.
    cache_pwrite_fflush(ctx);
    pl_free(ctx->buf);
    pl_free(ctx);
    return 0;
}

int cache_pwrite_discard(cache_pwrite_ctx *ctx) {
    if (!ctx) return 0;
    pl_free(ctx->buf);
    pl_free(ctx);
    return 0;
}

/* ---- read-ahead ---- */

cache_pread_ctx *cache_pread_new(const cache_pread_arg *arg) {
    if (!arg || !arg->read) return nullptr;
    cache_pread_ctx *ctx = (cache_pread_ctx *)pl_zalloc(sizeof *ctx);
    if (!ctx) return nullptr;
    ctx->size = arg->size ? arg->size : CACHE_PREAD_DEF_SIZE;
    ctx->buf = (uint8_t *)pl_malloc(ctx->size);
    if (!ctx->buf) {
        pl_free(ctx);
        return nullptr;
    }
    ctx->file_size = arg->file_size;
    ctx->handle = arg->handle;
    ctx->read = arg->read;
    return ctx;
}

void cache_pread_clear(cache_pread_ctx *ctx) {
    if (!ctx) return;
    // Only the counters are reset; the buffer stays for the next refill.
    ctx->valid = 0;
    ctx->pos = 0;
}

int64_t cache_pread(cache_pread_ctx *ctx, void *buf, uint64_t length, int64_t offset) {
    if (!ctx) return -1;
    if (length >= ctx->size) {
        cache_pread_clear(ctx);
        return ctx->read(ctx->handle, buf, length, offset);
    }
    uint8_t *out = (uint8_t *)buf;
    uint64_t delivered = 0;
    if (ctx->valid > 0) {
        // Only a read that continues where the last one ended is served; any other offset, even
        // one inside the block, drops it.
        if (offset == ctx->block_off + (int64_t)ctx->pos) {
            uint64_t n = ctx->valid - ctx->pos;
            if (n > length) n = length;
            memcpy(out, ctx->buf + ctx->pos, n);
            ctx->pos += (uint32_t)n;
            delivered = n;
            if (ctx->pos >= ctx->valid) cache_pread_clear(ctx);
            if (delivered == length) return (int64_t)delivered;
        } else {
            cache_pread_clear(ctx);
        }
    }
    // Refill at the remaining offset.
    int64_t off = offset + (int64_t)delivered;
    uint64_t want = length - delivered;
    uint64_t amount = ctx->size;
    if (ctx->file_size > 0) {
        // Keeps the refill within the known file size: with 10000 bytes and a 4096 block, a refill
        // at 8192 asks for 1808.
        uint64_t left = (uint64_t)off < ctx->file_size ? ctx->file_size - (uint64_t)off : 0;
        if (amount > left) amount = left;
    }
    if (amount == 0) return (int64_t)delivered;
    int64_t r = ctx->read(ctx->handle, ctx->buf, amount, off);
    if (r < 0) {
        cache_pread_clear(ctx);
        // Bytes already handed over are reported as a short read.
        return delivered > 0 ? (int64_t)delivered : -1;
    }
    // want is below the block size, so one full refill covers it; if the function returns fewer
    // bytes, the caller gets a short count.
    uint64_t n = (uint64_t)r < want ? (uint64_t)r : want;
    memcpy(out + delivered, ctx->buf, n);
    ctx->block_off = off;
    ctx->pos = (uint32_t)n;
    // A block used up at once is marked empty. Otherwise a 100-byte request on a 4096-byte refill
    // leaves pos 100 and valid 4096 for the next call.
    ctx->valid = (n == (uint64_t)r) ? 0 : (uint32_t)r;
    return (int64_t)(delivered + n);
}

int cache_pread_close(cache_pread_ctx *ctx) {
    if (!ctx) return 0;
    pl_free(ctx->buf);
    pl_free(ctx);
    return 0;
}
