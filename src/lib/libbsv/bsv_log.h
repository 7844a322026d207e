// Binary log records: the packing of log records (type 1) and kernel log records
// (type 3), the log tap that turns every log call into a record, its net and raw
// hooks, the channel registry and the channel readers with their rings and filters,
// and the log reader that formats records back into text.
//
// The tap runs under the logger's lock. The registry mutex guards the reader slots
// against concurrent open, close and feed; channels are registered at start-up.
#pragma once

#include <stdint.h>

#include "libpal/memory/rbuf.h"

struct bsv_value;
struct qexpr;

#define BSV_LOG_HEAD 21      // fixed head of a log record
#define BSV_KLOG_HEAD 24     // fixed head of a kernel log record
#define BSV_LOG_STR_MAX 1449 // bytes of strings in one record
#define BSV_LOG_MAX (BSV_LOG_HEAD + BSV_LOG_STR_MAX)
#define BSV_KLOG_MAX (BSV_KLOG_HEAD + BSV_LOG_STR_MAX)
#define BSV_CHANNEL_MAX 8
#define BSV_ERR_SIZE 4096
#define BSV_INFO_SIZE 512

// An unpacked log record; the texts point into the record.
struct bsv_log_rec {
    uint64_t sec;
    uint32_t usec;
    uint32_t pid;
    uint32_t tid;
    uint16_t cpu_num;  // kernel records only
    uint8_t irql;      // kernel records only
    uint8_t level;
    const char *tag;
    const char *tid_name;
    const char *file;
    const char *line;
    const char *func;
    const char *msg;
};

struct bsv_reader;

// A registered record stream.
struct bsv_channel {
    const char *name;
    const char *info;     // schema text
    uint32_t type;
    uint32_t big_endian;
    uint32_t max_rec;     // largest record
    uint32_t slot_count;  // reader slots
    uint32_t reader_count;
    bsv_reader **readers; // made at registration
};

struct bsv_reader {
    rbuf *ring;
    bsv_value *schema;  // for the filter's field lookups; made with the filter
    qexpr *filter;      // null: every record
    int32_t enabled;
    bsv_channel *channel;
};

// The channel description handed to a reader.
struct bsv_info {
    uint16_t type;
    uint16_t big_endian;
    uint32_t max_rec;
    char info[BSV_INFO_SIZE];
};

// Log reader: a reader on "log" and a buffer of raw blocks.
struct bsv_log_reader {
    bsv_reader *reader;
    bsv_value *schema;
    char buf[4096];
    uint32_t filled;
    uint32_t pos;
    char info[BSV_INFO_SIZE];  // the schema text, kept for the schema
};

// Hook of the tap: (level argument, bytes, length, argument).
typedef void (*bsv_log_proc)(int level_arg, const void *data, int len, void *arg);

// Packs into buf (BSV_LOG_MAX bytes, BSV_KLOG_MAX for kernel records): the length.
int bsv_log_pack(void *buf, int level, const char *tag, const char *file, int line, const char *func,
                 const char *msg);
int bsv_klog_pack(void *buf, int level, const char *tag, const char *file, int line, const char *func,
                  const char *msg);
// 0, or -1 for a record shorter than its head. schema: of type 1 (or 3), or null.
int bsv_log_unpack(const void *rec, int len, bsv_value *schema, bsv_log_rec *out);
int bsv_klog_unpack(const void *rec, int len, bsv_value *schema, bsv_log_rec *out);

// The log tap, called by every log entry of the logger.
void bsv_write_log(int level_arg, const char *tag, const char *file, int line, const char *func,
                   const char *msg);
// The net hook receives envelope packets of calls with 0x400 or 0x800; the raw hook
// every record. Null removes a hook.
void bsv_log_set_net_proc(bsv_log_proc fn, void *arg);
void bsv_log_set_raw_proc(bsv_log_proc fn, void *arg);
void *bsv_log_get_net_arg(void);
void *bsv_log_get_raw_arg(void);

int bsv_reg_log(void);       // registers "log" once; 0 or -1
int bsv_reg_log_type(void);  // registers "log"; its record type (1), or -1
// 0 (also when registered already), -1 when every slot is taken or out of memory.
int bsv_reg(bsv_channel *channel);
// Frees every reader of every channel and empties the registry.
void bsv_reg_exit(void);

// "name[?bsv_rbuf_size=SIZE]": a new enabled reader, or null with the reason in err
// (BSV_ERR_SIZE bytes).
bsv_reader *bsv_open(const char *name, char *err);
void bsv_close(bsv_reader *reader);
int bsv_enable(bsv_reader *reader);
int bsv_disable(bsv_reader *reader);
int bsv_set_filter(bsv_reader *reader, const char *rules);
int bsv_filter_drop(bsv_value *schema, const void *rec, int len, qexpr *filter);  // 1: dropped
// Whole records, each behind its 16-bit length; does not wait.
int64_t bsv_read(bsv_reader *reader, void *buf, uint64_t size);
int bsv_get_stat(bsv_reader *reader, rbuf_stat *out);
int bsv_get_info(bsv_reader *reader, bsv_info *out);
int bsv_is_reader(bsv_reader *reader);  // 0 when registered, else -1
// Writes a record into the channel's readers (under the registry mutex).
void bsv_reader_write(bsv_channel *channel, const void *rec, int len);

bsv_log_reader *bsv_open_log(void);
int bsv_close_log(bsv_log_reader *h);
// The next record (pointer into the handle's buffer): its length, 0 when none, -1.
int bsv_read_raw_log(bsv_log_reader *h, const uint8_t **rec);
// The next record as a log file line head and message: its length, 0, or -1. A
// text longer than the buffer is cut (and terminated).
int bsv_read_log(bsv_log_reader *h, int *log_level, char *buf, int size);
char *bsv_dump_log_stat(bsv_log_reader *h);  // new text (pl_free) or null
