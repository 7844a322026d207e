// Processes, identity and resource limits.
#include "libpal/os/os_proc.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "liblog/liblog.h"

#define TAG "pal"

int os_waitpid_status_2_eno(int pid, int status, const char *name) {
    if (!name) name = "";
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        LOG_ERR(TAG, "[%s] pid=%d killed by the %d signal", name, pid, WTERMSIG(status));
        return WTERMSIG(status);
    }
    if (WIFSTOPPED(status)) {
        LOG_ERR(TAG, "[%s] pid=%d stop by the %d signal", name, pid, WSTOPSIG(status));
        return WSTOPSIG(status);
    }
    LOG_ERR(TAG, "[%s] pid=%d wait_ret status=0x%x", name, pid, (unsigned)status);
    return -1;
}

int os_is_root(void) { return geteuid() == 0; }

int os_ulimit(int resource) {
    struct rlimit rl;
    if (getrlimit((__rlimit_resource_t)resource, &rl) != 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "getrlimit [%d] error:", resource);
        return -1;
    }
    struct rlimit want = {RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit((__rlimit_resource_t)resource, &want) == 0) return 0;
    rl.rlim_cur = rl.rlim_max;
    LOG_VERB(TAG, "rlim.rlim_max=%d\n", (int)rl.rlim_max);
    if (setrlimit((__rlimit_resource_t)resource, &rl) != 0) {
        LOG2_AT(LOG2_ERR | LOG2_F_ERRNO, TAG, "setrlimit [%d] error:", resource);
        return -1;
    }
    return 0;
}
