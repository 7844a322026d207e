// Log file target: each line that passes the logger's level goes into a text file
// through the virtual-file streams, with a head of date and time, level name, process
// id, thread name and tag. The file is kept below its size limit by cutting it down
// to its newest half. Names ending in ".pcap" are capture files instead: every binary
// log record becomes one packet, through the raw-record hook of the log tap.
#include "liblog/logfile.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include "libbsv/bsv_log.h"
#include "libbsvf/bsvf_pcap.h"
#include "liblog/liblog.h"
#include "libpal/comm/os_clock.h"
#include "libpal/comm/os_thread_name.h"
#include "libpal/basic/pl_sort.h"
#include "libpal/libpal.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_panic.h"
#include "libpal/os/os_time.h"
#include "libpal/string/str_glob.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_tool.h"
#include "libpal/string/str_vars.h"
#include "libpal/vfile/qvfile.h"

#define TAG "tag"
#define LOG_FILE_SHARE 32

namespace {

void stream_close(log_file *part) {
    if (part->stream) {
        qvfclose(part->stream);
        part->stream = nullptr;
    }
}

// Head and body, then a flush; 0, or -1 when the stream reports an error.
int write_line(log_file *part, int level, const char *tag, const char *body, int length) {
    qvfile_stream *f = part->stream;
    if (!f) return -1;
    os_time now;
    os_get_time(&now);
    time_t t = (time_t)now.sec;
    struct tm tm;
    char when[64] = "";
    if (localtime_r(&t, &tm)) os_get_time_type2(&tm, now.nsec, OS_TIME_FMT_US, when, sizeof when);
    char tname[128];
    tname[0] = 0;
    os_thread_name_get(tname, sizeof tname);
    qvfprintf(f, "%s %-5s %d --- [%s] %s ", when, log_level_2_file_str(level), (int)os_sys_getpid(), tname,
              tag ? tag : "");
    if (length > 0) qvfwrite(body, 1, (uint64_t)length, f);
    if (qvfflush(f) != 0 || qvferror(f)) return -1;
    return 0;
}

// Keeps the newest half of the file: the last limit/2 bytes less the partial first
// line. When the tail cannot be read or the file reopened, it stays as it was.
void cut_to_half(log_file *part, int64_t size) {
    int64_t half = part->size_limit / 2;
    if (half <= 0 || size < half) return;
    char *buf = (char *)pl_malloc((uint64_t)half);
    if (!buf) return;
    int64_t got = -1;
    qvfile_stream *in = qvfsopen(part->path, "rb", LOG_FILE_SHARE);
    if (in) {
        if (qvfseek(in, size - half, SEEK_SET) == 0) got = qvfread(buf, 1, (uint64_t)half, in);
        qvfclose(in);
    }
    if (got == half) {
        qvfile_stream *f = qvfsopen(part->path, "w+", LOG_FILE_SHARE);
        if (f) {
            stream_close(part);
            part->stream = f;
            if (part->key[0]) qvfile_crypt_open(f, "", part->key);
            const char *nl = (const char *)memchr(buf, '\n', (size_t)half);
            const char *from = nl ? nl + 1 : buf;
            uint64_t n = (uint64_t)(buf + half - from);
            if (n) qvfwrite(from, 1, n, f);
            qvfflush(f);
        }
    }
    pl_free(buf);
    if (part->stream) qvfseek(part->stream, 0, SEEK_END);
}

// Marks where an environment reference stood while the name becomes a pattern.
char *var_mark(const char *, void *) { return pl_strdup("\x01"); }

// The name as a wildcard pattern: every environment reference becomes "?*", and the
// literal characters match only themselves (a wildcard character becomes a class of
// itself, "[*]"; a backslash would read as a path separator).
void name_to_pattern(const char *name, char *out, uint64_t size) {
    char *marked = str_expand_vars_imp(name, var_mark, nullptr);
    uint64_t o = 0;
    out[0] = 0;
    for (const char *p = marked ? marked : ""; *p; p++) {
        char cls[4] = {'[', *p, ']', 0}, lit[2] = {*p, 0};
        const char *add = *p == '\x01' ? "?*" : strchr("*?[", *p) ? cls : lit;
        uint64_t k = strlen(add);
        if (o + k >= size) break;
        memcpy(out + o, add, k + 1);
        o += k;
    }
    pl_free(marked);
}

int cmp_name_p(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

}  // namespace

void log_file_init(log_file *part) {
    memset(part, 0, sizeof *part);
    part->mode[0] = 'w';
    part->size_limit = LOG_FILE_DEF_SIZE;
    part->kind = LOG_FILE_KIND_TEXT;
}

int log_file_open(log_file *part, const char *name) {
    PL_ASSERT_FATAL(TAG, name!=NULL);
    if (!part) return -1;
    log_file_close_imp(part);

    char expanded[PL_MAX_PATH];
    str_expand_env_vars_buf(name, expanded, sizeof expanded);
    name_to_pattern(name, part->pattern, sizeof part->pattern);

    char joined[PL_MAX_PATH];
    if (!path_is_absolute(expanded) && part->dir[0])
        str_sprintf_s(joined, sizeof joined, "%s%c%s", part->dir, '/', expanded);
    else
        str_safecopy(joined, sizeof joined, expanded);
    char path[PL_MAX_PATH];
    if (!joined[0] || path_get_absolute(joined, nullptr, path) != 0) path[0] = 0;
    log_dbg_printf("log_file_path=[%s] buf=[%s]\n", path, joined);
    if (!path[0]) {
        log_dbg_printf("fopen [%s] failed\n", name);
        return -1;
    }

    if (str_ends_with(path, ".pcap")) {
        int type = bsv_reg_log_type();
        bsvf_pcap *w = nullptr;
        if (type > 0) w = part->mode[0] == 'a' ? bsvf_pcap_append(path, type) : bsvf_pcap_create(path, type);
        if (!w) {
            log_dbg_printf("bsvf_pcap_file %s err\n", path);
            return -1;
        }
        part->pcap = w;
        part->kind = LOG_FILE_KIND_PCAP;
        str_safecopy(part->path, sizeof part->path, path);
        bsv_log_set_raw_proc(log_pcap_write, part);
        return 0;
    }
    qvfile_stream *f = qvfsopen(path, part->mode, LOG_FILE_SHARE);
    if (!f) {
        log_dbg_printf("fopen [%s] failed\n", path);
        return -1;
    }
    part->stream = f;
    part->kind = LOG_FILE_KIND_TEXT;
    str_safecopy(part->path, sizeof part->path, path);
    return 0;
}

int log_file_set_dir(log_file *part, const char *dir) {
    if (!part || !dir) return 0;
    if (!dir[0]) {
        part->dir[0] = 0;
        return 0;
    }
    char base[PL_MAX_PATH];
    const char *b = nullptr;
    if (!path_is_absolute(dir) && os_exe_get_dir(base, sizeof base) == 0) b = base;
    char out[PL_MAX_PATH];
    if (path_get_absolute(dir, b, out) != 0) str_safecopy(out, sizeof out, dir);
    path_del_sep_tail(out);
    if (os_mkdirs(out) != 0) log_dbg_printf("os_mkdirs %s failed\n", out);
    str_safecopy(part->dir, sizeof part->dir, out);
    return 0;
}

int log_file_set_size(log_file *part, int bytes) {
    part->size_limit = bytes > 1023 ? bytes : 1024;
    return 0;
}

int log_file_del_old(log_file *part, int count) {
    if (!part || count <= 1 || !part->dir[0] || !part->pattern[0]) return 0;
    // Directory entries are matched by name: the pattern's last element.
    const char *glob = path_basename(part->pattern);
    bool literal = false;
    for (const char *p = glob; *p && !literal; p++) literal = *p != '*' && *p != '?';
    if (!literal) {
        log_dbg_printf("del_old pattern [%s] matches every name\n", glob);
        return 0;
    }
    os_dir *d = os_opendir(part->dir);
    if (!d) return 0;
    char **names = nullptr;
    uint64_t n = 0, cap = 0;
    for (os_dirent *e; (e = os_readdir(d));) {
        if (!strcmp(e->name, ".") || !strcmp(e->name, "..") || !pl_glob_match(glob, e->name, 0, 0)) continue;
        if (n == cap) {
            uint64_t ncap = cap ? cap * 2 : 16;
            char **grown = (char **)pl_realloc(names, ncap * sizeof *grown);
            if (!grown) break;
            names = grown;
            cap = ncap;
        }
        if (!(names[n] = pl_strdup(e->name))) break;
        n++;
    }
    os_closedir(d);
    pl_qsort(names, n, sizeof *names, cmp_name_p);
    char full[PL_MAX_PATH];
    for (uint64_t i = 0; n > (uint64_t)count && i < n - (uint64_t)count; i++) {
        // The file being written is never deleted, whatever its name sorts as.
        if (path_build_max(full, part->dir, names[i]) == 0 && strcmp(full, part->path) != 0) os_unlink(full);
    }
    for (uint64_t i = 0; i < n; i++) pl_free(names[i]);
    pl_free(names);
    return 0;
}

int log_file_set_key(log_file *part, const char *key) {
    if (!part) return -1;
    // A key too long for the field is dropped without the overflow message, which
    // would log its first characters.
    if (key && strlen(key) >= sizeof part->key)
        part->key[0] = 0;
    else
        str_safecopy(part->key, sizeof part->key, key ? key : "");
    if (!part->stream) return -1;
    return qvfile_crypt_open(part->stream, "", part->key);
}

int log_file_set_mode(log_file *part, const char *mode) {
    if (!mode || (strcmp(mode, "a") != 0 && strcmp(mode, "w") != 0)) {
        log_dbg_printf("mode %s err\n", mode ? mode : "(null)");
        return -1;
    }
    part->mode[0] = mode[0];
    part->mode[1] = 0;
    return 0;
}

qvfile_stream *log_file_reopen(log_file *part, const char *mode) {
    if (!part || !part->path[0]) return nullptr;
    stream_close(part);
    qvfile_stream *f = qvfsopen(part->path, mode, LOG_FILE_SHARE);
    if (f && part->key[0]) qvfile_crypt_open(f, "", part->key);
    part->stream = f;
    return f;
}

int log_file_write(log_file *part, int level, const char *tag, const char *body, int length) {
    if (!part || !part->path[0] || part->kind == LOG_FILE_KIND_PCAP) return 0;
    if (!body) body = "";
    if (length < 0) length = (int)strlen(body);
    // A file deleted or moved away is created again.
    if (!part->stream || os_is_file(part->path) != 1) {
        if (!log_file_reopen(part, "a+")) return -1;
    }
    if (write_line(part, level, tag, body, length) != 0) {
        log_dbg_printf("log_file_write: fwrite error\n");
        if (!log_file_reopen(part, "a+") || write_line(part, level, tag, body, length) != 0) {
            stream_close(part);
            return -1;
        }
    }
    if (qvfseek(part->stream, 0, SEEK_END) != 0) return 0;
    int64_t size = qvftell(part->stream);
    if (size >= part->size_limit) cut_to_half(part, size);
    return 0;
}

void log_pcap_write(int, const void *record, int length, void *arg) {
    log_file *part = (log_file *)arg;
    if (!part || !part->pcap) return;
    bsvf_pcap_write(part->pcap, record, length);
    bsvf_pcap_set_fsize(part->pcap, part->size_limit);
    bsvf_pcap_flush(part->pcap);
}

int log_file_close_imp(log_file *part) {
    if (!part) return 0;
    stream_close(part);
    if (part->pcap) {
        if (bsv_log_get_raw_arg() == part) bsv_log_set_raw_proc(nullptr, nullptr);
        bsvf_pcap_close(part->pcap);
        part->pcap = nullptr;
        // Text lines must never be appended to a capture file.
        part->path[0] = 0;
    }
    part->kind = LOG_FILE_KIND_TEXT;
    return 0;
}

int log_file_close(log_file *part) { return log_file_close_imp(part); }

const char *log_file_get_name(log_file *part) { return part->path; }

int log_file_get_size(log_file *part) { return part->size_limit; }

int log_file_fileno(log_file *part) { return part && part->stream ? qvfileno(part->stream) : -1; }
