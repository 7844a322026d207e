// The application command table: every in-process utility, in the order "help" lists
// them, then the Lua host.
#include "qvsh_applets.h"

#include "applets/coreutils/coreutils.h"
#include "applets/coreutils/du.h"
#include "applets/coreutils/ls.h"
#include "applets/coreutils/tree.h"
#include "applets/editors/awk.h"
#include "applets/editors/sed.h"
#include "applets/findutils/find.h"
#include "applets/findutils/grep.h"
#include "applets/miscutils/crond.h"
#include "liblue/luabox.h"

// A row's handler: the utility's main through the applet runner; the session is unused.
#define QV_APPLET(name)                                             \
    static int applet_##name(libsh_ctx *, int argc, char **argv) { \
        return ap_run_applet(name##_main, #name, argc, argv);      \
    }

// Gives the shell its in-process utilities. Each QV_APPLET line makes a static handler that passes
// its arguments unchanged to ap_run_applet, along with the utility's main and its name:
// QV_APPLET(cat) defines applet_cat, which runs cat_main as "cat". The table then ties a typed
// name to a handler and a help line, and app_init_proc hands it to the shell with
// libsh_set_app_cmds. A new utility of this kind needs both a QV_APPLET line and a row, while
// crond and lua have only rows because their handlers are declared in the included headers. The
// all-null row ends the table and must stay last.
QV_APPLET(cat)
QV_APPLET(cp)
QV_APPLET(mv)
QV_APPLET(rm)
QV_APPLET(rmdir)
QV_APPLET(ln)
QV_APPLET(link)
QV_APPLET(od)
QV_APPLET(cut)
QV_APPLET(split)
QV_APPLET(tr)
QV_APPLET(sort)
QV_APPLET(cmp)
QV_APPLET(uniq)
QV_APPLET(sed)
QV_APPLET(grep)
QV_APPLET(awk)
QV_APPLET(ls)
QV_APPLET(du)
QV_APPLET(tree)
QV_APPLET(find)
QV_APPLET(sleep)

libsh_cmd g_applet_cmds[] = {
    {"cat", applet_cat, nullptr, "Concatenate and display files"},
    {"cp", applet_cp, nullptr, "Copy files and directories"},
    {"mv", applet_mv, nullptr, "Move (rename) files"},
    {"rm", applet_rm, nullptr, "Remove files"},
    {"rmdir", applet_rmdir, nullptr, "Remove empty directories"},
    {"ln", applet_ln, nullptr, "Create hard and symbolic links"},
    {"link", applet_link, nullptr, "Create a hard link"},
    {"od", applet_od, nullptr, "Dump files in octal and other formats"},
    {"cut", applet_cut, nullptr, "cut selects parts of lines."},
    {"split", applet_split, nullptr, "Split a file into pieces"},
    {"tr", applet_tr, nullptr, "Translate or delete characters"},
    {"sort", applet_sort, nullptr, "Sort lines of text files"},
    {"cmp", applet_cmp, nullptr, "Compare two files byte by byte"},
    {"uniq", applet_uniq, nullptr, "Report or omit repeated lines"},
    {"sed", applet_sed, nullptr, "Stream editor for filtering and transforming text"},
    {"grep", applet_grep, nullptr, "Search for patterns in files"},
    {"awk", applet_awk, nullptr, "Pattern scanning and processing language"},
    {"ls", applet_ls, nullptr, "List directory contents"},
    {"du", applet_du, nullptr, "Estimate file space usage"},
    {"tree", applet_tree, nullptr, "Display directories as trees"},
    {"find", applet_find, nullptr, "Search for files in a directory hierarchy"},
    {"sleep", applet_sleep, nullptr, "Delay for a specified time"},
    {"crond", applet_crond, nullptr, "Unix scheduler for automating tasks"},
    {"lua", applet_lua, nullptr, "lua shell"},
    {nullptr, nullptr, nullptr, nullptr},
};
