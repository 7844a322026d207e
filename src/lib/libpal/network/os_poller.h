// Poller: waits on many sockets at once and hands each ready socket to a callback.
//
// A front end over a table of backend operations; the backend is select (type 5),
// so at most 1024 objects with descriptors below FD_SETSIZE. One thread waits;
// insert, remove, modify, spak and kill may come from any thread.
#pragma once

#include <stdint.h>
#include <sys/select.h>

#include "libpal/comm/os_mutex.h"
#include "libpal/network/os_socket.h"

#define OS_POLLER_TYPE_SELECT 5
#define OS_POLLER_MAX_OBJECTS 1024
#define OS_POLLER_MAX_EVENTS 512  // events collected in one pass

#define OS_POLLER_OBJECT_SOCKET 1
#define OS_POLLER_OBJECT_PROC 3

#define OS_POLLER_EV_RECV 1
#define OS_POLLER_EV_SEND 2
#define OS_POLLER_EV_EDGE 0x10  // offered by other backends, not by select
#define OS_POLLER_EV_ONESHOT 0x20
#define OS_POLLER_EV_ERROR 0x200  // pending socket error: reported, never requested

struct os_poller_object {
    int type;          // OS_POLLER_OBJECT_*
    os_socket handle;  // descriptor + 1
};

struct os_poller;
// Called for each ready object; the object record is valid during the call only.
typedef int (*os_poller_cb)(os_poller *poller, os_poller_object *object, uint64_t events,
                            void *user);

struct os_poller_entry {
    int64_t fd;
    void *user;
    uint64_t flags;
};

struct os_poller_event {
    int64_t fd;
    void *user;
    uint64_t events;
};

struct os_poller {
    void *priv;
    uint16_t type;
    uint16_t supported;
    int (*exit)(os_poller *poller);
    int (*kill)(os_poller *poller);
    int (*spak)(os_poller *poller);
    int (*wait)(os_poller *poller, os_poller_cb cb, int64_t timeout_ms);
    int (*insert)(os_poller *poller, const os_poller_object *object, uint64_t flags, void *user);
    int (*remove)(os_poller *poller, const os_poller_object *object);
    int (*modify)(os_poller *poller, const os_poller_object *object, uint64_t flags, void *user);
    int (*attach)(os_poller *poller, void *arg);
    os_socket pair[2];  // wake pair: [0] is written to, [1] is registered for reading
    int maxfd;
    fd_set rset, wset, rset_work, wset_work;
    int count;  // registered objects, the wake socket included
    mutex lock;
    os_poller_entry *list;  // sorted by descriptor
    int list_len;
    os_poller_event events[OS_POLLER_MAX_EVENTS];  // the waiting thread's collection
};

os_poller *os_poller_init(void *priv);
void *os_poller_priv(os_poller *poller);
int os_poller_type(os_poller *poller);
int os_poller_support(os_poller *poller, uint64_t flags);
int os_poller_insert(os_poller *poller, const os_poller_object *object, uint64_t flags, void *user);
int os_poller_remove(os_poller *poller, const os_poller_object *object);
int os_poller_modify(os_poller *poller, const os_poller_object *object, uint64_t flags, void *user);
// Number of events dispatched, 0 (time-out, woken, interrupted) or -1 (killed, error).
// timeout_ms < 0 waits without limit; 0 returns 0 at once.
int os_poller_wait(os_poller *poller, os_poller_cb cb, int64_t timeout_ms);
int os_poller_spak(os_poller *poller);
int os_poller_kill(os_poller *poller);
// Only after the waiting thread has left os_poller_wait.
int os_poller_exit(os_poller *poller);
int os_poller_attach(os_poller *poller, void *arg);
