// crond on a made-up clock: the minute logic (steps, ranges, names, wrap, the two day
// fields), running jobs, cron.update, rescans of the default relative directory, the
// time-disparity rule, the crontab checks, and real jobs started through the shell.
#include "applets/miscutils/crond.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "applets/applib/libap.h"
#include "common/log_hook_capture.h"
#include "common/tmp_dir.h"
#include "lib/liblog/log_capture.h"
#include "libpal/vfile/qvfile.h"

#include "common/file_io.h"

namespace {

// One job start as the fakes saw it. The environment values are copied at the moment of the start,
// since each later job overwrites them in the same process.
struct start_rec {
    int64_t at;
    std::string user, shell, cmd, path, home, logname;
};

// The state behind the hooks: the clock, the number of sleeps granted, and the starts recorded.
// The clock and sleep hooks take no context argument, so the hooks reach this struct through
// g_fake.
struct fake {
    int64_t now = 0;
    int sleeps = 0;
    int max_sleeps = 1;
    std::vector<unsigned> slept;
    std::vector<start_rec> starts;
    bool keep_running = false;
    std::function<void(int)> on_wake;  // before wakeup n is handled
    int next_pid = 1000;
};
// Points at the fixture's own member. SetUp sets it before it installs the hooks that read it.
fake *g_fake;

int64_t fake_now(void) { return g_fake->now; }
// Drives the whole run: a sleep moves the clock at once instead of waiting. With max_sleeps at n,
// n wakeups are handled and the next sleep request leaves through ap_exit(0), so crond's endless
// loop comes back to run() with status 0.
void fake_sleep(unsigned s) {
    if (g_fake->sleeps >= g_fake->max_sleeps) ap_exit(0);
    g_fake->sleeps++;
    g_fake->slept.push_back(s);
    g_fake->now += s;
    // Called after the clock has moved and before crond goes on, so files written or clock changes
    // made here are what this same wakeup sees.
    if (g_fake->on_wake) g_fake->on_wake(g_fake->sleeps);
}
// An unset variable reads as an empty string, because a std::string must not be built from a null
// pointer.
std::string env_of(const char *name) {
    const char *v = getenv(name);
    return v ? v : "";
}
// Records the job instead of forking. crond has set the job's environment in its own process by
// now, so getenv here reads what the job would get. Each start returns a new pid, counted up from
// 1000.
int fake_start(const struct passwd *pw, const char *shell, const char *cmd) {
    g_fake->starts.push_back({g_fake->now, pw->pw_name, shell, cmd, env_of("PATH"), env_of("HOME"), env_of("LOGNAME")});
    return g_fake->next_pid++;
}
// A result of 1 tells crond that the job has ended, 0 that it still runs. By default a job is
// therefore over at the first poll.
int fake_reap(int) { return g_fake->keep_running ? 0 : 1; }

// The mode is set with chmod after the write so that the umask has no say in it. The default 0600
// is a mode crond accepts for a crontab.
void spit(const std::string &path, const std::string &text, mode_t mode = 0600) {
    qv_test_write_file(path, text);
    chmod(path.c_str(), mode);
}

// Local time of a date, as the clock's seconds.
int64_t local_time(int y, int mon, int d, int h, int m, int s) {
    struct tm tm = {};
    tm.tm_year = y - 1900, tm.tm_mon = mon - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = m, tm.tm_sec = s;
    // -1 lets mktime find out whether summer time applies, so the hour given is the hour on the
    // local wall clock.
    tm.tm_isdst = -1;
    return (int64_t)mktime(&tm);
}

std::string hhmm(int64_t t) {
    time_t tt = (time_t)t;
    struct tm tm;
    localtime_r(&tt, &tm);
    char b[16];
    snprintf(b, sizeof b, "%02d:%02d", tm.tm_hour, tm.tm_min);
    return b;
}

class Crond : public ::testing::Test {
protected:
    void SetUp() override {
        qvfile_init();
        g_fake = &f;
        // The order is clock, sleep, start, reap.
        crond_hooks h = {fake_now, fake_sleep, fake_start, fake_reap};
        crond_set_hooks(&h);
        // crond changes into its crontab directory, so the starting directory is kept as a
        // descriptor. TearDown goes back through it before it removes the tree the process may be
        // standing in.
        cwd_fd = open(".", O_RDONLY | O_DIRECTORY);
        dir = qv_test_mkdtemp("crond");
        tabs = dir + "/tabs";
        mkdir(tabs.c_str(), 0700);
        passwd = dir + "/passwd";
        // The tests bring their own user list, so root and alice exist with known homes on every
        // machine. Root's home is the temporary directory, which the real-job test relies on.
        spit(passwd, "root:x:0:0:root:" + dir + ":/bin/sh\nalice:x:1234:1234::/home/alice:/bin/sh\n", 0644);
        saved_passwd = ap_passwd_file;
        ap_passwd_file = passwd.c_str();
    }
    void TearDown() override {
        ap_passwd_file = saved_passwd;
        crond_set_hooks(nullptr);
        if (fchdir(cwd_fd) != 0) ADD_FAILURE() << "fchdir";
        close(cwd_fd);
        applets_end();
        qv_test_rmtree(dir);
    }
    // Runs crond -f -c tabs from the given time for n wakeups; its status.
    int run(int64_t from, int n, std::vector<const char *> extra = {}) {
        f.now = from;
        f.max_sleeps = n;
        std::vector<char *> argv = {(char *)"crond", (char *)"-f"};
        for (const char *a : extra) argv.push_back((char *)a);
        // "-nodir" is a marker for this helper and not an option of crond. It must come first in
        // extra, and it makes crond use its default directory because no -c is added.
        if (extra.empty() || std::string(extra[0]) != "-nodir") {
            argv.push_back((char *)"-c");
            argv.push_back((char *)tabs.c_str());
        } else {
            // After "crond" and "-f" the marker sits at index 2. It is taken out before crond sees
            // the arguments.
            argv.erase(argv.begin() + 2);
        }
        argv.push_back(nullptr);
        return ap_run_applet(crond_main, "crond", (int)argv.size() - 1, argv.data());
    }
    // The local times at which one command was started, in order of starting. Only hour and minute
    // are kept, so starts on different days look alike.
    std::vector<std::string> starts_of(const std::string &cmd) {
        std::vector<std::string> r;
        for (auto &s : f.starts)
            if (s.cmd == cmd) r.push_back(hhmm(s.at));
        return r;
    }

    // gtest builds a new fixture for each test, so the clock, counters and recorded starts begin
    // fresh.
    fake f;
    int cwd_fd = -1;
    std::string dir, tabs, passwd;
    const char *saved_passwd = nullptr;
    LogCapture log;
    const int64_t mon_dec1 = local_time(2025, 12, 1, 0, 0, 0);  // a Monday, the 1st
};

typedef std::vector<std::string> strs;

TEST_F(Crond, StepRangesNamesAndWrapOverOneDay) {
    // A range whose end is below its start wraps: hours 22-2 mean 22, 23, 0, 1 and 2. A single
    // value with a step runs to the end of the field, so 50/5 gives minutes 50 and 55. Names match
    // in either case, as jan,DEC shows.
    spit(tabs + "/root",
         "*/15 1 * * * q\n"
         "0 22-2 * * * w\n"
         "30 */6 * jan,DEC sun-sat x\n"
         "5,10-12 3 * * * y\n"
         "50/5 23 * * * z\n"
         "0 4 * feb * never\n"
         "61 * * * * bad\n");
    // The run begins at 23:59:30 the evening before. The first sleep of 30 seconds reaches 00:00
    // and the other 1439 of 60 seconds reach 23:59, so each minute of the day is handled once.
    EXPECT_EQ(run(mon_dec1 - 30, 1440), 0);
    EXPECT_EQ(starts_of("q"), (strs{"01:00", "01:15", "01:30", "01:45"}));
    EXPECT_EQ(starts_of("w"), (strs{"00:00", "01:00", "02:00", "22:00", "23:00"}));
    EXPECT_EQ(starts_of("x"), (strs{"00:30", "06:30", "12:30", "18:30"}));
    EXPECT_EQ(starts_of("y"), (strs{"03:05", "03:10", "03:11", "03:12"}));
    EXPECT_EQ(starts_of("z"), (strs{"23:50", "23:55"}));
    EXPECT_TRUE(starts_of("never").empty());
    EXPECT_TRUE(log.has("user root: parse error at 61"));
    EXPECT_TRUE(log.has("crond (applets 1.0.0) started, log level 8"));
    // Idle, crond sleeps to the next whole minute.
    EXPECT_EQ(f.slept[0], 30u);
    EXPECT_EQ(f.slept[1], 60u);
}

TEST_F(Crond, DayOfWeekAndDayOfMonth) {
    // When both day fields are restricted, a match in either one is enough: b runs on Monday the
    // 8th and also on Saturday the 1st. With * as day of month, only the weekday decides, so a
    // stays off on both Saturdays.
    spit(tabs + "/root", "0 9 * * mon-fri a\n0 9 1 * mon b\n");
    struct {
        int y, m, d;
        strs want;
    } days[] = {
        {2025, 12, 1, {"a", "b"}},  // Monday the 1st
        {2025, 12, 3, {"a"}},       // Wednesday
        {2025, 12, 6, {}},          // Saturday
        {2025, 12, 8, {"a", "b"}},  // Monday
        {2025, 11, 1, {"b"}},       // Saturday the 1st
    };
    for (auto &d : days) {
        // All five runs share one fixture. Without resetting sleeps, the second run would find its
        // two sleeps already used up and leave before it handled a minute.
        f.starts.clear();
        f.sleeps = 0;
        // Two wakeups, at 09:00 and 09:01, so a job that wrongly ran again in the next minute
        // would show.
        run(local_time(d.y, d.m, d.d, 8, 59, 30), 2);
        strs got;
        for (auto &s : f.starts) {
            EXPECT_EQ(hhmm(s.at), "09:00");
            got.push_back(s.cmd);
        }
        EXPECT_EQ(got, d.want) << d.m << "/" << d.d;
    }
}

TEST_F(Crond, RunningJobIsNotStartedTwice) {
    spit(tabs + "/root", "* * * * * long\n");
    f.keep_running = true;
    // The first wakeup is at 00:00:00 and the eight after it come 10 seconds apart, up to
    // 00:01:20. The run thus passes 00:01, when the job is due again while its first start still
    // runs.
    run(mon_dec1 - 30, 9);
    EXPECT_EQ(f.starts.size(), 1u);
    EXPECT_TRUE(log.has("user root: process already running: long"));
    EXPECT_EQ(f.slept[1], 10u);  // a job runs: wake every 10 seconds
}

TEST_F(Crond, JobEnvironmentShellAndPathLines) {
    // SHELL and PATH lines hold for the jobs below them. "one" stands above both and gets the
    // default shell, "two" gets the new values. The backslash joins the last two lines into one
    // command.
    spit(tabs + "/alice",
         "MAILTO=x\n"
         "* * * * * one\n"
         "SHELL=/bin/bash\n"
         "PATH=/opt/bin:/bin\n"
         "* * * * * two \\\n"
         "  continued\n");
    // Taken before the run: a started job's environment changes SHELL.
    std::string default_shell = get_shell_name();
    run(mon_dec1 - 30, 1);
    ASSERT_EQ(f.starts.size(), 2u);
    EXPECT_EQ(f.starts[0].cmd, "one");
    EXPECT_EQ(f.starts[0].shell, default_shell);
    EXPECT_EQ(f.starts[1].shell, "/bin/bash");
    EXPECT_EQ(f.starts[1].path, "/opt/bin:/bin");
    EXPECT_NE(f.starts[1].cmd.find("two"), std::string::npos);
    EXPECT_NE(f.starts[1].cmd.find("continued"), std::string::npos);
    EXPECT_EQ(f.starts[1].home, "/home/alice");
    EXPECT_EQ(f.starts[1].logname, "alice");
    // The job's variables remain set in this process after the run, so USER can be read directly
    // although start_rec does not hold it.
    EXPECT_EQ(env_of("USER"), "alice");
}

TEST_F(Crond, CronUpdateReloadsOneUser) {
    spit(tabs + "/root", "* * * * * old\n");
    f.on_wake = [&](int n) {
        if (n == 2) {
            spit(tabs + "/root", "* * * * * new\n");
            // The first word names the user whose crontab is to be read again; the rest of the
            // line must be ignored. Both files are in place before the 00:01 wakeup is handled, so
            // "new" already runs in that minute.
            spit(tabs + "/cron.update", "root extra words\n");
        }
    };
    run(mon_dec1 - 30, 3);
    EXPECT_EQ(starts_of("old"), (strs{"00:00"}));
    EXPECT_EQ(starts_of("new"), (strs{"00:01", "00:02"}));
    // crond removes the request file once it has acted on it.
    EXPECT_NE(access((tabs + "/cron.update").c_str(), F_OK), 0);
}

TEST_F(Crond, TimeJumpStartsNothingForTheSkippedTime) {
    spit(tabs + "/root", "* * * * * tick\n");
    f.on_wake = [&](int n) {
        // Wakeup 2 would be at 00:01 but lands at 02:01, which is 121 minutes after the last one
        // handled. That minute starts nothing, and normal running resumes at 02:02.
        if (n == 2) f.now += 7200;  // the clock jumps two hours ahead
        // Wakeup 4 moves from 02:03 back to 02:01 and starts nothing either. Wakeup 5 then meets
        // 02:02 a second time.
        if (n == 4) f.now -= 120;   // and later back
    };
    run(mon_dec1 - 30, 5);
    EXPECT_TRUE(log.has("time disparity of 121 minutes detected"));
    // The hour skipped starts nothing; a minute that the clock goes back over comes again.
    EXPECT_EQ(starts_of("tick"), (strs{"00:00", "02:02", "02:02"}));
}

TEST_F(Crond, UnsafeOrUnknownCrontabsAreIgnored) {
    // The one good crontab stands among several that must be refused, so one bad file must not
    // stop the others from being read.
    spit(tabs + "/root", "* * * * * ok\n");
    spit(tabs + "/ghost", "* * * * * g\n");
    spit(tabs + "/alice", "* * * * * gw\n", 0620);  // group-writable
    spit(dir + "/elsewhere", "* * * * * sym\n");
    std::string bob = "bob:x:0:0::/:/bin/sh\n";
    // bob gets an entry in the user list so that his file is refused for being a symbolic link and
    // not for an unknown name.
    spit(passwd, "root:x:0:0:root:" + dir + ":/bin/sh\nalice:x:1234:1234::/home/alice:/bin/sh\n" + bob, 0644);
    ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), (tabs + "/bob").c_str()), 0);
    spit(tabs + "/root.bak", "* * * * * bak\n");
    run(mon_dec1 - 30, 1);
    // The total also covers root.bak, which has no message checked: it must not be taken for
    // root's crontab.
    EXPECT_EQ(f.starts.size(), 1u);
    EXPECT_EQ(starts_of("ok").size(), 1u);
    EXPECT_TRUE(log.has("ignoring file 'ghost' (no such user)"));
    EXPECT_TRUE(log.has("ignoring file 'alice' (bad owner or permissions)"));
    EXPECT_TRUE(log.has("ignoring file 'bob' (bad owner or permissions)"));
}

TEST_F(Crond, TooManyLinesForAUser) {
    std::string text;
    // These lines are due only at midnight on January 1st, so the run in December meets the line
    // limit without starting a job.
    for (int i = 0; i < 300; i++) text += "0 0 1 1 * j" + std::to_string(i) + "\n";
    spit(tabs + "/alice", text);
    run(mon_dec1 - 30, 1);
    EXPECT_TRUE(log.has("user alice: too many lines"));
}

TEST_F(Crond, LogFileTakesTheMessages) {
    std::string logf = dir + "/crond.log";
    spit(tabs + "/root", "* * * * * a\n");
    f.on_wake = [&](int n) {
        // The directory disappears while crond runs. crond must notice within the five wakeups;
        // otherwise the fake sleep would end the run with status 0 instead of 1.
        if (n == 2) rename(tabs.c_str(), (dir + "/gone").c_str());
    };
    int rc;
    {
        StderrCapture err;  // restores descriptor 2 afterwards
        rc = run(mon_dec1 - 30, 5, {"-L", logf.c_str()});
    }
    EXPECT_EQ(rc, 1);  // the directory went away: a rescan cannot enter it
    std::ifstream in(logf);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("crond: can't change directory to '" + tabs + "'"), std::string::npos) << text;
}

TEST_F(Crond, DefaultRelativeDirectoryWorksForRescans) {
    // The default directory is a relative path. crond enters it once, and resolving it again from
    // inside would look for crontabs/crontabs, so the rescan is the part that needs testing.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    mkdir("crontabs", 0700);
    spit("crontabs/root", "* * * * * first\n");
    f.on_wake = [&](int n) {
        // The full path is needed here because crond has changed the current directory by the time
        // of this wakeup.
        if (n == 2) spit(dir + "/crontabs/alice", "* * * * * later\n");
    };
    // Without a change of the directory's time stamp, the 60th wakeup rescans.
    EXPECT_EQ(run(mon_dec1 - 30, 62, {"-nodir"}), 0);
    // The 62 wakeups fall on the minutes 00:00 to 01:01, and "first" runs in each. The new crontab
    // needs only to have been found by the last of them.
    EXPECT_EQ(starts_of("first").size(), 62u);
    EXPECT_FALSE(starts_of("later").empty());
    EXPECT_EQ(starts_of("later").back(), "01:01");
}

TEST_F(Crond, StartRefusals) {
    StderrCapture err;
    // With no sleeps allowed, a refusal that failed to happen would end with status 0 at once and
    // not hang the test.
    f.max_sleeps = 0;
    std::vector<char *> argv = {(char *)"crond", (char *)"-f", (char *)"-c", (char *)"/nonexistent/tabs", nullptr};
    EXPECT_EQ(ap_run_applet(crond_main, "crond", 4, argv.data()), 1);
    // Not the program's own command: leaving for the background is refused.
    std::vector<char *> bg = {(char *)"crond", (char *)"-c", (char *)tabs.c_str(), nullptr};
    EXPECT_EQ(ap_run_applet(crond_main, "crond", 3, bg.data()), 1);
    // A crontab directory that others can write to is refused like such a file.
    chmod(tabs.c_str(), 0777);
    EXPECT_EQ(run(mon_dec1, 0), 1);
    std::string text = err.take();
    EXPECT_NE(text.find("crond: can't change directory to '/nonexistent/tabs': No such file or directory"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("crond: can't go to the background from the shell, use -f"), std::string::npos) << text;
    EXPECT_NE(text.find("bad owner or permissions"), std::string::npos) << text;
}

// Real jobs: forked, run through the shell as the user, polled to their end.
std::vector<int> g_status;
// Waits for the child instead of polling, so each job has finished and left its status here before
// the run ends. Death by a signal is noted as 128 plus the signal number, as a shell reports it.
int blocking_reap(int pid) {
    int st = 0;
    if (waitpid(pid, &st, 0) == pid) g_status.push_back(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    return 1;
}

TEST_F(Crond, RealJobsRunThroughTheShell) {
    g_status.clear();
    // A null start hook makes crond start the jobs itself. The clock and the sleeps stay fake.
    crond_hooks h = {fake_now, fake_sleep, nullptr, blocking_reap};
    crond_set_hooks(&h);
    std::string out = dir + "/out";
    // The command writes out its user name, home and working directory. The bad SHELL line stands
    // below it and so touches only the second job.
    spit(tabs + "/root", "* * * * * echo \"$LOGNAME:$HOME:$(pwd)\" > " + out +
                             "\nSHELL=/nonexistent/sh\n* * * * * echo never\n");
    run(mon_dec1 - 30, 1);
    ASSERT_EQ(g_status.size(), 2u);
    // The order in which the two jobs are reaped is not part of the test.
    std::sort(g_status.begin(), g_status.end());
    EXPECT_EQ(g_status, (std::vector<int>{0, 1}));  // the child that cannot exec ends itself
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    // The last part shows that the job was started in the user's home directory.
    EXPECT_EQ(line, "root:" + dir + ":" + dir);
}

}  // namespace
