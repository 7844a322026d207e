// Speed meter: measures the progress of a long operation and draws one self-overwriting
// status line on standard error at most once a second. Also var_int_check, which clamps
// a configured integer to its bounds.
#pragma once

#include <stdint.h>

#include "libpal/comm/os_mutex.h"

#define SPEED_MODE_BYTES 1  // rates as byte speeds
#define SPEED_MODE_COUNT 2  // counts
#define SPEED_MODE_WATCH 3  // counts; each report is an absolute counter
#define SPEED_MODE_BAR 4    // progress bar

#define SPEED_LINE_MAX 127

struct speed_meter {
    int32_t mode;
    const char *suffix;  // appended to every line, or null (not owned)
    uint64_t total;      // expected total, 0 when unknown
    uint64_t all;        // accumulated amount
    uint64_t window;     // amount since the last computation
    uint64_t start_ms, last_ms;  // monotonic ms of the start and of the last computation
    double max_speed, now_speed, avg_speed;  // per second
    char max_str[16], now_str[16], avg_str[16];
    int32_t line_len;    // length of the last line drawn, 0 when nothing was drawn
    mutex lock;          // serialises every call
    uint64_t last_count; // mode 3: the last absolute counter reported
};

struct speed_opt {
    int32_t mode;  // 0 means 1
    uint64_t total;
    const char *suffix;
};

// A new meter (opt may be null: mode 1, no total, no suffix), or null.
speed_meter *speed_open(const speed_opt *opt);
void speed_reset(speed_meter *m);
// Account amount and draw when due (at most once a second).
void speed_show(speed_meter *m, uint64_t amount);
// Account amount and compute when due; never draws.
void speed_update(speed_meter *m, uint64_t amount);
// Compute and draw now.
void speed_show_final(speed_meter *m);
// One accounting step: force computes at once, draw writes the line.
void speed_show_imp2(speed_meter *m, uint64_t amount, int force, int draw);
// When a line was drawn: a final line and a line feed. Frees the meter.
void speed_close(speed_meter *m);

// Rate texts in the meter's own buffers (overwritten by the next call). speed_now_str
// gives "0" when the last computation is more than 2000 ms old.
const char *speed_now_str(speed_meter *m);
const char *speed_max_str(speed_meter *m);
const char *speed_avg_str(speed_meter *m);

// "1.5KB/S", "2.00MB/S", "1.000GB/S", "512B/S". Returns buf.
char *speed_fmt(double speed, char *buf, uint64_t size);
// "999 B", "1.50 Q" (thousands), "2.50 W" (ten thousands), "3.00 Y" (hundred millions).
char *count_fmt(uint64_t n, char *buf, uint64_t size);

// value when min <= value and (max == 0 or value <= max), else fix with a warning naming
// name (when given).
int var_int_check(int value, const char *name, int min, int max, int fix);
