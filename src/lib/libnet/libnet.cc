// Channel dispatcher and the byte, line and text reads on top of it.
#include "libnet/libnet.h"


#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "libpal/libpal.h"
#include "libpal/vfile/qvfile.h"
#include "libpal/os/os_panic.h"
#include "liblog/liblog.h"
#include "libpal/os/os_npipe.h"
#include "libpal/os/os_serial.h"
#include "libpal/comm/os_clock.h"
#include "libpal/network/os_socket.h"
#include "libnet/net_sock.h"
#include "libnet/net_event.h"

#define TAG "net"

static net_ssl_proc g_ssl_read_proc;
static net_ssl_proc g_ssl_write_proc;

void net_set_ssl_procs(net_ssl_proc read_proc, net_ssl_proc write_proc) {
    g_ssl_read_proc = read_proc;
    g_ssl_write_proc = write_proc;
}

net_conn *net_set_ssl(net_conn *conn, net_ssl_proc read_proc, net_ssl_proc write_proc) {
    if (!conn) return conn;
    conn->ssl_read = read_proc;
    conn->ssl_write = write_proc;
    return conn;
}

static int net_ssl_read(net_conn *conn, void *buf, int n) {
    if (conn->ssl_read) return conn->ssl_read(conn, buf, n);
    PL_ASSERT_FATAL(TAG, g_ssl_read_proc!=NULL);
    return g_ssl_read_proc(conn, buf, n);
}

static int net_ssl_write(net_conn *conn, const void *buf, int n) {
    if (conn->ssl_write) return conn->ssl_write(conn, (void *)buf, n);
    PL_ASSERT_FATAL(TAG, g_ssl_write_proc!=NULL);
    return g_ssl_write_proc(conn, (void *)buf, n);
}

// Standard streams.

int net_stdio_read(void *handle, void *buf, int n) {
    (void)handle;
    if (n <= 0) return 0;
    size_t got = fread(buf, 1, (size_t)n, stdin);
    // The read blocks: no bytes means end of input or an error, never "not yet".
    if (got == 0) return -1;
    return (int)got;
}

// All standard output of the channel library goes through here.
// Standard output goes through the buffered standard stream; what a command
// wrote appears when the stream is flushed (at its end-of-output byte).
int net_stdio_write(void *handle, const void *buf, int n) {
    (void)handle;
    if (n <= 0) return 0;
    if (!qv_stdout) {
        const char *p = (const char *)buf;
        int left = n;
        while (left > 0) {
            ssize_t w = write(STDOUT_FILENO, p, (size_t)left);
            if (w < 0) {
                if (errno == EINTR) continue;
                return -1;
            }
            p += w;
            left -= (int)w;
        }
        return n;
    }
    uint64_t w = qvfwrite(buf, 1, (uint64_t)n, qv_stdout);
    return w == (uint64_t)n ? n : -1;
}

// Sockets. The socket is non-blocking: each transfer takes what is there, and an
// empty one waits for readiness in short steps so that cancellation is seen soon.

static int net_conn_cancelled(net_conn *conn, int timeout_ms) {
    if (conn->cancel) return 1;
    net_cancel_check *cc = conn->cancel_check;
    if (!cc) return 0;
    if (cc->stop) return 1;
    return cc->proc && cc->proc(cc->arg, timeout_ms) != 0;
}

int net_sock_read(net_conn *conn, void *buf, int n) {
    if (conn->disconnected) {
        LOG_VERB(TAG, "_disconnect!!\n");
        return -1;
    }
    os_socket sock = (os_socket)conn->handle;
    if (!sock) return -1;
    if (n <= 0) return 0;
    int timeout = conn->timeout_ms;
    uint64_t start = os_get_mono_ms();
    int got = 0;
    int readable = 0;
    while (got < n) {
        errno = 0;
        int64_t r = os_socket_recv(sock, (char *)buf + got, (uint64_t)(n - got));
        if (r > 0) {
            got += (int)r;
            readable = 0;
            continue;
        }
        if (r < 0) {
            LOG_DBG(TAG, "socket_recv error [%d] [%s]\n", errno, os_errno_str(errno));
            return -1;
        }
        // Readable yet nothing to read and no error: the peer has closed.
        if (readable && errno == 0) {
            conn->disconnected = 1;
            return got;
        }
        if (net_conn_cancelled(conn, timeout)) {
            os_set_verr(NET_ERR_CANCELLED);
            return -1;
        }
        for (;;) {
            int w = os_socket_wait(sock, OS_SOCKET_WAIT_READ, timeout < 300 ? timeout : 300);
            if (w < 0) {
                LOG_DBG(TAG, "socket_wait error [%d] [%s]\n", errno, os_errno_str(errno));
                return got;
            }
            if (w > 0) {
                readable = 1;
                break;
            }
            if (os_get_mono_ms() - start >= (uint64_t)(timeout > 0 ? timeout : 0)) return got;
            if (net_conn_cancelled(conn, timeout)) {
                os_set_verr(NET_ERR_CANCELLED);
                return -1;
            }
        }
    }
    return got;
}

int net_sock_write(net_conn *conn, const void *buf, int n) {
    if (conn->disconnected) {
        LOG_DBG(TAG, "_disconnect!!\n");
        return -1;
    }
    os_socket sock = (os_socket)conn->handle;
    if (!sock) return -1;
    int timeout = conn->timeout_ms;
    uint64_t start = os_get_mono_ms();
    int sent = 0;
    int writable = 0;
    while (sent < n) {
        errno = 0;
        int64_t r = os_socket_send(sock, (const char *)buf + sent, (uint64_t)(n - sent));
        if (r < 0) {
            LOG_DBG(TAG, "socket_send error [%d] [%s]\n", errno, os_errno_str(errno));
            return -1;
        }
        if (r > 0) {
            sent += (int)r;
            writable = 0;
            continue;
        }
        if (writable && errno == 0) {
            conn->disconnected = 1;
            return sent;
        }
        if (conn->cancel) {
            os_set_verr(NET_ERR_CANCELLED);
            return -1;
        }
        for (;;) {
            int w = os_socket_wait(sock, OS_SOCKET_WAIT_WRITE, timeout < 500 ? timeout : 500);
            if (w < 0) {
                LOG_DBG(TAG, "socket_wait error [%d] [%s]\n", errno, os_errno_str(errno));
                return -1;
            }
            if (w > 0) {
                writable = 1;
                break;
            }
            if (os_get_mono_ms() - start >= (uint64_t)(timeout > 0 ? timeout : 0)) {
                LOG_DBG(TAG, "write timeout");
                return sent;
            }
            if (conn->cancel) {
                os_set_verr(NET_ERR_CANCELLED);
                return -1;
            }
        }
    }
    return sent;
}

int npipe_read(net_conn *conn, void *buf, int n) {
    // Once the peer has gone, the handle stays unusable until net_close.
    if (conn->disconnected) return -1;
    int r;
    if (conn->type == NET_PIPE_SRV_TYPE) {
        os_name_pipe_srv *srv = (os_name_pipe_srv *)conn->handle;
        if (!srv || os_name_pipe_srv_is_closed(srv)) return -1;
        r = os_name_pipe_srv_read(srv, buf, n, conn->timeout_ms);
        if (r < 0) {
            LOG2_AT(LOG2_VERB | LOG2_F_ERRNO, TAG, "os_name_pipe_srv_read error: ");
            // A failed blocking read does not come right by itself: the next read
            // reports it, rather than this one repeating for ever.
            if (errno != EINTR) conn->disconnected = 1;
            return 0;
        }
    } else {
        os_name_pipe_cli *cli = (os_name_pipe_cli *)conn->handle;
        if (!cli) return -1;
        r = os_name_pipe_cli_read(cli, buf, n, conn->timeout_ms);
        if (r < 0) return -1;
    }
    // The reads block, so 0 is end of file: the other side closed its end.
    if (r == 0) conn->disconnected = 1;
    return r;
}

int npipe_write(net_conn *conn, const void *buf, int n) {
    if (conn->type == NET_PIPE_SRV_TYPE) {
        os_name_pipe_srv *srv = (os_name_pipe_srv *)conn->handle;
        return srv ? os_name_pipe_srv_write(srv, buf, n) : -1;
    }
    os_name_pipe_cli *cli = (os_name_pipe_cli *)conn->handle;
    return cli ? os_name_pipe_cli_write(cli, buf, n) : -1;
}

// The serial handle is the plain descriptor of the device.
// 0 is the failed open's value, so it is no line (and never standard input).
static int net_serial_read(net_conn *conn, void *buf, int n) {
    int fd = (int)(intptr_t)conn->handle;
    if (fd <= 0) return -1;
    return os_serial_read(fd, buf, n, conn->timeout_ms);
}

static int net_serial_write(net_conn *conn, const void *buf, int n) {
    int fd = (int)(intptr_t)conn->handle;
    if (fd <= 0) return -1;
    return os_serial_write(fd, buf, n);
}

// Asks the named-pipe server whether a client is connected (> 0 when one is);
// the call blocks until a client has opened both ends or an open fails.
static int npipe_srv_wait_client(net_conn *conn) {
    os_name_pipe_srv *srv = (os_name_pipe_srv *)conn->handle;
    if (!srv) return -1;
    return os_name_pipe_srv_is_connected(srv, conn->timeout_ms);
}

// Dispatch.

int net_read(net_conn *conn, void *buf, int n) {
    PL_ASSERT_RET(TAG, conn != NULL, -1);
    if (n <= 0) return 0;
    switch (conn->type) {
    case NET_SOCK_TYPE:
    case NET_SOCK2_TYPE:
        if (conn->ssl) return net_ssl_read(conn, buf, n);
        return net_sock_read(conn, buf, n);
    case NET_STDIO_TYPE:
        return net_stdio_read(conn->handle, buf, n);
    case NET_PIPE_SRV_TYPE:
    case NET_PIPE_CLI_TYPE:
        return npipe_read(conn, buf, n);
    case NET_SERIAL_TYPE:
        return net_serial_read(conn, buf, n);
    case NET_MEM_TYPE:
        return net_mem_read((net_mem *)conn->handle, buf, n);
    default:
        return -1;
    }
}

int net_write(net_conn *conn, const void *buf, int n) {
    PL_ASSERT_RET(TAG, conn != NULL, -1);
    if (n == 0) return 0;
    if (n < 0) return -1;
    switch (conn->type) {
    case NET_SOCK_TYPE:
    case NET_SOCK2_TYPE:
        if (conn->ssl) return net_ssl_write(conn, buf, n);
        return net_sock_write(conn, buf, n);
    case NET_STDIO_TYPE:
        return net_stdio_write(conn->handle, buf, n);
    case NET_PIPE_SRV_TYPE:
    case NET_PIPE_CLI_TYPE:
        return npipe_write(conn, buf, n);
    case NET_SERIAL_TYPE:
        return net_serial_write(conn, buf, n);
    case NET_MEM_TYPE:
        return net_mem_write((net_mem *)conn->handle, buf, n);
    default:
        return -1;
    }
}

int net_close(net_conn *conn) {
    PL_ASSERT_RET(TAG, conn != NULL, -1);
    conn->disconnected = 0;
    conn->cancel = 0;
    switch (conn->type) {
    case NET_SOCK_TYPE:
    case NET_SOCK2_TYPE:
        if (conn->handle) {
            sock_close((os_socket)conn->handle);
            conn->handle = nullptr;
        }
        return 0;
    case NET_STDIO_TYPE:
    case NET_PIPE_SRV_TYPE:
    case NET_PIPE_CLI_TYPE:
        return 0;  // the owner closes pipes
    case NET_SERIAL_TYPE:
        return -1;  // the owner closes the line
    case NET_MEM_TYPE:
        net_mem_free((net_mem *)conn->handle);
        conn->handle = nullptr;
        return 0;
    default:
        return -1;
    }
}

// Byte and line reads.

int net_getc(net_conn *conn, int *got) {
    unsigned char c = 0;
    *got = 0;
    int r = net_read(conn, &c, 1);
    if (r < 0) return -1;
    if (r == 0) return 0;
    *got = 1;
    return c;
}

int net_put_end(net_conn *conn) {
    char z = 0;
    if (conn && conn->type == NET_STDIO_TYPE) {
        // Everything the command wrote to the standard streams comes before the end byte.
        if (qv_stderr) qvfflush(qv_stderr);
        int r = net_write(conn, &z, 1);
        if (qv_stdout) qvfflush(qv_stdout);
        return r;
    }
    return net_write(conn, &z, 1);
}

int net_read_first(net_conn *conn, void *buf, int n, int timeout_ms) {
    if (n <= 0) return 0;
    int r = net_read(conn, buf, 1);
    if (r <= 0) return r;
    if (n == 1) return 1;
    int saved = conn->timeout_ms;
    conn->timeout_ms = timeout_ms;
    int r2 = net_read(conn, (char *)buf + 1, n - 1);
    conn->timeout_ms = saved;
    if (r2 < 0) return r2;
    return 1 + r2;
}

// Removes every carriage return from text; returns the new length.
static int net_del_cr(char *text, int len) {
    int w = 0;
    for (int i = 0; i < len; i++)
        if (text[i] != '\r') text[w++] = text[i];
    text[w] = 0;
    return w;
}

// The common reader of net_gets and net_getz: the text ends at a NUL byte, and
// also at a line feed when stop_lf is set. Once the first byte is in, a wait
// that gives nothing keeps reading: a pause inside a line must not cut it in two.
// Only a memory buffer, which nothing else can fill meanwhile, ends the text when
// it runs dry.
static int net_get_text(net_conn *conn, char *buf, int size, int stop_lf) {
    if (!buf || size <= 0) return -1;
    buf[0] = 0;
    if (conn->type == NET_PIPE_SRV_TYPE) {
        int r = npipe_srv_wait_client(conn);
        if (r <= 0) return r;
    }
    int got = 0;
    int c = net_getc(conn, &got);
    if (c < 0) return -1;
    if (!got) return 0;
    if (c == 0 || (stop_lf && c == '\n')) return 1;

    int len = 0;
    int ended = 0;
    for (;;) {
        if (len >= size - 1) break;  // no room for this byte and the NUL
        buf[len++] = (char)c;
        for (;;) {
            c = net_getc(conn, &got);
            if (c < 0) {
                buf[0] = 0;
                return -1;
            }
            if (got) break;
            if (conn->type == NET_MEM_TYPE) {
                ended = 1;
                break;
            }
            if (conn->cancel) {
                buf[0] = 0;
                return NET_ERR_CANCELLED;
            }
        }
        if (ended) break;
        if (c == 0 || (stop_lf && c == '\n')) {
            ended = 1;
            break;
        }
    }
    if (!ended) {
        buf[0] = 0;
        return -1;  // the line does not fit
    }
    buf[len] = 0;
    len = net_del_cr(buf, len);
    return len > 0 ? len : 1;
}

int net_gets(net_conn *conn, char *buf, int size) {
    PL_ASSERT_RET(TAG, conn != NULL, -1);
    return net_get_text(conn, buf, size, 1);
}

int net_getz(net_conn *conn, char *buf, int size) {
    PL_ASSERT_RET(TAG, conn != NULL, -1);
    return net_get_text(conn, buf, size, 0);
}

int net_vprintf(net_conn *conn, const char *fmt, va_list ap) {
    char buf[8192];
    int r = vsnprintf(buf, sizeof buf, fmt, ap);
    if (r < 0) return -1;
    int n = r < (int)sizeof buf ? r : (int)sizeof buf - 1;
    return net_write(conn, buf, n);
}

int net_printf(net_conn *conn, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = net_vprintf(conn, fmt, ap);
    va_end(ap);
    return r;
}

int libnet_exit(void) {
    sock_env_exit();
    return 0;
}
