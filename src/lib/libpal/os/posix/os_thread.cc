// Threads of the program's own.
#include "libpal/os/os_thread.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "libpal/comm/os_clock.h"
#include "libpal/comm/os_thread_name.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "liblog/liblog.h"

#define TAG "pal"

// Handed to the new thread, which frees it before it runs the function.
struct os_thread_start {
    char name[256];
    os_thread_opt opt;
    os_thread_func func;
    void *arg;
    os_thread *h;
};

// Sets one flag and returns both flags as they were, in one atomic operation.
static os_thread_flags flags_set(os_thread *h, int detached, int finished) {
    os_thread_flags old, want;
    __atomic_load(&h->flags, &old, __ATOMIC_SEQ_CST);
    do {
        want = old;
        if (detached) want.detached = 1;
        if (finished) want.finished = 1;
    } while (!__atomic_compare_exchange(&h->flags, &old, &want, false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST));
    return old;
}

static os_thread_flags flags_get(os_thread *h) {
    os_thread_flags f;
    __atomic_load(&h->flags, &f, __ATOMIC_SEQ_CST);
    return f;
}

// End of a thread, also when it is cancelled or ends itself: drop its name, mark
// the handle finished and free it when the owner has already let it go.
static void thread_finish(void *p) {
    os_thread *h = (os_thread *)p;
    os_thread_name_del();
    if (flags_set(h, 0, 1).detached) pl_free(h);
}

static void *thread_start(void *p) {
    // No cancellation before the clean-up handler is in place.
    int old_state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
    os_thread_start *rec = (os_thread_start *)p;
    os_thread_name_set(rec->name);
    os_thread_func func = rec->func;
    void *arg = rec->arg;
    os_thread *h = rec->h;
    pl_free(rec);
    void *ret;
    pthread_cleanup_push(thread_finish, h);
    pthread_setcancelstate(old_state, nullptr);
    ret = func(arg);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    pthread_cleanup_pop(1);
    return ret;
}

uint64_t os_thread_stack_size(uint64_t stack_size) {
    if (stack_size) return stack_size;
    const char *env = getenv("QV_THREAD_STACK_SIZE");
    if (env && *env) {
        uint64_t n = str_size_parse(env);
        if (n) {
            LOG_VERB(TAG, "QV_ENV_STACK_SIZE=%d", (int)n);
            return n;
        }
    }
    return OS_THREAD_STACK_SIZE;
}

os_thread *os_thread_init2(const char *name, os_thread_func func, void *arg, uint64_t stack_size,
                           const os_thread_opt *options) {
    PL_ASSERT_FATAL(TAG, name!=NULL);
    PL_ASSERT_FATAL(TAG, func!=NULL);
    os_thread *h = (os_thread *)pl_zalloc(sizeof *h);
    if (!h) return nullptr;
    os_thread_start *rec = (os_thread_start *)pl_zalloc(sizeof *rec);
    if (!rec) {
        pl_free(h);
        return nullptr;
    }
    str_safecopy(rec->name, sizeof rec->name, name);
    if (options) rec->opt = *options;
    rec->func = func;
    rec->arg = arg;
    rec->h = h;

    pthread_attr_t attr;
    int have_attr = pthread_attr_init(&attr) == 0;
    if (have_attr) {
        // A size the system refuses leaves its default.
        pthread_attr_setstacksize(&attr, (size_t)os_thread_stack_size(stack_size));
    }
    int r = pthread_create(&h->tid, have_attr ? &attr : nullptr, thread_start, rec);
    if (have_attr) pthread_attr_destroy(&attr);
    if (r != 0) {
        errno = r;
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "pthread_create name:%s error: ", name);
        pl_free(rec);
        pl_free(h);
        return nullptr;
    }
    return h;
}

os_thread *os_thread_init(const char *name, os_thread_func func, void *arg, uint64_t stack_size) {
    return os_thread_init2(name, func, arg, stack_size, nullptr);
}

int os_thread_wait(os_thread *h, int timeout_ms, int *exit_value) {
    PL_ASSERT_RET(TAG, h, -1);
    uint64_t start = os_get_mono_ms();
    if (flags_get(h).detached) {
        if (exit_value) *exit_value = 0;
        return 0;
    }
    while (!flags_get(h).finished) {
        if (timeout_ms != -1 && os_get_mono_ms() - start >= (uint64_t)(int64_t)timeout_ms)
            return -2;
        os_msleep(1);
    }
    void *ret = nullptr;
    int r = pthread_join(h->tid, &ret);
    if (r != 0) {
        LOG_WARN(TAG, "pthread_join ret=%d failed", r);
        pthread_detach(h->tid);
        flags_set(h, 1, 0);
        return -1;
    }
    flags_set(h, 1, 0);
    if (exit_value) *exit_value = (int)(uint32_t)(uintptr_t)ret;
    return 0;
}

int os_thread_detach(os_thread *h) {
    PL_ASSERT_RET(TAG, h, -1);
    os_thread_flags f = flags_get(h);
    if (!f.detached) {
        pthread_detach(h->tid);
        f = flags_set(h, 1, 0);  // the thread frees the handle unless it had finished
    }
    if (f.finished) {
        pl_free(h);
        return 0;
    }
    // Only reached when this call detached a running thread (a wait marks a handle
    // detached only after the thread has finished).
    return -1;
}

int os_thread_cancel(os_thread *h) {
    PL_ASSERT_RET(TAG, h, -1);
    return pthread_cancel(h->tid) == 0 ? 0 : -1;
}

int os_thread_wait_kill_exit(os_thread *h, int timeout_ms, int *exit_value) {
    PL_ASSERT_RET(TAG, h, -1);
    int r = os_thread_wait(h, timeout_ms, exit_value);
    if (r < 0) os_thread_cancel(h);
    os_thread_detach(h);
    return r;
}

void os_thread_exit_self(void *value) { pthread_exit(value); }
