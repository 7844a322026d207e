// Thread and process ids, sleeps, wall-clock and monotonic clocks.
#pragma once

#include <stdint.h>
#include <time.h>

// nsec stays below one second in values from the clock and from os_time_add_ms. A sec of INT64_MAX
// stands for a time that never comes.
struct os_time {
    int64_t sec;
    uint32_t nsec;
};

struct os_timeval {
    int64_t sec;
    uint32_t usec;
};

uint32_t os_sys_gettid(void);
uint32_t os_sys_getpid(void);
int os_sched_yield(void);
void os_usleep(uint64_t us);
void os_msleep(int64_t ms);  // -1 sleeps for ever
void os_sleep(int64_t s);

void os_clock_get_time(clockid_t clock, os_time *rec);
void os_get_time(os_time *rec);
int os_gettimeofday(os_timeval *rec);
os_time *os_time_add_ms(os_time *rec, int64_t ms);
// The deadline is wall-clock time, so setting the system clock moves it relative to elapsed time.
void os_time_deadline(os_time *rec, int64_t ms);
uint64_t os_get_mono_ns(void);
uint64_t os_get_mono_ms(void);
uint64_t os_get_mono_us(void);
uint64_t os_get_uptime_ms(void);
uint64_t os_get_boot_time(void);
