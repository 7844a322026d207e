// crond: the time-based job scheduler applet. It loads one crontab file per user from
// a crontab directory, wakes up every minute and starts the commands whose time
// fields match, each in a child process under the user's identity through a shell.
// Its clock, its sleep, the job start and the job poll are hooks, so that the minute
// logic can run on a made-up clock.
#pragma once

#include <pwd.h>
#include <stdint.h>

struct libsh_ctx;

struct crond_hooks {
    int64_t (*now)(void);            // wall-clock seconds
    void (*sleep)(unsigned seconds);
    // Starts cmd for the user (environment already set): the child's pid, or -1.
    int (*start)(const struct passwd *pw, const char *shell, const char *cmd);
    int (*reap)(int pid);            // 1 when the job has ended (or vanished), 0 while it runs
};

// Null (or a null member) restores the system's clock, sleep, fork and wait.
void crond_set_hooks(const crond_hooks *hooks);

// crond [-f] [-b] [-S] [-l N] [-L LOGFILE] [-c DIR]; never returns unless it dies.
int crond_main(int argc, char **argv);
// The shell command row's handler: crond through the applet runner.
int applet_crond(libsh_ctx *session, int argc, char **argv);
