// Binary record channels: the registry of channels, their readers with rings and rule
// filters, and the log reader that formats log records back into text.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "libbsv/bsv_log.h"
#include "libbsv/bsv_value.h"
#include "liblog/liblog.h"
#include "libpal/comm/os_mutex.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/qexpr/qexpr.h"
#include "libpal/string/str_num.h"
#include "libpal/string/str_safe.h"
#include "libpal/string/str_url.h"

// Delivers binary records from writers to readers and turns log records back into text. A record
// given to bsv_reader_write goes into the ring of each enabled reader on its channel whose filter
// does not drop it; bsv_read takes it out again, and the log reader splits what it gets into
// records and formats them as lines. One mutex guards the reader slots. It is made by the first
// bsv_reg, so a channel has to be registered before a reader can be placed, and bsv_reg_exit frees
// every reader still in a slot.
#define TAG "bsv"
#define BSV_LOG_SLOTS 8
#define BSV_DEF_RING "1m"

// The schema text stays null until bsv_reg_log fills it in, and the null reader array makes
// bsv_reg allocate one with BSV_LOG_SLOTS entries.
bsv_channel g_bsv_log_channel = {"log", nullptr, BSV_TYPE_LOG, 0, 1472, BSV_LOG_SLOTS, 0, nullptr};
int g_bsv_log_registered;

static bsv_channel *g_channels[BSV_CHANNEL_MAX];
static mutex *g_reg_mtx;

// ---- registry ---------------------------------------------------------------------

int bsv_reg(bsv_channel *ch) {
    if (!ch || !ch->name) return -1;
    // Channels are matched by address, not by name. A repeated registration succeeds without
    // touching the slots, so readers already open stay in place.
    for (int i = 0; i < BSV_CHANNEL_MAX; i++)
        if (g_channels[i] == ch) return 0;
    int free_slot = -1;
    for (int i = 0; i < BSV_CHANNEL_MAX && free_slot < 0; i++)
        if (!g_channels[i]) free_slot = i;
    if (free_slot < 0) return -1;
    // Made on the first registration and kept until bsv_reg_exit. The other functions take a null
    // mutex to mean that nothing is registered.
    if (!g_reg_mtx && !(g_reg_mtx = mutex_malloc())) return -1;
    if (!ch->readers) {
        // With a slot count of 0 one pointer is still allocated, so a null result can only mean
        // that memory ran out; the loops over slots stop at slot_count and never use it.
        ch->readers = (bsv_reader **)pl_zalloc(sizeof(bsv_reader *) * (ch->slot_count ? ch->slot_count : 1));
        if (!ch->readers) return -1;
    }
    ch->reader_count = 0;
    // The table entry is written last, so a registration that fails leaves nothing for
    // channel_find to return.
    g_channels[free_slot] = ch;
    return 0;
}

// The flag is set only on success, so a failed attempt is repeated by the next call. The schema
// text goes in before the channel is entered in the table, where bsv_open could find it.
int bsv_reg_log(void) {
    if (g_bsv_log_registered) return 0;
    LOG_VERB(TAG, "==>\n");
    g_bsv_log_channel.info = bsv_log_schema;
    if (bsv_reg(&g_bsv_log_channel) != 0) return -1;
    g_bsv_log_registered = 1;
    return 0;
}

int bsv_reg_log_type(void) { return bsv_reg_log() == 0 ? (int)g_bsv_log_channel.type : -1; }

// Does not clear the reader's slot: the caller must have emptied it, never filled it, or be
// discarding the whole slot array. Filter and schema exist only if bsv_set_filter was called.
static void reader_free(bsv_reader *r) {
    if (r->ring) rbuf_exit(r->ring);
    if (r->filter) qexpr_free(r->filter);
    if (r->schema) bsv_value_exit(r->schema);
    pl_free(r);
}

// Readers that callers still hold are freed too, so their handles must not be used for reading
// afterwards.
void bsv_reg_exit(void) {
    if (g_reg_mtx) mutex_lock(g_reg_mtx);
    for (int i = 0; i < BSV_CHANNEL_MAX; i++) {
        bsv_channel *ch = g_channels[i];
        if (!ch) continue;
        for (uint32_t k = 0; ch->readers && k < ch->slot_count; k++)
            if (ch->readers[k]) reader_free(ch->readers[k]);
        pl_free(ch->readers);
        ch->readers = nullptr;
        __atomic_store_n(&ch->reader_count, 0u, __ATOMIC_RELEASE);
        g_channels[i] = nullptr;
    }
    // Lets a later bsv_reg_log enter the log channel again.
    g_bsv_log_registered = 0;
    if (g_reg_mtx) {
        mutex_unlock(g_reg_mtx);
        mutex_free(g_reg_mtx);
        g_reg_mtx = nullptr;
    }
}

// ---- readers ----------------------------------------------------------------------

static bsv_channel *channel_find(const char *name, size_t len) {
    for (int i = 0; i < BSV_CHANNEL_MAX; i++) {
        bsv_channel *ch = g_channels[i];
        // The name is not terminated at len, so both lengths must agree first:
        // "log?bsv_rbuf_size=4m" is searched with len 3 and matches "log", while a channel called
        // "logs" does not.
        if (ch && strlen(ch->name) == len && !strncmp(ch->name, name, len)) return ch;
    }
    return nullptr;
}

static void err_set(char *err, const char *text) {
    if (err) str_safecopy2(err, BSV_ERR_SIZE, text);
}

// The name may carry a query after the channel name that sets the ring size. The reader is
// completed before it enters a slot, because a writer can use it as soon as the mutex is released.
bsv_reader *bsv_open(const char *name, char *err) {
    if (err) err[0] = 0;
    if (!name) {
        err_set(err, "name does not exist");
        return nullptr;
    }
    bsv_reader *r = (bsv_reader *)pl_zalloc(sizeof *r);
    if (!r) {
        err_set(err, "memory allocation failed");
        return nullptr;
    }
    const char *q = strchr(name, '?');
    bsv_channel *ch = channel_find(name, q ? (size_t)(q - name) : strlen(name));
    if (!ch) {
        pl_free(r);
        err_set(err, "name does not exist");
        return nullptr;
    }
    char size_text[64];
    if (!q || url_get_query(name, "bsv_rbuf_size", BSV_DEF_RING, size_text, sizeof size_text) != 0)
        str_safecopy2(size_text, sizeof size_text, BSV_DEF_RING);
    uint64_t size = str_size_parse(size_text);
    // A size text that parses to 0 falls back to 1 << 20 = 1048576 bytes.
    if (size == 0) size = 1 << 20;
    r->ring = rbuf_init(size, ch->max_rec);
    r->channel = ch;
    if (!r->ring) {
        pl_free(r);
        err_set(err, "memory allocation failed");
        return nullptr;
    }
    r->enabled = 1;
    int placed = 0;
    if (g_reg_mtx) {
        mutex_lock(g_reg_mtx);
        // The search and the claim happen under one lock, so two concurrent opens cannot take the
        // same slot.
        for (uint32_t k = 0; ch->readers && k < ch->slot_count; k++) {
            if (!ch->readers[k]) {
                ch->readers[k] = r;
                __atomic_add_fetch(&ch->reader_count, 1u, __ATOMIC_ACQ_REL);
                placed = 1;
                break;
            }
        }
        mutex_unlock(g_reg_mtx);
    }
    if (!placed) {
        // A reader that could never be fed is refused rather than handed out.
        reader_free(r);
        err_set(err, "no free reader slot");
        return nullptr;
    }
    return r;
}

// The slot of a reader, or -1 (called under the registry mutex).
static int reader_slot(bsv_reader *r, bsv_channel **ch_out) {
    for (int i = 0; i < BSV_CHANNEL_MAX; i++) {
        bsv_channel *ch = g_channels[i];
        // The reader is only compared by address and never dereferenced, so a handle whose memory
        // is already freed can be looked up as well.
        for (uint32_t k = 0; ch && ch->readers && k < ch->slot_count; k++) {
            if (ch->readers[k] == r) {
                if (ch_out) *ch_out = ch;
                return (int)k;
            }
        }
    }
    return -1;
}

// The slot is emptied under the mutex and the memory freed after it. Writers hold the same mutex
// while they use a reader, so none can still be inside it by then.
void bsv_close(bsv_reader *r) {
    if (!r || !g_reg_mtx) return;
    mutex_lock(g_reg_mtx);
    bsv_channel *ch = nullptr;
    int k = reader_slot(r, &ch);
    if (k >= 0) {
        ch->readers[k] = nullptr;
        __atomic_sub_fetch(&ch->reader_count, 1u, __ATOMIC_ACQ_REL);
    }
    mutex_unlock(g_reg_mtx);
    // A reader in no slot was freed with the registry already (or is not one).
    if (k >= 0) reader_free(r);
}

// Returns 0 for a reader in a slot and -1 otherwise, so the result is not a truth value.
int bsv_is_reader(bsv_reader *r) {
    if (!r || !g_reg_mtx) return -1;
    mutex_lock(g_reg_mtx);
    int k = reader_slot(r, nullptr);
    mutex_unlock(g_reg_mtx);
    return k >= 0 ? 0 : -1;
}

int bsv_enable(bsv_reader *r) {
    if (!r) return -1;
    __atomic_store_n(&r->enabled, 1, __ATOMIC_RELEASE);
    return 0;
}

// The reader keeps its slot and what its ring already holds; writers merely skip it from the next
// record on.
int bsv_disable(bsv_reader *r) {
    if (!r) return -1;
    __atomic_store_n(&r->enabled, 0, __ATOMIC_RELEASE);
    return 0;
}

int bsv_set_filter(bsv_reader *r, const char *rules) {
    if (!r || !r->channel || !g_reg_mtx) return -1;
    int rc = -1;
    mutex_lock(g_reg_mtx);
    // Schema and filter are created once and kept, so later calls parse new rules into the same
    // filter object. If only one of them could be created, the next call makes just the other.
    if (!r->schema) r->schema = bsv_value_init(r->channel->info, (int)r->channel->big_endian);
    if (r->schema && !r->filter) r->filter = qexpr_new(nullptr);
    mutex_unlock(g_reg_mtx);
    if (!r->schema || !r->filter) return -1;
    char err[QEXPR_ERRBUF_SIZE];
    err[0] = 0;
    rc = qexpr_parse_str(r->filter, rules ? rules : "", err);
    if (rc != 0) LOG_DBG(TAG, "filter error: %s\n", err);
    return rc;
}

// Passes the record under test through the untyped user pointer of the filter. It borrows both
// pointers for a single evaluation.
struct bsv_lookup {
    bsv_value *schema;
    const void *rec;
    uint64_t len;
};

// The field's type code is handed on unchanged, so the expression code must use the same numbers
// as BSV_T_*. A string result points into the record and lives no longer than it does.
static int bsv_lookup_var(const char *var, qexpr_value *out, void *user) {
    bsv_lookup *l = (bsv_lookup *)user;
    bsv_field f;
    if (bsv_value_get_by_name(l->schema, l->rec, l->len, var, &f) != 0) return -1;
    out->type = (int32_t)f.type;
    out->text = nullptr;
    switch (f.type) {
    case BSV_T_U8: out->v.u8 = (uint8_t)f.num; break;
    case BSV_T_U16: out->v.u16 = (uint16_t)f.num; break;
    case BSV_T_U32: out->v.u32 = (uint32_t)f.num; break;
    case BSV_T_U64: out->v.u64 = f.num; break;
    default: out->v.str = f.str; out->text = f.str; break;
    }
    return 0;
}

// Returns 0, meaning keep, when there is no filter or schema. A negative length counts as 0, which
// makes numbers read as 0 and strings as empty.
int bsv_filter_drop(bsv_value *schema, const void *rec, int len, qexpr *filter) {
    if (!filter || !schema) return 0;
    bsv_lookup l = {schema, rec, (uint64_t)(len > 0 ? len : 0)};
    return qexpr_filter_drop(filter, bsv_lookup_var, &l);
}

// The mutex is held through filtering as well, since evaluating a filter stores string offsets in
// the reader's schema. The result of rbuf_write is not examined, so a failed write for one reader
// does not keep the record from the others.
void bsv_reader_write(bsv_channel *ch, const void *rec, int len) {
    if (!ch || !rec || len <= 0 || !g_reg_mtx) return;
    mutex_lock(g_reg_mtx);
    for (uint32_t k = 0; ch->readers && k < ch->slot_count; k++) {
        bsv_reader *r = ch->readers[k];
        if (!r || !__atomic_load_n(&r->enabled, __ATOMIC_ACQUIRE)) continue;
        if (r->filter && bsv_filter_drop(r->schema, rec, len, r->filter)) continue;
        rbuf_write(r->ring, rec, (uint64_t)len);
    }
    mutex_unlock(g_reg_mtx);
}

// Takes no mutex, so the caller must not close the reader during the call.
int64_t bsv_read(bsv_reader *r, void *buf, uint64_t size) {
    if (!r || !r->ring || !buf) return -1;
    return rbuf_read_raw(r->ring, buf, size);
}

int bsv_get_stat(bsv_reader *r, rbuf_stat *out) {
    if (!r || !out) return -1;
    return rbuf_get_stat(r->ring, out) == 0 ? 0 : -1;
}

int bsv_get_info(bsv_reader *r, bsv_info *out) {
    if (!r || !r->channel || !out) return -1;
    bsv_channel *ch = r->channel;
    out->type = (uint16_t)ch->type;
    out->big_endian = (uint16_t)ch->big_endian;
    out->max_rec = ch->max_rec;
    str_safecopy2(out->info, sizeof out->info, ch->info ? ch->info : "");
    return 0;
}

// ---- the log reader ---------------------------------------------------------------

bsv_log_reader *bsv_open_log(void) {
    char err[BSV_ERR_SIZE];
    bsv_reg_log();  // a reader may come before the first log call
    bsv_reader *r = bsv_open("log", err);
    if (!r) {
        LOG_ERR(TAG, "bsv_open(log), error: %s\n", err);
        return nullptr;
    }
    bsv_log_reader *h = (bsv_log_reader *)pl_zalloc(sizeof *h);
    if (!h) {
        bsv_close(r);
        return nullptr;
    }
    bsv_info info;
    bsv_get_info(r, &info);
    // The schema keeps a pointer to its text, so the text is copied into the handle, which lives
    // as long as the schema; the local info is gone on return.
    str_safecopy2(h->info, sizeof h->info, info.info);
    h->schema = bsv_value_init(h->info, info.big_endian);
    if (!h->schema) {
        LOG_ERR(TAG, "bsv_value_init(log) [%s], failed\n", h->info);
        bsv_close(r);
        pl_free(h);
        return nullptr;
    }
    h->reader = r;
    bsv_enable(r);
    return h;
}

int bsv_close_log(bsv_log_reader *h) {
    if (!h) return 0;
    bsv_close(h->reader);
    if (h->schema) bsv_value_exit(h->schema);
    pl_free(h);
    return 0;
}

// Hands out one record per call and refills the buffer only when it is used up. With records of 30
// and 40 bytes in a block, filled is 74: the calls return 30 and 40, pos goes to 32 and then 74,
// and the third call reads again. The record pointer is good only until that refill.
int bsv_read_raw_log(bsv_log_reader *h, const uint8_t **rec) {
    PL_ASSERT_RET(TAG, h != NULL, -1);
    if (h->pos >= h->filled) {
        h->pos = h->filled = 0;
        int64_t n = bsv_read(h->reader, h->buf, sizeof h->buf);
        if (n < 1) return (int)n;
        h->filled = (uint32_t)n;
    }
    if (h->pos + 2 > h->filled) {
        h->pos = h->filled = 0;
        return -1;
    }
    uint16_t vlen;
    // Copied rather than read through a pointer, because records of odd length leave pos
    // unaligned.
    memcpy(&vlen, h->buf + h->pos, 2);
    PL_ASSERT_RET(TAG, vlen != 0, -1);
    if (h->pos + 2u + vlen > h->filled) {  // a block that does not lie in the buffer
        h->pos = h->filled = 0;
        return -1;
    }
    if (rec) *rec = (const uint8_t *)h->buf + h->pos + 2;
    h->pos += 2u + vlen;
    return vlen;
}

int bsv_read_log(bsv_log_reader *h, int *log_level, char *buf, int size) {
    PL_ASSERT_RET(TAG, h != NULL, -1);
    PL_ASSERT_RET(TAG, log_level != NULL, -1);
    if (!buf || size < 1) return -1;
    const uint8_t *rec = nullptr;
    int n = bsv_read_raw_log(h, &rec);
    // Zero or a negative result is passed on with log_level and buf untouched.
    if (n < 1) return n;
    bsv_log_rec r;
    if (bsv_log_unpack(rec, n, h->schema, &r) != 0) return -1;
    *log_level = r.level;
    time_t t = (time_t)r.sec;
    struct tm tm;
    // Zeroed so that a failed time conversion prints fixed values instead of leftover stack
    // contents.
    memset(&tm, 0, sizeof tm);
    localtime_r(&t, &tm);
    // Milliseconds come from a whole division: usec 45678 gives 45 and prints as .045.
    int len = snprintf(buf, (size_t)size, "%04d-%02d-%02d %02d:%02d:%02d.%03d %-5s %d --- [%s] %s %s(): %s",
                       tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       (int)(r.usec / 1000), log_level_2_file_str(r.level), (int)r.pid, r.tid_name, r.tag,
                       r.func, r.msg);
    if (len < 0) return -1;
    // snprintf reports the length it needed: with size 100 and 130 characters of text, 99 were
    // stored and 99 is returned.
    return len < size ? len : size - 1;
}

char *bsv_dump_log_stat(bsv_log_reader *h) {
    if (!h) return nullptr;
    rbuf_stat st;
    if (bsv_get_stat(h->reader, &st) != 0) return nullptr;
    char text[512];
    snprintf(text, sizeof text,
             "write_byte=%li\nread_byte=%li\ndrop_byte=%li\nwrite_count=%li\nread_count=%li\ndrop_count=%li\n",
             (long)st.write_byte, (long)st.read_byte, (long)st.drop_byte, (long)st.write_count,
             (long)st.read_count, (long)st.drop_count);
    // The text is on the stack, so the caller gets a heap copy and owns it.
    return pl_strdup(text);
}
