// Event environment: the poller, the thread "sock_listen" and the "events" pool.
#include "libnet/net_event.h"

#include <stdio.h>
#include <string.h>

#include "liblog/liblog.h"
#include "libnet/net_sock.h"
#include "libpal/comm/os_clock.h"
#include "libpal/comm/os_mutex.h"
#include "libpal/libpal.h"
#include "libpal/memory/lbuf.h"
#include "libpal/network/os_poller.h"
#include "libpal/os/os_panic.h"
#include "libpal/os/os_thread.h"

// Runs socket work from one background thread, which waits on the poller in rounds and passes each
// event with its sock_event record to sock_events_callback. sock_env_init has to come first, since
// sock_add_event returns null without a poller and a pool. Records live in the pool g_events, and
// a record pointer is used only after lbuf_check under g_ev_lock, because the idle sweep or
// another thread may have removed it. The procs are called with that lock released, so they may
// add or remove events themselves. sock_env_exit waits for the thread before it takes the poller
// and the pool down.
#define TAG "net"

// Non-null marks the environment as set up; sock_env_init returns early on it and sock_env_exit
// does nothing without it.
static os_poller *g_poller;
// Shared between threads without g_ev_lock, hence the atomic loads and stores.
static int g_stop;
static os_thread *g_thread;
static lbuf *g_events;
// All zero until sock_env_set_conf is called: no idle limits and no idle proc.
static sock_env_conf g_conf;
// Serialises the pool's record list between registrations, removals, the idle
// sweep and the dispatcher's check that a record is still live.
static mutex g_ev_lock = {PTHREAD_MUTEX_INITIALIZER};

// Removes a live record's socket from the poller and frees the record; the caller
// holds g_ev_lock.
static void sock_del_event_locked(sock_event *ectx) {
    os_poller_object obj = {OS_POLLER_OBJECT_SOCKET, ectx->sock};
    if (g_poller && ectx->sock) os_poller_remove(g_poller, &obj);
    lbuf_free(g_events, ectx);
}

// Takes g_ev_lock itself and the lock is not recursive, so a caller must not hold it. Removing the
// same record twice is harmless while its slot is unused: the second call fails lbuf_check and
// still returns 0.
int sock_del_event_proc(sock_event *ectx) {
    mutex_lock(&g_ev_lock);
    // A record the idle sweep already removed is not touched again.
    if (g_events && lbuf_check(g_events, ectx)) {
        // The lock is released before the assertion below fails, so the panic path does not run
        // with it held.
        if (ectx->type != SOCKET_TYPE_EVENT) mutex_unlock(&g_ev_lock);
        PL_ASSERT_FATAL(TAG, ectx->type == SOCKET_TYPE_EVENT);
        sock_del_event_locked(ectx);
    }
    mutex_unlock(&g_ev_lock);
    return 0;
}

// The idle sweep: records whose socket saw nothing for longer than their limit.
static void sock_events_sweep(void) {
    // Records are collected first and freed after the walk, so the iterator never stands on a
    // freed record. When the array is full, the rest wait for the next round.
    sock_event *doomed[OS_POLLER_MAX_OBJECTS];
    int n = 0;
    uint64_t now = os_get_mono_ms();
    mutex_lock(&g_ev_lock);
    lbuf_iter it;
    lbuf_iter_init(g_events, &it);
    for (void *p; n < OS_POLLER_MAX_OBJECTS && (p = lbuf_iter_next(&it)) != nullptr;) {
        sock_event *e = (sock_event *)p;
        if (e->type != SOCKET_TYPE_EVENT) continue;
        // A socket that has never had an event has its own limit. With fresh 5000 and idle 60000,
        // a silent new socket goes after 5 s, one that has had an event after 60 s of silence. A
        // limit of 0 exempts that group.
        int limit = e->fresh ? g_conf.fresh_timeout_ms : g_conf.idle_timeout_ms;
        if (limit > 0 && now - e->last_ms >= (uint64_t)limit) doomed[n++] = e;
    }
    for (int i = 0; i < n; i++) sock_del_event_locked(doomed[i]);
    mutex_unlock(&g_ev_lock);
}

struct sock_worker_start {
    sock_event_proc proc;
    os_socket sock;
    void *arg;
};

// Copies the start block to its own stack and frees it before the proc runs, so a long connection
// does not keep it allocated. The proc gets 0 as its events, and its result is ignored.
static void *sock_worker_thread(void *arg) {
    sock_worker_start st = *(sock_worker_start *)arg;
    pl_free(arg);
    st.proc(st.sock, 0, st.arg);
    return nullptr;
}

int sock_events_callback(os_poller *poller, os_poller_object *object, uint64_t events, void *user) {
    (void)poller;
    (void)object;
    LOG_VERB(TAG, "==>\n");
    sock_event *ectx = (sock_event *)user;
    // The record may have been removed meanwhile: only a live one is used, and the
    // fields a work proc needs are taken while the lock is held.
    mutex_lock(&g_ev_lock);
    int live = g_events && lbuf_check(g_events, ectx);
    sock_event ev;
    if (live) {
        // The first event moves the record from the fresh limit to the idle limit.
        ectx->fresh = 0;
        ectx->last_ms = os_get_mono_ms();
        // The work below uses this copy, so a removal after the unlock cannot pull the fields away
        // from a running proc.
        ev = *ectx;
    }
    mutex_unlock(&g_ev_lock);
    if (!live) return 0;
    switch (ev.type) {
    case SOCKET_TYPE_EVENT: {
        int r = ev.work_proc(ev.sock, events, ev.work_arg);
        // Goes through the checking removal because the proc may already have removed its own
        // record.
        if (r < 0) sock_del_event_proc(ectx);
        return r;
    }
    case SOCKET_TYPE_CALLBACK:
        if (ev.accept_proc) ev.accept_proc(ev.sock, nullptr, ev.accept_arg);
        return 0;
    case SOCKET_TYPE_LISTEN:
        if (!ev.accept_proc) {
            const sock_event *tctx = &ev;
            PL_ASSERT_FATAL(TAG, tctx->work_proc!=NULL);
        }
        // One event may stand for several queued connections, so accepting goes on until none is
        // left.
        for (;;) {
            os_ipaddr peer;
            os_ipaddr_clear(&peer);
            os_socket s = os_socket_accept(ev.sock, &peer);
            if (!s) break;
            if (ev.accept_proc) {
                ev.accept_proc(s, &peer, ev.accept_arg);
                continue;
            }
            // Room for the suffix: 127 characters of name, 5 of "_work" and the NUL make 133 of
            // 136 bytes.
            char name[sizeof ev.name + 8];
            snprintf(name, sizeof name, "%s_work", ev.name);
            sock_worker_start *st = (sock_worker_start *)pl_malloc(sizeof *st);
            os_thread *t = nullptr;
            if (st) {
                st->proc = ev.work_proc;
                st->sock = s;
                st->arg = ev.work_arg;
                // Once the thread exists it owns st and frees it; after a failed start both st and
                // the accepted socket are released here.
                t = os_thread_init(name, sock_worker_thread, st, 0);
            }
            if (!t) {
                LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "os_thread_init error: ");
                pl_free(st);
                sock_close(s);
                break;
            }
            os_thread_detach(t);
        }
        return 0;
    default:
        LOG_ERR(TAG, "invalid type=%d\n", ev.type);
        return 0;
    }
}

static void *sock_events_thread(void *arg) {
    (void)arg;
    LOG_DBG(TAG, "==>\n");
    for (;;) {
        // The 1000 ms limit keeps the sweep and the idle proc running when no socket has events.
        int r = os_poller_wait(g_poller, sock_events_callback, 1000);
        if (__atomic_load_n(&g_stop, __ATOMIC_ACQUIRE)) {
            LOG_DBG(TAG, "<==\n");
            return nullptr;
        }
        if (r < 0) LOG2_AT(LOG2_DBG | LOG2_F_ERRNO, TAG, "os_poller_wait error: ");
        // A copy taken under the lock: another thread may set the configuration
        // meanwhile, and a proc must not be called with another setting's argument.
        mutex_lock(&g_ev_lock);
        sock_env_conf conf = g_conf;
        mutex_unlock(&g_ev_lock);
        if (conf.fresh_timeout_ms > 0 || conf.idle_timeout_ms > 0) sock_events_sweep();
        // Called after every wait, also one that delivered events, and without the lock, so it may
        // call sock_env_set_conf.
        if (conf.idle_proc) conf.idle_proc(conf.idle_arg);
    }
}

int sock_env_init(void) {
    if (g_poller) return 0;
    g_poller = os_poller_init(nullptr);
    if (!g_poller) {
        LOG_CRIT(TAG, "os_poller_init failed\n");
        return -1;
    }
    os_poller_attach(g_poller, nullptr);
    // The pool comes before the thread, which sweeps it.
    lbuf_opt opt;
    memset(&opt, 0, sizeof opt);
    opt.name = "events";
    opt.item_size = sizeof(sock_event);
    g_events = lbuf_init(&opt);
    if (!g_events) {
        LOG_CRIT(TAG, "lbuf_init failed");
        return -1;
    }
    // An earlier sock_env_exit leaves the flag at 1, which would end the new thread after its
    // first wait.
    __atomic_store_n(&g_stop, 0, __ATOMIC_RELEASE);
    g_thread = os_thread_init("sock_listen", sock_events_thread, nullptr, 0);
    if (!g_thread) {
        LOG_CRIT(TAG, "os_thread_init failed");
        return -1;
    }
    os_msleep(1000);
    return 0;
}

int sock_env_set_conf(const sock_env_conf *conf) {
    if (!conf) return 0;
    mutex_lock(&g_ev_lock);
    // The structure is copied, but idle_arg is kept as a pointer and must outlive its use by the
    // thread.
    g_conf = *conf;
    mutex_unlock(&g_ev_lock);
    return 0;
}

sock_event *sock_add_event(os_socket sock, uint64_t events, sock_event_proc work_proc, void *work_arg) {
    if (!g_poller || !g_events || !sock) return nullptr;
    mutex_lock(&g_ev_lock);
    sock_event *e = (sock_event *)lbuf_slab_malloc0(g_events);
    if (!e) {
        mutex_unlock(&g_ev_lock);
        return nullptr;
    }
    e->type = SOCKET_TYPE_EVENT;
    e->work_proc = work_proc;
    e->work_arg = work_arg;
    e->sock = sock;
    e->last_ms = os_get_mono_ms();
    e->fresh = 1;
    // With edge triggering, data left unread raises no new event by itself, so a work proc has to
    // drain its socket.
    if (os_poller_support(g_poller, OS_POLLER_EV_EDGE)) events |= OS_POLLER_EV_EDGE;
    os_poller_object obj = {OS_POLLER_OBJECT_SOCKET, sock};
    // The record is filled in before this call because the poller thread may report an event for
    // it at once.
    if (!os_poller_insert(g_poller, &obj, events, e)) {
        lbuf_free(g_events, e);
        mutex_unlock(&g_ev_lock);
        sock_close(sock);
        return nullptr;
    }
    mutex_unlock(&g_ev_lock);
    os_poller_spak(g_poller);
    return e;
}

int sock_env_exit(void) {
    LOG_DBG(TAG, "==>\n");
    if (!g_poller) return 0;
    if (g_thread) {
        int expected = 0;
        // Set before os_poller_kill, so the thread finds the flag on whichever return from its
        // wait comes next. g_ev_lock is not held while waiting for the thread, which may need it
        // to finish its round.
        __atomic_compare_exchange_n(&g_stop, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
        os_poller_kill(g_poller);
        int ev = 0;
        int r = os_thread_wait_kill_exit(g_thread, 1000, &ev);
        if (r != 0) LOG_ERR(TAG, "os_thread_wait_kill_exit ret=%d error=%d\n", r, ev);
        g_thread = nullptr;
    }
    mutex_lock(&g_ev_lock);
    os_poller_exit(g_poller);
    g_poller = nullptr;
    if (g_events) lbuf_exit(g_events);
    // Cleared under the lock, so a late sock_del_event_proc sees no pool and does nothing.
    g_events = nullptr;
    mutex_unlock(&g_ev_lock);
    return 0;
}
