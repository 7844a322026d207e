// "|"-separated pipelines: through the system shell as a child process
// (libsh_system2), or command after command inside this process with in-memory
// standard streams (libsh_system3). Both hand the captured standard output and
// standard error to the caller as new texts (null when the stream got nothing).
#pragma once

#include <stdint.h>

#include "libsh/libsh.h"

// Builds the system-shell line of a pipeline into out: every segment whose first
// word is a shell command (builtin or application row) runs in a new instance of
// this program (its absolute path, shell-quoted, in front); each segment is
// followed by " |", and the last "|" is removed (the line ends with a blank).
// 0, or -1 for unbalanced quotes or a line that does not fit (out is then empty).
int libsh_system2_line(const char *line, char *out, uint64_t size);

// Runs the pipeline through "/bin/sh -c" with standard output and standard error
// captured; the child's exit status, or -1 when nothing could be run.
int libsh_system2(const char *line, char **out, char **err);

// Runs the segments in this process, each one's standard output feeding the next
// one's standard input; input (null for none) is the first one's standard input.
// Stops at the first non-zero status (returned) or after a segment that ended the
// session. ctx may be null (no session): builtins are then refused like unknown
// commands. Not thread-safe: it rebinds the process-wide standard streams.
int libsh_system3(libsh_ctx *ctx, const char *line, const char *input, char **out, char **err);
