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

#define TAG "pal"

// Scanned from the first row by verr2str: the first row with a code wins.
const verr_msg verr_msg_table[] = {
    // General.
    {"Success.", 0},
    {"General failure - DON'T USE THIS!!!.", -1},
    {"Invalid parameter.", -2},
    {"Invalid magic or cookie.", -3},
    {"Invalid handle.", -4},
    {"Failed to lock the address range.", -5},
    {"Invalid memory pointer.", -6},
    {"Failed to patch the IDT.", -7},
    {"Memory allocation failed.", -8},
    {"Already loaded.", -9},
    {"Permission denied.", -10},
    {"Version mismatch.", -11},
    {"The request function is not implemented.", -12},
    {"Invalid flags was given.", -13},
    {"The request was aborted.", -14},
    {"Not equal.", -18},
    {"The specified path does not point at a symbolic link.", -19},
    {"Failed to allocate temporary memory.", -20},
    {"Invalid file mode mask (RTFMODE).", -21},
    {"Incorrect call order.", -22},
    {"There is no TLS (thread local storage) available for storing the current thread.", -23},
    {"Failed to set the TLS (thread local storage) entry which points to our thread structure.", -24},
    {"Not able to allocate contiguous memory.", -26},
    {"No memory available for page table or page directory.", -27},
    {"Already initialized.", -28},
    {"The specified thread is dead.", -29},
    {"The specified thread is not waitable.", -30},
    {"Pagetable not present.", -31},
    {"Invalid context. Typically an API was used by the wrong thread.", -32},
    {"The per process timer is busy.", -33},
    {"Address conflict.", -34},
    {"Unresolved (unknown) host platform error.", -35},
    {"Invalid function.", -36},
    {"Not supported.", -37},
    {"Access denied.", -38},
    {"Call interrupted.", -39},
    {"Timeout.", -40},
    {"Buffer too small to save result.", -41},
    {"Data size overflow.", -42},
    {"Max threads number reached.", -43},
    {"Max process number reached.", -44},
    {"The recipient process has refused the signal.", -45},
    {"A signal is already pending.", -46},
    {"The signal being posted is not correct.", -47},
    {"The state changed. This is a generic error message and needs a context to make sense.", -48},
    {"Error while parsing UUID string.", -49},
    {"The specified process was not found.", -50},
    {"The process specified to a non-block wait had not exited.", -51},
    {"Retry the operation.", -52},
    {"Generic parse error.", -53},
    {"Value out of range.", -54},
    {"A numeric conversion encountered a value which was too big for the target.", -55},
    {"The number begin converted (string) contained no digits.", -56},
    {"Encountered a '-' during conversion to an unsigned value.", -57},
    {"Error while characters translation (unicode and so).", -58},
    {"Encountered unicode code point which is reserved for use as endian indicator (0xffff or "
     "0xfffe).", -59},
    {"Encountered unicode code point in the surrogate range (0xd800 to 0xdfff).", -60},
    {"A string claiming to be UTF-8 is incorrectly encoded.", -61},
    {"A string claiming to be in UTF-16 is incorrectly encoded.", -62},
    {"Encountered a unicode code point which cannot be represented as UTF-16.", -63},
    {"Got an out of memory condition trying to allocate a string.", -64},
    {"Got an out of memory condition trying to allocate a UTF-16 (/UCS-2) string.", -65},
    {"Get an out of memory condition trying to allocate a code point array.", -66},
    {"Can't free the memory because it's used in mapping.", -67},
    {"The timer can't be started because it's already active.", -68},
    {"The timer can't be stopped because it's already suspended.", -69},
    {"The operation was cancelled by the user (copy) or another thread (local ipc).", -70},
    {"Failed to initialize a memory object. Exactly what this means is OS specific.", -71},
    {"Out of memory condition when allocating memory with low physical backing.", -72},
    {"Out of memory condition when allocating physical memory (without mapping).", -73},
    {"The address (virtual or physical) is too big.", -74},
    {"Failed to map a memory object.", -75},
    {"Trailing characters.", -76},
    {"Trailing spaces.", -77},
    {"Generic not found error.", -78},
    {"Generic invalid state error.", -79},
    {"Generic out of resources error.", -80},
    {"No more handles available, too many open handles.", -81},
    {"Preemption is disabled. The requested operation can only be performed when preemption is "
     "enabled.", -82},
    {"End of string.", -83},
    {"A page count is out of range.", -84},
    {"Generic object destroyed status.", -85},
    {"Generic dangling objects status.", -86},
    {"Invalid Base64 encoding.", -87},
    {"Return instigated by a callback or similar.", -88},
    {"Authentication failure.", -89},
    {"Not a power of two.", -90},
    {"Status code, typically given as a parameter, that isn't supposed to be used.", -91},
    {"Concurrent access to the object is not allowed.", -92},
    {"The caller does not have a reference to the object. This status is used when two threads "
     "is caught sharing the same object reference.", -93},
    {"Generic no change error.", -95},
    {"Out of memory condition when allocating executable memory.", -96},
    {"The alignment is not supported.", -97},
    {"Duplicate something.", -98},
    {"Something is missing.", -99},
    // File input and output.
    {"Unresolved (unknown) file i/o error.", -100},
    {"File/Device open failed.", -101},
    {"File not found.", -102},
    {"Path not found.", -103},
    {"Invalid (malformed) file/path name.", -104},
    {"The object in question already exists.", -105},
    {"Too many open files.", -106},
    {"Seek error.", -107},
    {"Seek below file start.", -108},
    {"Trying to seek on device.", -109},
    {"Reached the end of the file.", -110},
    {"Generic file read error.", -111},
    {"Generic file write error.", -112},
    {"Write protect error.", -113},
    {"Sharing violation, file is being used by another process.", -114},
    {"Unable to lock a region of a file.", -115},
    {"File access error, another process has locked a portion of the file.", -116},
    {"File or directory can't be created.", -117},
    {"Directory can't be deleted.", -118},
    {"Can't move file to another disk.", -119},
    {"The filename or extension is too long.", -120},
    {"Media not present in drive.", -121},
    {"The type of media was not recognized. Not formatted?.", -122},
    {"Can't unlock - region was not locked.", -123},
    {"Unrecoverable error: lock was lost.", -124},
    {"Can't delete directory with files.", -125},
    {"A directory operation was attempted on a non-directory object.", -126},
    {"A non-directory operation was attempted on a directory object.", -127},
    {"Tried to grow a file beyond the limit imposed by the process or the filesystem.", -128},
    {"No pending request the aio context has to wait for completion.", -129},
    {"The request could not be canceled or prepared for another transfer because it is still "
     "in progress.", -130},
    {"The request could not be canceled because it already completed.", -131},
    {"The I/O context couldn't be destroyed because there are still pending requests.", -132},
    {"The requests couldn't be submitted because that would exceed the capacity of the context.", -133},
    {"The request was canceled.", -134},
    {"The request wasn't submitted so it can't be canceled.", -135},
    {"A request was not prepared and thus could not be submitted.", -136},
    {"Not all requests could be submitted due to resource shortage.", -137},
    {"Device or resource is busy.", -138},
    {"A file operation was attempted on a non-file object.", -139},
    {"A non-file operation was attempted on a file object.", -140},
    {"Unexpected filesystem object type.", -141},
    {"A path does not start with a root specification.", -142},
    {"A path is relative, expected an absolute path.", -143},
    {"A path is not relative (start with root), expected an relative path.", -144},
    {"Zero length path.", -145},
    {"There are not enough events available on the host to create the I/O context. This exact "
     "meaning is host platform dependent.", -146},
    {"Invalid file head data.", -147},
    {"Invalid file baby data.", -148},
    {"The specified file is read only.", -149},
    {"Unresolved (unknown) disk i/o error.", -150},
    {"Invalid drive number.", -151},
    {"Disk is full.", -152},
    {"Disk was changed.", -153},
    {"Drive is locked.", -154},
    {"The specified disk or diskette cannot be accessed.", -155},
    {"Too many symbolic links.", -156},
    {"The OS does not support setting the time stamps on a symbolic link.", -157},
    {"The OS does not support changing the owner of a symbolic link.", -158},
    {"Symbolic link not allowed.", -159},
    // Search, internal and device input and output (and the informational 203).
    {"Unresolved (unknown) search error.", -200},
    {"No more files found.", -201},
    {"No more search handles available.", -202},
    {"RTDirReadEx() failed to retrieve the extra data which was requested.", 203},
    {"Internal error - this should never happen.", -225},
    {"Internal error no. 2.", -226},
    {"Internal error no. 3.", -227},
    {"Internal error no. 4.", -228},
    {"Internal error no. 5.", -229},
    {"Internal error: Unexpected status code.", -230},
    {"Internal error: Unexpected status code.", -231},
    {"Internal error: Unexpected status code.", -232},
    {"Internal error: Uninitialized status code. @remarks This is used by value elsewhere.", -233},
    {"Internal error: Supposedly unreachable default case in a switch.", -234},
    {"Device i/o error.", -250},
    {"Device i/o: Bad unit.", -251},
    {"Device i/o: Not ready.", -252},
    {"Device i/o: Bad command.", -253},
    {"Device i/o: CRC error.", -254},
    {"Device i/o: Bad length.", -255},
    {"Device i/o: Sector not found.", -256},
    {"Device i/o: General failure.", -257},
    {"Device i/o: No such device or address.", -258},
    // Pipes.
    {"Unresolved (unknown) pipe i/o error.", -300},
    {"Broken pipe.", -301},
    {"Bad pipe.", -302},
    {"Pipe is busy.", -303},
    {"No data in pipe.", -304},
    {"Pipe is not connected.", -305},
    {"More data available in pipe.", -306},
    {"Expected read pipe, got a write pipe instead.", -307},
    {"Expected write pipe, got a read pipe instead.", -308},
    // Semaphores and locks.
    {"Unresolved (unknown) semaphore error.", -350},
    {"Too many semaphores.", -351},
    {"Exclusive semaphore is owned by another process.", -352},
    {"The semaphore is set and cannot be closed.", -353},
    {"The semaphore cannot be set again.", -354},
    {"Attempt to release mutex not owned by caller.", -355},
    {"The semaphore has been opened too many times.", -356},
    {"The maximum posts for the event semaphore has been reached.", -357},
    {"The event semaphore has already been posted.", -358},
    {"The event semaphore has already been reset.", -359},
    {"The semaphore is in use.", -360},
    {"The previous ownership of this semaphore has ended.", -361},
    {"Failed to open semaphore by name - not found.", -362},
    {"Semaphore destroyed while waiting.", -363},
    {"Nested ownership requests are not permitted for this semaphore type.", -364},
    {"Deadlock detected.", -365},
    {"Ping-Pong listen or speak out of turn error.", -366},
    {"Tried to take a semaphore in a bad context.", -367},
    {"Wrong locking order detected.", -368},
    {"Wrong release order detected.", -369},
    {"Attempt to recursively enter a non-recursive lock.", -370},
    {"Invalid parameters passed to the lock validator.", -371},
    {"The lock validator detected a deadlock.", -372},
    {"The lock validator detected an existing deadlock. The deadlock was not caused by the "
     "current operation, but existed already.", -373},
    {"Not the lock owner according our records.", -374},
    {"An illegal lock upgrade was attempted.", -375},
    {"The thread is not a valid signaller of the event.", -376},
    {"Internal error in the lock validator or related components.", -377},
    // Network.
    {"Unresolved (unknown) network error.", -400},
    {"The network is busy or is out of resources.", -401},
    {"Net host name not found.", -402},
    {"Network path not found.", -403},
    {"General network printing error.", -404},
    {"The machine is not on the network.", -405},
    {"Name is not unique on the network.", -406},
    {"Operation in progress.", -436},
    {"Operation already in progress.", -437},
    {"Attempted socket operation with a non-socket handle. (This includes closed handles.).", -438},
    {"Destination address required.", -439},
    {"Message too long.", -440},
    {"Protocol wrong type for socket.", -441},
    {"Protocol not available.", -442},
    {"Protocol not supported.", -443},
    {"Socket type not supported.", -444},
    {"Operation not supported.", -445},
    {"Protocol family not supported.", -446},
    {"Address family not supported by protocol family.", -447},
    {"Address already in use.", -448},
    {"Can't assign requested address.", -449},
    {"Network is down.", -450},
    {"Network is unreachable.", -451},
    {"Network dropped connection on reset.", -452},
    {"Software caused connection abort.", -453},
    {"Connection reset by peer.", -454},
    {"No buffer space available.", -455},
    {"Socket is already connected.", -456},
    {"Socket is not connected.", -457},
    {"Can't send after socket shutdown.", -458},
    {"Too many references: can't splice.", -459},
    {"Too many references: can't splice.", -460},
    {"Connection refused.", -461},
    {"Host is down.", -464},
    {"No route to host.", -465},
    {"Protocol error.", -466},
    {"Incomplete packet was submitted by guest.", -467},
    // Executables.
    {"Invalid executable signature.", -600},
    {"Bad executable.", -608},
    {"Symbol (export) not found.", -609},
    {"Module not found.", -610},
    {"Code signing error.", -619},
    // Privileges.
    {"This indicates that the process does not have sufficient privileges to perform the "
     "operation.", -901},
    {"An account is restricted in a certain way.", -902},
    {nullptr, 0},
};

const char *verr2str(int code) {
    for (const verr_msg *row = verr_msg_table; row->msg; row++) {
        if (row->code == (int32_t)code) return row->msg;
    }
    LOG_DBG(TAG, "Invalid errno=%d (0x%x)\n", code, (unsigned)code);
    return "Invalid error code";
}

int os_verr_get(int eno) {
    switch (eno) {
    case 0: return 0;
    case EPERM: return -38;
    case ENOENT: return -102;
    case ESRCH: return -50;
    case EINTR: return -39;
    case EIO: return -250;
    case ENXIO: return -258;
    case E2BIG: return -42;
    case ENOEXEC: return -608;
    case EBADF: return -4;
    case ECHILD: return -50;
    case EAGAIN: return -52;
    case ENOMEM: return -8;
    case EACCES: return -38;
    case EFAULT: return -6;
    case EBUSY: return -138;
    case EEXIST: return -105;
    case EXDEV: return -119;
    case ENODEV: return -102;
    case ENOTDIR: return -103;
    case EISDIR: return -127;
    case EINVAL: return -2;
    case ENFILE: return -106;
    case EMFILE: return -106;
    case ENOTTY: return -36;
    case ETXTBSY: return -114;
    case EFBIG: return -128;
    case ENOSPC: return -152;
    case ESPIPE: return -109;
    case EROFS: return -113;
    case EPIPE: return -301;
    case EDOM: return -2;
    case ERANGE: return -2;
    case EDEADLK: return -365;
    case ENAMETOOLONG: return -120;
    case ENOLCK: return -115;
    case ENOSYS: return -12;
    case ENOTEMPTY: return -125;
    case ELOOP: return -156;
    case ENODATA: return -304;
#ifdef ENONET
    case ENONET: return -405;
#endif
    case EPROTO: return -466;
    case EOVERFLOW: return -42;
#ifdef ENOTUNIQ
    case ENOTUNIQ: return -406;
#endif
#ifdef EBADFD
    case EBADFD: return -4;
#endif
    case EILSEQ: return -58;
#ifdef ERESTART
    case ERESTART: return -39;
#endif
    case ENOTSOCK: return -438;
    case EDESTADDRREQ: return -439;
    case EMSGSIZE: return -440;
    case EPROTOTYPE: return -441;
    case ENOPROTOOPT: return -442;
    case EPROTONOSUPPORT: return -443;
    case ESOCKTNOSUPPORT: return -444;
    case ENOTSUP: return -37;
#if defined(EOPNOTSUPP) && EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP: return -37;
#endif
    case EPFNOSUPPORT: return -446;
    case EAFNOSUPPORT: return -447;
    case EADDRINUSE: return -448;
    case EADDRNOTAVAIL: return -449;
    case ENETDOWN: return -450;
    case ENETUNREACH: return -451;
    case ENETRESET: return -452;
    case ECONNABORTED: return -453;
    case ECONNRESET: return -454;
    case ENOBUFS: return -455;
    case EISCONN: return -456;
    case ENOTCONN: return -457;
    case ESHUTDOWN: return -458;
    case ETOOMANYREFS: return -459;
    case ETIMEDOUT: return -40;
    case ECONNREFUSED: return -461;
    case EHOSTDOWN: return -464;
    case EHOSTUNREACH: return -465;
    case EALREADY: return -437;
    case EINPROGRESS: return -436;
    case EDQUOT: return -152;
#ifdef ENOMEDIUM
    case ENOMEDIUM: return -121;
#endif
#ifdef EMEDIUMTYPE
    case EMEDIUMTYPE: return -122;
#endif
    case ECANCELED: return -14;
    default: break;
    }
    LOG_WARN(TAG, "unkown eno=%d\n", eno);
    return -1;
}

int verr_2_posix(int code) {
    switch (code) {
    case 0: return 0;
    case -1: return EPERM;
    case -2: return EINVAL;
    case -4: return EBADF;
    case -6: return EFAULT;
    case -8: return ENOMEM;
    case -12: return ENOSYS;
    case -14: return ECANCELED;
    case -36: return ENOTTY;
    case -37: return ENOTSUP;
    case -38: return EPERM;
    case -39: return EINTR;
    case -40: return ETIMEDOUT;
    case -42: return E2BIG;
    case -50: return ESRCH;
    case -52: return EAGAIN;
    case -58: return EILSEQ;
    case -102: return ENOENT;
    case -103: return ENOTDIR;
    case -105: return EEXIST;
    case -106: return EMFILE;
    case -109: return ESPIPE;
    case -113: return EROFS;
    case -114: return ETXTBSY;
    case -115: return ENOLCK;
    case -119: return EXDEV;
    case -120: return ENAMETOOLONG;
#ifdef ENOMEDIUM
    case -121: return ENOMEDIUM;
#endif
#ifdef EMEDIUMTYPE
    case -122: return EMEDIUMTYPE;
#endif
    case -125: return ENOTEMPTY;
    case -127: return EISDIR;
    case -128: return EFBIG;
    case -138: return EBUSY;
    case -152: return ENOSPC;
    case -156: return ELOOP;
    case -250: return EIO;
    case -252: return ENXIO;
    case -258: return ENXIO;
    case -301: return EPIPE;
    case -304: return ENODATA;
    case -365: return EDEADLK;
#ifdef ENONET
    case -405: return ENONET;
#endif
#ifdef ENOTUNIQ
    case -406: return ENOTUNIQ;
#endif
    case -436: return EINPROGRESS;
    case -437: return EALREADY;
    case -438: return ENOTSOCK;
    case -439: return EDESTADDRREQ;
    case -440: return EMSGSIZE;
    case -441: return EPROTOTYPE;
    case -442: return ENOPROTOOPT;
    case -443: return EPROTONOSUPPORT;
    case -444: return ESOCKTNOSUPPORT;
    case -445: return ENOTSUP;
    case -446: return EPFNOSUPPORT;
    case -447: return EAFNOSUPPORT;
    case -448: return EADDRINUSE;
    case -449: return EADDRNOTAVAIL;
    case -450: return ENETDOWN;
    case -451: return ENETUNREACH;
    case -452: return ENETRESET;
    case -453: return ECONNABORTED;
    case -454: return ECONNRESET;
    case -455: return ENOBUFS;
    case -456: return EISCONN;
    case -457: return ENOTCONN;
    case -458: return ESHUTDOWN;
    case -459: return ETOOMANYREFS;
    case -461: return ECONNREFUSED;
    case -464: return EHOSTDOWN;
    case -465: return EHOSTUNREACH;
    case -466: return EPROTO;
    case -608: return ENOEXEC;
    default: break;
    }
    LOG_WARN(TAG, "unkown verrno = %d\n", code);
    return EPERM;
}

int verr_set_errno(int code) {
    int eno = verr_2_posix(code);
    errno = eno;
    return eno;
}

int os_set_verr(int code) { return verr_set_errno(code); }

// Error records.

static void verr_vset(verr_info *errp, const char *file, int line, const char *func, int code,
                      const char *fmt, va_list ap) {
    errp->file = file;
    errp->func = func;
    errp->line = (uint32_t)line;
    errp->code = code;
    errp->msg[0] = 0;
    if (fmt) {
        // Bounded: a longer message is cut at VERR_MSG_SIZE - 1 characters.
        if (vsnprintf(errp->msg, sizeof errp->msg, fmt, ap) < 0) errp->msg[0] = 0;
    }
}

void verr_set(verr_info *errp, const char *file, int line, const char *func, int code,
              const char *fmt, ...) {
    if (!errp) return;
    va_list ap;
    va_start(ap, fmt);
    verr_vset(errp, file, line, func, code, fmt, ap);
    va_end(ap);
}

void verr_set_ext(verr_info *errp, const char *file, int line, const char *func, int code,
                  const char *extra, const char *fmt, ...) {
    if (!errp) return;
    va_list ap;
    va_start(ap, fmt);
    verr_vset(errp, file, line, func, code, fmt, ap);
    va_end(ap);
    if (!extra) return;  // nothing to append; the strict append would treat null as fatal
    size_t len = strlen(errp->msg);
    if (len == 0 || errp->msg[len - 1] != ' ') str_safecat(errp->msg, sizeof errp->msg, " ");
    str_safecat(errp->msg, sizeof errp->msg, extra);
}

const char *verr_get_str(const verr_info *errp) {
    if (!errp) return "";
    if (errp->msg[0]) return errp->msg;
    return verr2str(errp->code);
}

void verr_copy(verr_info *dst, const verr_info *src) {
    if (!dst || !src || dst == src) return;
    dst->file = src->file;
    dst->line = src->line;
    dst->func = src->func;
    dst->code = src->code;
    str_safecopy(dst->msg, sizeof dst->msg, src->msg);
}

// Errno texts.

static int errno_is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Trims white space at both ends in place.
static void errno_trim(char *s) {
    size_t n = strlen(s);
    while (n > 0 && errno_is_space((unsigned char)s[n - 1])) n--;
    s[n] = 0;
    size_t i = 0;
    while (i < n && errno_is_space((unsigned char)s[i])) i++;
    if (i) memmove(s, s + i, n - i + 1);
}

char *os_errno_str_buf(int eno, char *buf, uint64_t len) {
    if (!buf || len == 0) return buf;
    int saved = errno;
    if (eno == 0) {
        str_safecopy2(buf, len, "ok");
    } else {
        char tmp[256];
        tmp[0] = 0;
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
        const char *text = strerror_r(eno, tmp, sizeof tmp);
#else
        const char *text = strerror_r(eno, tmp, sizeof tmp) == 0 ? tmp : "";
#endif
        str_safecopy2(buf, len, text ? text : "");
    }
    errno_trim(buf);
    if (!buf[0]) snprintf(buf, len, "unkown os_errno=%u (0x%x)", (unsigned)eno, (unsigned)eno);
    errno = saved;
    return buf;
}

// One buffer per thread, so that concurrent callers do not overwrite each other's text.
static thread_local char t_errno_text[256];

const char *os_errno_str(int eno) {
    return os_errno_str_buf(eno, t_errno_text, sizeof t_errno_text);
}

const char *os_last_errno_str(void) { return os_errno_str(errno); }

// Code-to-name tables.

// The answer for a code that no row has; shared by all tables and threads.
static char g_code_name_miss[32];

static const char *code_name_miss(int code) {
    snprintf(g_code_name_miss, sizeof g_code_name_miss, "unkown(%d)", code);
    return g_code_name_miss;
}

// Index of the row of code: the row at index code when it holds that code, else
// the first row with it; -1 when there is none.
static int code_name_index(int code, const code_name *table, int count) {
    if (!table || count <= 0) return -1;
    if (code >= 0 && code < count && table[code].code == code) return code;
    for (int i = 0; i < count; i++) {
        if (table[i].code == code) return i;
    }
    return -1;
}

const char *code_name_get(int code, const code_name *table, int count) {
    int i = code_name_index(code, table, count);
    return i < 0 ? code_name_miss(code) : table[i].name;
}

const char *code_name_bsearch(int code, const code_name *table, int count) {
    if (table && count > 0) {
        if (code >= 0 && code < count && table[code].code == code) return table[code].name;
        int lo = 0, hi = count - 1;
        while (lo <= hi) {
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
    return x < y ? -1 : x > y ? 1 : 0;
}

void code_name_sort(code_name *table, int count) {
    if (!table || count < 2) return;
    pl_qsort(table, (uint64_t)count, sizeof *table, code_name_cmp);
}

int code_name_set(int code, code_name *table, int count, const char *name) {
    int i = code_name_index(code, table, count);
    if (i < 0) return -1;
    table[i].name = name;
    return 0;
}

int code_name_find(const char *name, const code_name *table, int count) {
    if (!name || !table) return -1;
    for (int i = 0; i < count; i++) {
        if (table[i].name && strcmp(table[i].name, name) == 0) return table[i].code;
    }
    return -1;
}
