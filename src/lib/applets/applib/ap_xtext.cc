// Text, path, link and descriptor helpers of the applets.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "applets/applib/ap_misc.h"
#include "applets/applib/ap_xfuncs.h"
#include "libpal/os/os_fs.h"

/* ---- numbers ---- */

static char g_num_buf[12];  // the decimal forms of 32-bit values

// Collects the digits lowest first in tmp, then copies them out in reverse. Returns the address of
// the terminator, so a caller can go on appending there. A short buffer keeps the leading digits:
// 1234 with buflen 3 gives "12".
char *utoa_to_buf(unsigned n, char *buf, unsigned buflen) {
    if (!buflen) return buf;
    char tmp[12];
    int len = 0;
    // Tested at the end, so that 0 still produces one digit.
    do tmp[len++] = (char)('0' + n % 10);
    while ((n /= 10) != 0);
    while (len && buflen > 1) {
        *buf++ = tmp[--len];
        buflen--;
    }
    *buf = '\0';
    return buf;
}

char *itoa_to_buf(int n, char *buf, unsigned buflen) {
    if (buflen && n < 0) {
        *buf++ = '-';
        buflen--;
        // Negating as unsigned keeps the most negative int defined: -2147483648 becomes
        // 2147483648. With its sign and terminator that takes exactly the 12 bytes of g_num_buf.
        return utoa_to_buf(0u - (unsigned)n, buf, buflen);
    }
    return utoa_to_buf((unsigned)n, buf, buflen);
}

// The result lives in a buffer shared with itoa and is overwritten by the next call of either, so
// two results can't be used in one expression.
char *utoa(unsigned n) {
    utoa_to_buf(n, g_num_buf, sizeof g_num_buf);
    return g_num_buf;
}

char *itoa(int n) {
    itoa_to_buf(n, g_num_buf, sizeof g_num_buf);
    return g_num_buf;
}

// Writes two digits per byte, high half first (0x4f gives "4f"), and adds no terminator. dst needs
// 2 * count bytes; the returned end is where the caller may terminate or append.
char *bin2hex(char *dst, const char *src, int count) {
    static const char hex[] = "0123456789abcdef";
    while (count-- > 0) {
        unsigned char c = (unsigned char)*src++;
        *dst++ = hex[c >> 4];
        *dst++ = hex[c & 0xf];
    }
    return dst;
}

static int hexval(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Setting bit 0x20 folds upper case to lower: 'A' (0x41) becomes 'a' (0x61).
    c = (unsigned char)(c | 0x20);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads up to count digit pairs, each optionally followed by a colon: "1a:2b" with count 2 stores
// 0x1a and 0x2b. Returns the end of the output, or null with errno EINVAL for a bad digit and
// ERANGE for text left over after count bytes.
char *hex2bin(char *dst, const char *src, int count) {
    // Set in advance for the two early returns inside the loop.
    errno = EINVAL;
    while (*src && count) {
        int hi = hexval((unsigned char)src[0]);
        if (hi < 0) return nullptr;
        // An odd number of digits fails here, since the terminator is no hex digit.
        int lo = hexval((unsigned char)src[1]);
        if (lo < 0) return nullptr;
        *dst++ = (char)(hi << 4 | lo);
        src += 2;
        count--;
        if (*src == ':') src++;
    }
    errno = *src ? ERANGE : 0;
    return *src ? nullptr : dst;
}

/* ---- text ---- */

char *skip_whitespace(const char *s) {
    while (*s == ' ' || (unsigned char)(*s - 9) <= 4) s++;
    // The loop above also stops at the end of the string: 0 - 9 wraps to 247 as an unsigned char,
    // well above 4.
    return (char *)s;
}

char *skip_non_whitespace(const char *s) {
    while (*s != '\0' && *s != ' ' && (unsigned char)(*s - 9) > 4) s++;
    // Here the terminator needs its own test in the loop, because it doesn't count as whitespace.
    return (char *)s;
}

// Copies at most size - 1 bytes and terminates the result unless size is 0. Unlike strncpy it
// doesn't pad the rest, and strnlen keeps it from reading src beyond what can fit.
char *safe_strncpy(char *dst, const char *src, size_t size) {
    if (!size) return dst;
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    return dst;
}

char *overlapping_strcpy(char *dst, const char *src) {
    // memmove, because the two strings may share storage; the + 1 carries the terminator along.
    if (dst != src) memmove(dst, src, strlen(src) + 1);
    return dst;
}

void *ap_mempcpy(void *dst, const void *src, size_t len) {
    // A zero length skips memcpy, which must not be given null pointers even then.
    if (len) memcpy(dst, src, len);
    return (char *)dst + len;
}

// Steps over the program name and at most one "--". argv[0] must exist, since it is passed without
// a test.
char **skip_dashdash(char **argv) {
    argv++;
    if (argv[0] && argv[0][0] == '-' && argv[0][1] == '-' && argv[0][2] == '\0') argv++;
    return argv;
}

// Accepts exactly one operand after an optional "--"; none or several lead to the usage text.
char *single_argv(char **argv) {
    argv = skip_dashdash(argv);
    if (!argv[0] || argv[1]) ap_show_usage();
    return argv[0];
}

// Returns the address of the last character, so that callers can cut it off in place. Null and
// empty strings give null, which keeps the - 1 below from stepping before the start.
char *last_char_is(const char *s, int c) {
    if (!s || !*s) return nullptr;
    const char *p = s + strlen(s) - 1;
    return (unsigned char)*p == (unsigned char)c ? (char *)p : nullptr;
}

// A trailing slash gives an empty name: "a/b/" yields "".
const char *ap_basename(const char *name) {
    const char *slash = strrchr(name, '/');
    return slash ? slash + 1 : name;
}

char *ap_get_last_path_component_nostrip(const char *path) {
    const char *slash = strrchr(path, '/');
    // The root directory "/" is its own last component, where ap_basename would return an empty
    // string.
    if (!slash || (slash == path && !slash[1])) return (char *)path;
    return (char *)slash + 1;
}

// Cuts trailing slashes in the caller's buffer before looking for the name: "/usr/lib//" yields
// "lib". The first character is left alone, so "//" becomes "/" and not an empty string.
char *ap_get_last_path_component_strip(char *path) {
    char *slash = last_char_is(path, '/');
    if (slash)
        while (*slash == '/' && slash != path) *slash-- = '\0';
    return ap_get_last_path_component_nostrip(path);
}

// Joins with a single slash whatever the two sides bring: "/usr" and "//lib" give "/usr/lib". A
// null or empty path adds no slash, so the result is then just the stripped filename. The caller
// owns the new string.
char *concat_path_file(const char *path, const char *filename) {
    if (!path) path = "";
    const char *lc = last_char_is(path, '/');
    while (*filename == '/') filename++;
    // Joined by hand: tree walks call this once per entry.
    size_t a = strlen(path), sep = lc == nullptr && *path ? 1 : 0, b = strlen(filename);
    char *out = (char *)xmalloc(a + sep + b + 1);
    memcpy(out, path, a);
    if (sep) out[a] = '/';
    memcpy(out + a + sep, filename, b + 1);
    return out;
}

char *concat_subpath_file(const char *path, const char *f) {
    // Refuses "." and "..", so that a directory walk doesn't descend into itself or climb to its
    // parent.
    if (f[0] == '.' && (f[1] == '\0' || (f[1] == '.' && f[2] == '\0'))) return nullptr;
    return concat_path_file(path, f);
}

// Returns what follows the key: "/dev/tty1" with "/dev/" gives "tty1". A string shorter than the
// key fails at its terminator, so nothing past it is read.
char *is_prefixed_with(const char *string, const char *key) {
    while (*key != '\0') {
        if (*key != *string) return nullptr;
        key++;
        string++;
    }
    return (char *)string;
}

char *is_suffixed_with(const char *string, const char *key) {
    size_t ls = strlen(string), lk = strlen(key);
    // Without this test the subtraction below would point before the start of string.
    if (lk > ls) return nullptr;
    return strcmp(string + ls - lk, key) == 0 ? (char *)string + ls - lk : nullptr;
}

int index_in_str_array(const char *const string_array[], const char *key) {
    for (int i = 0; string_array[i]; i++)
        if (strcmp(string_array[i], key) == 0) return i;
    return -1;
}

// The list is one block of strings laid end to end and closed by an empty one, so "on\0off\0" with
// the key "off" gives 1.
int index_in_strings(const char *strings, const char *key) {
    for (int i = 0; *strings; i++) {
        if (strcmp(strings, key) == 0) return i;
        strings += strlen(strings) + 1;
    }
    return -1;
}

// Lets a name be abbreviated as long as one entry fits: with "list" and "load", "lo" gives 1 while
// "l" fits both and gives -1. An empty key, which would fit everything, gives -1 too.
int index_in_substr_array(const char *const string_array[], const char *key) {
    size_t len = strlen(key);
    int found = -1;
    if (!len) return -1;
    for (int i = 0; string_array[i]; i++) {
        if (strncmp(string_array[i], key, len) != 0) continue;
        if (string_array[i][len] == '\0') return i;  // an exact name wins
        if (found >= 0) return -1;                   // ambiguous
        found = i;
    }
    return found;
}

// The same abbreviation match over a packed list like that of index_in_strings.
int index_in_substrings(const char *strings, const char *key) {
    size_t len = strlen(key);
    int found = -1;
    if (!len) return -1;
    for (int i = 0; *strings; i++) {
        if (strncmp(strings, key, len) == 0) {
            if (strings[len] == '\0') return i;
            if (found >= 0) return -1;
            found = i;
        }
        strings += strlen(strings) + 1;
    }
    return found;
}

unsigned string_array_len(char **argv) {
    unsigned n = 0;
    while (argv && argv[n]) n++;
    return n;
}

char *skip_dev_pfx(const char *tty_name) {
    const char *rest = is_prefixed_with(tty_name, "/dev/");
    return (char *)(rest ? rest : tty_name);
}

// Returns the first position that can't belong to a variable name: for "PATH=x" the '='. If the
// very first character is unsuitable, such as a digit, the result is name itself, which is how a
// caller detects that there is no name.
const char *endofname(const char *name) {
    unsigned char c = (unsigned char)*name;
    if (!isalpha(c) && c != '_') return name;
    while (*++name) {
        c = (unsigned char)*name;
        if (!isalnum(c) && c != '_') break;
    }
    return name;
}

// The result points into the environment, the user record or a literal, so it isn't the caller's
// to free.
const char *get_shell_name(void) {
    const char *shell = getenv("SHELL");
    if (shell && shell[0]) return shell;
    struct passwd *pw = ap_getpwuid(getuid());
    if (pw && pw->pw_shell && pw->pw_shell[0]) return pw->pw_shell;
    return "/bin/sh";
}

/* ---- links and paths ---- */

char *xmalloc_readlink(const char *path) {
    size_t size = 0;
    char *buf = nullptr;
    for (;;) {
        size += 80;
        buf = (char *)xrealloc(buf, size);
        // readlink doesn't terminate its output and cuts it silently. A result that fills the
        // buffer may therefore be incomplete, and the loop retries with 80 bytes more: an 80-byte
        // target needs the second round.
        ssize_t n = readlink(path, buf, size);
        if (n < 0) {
            ap_free(buf);
            return nullptr;
        }
        if ((size_t)n < size) {
            buf[n] = '\0';
            return buf;
        }
    }
}

char *xmalloc_readlink_or_warn(const char *path) {
    char *buf = xmalloc_readlink(path);
    if (!buf) {
        // readlink reports EINVAL when the path exists but is no link, and its standard text
        // wouldn't tell the user that.
        const char *text = errno == EINVAL ? "not a symlink" : strerror(errno);
        ap_error_msg("%s: cannot read link: %s", path, text);
    }
    return buf;
}

// Walks a chain of links by hand and returns the name at its end, which need not exist. The result
// is a new string owned by the caller.
char *xmalloc_follow_symlinks(const char *path) {
    char *file = xstrdup(path);
    for (int looping = 0; looping < 20; looping++) {
        char *target = xmalloc_readlink(file);
        if (!target) {
            // EINVAL means file is no link, ENOENT that it is missing; other errors, such as a
            // denied directory, fail the call.
            if (errno == EINVAL || errno == ENOENT) return file;  // the end of the chain
            ap_free(file);
            return nullptr;
        }
        if (target[0] != '/') {
            char *slash = strrchr(file, '/');
            if (slash) {
                *slash = '\0';
                char *joined = concat_path_file(file, target);
                ap_free(target);
                target = joined;
            }
        }
        ap_free(file);
        file = target;
    }
    // After 20 links the chain is taken for a loop.
    ap_free(file);
    errno = ELOOP;
    return nullptr;
}

char *xmalloc_realpath(const char *path) {
    char *r = realpath(path, nullptr);  // system allocation, copied into the pool
    if (!r) return nullptr;
    char *out = xstrdup(r);
    free(r);
    return out;
}

char *xmalloc_realpath_coreutils(const char *path) {
    char *buf = xmalloc_realpath(path);
    // Only a missing name gets the fallbacks below; a link loop, for instance, fails here with
    // ELOOP.
    if (buf || errno != ENOENT) return buf;
    // A dangling link: resolve its target instead.
    char *target = xmalloc_readlink(path);
    if (target) {
        char *joined = target;
        if (target[0] != '/') {
            char *dir = xstrdup(path);
            char *slash = strrchr(dir, '/');
            if (slash) {
                *slash = '\0';
                joined = concat_path_file(dir, target);
                ap_free(target);
            }
            ap_free(dir);
        }
        // Recursion follows links that lead to further dangling links. It ends on a loop, because
        // realpath then fails with something other than ENOENT.
        buf = xmalloc_realpath_coreutils(joined);
        ap_free(joined);
        return buf;
    }
    // A missing last component: resolve the parent and append the name.
    char *copy = xstrdup(path);
    char *last = ap_get_last_path_component_strip(copy);
    char *dir;
    // No slash in the path, so the name belongs to the current directory.
    if (last == copy)
        dir = xmalloc_realpath(".");
    else {
        // Cuts the slash before the name: "/tmp/new" resolves "/tmp" and appends "new". For "/new"
        // nothing remains in copy, hence the "/" below.
        last[-1] = '\0';
        dir = xmalloc_realpath(copy[0] ? copy : "/");
    }
    // With an unresolvable parent buf is still null from the first attempt, so at most the last
    // component may be missing.
    if (dir) buf = concat_path_file(dir, last);
    ap_free(dir);
    ap_free(copy);
    return buf;
}

// Takes over the caller's buffer: it is resized, or freed on failure, so the old pointer must not
// be used afterwards. ERANGE means the path didn't fit and leads to another 64 bytes; on success
// the block is trimmed to the string.
char *xrealloc_getcwd_or_warn(char *cwd) {
    size_t size = 128;
    for (;;) {
        size += 64;
        cwd = (char *)xrealloc(cwd, size);
        if (getcwd(cwd, size)) return (char *)xrealloc(cwd, strlen(cwd) + 1);
        if (errno != ERANGE) {
            ap_free(cwd);
            ap_simple_perror_msg("getcwd");
            return nullptr;
        }
    }
}

/* ---- descriptors ---- */

static int host_fd(int fd) {
    // Descriptors here are numbers in the library's table, while fcntl, ttyname_r and mmap need
    // the host's own; a number without a table entry is passed on unchanged.
    os_file *f = pl_fd_get_file(fd);
    int h = f ? os_file_fileno(f) : -1;
    return h >= 0 ? h : fd;
}

void close_on_exec_on(int fd) {
    int h = host_fd(fd);
    int fl = fcntl(h, F_GETFD);
    // The flags are read first and written back, so that others already set survive.
    if (fl >= 0) fcntl(h, F_SETFD, fl | FD_CLOEXEC);
}

char *xmalloc_ttyname(int fd) {
    char buf[128];
    if (ttyname_r(host_fd(fd), buf, sizeof buf - 1) != 0) return nullptr;
    buf[sizeof buf - 1] = '\0';
    return xstrdup(buf);
}

// Needs 16 writable bytes in dst; strncpy fills what a shorter name leaves with zeros.
void strncpy_ifname(char *dst, const char *src) { strncpy(dst, src, 16); }

// Failure is MAP_FAILED, not null. The mapping is private and read-only, and stays valid after fd
// is closed.
void *mmap_read(int fd, size_t size) { return mmap(nullptr, size, PROT_READ, MAP_PRIVATE, host_fd(fd), 0); }

void *mmap_anon(size_t size) {
    return mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

void *xmmap_anon(size_t size) {
    void *p = mmap_anon(size);
    if (p == MAP_FAILED) ap_die_memory_exhausted();
    return p;
}

/* ---- uuid ---- */

void generate_uuid(uint8_t *buf) {
    // The generator below XORs into these bytes, so any that the read doesn't fill must start from
    // a known value.
    memset(buf, 0, 16);
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        size_t got = 0;
        while (got < 16) {
            ssize_t n = read(fd, buf + got, 16 - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += (size_t)n;
        }
        close(fd);
    }
    // Mixed with a generator of its own, so that a short read still varies.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t x = ((uint64_t)getpid() << 32) ^ (uint64_t)ts.tv_sec ^ ((uint64_t)ts.tv_nsec << 12);
    for (int pass = 0; pass < (x ? 2 : 1); pass++) {
        for (int i = 0; i < 16; i++) {
            // A nonzero x stays nonzero through these three steps, so the sequence can't die out
            // at 0.
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            buf[i] ^= (uint8_t)(x >> 24);
        }
    }
    // Marks the bytes as a version 4 (random) UUID: the high half of byte 6 becomes 4, so 0xab
    // turns into 0x4b, and the top two bits of byte 8 become 10, so 0xff turns into 0xbf.
    buf[6] = (uint8_t)((buf[6] & 0x0f) | 0x40);
    buf[8] = (uint8_t)((buf[8] & 0x3f) | 0x80);
}
