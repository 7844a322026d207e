// Processes, identity and resource limits.
#pragma once

#include <stdint.h>

// Turns a wait status into a status number: the exit code, or the signal that killed or
// stopped the child (logged with name), or -1 for anything else.
int os_waitpid_status_2_eno(int pid, int status, const char *name);
int os_is_root(void);          // 1 when the effective user id is 0
int os_ulimit(int resource);   // raises a resource limit: 0 or -1
