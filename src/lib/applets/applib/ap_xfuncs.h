// Applet support library: allocation from the pool "applib", die-on-error wrappers,
// read and write loops, stream openers, prompts, the terminal size, process helpers
// and small text and path helpers.
//
// Every helper reports through the message functions of the runner (applib.h): a
// failure inside an applet writes "name: text[: errno text]" on descriptor 2 and in
// the log, and the x-forms then end the applet through ap_die, never the process.
// Descriptors are those of the platform's descriptor table (pl_open and friends), and
// open flags are its portable OS_O_* flags (libpal/os/os_file.h).
#pragma once

#include <regex.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>

#include "applets/applib/applib.h"

struct qvfile_stream;
struct os_dir;
struct sockaddr;

/* ---- allocation (dies with "out of memory" when the pool fails a non-zero size) ---- */

void *xmalloc(size_t size);
void *xzalloc(size_t size);
void *xrealloc(void *p, size_t size);  // size 0 frees and gives null
char *xstrdup(const char *s);          // null in, null out
char *xstrndup(const char *s, size_t n);
void *xmemdup(const void *p, size_t n);
char *xasprintf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void *malloc_or_warn(size_t size);     // reports "out of memory" and gives null
void ap_free(void *p);                 // back to the pool; null is ignored
// Grows a vector in steps of 2^k elements: sizeof_and_shift = (element size << 8) | k.
// When idx is a multiple of 2^k the vector is resized to idx + 2^k + 1 elements and
// the new elements are zeroed.
void *xrealloc_vector_helper(void *vector, unsigned sizeof_and_shift, int idx);
#define xrealloc_vector(vector, shift, idx) \
    ((__typeof__(vector))xrealloc_vector_helper((vector), (sizeof((vector)[0]) << 8) + (shift), (idx)))
void xsetenv(const char *key, const char *value);
void ap_unsetenv(const char *var);  // var: "name=value" or "name"

// Texts returned by value: the ring keeps the last 4; storing one frees the one stored
// 4 stores earlier. The ring is forgotten when the pool goes.
char *auto_string(char *str);

/* ---- die-on-error wrappers ---- */

int xopen3(const char *path, int flags, int mode);
int xopen(const char *path, int flags);  // mode 0666
int open3_or_warn(const char *path, int flags, int mode);  // -1 after the report
int open_or_warn(const char *path, int flags);
qvfile_stream *xfopen(const char *path, const char *mode);
void xrename(const char *oldpath, const char *newpath);
int rename_or_warn(const char *oldpath, const char *newpath);
void xpipe(int fds[2]);
qvfile_stream *xfreopen(const char *path, const char *mode, qvfile_stream *f);
qvfile_stream *xmkstemp_stream(char *tmpl);  // the stream form
int xmkstemp(char *tmpl);                    // the descriptor form
void xwrite(int fd, const void *buf, size_t count);
void xwrite_str(int fd, const char *str);
void xclose(int fd);
int64_t xlseek(int fd, int64_t offset, int whence);
void xsetgid(gid_t gid);
void xsetuid(uid_t uid);
void xsetegid(gid_t gid);
void xseteuid(uid_t uid);
void xchdir(const char *path);
int chdir_or_warn(const char *path);
void xfchdir(int fd);
void xchroot(const char *path);
os_dir *xopendir(const char *path);
os_dir *opendir_or_warn(const char *path);
int xsocket(int domain, int type, int protocol);
void xbind(int sockfd, const struct sockaddr *addr, unsigned addrlen);
void xlisten(int sockfd, int backlog);
ssize_t xsendto(int sockfd, const void *buf, size_t len, const struct sockaddr *to, unsigned tolen);
void xstat(const char *path, struct stat *st);
void xfstat(int fd, struct stat *st, const char *errmsg);
int xioctl(int fd, unsigned long request, void *argp);
int ioctl_or_warn(int fd, unsigned long request, void *argp);
int ioctl_or_perror_and_die(int fd, unsigned long request, void *argp, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
int ioctl_or_perror(int fd, unsigned long request, void *argp, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
pid_t xfork(void);
void xregcomp(regex_t *preg, const char *regex, int cflags);
void die_if_ferror(qvfile_stream *f, const char *name);
void die_if_ferror_stdout(void);
// Flushes the standard output; a failed or earlier failed write dies with "write error"
// (the stream's error is cleared first).
void ap_finish_stdout(void);
void xread(int fd, void *buf, size_t count);
unsigned char xread_char(int fd);
void *xmalloc_xopen_read_close(const char *path, size_t *maxsz_p);
// Does not duplicate: logs "no imp!!" and returns.
void xdup2(int from, int to);
void xmove_fd(int from, int to);

/* ---- read and write loops ---- */

ssize_t safe_read(int fd, void *buf, size_t count);
ssize_t safe_write(int fd, const void *buf, size_t count);
ssize_t nonblock_immune_read(int fd, void *buf, size_t count);
// Loop until count bytes moved, end of file (read) or an error: an error after some
// bytes gives the count, an error before any gives -1.
ssize_t full_read(int fd, void *buf, size_t count);
ssize_t full_write(int fd, const void *buf, size_t count);
ssize_t full_write1_str(const char *str);
ssize_t full_write2_str(const char *str);
void ap_putchar_stderr(char ch);
ssize_t read_close(int fd, void *buf, size_t size);
ssize_t open_read_close(const char *path, void *buf, size_t size);
// Whole descriptor or file into a NUL-terminated pool block; *maxsz_p (when given)
// bounds the total on the way in (0: 2147479552) and receives the length. Null on a
// read error.
void *xmalloc_read_with_initial_buf(int fd, size_t *maxsz_p, char *buf, size_t total);
void *xmalloc_read(int fd, size_t *maxsz_p);
void *xmalloc_open_read_close(const char *path, size_t *maxsz_p);
char *xmalloc_reads(int fd, size_t *maxsz_p);  // one line, "\n" dropped; null at end

/* ---- streams ---- */

// Reads to a NUL or, when end is given, to "\n" (kept); *end receives the length.
char *ap_get_chunk_from_file(qvfile_stream *f, size_t *end);
char *xmalloc_fgets(qvfile_stream *f);     // one line with its "\n"
char *xmalloc_fgetline(qvfile_stream *f);  // one line without its "\n"
// Reads a line into *buf (grown by a quarter plus 64 bytes, from the pool); the
// length, or -1 at end of input with nothing read.
ssize_t getline_from_stream(char **buf, size_t *size, qvfile_stream *f);
qvfile_stream *fopen_or_warn(const char *path, const char *mode);
qvfile_stream *fopen_or_warn_stdin(const char *path);  // "-" and "standard input": qv_stdin
qvfile_stream *xfopen_stdin(const char *path);
int open_or_warn_stdin(const char *path);  // 0 for standard input
int xopen_stdin(const char *path);
qvfile_stream *fopen_for_read(const char *path);
qvfile_stream *xfopen_for_read(const char *path);
qvfile_stream *fopen_for_write(const char *path);
qvfile_stream *xfopen_for_write(const char *path);
int fclose_if_not_stdin(qvfile_stream *f);
void fflush_all(void);
qvfile_stream *xfdopen_for_read(int fd);
qvfile_stream *xfdopen_for_write(int fd);
void ap_putchar(int ch);
void ap_puts(const char *str);
int ap_ask_y_confirmation(void);  // 1 for yes
int ap_cat(char **argv);          // 1 when any file failed

/* ---- daemon, processes ---- */

#define AP_DAEMON_CHDIR_ROOT 0x1
#define AP_DAEMON_DEVNULL_STDIO 0x2
#define AP_DAEMON_CLOSE_EXTRA_FDS 0x8
#define AP_DAEMON_ONLY_SANITIZE 0x10
#define AP_DAEMON_DEVNULL_STDIN 0x4
void ap_daemonize(int flags);
pid_t spawn(char **argv);   // child id or -1
pid_t xspawn(char **argv);
int spawn_and_wait(char **argv);
pid_t safe_waitpid(pid_t pid, int *wstat, int options);
pid_t wait_any_nohang(int *wstat);
// The exit code, or the signal number plus 384 when the child was killed; -1 on error
// or for a pid that is not positive.
int wait4pid(pid_t pid);
[[noreturn]] void xfunc_exit_success(void);
[[noreturn]] void xfunc__exit_success(void);
[[noreturn]] void xfunc_exit_failure(void);
[[noreturn]] void xfunc__exit_failure(void);

/* ---- terminal ---- */

// Columns and rows of the terminal on fd (-1: descriptor 1, else 2, else /dev/tty);
// LINES and COLUMNS override; values outside 2..29999 become 24 rows and 80 columns.
// Returns 1 when the ioctl failed.
int get_terminal_width_height(int fd, unsigned *width, unsigned *height);
int get_terminal_width(int fd);
int is_TERM_dumb(void);
int tcsetattr_stdin_TCSANOW(const struct termios *tp);
#define TERMIOS_KEEP_ISIG 0x1   // signal keys stay on
#define TERMIOS_KEEP_OPOST 0x2  // output processing stays on
#define TERMIOS_KEEP_FLOW 0x4   // flow control stays on
// Reads the attributes of fd into *oldterm and sets raw mode; 0 or -1.
int set_termios_to_raw(int fd, struct termios *oldterm, int flags);

/* ---- text ---- */

char *utoa_to_buf(unsigned n, char *buf, unsigned buflen);  // end of the digits
char *itoa_to_buf(int n, char *buf, unsigned buflen);
char *utoa(unsigned n);  // static buffer: not re-entrant
char *itoa(int n);
char *bin2hex(char *dst, const char *src, int count);  // end of the hex text (no NUL)
// Pairs of hex digits with an optional ":" between bytes; end of the bytes, or null
// with errno EINVAL on a bad digit or ERANGE when text is left after count bytes.
char *hex2bin(char *dst, const char *src, int count);
char *skip_whitespace(const char *s);
char *skip_non_whitespace(const char *s);
char *safe_strncpy(char *dst, const char *src, size_t size);
char *overlapping_strcpy(char *dst, const char *src);
void *ap_mempcpy(void *dst, const void *src, size_t len);
char **skip_dashdash(char **argv);
char *single_argv(char **argv);
char *last_char_is(const char *s, int c);
const char *ap_basename(const char *name);
char *ap_get_last_path_component_nostrip(const char *path);
char *ap_get_last_path_component_strip(char *path);
char *concat_path_file(const char *path, const char *filename);  // pool block
char *concat_subpath_file(const char *path, const char *filename);  // null for "." and ".."
char *is_prefixed_with(const char *string, const char *key);  // behind the prefix, or null
char *is_suffixed_with(const char *string, const char *key);  // start of the suffix, or null
int index_in_str_array(const char *const string_array[], const char *key);
int index_in_strings(const char *strings, const char *key);  // NUL-separated, ends with ""
int index_in_substr_array(const char *const string_array[], const char *key);
int index_in_substrings(const char *strings, const char *key);
unsigned string_array_len(char **argv);
char *skip_dev_pfx(const char *tty_name);
const char *endofname(const char *name);
const char *get_shell_name(void);

/* ---- links, paths, descriptors ---- */

char *xmalloc_readlink(const char *path);
char *xmalloc_readlink_or_warn(const char *path);
char *xmalloc_follow_symlinks(const char *path);
char *xmalloc_realpath(const char *path);
char *xmalloc_realpath_coreutils(const char *path);
char *xrealloc_getcwd_or_warn(char *cwd);
void close_on_exec_on(int fd);
char *xmalloc_ttyname(int fd);
void strncpy_ifname(char *dst, const char *src);  // at most 16 bytes
void *mmap_read(int fd, size_t size);
void *mmap_anon(size_t size);
void *xmmap_anon(size_t size);
void generate_uuid(uint8_t *buf);  // 16 bytes, version 4
