// Threads: stack size choice, timed waits, detaching, cancelling.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "libpal/comm/os_clock.h"
#include "libpal/comm/os_thread_name.h"
#include "libpal/os/os_thread.h"
#include "common/wait_until.h"

namespace {

// Reports the running thread's stack size.
void *stack_probe(void *arg) {
    // pthread_getattr_np fills attr from the live thread, so this reads the stack really granted
    // and not the size asked for. The filled attr needs its destroy call. If the query fails, size
    // stays 0 and the caller's lower bound fails.
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    *(size_t *)arg = size;
    return nullptr;
}

// The probe writes through a pointer to this frame's size, so the thread has to be joined before
// the function returns. Passing 0 leaves the choice to the environment variable or the default.
size_t run_probe(uint64_t stack_size) {
    size_t size = 0;
    os_thread *t = os_thread_init("probe", stack_probe, &size, stack_size);
    EXPECT_NE(t, nullptr);
    if (!t) return 0;
    EXPECT_EQ(os_thread_wait(t, -1, nullptr), 0);
    EXPECT_EQ(os_thread_detach(t), 0);
    return size;
}

TEST(OsThread, StackSizeFromCallerEnvironmentOrDefault) {
    struct Case {
        const char *env;  // null: unset
        uint64_t caller;
        uint64_t want;
    } cases[] = {
        {nullptr, 0, 0x40000},
        {"1m", 0, 1 << 20},
        {"1m", 512 * 1024, 512 * 1024},  // the caller's size wins
        {"", 0, 0x40000},
        {"bogus", 0, 0x40000},           // an unreadable size leaves the default
    };
    for (const Case &c : cases) {
        if (c.env) setenv("QV_THREAD_STACK_SIZE", c.env, 1);
        else unsetenv("QV_THREAD_STACK_SIZE");
        EXPECT_EQ(os_thread_stack_size(c.caller), c.want) << (c.env ? c.env : "unset");
    }
    // The size reaches the thread (the system may hand out a larger cached stack).
    setenv("QV_THREAD_STACK_SIZE", "1m", 1);
    EXPECT_GE(run_probe(0), (size_t)1 << 20);
    unsetenv("QV_THREAD_STACK_SIZE");
}

// Shared between a test and its thread: the test sets open, the thread sets ran. The name is plain
// memory, which works because the test reads it after the join.
struct Gate {
    std::atomic<int> open{0};
    std::atomic<int> ran{0};
    char name[64] = {0};
};

void *gated(void *arg) {
    Gate *g = (Gate *)arg;
    os_thread_name_get(g->name, sizeof g->name);
    g->ran = 1;
    while (!g->open) os_msleep(1);
    return (void *)(uintptr_t)0x100000007ULL;  // only the low 32 bits come back
}

TEST(OsThread, TimedWaitThenJoinKeepsHandleUsable) {
    Gate g;
    os_thread *t = os_thread_init("gated", gated, &g, 0);
    ASSERT_NE(t, nullptr);
    int ev = -5;
    uint64_t t0 = os_get_mono_ms();
    // A wait of 0 polls and a wait of 30 sleeps. Both give -2 while the gate is shut and leave ev
    // at -5.
    EXPECT_EQ(os_thread_wait(t, 0, &ev), -2);
    EXPECT_EQ(os_thread_wait(t, 30, &ev), -2);
    uint64_t spent = os_get_mono_ms() - t0;
    EXPECT_GE(spent, 30u);
    // The upper bound is loose so that a busy machine does not fail the test.
    EXPECT_LT(spent, 10000u);
    EXPECT_EQ(ev, -5);
    g.open = 1;
    EXPECT_EQ(os_thread_wait(t, -1, &ev), 0);
    // 0x100000007 cut to 32 bits is 7.
    EXPECT_EQ(ev, 7);
    // rfind with position 0 can match at index 0 alone, so this is a prefix test that leaves the
    // text after the underscore open.
    EXPECT_EQ(std::string(g.name).rfind("gated_", 0), 0u) << g.name;
    // Already joined: 0 and an exit value of 0.
    ev = -5;
    EXPECT_EQ(os_thread_wait(t, 0, &ev), 0);
    EXPECT_EQ(ev, 0);
    EXPECT_EQ(os_thread_detach(t), 0);
}

TEST(OsThread, DetachFinishedAndRunning) {
    Gate g;
    // Opened before the start, so gated runs straight through its loop.
    g.open = 1;
    os_thread *t = os_thread_init("quick", gated, &g, 0);
    ASSERT_NE(t, nullptr);
    while (!t->flags.finished) os_msleep(1);
    EXPECT_EQ(os_thread_detach(t), 0);  // freed now (the sanitizer sees any leak)

    Gate g2;
    // Counted before the thread starts, so the later wait can tell when it has gone. The
    // comparison is <= because older threads may end meanwhile too.
    int before = qv_thread_count();
    os_thread *r = os_thread_init("slow", gated, &g2, 0);
    ASSERT_NE(r, nullptr);
    while (!g2.ran) os_msleep(1);
    // After -1 the handle belongs to the running thread, so r must not be used again.
    EXPECT_EQ(os_thread_detach(r), -1);  // the thread frees the handle at its end
    g2.open = 1;
    // g2 lives until the thread is gone.
    EXPECT_TRUE(qv_wait_until([&] { return qv_thread_count() <= before; }));
}

void *forever(void *arg) {
    ((std::atomic<int> *)arg)->store(1);
    // The loop has no exit of its own; cancelling is what ends this thread.
    for (;;) os_msleep(5);
    return nullptr;
}

TEST(OsThread, WaitKillExitCancelsAndReleases) {
    std::atomic<int> started{0};
    int before = qv_thread_count();
    os_thread *t = os_thread_init("forever", forever, &started, 0);
    ASSERT_NE(t, nullptr);
    while (!started) os_msleep(1);
    int ev = -5;
    // The 20 ms run out first, hence -2 even though the thread is then cancelled. Don't touch t
    // afterwards.
    EXPECT_EQ(os_thread_wait_kill_exit(t, 20, &ev), -2);
    // The cancelled thread releases its handle and its name on the way out.
    EXPECT_TRUE(qv_wait_until([&] { return qv_thread_count() <= before; }));
}

void *cancel_then_wait(void *arg) {
    ((std::atomic<int> *)arg)->store(1);
    for (;;) os_msleep(5);
    return nullptr;
}

TEST(OsThread, CancelledThreadCanBeJoined) {
    std::atomic<int> started{0};
    os_thread *t = os_thread_init("cancel", cancel_then_wait, &started, 0);
    ASSERT_NE(t, nullptr);
    while (!started) os_msleep(1);
    EXPECT_EQ(os_thread_cancel(t), 0);
    int ev = -5;
    EXPECT_EQ(os_thread_wait(t, 20000, &ev), 0);  // finishes instead of hanging
    // PTHREAD_CANCELED is a pointer constant, so it goes through intptr_t before being cut to int;
    // with glibc that gives -1.
    EXPECT_EQ(ev, (int)(intptr_t)PTHREAD_CANCELED);
    EXPECT_EQ(os_thread_detach(t), 0);
}

void *ends_itself(void *) {
    // The value given here takes the place of a return value, and the joining test reads it as 42.
    os_thread_exit_self((void *)(uintptr_t)42);
}

TEST(OsThread, ExitSelfGivesExitValue) {
    os_thread *t = os_thread_init("self", ends_itself, nullptr, 0);
    ASSERT_NE(t, nullptr);
    int ev = 0;
    EXPECT_EQ(os_thread_wait(t, 20000, &ev), 0);
    EXPECT_EQ(ev, 42);
    EXPECT_EQ(os_thread_detach(t), 0);
}

void *noop(void *) { return nullptr; }

TEST(OsThreadDeath, NullNameOrFunctionIsFatal) {
    // The threadsafe style runs the death test in a freshly executed process, which matters
    // because earlier tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(os_thread_init(nullptr, noop, nullptr, 0), "");
    EXPECT_DEATH(os_thread_init("x", nullptr, nullptr, 0), "");
}

}  // namespace
