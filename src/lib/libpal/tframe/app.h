// The application descriptor g_app and the application frame.
#pragma once

#include <stdint.h>

#include "libpal/libpal.h"

// Declares the two global records that connect a program with the application frame: g_app holds
// its identity, state and hooks, g_app_opt the start options. The program supplies names and hooks
// before app_start; app_opt_set insists on name, description, version and version date.
struct os_opt_kv;

struct app {
    const char *app_name;
    const char *app_ver;
    const char *app_ver_date;
    const char *app_desc;
    const char *app_notice;
    char cmdline[4096];
    const char *os_name;
    const char *os_arch;
    uint64_t sys_id;
    uint64_t boot_time;
    uint64_t start_mono_ms;
    char host_name[128];
    uint64_t start_time;
    uint16_t app_id;
    uint8_t os_id;
    uint8_t arch_id;
    uint32_t ver_id;
    // Joined to the executable's directory first, then tried as it stands if that file does not
    // exist.
    const char *app_conf_file;
    int32_t stop_flag;
    int32_t stop_exit;
    int32_t sys_info_ready;
    int (*shell_stdio_loop)(const char *cmd);
    int (*shell_connet_cmd)(const char *host, int port, const char *cmd);
    int (*opt_proc)(int argc, char **argv);
    int (*conf_proc)(const char *path);
    // Returns heap text that the frame frees with pl_free; null prints nothing.
    char *(*conf_dump_proc)(void);
    int (*pre_start_proc)(void);
    // A negative result ends the process with status 1.
    int (*start_check_proc)(void);
    void (*user_stop_proc)(int signo);
    int (*init_proc)(void);
    int (*exit_proc)(int status);
};

// app_exit frees the char pointers with pl_free, so they must be null or heap copies, never
// literals.
struct app_opt {
    os_opt_kv *opt_table;
    char *conf_file;
    char *log_level;
    char *log_file;
    char *syslog_url;
    int32_t daemon;
    int32_t quiet;
    int32_t conf_dump;
    int32_t need_root;
    int32_t show_cmdline;
    int32_t log_banner;
    int32_t chdir_exe_dir;
    char *connect_cmd;
    // Not freed by app_exit, so it may point at an argument.
    const char *stdio_cmd;
    int32_t connect_port;
    char *connect_arg;
    char *connect_host;
    char *opt_str1;
    char *opt_str2;
    char *opt_str3;
    char *dump_dir;
    char *opt_str4;
};

extern app g_app;
extern app_opt g_app_opt;

// The architecture text and id byte of the build target.
#ifndef QV_ARCH_NAME
#define QV_ARCH_NAME "x86_64"
#endif
#if defined(__x86_64__)
#define QV_ARCH_ID 2
#elif defined(__powerpc64__)
#define QV_ARCH_ID 42
#else
#define QV_ARCH_ID 0
#endif

void app_start(int argc, char **argv);
int app_opt_set(void);
void app_baner(void);
void app_exit(int status);
int app_stop_server(void);
// Configures the default logger from an ini file, once per file.
int app_log_init_file(const char *path);
