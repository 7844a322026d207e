// The application command table. Rows are added as the utilities land.
#include "qvsh_applets.h"

#include "applets/coreutils/du.h"
#include "applets/coreutils/ls.h"
#include "applets/coreutils/tree.h"
#include "applets/editors/awk.h"
#include "applets/editors/sed.h"
#include "applets/findutils/find.h"
#include "applets/findutils/grep.h"
#include "liblue/luabox.h"

// Each row runs its utility in process through the applet runner.
static int applet_sed(libsh_ctx *session, int argc, char **argv) {
    (void)session;
    return ap_run_applet(sed_main, "sed", argc, argv);
}

static int applet_grep(libsh_ctx *session, int argc, char **argv) {
    (void)session;
    return ap_run_applet(grep_main, "grep", argc, argv);
}

static int applet_awk(libsh_ctx *session, int argc, char **argv) {
    (void)session;
    return ap_run_applet(awk_main, "awk", argc, argv);
}

static int applet_ls(libsh_ctx *session, int argc, char **argv) {
    (void)session;
    return ap_run_applet(ls_main, "ls", argc, argv);
}

static int applet_du(libsh_ctx *session, int argc, char **argv) {
    (void)session;
    return ap_run_applet(du_main, "du", argc, argv);
}

static int applet_tree(libsh_ctx *session, int argc, char **argv) {
    (void)session;
    return ap_run_applet(tree_main, "tree", argc, argv);
}

static int applet_find(libsh_ctx *session, int argc, char **argv) {
    (void)session;
    return ap_run_applet(find_main, "find", argc, argv);
}

libsh_cmd g_applet_cmds[] = {
    {"sed", applet_sed, nullptr, "Stream editor for filtering and transforming text"},
    {"grep", applet_grep, nullptr, "Search for patterns in files"},
    {"awk", applet_awk, nullptr, "Pattern scanning and processing language"},
    {"ls", applet_ls, nullptr, "List directory contents"},
    {"du", applet_du, nullptr, "Estimate file space usage"},
    {"tree", applet_tree, nullptr, "Display directories as trees"},
    {"find", applet_find, nullptr, "Search for files in a directory hierarchy"},
    {"lua", applet_lua, nullptr, "lua shell"},
    {nullptr, nullptr, nullptr, nullptr},
};
