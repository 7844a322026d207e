// Socket client: direct TCP connects with a time limit and a cancel check, and the
// HTTP CONNECT, SOCKS4/4a and SOCKS5 handshakes.
#include "libnet/net_sock.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "liblog/liblog.h"
#include "libpal/comm/os_clock.h"
#include "libpal/libpal.h"
#include "libpal/network/os_addr.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_base64.h"
#include "libpal/string/str_safe.h"

// Opens TCP connections, directly or through a proxy, and connected UDP sockets. A proxied connect
// first makes a direct connection to the proxy, then wraps that socket in a temporary net_conn and
// runs the handshake for the configured protocol on it. Both stages share one time limit and one
// cancel check. Each handshake must consume the proxy's reply exactly, because the bytes after it
// already belong to the tunnel. The handshakes report failure without closing anything;
// proxy_tcp_connect owns the socket until it hands it to the caller.
#define TAG "net"

// Fills the record with the system error of errno: its status code and text.
static void sock_set_errno(verr_info *errp, int eno) {
    int code = os_verr_get(eno);
    // An errno without a mapped code would otherwise be recorded as 0, so it becomes a general
    // error.
    if (code == 0) code = NET_ERR_GENERAL;
    VERR_SET(errp, code, "%s", os_errno_str(eno));
}

// A null check means that nothing can cancel. The stop flag is tested first, so once it is set the
// callback is no longer asked.
static int sock_cancelled(net_cancel_check *cc) {
    if (!cc) return 0;
    if (cc->stop) return 1;
    return cc->proc && cc->proc(cc->arg, 200) != 0;
}

int sock_kill(os_socket sock, int how) {
    if (!sock) return -1;
    return os_socket_kill(sock, how) ? 0 : -1;
}

// Accepts null. The kill has to come before os_socket_exit, after which the handle must not be
// used.
void sock_close(os_socket sock) {
    if (!sock) return;
    os_socket_kill(sock, 2);
    os_socket_exit(sock);
}

int sock_send(os_socket sock, const void *buf, int n) {
    // A negative length is refused because the cast to uint64_t would turn -1 into
    // 18446744073709551615. The three wrappers below guard against the same thing.
    return n < 0 ? -1 : (int)os_socket_send(sock, buf, (uint64_t)n);
}

int sock_recv(os_socket sock, void *buf, int n) {
    return n < 0 ? -1 : (int)os_socket_recv(sock, buf, (uint64_t)n);
}

int sock_urecv(os_socket sock, os_ipaddr *from, void *buf, int n) {
    return n < 0 ? -1 : (int)os_socket_urecv(sock, from, buf, (uint64_t)n);
}

int sock_usend(os_socket sock, const os_ipaddr *to, const void *buf, int n) {
    return n < 0 ? -1 : (int)os_socket_usend(sock, to, buf, (uint64_t)n);
}

// Returns a connected socket that the caller must close, or null with errp filled. Each failure
// after os_socket_init closes the socket here.
static os_socket sock_tcp_connect_direct(const char *host, int port, sock_conn_conf *cf,
                                         verr_info *errp) {
    os_ipaddr addr;
    os_ipaddr_clear(&addr);
    if (!host || !os_addrinfo_addr(host, &addr)) {
        VERR_SET(errp, NET_ERR_PARAM, "addrinfo_addr %s failed", host ? host : "");
        return nullptr;
    }
    os_ipaddr_port_set(&addr, (uint16_t)port);
    os_socket sock = os_socket_init(OS_SOCKET_TYPE_TCP, os_ipaddr_family(&addr));
    if (!sock) {
        // Saved before the log call, which could overwrite errno.
        int eno = errno;
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "os_socket_init failed: ");
        sock_set_errno(errp, eno);
        return nullptr;
    }
    // Buffer sizes and TCP_NODELAY are tuning: a refusal is logged and the connect goes on.
    if (cf->buf_size) {
        if (!os_socket_ctrl(sock, OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE, cf->buf_size))
            LOG_WARN(TAG, "OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE %d error\n", cf->buf_size);
        if (!os_socket_ctrl(sock, OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE, cf->buf_size))
            LOG_WARN(TAG, "OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE %d error\n", cf->buf_size);
    }
    if (!os_socket_ctrl(sock, OS_SOCKET_CTRL_SET_TCP_NODELAY, 1))
        LOG_WARN(TAG, "OS_SOCKET_CTRL_SET_TCP_NODELAY error\n");

    // Single-try mode makes one connect call and never waits. A connect that is merely pending
    // counts as failure, reported as EINPROGRESS when errno is 0.
    if (cf->single_try) {
        if (os_socket_connect(sock, &addr) == 1) return sock;
        sock_set_errno(errp, errno ? errno : EINPROGRESS);
        sock_close(sock);
        return nullptr;
    }

    // The clock starts after the name lookup, so time spent resolving the host is not counted
    // against the limit.
    uint64_t start = os_get_mono_ms();
    char text[128];
    os_ipaddr_cstr(&addr, text, sizeof text);
    for (;;) {
        // Cleared so that an error read after the call cannot be left over from an earlier one.
        errno = 0;
        int r = os_socket_connect(sock, &addr);
        if (r == 1) return sock;
        if (r < 0) {
            int eno = errno;
            LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "os_socket_connect %s error: ", text);
            sock_set_errno(errp, eno);
            sock_close(sock);
            return nullptr;
        }
        for (;;) {
            // Checked before each wait. With a limit of 1000 ms and full 200 ms waits, the checks
            // fall at about 0, 200, 400, 600, 800 and 1000, and the last one gives up. A limit of
            // 0 or less times out at the first check, though a connect that completes at once
            // still succeeds.
            if (os_get_mono_ms() - start >= (uint64_t)(cf->connect_timeout_ms > 0 ? cf->connect_timeout_ms : 0)) {
                VERR_SET(errp, NET_ERR_TIMEOUT, "connection timeout");
                sock_close(sock);
                return nullptr;
            }
            if (sock_cancelled(cf->cancel_check)) {
                VERR_SET(errp, NET_ERR_ABORTED, "connection aborted");
                sock_close(sock);
                return nullptr;
            }
            // Waiting in slices of 200 ms lets a cancel request be noticed without sitting out the
            // whole limit.
            int w = os_socket_wait(sock, OS_SOCKET_WAIT_WRITE, 200);
            if (w == 0) continue;
            if (w > 0) break;  // writable: connect again to learn the outcome
            int eno = errno;
            // A refused connection gets its own code, so callers can tell it from other system
            // errors.
            if (eno == ECONNREFUSED) {
                VERR_SET(errp, NET_ERR_REFUSED, "connection refused");
            } else {
                LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "os_socket_wait %s error: ", text);
                sock_set_errno(errp, eno);
            }
            sock_close(sock);
            return nullptr;
        }
    }
}

os_socket sock_tcp_connect(const char *host, int port, sock_conn_conf *cf, verr_info *errp) {
    PL_ASSERT_RET(TAG, cf != NULL && errp != NULL, nullptr);
    if (cf->proxy.type != NET_PROXY_NONE) return proxy_tcp_connect(host, port, cf, errp);
    return sock_tcp_connect_direct(host, port, cf, errp);
}

// Returns the proxy socket with the tunnel already set up, so the caller uses it as if it were
// connected to host and port. Null means that the socket has been closed and errp is filled.
os_socket proxy_tcp_connect(const char *host, int port, sock_conn_conf *cf, verr_info *errp) {
    PL_ASSERT_RET(TAG, cf != NULL && errp != NULL, nullptr);
    LOG_VERB(TAG, "==>\n");
    uint64_t start = os_get_mono_ms();
    os_socket sock = sock_tcp_connect_direct(cf->proxy.host, cf->proxy.port, cf, errp);
    if (!sock) {
        LOG_DBG(TAG, "connect proxy server %s:%d failed\n", cf->proxy.host, cf->proxy.port);
        return nullptr;
    }
    LOG_DBG(TAG, "connect proxy ip=%s port=%d ok!\n", cf->proxy.host, cf->proxy.port);
    net_conn conn;
    memset(&conn, 0, sizeof conn);
    conn.type = NET_SOCK_TYPE;
    conn.handle = sock;
    // The handshake gets what is left of the connect time-out.
    int64_t left = (int64_t)cf->connect_timeout_ms - (int64_t)(os_get_mono_ms() - start);
    // With a limit of 5000 ms and 1200 ms spent reaching the proxy, the handshake gets 3800. The
    // floor of 1 keeps the value positive when nothing is left.
    conn.timeout_ms = left > 0 ? (int)left : 1;
    conn.cancel_check = cf->cancel_check;
    int r;
    switch (cf->proxy.type) {
    case NET_PROXY_HTTP: r = proxy_http_init(&conn, host, port, &cf->proxy, errp); break;
    case NET_PROXY_SOCKS4: r = proxy_sock4_init(&conn, host, port, &cf->proxy, errp); break;
    case NET_PROXY_SOCKS5: r = proxy_sock5_init(&conn, host, port, &cf->proxy, errp); break;
    default:
        VERR_SET(errp, NET_ERR_GENERAL, "Unsupported proxy type=%d", cf->proxy.type);
        r = -1;
        break;
    }
    // The handshake may have stopped anywhere in its exchange, so the socket cannot be reused and
    // is closed.
    if (r != 0) {
        sock_close(sock);
        return nullptr;
    }
    return sock;
}

// Sends all n bytes; 0 or -1.
static int proxy_send(net_conn *conn, const void *buf, int n) {
    // A short write counts as failure; the rest of the message is not retried.
    return net_write(conn, buf, n) == n ? 0 : -1;
}

// Reads up to the end of the response header: a line feed that follows a CR-LF
// pair, with further CRs allowed between. The waiting bytes are looked at first and
// only the header's own bytes are taken, so nothing of the tunnel is consumed and
// no byte costs a system call of its own. 0, or -1 when the header does not end
// within PROXY_HEADER_MAX bytes and the connection's time-out, or the wait is cancelled.
#define PROXY_HEADER_MAX 16384
static int proxy_http_skip_header(net_conn *conn) {
    int state = 0;  // 0 searching, 1 after CR, 2 after CR-LF, 3 after CR-LF and CRs
    os_socket sock = (os_socket)conn->handle;
    uint64_t start = os_get_mono_ms();
    unsigned char buf[512];
    int total = 0;
    for (;;) {
        int n;
        // Tested before each batch, not each byte, so a header can pass the limit by up to 511
        // bytes: at 16383 one more batch of 512 is still taken.
        if (total >= PROXY_HEADER_MAX) {
            LOG_DBG(TAG, "proxy header longer than %d\n", PROXY_HEADER_MAX);
            return -1;
        }
        // Peeking works on the plain socket only. Under TLS the raw bytes are encrypted, so the
        // other branch reads through net_read one byte at a time, which also cannot run past the
        // header.
        if (!conn->ssl && sock) {
            ssize_t p = recv(OS_SOCKET_FD(sock), buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
            // Zero from recv means that the proxy closed the connection before the header ended.
            if (p == 0) return -1;
            if (p < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
                int64_t left = (int64_t)conn->timeout_ms - (int64_t)(os_get_mono_ms() - start);
                if (left <= 0) return -1;
                if (conn->cancel || sock_cancelled(conn->cancel_check)) return -1;
                // Waits at most 300 ms at a time, so the cancel check above is repeated while the
                // proxy stays silent.
                if (os_socket_wait(sock, OS_SOCKET_WAIT_READ, left > 300 ? 300 : (int)left) < 0)
                    return -1;
                continue;
            }
            n = (int)p;
        } else {
            n = 1;
            if (net_read(conn, buf, 1) != 1) return -1;
        }
        int take = n;
        int done = 0;
        for (int i = 0; i < n && !done; i++) {
            unsigned char c = buf[i];
            // The ending "\r\n\r\n" takes state through 1, 2 and 3, and the last line feed sets
            // done. State lives outside the outer loop, so an ending split across two batches is
            // still found.
            if (c == '\r') state = state >= 2 ? 3 : 1;
            else if (c == '\n' && state == 1) state = 2;
            else if (c == '\n' && state >= 2) done = 1;
            else state = 0;
            // Trims the batch to the header: if 20 bytes are waiting and the ending is at index
            // 11, take is 12 and the other 8 stay queued for the tunnel.
            if (done) take = i + 1;
        }
        if (!conn->ssl && sock) {
            // The peek left the bytes in the socket, so they are removed now. In the other branch
            // net_read has already consumed its byte.
            if (net_read(conn, buf, take) != take) return -1;
        }
        total += take;
        if (done) return 0;
    }
}

// Sends a CONNECT request and returns 0 once a 2xx reply header has been read in full, otherwise
// -1 with errp set. It lowers conn->timeout_ms as it goes, so the caller's value is not preserved.
int proxy_http_init(net_conn *conn, const char *host, int port, const net_proxy *proxy,
                    verr_info *errp) {
    LOG_DBG(TAG, "==>\n");
    if (!host) host = "";
    // A line break in the target would add header lines of its own to the request.
    if (strpbrk(host, "\r\n")) {
        VERR_SET(errp, NET_ERR_PARAM, "proxy target host invalid");
        return -1;
    }
    uint64_t deadline = os_get_mono_ms() + (uint64_t)(conn->timeout_ms > 0 ? conn->timeout_ms : 0);
    // An IPv6 literal needs brackets, or its colons could not be told from the one before the
    // port: "::1" with port 443 becomes "[::1]:443".
    int v6 = os_ipaddr_is_ipv6_cstr(host);
    size_t hlen = strnlen(host, 1024);
    size_t ulen = strnlen(proxy->user, sizeof proxy->user - 1);
    size_t plen = strnlen(proxy->pwd, sizeof proxy->pwd - 1);
    // Sized from the actual texts: host twice, the credentials in Base64, the fixed parts.
    uint64_t size = 2 * hlen + PL_BASE64_ENCODE_LEN(ulen + 1 + plen) + 160;
    char *req = (char *)pl_malloc(size);
    char *shown = (char *)pl_malloc(2 * hlen + 160);
    if (!req || !shown) {
        pl_free(req);
        pl_free(shown);
        VERR_SET(errp, NET_ERR_GENERAL, "proxy send error");
        return -1;
    }
    int len = snprintf(req, size, v6 ? "CONNECT [%.*s]:%d HTTP/1.1\r\nHost: [%.*s]:%d\r\n"
                                     : "CONNECT %.*s:%d HTTP/1.1\r\nHost: %.*s:%d\r\n",
                       (int)hlen, host, port, (int)hlen, host, port);
    // The log copy is taken before the credentials are appended, so it never contains them.
    memcpy(shown, req, (size_t)len + 1);
    int slen = len;
    // An empty user means no authorization line, even if a password is set.
    if (ulen) {
        char *cred = (char *)pl_malloc(ulen + plen + 2);
        if (!cred) {
            pl_free(req);
            pl_free(shown);
            VERR_SET(errp, NET_ERR_GENERAL, "proxy send error");
            return -1;
        }
        // Basic credentials are "user:password" in Base64. The length is passed explicitly, so
        // cred needs no terminator.
        memcpy(cred, proxy->user, ulen);
        cred[ulen] = ':';
        memcpy(cred + ulen + 1, proxy->pwd, plen);
        len += snprintf(req + len, size - (uint64_t)len, "Proxy-Authorization: Basic ");
        int64_t e = str_base64_encode(cred, ulen + 1 + plen, req + len, size - (uint64_t)len);
        memset(cred, 0, ulen + plen + 2);
        pl_free(cred);
        if (e < 0) e = 0;
        len += (int)e;
        len += snprintf(req + len, size - (uint64_t)len, "\r\n");
        // The log shows that credentials were sent, never their encoding.
        slen += snprintf(shown + slen, 2 * hlen + 160 - (uint64_t)slen,
                         "Proxy-Authorization: Basic ***\r\n");
    }
    len += snprintf(req + len, size - (uint64_t)len, "\r\n");
    snprintf(shown + slen, 2 * hlen + 160 - (uint64_t)slen, "\r\n");
    LOG_VERB(TAG, "[%s]", shown);
    int sr = proxy_send(conn, req, len);
    // Base64 is trivially reversible, so the request is wiped like the password itself, and on the
    // failure path too.
    memset(req, 0, size);
    pl_free(req);
    pl_free(shown);
    if (sr != 0) {
        VERR_SET(errp, NET_ERR_GENERAL, "proxy send error");
        return -1;
    }

    // The reply, like the whole connect, is bounded by the time-out given at its start.
    uint64_t now = os_get_mono_ms();
    conn->timeout_ms = now < deadline ? (int)(deadline - now) : 1;
    // Twelve bytes cover "HTTP/1.1 200", ending right after the status code; the thirteenth keeps
    // the text terminated for the log.
    char buf[13];
    memset(buf, 0, sizeof buf);
    int r = net_read(conn, buf, 12);
    LOG_VERB(TAG, "ret=%d\n", r);
    if (r != 12) {
        LOG_DBG(TAG, "net_read ret=%d !=12 error\n", r);
        VERR_SET(errp, NET_ERR_GENERAL, "proxy recv len error");
        return -1;
    }
    // Index 9 is the first status digit, so any 2xx is accepted. The rest of the header must still
    // be drained, or it would show up as the first tunnel data.
    if (buf[9] == '2') {
        LOG_VERB(TAG, "read last...\n");
        now = os_get_mono_ms();
        conn->timeout_ms = now < deadline ? (int)(deadline - now) : 1;
        if (proxy_http_skip_header(conn) != 0) {
            VERR_SET(errp, NET_ERR_GENERAL, "proxy read return error");
            return -1;
        }
        LOG_DBG(TAG, "proxy init ok!!\n");
        return 0;
    }
    // Control characters from the proxy become dots so they cannot break up the log line.
    for (int i = 0; i < 12; i++)
        if ((unsigned char)buf[i] < 0x20) buf[i] = '.';
    LOG_DBG(TAG, "net_read [%s] buf[9]=%c !=2 error\n", buf, buf[9]);
    // Any 4xx reply is reported as a credentials error, so 404 gets the same text as 407.
    VERR_SET(errp, NET_ERR_GENERAL, buf[9] == '4' ? "proxy user or pwd error" : "proxy read return error");
    return -1;
}

// The target is resolved on this side, and a name that does not resolve fails before anything is
// sent. SOCKS4 has room for four address bytes only, hence the two IPv6 checks: one for a literal,
// one for what the lookup returned.
int proxy_sock4_init(net_conn *conn, const char *host, int port, const net_proxy *proxy,
                     verr_info *errp) {
    LOG_DBG(TAG, "==>\n");
    if (!host) host = "";
    os_ipaddr addr;
    os_ipaddr_clear(&addr);
    if (os_ipaddr_is_ipv6_cstr(host)) {
        VERR_SET(errp, NET_ERR_GENERAL, "SOCK4 does not support IPv6");
        return -1;
    }
    if (!os_addrinfo_addr(host, &addr)) {
        VERR_SET(errp, NET_ERR_PARAM, "addrinfo_addr %s error", host);
        return -1;
    }
    if (os_ipaddr_family(&addr) != OS_IPADDR_FAMILY_IPV4) {
        VERR_SET(errp, NET_ERR_GENERAL, "SOCK4 does not support IPv6");
        return -1;
    }
    size_t ulen = strnlen(proxy->user, sizeof proxy->user);
    size_t hlen = strnlen(host, 1024);
    // The request is sized for the longest user and host the records can hold;
    // anything longer is refused rather than cut or overrun.
    if (ulen > 4086 || hlen > 1023) {
        VERR_SET(errp, NET_ERR_PARAM, "proxy user or host too long");
        return -1;
    }
    // Holds the 8 fixed bytes, a user of up to 4086 plus its terminator, and a host of up to 1023
    // plus its terminator, which fills the array exactly. The limits above must change together
    // with it.
    unsigned char req[8 + 4087 + 1024];
    const uint8_t *ip = addr.u.ipv4.addr;
    req[0] = 4;
    req[1] = 1;
    // The port goes high byte first: 8080 is 0x1F90, sent as 0x1F then 0x90.
    req[2] = (unsigned char)((port >> 8) & 0xff);
    req[3] = (unsigned char)(port & 0xff);
    int socks4a = ip[0] == 255 && ip[1] == 255 && ip[2] == 255 && ip[3] == 255;
    if (socks4a) {
        req[4] = req[5] = req[6] = 0;
        req[7] = 1;
    } else {
        memcpy(req + 4, ip, 4);
    }
    LOG_VERB(TAG, "hostaddr=%x\n",
             (unsigned)ip[0] << 24 | (unsigned)ip[1] << 16 | (unsigned)ip[2] << 8 | ip[3]);
    size_t len = 8;
    memcpy(req + len, proxy->user, ulen);
    len += ulen;
    // The user field ends with a zero byte, which is required even when the user is empty.
    req[len++] = 0;
    if (socks4a) {
        LOG_DBG(TAG, "use socks4a\n");
        memcpy(req + len, host, hlen);
        len += hlen;
        req[len++] = 0;
    }
    if (proxy_send(conn, req, (int)len) != 0) {
        VERR_SET(errp, NET_ERR_GENERAL, "proxy send error");
        return -1;
    }
    unsigned char rep[8];
    int r = net_read(conn, rep, 8);
    // 0x5A means granted. The reply is always 8 bytes, so nothing of it remains ahead of the
    // tunnel data.
    if (r == 8 && rep[0] == 0 && rep[1] == 0x5A) return 0;
    LOG_DBG(TAG, "ret=%d error\n", r);
    VERR_SET(errp, NET_ERR_GENERAL, "proxy read return error");
    return -1;
}

// Returns null for a code without a text, and the caller then prints the number instead.
static const char *sock5_reply_text(int code) {
    switch (code) {
    case 1: return "General SOCKS server failure!";
    case 2: return "Connection not allowed by ruleset!";
    case 3: return "Network unreachable!";
    case 4: return "Host unreachable!";
    case 5: return "Connection refused!";
    case 6: return "TTL (packet time to live) expired!";
    case 7: return "SOCKS Command not supported!";
    case 8: return "Address type not supported!";
    default: return nullptr;
    }
}

// Runs up to three exchanges on one buffer: method choice, optional login, then the connect
// request. A host name is passed on for the proxy to resolve, unlike in proxy_sock4_init.
int proxy_sock5_init(net_conn *conn, const char *host, int port, const net_proxy *proxy,
                     verr_info *errp) {
    LOG_VERB(TAG, "=>\n");
    if (!host) host = "";
    size_t ulen = strnlen(proxy->user, sizeof proxy->user);
    size_t plen = strnlen(proxy->pwd, sizeof proxy->pwd);
    size_t hlen = strnlen(host, 1024);
    // Every length travels in one byte: longer texts are refused before anything is sent.
    if (ulen > 255 || plen > 255 || hlen > 255) {
        VERR_SET(errp, NET_ERR_PARAM, "proxy user, pwd or host longer than 255");
        return -1;
    }
    // The largest message is the login, 3 + 255 + 255 = 513 bytes; a domain reply needs at most
    // 255 + 2 = 257.
    unsigned char buf[600];
    int n;
    // With a user both "no authentication" (0) and "user and password" (2) are offered, and the
    // proxy picks. Without one, only 0 is offered.
    if (ulen) {
        buf[0] = 5, buf[1] = 2, buf[2] = 0, buf[3] = 2;
        n = 4;
    } else {
        buf[0] = 5, buf[1] = 1, buf[2] = 0;
        n = 3;
    }
    if (proxy_send(conn, buf, n) != 0) {
        VERR_SET(errp, NET_ERR_GENERAL, "proxy send error");
        return -1;
    }
    int r = net_read(conn, buf, 2);
    // Without a user only method 0 was offered, so any other choice is turned into 0xff, the
    // protocol's "none acceptable", and rejected below.
    if (r == 2 && !ulen && buf[1] != 0) buf[1] = 0xff;
    if (r != 2 || buf[0] != 5 || buf[1] == 0xff) {
        LOG_DBG(TAG, "nrbytes=%d buf[0]=0x%x buf[1]=0x%x error\n", r, buf[0], buf[1]);
        VERR_SET(errp, NET_ERR_PARAM, "Proxy read return error");
        return -1;
    }
    // The credentials are sent only if the proxy chose method 2; with method 0 they stay here.
    if (buf[1] == 2) {
        n = 0;
        buf[n++] = 1;
        buf[n++] = (unsigned char)ulen;
        memcpy(buf + n, proxy->user, ulen);
        n += (int)ulen;
        buf[n++] = (unsigned char)plen;
        memcpy(buf + n, proxy->pwd, plen);
        n += (int)plen;
        int sr = proxy_send(conn, buf, n);
        // Clears the password before the buffer is reused for the replies and the connect request.
        memset(buf, 0, sizeof buf);
        if (sr != 0) {
            VERR_SET(errp, NET_ERR_GENERAL, "proxy send error");
            return -1;
        }
        r = net_read(conn, buf, 2);
        // The second byte is the login status, where 0 means accepted.
        if (r != 2 || buf[1] != 0) {
            VERR_SET(errp, NET_ERR_PARAM, "Proxy password or user name error");
            return -1;
        }
    }
    n = 0;
    buf[n++] = 5;
    buf[n++] = 1;
    buf[n++] = 0;
    os_ipaddr addr;
    os_ipaddr_clear(&addr);
    // Literal addresses travel in binary as type 1 or 4. Anything else goes as type 3 with a
    // length byte: "example.com" is sent as 3, 11 and its 11 characters.
    if (os_ipaddr_is_ipv4_cstr(host) && os_ipaddr_ip_cstr_set(&addr, host, OS_IPADDR_FAMILY_IPV4)) {
        buf[n++] = 1;
        memcpy(buf + n, addr.u.ipv4.addr, 4);
        n += 4;
    } else if (os_ipaddr_is_ipv6_cstr(host) &&
               os_ipaddr_ip_cstr_set(&addr, host, OS_IPADDR_FAMILY_IPV6)) {
        buf[n++] = 4;
        memcpy(buf + n, addr.u.ipv6.addr, 16);
        n += 16;
    } else {
        buf[n++] = 3;
        buf[n++] = (unsigned char)hlen;
        memcpy(buf + n, host, hlen);
        n += (int)hlen;
    }
    buf[n++] = (unsigned char)((port >> 8) & 0xff);
    buf[n++] = (unsigned char)(port & 0xff);
    if (proxy_send(conn, buf, n) != 0) {
        VERR_SET(errp, NET_ERR_GENERAL, "proxy send error");
        return -1;
    }
    // Four bytes are read first because the fourth, the address type, determines how long the rest
    // is.
    r = net_read(conn, buf, 4);
    if (r == 4 && buf[0] == 5 && buf[1] == 0) {
        int need;
        switch (buf[3]) {
        // The remainder is the address plus a 2-byte port: 4 + 2 for IPv4 and 16 + 2 for IPv6.
        case 1: need = 6; break;
        case 4: need = 18; break;
        case 3:
            if (net_read(conn, buf, 1) != 1) {
                VERR_SET(errp, NET_ERR_GENERAL, "proxy read return error");
                return -1;
            }
            // The length byte has already been read, so the name and the port remain: a name of 11
            // bytes leaves 13.
            need = buf[0] + 2;
            break;
        default:
            // A reply address of an unknown type has no known length: fail.
            VERR_SET(errp, NET_ERR_GENERAL, "Address type not supported!");
            return -1;
        }
        // The bound address is not used, but it has to be read so that the next byte on the socket
        // is tunnel data.
        if (net_read(conn, buf, need) == need) return 0;
        VERR_SET(errp, NET_ERR_GENERAL, "proxy read return error");
        return -1;
    }
    // A reply shorter than two bytes holds no code; -1 has no text and is reported as a number.
    int code = r >= 2 ? buf[1] : -1;
    const char *text = sock5_reply_text(code);
    if (text) VERR_SET(errp, NET_ERR_GENERAL, "%s", text);
    else VERR_SET(errp, NET_ERR_GENERAL, "proxy unkown error: %d", code);
    return -1;
}

// Resolves the host and returns a UDP socket tied to that peer, or null with errp set. The caller
// closes it with sock_close.
os_socket sock_udp_open(const char *host, int port, verr_info *errp) {
    PL_ASSERT_RET(TAG, errp != NULL, nullptr);
    os_ipaddr addr;
    os_ipaddr_clear(&addr);
    if (!host || !os_addrinfo_addr(host, &addr)) {
        VERR_SET(errp, NET_ERR_PARAM, "addrinfo_addr %s failed", host ? host : "");
        return nullptr;
    }
    os_socket sock = os_socket_init(OS_SOCKET_TYPE_UDP, os_ipaddr_family(&addr));
    if (!sock) {
        sock_set_errno(errp, errno);
        return nullptr;
    }
    os_ipaddr_port_set(&addr, (uint16_t)port);
    // Connecting a UDP socket sends nothing; it fixes the peer address, so sock_send and sock_recv
    // work without naming it. There is no wait loop here: any result but 1 is a failure.
    if (os_socket_connect(sock, &addr) != 1) {
        // Recorded before sock_close, which could change errno.
        sock_set_errno(errp, errno);
        sock_close(sock);
        return nullptr;
    }
    return sock;
}
