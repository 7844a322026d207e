// Daemon start, child processes, process exits and the terminal helpers of the applets.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "applets/applib/ap_xfuncs.h"
#include "libpal/os/os_fs.h"

/* ---- daemon ---- */

void ap_daemonize(int flags) {
    // Done before the fork, so a failing chdir ends the caller itself and not a detached child
    // nobody watches.
    if (flags & AP_DAEMON_CHDIR_ROOT) xchdir("/");
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) fd = open("/", O_RDONLY);
    if (fd < 0) return;
    if (flags & (AP_DAEMON_DEVNULL_STDIO | AP_DAEMON_DEVNULL_STDIN)) {
        xdup2(fd, 0);
        if (flags & AP_DAEMON_DEVNULL_STDIO) {
            xdup2(fd, 1);
            xdup2(fd, 2);
        }
    } else {
        // Keep 0 and 1 taken, so that later opens never land on them.
        while ((unsigned)fd < 2) fd = dup(fd);
    }
    if (!(flags & AP_DAEMON_ONLY_SANITIZE)) {
        // Output still buffered at the fork would exist in both processes and could be written
        // twice.
        fflush_all();
        pid_t pid = fork();
        if (pid < 0) ap_simple_perror_msg_and_die("fork");
        // _exit skips the exit handlers and stream flushing that now belong to the child.
        if (pid > 0) _exit(0);
        // A freshly forked child leads no process group, which setsid requires; the new session
        // has no controlling terminal.
        setsid();
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
    }
    if (flags & AP_DAEMON_CLOSE_EXTRA_FDS) {
        long top = sysconf(_SC_OPEN_MAX);
        // Bounds the close loop: a limit of 1048576, or an unknown one (-1), becomes 1024, so
        // descriptors 1023 down to 3 are closed.
        if (top < 0 || top > 65536) top = 1024;
        for (int i = (int)top - 1; i > 2; i--) close(i);
    } else if (fd > 2) {
        close(fd);
    }
}

/* ---- processes ---- */

pid_t spawn(char **argv) {
    fflush_all();
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // execvp returns only on failure. The parent has its pid by then, so a command that can't
        // be run shows up as exit status 111 and not as -1 from spawn.
        execvp(argv[0], argv);
        _exit(111);
    }
    return pid;
}

pid_t xspawn(char **argv) {
    pid_t pid = spawn(argv);
    if (pid < 0) ap_simple_perror_msg_and_die(argv[0]);
    return pid;
}

// A failed fork needs no check here: wait4pid turns the -1 into -1.
int spawn_and_wait(char **argv) {
    pid_t pid = spawn(argv);
    return wait4pid(pid);
}

pid_t safe_waitpid(pid_t pid, int *wstat, int options) {
    pid_t r;
    do r = waitpid(pid, wstat, options);
    while (r < 0 && errno == EINTR);
    return r;
}

pid_t wait_any_nohang(int *wstat) { return safe_waitpid(-1, wstat, WNOHANG); }

// Folds both endings into one number: an exit gives 0 to 255, a signal gives 0x180 plus its
// number, so SIGKILL (9) yields 0x189. Pids of 0 or below are refused because waitpid would read
// them as a group or any child.
int wait4pid(pid_t pid) {
    if (pid <= 0) return -1;
    int status = 0;
    if (safe_waitpid(pid, &status, 0) < 0) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status) + 0x180;
    return 0;
}

void xfunc_exit_success(void) { exit(0); }
void xfunc__exit_success(void) { _exit(0); }
void xfunc_exit_failure(void) { exit(1); }
void xfunc__exit_failure(void) { _exit(1); }

/* ---- terminal ---- */

static unsigned term_env(const char *name, unsigned value) {
    const char *s = getenv(name);
    // Text without digits parses as 0, which the range check in get_terminal_width_height then
    // replaces with the default.
    if (s) value = (unsigned)strtoul(s, nullptr, 10);
    return value;
}

int get_terminal_width_height(int fd, unsigned *width, unsigned *height) {
    struct winsize win;
    memset(&win, 0, sizeof win);
    int err;
    if (fd == -1) {
        err = ioctl(1, TIOCGWINSZ, &win);
        if (err != 0) err = ioctl(2, TIOCGWINSZ, &win);
        if (err != 0) {
            int tty = open("/dev/tty", O_RDONLY | O_CLOEXEC);
            if (tty >= 0) {
                err = ioctl(tty, TIOCGWINSZ, &win);
                close(tty);
            }
        }
    } else {
        os_file *f = pl_fd_get_file(fd);
        int h = f ? os_file_fileno(f) : fd;
        err = ioctl(h >= 0 ? h : fd, TIOCGWINSZ, &win);
    }
    unsigned rows = term_env("LINES", win.ws_row);
    unsigned cols = term_env("COLUMNS", win.ws_col);
    if (rows < 2 || rows > 29999) rows = 24;
    if (cols < 2 || cols > 29999) cols = 80;
    if (height) *height = rows;
    if (width) *width = cols;
    // The sizes are filled in even when this reports failure, which is why get_terminal_width can
    // ignore the result.
    return err != 0;
}

int get_terminal_width(int fd) {
    unsigned w;
    get_terminal_width_height(fd, &w, nullptr);
    return (int)w;
}

int is_TERM_dumb(void) {
    const char *t = getenv("TERM");
    return t && strcmp(t, "dumb") == 0;
}

int tcsetattr_stdin_TCSANOW(const struct termios *tp) { return tcsetattr(0, TCSANOW, tp); }

// Leaves the previous settings in oldterm, for the caller to restore later. With VMIN 1 and VTIME
// 0 a read blocks until at least one byte arrives.
int set_termios_to_raw(int fd, struct termios *oldterm, int flags) {
    if (tcgetattr(fd, oldterm) != 0) return -1;
    struct termios t = *oldterm;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHONL | IEXTEN);
    if (!(flags & TERMIOS_KEEP_ISIG)) t.c_lflag &= ~(tcflag_t)ISIG;
    // With ICRNL off, Enter arrives as '\r' and not as '\n'.
    t.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    if (!(flags & TERMIOS_KEEP_FLOW)) t.c_iflag &= ~(tcflag_t)(IXON | IXOFF | IXANY);
    if (!(flags & TERMIOS_KEEP_OPOST)) t.c_oflag &= ~(tcflag_t)OPOST;
    return tcsetattr(fd, TCSANOW, &t);
}
