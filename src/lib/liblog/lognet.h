// Syslog client: each log line that passes the level as an RFC 3164 message over UDP
// or TCP, connected lazily by the first line after the open.
#pragma once

#include <stdint.h>

struct log2_ctx;

#define LOG_NET_URL_SIZE 8192
#define LOG_NET_KIND_UDP 2
#define LOG_NET_KIND_TCP 4

// The syslog target's part of the logger.
struct log_net {
    char url[LOG_NET_URL_SIZE];
    char host[LOG_NET_URL_SIZE];
    int32_t port;      // 0: the service default
    uint32_t kind;     // LOG_NET_KIND_UDP or LOG_NET_KIND_TCP
    int32_t sock;      // 0 or below: none
    uint32_t state;    // 0 closed, 1 opened, 2 connected
    log2_ctx *logger;  // the owning logger (for its flags)
};

struct code_name;

int log_net_open(log_net *part, const char *url);
int syslog_write(log_net *part, int level, const char *tag, const char *line, int length);
int log_net_connect(log_net *part);
int log_net_close(log_net *part);
const char *log_net_get_url(log_net *part);
int syslog_open(const char *host, const char *port, int kind);
int syslog_send(log2_ctx *logger, int sock, const char *priority, const char *tag, const char *msg);
int syslog_name_2_code(const char *name, const code_name *table);
const char *syslog_level_name(int level);
