// Mutexes, events, thread names, clocks and sleeps.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "libpal/comm/os_clock.h"
#include "libpal/comm/os_mutex.h"
#include "libpal/comm/os_thread_name.h"

// Passes the integer result through the thread's void pointer, so pthread_join can hand it back to
// the test.
static void *try_lock_thread(void *arg) { return (void *)(intptr_t)mutex_trylock((mutex *)arg); }

TEST(OsMutex, LockTrylockUnlock) {
    mutex *m = mutex_malloc();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ((uintptr_t)m % 8, 0u);
    // Locking, trying and unlocking return 1 on success, while mutex_init and mutex_destroy return
    // 0. The two conventions must not be mixed up by callers.
    EXPECT_EQ(mutex_lock(m), 1);
    pthread_t th;
    void *r;
    // The attempt is made from a second thread, so its failure does not depend on how the mutex
    // treats a repeated lock by its owner.
    pthread_create(&th, nullptr, try_lock_thread, m);
    pthread_join(th, &r);
    EXPECT_EQ((intptr_t)r, 0);  // held by this thread
    EXPECT_EQ(mutex_unlock(m), 1);
    EXPECT_EQ(mutex_trylock(m), 1);
    EXPECT_EQ(mutex_unlock(m), 1);
    mutex_free(m);
    mutex_free(nullptr);

    // A mutex in the caller's own storage is paired with mutex_init and mutex_destroy, while
    // mutex_malloc is paired with mutex_free.
    mutex embedded;
    EXPECT_EQ(mutex_init(&embedded), 0);
    EXPECT_EQ(mutex_lock(&embedded), 1);
    EXPECT_EQ(mutex_unlock(&embedded), 1);
    EXPECT_EQ(mutex_destroy(&embedded), 0);
}

// The event holds one pending signal at most. pcond_wait returns 0 when it consumes that signal
// and -2 when the time runs out first.
TEST(OsEvent, SignalIsKeptUntilOneWait) {
    pcond *p = pcond_init();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pcond_wait(p, 0), -2);  // not signalled: at once
    pcond_signal(p);
    pcond_signal(p);
    EXPECT_EQ(pcond_wait(p, 0), 0);  // two signals wake one wait
    uint64_t t0 = os_get_mono_ms();
    EXPECT_EQ(pcond_wait(p, 30), -2);  // and the event reset itself
    // The bound leaves one millisecond of slack below the 30 requested.
    EXPECT_GE(os_get_mono_ms() - t0, 29u);
    pcond_signal(p);
    // A reset discards the pending signal, so the wait that follows times out at once.
    EXPECT_EQ(pcond_reset(p), 0);
    EXPECT_EQ(pcond_wait(p, 0), -2);
    pcond_exit(p);
    pcond_exit(nullptr);
}

// The delay lets the waiter block first in the usual case. If the signal still comes first it is
// kept, so the result is the same in either order.
static void *signal_later(void *arg) {
    os_msleep(30);
    pcond_signal((pcond *)arg);
    return nullptr;
}

TEST(OsEvent, WaitForEverWakesOnSignal) {
    pcond *p = pcond_init();
    pthread_t th;
    pthread_create(&th, nullptr, signal_later, p);
    // A timeout of -1 waits without a limit, so only the signal can end this call.
    EXPECT_EQ(pcond_wait(p, -1), 0);
    // The join comes before th is reused and, further down, before the event is freed, so the
    // helper cannot still be using p.
    pthread_join(th, nullptr);
    pthread_create(&th, nullptr, signal_later, p);
    // With a limit of 30000 ms the signal arrives after about 30 ms. The result 0 tells a wake by
    // signal from a timeout, which would be -2.
    EXPECT_EQ(pcond_wait(p, 30000), 0);
    pthread_join(th, nullptr);
    pcond_exit(p);
}

// The thread-name map is process-wide and is never made again after its release, so
// these checks run in a fresh child process; a failed check exits with its line number.
#define CHILD_CHECK(cond)                                                             \
    do {                                                                              \
        if (!(cond)) {                                                                \
            fprintf(stderr, "line %d: check failed: %s\n", __LINE__, #cond);          \
            exit(__LINE__ % 200 + 1);                                                 \
        }                                                                             \
    } while (0)

// The text is copied into a string before the local buffer goes out of scope.
static std::string name_get(void) {
    char buf[128];
    return os_thread_name_get(buf, sizeof buf);
}

// A thread that set no name is reported by its kernel thread id in decimal. The result is 1 on a
// match and 0 otherwise.
static void *unnamed_thread(void *) {
    std::string got = name_get();
    return (void *)(intptr_t)(got == std::to_string(syscall(SYS_gettid)));
}

static void *named_thread(void *) {
    os_thread_name_set("worker");
    std::string got = name_get();
    // A set name reads back as the name, four hex digits and the thread id, joined by underscores.
    // The digits are not predictable here, so a pattern is used.
    std::regex want("worker_[0-9a-f]{4}_" + std::to_string(syscall(SYS_gettid)));
    int ok = std::regex_match(got, want);
    os_thread_name_del();
    return (void *)(intptr_t)ok;
}

// Runs the whole life of the map in order: unnamed, named, deleted, released. A failed check exits
// with 1 to 200, which fits an exit status and cannot be mistaken for the 0 at the end.
static void thread_name_child(void) {
    std::string tid = std::to_string(syscall(SYS_gettid));
    CHILD_CHECK(name_get() == tid);
    CHILD_CHECK(os_thread_name_set("main") == 0);
    CHILD_CHECK(std::regex_match(name_get(), std::regex("main_[0-9a-f]{4}_" + tid)));
    // A second set replaces the first name and does not add to it.
    CHILD_CHECK(os_thread_name_set("shell") == 0);
    CHILD_CHECK(std::regex_match(name_get(), std::regex("shell_[0-9a-f]{4}_" + tid)));

    pthread_t th;
    void *r = nullptr;
    pthread_create(&th, nullptr, unnamed_thread, nullptr);
    pthread_join(th, &r);
    CHILD_CHECK(r == (void *)1);
    pthread_create(&th, nullptr, named_thread, nullptr);
    pthread_join(th, &r);
    CHILD_CHECK(r == (void *)1);
    // The worker set and deleted its own name meanwhile; this thread's name is unchanged, since
    // names are kept per thread.
    CHILD_CHECK(std::regex_match(name_get(), std::regex("shell_[0-9a-f]{4}_" + tid)));

    char small[4];
    CHILD_CHECK(os_thread_name_get(small, sizeof small)[0] == 0);  // too small: empty
    std::string longname(70, 'x');
    os_thread_name_set(longname.c_str());  // does not fit 64 bytes: empty stored text
    // The separator and id are still added to the empty stored text, so a thread with id 4321
    // reads "_4321". That differs from an unnamed thread, which reads "4321".
    CHILD_CHECK(name_get() == "_" + tid);

    CHILD_CHECK(os_thread_name_del() == 0);
    CHILD_CHECK(name_get() == tid);
    // A name is set again so that the map holds an entry when it is released.
    os_thread_name_set("main");
    os_thread_name_exit();
    CHILD_CHECK(name_get() == tid);
    CHILD_CHECK(os_thread_name_set("again") == -1);
    // The 0 does not mean that a map exists: the next check still gets the bare thread id.
    CHILD_CHECK(os_thread_name_init() == 0);  // no second map in the same process
    CHILD_CHECK(name_get() == tid);
    // The child has to exit by itself, because a plain return would count as a failed death test.
    exit(0);
}

TEST(OsThreadName, NamesIdsAndRelease) {
    // The threadsafe style runs the test binary again for the child, so the map has not been
    // created or released by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(thread_name_child(), ::testing::ExitedWithCode(0), "");
}

// Threads that start or end while the process ends name themselves while the map is
// released: they find it gone instead of touching freed memory.
static int g_churn_stop;
// One counter per thread. The adds release and the loads acquire, so the main thread can follow
// each thread's progress without a lock.
static int g_churn_rounds[4];

// Results are ignored on purpose: once the map is released, setting a name fails and reading gives
// the bare id, and the loop must simply carry on.
static void *churn_thread(void *arg) {
    int *rounds = (int *)arg;
    while (!__atomic_load_n(&g_churn_stop, __ATOMIC_ACQUIRE)) {
        os_thread_name_set("churn");
        name_get();
        os_thread_name_del();
        __atomic_add_fetch(rounds, 1, __ATOMIC_RELEASE);
    }
    return nullptr;
}

// True only when all four threads have reached the count; one slow thread keeps it false.
static bool churned(int at_least) {
    for (int &r : g_churn_rounds)
        if (__atomic_load_n(&r, __ATOMIC_ACQUIRE) < at_least) return false;
    return true;
}

static void thread_name_release_child(void) {
    CHILD_CHECK(os_thread_name_init() == 0);
    pthread_t th[4];
    for (int i = 0; i < 4; i++) CHILD_CHECK(pthread_create(&th[i], nullptr, churn_thread, &g_churn_rounds[i]) == 0);
    while (!churned(100)) sched_yield();
    // All four threads have completed at least 100 rounds and are still looping, so the release
    // runs against live set, get and delete calls.
    os_thread_name_exit();
    int after[4];
    // The counts are taken after the release, per thread. One that stands at 340 must reach 440
    // before the stop flag is set, which proves full rounds without the map.
    for (int i = 0; i < 4; i++) after[i] = __atomic_load_n(&g_churn_rounds[i], __ATOMIC_ACQUIRE);
    // Each thread goes on past the release.
    for (int i = 0; i < 4; i++)
        while (__atomic_load_n(&g_churn_rounds[i], __ATOMIC_ACQUIRE) < after[i] + 100) sched_yield();
    __atomic_store_n(&g_churn_stop, 1, __ATOMIC_RELEASE);
    for (pthread_t t : th) pthread_join(t, nullptr);
    CHILD_CHECK(os_thread_name_set("late") == -1);
    exit(0);
}

TEST(OsThreadName, ReleaseWhileThreadsNameThemselves) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(thread_name_release_child(), ::testing::ExitedWithCode(0), "");
}

TEST(OsClock, TimeAddMs) {
    struct {
        os_time in;
        int64_t ms;
        os_time want;
    } cases[] = {
        {{10, 600000000}, 1500, {12, 100000000}},
        {{10, 600000000}, 0, {10, 600000000}},
        {{0, 999999999}, 1, {1, 999999}},
        {{5, 0}, 999, {5, 999000000}},
        {{5, 0}, -1, {INT64_MAX, 0}},
        {{INT64_MAX, 0}, 5000, {INT64_MAX, 0}},
    };
    // Adding 1500 ms to 10 s and 600000000 ns gives 1100000000 ns, so one second is carried: 12 s
    // and 100000000 ns. A negative delay becomes INT64_MAX seconds, and a time already there stays
    // there without overflowing.
    for (auto &c : cases) {
        os_time t = c.in;
        EXPECT_EQ(os_time_add_ms(&t, c.ms), &t);
        EXPECT_EQ(t.sec, c.want.sec) << c.ms;
        EXPECT_EQ(t.nsec, c.want.nsec) << c.ms;
    }
}

TEST(OsClock, ClocksAndIds) {
    EXPECT_EQ(os_sys_getpid(), (uint32_t)getpid());
    EXPECT_EQ(os_sys_gettid(), (uint32_t)syscall(SYS_gettid));
    // The three clocks are read from left to right, so each later and finer reading, cut to the
    // coarser unit, cannot be below the earlier one.
    uint64_t ms = os_get_mono_ms(), us = os_get_mono_us(), ns = os_get_mono_ns();
    EXPECT_LE(ms, us / 1000);
    EXPECT_LE(us, ns / 1000);
    os_timeval tv;
    EXPECT_EQ(os_gettimeofday(&tv), 1);
    EXPECT_LT(tv.usec, 1000000u);
    os_time now;
    os_get_time(&now);
    EXPECT_LE(tv.sec, now.sec);
    uint64_t up = os_get_uptime_ms();
    // Uptime is given in milliseconds but moves in whole seconds.
    EXPECT_EQ(up % 1000, 0u);
    uint64_t boot = os_get_boot_time();
    // Boot time should equal the current time minus the uptime. Two seconds of tolerance cover the
    // cut fractions and a second boundary between the calls.
    EXPECT_NEAR((double)boot, (double)((uint64_t)now.sec - up / 1000), 2.0);
    os_time dl;
    os_time_deadline(&dl, 2000);
    // The deadline lies 2000 ms ahead; the check asks for one second only, which leaves room for
    // rounding.
    EXPECT_GE(dl.sec, now.sec + 1);
}

TEST(OsClock, Sleeps) {
    struct {
        int64_t ms;
        uint64_t min, max;
    } cases[] = {{0, 0, 2000}, {40, 40, 5000}, {1050, 1050, 6000}, {-5, 0, 2000}};  // room for a loaded machine
    for (auto &c : cases) {
        uint64_t t0 = os_get_mono_ms();
        os_msleep(c.ms);
        uint64_t d = os_get_mono_ms() - t0;
        EXPECT_GE(d, c.min) << c.ms;
        EXPECT_LT(d, c.max) << c.ms;
    }
    uint64_t t0 = os_get_mono_us();
    os_usleep(20000);
    EXPECT_GE(os_get_mono_us() - t0, 20000u);
}
