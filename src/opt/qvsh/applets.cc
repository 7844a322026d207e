// The application command table. Rows are added as the utilities land.
#include "qvsh_applets.h"

libsh_cmd g_applet_cmds[] = {
    {nullptr, nullptr, nullptr, nullptr},
};
