// Die-on-error wrappers around system and stream calls, the read and write loops and
// the stream helpers of the applets.
#include <errno.h>
#include <fcntl.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "applets/applib/ap_copyfd.h"
#include "applets/applib/ap_xfuncs.h"
#include "libpal/os/os_fs.h"
#include "libpal/vfile/qvfile.h"
#include "liblog/liblog.h"

// Wraps system, descriptor and stream calls so that applets need little error handling of their
// own: the forms with an x in front mostly report and end the applet, the _or_warn forms report
// and return the failure. Files are opened through the library's descriptor table, and calls that
// need the host's number translate it with ap_host_fd first. Reading is layered: safe_read absorbs
// interruptions, full_read collects short reads, and the whole-file readers grow a buffer around
// full_read. Writing mirrors this with safe_write, full_write and xwrite. Buffers returned by the
// xmalloc functions belong to the caller.
#define TAG "tag"
#define AP_READ_MAX 2147479552u  // default bound of the whole-file readers

// The host descriptor behind a table descriptor (the number itself when the table
// has no object there), for the calls that need the host's own descriptor.
static int ap_host_fd(int fd) {
    os_file *f = pl_fd_get_file(fd);
    if (!f) return fd;
    int h = os_file_fileno(f);
    return h >= 0 ? h : fd;
}

/* ---- opening ---- */

int open3_or_warn(const char *path, int flags, int mode) {
    int fd = pl_open(path, flags, mode);
    if (fd < 0) ap_perror_msg("can't open '%s'", path);
    return fd;
}

// The mode matters only when flags ask for the file to be created.
int open_or_warn(const char *path, int flags) { return open3_or_warn(path, flags, 0666); }

int xopen3(const char *path, int flags, int mode) {
    int fd = pl_open(path, flags, mode);
    if (fd < 0) ap_perror_msg_and_die("can't open '%s'", path);
    return fd;
}

int xopen(const char *path, int flags) { return xopen3(path, flags, 0666); }

qvfile_stream *xfopen(const char *path, const char *mode) {
    qvfile_stream *f = qvfopen(path, mode);
    if (!f) ap_perror_msg_and_die("can't open '%s'", path);
    return f;
}

qvfile_stream *fopen_or_warn(const char *path, const char *mode) {
    qvfile_stream *f = qvfopen(path, mode);
    if (!f) ap_perror_msg("can't open '%s'", path);
    return f;
}

int rename_or_warn(const char *oldpath, const char *newpath) {
    int rc = pl_rename(oldpath, newpath);
    if (rc < 0) ap_perror_msg("can't move '%s' to '%s'", oldpath, newpath);
    // Any negative result is passed on as a plain -1.
    return rc < 0 ? -1 : rc;
}

void xrename(const char *oldpath, const char *newpath) {
    if (pl_rename(oldpath, newpath) < 0) ap_perror_msg_and_die("can't move '%s' to '%s'", oldpath, newpath);
}

void xpipe(int fds[2]) {
    if (pipe(fds) != 0) ap_simple_perror_msg_and_die("can't create pipe");
}

qvfile_stream *xfreopen(const char *path, const char *mode, qvfile_stream *f) {
    qvfile_stream *r = qvfreopen(path, mode, f);
    if (!r) ap_simple_perror_msg_and_die("can't freopen file");
    return r;
}

qvfile_stream *xmkstemp_stream(char *tmpl) {
    qvfile_stream *f = qvmkstemp(tmpl);
    if (!f) ap_simple_perror_msg_and_die("can't f_mkstemp file");
    return f;
}

// mkstemp writes the chosen name over the X characters at the end of tmpl, so tmpl must be
// writable and afterwards names the file.
int xmkstemp(char *tmpl) {
    int fd = mkstemp(tmpl);
    if (fd < 0) ap_perror_msg_and_die("can't create temp file '%s'", tmpl);
    return fd;
}

/* ---- descriptors ---- */

void xwrite(int fd, const void *buf, size_t count) {
    if (!count) return;
    ssize_t n = full_write(fd, buf, count);
    // full_write returns the count so far if an error strikes after some bytes went out. "write
    // error" therefore means that nothing was written, and "short write" that part of the data
    // was.
    if (n != (ssize_t)count) ap_simple_perror_msg_and_die(n < 0 ? "write error" : "short write");
}

void xwrite_str(int fd, const char *str) { xwrite(fd, str, strlen(str)); }

void xclose(int fd) {
    if (pl_close(fd) < 0) ap_simple_perror_msg_and_die("close failed");
}

int64_t xlseek(int fd, int64_t offset, int whence) {
    int64_t r = pl_lseek(fd, offset, whence);
    if (r < 0) ap_perror_msg_and_die("lseek(%lu, %d)", (unsigned long)offset, whence);
    return r;
}

// When giving up root, the group must be changed before the user: after xsetuid the process may no
// longer have the right to change its group.
void xsetgid(gid_t gid) {
    if (setgid(gid) != 0) ap_simple_perror_msg_and_die("setgid");
}
void xsetuid(uid_t uid) {
    if (setuid(uid) != 0) ap_simple_perror_msg_and_die("setuid");
}
void xsetegid(gid_t gid) {
    if (setegid(gid) != 0) ap_simple_perror_msg_and_die("setegid");
}
void xseteuid(uid_t uid) {
    if (seteuid(uid) != 0) ap_simple_perror_msg_and_die("seteuid");
}

int chdir_or_warn(const char *path) {
    int rc = chdir(path);
    if (rc != 0) ap_perror_msg("can't change directory to '%s'", path);
    return rc;
}

void xchdir(const char *path) {
    if (chdir(path) != 0) ap_perror_msg_and_die("can't change directory to '%s'", path);
}

void xfchdir(int fd) {
    if (fchdir(ap_host_fd(fd)) != 0) ap_simple_perror_msg_and_die("fchdir");
}

void xchroot(const char *path) {
    if (chroot(path) != 0) ap_perror_msg_and_die("can't change root directory to '%s'", path);
    // chroot leaves the working directory where it was, so without this step relative paths would
    // still resolve outside the new root.
    xchdir("/");
}

os_dir *opendir_or_warn(const char *path) {
    os_dir *d = os_opendir(path);
    if (!d) ap_perror_msg("can't open '%s'", path);
    return d;
}

os_dir *xopendir(const char *path) {
    os_dir *d = os_opendir(path);
    if (!d) ap_perror_msg_and_die("can't open '%s'", path);
    return d;
}

int xsocket(int domain, int type, int protocol) {
    int fd = socket(domain, type, protocol);
    if (fd < 0) ap_simple_perror_msg_and_die("socket");
    return fd;
}

void xbind(int sockfd, const struct sockaddr *addr, unsigned addrlen) {
    if (bind(sockfd, addr, addrlen) != 0) ap_simple_perror_msg_and_die("bind");
}

void xlisten(int sockfd, int backlog) {
    if (listen(sockfd, backlog) != 0) ap_simple_perror_msg_and_die("listen");
}

// Closes the socket before dying, so an error leaves no open descriptor behind even if the process
// lives on.
ssize_t xsendto(int sockfd, const void *buf, size_t len, const struct sockaddr *to, unsigned tolen) {
    ssize_t n = sendto(sockfd, buf, len, 0, to, tolen);
    if (n < 0) {
        // close may overwrite errno, which the message needs.
        int eno = errno;
        close(sockfd);
        errno = eno;
        ap_simple_perror_msg_and_die("sendto");
    }
    return n;
}

void xstat(const char *path, struct stat *st) {
    if (stat(path, st) != 0) ap_perror_msg_and_die("can't stat '%s'", path);
}

void xfstat(int fd, struct stat *st, const char *errmsg) {
    if (fstat(ap_host_fd(fd), st) != 0) ap_simple_perror_msg_and_die(errmsg);
}

int ioctl_or_warn(int fd, unsigned long request, void *argp) {
    int rc = ioctl(ap_host_fd(fd), request, argp);
    if (rc < 0) ap_perror_msg("ioctl %#x failed", (unsigned)request);
    return rc;
}

int xioctl(int fd, unsigned long request, void *argp) {
    int rc = ioctl(ap_host_fd(fd), request, argp);
    if (rc < 0) ap_perror_msg_and_die("ioctl %#x failed", (unsigned)request);
    return rc;
}

// Like ioctl_or_warn, but with the caller's own message, to which the error text is added.
int ioctl_or_perror(int fd, unsigned long request, void *argp, const char *fmt, ...) {
    int rc = ioctl(ap_host_fd(fd), request, argp);
    if (rc < 0) {
        // Saved at once, before later calls can change it; a zero errno adds no text to the
        // message.
        int eno = errno;
        va_list ap;
        va_start(ap, fmt);
        ap_verror_msg(fmt, ap, eno ? strerror(eno) : nullptr);
        va_end(ap);
    }
    return rc;
}

int ioctl_or_perror_and_die(int fd, unsigned long request, void *argp, const char *fmt, ...) {
    int rc = ioctl(ap_host_fd(fd), request, argp);
    if (rc < 0) {
        int eno = errno;
        va_list ap;
        va_start(ap, fmt);
        ap_verror_msg(fmt, ap, eno ? strerror(eno) : nullptr);
        va_end(ap);
        // ap_verror_msg only prints, so ending the applet takes a step of its own.
        ap_die();
    }
    return rc;
}

pid_t xfork(void) {
    // Flushed before the fork, or both processes would hold the same pending output and print it
    // twice.
    fflush_all();
    pid_t pid = fork();
    if (pid < 0) ap_simple_perror_msg_and_die("fork");
    return pid;
}

void xregcomp(regex_t *preg, const char *regex, int cflags) {
    // regcomp returns its own error codes and doesn't report through errno, so the text has to
    // come from regerror, cut to 255 characters.
    int rc = regcomp(preg, regex, cflags);
    if (rc != 0) {
        char buf[256];
        regerror(rc, preg, buf, sizeof buf);
        char *text = xstrdup(buf);
        ap_error_msg_and_die("bad regex '%s': %s", regex, text);
    }
}

// The error flag of a stream stays set until it is cleared, so one check after a read loop covers
// all the reads in it.
void die_if_ferror(qvfile_stream *f, const char *name) {
    if (qvferror(f)) ap_error_msg_and_die("%s: I/O error", name);
}

void die_if_ferror_stdout(void) { die_if_ferror(qv_stdout, "standard output"); }

void ap_finish_stdout(void) {
    if (!qv_stdout) return;
    // Buffered output may fail only when it is flushed, while qvferror catches a write that failed
    // earlier; both are needed to notice lost output.
    int bad = qvfflush(qv_stdout) != 0 || qvferror(qv_stdout);
    if (!bad) return;
    // Cleared, so that the next command starts without the error.
    qvclearerr(qv_stdout);
    ap_simple_error_msg_and_die("write error");
}

// Demands exactly count bytes: end of input before that is as fatal as a read error. A count of 0
// returns without touching fd.
void xread(int fd, void *buf, size_t count) {
    if (!count) return;
    ssize_t n = full_read(fd, buf, count);
    if (n != (ssize_t)count) ap_simple_error_msg_and_die("short read");
}

unsigned char xread_char(int fd) {
    unsigned char c;
    xread(fd, &c, 1);
    return c;
}

void *xmalloc_xopen_read_close(const char *path, size_t *maxsz_p) {
    void *buf = xmalloc_open_read_close(path, maxsz_p);
    if (!buf) ap_perror_msg_and_die("can't read '%s'", path);
    return buf;
}

void xdup2(int from, int to) {
    (void)from;
    (void)to;
    LOG_ERR(TAG, "no imp!!\n");
}

void xmove_fd(int from, int to) {
    if (from == to) return;
    xdup2(from, to);
}

/* ---- read and write loops ---- */

ssize_t safe_read(int fd, void *buf, size_t count) {
    for (;;) {
        int64_t n = pl_read(fd, buf, count);
        // Only an interruption by a signal is retried; data, end of input and other errors go back
        // to the caller.
        if (n >= 0 || errno != EINTR) return (ssize_t)n;
        errno = 0;
    }
}

ssize_t safe_write(int fd, const void *buf, size_t count) {
    for (;;) {
        int64_t n = pl_write(fd, buf, count);
        if (n >= 0 || errno != EINTR) return (ssize_t)n;
        errno = 0;
    }
}

// Makes a descriptor in non-blocking mode behave like a blocking one: EAGAIN is retried at once,
// until there is data, end of input or another error.
ssize_t nonblock_immune_read(int fd, void *buf, size_t count) {
    for (;;) {
        ssize_t n = safe_read(fd, buf, count);
        if (n >= 0 || errno != EAGAIN) return n;
    }
}

// Keeps reading until count bytes are in or the input ends, since pipes and terminals deliver less
// than asked. If 4096 are wanted and a pipe gives 1000 before it closes, the result is 1000.
ssize_t full_read(int fd, void *buf, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = safe_read(fd, (char *)buf + done, count - done);
        // Bytes already read are not thrown away for a later error; -1 means that nothing was
        // read.
        if (n < 0) return done ? (ssize_t)done : -1;
        if (n == 0) break;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

// Continues after partial writes, so a result below count means an error or a write that made no
// progress.
ssize_t full_write(int fd, const void *buf, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = safe_write(fd, (const char *)buf + done, count - done);
        if (n < 0) return done ? (ssize_t)done : -1;
        // A write that moves nothing would spin; count it as the end.
        if (n == 0) break;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

ssize_t full_write1_str(const char *str) { return full_write(1, str, strlen(str)); }
ssize_t full_write2_str(const char *str) { return full_write(2, str, strlen(str)); }
void ap_putchar_stderr(char ch) { full_write(2, &ch, 1); }

// Closes fd whether or not the read worked, so the caller must not use or close it again.
ssize_t read_close(int fd, void *buf, size_t size) {
    ssize_t n = full_read(fd, buf, size);
    // The close may change errno, and the caller should see why the read failed.
    int eno = errno;
    pl_close(fd);
    if (n < 0) errno = eno;
    return n;
}

ssize_t open_read_close(const char *path, void *buf, size_t size) {
    int fd = pl_open(path, OS_O_RDONLY, 0);
    if (fd < 0) return -1;
    return read_close(fd, buf, size);
}

// Rounds up to a multiple of 1024: 1 gives 1024, 1024 stays, 1025 gives 2048.
static size_t round1k(size_t n) { return (n + 1023) & ~(size_t)1023; }

// Reads to the end of fd, behind total bytes already held in buf, or from scratch when buf is null
// and total is 0. *maxsz_p is the upper bound on entry (0 or a null pointer means AP_READ_MAX) and
// the length read on return. total must not exceed that bound, because maxsz - total is unsigned.
// buf must come from the pool, as it is resized here and freed on error.
void *xmalloc_read_with_initial_buf(int fd, size_t *maxsz_p, char *buf, size_t total) {
    size_t maxsz = maxsz_p && *maxsz_p ? *maxsz_p : AP_READ_MAX;
    size_t size = buf ? total : 0;
    size_t to_read = 0;
    if (!buf) {
        struct stat st;
        size_t first = 1024;
        // The size of a regular file plus one makes the first read come up short and end the loop.
        // A file of 3000 bytes asks for 3072, gets 3000 and needs no second read. Pipes and files
        // that report size 0 start with 1024.
        if (fstat(ap_host_fd(fd), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            first = round1k((size_t)st.st_size + 1);
        if (first > maxsz) first = maxsz;
        to_read = first;
    }
    for (;;) {
        if (to_read == 0) {
            // Later steps grow with the data, by an eighth of it rounded up to 1K: 8192 bytes so
            // far ask for 2048 more. The 64K cap limits how much is allocated ahead.
            to_read = round1k(total / 8 + 1);
            if (to_read > 65536) to_read = 65536;
        }
        if (to_read > maxsz - total) to_read = maxsz - total;
        if (total + to_read + 1 > size) {
            // The extra byte is room for the terminator.
            size = total + to_read + 1;
            buf = (char *)xrealloc(buf, size);
        }
        if (to_read == 0) break;
        ssize_t n = full_read(fd, buf + total, to_read);
        if (n < 0) {
            ap_free(buf);
            return nullptr;
        }
        total += (size_t)n;
        // full_read falls short only at the end of input or on an error, so there is nothing more
        // to fetch.
        if ((size_t)n < to_read || total >= maxsz) break;
        to_read = 0;
    }
    // Gives back the unused tail. The terminator isn't counted in *maxsz_p; data with zero bytes
    // in it must be handled by that length.
    buf = (char *)xrealloc(buf, total + 1);
    buf[total] = '\0';
    if (maxsz_p) *maxsz_p = total;
    return buf;
}

void *xmalloc_read(int fd, size_t *maxsz_p) { return xmalloc_read_with_initial_buf(fd, maxsz_p, nullptr, 0); }

void *xmalloc_open_read_close(const char *path, size_t *maxsz_p) {
    int fd = pl_open(path, OS_O_RDONLY, 0);
    if (fd < 0) return nullptr;
    void *buf = xmalloc_read(fd, maxsz_p);
    // Keeps the reason of a failed read across the close.
    int eno = errno;
    pl_close(fd);
    errno = eno;
    return buf;
}

// Reads one line without its newline. It goes byte by byte so that nothing after the newline is
// taken from fd, which a later reader of the same descriptor may depend on. The result is null
// only when no byte could be read; an empty line gives "".
char *xmalloc_reads(int fd, size_t *maxsz_p) {
    size_t maxsz = maxsz_p && *maxsz_p ? *maxsz_p : AP_READ_MAX;
    char *buf = nullptr;
    size_t size = 0, len = 0;
    int got = 0;
    for (;;) {
        if (len + 1 >= size) {
            size += 128;
            buf = (char *)xrealloc(buf, size);
        }
        // Tested before the read, so a line longer than the bound is split and its rest stays in
        // fd for the next call.
        if (len >= maxsz) break;
        char c;
        if (safe_read(fd, &c, 1) != 1) break;
        got = 1;
        if (c == '\n') break;
        buf[len++] = c;
    }
    if (!got) {
        ap_free(buf);
        return nullptr;
    }
    buf[len] = '\0';
    if (maxsz_p) *maxsz_p = len;
    return (char *)xrealloc(buf, len + 1);
}

/* ---- streams ---- */

char *ap_get_chunk_from_file(qvfile_stream *f, size_t *end) {
    char *buf = nullptr;
    size_t size = 0, len = 0;
    int c = EOF;
    while ((c = qvfgetc(f)) != EOF) {
        // Leaves room for the terminator that follows the last byte.
        if (len + 1 >= size) {
            size += 256;
            buf = (char *)xrealloc(buf, size);
        }
        buf[len++] = (char)c;
        // A zero byte ends the chunk and is dropped. A lone zero byte therefore gives an empty
        // string, not the null that marks the end of input.
        if (c == '\0') {
            len--;
            break;
        }
        // Passing end also selects line mode: with a null end newlines are ordinary data, and the
        // chunk runs to a zero byte or the end of input.
        if (end && c == '\n') break;
    }
    if (!buf) return nullptr;  // end of input, nothing read
    buf[len] = '\0';
    if (end) *end = len;
    return buf;
}

// Keeps the newline. The length is discarded, but asking for it is what makes the chunk stop at
// the line's end.
char *xmalloc_fgets(qvfile_stream *f) {
    size_t n;
    return ap_get_chunk_from_file(f, &n);
}

char *xmalloc_fgetline(qvfile_stream *f) {
    size_t n;
    char *s = ap_get_chunk_from_file(f, &n);
    // A last line without a newline is left as it is, and n is tested first because an empty chunk
    // has no last character.
    if (s && n && s[n - 1] == '\n') s[n - 1] = '\0';
    return s;
}

// Reuses the caller's buffer from line to line and updates *buf and *size when it grows, by a
// quarter plus 64: from 0 to 64, then to 144. Start with a null buffer and size 0, and free it
// after the last call. The returned length includes the newline; -1 means the end of input with
// nothing read.
ssize_t getline_from_stream(char **buf, size_t *size, qvfile_stream *f) {
    size_t len = 0;
    int c = EOF;
    while ((c = qvfgetc(f)) != EOF) {
        if (len + 1 >= *size) {
            *size += *size / 4 + 64;
            *buf = (char *)xrealloc(*buf, *size);
        }
        (*buf)[len++] = (char)c;
        if (c == '\n') break;
    }
    if (len == 0 && c == EOF) return -1;
    (*buf)[len] = '\0';
    return (ssize_t)len;
}

static int is_stdin_name(const char *path) {
    return strcmp(path, "-") == 0 || strcmp(path, "standard input") == 0;
}

// May return the shared standard input stream, so close the result with fclose_if_not_stdin.
qvfile_stream *fopen_or_warn_stdin(const char *path) {
    if (is_stdin_name(path)) return qv_stdin;
    return fopen_or_warn(path, "r");
}

qvfile_stream *xfopen_stdin(const char *path) {
    if (is_stdin_name(path)) return qv_stdin;
    return xfopen(path, "r");
}

// Standard input is returned as descriptor 0, which the caller should leave open, as ap_cat does.
int open_or_warn_stdin(const char *path) {
    if (is_stdin_name(path)) return 0;
    return open_or_warn(path, OS_O_RDONLY);
}

int xopen_stdin(const char *path) {
    if (is_stdin_name(path)) return 0;
    return xopen(path, OS_O_RDONLY);
}

qvfile_stream *fopen_for_read(const char *path) { return qvfopen(path, "r"); }
qvfile_stream *xfopen_for_read(const char *path) { return xfopen(path, "r"); }
qvfile_stream *fopen_for_write(const char *path) { return qvfopen(path, "w"); }
qvfile_stream *xfopen_for_write(const char *path) { return xfopen(path, "w"); }

int fclose_if_not_stdin(qvfile_stream *f) {
    // Read before the close, because the stream is gone afterwards. An earlier read or write error
    // is thus reported as EIO even if the close itself succeeds.
    int err = qvferror(f);
    int rc = 0;
    if (f != qv_stdin) rc = qvfclose(f);
    if (err) {
        errno = EIO;
        return -1;
    }
    return rc;
}

void fflush_all(void) { ap_flush_all(); }

static qvfile_stream *xfdopen(int fd, const char *mode) {
    qvfile_stream *f = qvfdopen(fd, mode);
    if (!f) ap_die_memory_exhausted();
    return f;
}

qvfile_stream *xfdopen_for_read(int fd) { return xfdopen(fd, "r"); }
qvfile_stream *xfdopen_for_write(int fd) { return xfdopen(fd, "w"); }

void ap_putchar(int ch) { qvfputc(ch, qv_stdout); }
void ap_puts(const char *str) { qvfputline(str, qv_stdout); }

int ap_ask_y_confirmation(void) {
    // The question was probably printed without a newline, so it is pushed out before waiting for
    // the answer.
    fflush_all();
    int first = -1;
    int c;
    // Reads the whole line, so that the rest of an answer doesn't answer the next question. The
    // first character that isn't blank decides: "  Yes" counts as yes, an empty line or end of
    // input as no.
    while ((c = qvfgetc(qv_stdin)) != EOF && c != '\n') {
        if (first < 0 && c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') first = c;
    }
    return first == 'y' || first == 'Y';
}

// Copies the named files to standard output, or standard input when there are no names. A file
// that fails doesn't stop the others; it only makes the final result 1.
int ap_cat(char **argv) {
    static const char *const dash[] = {"-", nullptr};
    char **names = argv && *argv ? argv : (char **)dash;
    int rc = 0;
    ap_flush_stdout();  // what the applet printed so far comes first
    for (; *names; names++) {
        int fd = open_or_warn_stdin(*names);
        if (fd < 0) {
            rc = 1;
            continue;
        }
        if (ap_copyfd_eof(fd, 1) < 0) rc = 1;
        // Descriptor 0 stays open, since "-" may be named again or the caller may still need it.
        if (fd != 0) pl_close(fd);
    }
    return rc;
}
