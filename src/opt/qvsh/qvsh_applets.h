// The application command table: the in-process utilities as shell commands, and
// their usage rows.
#pragma once

#include "applets/applib/applib.h"
#include "libsh/libsh.h"

extern libsh_cmd g_applet_cmds[];
extern const ap_usage g_applet_usage[];
