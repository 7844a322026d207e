// Capture files of binary records: one pcap packet per record, with the link type
// 146 + record type (the user-defined link types), time stamps from the record's
// sec and usec fields and the record from byte 12 on as packet data.
#pragma once

#include <stdint.h>

struct pcap_header;
struct pcap_dumper;
struct bsv_value;

#define BSVF_SNAPLEN 65536

struct bsvf_pcap {
    pcap_header *header;
    pcap_dumper *dumper;
    bsv_value *schema;
};

int bsvf_type_2_dlt(int type);  // link type, or -1 after "type=%d error\n"
// New writer, or null (nothing left allocated); append continues an existing file.
bsvf_pcap *bsvf_pcap_create_imp(const char *path, int append, int type);
bsvf_pcap *bsvf_pcap_create(const char *path, int type);
bsvf_pcap *bsvf_pcap_append(const char *path, int type);
// The dumper's result; a record of 1 to 12 bytes is refused (-1).
int bsvf_pcap_write(bsvf_pcap *w, const void *rec, int len);
int bsvf_pcap_close(bsvf_pcap *w);  // 0
int bsvf_pcap_set_fsize(bsvf_pcap *w, int64_t bytes);
int bsvf_pcap_flush(bsvf_pcap *w);
int bsvf_pcap_pipe_reset(bsvf_pcap *w, void *arg);
int bsvf_pcap_pipe_disconnect(bsvf_pcap *w, void *arg);
