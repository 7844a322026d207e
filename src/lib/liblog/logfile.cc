// Log file target. The stream layer is not there yet: opening fails, so no file is
// ever open and writes do nothing; the settings kept here are already final.
#include "liblog/logfile.h"

#include <string.h>

#include "liblog/liblog.h"

void log_file_init(log_file *part) {
    memset(part, 0, sizeof *part);
    part->mode[0] = 'w';
    part->size_limit = LOG_FILE_DEF_SIZE;
    part->kind = LOG_FILE_KIND_TEXT;
}

int log_file_open(log_file *part, const char *name) {
    if (!part || !name) return -1;
    log_dbg_printf("fopen [%s] failed\n", name);
    return -1;
}

int log_file_set_dir(log_file *, const char *) { return 0; }

int log_file_set_size(log_file *part, int bytes) {
    part->size_limit = bytes > 1023 ? bytes : 1024;
    return 0;
}

int log_file_del_old(log_file *, int) { return 0; }

int log_file_set_key(log_file *, const char *) { return -1; }

int log_file_set_mode(log_file *part, const char *mode) {
    if (!mode || (strcmp(mode, "a") != 0 && strcmp(mode, "w") != 0)) {
        log_dbg_printf("mode %s err\n", mode ? mode : "(null)");
        return -1;
    }
    part->mode[0] = mode[0];
    part->mode[1] = 0;
    return 0;
}

int log_file_write(log_file *part, int, const char *, const char *, int) {
    if (!part || !part->path[0] || part->kind == LOG_FILE_KIND_PCAP) return 0;
    return -1;
}

void log_pcap_write(int, const void *, int, void *) {}

qvfile_stream *log_file_reopen(log_file *, const char *) { return nullptr; }

int log_file_close_imp(log_file *) { return 0; }

int log_file_close(log_file *part) { return log_file_close_imp(part); }

const char *log_file_get_name(log_file *part) { return part->path; }

int log_file_get_size(log_file *part) { return part->size_limit; }

int log_file_fileno(log_file *) { return -1; }
