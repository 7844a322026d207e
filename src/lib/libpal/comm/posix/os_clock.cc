// Placeholder clocks (replaced by the real ones).
#include "libpal/comm/os_clock.h"

#include <sys/sysinfo.h>
#include <time.h>

void os_get_time(os_time *rec) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    rec->sec = ts.tv_sec;
    rec->nsec = (uint32_t)ts.tv_nsec;
}
uint64_t os_get_mono_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ((uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec) / 1000000ull;
}
uint64_t os_get_boot_time(void) {
    struct sysinfo si;
    if (sysinfo(&si) != 0) return 0;
    return (uint64_t)time(nullptr) - (uint64_t)si.uptime;
}
