// The sed string service: a script over a text or files, the output handed back.
#include "applets/editors/sed_api.h"

#include <stdio.h>
#include <string.h>

#include "applets/applib/applib.h"
#include "applets/editors/sed.h"
#include "libpal/libpal.h"
#include "libpal/string/str_safe.h"
#include "liblog/liblog.h"

// Runs sed scripts for callers inside the process, taking script and input from a record and
// handing output to its callback. sed_exec compiles, runs and frees the state; compiling and
// running each enter ap_run_applet2 with their own main function, which finds its state and record
// in two file-level pointers set just before the runner and cleared just after it. sed_run_str and
// sed_run_buf fill in the record, install a collecting callback and go through sed_exec.
#define TAG "tag"

// The runners take a main function; the state and record of the call travel here.
// One call at a time per process (the trap is process-wide too).
static sed_state *g_call_state;
static sed_api *g_call_api;

static int sed_compile_main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    if (g_call_api->script) add_cmd_line(g_call_state, g_call_api->script);
    // Done even for a null script, so a continuation left open by the last script line is still
    // closed.
    add_cmd(g_call_state, "");
    return 0;
}

sed_state *sed_compile(sed_api *api) {
    if (!api) return nullptr;
    // A record may be reused: a negative code left from an earlier call would make the check after
    // the runner reject a good script.
    api->err.code = 0;
    api->err.msg[0] = 0;
    sed_state *st = sed_state_new(api);
    if (!st) {
        api->err.code = VERR_GENERAL_FAILURE;
        snprintf(api->err.msg, sizeof api->err.msg, "out of memory");
        return nullptr;
    }
    g_call_state = st;
    g_call_api = api;
    static char name[] = "sed";
    static char *argv[] = {name, nullptr};
    int rc = ap_run_applet2(sed_compile_main, "sed", 1, argv);
    g_call_state = nullptr;
    g_call_api = nullptr;
    // A message already recorded is kept; the general one is for a failure that left no code. The
    // state is freed here, so a caller that gets null has nothing to release.
    if (rc != 0 || api->err.code < 0) {
        if (api->err.code >= 0) {
            api->err.code = VERR_GENERAL_FAILURE;
            snprintf(api->err.msg, sizeof api->err.msg, "compile failed");
        }
        sed_state_free(st);
        return nullptr;
    }
    return st;
}

static int sed_run_main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    sed_state *st = g_call_state;
    sed_api *api = g_call_api;
    if (api->text) {
        sed_set_text_input(st, api->text, strlen(api->text));
        process_files(st);
        return 0;
    }
    if (!api->files) return 0;
    for (char **f = api->files; *f; f++) LOG_DBG(TAG, "file=[%s]\n", *f);
    sed_set_files(st, api->files);
    int n = sed_file_count(st);
    // With three files this selects 0..0, 1..1 and 2..2 in turn, and the reset keeps a range still
    // open at the end of one file from reaching into the next.
    if (api->flags & SED_API_EACH_FILE) {
        for (int i = 0; i < n; i++) {
            sed_select_files(st, i, i);
            process_files(st);
            sed_reset_ranges(st);
        }
    } else {
        process_files(st);
    }
    return 0;
}

int sed_run(sed_state *st, sed_api *api) {
    if (!st || !api) return 255;
    g_call_state = st;
    g_call_api = api;
    static char name[] = "sed";
    static char *argv[] = {name, nullptr};
    int rc = ap_run_applet2(sed_run_main, "sed", 1, argv);
    g_call_state = nullptr;
    g_call_api = nullptr;
    return rc;
}

int sed_exec(sed_api *api) {
    sed_state *st = sed_compile(api);
    if (!st) return -1;
    int rc = sed_run(st, api);
    sed_state_free(st);
    return rc;
}

static int str_piece(const char *text, int64_t len, void *ctx) {
    sbuf *sb = (sbuf *)ctx;
    uint64_t n = len < 0 ? strlen(text) : (uint64_t)len;
    return n ? sbuf_append_n(sb, text, n) : 0;
}

char *sed_run_str(const char *text, const char *script, sed_api *api) {
    sbuf *sb = sbuf_new();
    if (!sb) return nullptr;
    api->script = script;
    api->text = text;
    api->callback = str_piece;
    api->ctx = sb;
    // The result is dropped, so output collected before a failure is still returned.
    sed_exec(api);
    api->ctx = nullptr;
    api->callback = nullptr;
    return sbuf_detach_str(sb);
}

// Pieces into the caller's buffer; after the first one that does not fit nothing more
// is added, so the caller never sees a tail reported as the whole.
struct buf_ctx {
    sed_api *api;
    uint64_t used;
    int full;
};

static int buf_piece(const char *text, int64_t len, void *ctx) {
    buf_ctx *b = (buf_ctx *)ctx;
    if (b->full) return 1;
    sed_api *api = b->api;
    uint64_t n = len < 0 ? strlen(text) : (uint64_t)len;
    // The extra 1 keeps room for the terminator: with out_size 8 and 5 bytes used, a piece of 2
    // fits (5+2+1 = 8) and one of 3 does not.
    if (b->used + n + 1 > api->out_size) {
        b->full = 1;
        return 1;
    }
    memcpy(api->out + b->used, text, n);
    b->used += n;
    api->out[b->used] = 0;
    return 0;
}

int sed_run_buf(const char *text, char *out, uint64_t out_size, const char *script, sed_api *api) {
    if (!out || !out_size) return -1;
    out[0] = 0;
    buf_ctx b = {api, 0, 0};
    api->script = script;
    api->text = text;
    api->out = out;
    api->out_size = out_size;
    api->callback = buf_piece;
    api->ctx = &b;
    int rc = sed_exec(api);
    // b lives on this stack frame, so the record must not keep pointing at it.
    api->ctx = nullptr;
    api->callback = nullptr;
    // Checked only after a run that ended with 0, so an earlier error is not overwritten.
    if (rc == 0 && b.full) {
        api->err.code = VERR_GENERAL_FAILURE;
        api->err.file = "src/lib/applets/editors/sed_api";
        api->err.func = __func__;
        api->err.line = __LINE__;
        snprintf(api->err.msg, sizeof api->err.msg, "output does not fit in %llu bytes",
                 (unsigned long long)out_size);
        return -1;
    }
    return rc;
}
