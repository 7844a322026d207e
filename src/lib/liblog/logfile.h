// Log file target: each log line that passes the level into a log file, with its own
// line head; size limit, old-file clean-up, capture files of binary log records.
#pragma once

#include <stdint.h>

#include "libpal/libpal.h"

struct bsvf_pcap;
struct qvfile_stream;

#define LOG_FILE_KIND_PCAP 1
#define LOG_FILE_KIND_TEXT 2
#define LOG_FILE_DEF_SIZE 0x200000

// The file target's part of the logger.
struct log_file {
    char path[PL_MAX_PATH];     // full path of the open file; empty: no file
    char pattern[PL_MAX_PATH];  // the name with its environment references as "?*"
    char dir[PL_MAX_PATH];      // log directory, absolute; empty: none
    char key[128];              // key for the stream's crypt hook; empty: none
    char mode[2];               // "w" (default) or "a"
    int32_t size_limit;         // bytes
    uint32_t kind;              // LOG_FILE_KIND_TEXT or LOG_FILE_KIND_PCAP
    bsvf_pcap *pcap;            // capture writer, null when none
    qvfile_stream *stream;      // text stream, null when none
};

void log_file_init(log_file *part);
int log_file_open(log_file *part, const char *name);
int log_file_set_dir(log_file *part, const char *dir);
int log_file_set_size(log_file *part, int bytes);
int log_file_del_old(log_file *part, int count);
int log_file_set_key(log_file *part, const char *key);
int log_file_set_mode(log_file *part, const char *mode);
int log_file_write(log_file *part, int level, const char *tag, const char *body, int length);
void log_pcap_write(int level_arg, const void *record, int length, void *part);
qvfile_stream *log_file_reopen(log_file *part, const char *mode);
int log_file_close_imp(log_file *part);
int log_file_close(log_file *part);
const char *log_file_get_name(log_file *part);
int log_file_get_size(log_file *part);
int log_file_fileno(log_file *part);
