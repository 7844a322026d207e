// Block ring buffer. Every index, count and statistic changes under the ring's mutex;
// the pending byte count also changes atomically, since readers look at it without the
// mutex before they decide to wait.
#include "libpal/memory/rbuf.h"

#include <string.h>

#include "libpal/comm/os_mutex.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"

// Queues variable-length blocks in a fixed array of equal slots, each holding a length prefix and
// then the payload. Writers reserve a slot with rbuf_alloc_lock, fill it under the mutex and
// publish it with rbuf_unlock, which signals data_ev; when the slots run out, the oldest block is
// dropped. The read functions share rbuf_read_imp, where a mode picks the output form, and signal
// space_ev for writers in rbuf_write_wait. While the mutex is free, queued equals write_idx -
// read_idx, and pending equals the payload bytes of those blocks.
#define TAG "bsv"

// A refused call: the broken condition's text at error level with the stack text.
static void rbuf_refuse(const char *text) {
    LOG2_AT(LOG2_ERR, TAG, "expr[%s]: assert failed\n", text);
    pl_dump_stack();
}

static inline void pending_add(rbuf *h, int64_t n) { __atomic_add_fetch(&h->pending, n, __ATOMIC_SEQ_CST); }
static inline int64_t pending_get(rbuf *h) { return __atomic_load_n(&h->pending, __ATOMIC_SEQ_CST); }

// Indexes only grow and are wrapped here, so read_idx < write_idx is enough to tell that blocks
// are queued. With 4 slots, index 6 lands in slot 2. BlockSize includes the length prefix.
static inline uint8_t *slot_of(rbuf *h, uint64_t k) { return h->slots + (k % h->MaxQueueSize) * h->BlockSize; }

static inline uint32_t slot_len(rbuf *h, const uint8_t *slot) {
    if (h->bs_byte == 4) {
        uint32_t v;
        // Copied bytewise because slots need not be aligned: a block size of 5 with a 2-byte
        // prefix puts the second slot at offset 7.
        memcpy(&v, slot, 4);
        return v;
    }
    uint16_t v;
    memcpy(&v, slot, 2);
    return v;
}

static inline void slot_set_len(rbuf *h, uint8_t *slot, uint64_t len) {
    if (h->bs_byte == 4) {
        uint32_t v = (uint32_t)len;
        memcpy(slot, &v, 4);
    } else {
        // The narrowing loses nothing, since rbuf_alloc_lock has limited the length to the block
        // size that chose this prefix width.
        uint16_t v = (uint16_t)len;
        memcpy(slot, &v, 2);
    }
}

static void rbuf_free_parts(rbuf *h) {
    // Also reached from rbuf_init when a part could not be created, so these release functions may
    // be given null.
    pcond_exit(h->space_ev);
    pcond_exit(h->data_ev);
    mutex_free(h->mtx);
    pl_free(h->slots);
    pl_free(h);
}

rbuf *rbuf_init(uint64_t all_size, uint64_t block_size) {
    if (!(all_size > 2)) {
        rbuf_refuse("all_size>2");
        return nullptr;
    }
    uint32_t bs = (uint32_t)block_size;
    if (bs < 3) {
        rbuf_refuse("block_size>2 && block_size<=UINT16_MAX");
        return nullptr;
    }
    // The prefix must hold the largest length: 65535 still fits in 2 bytes, 65536 needs 4.
    uint32_t bs_byte = bs > UINT16_MAX ? 4 : 2;
    uint64_t slot_size = (uint64_t)bs + bs_byte;
    // Whole slots only. An all_size of 1024 and block_size of 100 give slots of 102 bytes and 10
    // of them; the last 4 bytes stay unused.
    uint64_t max_q = all_size / slot_size;
    // With a single slot, rbuf_is_full would be true even for an empty ring, and rbuf_write_wait
    // could never write.
    if (max_q < 2) {
        LOG_ERR(TAG, "MaxQueueSize=%d <2 error\n", (int)max_q);
        return nullptr;
    }
    uint8_t *slots = (uint8_t *)pl_malloc(all_size);
    if (!slots) return nullptr;
    rbuf *h = (rbuf *)pl_zalloc(sizeof *h);
    if (!h) {
        pl_free(slots);
        return nullptr;
    }
    h->slots = slots;
    h->all_size = all_size;
    h->bs_byte = bs_byte;
    h->hdr4 = bs_byte == 4;
    h->BlockSize = slot_size;
    h->MaxQueueSize = max_q;
    h->mtx = mutex_malloc();
    h->data_ev = pcond_init();
    h->space_ev = pcond_init();
    if (!h->mtx || !h->data_ev || !h->space_ev) {
        rbuf_free_parts(h);
        return nullptr;
    }
    return h;
}

int rbuf_exit(rbuf *h) {
    if (h == NULL) {
        rbuf_refuse("h!=NULL");
        return -1;
    }
    rbuf_free_parts(h);
    return 0;
}

int rbuf_clear(rbuf *h) {
    if (h == NULL) {
        rbuf_refuse("h!=NULL");
        return -1;
    }
    mutex_lock(h->mtx);
    // Queued blocks are discarded without being counted as drops, and the statistics restart from
    // zero as well.
    h->queued = 0;
    h->read_idx = h->write_idx = 0;
    h->write_byte = h->write_count = 0;
    h->read_byte = h->read_count = 0;
    h->drop_byte = h->drop_count = 0;
    // Nothing is queued any more: a pending count left over would keep readers from waiting.
    __atomic_store_n(&h->pending, 0, __ATOMIC_SEQ_CST);
    mutex_unlock(h->mtx);
    pcond_reset(h->data_ev);
    pcond_reset(h->space_ev);
    return 0;
}

void *rbuf_alloc_lock(rbuf *h, uint64_t size) {
    if (h == NULL) {
        rbuf_refuse("h!=NULL");
        return nullptr;
    }
    rbuf *ctx = h;
    if (!(size > 0 && size <= ctx->BlockSize - ctx->bs_byte)) {
        rbuf_refuse("size>0 && size<=ctx->BlockSize-ctx->bs_byte");
        return nullptr;
    }
    // Still held when a slot is returned: the caller must fill it promptly and call rbuf_unlock. A
    // null result leaves the mutex free, and rbuf_unlock must not follow.
    mutex_lock(h->mtx);
    uint64_t old = h->queued++;
    if (old >= h->MaxQueueSize) {
        // Full: the oldest block makes room; a writer never waits here.
        uint32_t L = slot_len(h, slot_of(h, h->read_idx));
        // In a full ring the oldest block lies in the very slot about to be written, so its length
        // is taken before slot_set_len replaces it. With 4 slots, read_idx 0 and write_idx 4, both
        // map to slot 0; afterwards read_idx is 1, write_idx is 5 and queued is 4 again.
        h->drop_byte += L;
        h->drop_count++;
        pending_add(h, -(int64_t)L);
        h->read_idx++;
        h->queued = old;
    }
    uint8_t *slot = slot_of(h, h->write_idx);
    h->write_idx++;
    slot_set_len(h, slot, size);
    h->write_count++;
    h->write_byte += size;
    // Counted here, so that a block reserved by a caller is accounted like a written one;
    // readers cannot reach it before rbuf_unlock.
    pending_add(h, (int64_t)size);
    // Points past the prefix at room for size bytes, which may still hold an older block's
    // contents.
    return slot + h->bs_byte;
}

void rbuf_unlock(rbuf *h) {
    if (!h) return;
    mutex_unlock(h->mtx);
    // Signalled after the mutex is released, so that a woken reader does not block on it straight
    // away.
    pcond_signal(h->data_ev);
}

int rbuf_write(rbuf *h, const void *block, uint64_t size) {
    if (block == NULL) {
        rbuf_refuse("block!=NULL");
        return -1;
    }
    // A null ring or a size outside the slot is refused in there, before the mutex is taken. If
    // the ring is full, this write displaces the oldest block instead of failing.
    void *p = rbuf_alloc_lock(h, size);
    if (!p) return -1;
    memcpy(p, block, size);
    rbuf_unlock(h);
    return 0;
}

int rbuf_write_wait(rbuf *h, const void *block, uint64_t size, int ms) {
    if (h == NULL) {
        rbuf_refuse("h!=NULL");
        return -1;
    }
    for (int waits = 0; rbuf_is_full(h); waits++) {
        // Allows two waits of ms each, then gives up if the ring is still full. A negative result
        // from a wait is passed on as it is.
        if (waits == 2) return -1;
        int r = pcond_wait(h->space_ev, ms);
        if (r < 0) return r;
    }
    return rbuf_write(h, block, size);
}

int rbuf_is_full(rbuf *h) {
    if (!h) return 0;
    mutex_lock(h->mtx);
    // Reports full one slot early: with 4 slots it is true from 3 queued blocks, whereas
    // rbuf_alloc_lock starts dropping only at 4.
    int full = h->queued + 1 >= h->MaxQueueSize;
    mutex_unlock(h->mtx);
    return full;
}

int rbuf_is_empty(rbuf *h) {
    if (!h) return 1;
    mutex_lock(h->mtx);
    int empty = h->read_idx >= h->write_idx;
    mutex_unlock(h->mtx);
    return empty;
}

int64_t rbuf_read_imp(rbuf *h, void *buf, uint64_t len, int mode, int ms, rbuf_proc proc) {
    if (h == NULL) {
        rbuf_refuse("h!=NULL");
        return -1;
    }
    rbuf *ctx = h;
    // Mode 0 copies blocks with their length prefixes, 1 copies a single payload, 2 hands each
    // payload to proc, and 3 packs payloads together without marking where one ends. Only mode 2
    // needs no buffer.
    if (mode == 2 ? proc == NULL : buf == NULL) {
        rbuf_refuse("buf!=NULL");
        return -1;
    }
    // The buffer must have room for one block of the largest size; otherwise the loop below could
    // stop before taking anything and the caller would never advance.
    if (mode == 0 && !(len >= ctx->BlockSize)) {
        rbuf_refuse("len>=ctx->BlockSize");
        return -1;
    }
    if ((mode == 1 || mode == 3) && !(len + ctx->bs_byte >= ctx->BlockSize)) {
        rbuf_refuse("len+ctx->bs_byte>=ctx->BlockSize");
        return -1;
    }
    // The callback mode skips this wait and simply handles what is queued. In the other modes a
    // wait that ends without data gives 0, while -1 is kept for refused arguments.
    if (mode != 2 && pending_get(h) == 0) {
        // The event may still carry a signal from a block read meanwhile: wait a second time.
        if (pcond_wait(h->data_ev, ms) < 0) return 0;
        if (pending_get(h) == 0) {
            if (pcond_wait(h->data_ev, ms) < 0) return 0;
            if (pending_get(h) == 0) return 0;
        }
    }
    uint8_t *out = (uint8_t *)buf;
    uint64_t room = len;
    uint64_t copied = 0;
    // Room is tested against the largest possible block, not the next one's length. With payloads
    // up to 100, mode 3 and a 250-byte buffer, blocks of 60 leave 190, 130, then 70, and reading
    // stops after three although a fourth would fit.
    uint64_t need = mode == 0 ? ctx->BlockSize : ctx->BlockSize - ctx->bs_byte;
    mutex_lock(h->mtx);
    // Counts passes, not blocks: draining five blocks in one call adds 1, and so does a pass that
    // finds nothing.
    h->read_count++;
    while (h->read_idx < h->write_idx) {
        if (mode != 2 && room < need) break;
        uint8_t *slot = slot_of(h, h->read_idx);
        h->read_idx++;
        uint32_t L = slot_len(h, slot);
        h->read_byte += L;
        uint64_t n = 0;
        if (mode == 0) {
            // The prefix is included in the copy and in the returned total, so a 5-byte payload
            // with a 2-byte prefix yields 7.
            n = (uint64_t)L + h->bs_byte;
            memcpy(out, slot, n);
        } else if (mode == 2) {
            // Runs with the mutex held, so writers wait until it returns. The data must be copied
            // if needed later, because the slot can be overwritten once the mutex is free.
            proc(slot + h->bs_byte, L);
        } else {
            n = L;
            memcpy(out, slot + h->bs_byte, n);
        }
        h->queued--;
        // Only the payload length is subtracted in every mode, matching what rbuf_alloc_lock
        // added.
        pending_add(h, -(int64_t)L);
        out += n;
        room -= n;
        copied += n;
        if (mode == 1) break;
    }
    mutex_unlock(h->mtx);
    // Frees a writer waiting in rbuf_write_wait; it checks rbuf_is_full again, so a signal after
    // an empty pass does no harm.
    pcond_signal(h->space_ev);
    return mode == 2 ? 0 : (int64_t)copied;
}

int64_t rbuf_read(rbuf *h, void *buf, uint64_t len) { return rbuf_read_imp(h, buf, len, 1, 0, nullptr); }

int64_t rbuf_read_timeout(rbuf *h, void *buf, uint64_t len, int ms) {
    return rbuf_read_imp(h, buf, len, 1, ms, nullptr);
}

int64_t rbuf_read_proc(rbuf *h, rbuf_proc proc) { return rbuf_read_imp(h, nullptr, 0, 2, 0, proc); }

int64_t rbuf_read_raw(rbuf *h, void *buf, uint64_t len) { return rbuf_read_imp(h, buf, len, 0, 0, nullptr); }

int64_t rbuf_read_all(rbuf *h, void *buf, uint64_t len) { return rbuf_read_imp(h, buf, len, 3, 0, nullptr); }

int64_t rbuf_read_all_timeout(rbuf *h, void *buf, uint64_t len, int ms) {
    return rbuf_read_imp(h, buf, len, 3, ms, nullptr);
}

int rbuf_get_stat(rbuf *h, rbuf_stat *st) {
    if (h == NULL) {
        rbuf_refuse("h!=NULL");
        return -1;
    }
    // One lock around all six gives figures that agree with each other: write_byte - read_byte -
    // drop_byte is the payload still queued. Three 10-byte writes with one read and one dropped
    // leave 10.
    mutex_lock(h->mtx);
    st->write_byte = h->write_byte;
    st->read_byte = h->read_byte;
    st->drop_byte = h->drop_byte;
    st->write_count = h->write_count;
    st->read_count = h->read_count;
    st->drop_count = h->drop_count;
    mutex_unlock(h->mtx);
    return 0;
}

uint64_t rbuf_get_drop_count(rbuf *h) {
    if (h == NULL) {
        rbuf_refuse("h!=NULL");
        return 0;
    }
    mutex_lock(h->mtx);
    uint64_t n = h->drop_count;
    mutex_unlock(h->mtx);
    return n;
}

// Takes no lock, so the value may be outdated on return. It leaves out prefixes but includes a
// block that is reserved and not yet released by rbuf_unlock.
int64_t rbuf_get_pending(rbuf *h) { return h ? pending_get(h) : 0; }
