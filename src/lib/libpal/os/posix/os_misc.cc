// Small operating-system wrappers.
#include "libpal/os/os_misc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libpal/comm/os_clock.h"
#include "libpal/os/os_fs.h"
#include "libpal/string/str_path.h"
#include "libpal/string/str_safe.h"

// Collects thin wrappers around system calls with a few helpers that carry logic of their own.
// realpath_mt and os_chdir_mt treat the working directory as text owned by the caller, so threads
// can have different ones while the process's directory stays put. os_conf_path looks beside the
// executable for configuration files. Both lock functions go through one fcntl helper, and
// coloured output ends in os_color_fputs. os_wait_key switches the terminal's mode for the time of
// the wait.
#define TAG "pal"

/* ---- working directory ---- */

char *os_getcwd(char *buf, uint64_t size) { return getcwd(buf, (size_t)size); }

int os_chdir(const char *path) { return chdir(path) == 0 ? 0 : -1; }

// Changes the directory of the whole process, and so of all its threads.
int os_chdir_exe_dir(void) {
    char dir[PL_MAX_PATH] = "";
    if (os_exe_get_dir(dir, sizeof dir) != 0 || !dir[0]) return -1;
    return os_chdir(dir);
}

// A copy cut to the buffer, with backslashes as "/".
static void copy_slashes(char *dst, uint64_t size, const char *src) {
    // A null source is treated as an empty text.
    str_safecopy2(dst, size, src ? src : "");
    for (char *c = dst; *c; c++)
        if (*c == '\\') *c = '/';
}

// Works on the text alone: nothing is looked up on disk, and links are not resolved. An absolute
// path replaces cwd, and a relative one is joined to it. Just the exact texts "." and ".." get
// special treatment; "../x" goes through the ordinary join.
char *realpath_mt(const char *cwd, const char *path, char *out, uint64_t size) {
    if (!out || size == 0) return nullptr;
    char dir[PL_MAX_PATH], p[PL_MAX_PATH];
    copy_slashes(dir, sizeof dir, cwd);
    copy_slashes(p, sizeof p, path);
    if (strcmp(p, ".") == 0) {
        if (str_safecopy(out, size, dir) != 0) return nullptr;
    } else if (strcmp(p, "..") == 0) {
        // Trailing separators go first, so that the parent of "/a/b/" is "/a";
        // the parent is stored without its separator except for "/" itself.
        size_t n = strlen(dir);
        while (n > 1 && dir[n - 1] == '/') dir[--n] = 0;
        // The root is its own parent, and an empty directory text is treated like the root.
        if (n == 0 || strcmp(dir, "/") == 0) {
            str_safecopy(out, size, "/");
        } else {
            path_dirname_sep(dir);
            path_del_sep_tail(dir);
            // A relative text without a separator has the current directory as parent.
            if (str_safecopy(out, size, dir[0] ? dir : ".") != 0) return nullptr;
        }
    } else if (p[0] == '/') {
        if (str_safecopy(out, size, p) != 0) return nullptr;
    } else if (path_build2(out, size, dir, p) != 0) {
        return nullptr;
    }
    return out;
}

// Moves the caller's directory text, not the process. cwd must hold PL_MAX_PATH bytes; it is both
// the base of a relative path and the result, so the new path is built in res and copied over once
// it is known to be a directory. The failed checks before that leave cwd as it was.
int os_chdir_mt(char *cwd, void *ignored, const char *path) {
    (void)ignored;
    if (!cwd || !path) return -1;
    char res[PL_MAX_PATH];
    if (!realpath_mt(cwd, path, res, sizeof res)) {
        LOG_ERR(TAG, "realpath_mt [%s] failed", path);
        return -1;
    }
    // os_is_dir gives -1 for a missing path, hence the comparison with 1.
    if (strcmp(res, "/") != 0 && os_is_dir(res) != 1) {
        // Not a directory (or missing): status -126.
        errno = ENOTDIR;
        LOG_ERR(TAG, "dir [%s] is_failed", res);
        return -1;
    }
    if (str_safecopy(cwd, PL_MAX_PATH, res) != 0) {
        LOG_ERR(TAG, "dir [%s] is_failed", res);
        return -1;
    }
    return 0;
}

// out must hold PL_MAX_PATH bytes. For a program in /opt/app, the name "a.ini" gives
// "/opt/app/conf/a.ini" when the conf directory exists and "/opt/app/a.ini" otherwise. The file
// itself is not checked.
char *os_conf_path(char *out, const char *name) {
    char dir[PL_MAX_PATH] = "";
    os_exe_get_dir(dir, sizeof dir);
    path_del_sep_tail(dir);  // the directory text keeps its separator: one "/" only
    // Emptied for the root, because the formats below add a "/" of their own and would produce
    // "//conf".
    if (strcmp(dir, "/") == 0) dir[0] = 0;
    if (!name) name = "";
    char conf[PL_MAX_PATH];
    str_sprintf_s(conf, sizeof conf, "%s%cconf", dir, '/');  // emptied when too long
    if (conf[0] && os_is_dir(conf) == 1)
        str_sprintf_s(out, PL_MAX_PATH, "%s%c%s", conf, '/', name);
    else
        str_sprintf_s(out, PL_MAX_PATH, "%s%c%s", dir, '/', name);
    return out;
}

/* ---- links and plain calls ---- */

int64_t os_readlink(const char *path, char *buf, uint64_t size) {
    // Returns the length of the target text. A target longer than size - 1 is cut without an
    // error, so a result of exactly size - 1 may be incomplete.
    if (!path || !buf || size == 0) return -1;
    ssize_t n = readlink(path, buf, (size_t)(size - 1));
    if (n < 0) {
        buf[0] = 0;
        return -1;
    }
    buf[n] = 0;
    return (int64_t)n;
}

// Follows one link, not a chain, and does not tidy the result. The link "/usr/lib/a.so" with
// target "a.so.1" gives "/usr/lib/a.so.1", since a relative target counts from the link's own
// directory. An absolute target is copied as it is.
int os_readlink_full(const char *path, char *out, uint64_t size) {
    char target[PL_MAX_PATH];
    if (!out || size == 0 || os_readlink(path, target, sizeof target) < 0) return -1;
    if (target[0] == '/') return str_safecopy(out, size, target) == 0 ? 0 : -1;
    char dir[PL_MAX_PATH];
    str_safecopy2(dir, sizeof dir, path);
    path_dirname_sep(dir);
    // A bare link name: the target is relative to the current directory as it is.
    if (!dir[0]) return str_safecopy(out, size, target) == 0 ? 0 : -1;
    return path_build2(out, size, dir, target) == 0 ? 0 : -1;
}

int os_access(const char *path, int mode) { return access(path, mode); }

FILE *os_fopen(const char *path, const char *mode) { return fopen(path, mode); }

FILE *os_fopen2(const char *path, const char *mode, int ignored) {
    (void)ignored;
    return fopen(path, mode);
}

// As with fgets, the newline stays in the buffer when it fits, and null means end of input or an
// error.
char *os_stdin_gets(char *buf, int size) { return fgets(buf, size, stdin); }

/* ---- record locks ---- */

static int fd_setlk(int fd, int cmd, short type, int64_t offset, int64_t length) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = (off_t)offset;
    // A length of 0 covers everything from offset to the end of the file, however far it grows.
    fl.l_len = (off_t)length;
    int r;
    // A signal may interrupt a waiting lock request; it is then issued again, so callers never see
    // EINTR.
    do {
        r = fcntl(fd, cmd, &fl);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

// The low four bits choose the type, and anything but shared means exclusive. These locks belong
// to the process: they do not hold off its own threads, and closing any descriptor of the same
// file drops them. With the no-wait flag a conflict returns -1 at once.
int os_fd_lock(int fd, int flags, int64_t offset, int64_t length) {
    short type = (flags & 0xf) == OS_LOCK_SHARED ? F_RDLCK : F_WRLCK;
    return fd_setlk(fd, (flags & OS_LOCK_NOWAIT) ? F_SETLK : F_SETLKW, type, offset, length);
}

int os_fd_unlock(int fd, int ignored, int64_t offset, int64_t length) {
    (void)ignored;
    return fd_setlk(fd, F_SETLKW, F_UNLCK, offset, length);
}

/* ---- console colours ---- */

const char *os_color_escape(int color) {
    // Numbers without a case of their own get the default, the same sequence as 4 and 6.
    switch (color) {
    case 2: return "\33[07;37m";
    case 3: return "\033[32m";
    case 4: return "\33[37m";
    case 5: return "\33[36m";
    case 6: return "\33[37m";
    case 7: return "\33[01;33m";
    case 8: return "\033[01;31m";
    case 9: return "\33[01;07;31m";
    default: return "\33[37m";
    }
}

int os_color_fputs(FILE *stream, int color, const char *text) {
    if (!stream || !text) return -1;
    // Colour 0 writes the bare text. Other colours end with a reset, so later output is not
    // tinted, and the returned count includes the escape bytes: "ok" in colour 3 gives 5 + 2 + 4 =
    // 11.
    if (color == 0) return fputs(text, stream);
    return fprintf(stream, "%s%s%s", os_color_escape(color), text, "\33[0m");
}

int os_color_fprintf(FILE *stream, int color, const char *fmt, ...) {
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    // Longer text is cut to 8191 characters. It is formatted first so that the colour codes wrap
    // the finished text.
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0) buf[0] = 0;
    return os_color_fputs(stream, color, buf);
}

/* ---- keyboard ---- */

void os_wait_key(void) {
    struct termios saved, raw;
    // When input is a pipe or a file there are no terminal settings to change or restore, and the
    // wait works without them.
    const int tty = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        raw = saved;
        // Without line mode a single key is delivered before Enter is pressed, and without echo it
        // does not appear on the screen.
        raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    for (;;) {
        fd_set rd;
        // select overwrites the set with its result, so it is filled again in every round.
        FD_ZERO(&rd);
        FD_SET(STDIN_FILENO, &rd);
        // A zero timeout makes select a mere test; the 10 ms sleep below sets the pace. The key is
        // not read and stays in the input for the next reader.
        struct timeval tv = {0, 0};
        int r = select(STDIN_FILENO + 1, &rd, nullptr, nullptr, &tv);
        if (r > 0) break;
        // A closed or broken standard input would never become readable.
        if (r < 0 && errno != EINTR) break;
        os_msleep(10);
    }
    // The saved settings go back on both ways out of the loop; otherwise the shell would be left
    // without echo.
    if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

/* ---- sorting-layer helpers ---- */

void *pl_identity(void *value) { return value; }

// Lets a three-argument comparison be used where the context travels in a binding; its result is
// passed on unchanged.
int pl_bound_cmp_call(const pl_cmp_binding *binding, const void *a, const void *b) {
    return binding->proc(a, b, binding->ctx);
}
