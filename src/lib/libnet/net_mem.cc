// Memory-buffer channel: a growable byte buffer with a read position. A write
// after a read starts a new message, so a request and its answer can share it.
#include <string.h>

#include "libnet/libnet.h"
#include "libpal/libpal.h"

#define NET_MEM_FIRST_CAP 4096

net_mem *net_mem_new(void) {
    net_mem *mem = (net_mem *)pl_zalloc(sizeof(net_mem));
    if (!mem) return nullptr;
    mem->data = (uint8_t *)pl_malloc(NET_MEM_FIRST_CAP);
    if (!mem->data) {
        pl_free(mem);
        return nullptr;
    }
    mem->cap = NET_MEM_FIRST_CAP;
    return mem;
}

void net_mem_free(net_mem *mem) {
    if (!mem) return;
    pl_free(mem->data);
    pl_free(mem);
}

int net_mem_read(net_mem *mem, void *buf, int n) {
    if (!mem || n < 0) return -1;
    mem->wcount = 0;
    uint64_t avail = mem->len - mem->rpos;
    uint64_t take = (uint64_t)n < avail ? (uint64_t)n : avail;
    if (take) memcpy(buf, mem->data + mem->rpos, take);
    mem->rpos += take;
    return (int)take;
}

int net_mem_write(net_mem *mem, const void *buf, int n) {
    if (!mem || n < 0) return -1;
    if (mem->rpos > 0) {
        mem->len = 0;
        mem->rpos = 0;
    }
    uint64_t need = mem->len + (uint64_t)n;
    if (need > mem->cap) {
        uint64_t cap = mem->cap ? mem->cap : NET_MEM_FIRST_CAP;
        while (cap < need) cap *= 2;
        uint8_t *p = (uint8_t *)pl_realloc(mem->data, cap);
        if (!p) return -1;
        mem->data = p;
        mem->cap = cap;
    }
    if (n) memcpy(mem->data + mem->len, buf, (size_t)n);
    mem->len = need;
    mem->wcount += (uint64_t)n;
    return n;
}
