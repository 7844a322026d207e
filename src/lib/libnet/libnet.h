// Channel handles: one handle type for every byte channel (sockets, the standard
// streams, named pipes, serial lines, memory buffers), one read/write dispatcher
// by handle type, and the byte, line and text reads built on it.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "libpal/comm/verr.h"

// Handle types.
#define NET_SOCK_TYPE 0
#define NET_SOCK2_TYPE 1  // handled like NET_SOCK_TYPE
#define NET_STDIO_TYPE 2
#define NET_PIPE_SRV_TYPE 3
#define NET_PIPE_CLI_TYPE 4
#define NET_SERIAL_TYPE 5
#define NET_MEM_TYPE 6

// Status codes used by the channel library.
#define NET_ERR_GENERAL (-1)
#define NET_ERR_PARAM (-2)
#define NET_ERR_NOT_SUPPORTED (-37)
#define NET_ERR_CANCELLED (-70)

struct net_conn;

typedef int (*net_ssl_proc)(net_conn *conn, void *buf, int n);

// Checked while a socket read waits and while a connection is being made:
// a set stop flag, or a proc returning non-zero, makes the wait give up.
struct net_cancel_check {
    int stop;
    int (*proc)(void *arg, int timeout_ms);
    void *arg;
};

// One channel. Caller-owned; zero it before use.
struct net_conn {
    int type;
    void *handle;
    void *ssl;
    int timeout_ms;
    int disconnected;
    volatile int cancel;
    net_cancel_check *cancel_check;
    net_ssl_proc ssl_read;
    net_ssl_proc ssl_write;
};

// Memory buffer (type NET_MEM_TYPE): each write after a read starts a new message.
struct net_mem {
    uint8_t *data;
    uint64_t len;     // bytes held
    uint64_t cap;     // bytes allocated
    uint64_t rpos;    // read position
    uint64_t wcount;  // bytes written since the last read
};

// Dispatch.
int net_read(net_conn *conn, void *buf, int n);
int net_write(net_conn *conn, const void *buf, int n);
int net_close(net_conn *conn);

// Reads and writes on top of the dispatcher.
int net_getc(net_conn *conn, int *got);
int net_put_end(net_conn *conn);
int net_read_first(net_conn *conn, void *buf, int n, int timeout_ms);
int net_gets(net_conn *conn, char *buf, int size);
int net_getz(net_conn *conn, char *buf, int size);
int net_printf(net_conn *conn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int net_vprintf(net_conn *conn, const char *fmt, va_list ap);

// URL-driven opener ("net://mem" gives a memory handle).
int net_open2(net_conn *conn, const char *url, verr_info *errp);
int net_open_timeout(net_conn *conn, const char *url, int connect_timeout_ms);

// TLS procs: process-wide, and per handle (the handle's own win).
void net_set_ssl_procs(net_ssl_proc read_proc, net_ssl_proc write_proc);
net_conn *net_set_ssl(net_conn *conn, net_ssl_proc read_proc, net_ssl_proc write_proc);

// Memory buffers.
net_mem *net_mem_new(void);
int net_mem_read(net_mem *mem, void *buf, int n);
int net_mem_write(net_mem *mem, const void *buf, int n);
void net_mem_free(net_mem *mem);

// Standard streams (the handle is ignored).
int net_stdio_read(void *handle, void *buf, int n);
int net_stdio_write(void *handle, const void *buf, int n);

// Socket and named-pipe transfers.
int net_sock_read(net_conn *conn, void *buf, int n);
int net_sock_write(net_conn *conn, const void *buf, int n);
int npipe_read(net_conn *conn, void *buf, int n);
int npipe_write(net_conn *conn, const void *buf, int n);

// A copy of url with the password of its user part replaced by "***", for logs
// and error texts.
void net_url_mask(const char *url, char *out, uint64_t size);

int libnet_exit(void);
