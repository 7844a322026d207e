// qvsh entry: fills the application descriptor and runs the frame and the shell.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "applets/applib/applib.h"
#include "libnet/libnet.h"
#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"
#include "libpal/tframe/app.h"
#include "libpal/vfile/qvfile.h"
#include "libsh/libsh.h"
#include "liblog/liblog.h"
#include "qvsh_applets.h"
#include "qvsh_version.h"

// Starts the program in one of two ways. main fills g_app with the callbacks below, calls
// app_start, and then runs the interactive shell loop, whose result goes to app_exit. app_opt_get
// decides the way: a first argument without a leading dash is run as a single command and ends the
// process, while dashed options are stored in g_app_opt or acted on at once. app_init_proc sets up
// the platform layer, the applets and the shell, and app_final_proc closes them. Console logging
// is switched off early in main and back on just for certain commands.
#define TAG "tag"

// Kept by hand beside the option string "c:e:o:l:vh" in app_opt_get, so an option added or dropped
// there has to be changed here too.
static const char *const k_usage =
    "Usage: qvsh [opt] [arguments] ...\n"
    "\t-e [\"cmd;...\"] execute string 'cmd'\n"
    "\t-c [config_file]  set config file\n"
    "\t-o [log_file]     set output log file\n"
    "\t-l [log_level] set log level: verb, dbg, info, warn, err\n"
    "\t-v show version\n"
    "\t-h display this help\n";

// Reads a whole number from the environment, with 0 for a variable that is unset, empty or not
// entirely a number. Base 0 lets the prefix choose the radix: "0x10" gives 16, "010" gives 8 and
// "10" gives 10.
static int qv_env_int(const char *name) {
    const char *v = getenv(name);
    if (!v || !*v) return 0;
    char *end = nullptr;
    long n = strtol(v, &end, 0);
    // strtol stops at the first character it cannot use, so "1x" leaves end on the x and gives 0
    // rather than 1.
    return (end && *end == 0) ? (int)n : 0;
}

// Switches console logging on when the command is one of the names in the bar-separated list, and
// otherwise leaves it as it is. The comparison is exact and case-sensitive.
static void app_log_console_for(const char *name) {
    const char *p = "lua|crond";
    size_t n = strlen(name);
    while (*p) {
        const char *e = strchr(p, '|');
        size_t len = e ? (size_t)(e - p) : strlen(p);
        // The lengths are compared first so that a prefix does not match: "cron" has 4 characters
        // against 5 for "crond" and is refused before strncmp could accept it.
        if (len == n && strncmp(p, name, n) == 0) {
            // The switch value travels in the pointer argument itself, 1 for on here and 0 for off
            // in main; it is not an address to read from.
            log2_ioctl(nullptr, LOG2_IOC_CONSOLE, (void *)1, 0);
            return;
        }
        // Steps over the name and its bar. From "lua|crond" the first step is 3 + 1, landing on
        // "crond"; the last name has no bar, so its step of 5 lands on the terminating NUL and
        // ends the loop.
        p += len + (e ? 1 : 0);
    }
}

// Registered in main as user_stop_proc. Whatever the signal number, the server is stopped first
// and the process then ends with status 0.
static void app_sig_stop_handler(int signo) {
    (void)signo;
    LOG_DBG(TAG, "stop_server ==>\n");
    app_stop_server();
    exit(0);
}

// Accepts every configuration file without looking at it: the path is unused and the result is a
// constant 0.
static int app_conf_proc(const char *path) {
    (void)path;
    return 0;
}

// The in-process pipeline's hooks: the "applib" pool exists while it runs.
static void app_pipe_begin(void) { applets_begin(); }
// Counterpart of app_pipe_begin; app_init_proc registers the two as a pair, so a change to what
// one sets up has to be matched in the other.
static void app_pipe_end(void) { applets_end(); }

// Builds from the bottom up: platform layer, applets with their usage rows, then the shell.
// libsh_init comes before the calls that give the shell its commands, exit routine and pipeline
// hooks.
static int app_init_proc(void) {
    pl_init();
    applets_init();
    ap_set_usage_table(g_applet_usage);
    // 2097152 bytes is 2 * 1024 * 1024, or 2 MiB.
    qvfile_set_rw_bsize(2097152);
    libsh_opt opt = {">"};
    libsh_init(&opt);
    libsh_set_app_cmds(g_applet_cmds);
    libsh_set_exit_proc(app_exit);
    libsh_set_system3_hooks(app_pipe_begin, app_pipe_end);
    return 0;
}

// Takes the layers down in the opposite order to app_init_proc, with the shell closed before the
// applets its command table refers to. The incoming status is ignored, and the result is that of
// applets_exit.
static int app_final_proc(int status) {
    (void)status;
    libsh_exit();
    libnet_exit();
    return applets_exit();
}

// Shared by -h with status 0 and by a bad option with status 1; both write to stderr. The noreturn
// promise depends on pl_exit_process not coming back, and the callers in app_opt_get have no break
// because of it.
[[noreturn]] static void app_usage_exit(int status) {
    app_baner();
    qvfputs(k_usage, qv_stderr);
    qvfflush(qv_stderr);
    pl_exit_process(status);
}

// Handles both forms of the command line. It comes back to its caller only in the option form,
// with 0; the command form always ends in exit.
static int app_opt_get(int argc, char **argv) {
    // Only the first argument is tested, so later dashes belong to the command: in "qvsh crond -f
    // -c /etc/crontabs" the -c reaches crond and is not taken as this program's configuration
    // option.
    if (argc > 1 && argv[1][0] != '-') {
        const char *conf = getenv("QV_LOG_CONF");
        if (conf) {
            LOG_DBG(TAG, "log_conf=[%s]", conf);
            log2_init_file(conf, nullptr);
            // Removed so that child processes do not inherit the setting. It has to follow the
            // last use of conf, which points into the environment entry being removed. QV_LOG_FILE
            // below is handled the same way.
            unsetenv("QV_LOG_CONF");
        }
        const char *lf = getenv("QV_LOG_FILE");
        if (lf) {
            LOG_DBG(TAG, "log_file=[%s]", lf);
            log2_set_file(nullptr, lf);
            unsetenv("QV_LOG_FILE");
        }
        app_log_console_for(argv[1]);
        // Shifts the vector by one so that the command sees its own name as argv[0]: "qvsh ls -l"
        // has argc 3 and runs with 2 arguments, "ls" and "-l".
        int r = libsh_run(argc - 1, argv + 1);
        app_exit(r);
        // Keeps the command form from falling into the option loop should app_exit return, and
        // preserves the command's status.
        exit(r);
    }

    int c;
    // Lets getopt print its own message about an unknown option or a missing argument before the
    // default case shows the usage text.
    opterr = 1;
    while ((c = getopt(argc, argv, "c:e:o:l:vh")) != -1) {
        switch (c) {
        case 'c':
            // When an option is repeated the last one wins; the earlier copy is released here
            // before g_app_opt takes ownership of the new one. The -l and -o cases follow the same
            // pattern.
            pl_free(g_app_opt.conf_file);
            g_app_opt.conf_file = pl_strdup(optarg);
            break;
        case 'l':
            // Applied at once as well as stored, so the level already holds for an -e that comes
            // later on the same command line.
            log2_set_level_str(nullptr, optarg);
            pl_free(g_app_opt.log_level);
            g_app_opt.log_level = pl_strdup(optarg);
            break;
        case 'o':
            pl_free(g_app_opt.log_file);
            g_app_opt.log_file = pl_strdup(optarg);
            break;
        case 'e':
            LOG_DBG(TAG, "cmd=[%s]", optarg);
            // Options are handled from left to right, so a configuration file counts only if it is
            // already known: "-c a.ini -e ls" loads a.ini before running ls, while in "-e ls -c
            // a.ini" the commands start without it.
            if (g_app_opt.conf_file) app_log_init_file(g_app_opt.conf_file);
            // Returns only when a "quit" segment ends the session.
            libsh_stdio_loop_cmd(optarg);
            break;
        case 'v':
            qvfputs(QVSH_VER_TEXT "\n", qv_stdout);
            pl_exit_process(0);
        case 'h':
            app_usage_exit(0);
        default:
            app_usage_exit(1);
        }
    }
    // Reached when no option has ended the process, for example with only -c, -l or -o, or with no
    // arguments at all.
    return 0;
}

// The descriptor has to be complete before app_start, which receives nothing but the arguments.
int main(int argc, char **argv) {
    g_app.app_name = "qvsh";
    g_app.user_stop_proc = app_sig_stop_handler;
    g_app.app_ver = QVSH_VER_TEXT;
    g_app.init_proc = app_init_proc;
    g_app.ver_id = QVSH_VER_ID;
    g_app.exit_proc = app_final_proc;
    g_app.app_ver_date = QVSH_VER_DATE;
    g_app.app_desc = "QUVAN Shell Tool";
    g_app.app_notice = nullptr;
    g_app.app_conf_file = "qvsh.ini";
    g_app.opt_proc = app_opt_get;
    g_app.conf_proc = app_conf_proc;
    g_app.pre_start_proc = nullptr;
    g_app.start_check_proc = nullptr;
    g_app_opt.need_root = 0;
    g_app_opt.show_cmdline = 0;
    g_app_opt.log_banner = 1;
    g_app_opt.chdir_exe_dir = 1;

    // Turns the console log off unless QV_SH_DBG is a non-zero number; a word such as "yes" counts
    // as 0. It stands before app_start so that app_log_console_for can switch the console back on
    // for a command run from there.
    if (qv_env_int("QV_SH_DBG") == 0) log2_ioctl(nullptr, LOG2_IOC_CONSOLE, (void *)0, 0);

    app_start(argc, argv);
    int r = libsh_stdio_loop();
    // Carries the loop's result out as the exit status; the constant 0 below matters only if this
    // call returns.
    app_exit(r);
    return 0;
}
