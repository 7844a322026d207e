// Sockets: stream, datagram and raw sockets over IPv4, IPv6 and unix addresses.
//
// A handle is the descriptor plus one, so that 0 (null) means no socket. Sockets
// made here are non-blocking. Every transfer returns the bytes moved, 0 when nothing
// moved (it would block, it was interrupted, or a stream peer closed) and -1 on an
// error, with errno as the system set it.
#pragma once

#include <stdint.h>
#include <sys/uio.h>

#include "libpal/network/os_addr.h"

typedef struct os_socket_handle *os_socket;

#define OS_SOCKET_FD(sock) ((int)((intptr_t)(sock) - 1))
#define OS_SOCKET_OF_FD(fd) ((os_socket)(intptr_t)((fd) + 1))

// Type codes: high byte the kind (0x100 stream, 0x200 datagram, 0x300 raw), low byte
// the protocol (1 TCP, 2 UDP, 3 ICMP, ICMPv6 on IPv6).
#define OS_SOCKET_TYPE_TCP 0x101
#define OS_SOCKET_TYPE_UDP 0x202
#define OS_SOCKET_TYPE_ICMP 0x303

// Control codes of os_socket_ctrl.
#define OS_SOCKET_CTRL_SET_BLOCK 0
#define OS_SOCKET_CTRL_GET_BLOCK 1           // value: uint8_t *
#define OS_SOCKET_CTRL_SET_RECV_BUFF_SIZE 2
#define OS_SOCKET_CTRL_GET_RECV_BUFF_SIZE 3  // value: int64_t *
#define OS_SOCKET_CTRL_SET_SEND_BUFF_SIZE 4
#define OS_SOCKET_CTRL_GET_SEND_BUFF_SIZE 5  // value: int64_t *
#define OS_SOCKET_CTRL_SET_TCP_NODELAY 6
#define OS_SOCKET_CTRL_GET_TCP_NODELAY 7     // value: uint8_t *
#define OS_SOCKET_CTRL_SET_TCP_KEEPINTVL 8
#define OS_SOCKET_CTRL_SET_KEEPALIVE 9
#define OS_SOCKET_CTRL_SET_NOSIGNAL 10       // no such option on Linux: always 0
#define OS_SOCKET_CTRL_SET_TCP_KEEPIDLE 11
#define OS_SOCKET_CTRL_SET_TCP_KEEPCNT 12
#define OS_SOCKET_CTRL_ADD_MEMBERSHIP 13     // value: const char * (dotted IPv4 group)

// Readiness bits of os_socket_wait.
#define OS_SOCKET_WAIT_READ 1
#define OS_SOCKET_WAIT_WRITE 2

int os_socket_init_env(void);  // 1: SIGPIPE is ignored for the process
os_socket os_socket_init(int type, int family);
int os_socket_pair(int type, os_socket pair[2]);
int os_socket_ctrl(os_socket sock, unsigned long code, intptr_t value);
int os_socket_connect(os_socket sock, const os_ipaddr *addr);  // 1 done, 0 in progress, -1
int os_socket_reuse_addr_port(os_socket sock);                 // 0 when both were set
int os_socket_bind(os_socket sock, const os_ipaddr *addr);
int os_socket_listen(os_socket sock, int backlog);
os_socket os_socket_accept(os_socket sock, os_ipaddr *peer);
int os_socket_local(os_socket sock, os_ipaddr *addr);
int os_socket_peer(os_socket sock, os_ipaddr *addr);
int os_socket_kill(os_socket sock, int how);  // shutdown: 0 reading, 1 writing, else both
int os_socket_exit(os_socket sock);           // close

int64_t os_socket_recv(os_socket sock, void *buf, uint64_t size);
int64_t os_socket_send(os_socket sock, const void *data, uint64_t size);
int64_t os_socket_urecv(os_socket sock, os_ipaddr *from, void *buf, uint64_t size);
int64_t os_socket_usend(os_socket sock, const os_ipaddr *to, const void *data, uint64_t size);
int64_t os_socket_recvv(os_socket sock, const struct iovec *list, int count);
int64_t os_socket_sendv(os_socket sock, const struct iovec *list, int count);
int64_t os_socket_urecvv(os_socket sock, os_ipaddr *from, const struct iovec *list, int count);
int64_t os_socket_usendv(os_socket sock, const os_ipaddr *to, const struct iovec *list, int count);

// Ready bits (1 readable, 2 writable), 0 on time-out or interruption, -1 on error
// (errno ECONNREFUSED for a refused connection). timeout_ms < 0 waits without limit.
int os_socket_wait(os_socket sock, int events, int timeout_ms);
// 1 when exactly size bytes were transferred, else 0.
int os_socket_recv_all(os_socket sock, void *buf, uint64_t size);
int os_socket_send_all(os_socket sock, const void *data, uint64_t size);

// Small blocking UDP client.
os_socket os_udp_open(const char *host, int port);
int os_udp_close(os_socket sock);
int64_t os_udp_send(os_socket sock, const void *data, uint64_t size);
