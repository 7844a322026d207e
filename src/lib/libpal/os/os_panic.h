// Signals, crash handling, assertions and process exit.
#pragma once

#include "liblog/liblog.h"

// Process start and exit, crash handling, and three assertion macros that differ in what follows a
// failed expression once it is logged at error level. PL_ASSERT dumps the stack and carries on,
// PL_ASSERT_RET dumps it and returns rv from the enclosing function, and PL_ASSERT_FATAL goes
// straight to pl_assert_crash. No switch here turns the macros off, so the tested expression is
// evaluated exactly once each time.
int pl_os_init(void);
int pl_os_exit(void);
// os_opt_kv_get relies on this not returning: after printing the keys for "list" it would
// otherwise go on to search the text for "=" and log a syntax error.
[[noreturn]] void pl_exit_process(int code);
// Has to return to its caller, since PL_ASSERT continues after it and PL_ASSERT_RET still has its
// return statement to run.
void pl_dump_stack(void);
// Because of noreturn, code after PL_ASSERT_FATAL may take the expression as true; returning from
// here would be undefined behaviour.
[[noreturn]] void pl_assert_crash(void);
int os_painc_set_dump_dir(const char *dir, const char *app_name);
int os_panic_init_core_dump(const char *dir);
// The hook receives no argument, so any state it needs must be reachable without one; the previous
// hook is not handed back.
void os_panic_set_hook(void (*hook)(void));
void panic_handler(int signo);

// Soft assertion: logs the expression text at error level and the stack text.
#define PL_ASSERT(tag, expr)                                                              \
    do {                                                                                  \
        if (!(expr)) {                                                                    \
            LOG2_AT(LOG2_ERR, tag, "expr[%s]: assert failed\n", #expr);                   \
            pl_dump_stack();                                                              \
        }                                                                                 \
    } while (0)

// Soft assertion that makes the calling function return rv.
#define PL_ASSERT_RET(tag, expr, rv)                                                      \
    do {                                                                                  \
        if (!(expr)) {                                                                    \
            LOG2_AT(LOG2_ERR, tag, "expr[%s]: assert failed\n", #expr);                   \
            pl_dump_stack();                                                              \
            return rv;                                                                    \
        }                                                                                 \
    } while (0)

// Fatal assertion: logs, then stops the process through the crash path.
#define PL_ASSERT_FATAL(tag, expr)                                                        \
    do {                                                                                  \
        if (!(expr)) {                                                                    \
            LOG2_AT(LOG2_ERR, tag, "expr[%s]: assert failed\n", #expr);                   \
            pl_assert_crash();                                                            \
        }                                                                                 \
    } while (0)
