// Binary log records: packing and unpacking, and the log tap with its hooks.
#include "libbsv/bsv_log.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "libbsv/bsv_net.h"
#include "libbsv/bsv_value.h"
#include "libpal/comm/os_clock.h"
#include "libpal/comm/os_thread_name.h"

// Prefix cut off the source file names of the records (the build's source root).
#ifndef QV_SRC_ROOT
#define QV_SRC_ROOT ""
#endif
#ifndef QV_SRC_ROOT_REL
// With both roots left empty, the first-character tests in bsv_write_log fail and file names go
// into records whole.
#define QV_SRC_ROOT_REL ""
#endif

// ---- records ----------------------------------------------------------------------

static void put_le(uint8_t *p, uint64_t v, int n) {
    // Low byte first whatever the host's byte order; bits above n bytes are dropped, so 0x1234
    // with n = 2 gives 34 12.
    for (int i = 0; i < n; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Packs the strings from p on, at most BSV_LOG_STR_MAX bytes: the string that reaches
// the limit is cut and terminated, the ones after it are left out. Bytes used.
static int pack_strs(uint8_t *p, const char *const *strs, int n) {
    int room = BSV_LOG_STR_MAX;
    int used = 0;
    for (int i = 0; i < n && room > 0; i++) {
        // A null string still takes one byte, its NUL, so the strings behind it keep their field
        // index for unpack_imp.
        const char *s = strs[i] ? strs[i] : "";
        size_t len = strlen(s);
        // The terminator counts against room: with 10 bytes left, a 20-character string keeps 9
        // plus its NUL, room falls to 0 and the loop ends.
        if ((int64_t)len + 1 > room) len = (size_t)(room - 1);
        memcpy(p + used, s, len);
        p[used + len] = 0;
        used += (int)len + 1;
        room -= (int)len + 1;
    }
    return used;
}

// The head fields shared by both record kinds: sec, usec, pid, tid.
static void pack_head(uint8_t *p) {
    // Fills bytes 0 to 19 only; the callers write their own fields from byte 20 on.
    os_time now;
    os_get_time(&now);
    put_le(p, (uint64_t)now.sec, 8);
    put_le(p + 8, (uint32_t)(now.nsec / 1000), 4);
    put_le(p + 12, os_sys_getpid(), 4);
    put_le(p + 16, os_sys_gettid(), 4);
}

static int pack_body(uint8_t *p, const char *tag, const char *file, int line, const char *func,
                     const char *msg) {
    char tname[128];
    tname[0] = 0;
    os_thread_name_get(tname, sizeof tname);
    char ltext[16];
    snprintf(ltext, sizeof ltext, "%d", line);
    // This order is the field order unpack_imp reads back, so the two must change together. The
    // message comes last, so an overlong one is cut without costing any other string.
    const char *strs[6] = {tag, tname, file, ltext, func, msg};
    return pack_strs(p, strs, 6);
}

int bsv_log_pack(void *buf, int level, const char *tag, const char *file, int line, const char *func,
                 const char *msg) {
    uint8_t *p = (uint8_t *)buf;
    pack_head(p);
    p[20] = (uint8_t)level;
    return BSV_LOG_HEAD + pack_body(p + BSV_LOG_HEAD, tag, file, line, func, msg);
}

int bsv_klog_pack(void *buf, int level, const char *tag, const char *file, int line, const char *func,
                  const char *msg) {
    uint8_t *p = (uint8_t *)buf;
    pack_head(p);
    // The processor number and irql are constants here, not measured; they only fill the kernel
    // layout up to its 24-byte head.
    put_le(p + 20, 1, 2);  // cpu_num
    p[22] = 2;             // irql
    p[23] = (uint8_t)level;
    return BSV_KLOG_HEAD + pack_body(p + BSV_KLOG_HEAD, tag, file, line, func, msg);
}

// The strings come back as pointers carried in the 64-bit field values, so out is usable only as
// long as rec stays in place. A schema opened here is closed again before the return; one passed
// in stays the caller's.
static int unpack_imp(const void *rec, int len, bsv_value *schema, bsv_log_rec *out, int type) {
    int head = type == BSV_TYPE_KLOG ? BSV_KLOG_HEAD : BSV_LOG_HEAD;
    if (!rec || !out || len < head) return -1;
    bsv_value *v = schema ? schema : bsv_type_open_value(type);
    if (!v) return -1;
    uint64_t n = (uint64_t)len;
    memset(out, 0, sizeof *out);
    out->sec = bsv_value_get(v, rec, n, 0);
    out->usec = (uint32_t)bsv_value_get(v, rec, n, 1);
    out->pid = (uint32_t)bsv_value_get(v, rec, n, 2);
    out->tid = (uint32_t)bsv_value_get(v, rec, n, 3);
    // Index of the first string field: a log record has five number fields before it (0 to 4), a
    // kernel record seven (0 to 6).
    int s = 5;
    if (type == BSV_TYPE_KLOG) {
        out->cpu_num = (uint16_t)bsv_value_get(v, rec, n, 4);
        out->irql = (uint8_t)bsv_value_get(v, rec, n, 5);
        out->level = (uint8_t)bsv_value_get(v, rec, n, 6);
        s = 7;
    } else {
        out->level = (uint8_t)bsv_value_get(v, rec, n, 4);
    }
    const char **strs[6] = {&out->tag, &out->tid_name, &out->file, &out->line, &out->func, &out->msg};
    for (int i = 0; i < 6; i++) *strs[i] = (const char *)(uintptr_t)bsv_value_get(v, rec, n, s + i);
    if (!schema) bsv_value_exit(v);
    return 0;
}

int bsv_log_unpack(const void *rec, int len, bsv_value *schema, bsv_log_rec *out) {
    return unpack_imp(rec, len, schema, out, BSV_TYPE_LOG);
}

int bsv_klog_unpack(const void *rec, int len, bsv_value *schema, bsv_log_rec *out) {
    return unpack_imp(rec, len, schema, out, BSV_TYPE_KLOG);
}

// ---- the tap ----------------------------------------------------------------------

struct bsv_hook {
    bsv_log_proc fn;
    void *arg;
};

// The hooks are process-wide; a pair is read and written under its lock so that a
// call never sees one hook's function with another's argument.
static pthread_mutex_t g_hook_lock = PTHREAD_MUTEX_INITIALIZER;
static bsv_hook g_net_hook;
static bsv_hook g_raw_hook;

static void hook_set(bsv_hook *h, bsv_log_proc fn, void *arg) {
    pthread_mutex_lock(&g_hook_lock);
    h->fn = fn;
    // Removing a hook also clears its argument, so the get_arg functions return null afterwards.
    h->arg = fn ? arg : nullptr;
    pthread_mutex_unlock(&g_hook_lock);
}

// Returns a copy so that the hook runs outside the lock and may itself change the hooks. A copy
// taken just before a removal can still be called, so its argument must outlive that call.
static bsv_hook hook_get(const bsv_hook *h) {
    pthread_mutex_lock(&g_hook_lock);
    bsv_hook r = *h;
    pthread_mutex_unlock(&g_hook_lock);
    return r;
}

void bsv_log_set_net_proc(bsv_log_proc fn, void *arg) { hook_set(&g_net_hook, fn, arg); }
void bsv_log_set_raw_proc(bsv_log_proc fn, void *arg) { hook_set(&g_raw_hook, fn, arg); }
void *bsv_log_get_net_arg(void) { return hook_get(&g_net_hook).arg; }
void *bsv_log_get_raw_arg(void) { return hook_get(&g_raw_hook).arg; }

// The log channel (bsv_reg.cc).
extern bsv_channel g_bsv_log_channel;
extern int g_bsv_log_registered;

void bsv_write_log(int level_arg, const char *tag, const char *file, int line, const char *func,
                   const char *msg) {
    // Packing and sending can log under these tags; turning those lines into records would lead
    // back into the tap.
    if (tag && (!strcmp(tag, "bsv") || !strcmp(tag, "net"))) return;
    if (!g_bsv_log_registered) bsv_reg_log();
    static const char root[] = QV_SRC_ROOT;
    static const char rel[] = QV_SRC_ROOT_REL;
    // sizeof counts the NUL, hence the - 1: with root "/src/", "/src/a.cc" becomes "a.cc". The
    // relative root is tried only when the first did not match.
    if (file && root[0] && !strncmp(file, root, sizeof root - 1))
        file += sizeof root - 1;
    else if (file && rel[0] && rel[0] != '/' && !strncmp(file, rel, sizeof rel - 1))
        file += sizeof rel - 1;

    uint8_t rec[BSV_LOG_MAX];
    // Only the low byte is stored as the level; the higher bits steer routing. 0x403 is recorded
    // as level 3 and also goes to the net hook.
    int len = bsv_log_pack(rec, level_arg & 0xff, tag, file, line, func, msg);

    bsv_hook net = hook_get(&g_net_hook);
    if (net.fn && (level_arg & 0xc00)) {
        uint8_t pkt[BSV_NET_MAX];
        int n = bsv_net_pack_env(pkt, (int)g_bsv_log_channel.type, rec, len);
        // A packet that could not be built skips the net hook alone; the raw hook and the readers
        // still get the record.
        if (n > 0) net.fn(level_arg, pkt, n, net.arg);
    }
    bsv_hook raw = hook_get(&g_raw_hook);
    if (raw.fn) raw.fn(level_arg, rec, len, raw.arg);
    // Spares calls without readers the registry mutex that bsv_reader_write needs.
    if (__atomic_load_n(&g_bsv_log_channel.reader_count, __ATOMIC_ACQUIRE))
        bsv_reader_write(&g_bsv_log_channel, rec, len);
}
