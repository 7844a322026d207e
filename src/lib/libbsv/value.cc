// Binary record schemas: the schema parser and the field readers.
#include <string.h>

#include "libbsv/bsv_value.h"
#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_safe.h"

// Parses a schema text into items and reads record fields through them. bsv_value_init runs the
// parser twice, first to check and count, then to fill the item array, and builds the name index
// from the result. Fixed fields are read at offsets known from the schema, while strings are found
// by walking the record. String reads store offsets in the schema, so two threads must not read
// strings through the same one at once.
#define TAG "bsv"
#define BSV_ITEM_BUF 256
// The readers' assertion texts name the string type by its value-type name.
#define VALUE_TYPE_STRING BSV_T_STR

static const char k_empty[] = "";

// Adds one item (ctx may be null: counting only).
static void item_set(bsv_value *ctx, int idx, const char *name, size_t name_len, uint32_t type,
                     int32_t size, int32_t offset) {
    if (!ctx) return;
    bsv_item *it = &ctx->val[idx];
    // Longer names are cut to 31 characters, and the index is built from the cut form, so a lookup
    // must use that form.
    if (name_len >= BSV_NAME_SIZE) name_len = BSV_NAME_SIZE - 1;
    memcpy(it->name, name, name_len);
    it->name[name_len] = 0;
    it->type = type;
    it->size = size;
    it->offset = offset;
}

// For "a-u8,b-u32,c|d-str" the offsets are 0, 1 and 5, with -1 for d, and the result is 4. An
// empty text gives 0 items.
int value_get_info(bsv_value *ctx, const char *info) {
    if (!info) return -1;
    int count = 0;
    int32_t offset = 0;
    if (ctx) ctx->str_idx = -1;
    const char *p = info;
    while (*p) {
        const char *end = strchr(p, ',');
        size_t n = end ? (size_t)(end - p) : strlen(p);
        char buf[BSV_ITEM_BUF];
        size_t cut = n < sizeof buf - 1 ? n : sizeof buf - 1;
        memcpy(buf, p, cut);
        buf[cut] = 0;
        // Moves past the whole item even if the copy in buf was cut. A comma at the very end is
        // accepted because the loop then stops, but an empty item between two commas has no dash
        // and fails.
        p += n + (end ? 1 : 0);

        char *dash = strchr(buf, '-');
        if (!dash) {
            LOG_ERR(TAG, "buf=[%s] info=[%s] error\n", buf, info);
            return -1;
        }
        *dash = 0;
        const char *type = dash + 1;
        if (!strcmp(type, "str")) {
            const char *name = buf;
            int first = 1;
            for (;;) {
                const char *bar = strchr(name, '|');
                size_t len = bar ? (size_t)(bar - name) : strlen(name);
                // Only the first name gets an offset from the schema, right behind the fixed
                // fields. Each later string begins after the NUL of the one before it, which
                // depends on the record.
                if (first) {
                    if (ctx) ctx->str_idx = count;
                    item_set(ctx, count, name, len, BSV_T_STR, -1, offset);
                    first = 0;
                } else {
                    item_set(ctx, count, name, len, BSV_T_STR, -1, -1);
                }
                count++;
                if (!bar) break;
                name = bar + 1;
            }
            continue;
        }
        int32_t size;
        uint32_t code;
        if (!strcmp(type, "u64")) {
            size = 8, code = BSV_T_U64;
        } else if (!strcmp(type, "u32")) {
            size = 4, code = BSV_T_U32;
        } else if (!strcmp(type, "u16")) {
            size = 2, code = BSV_T_U16;
        } else if (!strcmp(type, "u8")) {
            size = 1, code = BSV_T_U8;
        } else {
            LOG_ERR(TAG, "type=[%s] error\n", type);
            return -1;
        }
        item_set(ctx, count, buf, strlen(buf), code, size, offset);
        offset += size;
        count++;
    }
    return count;
}

bsv_value *bsv_value_init(const char *info, int big_endian) {
    LOG_VERB(TAG, "==>\n");
    // This pass rejects malformed text before anything is allocated, so the second pass over the
    // same text cannot fail and its result is ignored.
    int count = value_get_info(nullptr, info);
    if (count < 0) {
        LOG_DBG(TAG, "value_get_info failed\n");
        return nullptr;
    }
    bsv_value *ctx = (bsv_value *)pl_zalloc(sizeof *ctx);
    if (!ctx) return nullptr;
    // Room for at least one item, so that an empty schema is not mistaken for lack of memory.
    ctx->val = (bsv_item *)pl_zalloc(sizeof(bsv_item) * (uint64_t)(count ? count : 1));
    if (!ctx->val) {
        pl_free(ctx);
        return nullptr;
    }
    ctx->info = info;
    ctx->count_idx = count;
    ctx->big_endian = big_endian ? 1 : 0;
    value_get_info(ctx, info);
    str_map_init(&ctx->names, STR_MAP_KEY_INLINE);
    for (int i = 0; i < count; i++) {
        // Stored as index + 1, because a lookup that finds nothing yields null and item 0 would
        // look the same.
        if (str_map_add(&ctx->names, ctx->val[i].name, (void *)(intptr_t)(i + 1)) != 0) {
            bsv_value_exit(ctx);
            return nullptr;
        }
    }
    str_map_sort(&ctx->names);
    return ctx;
}

int bsv_value_exit(bsv_value *ctx) {
    PL_ASSERT_FATAL(TAG, ctx!=NULL);
    str_map_exit(&ctx->names);
    pl_free(ctx->val);
    pl_free(ctx);
    return 0;
}

int bsv_value_get_count(bsv_value *ctx) {
    PL_ASSERT_FATAL(TAG, ctx!=NULL);
    return ctx->count_idx;
}

const char *bsv_value_get_name(bsv_value *ctx, int idx) {
    PL_ASSERT_FATAL(TAG, ctx!=NULL);
    if (idx < 0 || idx >= ctx->count_idx) return nullptr;
    return ctx->val[idx].name;
}

// A fixed field in the schema's byte order; 0 when the record does not hold it.
static uint64_t read_fixed(const bsv_value *ctx, const uint8_t *rec, uint64_t len, const bsv_item *it) {
    // The sum is formed in 64 bits and cannot wrap. The field must lie wholly inside: a u32 at
    // offset 20 needs a length of at least 24.
    if (it->offset < 0 || (uint64_t)it->offset + (uint64_t)it->size > len) return 0;
    const uint8_t *p = rec + it->offset;
    uint64_t v = 0;
    // Built byte by byte since packed fields may be unaligned, and so the host's byte order does
    // not matter. Bytes 0x12 0x34 give 0x1234 as big-endian and 0x3412 as little-endian.
    if (ctx->big_endian) {
        for (int i = 0; i < it->size; i++) v = (v << 8) | p[i];
    } else {
        for (int i = it->size - 1; i >= 0; i--) v = (v << 8) | p[i];
    }
    return v;
}

// The string of item idx. Offsets are found by walking the record from the first
// string on every read, so a buffer reused for another record never sees stale
// offsets; the walk stops at the record's length, and a string whose NUL lies
// beyond it reads as empty.
static const char *read_str(bsv_value *ctx, const uint8_t *rec, uint64_t len, int idx) {
    int first = ctx->str_idx;
    if (first < 0 || !rec) return k_empty;
    uint64_t off = (uint64_t)ctx->val[first].offset;
    // With the first string at 21 and "ab", NUL, "cd", NUL in a record of 27 bytes, the first NUL
    // is at 23, so the second string starts at 24.
    for (int i = first;; i++) {
        if (off >= len) return k_empty;
        const uint8_t *nul = (const uint8_t *)memchr(rec + off, 0, (size_t)(len - off));
        if (!nul) return k_empty;
        if (i > first) ctx->val[i].offset = (int32_t)off;
        // Comes after the NUL check, so a string that is returned always ends inside the record.
        if (i == idx) break;
        off = (uint64_t)(nul - rec) + 1;
    }
    ctx->last_rec = rec;
    ctx->last_len = len;
    return (const char *)rec + off;
}

// A null record gives 0 for strings too, so a caller must test the result before using it as a
// pointer.
uint64_t bsv_value_get(bsv_value *ctx, const void *rec, uint64_t len, int idx) {
    PL_ASSERT_FATAL(TAG, ctx!=NULL);
    PL_ASSERT_RET(TAG, idx<ctx->count_idx, 0);
    if (idx < 0 || !rec) return 0;
    const bsv_item *it = &ctx->val[idx];
    if (it->type == BSV_T_STR) return (uint64_t)(uintptr_t)read_str(ctx, (const uint8_t *)rec, len, idx);
    return read_fixed(ctx, (const uint8_t *)rec, len, it);
}

// The typed getters share this and cut the result to their own width without checking the item's:
// reading a u32 of 0x1234 as u8 gives 0x34.
static uint64_t get_num(bsv_value *ctx, const void *rec, uint64_t len, int idx) {
    PL_ASSERT_FATAL(TAG, ctx!=NULL);
    PL_ASSERT_RET(TAG, idx < ctx->count_idx, 0);
    if (idx < 0 || !rec) return 0;
    PL_ASSERT_RET(TAG, ctx->val[idx].type!=VALUE_TYPE_STRING, 0);
    return read_fixed(ctx, (const uint8_t *)rec, len, &ctx->val[idx]);
}

uint8_t bsv_value_get_u8(bsv_value *ctx, const void *rec, uint64_t len, int idx) {
    return (uint8_t)get_num(ctx, rec, len, idx);
}
uint16_t bsv_value_get_u16(bsv_value *ctx, const void *rec, uint64_t len, int idx) {
    return (uint16_t)get_num(ctx, rec, len, idx);
}
uint32_t bsv_value_get_u32(bsv_value *ctx, const void *rec, uint64_t len, int idx) {
    return (uint32_t)get_num(ctx, rec, len, idx);
}
uint64_t bsv_value_get_u64(bsv_value *ctx, const void *rec, uint64_t len, int idx) {
    return get_num(ctx, rec, len, idx);
}

const char *bsv_value_get_str(bsv_value *ctx, const void *rec, uint64_t len, int idx) {
    PL_ASSERT_FATAL(TAG, ctx!=NULL);
    PL_ASSERT_RET(TAG, idx < ctx->count_idx, nullptr);
    if (idx < 0) return nullptr;
    PL_ASSERT_RET(TAG, ctx->val[idx].type==VALUE_TYPE_STRING, nullptr);
    return read_str(ctx, (const uint8_t *)rec, len, idx);
}

// Success means the schema has the item, not that the record holds it: a null or short record
// still returns 0, with a number of 0 or an empty string.
int bsv_value_get_by_name(bsv_value *ctx, const void *rec, uint64_t len, const char *name,
                          bsv_field *out) {
    PL_ASSERT_FATAL(TAG, ctx!=NULL);
    if (!name || !out) return -1;
    intptr_t v = (intptr_t)str_map_get(&ctx->names, name);
    if (v <= 0) return -1;
    int idx = (int)v - 1;
    out->type = ctx->val[idx].type;
    out->num = 0;
    out->str = nullptr;
    if (out->type == BSV_T_STR)
        out->str = read_str(ctx, (const uint8_t *)rec, len, idx);
    else if (rec)
        out->num = read_fixed(ctx, (const uint8_t *)rec, len, &ctx->val[idx]);
    return 0;
}
