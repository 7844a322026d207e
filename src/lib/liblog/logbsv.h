// UDP target of binary log records: envelope packets to a collector named by a URL.
#pragma once

#include <stdint.h>

#define LOG_BSV_URL_SIZE 8192
#define LOG_BSV_DEF_PORT 514

// The record target's part of the logger.
struct log_bsv {
    char url[LOG_BSV_URL_SIZE];
    char host[LOG_BSV_URL_SIZE];
    int32_t port;                // default 514
    void *sock;                  // UDP socket handle, null when none
    int32_t first_len;           // length of the packet kept while the opener runs
    int32_t first_level;         // its level argument
    void *opener;                // opener thread handle, null when not running
    char first_pkt[8192];        // the kept first packet
};

void log_bsv_init(log_bsv *part);
int log_bsv_udp_open(log_bsv *part, const char *url);
void log_bsv_udp_send(int level_arg, const void *packet, int length, void *part);
int log_bsv_close(log_bsv *part);
const char *log_bsv_get_url(log_bsv *part);
