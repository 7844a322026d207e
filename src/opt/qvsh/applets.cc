// The application command table. Rows are added as the utilities land.
#include "qvsh_applets.h"

#include "applets/editors/awk.h"
#include "liblue/luabox.h"

// Each utility runs in process through the applet runner, under its row's name.
static int applet_awk(libsh_ctx *, int argc, char **argv) { return ap_run_applet(awk_main, "awk", argc, argv); }

libsh_cmd g_applet_cmds[] = {
    {"awk", applet_awk, nullptr, "Pattern scanning and processing language"},
    {"lua", applet_lua, nullptr, "lua shell"},
    {nullptr, nullptr, nullptr, nullptr},
};
