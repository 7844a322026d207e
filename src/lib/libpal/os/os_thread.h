// Threads of the program's own: a name for the log labels, a stack size that the
// environment can set, and a small handle that can be joined with a time limit,
// detached at any moment or cancelled.
#pragma once

#include <pthread.h>
#include <stdint.h>

#define OS_THREAD_STACK_SIZE 0x40000  // default stack: 256 KiB

// Thread function: one pointer-sized argument, a pointer-sized result.
typedef void *(*os_thread_func)(void *arg);

// Two option words handed through to the start record (not interpreted).
struct os_thread_opt {
    uint64_t word[2];
};

// Both flags live in one 8-byte word so that the finishing thread and the detaching
// owner can set one and read the other in a single atomic operation.
struct os_thread_flags {
    int detached;  // 1 once the thread can no longer be joined (detached or joined)
    int finished;  // 1 once the thread function has returned (or the thread ended)
};

struct os_thread {
    pthread_t tid;
    alignas(8) os_thread_flags flags;
};

// name and func must not be null (fatal). stack_size 0: the size text of
// QV_THREAD_STACK_SIZE, else 256 KiB. Null when the thread cannot be created.
os_thread *os_thread_init2(const char *name, os_thread_func func, void *arg, uint64_t stack_size,
                           const os_thread_opt *options);
// The stack size a thread gets for the caller's stack_size (see os_thread_init2).
uint64_t os_thread_stack_size(uint64_t stack_size);
os_thread *os_thread_init(const char *name, os_thread_func func, void *arg, uint64_t stack_size);
// 0 when joined (exit value: the low 32 bits of the result; 0 when the handle was
// already detached or joined), -2 when the thread had not finished within timeout_ms
// (-1 waits without limit), -1 when the join failed (the thread is then detached).
// The handle stays valid.
int os_thread_wait(os_thread *h, int timeout_ms, int *exit_value);
// Detaches (unless already detached) and releases the handle: 0 when the thread had
// finished (freed now), -1 while it runs (the thread frees it at its end). The
// handle must not be used afterwards.
int os_thread_detach(os_thread *h);
int os_thread_cancel(os_thread *h);  // 0 when the request was accepted, else -1
// os_thread_wait; when that fails the thread is cancelled; the handle is released.
int os_thread_wait_kill_exit(os_thread *h, int timeout_ms, int *exit_value);
[[noreturn]] void os_thread_exit_self(void *value);
