// Placeholder crash handling (replaced by the real one).
#include <stdlib.h>

#include "libpal/libpal.h"
#include "libpal/os/os_panic.h"

int pl_os_init(void) { return 0; }
int pl_os_exit(void) { return 0; }
void pl_exit_process(int code) { pl_exit(); exit(code); }
void pl_dump_stack(void) { LOG_ERR("pal", "[%s]\n", "release no stack info"); }
void pl_assert_crash(void) { exit(254); }
