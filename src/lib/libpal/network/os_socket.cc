// Sockets over the POSIX socket calls: non-blocking handles, one return convention
// for every transfer, a readiness wait, all-or-nothing transfers, a UDP client.
#include "libpal/network/os_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libpal/os/os_panic.h"
#include "liblog/liblog.h"

// Wraps descriptors as handles holding the number plus one, so that a null handle means no socket.
// Addresses pass through os_sockaddr_load on the way to the kernel and through save_peer on the
// way back. The os_socket transfers share xfer_result: a positive count, 0 when nothing moved, -1
// on an error with errno left set. On top of them xfer_all alternates transfers with
// os_socket_wait until a whole buffer has moved. The os_udp functions stand apart, with a
// blocking, connected socket and the plain results of send.
#define TAG "pal"

int os_socket_init_env(void) {
    // Writes to a closed peer must fail with EPIPE instead of ending the process.
    return signal(SIGPIPE, SIG_IGN) == SIG_ERR ? 0 : 1;
}

// Leaves the other status flags alone and skips the second system call when the mode is already
// right.
static int set_nonblock(int fd, int on) {
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0) return 0;
    int nfl = on ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    if (nfl != fl && fcntl(fd, F_SETFL, nfl) < 0) return 0;
    return 1;
}

// The byte above the low one picks the socket kind and the low byte the protocol: 0x101 gives
// SOCK_STREAM here and IPPROTO_TCP in os_socket_init.
static int sock_kind(int type) {
    switch (type >> 8) {
    case 1: return SOCK_STREAM;
    case 2: return SOCK_DGRAM;
    case 3: return SOCK_RAW;
    default: return -1;
    }
}

os_socket os_socket_init(int type, int family) {
    int t = sock_kind(type);
    int p;
    switch (type & 0xff) {
    case 1: p = IPPROTO_TCP; break;
    case 2: p = IPPROTO_UDP; break;
    case 3:
        // ICMP has a different protocol number for each IP version, so the family must be known
        // here.
        PL_ASSERT_FATAL(TAG, family == OS_IPADDR_FAMILY_IPV4 || family == OS_IPADDR_FAMILY_IPV6);
        p = family == OS_IPADDR_FAMILY_IPV6 ? (int)IPPROTO_ICMPV6 : (int)IPPROTO_ICMP;
        break;
    default: p = -1; break;
    }
    PL_ASSERT_RET(TAG, t >= 0 && p >= 0, nullptr);
    // Any family other than IPv6 and unix ends up as IPv4.
    int domain = AF_INET;
    if (family == OS_IPADDR_FAMILY_IPV6) {
        domain = AF_INET6;
    } else if (family == OS_IPADDR_FAMILY_UNIX) {
        domain = AF_UNIX;
        // Unix sockets take no IP protocol; a TCP or UDP number here would make socket fail.
        p = 0;
    }
    int fd = socket(domain, t | SOCK_NONBLOCK, p);
    PL_ASSERT_RET(TAG, fd >= 0, nullptr);
    return OS_SOCKET_OF_FD(fd);
}

// Both ends are non-blocking unix sockets whatever protocol the type names; only its kind is used.
// The pair is written on success only, so after a 0 the caller must not rely on its contents.
int os_socket_pair(int type, os_socket pair[2]) {
    PL_ASSERT_RET(TAG, pair, 0);
    int t = sock_kind(type);
    PL_ASSERT_RET(TAG, t >= 0, 0);
    int fds[2];
    if (socketpair(AF_UNIX, t | SOCK_NONBLOCK, 0, fds) != 0) return 0;
    pair[0] = OS_SOCKET_OF_FD(fds[0]);
    pair[1] = OS_SOCKET_OF_FD(fds[1]);
    return 1;
}

static int set_int_opt(int fd, int level, int name, intptr_t value) {
    int v = (int)value;
    return setsockopt(fd, level, name, &v, sizeof v) == 0 ? 1 : 0;
}

static int get_int_opt(int fd, int level, int name, int *out) {
    int v = 0;
    socklen_t len = sizeof v;
    if (getsockopt(fd, level, name, &v, &len) != 0) return 0;
    *out = v;
    return 1;
}

// The meaning of value depends on the code: a number for most setters, the group text for
// ADD_MEMBERSHIP, and for getters a pointer to the result, uint8_t for flags and int64_t for
// buffer sizes. A pointer of the wrong width would corrupt the caller's memory. Returns 1 or 0.
int os_socket_ctrl(os_socket sock, unsigned long code, intptr_t value) {
    PL_ASSERT_RET(TAG, sock, 0);
    int fd = OS_SOCKET_FD(sock);
    switch (code) {
    // Value is 1 for blocking, so the non-blocking flag gets the opposite.
    case OS_SOCKET_CTRL_SET_BLOCK: return set_nonblock(fd, value == 0);
    case OS_SOCKET_CTRL_GET_BLOCK: {
        uint8_t *is_block = (uint8_t *)value;
        PL_ASSERT_RET(TAG, is_block, 0);
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0) return 0;
        *is_block = (fl & O_NONBLOCK) ? 0 : 1;
        return 1;
    }
    case OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE: return set_int_opt(fd, SOL_SOCKET, SO_RCVBUF, value);
    case OS_SOCKET_CTRL_GET_RECV_BUFF_SIZE:
    case OS_SOCKET_CTRL_GET_SEND_BUFF_SIZE: {
        int64_t *buff_size = (int64_t *)value;
        PL_ASSERT_RET(TAG, buff_size, 0);
        int v = 0;
        int name = code == OS_SOCKET_CTRL_GET_RECV_BUFF_SIZE ? SO_RCVBUF : SO_SNDBUF;
        // Linux doubles the size it is given, so a buffer set to 65536 can read back as 131072.
        int ok = get_int_opt(fd, SOL_SOCKET, name, &v);
        *buff_size = ok ? v : 0;
        return ok;
    }
    case OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE: return set_int_opt(fd, SOL_SOCKET, SO_SNDBUF, value);
    case OS_SOCKET_CTRL_SET_TCP_NODELAY: return set_int_opt(fd, IPPROTO_TCP, TCP_NODELAY, value);
    case OS_SOCKET_CTRL_GET_TCP_NODELAY: {
        uint8_t *enable = (uint8_t *)value;
        PL_ASSERT_RET(TAG, enable, 0);
        int v = 0;
        int ok = get_int_opt(fd, IPPROTO_TCP, TCP_NODELAY, &v);
        *enable = ok && v ? 1 : 0;
        return ok;
    }
    case OS_SOCKET_CTRL_SET_TCP_KEEPINTVL:
        return set_int_opt(fd, IPPROTO_TCP, TCP_KEEPINTVL, value);
    case OS_SOCKET_CTRL_SET_KEEPALIVE: return set_int_opt(fd, SOL_SOCKET, SO_KEEPALIVE, value);
    case OS_SOCKET_CTRL_SET_NOSIGNAL:
        // Linux has no per-socket option for this; SIGPIPE is ignored process-wide.
        return 0;
    case OS_SOCKET_CTRL_SET_TCP_KEEPIDLE: return set_int_opt(fd, IPPROTO_TCP, TCP_KEEPIDLE, value);
    case OS_SOCKET_CTRL_SET_TCP_KEEPCNT: return set_int_opt(fd, IPPROTO_TCP, TCP_KEEPCNT, value);
    case OS_SOCKET_CTRL_ADD_MEMBERSHIP: {
        const char *group = (const char *)value;
        os_ipv4 g;
        if (!group || !os_ipv4_cstr_set(&g, group)) return 0;
        ip_mreq mreq;
        memset(&mreq, 0, sizeof mreq);
        // os_ipv4 already holds network byte order, so the bytes are copied without a swap.
        memcpy(&mreq.imr_multiaddr, g.addr, 4);
        // No particular interface is named; the system chooses one.
        mreq.imr_interface.s_addr = htonl(INADDR_ANY);
        return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) == 0 ? 1 : 0;
    }
    default: LOG_ERR(TAG, "unknown socket ctrl: %lu\n", code); return 0;
    }
}

// Returns 1 when connected, 0 when the attempt is not finished and -1 when it failed. After a 0
// the caller waits for the socket to become writable and may call again.
int os_socket_connect(os_socket sock, const os_ipaddr *addr) {
    PL_ASSERT_RET(TAG, sock && addr, -1);
    PL_ASSERT_RET(TAG, !os_ipaddr_is_empty(addr), -1);
    sockaddr_storage ss;
    int len = os_sockaddr_load(&ss, addr);
    if (len <= 0) return -1;
    if (connect(OS_SOCKET_FD(sock), (const sockaddr *)&ss, (socklen_t)len) == 0) return 1;
    switch (errno) {
    // Reached when a repeated call finds that the earlier attempt has succeeded.
    case EISCONN: return 1;
    case EINPROGRESS:
    case EALREADY:  // an earlier attempt is still under way
    case EINTR:
    case EAGAIN: return 0;
    default: return -1;
    }
}

// Unlike most calls here, success is 0 and failure -1. The second option is tried even when the
// first fails.
int os_socket_reuse_addr_port(os_socket sock) {
    PL_ASSERT_RET(TAG, sock, -1);
    int fd = OS_SOCKET_FD(sock);
    int r = 0;
    if (!set_int_opt(fd, SOL_SOCKET, SO_REUSEADDR, 1)) {
        LOG2_AT(LOG2_DBG | LOG2_F_ERRNO, TAG, "reuseaddr: error: ");
        r = -1;
    }
    if (!set_int_opt(fd, SOL_SOCKET, SO_REUSEPORT, 1)) {
        LOG2_AT(LOG2_DBG | LOG2_F_ERRNO, TAG, "reuseport: error: ");
        r = -1;
    }
    return r;
}

int os_socket_bind(os_socket sock, const os_ipaddr *addr) {
    PL_ASSERT_RET(TAG, sock && addr, 0);
    int fd = OS_SOCKET_FD(sock);
    // Has to come before bind. An IPv6 socket then takes no IPv4 traffic, so an IPv4 socket can
    // use the same port beside it. A failure is only logged and the bind goes ahead.
    if (os_ipaddr_family(addr) == OS_IPADDR_FAMILY_IPV6 &&
        !set_int_opt(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1))
        LOG2_AT(LOG2_DBG | LOG2_F_ERRNO, TAG, "set only ipv6 error: ");
    sockaddr_storage ss;
    int len = os_sockaddr_load(&ss, addr);
    if (len <= 0) return 0;
    return bind(fd, (const sockaddr *)&ss, (socklen_t)len) == 0 ? 1 : 0;
}

int os_socket_listen(os_socket sock, int backlog) {
    PL_ASSERT_RET(TAG, sock, 0);
    return listen(OS_SOCKET_FD(sock), backlog) == 0 ? 1 : 0;
}

// Stores a system address into an os_ipaddr when its family is one of ours.
static void save_peer(os_ipaddr *out, const sockaddr_storage *ss) {
    // Callers zero the storage first, so when the kernel fills in no address the family reads as
    // AF_UNSPEC and out is cleared instead of keeping an old address.
    if (ss->ss_family == AF_INET || ss->ss_family == AF_INET6 || ss->ss_family == AF_UNIX)
        os_sockaddr_save(out, ss);
    else
        os_ipaddr_clear(out);
}

// Null covers real errors as well as an empty queue on a non-blocking listener. The accepted
// socket is non-blocking from the start, and peer may be null.
os_socket os_socket_accept(os_socket sock, os_ipaddr *peer) {
    PL_ASSERT_RET(TAG, sock, nullptr);
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len = sizeof ss;
    int fd = accept4(OS_SOCKET_FD(sock), (sockaddr *)&ss, &len, SOCK_NONBLOCK);
    if (fd < 1) {
        // Descriptor 0 is closed and reported as a failure.
        if (fd == 0) close(fd);
        return nullptr;
    }
    // Only meaningful for TCP; a unix socket refuses it, which is harmless.
    set_int_opt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    if (peer) save_peer(peer, &ss);
    return OS_SOCKET_OF_FD(fd);
}

// After a bind to port 0 this tells which port the system chose.
int os_socket_local(os_socket sock, os_ipaddr *addr) {
    PL_ASSERT_RET(TAG, sock, 0);
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len = sizeof ss;
    if (getsockname(OS_SOCKET_FD(sock), (sockaddr *)&ss, &len) != 0) return 0;
    if (addr) save_peer(addr, &ss);
    return 1;
}

// With a null addr it only tells whether the socket has a peer.
int os_socket_peer(os_socket sock, os_ipaddr *addr) {
    PL_ASSERT_RET(TAG, sock, 0);
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len = sizeof ss;
    if (getpeername(OS_SOCKET_FD(sock), (sockaddr *)&ss, &len) != 0) return 0;
    if (addr) save_peer(addr, &ss);
    return 1;
}

// Shuts down reading for 0, writing for 1 and both for any other value. The descriptor stays open
// until os_socket_exit.
int os_socket_kill(os_socket sock, int how) {
    PL_ASSERT_RET(TAG, sock, 0);
    int h = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
    if (shutdown(OS_SOCKET_FD(sock), h) != 0) {
        LOG2_AT(LOG2_VERB | LOG2_F_ERRNO, TAG, "kill: %p failed, eno: %d error: ", (void *)sock,
                errno);
        return 0;
    }
    return 1;
}

// The handle must not be used or closed again afterwards: its number may already belong to a new
// socket.
int os_socket_exit(os_socket sock) {
    PL_ASSERT_RET(TAG, sock, 0);
    if (close(OS_SOCKET_FD(sock)) != 0) {
        LOG_ERR(TAG, "close: %p failed, errno: %d\n", (void *)sock, errno);
        return 0;
    }
    return 1;
}

// The common result: nothing moved when the call would block or was interrupted.
static int64_t xfer_result(ssize_t r) {
    // A 0 from recv passes through unchanged, so on a stream the end of the data looks the same as
    // nothing to read yet. After a reported readiness it means the peer has closed; xfer_all and
    // the poller's wake socket depend on that.
    if (r >= 0) return r;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    return -1;
}

int64_t os_socket_recv(os_socket sock, void *buf, uint64_t size) {
    PL_ASSERT_RET(TAG, sock && buf, -1);
    if (size == 0) return 0;
    return xfer_result(recv(OS_SOCKET_FD(sock), buf, size, 0));
}

int64_t os_socket_send(os_socket sock, const void *data, uint64_t size) {
    PL_ASSERT_RET(TAG, sock && data, -1);
    if (size == 0) return 0;
    return xfer_result(send(OS_SOCKET_FD(sock), data, size, MSG_NOSIGNAL));
}

int64_t os_socket_urecv(os_socket sock, os_ipaddr *from, void *buf, uint64_t size) {
    PL_ASSERT_RET(TAG, sock && buf, -1);
    if (size == 0) return 0;
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    socklen_t len = sizeof ss;
    ssize_t r = recvfrom(OS_SOCKET_FD(sock), buf, size, 0, (sockaddr *)&ss, &len);
    // Runs only on success, so the errno of a failed recvfrom is still intact when xfer_result
    // looks at it.
    if (r >= 0 && from) save_peer(from, &ss);
    return xfer_result(r);
}

int64_t os_socket_usend(os_socket sock, const os_ipaddr *to, const void *data, uint64_t size) {
    PL_ASSERT_RET(TAG, sock && to && data, -1);
    PL_ASSERT_RET(TAG, !os_ipaddr_is_empty(to), -1);
    // A zero size sends nothing at all, not an empty datagram.
    if (size == 0) return 0;
    sockaddr_storage ss;
    int len = os_sockaddr_load(&ss, to);
    if (len <= 0) return -1;
    return xfer_result(
        sendto(OS_SOCKET_FD(sock), data, size, MSG_NOSIGNAL, (const sockaddr *)&ss, (socklen_t)len));
}

int64_t os_socket_recvv(os_socket sock, const struct iovec *list, int count) {
    return os_socket_urecvv(sock, nullptr, list, count);
}

// On a stream the count may end in the middle of an entry; the caller has to advance the list
// before sending the rest.
int64_t os_socket_sendv(os_socket sock, const struct iovec *list, int count) {
    PL_ASSERT_RET(TAG, sock, -1);
    PL_ASSERT_RET(TAG, list && count > 0, -1);
    msghdr msg;
    memset(&msg, 0, sizeof msg);
    // The cast is needed because msghdr is shared with receiving and has no const pointer; sendmsg
    // only reads the list.
    msg.msg_iov = (iovec *)list;
    msg.msg_iovlen = (size_t)count;
    return xfer_result(sendmsg(OS_SOCKET_FD(sock), &msg, MSG_NOSIGNAL));
}

int64_t os_socket_urecvv(os_socket sock, os_ipaddr *from, const struct iovec *list, int count) {
    PL_ASSERT_RET(TAG, sock, -1);
    PL_ASSERT_RET(TAG, list && count > 0, -1);
    sockaddr_storage ss;
    memset(&ss, 0, sizeof ss);
    msghdr msg;
    memset(&msg, 0, sizeof msg);
    // Without from, msg_name stays null and the kernel reports no sender, which is how
    // os_socket_recvv uses this.
    if (from) {
        msg.msg_name = &ss;
        msg.msg_namelen = sizeof ss;
    }
    msg.msg_iov = (iovec *)list;
    msg.msg_iovlen = (size_t)count;
    ssize_t r = recvmsg(OS_SOCKET_FD(sock), &msg, 0);
    if (r >= 0 && from) save_peer(from, &ss);
    return xfer_result(r);
}

int64_t os_socket_usendv(os_socket sock, const os_ipaddr *to, const struct iovec *list, int count) {
    PL_ASSERT_RET(TAG, sock && to, -1);
    PL_ASSERT_RET(TAG, list && count > 0, -1);
    PL_ASSERT_RET(TAG, !os_ipaddr_is_empty(to), -1);
    sockaddr_storage ss;
    int len = os_sockaddr_load(&ss, to);
    if (len <= 0) return -1;
    msghdr msg;
    memset(&msg, 0, sizeof msg);
    msg.msg_name = &ss;
    msg.msg_namelen = (socklen_t)len;
    msg.msg_iov = (iovec *)list;
    msg.msg_iovlen = (size_t)count;
    return xfer_result(sendmsg(OS_SOCKET_FD(sock), &msg, MSG_NOSIGNAL));
}

// The socket's pending error (reading it clears it); -1 when it cannot be read.
static int pending_error(int fd) {
    int e = 0;
    socklen_t len = sizeof e;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) return -1;
    return e;
}

// poll(2) rather than select, so that any descriptor number works; the ready bits
// follow select's rules (hang-up and error count as readable, error as writable).
int os_socket_wait(os_socket sock, int events, int timeout_ms) {
    PL_ASSERT_RET(TAG, sock, -1);
    int fd = OS_SOCKET_FD(sock);
    pollfd pfd;
    pfd.fd = fd;
    pfd.events = (short)(((events & OS_SOCKET_WAIT_READ) ? POLLIN : 0) |
                         ((events & OS_SOCKET_WAIT_WRITE) ? POLLOUT : 0));
    pfd.revents = 0;
    // Every negative time-out becomes -1, which waits without limit.
    int r = poll(&pfd, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (r == 0) {
        // A refused connection is reported as an error even when the time ran out without an
        // event.
        if (pending_error(fd) == ECONNREFUSED) {
            errno = ECONNREFUSED;
            return -1;
        }
        return 0;
    }
    if (r < 0 && errno == EINTR) return 0;
    // poll reports a bad descriptor as an event, not as a failure of the call, so it is turned
    // into EBADF here.
    if (r > 0 && (pfd.revents & POLLNVAL)) {
        errno = EBADF;
        r = -1;
    }
    PL_ASSERT_RET(TAG, r >= 0, -1);
    // A pending error wins over readiness. Reading it clears it, so it is passed on through errno
    // and will not be seen by a later call.
    int e = pending_error(fd);
    if (e < 0) return -1;
    if (e != 0) {
        errno = e;
        return -1;
    }
    int ready = 0;
    // Only directions that were asked for are reported: 1 for reading, 2 for writing, 3 for both.
    // The result can be 0 when the only event was one that does not count for them.
    if ((events & OS_SOCKET_WAIT_READ) && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) ready |= 1;
    if ((events & OS_SOCKET_WAIT_WRITE) && (pfd.revents & (POLLOUT | POLLERR))) ready |= 2;
    return ready;
}

// One signature for both directions lets xfer_all drive either.
typedef int64_t (*xfer_fn)(os_socket sock, void *buf, uint64_t size);

static int64_t recv_fn(os_socket sock, void *buf, uint64_t size) {
    return os_socket_recv(sock, buf, size);
}

static int64_t send_fn(os_socket sock, void *buf, uint64_t size) {
    return os_socket_send(sock, buf, size);
}

// Moves the rest until done; a wait for readiness follows every empty transfer, and
// an empty transfer right after a wait (peer closed) ends the loop.
static int xfer_all(os_socket sock, uint8_t *p, uint64_t size, xfer_fn fn, int wait_ev) {
    // For 10 bytes: 4 arrive and done is 4; the next call gives 0, so it waits; then 6 arrive and
    // the result is 1. If the peer closes after the 4, the call after the wait gives 0 again and
    // the result is 0. How much had moved is not reported, and a size of 0 succeeds at once.
    uint64_t done = 0;
    int waited = 0;
    while (done < size) {
        int64_t r = fn(sock, p + done, size - done);
        if (r > 0) {
            done += (uint64_t)r;
            waited = 0;
            continue;
        }
        if (r < 0 || waited) break;
        waited = os_socket_wait(sock, wait_ev, -1);
        if (waited <= 0) break;
    }
    return done == size ? 1 : 0;
}

int os_socket_recv_all(os_socket sock, void *buf, uint64_t size) {
    PL_ASSERT_RET(TAG, sock && buf, 0);
    return xfer_all(sock, (uint8_t *)buf, size, recv_fn, OS_SOCKET_WAIT_READ);
}

int os_socket_send_all(os_socket sock, const void *data, uint64_t size) {
    PL_ASSERT_RET(TAG, sock && data, 0);
    // The cast drops const only to fit xfer_fn; send_fn passes the bytes on to os_socket_send,
    // which takes them as const.
    return xfer_all(sock, (uint8_t *)(uintptr_t)data, size, send_fn, OS_SOCKET_WAIT_WRITE);
}

os_socket os_udp_open(const char *host, int port) {
    PL_ASSERT_RET(TAG, host, nullptr);
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Accepts IPv4 or IPv6, whichever the lookup lists first; later results are not tried.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(host, service, &hints, &res) != 0 || !res) {
        LOG2_AT(LOG2_DBG | LOG2_F_ERRNO, TAG, "failed to resolve name %s port %s error: ", host,
                service);
        return nullptr;
    }
    int fd = socket(res->ai_family, res->ai_socktype, res->ai_protocol);
    // Connecting a UDP socket sends nothing; it fixes the peer, so that os_udp_send needs no
    // address.
    if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
        close(fd);
        fd = -1;
    }
    // Freed only now because connect still reads the address out of the list.
    freeaddrinfo(res);
    return fd >= 0 ? OS_SOCKET_OF_FD(fd) : nullptr;
}

int os_udp_close(os_socket sock) {
    PL_ASSERT_RET(TAG, sock, 0);
    return close(OS_SOCKET_FD(sock)) == 0 ? 1 : 0;
}

// Returns what send returns, without xfer_result, so an interrupted call gives -1 here and not 0.
int64_t os_udp_send(os_socket sock, const void *data, uint64_t size) {
    PL_ASSERT_RET(TAG, sock && data, -1);
    return send(OS_SOCKET_FD(sock), data, size, MSG_NOSIGNAL);
}
