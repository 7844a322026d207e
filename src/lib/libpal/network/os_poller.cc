// Poller front end and its select backend.
#include "libpal/network/os_poller.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "libpal/comm/os_clock.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "liblog/liblog.h"

// Waits on sockets through select and hands ready ones to a callback, while other threads change
// the registrations. The front end checks its arguments and calls through the function table that
// os_poller_select_init fills in. Registrations live twice, in the sorted list and in rset/wset,
// and both change together under the lock. Each pass of select_wait copies the sets, sleeps
// without the lock, collects events under it, then releases it and dispatches. A socket pair
// registered like any other entry lets spak and kill end a sleeping select by writing one byte.
#define TAG "pal"

// The mask is 1 | 2 | 0x20 = 0x23, which is what os_poller_support tests requested flags against.
#define SELECT_SUPPORTED (OS_POLLER_EV_RECV | OS_POLLER_EV_SEND | OS_POLLER_EV_ONESHOT)

/* ---- entry list (caller holds the lock) ---- */

// Position of fd in the sorted list, or where it would go; *found tells which.
static int list_find(const os_poller *p, int64_t fd, int *found) {
    int lo = 0, hi = p->list_len;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (p->list[mid].fd < fd)
            lo = mid + 1;
        else
            hi = mid;
    }
    *found = lo < p->list_len && p->list[lo].fd == fd;
    return lo;
}

// The list is allocated at full capacity on first use, so list_put can shift entries in place and
// never has to grow it.
static int list_ensure(os_poller *p) {
    if (p->list) return 1;
    p->list = (os_poller_entry *)pl_calloc(OS_POLLER_MAX_OBJECTS, sizeof *p->list);
    return p->list != nullptr;
}

// Clears as well as sets, so that an update which drops RECV or SEND really stops the watch. The
// fd must have passed fd_usable.
static void set_bits(os_poller *p, int fd, uint64_t flags) {
    if (flags & OS_POLLER_EV_RECV)
        FD_SET(fd, &p->rset);
    else
        FD_CLR(fd, &p->rset);
    if (flags & OS_POLLER_EV_SEND)
        FD_SET(fd, &p->wset);
    else
        FD_CLR(fd, &p->wset);
}

// Select sets hold descriptors below FD_SETSIZE only; anything else would be
// written past the sets.
static int fd_usable(int64_t fd) { return fd >= 0 && fd < FD_SETSIZE; }

// Adds or updates the entry; the caller has checked the descriptor.
static int list_put(os_poller *p, int fd, uint64_t flags, void *user) {
    int found;
    int pos = list_find(p, fd, &found);
    if (!found) {
        // Checked only for new entries; an existing one is updated even when the list is full.
        if (p->count >= OS_POLLER_MAX_OBJECTS || p->list_len >= OS_POLLER_MAX_OBJECTS) return 0;
        // Opens a gap at pos to keep the list sorted, which list_find depends on. With 3 entries
        // and pos 1, entries 1 and 2 move up.
        memmove(&p->list[pos + 1], &p->list[pos], (size_t)(p->list_len - pos) * sizeof *p->list);
        p->list_len++;
        p->count++;
        p->list[pos].fd = fd;
    }
    p->list[pos].user = user;
    p->list[pos].flags = flags;
    // maxfd only ever grows; removal leaves it alone, which merely makes select look at a few more
    // descriptors.
    if (fd > p->maxfd) p->maxfd = fd;
    set_bits(p, fd, flags);
    return 1;
}

static int insert_locked(os_poller *p, const os_poller_object *object, uint64_t flags,
                         void *user) {
    if (p->count >= OS_POLLER_MAX_OBJECTS) return 0;
    int64_t fd = (int64_t)OS_SOCKET_FD(object->handle);
    if (!fd_usable(fd) || !list_ensure(p)) return 0;
    return list_put(p, (int)fd, flags, user);
}

// Removing something that is not registered counts as success, so callers need not know whether a
// oneshot event has already taken the entry out.
static int remove_locked(os_poller *p, const os_poller_object *object) {
    int64_t fd = (int64_t)OS_SOCKET_FD(object->handle);
    if (!fd_usable(fd)) return 1;
    FD_CLR((int)fd, &p->rset);
    FD_CLR((int)fd, &p->wset);
    if (!p->list) return 1;
    int found;
    int pos = list_find(p, fd, &found);
    if (found) {
        memmove(&p->list[pos], &p->list[pos + 1],
                (size_t)(p->list_len - pos - 1) * sizeof *p->list);
        p->list_len--;
        if (p->count > 0) p->count--;
    }
    return 1;
}

/* ---- select backend ---- */

static int os_poller_select_insert(os_poller *p, const os_poller_object *object, uint64_t flags,
                                   void *user) {
    mutex_lock(&p->lock);
    int r = insert_locked(p, object, flags, user);
    mutex_unlock(&p->lock);
    return r;
}

static int select_remove(os_poller *p, const os_poller_object *object) {
    mutex_lock(&p->lock);
    int r = remove_locked(p, object);
    mutex_unlock(&p->lock);
    return r;
}

// Works as an upsert: a descriptor that is not in the list yet is added with these flags.
static int select_modify(os_poller *p, const os_poller_object *object, uint64_t flags,
                         void *user) {
    int64_t fd = (int64_t)OS_SOCKET_FD(object->handle);
    if (!fd_usable(fd)) return 0;
    mutex_lock(&p->lock);
    int r = list_ensure(p) ? list_put(p, (int)fd, flags, user) : 0;
    mutex_unlock(&p->lock);
    return r;
}

// Sends one command byte to the waiting thread. Returns 0 when there is no pair or the byte could
// not be written, for instance because the non-blocking socket is full.
static int wake_send(os_poller *p, char c) {
    if (!p->pair[0]) return 0;
    return os_socket_send(p->pair[0], &c, 1) == 1 ? 1 : 0;
}

static int select_spak(os_poller *p) { return wake_send(p, 'p'); }
static int select_kill(os_poller *p) { return wake_send(p, 'k'); }

static void close_pair(os_poller *p) {
    for (int i = 0; i < 2; i++) {
        if (p->pair[i]) os_socket_exit(p->pair[i]);
        p->pair[i] = nullptr;
    }
}

// Frees the poller itself as well as its contents, so p is dead afterwards. It also serves
// os_poller_select_init when setup fails after the mutex exists; a null pair or list is fine here.
static int select_exit(os_poller *p) {
    close_pair(p);
    pl_free(p->list);
    p->list = nullptr;
    p->list_len = 0;
    p->count = 0;
    FD_ZERO(&p->rset);
    FD_ZERO(&p->wset);
    FD_ZERO(&p->rset_work);
    FD_ZERO(&p->wset_work);
    mutex_destroy(&p->lock);
    pl_free(p);
    return 1;
}

// Replaces a broken wake pair with a new one.
static int os_poller_reset_pair(os_poller *p) {
    // The old read end must leave the list and the sets before it is closed: a closed descriptor
    // in the sets makes select fail with EBADF, and the new pair may get the same number. Called
    // without the lock, because the insert and remove used here take it themselves.
    os_poller_object obj = {OS_POLLER_OBJECT_SOCKET, p->pair[1]};
    if (obj.handle) select_remove(p, &obj);
    close_pair(p);
    if (!os_socket_pair(OS_SOCKET_TYPE_TCP, p->pair)) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "os_socket_pair error: ");
        p->pair[0] = p->pair[1] = nullptr;
        return 0;
    }
    obj.handle = p->pair[1];
    if (!os_poller_select_insert(p, &obj, OS_POLLER_EV_RECV, nullptr)) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "os_poller_select_insert error: ");
        return 0;
    }
    return 1;
}

// Reading SO_ERROR also clears it, so an error is reported once. A descriptor whose error cannot
// be read counts as having none.
static int pending_error(int fd) {
    int e = 0;
    socklen_t len = sizeof e;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) return 0;
    return e;
}

// An event is dispatched only while its object is still registered with the same
// user data: an earlier callback of the batch may have removed it (and freed what
// the user data points to).
static int still_registered(os_poller *p, int64_t fd, void *user) {
    mutex_lock(&p->lock);
    int found = 0;
    int pos = p->list ? list_find(p, fd, &found) : 0;
    int ok = found && p->list[pos].user == user;
    mutex_unlock(&p->lock);
    return ok;
}

static int select_wait(os_poller *p, os_poller_cb cb, int64_t timeout_ms) {
    if (timeout_ms == 0) return 0;
    int has_deadline = timeout_ms > 0;
    // An absolute deadline, so that passes which dispatch nothing do not stretch the total wait.
    uint64_t deadline = has_deadline ? os_get_mono_ms() + (uint64_t)timeout_ms : 0;
    for (;;) {
        timeval tv, *ptv = nullptr;
        if (has_deadline) {
            uint64_t now = os_get_mono_ms();
            if (now >= deadline) return 0;
            uint64_t rest = deadline - now;
            // Splits milliseconds into seconds and microseconds: 1500 ms left becomes 1 s and
            // 500000 us.
            tv.tv_sec = (time_t)(rest / 1000);
            tv.tv_usec = (suseconds_t)((rest % 1000) * 1000);
            ptv = &tv;
        }
        mutex_lock(&p->lock);
        // select overwrites its sets with the result, so it gets copies. A registration changed
        // during the sleep takes effect on the next pass; os_poller_spak can end the current one.
        p->rset_work = p->rset;
        p->wset_work = p->wset;
        int nfds = p->maxfd + 1;
        mutex_unlock(&p->lock);
        int r = select(nfds, &p->rset_work, &p->wset_work, nullptr, ptv);
        if (r == 0) return 0;
        if (r < 0) return errno == EINTR ? 0 : -1;

        int n = 0, woken = 0, killed = 0, reset = 0;
        mutex_lock(&p->lock);
        int wake_fd = p->pair[1] ? OS_SOCKET_FD(p->pair[1]) : -1;
        if (!p->list) {
            // Unlocked first because the assertion returns from the function.
            mutex_unlock(&p->lock);
            PL_ASSERT_RET(TAG, p->list, -1);
        }
        // The list is walked in descriptor order, so entries below the wake socket are collected
        // before its byte is read.
        for (int i = 0; i < p->list_len; i++) {
            const os_poller_entry *ptr = &p->list[i];
            if (ptr->fd < 0) {
                mutex_unlock(&p->lock);
                PL_ASSERT_RET(TAG, ptr->fd >= 0, -1);
            }
            int fd = (int)ptr->fd;
            if (fd == wake_fd) {
                if (!FD_ISSET(fd, &p->rset_work)) continue;
                char c = 0;
                // One byte is read per pass. Further bytes keep the socket readable and end later
                // waits in turn.
                int64_t got = os_socket_recv(p->pair[1], &c, 1);
                if (got <= 0) {
                    LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "recv ret=%d error: ", (int)got);
                    reset = 1;
                    break;
                }
                if (c == 'k') {
                    LOG_DBG(TAG, "req killed exit\n");
                    killed = 1;
                    // Stops collecting, but events gathered so far are still dispatched before -1
                    // is returned.
                    break;
                }
                woken = 1;
                continue;
            }
            // Continues rather than breaks, so that a wake socket further up the list is still
            // read.
            if (n >= OS_POLLER_MAX_EVENTS) continue;  // the rest waits for the next pass
            uint64_t ev = 0;
            if (FD_ISSET(fd, &p->rset_work)) ev |= OS_POLLER_EV_RECV;
            if (FD_ISSET(fd, &p->wset_work)) ev |= OS_POLLER_EV_SEND;
            // Asked for each entry, ready or not, so an event can carry ERROR alone.
            if (pending_error(fd)) ev |= OS_POLLER_EV_ERROR;
            if (!ev) continue;
            p->events[n].fd = ptr->fd;
            p->events[n].user = ptr->user;
            // ONESHOT travels with the event because the entry may change once the lock is
            // released.
            p->events[n].events = ev | (ptr->flags & OS_POLLER_EV_ONESHOT);
            n++;
        }
        // Callbacks run without the lock, so they can insert, modify or remove objects.
        mutex_unlock(&p->lock);

        if (reset) {
            // Collected events are dropped here; select is level-triggered, so sockets still ready
            // show up again in the next wait. If no new pair can be made the poller could not be
            // woken any more, so the wait ends as if killed.
            if (os_poller_reset_pair(p)) return 0;
            killed = 1;
        }
        int dispatched = 0;
        for (int k = 0; k < n; k++) {
            os_poller_event *e = &p->events[k];
            if (!still_registered(p, e->fd, e->user)) continue;
            os_poller_object obj = {OS_POLLER_OBJECT_SOCKET, OS_SOCKET_OF_FD((int)e->fd)};
            uint64_t ev = e->events;
            if (ev & OS_POLLER_EV_ONESHOT) {
                // Removed before the callback, so that a callback which registers the object again
                // is not undone. The callback does not see the ONESHOT bit.
                select_remove(p, &obj);
                ev &= ~(uint64_t)OS_POLLER_EV_ONESHOT;
            }
            cb(p, &obj, ev, e->user);
            dispatched++;
        }
        // A kill takes precedence over the count, even when callbacks have run. With nothing
        // dispatched and no wake-up, the loop goes on with the time that is left.
        if (killed) return -1;
        if (dispatched) return dispatched;
        if (woken) return 0;
    }
}

static os_poller *os_poller_select_init(void *priv) {
    // Zeroed memory leaves list and the counters empty; list_ensure allocates the list on the
    // first insert, here that of the wake socket.
    os_poller *p = (os_poller *)pl_zalloc(sizeof *p);
    if (!p) return nullptr;
    p->priv = priv;
    p->type = OS_POLLER_TYPE_SELECT;
    p->supported = SELECT_SUPPORTED;
    p->exit = select_exit;
    p->kill = select_kill;
    p->spak = select_spak;
    p->wait = select_wait;
    p->insert = os_poller_select_insert;
    p->remove = select_remove;
    p->modify = select_modify;
    p->attach = nullptr;
    p->maxfd = -1;
    FD_ZERO(&p->rset);
    FD_ZERO(&p->wset);
    FD_ZERO(&p->rset_work);
    FD_ZERO(&p->wset_work);
    if (mutex_init(&p->lock) != 0) {
        // The mutex does not exist yet, so select_exit, which destroys it, cannot be used here.
        pl_free(p);
        return nullptr;
    }
    if (!os_socket_pair(OS_SOCKET_TYPE_TCP, p->pair)) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "os_socket_pair error: ");
        p->pair[0] = p->pair[1] = nullptr;
        select_exit(p);
        return nullptr;
    }
    os_poller_object obj = {OS_POLLER_OBJECT_SOCKET, p->pair[1]};
    if (!os_poller_select_insert(p, &obj, OS_POLLER_EV_RECV, nullptr)) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "os_poller_select_insert error: ");
        select_exit(p);
        return nullptr;
    }
    return p;
}

/* ---- front end ---- */

os_poller *os_poller_init(void *priv) { return os_poller_select_init(priv); }

void *os_poller_priv(os_poller *poller) {
    PL_ASSERT_RET(TAG, poller, nullptr);
    return poller->priv;
}

int os_poller_type(os_poller *poller) {
    PL_ASSERT_RET(TAG, poller, 0);
    return poller->type;
}

// Returns 1 only when no requested bit lies outside the mask: RECV | ONESHOT (0x21) passes,
// anything with EDGE (0x10) gives 0, and no flags at all gives 1.
int os_poller_support(os_poller *poller, uint64_t flags) {
    PL_ASSERT_RET(TAG, poller, 0);
    return (flags & ~(uint64_t)poller->supported) == 0 ? 1 : 0;
}

int os_poller_insert(os_poller *poller, const os_poller_object *object, uint64_t flags,
                     void *user) {
    PL_ASSERT_RET(TAG, poller, 0);
    PL_ASSERT_RET(TAG, object, 0);
    // Process objects are refused because the backend reads the handle as a socket descriptor.
    PL_ASSERT_RET(TAG, object->type != OS_POLLER_OBJECT_PROC, 0);
    PL_ASSERT_RET(TAG, poller->insert, 0);
    return poller->insert(poller, object, flags, user);
}

int os_poller_remove(os_poller *poller, const os_poller_object *object) {
    PL_ASSERT_RET(TAG, poller, 0);
    PL_ASSERT_RET(TAG, object, 0);
    PL_ASSERT_RET(TAG, object->type != OS_POLLER_OBJECT_PROC, 0);
    PL_ASSERT_RET(TAG, poller->remove, 0);
    return poller->remove(poller, object);
}

int os_poller_modify(os_poller *poller, const os_poller_object *object, uint64_t flags,
                     void *user) {
    PL_ASSERT_RET(TAG, poller, 0);
    PL_ASSERT_RET(TAG, object, 0);
    PL_ASSERT_RET(TAG, object->type != OS_POLLER_OBJECT_PROC, 0);
    PL_ASSERT_RET(TAG, poller->modify, 0);
    return poller->modify(poller, object, flags, user);
}

int os_poller_wait(os_poller *poller, os_poller_cb cb, int64_t timeout_ms) {
    PL_ASSERT_RET(TAG, poller, -1);
    PL_ASSERT_RET(TAG, cb, -1);
    PL_ASSERT_RET(TAG, poller->wait, -1);
    return poller->wait(poller, cb, timeout_ms);
}

int os_poller_spak(os_poller *poller) {
    PL_ASSERT_RET(TAG, poller, 0);
    return poller->spak ? poller->spak(poller) : 0;
}

int os_poller_kill(os_poller *poller) {
    PL_ASSERT_RET(TAG, poller, 0);
    return poller->kill ? poller->kill(poller) : 0;
}

// The backend's exit frees the poller, so the pointer must not be used after this call.
int os_poller_exit(os_poller *poller) {
    PL_ASSERT_RET(TAG, poller, 0);
    os_poller_kill(poller);
    return poller->exit ? poller->exit(poller) : 0;
}

// The select backend leaves attach null, so with it this returns 0.
int os_poller_attach(os_poller *poller, void *arg) {
    PL_ASSERT_RET(TAG, poller, 0);
    return poller->attach ? poller->attach(poller, arg) : 0;
}
