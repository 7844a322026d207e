// The builtin command table. The rows are added with the builtins themselves.
#include "libsh/libsh_builtin.h"

libsh_cmd g_libsh_builtin_cmds[] = {
    {nullptr, nullptr, nullptr, nullptr},
};
