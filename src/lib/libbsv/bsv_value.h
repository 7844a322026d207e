// Binary record schemas: a schema text of items "name-type" separated by "," parsed
// into the list of fixed fields (u8, u16, u32, u64, packed without padding) and
// NUL-terminated strings that follow them, with a name index; and the readers of a
// record's fields by index or by name. Records are read in place and only within
// their length.
#pragma once

#include <stdint.h>

#include "libpal/string/str_map.h"

#define BSV_T_U8 2
#define BSV_T_U16 6
#define BSV_T_U32 10
#define BSV_T_U64 14
#define BSV_T_STR 28

#define BSV_NAME_SIZE 32  // item name: at most 31 characters

struct bsv_item {
    char name[BSV_NAME_SIZE];
    uint32_t type;   // BSV_T_*
    int32_t size;    // bytes; -1 for strings
    int32_t offset;  // strings after the first: -1 until computed for a record
};

// A parsed schema. The schema text is the caller's and must outlive it.
struct bsv_value {
    const void *last_rec;  // record whose string offsets the items hold, or null
    const char *info;
    int32_t count_idx;
    int32_t str_idx;       // index of the first string item, -1 when none
    uint32_t big_endian;   // 1: multi-byte fields are big-endian
    bsv_item *val;
    str_map names;         // item name -> index + 1, sorted
    uint64_t last_len;     // length of last_rec
};

// A field value found by name: its type and the number, or a pointer into the record.
struct bsv_field {
    uint32_t type;
    uint64_t num;
    const char *str;
};

// New schema, or null when the text is malformed or memory runs out.
bsv_value *bsv_value_init(const char *info, int big_endian);
int bsv_value_exit(bsv_value *ctx);  // 0; a null schema is fatal
// The parser: number of items, or -1 (with the reason logged). A null ctx only counts.
int value_get_info(bsv_value *ctx, const char *info);
int bsv_value_get_count(bsv_value *ctx);
const char *bsv_value_get_name(bsv_value *ctx, int idx);
// Number for fixed items, pointer (cast) into the record for strings; 0 on misuse.
uint64_t bsv_value_get(bsv_value *ctx, const void *rec, uint64_t len, int idx);
uint8_t bsv_value_get_u8(bsv_value *ctx, const void *rec, uint64_t len, int idx);
uint16_t bsv_value_get_u16(bsv_value *ctx, const void *rec, uint64_t len, int idx);
uint32_t bsv_value_get_u32(bsv_value *ctx, const void *rec, uint64_t len, int idx);
uint64_t bsv_value_get_u64(bsv_value *ctx, const void *rec, uint64_t len, int idx);
// Pointer to the string in the record; "" when the record does not hold it; null on misuse.
const char *bsv_value_get_str(bsv_value *ctx, const void *rec, uint64_t len, int idx);
// 0 with the field in out, or -1 when the schema has no such item.
int bsv_value_get_by_name(bsv_value *ctx, const void *rec, uint64_t len, const char *name,
                          bsv_field *out);

// Built-in schemas by record type: 1 log record, 2 the same big-endian, 3 kernel log
// record, 5 envelope, 6 the same big-endian.
#define BSV_TYPE_LOG 1
#define BSV_TYPE_LOG_BE 2
#define BSV_TYPE_KLOG 3
#define BSV_TYPE_ENV 5
#define BSV_TYPE_ENV_BE 6

extern const char *const bsv_log_schema;
extern const char *const bsv_klog_schema;
extern const char *const bsv_env_schema;

// The schema text and byte-order flag of a type; -1 when the type has none.
int bsv_type_get_info(int type, const char **info, int *big_endian);
bsv_value *bsv_type_open_value(int type);  // null after "type=%d error: not found\n"
int bsv_type_get_os_endian(int type);      // 0 for 1 and 3, 1 for 2; else logs, 0
