// Mutexes and the auto-reset event. Mutex operations return 1 on success, 0 on failure.
#pragma once

#include <pthread.h>
#include <stdint.h>

struct mutex {
    pthread_mutex_t m;
};

struct pcond {
    pthread_cond_t cond;
    mutex *mtx;
    int32_t signalled;
};

mutex *mutex_malloc(void);
void mutex_free(mutex *m);
int mutex_init(mutex *m);
int mutex_destroy(mutex *m);
int mutex_lock(mutex *m);
int mutex_unlock(mutex *m);
int mutex_trylock(mutex *m);

pcond *pcond_init(void);
void pcond_exit(pcond *p);
int pcond_signal(pcond *p);
int pcond_reset(pcond *p);
int pcond_wait(pcond *p, int ms);  // 0 signalled, -2 timed out, -1 error; ms -1 waits for ever
