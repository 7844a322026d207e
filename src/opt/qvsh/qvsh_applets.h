// The application command table: the in-process utilities as shell commands.
#pragma once

#include "libsh/libsh.h"

extern libsh_cmd g_applet_cmds[];
