// The application frame: start-up order, options, banner, stop and exit.
#include "libpal/tframe/app.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "libpal/comm/os_clock.h"
#include "libpal/comm/os_thread_name.h"
#include "libpal/os/os_fs.h"
#include "libpal/os/os_panic.h"
#include "libpal/string/str_argv.h"
#include "libpal/string/str_safe.h"
#include "libpal/vfile/qvfile.h"
#include "liblog/liblog.h"

// Brings a program up in a fixed order and takes it down again, driven by the hooks in g_app and
// the options in g_app_opt. app_start sets up the library and environment, runs init_proc and then
// opt_proc, which is expected to fill g_app_opt, and passes on to app_opt_set. That function
// configures logging, loads the configuration, prints the banner and either runs a one-shot
// command and ends the process or prepares normal running, as a daemon if asked. app_stop_server
// only raises a flag, and app_exit runs exit_proc before it releases the options.
#define TAG "pal"

app g_app;
app_opt g_app_opt;

// The configuration file the default logger was last configured from. A second
// configuration from the same file would make a further logger that reopens (and
// empties) the log file the default one is writing.
static char *g_app_log_conf;

int app_log_init_file(const char *path) {
    if (!path) return -1;
    // Paths are compared as text, so two spellings of one file count as two files.
    if (g_app_log_conf && strcmp(g_app_log_conf, path) == 0) return 0;
    log2_init_file(path, nullptr);
    pl_free(g_app_log_conf);
    g_app_log_conf = pl_strdup(path);
    return 0;
}

void app_start(int argc, char **argv) {
    pl_init();
    os_thread_name_set("main");

    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0; 5 March 2024, 07:08:09 gives "20240305070809".
    str_sprintf_s(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    // setenv copies the value, so buf can be reused for the pid. Both variables are set before the
    // hooks run, which can therefore read them.
    setenv("proc_start_time", buf, 1);
    str_sprintf_s(buf, sizeof buf, "%u", (unsigned)getpid());
    setenv("pid", buf, 1);

    if (g_app.init_proc) g_app.init_proc();
    // Joined before opt_proc and app_opt_set, because app_baner may log it.
    if (argv) str_argv_join(argc, argv, g_app.cmdline, sizeof g_app.cmdline);
    // A program without opt_proc does not get app_opt_set from here, and so no log setup, banner
    // or daemon step either.
    if (g_app.opt_proc) {
        g_app.opt_proc(argc, argv);
        app_opt_set();
    }
}

// Makes an absolute path of name against the executable's directory.
static void app_exe_path(char *out, uint64_t size, const char *exe_dir, const char *name) {
    // No separator is inserted, so exe_dir must bring its own: "/opt/x/" and "a.ini" give
    // "/opt/x/a.ini". An empty exe_dir leaves name unchanged.
    str_sprintf_s(out, size, "%s%s", exe_dir, name);
}

int app_opt_set(void) {
    PL_ASSERT_FATAL(TAG, g_app.app_name != NULL);
    PL_ASSERT_FATAL(TAG, g_app.app_desc != NULL);
    PL_ASSERT_FATAL(TAG, g_app.app_ver != NULL);
    PL_ASSERT_FATAL(TAG, g_app.app_ver_date != NULL);

    char exe_dir[PL_MAX_PATH] = "";
    os_exe_get_dir(exe_dir, sizeof exe_dir);
    // From here on, relative paths are resolved against the executable's directory; a failure is
    // logged and start-up goes on.
    if (g_app_opt.chdir_exe_dir && exe_dir[0]) {
        if (chdir(exe_dir) != 0)
            LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "os_chdir(%s) error: ", exe_dir);
    }

    // Logging is set in layers, later ones on top: these defaults, then the configuration file,
    // then the options for file, syslog and level.
    log2_ioctl(nullptr, LOG2_IOC_LEVEL_STR, (void *)"info", 0);
    log2_ioctl(nullptr, LOG2_IOC_FLAGS_STR, (void *)"time|tid|func", 0);

    if (!g_app_opt.conf_file) {
        PL_ASSERT_FATAL(TAG, g_app.app_conf_file != NULL);
        char path[PL_MAX_PATH];
        app_exe_path(path, sizeof path, exe_dir, g_app.app_conf_file);
        // conf_file is always a heap copy, since it is freed on the fallback below and in
        // app_exit.
        g_app_opt.conf_file = pl_strdup(path);
    }
    app_log_init_file(g_app_opt.conf_file);
    if (g_app_opt.log_file) {
        log2_ioctl(nullptr, LOG2_IOC_FILE_OPEN, g_app_opt.log_file, 0);
        log2_ioctl(nullptr, LOG2_IOC_FILE, (void *)1, 0);
    }
    if (g_app_opt.syslog_url) {
        log2_ioctl(nullptr, LOG2_IOC_SYSLOG_OPEN, g_app_opt.syslog_url, 0);
        log2_ioctl(nullptr, LOG2_IOC_SYSLOG, (void *)1, 0);
    }
    if (g_app_opt.log_level) log2_set_level_str(nullptr, g_app_opt.log_level);
    // A missing file, including one named by an option, is replaced by the bare default name,
    // which is looked up in the current directory if it is relative.
    if (access(g_app_opt.conf_file, F_OK) != 0) {
        LOG_VERB(TAG, "Load default %s\n", g_app.app_conf_file);
        pl_free(g_app_opt.conf_file);
        g_app_opt.conf_file = pl_strdup(g_app.app_conf_file);
    }
    if (g_app.conf_proc) g_app.conf_proc(g_app_opt.conf_file);
    app_baner();

    // The three one-shot modes end the process here, before pre_start_proc, the start check and
    // the daemon step. If several are set, the dump wins over stdio_cmd, and that over
    // connect_cmd.
    if (g_app_opt.conf_dump) {
        if (!g_app.conf_dump_proc) {
            LOG_ERR(TAG, "g_app.conf_dump_proc = NULL!\n");
        } else {
            char *text = g_app.conf_dump_proc();
            if (text) {
                qvfprintf(qv_stdout, "%s", text);
                pl_free(text);
            }
        }
        pl_exit_process(0);
    } else if (g_app_opt.stdio_cmd) {
        PL_ASSERT_FATAL(TAG, g_app.shell_stdio_loop != NULL);
        g_app.shell_stdio_loop(g_app_opt.stdio_cmd);
        pl_exit_process(0);
    } else if (g_app_opt.connect_cmd) {
        const char *dbg = getenv("QV_SH_DBG");
        // Console logging is turned off so that log lines do not mix with the command's output,
        // unless QV_SH_DBG holds a nonzero number.
        if (!dbg || atoi(dbg) == 0) log2_ioctl(nullptr, LOG2_IOC_CONSOLE, (void *)0, 0);
        PL_ASSERT_FATAL(TAG, g_app.shell_connet_cmd != NULL);
        g_app.shell_connet_cmd(g_app_opt.connect_host, g_app_opt.connect_port, g_app_opt.connect_cmd);
        pl_exit_process(0);
    }

    if (g_app.pre_start_proc) g_app.pre_start_proc();
    // Checked before daemon, while the process that was started can still hand exit status 1 to
    // its caller.
    if (g_app.start_check_proc && g_app.start_check_proc() < 0) pl_exit_process(1);
    if (g_app_opt.need_root && geteuid() != 0)
        LOG_WARN(TAG, "%s privileges are required to run the program\n", "root");
    if (g_app_opt.dump_dir && g_app_opt.dump_dir[0] && g_app_opt.dump_dir[0] != '/') {
        char path[PL_MAX_PATH];
        app_exe_path(path, sizeof path, exe_dir, g_app_opt.dump_dir);
        pl_free(g_app_opt.dump_dir);
        g_app_opt.dump_dir = pl_strdup(path);
    }
    os_painc_set_dump_dir(g_app_opt.dump_dir, g_app.app_name);
    if (g_app_opt.daemon) {
        // The first argument keeps the current directory, the second sends the standard streams to
        // /dev/null. The thread is then named again in the forked child.
        if (daemon(1, 0) != 0) LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "daemon error: ");
        os_thread_name_set("main");
    }
    return 0;
}

void app_baner(void) {
    char banner[256];
    str_sprintf_s(banner, sizeof banner, "%s-%s-%s v%s (%s) - %s", g_app.app_name, g_app.os_name,
                  g_app.os_arch, g_app.app_ver, g_app.app_ver_date, g_app.app_desc);
    // A daemon always logs its banner; the command line is logged only along with it.
    if (g_app_opt.daemon || g_app_opt.log_banner) {
        LOG_DBG(TAG, "%s\n", banner);
        if (g_app_opt.show_cmdline)
            LOG2_AT(LOG2_DBG | LOG2_F_NET, TAG, "cmdline=[%s] os=[%s]\n", g_app.cmdline,
                    g_app.os_name);
    }
    // Goes to stderr, so a configuration dump on stdout stays free of it. It must be printed
    // before daemon detaches stderr.
    if (!g_app_opt.quiet) {
        qvfprintf(qv_stderr, "%s\n", banner);
        if (g_app.app_notice) qvfprintf(qv_stderr, "%s\n", g_app.app_notice);
        if (g_app_opt.daemon)
            qvfputs("daemon startup is complete, press any key to continue\n", qv_stderr);
        qvfflush(qv_stderr);
    }
}

void app_exit(int status) {
    if (g_app.exit_proc) {
        int (*proc)(int) = g_app.exit_proc;
        // Cleared before the call, so an exit_proc that itself reaches app_exit is not run twice.
        // It runs while the options are still intact.
        g_app.exit_proc = nullptr;
        proc(status);
    }
    pl_free(g_app_opt.conf_file);
    pl_free(g_app_opt.log_file);
    pl_free(g_app_opt.syslog_url);
    pl_free(g_app_opt.log_level);
    pl_free(g_app_opt.connect_cmd);
    pl_free(g_app_opt.connect_host);
    pl_free(g_app_opt.connect_arg);
    pl_free(g_app_opt.opt_str2);
    pl_free(g_app_opt.opt_str3);
    pl_free(g_app_opt.opt_str1);
    pl_free(g_app_opt.dump_dir);
    pl_free(g_app_opt.opt_str4);
    // Leaves null pointers behind, so nothing here is freed twice if app_exit runs again.
    memset(&g_app_opt, 0, sizeof g_app_opt);
    pl_free(g_app_log_conf);
    g_app_log_conf = nullptr;
    os_thread_name_del();
    pl_exit();
}

int app_stop_server(void) {
    LOG_DBG(TAG, "==>\n");
    // Keeps a nonzero value that is already there. Nothing is stopped here; the running code has
    // to look at the flag.
    if (g_app.stop_flag == 0) g_app.stop_flag = 1;
    return 0;
}
