// Logger: the one log call of the system, its control codes and its targets.
#pragma once

#include <stdarg.h>
#include <stdint.h>

// Levels: the low byte of the level argument (smaller is more severe).
#define LOG2_VERB 8
#define LOG2_DBG 7
#define LOG2_INFO 6
#define LOG2_NOTI 5
#define LOG2_WARN 4
#define LOG2_ERR 3
#define LOG2_CRIT 2

// Bits above the low byte of the level argument.
#define LOG2_F_ERRNO 0x100   // append the errno text saved at entry
#define LOG2_F_NOEXIT 0x200  // a crit line does not end the process
#define LOG2_F_NET 0x400     // the record also goes to the UDP record target
#define LOG2_F_RECORD 0x800  // record only: no line is written

// Logger flag bits (prefixes and console colour).
#define LOG2_FLAG_TID 0x01
#define LOG2_FLAG_TIME 0x02
#define LOG2_FLAG_FUNC 0x04
#define LOG2_FLAG_FILE 0x08
#define LOG2_FLAG_BASENAME 0x10
#define LOG2_FLAG_COLOUR 0x20
#define LOG2_FLAG_TIME_MS 0x40
#define LOG2_FLAG_TID_NAME 0x80

struct log2_ctx;

typedef void (*log2_out_hook)(int level, const char *tag, const char *line, int len);
typedef void (*log2_override_hook)(int level_arg, const char *tag, const char *file, int line,
                                   const char *func, int eno, const char *fmt, va_list args);

log2_ctx *log2_ctx_new(void);
log2_ctx *log2_ctx_get(log2_ctx *ctx);

int log2_printf(log2_ctx *ctx, int level_arg, const char *tag, const char *file, int line,
                const char *func, const char *fmt, ...) __attribute__((format(printf, 7, 8)));
int log2_vprintf(log2_ctx *ctx, int level_arg, const char *tag, const char *file, int line,
                 const char *func, const char *fmt, va_list args);
int log2_write(log2_ctx *ctx, int level_arg, const char *tag, const char *file, int line,
               const char *func, const char *text);
void log2_output(log2_ctx *ctx, int level_arg, const char *tag, const char *line_text, int length,
                 const char *body);
void log2_output_line(log2_ctx *ctx, int level_arg, const char *tag, const char *line_text,
                      int length);
const char *log2_get_llog(log2_ctx *ctx);
int log2_get_busy(log2_ctx *ctx);
int log2_set_hook(log2_ctx *ctx, log2_override_hook fn);
int log2_hook_vprintf(int level_arg, const char *tag, const char *file, int line, const char *func,
                      int eno, const char *fmt, va_list args);
void log2_set_thread_name(const char *name);
void log_dbg_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int log_shell_write(log2_ctx *ctx, int level, const char *tag, const char *line_text, int length);

// Control and configuration.
int log2_ioctl(log2_ctx *ctx, int code, void *arg, int size);
log2_ctx *log2_init_imp(const char *type, const char *conf, const char *name);
log2_ctx *log2_init_file(const char *path, const char *name);
log2_ctx *log2_init_str(const char *text, const char *name);
int log2_set_level(log2_ctx *ctx, int level);
int log2_set_level_str(log2_ctx *ctx, const char *word);
int log2_get_level(log2_ctx *ctx);
const char *log2_get_level_str(log2_ctx *ctx);
int log2_set_file(log2_ctx *ctx, const char *path);
int log_level_2_int(const char *word);
const char *log_level_2_str(int level);
int log_flags_2_int(const char *words);
int log2_exit(log2_ctx *ctx);

// Call-site helpers: the caller's file, line and function are filled in.
#define LOG2_AT(level_arg, tag, ...) \
    log2_printf(nullptr, (level_arg), (tag), __FILE__, __LINE__, __func__, __VA_ARGS__)
#define LOG_VERB(tag, ...) LOG2_AT(LOG2_VERB, tag, __VA_ARGS__)
#define LOG_DBG(tag, ...) LOG2_AT(LOG2_DBG, tag, __VA_ARGS__)
#define LOG_INFO(tag, ...) LOG2_AT(LOG2_INFO, tag, __VA_ARGS__)
#define LOG_NOTI(tag, ...) LOG2_AT(LOG2_NOTI, tag, __VA_ARGS__)
#define LOG_WARN(tag, ...) LOG2_AT(LOG2_WARN, tag, __VA_ARGS__)
#define LOG_ERR(tag, ...) LOG2_AT(LOG2_ERR, tag, __VA_ARGS__)
#define LOG_CRIT(tag, ...) LOG2_AT(LOG2_CRIT, tag, __VA_ARGS__)
