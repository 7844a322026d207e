// The logger record and the logger's module state, shared by the logger's own files.
#pragma once

#include <stdint.h>

#include "liblog/liblog.h"
#include "liblog/logbsv.h"
#include "liblog/logfile.h"
#include "liblog/lognet.h"
#include "libpal/comm/os_mutex.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tail.h"

#define LOG2_LINE_SIZE 8192
#define LOG2_RING_SIZE 1024
#define LOG2_TAG_SIZE 256

struct log2_ctx {
    int32_t busy;                // raised by atomic add while a thread is inside a log call
    uint32_t owner;              // kernel thread id of that thread, 0 when none
    mutex *lock;                 // serialises log calls
    uint32_t flags;              // prefix and colour bits (LOG2_FLAG_*)
    int32_t level;               // highest level logged
    uint8_t console_on;
    int32_t console_level;       // highest level written to the console
    uint8_t file_on;
    uint8_t syslog_on;
    log2_out_hook hook_upper;    // levels above 4
    log2_out_hook hook_lower;    // levels 4 and below
    log2_override_hook hook;     // takes every call instead of the logger
    char ring_text[LOG2_RING_SIZE];
    str_tail_buf ring;           // the newest lines, over ring_text
    sbuf *body;                  // the current call's body (function prefix, message, errno text)
    log_file file;
    log_net net;
    log_bsv bsv;
};

// Module state: the default logger, how it came to be (0 none, 1 made by a log call,
// 2 configured by the initialiser), and the exited flag of the default logger.
extern log2_ctx *g_log2_default;
extern uint8_t g_log2_state;
extern int g_log2_exited;

// Writes a text to standard error at once (colour, text and reset; either may be null).
void log_console_write(const char *colour, const char *text, uint64_t len, const char *reset);
// Formats at most 4095 bytes onto standard error.
void log_stderr_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
