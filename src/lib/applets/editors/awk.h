// The awk interpreter: the awk applet and the awk string service.
//
// Every run has its own awk_state whose memory comes from a private pool ("awk_lbuf"),
// so a run leaves nothing behind. Errors end a run through the applet runner's die
// path (applib.h): in the applet as "awk: NAME:LINE: text" on descriptor 2, in the
// string service in the caller's error record. Only one run at a time per process, on
// the thread that runs applets (the die trap and the applet name are process-wide).
#pragma once

#include <stdint.h>

#include "libpal/comm/verr.h"

struct awk_state;

// Receives a piece of standard output: len is -1 for a NUL-terminated piece. A non-zero
// result stops further pieces from being handed over.
typedef int (*awk_out_fn)(const char *text, int64_t len, void *ctx);

// Argument record of the string service; zero-filled by the caller.
struct awk_api {
    verr_info err;        // code below 0 after compiling: the program failed
    const char *fs;       // initial FS (as -F, without escape processing), or null
    const char *vars;     // "name=value" items separated by tabs (as -v), or null
    const char *program;  // the awk program text
    awk_out_fn callback;  // every piece written to standard output
    char *out;            // caller buffer of awk_run_buf
    uint64_t out_size;
    void *ctx;            // handed to the callback
    const char *text;     // the input text, or null
    const char *files;    // input paths separated by tabs, or null (used when set)
};

// The awk applet (runner name "awk"): the program's exit code.
int awk_main(int argc, char **argv);

// Runs program over text; the output as a new text (empty when nothing was printed),
// freed by the caller with pl_free. api->err tells whether the program failed.
char *awk_run_str(const char *text, const char *program, awk_api *api);
// The same into out (emptied first): 0, -1 when the program did not compile or the
// output did not fit (out then holds what came before the piece that did not fit),
// 255 when the run died.
int awk_run_buf(const char *text, char *out, uint64_t out_size, const char *program, awk_api *api);
// -1 when the program did not compile; else 0, or 255 when the run died.
int awk_exec(awk_api *api);
// A compiled state bound to api, or null (api->err.code below 0) when the program failed.
awk_state *awk_compile(awk_api *api);

// A fresh state bound to api (null for the applet); null when no memory.
awk_state *awk_state_new(awk_api *api);
void awk_state_free(awk_state *st);
