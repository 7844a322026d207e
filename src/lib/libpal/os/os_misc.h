// Small operating-system wrappers: the working directory (with a per-caller
// directory text resolved without changing the process's own), symbolic links,
// record locks, colour-wrapped console output, the configuration path beside the
// executable, waiting for a key, and two helpers of the sorting layer.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "libpal/basic/pl_sort.h"

/* ---- working directory ---- */

char *os_getcwd(char *buf, uint64_t size);  // buf, or null
int os_chdir(const char *path);             // 0 or -1
// Changes to the executable's directory; 0 or -1.
int os_chdir_exe_dir(void);
// Resolves path against the caller's directory text cwd (both read with backslashes
// as "/"): "." gives cwd, ".." its parent ("/" for "/"; no trailing "/"), a path
// beginning with "/" stays, anything else is joined to cwd. Only a whole "." or ".."
// is interpreted. Returns out, or null with out empty when the join does not fit.
char *realpath_mt(const char *cwd, const char *path, char *out, uint64_t size);
// "Change directory" for a caller that keeps its own directory text in cwd
// (PL_MAX_PATH bytes): the resolved path must be "/" or a directory, else errno is
// ENOTDIR (status -126), the failure is logged and -1 returned with cwd unchanged.
// The process's working directory is not changed.
int os_chdir_mt(char *cwd, void *ignored, const char *path);
// out (PL_MAX_PATH) = <exe dir>/conf/name when the directory conf exists beside the
// executable, else <exe dir>/name; returns out.
char *os_conf_path(char *out, const char *name);

/* ---- links and plain calls ---- */

// Reads at most size - 1 bytes of the link target and terminates them; the length
// read, or -1 (also for size 0).
int64_t os_readlink(const char *path, char *buf, uint64_t size);
// The link target into out: an absolute one as it is, a relative one joined to the
// directory part of path (as it is when path has none); 0 or -1.
int os_readlink_full(const char *path, char *out, uint64_t size);
int os_access(const char *path, int mode);
FILE *os_fopen(const char *path, const char *mode);
FILE *os_fopen2(const char *path, const char *mode, int ignored);
char *os_stdin_gets(char *buf, int size);  // one line of standard input, or null

/* ---- record locks on host descriptors ---- */

#define OS_LOCK_SHARED 1     // low four bits 1: shared (read) lock, else exclusive
#define OS_LOCK_NOWAIT 0x10  // fail at once when the range is locked
// Locks length bytes (0: to the end) from offset; interrupted waits are repeated.
int os_fd_lock(int fd, int flags, int64_t offset, int64_t length);
int os_fd_unlock(int fd, int ignored, int64_t offset, int64_t length);

/* ---- console colours ---- */

// Escape text of a colour number (2-9; any other number gives "\33[37m").
const char *os_color_escape(int color);
// Colour 0 writes text as it is; any other wraps it in the escape and "\33[0m".
int os_color_fputs(FILE *stream, int color, const char *text);
// Formats into 8192 bytes (truncating), then os_color_fputs.
int os_color_fprintf(FILE *stream, int color, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* ---- keyboard ---- */

// Waits until standard input has something to read (raw mode without echo while
// waiting, checked every 10 ms); the key is not consumed.
void os_wait_key(void);

/* ---- sorting-layer helpers ---- */

struct pl_cmp_binding {
    void *ctx;
    cmp3_proc proc;
};

void *pl_identity(void *value);
int pl_bound_cmp_call(const pl_cmp_binding *binding, const void *a, const void *b);
