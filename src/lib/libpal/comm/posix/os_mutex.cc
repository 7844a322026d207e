// Heap and embedded mutexes, and the auto-reset event with a timed wait.
#include "libpal/comm/os_mutex.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include "libpal/comm/os_clock.h"
#include "libpal/libpal.h"
#include "liblog/liblog.h"

// Wraps pthread mutexes and builds an event that releases one waiter per signal on top of them.
// The event pairs a flag with a condition variable. Signal, reset and wait touch the flag only
// while holding the event's own mutex, and a successful wait clears it again. Create an event
// before any other call on it, and free it only when no thread can still be using it.
#define TAG "pal"

mutex *mutex_malloc(void) {
    mutex *m = (mutex *)pl_malloc_align(sizeof *m, 8);
    if (!m) return nullptr;
    // A mutex that fails to initialise gives its memory back here, so the caller gets either a
    // usable mutex or null.
    if (pthread_mutex_init(&m->m, nullptr) != 0) {
        pl_free_align(m);
        return nullptr;
    }
    return m;
}

void mutex_free(mutex *m) {
    if (!m) return;
    pthread_mutex_destroy(&m->m);
    pl_free_align(m);
}

// Hands back the pthread result, so 0 means success. The lock, unlock and trylock calls below
// answer the other way round, with 1 for success.
int mutex_init(mutex *m) { return pthread_mutex_init(&m->m, nullptr); }

int mutex_destroy(mutex *m) { return pthread_mutex_destroy(&m->m); }

// Gives 1 when the lock was taken and 0 on failure or for a null mutex.
int mutex_lock(mutex *m) { return m && pthread_mutex_lock(&m->m) == 0; }

int mutex_unlock(mutex *m) { return m && pthread_mutex_unlock(&m->m) == 0; }

// A mutex that is already held gives 0 at once, the same answer as an error.
int mutex_trylock(mutex *m) { return m && pthread_mutex_trylock(&m->m) == 0; }

pcond *pcond_init(void) {
    pcond *p = (pcond *)pl_malloc_align(sizeof *p, 8);
    if (!p) return nullptr;
    memset(p, 0, sizeof *p);
    p->mtx = mutex_malloc();
    if (!p->mtx) {
        pl_free_align(p);
        return nullptr;
    }
    // Each failure undoes the steps that came before it, so a null result leaves nothing
    // allocated.
    if (pthread_cond_init(&p->cond, nullptr) != 0) {
        mutex_free(p->mtx);
        pl_free_align(p);
        return nullptr;
    }
    p->signalled = 0;
    return p;
}

void pcond_exit(pcond *p) {
    if (!p) return;
    mutex_free(p->mtx);
    pthread_cond_destroy(&p->cond);
    pl_free_align(p);
}

// The flag is set under the mutex, so a waiter cannot test it, miss the change and then sleep.
// Signals are not counted: two in a row with no wait between them release a single wait.
int pcond_signal(pcond *p) {
    mutex_lock(p->mtx);
    p->signalled = 1;
    int r = pthread_cond_signal(&p->cond);
    mutex_unlock(p->mtx);
    return r;
}

int pcond_reset(pcond *p) {
    mutex_lock(p->mtx);
    p->signalled = 0;
    mutex_unlock(p->mtx);
    return 0;
}

// Returns 0 when signalled, -2 on timeout and -1 on another wait error; ms of -1 waits without
// limit. An event that is already signalled returns 0 without sleeping, whatever ms is.
int pcond_wait(pcond *p, int ms) {
    os_time dl;
    // The deadline is an absolute time taken once, before the loop, so a spurious wakeup goes back
    // to waiting for the remainder and not for a fresh ms. The condition has default attributes,
    // so pthread measures it against the realtime clock.
    os_time_deadline(&dl, ms);
    struct timespec ts;
    ts.tv_sec = (time_t)dl.sec;
    ts.tv_nsec = (long)dl.nsec;

    mutex_lock(p->mtx);
    while (p->signalled == 0) {
        // Waiting without end needs no deadline far in the future.
        int r = ms == -1 ? pthread_cond_wait(&p->cond, &p->mtx->m)
                         : pthread_cond_timedwait(&p->cond, &p->mtx->m, &ts);
        if (r == ETIMEDOUT) {
            mutex_unlock(p->mtx);
            return -2;
        }
        if (r != 0) {
            mutex_unlock(p->mtx);
            LOG_ERR(TAG, "pthread_cond_timedwait error ret=%d", r);
            return -1;
        }
    }
    // Still under the mutex, this consumes the signal, so a second waiter that wakes finds 0 and
    // sleeps again.
    p->signalled = 0;
    mutex_unlock(p->mtx);
    return 0;
}
