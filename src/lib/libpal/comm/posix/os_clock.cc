// Thread and process ids, sleeps, wall-clock and monotonic clocks.
#include "libpal/comm/os_clock.h"

#include <sched.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#define NS_PER_SEC 1000000000ll

uint32_t os_sys_gettid(void) { return (uint32_t)syscall(SYS_gettid); }

uint32_t os_sys_getpid(void) { return (uint32_t)syscall(SYS_getpid); }

int os_sched_yield(void) { return sched_yield(); }

void os_usleep(uint64_t us) {
    // nanosleep takes the whole 64-bit range (usleep's argument is 32 bits); an
    // interrupted sleep is not resumed.
    struct timespec ts;
    // Splitting keeps tv_nsec below one second, as nanosleep demands: 1500000 us gives 1 s and
    // 500000000 ns.
    ts.tv_sec = (time_t)(us / 1000000u);
    ts.tv_nsec = (long)(us % 1000000u) * 1000;
    nanosleep(&ts, nullptr);
}

void os_msleep(int64_t ms) {
    if (ms == -1) {
        // pause returns after each handled signal, hence the loop.
        for (;;) pause();
    }
    if (ms <= 0) return;
    // Whole seconds go first, the rest below: 2500 ms sleeps 2 s, then 500000 us. A signal can end
    // either part early.
    if (ms >= 1000) sleep((unsigned)(ms / 1000));
    os_usleep((uint64_t)(ms % 1000) * 1000u);
}

void os_sleep(int64_t s) {
    // Must be caught before the multiplication: -1000 ms would return at once instead of sleeping
    // for ever.
    if (s == -1) {
        os_msleep(-1);
        return;
    }
    os_msleep(s * 1000);
}

void os_clock_get_time(clockid_t clock, os_time *rec) {
    // Zeroed so that a failing clock_gettime yields time 0, not stack garbage.
    struct timespec ts = {0, 0};
    clock_gettime(clock, &ts);
    rec->sec = ts.tv_sec;
    rec->nsec = (uint32_t)ts.tv_nsec;
}

void os_get_time(os_time *rec) { os_clock_get_time(CLOCK_REALTIME, rec); }

// Returns 1, unlike the C library's gettimeofday, which returns 0 on success.
int os_gettimeofday(os_timeval *rec) {
    os_time t;
    os_get_time(&t);
    rec->sec = t.sec;
    rec->usec = t.nsec / 1000u;
    return 1;
}

os_time *os_time_add_ms(os_time *rec, int64_t ms) {
    if (ms == -1) {
        rec->sec = INT64_MAX;
        rec->nsec = 0;
        return rec;
    }
    // Signed arithmetic keeps a (past) deadline valid for other negative counts too.
    int64_t ns = (int64_t)rec->nsec + (ms % 1000) * 1000000ll;
    int64_t carry = 0;
    // One carry is enough, as the added part is below a second either way: 900000000 ns plus 200
    // ms gives 100000000 and carry 1.
    if (ns >= NS_PER_SEC) {
        ns -= NS_PER_SEC;
        carry = 1;
    } else if (ns < 0) {
        // Example: 200000000 ns with ms -1500 gives -300000000, then 700000000 with carry -1, so
        // sec drops by 2.
        ns += NS_PER_SEC;
        carry = -1;
    }
    // A record already at "for ever" stays there instead of wrapping.
    int64_t sec;
    if (__builtin_add_overflow(rec->sec, ms / 1000 + carry, &sec)) sec = INT64_MAX;
    rec->sec = sec;
    rec->nsec = (uint32_t)ns;
    return rec;
}

void os_time_deadline(os_time *rec, int64_t ms) {
    os_get_time(rec);
    os_time_add_ms(rec, ms);
}

// Counts from an arbitrary start and ignores wall-clock changes, so use it for intervals, not
// dates.
uint64_t os_get_mono_ns(void) {
    struct timespec ts = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

uint64_t os_get_mono_ms(void) { return os_get_mono_ns() / 1000000ull; }

uint64_t os_get_mono_us(void) { return os_get_mono_ns() / 1000ull; }

// sysinfo counts whole seconds, so results are multiples of 1000; 0 also signals failure.
uint64_t os_get_uptime_ms(void) {
    struct sysinfo si;
    if (sysinfo(&si) != 0) return 0;
    return (uint64_t)si.uptime * 1000u;
}

// Derived from the current wall clock, so the result can shift when that clock is set, or by a
// second through rounding.
uint64_t os_get_boot_time(void) {
    struct sysinfo si;
    if (sysinfo(&si) != 0) return 0;
    os_time now;
    os_get_time(&now);
    return (uint64_t)now.sec - (uint64_t)si.uptime;
}
