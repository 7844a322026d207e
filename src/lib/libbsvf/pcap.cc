// Capture files of binary records over the pcap writer.
#include <stdio.h>

#include "libbsv/bsv_value.h"
#include "libbsvf/bsvf_pcap.h"
#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/mpcap/pcap.h"
#include "libpal/os/os_panic.h"

// Turns binary records into packets of a pcap file. Creation builds a handle in three steps, first
// the schema for the record type, then a pcap handle with the link type, then the dumper for the
// output, and a step that fails undoes the ones before it. Writing reads the time stamp through
// the schema and passes the rest of the record to the dumper. The handle stays usable until close,
// which frees it along with all three parts.
#define TAG "bsvf"
#define BSVF_DATA_OFF 12  // sec and usec stay in the packet header

// Type 1 gives 147 and type 15 gives 161; the -1 for other types stops creation before it
// allocates.
int bsvf_type_2_dlt(int type) {
    if (type >= 1 && type <= 15) return 146 + type;
    LOG_ERR(TAG, "type=%d error\n", type);
    return -1;
}

bsvf_pcap *bsvf_pcap_create_imp(const char *path, int append, int type) {
    int dlt = bsvf_type_2_dlt(type);
    if (dlt < 0 || !path) return nullptr;
    bsvf_pcap *w = (bsvf_pcap *)pl_zalloc(sizeof *w);
    if (!w) return nullptr;
    w->schema = bsv_type_open_value(type);
    if (!w->schema) {
        LOG_DBG(TAG, "bsv_value_init_form_type failed.\n");
        pl_free(w);
        return nullptr;
    }
    // The byte order follows the record type: a nonzero result selects big-endian.
    int order = bsv_type_get_os_endian(type) ? PCAP_ORDER_BE : PCAP_ORDER_LE;
    w->header = pcap_open_dead(dlt, BSVF_SNAPLEN, order);
    if (!w->header) {
        LOG_DBG(TAG, "pcap_open_dead failed.\n");
        bsv_value_exit(w->schema);
        pl_free(w);
        return nullptr;
    }
    w->dumper = append ? pcap_dump_open_append(w->header, path) : pcap_dump_open(w->header, path);
    if (!w->dumper) {
        LOG_DBG(TAG, "pcap_dump_open failed.\n");
        pcap_close(w->header);
        bsv_value_exit(w->schema);
        pl_free(w);
        return nullptr;
    }
    return w;
}

bsvf_pcap *bsvf_pcap_create(const char *path, int type) { return bsvf_pcap_create_imp(path, 0, type); }
bsvf_pcap *bsvf_pcap_append(const char *path, int type) { return bsvf_pcap_create_imp(path, 1, type); }

int bsvf_pcap_write(bsvf_pcap *w, const void *rec, int len) {
    if (!w || len < 0 || (len > 0 && !rec)) return -1;
    pcap_pkthdr hdr = {0, 0, 0, 0};
    if (len > 0) {
        // At least 13 bytes are needed: 13 gives a packet of 1 byte, while 12 would leave no data.
        PL_ASSERT_RET(TAG, len > 12, -1);
        // Schema fields 0 and 1 supply the seconds and microseconds, each cut to 32 bits.
        hdr.ts_sec = (uint32_t)bsv_value_get(w->schema, rec, (uint64_t)len, 0);
        hdr.ts_usec = (uint32_t)bsv_value_get(w->schema, rec, (uint64_t)len, 1);
        hdr.caplen = hdr.len = (uint32_t)(len - BSVF_DATA_OFF);
    }
    // An empty record makes an empty packet with a zero time stamp.
    return pcap_dump(w->dumper, &hdr, len > 0 ? (const uint8_t *)rec + BSVF_DATA_OFF : nullptr);
}

int bsvf_pcap_close(bsvf_pcap *w) {
    if (!w) return 0;
    if (w->schema) bsv_value_exit(w->schema);
    // The dumper was opened on the header, so it is closed first.
    pcap_dump_close(w->dumper);
    pcap_close(w->header);
    pl_free(w);
    return 0;
}

int bsvf_pcap_set_fsize(bsvf_pcap *w, int64_t bytes) {
    return w ? pcap_dump_set_fsize(w->dumper, bytes) : -1;
}

int bsvf_pcap_flush(bsvf_pcap *w) {
    if (!w || !w->dumper || !w->dumper->file) return -1;
    // This hands buffered data to the system but does not force it to disk.
    return fflush(w->dumper->file) == 0 ? 0 : -1;
}

int bsvf_pcap_pipe_reset(bsvf_pcap *w, void *) { return w ? pcap_dump_pipe_reset(w->dumper) : -1; }
int bsvf_pcap_pipe_disconnect(bsvf_pcap *w, void *) { return w ? pcap_dump_pipe_disconnect(w->dumper) : -1; }
