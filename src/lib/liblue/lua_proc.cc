// Commands for os.execute (through the shell) and os.execute2 (an argument vector
// through the PATH search, output captured): the platform's command runners.
#include "libpal/os/os_proc.h"
#include "liblue/lua_imp.h"

int luabox_system_run(const char *cmd) { return os_system_run(cmd); }

int luabox_system2(const char *cmd, char **out, char **err) { return os_system2(cmd, out, err); }
