// Pcap capture writer.
#include "libpal/mpcap/pcap.h"

#include <errno.h>
#include <string.h>

#include "libpal/libpal.h"
#include "liblog/liblog.h"

// Builds a global header once, already in file byte order, then streams packets after it through a
// dumper that owns a stdio stream and its own copy of the path. Creating and appending share one
// constructor and differ in the open mode and in when the global header is written. Packet headers
// are converted on each write by the swap flag in the global header, so that header must outlive
// its dumpers. The size limit reads the file back into memory, walks it packet by packet and
// rewrites it, which replaces the dumper's stream.
#define TAG "bsv"

#define PCAP_FILE_HDR 24
#define PCAP_PKT_HDR 16

static uint32_t pcap_sw32(uint32_t v, int swap) { return swap ? __builtin_bswap32(v) : v; }
static uint16_t pcap_sw16(uint16_t v, int swap) { return swap ? __builtin_bswap16(v) : v; }

pcap_header *pcap_open_dead(int linktype, int snaplen, int order) {
    pcap_header *h = (pcap_header *)pl_zalloc(sizeof *h);
    if (!h) return nullptr;
    int sw = order == PCAP_ORDER_BE ? 1 : 0;
    // Fields are stored already swapped, so pcap_header_bytes can copy them as they are: a snaplen
    // of 65535 (0x0000ffff) is kept as 0xffff0000 when sw is 1.
    h->magic = pcap_sw32(PCAP_MAGIC, sw);
    h->version_major = pcap_sw16(2, sw);
    h->version_minor = pcap_sw16(4, sw);
    h->thiszone = 0;
    h->sigfigs = 0;
    h->snaplen = pcap_sw32((uint32_t)snaplen, sw);
    h->linktype = pcap_sw32((uint32_t)linktype, sw);
    h->swapped = sw;
    return h;
}

void pcap_close(pcap_header *header) { pl_free(header); }

// The 24 bytes of the global header in file order.
static void pcap_header_bytes(const pcap_header *h, unsigned char out[PCAP_FILE_HDR]) {
    memcpy(out, &h->magic, 4);
    memcpy(out + 4, &h->version_major, 2);
    memcpy(out + 6, &h->version_minor, 2);
    memcpy(out + 8, &h->thiszone, 4);
    memcpy(out + 12, &h->sigfigs, 4);
    memcpy(out + 16, &h->snaplen, 4);
    memcpy(out + 20, &h->linktype, 4);
}

static int pcap_write_header(pcap_dumper *d) {
    unsigned char b[PCAP_FILE_HDR];
    pcap_header_bytes(d->header, b);
    return fwrite(b, 1, sizeof b, d->file) == sizeof b ? 0 : -1;
}

static pcap_dumper *pcap_dumper_new(pcap_header *header, const char *path, const char *mode) {
    if (!header || !path) return nullptr;
    pcap_dumper *d = (pcap_dumper *)pl_zalloc(sizeof *d);
    if (!d) return nullptr;
    d->header = header;
    d->kind = PCAP_KIND_FILE;
    d->path = pl_strdup(path);
    // The zeroed allocation left file null, so a failed pl_strdup and a failed fopen both end in
    // the one cleanup branch below.
    if (d->path) d->file = fopen(path, mode);
    if (!d->file) {
        pl_free(d->path);
        pl_free(d);
        return nullptr;
    }
    return d;
}

pcap_dumper *pcap_dump_open(pcap_header *header, const char *path) {
    pcap_dumper *d = pcap_dumper_new(header, path, "wb+");  // readable: the size limit reads it back
    if (!d) return nullptr;
    if (pcap_write_header(d) != 0) {
        pcap_dump_close(d);
        return nullptr;
    }
    return d;
}

pcap_dumper *pcap_dump_open_append(pcap_header *header, const char *path) {
    pcap_dumper *d = pcap_dumper_new(header, path, "ab+");
    if (!d) return nullptr;
    // Position 0 at the end means an empty file. The header of a non-empty file is not read back,
    // so the caller's header must have the byte order already used there.
    if (fseeko(d->file, 0, SEEK_END) != 0 || (ftello(d->file) == 0 && pcap_write_header(d) != 0)) {
        pcap_dump_close(d);
        return nullptr;
    }
    return d;
}

int pcap_dump(pcap_dumper *d, const pcap_pkthdr *hdr, const void *data) {
    if (!d || !d->file || !hdr) return -1;
    int sw = d->header->swapped;
    uint32_t f[4] = {pcap_sw32(hdr->ts_sec, sw), pcap_sw32(hdr->ts_usec, sw), pcap_sw32(hdr->caplen, sw),
                     pcap_sw32(hdr->len, sw)};
    fwrite(f, 1, sizeof f, d->file);
    if (hdr->caplen == 0) return 0;
    return (int)fwrite(data, 1, hdr->caplen, d->file);
}

int64_t pcap_dump_ftell(pcap_dumper *d) {
    if (!d) return -1;
    if (d->kind != PCAP_KIND_FILE) return (int64_t)d->count;
    return d->file ? (int64_t)ftello(d->file) : -1;
}

void pcap_dump_close(pcap_dumper *d) {
    if (!d) return;
    if (d->file) fclose(d->file);
    pl_free(d->path);
    pl_free(d);
}

int pcap_dump_pipe_reset(pcap_dumper *d) {
    if (!d || d->kind == PCAP_KIND_FILE) return -1;
    d->count = 0;
    d->connected = 0;
    return 0;
}

// Pipe dumpers keep no named-pipe server here, and that server cannot
// disconnect a client on this system anyway; nothing to ask.
int pcap_dump_pipe_disconnect(pcap_dumper *d) {
    if (!d || d->kind == PCAP_KIND_FILE) return -1;
    return 0;
}

// The captured length of the packet header at p, in the file's byte order.
static uint64_t pcap_caplen_at(const unsigned char *p, int swapped) {
    uint32_t v;
    // The captured length follows two 4-byte timestamp fields; memcpy is used because p can be at
    // any alignment.
    memcpy(&v, p + 8, 4);
    return pcap_sw32(v, swapped);
}

int pcap_dump_set_fsize(pcap_dumper *d, int64_t limit) {
    if (!d || !d->file || d->kind != PCAP_KIND_FILE) return -1;
    FILE *f = d->file;
    int64_t size = -1;
    if (fflush(f) == 0 && fseeko(f, 0, SEEK_END) == 0) size = (int64_t)ftello(f);
    if (size < 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "ftell error: ");
        return -1;
    }
    if (size < limit) return 0;

    unsigned char *data = (unsigned char *)pl_malloc((uint64_t)size ? (uint64_t)size : 1);
    if (!data) return -1;
    int rc = -1;
    uint64_t usize = 0;
    if (fseeko(f, 0, SEEK_SET) == 0) usize = fread(data, 1, (size_t)size, f);

    // Walk the packets to the first one that starts in the newer half.
    uint64_t half = limit > 0 ? (uint64_t)limit / 2 : 0;
    // With limit 1000, half is 500. Packets of 100 captured bytes take 116 each and start at 24,
    // 140, 256, 372, 488 and 604, so the kept part begins at 604.
    uint64_t off = PCAP_FILE_HDR;
    int found = 0;
    while (off < usize) {
        if (off >= half) {
            found = 1;
            break;
        }
        if (off + PCAP_PKT_HDR > usize) break;
        uint64_t next = off + PCAP_PKT_HDR + pcap_caplen_at(data + off, d->header->swapped);
        if (next > usize) break;  // a packet that reaches past the data
        off = next;
    }
    if (usize < PCAP_FILE_HDR || !found) {
        LOG_ERR(TAG, "file error offset=%d fsize=%d\n", (int)off, (int)size);
    } else {
        // Opening truncates the file, which is why its contents were read first. The old stream is
        // closed after the open succeeds, so a failed open leaves the dumper with a working
        // stream.
        FILE *nf = fopen(d->path, "wb+");
        if (!nf) {
            LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "fopen error: ");
        } else {
            fclose(f);
            d->file = nf;
            fwrite(data, 1, PCAP_FILE_HDR, nf);
            fwrite(data + off, 1, (size_t)(usize - off), nf);
            fflush(nf);
            rc = 0;
        }
    }
    // Reading moved the position, so both outcomes go back to the end, where the next pcap_dump
    // must write.
    fseeko(d->file, 0, SEEK_END);
    pl_free(data);
    return rc;
}
