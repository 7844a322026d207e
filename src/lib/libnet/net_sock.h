// Socket client of the channel library: TCP connections with a connect timeout and a
// cancel check, directly or through an HTTP CONNECT, SOCKS4/4a or SOCKS5 proxy; the
// proxy lookup (proxy URL, named entry of the proxy file, http_proxy); a connected
// UDP socket and thin socket wrappers.
#pragma once

#include <stdint.h>

#include "libnet/libnet.h"
#include "libpal/comm/verr.h"
#include "libpal/network/os_socket.h"

struct str_vector;

// Proxy types.
#define NET_PROXY_NONE 0
#define NET_PROXY_HTTP 1
#define NET_PROXY_SOCKS4 2
#define NET_PROXY_SOCKS5 3

// Status codes of the socket client.
#define NET_ERR_ABORTED (-14)
#define NET_ERR_TIMEOUT (-40)
#define NET_ERR_REFUSED (-461)

// Environment variable naming the proxy configuration file.
#define NET_PROXY_FILE_ENV "QV_PROXY_FILE"

struct net_proxy {
    int type;  // NET_PROXY_*
    char proto[32];
    char host[1024];
    int port;
    char user[4096];
    char pwd[4096];  // empty: no authentication
};

// Connect record; zero it before use.
struct sock_conn_conf {
    int connect_timeout_ms;
    int buf_size;    // non-zero: receive and send buffer sizes
    int single_try;  // non-zero: one connect attempt, no waiting
    net_proxy proxy;
    net_cancel_check *cancel_check;  // may be null
};

os_socket sock_tcp_connect(const char *host, int port, sock_conn_conf *cf, verr_info *errp);
os_socket proxy_tcp_connect(const char *host, int port, sock_conn_conf *cf, verr_info *errp);
int proxy_http_init(net_conn *conn, const char *host, int port, const net_proxy *proxy,
                    verr_info *errp);
int proxy_sock4_init(net_conn *conn, const char *host, int port, const net_proxy *proxy,
                     verr_info *errp);
int proxy_sock5_init(net_conn *conn, const char *host, int port, const net_proxy *proxy,
                     verr_info *errp);

os_socket sock_udp_open(const char *host, int port, verr_info *errp);
int sock_kill(os_socket sock, int how);
void sock_close(os_socket sock);
int sock_send(os_socket sock, const void *buf, int n);
int sock_recv(os_socket sock, void *buf, int n);
int sock_urecv(os_socket sock, os_ipaddr *from, void *buf, int n);
int sock_usend(os_socket sock, const os_ipaddr *to, const void *buf, int n);

// Proxy configuration.
int conf_proxy_2_id(const char *name, verr_info *errp);  // 1, 2, 3 or -1
// 0 proxy found, 1 no proxy, -1 error.
int conf_proxy_get(const char *proxy_url, const char *proxy_name, net_proxy *out, verr_info *errp);
// url_out: 8192 bytes (may be null).
int conf_proxy_load(const char *file, const char *name, net_proxy *out, char *url_out,
                    verr_info *errp);
int conf_proxy_save(const char *file, const char *name, const net_proxy *proxy);

// The default proxy file used by the store operations below (empty by default).
void conf_proxy_set_file(const char *path);
const char *conf_proxy_file(void);
str_vector *conf_proxy_list(void);
char *conf_proxy_get_name(int index, char *name);  // index from 1; name: 256 bytes
int conf_proxy_load_name(const char *name, char *url_out);
int conf_proxy_load_index(int index, char *name, net_proxy *out);
int conf_proxy_save_name(const char *old_name, const char *new_name, const net_proxy *proxy);
