// The awk string service: runs a program over a text (or files) and hands what it
// prints on standard output to the caller, without touching the process's output.
//
// Each call compiles and runs on a fresh state inside the runner's second trap, so an
// error in the program ends the call and is described in the caller's error record.
#include "applets/editors/awk_imp.h"

#include <string.h>

#include "applets/applib/applib.h"
#include "libpal/libpal.h"
#include "libpal/string/str_safe.h"

// The state of the step that the trap runs (the runner passes only argc and argv).
static awk_state *g_awk_svc_state;
static int g_awk_svc_rc;

static int svc_compile_main(int, char **) {
    awk_api_setup(g_awk_svc_state);
    return 0;
}

static int svc_run_main(int, char **) {
    g_awk_svc_rc = awk_api_run(g_awk_svc_state);
    return 0;
}

static int svc_step(ap_main_fn fn) {
    char name[] = "awk";
    char *argv[] = {name, nullptr};
    return ap_run_applet2(fn, "awk", 1, argv);
}

awk_state *awk_compile(awk_api *api) {
    awk_state *st = awk_state_new(api);
    if (!st) {
        api->err.code = VERR_GENERAL_FAILURE;
        strcpy(api->err.msg, "out of memory");
        return nullptr;
    }
    g_awk_svc_state = st;
    int rc = svc_step(svc_compile_main);
    g_awk_svc_state = nullptr;
    if (api->err.code < 0 || rc != 0) {
        if (api->err.code >= 0) api->err.code = VERR_GENERAL_FAILURE;
        awk_state_free(st);
        return nullptr;
    }
    return st;
}

int awk_exec(awk_api *api) {
    awk_state *st = awk_compile(api);
    if (!st) return -1;
    g_awk_svc_state = st;
    g_awk_svc_rc = 0;
    int rc = svc_step(svc_run_main);
    g_awk_svc_state = nullptr;
    awk_state_free(st);
    // A run that died gives 255; exit's code does not change the service's result.
    return rc == 255 ? 255 : 0;
}

static int svc_append_sbuf(const char *text, int64_t len, void *ctx) {
    sbuf *sb = (sbuf *)ctx;
    if (len < 0) return sbuf_append(sb, text) == 0 ? 0 : -1;
    return sbuf_append_n(sb, text, (uint64_t)len) == 0 ? 0 : -1;
}

char *awk_run_str(const char *text, const char *program, awk_api *api) {
    sbuf *sb = sbuf_new();
    if (!sb) return nullptr;
    char *prog = pl_strdup(program ? program : "");
    api->text = text;
    api->ctx = sb;
    api->program = prog;
    api->callback = svc_append_sbuf;
    awk_exec(api);
    pl_free(prog);
    api->program = nullptr;
    return sbuf_detach_str(sb);
}

// Appends to the caller's buffer; after the first piece that does not fit nothing more
// is appended (the buffer keeps what came before it).
static int svc_append_buf(const char *text, int64_t len, void *ctx) {
    awk_api *api = (awk_api *)ctx;
    uint64_t have = strlen(api->out);
    uint64_t n = len < 0 ? strlen(text) : (uint64_t)len;
    if (have + n + 1 > api->out_size) {
        api->out_size = 0;  // marks the overflow; the result becomes -1
        return -1;
    }
    memcpy(api->out + have, text, n);
    api->out[have + n] = 0;
    return 0;
}

int awk_run_buf(const char *text, char *out, uint64_t out_size, const char *program, awk_api *api) {
    if (!out || !out_size) return -1;
    out[0] = 0;
    char *prog = pl_strdup(program ? program : "");
    api->out = out;
    api->out_size = out_size;
    api->text = text;
    api->ctx = api;
    api->program = prog;
    api->callback = svc_append_buf;
    int rc = awk_exec(api);
    pl_free(prog);
    api->program = nullptr;
    if (rc == 0 && api->out_size == 0) rc = -1;
    api->out_size = out_size;
    return rc;
}
