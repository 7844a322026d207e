// Speed meter and the integer range check.
#include "libpal/utils/speed.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "liblog/liblog.h"
#include "libpal/comm/os_clock.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/vfile/qvfile.h"

// Callers report amounts, which speed_step adds up under the meter's lock and turns into a
// current, an average and a peak rate, at most once a second unless forced. speed_draw then writes
// the result over the previous status line on standard error. The show, update and final calls
// differ only in the flags they hand to speed_step. The text getters format the stored rates and
// compute nothing new. speed_close frees the meter, so no other call may be running or follow.
// var_int_check is independent of the meter.
#define TAG "pal"

/* ---- rate texts ---- */

char *speed_fmt(double speed, char *buf, uint64_t size) {
    if (!buf || !size) return buf;
    // The comparisons are strict, so an exact boundary stays in the smaller unit: 1024 prints as
    // "1024B/S".
    if (speed > 1073741824.0)
        snprintf(buf, size, "%0.3fGB/S", speed / 1073741824.0);
    else if (speed > 1048576.0)
        snprintf(buf, size, "%0.2fMB/S", speed / 1048576.0);
    else if (speed > 1024.0)
        snprintf(buf, size, "%0.1fKB/S", speed / 1024.0);
    else
        snprintf(buf, size, "%0.0fB/S", speed);
    return buf;
}

char *count_fmt(uint64_t n, char *buf, uint64_t size) {
    if (!buf || !size) return buf;
    // Only 1000 to 9999 is left for the last branch: 2500 gives "2.50 Q", while 12345 already
    // gives "1.23 W".
    if (n >= 100000000u)
        snprintf(buf, size, "%0.2f Y", (double)n / 1e8);
    else if (n >= 10000u)
        snprintf(buf, size, "%0.2f W", (double)n / 1e4);
    else if (n < 1000u)
        snprintf(buf, size, "%d B", (int)n);
    else
        snprintf(buf, size, "%0.2f Q", (double)n / 1000.0);
    return buf;
}

// A speed as an unsigned count, saturating (a double out of range is undefined to convert).
static uint64_t speed_to_u64(double v) {
    // The negated test also turns NaN into 0, since NaN fails every comparison.
    if (!(v > 0)) return 0;
    // As a double this literal rounds to 2^64, so whatever reaches the cast below fits in a
    // uint64_t.
    if (v >= 18446744073709551615.0) return UINT64_MAX;
    return (uint64_t)v;
}

// buf must hold 16 bytes, the size of the meter's three text fields. Bar mode uses the byte
// format.
static void speed_rate_text(const speed_meter *m, double v, char *buf) {
    if (m->mode == SPEED_MODE_COUNT || m->mode == SPEED_MODE_WATCH)
        count_fmt(speed_to_u64(v), buf, 16);
    else
        speed_fmt(v, buf, 16);
}

/* ---- life cycle ---- */

speed_meter *speed_open(const speed_opt *opt) {
    speed_meter *m = (speed_meter *)pl_zalloc(sizeof(speed_meter));
    if (!m) return nullptr;
    // A default mutex cannot fail to initialise; its result is not read because the
    // mutex layer's init and lock calls report success differently.
    mutex_init(&m->lock);
    m->mode = opt && opt->mode ? opt->mode : SPEED_MODE_BYTES;
    m->total = opt ? opt->total : 0;
    m->suffix = opt ? opt->suffix : nullptr;
    m->start_ms = os_get_mono_ms();
    return m;
}

// Starts a new measurement with the same mode, total and suffix. With last_ms at 0 the next
// accepted report computes at once, and with line_len at 0 speed_close prints nothing unless
// another line is drawn first.
void speed_reset(speed_meter *m) {
    PL_ASSERT_RET(TAG, m, );
    mutex_lock(&m->lock);
    m->all = m->window = m->last_count = 0;
    m->line_len = 0;
    m->last_ms = 0;
    m->max_speed = m->now_speed = m->avg_speed = 0;
    m->start_ms = os_get_mono_ms();
    mutex_unlock(&m->lock);
}

/* ---- drawing ---- */

// Standard error through its stream when the virtual-file layer is up, else the descriptor.
static void speed_write_err(const char *text, uint64_t len) {
    if (!len) return;
    qvfile_stream *err = qv_stderr;
    if (err) {
        qvfwrite(text, 1, len, err);
        qvfflush(err);
        return;
    }
    uint64_t done = 0;
    while (done < len) {
        // write may take only part of the text, so the loop resumes behind what was accepted.
        // Errors other than an interrupted call drop the rest, since a status line is not worth
        // failing for.
        ssize_t w = write(STDERR_FILENO, text + done, (size_t)(len - done));
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += (uint64_t)w;
    }
}

// Appends a formatted piece, keeping what fits.
static void line_add(char *line, uint64_t *len, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static void line_add(char *line, uint64_t *len, const char *fmt, ...) {
    if (*len >= SPEED_LINE_MAX) return;
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf returns the length the whole piece would have needed, so after a truncation the
    // sum can pass the end of the buffer. The clamp below keeps len a valid offset for the next
    // piece.
    int n = vsnprintf(line + *len, SPEED_LINE_MAX + 1 - *len, fmt, ap);
    va_end(ap);
    if (n > 0) *len += (uint64_t)n;
    if (*len > SPEED_LINE_MAX) *len = SPEED_LINE_MAX;
}

// The caller holds the meter's lock, because the rates are read and line_len is updated here.
static void speed_draw(speed_meter *m) {
    char pct[32] = "";
    // Without a total this value stays, so the bar is drawn full while the percentage text is
    // empty.
    double pct_v = 100.0;
    if (m->total) {
        if (m->all < m->total) {
            pct_v = (double)m->all / (double)m->total * 100.0;
            snprintf(pct, sizeof pct, "%.2f%% ", pct_v);
        } else {
            snprintf(pct, sizeof pct, "100%% ");
        }
    }
    char line[SPEED_LINE_MAX + 1] = "";
    uint64_t len = 0;
    char size_text[32], a[16], b[16];
    switch (m->mode) {
    case SPEED_MODE_BYTES:
        str_size_human_buf(m->all, 0, size_text, sizeof size_text);
        line_add(line, &len, "\r%sall=%lubytes (%s) avg=%s now=%s", pct, (unsigned long)m->all, size_text,
                 speed_fmt(m->avg_speed, a, sizeof a), speed_fmt(m->now_speed, b, sizeof b));
        break;
    case SPEED_MODE_BAR: {
        str_size_human_buf(m->total, 0, size_text, sizeof size_text);
        line_add(line, &len, "\r%s %s [", size_text, speed_fmt(m->now_speed, a, sizeof a));
        // Each of the 50 cells stands for 2 percent, rounded down: 37% gives 18.5 and so 18 cells.
        int full = (int)(pct_v * 0.5);
        if (full < 0) full = 0;
        if (full > 50) full = 50;
        char bar[51];
        memset(bar, '=', (size_t)full);
        memset(bar + full, ' ', (size_t)(50 - full));
        bar[50] = 0;
        line_add(line, &len, "%s] %s", bar, pct);
        break;
    }
    case SPEED_MODE_COUNT:
    case SPEED_MODE_WATCH: {
        uint64_t now = speed_to_u64(m->now_speed);
        line_add(line, &len, "\r%sall=%lu (%s) speed=%lu B/S (%s)", pct, (unsigned long)m->all,
                 count_fmt(m->all, a, sizeof a), (unsigned long)now, count_fmt(now, b, sizeof b));
        break;
    }
    default:
        LOG_CRIT(TAG, "mode error\n");
        return;
    }
    // Strict append: a line that would grow past its bound becomes empty.
    if (m->suffix) str_safecat(line, sizeof line, m->suffix);
    len = strlen(line);
    uint64_t out = len;
    // A shorter line would leave the tail of the previous one on the terminal. If the last line
    // had 60 characters and this one has 52, 8 spaces are added to wipe the rest. line_len never
    // exceeds SPEED_LINE_MAX, so the terminator stays inside the buffer.
    if ((int64_t)len < m->line_len) {
        memset(line + len, ' ', (size_t)m->line_len - len);
        out = (uint64_t)m->line_len;
        line[out] = 0;
    }
    speed_write_err(line, out);
    // The length is stored without the padding, so blanks already written are not carried into the
    // next line.
    m->line_len = (int32_t)len;
}

/* ---- accounting ---- */

// Whole seconds below one second count as one, so that an early report gives no spike.
static double speed_secs(uint64_t from, uint64_t to) {
    uint64_t ms = to > from ? to - from : 0;
    return ms < 1000 ? 1.0 : (double)ms / 1000.0;
}

static void speed_step(speed_meter *m, uint64_t amount, int force, int draw, int account) {
    if (account) {
        if (m->mode == SPEED_MODE_WATCH) {
            // An absolute counter: a lower report is stale and changes nothing.
            if (amount < m->last_count) return;
            // Only the increase enters the window: after a counter of 100, a report of 250 adds
            // 150. The first report counts in full because last_count starts at 0.
            m->window += amount - m->last_count;
            m->last_count = amount;
            m->all = amount;
        } else {
            m->window += amount;
            m->all += amount;
        }
    }
    uint64_t now = os_get_mono_ms();
    // A last_ms of 0 means nothing was computed yet. The first report falls through and computes
    // at once, with its interval taken as one second.
    if (!m->last_ms) {
        m->last_ms = now;
    } else if (!force && now - m->last_ms < 1000) {
        return;
    }
    m->avg_speed = (double)m->all / speed_secs(m->start_ms, now);
    m->now_speed = (double)m->window / speed_secs(m->last_ms, now);
    if (m->now_speed > m->max_speed) m->max_speed = m->now_speed;
    m->window = 0;
    m->last_ms = now;
    if (draw) speed_draw(m);
}

void speed_show_imp2(speed_meter *m, uint64_t amount, int force, int draw) {
    PL_ASSERT_RET(TAG, m, );
    mutex_lock(&m->lock);
    speed_step(m, amount, force, draw, 1);
    mutex_unlock(&m->lock);
}

void speed_show(speed_meter *m, uint64_t amount) { speed_show_imp2(m, amount, 0, 1); }

void speed_update(speed_meter *m, uint64_t amount) { speed_show_imp2(m, amount, 0, 0); }

// The final computation accounts nothing new, so that it also draws in the counter mode
// (where a report of 0 would be ignored as stale).
void speed_show_final(speed_meter *m) {
    PL_ASSERT_RET(TAG, m, );
    mutex_lock(&m->lock);
    speed_step(m, 0, 1, 1, 0);
    mutex_unlock(&m->lock);
}

void speed_close(speed_meter *m) {
    if (!m) return;
    mutex_lock(&m->lock);
    if (m->line_len > 0) {
        // speed_step is called directly because the lock is already held here, and
        // speed_show_final would take it again.
        speed_step(m, 0, 1, 1, 0);
        speed_write_err("\n", 1);
    }
    mutex_unlock(&m->lock);
    // The mutex must be unlocked before it is destroyed, as destroying a locked one is undefined
    // for the usual mutex types.
    mutex_destroy(&m->lock);
    pl_free(m);
}

/* ---- rate texts of a meter ---- */

const char *speed_now_str(speed_meter *m) {
    PL_ASSERT_RET(TAG, m, "0");
    mutex_lock(&m->lock);
    uint64_t now = os_get_mono_ms();
    // The stored rate changes only when a report arrives, so a stalled operation would otherwise
    // keep showing its last speed.
    if (!m->last_ms || now - m->last_ms > 2000)
        snprintf(m->now_str, sizeof m->now_str, "0");
    else
        speed_rate_text(m, m->now_speed, m->now_str);
    mutex_unlock(&m->lock);
    // The text is read by the caller after the lock is released, so threads sharing a meter can
    // see it change, and it dies with the meter.
    return m->now_str;
}

const char *speed_max_str(speed_meter *m) {
    PL_ASSERT_RET(TAG, m, "0");
    mutex_lock(&m->lock);
    speed_rate_text(m, m->max_speed, m->max_str);
    mutex_unlock(&m->lock);
    return m->max_str;
}

const char *speed_avg_str(speed_meter *m) {
    PL_ASSERT_RET(TAG, m, "0");
    mutex_lock(&m->lock);
    speed_rate_text(m, m->avg_speed, m->avg_str);
    mutex_unlock(&m->lock);
    return m->avg_str;
}

/* ---- range check ---- */

int var_int_check(int value, const char *name, int min, int max, int fix) {
    if (value < min) {
        if (name) LOG_WARN(TAG, "[%s]=%d < min=%d fix=%d", name, value, min, fix);
        return fix;
    }
    // A max of 0 switches the upper bound off, so with min 1 and max 0 a value of 5000 is returned
    // as is. An upper bound of exactly zero cannot be expressed. fix itself is returned without
    // being checked against the range.
    if (max != 0 && value > max) {
        if (name) LOG_WARN(TAG, "[%s]=%d > max=%d fix=%d", name, value, max, fix);
        return fix;
    }
    return value;
}
