// Status codes and their message texts, the translations between status codes
// and errno values, error records, errno texts and code-to-name tables.
#include "libpal/comm/verr.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "liblog/liblog.h"
#include "libpal/basic/pl_sort.h"
#include "libpal/string/str_safe.h"

// Turns numeric codes into text and translates them between two numbering schemes. One generated
// table answers message lookups, and two switches map errno values to status codes and back; the
// pair is not a strict inverse, as several errno values share one status code. Error records keep
// a code, a source position and a formatted message, and fall back on the table when the message
// is empty. Errno texts go through one routine that writes to a buffer and leaves errno as it was.
// The code-to-name helpers work on tables owned by the caller, and sorting must come before the
// binary search.
#define TAG "pal"

// Scanned from the first row by verr2str: the first row with a code wins.
const verr_msg verr_msg_table[] = {
#define VERR_XX_ROW(name, code, msg) {msg, code},
    VERR_CODE_LIST(VERR_XX_ROW)
#undef VERR_XX_ROW
    {nullptr, 0},
};

// A linear scan that stops at the row with a null message. That last row also carries code 0, but
// the loop ends before comparing it, so 0 is answered by the success row.
const char *verr2str(int code) {
    for (const verr_msg *row = verr_msg_table; row->msg; row++) {
        if (row->code == (int32_t)code) return row->msg;
    }
    LOG_DBG(TAG, "Invalid errno=%d (0x%x)\n", code, (unsigned)code);
    return "Invalid error code";
}

// Expects a positive errno value as the system sets it. A negated one such as -ENOENT matches no
// case and ends as VERR_GENERAL_FAILURE with a warning.
int os_verr_get(int eno) {
    switch (eno) {
    case 0: return 0;
    // EPERM and EACCES both become VERR_ACCESS_DENIED, and verr_2_posix turns that into EPERM, so
    // a round trip changes EACCES to EPERM.
    case EPERM: return VERR_ACCESS_DENIED;
    case ENOENT: return VERR_FILE_NOT_FOUND;
    case ESRCH: return VERR_PROCESS_NOT_FOUND;
    case EINTR: return VERR_INTERRUPTED;
    case EIO: return VERR_DEV_IO_ERROR;
    case ENXIO: return VERR_NO_SUCH_DEVICE;
    case E2BIG: return VERR_TOO_MUCH_DATA;
    case ENOEXEC: return VERR_BAD_EXE_FORMAT;
    case EBADF: return VERR_INVALID_HANDLE;
    case ECHILD: return VERR_PROCESS_NOT_FOUND;
    case EAGAIN: return VERR_TRY_AGAIN;
    case ENOMEM: return VERR_NO_MEMORY;
    case EACCES: return VERR_ACCESS_DENIED;
    case EFAULT: return VERR_INVALID_POINTER;
    case EBUSY: return VERR_RESOURCE_BUSY;
    case EEXIST: return VERR_ALREADY_EXISTS;
    case EXDEV: return VERR_NOT_SAME_DEVICE;
    // Shares its code with ENOENT, so translating back gives ENOENT and not ENODEV.
    case ENODEV: return VERR_FILE_NOT_FOUND;
    case ENOTDIR: return VERR_PATH_NOT_FOUND;
    case EISDIR: return VERR_IS_A_DIRECTORY;
    case EINVAL: return VERR_INVALID_PARAMETER;
    // The system-wide and the per-process file limit become one code, which translates back to
    // EMFILE.
    case ENFILE: return VERR_TOO_MANY_OPEN_FILES;
    case EMFILE: return VERR_TOO_MANY_OPEN_FILES;
    case ENOTTY: return VERR_INVALID_FUNCTION;
    case ETXTBSY: return VERR_SHARING_VIOLATION;
    case EFBIG: return VERR_FILE_TOO_BIG;
    case ENOSPC: return VERR_DISK_FULL;
    case ESPIPE: return VERR_SEEK_ON_DEVICE;
    case EROFS: return VERR_WRITE_PROTECT;
    case EPIPE: return VERR_BROKEN_PIPE;
    case EDOM: return VERR_INVALID_PARAMETER;
    case ERANGE: return VERR_INVALID_PARAMETER;
    case EDEADLK: return VERR_DEADLOCK;
    case ENAMETOOLONG: return VERR_FILENAME_TOO_LONG;
    case ENOLCK: return VERR_FILE_LOCK_FAILED;
    case ENOSYS: return VERR_NOT_IMPLEMENTED;
    case ENOTEMPTY: return VERR_DIR_NOT_EMPTY;
    case ELOOP: return VERR_TOO_MANY_SYMLINKS;
    case ENODATA: return VERR_NO_DATA;
#ifdef ENONET
    // Guarded because not every platform defines this errno; the same holds for the other #ifdef
    // cases in both switches.
    case ENONET: return VERR_NET_NO_NETWORK;
#endif
    case EPROTO: return VERR_NET_PROTOCOL_ERROR;
    case EOVERFLOW: return VERR_TOO_MUCH_DATA;
#ifdef ENOTUNIQ
    case ENOTUNIQ: return VERR_NET_NOT_UNIQUE_NAME;
#endif
#ifdef EBADFD
    case EBADFD: return VERR_INVALID_HANDLE;
#endif
    case EILSEQ: return VERR_NO_TRANSLATION;
#ifdef ERESTART
    case ERESTART: return VERR_INTERRUPTED;
#endif
    case ENOTSOCK: return VERR_NET_NOT_SOCKET;
    case EDESTADDRREQ: return VERR_NET_DEST_ADDRESS_REQUIRED;
    case EMSGSIZE: return VERR_NET_MSG_SIZE;
    case EPROTOTYPE: return VERR_NET_PROTOCOL_TYPE;
    case ENOPROTOOPT: return VERR_NET_PROTOCOL_NOT_AVAILABLE;
    case EPROTONOSUPPORT: return VERR_NET_PROTOCOL_NOT_SUPPORTED;
    case ESOCKTNOSUPPORT: return VERR_NET_SOCKET_TYPE_NOT_SUPPORTED;
    case ENOTSUP: return VERR_NOT_SUPPORTED;
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
    // Compiled only where the two constants differ. Where they are equal, as on Linux, a second
    // case label with the same value would not compile.
    case EOPNOTSUPP: return VERR_NOT_SUPPORTED;
#endif
    case EPFNOSUPPORT: return VERR_NET_PROTOCOL_FAMILY_NOT_SUPPORTED;
    case EAFNOSUPPORT: return VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED;
    case EADDRINUSE: return VERR_NET_ADDRESS_IN_USE;
    case EADDRNOTAVAIL: return VERR_NET_ADDRESS_NOT_AVAILABLE;
    case ENETDOWN: return VERR_NET_DOWN;
    case ENETUNREACH: return VERR_NET_UNREACHABLE;
    case ENETRESET: return VERR_NET_CONNECTION_RESET;
    case ECONNABORTED: return VERR_NET_CONNECTION_ABORTED;
    case ECONNRESET: return VERR_NET_CONNECTION_RESET_BY_PEER;
    case ENOBUFS: return VERR_NET_NO_BUFFER_SPACE;
    case EISCONN: return VERR_NET_ALREADY_CONNECTED;
    case ENOTCONN: return VERR_NET_NOT_CONNECTED;
    case ESHUTDOWN: return VERR_NET_SHUTDOWN;
    case ETOOMANYREFS: return VERR_NET_TOO_MANY_REFERENCES;
    case ETIMEDOUT: return VERR_TIMEOUT;
    case ECONNREFUSED: return VERR_NET_CONNECTION_REFUSED;
    case EHOSTDOWN: return VERR_NET_HOST_DOWN;
    case EHOSTUNREACH: return VERR_NET_HOST_UNREACHABLE;
    case EALREADY: return VERR_NET_ALREADY_IN_PROGRESS;
    case EINPROGRESS: return VERR_NET_IN_PROGRESS;
    // An exhausted quota counts as a full disk and comes back from verr_2_posix as ENOSPC.
    case EDQUOT: return VERR_DISK_FULL;
#ifdef ENOMEDIUM
    case ENOMEDIUM: return VERR_MEDIA_NOT_PRESENT;
#endif
#ifdef EMEDIUMTYPE
    case EMEDIUMTYPE: return VERR_MEDIA_NOT_RECOGNIZED;
#endif
    case ECANCELED: return VERR_ABORTED;
    default: break;
    }
    // Zero was handled above, so an unmapped errno never looks like success to the caller.
    LOG_WARN(TAG, "unkown eno=%d\n", eno);
    return VERR_GENERAL_FAILURE;
}

// Returns a positive errno value, or 0 for success. EPERM is ambiguous: it stands for denied
// access, for the general failure and for every code without a case.
int verr_2_posix(int code) {
    switch (code) {
    case 0: return 0;
    case VERR_GENERAL_FAILURE: return EPERM;
    case VERR_INVALID_PARAMETER: return EINVAL;
    case VERR_INVALID_HANDLE: return EBADF;
    case VERR_INVALID_POINTER: return EFAULT;
    case VERR_NO_MEMORY: return ENOMEM;
    case VERR_NOT_IMPLEMENTED: return ENOSYS;
    case VERR_ABORTED: return ECANCELED;
    case VERR_INVALID_FUNCTION: return ENOTTY;
    case VERR_NOT_SUPPORTED: return ENOTSUP;
    case VERR_ACCESS_DENIED: return EPERM;
    case VERR_INTERRUPTED: return EINTR;
    case VERR_TIMEOUT: return ETIMEDOUT;
    case VERR_TOO_MUCH_DATA: return E2BIG;
    case VERR_PROCESS_NOT_FOUND: return ESRCH;
    case VERR_TRY_AGAIN: return EAGAIN;
    case VERR_NO_TRANSLATION: return EILSEQ;
    case VERR_FILE_NOT_FOUND: return ENOENT;
    case VERR_PATH_NOT_FOUND: return ENOTDIR;
    case VERR_ALREADY_EXISTS: return EEXIST;
    case VERR_TOO_MANY_OPEN_FILES: return EMFILE;
    case VERR_SEEK_ON_DEVICE: return ESPIPE;
    case VERR_WRITE_PROTECT: return EROFS;
    case VERR_SHARING_VIOLATION: return ETXTBSY;
    case VERR_FILE_LOCK_FAILED: return ENOLCK;
    case VERR_NOT_SAME_DEVICE: return EXDEV;
    case VERR_FILENAME_TOO_LONG: return ENAMETOOLONG;
#ifdef ENOMEDIUM
    case VERR_MEDIA_NOT_PRESENT: return ENOMEDIUM;
#endif
#ifdef EMEDIUMTYPE
    case VERR_MEDIA_NOT_RECOGNIZED: return EMEDIUMTYPE;
#endif
    case VERR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case VERR_IS_A_DIRECTORY: return EISDIR;
    case VERR_FILE_TOO_BIG: return EFBIG;
    case VERR_RESOURCE_BUSY: return EBUSY;
    case VERR_DISK_FULL: return ENOSPC;
    case VERR_TOO_MANY_SYMLINKS: return ELOOP;
    case VERR_DEV_IO_ERROR: return EIO;
    // Two status codes share ENXIO, and os_verr_get turns it back into VERR_NO_SUCH_DEVICE, so the
    // not-ready meaning is lost on a round trip.
    case VERR_IO_NOT_READY: return ENXIO;
    case VERR_NO_SUCH_DEVICE: return ENXIO;
    case VERR_BROKEN_PIPE: return EPIPE;
    case VERR_NO_DATA: return ENODATA;
    case VERR_DEADLOCK: return EDEADLK;
#ifdef ENONET
    case VERR_NET_NO_NETWORK: return ENONET;
#endif
#ifdef ENOTUNIQ
    case VERR_NET_NOT_UNIQUE_NAME: return ENOTUNIQ;
#endif
    case VERR_NET_IN_PROGRESS: return EINPROGRESS;
    case VERR_NET_ALREADY_IN_PROGRESS: return EALREADY;
    case VERR_NET_NOT_SOCKET: return ENOTSOCK;
    case VERR_NET_DEST_ADDRESS_REQUIRED: return EDESTADDRREQ;
    case VERR_NET_MSG_SIZE: return EMSGSIZE;
    case VERR_NET_PROTOCOL_TYPE: return EPROTOTYPE;
    case VERR_NET_PROTOCOL_NOT_AVAILABLE: return ENOPROTOOPT;
    case VERR_NET_PROTOCOL_NOT_SUPPORTED: return EPROTONOSUPPORT;
    case VERR_NET_SOCKET_TYPE_NOT_SUPPORTED: return ESOCKTNOSUPPORT;
    // ENOTSUP translates back to the general VERR_NOT_SUPPORTED and not to this network code.
    case VERR_NET_OPERATION_NOT_SUPPORTED: return ENOTSUP;
    case VERR_NET_PROTOCOL_FAMILY_NOT_SUPPORTED: return EPFNOSUPPORT;
    case VERR_NET_ADDRESS_FAMILY_NOT_SUPPORTED: return EAFNOSUPPORT;
    case VERR_NET_ADDRESS_IN_USE: return EADDRINUSE;
    case VERR_NET_ADDRESS_NOT_AVAILABLE: return EADDRNOTAVAIL;
    case VERR_NET_DOWN: return ENETDOWN;
    case VERR_NET_UNREACHABLE: return ENETUNREACH;
    case VERR_NET_CONNECTION_RESET: return ENETRESET;
    case VERR_NET_CONNECTION_ABORTED: return ECONNABORTED;
    case VERR_NET_CONNECTION_RESET_BY_PEER: return ECONNRESET;
    case VERR_NET_NO_BUFFER_SPACE: return ENOBUFS;
    case VERR_NET_ALREADY_CONNECTED: return EISCONN;
    case VERR_NET_NOT_CONNECTED: return ENOTCONN;
    case VERR_NET_SHUTDOWN: return ESHUTDOWN;
    case VERR_NET_TOO_MANY_REFERENCES: return ETOOMANYREFS;
    case VERR_NET_CONNECTION_REFUSED: return ECONNREFUSED;
    case VERR_NET_HOST_DOWN: return EHOSTDOWN;
    case VERR_NET_HOST_UNREACHABLE: return EHOSTUNREACH;
    case VERR_NET_PROTOCOL_ERROR: return EPROTO;
    case VERR_BAD_EXE_FORMAT: return ENOEXEC;
    default: break;
    }
    // Reached by codes that have no errno counterpart here. For example VERR_OUT_OF_RANGE (-54) is
    // logged and becomes EPERM.
    LOG_WARN(TAG, "unkown verrno = %d\n", code);
    return EPERM;
}

// The result is the errno value itself and not -1. Code 0 sets errno to 0.
int verr_set_errno(int code) {
    int eno = verr_2_posix(code);
    // Assigned after the translation, because the warning logged for an unknown code could itself
    // change errno.
    errno = eno;
    return eno;
}

int os_set_verr(int code) { return verr_set_errno(code); }

// Error records.

static void verr_vset(verr_info *errp, const char *file, int line, const char *func, int code,
                      const char *fmt, va_list ap) {
    // Only the pointers are stored, so both strings must outlive the record. The __FILE__ and
    // __func__ passed by VERR_SET last for the whole program.
    errp->file = file;
    errp->func = func;
    errp->line = (uint32_t)line;
    errp->code = code;
    // Emptied first, so a null fmt leaves an empty message and verr_get_str answers with the text
    // of the code instead.
    errp->msg[0] = 0;
    if (fmt) {
        // Bounded: a longer message is cut at VERR_MSG_SIZE - 1 characters.
        if (vsnprintf(errp->msg, sizeof errp->msg, fmt, ap) < 0) errp->msg[0] = 0;
    }
}

void verr_set(verr_info *errp, const char *file, int line, const char *func, int code,
              const char *fmt, ...) {
    // A null record is accepted and ignored, so a caller with no interest in the details can pass
    // null.
    if (!errp) return;
    va_list ap;
    va_start(ap, fmt);
    verr_vset(errp, file, line, func, code, fmt, ap);
    va_end(ap);
}

// Formats like verr_set and then appends extra, separated by a space. With "open failed" and extra
// "a.txt" the record holds "open failed a.txt"; a message that already ends in a space gets no
// second one.
void verr_set_ext(verr_info *errp, const char *file, int line, const char *func, int code,
                  const char *extra, const char *fmt, ...) {
    if (!errp) return;
    va_list ap;
    va_start(ap, fmt);
    verr_vset(errp, file, line, func, code, fmt, ap);
    va_end(ap);
    if (!extra) return;  // nothing to append; the strict append would treat null as fatal
    size_t len = strlen(errp->msg);
    // The length test has to come first, since msg[len - 1] would read before the array when the
    // message is empty. An empty message gets the space as well, so the text then starts with one.
    if (len == 0 || errp->msg[len - 1] != ' ') str_safecat(errp->msg, sizeof errp->msg, " ");
    str_safecat(errp->msg, sizeof errp->msg, extra);
}

// Does not return null for any record. When the record has a message, the result points into it
// and is good only while the record exists and is not refilled.
const char *verr_get_str(const verr_info *errp) {
    if (!errp) return "";
    if (errp->msg[0]) return errp->msg;
    return verr2str(errp->code);
}

void verr_copy(verr_info *dst, const verr_info *src) {
    // Copying a record onto itself stops here, before the text copy would get the same buffer as
    // source and destination.
    if (!dst || !src || dst == src) return;
    // The file and func strings are shared with the source record and not duplicated.
    dst->file = src->file;
    dst->line = src->line;
    dst->func = src->func;
    dst->code = src->code;
    str_safecopy(dst->msg, sizeof dst->msg, src->msg);
}

// Errno texts.

static int errno_is_space(unsigned char c) {
    // Takes an unsigned char and compares against fixed characters, so bytes above 127 are never
    // white space and the locale plays no part.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Trims white space at both ends in place.
static void errno_trim(char *s) {
    // The end is trimmed first, so n is the length up to the last visible character. For " ok \n"
    // n drops from 5 to 3, i becomes 1, and 3 bytes move to the front: "ok" and its terminator. A
    // string of nothing but white space ends with n at 0 and stays empty.
    size_t n = strlen(s);
    while (n > 0 && errno_is_space((unsigned char)s[n - 1])) n--;
    s[n] = 0;
    size_t i = 0;
    while (i < n && errno_is_space((unsigned char)s[i])) i++;
    // The ranges overlap, hence memmove. The extra byte carries the terminator along.
    if (i) memmove(s, s + i, n - i + 1);
}

// Writes the text for eno into buf and returns buf. A null buffer or zero length is handed
// straight back with nothing written.
char *os_errno_str_buf(int eno, char *buf, uint64_t len) {
    if (!buf || len == 0) return buf;
    // The calls below may change errno. It is restored before returning, so the caller can still
    // examine it after building a log line.
    int saved = errno;
    if (eno == 0) {
        str_safecopy2(buf, len, "ok");
    } else {
        char tmp[256];
        tmp[0] = 0;
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
        // The GNU variant returns a pointer that may refer to a fixed string and leave tmp
        // untouched, so the result has to be read and not tmp.
        const char *text = strerror_r(eno, tmp, sizeof tmp);
#else
        // The POSIX variant returns a status and writes to tmp. A failure yields an empty string,
        // which leads to the numeric text below.
        const char *text = strerror_r(eno, tmp, sizeof tmp) == 0 ? tmp : "";
#endif
        str_safecopy2(buf, len, text ? text : "");
    }
    errno_trim(buf);
    // Tested after trimming, so a text of only white space counts as missing too. The number is
    // printed unsigned: -1 appears as 4294967295 (0xffffffff).
    if (!buf[0]) snprintf(buf, len, "unkown os_errno=%u (0x%x)", (unsigned)eno, (unsigned)eno);
    errno = saved;
    return buf;
}

// One buffer per thread, so that concurrent callers do not overwrite each other's text.
static thread_local char t_errno_text[256];

// The text stays valid until this thread calls again. Two errno texts in one log line need
// os_errno_str_buf with separate buffers.
const char *os_errno_str(int eno) {
    return os_errno_str_buf(eno, t_errno_text, sizeof t_errno_text);
}

// Reads errno at the moment of the call, so call it before anything else that could overwrite the
// value.
const char *os_last_errno_str(void) { return os_errno_str(errno); }

// Code-to-name tables.

// The answer for a code that no row has; shared by all tables and threads.
static char g_code_name_miss[32];

// The longest result, for -2147483648, takes 19 characters and a terminator, so it fits the
// 32-byte buffer.
static const char *code_name_miss(int code) {
    snprintf(g_code_name_miss, sizeof g_code_name_miss, "unkown(%d)", code);
    return g_code_name_miss;
}

// Index of the row of code: the row at index code when it holds that code, else
// the first row with it; -1 when there is none.
static int code_name_index(int code, const code_name *table, int count) {
    // This constant is -1, which cannot be an index; callers test for a negative result.
    if (!table || count <= 0) return VERR_GENERAL_FAILURE;
    // Answers without a scan when rows sit at the index equal to their code. With repeated codes
    // this row wins over an earlier one: for codes 2, 1, 2 a lookup of 2 gives index 2 and not 0.
    if (code >= 0 && code < count && table[code].code == code) return code;
    for (int i = 0; i < count; i++) {
        if (table[i].code == code) return i;
    }
    return VERR_GENERAL_FAILURE;
}

// Works on a table in any order. The name comes back as the row holds it, so a row with a null
// name gives null.
const char *code_name_get(int code, const code_name *table, int count) {
    int i = code_name_index(code, table, count);
    return i < 0 ? code_name_miss(code) : table[i].name;
}

// Rows must be in ascending order of code, as code_name_sort leaves them; otherwise a code that is
// present can be reported as unknown. For codes -5, 3, 9 a lookup of 9 fails the direct test,
// looks at index 1, moves lo to 2 and finds it there.
const char *code_name_bsearch(int code, const code_name *table, int count) {
    if (table && count > 0) {
        if (code >= 0 && code < count && table[code].code == code) return table[code].name;
        int lo = 0, hi = count - 1;
        while (lo <= hi) {
            // Written this way so that the sum of two large indexes cannot overflow.
            int mid = lo + (hi - lo) / 2;
            if (table[mid].code == code) return table[mid].name;
            if (table[mid].code < code) lo = mid + 1;
            else hi = mid - 1;
        }
    }
    return code_name_miss(code);
}

static int code_name_cmp(const void *a, const void *b) {
    int32_t x = ((const code_name *)a)->code, y = ((const code_name *)b)->code;
    // Compared and not subtracted, because the difference of two distant codes, such as
    // -2147483648 and 1, does not fit in 32 bits.
    return x < y ? -1 : x > y ? 1 : 0;
}

void code_name_sort(code_name *table, int count) {
    // Also keeps a negative count from turning into a huge one in the unsigned cast below.
    if (!table || count < 2) return;
    pl_qsort(table, (uint64_t)count, sizeof *table, code_name_cmp);
}

// Renames an existing row and never adds one; an absent code gives -1. It picks its row as
// code_name_get does, so that lookup returns the new name at once. The table keeps the pointer, so
// name must live as long as the table uses it.
int code_name_set(int code, code_name *table, int count, const char *name) {
    int i = code_name_index(code, table, count);
    if (i < 0) return VERR_GENERAL_FAILURE;
    table[i].name = name;
    return 0;
}

// The reverse lookup: an exact, case-sensitive match in which the first row with the name wins and
// rows with a null name are skipped. A miss gives -1, the same number that a row with code -1
// would give.
int code_name_find(const char *name, const code_name *table, int count) {
    if (!name || !table) return VERR_GENERAL_FAILURE;
    for (int i = 0; i < count; i++) {
        if (table[i].name && strcmp(table[i].name, name) == 0) return table[i].code;
    }
    return VERR_GENERAL_FAILURE;
}
