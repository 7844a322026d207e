// Open-flag words and conversions between pal, CreateFile-style, portable and host flags.
#include <fcntl.h>
#include <string.h>

#include "libpal/os/os_file.h"
#include "liblog/liblog.h"

// Translates open modes between four notations: words, CreateFile-style access and disposition,
// portable flags and host flags. Pal flags are the common middle form; os_oflag2sys skips it and
// goes straight from portable to host flags. The functions keep no state. Bits without a
// counterpart in the target notation are dropped silently, while an unknown word is logged.
#define TAG "pal"

// A null or empty string gives 0. The last access word wins, while the extras add up:
// "rw,direct,readonly" yields OS_PF_READ | OS_PF_DIRECT.
uint32_t os_sflag2pf(const char *words) {
    uint32_t access = 0, extra = 0;
    if (!words) return 0;
    const char *p = words;
    while (*p) {
        size_t n = strcspn(p, ",.-");
        if (n) {
            char w[64];
            // The copy is cut to 63 characters and serves just the log line; the comparisons use
            // the full length n.
            size_t k = n < sizeof w - 1 ? n : sizeof w - 1;
            memcpy(w, p, k);
            w[k] = 0;
            if (n == 2 && !strncmp(p, "rw", 2)) access = OS_PF_RDWR;
            else if (n == 8 && !strncmp(p, "readonly", 8)) access = OS_PF_READ;
            else if (n == 6 && !strncmp(p, "direct", 6)) extra |= OS_PF_DIRECT;
            else if (n == 4 && !strncmp(p, "sync", 4)) extra |= OS_PF_SYNC;
            else if (n == 3 && !strncmp(p, "vss", 3)) extra |= OS_PF_VSS;
            else LOG_DBG(TAG, "flags=[%s] not support\n", w);
        }
        p += n;
        if (*p) p++;
    }
    return access | extra;
}

// Execute access counts as read. Both create-new and open-always become plain OS_PF_CREATE, so a
// caller needing exclusive creation must add it, as os_local_file_init_win does.
uint32_t os_wflag2pf(uint32_t access, uint32_t disposition) {
    uint32_t pf = 0;
    int w = (access & OS_W_GENERIC_WRITE) != 0;
    int r = (access & (OS_W_GENERIC_READ | OS_W_GENERIC_EXECUTE)) != 0;
    if (w && r) pf = OS_PF_RDWR;
    else if (w) pf = OS_PF_WRITE;
    else if (r) pf = OS_PF_READ;
    switch (disposition) {
    case OS_W_CREATE_NEW:
    case OS_W_OPEN_ALWAYS: pf |= OS_PF_CREATE; break;
    case OS_W_CREATE_ALWAYS: pf |= OS_PF_CREATE | OS_PF_TRUNC; break;
    case OS_W_TRUNCATE_EXISTING: pf |= OS_PF_TRUNC; break;
    default: break;
    }
    return pf;
}

uint32_t os_oflag2pf(int f) {
    // Four entries cover a two-bit access field; the fourth combination sets no access bit.
    static const uint32_t acc[4] = {OS_PF_READ, OS_PF_WRITE, OS_PF_RDWR, 0};
    uint32_t pf = acc[f & OS_O_ACCMODE];
    if (f & OS_O_APPEND) pf |= OS_PF_APPEND;
    if (f & OS_O_CREAT) pf |= OS_PF_CREATE;
    if (f & OS_O_TRUNC) pf |= OS_PF_TRUNC;
    if (f & OS_O_DIRECT) pf |= OS_PF_DIRECT;
    if (f & OS_O_SYNC) pf |= OS_PF_SYNC;
    return pf | OS_PF_POSIX;
}

int os_oflag2sys(int f) {
    static const int acc[4] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDONLY};
    int fl = acc[f & OS_O_ACCMODE];
    if (f & OS_O_CREAT) fl |= O_CREAT;
    if (f & OS_O_TRUNC) fl |= O_TRUNC;
    if (f & OS_O_APPEND) fl |= O_APPEND;
    if (f & OS_O_EXCL) fl |= O_EXCL;
    if (f & OS_O_DIRECTORY) fl |= O_DIRECTORY;
    if (f & OS_O_SYNC) fl |= O_SYNC;
    if (f & OS_O_NOFOLLOW) fl |= O_NOFOLLOW;
    if (f & OS_O_CLOEXEC) fl |= O_CLOEXEC;
    if (f & OS_O_NONBLOCK) fl |= O_NONBLOCK;
    if (f & OS_O_DIRECT) fl |= O_DIRECT;
    if (f & OS_O_LARGEFILE) fl |= O_LARGEFILE;
    return fl;
}
