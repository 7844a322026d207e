// The process-wide thread-name map: kernel thread id -> "%s_%04x" stored name.
#include "libpal/comm/os_thread_name.h"

#include <stdint.h>
#include <string.h>

#include "libpal/basic/avl.h"
#include "libpal/comm/os_clock.h"
#include "libpal/comm/os_mutex.h"
#include "libpal/hash/hash.h"
#include "libpal/string/str_safe.h"
#include "liblog/liblog.h"

#define TAG "pal"

// 0 not created, 1 creation started, failed or map released, 2 ready.
static int g_tname_state;
static mutex *g_tname_mutex;
static avl *g_tname_tree;

int os_thread_name_init(void) {
    if (g_tname_state > 0) return 0;
    g_tname_state = 1;
    g_tname_mutex = mutex_malloc();
    if (!g_tname_mutex) {
        LOG_ERR(TAG, "mutex_malloc filed\n");
        return -1;
    }
    avl_opt opt;
    memset(&opt, 0, sizeof opt);
    opt.flags = AVL_F_VAL_STR;
    g_tname_tree = avl_new(&opt);
    if (!g_tname_tree) {
        LOG_ERR(TAG, "avl_new filed\n");
        return -1;
    }
    g_tname_state = 2;
    return 0;
}

void os_thread_name_exit(void) {
    // The map stays absent for the rest of the process (state 1). A thread still
    // starting or ending may be naming itself: the map goes under the lock, and the
    // lock itself stays for the life of the process.
    if (!g_tname_mutex) {
        g_tname_state = 1;
        return;
    }
    mutex_lock(g_tname_mutex);
    g_tname_state = 1;
    avl_free(g_tname_tree);
    g_tname_tree = nullptr;
    mutex_unlock(g_tname_mutex);
}

static void *tname_key(uint32_t tid) { return (void *)(uintptr_t)tid; }

int os_thread_name_set(const char *name) {
    uint32_t tid = os_sys_gettid();
    if (g_tname_state == 0) os_thread_name_init();
    if (g_tname_state != 2) return -1;

    // The CRC of the naming moment tells apart threads that were given the same name:
    // a 16-byte record of seconds, nanoseconds and four zero bytes.
    os_time now;
    os_get_time(&now);
    uint8_t rec[16];
    memset(rec, 0, sizeof rec);
    memcpy(rec, &now.sec, sizeof now.sec);
    memcpy(rec + 8, &now.nsec, sizeof now.nsec);
    uint16_t crc = hash_crc16(rec, sizeof rec, 0);

    char text[64];
    str_sprintf_s(text, sizeof text, "%s_%04x", name ? name : "", (unsigned)crc);
    mutex_lock(g_tname_mutex);
    int r = g_tname_tree ? 0 : -1;  // released meanwhile
    if (g_tname_tree) avl_insert(g_tname_tree, tname_key(tid), text);
    mutex_unlock(g_tname_mutex);
    return r;
}

char *os_thread_name_get(char *buf, uint64_t len) {
    uint32_t tid = os_sys_gettid();
    if (g_tname_state == 0) os_thread_name_init();
    if (g_tname_state == 2) {
        // Copied out under the lock and formatted after it: a formatting failure logs,
        // and the log call asks for this thread's name again.
        char name[64];
        mutex_lock(g_tname_mutex);
        const char *found = g_tname_tree ? (const char *)avl_get(g_tname_tree, tname_key(tid)) : nullptr;
        if (found) str_safecopy2(name, sizeof name, found);
        mutex_unlock(g_tname_mutex);
        if (found) {
            str_sprintf_s(buf, len, "%s_%lu", name, (unsigned long)tid);
            return buf;
        }
    }
    str_sprintf_s(buf, len, "%lu", (unsigned long)tid);
    return buf;
}

int os_thread_name_del(void) {
    if (g_tname_state != 2) return 0;
    uint32_t tid = os_sys_gettid();
    mutex_lock(g_tname_mutex);
    if (g_tname_tree) avl_delete(g_tname_tree, tname_key(tid));
    mutex_unlock(g_tname_mutex);
    return 0;
}
