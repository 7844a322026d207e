// Placeholder mutexes (replaced by the real ones).
#include <stdlib.h>

#include "libpal/comm/os_mutex.h"

mutex *mutex_malloc(void) { mutex *m = (mutex *)malloc(sizeof *m); pthread_mutex_init(&m->m, nullptr); return m; }
void mutex_free(mutex *m) { if (m) { pthread_mutex_destroy(&m->m); free(m); } }
int mutex_lock(mutex *m) { return pthread_mutex_lock(&m->m) == 0; }
int mutex_unlock(mutex *m) { return pthread_mutex_unlock(&m->m) == 0; }
