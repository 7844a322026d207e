// Placeholder thread names (replaced by the real map).
#include "libpal/comm/os_thread_name.h"

void os_thread_name_exit(void) {}
int os_thread_name_set(const char *) { return 0; }
int os_thread_name_del(void) { return 0; }
