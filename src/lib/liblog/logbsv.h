// UDP target of binary log records: envelope packets to a collector named by a URL
// ("udp://host[:port]", "udps://..." ciphers the packets). The socket is opened by a
// short-lived thread "bsvnet" so that no log call waits for it; the first packet made
// meanwhile is kept and sent by that thread, later ones are dropped until it is done.
#pragma once

#include <pthread.h>
#include <stdint.h>

#define LOG_BSV_URL_SIZE 8192
#define LOG_BSV_DEF_PORT 514
#define LOG_BSV_KEEP_SIZE 8192

struct os_socket_handle;
struct os_thread;

// The record target's part of the logger.
struct log_bsv {
    char url[LOG_BSV_URL_SIZE];
    char host[LOG_BSV_URL_SIZE];
    int32_t port;                 // default 514
    os_socket_handle *sock;       // UDP socket, null when none
    int32_t first_len;            // length of the packet kept while the opener runs
    int32_t first_level;          // its level argument
    os_thread *opener;            // opener thread, null when none to reap
    char first_pkt[LOG_BSV_KEEP_SIZE];
    int32_t opening;              // 1 while the opener has not looked at the kept packet
    pthread_mutex_t lock;         // opening, sock and the kept packet
};

void log_bsv_init(log_bsv *part);
// 0, or -1 when the URL cannot be parsed.
int log_bsv_udp_open(log_bsv *part, const char *url);
// The net hook of the log tap.
void log_bsv_udp_send(int level_arg, const void *packet, int length, void *part);
// Removes the hook, waits for the opener, closes the socket; 0.
int log_bsv_close(log_bsv *part);
const char *log_bsv_get_url(log_bsv *part);
