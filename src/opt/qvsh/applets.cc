// The application command table. Rows are added as the utilities land.
#include "qvsh_applets.h"

#include "applets/miscutils/crond.h"
#include "liblue/luabox.h"

libsh_cmd g_applet_cmds[] = {
    {"crond", applet_crond, nullptr, "Unix scheduler for automating tasks"},
    {"lua", applet_lua, nullptr, "lua shell"},
    {nullptr, nullptr, nullptr, nullptr},
};
