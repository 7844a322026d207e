// Event environment of the channel library: one poller and the thread "sock_listen"
// that waits on it in 1000 ms steps, hands socket events to per-socket work procs,
// accepts on listening sockets and drops sockets that stay idle too long.
#pragma once

#include <stdint.h>

#include "libpal/network/os_addr.h"
#include "libpal/network/os_socket.h"

struct os_poller;
struct os_poller_object;

#define SOCKET_TYPE_CALLBACK 1
#define SOCKET_TYPE_LISTEN 2
#define SOCKET_TYPE_EVENT 3

// Work proc of a socket event: negative drops the socket from the poller.
typedef int (*sock_event_proc)(os_socket sock, uint64_t events, void *arg);
// Accept or callback proc: (socket or accepted socket, peer address or null, argument).
typedef int (*sock_accept_proc)(os_socket sock, const os_ipaddr *peer, void *arg);

struct sock_event {
    int type;                  // SOCKET_TYPE_*
    sock_event_proc work_proc; // type 3; type 2: run on each accepted socket in its own thread
    void *work_arg;            // argument of work_proc
    sock_accept_proc accept_proc;  // types 1 and 2 (may be null for type 2)
    void *accept_arg;
    char name[128];            // type 2: worker threads are named "<name>_work"
    os_socket sock;
    uint64_t last_ms;          // monotonic time of the last event
    int fresh;                 // 1 until the first event
};

struct sock_env_conf {
    int fresh_timeout_ms;  // idle limit of sockets that never had an event; 0 none
    int idle_timeout_ms;   // idle limit of sockets that had events; 0 none
    void (*idle_proc)(void *arg);
    void *idle_arg;
};

int sock_env_init(void);
int sock_env_set_conf(const sock_env_conf *conf);
sock_event *sock_add_event(os_socket sock, uint64_t events, sock_event_proc work_proc, void *work_arg);
int sock_del_event_proc(sock_event *ectx);
int sock_env_exit(void);
int sock_events_callback(os_poller *poller, os_poller_object *object, uint64_t events, void *user);
