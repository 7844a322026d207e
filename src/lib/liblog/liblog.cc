// Logger core: the log call, its prefixes, the recursion guard and lock, the hand-over
// of each line to the targets, the ring of recent lines and the console target.
#include "liblog/liblog.h"
#include "libpal/comm/os_mutex.h"
#include "libpal/vfile/qvfile.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "libbsv/bsv_log.h"
#include "liblog/liblog_ctx.h"
#include "libpal/comm/os_clock.h"
#include "libpal/comm/os_thread_name.h"
#include "libpal/comm/verr.h"
#include "libpal/libpal.h"

// Formats a log call into one line and hands it to the targets that are switched on. The printf,
// vprintf and write entry points meet in log2_call, which filters by level, takes the logger's
// lock, builds the prefixes and text, and passes the result to log2_output for the console, file,
// syslog and ring. An override hook, when set, takes the call over before any of this. A null
// logger means the shared default one, made on first use by log2_ctx_get.
log2_ctx *g_log2_default;
uint8_t g_log2_state;
// When nonzero, log2_call returns -1 at once and log2_ctx_get no longer creates a default logger.
int g_log2_exited;
static int g_log_dbg;

// Set while this thread builds the default logger: log calls made by the allocator on
// the way (a failed allocation logs) find no logger instead of building another one.
static thread_local int t_log2_creating;

// Colour codes by level; null: no colour.
static const char *const g_log_colours[9] = {
    nullptr, nullptr, "\033[01;07;31m", "\033[01;31m", "\033[01;33m",
    "\033[07;37m", nullptr, "\033[36m", "\033[32m",
};
static const char g_log_reset[] = "\033[0m";

// ---- standard error ---------------------------------------------------------------

// The console's one way out: a single writev of colour, text and reset, resumed after a
// partial write or an interruption. Standard error is unbuffered, so each line is out
// when this returns.
void log_console_write(const char *colour, const char *text, uint64_t len, const char *reset) {
    // Through the standard error stream once the virtual-file layer is up, flushed per line.
    // When the stream's lock is held (a log call made from inside a stream operation on
    // standard error) the line goes straight to the descriptor instead of deadlocking.
    qvfile_stream *err = qv_stderr;
    if (err && err->magic == VFILE_MAGIC && mutex_trylock(&err->lock)) {
        // The unlocked calls are used because the trylock above already holds the stream's lock,
        // which is kept until the flush so that colour, text and reset stay together.
        if (colour && *colour) qvfwrite_unlocked(colour, 1, strlen(colour), err);
        if (text && len) qvfwrite_unlocked(text, 1, len, err);
        if (reset && *reset) qvfwrite_unlocked(reset, 1, strlen(reset), err);
        qvfflush_unlocked(err);
        QVUNLOCK(err);
        return;
    }
    struct iovec iov[3];
    int n = 0;
    // Empty pieces are left out, so n counts only the entries that have bytes to write.
    if (colour && *colour) iov[n++] = {(void *)colour, strlen(colour)};
    if (text && len) iov[n++] = {(void *)text, (size_t)len};
    if (reset && *reset) iov[n++] = {(void *)reset, strlen(reset)};
    struct iovec *p = iov;
    while (n > 0) {
        ssize_t w = writev(STDERR_FILENO, p, n);
        if (w < 0) {
            // A signal before any byte was written only means trying again. On another error the
            // rest of the line is dropped, as there is nowhere left to report it.
            if (errno == EINTR) continue;
            return;
        }
        // Skips the pieces that went out whole, then moves into the one that was cut. With an
        // 8-byte colour, 20 bytes of text and w = 10, the colour is passed over and the text
        // resumes 2 bytes in with 18 left.
        while (n > 0 && (size_t)w >= p->iov_len) {
            w -= (ssize_t)p->iov_len;
            p++;
            n--;
        }
        if (n > 0) {
            p->iov_base = (char *)p->iov_base + w;
            p->iov_len -= (size_t)w;
        }
    }
}

static void log_stderr_vprintf(const char *fmt, va_list args) {
    // Output goes straight to the console through a fixed buffer, without a logger record or its
    // lock. A longer text is limited to what fits in buf.
    char buf[4096];
    int r = str_vsprintf_s2(buf, sizeof buf, fmt, args);
    if (r > 0) log_console_write(nullptr, buf, strlen(buf), nullptr);
}

void log_stderr_printf(const char *fmt, ...) {
    // errno is put back at the end, so a trace call does not disturb the error its caller is about
    // to examine.
    int eno = errno;
    va_list ap;
    va_start(ap, fmt);
    log_stderr_vprintf(fmt, ap);
    va_end(ap);
    errno = eno;
}

void log_dbg_set(int on) { g_log_dbg = on ? 1 : 0; }

int log_dbg_get(void) { return g_log_dbg; }

void log_dbg_printf(const char *fmt, ...) {
    if (!g_log_dbg) return;
    int eno = errno;
    va_list ap;
    va_start(ap, fmt);
    log_stderr_vprintf(fmt, ap);
    va_end(ap);
    errno = eno;
}

// ---- the logger record ------------------------------------------------------------

log2_ctx *log2_ctx_new(void) {
    // The record is zeroed, so the hook, file_on and syslog_on start off and only the console is
    // enabled below.
    log2_ctx *ctx = (log2_ctx *)pl_zalloc(sizeof(log2_ctx));
    if (!ctx) return nullptr;
    ctx->lock = mutex_malloc();
    ctx->body = sbuf_new();
    // Both allocations are tested together, and whichever one succeeded is released before giving
    // up.
    if (!ctx->lock || !ctx->body) {
        if (ctx->lock) mutex_free(ctx->lock);
        if (ctx->body) sbuf_free(ctx->body);
        pl_free(ctx);
        return nullptr;
    }
    ctx->flags = LOG2_DEF_FLAGS;
    ctx->level = LOG2_DEF_LEVEL;
    ctx->console_on = 1;
    ctx->console_level = LOG2_DEF_LEVEL;
    // The ring keeps its text inside the record, in ring_text, which log2_get_llog hands out.
    str_tail_buf_init(&ctx->ring, ctx->ring_text, sizeof ctx->ring_text);
    log_file_init(&ctx->file);
    log_bsv_init(&ctx->bsv);
    // syslog_write is given only the net part, so that part carries a pointer back to its logger.
    ctx->net.logger = ctx;
    return ctx;
}

log2_ctx *log2_ctx_get(log2_ctx *ctx) {
    if (ctx) return ctx;
    log2_ctx *cur = __atomic_load_n(&g_log2_default, __ATOMIC_ACQUIRE);
    // During creation on this thread, or after exit, this can return null, so callers must check
    // the result.
    if (cur || g_log2_exited || t_log2_creating) return cur;
    t_log2_creating = 1;
    log2_ctx *made = log2_ctx_new();
    t_log2_creating = 0;
    if (!made) return nullptr;
    log2_ctx *expected = nullptr;
    // Only one thread can replace the null pointer. The acquire-release order makes the filled
    // record visible to threads that load the pointer. On failure expected receives the winner's
    // logger, which is returned after this thread's own copy is freed.
    if (!__atomic_compare_exchange_n(&g_log2_default, &expected, made, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE)) {
        // Another thread made it first.
        mutex_free(made->lock);
        sbuf_free(made->body);
        pl_free(made);
        return expected;
    }
    if (g_log2_state < 1) g_log2_state = 1;
    return made;
}

// ---- the log call -----------------------------------------------------------------

static const char *log_base_name(const char *path) {
    const char *base = path;
    // Both separators count, so a path ending in dir\x.cc is cut to x.cc as well.
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

// Appends the prefixes selected by the flags to the line (strict appends: a prefix
// that would overflow empties the line); the function prefix also goes to the body.
static void log_build_prefix(log2_ctx *ctx, char *line, const char *file, int lineno,
                             const char *func) {
    // line must be a buffer of LOG2_LINE_SIZE bytes that already holds a terminated string, since
    // each piece is appended to it.
    uint32_t flags = ctx->flags;
    if (flags & (LOG2_FLAG_TIME | LOG2_FLAG_TIME_MS)) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        struct tm tm;
        time_t sec = ts.tv_sec;
        localtime_r(&sec, &tm);
        // When both time flags are set, the form without milliseconds wins.
        if (flags & LOG2_FLAG_TIME)
            strcat_printf(line, LOG2_LINE_SIZE, "%02d:%02d:%02d ", tm.tm_hour, tm.tm_min, tm.tm_sec);
        else
            strcat_printf(line, LOG2_LINE_SIZE, "%02d:%02d:%02d.%03d ", tm.tm_hour, tm.tm_min,
                          tm.tm_sec, (int)(ts.tv_nsec / 1000000));
    }
    if (flags & LOG2_FLAG_TID) strcat_printf(line, LOG2_LINE_SIZE, "[%u] ", os_sys_gettid());
    if (flags & LOG2_FLAG_TID_NAME) {
        char name[128];
        name[0] = 0;
        os_thread_name_get(name, sizeof name);
        strcat_printf(line, LOG2_LINE_SIZE, "[%s] ", name);
    }
    if ((flags & LOG2_FLAG_FILE) && file)
        strcat_printf(line, LOG2_LINE_SIZE, "[%s:%d] ",
                      (flags & LOG2_FLAG_BASENAME) ? log_base_name(file) : file, lineno);
    if ((flags & LOG2_FLAG_FUNC) && func) {
        strcat_printf(line, LOG2_LINE_SIZE, "%s(): ", func);
        // The body gets only this prefix; the time, thread and file prefixes stay in line.
        sbuf_printf(ctx->body, "%s(): ", func);
    }
}

// Hands a finished text to the override hook, which takes a format and its arguments.
static void log_call_hook(log2_override_hook hook, int level_arg, const char *tag,
                          const char *file, int line, const char *func, int eno, const char *fmt,
                          ...) {
    // The hook needs a va_list, and the variable arguments of this wrapper provide one. The caller
    // passes "%s" with the text, so percent signs in the text are not read as conversions.
    va_list ap;
    va_start(ap, fmt);
    hook(level_arg, tag, file, line, func, eno, fmt, ap);
    va_end(ap);
}

// The log call behind log2_vprintf (fmt with args) and log2_write (text).
static int log2_call(log2_ctx *ctx, int level_arg, const char *tag, const char *file, int lineno,
                     const char *func, const char *fmt, va_list *args, const char *text) {
    // errno is saved before anything else can change it: it is needed for the error text and is
    // restored on the way out.
    int eno = errno;
    if (g_log2_exited) return -1;
    ctx = log2_ctx_get(ctx);
    if (!ctx) {
        errno = eno;
        return 0;
    }
    // An empty tag gets a default name, while a null tag is passed on as null.
    if (tag && !*tag) tag = "tag";
    // The hook runs before the level filter and outside the lock, and gets level_arg with its flag
    // bits, so filtering and locking are left to it.
    if (ctx->hook) {
        if (args)
            ctx->hook(level_arg, tag, file, lineno, func, eno, fmt, *args);
        else
            log_call_hook(ctx->hook, level_arg, tag, file, lineno, func, eno, "%s", text);
        errno = eno;
        return 0;
    }
    // The low eight bits are the level and the higher bits are flags. A larger number is less
    // severe, so levels above the logger's limit are dropped.
    int level = level_arg & 0xff;
    if (level > ctx->level) {
        errno = eno;
        return 0;
    }

    uint32_t self = os_sys_gettid();
    // A log call made by this same thread while it is already writing a line is dropped, where it
    // would otherwise wait for a lock it holds itself. Other threads find a different owner and go
    // on to wait for the lock.
    if (__atomic_load_n(&ctx->busy, __ATOMIC_ACQUIRE) != 0 &&
        __atomic_load_n(&ctx->owner, __ATOMIC_ACQUIRE) == self) {
        errno = eno;
        return 0;
    }
    mutex_lock(ctx->lock);
    // busy and owner are set only with the lock held, so they describe the thread that is inside.
    __atomic_add_fetch(&ctx->busy, 1, __ATOMIC_ACQ_REL);
    __atomic_store_n(&ctx->owner, self, __ATOMIC_RELEASE);
    sbuf_reset(ctx->body);

    // Three texts are built: line has the prefixes and the message, msg the message alone, and
    // ctx->body the function prefix and the message without the fixed size limit.
    char line[LOG2_LINE_SIZE];
    char msg[LOG2_LINE_SIZE];
    line[0] = 0;
    msg[0] = 0;
    log_build_prefix(ctx, line, file, lineno, func);

    if (args) {
        va_list again;
        // Formatting uses up the argument list, so a copy is kept for the second pass over a long
        // message.
        va_copy(again, *args);
        int r = fmt ? str_vsprintf_s2(msg, sizeof msg, fmt, *args) : 0;
        if (r < 0) msg[0] = 0;
        if (r >= (int)sizeof msg - 1)
            sbuf_vprintf(ctx->body, fmt, again);  // cut in msg: the body gets it whole
        else if (r > 0)
            sbuf_append_n(ctx->body, msg, (uint64_t)r);
        va_end(again);
    } else if (text) {
        str_safecopy2(msg, sizeof msg, text);
        sbuf_append(ctx->body, text);
    }
    str_safecat2(line, sizeof line, msg);

    // The error text is added to all three buffers so that every output carries it. It comes from
    // eno, because the formatting above may have changed errno.
    if (level_arg & LOG2_F_ERRNO) {
        char etext[512];
        os_errno_str_buf(eno, etext, sizeof etext);
        str_safecat2(etext, sizeof etext, "\n");
        str_safecat2(line, sizeof line, etext);
        str_safecat2(msg, sizeof msg, etext);
        sbuf_append(ctx->body, etext);
    }

    bsv_write_log(level_arg, tag, file, lineno, func, msg);

    // With LOG2_F_RECORD the call ends after bsv_write_log, and neither the targets nor the ring
    // see the line.
    if (!(level_arg & LOG2_F_RECORD)) {
        // The newline is added only if missing, and after bsv_write_log, which gets msg without
        // it.
        str_add_chr_not_exist_tail(line, sizeof line, '\n');
        sbuf_append_chr_not_tail(ctx->body, '\n');
        log2_output(ctx, level_arg, tag, line, -1, sbuf_get(ctx->body));
    }

    // The owner is cleared before the unlock. Done later, it could erase the mark of the next
    // thread to enter.
    __atomic_store_n(&ctx->owner, 0u, __ATOMIC_RELEASE);
    __atomic_sub_fetch(&ctx->busy, 1, __ATOMIC_ACQ_REL);
    mutex_unlock(ctx->lock);
    errno = eno;
    return 0;
}

int log2_vprintf(log2_ctx *ctx, int level_arg, const char *tag, const char *file, int line,
                 const char *func, const char *fmt, va_list args) {
    // The copy leaves the caller's list unused. It is also needed for taking an address: where
    // va_list is an array type, the parameter has decayed to a pointer and &args would have the
    // wrong type.
    va_list ap;
    va_copy(ap, args);
    int r = log2_call(ctx, level_arg, tag, file, line, func, fmt, &ap, nullptr);
    va_end(ap);
    return r;
}

int log2_printf(log2_ctx *ctx, int level_arg, const char *tag, const char *file, int line,
                const char *func, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = log2_call(ctx, level_arg, tag, file, line, func, fmt, &ap, nullptr);
    va_end(ap);
    return r;
}

int log2_write(log2_ctx *ctx, int level_arg, const char *tag, const char *file, int line,
               const char *func, const char *text) {
    // A null args makes log2_call take the text as it is, with no format processing; a null text
    // is logged as an empty one.
    return log2_call(ctx, level_arg, tag, file, line, func, nullptr, nullptr, text ? text : "");
}

// ---- output -----------------------------------------------------------------------

void log2_output(log2_ctx *ctx, int level_arg, const char *tag, const char *line_text, int length,
                 const char *body) {
    ctx = log2_ctx_get(ctx);
    if (!ctx || !line_text) return;
    int level = level_arg & 0xff;
    // The level is tested again because this function can also be called directly, without passing
    // through log2_call.
    if (level > ctx->level) return;
    if (length < 0) length = (int)strlen(line_text);
    // Without a separate body the file target gets the same text and length as the other targets.
    int body_len = body ? (int)strlen(body) : length;
    if (!body) body = line_text;

    char tagbuf[LOG2_TAG_SIZE];
    const char *t = nullptr;
    if (tag) {
        str_safecopy(tagbuf, sizeof tagbuf, tag);
        t = tagbuf;
    }

    // The two hooks work as a pair, and neither is called unless both are set. Levels up to
    // LOG2_WARN go to hook_lower, the rest to hook_upper.
    if (ctx->hook_upper && ctx->hook_lower) {
        if (level <= LOG2_WARN)
            ctx->hook_lower(level, t, line_text, length);
        else
            ctx->hook_upper(level, t, line_text, length);
    }
    // The console has its own limit on top of the logger's, so it can be quieter than the file but
    // not more verbose.
    if (ctx->console_on && level <= ctx->console_level) log_shell_write(ctx, level, t, line_text, length);
    // The file gets the body, which is not cut to the line size; the console, syslog and ring get
    // line_text.
    if (ctx->file_on) log_file_write(&ctx->file, level, t, body, body_len);
    if (ctx->syslog_on) syslog_write(&ctx->net, level, t, line_text, length);
    str_tail_buf_add_n(&ctx->ring, line_text, (uint64_t)length);

    // The exit comes last so that the targets have been handed the critical line first. When
    // log2_call led here, busy and owner are still set, so log calls from exit handlers on this
    // thread are dropped by its guard.
    if (level == LOG2_CRIT && !(level_arg & LOG2_F_NOEXIT)) exit(1);
}

void log2_output_line(log2_ctx *ctx, int level_arg, const char *tag, const char *line_text,
                      int length) {
    log2_output(ctx, level_arg, tag, line_text, length, nullptr);
}

int log_shell_write(log2_ctx *ctx, int level, const char *, const char *line_text, int length) {
    ctx = log2_ctx_get(ctx);
    if (!line_text) return 0;
    if (length < 0) length = (int)strlen(line_text);
    const char *colour = nullptr;
    // The range check protects the nine-entry colour table. A level without a colour also goes out
    // without the reset code.
    if (ctx && (ctx->flags & LOG2_FLAG_COLOUR) && level >= 0 && level <= 8) colour = g_log_colours[level];
    log_console_write(colour, line_text, (uint64_t)length, colour ? g_log_reset : nullptr);
    return 0;
}

// ---- queries and hooks ------------------------------------------------------------

const char *log2_get_llog(log2_ctx *ctx) {
    ctx = log2_ctx_get(ctx);
    // This is the ring's own buffer and not a copy, so later log lines change what the caller
    // sees.
    return ctx ? ctx->ring_text : nullptr;
}

int log2_get_busy(log2_ctx *ctx) {
    ctx = log2_ctx_get(ctx);
    return ctx ? __atomic_load_n(&ctx->busy, __ATOMIC_ACQUIRE) : -1;
}

int log2_set_hook(log2_ctx *ctx, log2_override_hook fn) {
    ctx = log2_ctx_get(ctx);
    if (!ctx) return -1;
    // A null fn removes the hook and brings back normal output.
    ctx->hook = fn;
    return 0;
}

int log2_hook_vprintf(int level_arg, const char *tag, const char *file, int line, const char *func,
                      int eno, const char *fmt, va_list args) {
    // log2_call picks up errno on entry, so the saved value is put back here for the error text.
    // The line goes to the default logger, whichever logger invoked the hook.
    if (level_arg & LOG2_F_ERRNO) errno = eno;
    return log2_vprintf(nullptr, level_arg, tag, file, line, func, fmt, args);
}

int log2_hook_printf(int level_arg, const char *tag, const char *file, int line, const char *func,
                     int, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = log2_vprintf(nullptr, level_arg, tag, file, line, func, fmt, ap);
    va_end(ap);
    return r;
}

void log2_set_thread_name(const char *name) {
    if (name)
        os_thread_name_set(name);
    else
        os_thread_name_del();
}
