// Platform library: start-up, shut-down and the allocation layer.
//
// Every allocation of the program goes through one table of three replaceable
// hooks; a failed allocation is logged and returned as null, never fatal here.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define PL_MAX_PATH 4096

typedef void *(*pl_malloc_fn)(uint64_t size);
typedef void *(*pl_realloc_fn)(void *p, uint64_t size);
typedef void (*pl_free_fn)(void *p);

struct pl_malloc_hooks {
    pl_malloc_fn malloc_fn;
    pl_realloc_fn realloc_fn;
    pl_free_fn free_fn;
};

extern pl_malloc_hooks g_pl_malloc_hooks;

// Memory facts set by mem_init().
extern int g_pl_page_size;
extern int g_pl_page_shift;
extern uint64_t g_pl_phys_mem_size;

// Start-up and shut-down (once-only; both always return 0).
int pl_init(void);
int pl_exit(void);
int pl_is_init(void);
int mem_init(void);
void pl_sys_info_init(void);
// The host's id (g_app.sys_id): its first network address, read at the first call
// unless already set.
uint64_t pl_sys_id(void);

// Allocation.
void pl_malloc_init(pl_malloc_fn m, pl_realloc_fn r, pl_free_fn f);
void *_malloc(uint64_t size);
void *_realloc(void *p, uint64_t size);
void _free(void *p);

void *pl_malloc(uint64_t size);
void *pl_realloc(void *p, uint64_t size);
void pl_free(void *p);
void *pl_zalloc(uint64_t size);
void *pl_zalloc_hook(uint64_t size);  // the same contract, calling the hook directly
void *pl_calloc(uint64_t n, uint64_t size);
void *os_realloc0(void *p, uint64_t size);
void *pl_memdup(const void *p, uint64_t n);
char *pl_strdup(const char *s);
uint64_t pl_strnlen(const char *s, uint64_t n);
char *pl_strndup(const char *s, uint64_t n);
char *pl_strdup_empty(void);
int pl_vsnprintf(char *buf, uint64_t size, const char *fmt, va_list ap);

typedef void *(*pl_alloc_proc)(uint64_t size);
typedef void *(*pl_alloc_arg_proc)(void *arg, uint64_t size);
// alloc is a pl_alloc_proc when arg is null, else a pl_alloc_arg_proc called with arg.
int os_vasprintf_imp(char **out, const char *fmt, va_list ap, void *alloc, void *arg);
int os_vasprintf(char **out, const char *fmt, va_list ap);
int os_asprintf(char **out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

void *pl_malloc_align(uint64_t size, uint64_t align);
void *pl_zalloc_align(uint64_t size, uint64_t align);
void pl_free_align(void *p);
