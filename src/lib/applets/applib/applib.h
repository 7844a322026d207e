// Applet runner, error trap, messages, usage and the "applib" allocation pool.
//
// Applets run inside the shell's process, one at a time, on the shell's thread. The
// runner records the applet's name, arms the die trap and calls the applet's main; a
// fatal error anywhere in the applet jumps back to the trap (ap_die) instead of ending
// the process, and the runner returns ap_exit_code. All state here is process-global
// and unguarded.
//
// The die path is a longjmp: code between a runner and a die must hold no object with
// a destructor.
#pragma once

#include <setjmp.h>
#include <stdarg.h>
#include <stdint.h>

struct lbuf;

typedef int (*ap_main_fn)(int argc, char **argv);
typedef void (*ap_hook_fn)(void);

// A usage row: {name, trivial usage, full usage, example}; a table ends with a null name.
// Every row has a trivial usage; the full usage and the example may be null.
struct ap_usage {
    const char *name;
    const char *trivial;
    const char *full;
    const char *example;
};

#define AP_GLOBALS_SIZE 4096
#define AP_LOG_STDERR 0x1  // ap_log_mode bit: messages also go to descriptor 2

extern uint8_t ap_exit_code;          // status of a run that dies (1 unless the applet sets it)
extern const char *ap_applet_name;    // the running applet's name ("" when none)
extern jmp_buf ap_die_jump;           // the active runner's trap
extern int ap_die_armed;              // 1 while a runner's trap is armed
extern ap_hook_fn ap_die_hook;        // called by ap_die before the jump; null unless set
extern int ap_log_mode;               // AP_LOG_STDERR
extern lbuf *g_applib_pool;           // the pool "applib", or null
extern const ap_usage *ap_usage_table;  // usage rows, set by the application
// The static state of the running applet; applets that keep state there clear it first.
alignas(16) extern uint8_t ap_globals[AP_GLOBALS_SIZE];

/* ---- runners ---- */

// Runs an applet: a die returns ap_exit_code; "-h" or "--help" as the first argument
// prints the usage and returns 1; otherwise the main function's result.
int ap_run_applet(ap_main_fn main_fn, const char *name, int argc, char **argv);
// The runner of the sed and awk string services: no help check, a die returns 255.
int ap_run_applet2(ap_main_fn main_fn, const char *name, int argc, char **argv);

// Clean-ups of the running applet (streams and descriptors it opened), run by ap_die,
// the latest first, so that a dying run leaves nothing open. A run forgets the ones it
// did not remove when it ends. 0, or -1 when the table is full.
typedef void (*ap_cleanup_fn)(void *arg);
int ap_cleanup_add(ap_cleanup_fn fn, void *arg);
void ap_cleanup_remove(void *arg);  // the entry with this argument, if any

[[noreturn]] void ap_die(void);
[[noreturn]] void ap_exit(int status);
[[noreturn]] void ap_show_usage(void);
void ap_globals_clear(void);
void ap_set_usage_table(const ap_usage *rows);

/* ---- messages: "name: text[: errno text]\n" on descriptor 2, and logged ---- */

void ap_verror_msg(const char *fmt, va_list ap, const char *strerr);
void ap_error_msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void ap_error_msg_and_die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ap_simple_error_msg(const char *text);
[[noreturn]] void ap_simple_error_msg_and_die(const char *text);
void ap_perror_msg(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void ap_perror_msg_and_die(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ap_simple_perror_msg(const char *text);
[[noreturn]] void ap_simple_perror_msg_and_die(const char *text);
[[noreturn]] void ap_die_memory_exhausted(void);

/* ---- the pool "applib" and the library's life cycle ---- */

int ap_pool_init(void);   // makes the pool when none exists; 0, or -1 when it cannot
void ap_pool_exit(void);  // destroys the pool with every block in it
// Registers a function that forgets (without freeing) a process-wide cache that holds
// pool blocks; ap_pool_exit calls each one before the pool goes. 0, or -1 when full.
int ap_pool_add_forget(ap_hook_fn forget);

int applets_init(void);   // application start; 0
int applets_exit(void);   // application exit; 0
lbuf *applets_begin(void);  // before an in-process pipeline: the pool (made when absent)
void applets_end(void);     // after it: the pool and every block left in it go

/* ---- output: the standard streams, or descriptor 2 before the stream layer starts ---- */

int ap_write_stderr(const char *text, uint64_t len);  // qv_stderr; 0 or -1
int ap_flush_stdout(void);                            // qvfflush(qv_stdout): 0, or -1
void ap_flush_all(void);                              // every output stream
int ap_write_fd2(const char *buf, uint64_t len);      // full write to descriptor 2: bytes or -1
