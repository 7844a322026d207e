// Logger configuration and control: control codes, level and flag words, status
// queries, the initialiser and the exit.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_net.h"
#include "libconf/libconf.h"
#include "liblog/liblog.h"
#include "liblog/liblog_ctx.h"
#include "libpal/comm/os_clock.h"
#include "libpal/comm/os_thread_name.h"
#include "libpal/comm/verr.h"
#include "libpal/libpal.h"
#include "libpal/string/str_num.h"
#include "libpal/value/shvar.h"

// Configures a logger, reports its settings and shuts it down. log2_init_file and log2_init_str
// lead to log2_init_imp, which picks the logger, and log2_conf_load then turns the ini values
// mostly into log2_ioctl calls. log2_ioctl stores a setting in the logger record or passes it to
// the file, syslog or record target. The setters and getters find their logger through
// log2_ctx_get, and log2_exit closes the targets before it frees the record.
const char *const log2_level_names = "verb|dbg|info|noti|warn|err|crit";

static const code_name g_log_level_tab[] = {
    {8, "verb"}, {7, "dbg"}, {6, "info"}, {5, "noti"}, {4, "warn"}, {3, "err"}, {2, "crit"},
};
static const code_name g_log_level_file_tab[] = {
    {8, "VERB"}, {7, "DEBUG"}, {6, "INFO"}, {5, "NOTI"}, {4, "WARN"}, {3, "ERROR"}, {2, "CRIT"},
};
// Several levels share a word here (8 and 7 are both "debug"), so this table is read from level to
// word and not back.
static const code_name g_log_level_sys_tab[] = {
    {8, "debug"}, {7, "debug"}, {6, "info"}, {5, "warning"}, {4, "warning"}, {3, "error"}, {2, "error"},
};
// Counted from the first table but used for all three, so a row added to or removed from one must
// be matched in the others.
#define LOG_LEVEL_ROWS ((int)(sizeof g_log_level_tab / sizeof g_log_level_tab[0]))

static const char *log_nz(const char *s) { return s ? s : "(null)"; }

#define LOG2_FILE_SIZE_MIN 2048  // smallest size limit an ini file may set

// ---- level and flag words ---------------------------------------------------------

int log_level_2_int(const char *word) {
    // A null word counts as unknown. The message goes straight to standard error, not through the
    // logger, and callers test for a negative result.
    int v = word ? code_name_find(word, g_log_level_tab, LOG_LEVEL_ROWS) : -1;
    if (v < 0) log_stderr_printf("error: invalid level [%s]\n", log_nz(word));
    return v;
}

const char *log_level_2_str(int level) { return code_name_get(level, g_log_level_tab, LOG_LEVEL_ROWS); }

int log_level_file_2_int(const char *word) {
    int v = word ? code_name_find(word, g_log_level_file_tab, LOG_LEVEL_ROWS) : -1;
    if (v < 0) log_stderr_printf("error: invalid prefix [%s]\n", log_nz(word));
    return v;
}

const char *log_level_2_file_str(int level) {
    return code_name_get(level, g_log_level_file_tab, LOG_LEVEL_ROWS);
}

const char *log_level_2_sys_str(int level) {
    return code_name_get(level, g_log_level_sys_tab, LOG_LEVEL_ROWS);
}

int log_flags_2_int(const char *words) {
    // The words build a new set and add nothing to the logger's old flags; colour is on unless
    // refused. "time|func" gives 0x20 + 0x02 + 0x04 = 0x26, and "no_colour|tid" gives 0x01.
    int flags = LOG2_FLAG_COLOUR;
    if (!words) return flags;
    const char *p = words;
    while (*p) {
        const char *end = strchr(p, '|');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        // Empty elements, as in "time||func", are skipped without a message.
        if (n > 0) {
            char word[64];
            // The copy needs room for its terminator, so 63 characters is the longest word
            // compared; a longer one is reported and skipped.
            if (n >= sizeof word) {
                log_stderr_printf("Invalid tags: [%.*s]\n", (int)n, p);
            } else {
                memcpy(word, p, n);
                word[n] = 0;
                // A word can touch more than one bit: "file" sets 0x08 and 0x10, and "time_ms"
                // clears an earlier "time", so "time|time_ms" gives 0x60 with colour.
                if (!strcmp(word, "no_colour"))
                    flags &= ~LOG2_FLAG_COLOUR;
                else if (!strcmp(word, "time"))
                    flags |= LOG2_FLAG_TIME;
                else if (!strcmp(word, "time_ms"))
                    flags = (flags & ~(LOG2_FLAG_TIME | LOG2_FLAG_TIME_MS)) | LOG2_FLAG_TIME_MS;
                else if (!strcmp(word, "func"))
                    flags |= LOG2_FLAG_FUNC;
                else if (!strcmp(word, "tid"))
                    flags |= LOG2_FLAG_TID;
                else if (!strcmp(word, "tid_name"))
                    flags |= LOG2_FLAG_TID_NAME;
                else if (!strcmp(word, "file"))
                    flags |= LOG2_FLAG_FILE | LOG2_FLAG_BASENAME;
                else
                    log_stderr_printf("Invalid tags: [%s]\n", word);
            }
        }
        if (!end) break;
        p = end + 1;
    }
    log_dbg_printf("log_flags_2_int=%s 0x%x\n", words, flags);
    return flags;
}

// ---- control ----------------------------------------------------------------------

int log2_ioctl(log2_ctx *ctx, int code, void *arg, int size) {
    ctx = log2_ctx_get(ctx);
    if (!ctx) return -1;
    int v;
    // The code decides how arg is read: as a pointer to text, a hook or an int, or as a number
    // cast to a pointer. The size matters for LOG2_IOC_GET_LEVEL alone. Codes for the targets
    // return the target's own result where it is meaningful.
    switch (code) {
    case LOG2_IOC_LEVEL:
        ctx->level = (int)(intptr_t)arg;
        return 0;
    case LOG2_IOC_FLAGS:
        ctx->flags = (uint32_t)(intptr_t)arg;
        return 0;
    case LOG2_IOC_LEVEL_STR:
        // The word is converted before anything is stored, so an unknown one leaves the level
        // unchanged.
        if ((v = log_level_2_int((const char *)arg)) < 0) return -1;
        ctx->level = v;
        return 0;
    case LOG2_IOC_CON_LEVEL_STR:
        if ((v = log_level_2_int((const char *)arg)) < 0) return -1;
        ctx->console_level = v;
        return 0;
    case LOG2_IOC_FLAGS_STR:
        ctx->flags = (uint32_t)log_flags_2_int((const char *)arg);
        return 0;
    case LOG2_IOC_HOOK_UPPER:
        ctx->hook_upper = reinterpret_cast<log2_out_hook>(arg);
        return 0;
    case LOG2_IOC_HOOK_LOWER:
        ctx->hook_lower = reinterpret_cast<log2_out_hook>(arg);
        return 0;
    case LOG2_IOC_GET_LEVEL:
        if (!arg || size < (int)sizeof(int)) return -1;
        *(int *)arg = ctx->level;
        return 0;
    case LOG2_IOC_FILE_OPEN:
        return log_file_open(&ctx->file, (const char *)arg);
    case LOG2_IOC_FILE_DIR:
        log_file_set_dir(&ctx->file, (const char *)arg);
        return 0;
    case LOG2_IOC_FILE_SIZE:
        // log_file_set_size raises small values: 500 becomes 1024.
        log_file_set_size(&ctx->file, (int)(intptr_t)arg);
        return 0;
    case LOG2_IOC_FILE_MAX_NUM:
        // Acts once, at this call, and stores no count. With 5 and eight matching names, the three
        // that sort first are deleted, except the file being written. A count of 1 or less does
        // nothing.
        log_file_del_old(&ctx->file, (int)(intptr_t)arg);
        return 0;
    case LOG2_IOC_FILE_KEY:
        // With no text stream open this returns -1, yet the key is kept and applied when the file
        // is next reopened.
        return log_file_set_key(&ctx->file, (const char *)arg);
    case LOG2_IOC_BSV_OPEN:
        return log_bsv_udp_open(&ctx->bsv, (const char *)arg);
    case LOG2_IOC_SYSLOG_OPEN:
        return log_net_open(&ctx->net, (const char *)arg);
    case LOG2_IOC_CONSOLE:
        ctx->console_on = arg ? 1 : 0;
        return 0;
    case LOG2_IOC_FILE:
        ctx->file_on = arg ? 1 : 0;
        return 0;
    case LOG2_IOC_SYSLOG:
        ctx->syslog_on = arg ? 1 : 0;
        return 0;
    default:
        log_stderr_printf("Invalid command code=%d\n", code);
        return -1;
    }
}

// Moves the console level along with the log level, unlike LOG2_IOC_LEVEL, and returns the level
// itself rather than 0.
int log2_set_level(log2_ctx *ctx, int level) {
    ctx = log2_ctx_get(ctx);
    if (!ctx) return -1;
    ctx->level = level;
    ctx->console_level = level;
    return level;
}

int log2_set_level_str(log2_ctx *ctx, const char *word) {
    ctx = log2_ctx_get(ctx);
    if (!ctx) return -1;
    int v = log_level_2_int(word);
    if (v < 0) return -1;
    log2_set_level(ctx, v);
    return 0;
}

int log2_get_level(log2_ctx *ctx) {
    ctx = log2_ctx_get(ctx);
    return ctx ? ctx->level : -1;
}

const char *log2_get_level_str(log2_ctx *ctx) {
    ctx = log2_ctx_get(ctx);
    return ctx ? log_level_2_str(ctx->level) : nullptr;
}

// The path must not be null, since log_file_open asserts it.
int log2_set_file(log2_ctx *ctx, const char *path) {
    ctx = log2_ctx_get(ctx);
    if (!ctx) return -1;
    log2_ioctl(ctx, LOG2_IOC_FILE_OPEN, (void *)path, 0);
    log2_ioctl(ctx, LOG2_IOC_FILE, (void *)1, 0);
    return 0;
}

// The result points into the logger record: it is empty when no file was opened, changes with the
// next open and ends with the logger.
const char *log2_get_file_name(log2_ctx *ctx) {
    ctx = log2_ctx_get(ctx);
    return ctx ? log_file_get_name(&ctx->file) : nullptr;
}

// Also -1 for a capture file, which has no text stream. The descriptor can change when a write
// reopens the file or cuts it down.
int log2_get_file_fd(log2_ctx *ctx) {
    ctx = log2_ctx_get(ctx);
    return ctx ? log_file_fileno(&ctx->file) : -1;
}

int log2_get_info(log2_ctx *ctx, log2_info *out) {
    ctx = log2_ctx_get(ctx);
    if (!ctx || !out) return -1;
    out->level = ctx->level;
    out->flags = (int)ctx->flags;
    out->console_on = ctx->console_on;
    out->file_on = ctx->file_on;
    // The texts are not copied, so the caller must be done with them before the logger is closed.
    out->file_path = log_file_get_name(&ctx->file);
    out->file_size = log_file_get_size(&ctx->file);
    out->syslog_on = ctx->syslog_on;
    out->syslog_url = log_net_get_url(&ctx->net);
    out->bsvlog_url = log_bsv_get_url(&ctx->bsv);
    return 0;
}

// A value holding a blank, a tab or ";" is shown in single quotes.
static void log_dump_value(sbuf *sb, const char *key, const char *value) {
    if (!value) value = "";
    if (strpbrk(value, " \t;"))
        sbuf_printf(sb, "%s='%s'\n", key, value);
    else
        sbuf_printf(sb, "%s=%s\n", key, value);
}

char *log2_dump_info(log2_ctx *ctx) {
    log2_info info;
    if (log2_get_info(ctx, &info) != 0) return nullptr;
    sbuf *sb = sbuf_new();
    if (!sb) return nullptr;
    sbuf_printf(sb, "log_level=%s\n", log_level_2_str(info.level));
    sbuf_printf(sb, "log_shell_enale_out=%d\n", info.console_on);
    sbuf_printf(sb, "log_file_enale_out=%d\n", info.file_on);
    log_dump_value(sb, "log_file_name", info.file_path);
    sbuf_printf(sb, "log_file_max_size=%d\n", info.file_size);
    sbuf_printf(sb, "log_syslog_enale_out=%d\n", info.syslog_on);
    log_dump_value(sb, "log_syslog_url", info.syslog_url);
    log_dump_value(sb, "log_bsvlog_url", info.bsvlog_url);
    return sbuf_detach_str(sb);
}

const char *log2_level_help(void) {
    static char text[128];
    static int built;
    if (!__atomic_load_n(&built, __ATOMIC_ACQUIRE)) {
        str_sprintf_s2(text, sizeof text,
                       "log.verb=%d\nlog.dbg=%d\nlog.info=%d\nlog.noti=%d\nlog.warn=%d\nlog.err=%d\nlog.crit=%d",
                       8, 7, 6, 5, 4, 3, 2);
        // The release store follows the text and pairs with the acquire load above, so a thread
        // that reads 1 also sees the finished text.
        __atomic_store_n(&built, 1, __ATOMIC_RELEASE);
    }
    return text;
}

// ---- the settable shell variable "log.level" ---------------------------------------

static int log2_dvar_level_set(const char *value, char *err) {
    // Goes through log2_set_level_str, so the shell variable changes the log level and the console
    // level together. The err buffer must hold DVAR_ERR_SIZE bytes.
    if (log2_set_level_str(nullptr, value) != 0) {
        str_sprintf_s2(err, DVAR_ERR_SIZE, "invalid param [%s]\n", log_nz(value));
        return -1;
    }
    return 0;
}

static int log2_dvar_level_get(char *buf, int size) {
    const char *word = log2_get_level_str(nullptr);
    str_safecopy2(buf, (uint64_t)size, word ? word : "");
    return 0;
}

int log2_reg_dvar(dvar_mgr *mgr) {
    static dvar var;
    // The name doubles as the mark that the record is filled in. The record is static, so its
    // address stays valid after the return.
    if (!var.name) {
        var.name = "log.level";
        var.type = DVAR_TYPE_ENUM;
        var.range = log2_level_names;
        var.desc = "Set log output level";
        var.set = log2_dvar_level_set;
        var.get = log2_dvar_level_get;
    }
    return dvar_mgr_add(mgr, &var);
}

// ---- initialisation ---------------------------------------------------------------

// Loads the configuration and applies the keys of the section in their fixed order;
// an empty value leaves the setting alone.
static int log2_conf_load(log2_ctx *ctx, const char *type, const char *text, const char *section) {
    conf *c;
    if (!strcmp(type, "ini_file")) {
        c = conf_load(text);
        if (!c) {
            log_dbg_printf("conf_load [%s] failed\n", text);
            return -1;
        }
    } else {
        c = conf_load_str(text, CONF_TYPE_INI);
        if (!c) {
            log_dbg_printf("conf_load_str [%s] failed\n", text);
            return -1;
        }
    }
    // Read first, so that the trace lines of the later keys can already appear.
    const char *v = conf_get(c, section, "debug", "");
    log_dbg_printf("log.debug=%s\n", v);
    // Any other value leaves the switch as it is, so "0" does not undo QV_LOG_DBG.
    if (!strcmp(v, "1")) log_dbg_set(1);

    v = conf_get(c, section, "level", "");
    log_dbg_printf("log.level=%s\n", v);
    if (*v) log2_ioctl(ctx, LOG2_IOC_LEVEL_STR, (void *)v, 0);

    v = conf_get(c, section, "flags", "");
    log_dbg_printf("log.flags=%s\n", v);
    if (*v) log2_ioctl(ctx, LOG2_IOC_FLAGS_STR, (void *)v, 0);

    v = conf_get(c, section, "syslog", "");
    log_dbg_printf("log.syslog=%s\n", v);
    if (*v) {
        log2_ioctl(ctx, LOG2_IOC_SYSLOG_OPEN, (void *)v, 0);
        log2_ioctl(ctx, LOG2_IOC_SYSLOG, (void *)1, 0);
    }

    // The packet key of the record target (32 hex digits); never printed.
    v = conf_get(c, section, "bsvlog_key", "");
    // The key is set before "bsvlog" is handled, because opening that target installs its hook at
    // once and packets may follow.
    if (*v && bsv_net_set_key_hex(v) != 0) log_dbg_printf("log.bsvlog_key invalid\n");

    v = conf_get(c, section, "bsvlog", "");
    log_dbg_printf("log.bsvlog=%s\n", v);
    if (*v) log2_ioctl(ctx, LOG2_IOC_BSV_OPEN, (void *)v, 0);

    v = conf_get(c, section, "file_dir", "");
    log_dbg_printf("log.file_dir=%s\n", v);
    // Must precede "file": log_file_open joins the directory with a relative name when it opens.
    // With "/var/log/app", the name "a.log" becomes "/var/log/app/a.log"; an absolute name ignores
    // the directory.
    if (*v) log2_ioctl(ctx, LOG2_IOC_FILE_DIR, (void *)v, 0);

    v = conf_get(c, section, "file_mode", "");
    // Also needed before "file", since the open uses the mode. Words other than "a" and "w" are
    // refused and leave the mode unchanged.
    if (*v) log_file_set_mode(&ctx->file, v);

    v = conf_get(c, section, "file", "");
    log_dbg_printf("log.file=%s\n", v);
    if (*v) {
        log2_ioctl(ctx, LOG2_IOC_FILE_OPEN, (void *)v, 0);
        log2_ioctl(ctx, LOG2_IOC_FILE, (void *)1, 0);
    }

    v = conf_get(c, section, "max_num_file", "");
    log_dbg_printf("log.max_num_file=%s\n", v);
    // Comes after "file_dir" and "file", as the clean-up needs the directory and the name pattern
    // that log_file_open makes.
    if (*v) log2_ioctl(ctx, LOG2_IOC_FILE_MAX_NUM, (void *)(intptr_t)str_atoi(v), 0);

    v = conf_get(c, section, "key", "");
    // Comes after "file", because log_file_open does not apply a key itself; setting it turns on
    // the cipher of the open stream.
    if (*v) log2_ioctl(ctx, LOG2_IOC_FILE_KEY, (void *)v, 0);

    v = conf_get(c, section, "file_size", "");
    log_dbg_printf("log.file_size=%s\n", v);
    if (*v) {
        uint64_t n = str_size_parse(v);
        // The control code takes an int, so 3000000000 is cut to 2147483647 instead of turning
        // negative in the cast.
        if (n > INT32_MAX) n = INT32_MAX;
        // Stricter than the control code: 1500 is refused here with a warning and the old limit
        // stays, while LOG2_IOC_FILE_SIZE itself would accept it.
        if (n < LOG2_FILE_SIZE_MIN) {
            LOG_WARN("tag", "log2_ioctl log.file_size=%d (must>=%d error)\n", (int)n, LOG2_FILE_SIZE_MIN);
        } else {
            log_dbg_printf("log2_ioctl log.file_size=%d\n", (int)n);
            log2_ioctl(ctx, LOG2_IOC_FILE_SIZE, (void *)(intptr_t)n, 0);
        }
    }
    conf_close(c);
    return 0;
}

log2_ctx *log2_init_imp(const char *type, const char *conf, const char *name) {
    const char *env = getenv("QV_LOG_DBG");
    if (env) {
        char *end = nullptr;
        long v = strtol(env, &end, 10);
        // Text without a leading number, such as "abc", and the value 0 leave the switch alone.
        // This runs early so that the trace covers the configuration.
        if (end != env && v != 0) log_dbg_set(1);
    }

    log2_ctx *ctx;
    // Three cases: with no default logger one is obtained and marked configured; a default that a
    // log call made is taken over and configured in place; once the default is configured, a
    // further call makes a separate logger. So two calls in a row give two loggers.
    if (!__atomic_load_n(&g_log2_default, __ATOMIC_ACQUIRE)) {
        ctx = log2_ctx_get(nullptr);
        if (!ctx) return nullptr;
        g_log2_state = 2;
    } else if (g_log2_state != 2) {
        ctx = g_log2_default;
        g_log2_state = 2;
    } else {
        ctx = log2_ctx_new();  // a further logger, owned by the caller
        if (!ctx) return nullptr;
    }

    log_dbg_printf("conf=[%s]\n", log_nz(conf));
    // From here on the logger is returned whatever happens: with no configuration, an unknown type
    // or a failed load it keeps the settings it has.
    if (!conf) return ctx;
    if (!type || (strcmp(type, "ini_file") != 0 && strcmp(type, "ini_str") != 0)) {
        log_dbg_printf("type [%s] error\n", log_nz(type));
        return ctx;
    }
    char section[256];
    // The name "app" selects section "log_app"; a null or empty name selects "log".
    if (name && *name)
        str_sprintf_s2(section, sizeof section, "log_%s", name);
    else
        str_safecopy2(section, sizeof section, "log");
    log2_conf_load(ctx, type, conf, section);
    return ctx;
}

log2_ctx *log2_init_file(const char *path, const char *name) { return log2_init_imp("ini_file", path, name); }

log2_ctx *log2_init_str(const char *text, const char *name) { return log2_init_imp("ini_str", text, name); }

// ---- exit -------------------------------------------------------------------------

static void log2_ctx_close(log2_ctx *ctx) {
    // The targets live inside the record, so they are closed before it is freed. log_bsv_close
    // also waits for the opener thread, which writes into the record.
    log_bsv_close(&ctx->bsv);
    log_net_close(&ctx->net);
    log_file_close(&ctx->file);
    sbuf_free(ctx->body);
    mutex_free(ctx->lock);
    pl_free(ctx);
}

int log2_exit(log2_ctx *ctx) {
    // A further logger is closed at once, without waiting for its lock, so no thread may still be
    // using it. Null and the default logger take the path below.
    if (ctx && ctx != __atomic_load_n(&g_log2_default, __ATOMIC_ACQUIRE)) {
        log2_ctx_close(ctx);
        return 0;
    }
    if (g_log2_exited) return 0;
    g_log2_exited = 1;
    // The pointer is taken out before the record is closed, so later readers of g_log2_default
    // find null instead of a dying record.
    ctx = __atomic_exchange_n(&g_log2_default, (log2_ctx *)nullptr, __ATOMIC_ACQ_REL);
    if (ctx) {
        // Let a call that is writing on another thread finish before the record goes.
        // Called from inside a log call of this thread (a hook), the record is still in
        // use up the stack and is left alone.
        if (__atomic_load_n(&ctx->owner, __ATOMIC_ACQUIRE) != os_sys_gettid()) {
            mutex_lock(ctx->lock);
            mutex_unlock(ctx->lock);
            log2_ctx_close(ctx);
        }
    }
    // These clean up state shared by the whole process, so closing a further logger does not reach
    // them.
    bsv_reg_exit();
    os_thread_name_exit();
    return 0;
}
