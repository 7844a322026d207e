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

// Control codes of log2_ioctl.
#define LOG2_IOC_LEVEL 1          // int: level
#define LOG2_IOC_FLAGS 2          // int: flags
#define LOG2_IOC_LEVEL_STR 3      // level word: level
#define LOG2_IOC_CON_LEVEL_STR 4  // level word: console level
#define LOG2_IOC_FLAGS_STR 5      // flag words: flags
#define LOG2_IOC_HOOK_UPPER 6     // hook for levels above 4
#define LOG2_IOC_HOOK_LOWER 7     // hook for levels 4 and below
#define LOG2_IOC_GET_LEVEL 8      // int pointer, size >= 4: stores the level
#define LOG2_IOC_FILE_OPEN 20     // path: open the log file
#define LOG2_IOC_FILE_DIR 21      // directory of the log file
#define LOG2_IOC_FILE_SIZE 22     // int: log file size limit (at least 1024)
#define LOG2_IOC_FILE_MAX_NUM 23  // int: keep at most that many log files
#define LOG2_IOC_FILE_KEY 24      // key text of the log file
#define LOG2_IOC_BSV_OPEN 30      // URL: open the binary-record UDP target
#define LOG2_IOC_SYSLOG_OPEN 31   // URL: open the syslog target
#define LOG2_IOC_CONSOLE 40       // 0 or 1: console switch
#define LOG2_IOC_FILE 42          // 0 or 1: file switch
#define LOG2_IOC_SYSLOG 43        // 0 or 1: syslog switch

// Default flags (tid, time, func, colour) and level.
#define LOG2_DEF_FLAGS 0x27
#define LOG2_DEF_LEVEL 7

struct log2_ctx;

// Output hooks: (level, tag, line, line length).
typedef void (*log2_out_hook)(int level, const char *tag, const char *line, int len);
// Override hook: takes every log call instead of the logger; its result is ignored.
typedef int (*log2_override_hook)(int level_arg, const char *tag, const char *file, int line,
                                  const char *func, int eno, const char *fmt, va_list args);

// Status record of a logger (log2_get_info); the texts are owned by the logger.
struct log2_info {
    int level;
    int flags;
    uint8_t console_on;
    uint8_t file_on;
    const char *file_path;
    int file_size;
    uint8_t syslog_on;
    const char *syslog_url;
    const char *bsvlog_url;
};

extern const char *const log2_level_names;  // "verb|dbg|info|noti|warn|err|crit"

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
int log2_hook_printf(int level_arg, const char *tag, const char *file, int line, const char *func,
                     int ignored, const char *fmt, ...) __attribute__((format(printf, 7, 8)));
void log2_set_thread_name(const char *name);
void log_dbg_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void log_dbg_set(int on);  // the debug switch of log_dbg_printf
int log_dbg_get(void);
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
const char *log2_get_file_name(log2_ctx *ctx);
int log2_get_file_fd(log2_ctx *ctx);
int log2_get_info(log2_ctx *ctx, log2_info *out);
char *log2_dump_info(log2_ctx *ctx);  // new text, freed by the caller with pl_free
const char *log2_level_help(void);
int log_level_2_int(const char *word);
const char *log_level_2_str(int level);
int log_level_file_2_int(const char *word);
const char *log_level_2_file_str(int level);
const char *log_level_2_sys_str(int level);
int log_flags_2_int(const char *words);
int log2_exit(log2_ctx *ctx);
// Adds the settable shell variable "log.level" to a dvar registry; its result.
struct dvar_mgr;
int log2_reg_dvar(dvar_mgr *mgr);

// Hex dumps (length -1: the data's string length). All keep errno unchanged.
int log2_hexdump(log2_ctx *ctx, int level_arg, const char *tag, const char *file, int line,
                 const char *func, const void *data, int64_t length, const char *prefix);
int log2_hexdump_fmt(log2_ctx *ctx, int level_arg, const char *tag, const char *file, int line,
                     const char *func, const void *data, int64_t length, const char *fmt, ...)
    __attribute__((format(printf, 9, 10)));
int log2_hexdump_lines(log2_ctx *ctx, int level_arg, const char *tag, const char *file, int line,
                       const char *func, const void *data, int64_t length);
int log2_hexdump_stderr(log2_ctx *ctx, const void *data, int64_t length);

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
