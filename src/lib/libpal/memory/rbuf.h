// Block ring buffer: fixed-size slots carrying length-prefixed blocks from any number
// of writers to readers. A full ring drops its oldest block; a writer never waits
// unless it asks to (rbuf_write_wait).
#pragma once

#include <stdint.h>

struct mutex;
struct pcond;

struct rbuf {
    uint64_t all_size;      // bytes of the slot area
    uint64_t BlockSize;     // bytes of one slot: maximal payload + bs_byte
    uint64_t queued;        // blocks in the ring
    uint64_t MaxQueueSize;  // number of slots
    uint8_t *slots;
    uint64_t read_idx;      // ever-increasing block numbers; block k is in slot k % MaxQueueSize
    uint64_t write_idx;
    uint64_t write_byte;
    uint64_t write_count;
    uint64_t read_byte;
    uint64_t read_count;
    uint64_t drop_byte;
    uint64_t drop_count;
    int64_t pending;        // payload bytes queued; atomic, read without the mutex before waits
    mutex *mtx;
    pcond *data_ev;         // readers wait on it
    pcond *space_ev;        // writers that choose to wait use it
    int32_t hdr4;           // 1: 4-byte length headers
    uint32_t bs_byte;       // 2 or 4
};

struct rbuf_stat {
    uint64_t write_byte;
    uint64_t read_byte;
    uint64_t drop_byte;
    uint64_t write_count;
    uint64_t read_count;
    uint64_t drop_count;
};

// Hands one queued payload (in place) to the caller of rbuf_read_proc.
typedef void (*rbuf_proc)(const void *payload, uint32_t len);

rbuf *rbuf_init(uint64_t all_size, uint64_t block_size);
int rbuf_exit(rbuf *h);
int rbuf_clear(rbuf *h);

// Reserves a block of size bytes and returns its payload area with the ring's mutex
// held; fill it, then call rbuf_unlock. Null (no lock) for a size that does not fit.
void *rbuf_alloc_lock(rbuf *h, uint64_t size);
void rbuf_unlock(rbuf *h);
int rbuf_write(rbuf *h, const void *block, uint64_t size);
int rbuf_write_wait(rbuf *h, const void *block, uint64_t size, int ms);
int rbuf_is_full(rbuf *h);
int rbuf_is_empty(rbuf *h);

// Mode 0 raw blocks with headers, 1 one payload, 2 every payload to a proc, 3 as many
// payloads as fit. Bytes copied, 0 when nothing came (or a wait failed), -1 refused.
int64_t rbuf_read_imp(rbuf *h, void *buf, uint64_t len, int mode, int ms, rbuf_proc proc);
int64_t rbuf_read(rbuf *h, void *buf, uint64_t len);
int64_t rbuf_read_timeout(rbuf *h, void *buf, uint64_t len, int ms);
int64_t rbuf_read_proc(rbuf *h, rbuf_proc proc);
int64_t rbuf_read_raw(rbuf *h, void *buf, uint64_t len);
int64_t rbuf_read_all(rbuf *h, void *buf, uint64_t len);
int64_t rbuf_read_all_timeout(rbuf *h, void *buf, uint64_t len, int ms);

int rbuf_get_stat(rbuf *h, rbuf_stat *st);
uint64_t rbuf_get_drop_count(rbuf *h);
int64_t rbuf_get_pending(rbuf *h);
