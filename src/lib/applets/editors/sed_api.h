// The sed string service: runs a sed script over a text (or a list of files) and hands
// the output back as a new string, in a caller buffer or piece by piece through a
// callback, without writing to the process's standard output.
//
// Each call compiles and runs the script on a fresh state inside the applet runner's
// trap (ap_run_applet2), so a script error ends the call, not the program, and is
// described in the record's error part (code -1). One call at a time per process, and
// not while an applet runs on another thread: the trap and the applet name are
// process-wide.
#pragma once

#include <stdint.h>

#include "libpal/comm/verr.h"

struct sed_state;

// Receives every output piece: a line's text, then its terminator as a piece of its
// own ("\n", or an empty piece for a NUL terminator). len is the byte count, or -1 for
// a NUL-terminated piece. A non-zero result asks for no further pieces.
typedef int (*sed_out_fn)(const char *text, int64_t len, void *ctx);

#define SED_API_EACH_FILE 0x1  // flags: every input file on its own, ranges reset between

// The argument record; zero-fill it before use.
struct sed_api {
    int flags;            // SED_API_*
    verr_info err;        // code below 0 after a call: the script failed
    const char *script;
    sed_out_fn callback;
    char *out;            // caller buffer of sed_run_buf
    uint64_t out_size;
    void *ctx;            // handed to the callback
    const char *text;     // the input text, or null
    char **files;         // null-ended input paths (used when text is null), or null
};

// Runs script over text; returns the output as a new text (empty when there was none),
// which the caller frees with pl_free. api->err tells whether the script failed.
char *sed_run_str(const char *text, const char *script, sed_api *api);
// Runs script over text into out (emptied first). 0; -1 when the script did not compile
// or the output did not fit (out then holds what fitted before, and api->err says
// so); 255 when the run failed.
int sed_run_buf(const char *text, char *out, uint64_t out_size, const char *script, sed_api *api);
// Runs api->script over api->text or api->files with api->callback. -1 when the script
// did not compile; else 0, or 255 when the run died.
int sed_exec(sed_api *api);
// Compiles api->script into a state bound to the record; null when it failed (the
// error record's code is then below 0).
sed_state *sed_compile(sed_api *api);
// Runs a compiled state over the record's input: 0, or 255 when the run died.
int sed_run(sed_state *st, sed_api *api);
