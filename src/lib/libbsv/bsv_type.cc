// Built-in schemas of the binary record types.
#include "libbsv/bsv_value.h"
#include "liblog/liblog.h"

// Maps record type numbers to schema texts and byte order. bsv_type_open_value looks a type up
// through bsv_type_get_info and parses its text into a new schema that the caller must release,
// while bsv_type_get_os_endian answers from its own switch, so a new type may need an entry in
// both.
#define TAG "bsv"

// The fixed fields take 8 + 4 + 4 + 4 + 1 = 21 bytes, so tag starts at offset 21.
const char *const bsv_log_schema = "sec-u64,usec-u32,pid-u32,tid-u32,level-u8,tag|tid_name|file|line|func|msg-str";
const char *const bsv_klog_schema =
    "sec-u64,usec-u32,pid-u32,tid-u32,cpu_num-u16,irql-u8,level-u8,tag|tid_name|file|line|func|msg-str";
const char *const bsv_env_schema =
    "sid-u64,bid-u64,stime-u64,ver_id-u32,app_id-u16,os_id-u8,arch_id-u8,type_id-u16,hostname|data-str";

struct bsv_type_row {
    int type;
    const char *const *info;
    int big_endian;
};

// The search stops at the row whose info is null, so that row must stay last.
static const bsv_type_row g_bsv_types[] = {
    {BSV_TYPE_LOG, &bsv_log_schema, 0},  {BSV_TYPE_LOG_BE, &bsv_log_schema, 1},
    {BSV_TYPE_KLOG, &bsv_klog_schema, 0}, {BSV_TYPE_ENV, &bsv_env_schema, 0},
    {BSV_TYPE_ENV_BE, &bsv_env_schema, 1}, {0, nullptr, 0},
};

int bsv_type_get_info(int type, const char **info, int *big_endian) {
    for (const bsv_type_row *r = g_bsv_types; r->info; r++) {
        if (r->type != type) continue;
        if (info) *info = *r->info;
        if (big_endian) *big_endian = r->big_endian;
        return 0;
    }
    return -1;
}

bsv_value *bsv_type_open_value(int type) {
    const char *info;
    int be;
    if (bsv_type_get_info(type, &info, &be) != 0) {
        LOG_ERR(TAG, "type=%d error: not found\n", type);
        return nullptr;
    }
    return bsv_value_init(info, be);
}

int bsv_type_get_os_endian(int type) {
    switch (type) {
    case BSV_TYPE_LOG:
    case BSV_TYPE_KLOG: return 0;
    case BSV_TYPE_LOG_BE: return 1;
    default: LOG_ERR(TAG, "type=%d error: not found\n", type); return 0;
    }
}
