// Pcap capture writer: classic pcap files (version 2.4) in either byte order,
// appending to existing files, and a size limit that drops the older half.
#pragma once

#include <stdint.h>
#include <stdio.h>

#define PCAP_MAGIC 0xa1b2c3d4u
#define PCAP_ORDER_LE 0
#define PCAP_ORDER_BE 1
#define PCAP_KIND_FILE 0
#define PCAP_KIND_PIPE 2  // kept by pipe dumpers; none are made here

// The 24 global-header bytes exactly as they go into the file, then the order flag.
struct pcap_header {
    uint32_t magic;
    uint16_t version_major;
    uint16_t version_minor;
    int32_t thiszone;
    uint32_t sigfigs;
    uint32_t snaplen;
    uint32_t linktype;
    int swapped;  // 1: a big-endian file, every field is written swapped
};

// Packet header as the caller fills it (host byte order).
struct pcap_pkthdr {
    uint32_t ts_sec;
    uint32_t ts_usec;
    uint32_t caplen;
    uint32_t len;
};

struct pcap_dumper {
    pcap_header *header;  // owned by the caller
    int kind;
    FILE *file;
    uint64_t count;  // bytes written (pipe dumpers)
    char *path;
    int connected;  // pipe dumpers
};

// order: PCAP_ORDER_LE or PCAP_ORDER_BE. Null on allocation failure.
pcap_header *pcap_open_dead(int linktype, int snaplen, int order);
void pcap_close(pcap_header *header);
// Creates or truncates path and writes the global header.
pcap_dumper *pcap_dump_open(pcap_header *header, const char *path);
// Appends to path; the global header is written only into an empty file.
pcap_dumper *pcap_dump_open_append(pcap_header *header, const char *path);
// Writes the packet header and caplen bytes of data; the data write's item count.
int pcap_dump(pcap_dumper *dumper, const pcap_pkthdr *hdr, const void *data);
int64_t pcap_dump_ftell(pcap_dumper *dumper);
void pcap_dump_close(pcap_dumper *dumper);
int pcap_dump_pipe_reset(pcap_dumper *dumper);
int pcap_dump_pipe_disconnect(pcap_dumper *dumper);
// At or above limit bytes, keeps the global header and the packets from the first
// one that starts at or after limit / 2. 0 (trimmed or not needed) or -1.
int pcap_dump_set_fsize(pcap_dumper *dumper, int64_t limit);
