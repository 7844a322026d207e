// The builtin command table: searched by the dispatcher, wins over the
// application's table.
#pragma once

#include "libsh/libsh.h"

extern libsh_cmd g_libsh_builtin_cmds[];
