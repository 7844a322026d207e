// Platform library start-up and shut-down, and the allocation layer.
#include "libpal/libpal.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "libpal/comm/os_clock.h"
#include "libpal/comm/os_thread_name.h"
#include "libpal/network/os_socket.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_panic.h"
#include "libpal/os/os_sysinfo.h"
#include "libpal/string/str_safe.h"
#include "libpal/tframe/app.h"
#include "libpal/vfile/qvfile.h"
#include "liblog/liblog.h"

// Hands out memory through three replaceable function pointers and brings process-wide state up
// and down. The zeroing, duplicating and formatting helpers draw on those hooks, or on calloc
// while the default malloc hook is in place, so their blocks go back through pl_free. Aligned
// blocks are the exception: they carry a hidden pointer in front and need pl_free_align.
// os_vasprintf_imp can also take its memory from an allocator the caller passes in. One flag
// guards pl_init and pl_exit, so a repeated call of either returns at once.
#define TAG "pal"

// Filled with the system-backed functions from the start, so allocation works before pl_init and
// without any call to pl_malloc_init.
pl_malloc_hooks g_pl_malloc_hooks = {_malloc, _realloc, _free};

int g_pl_page_size;
int g_pl_page_shift;
uint64_t g_pl_phys_mem_size;

static uint8_t g_pl_init_flag;

/* ---- allocation ---- */

void pl_malloc_init(pl_malloc_fn m, pl_realloc_fn r, pl_free_fn f) {
    // The three hooks must belong to one allocator and be installed before the first allocation: a
    // block from the old malloc_fn would otherwise end in the new free_fn.
    PL_ASSERT_FATAL(TAG, m != NULL);
    PL_ASSERT_FATAL(TAG, r != NULL);
    PL_ASSERT_FATAL(TAG, f != NULL);
    g_pl_malloc_hooks.malloc_fn = m;
    g_pl_malloc_hooks.realloc_fn = r;
    g_pl_malloc_hooks.free_fn = f;
}

void *_malloc(uint64_t size) {
    void *p = malloc(size);
    if (!p) {
        LOG_ERR(TAG, "size=%lu malloc failed\n", (unsigned long)size);
        pl_dump_stack();
    }
    return p;
}

void *_realloc(void *p, uint64_t size) {
    // When growing fails, the old block stays valid and still belongs to the caller, who must keep
    // its pointer until the result is known not to be null.
    void *n = realloc(p, size);
    if (!n) {
        LOG_ERR(TAG, "ptr=%p size=%lu realloc failed\n", p, (unsigned long)size);
        pl_dump_stack();
    }
    return n;
}

void _free(void *p) { free(p); }

void *pl_malloc(uint64_t size) { return g_pl_malloc_hooks.malloc_fn(size); }
void *pl_realloc(void *p, uint64_t size) { return g_pl_malloc_hooks.realloc_fn(p, size); }
void pl_free(void *p) { g_pl_malloc_hooks.free_fn(p); }

void *pl_zalloc(uint64_t size) {
    // With the system allocator, calloc: a fresh large block comes zeroed from the
    // kernel, so its pages are not written (the logger's context is over a megabyte).
    if (g_pl_malloc_hooks.malloc_fn == _malloc) {
        void *p = calloc(1, size);
        if (!p) {
            LOG_ERR(TAG, "size=%lu malloc failed\n", (unsigned long)size);
            pl_dump_stack();
        }
        return p;
    }
    // A replaced hook has to supply the block itself: memory from calloc would later reach a
    // free_fn that did not allocate it.
    void *p = pl_malloc(size);
    if (p) memset(p, 0, size);
    return p;
}

void *pl_zalloc_hook(uint64_t size) {
    void *p = g_pl_malloc_hooks.malloc_fn(size);
    if (p) memset(p, 0, size);
    return p;
}

void *pl_calloc(uint64_t n, uint64_t size) {
    uint64_t total;
    // An overflowing product must never give a smaller block.
    if (__builtin_mul_overflow(n, size, &total)) {
        // For example, n = 2^33 and size = 2^31 multiply to 2^64, which would wrap to a total of
        // 0.
        LOG_ERR(TAG, "size=%lu*%lu overflow\n", (unsigned long)n, (unsigned long)size);
        return nullptr;
    }
    return pl_zalloc(total);
}

void *os_realloc0(void *p, uint64_t size) {
    LOG_ERR(TAG, "_realloc not support extend mem clear 0");
    return pl_realloc(p, size);
}

void *pl_memdup(const void *p, uint64_t n) {
    // An empty copy still gets one byte, so null means only that the allocation failed. With n = 0
    // the source is not read and may be null.
    void *d = pl_malloc(n ? n : 1);
    if (d && n) memcpy(d, p, n);
    return d;
}

char *pl_strdup(const char *s) {
    if (!s) return nullptr;
    size_t n = strlen(s) + 1;
    char *d = (char *)pl_malloc(n);
    if (d) memcpy(d, s, n);
    return d;
}

uint64_t pl_strnlen(const char *s, uint64_t n) {
    // The search stops at n bytes, so s needs no terminator within them: "abc" with n = 2 gives 2,
    // with n = 10 it gives 3.
    const void *z = memchr(s, 0, n);
    return z ? (uint64_t)((const char *)z - s) : n;
}

char *pl_strndup(const char *s, uint64_t n) {
    uint64_t len = pl_strnlen(s, n);
    char *d = (char *)pl_malloc(len + 1);
    if (!d) return nullptr;
    memcpy(d, s, len);
    d[len] = 0;
    return d;
}

char *pl_strdup_empty(void) {
    char *d = (char *)pl_malloc(1);
    if (d) d[0] = 0;
    return d;
}

int pl_vsnprintf(char *buf, uint64_t size, const char *fmt, va_list ap) {
    return vsnprintf(buf, size, fmt, ap);
}

int os_vasprintf_imp(char **out, const char *fmt, va_list ap, void *alloc, void *arg) {
    *out = nullptr;
    // Formatting takes two passes, one to measure and one to write. The first consumes its
    // argument list, so it works on a copy and leaves ap intact for the second.
    va_list aq;
    va_copy(aq, ap);
    int len = vsnprintf(nullptr, 0, fmt, aq);
    va_end(aq);
    if (len < 0) {
        LOG_ERR(TAG, "fmt=[%s] vsnprintf failed\n", fmt);
        pl_dump_stack();
        return -1;
    }
    // len leaves out the terminator: "%d" with 42 measures 2 and asks for 3 bytes.
    char *p = arg ? (char *)((pl_alloc_arg_proc)alloc)(arg, (uint64_t)len + 1)
                  : (char *)((pl_alloc_proc)alloc)((uint64_t)len + 1);
    if (!p) return -1;
    int r = vsnprintf(p, (size_t)len + 1, fmt, ap);
    if (r < 0) {
        LOG_ERR(TAG, "fmt=[%s] vsnprintf failed\n", fmt);
        pl_dump_stack();
        // The block came from the caller's allocator; only the platform one is ours to free.
        if (!arg) pl_free(p);
        return -1;
    }
    *out = p;
    return r;
}

int os_vasprintf(char **out, const char *fmt, va_list ap) {
    return os_vasprintf_imp(out, fmt, ap, (void *)pl_malloc, nullptr);
}

int os_asprintf(char **out, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = os_vasprintf(out, fmt, ap);
    va_end(ap);
    return r;
}

void *pl_malloc_align(uint64_t size, uint64_t align) {
    uint8_t *block = (uint8_t *)pl_malloc(size + align + 7);
    if (!block) return nullptr;
    // Rounds down from block + align + 7, which leaves at least 8 bytes in front of the result for
    // the pointer to the real block. With align 64 and a block at 0x1010, the sum 0x1057 rounds to
    // 0x1040 and the pointer sits at 0x1038. The mask works only when align is a power of two.
    uintptr_t a = ((uintptr_t)block + align + 7) & ~(uintptr_t)(align - 1);
    memcpy((void *)(a - 8), &block, sizeof block);
    return (void *)a;
}

void *pl_zalloc_align(uint64_t size, uint64_t align) {
    void *p = pl_malloc_align(size, align);
    if (p) memset(p, 0, size);
    return p;
}

void pl_free_align(void *p) {
    if (!p) return;
    void *block;
    // Fetches the block address stored by pl_malloc_align. A pointer from plain pl_malloc has no
    // such word in front and must not come here.
    memcpy(&block, (uint8_t *)p - 8, sizeof block);
    pl_free(block);
}

/* ---- start-up and shut-down ---- */

int mem_init(void) {
    long ps = sysconf(_SC_PAGESIZE);
    if (ps <= 0) {
        ps = 4096;
        LOG_WARN(TAG, "mem_pagesize get failed fix=4096");
    }
    g_pl_page_size = (int)ps;
    int shift = 0;
    // Counts the halvings down to 1, which is the base-2 logarithm for a power of two: 4096 gives
    // 12.
    for (long v = ps; v > 1; v >>= 1) shift++;
    g_pl_page_shift = shift;
    LOG_VERB(TAG, "pagesize=%d\n", g_pl_page_size);
    g_pl_phys_mem_size = os_get_phys_mem_size();
    return 0;
}

uint64_t pl_sys_id(void) {
    // Read when first needed: four files of /sys at every start otherwise.
    static int read;
    uint64_t id = __atomic_load_n(&g_app.sys_id, __ATOMIC_ACQUIRE);
    // The separate flag lets a lookup that yielded 0 count as done, so it is not repeated on later
    // calls.
    if (id || __atomic_load_n(&read, __ATOMIC_ACQUIRE)) return id;
    id = os_mac_get_first();
    __atomic_store_n(&g_app.sys_id, id, __ATOMIC_RELEASE);
    __atomic_store_n(&read, 1, __ATOMIC_RELEASE);
    return id;
}

void pl_sys_info_init(void) {
    g_app.os_name = "linux";
    g_app.os_arch = QV_ARCH_NAME;
    g_app.os_id = 2;
    g_app.arch_id = QV_ARCH_ID;
    os_get_host_name(g_app.host_name, sizeof g_app.host_name);
    g_app.boot_time = os_get_boot_time();
    os_time now;
    os_get_time(&now);
    g_app.start_time = (uint64_t)now.sec;
    g_app.start_mono_ms = os_get_mono_ms();
    g_app.stop_exit = 1;
    g_app.sys_info_ready = 1;
}

// Already 1 while pl_init is still at work, because the flag is raised before the subsystems
// start.
int pl_is_init(void) { return g_pl_init_flag; }

int pl_init(void) {
    LOG_VERB(TAG, "==>");
    if (g_pl_init_flag) return 0;
    g_pl_init_flag = 1;
    const char *lv = getenv("QV_LOG_LEVEL");
    // Applied before the other steps, so that their own messages already follow the requested
    // level.
    if (lv) log2_set_level_str(nullptr, lv);
    pl_os_init();
    // Writes to a closed socket or pipe must fail with EPIPE, not end the process.
    if (!os_socket_init_env()) LOG_ERR(TAG, "os_socket_init_env failed\n");
    mem_init();
    pl_std_file_init();
    qvfile_init();
    pl_sys_info_init();
    return 0;
}

int pl_exit(void) {
    if (!g_pl_init_flag) return 0;
    // Lowered first, so a second pl_exit does nothing and a later pl_init runs the whole start-up
    // again.
    g_pl_init_flag = 0;
    pl_os_exit();
    log2_exit(nullptr);
    qvfile_exit();
    pl_std_file_exit();
    log2_exit(nullptr);
    // After the log: its closing joins threads (the network target's opener) that
    // name themselves as they start.
    os_thread_name_exit();
    return 0;
}
