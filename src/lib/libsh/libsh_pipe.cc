// Pipelines through the system shell and inside the process.
#include "libsh/libsh_pipe.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "libpal/libpal.h"
#include "libpal/os/os_file.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_proc.h"
#include "libpal/string/str_argv.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_stream.h"
#include "libpal/string/str_tool.h"
#include "libpal/string/str_vector.h"
#include "libpal/vfile/qvfile.h"
#include "libsh/libsh_builtin.h"
#include "libsh/libsh_imp.h"
#include "liblog/liblog.h"

#define TAG "mish"

// Splits a pipeline at "|" outside quotes; -1 (logged) for unbalanced quotes.
static int pipe_split(const char *line, str_vector *segs) {
    if (str_split_esape(line ? line : "", "|", "\"'", segs) != 0) {
        LOG_ERR(TAG, "synatx error");
        return -1;
    }
    return 0;
}

// system2

int libsh_system2_line(const char *line, char *out, uint64_t size) {
    if (!out || size == 0) return -1;
    out[0] = 0;
    str_vector segs;
    str_vector_init(&segs, 0);
    if (pipe_split(line, &segs) != 0) {
        str_vector_clear(&segs);
        return -1;
    }
    // The running executable by its absolute path: a bare name would be looked up in
    // PATH, where this program may be missing or another one may stand.
    char exe[4096], exe_q[8192];
    exe_q[0] = 0;
    int rc = 0;
    for (int64_t i = 0; i < segs.count && rc == 0; i++) {
        char *seg = str_trim(segs.items[i]);
        char word[256];
        str_get_first_word(seg, word, sizeof word);
        if (libsh_cmd_find(word)) {
            if (!exe_q[0]) {
                if (os_exe_get_path(exe, sizeof exe) != 0 || !exe[0] ||
                    !str_shell_quote(exe, exe_q, sizeof exe_q)) {
                    LOG_ERR(TAG, "os_exe_get_path error");
                    rc = -1;
                    break;
                }
            }
            rc |= str_safecat(out, size, exe_q) | str_safecat(out, size, " ");
        }
        rc |= str_safecat(out, size, seg) | str_safecat(out, size, " |");
    }
    str_vector_clear(&segs);
    // A line that does not fit is refused whole: running only the part that fitted
    // would run a different command line.
    if (rc != 0) {
        LOG_ERR(TAG, "system2 line too long");
        out[0] = 0;
        return -1;
    }
    size_t n = strlen(out);
    if (n > 0 && out[n - 1] == '|') out[n - 1] = 0;
    return 0;
}

int libsh_system2(const char *line, char **out, char **err) {
    if (out) *out = nullptr;
    if (err) *err = nullptr;
    char cmd[LIBSH_CMD_MAX];
    if (libsh_system2_line(line, cmd, sizeof cmd) != 0) return -1;
    LOG_DBG(TAG, "cmd=[%s]\n", cmd);
    os_popen_handle *h = os_popen(cmd, "r");
    if (!h) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "popen [%s] error: ", cmd);
        return -1;
    }
    // Both pipes are drained together: a child filling one of them never blocks.
    int rr = os_popen_read_both(h, out, nullptr, err, nullptr);
    int status = os_perrno_wait(h, 1000);
    os_pclose(h);
    if (rr != 0) {
        // Output that could not be held whole is an error, never a cut text.
        LOG_ERR(TAG, "system2 output capture failed");
        if (out) {
            pl_free(*out);
            *out = nullptr;
        }
        if (err) {
            pl_free(*err);
            *err = nullptr;
        }
        return -1;
    }
    return status;
}

// system3: the standard files of the platform bound to in-memory streams.

static str_reader *g_sys3_in;
static str_writer *g_sys3_out;
static str_writer *g_sys3_err;
static int g_sys3_running;

// The standard drivers' entries are process-wide: a file of the same driver that is
// not one of the bound standard objects (a "/dev/stdout" opened by a command) keeps
// going to its descriptor.
static int64_t sys3_read(os_fh h, void *buf, uint64_t n) {
    if (g_sys3_in && h == (os_fh)g_sys3_in) return str_reader_read(g_sys3_in, buf, n);
    return os_file_std_read(h, buf, n);
}

static int64_t sys3_write(os_fh h, const void *buf, uint64_t n) {
    if (g_sys3_out && h == (os_fh)g_sys3_out) return str_writer_write(g_sys3_out, buf, n);
    if (g_sys3_err && h == (os_fh)g_sys3_err) return str_writer_write(g_sys3_err, buf, n);
    return os_file_std_write(h, buf, n);
}

static int sys3_bind(void) {
    os_file *in = pl_std_file_get(0), *out = pl_std_file_get(1), *err = pl_std_file_get(2);
    if (!in || !out || !err) return -1;
    if (!os_file_set_std_fd_proc(in, (os_fh)g_sys3_in, sys3_read, nullptr) ||
        !os_file_set_std_fd_proc(out, (os_fh)g_sys3_out, nullptr, sys3_write) ||
        !os_file_set_std_fd_proc(err, (os_fh)g_sys3_err, nullptr, sys3_write))
        return -1;
    return 0;
}

static void sys3_flush(void) {
    if (!qvfile_is_init()) return;  // "exit" has taken the stream layer down
    if (qv_stdout) qvfflush(qv_stdout);
    if (qv_stderr) qvfflush(qv_stderr);
}

// Session output while the standard streams are bound: a session on the standard
// streams writes straight to the process's standard output, so that builtin text
// and end-of-output bytes stay out of the captured data; other channels are not
// affected by the binding.
static int sys3_fd_write(const char *p, size_t n) {
    size_t left = n;
    while (left > 0) {
        ssize_t w = write(STDOUT_FILENO, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += w;
        left -= (size_t)w;
    }
    return (int)n;
}

static int sys3_session_write(net_conn *io, const char *text) {
    if (!io || io->type != NET_STDIO_TYPE) return libsh_write(io, text);
    char *copy = str_replace(text ? text : "", "\n", "\r\n");
    if (!copy) {
        LOG_DBG(TAG, "str_relace return failed\n");
        return -1;
    }
    str_rtrim(copy);
    int r = sys3_fd_write(copy, strlen(copy));
    pl_free(copy);
    return r;
}

static int sys3_session_printf(net_conn *io, const char *fmt, ...) {
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return sys3_session_write(io, buf);
}

static int sys3_session_write_end(net_conn *io) {
    if (!io || io->type != NET_STDIO_TYPE) return libsh_write_end(io);
    return sys3_fd_write("", 1);
}

static int row_is_builtin(const libsh_cmd *row) {
    return row >= g_libsh_builtin_cmds && row < g_libsh_builtin_cmds + g_libsh.builtin_count;
}

int libsh_system3(libsh_ctx *ctx, const char *line, const char *input, char **out, char **err) {
    if (out) *out = nullptr;
    if (err) *err = nullptr;
    // A pipeline inside a pipeline would undo the outer one's binding halfway.
    if (g_sys3_running) {
        LOG_ERR(TAG, "system3 already running");
        // Said on the session too, so that the refusal is seen, not a silent no output.
        if (ctx && ctx->printf) ctx->printf(ctx->io, "system3 already running\n");
        return -1;
    }
    str_vector segs;
    str_vector_init(&segs, 0);
    if (pipe_split(line, &segs) != 0) {
        str_vector_clear(&segs);
        return -1;
    }
    if (!input) input = "";
    g_sys3_in = str_reader_new(input, strlen(input));
    g_sys3_out = str_writer_new();
    g_sys3_err = str_writer_new();
    int status = 0;
    int bound = 0;
    if (!g_sys3_in || !g_sys3_out || !g_sys3_err) {
        LOG_ERR(TAG, "malloc failed\n");
        status = -1;
    }
    g_sys3_running = 1;
    if (status == 0 && g_libsh.system3_begin) g_libsh.system3_begin();

    libsh_printf_proc saved_printf = nullptr;
    libsh_write_proc saved_write = nullptr;
    libsh_write_end_proc saved_end = nullptr;
    if (ctx) {
        saved_printf = ctx->printf;
        saved_write = ctx->write;
        saved_end = ctx->write_end;
    }

    int refused = 0;  // an unknown command: nothing is handed to the caller
    uint8_t *caller_input = nullptr;
    uint64_t caller_input_len = 0;
    for (int64_t i = 0; status == 0 && i < segs.count; i++) {
        char *seg = str_trim(segs.items[i]);
        char word[256];
        str_get_first_word(seg, word, sizeof word);
        const libsh_cmd *row = libsh_cmd_find(word);
        // Without a session a builtin has nothing to write through.
        if (!row || (!ctx && row_is_builtin(row))) {
            LOG_ERR(TAG, "func=[%s] not imp!", word);
            status = -1;
            refused = 1;
            break;
        }
        if (i == 0) {
            // Output still buffered from before belongs to the real streams, and input
            // already read ahead belongs to the caller: it is kept for after the pipeline.
            sys3_flush();
            caller_input = qvfile_is_init() ? qvfile_stdin_take_unread(&caller_input_len) : nullptr;
            if (sys3_bind() != 0) {
                LOG_ERR(TAG, "std file bind failed");
                pl_std_file_reset_proc();
                qvfile_stdin_put_unread(caller_input, caller_input_len);
                caller_input = nullptr;
                status = -1;
                refused = 1;
                break;
            }
            bound = 1;
            if (ctx) {
                ctx->printf = sys3_session_printf;
                ctx->write = sys3_session_write;
                ctx->write_end = sys3_session_write_end;
            }
        } else {
            str_reader_load(g_sys3_in, g_sys3_out);
            str_writer_clear(g_sys3_err);
        }
        qvfile_init_std_env();
        seg = str_trim(seg);
        if (seg[0] != '#') status = exec_command2(ctx, seg);
        // What the command left in the stream buffers is its output: it goes into the
        // writers before they are handed on.
        sys3_flush();
        // After "exit" the platform is gone: nothing more may run.
        if (ctx && ctx->exit_flag) break;
    }
    sys3_flush();
    if (!refused && g_sys3_out && g_sys3_err) {
        if (out) str_writer_detach(g_sys3_out, out);
        if (err) str_writer_detach(g_sys3_err, err);
    }
    if (ctx) {
        ctx->printf = saved_printf;
        ctx->write = saved_write;
        ctx->write_end = saved_end;
    }
    if (g_libsh.system3_end && (g_sys3_in && g_sys3_out && g_sys3_err)) g_libsh.system3_end();
    if (bound) {
        pl_std_file_reset_proc();
        // Pipeline input still buffered in the standard input stream is dropped, and
        // the caller's own input comes back.
        if (qvfile_is_init()) {
            qvfile_init_std_env();
            qvfile_stdin_put_unread(caller_input, caller_input_len);
        } else {
            pl_free(caller_input);
        }
    }
    str_reader_free(g_sys3_in);
    str_writer_free(g_sys3_out);
    str_writer_free(g_sys3_err);
    g_sys3_in = nullptr;
    g_sys3_out = nullptr;
    g_sys3_err = nullptr;
    g_sys3_running = 0;
    str_vector_clear(&segs);
    return status;
}
