// Syslog client: each log line that passes the level as an RFC 3164 message over UDP
// or TCP, connected lazily by the first line after the open.
#pragma once

#include <stdint.h>

struct log2_ctx;

#define LOG_NET_URL_SIZE 8192
#define LOG_NET_KIND_UDP 2
#define LOG_NET_KIND_TCP 4

// Largest message text; the message goes out with its terminating NUL.
#define SYSLOG_MSG_MAX 1535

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

// The facility and priority name tables, each ending in a row with a null name.
extern const code_name g_syslog_facility_names[];
extern const code_name g_syslog_priority_names[];

// Stores and parses the URL ("udp://host:port", "tcp://host:port"); 0, or -1 when
// it cannot be parsed. Any open socket is closed; the next line connects.
int log_net_open(log_net *part, const char *url);
// Sends one line (length -1: its string length) at the level: bytes sent, 0 when the
// target is closed, negative when the line could not be sent after one reconnect.
int syslog_write(log_net *part, int level, const char *tag, const char *line, int length);
int log_net_connect(log_net *part);  // the new socket or -1
int log_net_close(log_net *part);    // 0
const char *log_net_get_url(log_net *part);
// Connected blocking socket to host and port (null: the service default) or -1.
// kind: LOG_NET_KIND_UDP and/or LOG_NET_KIND_TCP, UDP tried first.
int syslog_open(const char *host, const char *port, int kind);
// One message "facility.priority" (or "priority") with the tag and the line; bytes
// sent (with the NUL) or -1. logger (may be null) gives the time prefix to skip.
int syslog_send(log2_ctx *logger, int sock, const char *priority, const char *tag, const char *msg);
// Code of a name (case ignored) or of a decimal number that is one of the table's
// codes; -1 when not found.
int syslog_name_2_code(const char *name, const code_name *table);
const char *syslog_level_name(int level);  // priority name of a log level, or null
