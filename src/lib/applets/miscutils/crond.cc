// crond: crontab files (one per user) from a crontab directory, a wake-up every
// minute, and jobs started through the user's shell in child processes.
//
// Map: hooks and state; time-field parsing; crontab loading (with the owner and
// permission checks); the directory rescan and "cron.update"; job start and poll;
// the main loop with its time-disparity rule; the applet entry.
#include "applets/miscutils/crond.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "applets/applib/libap.h"
#include "liblog/liblog.h"
#include "libpal/libpal.h"
#include "libsh/libsh.h"

#define TAG "tag"
#define CRON_UPDATE "cron.update"
#define CRON_MAX_LINES 255
#define CRON_MAX_LINES_ROOT 65534
#define CRON_RANGE_STEPS 1024
#define CRON_RESCAN_WAKEUPS 60

// File flags.
#define CF_START 0x1    // jobs to start
#define CF_RUNNING 0x2  // jobs running
#define CF_DELETED 0x4  // replaced or dropped; kept while its jobs run

struct cron_line {
    cron_line *next;
    char *cmd;
    int pid;      // 0 idle, -1 to be started, above 0 running
    char *shell;  // null: the default shell
    char *path;   // null: PATH unchanged
    char dow[7];  // Sunday 0
    char mon[12]; // January 0
    char hrs[24];
    char dom[32]; // 1..31
    char mins[60];
};

struct cron_file {
    cron_file *next;
    cron_line *lines;
    char *user;
    int flags;
};

// Environment slots set for jobs: LOGNAME, USER, HOME, SHELL, PATH.
enum { ENV_LOGNAME, ENV_USER, ENV_HOME, ENV_SHELL, ENV_PATH, ENV_SLOTS };

struct crond_state {
    int log_level;
    const char *log_file;
    const char *dir_arg;  // as given
    char *dir;            // absolute, entered at every rescan
    const char *default_shell;
    time_t dir_mtime;
    cron_file *files;
};
static_assert(sizeof(crond_state) <= AP_GLOBALS_SIZE, "crond state fits the applet globals");
#define G (*(crond_state *)ap_globals)

// Environment texts live for the process (the environment points at them), so they
// come from the platform allocator, not the applet pool.
static char *g_env_slot[ENV_SLOTS];

// ---- hooks ------------------------------------------------------------------------

static int64_t sys_now(void) { return (int64_t)time(nullptr); }
static void sys_sleep(unsigned s) {
    while (s) s = sleep(s);
}
static int sys_start(const struct passwd *pw, const char *shell, const char *cmd);
static int sys_reap(int pid) {
    int st;
    pid_t r = waitpid(pid, &st, WNOHANG);
    return r == 0 ? 0 : 1;
}

static crond_hooks g_hooks = {sys_now, sys_sleep, sys_start, sys_reap};

void crond_set_hooks(const crond_hooks *h) {
    g_hooks.now = h && h->now ? h->now : sys_now;
    g_hooks.sleep = h && h->sleep ? h->sleep : sys_sleep;
    g_hooks.start = h && h->start ? h->start : sys_start;
    g_hooks.reap = h && h->reap ? h->reap : sys_reap;
}

// ---- time fields ------------------------------------------------------------------

static const char k_months[] = "jan\0feb\0mar\0apr\0may\0jun\0jul\0aug\0sep\0oct\0nov\0dec\0";
static const char k_days[] = "sun\0mon\0tue\0wed\0thu\0fri\0sat\0";

// A number (less off) or a three-letter name at *pp; -1 when there is neither.
static int field_value(const char **pp, int off, const char *names) {
    const char *p = *pp;
    if (isdigit((unsigned char)*p)) {
        long v = 0;
        while (isdigit((unsigned char)*p) && v < 100000) v = v * 10 + (*p++ - '0');
        *pp = p;
        return (int)v - off;
    }
    if (names) {
        int i = 0;
        for (const char *n = names; *n; n += 4, i++) {
            if (!strncasecmp(p, n, 3)) {
                *pp = p + 3;
                return i;
            }
        }
    }
    return -1;
}

// Sets the flags of one comma-separated field; a bad item reports the field and ends
// its parsing (what was set stays).
static void parse_field(const char *user, char *ary, int size, int off, const char *names, const char *text) {
    const char *p = text;
    for (;;) {
        int lo, hi, step = 1, single = 0;
        if (*p == '*') {
            lo = 0, hi = size - 1;
            p++;
        } else {
            lo = field_value(&p, off, names);
            if (lo < 0 || lo >= size) goto bad;
            hi = lo;
            single = 1;
            if (*p == '-') {
                single = 0;
                p++;
                hi = field_value(&p, off, names);
                if (hi < 0 || hi >= size) goto bad;
            }
        }
        if (*p == '/') {
            p++;
            if (!isdigit((unsigned char)*p)) goto bad;
            step = field_value(&p, 0, nullptr);
            if (step <= 0) goto bad;
            if (single) hi = size - 1;  // "N/step": from N to the end
        }
        // A range runs upward and wraps past the end (22-2 for hours).
        for (int i = lo, n = 0;; i = (i + 1) % size, n++) {
            if (n >= CRON_RANGE_STEPS) goto bad;
            if (n % step == 0) ary[i] = 1;
            if (i == hi) break;
        }
        if (*p == ',') {
            p++;
            continue;
        }
        if (*p) goto bad;
        return;
    }
bad:
    LOG_ERR(TAG, "user %s: parse error at %s", user, text);
}

static int all_set(const char *ary, int from, int to) {
    for (int i = from; i < to; i++)
        if (!ary[i]) return 0;
    return 1;
}

// ---- crontab files ----------------------------------------------------------------

static void line_free(cron_line *l) {
    ap_free(l->cmd);
    ap_free(l->shell);
    ap_free(l->path);
    ap_free(l);
}

// Drops a file's idle lines; the file itself goes when none is left.
static void file_drop_idle(cron_file **pp) {
    cron_file *f = *pp;
    f->flags |= CF_DELETED;
    for (cron_line **lp = &f->lines; *lp;) {
        cron_line *l = *lp;
        if (l->pid > 0) {
            lp = &l->next;
            continue;
        }
        *lp = l->next;
        line_free(l);
    }
    if (!f->lines) {
        *pp = f->next;
        ap_free(f->user);
        ap_free(f);
    }
}

static void delete_cronfile(const char *user) {
    for (cron_file **pp = &G.files; *pp;) {
        cron_file *f = *pp;
        if (!(f->flags & CF_DELETED) && !strcmp(f->user, user)) {
            file_drop_idle(pp);
            if (*pp != f) continue;  // freed
        }
        pp = &f->next;
    }
}

// Only a regular file owned by root or by the user it names, writable by nobody else,
// may give commands to run as that user.
static int crontab_file_ok(const char *name, const struct passwd *pw) {
    struct stat st;
    if (lstat(name, &st) != 0) return 1;  // the open reports it
    if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != pw->pw_uid) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        LOG_ERR(TAG, "ignoring file '%s' (bad owner or permissions)", name);
        return 0;
    }
    return 1;
}

// "KEY=value" lines: the value is the rest of the line.
static char *rest_of_line(char **tokens, int n, size_t skip) {
    char buf[4096];
    buf[0] = 0;
    size_t len = 0;
    for (int i = 0; i < n; i++) {
        const char *t = i == 0 ? tokens[0] + skip : tokens[i];
        int w = snprintf(buf + len, sizeof buf - len, "%s%s", i ? " " : "", t);
        if (w < 0 || (size_t)w >= sizeof buf - len) break;
        len += (size_t)w;
    }
    return xstrdup(buf);
}

static void load_crontab(const char *user) {
    delete_cronfile(user);
    struct passwd *pw = ap_getpwnam(user);
    if (!pw) {
        LOG_ERR(TAG, "ignoring file '%s' (no such user)", user);
        return;
    }
    if (!crontab_file_ok(user, pw)) return;
    parser_t *parser = config_open(user);
    if (!parser) return;

    cron_file *file = (cron_file *)xzalloc(sizeof *file);
    file->user = xstrdup(user);
    cron_line **tail = &file->lines;
    char *shell = nullptr, *path = nullptr;
    int max_lines = !strcmp(user, "root") ? CRON_MAX_LINES_ROOT : CRON_MAX_LINES;
    char *tokens[6];
    int n;
    while ((n = config_read(parser, tokens, config_read_flags(6, 1, PARSE_NORMAL), "# \t")) > 0) {
        if (parser->lineno > max_lines) {  // every line read counts, comments too
            LOG_ERR(TAG, "user %s: too many lines", user);
            break;
        }
        char entry[4096];
        entry[0] = 0;
        for (int i = 0, len = 0; i < n && len < (int)sizeof entry; i++)
            len += snprintf(entry + len, sizeof entry - (size_t)len, "%s%s", i ? " " : "", tokens[i]);
        LOG_VERB(TAG, "user:%s entry:%s", user, entry);
        if (!strncmp(tokens[0], "MAILTO=", 7)) continue;
        if (!strncmp(tokens[0], "SHELL=", 6)) {
            ap_free(shell);
            shell = rest_of_line(tokens, n, 6);
            continue;
        }
        if (!strncmp(tokens[0], "PATH=", 5)) {
            ap_free(path);
            path = rest_of_line(tokens, n, 5);
            continue;
        }
        if (n < 6) continue;
        cron_line *line = (cron_line *)xzalloc(sizeof *line);
        parse_field(user, line->mins, 60, 0, nullptr, tokens[0]);
        parse_field(user, line->hrs, 24, 0, nullptr, tokens[1]);
        parse_field(user, line->dom, 32, 0, nullptr, tokens[2]);
        parse_field(user, line->mon, 12, 1, k_months, tokens[3]);
        parse_field(user, line->dow, 7, 0, k_days, tokens[4]);
        // When only one of the two day fields is restricted, it alone decides.
        int dom_all = all_set(line->dom, 1, 32), dow_all = all_set(line->dow, 0, 7);
        if (dom_all && !dow_all)
            memset(line->dom, 0, sizeof line->dom);
        else if (dow_all && !dom_all)
            memset(line->dow, 0, sizeof line->dow);
        line->cmd = xstrdup(tokens[5]);
        line->shell = xstrdup(shell);
        line->path = xstrdup(path);
        *tail = line;
        tail = &line->next;
    }
    config_close(parser);
    ap_free(shell);
    ap_free(path);
    file->next = G.files;
    G.files = file;
}

// A directory that anyone but root can write into would let them choose the jobs of
// every user; root refuses it.
static int dir_ok(const char *dir) {
    struct stat st;
    if (geteuid() != 0) return 1;
    if (stat(dir, &st) != 0) return 1;  // the change into it reports it
    return st.st_uid == 0 && !(st.st_mode & S_IWOTH);
}

static void enter_dir(void) {
    if (chdir(G.dir) != 0) ap_perror_msg_and_die("can't change directory to '%s'", G.dir_arg);
}

static void rescan_crontab_dir(void) {
    for (cron_file **pp = &G.files; *pp;) {
        cron_file *f = *pp;
        int running = 0;
        for (cron_line *l = f->lines; l; l = l->next)
            if (l->pid > 0) running = 1;
        if (!running) {
            file_drop_idle(pp);
            continue;
        }
        pp = &f->next;
    }
    enter_dir();
    unlink(CRON_UPDATE);
    DIR *d = opendir(".");
    if (!d) ap_perror_msg_and_die("can't open '%s'", G.dir_arg);
    if (!dir_ok(".")) {
        LOG_ERR(TAG, "ignoring directory '%s' (bad owner or permissions)", G.dir_arg);
        closedir(d);
        return;
    }
    struct dirent *de;
    while ((de = readdir(d)) != nullptr) {
        if (strchr(de->d_name, '.')) continue;
        load_crontab(de->d_name);
    }
    closedir(d);
}

// Users named in "cron.update", one per line: their crontabs are loaded again.
static void check_updates(void) {
    size_t max = 1 << 16;
    char *text = (char *)xmalloc_open_read_close(CRON_UPDATE, &max);
    if (!text) return;
    unlink(CRON_UPDATE);
    for (char *p = text; *p;) {
        char *nl = strchr(p, '\n');
        if (nl) *nl = 0;
        char name[256];
        snprintf(name, sizeof name, "%s", p);
        char *ws = name;
        while (*ws && !isspace((unsigned char)*ws)) ws++;
        *ws = 0;
        if (name[0]) load_crontab(name);
        if (!nl) break;
        p = nl + 1;
    }
    ap_free(text);
}

// ---- jobs -------------------------------------------------------------------------

static void env_slot_set(int slot, const char *name, const char *value) {
    size_t n = strlen(name) + strlen(value) + 2;
    char *text = (char *)pl_malloc(n);
    if (!text) ap_die_memory_exhausted();
    snprintf(text, n, "%s=%s", name, value);
    if (g_env_slot[slot]) {
        unsetenv(name);
        pl_free(g_env_slot[slot]);
    }
    g_env_slot[slot] = text;
    putenv(text);
}

// A failure in a job child ends that child; it never returns into the applet's caller.
static void child_die(void) { _exit(1); }

static int sys_start(const struct passwd *pw, const char *shell, const char *cmd) {
    fflush_all();
    pid_t pid = fork();
    if (pid < 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "vfork: ");
        return -1;
    }
    if (pid > 0) return pid;

    ap_die_hook = child_die;
    if (ap_initgroups(pw->pw_name, pw->pw_gid) != 0 && !(errno == ENOSYS && pw->pw_uid == getuid())) {
        LOG_ERR(TAG, "can't set groups");
        _exit(1);
    }
    xsetgid(pw->pw_gid);
    xsetuid(pw->pw_uid);
    if (chdir(pw->pw_dir) != 0) LOG_ERR(TAG, "can't change directory to '%s'", pw->pw_dir);
    LOG_VERB(TAG, "child running %s", shell);
    setpgid(0, 0);
    // The shell and its commands start with the usual signal dispositions.
    signal(SIGPIPE, SIG_DFL);
    sigset_t all;
    sigemptyset(&all);
    sigprocmask(SIG_SETMASK, &all, nullptr);
    execl(shell, shell, "-c", cmd, (char *)nullptr);
    LOG_ERR(TAG, "can't execute '%s' for user %s", shell, pw->pw_name);
    _exit(1);
}

static void start_one_job(const char *user, cron_line *line) {
    struct passwd *pw = ap_getpwnam(user);
    line->pid = 0;
    if (!pw) {
        LOG_ERR(TAG, "can't get uid for %s", user);
        return;
    }
    const char *shell = line->shell ? line->shell : G.default_shell;
    env_slot_set(ENV_LOGNAME, "LOGNAME", user);
    env_slot_set(ENV_USER, "USER", user);
    env_slot_set(ENV_HOME, "HOME", pw->pw_dir);
    env_slot_set(ENV_SHELL, "SHELL", shell);
    if (line->path) env_slot_set(ENV_PATH, "PATH", line->path);
    int pid = g_hooks.start(pw, shell, line->cmd);
    if (pid > 0) line->pid = pid;
}

// Marks the lines due at minute t.
static void flag_jobs_at(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    for (cron_file *f = G.files; f; f = f->next) {
        if (f->flags & CF_DELETED) continue;
        LOG_VERB(TAG, "file %s:", f->user);
        for (cron_line *l = f->lines; l; l = l->next) {
            LOG_VERB(TAG, " line %s", l->cmd);
            if (!l->mins[tm.tm_min] || !l->hrs[tm.tm_hour] || !l->mon[tm.tm_mon]) continue;
            if (!l->dom[tm.tm_mday] && !l->dow[tm.tm_wday]) continue;
            LOG_VERB(TAG, " job: %d %s", l->pid, l->cmd);
            if (l->pid > 0) {
                LOG_DBG(TAG, "user %s: process already running: %s", f->user, l->cmd);
            } else if (l->pid == 0) {
                l->pid = -1;
                f->flags |= CF_START;
            }
        }
    }
}

static void start_jobs(void) {
    for (cron_file *f = G.files; f; f = f->next) {
        if (!(f->flags & CF_START)) continue;
        f->flags &= ~CF_START;
        for (cron_line *l = f->lines; l; l = l->next) {
            if (l->pid != -1) continue;
            start_one_job(f->user, l);
            LOG_DBG(TAG, "USER %s pid %3d cmd %s", f->user, l->pid, l->cmd);
            if (l->pid > 0) f->flags |= CF_RUNNING;
        }
    }
}

// Polls the running jobs without waiting; 1 while any still runs.
static int check_jobs(void) {
    int any = 0;
    for (cron_file **pp = &G.files; *pp;) {
        cron_file *f = *pp;
        if (f->flags & CF_RUNNING) {
            int running = 0;
            for (cron_line *l = f->lines; l; l = l->next) {
                if (l->pid <= 0) continue;
                if (g_hooks.reap(l->pid))
                    l->pid = 0;
                else
                    running = 1;
            }
            if (running) {
                any = 1;
            } else {
                f->flags &= ~CF_RUNNING;
                if (f->flags & CF_DELETED) {
                    file_drop_idle(pp);
                    if (*pp != f) continue;
                }
            }
        }
        pp = &f->next;
    }
    return any;
}

// ---- the applet -------------------------------------------------------------------

static void reopen_log_file(void) {
    if (!G.log_file) return;
    int fd = open(G.log_file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    if (fd != STDERR_FILENO) {
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
}

// The direct command mode: the program itself was started as "qvsh crond ...". Only
// then may crond leave for the background, since the parent that started it ends.
static int crond_is_direct(void) {
    char buf[4096];
    int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = 0;
    size_t first = strlen(buf) + 1;
    return first < (size_t)n && !strcmp(buf + first, "crond");
}

static time_t dir_mtime(int *ok) {
    struct stat st;
    *ok = stat(G.dir, &st) == 0;
    return *ok ? st.st_mtime : 0;
}

int crond_main(int argc, char **argv) {
    (void)argc;
    ap_globals_clear();
    G.log_level = 8;
    G.dir_arg = "./crontabs";
    uint32_t opts = ap_getopt(argv, "^l:L:fbSc:\0f-b:b-f:S-L:L-S:l+", &G.log_level, &G.log_file, &G.dir_arg);
    enum { OPT_l = 1, OPT_L = 2, OPT_f = 4, OPT_b = 8, OPT_S = 16, OPT_c = 32 };

    // The directory is checked before anything detaches, so that a bad one fails here.
    char *abs = realpath(G.dir_arg, nullptr);
    if (!abs) ap_perror_msg_and_die("can't change directory to '%s'", G.dir_arg);
    G.dir = xstrdup(abs);
    free(abs);
    enter_dir();
    DIR *d = opendir(".");
    if (!d) ap_perror_msg_and_die("can't open '%s'", G.dir_arg);
    closedir(d);
    if (!dir_ok(".")) ap_error_msg_and_die("ignoring directory '%s' (bad owner or permissions)", G.dir_arg);

    if (!(opts & OPT_f)) {
        if (!crond_is_direct()) ap_error_msg_and_die("can't go to the background from the shell, use -f");
        ap_daemonize(AP_DAEMON_CLOSE_EXTRA_FDS);
    }
    if (!(opts & OPT_L)) ap_log_mode &= ~AP_LOG_STDERR;
    reopen_log_file();
    enter_dir();
    G.default_shell = xstrdup(get_shell_name());
    LOG_DBG(TAG, "crond (applets 1.0.0) started, log level %d", G.log_level);
    rescan_crontab_dir();
    int ok;
    G.dir_mtime = dir_mtime(&ok);

    int64_t t1 = g_hooks.now();
    int wakeups = 0, running = 0;
    for (;;) {
        unsigned period = running ? 10 : 60;
        int64_t now = g_hooks.now();
        g_hooks.sleep((unsigned)(period - (uint64_t)now % period));
        int64_t t2 = g_hooks.now();

        reopen_log_file();
        time_t mt = dir_mtime(&ok);
        if (!ok || mt != G.dir_mtime || ++wakeups >= CRON_RESCAN_WAKEUPS) {
            G.dir_mtime = mt;
            wakeups = 0;
            rescan_crontab_dir();
        }
        check_updates();

        int64_t dt = t2 - t1;
        LOG_VERB(TAG, "wakeup dt=%ld", (long)dt);
        if (dt < -3600 || dt > 3600) {
            LOG_INFO(TAG, "time disparity of %ld minutes detected", (long)(dt / 60));
        } else if (dt > 0) {
            for (int64_t t = t1 - t1 % 60; t <= t2; t += 60)
                if (t > t1) flag_jobs_at((time_t)t);
            start_jobs();
        }
        running = check_jobs();
        t1 = t2;
    }
}

int applet_crond(libsh_ctx *, int argc, char **argv) { return ap_run_applet(crond_main, "crond", argc, argv); }
